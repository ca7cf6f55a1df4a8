// The journal of the view: the entries a stage writes read back into the view they built; a file
// cut at any byte or with a byte changed read up to its first bad entry; the rules by which the
// view drops records (clear, rm, a full canvas, effects that are over); and the writer, which
// keeps the latest view through a full queue, stays bounded and survives a damaged file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "prop/clock.h"
#include "stage/journal.h"
#include "stage/journal_file.h"

namespace lumra {
namespace {

constexpr int64_t kSecond = 1'000'000'000;
// A wall-clock time well inside any test's run: effects begun then are not over yet.
const int64_t kNow = SystemClock().NowNanos();

TakenRecord shown(std::string text, std::string tag = "", int32_t code = kCodeNone,
                  int64_t began = kNow) {
    TakenRecord taken;
    taken.Record.Code = code;
    taken.Record.Text = std::move(text);
    taken.Record.Tag = std::move(tag);
    taken.Record.Delay = 10;
    taken.Record.DimSpeed = 5;
    taken.Began = began;
    return taken;
}

TakenRecord command(int32_t code, std::string tag = "", std::string background = "") {
    TakenRecord taken;
    taken.Record.Code = code;
    taken.Record.Tag = std::move(tag);
    taken.Record.BgColor = std::move(background);
    taken.Began = kNow;
    return taken;
}

std::vector<uint8_t> journalOf(const std::vector<JournalEntry>& entries) {
    std::vector<uint8_t> file(kJournalMagic.begin(), kJournalMagic.end());
    for (const JournalEntry& entry : entries) {
        Result<std::vector<uint8_t>> payload = EncodeEntry(entry);
        EXPECT_TRUE(payload) << payload.error().text;
        AppendFramed(file, *payload);
    }
    return file;
}

std::vector<std::string> textsOf(const JournalView& view) {
    std::vector<std::string> texts;
    for (const TakenRecord& taken : view.Shown) texts.push_back(taken.Record.Text);
    return texts;
}

// A view with every kind of entry: background, hidden status bar, random places, a picture,
// an effect, a standby.
std::vector<JournalEntry> composed() {
    TakenRecord scattered = shown("star");
    scattered.Record.Position = "random";
    scattered.Record.Multiply = 2;
    scattered.Record.ImageURI = "/pictures/star.png";
    scattered.Pictured = true;
    scattered.Places.Images = {{1, 2}, {-3, 4}, {2147483647, -2147483647 - 1}};
    scattered.Places.Texts = {{5, 6}, {7, 8}, {9, 10}};
    TakenRecord line = shown("");
    line.Record.Points = {0, 0, 640, 480};
    line.Record.FontColor = "ff0000";
    return {command(kCodeClear, "", "003300"),
            command(kCodeHide),
            shown("hello", "a"),
            scattered,
            line,
            shown("pulse", "", kCodePulse),
            StandbyPlace{.File = "/shows/show.txt", .Index = 3}};
}

TEST(JournalFile, EntriesReadBackIntoTheViewTheyBuilt) {
    std::vector<JournalEntry> entries = composed();
    JournalRead read = ReadJournal(journalOf(entries));
    EXPECT_EQ(read.Found, JournalRead::Damage::None);
    EXPECT_EQ(read.Entries, entries.size());
    EXPECT_EQ(read.DroppedBytes, 0u);
    JournalView expected;
    for (const JournalEntry& entry : entries) expected.Apply(entry);
    EXPECT_EQ(read.View, expected);
    EXPECT_EQ(read.View.Background, "003300");
    EXPECT_TRUE(read.View.StatusBarHidden);
    ASSERT_EQ(read.View.Shown.size(), 4u);
    EXPECT_EQ(read.View.Shown[1], std::get<TakenRecord>(entries[3]));  // places and flag whole
    EXPECT_EQ(read.View.Standby, (StandbyPlace{.File = "/shows/show.txt", .Index = 3}));
    // The view's own entries build the same view again: a fresh file loses nothing.
    EXPECT_EQ(ReadJournal(journalOf(expected.Entries())).View, expected);
}

TEST(JournalFile, EveryCutKeepsTheWholeEntriesBeforeIt) {
    std::vector<JournalEntry> entries = composed();
    std::vector<uint8_t> file = journalOf(entries);
    // Where each entry ends, and the view built by the entries before each end.
    std::vector<size_t> ends;
    {
        std::vector<uint8_t> grown(kJournalMagic.begin(), kJournalMagic.end());
        for (const JournalEntry& entry : entries) {
            AppendFramed(grown, *EncodeEntry(entry));
            ends.push_back(grown.size());
        }
    }
    for (size_t cut = 0; cut < file.size(); ++cut) {
        JournalRead read = ReadJournal(std::span(file).first(cut));
        size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= cut) ++whole;
        JournalView expected;
        for (size_t i = 0; i < whole; ++i) expected.Apply(entries[i]);
        ASSERT_EQ(read.Entries, whole) << "cut at " << cut;
        ASSERT_EQ(read.View, expected) << "cut at " << cut;
        ASSERT_EQ(read.GoodBytes + read.DroppedBytes, cut);
        bool atEnd = cut == kJournalMagic.size() || (whole > 0 && ends[whole - 1] == cut);
        ASSERT_EQ(read.Found, atEnd ? JournalRead::Damage::None : JournalRead::Damage::TornTail)
            << "cut at " << cut;
    }
}

TEST(JournalFile, AChangedByteStopsTheReadingAtItsEntry) {
    std::vector<JournalEntry> entries = composed();
    std::vector<uint8_t> file = journalOf(entries);
    std::vector<size_t> starts;
    {
        std::vector<uint8_t> grown(kJournalMagic.begin(), kJournalMagic.end());
        for (const JournalEntry& entry : entries) {
            starts.push_back(grown.size());
            AppendFramed(grown, *EncodeEntry(entry));
        }
    }
    for (size_t at = 0; at < file.size(); ++at) {
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            std::vector<uint8_t> damaged = file;
            damaged[at] ^= flip;
            JournalRead read = ReadJournal(damaged);
            if (at < kJournalMagic.size()) {
                ASSERT_EQ(read.Found, JournalRead::Damage::NotJournal);
                ASSERT_TRUE(read.View.Empty());
                continue;
            }
            size_t entry = 0;
            while (entry + 1 < starts.size() && starts[entry + 1] <= at) ++entry;
            JournalView expected;
            for (size_t i = 0; i < entry; ++i) expected.Apply(entries[i]);
            // A changed length may claim more bytes than are left: a torn tail, read the same.
            ASSERT_NE(read.Found, JournalRead::Damage::None) << "byte " << at;
            ASSERT_EQ(read.Entries, entry) << "byte " << at;
            ASSERT_EQ(read.View, expected) << "byte " << at;
        }
    }
}

