/*
 * Carries lines from other threads to the intake thread and returns an answer for each through its
 * callback. Submit queues a line and signals; Serve splits it and either answers at once or hands
 * the words to the parse step, keeping the callback under its ticket until Answer. The in-box, the
 * count of unanswered lines and the closed flag share one lock. AnswerAll settles what remains, so
 * Close has to come first or a later line could be left behind.
 */
#include "intake/submitted_source.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "intake/intake.h"
#include "intake/words.h"

namespace lumra {

bool SubmittedSource::Submit(std::string line, SubmitAnswer answer, int64_t showAt) {
    bool taken = handed.WithLocked([&](Handed& h) {
        // The limit covers lines still being parsed as well as queued ones, since a place is freed
        // only by the answer.
        if (h.closed || h.inHand >= Intake::kMaxSubmitted) return false;
        ++h.inHand;
        h.inbox.push_back({std::move(line), std::move(answer), showAt});
        return true;
    });
    if (!taken) return false;
    wake.Signal();
    return true;
}

void SubmittedSource::Close() {
    handed.WithLocked([](Handed& h) { h.closed = true; });
}

void SubmittedSource::answered(SubmitAnswer& answer, std::string text) {
    // An answer stays on one line whatever the reason holds.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    // The callback runs outside the lock, so it may call Submit, but its own line still holds a
    // place until it returns.
    answer(std::move(text));
    handed.WithLocked([](Handed& h) { --h.inHand; });
}

void SubmittedSource::Serve(IntakeClock::time_point now) {
    // Drained before the in-box is looked at: a line queued after the last look then leaves a
    // fresh signal, which draining later could swallow.
    wake.Drain();
    waiting = false;
    for (;;) {
        // Checked before a line is taken out, so one without room keeps its position until Resume
        // signals.
        if (parse.Full()) {
            waiting = true;
            return;
        }
        std::optional<Line> next = handed.WithLocked([](Handed& h) -> std::optional<Line> {
            if (h.inbox.empty()) return std::nullopt;
            Line first = std::move(h.inbox.front());
            h.inbox.pop_front();
            return first;
        });
        if (!next) return;
        Line& line = *next;
        Result<std::vector<std::string>> words = SplitWords(line.text);
        if (words && words->empty()) {
            answered(line.answer, "OK");  // a blank line or a comment: nothing to do
        } else if (!words) {
            answered(line.answer, "ERR " + words.error().text);
        } else if (!parse.Parses()) {
            answered(line.answer, "ERR the stage takes only binary records");
        } else {
            uint64_t ticket =
                parse.Hand(std::move(*words), {CueOrigin::Kind::Submitted, 0, {}, line.showAt}, now);
            parsing.emplace(ticket, std::move(line.answer));
        }
    }
}

void SubmittedSource::Answer(uint64_t ticket, std::string answer) {
    auto found = parsing.find(ticket);
    if (found == parsing.end()) return;
    SubmitAnswer owed = std::move(found->second);
    parsing.erase(found);
    answered(owed, std::move(answer));
}

void SubmittedSource::Resume() {
    if (std::exchange(waiting, false)) wake.Signal();
}

void SubmittedSource::AnswerAll(const std::string& answer) {
    for (auto& [ticket, owed] : parsing) answered(owed, answer);
    parsing.clear();
    // Moved out under the lock first, because answering each line takes that lock again.
    std::deque<Line> left =
        handed.WithLocked([](Handed& h) { return std::exchange(h.inbox, {}); });
    for (Line& line : left) answered(line.answer, answer);
}

}  // namespace lumra
