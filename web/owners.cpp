/*
 * Gives each C handle back to its library and resumes a suspended connection only once. Resume and
 * Reply share a mutex, as they may run on different threads.
 */
#include "web/owners.h"

#include <microhttpd.h>
#include <turbojpeg.h>

namespace lumra::web {

void CompressorDeleter::operator()(void* handle) const { tjDestroy(handle); }

Compressor MakeCompressor() { return Compressor(tjInitCompress()); }

void ResponseDeleter::operator()(MHD_Response* response) const { MHD_destroy_response(response); }

void DaemonDeleter::operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }

Suspension::Suspension(MHD_Connection* connection) : connection(connection) {
    MHD_suspend_connection(connection);
}

Suspension::~Suspension() { Resume(); }

void Suspension::Resume(std::optional<std::string> given) {
    std::lock_guard lock(mutex);
    if (connection == nullptr) return;  // resumed already
    // Stored before resuming, since the server may then call the request's handler at once, on
    // another thread.
    reply = std::move(given);
    MHD_resume_connection(std::exchange(connection, nullptr));
}

std::optional<std::string> Suspension::Reply() {
    std::lock_guard lock(mutex);
    return reply;
}

}  // namespace lumra::web
