#pragma once
// The live view's frames: the frame loop reads the canvas back only while a viewer waits for a
// picture newer than the last one it read, and hands the pixels over; a thread of its own encodes
// them as JPEG; viewers share the newest frame. Nothing is read or encoded while no one watches.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex_protected.h"
#include "web/view_feed.h"

namespace lumra::web {

// One encoded picture of the canvas; numbered like the canvas' paints.
struct Frame {
    uint64_t Number = 0;
    std::string Jpeg;
};
using FramePtr = std::shared_ptr<const Frame>;

class ViewFrames final : public ViewFeed {
public:
    // JPEG quality: text on the stage stays crisp; a frame of 800 x 600 is some 50-150 KiB.
    static constexpr int kQuality = 90;
    // The encoder's niceness, above the stage's other threads.
    static constexpr int kEncoderNice = 10;
    // The frame loop's iterations from one read-back to the next, at least: every other one, 12
    // frames a second at its 24. A remote view needs no more, and each read costs the frame loop
    // a few milliseconds (OpenGL waits for the frame to be drawn, then copies it).
    static constexpr uint64_t kIterationsPerRead = 2;

    // `wake` brings a sleeping frame loop round (any thread).
    explicit ViewFrames(std::function<void()> wake);
    ~ViewFrames() override;
    ViewFrames(const ViewFrames&) = delete;
    ViewFrames& operator=(const ViewFrames&) = delete;

    // The frame loop's side (ViewFeed).
    void Painted() override { painted.fetch_add(1, std::memory_order_relaxed); }
    void Iterated() override { ++iterations; }
    bool Wanted() const override {
        return wanted.load(std::memory_order_relaxed) &&
               painted.load(std::memory_order_relaxed) != captured &&
               !broken.load(std::memory_order_relaxed);
    }
    bool Due() const override { return iterations - capturedIteration >= kIterationsPerRead; }
    void Remind() override { wake(); }
    std::vector<uint8_t> Buffer() override;
    void Offer(std::vector<uint8_t> pixels, int width, int height) override;
    void SetFigures(const Figures& figures) override;

    Figures GetFigures() const;
    // The number of the canvas painted last.
    uint64_t PaintedNumber() const { return painted.load(std::memory_order_relaxed); }
    // Whether the view has no encoder (its compressor could not be made): nothing is encoded,
    // ever; viewers are answered at once.
    bool Broken() const { return broken.load(std::memory_order_relaxed); }
    // The newest frame when its number is at least `atLeast`, else nothing.
    FramePtr Newest(uint64_t atLeast);
    // Asks for a frame numbered at least `atLeast`; `ready` is called once (on the encoder's
    // thread) when there is one or after `patience`. False, without `ready` being kept, when
    // there already is one or the view is Broken. `id` names the waiter for Forget.
    bool Await(uint64_t atLeast, uint64_t id, std::chrono::milliseconds patience,
               std::function<void()> ready);
    // The waiter `id` has gone.
    void Forget(uint64_t id);
    // Calls every waiter's `ready` now, and waits for the calls the encoder is making (the server
    // is stopping).
    void ReleaseAll();

private:
    struct Waiter {
        uint64_t atLeast;
        std::chrono::steady_clock::time_point until;
        std::function<void()> ready;
    };
    // What the frame loop, the server and the encoder share.
    struct Shared {
        std::vector<uint8_t> raw;  // pixels offered, not yet encoded
        std::vector<uint8_t> spare;
        int rawWidth = 0, rawHeight = 0;
        uint64_t rawNumber = 0;
        bool rawReady = false;
        FramePtr newest;
        std::map<uint64_t, Waiter> waiters;
        Figures figures;
        bool stopping = false;
    };
    void encode();
    // Calls the waiters that are met or out of patience (all of them when `everyone`).
    void callDue(bool everyone);

    std::function<void()> wake;
    std::atomic<uint64_t> painted{0};
    std::atomic<bool> wanted{false};
    std::atomic<bool> broken{false};
    uint64_t captured = 0;  // frame loop only: the number of the last pixels offered
    uint64_t iterations = kIterationsPerRead;  // frame loop only
    uint64_t capturedIteration = 0;            // frame loop only: when the last were offered

    // Held while waiters' `ready` are called, so that ReleaseAll returns only once none is under
    // way. Taken before `shared`'s lock, never after.
    std::mutex calling;
    MutexProtected<Shared> shared;
    std::condition_variable work;
    std::thread encoder;
};

}  // namespace lumra::web
