#include "intake/line_source.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "base/log.h"
#include "intake/address.h"
#include "intake/intake.h"
#include "intake/words.h"

namespace lumra {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// A web page can make a browser send a request here; such a request must not be taken as cues.
bool looksLikeHttp(std::string_view line, bool firstLine) {
    static constexpr std::string_view kMethods[] = {"GET ",    "POST ",  "PUT ",     "HEAD ",
                                                    "DELETE ", "PATCH ", "OPTIONS ", "CONNECT "};
    if (firstLine)
        for (std::string_view method : kMethods)
            if (line.starts_with(method)) return true;
    return startsWithNoCase(line, "Host:");
}

// Sends the whole answer at once or not at all: a peer that does not read its answers is not
// waited for.
bool send(int fd, const std::string& text) {
    ssize_t sent = ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return sent == static_cast<ssize_t>(text.size());
}

// The ticket of a line answered at once, never parsed.
constexpr uint64_t kAnswered = ~uint64_t{0};

}  // namespace

void LineSource::Open(UniqueFd fd, IntakeClock::time_point now) {
    uint64_t tag = tag::kTextBit | next++;
    if (Result<void> watched = poller.Watch(fd.Get(), tag, EPOLLIN | EPOLLRDHUP | EPOLLET);
        !watched) {
        Logf("Dropping a connection from %s: %s", PeerName(fd.Get()).c_str(),
             watched.error().text.c_str());
        return;
    }
    LineConnection connection{.fd = std::move(fd), .lastProgress = now, .lineStarted = now};
    lines.emplace(tag, std::move(connection));
    // Lines it has sent already are reported by the next wait, in their place.
}

