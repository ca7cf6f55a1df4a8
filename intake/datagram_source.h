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
    // counts them) a little under a second. The kernel drops what comes beyond it.
    static constexpr int kReceiveBuffer = 4 << 20;

    DatagramSource(UniqueFd socket, Poller& poller, ParseStep& parse, const AllowList& allow,
                   RefusalLog& refusals);

    int Fd() const { return socket.Get(); }
    // What the kernel granted for the receive buffer (it counts its own overhead in it): asked
    // with SO_RCVBUFFORCE when the process may (root, CAP_NET_ADMIN), else with SO_RCVBUF, which
    // net.core.rmem_max caps.
    int ReceiveBuffer() const { return receiveBuffer; }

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
    int receiveBuffer = 0;
    bool waiting = false;
    std::vector<uint8_t> scratch;
};

}  // namespace lumra
