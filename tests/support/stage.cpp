/*
 * Starts a stage process with a temporary folder and loopback address of its own, sends it
 * commands or raw records over TCP, and turns the PNG files it writes into pixel arrays that tests
 * can count and measure. Tests keep in step with the stage through lines on its standard error and
 * the closing bytes of a picture file. The fixture's constructor waits for the stage to listen,
 * Save builds on Send, AwaitPicture and WaitForCount, and SaveUntil repeats Save. A stage that
 * does not start or a picture that does not come is recorded as a test failure with the stage's
 * log, and the calling test goes on.
 */
#include "tests/support/stage.h"

#include <SDL_image.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "event/stream.h"

namespace lumra::test {
namespace fs = std::filesystem;
namespace {

// Whether the file ends with a PNG's closing IEND chunk, i.e. has been written completely.
bool endsWithPngEnd(const std::string& path) {
    static constexpr unsigned char kEnd[] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    unsigned char tail[sizeof kEnd];
    // A file shorter than the marker makes the seek fail, so an empty or barely begun file counts
    // as incomplete, not as an error.
    bool complete = std::fseek(file, -static_cast<long>(sizeof kEnd), SEEK_END) == 0 &&
                    std::fread(tail, 1, sizeof tail, file) == sizeof tail &&
                    std::memcmp(tail, kEnd, sizeof kEnd) == 0;
    std::fclose(file);
    return complete;
}

// A stage that stops before it is ready says little by itself: its status tells a quit key
// (0) from a crash or a kill (128 + signal).
std::string howItEnded(Process& stage) {
    // Running is asked first, so the one-second limit below is spent only on a process that has
    // already ended.
    if (stage.Running()) return "still running";
    return "ended with status " + std::to_string(stage.Wait(std::chrono::seconds(1)));
}

}  // namespace

std::string LumraPath() {
    // The macro is the path fixed at build time; an environment variable of the same name takes
    // precedence over it.
    return StageExecutable(LUMRA_EXECUTABLE);
}

int Picture::CountIf(const std::function<bool(SDL_Color)>& match, SDL_Rect area) const {
    int count = 0;
    // Both loops clip the area to the picture, because At does no range check. On a picture 10
    // wide, an area with x -2 and w 5 visits columns 0 to 2.
    for (int y = std::max(area.y, 0); y < std::min(area.y + area.h, height); ++y)
        for (int x = std::max(area.x, 0); x < std::min(area.x + area.w, width); ++x)
            if (match(At(x, y))) ++count;
    return count;
}

int Picture::Count(SDL_Color colour, SDL_Rect area) const {
    return CountIf([&](SDL_Color pixel) { return SameColour(pixel, colour); }, area);
}

std::optional<SDL_Rect> Picture::Bounds(SDL_Color colour) const {
    // The starting values lose against any real pixel, and right stays -1 only when nothing
    // matched, which is the test for an empty result.
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (SameColour(At(x, y), colour)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0) return std::nullopt;
    // Edges are inclusive, hence the + 1: matches at (3,4) and (5,4) give x 3, y 4, width 3,
    // height 1.
    return SDL_Rect{left, top, right - left + 1, bottom - top + 1};
}

std::optional<Picture> LoadPicture(const std::string& path) {
    SDL_Surface* loaded = IMG_Load(path.c_str());
    if (!loaded) return std::nullopt;
    // Whatever the file's own format, this one lays each pixel out in memory as the bytes R, G, B,
    // A, which the copy below relies on.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    // Released before the null check, so the loaded surface is freed on the failure path too.
    SDL_FreeSurface(loaded);
    if (!rgba) return std::nullopt;
    Picture picture;
    picture.width = rgba->w;
    picture.height = rgba->h;
    picture.pixels.resize(static_cast<size_t>(rgba->w * rgba->h));
    for (int y = 0; y < rgba->h; ++y) {
        // Rows are stepped by pitch, not by 4 * w, since a surface may pad its rows; the copy in
        // pixels has no padding.
        const auto* row = static_cast<const uint8_t*>(rgba->pixels) + y * rgba->pitch;
        for (int x = 0; x < rgba->w; ++x)
            picture.pixels[static_cast<size_t>(y * rgba->w + x)] =
                SDL_Color{row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
    }
    SDL_FreeSurface(rgba);
    return picture;
}

void WritePicture(const std::string& path, int width, int height, SDL_Color colour) {
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    if (!surface) throw std::runtime_error(SDL_GetError());
    SDL_FillRect(surface, nullptr,
                 SDL_MapRGBA(surface->format, colour.r, colour.g, colour.b, colour.a));
    // The result is kept so that the surface can be freed before a failure is thrown.
    int saved = IMG_SavePNG(surface, path.c_str());
    SDL_FreeSurface(surface);
    if (saved != 0) throw std::runtime_error(IMG_GetError());
}

int MaxGreen(const Picture& picture) {
    int most = 0;
    // Pixels with any red or blue are left out, so white text does not count. Black passes the
    // test but adds 0, and an empty picture also gives 0.
    for (SDL_Color pixel : picture.pixels)
        if (pixel.r == 0 && pixel.b == 0) most = std::max(most, int{pixel.g});
    return most;
}

// Alpha is left out here, and so has no effect on Count or Bounds, which both compare through this
// function.
bool SameColour(SDL_Color a, SDL_Color b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

std::string ColourText(SDL_Color colour) {
    // Six hex digits and the terminator fit: 255, 128, 0 becomes "ff8000".
    char text[8];
    std::snprintf(text, sizeof text, "%02x%02x%02x", colour.r, colour.g, colour.b);
    return text;
}

int Connect(const std::string& bind) {
    size_t colon = bind.rfind(':');
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(bind.substr(colon + 1))));
    inet_pton(AF_INET, bind.substr(0, colon).c_str(), &address.sin_addr);
    // Close-on-exec keeps programs started by the test from inheriting the connection, which would
    // hold it open after the test closes its own end.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        throw std::runtime_error("connect to " + bind + " failed");
    }
    return fd;
}

