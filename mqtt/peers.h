#pragma once
// The other stages of a show as the broker's retained state topics tell them (lumra/+/state):
// each one's name and whether it is online, and whether this stage has the broker now. Filled by
// the broker's door, read by the console.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/mutex_protected.h"

namespace lumra::mqtt {

// A state payload is a few hundred bytes; a larger one is no stage's and is not parsed.
inline constexpr size_t kMaxStateBytes = 4096;
// Stages kept track of: a venue's screens with room to spare; a state topic past them is left
// out with one log line.
inline constexpr size_t kMaxPeers = 256;

// Whether a state topic's payload says online; the error says why it is no stage's state.
Result<bool> OnlineOf(std::string_view payload);

struct PeersView {
    bool Joined = false;                 // this stage has the broker now
    std::map<std::string, bool> Online;  // by name
};

class Peers {
public:
    // The door's thread.
    void SetJoined(bool joined);
    // Stage `name` says `online`; none: its state was removed. False when kMaxPeers are known
    // and `name` is not among them (nothing changes).
    bool Set(const std::string& name, std::optional<bool> online);
    // Any thread.
    PeersView View() const;

private:
    MutexProtected<PeersView> view;
};

}  // namespace lumra::mqtt
