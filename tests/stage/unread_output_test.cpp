// The stage with standard error and output on pipes nobody reads (a stalled supervisor, a pager
// left alone): it goes on painting and taking records, and once the pipes are read again every
// line is there.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/stage.h"

namespace lumra::test {
namespace {

// Records that log one numbered line each and change nothing on the stage (an rm whose tag names
// nothing); every 100th is a redraw, which also speaks on standard output.
void sendNumbered(StageFixture& stage, int from, int count, size_t padding,
                  std::vector<std::string>& logged) {
    for (int n = from; n < from + count; ++n) {
        Event record;
        if (n % 100 == 99) {
            record.Code = kCodeRedraw;
            logged.push_back(" ");  // no command word names it, and it has no path
        } else {
            record.Code = kCodeRm;
            record.Tag = "nothing";
            record.ImageURI =
                "/unread-output/" + std::to_string(n) + "/" + std::string(padding, 'p');
            logged.push_back("rm " + record.ImageURI);
        }
        stage.Send(record);
    }
}

TEST(UnreadOutput, TheStagePaintsOnAndNoLineIsLost) {
    StageFixture stage;  // read until it listens; from here on nobody reads its pipes
    stage.Client({"--bgc", "000000"}, "clear");
    stage.Client({}, "hide");
    stage.Client({"-t", "MMM", "--fs", "80", "--fc", "00ff00", "-p", "center", "-e", "pulse", "-d",
                  "60", "--ds", "100"});
    int first = 0;
    stage.SaveUntil([&](const Picture& p) {
        first = MaxGreen(p);
        return first > 0;
    });

    // 3,000 records log far more than the pipe takes, and less than the stage holds for a reader
    // that stops: the save behind them is carried out and the pulse has moved on.
    std::vector<std::string> logged;
    sendNumbered(stage, 0, 3000, 100, logged);
    stage.SaveUntil([&](const Picture& p) { return MaxGreen(p) > 0 && MaxGreen(p) != first; });

    // Past what the stage holds, it stops taking records until the reader reads again: then
    // they are all carried out, and the quit after them.
    sendNumbered(stage, 3000, 3000, 480, logged);
    EXPECT_EQ(stage.Quit(), 0);

    std::vector<std::string> lines = stage.Stage().ErrLines();
    std::vector<std::string> numbered;
    for (const std::string& line : lines)
        if (line.rfind("rm /unread-output/", 0) == 0 || line == " ") numbered.push_back(line);
    ASSERT_EQ(numbered.size(), logged.size()) << stage.Stage().Err().substr(0, 2000);
    // Each once. Records on connections of their own may overtake one another by a few (the
    // intake holds a whole record only briefly for an earlier connection); the writer's own order
    // is its unit test's.
    std::sort(numbered.begin(), numbered.end());
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(numbered, logged);
    EXPECT_EQ(stage.Stage().Out(), [] {
        std::string redraws;
        for (int i = 0; i < 60; ++i) redraws += "redraw";
        return redraws;
    }());
}

}  // namespace
}  // namespace lumra::test
