/*
 * Implements a grow-on-demand thread pool whose workers share one `Shared` block through a
 * shared_ptr. `spawn` queues under the mutex and starts a worker only when queued tasks outnumber
 * idle workers; workers take tasks first-in first-out and exit once `stopping` is set and the
 * queue is empty. `shutdown` sets `stopping`, may drop the queue, then waits on `ended` up to the
 * grace period before joining or detaching the workers.
 */
#include "shell/task_pool.h"

namespace vokara {

// A zero worker count is raised to 1, so queued tasks always get a worker.
TaskPool::TaskPool(std::size_t max_workers, std::chrono::milliseconds grace, AtShutdown at_shutdown)
    : max_workers_(max_workers == 0 ? 1 : max_workers), grace_(grace), at_shutdown_(at_shutdown) {}

TaskPool::~TaskPool() { shutdown(); }

bool TaskPool::spawn(std::function<void()> task) {
    bool accepted = false;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->stopping) {
            shared_->queue.push_back(std::move(task));
            accepted = true;
            // For example, 2 queued tasks and 1 idle worker start a new worker, as long as the
            // pool is under its cap.
            if (shared_->idle < shared_->queue.size() && workers_.size() < max_workers_) {
                // Counted under the lock before the thread starts, so `shutdown` cannot see zero
                // while the new worker is still starting.
                ++shared_->alive;
                workers_.emplace_back(work, shared_);
            }
        }
    }
    if (!accepted) {
        task = nullptr; // destroyed outside the lock: it may reject a responder
        return false;
    }
    shared_->wake.notify_one();
    return true;
}

bool TaskPool::shutdown() {
    if (shut_down_) return true;
    shut_down_ = true;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        if (at_shutdown_ == AtShutdown::DropQueued) dropped.swap(shared_->queue);
    }
    shared_->wake.notify_all();
    // The dropped tasks are destroyed here, outside the lock.
    dropped.clear();

    bool all_ended;
    {
        std::unique_lock lock(shared_->mutex);
        all_ended = shared_->ended.wait_for(lock, grace_, [&] { return shared_->alive == 0; });
    }
    for (auto& worker : workers_) {
        // Detaching unended workers keeps `workers_.clear()` from destroying joinable threads,
        // which would terminate the process.
        if (all_ended) worker.join();
        else worker.detach();
    }
    workers_.clear();
    return all_ended;
}

void TaskPool::work(std::shared_ptr<Shared> shared) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(shared->mutex);
            ++shared->idle;
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
            --shared->idle;
            // An empty queue after waking means `stopping` is set; with `FinishQueued` the workers
            // keep draining the queue first.
            if (shared->queue.empty()) {
                --shared->alive;
                shared->ended.notify_all();
                return;
            }
            task = std::move(shared->queue.front());
            shared->queue.pop_front();
        }
        // A task that throws must not take the process down; whatever it captured is
        // destroyed here, so an unanswered responder rejects.
        try {
            task();
        } catch (...) {
        }
        task = nullptr;
    }
}

} // namespace vokara
