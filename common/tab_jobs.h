// The tables of a run copied side by side: a fixed set of workers, each on a
// thread of its own with its own connections, takes the list entries in
// their copy order, each once its parents are done, until the list is done
// or the run stops.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

// One worker: the connections it works on and the steps of one list entry.
class tab_job_worker {
public:
    virtual ~tab_job_worker();
    // The steps of list entry `entry`. What leaves it stops the run.
    virtual void convert(std::size_t entry) = 0;
};

// Runs convert(e) for each entry e of `order`, each once, on one thread per
// worker; a worker takes the first entry of `order` not yet taken whose
// `parents` (by entry; an empty vector: none) are all done, and waits while
// none is ready but others are still being converted. An entry whose
// convert() returned is done, whatever it reported. The first exception
// that leaves a worker sets `halt` (the others see it between rows and take
// no further entry) and is raised again here once every thread has ended.
// Returns when every thread has ended.
void tab_run_jobs(const std::vector<std::unique_ptr<tab_job_worker>>& workers, const std::vector<std::size_t>& order,
                  const std::vector<std::vector<std::size_t>>& parents, std::atomic<bool>& halt);