TEST(JournalFile, MalformedFilesAreReadSafely) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        JournalRead::Damage found;
    };
    std::vector<uint8_t> magic(kJournalMagic.begin(), kJournalMagic.end());
    auto withFrame = [&](uint32_t length, std::vector<uint8_t> payload, bool goodCrc) {
        std::vector<uint8_t> file = magic;
        uint32_t crc = goodCrc ? Crc32(payload) : 0;
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(length >> (8 * i)));
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(crc >> (8 * i)));
        file.insert(file.end(), payload.begin(), payload.end());
        return file;
    };
    std::vector<uint8_t> manyPlaces = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 101};
    std::vector<Case> cases = {
        {"empty file", {}, JournalRead::Damage::TornTail},
        {"another file", {'P', 'N', 'G'}, JournalRead::Damage::NotJournal},
        {"zero length", withFrame(0, {}, true), JournalRead::Damage::BadEntry},
        {"huge length", withFrame(0xFFFFFFFF, {1}, true), JournalRead::Damage::BadEntry},
        {"unknown kind", withFrame(1, {9}, true), JournalRead::Damage::BadEntry},
        {"bad checksum", withFrame(1, {2}, false), JournalRead::Damage::BadEntry},
        {"short standby", withFrame(3, {2, 0, 0}, true), JournalRead::Damage::BadEntry},
        {"too many places", withFrame(11, manyPlaces, true), JournalRead::Damage::BadEntry},
        {"record not a stream", withFrame(12, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}, true),
         JournalRead::Damage::BadEntry},
        {"unknown flag", withFrame(12, {1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}, true),
         JournalRead::Damage::BadEntry},
    };
    for (const Case& c : cases) {
        JournalRead read = ReadJournal(c.bytes);
        EXPECT_EQ(read.Found, c.found) << c.name;
        EXPECT_TRUE(read.View.Empty()) << c.name;
        EXPECT_EQ(read.Entries, 0u) << c.name;
    }
}

