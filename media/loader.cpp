#include "media/loader.h"

#include <SDL_image.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "asset/font_names.h"
#include "base/beneath.h"
#include "base/log.h"
#include "base/quote.h"
#include "media/font_file_cache.h"
#include "media/media.h"
#include "media/ready_cache.h"

namespace lumra {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Processor time a thread has used, by its CPU clock; 0 once the thread has ended.
int64_t cpuNanos(clockid_t clock) {
    timespec used{};
    if (clock_gettime(clock, &used) != 0) return 0;
    return int64_t{used.tv_sec} * 1'000'000'000 + used.tv_nsec;
}

// Lowers the calling thread's priority below the frame loop's; a refusal leaves it as it is.
void lowerPriority() {
    auto thread = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    int now = getpriority(PRIO_PROCESS, thread);
    if (errno == 0) setpriority(PRIO_PROCESS, thread, now + Loader::kNiceSteps);
}

}  // namespace

// One reading thread, as the loader sees it; read and written under the loader's lock, the
// phase only by the thread itself. A thread in the file system may hang there for as long as a
// dead mount keeps it; one decoding (or waiting to) is only slow.
struct ReadingThread {
    enum class Phase { Idle, FileSystem, Decoding };
    Phase phase = Phase::Idle;
    SteadyClock::time_point since;  // when it entered its phase
    clockid_t cpu{};                // the thread's processor-time clock
    int64_t cpuSince = 0;           // its processor time then

    // The thread itself.
    void Enter(Phase next) {
        phase = next;
        since = SteadyClock::now();
        cpuSince = cpuNanos(CLOCK_THREAD_CPUTIME_ID);
    }
    // In the file system for kHungAfter, with next to no processor time used there.
    bool HungAt(SteadyClock::time_point now) const {
        return phase == Phase::FileSystem && now - since >= Loader::kHungAfter &&
               cpuNanos(cpu) - cpuSince < std::chrono::nanoseconds(Loader::kHungCpu).count();
    }
};

// The reading threads still running, counted until each has let go of everything it held.
struct ThreadCount {
    std::mutex mutex;
    std::condition_variable ended;
    int live = 0;
};

// Shared by the loader, its threads and every PreparedMedia: whoever holds it last frees it.
class LoaderState {
public:
    LoaderState(std::function<void()> wake, Loader::Decoder decode)
        : wake(std::move(wake)), decode(std::move(decode)) {}

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<PreparedMedia>> jobs;
    // The read ahead that waits for a thread, if any: a newer one takes its place.
    std::weak_ptr<PreparedMedia> aheadWaiting;
    std::list<ReadingThread> workers;  // one for each thread, which alone removes it
    const std::shared_ptr<ThreadCount> threads = std::make_shared<ThreadCount>();
    bool stopped = false;
    int waking = 0;  // threads calling `wake` now
    std::function<void()> wake;
    const Loader::Decoder decode;
    PictureFit fit;
    int64_t aheadBytes = 0;        // held by reads done ahead of their turn
    int64_t decodingBytes = 0;     // reserved by the decodes under way
    int decodes = 0;               // decodes under way
    std::set<uint64_t> reserving;  // the decodes waiting for room, by their records' order
    uint64_t nextSequence = 1;

    ReadyCache ready;
    FontFileCache fontFiles;
    // The read ahead kept for the frame loop's next idle round.
    std::optional<std::pair<Event, std::function<void()>>> whenIdle;

    // Locked: whether a thread may start for waiting reads (none is idle, fewer than kThreads
    // are not hung, and the ceiling is not reached).
    bool wantsThreadLocked() const {
        if (stopped || jobs.empty()) return false;
        int idle = 0, live = 0;
        SteadyClock::time_point now = SteadyClock::now();
        for (const ReadingThread& worker : workers) {
            if (worker.phase == ReadingThread::Phase::Idle)
                ++idle;
            else if (!worker.HungAt(now))
                ++live;
        }
        if (idle > 0) return false;
        return live < Loader::kThreads && static_cast<int>(workers.size()) < Loader::kMaxThreads;
    }