void LineSource::Serve(uint64_t tag, IntakeClock::time_point now) {
    auto found = lines.find(tag);
    if (found == lines.end() || found->second.waiting) return;
    LineConnection& connection = found->second;
    if (scan(tag, connection, now) == Scan::Stopped) return;
    if (scratch.empty()) scratch.resize(Poller::kReadChunk);
    for (int turn = 0;; ++turn) {
        if (turn == Poller::kReadsPerTurn) {
            poller.Again(tag);  // edge-triggered: no new event for what is left
            return;
        }
        ssize_t got = recv(connection.fd.Get(), scratch.data(), scratch.size(), 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (got == 0 && !connection.answers.empty()) {
            // A peer that ends its side after its last line still gets the answers to come;
            // a line it did not end is not a cue.
            connection.peerEnded = true;
            connection.line.clear();
            return;
        }
        if (got <= 0) {
            lines.erase(found);  // the peer has gone; a line it did not end is not a cue
            return;
        }
        connection.lastProgress = now;
        connection.unread.assign(scratch.data(), static_cast<size_t>(got));
        switch (scan(tag, connection, now)) {
            case Scan::Stopped:
                return;
            case Scan::Answered:
                // The peer may send its next line the moment it has its answer, after cues
                // through other intakes: what it sends from here is read in its place, not
                // ahead of them.
                return poller.Rearm(connection.fd.Get(), tag);
            case Scan::Done:
                continue;
        }
    }
}

LineSource::Scan LineSource::scan(uint64_t tag, LineConnection& connection,
                                  IntakeClock::time_point now) {
    bool answered = false;
    size_t i = 0;
    for (; i < connection.unread.size(); ++i) {
        char c = connection.unread[i];
        bool crlf = connection.afterCR && c == '\n';
        if (crlf) {
            connection.afterCR = false;
            continue;  // the CR already ended the line
        }
        if (c == '\n' || c == '\r') {
            if (parse.Full()) {
                // This line and what follows wait for room; so do the peer's bytes in its socket.
                connection.unread.erase(0, i);
                connection.waiting = true;
                waiting.push_back(tag);
                return Scan::Stopped;
            }
            connection.afterCR = c == '\r';
            if (!takeLine(tag, connection, std::move(connection.line))) return Scan::Stopped;
            connection.line.clear();
            answered = true;
            continue;
        }
        connection.afterCR = false;
        if (connection.line.empty()) connection.lineStarted = now;
        if (connection.line.size() == Intake::kMaxLineBytes) {
            refuse(tag, "a line longer than " + std::to_string(Intake::kMaxLineBytes) + " bytes");
            return Scan::Stopped;
        }
        connection.line += c;
    }
    connection.unread.clear();
    return answered ? Scan::Answered : Scan::Done;
}

bool LineSource::takeLine(uint64_t tag, LineConnection& connection, std::string line) {
    bool firstLine = std::exchange(connection.firstLine, false);
    if (looksLikeHttp(line, firstLine)) {
        Logf("Closing a text connection from %s: it speaks HTTP",
             PeerName(connection.fd.Get()).c_str());
        lines.erase(tag);
        return false;
    }
    Result<std::vector<std::string>> words = SplitWords(line);
    if (words && words->empty()) return true;  // a blank line or a comment: nothing to answer
    if (!words) {
        connection.answers.emplace_back(kAnswered, "ERR " + words.error().text);
    } else {
        uint64_t ticket = parse.Hand(std::move(*words), {CueOrigin::Kind::Line, tag, {}, 0},
                                     connection.lastProgress);
        connection.answers.emplace_back(ticket, std::nullopt);
    }
    return sendAnswers(tag, connection);
}

void LineSource::Answer(uint64_t tag, uint64_t ticket, std::string answer) {
    auto found = lines.find(tag);
    if (found == lines.end()) return;  // gone; its cue stands all the same
    LineConnection& connection = found->second;
    for (auto& [waitingFor, text] : connection.answers)
        if (waitingFor == ticket) text = std::move(answer);
    if (sendAnswers(tag, connection) && connection.peerEnded && connection.answers.empty())
        lines.erase(found);
}

bool LineSource::sendAnswers(uint64_t tag, LineConnection& connection) {
    while (!connection.answers.empty() && connection.answers.front().second) {
        // An answer stays on one line whatever the reason holds.
        std::string reply = std::move(*connection.answers.front().second);
        std::replace_if(
            reply.begin(), reply.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        reply += '\n';
        connection.answers.pop_front();
        if (!send(connection.fd.Get(), reply)) {
            refuse(tag, "it does not read its answers");
            return false;
        }
    }
    return true;
}

void LineSource::Resume(IntakeClock::time_point now) {
    for (uint64_t tag : std::exchange(waiting, {})) {
        auto found = lines.find(tag);
        if (found == lines.end()) continue;
        found->second.waiting = false;
        found->second.lastProgress = now;  // the time it waited is not held against it
        poller.Again(tag);
    }
}

void LineSource::Sweep(IntakeClock::time_point now, IntakeClock::time_point resumedAt) {
    // A text connection may rest between lines as long as it likes, but not inside one, and
    // however it trickles, a line ends within the time a record has.
    std::vector<std::pair<uint64_t, std::string>> late;
    for (const auto& [tag, connection] : lines) {
        if (connection.line.empty() || connection.waiting) continue;
        if (now - std::max(connection.lastProgress, resumedAt) >= Intake::kStallTimeout)
            late.emplace_back(
                tag, "nothing arrived for " + std::to_string(Intake::kStallTimeout.count()) + " s");
        else if (now - connection.lineStarted >= Intake::kRecordTimeout)
            late.emplace_back(tag, "a line not ended after " +
                                       std::to_string(Intake::kRecordTimeout.count()) + " s");
    }
    for (const auto& [tag, why] : late) refuse(tag, why);
}

bool LineSource::RefuseOldest() {
    if (lines.empty()) return false;
    refuse(lines.begin()->first, "closing the oldest text connection to make room");
    return true;
}

void LineSource::refuse(uint64_t tag, const std::string& why) {
    auto found = lines.find(tag);
    if (found == lines.end()) return;
    Logf("Refusing text from %s: %s", PeerName(found->second.fd.Get()).c_str(), why.c_str());
    lines.erase(found);
}

}  // namespace lumra
