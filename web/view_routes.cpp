#include "web/view_routes.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "web/console.h"
#include "web/owners.h"

namespace lumra::web {
namespace {

constexpr std::string_view kBoundary = "lumraframe";
// What MHD asks of a stream at a time.
constexpr size_t kStreamBlock = size_t{32} << 10;

// The live view has no encoder: nothing to wait for.
MHD_Result noEncoder(MHD_Connection* connection) {
    return Answer(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "the live view has no encoder\n");
}

MHD_Result answerFrame(MHD_Connection* connection, const Frame& frame, bool close) {
    Response response(MHD_create_response_from_buffer(
        frame.Jpeg.size(), const_cast<char*>(frame.Jpeg.data()), MHD_RESPMEM_MUST_COPY));
    if (!response) return MHD_NO;
    CommonHeaders(response.get(), "image/jpeg");
    MHD_add_response_header(response.get(), "X-Lumra-Frame", std::to_string(frame.Number).c_str());
    if (close) MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONNECTION, "close");
    return MHD_queue_response(connection, MHD_HTTP_OK, response.get());
}

}  // namespace

// A reader of the MJPEG stream.
struct ViewRoutes::Stream {
    ViewRoutes* routes;
    MHD_Connection* connection;
    uint64_t waiter;
    std::string peer;  // PeerKey; the stream holds a place among the waiting viewers
    uint64_t shown = 0;
    FramePtr frame;
    std::string head;
    size_t offset = 0;  // into head, then the frame, then the part's line end
    std::chrono::steady_clock::time_point until{};  // when the frame shown is sent again
    std::shared_ptr<Suspension> suspended;          // while it waits for a frame
};

// A view request or stream beyond the waiting viewers' room: the connection is closed after the
// answer, so that it does not hold a place among the connections either.
MHD_Result ViewRoutes::noRoom(MHD_Connection* connection) {
    if (viewersRefusedSaid.Now())
        Logf(
            "Refusing a waiting viewer from %s: %u wait from its address (%u in all), the most "
            "allowed",
            PeerName(connection).c_str(), ViewerRoom::kMaxWaitingPerAddress,
            ViewerRoom::kMaxWaiting);
    return Answer(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "too many waiting viewers\n",
                  "text/plain; charset=utf-8",
                  {{"Retry-After", "5"}, {MHD_HTTP_HEADER_CONNECTION, "close"}});
}

// Suspends `connection` until a frame numbered at least `atLeast` is encoded (or the wait's
// patience ends); nothing when the console is stopping.
std::shared_ptr<Suspension> ViewRoutes::awaitFrame(MHD_Connection* connection, uint64_t atLeast,
                                                   uint64_t waiter) {
    std::shared_ptr<Suspension> suspended = suspensions.Suspend(connection);
    if (!suspended) return nullptr;
    if (!frames.Await(atLeast, waiter, Console::kViewPatience,
                      [suspended] { suspended->Resume(); }))
        suspended->Resume();  // one came in the meantime
    return suspended;
}

MHD_Result ViewRoutes::BeginView(MHD_Connection* connection, Request& request) {
    request.kind = Request::Kind::View;
    request.waiter = nextWaiter.fetch_add(1);
    // Without `after`: the canvas as it is now. With it: the first frame after that one, when
    // the canvas changes. A number the canvas has not reached (a page that watched an earlier
    // stage, or one that would hold its connection for nothing) is answered at once with the
    // canvas as it is, and its connection closed.
    const char* after = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "after");
    uint64_t painted = frames.PaintedNumber();
    uint64_t wanted = after != nullptr ? std::strtoull(after, nullptr, 10) : 0;
    request.closeAfter = after != nullptr && wanted > painted;
    request.atLeast =
        after != nullptr && !request.closeAfter ? wanted + 1 : std::max<uint64_t>(painted, 1);
    request.until = std::chrono::steady_clock::now() + Console::kViewPatience;
    return ServeView(connection, request);
}

MHD_Result ViewRoutes::ServeView(MHD_Connection* connection, Request& request) {
    suspensions.Back(request.suspended);
    if (FramePtr frame = frames.Newest(request.atLeast))
        return answerFrame(connection, *frame, request.closeAfter);
    if (frames.Broken()) return noEncoder(connection);
    if (std::chrono::steady_clock::now() >= request.until)
        return Answer(connection, MHD_HTTP_NO_CONTENT, "");
    if (!request.inRoom) {
        if (!viewers.Enter(request.peer)) return noRoom(connection);
        request.inRoom = true;
    }
    request.suspended = awaitFrame(connection, request.atLeast, request.waiter);
    if (!request.suspended) return Answer(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "stopping\n");
    return MHD_YES;
}

