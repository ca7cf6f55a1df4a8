#pragma once
// The frame loop's side of the live view. The console lives in a module of its own
// (lumra-console.so), loaded only when it is asked for; the stage reaches its frames through
// this interface alone, so that nothing of the console is linked into the stage.

#include <cstdint>
#include <vector>

namespace lumra::web {

// The status bar's figures, as the frame loop last set them.
struct Figures {
    uint64_t Records = 0;
    int64_t LiveObjects = 0;
    int64_t Fonts = 0;
};

class ViewFeed {
public:
    virtual ~ViewFeed() = default;

    // The canvas was painted anew.
    virtual void Painted() = 0;
    // Once an iteration: counts them.
    virtual void Iterated() = 0;
    // A viewer waits and the canvas changed since it was last read.
    virtual bool Wanted() const = 0;
    // The last read is far enough behind for another.
    virtual bool Due() const = 0;
    // A frame is wanted but not due yet: brings a sleeping frame loop round.
    virtual void Remind() = 0;
    // A buffer for the pixels (reused from the last frame).
    virtual std::vector<uint8_t> Buffer() = 0;
    // The pixels of the canvas as painted last, 4 bytes each (B, G, R, unused), row by row
    // without gaps.
    virtual void Offer(std::vector<uint8_t> pixels, int width, int height) = 0;
    // The figures the page shows.
    virtual void SetFigures(const Figures& figures) = 0;
};

}  // namespace lumra::web
