// The loader's reading threads against a decoder that waits, once entered, until the test lets
// each picture go: decodes take turns within the ahead budget, and only a thread inside the file
// system is taken for hung.

#include "media/loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lumra {
namespace {

constexpr auto kPatience = std::chrono::seconds(30);  // only spent when a test fails
constexpr int64_t kBudget = Loader::kMaxAheadBytes;

// A decoder whose pictures wait until let go. A path that starts with "/hung" waits before its
// gate, as a read on a mount that does not answer; one that starts with "/busy" first uses the
// processor for 50 ms, as a large read from the page cache on a starved thread; any other asks
// its gate for the bytes its entry in `sizes` gives and then waits, as a long decode. Once let go
// it gives a picture with no surface, which holds nothing ahead of its turn.
class HeldDecoder {
public:
    explicit HeldDecoder(std::map<std::string, int64_t> sizes) : sizes(std::move(sizes)) {}

    Result<DecodedPicture> operator()(const std::string& path, const PictureFit&,
                                      const DecodeGate& gate) {
        bool busy = path.starts_with("/busy");
        bool hung = busy || path.starts_with("/hung");
        int64_t bytes = hung ? 0 : sizes.at(path);
        if (busy) {
            timespec used{};
            do {
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
            } while (used.tv_sec == 0 && used.tv_nsec < 50'000'000);
        }
        record([&] { entered.insert(path); });
        if (!hung) {
            if (!gate(bytes)) return Failure("not decoded: " + path);
            record([&] {
                decoding.insert(path);
                inFlight += bytes;
                peak = std::max(peak, inFlight);
            });
        }
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return released.contains(path); });
        if (!hung) {
            decoding.erase(path);
            inFlight -= bytes;
        }
        return DecodedPicture{};
    }

    // Waits up to `time` until `done` holds of the decoder (its lock held).
    bool Await(const std::function<bool()>& done, std::chrono::milliseconds time) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, time, done);
    }
    bool Decoding(const std::string& path) {
        std::lock_guard lock(mutex);
        return decoding.contains(path);
    }
    void Release(const std::string& path) {
        record([&] { released.insert(path); });
    }
    void ReleaseAll() {
        record([&] {
            for (const auto& [path, bytes] : sizes) released.insert(path);
            for (const std::string& path : entered) released.insert(path);
        });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> entered, decoding, released;
    int64_t inFlight = 0;  // bytes of the decodes between their gate and their end
    int64_t peak = 0;

private:
    void record(const std::function<void()>& change) {
        std::lock_guard lock(mutex);
        change();
        changed.notify_all();
    }

    const std::map<std::string, int64_t> sizes;
};

Event picture(const std::string& path) {
    Event event;
    event.Code = kCodeNone;
    event.ImageURI = path;
    return event;
}

class LoaderTest : public testing::Test {
protected:
    // A loader reading through a HeldDecoder that asks for `sizes`.
    void start(std::map<std::string, int64_t> sizes) {
        decoder = std::make_shared<HeldDecoder>(std::move(sizes));
        loader = std::make_unique<Loader>(
            [] {}, [held = decoder](const std::string& path, const PictureFit& fit,
                                    const DecodeGate& gate) { return (*held)(path, fit, gate); });
        loader->SetFit(PictureFit{800, 600});
    }
    std::shared_ptr<PreparedMedia> read(const std::string& path) {
        records.push_back(loader->Start(picture(path)));
        return records.back();
    }
    // Waits until `done` holds of the decoder (its lock held), tending the loader meanwhile as
    // the frame loop does while a record holds the others: threads start as reads wait.
    bool await(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!decoder->Await(done, std::chrono::milliseconds(1))) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            loader->ReplaceHungThreads();
        }
        return true;
    }
    // The same for the loader's counts.
    bool awaitCounts(const std::function<bool(const Loader::Counts&)>& done) {
        return await([&] { return done(loader->Count()); });
    }
    void TearDown() override {
        if (!loader) return;
        decoder->ReleaseAll();
        EXPECT_TRUE(awaitCounts([&](const Loader::Counts&) { return !loader->Busy(); }));
        records.clear();
        loader.reset();
    }

    std::shared_ptr<HeldDecoder> decoder;
    std::unique_ptr<Loader> loader;
    std::vector<std::shared_ptr<PreparedMedia>> records;
};

