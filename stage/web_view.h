#pragma once
// The frame loop's side of the web console (LUMRA_HTTP_BIND): the canvas read back for the live
// view, only while a viewer waits for a changed picture, and the status bar's figures.

#include <memory>
#include <string>

#include "base/error.h"
#include "base/unique_fd.h"
#include "intake/allow_list.h"
#include "stage/state.h"
#include "web/show_info.h"

namespace lumra {

class Intake;
class Show;
namespace web {
class RunningConsole;
class ViewFeed;
}  // namespace web

// The console the environment asks for (LUMRA_HTTP_BIND) on `listener` (listenForWebConsole),
// serving cues into `intake` to the peers `allow` allows, and the show through `show` when one
// is loaded; nothing when the listener is empty. The console is a module of its own
// (lumra-console.so), loaded only then.
Result<std::unique_ptr<web::RunningConsole>> OpenWebConsole(Intake& intake, const AllowList& allow,
                                                            UniqueFd listener,
                                                            web::ShowInfo show = {});

// What the console reads of `show`: its listing and the status figures.
web::ShowInfo ShowInfoOf(std::shared_ptr<Show> show);

// Each iteration, after painting (`painted`: a new picture was drawn).
void FeedViewers(Stage& stage, web::ViewFeed& frames, bool painted);

}  // namespace lumra
