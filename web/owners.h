#pragma once
// One owner per C handle of the console: the JPEG compressor, a prepared HTTP answer, and the
// objects lent to libmicrohttpd as a callback's context (a void* it hands back).

#include <memory>
#include <utility>

struct MHD_Response;

namespace lumra::web {

struct CompressorDeleter {
    void operator()(void* handle) const;  // tjDestroy
};
// A TurboJPEG compressor (tjhandle); empty when tjInitCompress failed.
using Compressor = std::unique_ptr<void, CompressorDeleter>;
Compressor MakeCompressor();

struct ResponseDeleter {
    void operator()(MHD_Response* response) const;  // MHD_destroy_response
};
// An answer before it is queued (MHD_queue_response keeps its own reference).
using Response = std::unique_ptr<MHD_Response, ResponseDeleter>;

// An object lent to the server as a callback's context: Lend gives the pointer to store, Reclaim
// takes the object back (and clears the stored pointer) when the server is done with it.
template <typename T>
void* Lend(std::unique_ptr<T> object) {
    return object.release();
}
template <typename T>
std::unique_ptr<T> Reclaim(void*& lent) {
    return std::unique_ptr<T>(static_cast<T*>(std::exchange(lent, nullptr)));
}

}  // namespace lumra::web
