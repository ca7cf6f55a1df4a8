// OSC over UDP: each message to /lumra is the words of one cue; a bundle's messages are taken in
// the order they stand. Nothing is answered, so every refusal is logged.

#include <sys/socket.h>

#include <cerrno>

#include "base/log.h"
#include "base/path_text.h"
#include "base/quote.h"
#include "intake/intake_loop.h"
#include "intake/osc.h"

namespace lumra {

using namespace loop;

namespace {

constexpr std::string_view kCueAddress = "/lumra";

}  // namespace

// One datagram per turn; with more waiting, the socket's next turn comes after the peers whose
// bytes arrived meanwhile.
void IntakeLoop::readDatagrams(Clock::time_point now) {
    for (int turn = 0;; ++turn) {
        if (turn == 1) return rearm(sources.Osc.Get(), kOscTag);
        sockaddr_storage from{};
        socklen_t fromSize = sizeof from;
        // MSG_TRUNC: the datagram's own length, so that one cut short by the buffer is refused.
        ssize_t got =
            recvfrom(sources.Osc.Get(), scratch.data(), scratch.size(), MSG_TRUNC | MSG_DONTWAIT,
                     reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (got < 0) {
            if (errno != EAGAIN && errno != EINTR)
                Logf("Receiving OSC failed: %s", SystemReason(errno).c_str());
            return;
        }
        if (!allow.Allows(reinterpret_cast<const sockaddr*>(&from))) {
            refusals.Refused(reinterpret_cast<const sockaddr*>(&from), "OSC", now);
            continue;
        }
        std::string sender = AddressText(from);
        if (static_cast<size_t>(got) > std::min(scratch.size(), Intake::kMaxDatagramBytes)) {
            Logf("Refusing OSC from %s: a datagram of %zd bytes", sender.c_str(), got);
            continue;
        }
        Result<std::vector<OscMessage>> messages =
            ReadOscPacket(std::span(scratch).first(static_cast<size_t>(got)));
        if (!messages) {
            Logf("Refusing OSC from %s: %s", sender.c_str(), messages.error().text.c_str());
            continue;
        }
        if (messages->size() > Intake::kMaxCuesPerDatagram) {
            Logf("Refusing OSC from %s: %zu messages past the first %zu of one datagram",
                 sender.c_str(), messages->size() - Intake::kMaxCuesPerDatagram,
                 Intake::kMaxCuesPerDatagram);
            messages->resize(Intake::kMaxCuesPerDatagram);
        }
        size_t busy = 0;
        size_t elsewhere = 0;  // messages to other addresses: one line for all of them
        std::string firstElsewhere;
        for (OscMessage& message : *messages) {
            if (message.Address != kCueAddress) {
                if (elsewhere++ == 0) firstElsewhere = std::move(message.Address);
                continue;
            }
            if (!parseLater(std::move(message.Words), 0, sender, now)) ++busy;
        }
        if (elsewhere > 0)
            Logf("Refusing OSC from %s: %zu message%s not to %s, the first to %s", sender.c_str(),
                 elsewhere, elsewhere == 1 ? "" : "s", std::string(kCueAddress).c_str(),
                 Quote(CutForLog(firstElsewhere)).c_str());
        if (busy > 0)
            Logf(
                "Refusing OSC from %s: %zu cues, since %zu wait for their files to be looked at "
                "already",
                sender.c_str(), busy, CueWorkers::kMaxWaiting);
    }
}

}  // namespace lumra