    // Locked: whether a read waiting for a thread may wait for ever: every thread is hung and
    // no other may start.
    bool saturatedLocked() const {
        if (static_cast<int>(workers.size()) < Loader::kMaxThreads) return false;
        SteadyClock::time_point now = SteadyClock::now();
        for (const ReadingThread& worker : workers)
            if (!worker.HungAt(now)) return false;
        return true;
    }

    static void startThread(const std::shared_ptr<LoaderState>& self) {
        auto me = self->workers.insert(self->workers.end(), ReadingThread{});
        std::shared_ptr<ThreadCount> count = self->threads;
        {
            std::lock_guard lock(count->mutex);
            ++count->live;
        }
        std::thread([self = std::shared_ptr<LoaderState>(self), me, count]() mutable {
            self->run(me);
            // SDL keeps each thread's error text in storage it frees only for its own threads.
            SDL_TLSCleanup();
            self.reset();  // perhaps the last holder: what it frees is freed before the count
            std::lock_guard lock(count->mutex);
            --count->live;
            count->ended.notify_all();
        }).detach();
    }

    void run(std::list<ReadingThread>::iterator me);
    void load(PreparedMedia& job, ReadingThread& me);
    bool reserve(PreparedMedia& job, ReadingThread& me, int64_t bytes);
    void decoded(ReadingThread& me, std::optional<int64_t> reserved);
};

PreparedMedia::~PreparedMedia() {
    if (heldBytes == 0 || !owner) return;
    {
        std::lock_guard lock(owner->mutex);
        owner->aheadBytes -= heldBytes;
    }
    owner->changed.notify_all();
}

bool PreparedMedia::MayBePassed() const {
    if (!owner) return true;
    std::lock_guard lock(owner->mutex);
    // Its read goes on in a file system that does not answer: the reading thread is taken for
    // hung. Waiting for the budget, decoding, or reading on a thread starved of the processor
    // all end.
    if (reader != nullptr) return reader->HungAt(SteadyClock::now());
    return owner->saturatedLocked();
}

bool PreparedMedia::Pass() {
    int expected = kLoading;
    return state.compare_exchange_strong(expected, kPassed, std::memory_order_acq_rel);
}

// Waits until the decode fits in the budget beside what is held ahead and decoded now, or no
// other decode is under way (one larger than the budget goes alone), and it is the first in
// line of the decodes waiting: of those, the record the frame loop waits for first is decoded
// first. A file still being read when another's decode comes to the budget is not waited for.
bool LoaderState::reserve(PreparedMedia& job, ReadingThread& me, int64_t bytes) {
    std::unique_lock lock(mutex);
    me.Enter(ReadingThread::Phase::Decoding);
    reserving.insert(job.sequence);
    changed.wait(lock, [&] {
        return stopped ||
               (*reserving.begin() == job.sequence &&
                (decodes == 0 || aheadBytes + decodingBytes + bytes <= Loader::kMaxAheadBytes));
    });
    reserving.erase(job.sequence);
    changed.notify_all();  // the next in line may fit too
    if (stopped) return false;
    decodingBytes += bytes;
    ++decodes;
    return true;
}

// The decode has ended: its reservation is let go, and the thread is in the file system again.
void LoaderState::decoded(ReadingThread& me, std::optional<int64_t> reserved) {
    {
        std::lock_guard lock(mutex);
        if (reserved) {
            decodingBytes -= *reserved;
            --decodes;
        }
        me.Enter(ReadingThread::Phase::FileSystem);
    }
    changed.notify_all();
}

