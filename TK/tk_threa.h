// Worker threads: tk_thread runs one tk_thread_body at a time on a
// std::thread. Stopping is cooperative: the body is asked to stop (a flag it
// checks, plus an interrupt hook that breaks its blocking calls) and the
// stop returns once the body has returned, so no effect of the body follows
// it. Threads are never killed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

class tk_thread_body {
public:
    tk_thread_body() = default;
    virtual ~tk_thread_body();
    tk_thread_body(const tk_thread_body&) = delete;
    tk_thread_body& operator=(const tk_thread_body&) = delete;

    // Default: repeat { leave when is_done() or a stop was requested;
    // idle() }; then finish() unless stopped. Implementations override run as
    // a whole and must not let exceptions escape.
    virtual void run();
    virtual bool is_done();
    // Default: waits 100 ms, ending early when a stop is requested.
    virtual void idle();
    virtual void finish();

    // Asks the body to stop: sets the flag, wakes idle() and calls
    // interrupt(). Safe from any thread.
    void request_stop();
    bool stop_requested() const noexcept { return m_stop.load(std::memory_order_acquire); }
    // Clears a previous stop request (before the body runs again).
    void clear_stop() noexcept { m_stop.store(false, std::memory_order_release); }

protected:
    // Hook for bodies blocked in a call the flag cannot reach (a query, a
    // socket read): close or cancel it here. Called on the stopping thread.
    virtual void interrupt() {}
    // Waits up to the duration or until a stop is requested; true if stopped.
    bool wait_for_stop(std::chrono::milliseconds duration);

private:
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
};

class tk_thread {
public:
    // owns_body: the body returned by create_body() is destroyed on release.
    explicit tk_thread(bool owns_body = false);
    // Stops a running body (cooperatively) and waits for it, then releases.
    virtual ~tk_thread();
    tk_thread(const tk_thread&) = delete;
    tk_thread& operator=(const tk_thread&) = delete;

    // True while the last started body has not returned (waits up to 10 ms).
    bool is_running();
    // Starts a new thread on create_body()'s body. A running thread or a
    // missing body raises tk_mail_assertion.
    void start();
    // Asks the running body to stop, waits until it has returned, releases.
    // Not running: tk_mail_assertion. Returns 0.
    int terminate();
    // Forgets an ended thread and its body. Running: tk_mail_assertion.
    void release();
    // Stops a running body if there is one, waits for it and releases, in
    // any state. A class whose create_body() returns a body living inside
    // itself calls this in its own destructor, before that body goes away.
    void stop() noexcept;

protected:
    // The body for the next start. The default makes a new default body
    // owned by this object. Overrides return a body they keep themselves.
    virtual tk_thread_body* create_body();

private:
    struct state {
        std::mutex mutex;
        std::condition_variable ended_cv;
        bool ended = false;
    };
    static void entry(tk_thread_body* body, std::shared_ptr<state> st);

    bool m_owns_body;
    tk_thread_body* m_body = nullptr;             // the body being run (maybe m_owned)
    std::unique_ptr<tk_thread_body> m_owned;      // the body this object created
    std::thread m_thread;
    std::shared_ptr<state> m_state;
};

// One thread that runs the tasks handed to it one after the other, started
// with the first task. A pipeline stage gives it a task per step instead of
// starting a thread per step. The destructor lets the task in progress end,
// then ends the thread.
class tk_task_thread {
public:
    tk_task_thread() = default;
    ~tk_task_thread();
    tk_task_thread(const tk_task_thread&) = delete;
    tk_task_thread& operator=(const tk_task_thread&) = delete;

    // Queues the task; its result (or what it raised) comes through the
    // future.
    std::future<bool> run(std::function<bool()> task);

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<bool()>> m_tasks;
    bool m_quit = false;
    std::thread m_thread;
};
