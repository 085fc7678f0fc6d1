#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace vokara {

/// A value behind a plain mutual-exclusion lock that also remembers whether a holder
/// failed (threw) while holding it. Such a lock is "broken": it still locks, but readers
/// and writers are told, so they can refuse to trust the value.
template <typename T>
class PoisonableMutex {
public:
    PoisonableMutex() = default;
    explicit PoisonableMutex(T value) : value_(std::move(value)) {}
    PoisonableMutex(const PoisonableMutex&) = delete;
    PoisonableMutex& operator=(const PoisonableMutex&) = delete;

    /// Exclusive access for one scope. A guard that is destroyed while an exception
    /// leaves the scope marks the lock broken.
    class Guard {
    public:
        Guard(Guard&&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (std::uncaught_exceptions() > exceptions_at_entry_) owner_.broken_ = true;
        }
        /// Whether the lock was already broken when this guard took it.
        bool broken() const { return was_broken_; }
        T& operator*() { return owner_.value_; }
        T* operator->() { return &owner_.value_; }

    private:
        friend class PoisonableMutex;
        explicit Guard(PoisonableMutex& owner)
            : owner_(owner), lock_(owner.mutex_), was_broken_(owner.broken_),
              exceptions_at_entry_(std::uncaught_exceptions()) {}
        PoisonableMutex& owner_;
        std::unique_lock<std::mutex> lock_;
        bool was_broken_;
        int exceptions_at_entry_;
    };

    /// Locks and hands out a guard; check `broken()` before trusting the value.
    [[nodiscard]] Guard lock() { return Guard(*this); }

    /// The value, or nothing when the lock is broken.
    std::optional<T> read() {
        Guard guard = lock();
        if (guard.broken()) return std::nullopt;
        return *guard;
    }

    /// Stores `value` unless the lock is broken; true when stored.
    bool store(T value) {
        Guard guard = lock();
        if (guard.broken()) return false;
        *guard = std::move(value);
        return true;
    }

    bool broken() {
        std::lock_guard<std::mutex> hold(mutex_);
        return broken_;
    }

    /// Marks the lock broken as a failed holder would (used where a holder's failure is
    /// detected without an exception, and by tests).
    void mark_broken() {
        std::lock_guard<std::mutex> hold(mutex_);
        broken_ = true;
    }

private:
    std::mutex mutex_;
    T value_{};
    bool broken_ = false;
};

} // namespace vokara
