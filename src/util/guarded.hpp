#pragma once
// Shared values behind a lock that remembers a failed holder.
//
// A holder that leaves the lock by an exception marks it failed for good; from
// then on every user gets "no value" and applies its own fixed fallback. This
// keeps one broken thread from taking the whole program down with it.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace util {

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Runs f(value) under the lock. Returns nothing when the lock is marked
    // failed (f does not run). An exception from f marks the lock failed and
    // propagates.
    template <class F>
    auto with(F&& f) -> std::conditional_t<std::is_void_v<std::invoke_result_t<F, T&>>, bool,
                                           std::optional<std::invoke_result_t<F, T&>>> {
        using R = std::invoke_result_t<F, T&>;
        std::lock_guard lock(mutex_);
        if (failed_.load(std::memory_order_acquire)) {
            if constexpr (std::is_void_v<R>) return false; else return std::nullopt;
        }
        try {
            if constexpr (std::is_void_v<R>) {
                std::forward<F>(f)(value_);
                return true;
            } else {
                return std::optional<R>(std::forward<F>(f)(value_));
            }
        } catch (...) {
            failed_.store(true, std::memory_order_release);
            throw;
        }
    }

    // Runs f(value) under the lock whether or not the lock is marked failed,
    // for the users whose fallback is to go on with the value as it stands.
    // An exception from f marks the lock failed and propagates.
    template <class F>
    auto with_even_if_failed(F&& f) -> std::invoke_result_t<F, T&> {
        std::lock_guard lock(mutex_);
        try {
            return std::forward<F>(f)(value_);
        } catch (...) {
            failed_.store(true, std::memory_order_release);
            throw;
        }
    }

    // A copy of the value, or nothing when the lock is marked failed.
    std::optional<T> get() {
        return with([](T& v) { return v; });
    }

    // Replaces the value; false when the lock is marked failed.
    bool set(T value) {
        return with([&](T& v) { v = std::move(value); });
    }

    bool failed() const { return failed_.load(std::memory_order_acquire); }

    // Marks the lock failed as a holder that ended abnormally would.
    void mark_failed() {
        std::lock_guard lock(mutex_);
        failed_.store(true, std::memory_order_release);
    }

private:
    std::mutex mutex_;
    T value_{};
    std::atomic<bool> failed_{false};
};

template <class T>
using SharedGuarded = std::shared_ptr<Guarded<T>>;

template <class T>
SharedGuarded<T> make_guarded(T value) {
    return std::make_shared<Guarded<T>>(std::move(value));
}

// A shared atomic boolean: one status flag seen by every holder.
using Flag = std::shared_ptr<std::atomic<bool>>;
inline Flag make_flag(bool value) { return std::make_shared<std::atomic<bool>>(value); }

}  // namespace util
