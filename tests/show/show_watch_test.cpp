// The show file read again when it changes on disk, written in place or replaced by a rename, with
// standby kept on the cue of the same name. Each change is awaited through the watch's call.

#include "show/show_watch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "cli/cue.h"
#include "show/show.h"

namespace lumra {
namespace {

// Generous: the limit only costs time when the test fails.
constexpr auto kChangeWait = std::chrono::seconds(20);

class ShowWatchTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lumra-show-watch-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir = pattern;
        file = dir + "/show.txt";
        write(file, "-t one # one\n-t two # two\n-t three # three\n");
        Result<CueList> list = ReadCueList(file, WordsInFolder);
        ASSERT_TRUE(list);
        show = std::make_shared<Show>(std::move(*list));
        Result<std::unique_ptr<ShowWatch>> started =
            ShowWatch::Start(file, WordsInFolder, [this](Result<CueList> list) {
                if (list) show->Replace(*list);
                std::lock_guard lock(mutex);
                changes.push_back(std::move(list));
                changed.notify_all();
            });
        ASSERT_TRUE(started) << started.error().text;
        watch = std::move(*started);
    }
    void TearDown() override {
        watch.reset();
        std::filesystem::remove_all(dir);
    }

    static void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    // The next list the watch read.
    Result<CueList> nextChange() {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, kChangeWait, [this] { return !changes.empty(); }))
            return Failure("no change seen");
        Result<CueList> list = std::move(changes.front());
        changes.pop_front();
        return list;
    }

    std::vector<std::string> names() {
        std::vector<std::string> names;
        for (const Cue& cue : show->State().List.Cues) names.push_back(cue.Name);
        return names;
    }

    std::string dir, file;
    std::shared_ptr<Show> show;
    std::unique_ptr<ShowWatch> watch;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Result<CueList>> changes;
};

TEST_F(ShowWatchTest, KeepsStandbyByNameThroughEditsAndReplacements) {
    ASSERT_TRUE(show->Standby(1));  // "two"

    // Written in place, a cue inserted above: standby follows "two".
    write(file, "-t zero # zero\n-t one # one\n-t two # two\n-t three # three\n");
    ASSERT_TRUE(nextChange());
    EXPECT_EQ(names(), (std::vector<std::string>{"zero", "one", "two", "three"}));
    EXPECT_EQ(show->State().Standby, 2u);

    // As editors save: a new file renamed over the old one. Another file of the folder changing
    // first reads nothing: the first list read is the new one.
    write(dir + "/notes.txt", "not the show");
    write(dir + "/.show.txt.swp", "-t zero # zero\n-t two # two\n");
    ASSERT_EQ(std::rename((dir + "/.show.txt.swp").c_str(), file.c_str()), 0);
    ASSERT_TRUE(nextChange());
    EXPECT_EQ(names(), (std::vector<std::string>{"zero", "two"}));
    EXPECT_EQ(show->State().Standby, 1u);

    // "two" gone: standby stays at its place.
    write(file, "-t zero # zero\n-t 2 # deux\n-t three # three\n");
    ASSERT_TRUE(nextChange());
    EXPECT_EQ(show->State().Standby, 1u);
    EXPECT_EQ(show->State().List.Cues[1].Name, "deux");
}

TEST_F(ShowWatchTest, AFileThatCannotBeReadLeavesTheList) {
    write(file, std::string((1 << 20) + 1, '#'));  // over the limit of 1 MiB
    Result<CueList> refused = nextChange();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find(file), std::string::npos) << refused.error().text;
    EXPECT_EQ(names(), (std::vector<std::string>{"one", "two", "three"}));
}

// What the watch calls belongs to its owner (the stage's show): once the watch has ended, its
// thread, even one left inside a reading, holds none of it.
TEST(ShowWatchEnd, LetsGoOfWhatItCalls) {
    char pattern[] = "/tmp/lumra-show-watch-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    std::string dir = pattern;
    auto owned = std::make_shared<int>(0);
    Result<std::unique_ptr<ShowWatch>> watch =
        ShowWatch::Start(dir + "/show.txt", WordsInFolder, [owned](Result<CueList>) { ++*owned; });
    ASSERT_TRUE(watch) << watch.error().text;
    EXPECT_EQ(owned.use_count(), 2);
    watch->reset();
    EXPECT_EQ(owned.use_count(), 1);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumra
