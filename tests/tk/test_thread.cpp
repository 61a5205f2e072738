// Worker threads: state checks, owned and borrowed bodies, cooperative stop
// that returns promptly and leaves no effect of the body behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "TK/tk_errco.h"
#include "TK/tk_threa.h"

namespace {
using namespace std::chrono_literals;

// A body that counts until stopped; it checks the flag as a run does.
struct counting_body : tk_thread_body {
    std::atomic<int> count{0};
    std::atomic<bool> returned{false};
    bool forever = true;
    void run() override
    {
        while (!stop_requested()) {
            ++count;
            if (!forever && count >= 3) break;
            std::this_thread::sleep_for(1ms);
        }
        returned = true;
    }
};

// A borrowed body living in the thread object, as the converter's is.
struct borrowing_thread : tk_thread {
    counting_body body;
    int created = 0;
    borrowing_thread() : tk_thread(false) {}
    ~borrowing_thread() override { stop(); }
    tk_thread_body* create_body() override
    {
        ++created;
        return &body;
    }
};

// A thread running a body that lives outside it.
struct external_thread : tk_thread {
    tk_thread_body& body;
    explicit external_thread(tk_thread_body& b) : body(b) {}
    ~external_thread() override { stop(); }
    tk_thread_body* create_body() override { return &body; }
};

// A body blocked in read(); only the interrupt hook can free it.
struct blocked_body : tk_thread_body {
    int fds[2] = {-1, -1};
    std::atomic<bool> reached{false};
    blocked_body() { EXPECT_EQ(::pipe(fds), 0); }
    ~blocked_body() override
    {
        ::close(fds[0]);
        if (fds[1] >= 0) ::close(fds[1]);
    }
    void run() override
    {
        reached = true;
        char c;
        while (::read(fds[0], &c, 1) > 0) {
        }
    }
    void interrupt() override
    {
        ::close(fds[1]);  // the reader sees end of file
        fds[1] = -1;
    }
};
struct blocked_thread : tk_thread {
    blocked_body body;
    ~blocked_thread() override { stop(); }
    tk_thread_body* create_body() override { return &body; }
};

template <class F>
bool eventually(F f)
{
    for (int i = 0; i < 500 && !f(); ++i) std::this_thread::sleep_for(2ms);
    return f();
}
}  // namespace

TEST(Thread, StartWhileRunningIsAnInternalErrorAndRestartAfterReturn)
{
    borrowing_thread t;
    t.start();
    EXPECT_TRUE(t.is_running());
    EXPECT_THROW(t.start(), tk_mail_assertion);
    EXPECT_THROW(t.release(), tk_mail_assertion);
    EXPECT_EQ(t.terminate(), 0);
    EXPECT_FALSE(t.is_running());
    EXPECT_THROW(t.terminate(), tk_mail_assertion) << "nothing to stop";

    t.body.forever = false;
    t.body.count = 0;
    t.start();
    ASSERT_TRUE(eventually([&] { return !t.is_running(); }));
    EXPECT_EQ(t.body.count, 3) << "the stop request of the first run was cleared";
    t.start();  // an ended thread is released by start
    ASSERT_TRUE(eventually([&] { return !t.is_running(); }));
    EXPECT_EQ(t.created, 3);
}

TEST(Thread, DestructionStopsTheBodyAndNothingFollows)
{
    counting_body body;
    auto t = std::make_unique<external_thread>(body);
    t->start();
    ASSERT_TRUE(eventually([&] { return body.count > 0; }));
    t.reset();
    EXPECT_TRUE(body.returned) << "the body had returned when destruction ended";
    int after = body.count;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(body.count, after);
}

TEST(Thread, DefaultBodyIdlesUntilStoppedAndIsOwned)
{
    auto began = std::chrono::steady_clock::now();
    {
        tk_thread t(false);
        t.start();
        std::this_thread::sleep_for(30ms);
        EXPECT_TRUE(t.is_running()) << "the default body loops until stopped";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s) << "destruction does not hang";
}

TEST(Thread, InterruptHookFreesABlockingCall)
{
    blocked_thread t;
    t.start();
    ASSERT_TRUE(eventually([&] { return t.body.reached.load(); }));
    EXPECT_TRUE(t.is_running());
    EXPECT_EQ(t.terminate(), 0);
    EXPECT_FALSE(t.is_running());
}

TEST(Thread, ReleaseKeepsABorrowedBody)
{
    borrowing_thread t;
    t.body.forever = false;
    t.start();
    ASSERT_TRUE(eventually([&] { return !t.is_running(); }));
    t.release();
    EXPECT_TRUE(t.body.returned);
    EXPECT_EQ(t.body.count, 3) << "the body is intact after release";
}

// A task thread runs its tasks in the order given, on one thread other than
// the caller's; a task's exception reaches its future; the destructor lets
// the queued tasks end before the thread goes.
TEST(TaskThread, RunsTasksInOrderOnOneThreadAndPassesFailuresOn)
{
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::future<bool> last;
    {
        tk_task_thread worker;
        std::future<bool> first = worker.run([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            order.push_back(1);
            threads.push_back(std::this_thread::get_id());
            return true;
        });
        std::future<bool> failing = worker.run([&]() -> bool {
            order.push_back(2);
            threads.push_back(std::this_thread::get_id());
            throw std::runtime_error("refused");
        });
        last = worker.run([&] {
            order.push_back(3);
            threads.push_back(std::this_thread::get_id());
            return false;
        });
        EXPECT_TRUE(first.get());
        EXPECT_THROW(failing.get(), std::runtime_error);
    }
    EXPECT_FALSE(last.get());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_EQ(threads[1], threads[2]);
    EXPECT_NE(threads[0], std::this_thread::get_id());
}