Answer ReadAnswerLine(int fd, std::chrono::milliseconds timeout) {
    Answer answer;
    // One deadline covers the whole line, so a peer that sends a byte now and then cannot extend
    // the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) {
            answer.end = Answer::End::TimedOut;
            return answer;
        }
        char c;
        // Reading a single byte at a time leaves everything after the line end in the socket, so
        // the next call on the same descriptor starts at the next line.
        ssize_t got = recv(fd, &c, 1, 0);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            answer.end = Answer::End::Closed;  // end of stream, or a reset
            return answer;
        }
        answer.text += c;
        if (c == '\n') {
            answer.end = Answer::End::Line;
            return answer;
        }
    }
}

StageFixture::StageFixture(std::vector<std::string> extraArgs, std::vector<std::string> environment,
                           RunOptions options, FirstView first) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/lumra-stage-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    bind = FreeTestBind();
    std::vector<std::string> args;
    // env replaces itself with the stage: the process id stays the stage's.
    if (!environment.empty()) {
        args.push_back("/usr/bin/env");
        args.insert(args.end(), environment.begin(), environment.end());
    }
    args.insert(args.end(), {LumraPath(), "--start", "--bind", bind});
    // The caller's arguments follow the fixture's own --start and --bind.
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    stage.emplace(args, options);
    // Failures from here on are recorded, not thrown: the constructor completes, so the destructor
    // still runs and removes the folder.
    if (!stage->WaitForErr("Listening for commands on " + bind))
        ADD_FAILURE() << "the stage did not start (" << howItEnded(*stage) << "):\n"
                      << stage->Err();
    // Tests start once the two splash records have been carried out (each logs a GetImage
    // line), so that what they count in the log starts from a known point.
    else if (first == FirstView::Splash && !WaitForCount("GetImage: ", 2))
        ADD_FAILURE() << "the stage did not show its splash (" << howItEnded(*stage) << "):\n"
                      << stage->Err();
}

