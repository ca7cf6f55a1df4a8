/*
 * Reads OSC datagrams from a UDP socket and hands their cues to the parse step. Each turn takes at
 * most one datagram through the allow list, the size limit and the OSC reader, in that order,
 * before any message is handed on. When the parse step is full, the turn ends unread and a flag is
 * left for Resume, which asks the poller for another turn.
 */
#include "intake/datagram_source.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/log.h"
#include "base/path_text.h"
#include "base/quote.h"
#include "intake/address.h"
#include "intake/intake.h"
#include "intake/osc.h"

namespace lumra {

namespace {

constexpr std::string_view kCueAddress = "/lumra";

// A show's words by address: /lumra/go, /lumra/back, /lumra/standby N.
bool isShowAddress(std::string_view address) {
    return address == "/lumra/go" || address == "/lumra/back" || address == "/lumra/standby";
}

}  // namespace

DatagramSource::DatagramSource(UniqueFd socket, Poller& poller, ParseStep& parse,
                               const AllowList& allow, RefusalLog& refusals)
    : socket(std::move(socket)), poller(poller), parse(parse), allow(allow), refusals(refusals) {
    int asked = kReceiveBuffer;
    // Goes through this-> because the parameter of the same name has been moved from. The forced
    // option needs privilege; without it the plain one is tried, and a failure there only leaves a
    // smaller buffer.
    if (setsockopt(this->socket.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) != 0)
        setsockopt(this->socket.Get(), SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
}

void DatagramSource::Resume() {
    // Clears the flag as it tests it, so repeated calls ask for one turn only.
    if (std::exchange(waiting, false)) poller.Again(tag::kOsc);
}

void DatagramSource::Serve(IntakeClock::time_point now) {
    // Checked once per datagram, not per message, so a datagram let in here may carry the count
    // past the limit by its own cues.
    if (parse.Full()) {
        waiting = true;  // the datagrams wait in the socket
        return;
    }
    if (scratch.empty()) scratch.resize(Poller::kReadChunk);
    sockaddr_storage from{};
    socklen_t fromSize = sizeof from;
    // MSG_TRUNC: the datagram's own length, so that one cut short by the buffer is refused.
    ssize_t got = recvfrom(socket.Get(), scratch.data(), scratch.size(), MSG_TRUNC | MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (got < 0) {
        if (errno != EAGAIN && errno != EINTR)
            Logf("Receiving OSC failed: %s", SystemReason(errno).c_str());
        return;
    }
    // Done before the checks below, so that a refused datagram does not keep the socket from its
    // next turn.
    poller.Rearm(socket.Get(), tag::kOsc, EPOLLIN | EPOLLET);
    const auto* address = reinterpret_cast<const sockaddr*>(&from);
    if (!allow.Allows(address)) {
        refusals.Refused(address, "OSC", now);
        return;
    }
    std::string sender = AddressText(address);
    // The reported length may exceed what was stored. This check also keeps the span below inside
    // the buffer.
    if (static_cast<size_t>(got) > std::min(scratch.size(), Intake::kMaxDatagramBytes)) {
        Logf("Refusing OSC from %s: a datagram of %zd bytes", sender.c_str(), got);
        return;
    }
    Result<std::vector<OscMessage>> messages =
        ReadOscPacket(std::span(scratch).first(static_cast<size_t>(got)));
    if (!messages) {
        Logf("Refusing OSC from %s: %s", sender.c_str(), messages.error().text.c_str());
        return;
    }
    // The excess is cut and the first messages are still used. The cap bounds how far one datagram
    // can overfill the parse step.
    if (messages->size() > Intake::kMaxCuesPerDatagram) {
        Logf("Refusing OSC from %s: %zu messages past the first %zu of one datagram",
             sender.c_str(), messages->size() - Intake::kMaxCuesPerDatagram,
             Intake::kMaxCuesPerDatagram);
        messages->resize(Intake::kMaxCuesPerDatagram);
    }
    size_t elsewhere = 0;  // messages to other addresses: one line for all of them
    std::string firstElsewhere;
    for (OscMessage& message : *messages) {
        if (isShowAddress(message.Address)) {
            // Puts the last part of the address in front as the first word: "/lumra" has 6
            // characters, so /lumra/standby with the word 3 becomes "standby 3".
            message.Words.insert(message.Words.begin(),
                                 message.Address.substr(kCueAddress.size() + 1));
        } else if (message.Address != kCueAddress) {
            // Only the first foreign address is kept, for the single log line after the loop.
            if (elsewhere++ == 0) firstElsewhere = std::move(message.Address);
            continue;
        }
        parse.Hand(std::move(message.Words), {CueOrigin::Kind::Datagram, 0, sender, 0}, now);
    }
    if (elsewhere > 0)
        Logf("Refusing OSC from %s: %zu message%s not to %s, the first to %s", sender.c_str(),
             elsewhere, elsewhere == 1 ? "" : "s", std::string(kCueAddress).c_str(),
             Quote(CutForLog(firstElsewhere)).c_str());
}

}  // namespace lumra
