#pragma once
// State shared between threads, kept with the mutex that guards it: the only way in is a call
// that holds the lock.

#include <mutex>
#include <utility>

namespace lumra {

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Calls `use` with the state while holding the lock and returns what it returns.
    template <class F>
    decltype(auto) With(F&& use) {
        std::lock_guard lock(mutex);
        return std::forward<F>(use)(value);
    }
    template <class F>
    decltype(auto) With(F&& use) const {
        std::lock_guard lock(mutex);
        return std::forward<F>(use)(value);
    }

private:
    mutable std::mutex mutex;
    T value;
};

}  // namespace lumra
