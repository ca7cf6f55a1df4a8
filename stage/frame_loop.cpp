#include "stage/frame_loop.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

#include "base/fail.h"
#include "base/log.h"
#include "media/color.h"
#include "media/loader.h"
#include "prop/clock.h"
#include "stage/commands.h"
#include "stage/events.h"
#include "stage/full_screen.h"
#include "stage/input.h"
#include "stage/journal.h"
#include "stage/notify.h"
#include "stage/restore.h"
#include "stage/state.h"
#include "stage/web_view.h"

namespace lumra {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

int64_t monotonicNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The clock several stages of a show share (kept in step by chrony or NTP).
int64_t realtimeNanos() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * kNanosPerSecond + now.tv_nsec;
}

std::atomic<bool> terminationCaught{false};

void onTermination(int) {
    terminationCaught.store(true, std::memory_order_relaxed);
}

// Carries out a record, and tells the journal of it when it changes the view: with where its
// random copies went and when it began.
void carryOut(Stage& stage, const Event& event, PreparedMedia* prepared) {
    if (stage.journal == nullptr || event.Code == kCodeQuit || event.Code == kCodeSave ||
        event.Code == kCodeRedraw) {
        CarryOut(stage, event, prepared);
        return;
    }
    Taking taking;
    taking.Began = SystemClock().NowNanos();
    CarryOut(stage, event, prepared, &taking);
    stage.journal->Took(TakenRecord{.Record = event,
                                    .Began = *taking.Began,
                                    .Pictured = taking.Pictured,
                                    .Places = std::move(taking.Places)});
}

// What one round of carrying out did.
struct Round {
    int64_t carried = 0;   // records carried out
    bool left = false;     // records are left for the next round (the frame's time was used)
    bool holding = false;  // a record whose files are still being read holds the others
};

// Carries out waiting records, oldest first, for at most one frame's time. A quit does not end
// the round: what waits behind it is still carried out, so that the last frame shows it. A
// record whose files are still being read holds the ones after it for at most Loader::kMaxHold
// while they are read (as long as it takes to decode them once they are); then, or at once when
// a quit waits, it is passed: dropped, never carried out after the later ones.
Round carryOutWaiting(Stage& stage, ActQueue& acts, int64_t frameTime) {
    const int64_t start = monotonicNanos();
    Round round;
    stage.showAt = 0;
    while (std::optional<ActQueue::Front> front = acts.Peek()) {
        // A record to show at a set time (with the other stages of a show) holds the ones
        // after it until then, unless a quit waits; one that comes after its time is shown at
        // once.
        if (front->ready && front->showAt != 0 && !front->quitWaiting) {
            int64_t early = front->showAt - realtimeNanos();
            if (early > 0) {
                stage.showAt = front->showAt;
                round.holding = true;
                return round;
            }
            if (-early > frameTime && !std::exchange(stage.lateSaid, true))
                Logf("Showing a cue %lld ms after its time: is this machine's clock in step with "
                     "the other stages' (chrony, NTP)?",
                     static_cast<long long>(-early / 1'000'000));
        }
        if (!front->ready && !front->quitWaiting) {
            int64_t now = monotonicNanos();
            if (stage.holdSince == 0) stage.holdSince = now;
            // A picture whose file has been read is only being decoded, which ends: it holds
            // the others until it is done.
            if (!front->passable ||
                now - stage.holdSince <
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Loader::kMaxHold)
                        .count()) {
                round.holding = true;
                return round;
            }
        }
        std::optional<ActQueue::Act> act = acts.TakeAct();
        stage.holdSince = 0;
        if (!act) break;
        auto* prepared = dynamic_cast<PreparedMedia*>(act->prepared.get());
        // Passing fails when the read has just ended: the record is carried out after all.
        if (prepared != nullptr && !prepared->Ready() && prepared->Pass()) continue;
        ++stage.statusBar.Events;
        ++round.carried;
        carryOut(stage, act->event, prepared);
        if (monotonicNanos() - start >= frameTime) {
            round.left = true;
            return round;
        }
    }
    return round;
}

// Tells the loader the size pictures are fitted to now, when it has changed.
void publishFit(Stage& stage) {
    if (stage.loader == nullptr ||
        (stage.width == stage.fittedWidth && stage.height == stage.fittedHeight))
        return;
    stage.fittedWidth = stage.width;
    stage.fittedHeight = stage.height;
    stage.loader->SetFit(FitFor(stage.renderer, stage.width, stage.height));
}

