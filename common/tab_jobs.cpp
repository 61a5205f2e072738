// The parallel table loop: one thread per worker, entries taken in copy
// order once their parents are done, the first failure that stops a worker
// stopping them all.
#include "common/tab_jobs.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "TK/tk_singl.h"

tab_job_worker::~tab_job_worker() = default;

namespace {

// Which entries are taken and done; guarded by the caller's mutex.
class job_board {
public:
    job_board(const std::vector<std::size_t>& order, const std::vector<std::vector<std::size_t>>& parents)
        : m_order(order), m_parents(parents), m_taken(order.size(), false), m_done(size_of(order), false)
    {
    }

    // The next entry to convert, marked taken; nothing when none is ready.
    // `finished` is set when every entry is taken.
    std::optional<std::size_t> take(bool& finished)
    {
        finished = true;
        for (std::size_t k = 0; k < m_order.size(); ++k) {
            if (m_taken[k]) continue;
            finished = false;
            if (!ready(m_order[k])) continue;
            m_taken[k] = true;
            ++m_running;
            return m_order[k];
        }
        // Nothing ready and nothing that could make it so: the first waiting
        // entry goes (the order never leads here; a stalled run never waits).
        if (!finished && m_running == 0)
            for (std::size_t k = 0; k < m_order.size(); ++k)
                if (!m_taken[k]) {
                    m_taken[k] = true;
                    ++m_running;
                    return m_order[k];
                }
        return std::nullopt;
    }

    void done(std::size_t entry)
    {
        m_done[entry] = true;
        --m_running;
    }

private:
    static std::size_t size_of(const std::vector<std::size_t>& order)
    {
        std::size_t n = 0;
        for (std::size_t e : order) n = std::max(n, e + 1);
        return n;
    }

    bool ready(std::size_t entry) const
    {
        if (entry >= m_parents.size()) return true;
        for (std::size_t p : m_parents[entry])
            if (p < m_done.size() && !m_done[p]) return false;
        return true;
    }

    const std::vector<std::size_t>& m_order;
    const std::vector<std::vector<std::size_t>>& m_parents;
    std::vector<bool> m_taken;  // by position in the order
    std::vector<bool> m_done;   // by entry
    std::size_t m_running = 0;
};

}  // namespace

void tab_run_jobs(const std::vector<std::unique_ptr<tab_job_worker>>& workers, const std::vector<std::size_t>& order,
                  const std::vector<std::vector<std::size_t>>& parents, std::atomic<bool>& halt)
{
    tk_trace(2, "tab_run_jobs(%d workers, %d entries)", static_cast<int>(workers.size()),
             static_cast<int>(order.size()));
    std::mutex board_mutex;
    std::condition_variable changed;
    job_board board(order, parents);
    std::mutex failure_mutex;
    std::exception_ptr failure;
    const auto body = [&](tab_job_worker& worker) {
        try {
            std::unique_lock lock(board_mutex);
            while (!halt.load()) {
                bool finished = false;
                const std::optional<std::size_t> entry = board.take(finished);
                if (finished) break;
                if (!entry) {
                    // A parent is still being copied; a stop wakes the waiters too.
                    changed.wait_for(lock, std::chrono::milliseconds(200));
                    continue;
                }
                lock.unlock();
                worker.convert(*entry);
                lock.lock();
                board.done(*entry);
                changed.notify_all();
            }
        } catch (...) {
            {
                std::lock_guard lock(failure_mutex);
                if (!failure) failure = std::current_exception();
            }
            halt.store(true);
            changed.notify_all();
        }
    };
    {
        // Joined when the block ends, however it ends.
        std::vector<std::jthread> threads;
        try {
            threads.reserve(workers.size());
            for (const auto& worker : workers) threads.emplace_back(body, std::ref(*worker));
        } catch (...) {
            halt.store(true);  // the threads started stop after their entry
            changed.notify_all();
            throw;
        }
    }
    if (failure) std::rethrow_exception(failure);
}
