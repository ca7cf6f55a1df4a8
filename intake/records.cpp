// Binary records: one per connection, gathered in memory until whole, refused over their limits.

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <span>

#include "base/log.h"
#include "event/paths.h"
#include "event/stream.h"
#include "intake/intake_loop.h"

namespace lumra {

using namespace loop;

void IntakeLoop::serve(uint64_t ticket, Clock::time_point now) {
    auto found = open.find(ticket);
    if (found != open.end()) readFrom(ticket, found->second, now);
}

void IntakeLoop::readFrom(uint64_t ticket, Connection& connection, Clock::time_point now) {
    try {
        for (int turn = 0;; ++turn) {
            if (turn == kReadsPerTurn) {
                again.push_back(ticket);  // edge-triggered: no new event for what is left
                return;
            }
            size_t room =
                std::min(Intake::kMaxRecordBytes - connection.bytes.size(),
                         Intake::kMaxBufferedBytes - std::min(buffered, Intake::kMaxBufferedBytes));
            if (room == 0) {
                if (connection.bytes.size() >= Intake::kMaxRecordBytes)
                    return refuse(ticket, "a record may take " +
                                              std::to_string(Intake::kMaxRecordBytes) + " bytes");
                return refuse(ticket, "unfinished records together hold " +
                                          std::to_string(buffered) + " bytes, the most allowed");
            }
            // Read into a scratch piece first, so that the record's buffer only grows by what
            // has arrived.
            ssize_t got = recv(connection.fd.Get(), scratch.data(), std::min(room, kReadChunk), 0);
            if (got < 0) {
                if (errno == EAGAIN || errno == EINTR) return;
                return close(ticket);  // reset by the peer: as silent as a stream cut short
            }
            if (got == 0) return close(ticket);  // ended before its record was whole
            connection.bytes.insert(connection.bytes.end(), scratch.data(), scratch.data() + got);
            buffered += static_cast<size_t>(got);
            connection.lastProgress = now;
            sending.insert(ticket);

            switch (connection.frame.Scan(connection.bytes)) {
                case StreamFrame::State::Malformed:
                    return close(ticket);
                case StreamFrame::State::Partial:
                    if (connection.frame.Needed() > Intake::kMaxRecordBytes) {
                        return refuse(ticket, "it declares " +
                                                  std::to_string(connection.frame.Needed()) +
                                                  " bytes, and a record may take " +
                                                  std::to_string(Intake::kMaxRecordBytes));
                    }
                    // Hold no more than the stream has declared so far.
                    connection.bytes.reserve(connection.frame.Needed());
                    continue;
                case StreamFrame::State::Whole: {
                    Result<Event> record =
                        DecodeEvent(std::span(connection.bytes).first(connection.frame.End()));
                    Result<void> paths = record ? CheckRecordPaths(*record) : Result<void>();
                    if (!paths) return refuse(ticket, paths.error().text);
                    // Bytes after the first record are never read as records.
                    if (record) holdWhole(ticket, std::move(*record), now);
                    return close(ticket);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        refuse(ticket, "out of memory");
    }
}

void IntakeLoop::refuse(uint64_t ticket, const std::string& why) {
    auto found = open.find(ticket);
    if (found == open.end()) return;
    Logf("Refusing a record from %s: %s", PeerName(found->second.fd.Get()).c_str(), why.c_str());
    close(ticket);
}

void IntakeLoop::close(uint64_t ticket) {
    auto found = open.find(ticket);
    if (found == open.end()) return;
    buffered -= found->second.bytes.size();
    sending.erase(ticket);
    open.erase(found);  // closing the descriptor also takes it out of the epoll set
}

}  // namespace lumra
