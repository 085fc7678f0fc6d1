#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vokara {

/// Worker threads for asynchronous commands.
///
/// A new worker starts whenever a task arrives and none is idle, up to `max_workers`, so
/// tasks that wait long (a network read without a time-out) do not hold up later ones.
/// With one worker, tasks run one at a time in the order they were spawned.
/// `shutdown` (also run by the destructor) stops taking tasks, drops the ones not yet
/// started (destroying what they captured, so an unanswered responder rejects) or, with
/// `FinishQueued`, leaves them to run, and waits up to `grace` for the workers. Workers
/// still busy after that are detached: they own their state, so they touch nothing that
/// teardown frees, and the process ends soon after.
class TaskPool {
public:
    enum class AtShutdown { DropQueued, FinishQueued };

    explicit TaskPool(std::size_t max_workers = 16, std::chrono::milliseconds grace = std::chrono::seconds(3),
                      AtShutdown at_shutdown = AtShutdown::DropQueued);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    /// Queues `task`; false (and `task` destroyed at once) after shutdown.
    bool spawn(std::function<void()> task);
    /// True when every worker ended within the grace period.
    bool shutdown();

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable ended;
        std::deque<std::function<void()>> queue;
        std::size_t idle = 0;
        std::size_t alive = 0;
        bool stopping = false;
    };
    static void work(std::shared_ptr<Shared> shared);

    std::size_t max_workers_;
    std::chrono::milliseconds grace_;
    AtShutdown at_shutdown_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::vector<std::thread> workers_; // touched only by spawn/shutdown callers
    bool shut_down_ = false;
};

} // namespace vokara
