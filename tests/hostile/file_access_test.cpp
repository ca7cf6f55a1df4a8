// A stage confined by LUMRA_MEDIA_DIRS and LUMRA_SAVE_DIR, driven from outside: pictures and
// fonts inside, outside, through links, with ".." and with NUL bytes, missing and existing, by
// binary records and text lines; saves likewise; all of it with openat2 and again without. What it
// reads and writes is checked on the file system, what it says in its log, its answers and its
// standard output; outside the folders, nothing it says tells whether a file exists.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "event/net.h"
#include "tests/support/openat2.h"
#include "tests/support/stage.h"

namespace lumra::test {
namespace {

namespace fs = std::filesystem;

const std::string kOutsideMedia = "outside the folders of LUMRA_MEDIA_DIRS";
const std::string kOutsideSave = "outside the folder of LUMRA_SAVE_DIR";

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// root/media and root/fonts are the media folders, root/save the save folder; root/out is
// beside them, and links inside lead there.
class FileAccess : public testing::Test {
protected:
    // The stage is started by the first test and shared by all: a failure to start fails that
    // test (and the next), where a failure in SetUpTestSuite would only skip them.
    void SetUp() override {
        if (!stage) start();
        ASSERT_TRUE(text) << "the stage is not there to be asked";
    }
    static void start() {
        char pattern[] = "/tmp/lumra-file-access-XXXXXX";
        root = mkdtemp(pattern);
        for (const char* folder : {"media/sub", "fonts", "save/sub", "out"})
            fs::create_directories(root + "/" + folder);
        WritePicture(root + "/media/pic.png", 40, 20, {255, 0, 0, 255});
        WritePicture(root + "/out/secret.png", 40, 20, {0, 255, 0, 255});
        fs::create_symlink("pic.png", root + "/media/near.png");
        fs::create_symlink("../out", root + "/media/lout");
        fs::create_symlink("../out", root + "/save/lout");
        const std::string font = LUMRA_FONT_FILE;
        fs::copy_file(font, root + "/fonts/font.ttf");
        fs::copy_file(font, root + "/out/secret.ttf");
        WritePicture(root + "/save/old.png", 20, 10, {255, 0, 0, 255});
        chmod((root + "/save/old.png").c_str(), 0600);

        textPort = FreeLoopbackPort();
        stage = std::make_unique<StageFixture>(
            std::vector<std::string>{},
            std::vector<std::string>{"LUMRA_MEDIA_DIRS=" + root + "/media:" + root + "/fonts",
                                     "LUMRA_SAVE_DIR=" + root + "/save",
                                     "LUMRA_TEXT_BIND=127.0.0.1:" + std::to_string(textPort)});
        Result<UniqueFd> connection = Dial("127.0.0.1:" + std::to_string(textPort));
        ASSERT_TRUE(connection) << connection.error().text;
        text = std::move(*connection);
    }
    static void TearDownTestSuite() {
        text.Reset();
        stage.reset();
        fs::remove_all(root);
    }

