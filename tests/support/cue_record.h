#pragma once
// A cue with every field set, shared by the codec's tests, fuzz seeds and benchmark.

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

}  // namespace lumra::test
