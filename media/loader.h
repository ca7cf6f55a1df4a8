#pragma once
// The loader: a record's files read, decoded and scaled off the frame loop from the moment the
// record arrives, ahead of its turn. A picture becomes a surface at the size it is shown at and
// a font file becomes its bytes; the frame loop then only makes the texture and opens the font
// from memory. A few threads of lower priority do the reading; one that hangs on a dead file
// system is left to itself and another takes its place. Decoding reserves what it will hold
// against the ahead budget before it begins, so that the pictures being decoded, and those
// decoded ahead of their turn, stay within it together. Nothing here is ever joined: a thread
// holds only shared ownership of what it works on, so the stage can end whatever a file system
// does.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "event/event.h"
#include "intake/act_queue.h"
#include "media/fonts.h"
#include "media/picture.h"
#include "media/ready_cache.h"

namespace lumra {

class LoaderState;
struct ReadingThread;

// What the loader made of one record's files. Its results may be read once Ready.
class PreparedMedia final : public Preparation {
public:
    ~PreparedMedia() override;

    bool Ready() const override { return state.load(std::memory_order_acquire) == kReady; }
    // Its reading thread is taken for hung (Loader::kHungAfter: a file system that has not
    // answered for Loader::kMaxHold), or it cannot begin because every reading thread is hung;
    // false while it waits for room in the budget or decodes, and while it waits for a thread
    // that is only busy (a loaded machine, not a dead mount).
    bool MayBePassed() const override;

    // Frame loop: gives up on the record: it is not carried out, and when its read ends one log
    // line names its path. False when the read has ended meanwhile: the record is ready after
    // all and is carried out.
    bool Pass();

    // The picture of the record, when it names one to show; read once Ready.
    const std::optional<Result<DecodedPicture>>& Picture() const { return picture; }
    // The font file of the record's text, when it is read from a file; read once Ready.
    const std::optional<Result<FontFile>>& Font() const { return font; }

private:
    friend class LoaderState;
    friend class Loader;
    static constexpr int kLoading = 0, kReady = 1, kPassed = 2;

    std::shared_ptr<LoaderState> owner;  // counts the pixels held ahead of their turn
    Event event;                         // what is read
    PictureFit fit;
    std::optional<Result<DecodedPicture>> picture;
    std::optional<Result<FontFile>> font;
    int64_t heldBytes = 0;       // counted against Loader::kMaxAheadBytes
    uint64_t sequence = 0;       // its place in line, among decodes waiting for the budget
    std::function<void()> done;  // for a read ahead of its sending: called when it has ended
    const ReadingThread* reader = nullptr;  // the thread reading it, under the owner's lock
    std::atomic<int> state{kLoading};
};

class Loader {
public:
    // Reading threads: the machine may have two cores, and the frame loop needs one.
    static constexpr int kThreads = 2;
    // The longest a record whose files are still being read holds the records after it: a
    // 12-megapixel PNG on a local disk takes a few hundred milliseconds, so a read still going
    // after 2 s is on a slow or dead file system, and the show goes on without it.
    static constexpr std::chrono::milliseconds kMaxHold{2000};
    // A reading thread inside the file system (an open, a stat or a read) this long, that has
    // used less than kHungCpu of processor time meanwhile, is taken for hung (a dead network
    // mount, or one too slow to wait for) and no longer counts among the kThreads: another may
    // start in its place. A read copying a large file from the page cache uses the processor,
    // however a loaded machine starves it (131 MB took half a second of it on a loaded two-core
    // machine); one waiting on a dead mount does not. A thread decoding is never taken for hung:
    // decoding ends, and a thread in its place would decode another picture into memory at once.
    static constexpr std::chrono::milliseconds kHungAfter = kMaxHold;
    static constexpr std::chrono::milliseconds kHungCpu{20};
    // Threads at most, hung ones included: each holds a stack and a few descriptors while a
    // dead mount keeps it; past this, reads wait for a thread to come back.
    static constexpr int kMaxThreads = 10;
    // How much lower the reading threads' priority is than the frame loop's (nice steps).
    static constexpr int kNiceSteps = 5;
    // Bytes of pictures being decoded (DecodingBytes, reserved before decoding begins), and of
    // pictures decoded (4 a pixel) and font files read ahead of their turn and not yet carried
    // out: a flood of records must not be decoded all at once into memory. One picture budget,
    // 256 MB. A decode that does not fit waits its turn, in the order the records came; one that
    // is larger than the whole budget waits until no other decode is under way.
    static constexpr int64_t kMaxAheadBytes = kMaxPicturePixels * 4;
    // Pixels the ready cache keeps for pictures shown again or prepared ahead (a cue list's
    // standby).
    static constexpr int64_t kMaxReadyPixels = ReadyCache::kMaxPixels;

