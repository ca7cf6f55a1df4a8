#pragma once
// Cues handed in by other threads of the stage (the web console, the window's show keys) as lines
// of words. The caller
// never waits: Submit puts the line in an in-box and wakes the intake thread, which splits it,
// hands its words to the parse step as it does a text line's (when the step has room), and calls
// the caller's answer once the parse has ended. The cue then takes its turn among the records of
// every other peer.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "base/event_fd.h"
#include "base/mutex_protected.h"
#include "intake/parse_step.h"
#include "intake/poller.h"

namespace lumra {

using SubmitAnswer = std::function<void(std::string answer)>;

class SubmittedSource {
public:
    SubmittedSource(EventFd wake, ParseStep& parse) : wake(std::move(wake)), parse(parse) {}

    int Fd() const { return wake.Fd(); }

    // Any thread, never waits: see Intake::Submit.
    bool Submit(std::string line, SubmitAnswer answer, int64_t showAt = 0);
    // From here on Submit takes nothing.
    void Close();
    // When the intake has ended: every cue still in hand is answered `answer`.
    void AnswerAll(const std::string& answer);

    // Intake thread: takes the lines handed in, oldest first, while the parse step has room.
    void Serve(IntakeClock::time_point now);
    // The parse of cue `ticket` has ended with `answer`.
    void Answer(uint64_t ticket, std::string answer);
    // The parse step has room again.
    void Resume();

private:
    struct Line {
        std::string text;
        SubmitAnswer answer;
        int64_t showAt;  // ActQueue::Act::ShowAt
    };
    // Calls `answer` and frees its place.
    void answered(SubmitAnswer& answer, std::string text);

    // What other threads hand in, and how many of theirs are not yet answered.
    struct Handed {
        std::deque<Line> inbox;
        size_t inHand = 0;  // handed in and not yet answered
        bool closed = false;
    };

    EventFd wake;
    ParseStep& parse;
    MutexProtected<Handed> handed;
    bool waiting = false;    // intake thread: lines wait for room in the parse step
    std::map<uint64_t, SubmitAnswer> parsing;  // intake thread: answers owed, by ticket
};

}  // namespace lumra
