// A running stage against records and files that ask for too much: lines far outside the window,
// huge texts and font sizes, pictures whose headers declare gigapixels or hide a huge frame from
// a careless reader, SVG, FIFOs in place of files, a large photo multiplied, a panorama wider
// than a texture, a font size per record, long values multiplied. Each is carried out or refused,
// the stage's memory (and, where a row says so, its log) stays bounded, and the next cue is shown.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "event/event.h"
#include "tests/support/hostile_files.h"
#include "tests/support/stage.h"

namespace lumra::test {
namespace {

// Generous: every fault here cost hundreds of megabytes or gigabytes; a sane record a few. A
// sanitizer build's own stage is held to a wider bound (LUMRA_MEDIA_MEMORY_BOUND_MIB).
constexpr int64_t kMemoryBoundMiB = 128;
#ifndef LUMRA_MEDIA_MEMORY_BOUND_MIB
#define LUMRA_MEDIA_MEMORY_BOUND_MIB kMemoryBoundMiB
#endif
const int64_t memoryBoundKiB =
    (OwnStage() ? LUMRA_MEDIA_MEMORY_BOUND_MIB : kMemoryBoundMiB) * 1024;

struct Row {
    const char* name;
    // Makes the files the row needs in `dir` and returns the records to send.
    std::function<std::vector<Event>(const std::string& dir)> records;
    // When not 0: how much the log may grow from the records to the next cue, both included.
    size_t maxLogBytes = 0;
};

Event media(const std::string& marker) {
    Event event;
    event.Code = kCodeNone;
    event.ImageURI = marker;  // a path that names the record in the log
    return event;
}

const Row rows[] = {
    {"LineFarOutsideMultiplied",
     [](const std::string& dir) {
         Event e = media(dir + "/line");
         e.Points = {0, 0, 100000000, 1};
         e.Multiply = 99;
         return std::vector<Event>{e};
     }},
    {"HugeFontSize",
     [](const std::string& dir) {
         Event e = media(dir + "/font-size");
         e.Text = "WW";
         e.FontSize = 12000;
         e.Multiply = 3;
         return std::vector<Event>{e};
     }},
    {"TextWiderThanATexture",
     [](const std::string& dir) {
         Event e = media(dir + "/wide-text");
         e.Text = std::string(400, 'W');
         e.FontSize = 300;
         return std::vector<Event>{e};
     }},
    {"MegabyteTextMultiplied",
     [](const std::string& dir) {
         Event e = media(dir + "/long-text");
         // Just inside what a record may take; far over what a text may.
         e.Text = std::string(1'000'000, 'x');
         e.FontSize = 12;
         e.Multiply = 99;
         return std::vector<Event>{e};
     }},
    {"PngDeclaringGigapixels",
     [](const std::string& dir) {
         WriteBytes(dir + "/huge.png", HugePng());
         Event e = media(dir + "/huge.png");
         e.Multiply = 9;
         return std::vector<Event>{e};
     }},
    {"GifFrameDeclaringGigapixels",
     [](const std::string& dir) {
         WriteBytes(dir + "/huge.gif", HugeGif());
         return std::vector<Event>{media(dir + "/huge.gif")};
     }},
    // Pictures whose header a reader could take for a small one while the decoder makes a
    // huge frame.
    {"GifFrameAfterAJunkByte",
     [](const std::string& dir) {
         WriteBytes(dir + "/junk.gif", JunkByteGif());
         return std::vector<Event>{media(dir + "/junk.gif")};
     }},
    {"GifFrameInsideAnotherFramesData",
     [](const std::string& dir) {
         WriteBytes(dir + "/hidden.gif", HiddenFrameGif());
         return std::vector<Event>{media(dir + "/hidden.gif")};
     }},
    {"JpegFrameBehindADroppedPair",
     [](const std::string& dir) {
         WriteBytes(dir + "/hidden.jpg", HiddenFrameJpeg());
         return std::vector<Event>{media(dir + "/hidden.jpg")};
     }},
    {"PpmWidthEndingAtAHash",
     [](const std::string& dir) {
         WriteBytes(dir + "/hash.ppm", HashAfterWidthPpm());
         return std::vector<Event>{media(dir + "/hash.ppm")};
     }},
    // A 1024-point title is far wider than the window; each record keeps what shows.
    {"TextsFarLargerThanTheWindow",
     [](const std::string& dir) {
         std::vector<Event> records;
         for (int i = 0; i < 12; ++i) {
             Event e = media(dir + "/big-text-" + std::to_string(i));
             e.Text = "ABCDEFGHIJ0";
             e.FontSize = 1024;
             records.push_back(e);
         }
         return records;
     }},
    // A long colour, a hundred copies each with a text and a line: read and logged once.
    {"LongColourMultiplied",
     [](const std::string& dir) {
         Event e = media(dir + "/long-colour");
         e.Text = "x";
         e.Points = {0, 0, 1, 1};
         e.FontColor = std::string(10'000, 'z');
         e.Multiply = 100;
         return std::vector<Event>{e};
     },
     size_t{256} << 10},
    // A long missing path, a hundred copies: the record's log lines are bounded.
    {"LongMissingPathMultiplied",
     [](const std::string& dir) {
         Event e = media(dir + "/" + std::string(100'000, 'p'));
         e.Multiply = 99;
         return std::vector<Event>{e};
     },
     size_t{1} << 20},
    {"PpmDeclaringGigapixels",
     [](const std::string& dir) {
         WriteBytes(dir + "/huge.ppm", "P6\n99999 99999\n255\n");
         return std::vector<Event>{media(dir + "/huge.ppm")};
     }},
    {"SvgDeclaringAHugeCanvas",
     [](const std::string& dir) {
         WriteBytes(dir + "/huge.svg", HugeSvg());
         return std::vector<Event>{media(dir + "/huge.svg")};
     }},
    {"FifoAsPicture",
     [](const std::string& dir) {
         mkfifo((dir + "/fifo.png").c_str(), 0600);
         return std::vector<Event>{media(dir + "/fifo.png")};
     }},
    {"FifoAsFont",
     [](const std::string& dir) {
         mkfifo((dir + "/fifo.ttf").c_str(), 0600);
         Event e = media(dir + "/fifo-font");
         e.Text = "fifo";
         e.Font = dir + "/fifo.ttf";
         return std::vector<Event>{e};
     }},
    {"PhotoMultipliedAtRandom",
     [](const std::string& dir) {
         WritePicture(dir + "/photo.png", 4000, 3000, SDL_Color{0, 0, 255, 255});
         Event e = media(dir + "/photo.png");
         e.Position = "random";
         e.Multiply = 99;
         return std::vector<Event>{e};
     }},
    {"PanoramaWiderThanATexture",
     [](const std::string& dir) {
         WritePicture(dir + "/panorama.png", 20000, 10, SDL_Color{0, 0, 255, 255});
         return std::vector<Event>{media(dir + "/panorama.png")};
     }},
    {"AFontSizePerRecord",
     [](const std::string& dir) {
         std::vector<Event> records;
         for (int64_t size = 1; size <= 300; ++size) {
             Event e = media(dir + "/font-sizes-" + std::to_string(size));
             e.Text = "Ag";
             // Sizes that differ above the low 32 bits too: each is a key of its own.
             e.FontSize = size % 2 ? size : (size << 32) + 20;
             records.push_back(e);
         }
         return records;
     }},
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class MediaBudget : public testing::TestWithParam<Row> {};

TEST_P(MediaBudget, StageStaysBoundedAndShowsTheNextCue) {
    StageFixture stage;
    pid_t pid = stage.Stage().Pid();
    std::vector<Event> records = GetParam().records(stage.Dir());
    int64_t before = StatusField(pid, "VmRSS");
    size_t logBefore = stage.Stage().Err().size();

    // Records on one connection each may overtake each other: each is awaited in the log
    // (received) before the next goes, so that the cue after them is carried out after them.
    for (const Event& record : records) {
        size_t seen = stage.CountLines(record.ImageURI);
        stage.Send(record);
        ASSERT_TRUE(stage.WaitForCount(record.ImageURI, seen + 1)) << stage.Stage().Err();
    }
    Event cue;
    cue.Code = kCodeNone;
    cue.ImageURI = stage.Dir() + "/next-cue";
    cue.Text = "NEXT";
    cue.FontSize = 80;
    cue.FontColor = "00ff00";
    cue.Position = "center";
    stage.Send(cue);
    ASSERT_TRUE(stage.WaitForCount("GetImage: Couldn't open " + cue.ImageURI, 1))
        << "the next cue was not carried out\n"
        << stage.Stage().Err().substr(0, 20000);

    int64_t grown = StatusField(pid, "VmRSS") - before;
    EXPECT_LT(grown, memoryBoundKiB) << "resident memory grew by " << grown << " KiB";
    if (GetParam().maxLogBytes > 0) {
        size_t logged = stage.Stage().Err().size() - logBefore;
        EXPECT_LT(logged, GetParam().maxLogBytes) << "the log grew by " << logged << " bytes";
    }

    // The next cue shows: green text in the middle of the window.
    Picture shown = stage.SaveUntil([](const Picture& p) {
        return p.Count(SDL_Color{0, 255, 0, 255}, {200, 200, 400, 200}) > 100;
    });
    EXPECT_GT(shown.Count(SDL_Color{0, 255, 0, 255}, {200, 200, 400, 200}), 100);
    EXPECT_EQ(stage.Quit(), 0) << stage.Stage().Err().substr(0, 20000);
}

INSTANTIATE_TEST_SUITE_P(Hostile, MediaBudget, testing::ValuesIn(rows),
                         [](const auto& info) { return info.param.name; });

// A photo shown at random 100 times is still the photo: the saved window is blue where the
// copies lie (each fitted to the whole window here, so everywhere above the status bar).
TEST(MediaBudgetPictures, MultipliedPhotoIsShown) {
    StageFixture stage;
    WritePicture(stage.Dir() + "/photo.png", 4000, 3000, SDL_Color{0, 0, 255, 255});
    Event e = media(stage.Dir() + "/photo.png");
    e.Position = "random";
    e.Multiply = 99;
    stage.Send(e);
    Picture shown = stage.SaveUntil([](const Picture& p) {
        return p.Count(SDL_Color{0, 0, 255, 255}, {0, 0, 800, 550}) > 0;
    });
    EXPECT_EQ(shown.Count(SDL_Color{0, 0, 255, 255}, {0, 0, 800, 550}), 800 * 550);
    EXPECT_EQ(stage.Quit(), 0);
}

// A panorama wider than the largest texture a graphics driver takes (16384 pixels is common) is
// shown fitted to the window, not refused: a band 800 x 40 at the top.
TEST(MediaBudgetPictures, PanoramaIsShownFitted) {
    StageFixture stage;
    WritePicture(stage.Dir() + "/panorama.png", 20000, 1000, SDL_Color{0, 0, 255, 255});
    stage.Send(media(stage.Dir() + "/panorama.png"));
    Picture shown = stage.SaveUntil([](const Picture& p) {
        return p.Count(SDL_Color{0, 0, 255, 255}) > 0;
    });
    auto band = shown.Bounds(SDL_Color{0, 0, 255, 255});
    ASSERT_TRUE(band.has_value());
    EXPECT_EQ(band->x, 0);
    EXPECT_EQ(band->y, 0);
    EXPECT_EQ(band->w, 800);
    EXPECT_EQ(band->h, 40);
    EXPECT_EQ(stage.CountLines("GetImage: "), 2u) << "only the splash's";
    EXPECT_EQ(stage.Quit(), 0);
}

}  // namespace
}  // namespace lumra::test