void paint(Stage& stage) {
    ++stage.painted;
    stage.canvas.Begin(stage.renderer, stage.width, stage.height);
    UseColor(stage.renderer, stage.background);
    SDL_RenderClear(stage.renderer);
    stage.root->Paint(stage.renderer);
    stage.statusBar.Paint(stage.renderer);
    stage.canvas.Show(stage.renderer);
}

}  // namespace

void CatchTermination() {
    struct sigaction action {};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    // A second SIGTERM finds the default action again and ends the process at once.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}

bool TerminationCaught() {
    return terminationCaught.load(std::memory_order_relaxed);
}

void run(SDL_Window* window, SDL_Renderer* renderer, EventGenerator& generator,
         web::ViewFeed* viewers, Loader* loader, SaveWriter* saves, ShowKeys showKeys,
         ServiceNotifier* notifier, Journal* journal) {
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    const int64_t frameTime = kNanosPerSecond / kFrameRate;

    Stage stage;
    stage.window = window;
    stage.renderer = renderer;
    stage.fullScreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
    layOut(stage);
    Result<Statistics> statusBar = NewStatistics(stage.width, stage.height);
    // Without it the running stage cannot go on.
    if (!statusBar) Fail(statusBar.error().text, 2);
    stage.statusBar = *statusBar;
    stage.background = Color("222222");
    stage.root = NewLayer();
    stage.showKeys = std::move(showKeys);
    stage.loader = loader;
    stage.saves = saves;
    stage.journal = journal;
    // The journal's view is the first frame: no splash, nothing black in between for long.
    if (journal != nullptr && !journal->Restored().Empty()) {
        RestoreView(stage, journal->Restored(), journal->Path());
        paint(stage);
    }

    while (stage.running) {
        while (std::optional<SDL_Event> event = generator.NextEvent())
            handleEvent(stage, generator.Acts(), *event);
        if (TerminationCaught()) stage.running = false;
        publishFit(stage);
        const Round round = carryOutWaiting(stage, generator.Acts(), frameTime);
        // While a record holds the others the loop comes round every frame (the loader wakes it
        // too when a read ends) to see the hold end; a hung reader is replaced meanwhile. A
        // round with nothing to carry out lets the reads kept for an idle stage begin.
        if (round.holding && loader != nullptr) loader->ReplaceHungThreads();
        if (!round.holding && round.carried == 0 && loader != nullptr) loader->StartWhenIdle();
        if (journal != nullptr) journal->EndOfRound();

        int64_t liveCount = stage.root->LiveCount();
        stage.statusBar.LiveObjects = liveCount;
        // The watchdog's ping goes with a present: an idle stage paints when one is due.
        if (notifier != nullptr && notifier->FrameWanted(monotonicNanos())) stage.redraw = true;
        if (!stage.redraw) {
            if (liveCount != stage.lastLiveCount) {
                stage.lastLiveCount = liveCount;
                stage.redraw = true;
            } else if (stage.root->IsActive()) {
                stage.redraw = true;
            } else if (!round.left && !round.holding) {
                generator.Pause();
            }
        }

        int64_t t0 = monotonicNanos();
        if (stage.redraw) paint(stage);
        if (stage.redraw && notifier != nullptr) notifier->Presented(monotonicNanos(), liveCount);
        if (viewers) FeedViewers(stage, *viewers, stage.redraw);
        int64_t elapsed = monotonicNanos() - t0;
        // A coarse clock can measure 0 ns; count that as 1 ns rather than divide by zero.
        stage.statusBar.CalcFPS = kNanosPerSecond / std::max<int64_t>(elapsed, 1);
        if (elapsed < frameTime) {
            auto rest = static_cast<uint32_t>((frameTime - elapsed) / 1'000'000);
            // A record held for its files is carried out as soon as they are read (the loader
            // wakes the loop when a read ends), not a frame later: a picture made ready ahead
            // (a show's standby cue) is painted in the frame after it is called. The event
            // stays queued for the next round.
            // A record waiting for its time is carried out on the first round after it.
            if (stage.showAt != 0)
                rest = static_cast<uint32_t>(std::clamp<int64_t>(
                    (stage.showAt - realtimeNanos()) / 1'000'000, 0, int64_t{rest}));
            // A round that painted waits out its whole frame, so that frames (and the effects,
            // which step once a frame) keep their pace. One that painted nothing waits in SDL's
            // queue instead, so that a record arriving then (an operator's GO on a still stage)
            // is painted at once rather than a frame later.
            if (round.holding || !stage.redraw)
                SDL_WaitEventTimeout(nullptr, static_cast<int>(rest));
            else
                SDL_Delay(rest);
        }
        stage.redraw = false;
    }
}

}  // namespace lumra