void LoaderState::load(PreparedMedia& job, ReadingThread& me) {
    if (Loader::ReadsPicture(job.event)) {
        const std::string& path = job.event.ImageURI;
        std::optional<PictureKey> key = PictureKey::Of(path, job.fit);
        std::optional<DecodedPicture> found = key ? ready.Find(*key) : std::nullopt;
        if (found) {
            job.picture = std::move(*found);
        } else {
            std::optional<int64_t> reserved;
            job.picture = decode(path, job.fit, [&](int64_t bytes) {
                if (!reserve(job, me, bytes)) return false;
                reserved = bytes;
                return true;
            });
            decoded(me, reserved);
            // Kept only when the file is still the one looked at before it was read.
            if (*job.picture && key && PictureKey::Of(path, job.fit) == key)
                ready.Keep(*key, **job.picture);
        }
    }
    if (Loader::ReadsFont(job.event)) {
        {
            std::lock_guard lock(mutex);
            me.Enter(ReadingThread::Phase::FileSystem);
        }
        job.font = fontFiles.Read(IsBuiltIn(job.event.Font).first);
    }
}

void LoaderState::run(std::list<ReadingThread>::iterator me) {
    lowerPriority();
    std::unique_lock lock(mutex);
    pthread_getcpuclockid(pthread_self(), &me->cpu);
    for (;;) {
        changed.wait(lock, [&] {
            return stopped ||
                   (!jobs.empty() && aheadBytes + decodingBytes < Loader::kMaxAheadBytes);
        });
        if (stopped) break;
        std::shared_ptr<PreparedMedia> job = std::move(jobs.front());
        jobs.pop_front();
        me->Enter(ReadingThread::Phase::FileSystem);
        job->reader = &*me;
        lock.unlock();

        load(*job, *me);
        if (job->done) job->done();
        int expected = PreparedMedia::kLoading;
        bool passed = !job->state.compare_exchange_strong(expected, PreparedMedia::kReady,
                                                          std::memory_order_acq_rel);
        if (passed) {
            const std::string& path =
                Loader::ReadsPicture(job->event) ? job->event.ImageURI : job->event.Font;
            Logf(
                "Dropped the cue of %s: it was still being read %lld ms after its turn came, "
                "so the cues after it went first",
                Quote(path).c_str(), static_cast<long long>(Loader::kMaxHold.count()));
        }
        int64_t bytes = 0;
        if (!passed && job.use_count() > 1) {
            if (job->picture && *job->picture) bytes += PixelsOf(**job->picture) * 4;
            if (job->font && *job->font) bytes += static_cast<int64_t>((**job->font)->size());
        }

        lock.lock();
        me->phase = ReadingThread::Phase::Idle;
        job->reader = nullptr;
        if (bytes > 0) {
            // Counted until the record is carried out (or dropped with the queue).
            job->heldBytes = bytes;
            aheadBytes += bytes;
        }
        if (!stopped) {
            ++waking;
            lock.unlock();
            wake();
            job.reset();
            lock.lock();
            --waking;
            changed.notify_all();
        } else {
            lock.unlock();
            job.reset();
            lock.lock();
        }
        // A thread beyond the kThreads (one that came back from a hung read) ends when idle.
        if (stopped) break;
        if (jobs.empty() && static_cast<int>(workers.size()) > Loader::kThreads) break;
    }
    workers.erase(me);
}

Loader::Loader(std::function<void()> wake, Decoder decode)
    : state(std::make_shared<LoaderState>(std::move(wake), std::move(decode))) {
    // The image library loads its decoders' libraries on first use; loaded here, before any
    // reading thread, the frame loop never waits on the dynamic loader for them.
    IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG | IMG_INIT_WEBP);
}

Loader::~Loader() {
    std::unique_lock lock(state->mutex);
    state->stopped = true;
    state->jobs.clear();
    state->whenIdle.reset();
    state->changed.notify_all();
    // `wake` reaches the frame loop's queue, which goes after the loader: no thread may be in
    // it. It never waits on a file, so this wait is short.
    state->changed.wait(lock, [&] { return state->waking == 0; });
    // What the ready cache holds is freed here, and idle threads are given a moment to end:
    // nothing of theirs is left to be freed while the process ends. One inside a read that does
    // not end is left.
    std::shared_ptr<ThreadCount> count = state->threads;
    lock.unlock();
    state->ready.Clear();
    std::unique_lock counted(count->mutex);
    count->ended.wait_for(counted, kThreadsEnd, [&] { return count->live == 0; });
}

