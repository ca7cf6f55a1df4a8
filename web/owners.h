#pragma once
// One owner per C handle of the console: the JPEG compressor, a prepared HTTP answer, a
// suspended connection, and the objects lent to libmicrohttpd as a callback's context (a void*
// it hands back).

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

struct MHD_Connection;
struct MHD_Daemon;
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

struct DaemonDeleter {
    void operator()(MHD_Daemon* daemon) const;  // MHD_stop_daemon
};
// A running HTTP server: its threads and connections end with it.
using Daemon = std::unique_ptr<MHD_Daemon, DaemonDeleter>;

// A connection suspended while its answer is made elsewhere (a cue parsed by the intake, a frame
// encoded): made by suspending it, it gives it back to the server once, from any thread, by
// Resume or when the last holder lets go. Shared by the request and whoever answers it, which
// may come after the request, or the whole console, has gone.
class Suspension {
public:
    explicit Suspension(MHD_Connection* connection);  // MHD_suspend_connection
    ~Suspension();                                    // resumes it if no one did
    Suspension(const Suspension&) = delete;
    Suspension& operator=(const Suspension&) = delete;

    // Resumes the connection (MHD_resume_connection) with `reply` for the request to answer
    // (none: there is no answer); nothing when it was resumed already.
    void Resume(std::optional<std::string> reply = std::nullopt);
    // What Resume left.
    std::optional<std::string> Reply();

private:
    std::mutex mutex;
    MHD_Connection* connection;  // until resumed
    std::optional<std::string> reply;
};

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
