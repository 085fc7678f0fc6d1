#include "shell/task_pool.h"

namespace vokara {

TaskPool::TaskPool(std::size_t workers) : worker_count_(workers == 0 ? 1 : workers) {}

TaskPool::~TaskPool() { shutdown(); }

bool TaskPool::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            if (workers_.empty())
                for (std::size_t i = 0; i < worker_count_; ++i) workers_.emplace_back([this] { work(); });
            queue_.push_back(std::move(task));
            task = nullptr;
        }
    }
    if (task) {
        task = nullptr; // destroyed outside the lock: it may reject a responder
        return false;
    }
    wake_.notify_one();
    return true;
}

void TaskPool::shutdown() {
    std::deque<std::function<void()>> dropped;
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        workers.swap(workers_);
    }
    wake_.notify_all();
    dropped.clear();
    for (auto& w : workers)
        if (w.joinable()) w.join();
}

void TaskPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // A task that throws must not take the process down; whatever it captured is
        // destroyed here, so an unanswered responder rejects.
        try {
            task();
        } catch (...) {
        }
    }
}

} // namespace vokara