    // How long the loader, when it goes, waits for idle reading threads to end.
    static constexpr std::chrono::milliseconds kThreadsEnd{200};

    // How a picture is read and decoded; DecodePicture but in tests.
    using Decoder = std::function<Result<DecodedPicture>(const std::string&, const PictureFit&,
                                                         const DecodeGate& gate)>;

    // `wake` asks the frame loop to come round when a read has ended; it is called from a
    // reading thread, never after the loader is gone.
    explicit Loader(std::function<void()> wake, Decoder decode = DecodePicture);
    // Stops: reads not begun are dropped, threads end when their read does.
    ~Loader();
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    // Frame loop: the size pictures are fitted to, the renderer's largest texture and its
    // sampling, for the records that arrive from now on.
    void SetFit(const PictureFit& fit);

    // Starts reading the files of a record that has arrived; null when it needs none. Never
    // waits. Any thread.
    std::shared_ptr<PreparedMedia> Start(const Event& event);
    // Reads the files of a record ahead of its sending (a cue list's standby cue): its picture
    // is kept in the ready cache, so that the record, sent later, finds it decoded unless the
    // file has changed or the cache has let it go. Never waits. Any thread. `done`, if given,
    // is called on a reading thread once the read has ended (and the picture is in the cache);
    // not when there is nothing to read, nor when the loader stops first. A read ahead that
    // has not begun when the next is asked for is dropped: at most one waits.
    void Prepare(const Event& event, std::function<void()> done = {});
    // As Prepare, but begun only when the frame loop next finds nothing to carry out
    // (StartWhenIdle): a show's next cue is read once its GO is on screen, so that its decode
    // never competes with painting the cue just called. Only the newest is kept.
    void PrepareWhenIdle(const Event& event, std::function<void()> done = {});
    // Frame loop, in a round that carried nothing out and holds nothing: the read ahead kept by
    // PrepareWhenIdle, if any, begins.
    void StartWhenIdle();

    // Frame loop: starts a thread in place of a hung one when reads wait.
    void ReplaceHungThreads();
    // Whether any read is under way or waiting.
    bool Busy() const;

    // What the loader holds now, for the benchmarks and the tests.
    struct Counts {
        int threads = 0;            // reading threads, hung ones included
        int hung = 0;               // of them, taken for hung (see kHungAfter)
        int64_t aheadBytes = 0;     // read and decoded ahead of their turn, not yet carried out
        int64_t decodingBytes = 0;  // reserved by the decodes under way
        int decodes = 0;            // decodes under way
        int decodesWaiting = 0;     // decodes waiting for room in the budget
    };
    Counts Count() const;

    // The record's files the loader reads: a picture when it is shown (not for the commands,
    // and not when it makes no copy), a font file when it has a text in a font from a file.
    static bool ReadsPicture(const Event& event);
    static bool ReadsFont(const Event& event);

private:
    std::shared_ptr<PreparedMedia> start(const Event& event, std::function<void()> done,
                                         bool ahead);

    std::shared_ptr<LoaderState> state;
};

}  // namespace lumra
