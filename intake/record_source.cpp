#include "intake/record_source.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <span>

#include "base/log.h"
#include "event/paths.h"
#include "event/stream.h"
#include "intake/address.h"
#include "intake/intake.h"

namespace lumra {

bool RecordSource::Open(UniqueFd fd, IntakeClock::time_point now) {
    uint64_t ticket = keeper.NewTicket();
    int connection = fd.Get();
    auto [entry, added] =
        open.try_emplace(ticket, RecordConnection{std::move(fd), {}, {}, now, now});
    // A client that connected, wrote and closed before a later cue was sent has its bytes here
    // already: read them now, ahead of what the later cue's peer sent. Most records are whole at
    // once and never need watching.
    if (!readFrom(ticket, entry->second, now)) return false;
    if (!open.contains(ticket)) return true;
    if (Result<void> watched = poller.Watch(connection, ticket, EPOLLIN | EPOLLRDHUP | EPOLLET);
        !watched) {
        Logf("Dropping a connection from %s: %s", PeerName(connection).c_str(),
             watched.error().text.c_str());
        close(ticket);
    }
    return true;
}

bool RecordSource::Serve(uint64_t ticket, IntakeClock::time_point now) {
    auto found = open.find(ticket);
    return found == open.end() || readFrom(ticket, found->second, now);
}

bool RecordSource::readFrom(uint64_t ticket, RecordConnection& connection,
                            IntakeClock::time_point now) {
    if (scratch.empty()) scratch.resize(Poller::kReadChunk);
    try {
        for (int turn = 0;; ++turn) {
            if (turn == Poller::kReadsPerTurn) {
                poller.Again(ticket);  // edge-triggered: no new event for what is left
                return true;
            }
            size_t room =
                std::min(Intake::kMaxRecordBytes - connection.bytes.size(),
                         Intake::kMaxBufferedBytes - std::min(buffered, Intake::kMaxBufferedBytes));
            // The peers that hold the most (the newest of them) give way first: a small record is
            // never refused because connections that filled the budget stalled.
            if (room == 0 && connection.bytes.size() < Intake::kMaxRecordBytes &&
                refuseLargestBut(ticket, connection.bytes.size()))
                continue;
            if (room == 0) {
                if (connection.bytes.size() >= Intake::kMaxRecordBytes)
                    refuse(ticket, "a record may take " + std::to_string(Intake::kMaxRecordBytes) +
                                       " bytes");
                else
                    refuse(ticket, "unfinished records together hold " + std::to_string(buffered) +
                                       " bytes, the most allowed");
                return true;
            }
            // Read into a scratch piece first, so that the record's buffer only grows by what
            // has arrived.
            ssize_t got =
                recv(connection.fd.Get(), scratch.data(), std::min(room, Poller::kReadChunk), 0);
            if (got < 0) {
                if (errno != EAGAIN && errno != EINTR)
                    close(ticket);  // reset by the peer: as silent as a stream cut short
                return true;
            }
            if (got == 0) {
                close(ticket);  // ended before its record was whole
                return true;
            }
            connection.bytes.insert(connection.bytes.end(), scratch.data(), scratch.data() + got);
            buffered += static_cast<size_t>(got);
            connection.lastProgress = now;
            keeper.Sending(ticket);

            switch (connection.frame.Scan(connection.bytes)) {
                case StreamFrame::State::Malformed:
                    close(ticket);
                    return true;
                case StreamFrame::State::Partial:
                    if (connection.frame.Needed() > Intake::kMaxRecordBytes) {
                        refuse(ticket, "it declares " + std::to_string(connection.frame.Needed()) +
                                           " bytes, and a record may take " +
                                           std::to_string(Intake::kMaxRecordBytes));
                        return true;
                    }
                    // Hold no more than the stream has declared so far.
                    connection.bytes.reserve(connection.frame.Needed());
                    continue;
                case StreamFrame::State::Whole: {
                    Result<Event> record =
                        DecodeEvent(std::span(connection.bytes).first(connection.frame.End()));
                    Result<void> paths = record ? CheckRecordPaths(*record) : Result<void>();
                    if (!paths) {
                        refuse(ticket, paths.error().text);
                        return true;
                    }
                    // Bytes after the first record are never read as records.
                    bool going = !record || keeper.Hold(ticket, std::move(*record), now);
                    close(ticket);
                    return going;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        refuse(ticket, "out of memory");
        return true;
    }
}

void RecordSource::Sweep(IntakeClock::time_point now) {
    std::vector<std::pair<uint64_t, std::string>> late;
    for (const auto& [ticket, connection] : open) {
        auto progress = std::max(connection.lastProgress, keeper.ResumedAt());
        if (now - progress >= Intake::kStallTimeout)
            late.emplace_back(ticket, "nothing arrived for " +
                                          std::to_string(Intake::kStallTimeout.count()) + " s");
        else if (now - connection.opened >= Intake::kRecordTimeout)
            late.emplace_back(
                ticket, "not whole after " + std::to_string(Intake::kRecordTimeout.count()) + " s");
    }
    for (const auto& [ticket, why] : late) refuse(ticket, why);
}

bool RecordSource::RefuseOldest() {
    if (open.empty()) return false;
    refuse(open.begin()->first, "closing the oldest unfinished connection to make room");
    return true;
}

bool RecordSource::refuseLargestBut(uint64_t ticket, size_t holding) {
    auto largest = open.end();
    for (auto it = open.begin(); it != open.end(); ++it)
        if (it->first != ticket && it->second.bytes.size() > holding &&
            (largest == open.end() || it->second.bytes.size() >= largest->second.bytes.size()))
            largest = it;
    if (largest == open.end()) return false;
    refuse(largest->first, "unfinished records together hold " + std::to_string(buffered) +
                               " bytes, the most allowed");
    return true;
}

void RecordSource::refuse(uint64_t ticket, const std::string& why) {
    auto found = open.find(ticket);
    if (found == open.end()) return;
    Logf("Refusing a record from %s: %s", PeerName(found->second.fd.Get()).c_str(), why.c_str());
    close(ticket);
}

void RecordSource::close(uint64_t ticket) {
    auto found = open.find(ticket);
    if (found == open.end()) return;
    buffered -= found->second.bytes.size();
    keeper.Ended(ticket);
    open.erase(found);  // closing the descriptor also takes it out of the epoll set
}

}  // namespace lumra
