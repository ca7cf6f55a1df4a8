#pragma once
// Showing the journal's view again at start, before the first frame.

#include <chrono>
#include <string>

namespace lumra {

struct Stage;
struct JournalView;

// The longest the first frame waits for the view's files: the view is to be on the screen
// within a second of the start, and a file on a dead mount must not hold it. A record whose files
// are not read by then is left out (one log line).
inline constexpr std::chrono::milliseconds kRestoreWait{600};

// Carries out the view's records on the stage again, their files read by its loader: copies at
// the places they were given, effects as far on as the wall clock says. A picture that is gone
// is left out with one log line; the rest of the view goes on. Logs that the view was restored
// from `from`.
void RestoreView(Stage& stage, const JournalView& view, const std::string& from);

}  // namespace lumra
