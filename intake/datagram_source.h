#pragma once
// OSC over UDP: each message to /lumra is the words of one cue; a bundle's messages are taken in
// the order they stand. Nothing is answered, so every refusal is logged. While the parse step is
// full no datagram is read: they wait in the socket's receive buffer, which is made large for it.

#include <cstdint>
#include <vector>

#include "base/unique_fd.h"
#include "intake/allow_list.h"
#include "intake/parse_step.h"
#include "intake/poller.h"

namespace lumra {

class DatagramSource {
public:
    // What the socket's receive buffer is asked to hold while the parse step is full: at a
    // cue list's 5,000 cues a second of ~100-byte datagrams (about 1 KiB each as the kernel
    // counts them) most of a second. Asked with SO_RCVBUFFORCE when the process may (root or
    // CAP_NET_ADMIN), else with SO_RCVBUF, which net.core.rmem_max caps (212,992 bytes by
    // default). The kernel drops what comes beyond it, unseen by the stage.
    static constexpr int kReceiveBuffer = 4 << 20;

    DatagramSource(UniqueFd socket, Poller& poller, ParseStep& parse, const AllowList& allow,
                   RefusalLog& refusals);

    // The socket's turn: one datagram, then the next turn comes after the peers whose bytes
    // arrived meanwhile.
    void Serve(IntakeClock::time_point now);
    // The parse step has room again: the socket is read if it waited for it.
    void Resume();

private:
    UniqueFd socket;
    Poller& poller;
    ParseStep& parse;
    const AllowList& allow;
    RefusalLog& refusals;
    bool waiting = false;
    std::vector<uint8_t> scratch;
};

}  // namespace lumra