void ViewRoutes::Ended(Request& request) {
    if (request.waiter != 0) frames.Forget(request.waiter);
    if (request.inRoom) viewers.Leave(request.peer);
}

ssize_t ViewRoutes::readStream(void* cls, uint64_t, char* buffer, size_t max) {
    Stream& stream = *static_cast<Stream*>(cls);
    ViewRoutes& routes = *stream.routes;
    routes.suspensions.Back(stream.suspended);
    size_t whole = stream.frame ? stream.head.size() + stream.frame->Jpeg.size() + 2 : 0;
    if (stream.offset >= whole) {
        FramePtr next = routes.frames.Newest(stream.shown + 1);
        // A canvas that stays the same for long is sent again, so that a reader that has gone
        // is found out (a waiting connection is not watched) and leaves its place.
        auto now = std::chrono::steady_clock::now();
        if (!next && now >= stream.until) next = routes.frames.Newest(0);
        if (!next) {
            stream.suspended =
                routes.awaitFrame(stream.connection, stream.shown + 1, stream.waiter);
            if (!stream.suspended) return MHD_CONTENT_READER_END_OF_STREAM;
            return 0;
        }
        // The viewer holds this frame alone, whatever it had before.
        stream.frame = std::move(next);
        stream.shown = stream.frame->Number;
        stream.until = now + Console::kViewPatience;
        stream.head = "--" + std::string(kBoundary) +
                      "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                      std::to_string(stream.frame->Jpeg.size()) + "\r\n\r\n";
        stream.offset = 0;
        whole = stream.head.size() + stream.frame->Jpeg.size() + 2;
    }
    size_t written = 0;
    while (written < max && stream.offset < whole) {
        std::string_view piece;
        size_t at = stream.offset;
        if (at < stream.head.size()) {
            piece = std::string_view(stream.head).substr(at);
        } else if ((at -= stream.head.size()) < stream.frame->Jpeg.size()) {
            piece = std::string_view(stream.frame->Jpeg).substr(at);
        } else {
            piece = std::string_view("\r\n").substr(at - stream.frame->Jpeg.size());
        }
        size_t n = std::min(piece.size(), max - written);
        std::memcpy(buffer + written, piece.data(), n);
        written += n;
        stream.offset += n;
    }
    return static_cast<ssize_t>(written);
}

void ViewRoutes::freeStream(void* cls) {
    std::unique_ptr<Stream> stream = Reclaim<Stream>(cls);
    ViewRoutes& routes = *stream->routes;
    routes.suspensions.Back(stream->suspended);
    routes.frames.Forget(stream->waiter);
    routes.streamViewers.fetch_sub(1);
    routes.viewers.Leave(stream->peer);
}

MHD_Result ViewRoutes::StartStream(MHD_Connection* connection) {
    if (frames.Broken()) return noEncoder(connection);
    if (streamViewers.fetch_add(1) >= Console::kMaxStreamViewers) {
        streamViewers.fetch_sub(1);
        return Refuse(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "too many viewers\n",
                      "the stream has " + std::to_string(Console::kMaxStreamViewers) +
                          " viewers, the most allowed");
    }
    std::string peer = PeerKeyOf(connection);
    if (!viewers.Enter(peer)) {
        streamViewers.fetch_sub(1);
        return noRoom(connection);
    }
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
        setsockopt(info->connect_fd, SOL_SOCKET, SO_SNDBUF, &Console::kStreamSendBuffer,
                   sizeof Console::kStreamSendBuffer);
    auto stream = std::make_unique<Stream>(
        Stream{.routes = this,
               .connection = connection,
               .waiter = nextWaiter.fetch_add(1),
               .peer = std::move(peer),
               .shown = 0,
               .frame = nullptr,
               .head = {},
               .offset = 0,
               .until = std::chrono::steady_clock::now() + Console::kViewPatience,
               .suspended = nullptr});
    // The first frame shows the canvas as it is now, not an older picture.
    uint64_t now = frames.PaintedNumber();
    stream->shown = now > 0 ? now - 1 : 0;
    // The server owns the stream from here: freeStream takes it back, also when this fails.
    void* lent = Lend(std::move(stream));
    Response response(MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock, readStream,
                                                        lent, freeStream));
    if (!response) {
        freeStream(lent);
        return MHD_NO;
    }
    std::string type = "multipart/x-mixed-replace; boundary=" + std::string(kBoundary);
    CommonHeaders(response.get(), type.c_str());
    return MHD_queue_response(connection, MHD_HTTP_OK, response.get());
}

}  // namespace lumra::web
