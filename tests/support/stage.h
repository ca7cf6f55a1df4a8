#pragma once
// Driving a real stage from outside: start `lumra --start` on a free loopback port, send records
// (through the real client or as raw bytes), take pictures with the save command, quit.

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "event/event.h"
#include "tests/support/process.h"

namespace lumra::test {

// The lumra executable the tests run: this build tree's, unless LUMRA_EXECUTABLE names another
// (StageExecutable).
std::string LumraPath();

// A picture read back from a PNG file, as RGBA bytes.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<SDL_Color> pixels;  // row by row

    SDL_Color At(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
    // Pixels of exactly `colour` inside `area` (clipped to the picture); alpha is ignored.
    int Count(SDL_Color colour, SDL_Rect area) const;
    int Count(SDL_Color colour) const { return Count(colour, {0, 0, width, height}); }
    // Pixels inside `area` for which `match` holds.
    int CountIf(const std::function<bool(SDL_Color)>& match, SDL_Rect area) const;
    // The smallest rectangle holding every pixel of `colour`, if there is one.
    std::optional<SDL_Rect> Bounds(SDL_Color colour) const;
};

// Loads a PNG (or any picture SDL_image reads); nothing when it cannot be read completely.
std::optional<Picture> LoadPicture(const std::string& path);

// Writes a width x height picture of one colour as a PNG file.
void WritePicture(const std::string& path, int width, int height, SDL_Color colour);

bool SameColour(SDL_Color a, SDL_Color b);

// The brightest pure green of the picture: on a black background, 255 while a green text or
// picture is fully shown, less while it fades or pulses, 0 once it is gone.
int MaxGreen(const Picture& picture);
std::string ColourText(SDL_Color colour);

// What a new stage is waited for to show before a test begins: its splash, or whatever it shows
// (a view its journal kept), once it listens.
enum class FirstView { Splash, Any };

// A running stage with a folder of its own for pictures; killed at the end if still running.
class StageFixture {
public:
    // `environment` holds NAME=value entries added to the stage's environment.
    explicit StageFixture(std::vector<std::string> extraArgs = {},
                          std::vector<std::string> environment = {}, RunOptions options = {},
                          FirstView first = FirstView::Splash);
    ~StageFixture();
    StageFixture(const StageFixture&) = delete;
    StageFixture& operator=(const StageFixture&) = delete;

    Process& Stage() { return *stage; }
    const std::string& Bind() const { return bind; }
    // A folder that is removed with the fixture.
    const std::string& Dir() const { return dir; }

    // Records sent on separate connections are served by separate threads of the stage and may
    // overtake each other: to be sure of the order, wait for a sign that one was carried out
    // (a log line, a picture) before sending the next.

    // Runs the real client: `options`, then --bind, then the command word when there is one.
    RunResult Client(std::vector<std::string> options, const std::string& command = "");
    // Writes the stream of `event` on a connection of its own.
    void Send(const Event& event);
    // Writes `bytes` on a connection of its own and closes it.
    void SendBytes(std::span<const uint8_t> bytes);

    // Sends a save record for a new file, waits until the file can be read and returns it.
    Picture Save();
    // Waits until the PNG file at `path` is whole and returns it; nothing when the stage ends or
    // `timeout` passes first.
    std::optional<Picture> AwaitPicture(
        const std::string& path,
        std::chrono::milliseconds timeout = Patient(std::chrono::seconds(15)));
    // Saves again and again until `done` holds for a picture, which is returned; fails the
    // test after `timeout`. A save shows the last painted frame, so a record carried out in the
    // same iteration as the save is not in that picture yet: this waits it out.
    Picture SaveUntil(const std::function<bool(const Picture&)>& done,
                      std::chrono::milliseconds timeout = Patient(std::chrono::seconds(15)));

    // Sends quit and returns the exit status.
    int Quit();
    // Waits until the stage has logged `count` lines that contain `text`.
    bool WaitForCount(const std::string& text, size_t count,
                      std::chrono::milliseconds timeout = Patient(std::chrono::seconds(20)));
    // Lines of the log so far that contain `text`.
    size_t CountLines(const std::string& text);

private:
    std::string dir;
    std::string bind;
    std::optional<Process> stage;
    int saves = 0;
};

// Opens a connection to `bind` (host:port, IPv4 loopback) and returns its descriptor.
int Connect(const std::string& bind);

// One answer line read from a text connection, and how the reading ended: an empty answer from
// a stage that closed the connection is not the same as no answer at all.
struct Answer {
    enum class End { Line, Closed, TimedOut };
    std::string text;  // the line with its line end, or what came before the close or time-out
    End end = End::TimedOut;
};
Answer ReadAnswerLine(int fd,
                      std::chrono::milliseconds timeout = Patient(std::chrono::seconds(20)));

}  // namespace lumra::test