TEST(JournalView, DropsRecordsAsTheCanvasDoes) {
    struct Case {
        const char* name;
        std::vector<JournalEntry> entries;
        std::vector<std::string> shown;
    };
    std::vector<Case> cases = {
        {"clear drops what came before",
         {shown("a"), command(kCodeClear, "", "000000"), shown("b")},
         {"b"}},
        {"rm drops the first with the tag",
         {shown("a", "t"), shown("b", "t"), shown("c"), command(kCodeRm, "t")},
         {"b", "c"}},
        {"rm passes over a pulse that is over",
         {shown("a", "t", kCodePulse, kNow - 60 * kSecond), shown("b", "t"), command(kCodeRm, "t")},
         {"a"}},
        {"rm of the empty tag drops everything",
         {shown("a", "t"), shown("b"), command(kCodeRm)},
         {}},
        {"rm of a tag nobody has", {shown("a", "t"), command(kCodeRm, "u")}, {"a"}},
        {"commands that change nothing",
         {shown("a"), command(kCodeSave), command(kCodeRedraw), command(kCodeQuit)},
         {"a"}},
    };
    for (const Case& c : cases) {
        JournalView view;
        for (const JournalEntry& entry : c.entries) view.Apply(entry);
        EXPECT_EQ(textsOf(view), c.shown) << c.name;
    }
}

TEST(JournalView, AFullCanvasDropsItsBottomRecordAfterThoseThatAreOver) {
    JournalView view;
    view.Apply(shown("over", "", kCodePulse, kNow - 60 * kSecond));
    for (size_t i = 1; i < kMaxJournalShown; ++i) view.Apply(shown(std::to_string(i)));
    view.Apply(shown("next"));  // the pulse that is over makes room
    ASSERT_EQ(view.Shown.size(), kMaxJournalShown);
    EXPECT_EQ(view.Shown.front().Record.Text, "1");
    view.Apply(shown("last"));  // all alive: the bottom one goes
    ASSERT_EQ(view.Shown.size(), kMaxJournalShown);
    EXPECT_EQ(view.Shown.front().Record.Text, "2");
    EXPECT_EQ(view.Shown.back().Record.Text, "last");
}

TEST(JournalView, EffectsAreOverWhenTheirTimeAndStepsHavePassed) {
    struct Case {
        const char* name;
        int32_t code;
        int64_t delay;
        int64_t step;
        int64_t since;  // nanoseconds from its start
        bool over;
    };
    const int64_t frame = kSecond / kJournalFadeFrameRate;
    std::vector<Case> cases = {
        {"pulse within its time", kCodePulse, 10, 3, 10 * kSecond, false},
        {"pulse past its time", kCodePulse, 10, 3, 10 * kSecond + 1, true},
        {"fade still stepping", kCodeFadeOut, 2, 3, 2 * kSecond + 85 * frame, false},
        {"fade past its 85 steps", kCodeFadeOut, 2, 3, 2 * kSecond + 85 * frame + 1, true},
        {"fade that never steps", kCodeFadeOut, 2, 0, 1000 * kSecond, false},
        {"no effect", kCodeNone, 0, 3, 1000 * kSecond, false},
        {"a delay of centuries", kCodePulse, INT64_MAX, 3, 1000 * kSecond, false},
        {"a negative delay", kCodePulse, INT64_MIN, 3, 0, true},
    };
    for (const Case& c : cases) {
        TakenRecord taken = shown("x", "", c.code, 0);
        taken.Record.Delay = c.delay;
        taken.Record.DimSpeed = c.step;
        EXPECT_EQ(EffectOver(taken, c.since), c.over) << c.name;
    }
}

class JournalWriterTest : public testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/lumra-journal-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string file() const { return folder + "/" + Journal::kFileName; }

    std::string folder;
};

