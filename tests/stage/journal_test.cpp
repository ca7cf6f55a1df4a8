// The view survives a kill -9: the real stage keeps its journal in LUMRA_STATE_DIR, and a new
// start on the same display shows the same view without the splash, standby where it was, the
// pulse still pulsing; a kill in the middle of a burst of cues, or a journal cut or changed by
// hand, never keeps the next start from showing a view.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "stage/journal_file.h"
#include "tests/support/stage.h"

namespace lumra::test {
namespace {

constexpr SDL_Color kRed{255, 0, 0, 255};
constexpr SDL_Color kGreen{0, 255, 0, 255};
constexpr SDL_Color kBlue{0, 0, 255, 255};
constexpr SDL_Color kYellow{255, 255, 0, 255};
constexpr SDL_Color kBackground{0, 51, 0, 255};  // 003300
constexpr SDL_Rect kPulse{560, 380, 60, 60};
constexpr SDL_Rect kRedAt{100, 150, 50, 50};

// A folder that outlives the stages started on it: the state folder, the pictures and the show.
class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/lumra-journal-test-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        WritePicture(dir + "/red.png", kRedAt.w, kRedAt.h, kRed);
        WritePicture(dir + "/green.png", 24, 24, kGreen);
        WritePicture(dir + "/blue.png", kPulse.w, kPulse.h, kBlue);
        WritePicture(dir + "/yellow.png", 40, 40, kYellow);
        std::ofstream(dir + "/show.txt") << "-t zero   # Zero\n-t one    # One\n-t two    # Two\n"
                                            "-t three  # Three\n-t four   # Four\n";
    }
    ~Folder() { std::filesystem::remove_all(dir); }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    std::vector<std::string> Environment() const {
        return {"LUMRA_STATE_DIR=" + Path("state"), "LUMRA_SHOW=" + Path("show.txt"),
                "LUMRA_TEXT_BIND=127.0.0.1:" + std::to_string(textPort)};
    }
    std::string Journal() const { return Path("state/view.journal"); }

    int textPort = FreeLoopbackPort();

private:
    std::string dir;
};

// A text line connection: its cues are carried out in the order they are said.
class Lines {
public:
    explicit Lines(int port) : fd(Connect("127.0.0.1:" + std::to_string(port))) {}
    ~Lines() { close(fd); }
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;

    // Sends `words` as a line and returns its answer without the line end.
    std::string Say(const std::string& words) {
        Send(words);
        Answer answer = ReadAnswerLine(fd);
        return answer.text.substr(0, answer.text.find_last_not_of("\r\n") + 1);
    }
    // Sends `words` as a line without waiting for its answer.
    void Send(const std::string& words) {
        std::string text = words + "\n";
        EXPECT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }

private:
    int fd;
};

// Whether two pictures hold the same pixels outside `aside`.
bool sameOutside(const Picture& a, const Picture& b, SDL_Rect aside, std::string& where) {
    if (a.width != b.width || a.height != b.height) {
        where = "the sizes differ";
        return false;
    }
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            SDL_Point p{x, y};
            if (SDL_PointInRect(&p, &aside)) continue;
            if (!SameColour(a.At(x, y), b.At(x, y))) {
                where = "(" + std::to_string(x) + ", " + std::to_string(y) +
                        "): " + ColourText(a.At(x, y)) + " then " + ColourText(b.At(x, y));
                return false;
            }
        }
    return true;
}

