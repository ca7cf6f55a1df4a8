#pragma once
// The one owner of a file descriptor.

namespace lumra {

// Owns one file descriptor and closes it; movable, not copyable.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }
    // Gives up ownership without closing.
    int Release();
    // Closes the descriptor now (errors from close are ignored).
    void Reset();

private:
    int fd = -1;
};

}  // namespace lumra
