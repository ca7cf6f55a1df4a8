#include "stage/journal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/log.h"
#include "base/unique_fd.h"
#include "prop/clock.h"
#include "prop/layer.h"
#include "stage/frame_loop.h"

namespace lumra {

static_assert(kJournalFadeFrameRate == kFrameRate, "a fade steps once a frame");
static_assert(kMaxJournalShown == Layer::kSlots, "the canvas keeps a layer a record");

namespace {

int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Result<void> writeAll(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t wrote = write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return Failure(SystemReason(errno));
        }
        bytes = bytes.subspan(static_cast<size_t>(wrote));
    }
    return {};
}

Result<void> syncFolder(const std::string& folder) {
    UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return Failure("the folder cannot be opened: " + SystemReason(errno));
    if (fsync(dir.Get()) != 0)
        return Failure("the folder cannot be synced: " + SystemReason(errno));
    return {};
}

// The file's bytes, mapped; the file is this stage's own, nobody cuts it while it is read.
struct Mapped {
    const uint8_t* data = nullptr;
    size_t size = 0;
    Mapped() = default;
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    ~Mapped() {
        if (data != nullptr) munmap(const_cast<uint8_t*>(data), size);
    }
};

// Reads the journal at `path`: none when there is no file.
Result<std::optional<JournalRead>> readFile(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return std::optional<JournalRead>();
        return Failure("cannot be opened: " + SystemReason(errno));
    }
    struct stat about {};
    if (fstat(fd.Get(), &about) != 0) return Failure("cannot be read: " + SystemReason(errno));
    if (!S_ISREG(about.st_mode)) return Failure("is not a regular file");
    Mapped map;
    map.size = static_cast<size_t>(
        std::min<uint64_t>(static_cast<uint64_t>(about.st_size), kMaxJournalBytes + 1));
    if (map.size == 0) return std::optional<JournalRead>(ReadJournal({}));
    void* at = mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, fd.Get(), 0);
    if (at == MAP_FAILED) return Failure("cannot be read: " + SystemReason(errno));
    map.data = static_cast<const uint8_t*>(at);
    JournalRead read = ReadJournal({map.data, map.size});
    // Bytes past what was mapped count as dropped too.
    read.DroppedBytes += static_cast<size_t>(about.st_size) - map.size;
    return std::optional<JournalRead>(std::move(read));
}

}  // namespace

// Entries gathered before they are written: a round's entries go to the file in one write, and a
// flood is written in pieces of this size.
constexpr size_t kMaxPendingBytes = size_t{256} << 10;

struct Journal::Writing {
    std::string folder;
    std::string path;
    UniqueFd file;
    JournalView view;
    std::vector<uint8_t> pending;  // framed entries not yet written
    uint64_t bytes = 0;
    uint64_t entries = 0;
    bool unsynced = false;
    bool broken = false;  // a write failed: a fresh file is tried again at a sync
    int64_t lastTry = 0;

    void failed(const std::string& reason) {
        if (!broken)
            Logf("Journal %s not written, the show goes on without it: %s", path.c_str(),
                 reason.c_str());
        broken = true;
        lastTry = steadyNanos();
        file.Reset();
        pending.clear();  // the view is written whole once it can be
    }

    void append(const JournalEntry& entry) {
        view.Apply(entry);
        if (broken || !file) return;
        Result<std::vector<uint8_t>> payload = EncodeEntry(entry);
        // A record too large to keep is left out: the view goes on without it.
        if (!payload) return;
        size_t before = pending.size();
        AppendFramed(pending, *payload);
        bytes += pending.size() - before;
        ++entries;
        if (bytes > kCompactAfterBytes || entries > kCompactAfterEntries)
            writeFresh();
        else if (pending.size() >= kMaxPendingBytes)
            flush();
    }

    // Writes the pending entries.
    void flush() {
        if (pending.empty() || !file) return;
        if (Result<void> wrote = writeAll(file.Get(), pending); !wrote) {
            failed(wrote.error().text);
            return;
        }
        pending.clear();
        unsynced = true;
    }

    void sync() {
        if (broken) {
            if (steadyNanos() - lastTry >= std::chrono::nanoseconds(kRetryEvery).count())
                writeFresh();
            return;
        }
        flush();
        if (!unsynced || !file) return;
        if (fdatasync(file.Get()) != 0) {
            failed("fdatasync: " + SystemReason(errno));
            return;
        }
        unsynced = false;
    }

    // The view in a new file, synced and renamed over the old one: a crash at any moment leaves
    // the old file or the new one, whole.
    void writeFresh() {
        Result<void> written = tryFresh();
        if (!written) {
            failed(written.error().text);
            return;
        }
        if (broken) Logf("Journal %s written again", path.c_str());
        broken = false;
    }

    Result<void> tryFresh() {
        file.Reset();
        pending.clear();  // the view holds what they would have added
        view.DropOver(SystemClock().NowNanos());
        std::vector<uint8_t> content(kJournalMagic.begin(), kJournalMagic.end());
        uint64_t count = 0;
        for (const JournalEntry& entry : view.Entries()) {
            Result<std::vector<uint8_t>> payload = EncodeEntry(entry);
            if (!payload) continue;
            AppendFramed(content, *payload);
            ++count;
        }
        std::string fresh = path + ".new";
        UniqueFd out(
            open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out) return Failure("cannot create " + fresh + ": " + SystemReason(errno));
        if (Result<void> wrote = writeAll(out.Get(), content); !wrote) {
            unlink(fresh.c_str());
            return Failure("cannot write " + fresh + ": " + wrote.error().text);
        }
        if (fsync(out.Get()) != 0) {
            int error = errno;
            unlink(fresh.c_str());
            return Failure("fsync: " + SystemReason(error));
        }
        if (rename(fresh.c_str(), path.c_str()) != 0) {
            int error = errno;
            unlink(fresh.c_str());
            return Failure("rename: " + SystemReason(error));
        }
        LUMRA_TRY(syncFolder(folder));
        file = std::move(out);
        bytes = content.size();
        entries = count;
        unsynced = false;
        return {};
    }
};