// Waits until the journal at `path` holds a view for which `done` holds: what the writer thread
// has written, which a kill -9 does not undo.
bool awaitJournal(const std::string& path, const std::function<bool(const JournalView&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + Patient(std::chrono::seconds(15));
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        if (done(ReadJournal(bytes).View)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the file
    }
    return false;
}

SDL_Color pulseCentre(const Picture& p) {
    return p.At(kPulse.x + kPulse.w / 2, kPulse.y + kPulse.h / 2);
}

TEST(JournalTest, AComposedViewAndStandbyComeBackAfterAKill) {
    Folder folder;
    Picture before;
    {
        StageFixture stage({}, folder.Environment());
        Lines lines(folder.textPort);
        for (const std::string& cue : {
                 std::string("-bgc 003300 clear"),
                 std::string("hide"),
                 std::string("-t 'Act II' -fs 48 -fc ffffff -x 300 -y 40"),
                 "-i " + folder.Path("red.png") + " -x 100 -y 150",
                 std::string("--points 20,500,700,560 -fc ff00ff"),
                 "-i " + folder.Path("green.png") + " -p random -m 6",  // seven copies
                 "-i " + folder.Path("yellow.png") + " -x 700 -y 100 --tag group",
                 "-i " + folder.Path("blue.png") + " -e pulse -d 600 -ds 20 -x 560 -y 380",
                 std::string("--tag group rm"),
                 std::string("standby 3"),
             })
            ASSERT_EQ(lines.Say(cue), "OK") << cue;
        // Every record has been carried out once the journal holds them all; the picture saved
        // then shows them (the random copies may hide a part of the red square).
        ASSERT_TRUE(awaitJournal(folder.Journal(), [](const JournalView& view) {
            return view.Shown.size() == 5 && view.Standby && view.Standby->Index == 3u;
        }));
        before = stage.SaveUntil([](const Picture& p) {
            return p.Count(kYellow) == 0 && p.Count(kRed, kRedAt) > 0 &&
                   SameColour(p.At(5, 5), kBackground);
        });
        EXPECT_GT(before.Count(kGreen), 0);
        stage.Stage().Kill();
    }
    StageFixture again({}, folder.Environment(), {}, FirstView::Any);
    ASSERT_TRUE(again.Stage().WaitForErr("View restored from " + folder.Journal() + ": 5 records"))
        << again.Stage().Err();
    EXPECT_EQ(again.CountLines("GetImage: "), 0u) << "no splash, no picture gone";
    EXPECT_EQ(again.CountLines("standby on cue 3 again, as the journal kept it"), 1u);
    Picture after = again.Save();
    std::string where;
    EXPECT_TRUE(sameOutside(before, after, kPulse, where)) << where;
    // The pulse pulses: its square changes from one frame to another.
    SDL_Color first = pulseCentre(after);
    again.SaveUntil([&](const Picture& p) { return !SameColour(pulseCentre(p), first); });
    EXPECT_EQ(Lines(folder.textPort).Say("go"), "OK");
    EXPECT_TRUE(again.WaitForCount("GO cue 3 (cues 0 to 4): Three", 1)) << again.Stage().Err();
    EXPECT_EQ(again.Quit(), 0);
}

TEST(JournalTest, EveryStartAfterAKillInABurstShowsAView) {
    Folder folder;
    for (int start = 0; start < 11; ++start) {
        StageFixture stage({}, folder.Environment(), {},
                           start == 0 ? FirstView::Splash : FirstView::Any);
        if (start > 0) {
            ASSERT_TRUE(stage.Stage().WaitForErr("View restored from")) << stage.Stage().Err();
        }
        Picture shown = stage.Save();
        ASSERT_GT(shown.width, 0) << "start " << start;
        if (start == 10) {
            EXPECT_EQ(stage.Quit(), 0);
            break;
        }
        // A burst: a clear, then records that fill the canvas and more, cut by the kill.
        Lines lines(folder.textPort);
        lines.Send(start % 2 ? "-bgc 000040 clear" : "-bgc 400000 clear");
        for (int i = 0; i < 150; ++i) {
            std::string tag = "t" + std::to_string(i % 7);
            lines.Send("-i " + folder.Path(i % 2 ? "green.png" : "red.png") + " -p random -m " +
                       std::to_string(i % 5) + " --tag " + tag);
            if (i % 10 == 9) lines.Send("--tag " + tag + " rm");
        }
        // In the middle of it: once the stage has begun to carry it out.
        ASSERT_TRUE(stage.Stage().WaitForErr(start % 2 ? "r=0, g=0, b=64" : "r=64, g=0, b=0"))
            << stage.Stage().Err();
        stage.Stage().Kill();
    }
}

// A journal cut or changed by hand: the stage starts, says what it dropped, and shows a view.
TEST(JournalTest, ADamagedJournalNeverStopsTheStart) {
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* said;
        bool restored;
    };
    std::vector<Case> cases = {
        {"cut inside its last entry", [](auto& b) { b.resize(b.size() - 5); },
         "were cut short and are dropped", true},
        {"a byte changed in its last entry", [](auto& b) { b[b.size() - 3] ^= 0x20; },
         "a damaged entry at byte", true},
        {"another file in its place",
         [](auto& b) {
             b.assign({'G', 'I', 'F', '8', '9', 'a'});
         },
         "is not a journal", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        {
            StageFixture stage({}, folder.Environment());
            Lines lines(folder.textPort);
            ASSERT_EQ(lines.Say("-i " + folder.Path("red.png") + " -x 100 -y 150"), "OK");
            ASSERT_EQ(lines.Say("-t last"), "OK");
            stage.SaveUntil([](const Picture& p) { return p.Count(kRed, kRedAt) > 0; });
            EXPECT_EQ(stage.Quit(), 0);
        }
        std::vector<uint8_t> bytes;
        {
            std::ifstream in(folder.Journal(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        c.damage(bytes);
        std::ofstream(folder.Journal(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        StageFixture stage({}, folder.Environment(), {},
                           c.restored ? FirstView::Any : FirstView::Splash);
        ASSERT_TRUE(stage.Stage().WaitForErr(c.said)) << stage.Stage().Err();
        if (c.restored) {
            ASSERT_TRUE(stage.Stage().WaitForErr("View restored from")) << stage.Stage().Err();
            // The entries before the damage: the splash and the red picture.
            stage.SaveUntil(
                [](const Picture& p) { return p.Count(kRed, kRedAt) == kRedAt.w * kRedAt.h; });
        }
        EXPECT_EQ(stage.Quit(), 0);
    }
}

}  // namespace
}  // namespace lumra::test