// Two decodes that do not fit in the budget together take turns: the second waits, holding the
// records after it, until the first ends; one that fits beside the second then runs with it.
TEST_F(LoaderTest, DecodesTakeTurnsWithinTheBudget) {
    const int64_t large = kBudget * 6 / 10, small = kBudget * 3 / 10;
    start({{"/first.png", large}, {"/second.png", large}, {"/third.png", small}});
    // The loader's two threads take the first two reads, and the budget takes decodes in the
    // order they come to it: the second is read once the first decodes. The third waits for a
    // thread.
    read("/first.png");
    ASSERT_TRUE(await([&] { return decoder->decoding.contains("/first.png"); }));
    std::shared_ptr<PreparedMedia> second = read("/second.png");
    read("/third.png");

    ASSERT_TRUE(awaitCounts([&](const Loader::Counts& c) {
        return c.decodesWaiting == 1 || decoder->decoding.contains("/second.png");
    }));
    EXPECT_FALSE(decoder->Decoding("/second.png"));
    EXPECT_EQ(loader->Count().decodingBytes, large);
    EXPECT_FALSE(second->MayBePassed()) << "waiting for the budget is no dead mount";

    decoder->Release("/first.png");
    ASSERT_TRUE(await([&] {
        return decoder->decoding.contains("/second.png") &&
               decoder->decoding.contains("/third.png");
    }));
    EXPECT_EQ(loader->Count().decodingBytes, large + small);
    std::lock_guard lock(decoder->mutex);
    EXPECT_EQ(decoder->peak, large + small) << "never more than the budget at once";
}

// A picture larger than the whole budget waits until no other decode is under way and is then
// decoded alone, never waiting for ever.
TEST_F(LoaderTest, ADecodeLargerThanTheBudgetGoesAlone) {
    start({{"/small.png", 1}, {"/huge.png", kBudget * 3 / 2}});
    // The huge one is read once the small one decodes (see above), or its thread might come
    // to the budget first.
    read("/small.png");
    ASSERT_TRUE(await([&] { return decoder->decoding.contains("/small.png"); }));
    read("/huge.png");
    ASSERT_TRUE(awaitCounts([&](const Loader::Counts& c) {
        return c.decodesWaiting == 1 || decoder->decoding.contains("/huge.png");
    }));
    EXPECT_FALSE(decoder->Decoding("/huge.png"));

    decoder->Release("/small.png");
    ASSERT_TRUE(await([&] { return decoder->decoding.contains("/huge.png"); }));
    EXPECT_EQ(loader->Count().decodingBytes, kBudget * 3 / 2);
    std::lock_guard lock(decoder->mutex);
    EXPECT_EQ(decoder->peak, kBudget * 3 / 2);
}

// After Loader::kHungAfter, the thread inside the file system counts as hung and another takes
// its place; the thread still decoding does not, so no third one starts: at most kThreads
// decode at once.
TEST_F(LoaderTest, OnlyAThreadInTheFileSystemIsTakenForHung) {
    start({{"/slow.png", 1}, {"/third.png", 1}, {"/fourth.png", 1}});
    std::shared_ptr<PreparedMedia> hung = read("/hung.png");
    std::shared_ptr<PreparedMedia> slow = read("/slow.png");
    ASSERT_TRUE(await([&] {
        return decoder->entered.contains("/hung.png") && decoder->decoding.contains("/slow.png");
    }));
    // The time itself is what is tested: both threads have been busy for kHungAfter.
    std::this_thread::sleep_for(Loader::kHungAfter);

    Loader::Counts counts = loader->Count();
    EXPECT_EQ(counts.threads, Loader::kThreads);
    EXPECT_EQ(counts.hung, 1);
    EXPECT_TRUE(hung->MayBePassed()) << "its read has gone on for the hold";
    EXPECT_FALSE(slow->MayBePassed()) << "decoding ends";

    read("/third.png");  // starts a thread in place of the hung one
    ASSERT_TRUE(await([&] { return decoder->decoding.contains("/third.png"); }));
    EXPECT_EQ(loader->Count().threads, Loader::kThreads + 1);
    read("/fourth.png");
    loader->ReplaceHungThreads();
    EXPECT_EQ(loader->Count().threads, Loader::kThreads + 1) << "the slow decode is not hung";
    EXPECT_FALSE(decoder->Decoding("/fourth.png"));

    decoder->Release("/slow.png");
    EXPECT_TRUE(await([&] { return decoder->decoding.contains("/fourth.png"); }))
        << "the fourth waited for a thread that was only busy";
}

// A thread in the file system that has used the processor there (a large file copied from the
// page cache on a loaded machine) is not taken for hung however long it takes; one that has
// waited without it is.
TEST_F(LoaderTest, AReadUsingTheProcessorIsNotTakenForHung) {
    start({});
    std::shared_ptr<PreparedMedia> busy = read("/busy.png");
    ASSERT_TRUE(await([&] { return decoder->entered.contains("/busy.png"); }));
    read("/hung.png");
    ASSERT_TRUE(await([&] { return decoder->entered.contains("/hung.png"); }));
    // The time itself is what is tested: both threads have been in the file system for it.
    std::this_thread::sleep_for(Loader::kHungAfter);
    Loader::Counts counts = loader->Count();
    EXPECT_EQ(counts.threads, Loader::kThreads);
    EXPECT_EQ(counts.hung, 1) << "the one that waited";
}

}  // namespace
}  // namespace lumra
