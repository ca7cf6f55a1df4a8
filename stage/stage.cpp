#include "stage/stage.h"

#include <time.h>

#include <memory>

#include "base/beneath.h"
#include "base/log.h"
#include "base/output_writer.h"
#include "base/words.h"
#include "intake/intake.h"
#include "media/loader.h"
#include <nlohmann/json.hpp>

#include "mqtt/door.h"
#include "mqtt/settings.h"
#include "show/show_words.h"
#include "stage/ending.h"
#include "stage/events.h"
#include "stage/frame_loop.h"
#include "stage/journal.h"
#include "stage/listeners.h"
#include "stage/notify.h"
#include "stage/save_writer.h"
#include "stage/screen.h"
#include "stage/show_open.h"
#include "stage/splash.h"
#include "stage/standby_reader.h"
#include "stage/tuning.h"
#include "stage/web_view.h"
#include "stage/window.h"
#include "web/module.h"

namespace lumra {
namespace {

// A show key's word (`go`, `back`) handed to the intake, as every door of the show hands it;
// the frame loop never waits for it. An answer other than OK is logged as `said` from the window.
void handShowKey(Intake& intake, const char* word, const char* said) {
    std::string saying = said;
    if (!intake.Submit(word, [saying](std::string answer) {
            if (answer != "OK") Logf("%s from the window: %s", saying.c_str(), answer.c_str());
        }))
        Logf("Refusing a show key: %zu GOs and backs wait already", Intake::kMaxSubmitted);
}

// Standby where the journal kept it when the show is the same file, and every move of it kept
// from here on.
void keepStandby(Show& show, Journal& journal) {
    std::string file = show.State().List.File;
    const std::optional<StandbyPlace>& kept = journal.Restored().Standby;
    if (kept && kept->File == file && kept->Index) {
        if (show.Standby(static_cast<size_t>(*kept->Index)))
            Logf("Show %s: standby on cue %llu again, as the journal kept it", file.c_str(),
                 static_cast<unsigned long long>(*kept->Index));
    }
    show.OnMoved([&journal, file](std::optional<size_t> standby) {
        journal.Standby({.File = file, .Index = standby});
    });
}

// The cue on standby in `show`; none at its end.
std::optional<Cue> standbyCue(const Show& show) {
    ShowState now = show.State();
    if (now.Standby && *now.Standby < now.List.Cues.size()) return now.List.Cues[*now.Standby];
    return std::nullopt;
}

std::optional<std::string> standbyName(const Show& show) {
    std::optional<Cue> cue = standbyCue(show);
    return cue ? std::optional(cue->Name) : std::nullopt;
}

// Where a GO sends the cues of a show for several stages, and how far ahead they are shown.
struct ShowStages {
    std::shared_ptr<mqtt::Posts> posts;  // none without a broker
    std::string self;                    // this stage's name on the broker
    int leadMs = 0;
};

int64_t realtimeMillis() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

// A GO of `cue`, which names stages with `@`: every stage's words, this stage's own among them,
// go through the broker with one time to show, so that they all change on the same frame.
// Nothing is carried out here but through this stage's own topic.
Result<ShowCue> sendToStages(const Cue& cue, const ShowStages& stages) {
    if (!stages.posts) return Failure("the cue names other stages (@) and LUMRA_MQTT is unset");
    const int64_t at = realtimeMillis() + stages.leadMs;
    std::vector<mqtt::Publication> batch;
    if (!cue.Line.empty()) batch.push_back({"lumra/" + stages.self + "/cue", cue.Line, at});
    for (const StagePart& part : cue.Parts)
        for (const std::string& stage : part.Stages)
            batch.push_back({"lumra/" + stage + "/cue", part.Line, at});
    if (!stages.posts->Post(std::move(batch)))
        return Failure("the cues of " + std::to_string(mqtt::Posts::kMaxWaiting) +
                       " GOs wait for the broker already");
    return ShowCue{};
}

// What the broker's state topic says of `show` now: the file's name and the cue on standby.
void showState(const Show& show, mqtt::StageState& state) {
    ShowState now = show.State();
    state.Show = now.List.File.substr(now.List.File.rfind('/') + 1);
    state.Standby = standbyName(show);
}

// The show's listing for the console with the broker's stages: whether this stage has the
// broker, and each stage the state topics tell of, online or not.
std::function<std::string()> withStages(std::function<std::string()> json,
                                        std::shared_ptr<mqtt::Peers> peers) {
    return [json = std::move(json), peers = std::move(peers)] {
        nlohmann::ordered_json body = nlohmann::ordered_json::parse(json());
        mqtt::PeersView view = peers->View();
        nlohmann::ordered_json stages = nlohmann::ordered_json::array();
        for (const auto& [name, online] : view.Online)
            stages.push_back({{"name", name}, {"online", online}});
        body["broker"] = {{"joined", view.Joined}, {"stages", std::move(stages)}};
        return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    };
}

}  // namespace

Result<void> Main(const std::string& bind, CueParser parse, FolderWords inFolder) {
    returnLargeBlocks();
    // The log and the two messages on standard output go through a thread of their own from
    // here on: a reader that stops never stops the frame loop.
    LUMRA_TRY(StartProcessOutput(kQuitOutput));
    // A value that cannot be read stops the stage before it listens, like a bad address.
    ScreenChoice choice = LUMRA_TRY(ReadScreenChoice());
    LUMRA_TRY(
        ConfineFiles(ProcessEnvironment("LUMRA_MEDIA_DIRS"), ProcessEnvironment("LUMRA_SAVE_DIR")));
    AllowList allow = LUMRA_TRY(readAllowList());
    // LUMRA_STATE_DIR: the view kept by the last run is read now, and shown instead of the
    // splash; its records' paths are read with the same confinement as any record's. Before the
    // show, whose moves it is told of: it outlives the show's watch.
    std::unique_ptr<Journal> journal = Journal::FromEnvironment();
    // After ConfineFiles: the show's cues look at their pictures where the stage may read.
    OpenShow show = LUMRA_TRY(openShow(std::move(inFolder)));
    // The broker's door is set up before the stage listens: a value it cannot use stops it here.
    std::optional<mqtt::Settings> broker =
        LUMRA_TRY(mqtt::ReadSettings(ProcessEnvironment, mqtt::HostName()));
    std::shared_ptr<mqtt::StateBoard> board;
    std::shared_ptr<mqtt::Peers> peers;
    ShowStages stages;
    if (broker) {
        stages = {std::make_shared<mqtt::Posts>(), broker->Name, broker->SyncLeadMs};
        peers = std::make_shared<mqtt::Peers>();
        mqtt::StageState state;
        state.Width = kCanvasWidth;
        state.Height = kCanvasHeight;
        if (show.show) showState(*show.show, state);
        board = std::make_shared<mqtt::StateBoard>(std::move(state));
    }
    raiseFileLimit();
    // NOTIFY_SOCKET and the watchdog's variables are read once, here.
    std::unique_ptr<ServiceNotifier> notifier = ServiceNotifier::FromEnvironment();
    UniqueFd listener = LUMRA_TRY(Listen(bind));
    KeepListenerForEnding(listener.Get());
    EventGenerator generator;  // outlives the intake, which pushes into its act queue
    // Records' files are read from the moment they arrive; the loader wakes the frame loop when
    // a read ends. Both go before the intake, which hands them records.
    // Both are stopped at quit, before SDL is: owned here so that they can be.
    auto loader = std::make_unique<Loader>([&generator] { generator.Acts().Wake(); });
    auto saves = std::make_unique<SaveWriter>();
    generator.Acts().SetPreparer(
        [&loader = *loader](const Event& event) -> std::shared_ptr<Preparation> {
            return loader.Start(event);
        });
    Logf("Listening for commands on %s", bind.c_str());
    warnIfReachable(listener, bind);
    CueParser parseAhead = parse;  // the show's standby cue, read ahead of its GO
    CueSources words = LUMRA_TRY(openWordIntakes(std::move(parse)));
    // The standby cue's record as its read ahead parsed it, taken by its GO.
    auto parsedAhead = std::make_shared<ParsedAhead>();
    // A show's words (go, back, standby N) on every word intake, the console's cue line too:
    // every door of the show hands its word to the intake, which takes the cue in the word's turn.
    if (show.show)
        words.Show = [show = show.show, parsedAhead, board,
                      stages](std::span<const std::string> said) -> std::optional<Result<ShowCue>> {
            // The intake alone moves standby: the cue on standby now is the one a GO takes.
            std::optional<Cue> standby;
            if (!said.empty() && said.front() == "go") standby = standbyCue(*show);
            std::optional<Result<ShowCue>> taken = TakeShowWords(*show, said, parsedAhead.get());
            if (board && taken)
                board->Update([&](mqtt::StageState& state) {
                    if (standby) state.LastGo = standby->Name;
                    showState(*show, state);
                });
            if (taken && *taken && standby && !standby->Parts.empty())
                return sendToStages(*standby, stages);
            return taken;
        };
    if (words.Lines) KeepListenerForEnding(words.Lines.Get());
    if (words.Osc) KeepListenerForEnding(words.Osc.Get());
    UniqueFd webListener = LUMRA_TRY(listenForWebConsole());

    StageWindow stage = LUMRA_TRY(createWindowAndRenderer(choice));
    generator.SetWindowID(SDL_GetWindowID(stage.window.get()));
    // Cues are laid out on the canvas's size from the start; the frame loop tells the loader
    // when that changes.
    loader->SetFit(FitFor(stage.renderer.get(), kCanvasWidth, kCanvasHeight));
    // The splash is queued before the intake takes its first connection, so that a record sent
    // the moment the stage listens (a clear, say) is carried out after the splash, not under it.
    // Connections made meanwhile wait in the listener's backlog. A view the journal kept takes
    // the splash's place.
    if (!journal || journal->Restored().Empty()) Splash(generator.Acts());
    std::unique_ptr<Intake> intake =
        LUMRA_TRY(Intake::Start(std::move(listener), generator.Acts(), std::move(words), allow));
    // The window's keys hand their words to the intake too (the console hands its own): the
    // frame loop runs no cue and waits for none.
    std::unique_ptr<StandbyReader> standby;  // before the loader it hands cues to is gone
    // Other stages' standby cues for this one, sent by their show through the broker.
    std::unique_ptr<StandbyReader> readAhead;
    if (broker && parseAhead)
        readAhead = std::make_unique<StandbyReader>(
            [parseAhead](const std::string& line) -> Result<Event> {
                return parseAhead(LUMRA_TRY(SplitWords(line)));
            },
            // Read once the frame loop is idle, as this stage's own standby cue is.
            [&loader = *loader, &acts = generator.Acts()](const Event& record, const std::string&) {
                loader.PrepareWhenIdle(record,
                                       [] { Log("A show's next cue for this stage is ready"); });
                acts.Wake();
            });
    ShowKeys showKeys;
    web::ShowInfo showInfo;
    if (show.show) {
        showKeys.Go = [&intake = *intake] { handShowKey(intake, "go", "GO"); };
        showKeys.Back = [&intake = *intake] { handShowKey(intake, "back", "Back"); };
        showInfo = ShowInfoOf(show.show);
        if (journal) keepStandby(*show.show, *journal);
        if (peers) showInfo.Json = withStages(std::move(showInfo.Json), peers);
        // The standby cue's files are read and decoded ahead, into the loader's ready cache, so
        // that its GO finds them ready; the fit is known by now. Its record is kept for its GO.
        if (parseAhead) {
            standby = std::make_unique<StandbyReader>(
                [parseAhead, parsedAhead](const std::string& line) -> Result<Event> {
                    Event record = LUMRA_TRY(parseAhead(LUMRA_TRY(SplitWords(line))));
                    parsedAhead->Keep(line, record);
                    return record;
                },
                // Read once the cue just called is on screen: the frame loop is woken to see.
                [&loader = *loader, &acts = generator.Acts()](const Event& record,
                                                              const std::string& name) {
                    loader.PrepareWhenIdle(record,
                                           [name] { Logf("Standby cue ready: %s", name.c_str()); });
                    acts.Wake();
                });
            // A cue only for other stages has nothing to read here; theirs are sent to them to
            // be read ahead there.
            show.show->OnStandby([&reader = *standby, stages](const Cue& cue) {
                if (!cue.Line.empty()) reader.Read(cue.Line, cue.Name);
                if (cue.Parts.empty() || !stages.posts) return;
                std::vector<mqtt::Publication> batch;
                for (const StagePart& part : cue.Parts)
                    for (const std::string& stage : part.Stages)
                        batch.push_back({"lumra/" + stage + "/ahead", part.Line, 0});
                if (!stages.posts->Post(std::move(batch)))
                    Logf("Not sending cue %s ahead: %zu GOs' cues wait for the broker already",
                         cue.Name.c_str(), mqtt::Posts::kMaxWaiting);
            });
        }
    }
    std::unique_ptr<mqtt::Door> door;
    if (broker)
        door = LUMRA_TRY(mqtt::Door::Start(
            std::move(*broker),
            [&intake = *intake](std::string line, std::function<void(std::string)> answer,
                                int64_t showAt) {
                return intake.Submit(std::move(line), std::move(answer), showAt);
            },
            mqtt::Boards{board, stages.posts, peers,
                         [reader = readAhead.get()](std::string line) {
                             if (reader) reader->Read(std::move(line), "");
                         }}));
    std::unique_ptr<web::RunningConsole> console =
        LUMRA_TRY(OpenWebConsole(*intake, allow, std::move(webListener), std::move(showInfo)));

    CatchTermination();
    run(stage.window.get(), stage.renderer.get(), generator, console ? &console->Frames() : nullptr,
        loader.get(), saves.get(), std::move(showKeys), notifier.get(), journal.get());
    if (notifier) notifier->Stopping();

    // Records still arriving are dropped from here on.
    generator.Acts().Close();
    generator.Acts().SetPreparer(nullptr);
    // The parts stop in the reverse order of their start, within the one quit budget: the doors
    // first, then what they hand work to, then the threads that work with SDL, so that nothing
    // runs into SDL_Quit. A part that does not stop in time (a read or a write on a file system
    // that does not answer) ends with the process, below, before SDL is shut down.
    bool loaderIdle = false;
    bool written = false;
    bool stopped = StopInOrder(
        {
            [&] { console.reset(); },  // before the intake it hands cues to
            [&] { door.reset(); },     // the same
            [&] { show.watch.reset(); },
            [&] { intake.reset(); },  // its parse workers with it
            [&] {
                if (show.show) show.show->OnStandby(nullptr);
                standby.reset();  // before the loader it hands cues to
                readAhead.reset();
            },
            [&] {
                // Nothing tells it of a change any more: what it was told is made durable.
                if (show.show) show.show->OnMoved(nullptr);
                if (journal) journal->Finish(Journal::kFinishWithin);
                journal.reset();
            },
            [&] {
                // Nothing hands it work any more: idle now, it stays idle.
                loaderIdle = !loader->Busy();
                if (loaderIdle) loader.reset();
            },
            [&] {
                written = saves->Finish(kQuitTeardown);
                if (written) saves.reset();
            },
        },
        kQuitTeardown);
    if (!stopped || !loaderIdle || !written) EndNow(TerminationCaught());
    stage.renderer.reset();
    stage.window.reset();
    SDL_Quit();
    if (TerminationCaught()) EndBySignal();
    return {};
}

}  // namespace lumra
