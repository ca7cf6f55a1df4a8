// Each media limit of the stage where it bites: a record or file just over it is refused with
// the one log line that names the limit, and the next cue is still carried out. The figures are
// written out here: a test that read the constants would follow them wherever they went.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/hostile_files.h"
#include "tests/support/stage.h"

namespace lumra::test {
namespace {

namespace fs = std::filesystem;

// A record that shows `text` (nothing when empty) and names itself by `marker` in the log.
Event cue(const std::string& marker, const std::string& text = "") {
    Event event;
    event.Code = kCodeNone;
    event.ImageURI = marker;
    event.Text = text;
    event.FontSize = 30;  // the client's default
    return event;
}

// A copy of the font file this build compiles in as FreeSans, grown to `bytes` with a hole.
std::string grownFont(const std::string& path, uintmax_t bytes) {
    fs::copy_file(LUMRA_FREESANS_FILE, path);
    fs::resize_file(path, bytes);
    return path;
}

// The 33 bytes of a PNG's signature and header chunk, declaring `width` x `height`.
std::string pngHeader(uint32_t width, uint32_t height) {
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (uint32_t side : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(side >> shift);
    bytes += std::string("\x08\x06\0\0\0\0\0\0\0", 9);  // depth, RGBA, methods, CRC
    return bytes;
}

struct Row {
    const char* name;
    // Makes what the row needs in `dir` and returns the records, in order.
    std::function<std::vector<Event>(const std::string& dir)> records;
    // Log lines (parts of them) that must appear, and how often.
    std::vector<std::pair<std::string, size_t>> expected;
};

const Row rows[] = {
    {"TextOver4096Bytes",
     [](const std::string&) {
         Event fits = cue("/text-4096", std::string(4096, 'x'));
         fits.FontSize = 8;
         Event over = cue("/text-4097", std::string(4097, 'x'));
         over.FontSize = 8;
         return std::vector<Event>{fits, over};
     },
     {{"Text of 4097 bytes refused: over the limit of 4096 bytes", 1},
      {"Text of 4096 bytes refused", 0}}},
    {"FontSizeBeyond1024",
     [](const std::string&) {
         std::vector<Event> records;
         for (int64_t size : {1024, 1025, -1025}) {
             records.push_back(cue("/size-" + std::to_string(size), "A"));
             records.back().FontSize = size;
         }
         return records;
     },
     {{"Font size 1025 refused: over the limit of 1024", 1},
      {"Font size -1025 refused: over the limit of 1024", 1},
      {"Font size 1024 refused", 0}}},
    {"TextOver8Megapixels",
     [](const std::string&) {
         Event wide = cue("/wide", std::string(40, 'W'));
         wide.FontSize = 1000;  // about 24,000 x 1,150 pixels
         return std::vector<Event>{wide};
     },
     {{"pixels is over the limit of 8000000 pixels", 1}}},
    {"PictureOver64Megapixels",
     [](const std::string& dir) {
         WriteBytes(dir + "/large.png", pngHeader(8001, 8000));
         return std::vector<Event>{cue(dir + "/large.png")};
     },
     {{"picture of 8001 x 8000 pixels refused: over the limit of 64000000 pixels", 1}}},
    {"PictureFileOver128MiB",
     [](const std::string& dir) {
         WritePicture(dir + "/padded.png", 10, 10, {0, 0, 255, 255});
         fs::resize_file(dir + "/padded.png", (uintmax_t{128} << 20) + 1);
         return std::vector<Event>{cue(dir + "/padded.png")};
     },
     {{"picture file refused, 134217729 bytes is over the limit of 134217728", 1}}},
    {"FontFileOver64MiB",
     [](const std::string& dir) {
         Event text = cue("/font-file", "A");
         text.Font = grownFont(dir + "/big.ttf", (uintmax_t{64} << 20) + 1);
         return std::vector<Event>{text};
     },
     {{"big.ttf\" refused, 67108865 bytes is over the limit of 67108864", 1}}},
    // Three font files of 48 MiB: held together they pass 128 MiB, so the first is let go and
    // opened again when it is asked for once more.
    {"FontFilesHeldOver128MiB",
     [](const std::string& dir) {
         std::vector<Event> records;
         for (const char* name : {"a", "b", "c", "a"}) {
             records.push_back(cue(std::string("/held-") + name, "A"));
             std::string path = dir + "/" + name + ".ttf";
             records.back().Font = fs::exists(path) ? path : grownFont(path, uintmax_t{48} << 20);
         }
         return records;
     },
     {}},
    // 130 sizes of one built-in font beside the bar's and the title's: the least recently used
    // ones are let go, and the first size is opened again.
    {"MoreThan128Fonts",
     [](const std::string&) {
         std::vector<Event> records;
         for (int64_t size = 10; size < 140; ++size) {
             records.push_back(cue("/fonts-" + std::to_string(size), "A"));
             records.back().Font = "FreeSans";
             records.back().FontSize = size;
         }
         records.push_back(cue("/fonts-again", "A"));
         records.back().Font = "FreeSans";
         records.back().FontSize = 10;
         return records;
     },
     {}},
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class MediaLimitTest : public testing::TestWithParam<Row> {};

TEST_P(MediaLimitTest, RefusedWithItsReasonAndTheStageGoesOn) {
    StageFixture stage;
    std::vector<Event> records = GetParam().records(stage.Dir());
    // One at a time: each is awaited in the log (received) before the next goes, so that they
    // are carried out in order.
    for (const Event& record : records) {
        stage.Send(record);
        ASSERT_TRUE(stage.WaitForCount(record.ImageURI, 1)) << stage.Stage().Err();
    }
    // The last is carried out once a save after it has been.
    stage.Save();
    for (const auto& [text, count] : GetParam().expected)
        EXPECT_EQ(stage.CountLines(text), count) << text << "\n" << stage.Stage().Err();
    std::string name = GetParam().name;
    if (name == "FontFilesHeldOver128MiB") {
        // "Caching font <dir>/a.ttf:30" twice: let go after c.ttf, opened again.
        EXPECT_EQ(stage.CountLines("Caching font " + stage.Dir() + "/a.ttf:30"), 2u)
            << stage.Stage().Err().substr(stage.Stage().Err().find("/held-"));
        EXPECT_EQ(stage.CountLines("Caching font " + stage.Dir() + "/c.ttf:30"), 1u);
    }
    if (name == "MoreThan128Fonts") {
        size_t first = 0;
        for (const std::string& line : stage.Stage().ErrLines())
            if (line.starts_with("Caching font ") && line.ends_with("FreeSans.ttf:10")) ++first;
        EXPECT_EQ(first, 2u) << "the first size was not let go and opened again";
    }
    EXPECT_EQ(stage.Quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, MediaLimitTest, testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumra::test
