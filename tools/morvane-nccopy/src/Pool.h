// The threads that deflate: a fixed set running queued jobs in any order.
// A job must not throw (the chunk ring keeps a job's exception in its slot).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mvcopy {

class Pool {
public:
    /// Starts `threads` threads (at least one).
    explicit Pool(unsigned threads);
    /// Runs what is queued, then joins every thread.
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    void Submit(std::function<void()> job);
    unsigned Threads() const { return static_cast<unsigned>(workers_.size()); }

private:
    void Work();
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

/// The cores this process may run on (its affinity mask), at least 1.
unsigned UsableCores();

}  // namespace mvcopy
