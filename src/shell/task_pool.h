#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vokara {

/// A small set of worker threads for asynchronous commands.
///
/// Workers start on the first `spawn`. `shutdown` (also run by the destructor) stops
/// taking tasks, drops the ones not yet started (destroying what they captured, so an
/// unanswered responder rejects), and joins the workers, waiting for running tasks to end.
class TaskPool {
public:
    explicit TaskPool(std::size_t workers = 2);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    /// Queues `task`; false (and `task` destroyed at once) after shutdown.
    bool spawn(std::function<void()> task);
    void shutdown();

private:
    void work();

    std::size_t worker_count_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> workers_;
    bool stopping_ = false;
};

} // namespace vokara
