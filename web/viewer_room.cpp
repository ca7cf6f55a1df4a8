/*
 * Counts waiting viewers per peer and in total under one lock; each successful Enter needs one
 * Leave.
 */
#include "web/viewer_room.h"

namespace lumra::web {

bool ViewerRoom::Enter(const std::string& peer) {
    return places.WithLocked([&](Places& p) {
        unsigned& mine = p.byPeer[peer];
        if (p.total >= kMaxWaiting || mine >= kMaxWaitingPerAddress) {
            // The lookup created a zero entry for a new peer; without this, refused addresses
            // would pile up.
            if (mine == 0) p.byPeer.erase(peer);
            return false;
        }
        ++mine;
        ++p.total;
        return true;
    });
}

void ViewerRoom::Leave(const std::string& peer) {
    places.WithLocked([&](Places& p) {
        auto it = p.byPeer.find(peer);
        if (it == p.byPeer.end()) return;
        --p.total;
        if (--it->second == 0) p.byPeer.erase(it);
    });
}

}  // namespace lumra::web