StageFixture::~StageFixture() {
    // The stage goes first, since destroying the Process kills it; otherwise it could still write
    // into the folder while that is being removed.
    stage.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

RunResult StageFixture::Client(std::vector<std::string> options, const std::string& command) {
    std::vector<std::string> args{LumraPath()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("--bind");
    args.push_back(bind);
    if (!command.empty()) args.push_back(command);
    RunResult result = Run(args, {.workingDirectory = dir});
    // A non-zero status fails the test without stopping it, and the caller still gets the result
    // with its output.
    EXPECT_EQ(result.status, 0) << result.err;
    return result;
}

void StageFixture::SendBytes(std::span<const uint8_t> bytes) {
    int fd = Connect(bind);
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, so the loop resumes at done. MSG_NOSIGNAL turns a
        // connection closed by the stage into an error return instead of a SIGPIPE that would end
        // the test process.
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    EXPECT_EQ(done, bytes.size());
}

void StageFixture::Send(const Event& event) {
    SendBytes(EncodeEvent(event).value());
}

Picture StageFixture::Save() {
    // The counter gives each save a new name (save-1.png, save-2.png), so a picture from an
    // earlier save cannot be taken for this one.
    std::string path = dir + "/save-" + std::to_string(++saves) + ".png";
    Event save;
    save.Code = kCodeSave;
    save.ImageURI = path;
    Send(save);
    std::optional<Picture> picture = AwaitPicture(path);
    if (!picture) {
        ADD_FAILURE() << "no picture at " << path << "\n" << stage->Err();
        // The empty picture is the sign of failure that SaveUntil looks for; At must not be called
        // on it.
        return {};
    }
    // The log reaches its reader through a writer thread of its own, in order, so the save's
    // own line says that every line logged before it is there to be counted.
    if (!WaitForCount("save " + path, 1))
        ADD_FAILURE() << "the save of " << path << " was not logged\n" << stage->Err();
    return *picture;
}

std::optional<Picture> StageFixture::AwaitPicture(const std::string& path,
                                                  std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The file is written while we look: it counts once its last chunk is there.
    while (std::chrono::steady_clock::now() < deadline) {
        // A whole file that still cannot be loaded is not final: the loop tries again until the
        // deadline.
        if (endsWithPngEnd(path))
            if (std::optional<Picture> picture = LoadPicture(path)) return picture;
        // Asked after the look at the file, so a picture that is already whole is returned even if
        // the stage has ended.
        if (!stage->Running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

Picture StageFixture::SaveUntil(const std::function<bool(const Picture&)>& done,
                                std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    Picture picture;
    // At least one picture is taken, whatever the timeout. The deadline is checked only between
    // saves, so the waits inside Save can carry the call past it.
    do {
        picture = Save();
        // Save has already recorded the failure, so trying again would only repeat it.
        if (picture.pixels.empty()) return picture;
        if (done(picture)) return picture;
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "no saved picture showed what was expected; the last one: " << picture.width
                  << "x" << picture.height << ", " << ColourText(picture.At(2, 2))
                  << " at the top left corner, "
                  << ColourText(picture.At(picture.width / 2, picture.height / 2))
                  << " in the middle\n"
                  << stage->Err();
    return picture;
}

int StageFixture::Quit() {
    Client({}, "quit");
    // The client's exit says only that the command was delivered; the status returned is the
    // stage's own, or -1 if it does not end in time.
    return stage->Wait();
}

size_t StageFixture::CountLines(const std::string& text) {
    size_t count = 0;
    // Looks only at what has arrived and does not wait. A line counts once, however often it
    // contains the text.
    for (const std::string& line : stage->ErrLines())
        if (line.find(text) != std::string::npos) ++count;
    return count;
}

bool StageFixture::WaitForCount(const std::string& text, size_t count,
                                std::chrono::milliseconds timeout) {
    // Starts from zero in each call and is shared by the matcher's calls through the reference
    // capture, so count is a total, not a number of further lines.
    size_t seen = 0;
    return stage->WaitForErrLine(
        [&](const std::string& line) {
            if (line.find(text) != std::string::npos) ++seen;
            return seen >= count;
        },
        timeout);
}

}  // namespace lumra::test
