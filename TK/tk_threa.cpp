// tk_thread and tk_thread_body: worker threads with cooperative stop.
#include "TK/tk_threa.h"

#include "TK/tk_errco.h"
#include "TK/tk_singl.h"

tk_thread_body::~tk_thread_body() = default;

// Leaving by is_done() runs finish(), while leaving by a stop request skips it. is_done is tested
// first, so a body both done and stopped still finishes.
void tk_thread_body::run()
{
    for (;;) {
        if (is_done()) break;
        if (stop_requested()) return;
        idle();
    }
    finish();
}

bool tk_thread_body::is_done() { return false; }

void tk_thread_body::idle() { wait_for_stop(std::chrono::milliseconds(100)); }

void tk_thread_body::finish() {}

bool tk_thread_body::wait_for_stop(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked under m_mutex, the lock request_stop sets the flag under, so a stop
    // set between the check and the wait is not missed.
    return m_wake.wait_for(lock, duration, [this] { return stop_requested(); });
}

void tk_thread_body::request_stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop.store(true, std::memory_order_release);
    }
    // Notified after the lock is released; interrupt() runs last, on the stopping thread, for
    // calls the flag cannot reach.
    m_wake.notify_all();
    interrupt();
}

tk_thread::tk_thread(bool owns_body) : m_owns_body(owns_body) {}

tk_thread::~tk_thread()
{
    tk_trace(1, "tk_thread::dtor");
    stop();
}

void tk_thread::stop() noexcept
{
    // Only a joinable thread is asked to stop and joined; otherwise only the state and body are
    // dropped, so stop also works on a thread never started or already released.
    if (m_thread.joinable()) {
        if (m_body) m_body->request_stop();
        m_thread.join();
    }
    m_state.reset();
    if (m_owns_body) m_owned.reset();
    m_body = nullptr;
}

bool tk_thread::is_running()
{
    if (!m_thread.joinable() || !m_state) return false;
    std::unique_lock<std::mutex> lock(m_state->mutex);
    // wait_for returns the predicate, true once ended is set, so this is true only when the body
    // has not returned within 10 ms.
    return !m_state->ended_cv.wait_for(lock, std::chrono::milliseconds(10),
                                       [this] { return m_state->ended; });
}

tk_thread_body* tk_thread::create_body()
{
    // The default body is always owned, whatever the constructor was given, so release() destroys
    // it.
    m_owns_body = true;
    m_owned = std::make_unique<tk_thread_body>();
    return m_owned.get();
}

void tk_thread::start()
{
    tk_trace(1, "tk_thread::start");
    TK_ASSERT(!is_running());
    // Joins and forgets an earlier thread that has already ended, leaving m_body null for the new
    // body.
    release();
    TK_ASSERT(m_body == nullptr);
    m_body = create_body();
    TK_ASSERT(m_body != nullptr);
    m_body->clear_stop();
    m_state = std::make_shared<state>();
    try {
        // The thread holds its own reference to the state, which entry uses to report the end.
        m_thread = std::thread(&tk_thread::entry, m_body, m_state);
    } catch (const std::system_error& e) {
        // No thread: a later is_running() is simply false.
        tk_trace(2, "tk_thread::start failed: %s", e.what());
    }
}

int tk_thread::terminate()
{
    tk_trace(1, "tk_thread::terminate");
    TK_ASSERT(is_running());
    m_body->request_stop();
    m_thread.join();
    release();
    return 0;
}

void tk_thread::release()
{
    TK_ASSERT(!is_running());
    if (m_thread.joinable()) m_thread.join();  // already ended: returns at once
    m_state.reset();
    if (m_owns_body) m_owned.reset();
    m_body = nullptr;
}

void tk_thread::entry(tk_thread_body* body, std::shared_ptr<state> st)
{
    try {
        TK_ASSERT(body != nullptr);
        body->run();
    } catch (const std::exception& e) {
        // A body must catch its own failures; this only keeps the process alive.
        tk_trace(3, "Unhandled exception in a worker thread: %s", e.what());
    } catch (...) {
        tk_trace(3, "Unhandled exception in a worker thread");
    }
    // ended is set under the state's mutex after run returns or throws, so is_running sees the end
    // in either case.
    std::lock_guard<std::mutex> lock(st->mutex);
    st->ended = true;
    st->ended_cv.notify_all();
}

tk_task_thread::~tk_task_thread()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

std::future<bool> tk_task_thread::run(std::function<bool()> task)
{
    std::packaged_task<bool()> packaged(std::move(task));
    std::future<bool> result = packaged.get_future();
    {
        std::lock_guard lock(m_mutex);
        // Queuing and starting the thread happen under one lock, so two first calls at once start
        // only one thread.
        m_tasks.push_back(std::move(packaged));
        if (!m_thread.joinable()) {
            tk_trace(2, "tk_task_thread: starting");
            m_thread = std::thread([this] { loop(); });
        }
    }
    m_wake.notify_one();
    return result;
}

void tk_task_thread::loop()
{
    for (;;) {
        std::packaged_task<bool()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_quit || !m_tasks.empty(); });
            // Queued tasks still run: a future left waiting would never end.
            if (m_tasks.empty()) return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Runs outside the lock so run() can queue more while a task works. packaged_task stores a
        // task's exception in its future instead of letting it leave loop.
        task();
    }
}
