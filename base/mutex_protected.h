#pragma once
// Shared state in one guarded object: the value is reached only with its mutex held, so no field
// is read beside the lock by mistake.
//
//   MutexProtected<Queue> queue;
//   queue.WithLocked([&](Queue& q) { q.push_back(item); });
//   auto locked = queue.Lock();            // for a condition variable's wait
//   wake.wait(locked.Guard(), [&] { return !locked->empty(); });

#include <condition_variable>
#include <mutex>
#include <utility>

namespace lumra {

template <typename T>
class MutexProtected {
public:
    template <typename... Args>
    explicit MutexProtected(Args&&... args) : value(std::forward<Args>(args)...) {}
    MutexProtected(const MutexProtected&) = delete;
    MutexProtected& operator=(const MutexProtected&) = delete;

    // The value with the lock held, for as long as this lives.
    class Locked {
    public:
        T* operator->() { return &value; }
        T& operator*() { return value; }
        // For condition variables, which release and take the lock again while they wait.
        std::unique_lock<std::mutex>& Guard() { return guard; }

    private:
        friend class MutexProtected;
        Locked(std::mutex& mutex, T& value) : guard(mutex), value(value) {}
        std::unique_lock<std::mutex> guard;
        T& value;
    };

    Locked Lock() { return Locked(mutex, value); }

    // Calls `use` with the value, the lock held for the call; returns what it returns.
    template <typename F>
    decltype(auto) WithLocked(F&& use) {
        std::lock_guard lock(mutex);
        return std::forward<F>(use)(value);
    }
    template <typename F>
    decltype(auto) WithLocked(F&& use) const {
        std::lock_guard lock(mutex);
        return std::forward<F>(use)(std::as_const(value));
    }

private:
    mutable std::mutex mutex;
    T value;
};

}  // namespace lumra