void Loader::SetFit(const PictureFit& fit) {
    std::lock_guard lock(state->mutex);
    state->fit = fit;
}

namespace {

// Whether the record shows media and makes at least one copy.
bool ReadsShow(const Event& event) { return ShowsMedia(event.Code) && event.Multiply >= 0; }

}  // namespace

bool Loader::ReadsPicture(const Event& event) {
    // An empty path is refused at once, with no file to read.
    return ReadsShow(event) && !event.ImageURI.empty();
}

bool Loader::ReadsFont(const Event& event) {
    return ReadsShow(event) && !event.Text.empty() && event.FontSize <= kMaxFontSize &&
           event.FontSize >= -kMaxFontSize && !IsBuiltIn(event.Font).second;
}

std::shared_ptr<PreparedMedia> Loader::Start(const Event& event) {
    return start(event, {}, false);
}

std::shared_ptr<PreparedMedia> Loader::start(const Event& event, std::function<void()> done,
                                             bool ahead) {
    if (!ReadsPicture(event) && !ReadsFont(event)) return nullptr;
    auto job = std::make_shared<PreparedMedia>();
    job->owner = state;
    job->event = event;
    job->done = std::move(done);
    std::lock_guard lock(state->mutex);
    // Before the fit is known (or after the loader stopped) the frame loop reads the files.
    if (state->stopped || state->fit.fitW <= 0 || state->fit.fitH <= 0) return nullptr;
    job->fit = state->fit;
    job->sequence = state->nextSequence++;
    if (ahead) {
        // Only the newest read ahead matters (standby has moved on): one that has not begun is
        // dropped, so that a script moving standby without end queues at most one.
        if (std::shared_ptr<PreparedMedia> older = state->aheadWaiting.lock())
            std::erase(state->jobs, older);
        state->aheadWaiting = job;
    }
    state->jobs.push_back(job);
    if (state->wantsThreadLocked()) LoaderState::startThread(state);
    state->changed.notify_all();
    return job;
}

void Loader::Prepare(const Event& event, std::function<void()> done) {
    // Nobody holds the result: only the ready cache keeps what was decoded.
    start(event, std::move(done), true);
}

void Loader::PrepareWhenIdle(const Event& event, std::function<void()> done) {
    std::lock_guard lock(state->mutex);
    state->whenIdle.emplace(event, std::move(done));
}

void Loader::StartWhenIdle() {
    std::optional<std::pair<Event, std::function<void()>>> kept;
    {
        std::lock_guard lock(state->mutex);
        kept = std::exchange(state->whenIdle, std::nullopt);
    }
    if (kept) start(kept->first, std::move(kept->second), true);
}

void Loader::ReplaceHungThreads() {
    std::lock_guard lock(state->mutex);
    if (state->wantsThreadLocked()) LoaderState::startThread(state);
}

bool Loader::Busy() const {
    std::lock_guard lock(state->mutex);
    if (!state->jobs.empty()) return true;
    for (const ReadingThread& worker : state->workers)
        if (worker.phase != ReadingThread::Phase::Idle) return true;
    return false;
}

Loader::Counts Loader::Count() const {
    std::lock_guard lock(state->mutex);
    Counts counts;
    SteadyClock::time_point now = SteadyClock::now();
    for (const ReadingThread& worker : state->workers) {
        ++counts.threads;
        if (worker.HungAt(now)) ++counts.hung;
    }
    counts.aheadBytes = state->aheadBytes;
    counts.decodingBytes = state->decodingBytes;
    counts.decodes = state->decodes;
    counts.decodesWaiting = static_cast<int>(state->reserving.size());
    return counts;
}

}  // namespace lumra
