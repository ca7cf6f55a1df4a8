#pragma once
// What SDL is asked to allocate while an SDL_Requests lives (the image library's surfaces among
// it): the largest single request. Requests that `refuse` picks fail, as SDL_malloc fails when
// memory runs out, so that a test of a budget costs no memory when the budget is misjudged.

#include <SDL.h>

#include <cstddef>
#include <functional>

namespace lumra::test {

class SdlRequests {
public:
    explicit SdlRequests(std::function<bool(size_t)> refuse = nullptr);
    ~SdlRequests();
    SdlRequests(const SdlRequests&) = delete;
    SdlRequests& operator=(const SdlRequests&) = delete;

    size_t Largest() const;
    void Reset();
};

}  // namespace lumra::test
