#pragma once
// The live view's routes: GET /view.jpg, the canvas as JPEG (with `after`, a wait for the next
// one), and GET /view.mjpeg, a stream of it. A request that waits for a frame is suspended
// until the encoder has one; the waiting viewers' room bounds how many wait.

#include <microhttpd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "web/exchange.h"
#include "web/frames.h"
#include "web/suspensions.h"
#include "web/viewer_room.h"

namespace lumra::web {

class ViewRoutes {
public:
    // `wake` brings a sleeping frame loop round to read the canvas.
    ViewRoutes(std::function<void()> wake, Suspensions& suspensions)
        : frames(std::move(wake)), suspensions(suspensions) {}

    ViewFrames& Frames() { return frames; }
    const ViewFrames& Frames() const { return frames; }

    // GET /view.jpg: the request comes out as a View request.
    MHD_Result BeginView(MHD_Connection* connection, Request& request);
    // A View request, first or back from waiting for a frame.
    MHD_Result ServeView(MHD_Connection* connection, Request& request);
    // GET /view.mjpeg.
    MHD_Result StartStream(MHD_Connection* connection);
    // A View request has ended: gives back what it held.
    void Ended(Request& request);

private:
    struct Stream;
    static ssize_t readStream(void* cls, uint64_t, char* buffer, size_t max);
    static void freeStream(void* cls);

    std::shared_ptr<Suspension> awaitFrame(MHD_Connection* connection, uint64_t atLeast,
                                           uint64_t waiter);
    MHD_Result noRoom(MHD_Connection* connection);

    ViewFrames frames;
    Suspensions& suspensions;
    ViewerRoom viewers;
    std::atomic<unsigned> streamViewers{0};
    std::atomic<uint64_t> nextWaiter{1};
    LogPace viewersRefusedSaid;
};

}  // namespace lumra::web