TEST_F(JournalWriterTest, AViewWrittenIsTheViewReadAtTheNextStart) {
    JournalView expected;
    {
        std::unique_ptr<Journal> journal = Journal::Open(folder);
        ASSERT_NE(journal, nullptr);
        EXPECT_TRUE(journal->Restored().Empty());
        for (const JournalEntry& entry : composed()) {
            expected.Apply(entry);
            if (const auto* standby = std::get_if<StandbyPlace>(&entry))
                journal->Standby(*standby);
            else
                journal->Took(std::get<TakenRecord>(entry));
        }
        journal->EndOfRound();
        ASSERT_TRUE(journal->Finish(std::chrono::seconds(10)));
        // A journal that ends without a quit (kill -9) keeps what it was handed: the next start
        // reads the same file.
    }
    std::unique_ptr<Journal> again = Journal::Open(folder);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Restored(), expected);
}

TEST_F(JournalWriterTest, AFloodKeepsTheLatestViewAndTheFileStaysBounded) {
    JournalView expected;
    {
        std::unique_ptr<Journal> journal = Journal::Open(folder);
        ASSERT_NE(journal, nullptr);
        // More than the queue holds and more than a file takes before it is written fresh,
        // handed over in rounds as a frame loop would, without waiting for the writer.
        for (int round = 0; round < 40; ++round) {
            for (int i = 0; i < 1000; ++i) {
                TakenRecord taken = i == 0 ? command(kCodeClear, "", std::to_string(round))
                                           : shown(std::to_string(round * 1000 + i));
                expected.Apply(taken);
                journal->Took(taken);
            }
            journal->EndOfRound();
        }
        ASSERT_TRUE(journal->Finish(std::chrono::seconds(30)));
    }
    std::unique_ptr<Journal> again = Journal::Open(folder);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Restored(), expected);
    // Written fresh at start (on the writer's thread, so once what it was handed is written), it
    // holds the view and no more.
    ASSERT_TRUE(again->Finish(std::chrono::seconds(30)));
    EXPECT_LT(std::filesystem::file_size(file()), 64u << 10);
}

TEST_F(JournalWriterTest, ADamagedFileIsKeptAsideAndTheRestKept) {
    std::vector<JournalEntry> entries = composed();
    std::vector<uint8_t> bytes = journalOf(entries);
    bytes.back() ^= 0x55;  // the last entry (the standby) is damaged
    {
        std::ofstream out(file(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
    std::unique_ptr<Journal> journal = Journal::Open(folder);
    ASSERT_NE(journal, nullptr);
    JournalView expected;
    for (size_t i = 0; i + 1 < entries.size(); ++i) expected.Apply(entries[i]);
    EXPECT_EQ(journal->Restored(), expected);
    EXPECT_TRUE(std::filesystem::exists(file() + ".damaged"));
    // The file in its place is whole again, once the writer's first job is done: what was read
    // of the damaged one.
    ASSERT_TRUE(journal->Finish(std::chrono::seconds(10)));
    std::ifstream in(file(), std::ios::binary);
    std::vector<uint8_t> fresh((std::istreambuf_iterator<char>(in)), {});
    JournalRead read = ReadJournal(fresh);
    EXPECT_EQ(read.Found, JournalRead::Damage::None);
    EXPECT_EQ(read.View, expected);
}

TEST_F(JournalWriterTest, AFolderThatCannotBeMadeMeansNoJournal) {
    std::string blocked = folder + "/file";
    std::ofstream(blocked) << "x";
    EXPECT_EQ(Journal::Open(blocked + "/state"), nullptr);
}

TEST_F(JournalWriterTest, AFileThatCannotBeWrittenLeavesTheJournalRunning) {
    // A folder where the file's fresh copy cannot be made: a folder in its place.
    std::filesystem::create_directory(file() + ".new");
    std::unique_ptr<Journal> journal = Journal::Open(folder);
    ASSERT_NE(journal, nullptr);
    journal->Took(shown("a"));
    journal->EndOfRound();
    EXPECT_TRUE(journal->Finish(std::chrono::seconds(10)));
    // Once it can be written, the next try after kRetryEvery writes the whole view.
    std::filesystem::remove(file() + ".new");
    journal->Took(shown("b"));
    std::this_thread::sleep_for(
        Journal::kRetryEvery);  // the retry's own pace, not a wait for a result
    journal->EndOfRound();
    ASSERT_TRUE(journal->Finish(std::chrono::seconds(10)));
    journal.reset();
    std::unique_ptr<Journal> again = Journal::Open(folder);
    EXPECT_EQ(textsOf(again->Restored()), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace lumra
