#include "sdl_requests.h"

#include <cstdint>

namespace lumra::test {
namespace {

// The functions SDL used before, which do the work: memory from either side of a hook is the
// same C heap, so a block may be freed by whichever is in place.
SDL_malloc_func realMalloc;
SDL_calloc_func realCalloc;
SDL_realloc_func realRealloc;
SDL_free_func realFree;
std::function<bool(size_t)>* refuse = nullptr;
size_t largest = 0;

bool admit(size_t size) {
    if (size > largest) largest = size;
    return refuse == nullptr || !*refuse || !(*refuse)(size);
}

void* hookMalloc(size_t size) {
    return admit(size) ? realMalloc(size) : nullptr;
}
void* hookCalloc(size_t count, size_t size) {
    size_t total;
    if (__builtin_mul_overflow(count, size, &total)) total = SIZE_MAX;
    return admit(total) ? realCalloc(count, size) : nullptr;
}
void* hookRealloc(void* block, size_t size) {
    return admit(size) ? realRealloc(block, size) : nullptr;
}
void hookFree(void* block) {
    realFree(block);
}

}  // namespace

SdlRequests::SdlRequests(std::function<bool(size_t)> picks) {
    SDL_GetMemoryFunctions(&realMalloc, &realCalloc, &realRealloc, &realFree);
    refuse = new std::function<bool(size_t)>(std::move(picks));
    largest = 0;
    SDL_SetMemoryFunctions(hookMalloc, hookCalloc, hookRealloc, hookFree);
}

SdlRequests::~SdlRequests() {
    SDL_SetMemoryFunctions(realMalloc, realCalloc, realRealloc, realFree);
    delete refuse;
    refuse = nullptr;
}

size_t SdlRequests::Largest() const {
    return largest;
}

void SdlRequests::Reset() {
    largest = 0;
}

}  // namespace lumra::test
