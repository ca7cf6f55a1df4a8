// The live view's frames: read back only while a viewer waits for a picture newer than the last,
// encoded off the frame loop, handed to every viewer waiting for it.

#include "web/frames.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>
#include <mutex>

// A compressor that cannot be made, on demand: this definition stands in for the library's
// in this test program and forwards to it otherwise.
std::atomic<bool> compressorFails{false};
extern "C" tjhandle tjInitCompress() {
    if (compressorFails) return nullptr;
    static auto real = reinterpret_cast<tjhandle (*)()>(dlsym(RTLD_NEXT, "tjInitCompress"));
    return real();
}

namespace lumra::web {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 80;
constexpr int kHeight = 60;

// A picture of one colour, as the frame loop reads it (B, G, R, unused).
std::vector<uint8_t> pixels(uint8_t red, uint8_t green, uint8_t blue) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < kWidth * kHeight; ++i) bytes.insert(bytes.end(), {blue, green, red, 0});
    return bytes;
}

// Counts calls and lets the test wait for them.
struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    std::function<void()> Counter() {
        return [this] {
            std::lock_guard lock(mutex);
            ++count;
            changed.notify_all();
        };
    }
    int Count() {
        std::lock_guard lock(mutex);
        return count;
    }
    bool WaitFor(int wanted, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return count >= wanted; });
    }
};

TEST(ViewFrames, NothingIsReadWhileNoOneWaits) {
    Calls wakes;
    ViewFrames frames(wakes.Counter());
    frames.Painted();
    frames.Painted();
    EXPECT_FALSE(frames.Wanted());
    EXPECT_EQ(frames.Newest(0), nullptr);
    EXPECT_EQ(wakes.Count(), 0);
}

TEST(ViewFrames, AWaitingViewerGetsTheCanvasAsJpeg) {
    Calls wakes, ready;
    ViewFrames frames(wakes.Counter());
    frames.Painted();  // frame 1 is on the canvas
    ASSERT_TRUE(frames.Await(1, 7, 10s, ready.Counter()));
    EXPECT_TRUE(frames.Wanted());
    EXPECT_EQ(wakes.Count(), 1);  // a sleeping frame loop is brought round, once
    ASSERT_TRUE(frames.Await(1, 8, 10s, ready.Counter()));
    EXPECT_EQ(wakes.Count(), 1);

    EXPECT_TRUE(frames.Due());
    frames.Offer(pixels(200, 40, 10), kWidth, kHeight);
    EXPECT_FALSE(frames.Wanted());  // read once for both
    EXPECT_FALSE(frames.Due());     // and not again in the same iteration
    frames.Iterated();
    EXPECT_FALSE(frames.Due());  // nor in the next
    frames.Iterated();
    EXPECT_TRUE(frames.Due());
    ASSERT_TRUE(ready.WaitFor(2));
    FramePtr frame = frames.Newest(1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->Number, 1u);

    tjhandle decompressor = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colours = 0;
    auto* jpeg = reinterpret_cast<const unsigned char*>(frame->Jpeg.data());
    ASSERT_EQ(tjDecompressHeader3(decompressor, jpeg, frame->Jpeg.size(), &width, &height,
                                  &subsampling, &colours),
              0);
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    std::vector<uint8_t> rgb(static_cast<size_t>(width * height * 3));
    ASSERT_EQ(tjDecompress2(decompressor, jpeg, frame->Jpeg.size(), rgb.data(), width, 0, height,
                            TJPF_RGB, 0),
              0);
    tjDestroy(decompressor);
    EXPECT_NEAR(rgb[0], 200, 4);
    EXPECT_NEAR(rgb[1], 40, 4);
    EXPECT_NEAR(rgb[2], 10, 4);

    // Already there: nothing to wait for.
    EXPECT_FALSE(frames.Await(1, 9, 10s, ready.Counter()));
}

TEST(ViewFrames, ANewerFrameIsReadOnlyOnceTheCanvasChanges) {
    Calls wakes, ready;
    ViewFrames frames(wakes.Counter());
    frames.Painted();
    ASSERT_TRUE(frames.Await(1, 1, 10s, ready.Counter()));
    frames.Offer(pixels(1, 2, 3), kWidth, kHeight);
    ASSERT_TRUE(ready.WaitFor(1));

    ASSERT_TRUE(frames.Await(2, 2, 10s, ready.Counter()));  // the next change
    EXPECT_FALSE(frames.Wanted());                          // the canvas is still frame 1
    frames.Painted();
    EXPECT_TRUE(frames.Wanted());
    frames.Offer(pixels(4, 5, 6), kWidth, kHeight);
    ASSERT_TRUE(ready.WaitFor(2));
    EXPECT_EQ(frames.Newest(2)->Number, 2u);
}

TEST(ViewFrames, AWaiterIsCalledWhenItsPatienceEndsOrOnRelease) {
    Calls ready;
    ViewFrames frames([] {});
    ASSERT_TRUE(frames.Await(5, 1, 10ms, ready.Counter()));
    EXPECT_TRUE(ready.WaitFor(1));  // without a frame
    ASSERT_TRUE(frames.Await(5, 2, 1h, ready.Counter()));
    ASSERT_TRUE(frames.Await(5, 3, 1h, ready.Counter()));
    frames.Forget(3);
    frames.ReleaseAll();
    EXPECT_EQ(ready.Count(), 2);  // the forgotten one is not called
}

// The threads of this process.
size_t threads() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                             std::filesystem::directory_iterator()));
}

TEST(ViewFrames, WithoutACompressorTheEncoderEndsAndViewersAreToldAtOnce) {
    Calls ready;
    // ThreadSanitizer starts a thread of its own with the process's second thread: started
    // first, it is counted before as after.
    std::thread([] {}).join();
    size_t before = threads();
    compressorFails = true;
    ViewFrames frames([] {});
    // A viewer that came before the encoder found out is released; later ones are refused.
    bool kept = frames.Await(1, 1, 1h, ready.Counter());
    // The encoder's thread ends rather than spinning.
    for (int i = 0; i < 3000 && threads() > before; ++i) std::this_thread::sleep_for(10ms);
    compressorFails = false;
    EXPECT_EQ(threads(), before);
    ASSERT_TRUE(frames.Broken());
    if (kept) {
        EXPECT_TRUE(ready.WaitFor(1));
    }
    EXPECT_FALSE(frames.Await(1, 2, 1h, ready.Counter()));
    frames.Painted();
    EXPECT_FALSE(frames.Wanted());  // the frame loop reads nothing back for it
}

}  // namespace
}  // namespace lumra::web
