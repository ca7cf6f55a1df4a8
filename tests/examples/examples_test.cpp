// The example scripts run end to end against a real stage, and do what their comments say.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/colours.h"
#include "tests/support/stage.h"

namespace lumra::test {
namespace {

const std::string kExamples = LUMRA_EXAMPLES_DIR;

// examples/show.sh: titles, a picture, lines, scattered stars, the two effects, a save, the
// stars removed by their tag, a clear and "Fin" in red.
TEST(ExamplesTest, ShowRunsThroughAndSaves) {
    StageFixture stage;
    std::string picture = stage.Dir() + "/show.png";
    RunResult show = test::Run(
        {"/usr/bin/env", "BEAT=0.2", kExamples + "/show.sh", LumraPath(), stage.Bind(), picture},
        {.timeout = std::chrono::seconds(60)});
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(show.err, "saved " + picture + "\n");
    // Its own save shows the show: the yellow title, the picture's sunset colours, lines. The
    // stage writes it off its frame loop, so it is awaited (it appears whole, by a rename).
    std::optional<Picture> saved;
    for (int tries = 0; tries < 1000 && !saved; ++tries) {
        saved = LoadPicture(picture);
        if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(saved) << stage.Stage().Err();
    EXPECT_GT(saved->Count({0xff, 0xcc, 0x00, 255}), 1000);     // "Tonight" and the yellow rule
    EXPECT_GT(saved->Count({0x10, 0x18, 0x28, 255}), 100'000);  // the background of its clear
    EXPECT_TRUE(stage.WaitForCount("Removed \"stars\"", 1));
    // The last cue: "Fin" in red in the middle of a black stage.
    Picture last = stage.SaveUntil([](const Picture& p) {
        return p.Count(kRed, {200, 150, 400, 300}) > 1000 &&
               p.Count({0, 0, 0, 255}, {0, 0, 800, 100}) == 800 * 100;
    });
    EXPECT_EQ(stage.CountLines("Refusing"), 0u);
    EXPECT_EQ(stage.CountLines("Color "), 0u);  // every colour understood
    EXPECT_EQ(stage.Quit(), 0);
}

// examples/show-control.sh: three text lines answered OK, then OSC: a red line, removed by its
// tag, and "Curtain" pulsing.
TEST(ExamplesTest, ShowControlDrivesBothIntakes) {
    int textPort = FreeLoopbackPort();
    int oscPort = FreeLoopbackUdpPort();
    StageFixture stage({}, {"LUMRA_TEXT_BIND=127.0.0.1:" + std::to_string(textPort),
                            "LUMRA_OSC_BIND=127.0.0.1:" + std::to_string(oscPort)});
    RunResult control =
        test::Run({"/usr/bin/env", "BEAT=0.3", kExamples + "/show-control.sh",
                   "127.0.0.1:" + std::to_string(textPort), "127.0.0.1", std::to_string(oscPort)},
                  {.timeout = std::chrono::seconds(60)});
    ASSERT_EQ(control.status, 0) << control.err;
    EXPECT_EQ(control.out, "OK\nOK\nOK\n");  // nc prints the stage's answers
    EXPECT_EQ(control.err, "");              // oscsend complains of nothing
    EXPECT_TRUE(stage.WaitForCount("Removed \"line\"", 1)) << stage.Stage().Err();
    EXPECT_TRUE(stage.WaitForCount("pulse ", 1)) << stage.Stage().Err();
    EXPECT_EQ(stage.CountLines("Refusing"), 0u);
    // The three OSC cues came through: the line's record, its removal, the curtain.
    EXPECT_EQ(stage.CountLines("rm "), 1u);
    EXPECT_EQ(stage.Quit(), 0);
}

// The lines of `text` between the line `first` and the next empty line, indentation removed.
std::vector<std::string> block(const std::string& text, const std::string& first) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        std::string bare = std::regex_replace(line, std::regex("^\\s+"), "");
        if (!inside) {
            inside = bare == first;
            continue;
        }
        if (bare.empty()) break;
        lines.push_back(bare);
    }
    return lines;
}

// Every client example of the man page and of the README's client block and show-control
// section, as typed (the stage's addresses swapped for the test stage's), against one stage:
// each ends with status 0, a text line is answered OK, and the files they save are written.
TEST(ExamplesTest, PagesExamplesRun) {
    std::string manSource = std::filesystem::temp_directory_path() /
                            ("lumra-examples-" + std::to_string(getpid()) + ".1");
    RunResult made =
        test::Run({"/bin/sh", std::string(LUMRA_SOURCE_DIR) + "/packaging/make-manpage.sh",
                   LumraPath(), manSource});
    ASSERT_EQ(made.status, 0) << made.err;
    RunResult man =
        test::Run({"/usr/bin/env", "MANWIDTH=250", "man", "--nh", "--nj", "-l", manSource});
    std::filesystem::remove(manSource);
    ASSERT_EQ(man.status, 0) << man.err;
    std::vector<std::string> examples = block(man.out, "EXAMPLES");
    ASSERT_GE(examples.size(), 10u) << man.out;

    std::ifstream readmeFile(std::string(LUMRA_SOURCE_DIR) + "/README.md");
    std::string readme((std::istreambuf_iterator<char>(readmeFile)), {});
    // The README's client block starts with the stage's own line.
    std::vector<std::string> client = block(
        readme, "lumra -s &                                   # the stage, on localhost:9994");
    ASSERT_GE(client.size(), 9u);
    examples.insert(examples.end(), client.begin(), client.end());
    for (const char* start : {"printf '%s\\r\\n' ", "oscsend localhost 9996 /lumra "}) {
        size_t at = 0;
        while ((at = readme.find(start, at)) != std::string::npos) {
            examples.push_back(readme.substr(at, readme.find('\n', at) - at));
            ++at;
        }
    }

    int textPort = FreeLoopbackPort();
    int oscPort = FreeLoopbackUdpPort();
    StageFixture stage({}, {"LUMRA_TEXT_BIND=127.0.0.1:" + std::to_string(textPort),
                            "LUMRA_OSC_BIND=127.0.0.1:" + std::to_string(oscPort)});
    std::filesystem::copy_file(kExamples + "/sunset.png", stage.Dir() + "/sunset.png");
    std::filesystem::copy_file(kExamples + "/sunset.png", stage.Dir() + "/poster.png");
    std::filesystem::create_directory(stage.Dir() + "/shots");
    auto swap = [&](std::string line) {
        line = std::regex_replace(line, std::regex("(^|\\| )lumra "),
                                  "$1" + LumraPath() + " --bind " + stage.Bind() + " ");
        line =
            std::regex_replace(line, std::regex("(127\\.0\\.0\\.1|localhost):9994"), stage.Bind());
        line = std::regex_replace(line, std::regex("localhost 9995"),
                                  "127.0.0.1 " + std::to_string(textPort));
        line = std::regex_replace(line, std::regex("localhost 9996"),
                                  "127.0.0.1 " + std::to_string(oscPort));
        return std::regex_replace(line, std::regex("/tmp/stage\\.png"), stage.Dir() + "/stage.png");
    };
    std::vector<std::string> quits;
    int ran = 0;
    for (const std::string& example : examples) {
        // Lines that start a stage are the stage tests' business; quits come last.
        if (example.find("--start") != std::string::npos || example.starts_with("lumra -s "))
            continue;
        if (example.ends_with(" quit") || example.find(" quit ") != std::string::npos) {
            quits.push_back(example);
            continue;
        }
        RunResult result =
            test::Run({"/bin/bash", "-c", swap(example)}, {.workingDirectory = stage.Dir()});
        ++ran;
        EXPECT_EQ(result.status, 0) << example << "\n" << result.err;
        if (example.find("| nc ") != std::string::npos) {
            EXPECT_EQ(result.out, "OK\n") << example;
        }
    }
    EXPECT_GE(ran, 15);
    EXPECT_TRUE(stage.WaitForCount("Removed \"sun\"", 1)) << stage.Stage().Err();
    // The saves are carried out in turn: a save of our own after them comes after them.
    stage.Save();
    EXPECT_TRUE(LoadPicture(stage.Dir() + "/stage.png"));
    EXPECT_TRUE(LoadPicture(stage.Dir() + "/shots/now.png"));
    EXPECT_EQ(stage.CountLines("Refusing"), 0u) << stage.Stage().Err();
    ASSERT_FALSE(quits.empty());
    RunResult quit = test::Run({"/bin/bash", "-c", swap(quits.front())});
    EXPECT_EQ(quit.status, 0) << quits.front() << "\n" << quit.err;
    EXPECT_EQ(stage.Stage().Wait(), 0);
}

}  // namespace
}  // namespace lumra::test
