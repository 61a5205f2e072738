// The parallel table loop: one thread per worker, entries taken in list
// order, the first failure that stops a worker stopping them all.
#include "common/tab_jobs.h"

#include <exception>
#include <mutex>
#include <thread>

#include "TK/tk_singl.h"

tab_job_worker::~tab_job_worker() = default;

void tab_run_jobs(const std::vector<std::unique_ptr<tab_job_worker>>& workers, std::size_t count,
                  std::atomic<bool>& halt)
{
    tk_trace(2, "tab_run_jobs(%d workers, %d entries)", static_cast<int>(workers.size()), static_cast<int>(count));
    std::atomic<std::size_t> next{0};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    const auto body = [&](tab_job_worker& worker) {
        try {
            while (!halt.load()) {
                const std::size_t entry = next.fetch_add(1);
                if (entry >= count) break;
                worker.convert(entry);
            }
        } catch (...) {
            {
                std::lock_guard lock(failure_mutex);
                if (!failure) failure = std::current_exception();
            }
            halt.store(true);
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
            throw;
        }
    }
    if (failure) std::rethrow_exception(failure);
}