    // Writes `line` and returns the answer line.
    static std::string Ask(const std::string& line) {
        std::string sent = line + "\n";
        EXPECT_EQ(write(text.Get(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
        timeval wait{20, 0};
        setsockopt(text.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::string answer;
        char c;
        while (recv(text.Get(), &c, 1, 0) == 1) {
            answer += c;
            if (c == '\n') break;
        }
        return answer;
    }

    // Sends `event` as a binary record and waits until the stage has queued it, so that what is
    // sent next is carried out after it.
    static void SendInTurn(const Event& event) {
        std::string logged = event.String();
        size_t before = stage->CountLines(logged);
        stage->Send(event);
        ASSERT_TRUE(stage->WaitForCount(logged, before + 1)) << logged;
    }

    // The log lines so far that contain `text`.
    static std::vector<std::string> LinesWith(const std::string& text) {
        std::vector<std::string> found;
        for (const std::string& line : stage->Stage().ErrLines())
            if (line.find(text) != std::string::npos) found.push_back(line);
        return found;
    }

    // Shows the picture at `path` by a binary record and returns the GetImage lines it logged.
    static std::vector<std::string> ShowByRecord(const std::string& path) {
        Event show;
        show.Code = kCodeNone;
        show.ImageURI = path;
        SendInTurn(show);
        // A marker carried out after it: once its line is there, so is every line of the show.
        Event marker;
        marker.Code = kCodeNone;
        marker.ImageURI = root + "/out/marker-" + std::to_string(++markers);
        SendInTurn(marker);
        EXPECT_TRUE(stage->WaitForCount("GetImage: " + kOutsideMedia + ": " + marker.ImageURI, 1));
        std::vector<std::string> found;
        for (const std::string& line : LinesWith("GetImage: "))
            if (line.ends_with(": " + path)) found.push_back(line);
        return found;
    }

    static inline std::string root;
    static inline int textPort = 0;
    static inline int markers = 0;
    static inline std::unique_ptr<StageFixture> stage;
    static inline UniqueFd text;
};

enum class Seen { Shown, Missing, Outside };

struct MediaCase {
    std::string name;
    std::string path;  // beneath root
    Seen seen;
    // Where openat2 is missing, the stage's walk follows no link at all.
    std::optional<Seen> seenByWalk = std::nullopt;
};

const MediaCase kMediaCases[] = {
    {"Inside", "media/pic.png", Seen::Shown},
    {"InsideThroughALinkThatStays", "media/near.png", Seen::Shown, Seen::Outside},
    {"InsideWithDotDot", "media/sub/../pic.png", Seen::Shown},
    {"MissingInside", "media/missing.png", Seen::Missing},
    {"Outside", "out/secret.png", Seen::Outside},
    {"MissingOutside", "out/missing.png", Seen::Outside},
    {"OutWithDotDot", "media/../out/secret.png", Seen::Outside},
    {"OutThroughALink", "media/lout/secret.png", Seen::Outside},
    {"MissingThroughALink", "media/lout/missing.png", Seen::Outside},
};

// Each picture path by a binary record (taken as it is) and by a text line (made absolute and
// cleaned like the client's, an outside path answered as given): the log and the answer say the
// same.
TEST_F(FileAccess, PicturesAreReadOnlyFromTheMediaFolders) {
    for (const MediaCase& c : kMediaCases) {
        SCOPED_TRACE(c.name);
        std::string raw = root + "/" + c.path;
        std::string clean = fs::path(raw).lexically_normal().string();

        std::vector<std::string> logged = ShowByRecord(raw);
        std::string answer = Ask("-i " + raw);
        switch (KernelHasOpenat2() ? c.seen : c.seenByWalk.value_or(c.seen)) {
            case Seen::Shown:
                EXPECT_EQ(logged, std::vector<std::string>{});
                EXPECT_EQ(answer, "OK\n");
                break;
            case Seen::Missing:
                EXPECT_EQ(logged,
                          std::vector<std::string>{"GetImage: Couldn't open " + raw + ": " + raw});
                EXPECT_EQ(answer, "ERR stat " + clean + ": no such file or directory\n");
                break;
            case Seen::Outside:
                EXPECT_EQ(logged,
                          std::vector<std::string>{"GetImage: " + kOutsideMedia + ": " + raw});
                EXPECT_EQ(answer, "ERR " + kOutsideMedia + ": " + raw + "\n");
                break;
        }
    }
    // What lies inside was shown, nothing of what lies outside.
    std::optional<Picture> picture;
    for (int save = 0; save < 150 && !(picture && picture->Count({255, 0, 0, 255}) > 0); ++save) {
        std::string path = root + "/save/view-" + std::to_string(save) + ".png";
        EXPECT_EQ(Ask("-i " + path + " save"), "OK\n");
        for (int wait = 0; wait < 100 && !(picture = LoadPicture(path)); ++wait) usleep(10'000);
    }
    ASSERT_TRUE(picture);
    EXPECT_GT(picture->Count({255, 0, 0, 255}), 0);
    EXPECT_EQ(picture->Count({0, 255, 0, 255}), 0);
}

// One path outside, asked about before and after a file appears there: the answers and the log
// lines are the same, so a peer learns nothing of what exists outside.
TEST_F(FileAccess, OutsideAnswersDoNotTellWhetherAFileExists) {
    for (const std::string& path : {root + "/out/later.png", root + "/media/lout/later.png"}) {
        SCOPED_TRACE(path);
        std::string answerBefore = Ask("-i " + path);
        std::string removeBefore = Ask("--tag none -i " + path + " rm");
        std::vector<std::string> loggedBefore = ShowByRecord(path);
        WritePicture(root + "/out/later.png", 10, 10, {0, 255, 0, 255});
        EXPECT_EQ(Ask("-i " + path), answerBefore);
        EXPECT_EQ(Ask("--tag none -i " + path + " rm"), removeBefore);
        std::vector<std::string> loggedAfter = ShowByRecord(path);
        ASSERT_EQ(loggedAfter.size(), 2u);
        EXPECT_EQ(loggedAfter[1], loggedBefore.at(0));
        EXPECT_EQ(answerBefore, "ERR " + kOutsideMedia + ": " + path + "\n");
        fs::remove(root + "/out/later.png");
    }
    // A relative path is answered as it was given: the stage's working directory stays unknown.
    EXPECT_EQ(Ask("-i later.png"), "ERR " + kOutsideMedia + ": later.png\n");
}

// Font files likewise; the compiled-in fonts stay.
TEST_F(FileAccess, FontsAreReadOnlyFromTheMediaFolders) {
    struct Case {
        std::string font;
        std::string logged;
    };
    const std::string inside = root + "/fonts/font.ttf";
    const Case cases[] = {
        {inside, "Caching font " + inside + ":31"},
        {"FreeSerif", "Caching font asset/font/FreeSerif.ttf:31"},
        {root + "/out/secret.ttf", kOutsideMedia + ": " + root + "/out/secret.ttf"},
        {root + "/out/missing.ttf", kOutsideMedia + ": " + root + "/out/missing.ttf"},
        {root + "/media/lout/secret.ttf", kOutsideMedia + ": " + root + "/media/lout/secret.ttf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font);
        EXPECT_EQ(Ask("-t Aa -fs 31 -f " + c.font), "OK\n");
        EXPECT_TRUE(stage->WaitForCount(c.logged, 1)) << c.logged;
    }
}

struct SaveCase {
    std::string name;
    std::string path;
    std::string reason;  // empty: written
};

// Saves by binary records, paths taken as they are: written only beneath the save folder, a
// replaced PNG keeping its mode, everything else refused with the usual text.
TEST_F(FileAccess, SavesGoOnlyBeneathTheSaveFolder) {
    const SaveCase cases[] = {
        {"New", root + "/save/new.png", ""},
        {"ReplacedKeepsItsMode", root + "/save/old.png", ""},
        {"InASubfolder", root + "/save/sub/new.png", ""},
        // 250 bytes, near NAME_MAX: the temporary file beside it needs a short name of its own.
        {"ALongName", root + "/save/" + std::string(246, 'n') + ".png", ""},
        {"InAMissingSubfolder", root + "/save/none/new.png", "no such file or directory"},
        {"Outside", root + "/out/new.png", kOutsideSave},
        {"OutWithDotDot", root + "/save/../out/new.png", kOutsideSave},
        {"OutThroughALink", root + "/save/lout/new.png", kOutsideSave},
        {"Relative", "new.png", kOutsideSave},
    };
    mode_t mask = umask(0);
    umask(mask);
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = stage->Stage().Out();
        Event save;
        save.Code = kCodeSave;
        save.ImageURI = c.path;
        SendInTurn(save);
        Event redraw;
        redraw.Code = kCodeRedraw;
        redraw.ImageURI = "after-" + c.name;  // only to know its log line
        SendInTurn(redraw);
        std::string expected =
            out + (c.reason.empty() ? "" : "Saving " + c.path + " failed: " + c.reason) + "redraw";
        ASSERT_TRUE(stage->Stage().WaitForOut(expected)) << stage->Stage().Out();
        EXPECT_EQ(stage->Stage().Out(), expected);
    }
    std::optional<Picture> replaced = LoadPicture(root + "/save/old.png");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->width, 800);
    EXPECT_EQ(modeOf(root + "/save/old.png"), 0600u);
    EXPECT_EQ(modeOf(root + "/save/new.png"), 0666u & ~mask);
    EXPECT_TRUE(LoadPicture(root + "/save/sub/new.png"));
    EXPECT_TRUE(LoadPicture(root + "/save/" + std::string(246, 'n') + ".png"));
    EXPECT_FALSE(fs::exists(root + "/out/new.png"));
    EXPECT_FALSE(fs::exists(root + "/save/none"));
}

// A path holding control characters reaches standard output escaped as in the log.
TEST_F(FileAccess, TheSaveMessageEscapesControlCharacters) {
    std::string out = stage->Stage().Out();
    EXPECT_EQ(Ask("-i " + root + "/out/a\x1b[2J\a.png save"), "OK\n");
    std::string expected =
        out + "Saving " + root + "/out/a\\x1b[2J\\x07.png failed: " + kOutsideSave;
    ASSERT_TRUE(stage->Stage().WaitForOut(expected)) << stage->Stage().Out();
    EXPECT_EQ(stage->Stage().Out(), expected);
    EXPECT_EQ(stage->Stage().Out().find('\x1b'), std::string::npos);
    EXPECT_EQ(stage->Stage().Out().find('\a'), std::string::npos);
}

// A path holding a NUL byte names, to the system, the path cut at the NUL: "..<NUL>" would be
// ".." to it but a plain name to a comparison of texts. Such paths are refused where they come
// in, by text lines and binary records alike, for pictures, fonts and saves, with one text
// whether or not a file lies where the cut path leads; nothing outside is read or written.
TEST_F(FileAccess, PathsHoldingANulByteAreRefusedWhereTheyComeIn) {
    using namespace std::string_literals;
    const std::string nul = "\0"s;
    auto quoted = [](std::string path) {
        return "\"" + path.replace(path.find('\0'), 1, "\\x00") + "\"";
    };
    const std::string refused = "a path may not hold a NUL byte: ";
    struct Case {
        std::string name, option, path, command;
        int32_t code;
        bool font;
    };
    const Case cases[] = {
        {"Picture", "-i", root + "/media/.." + nul + "/out/secret.png", "", kCodeNone, false},
        {"MissingPicture", "-i", root + "/media/.." + nul + "/out/missing.png", "", kCodeNone,
         false},
        {"Font", "-t Aa -f", root + "/fonts/.." + nul + "/out/secret.ttf", "", kCodeNone, true},
        {"Save", "-i", root + "/save/.." + nul + "/out/saved.png", "save", kCodeSave, false},
        {"SaveCutShort", "-i", root + "/save/new-nul.png" + nul + "x", "save", kCodeSave, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Ask(c.option + " '" + c.path + "' " + c.command),
                  "ERR " + refused + quoted(c.path) + "\n");
        Event record;
        record.Code = c.code;
        (c.font ? record.Font : record.ImageURI) = c.path;
        record.Text = c.font ? "Aa" : "";
        stage->Send(record);
        EXPECT_TRUE(stage->WaitForCount(": " + refused + quoted(c.path), 1))
            << stage->Stage().Err();
    }
    // A marker after them all: once it is carried out, so would every refused record have been.
    Event marker;
    marker.Code = kCodeRedraw;
    marker.ImageURI = "after-nul";
    std::string out = stage->Stage().Out();
    SendInTurn(marker);
    ASSERT_TRUE(stage->Stage().WaitForOut(out + "redraw"));
    EXPECT_EQ(stage->Stage().Out(), out + "redraw");  // no save was tried
    size_t recordsRefused = 0;
    for (const std::string& line : LinesWith(refused))
        if (line.starts_with("Refusing a record from 127.0.0.1:")) ++recordsRefused;
    EXPECT_EQ(recordsRefused, std::size(cases));
    EXPECT_FALSE(fs::exists(root + "/out/saved.png"));
    EXPECT_FALSE(fs::exists(root + "/save/new-nul.png"));
    EXPECT_EQ(LinesWith("Caching font " + root + "/out").size(), 0u);
}

// The stage meets the system call filter this test runs under (tests/support/without_openat2
// runs this whole program a second time): what holds here holds for the walk too.
TEST_F(FileAccess, TheStageRunsUnderThisProcesssSystemCallFilter) {
    auto seccompOf = [](const std::string& status) {
        std::ifstream in(status);
        std::string line;
        while (std::getline(in, line))
            if (line.starts_with("Seccomp:")) return line;
        return std::string("no Seccomp line in ") + status;
    };
    EXPECT_EQ(seccompOf("/proc/" + std::to_string(stage->Stage().Pid()) + "/status"),
              seccompOf("/proc/self/status"));
}

// Values the stage cannot use stop it at start with status 1, naming the variable and value.
TEST(FileAccessStart, UnusableFoldersStopTheStage) {
    struct Case {
        std::string setting;
        std::string error;
    };
    const Case cases[] = {
        {"LUMRA_MEDIA_DIRS=/no/such/folder",
         "LUMRA_MEDIA_DIRS=\"/no/such/folder\": /no/such/folder: no such file or directory"},
        {"LUMRA_MEDIA_DIRS=/tmp::/usr",
         "LUMRA_MEDIA_DIRS=\"/tmp::/usr\": an empty folder name between colons"},
        {"LUMRA_SAVE_DIR=/etc/hostname",
         "LUMRA_SAVE_DIR=\"/etc/hostname\": /etc/hostname: not a directory"},
    };
    for (const Case& c : cases) {
        RunResult run = test::Run({"/usr/bin/env", c.setting, LumraPath(), "--start", "--bind",
                                   "127.0.0.1:" + std::to_string(FreeLoopbackPort())});
        EXPECT_EQ(run.status, 1) << c.setting;
        EXPECT_EQ(run.err, c.error + "\n") << c.setting;
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
}  // namespace lumra::test
