#pragma once
// Room for waiting viewers: requests for a newer view (`/view.jpg?after=`) that wait for the
// canvas to change, and readers of the MJPEG stream, hold a connection each for long. They are
// bounded per address and in all, well below the console's connection limit, so that a page
// load and a cue always find a connection.

#include <map>
#include <string>

#include "base/mutex_protected.h"

namespace lumra::web {

class ViewerRoom {
public:
    // In all: a show's tablets and phones, one page each (one long-poll), a few stream readers.
    static constexpr unsigned kMaxWaiting = 64;
    // From one address (an IPv6 /64): a device with a few tabs, or a machine that shows the
    // stream on each of its screens; a quarter of the room.
    static constexpr unsigned kMaxWaitingPerAddress = 16;

    // Takes a place for `peer` (a PeerKey); false when its share or the room is full.
    bool Enter(const std::string& peer);
    // Gives back a place Enter took.
    void Leave(const std::string& peer);

private:
    struct Places {
        unsigned total = 0;
        std::map<std::string, unsigned> byPeer;
    };
    MutexProtected<Places> places;
};

}  // namespace lumra::web