std::unique_ptr<Journal> Journal::FromEnvironment(const Environment& environment) {
    std::optional<std::string> folder = environment("LUMRA_STATE_DIR");
    if (!folder || folder->empty()) return nullptr;
    return Open(*folder);
}

std::unique_ptr<Journal> Journal::Open(const std::string& folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        Logf("LUMRA_STATE_DIR %s cannot be made, the stage keeps no journal: %s", folder.c_str(),
             SystemReason(errno).c_str());
        return nullptr;
    }
    std::string path = folder + "/" + kFileName;
    JournalView restored;
    Result<std::optional<JournalRead>> read = readFile(path);
    if (!read) {
        Logf("Journal %s %s: the stage starts as if new", path.c_str(), read.error().text.c_str());
    } else if (*read) {
        const JournalRead& found = **read;
        std::string aside = path + ".damaged";
        switch (found.Found) {
            case JournalRead::Damage::None:
                break;
            case JournalRead::Damage::TornTail:
                Logf(
                    "Journal %s: its last %zu bytes were cut short and are dropped, the %zu "
                    "entries before them kept",
                    path.c_str(), found.DroppedBytes, found.Entries);
                break;
            case JournalRead::Damage::BadEntry:
                // Kept aside for whoever wants to look; the one kept before is replaced.
                rename(path.c_str(), aside.c_str());
                Logf(
                    "Journal %s: a damaged entry at byte %zu, %zu bytes dropped from there, the "
                    "%zu entries before it kept; the file is kept as %s",
                    path.c_str(), found.GoodBytes, found.DroppedBytes, found.Entries,
                    aside.c_str());
                break;
            case JournalRead::Damage::NotJournal:
                rename(path.c_str(), aside.c_str());
                Logf("Journal %s is not a journal: kept as %s, the stage starts as if new",
                     path.c_str(), aside.c_str());
                break;
        }
        restored = found.View;
        restored.DropOver(SystemClock().NowNanos());
    }
    auto writing = std::make_shared<Writing>();
    writing->folder = folder;
    writing->path = path;
    auto journal =
        std::unique_ptr<Journal>(new Journal(path, std::move(restored), std::move(writing)));
    // The writer's first job: the view read in a fresh file, which replaces a damaged one and
    // says at once, on the writer's thread, when the folder cannot be written to.
    if (!journal->pool.TryPost(journal->restored)) journal->lost.store(true);
    return journal;
}

Journal::Journal(std::string path, JournalView restoredView, std::shared_ptr<Writing> shared)
    : path(std::move(path)),
      restored(std::move(restoredView)),
      view(restored),
      standby(restored.Standby),
      writing(std::move(shared)),
      pool({.Name = "lumra-journal",
            .Workers = 1,
            .MaxWaiting = kMaxWaiting,
            .JoinWithin = std::chrono::milliseconds(200),
            .Niceness = 5},
           [writing = writing](const Job& job) {
               if (const auto* entry = std::get_if<JournalEntry>(&job))
                   writing->append(*entry);
               else if (const auto* whole = std::get_if<JournalView>(&job)) {
                   writing->view = *whole;
                   writing->writeFresh();
               } else
                   writing->sync();
           }) {
    view.Standby.reset();
}

Journal::~Journal() = default;

void Journal::post(Job job) {
    if (!pool.TryPost(std::move(job))) lost.store(true, std::memory_order_relaxed);
}

void Journal::Took(TakenRecord taken) {
    view.Apply(taken);
    post(JournalEntry(std::move(taken)));
    posted.store(true, std::memory_order_relaxed);
}

void Journal::Standby(StandbyPlace place) {
    standby.WithLocked([&](std::optional<StandbyPlace>& kept) { kept = place; });
    post(JournalEntry(std::move(place)));
    // Made durable at once: the frame loop may not come round again for a while.
    if (!pool.TryPost(Sync{})) posted.store(true, std::memory_order_relaxed);
}

void Journal::EndOfRound() {
    if (lost.exchange(false, std::memory_order_relaxed)) {
        JournalView whole = view;
        whole.Standby =
            standby.WithLocked([](const std::optional<StandbyPlace>& kept) { return kept; });
        // A fresh file is synced as it is written.
        if (pool.TryPost(std::move(whole)))
            posted.store(false, std::memory_order_relaxed);
        else
            lost.store(true, std::memory_order_relaxed);
        return;
    }
    // Only after rounds that handed entries over: a sync takes a place in the queue.
    if (posted.exchange(false, std::memory_order_relaxed) && !pool.TryPost(Sync{}))
        posted.store(true, std::memory_order_relaxed);
}

bool Journal::Finish(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    auto left = [&] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()),
                        std::chrono::milliseconds(0));
    };
    // A view lost to a full queue is handed over once the writer has made room.
    EndOfRound();
    while (lost.load(std::memory_order_relaxed)) {
        if (!pool.WaitIdle(left())) return false;
        EndOfRound();
    }
    if (!pool.TryPost(Sync{})) {
        if (!pool.WaitIdle(left()) || !pool.TryPost(Sync{})) return false;
    }
    return pool.WaitIdle(left());
}

}  // namespace lumra
