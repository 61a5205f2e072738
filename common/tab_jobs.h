// The tables of a run copied side by side: a fixed set of workers, each on a
// thread of its own with its own connections, takes the list entries in
// list order, one after the other, until the list is done or the run stops.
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

// Runs convert(0) to convert(count - 1), each entry once, on one thread per
// worker; a worker takes the next entry not yet taken when its last one is
// done. The first exception that leaves a worker sets `halt` (the others
// see it between rows and take no further entry) and is raised again here
// once every thread has ended. Returns when every thread has ended.
void tab_run_jobs(const std::vector<std::unique_ptr<tab_job_worker>>& workers, std::size_t count,
                  std::atomic<bool>& halt);
