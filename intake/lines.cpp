// Text lines over TCP: each line is the words of one cue, answered on the same connection with
// "OK" or "ERR <reason>". A connection may carry many lines and stay open between them.

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "base/log.h"
#include "intake/intake_loop.h"
#include "intake/words.h"

namespace lumra {

using namespace loop;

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
bool answer(int fd, const std::string& text) {
    ssize_t sent = send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return sent == static_cast<ssize_t>(text.size());
}

// An answer stays on one line whatever the reason holds.
std::string oneLine(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

}  // namespace

void IntakeLoop::openLines(UniqueFd fd, Clock::time_point now) {
    uint64_t tag = kTextBit | nextLines++;
    epoll_event interest{EPOLLIN | EPOLLRDHUP | EPOLLET, {.u64 = tag}};
    if (epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, fd.Get(), &interest) != 0) {
        Logf("Dropping a connection from %s: %s", PeerName(fd.Get()).c_str(),
             SystemReason(errno).c_str());
        return;
    }
    lines.emplace(tag, LineConnection{std::move(fd), {}, false, true, now, now, {}});
    // Lines it has sent already are reported by the next wait, in their place.
}

void IntakeLoop::serveLines(uint64_t tag, Clock::time_point now) {
    auto found = lines.find(tag);
    if (found == lines.end()) return;
    LineConnection& connection = found->second;
    for (int turn = 0;; ++turn) {
        if (turn == kReadsPerTurn) {
            again.push_back(tag);  // edge-triggered: no new event for what is left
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
        bool answered = false;
        for (ssize_t i = 0; i < got; ++i) {
            char c = static_cast<char>(scratch[static_cast<size_t>(i)]);
            bool crlf = connection.afterCR && c == '\n';
            connection.afterCR = c == '\r';
            if (crlf) continue;  // the CR already ended the line
            if (c == '\n' || c == '\r') {
                if (!takeLine(tag, connection, std::move(connection.line))) return;
                connection.line.clear();
                answered = true;
                continue;
            }
            if (connection.line.empty()) connection.lineStarted = now;
            if (connection.line.size() == Intake::kMaxLineBytes) {
                return refuseLines(
                    tag, "a line longer than " + std::to_string(Intake::kMaxLineBytes) + " bytes");
            }
            connection.line += c;
        }
        // The peer may send its next line the moment it has its answer, after cues through
        // other intakes: what it sends from here is read in its place, not ahead of them.
        if (answered) return rearm(connection.fd.Get(), tag);
    }
}

bool IntakeLoop::takeLine(uint64_t tag, LineConnection& connection, std::string line) {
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
        connection.answers.emplace_back(kAnswered, "ERR " + oneLine(words.error().text) + "\n");
    } else if (!parseLater(std::move(*words), tag, {}, connection.lastProgress)) {
        std::string why = std::to_string(CueWorkers::kMaxWaiting) +
                          " cues wait for their files to be looked at already";
        Logf("Refusing a text cue from %s: %s", PeerName(connection.fd.Get()).c_str(), why.c_str());
        connection.answers.emplace_back(kAnswered, "ERR " + why + "\n");
    }
    return sendAnswers(tag, connection);
}

bool IntakeLoop::sendAnswers(uint64_t tag, LineConnection& connection) {
    while (!connection.answers.empty() && connection.answers.front().second) {
        std::string reply = oneLine(std::move(*connection.answers.front().second));
        reply.back() = '\n';
        connection.answers.pop_front();
        if (!answer(connection.fd.Get(), reply)) {
            refuseLines(tag, "it does not read its answers");
            return false;
        }
    }
    return true;
}

void IntakeLoop::refuseLines(uint64_t tag, const std::string& why) {
    auto found = lines.find(tag);
    if (found == lines.end()) return;
    Logf("Refusing text from %s: %s", PeerName(found->second.fd.Get()).c_str(), why.c_str());
    lines.erase(found);
}

}  // namespace lumra
