#pragma once
// How the stage ends when something may still hold it: a thread in a read that a dead file
// system never answers, an intake that does not close in time. The process is not kept for
// them: its listening sockets are stopped and every descriptor closed (a process's descriptors
// are shared by its threads and would otherwise live as long as the last of them), and it ends
// at once.

#include <chrono>
#include <functional>
#include <vector>

namespace lumra {

// The one quit budget: how long the stage waits at quit for its parts to stop in order, the
// saves before the quit written among them (an 800 x 600 PNG takes tens of milliseconds).
inline constexpr std::chrono::milliseconds kQuitTeardown{1500};

// Stops the stage's parts one after another, in the order given (the reverse of their start),
// on a thread of its own, and waits for them at most `budget`; true when every one has stopped.
// A part still stopping then is left to end with the process: the caller ends it at once with
// EndNow, without returning, so that what the stops refer to stays where it is.
bool StopInOrder(std::vector<std::function<void()>> stops, std::chrono::milliseconds budget);

// How long the stage's end waits for the reader of its log and standard output to take what the
// output's writer still holds: a reader that is stuck loses those lines, not the quit.
inline constexpr std::chrono::milliseconds kQuitOutput{500};

// Keeps a duplicate of the listening socket `fd`, so that EndNow can stop it listening whoever
// else still holds it.
void KeepListenerForEnding(int fd);

// Stops the kept listeners, flushes standard output and error (within kQuitOutput), closes
// every descriptor above standard error and ends the process: by SIGTERM's default action when
// `bySignal`, else with status 0. No thread is waited for.
[[noreturn]] void EndNow(bool bySignal);

// After an orderly end that SIGTERM asked for: ends the process by SIGTERM's default action.
[[noreturn]] void EndBySignal();

}  // namespace lumra
