#include "stage/stage.h"

#include <memory>

#include "base/beneath.h"
#include "base/log.h"
#include "intake/intake.h"
#include "stage/events.h"
#include "stage/frame_loop.h"
#include "stage/listeners.h"
#include "stage/screen.h"
#include "stage/splash.h"
#include "stage/tuning.h"
#include "stage/web_view.h"
#include "stage/window.h"
#include "web/console.h"

namespace lumra {

Result<void> Main(const std::string& bind, CueParser parse) {
    returnLargeBlocks();
    // A value that cannot be read stops the stage before it listens, like a bad address.
    ScreenChoice choice = LUMRA_TRY(ReadScreenChoice());
    LUMRA_TRY(ConfineFiles(ProcessEnvironment("LUMRA_MEDIA_DIRS"),
                           ProcessEnvironment("LUMRA_SAVE_DIR")));
    AllowList allow = LUMRA_TRY(readAllowList());
    raiseFileLimit();
    UniqueFd listener = LUMRA_TRY(Listen(bind));
    EventGenerator generator;  // outlives the intake, which pushes into its act queue
    Logf("Listening for commands on %s", bind.c_str());
    warnIfReachable(listener, bind);
    CueSources words = LUMRA_TRY(openWordIntakes(std::move(parse)));
    UniqueFd webListener = LUMRA_TRY(listenForWebConsole());

    StageWindow stage = LUMRA_TRY(createWindowAndRenderer(choice));
    generator.SetWindowID(SDL_GetWindowID(stage.window.get()));
    // The splash is queued before the intake takes its first connection, so that a record sent
    // the moment the stage listens (a clear, say) is carried out after the splash, not under it.
    // Connections made meanwhile wait in the listener's backlog.
    Splash(generator.Acts());
    std::unique_ptr<Intake> intake =
        LUMRA_TRY(Intake::Start(std::move(listener), generator.Acts(), std::move(words), allow));
    std::unique_ptr<web::Console> console =
        LUMRA_TRY(OpenWebConsole(*intake, allow, std::move(webListener)));

    run(stage.window.get(), stage.renderer.get(), generator,
        console ? &console->Frames() : nullptr);

    // Records still arriving are dropped from here on.
    generator.Acts().Close();
    console.reset();  // before the intake it hands cues to
    intake.reset();
    stage.renderer.reset();
    stage.window.reset();
    SDL_Quit();
    return {};
}

}  // namespace lumra
