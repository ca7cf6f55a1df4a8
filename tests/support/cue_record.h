#pragma once
// Records shared by the tests: a cue with every field set (the codec's tests, fuzz seeds and
// benchmark), and an empty record known by its tag (the intake's order tests).

#include <string>

#include "event/event.h"

namespace lumra::test {

inline Event CueRecord() {
    return Event{.Code = 10,
                 .ImageURI = "/home/user/pictures/cue-17.png",
                 .Position = "center",
                 .X = -45,
                 .Y = 105,
                 .Delay = 2,
                 .FontColor = "ffcc00",
                 .Font = "FreeSans",
                 .FontSize = 64,
                 .BgColor = "222222",
                 .Text = "Act II \xE2\x80\x94 The Storm",
                 .Multiply = 3,
                 .Points = {10, 20, 790, 580},
                 .DimSpeed = 3,
                 .Tag = "storm"};
}

// A record that does nothing but carry `tag`, so that a test can follow it through the intake.
inline Event TaggedRecord(std::string tag) {
    Event event;
    event.Code = kCodeNone;
    event.Tag = std::move(tag);
    return event;
}

}  // namespace lumra::test
