// Runs the real executable over command lines and checks its exit status, its output and the
// record it sends to a loopback listener.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>

#include "cli/cue.h"
#include "event/net.h"
#include "event/stream.h"
#include "tests/support/process.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using test::RunResult;

// A path that cannot be opened gives an empty string, not an error, so a golden file that cannot
// be read appears later as a failed comparison of output. Binary mode keeps the bytes as they are
// on disk, which matters because the tests compare whole texts exactly.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Read once, while the program's static objects are set up, and then shared by the rows whose
// expected output is "{help}".
const std::string helpPage = readFile(fs::path(LUMRA_GOLDEN_DIR) / "help.txt");

// Replaces in place, from left to right. `from` must not be empty: an empty text is found at every
// position, so the loop would never reach its end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // The search goes on behind the text just inserted, so a replacement that contains `from` is
    // not replaced again. With "a" turned into "aa" in "ba", the match at 1 gives "baa", `at`
    // moves to 3 and the search ends.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

// Standard error with the log's time prefix removed from every line.
std::string withoutLogTimes(const std::string& err) {
    // Reading by line drops each newline and the loop puts one back, so text whose last line has
    // no newline gains one, while empty text stays empty. Expected texts therefore end every line
    // with "\n", the last one too.
    std::istringstream lines(err);
    std::string line, result;
    while (std::getline(lines, line)) result += test::StripLogPrefix(line) + "\n";
    return result;
}

// A loopback listener that the client under test sends to. The client connects, writes and
// closes without waiting for an accept, so the record is read after the client has ended.
class Receiver {
public:
    // Port 0 lets the system choose a free port, so tests running side by side do not collide. The
    // real port can be read back only once the socket is bound, hence Address is filled last. A
    // failure throws because googletest's fatal assertions cannot be used in a constructor.
    Receiver() {
        Result<UniqueFd> listening = Listen("127.0.0.1:0");
        if (!listening) throw std::runtime_error(listening.error().text);
        listener = std::move(*listening);
        Address = "127.0.0.1:" + std::to_string(LocalPort(listener.Get()).value());
    }

    // The record of the one connection that is waiting, or nothing when none is.
    std::optional<Result<Event>> Take() {
        // The timeout of 0 makes this a look, not a wait: a connection counts only if it is
        // already queued. Calling it while the client still runs could report nothing for a record
        // that is on its way. A failed poll returns -1 and is also taken as no connection.
        pollfd waiting{listener.Get(), POLLIN, 0};
        if (poll(&waiting, 1, 0) != 1) return std::nullopt;
        Result<UniqueFd> connection = Accept(listener.Get());
        // A failed accept is kept apart from no connection: the outer optional is filled and holds
        // the error, as it is when decoding fails. The caller must therefore test both layers
        // before it reads the event.
        if (!connection) return Result<Event>(std::unexpected(connection.error()));
        // The source gets just the descriptor's number from `connection`, which has to stay in
        // scope until decoding is done.
        FdSource source(connection->Get());
        return StreamDecoder(source).Decode();
    }

    std::string Address;

private:
    // Held open as long as the Receiver exists. The kernel completes connections to a listening
    // socket by itself, so the client can connect and write although the test is blocked waiting
    // for it to exit.
    UniqueFd listener;
};

// What the client sends when no option is given; the working directory is `directory`.
Event defaultEvent(const std::string& directory) {
    // Fields not set here keep the values that Event gives them. The image is the bare directory
    // because an empty image path resolves to the working directory; rows that name a file append
    // to this value, as in `e.ImageURI += "/pic.png"`.
    Event event;
    event.Code = kCodeNone;
    event.ImageURI = directory;
    event.Font = "FreeMono";
    event.FontColor = "ffffff";
    event.FontSize = 30;
    event.BgColor = "222222";
    event.Delay = 2;
    event.DimSpeed = 3;
    return event;
}

// One row of the table below. Two tests read it: one runs the executable with `args`, the other
// passes the same words to CueFromWords. A new row has to hold for both, or meet one of the second
// test's reasons to skip.
struct CommandLine {
    std::string name;
    // "{bind}" is the receiver's address, "{closed}" an address nobody listens on, "{dir}" the
    // working directory (which holds pic.png).
    std::vector<std::string> args;
    // In the rows below, 1 is a command that was understood but failed, such as a missing image,
    // and 2 is a request for help or an error in the options, which also prints the help page.
    int status = 0;
    std::string out = {};  // "{help}": the text help page
    std::string err = {};  // log lines without their time prefix
    // Changes from defaultEvent in the record expected at {bind}; none: nothing may arrive.
    std::function<void(Event&)> sent = nullptr;
};

class ClientCommandLine : public testing::TestWithParam<CommandLine> {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so it needs a writable array and not a
        // string literal. Each test gets its own directory, and TearDown removes it with all it
        // holds.
        char pattern[] = "/tmp/lumra-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the client starts. Its content is no image at all, yet rows that name it
        // succeed: the client needs the file to exist, not to be decodable.
        std::ofstream(directory + "/pic.png") << "not really a picture";
    }
    void TearDown() override { fs::remove_all(directory); }

    // Used on arguments and on expected texts alike, so a row can name an address or path that is
    // known only at run time. The replacements run in sequence, so text put in by an earlier one
    // is searched for the later placeholders.
    std::string expand(std::string text) {
        replaceAll(text, "{bind}", receiver.Address);
        replaceAll(text, "{closed}", closedAddress);
        replaceAll(text, "{dir}", directory);
        replaceAll(text, "{help}", helpPage);
        return text;
    }

    std::string directory;
    Receiver receiver;
    // Members are initialised in the order they are declared, so the receiver already occupies its
    // own port when this one is picked. Nothing in the test listens here, which is what lets the
    // NobodyListening row expect a refused connection.
    std::string closedAddress = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
};

TEST_P(ClientCommandLine, ExitsPrintsAndSends) {
    const CommandLine& line = GetParam();
    std::vector<std::string> args{LUMRA_EXECUTABLE};
    for (const std::string& arg : line.args) args.push_back(expand(arg));
    // The working directory is set for the child alone. Relative paths in the row resolve against
    // it, which is why defaultEvent is given the same directory.
    RunResult run = test::Run(args, {.workingDirectory = directory});

    EXPECT_EQ(run.status, line.status);
    EXPECT_EQ(run.out, expand(line.out));
    EXPECT_EQ(withoutLogTimes(run.err), expand(line.err));

    // This has to follow the run, since Take does not wait. It is called even for rows that expect
    // no record, so that a record sent by mistake beside a correct status and output still fails
    // the test.
    std::optional<Result<Event>> received = receiver.Take();
    if (!line.sent) {
        EXPECT_FALSE(received.has_value()) << "a record was sent";
        return;
    }
    // Fatal, as is the next check: the lines below dereference first the optional and then the
    // Result, and neither may be read when it holds no value.
    ASSERT_TRUE(received.has_value()) << "nothing was sent";
    ASSERT_TRUE(*received) << (*received).error().text;
    // `sent` edits the default record instead of building one, so a row states just its
    // differences and every other field is still compared.
    Event expected = defaultEvent(directory);
    line.sent(expected);
    EXPECT_EQ(**received, expected);
}

// Returns a function that changes the code and nothing else. The value is captured by copy because
// the lambda is called long after this function has returned.
auto code(int32_t value) {
    return [value](Event& e) { e.Code = value; };
}
// Not the same as leaving `sent` out. This one is callable, so a record must arrive and equal the
// default; an empty `sent` demands that nothing arrives.
const auto unchanged = [](Event&) {};

// Some rows turn on arithmetic. 4294967297 is 2^32 + 1, so its low 32 bits give X = 1; -2147483649
// is one below the smallest 32-bit value and wraps to 2147483647. A leading 0 means octal, so
// "010" is 8 and "08" is a syntax error. In InvisibleTagCharacterIsEscaped the literal is split
// before "b" because a \x escape takes every hex digit that follows, and b is one.
const CommandLine commandLines[] = {
    // The record and its fields.
    {.name = "Defaults", .args = {"--bind", "{bind}"}, .sent = unchanged},
    {.name = "EveryField",
     .args = {"--bind", "{bind}",       "-e",        "pulse", "-i",       "pic.png", "-p",
              "center", "-x",           "5",         "-y=-3", "-d",       "7",       "-fc",
              "ff0000", "-f",           "FreeSerif", "-fs",   "12",       "-bgc",    "000000",
              "-t",     "Hello, wörld", "-m",        "4",     "--points", "1,2,3,4", "-ds",
              "9",      "--tag",        "intro"},
     .sent =
         [](Event& e) {
             // The right side is built before the assignment, so `e.ImageURI` still holds the
             // directory there. Designated initialisers must follow the order in which Event
             // declares its fields, so a new one has to be put in its proper place.
             e = Event{.Code = kCodePulse,
                       .ImageURI = e.ImageURI + "/pic.png",
                       .Position = "center",
                       .X = 5,
                       .Y = -3,
                       .Delay = 7,
                       .FontColor = "ff0000",
                       .Font = "FreeSerif",
                       .FontSize = 12,
                       .BgColor = "000000",
                       .Text = "Hello, wörld",
                       .Multiply = 4,
                       .Points = {1, 2, 3, 4},
                       .DimSpeed = 9,
                       .Tag = "intro"};
         }},
    {.name = "LongNames",
     .args = {"--bind={bind}",
              "--image",
              "pic.png",
              "--position=random",
              "--delay",
              "1",
              "--font-color",
              "red",
              "--font",
              "pricedown",
              "--font-size",
              "50",
              "--background-color",
              "123456",
              "--text",
              "T",
              "--multiply",
              "2",
              "--dim-speed",
              "1"},
     .sent =
         [](Event& e) {
             e.ImageURI += "/pic.png";
             e.Position = "random";
             e.Delay = 1;
             e.FontColor = "red";
             e.Font = "pricedown";
             e.FontSize = 50;
             e.BgColor = "123456";
             e.Text = "T";
             e.Multiply = 2;
             e.DimSpeed = 1;
         }},
    {.name = "LastOneWins",
     .args = {"--bind", "{bind}", "-t", "a", "--text", "b", "-fs", "12", "--font-size=14", "-t",
              "c"},
     .sent = [](Event& e) { e.Text = "c", e.FontSize = 14; }},
    {.name = "LimitIsAcceptedAndIgnored",
     .args = {"--bind", "{bind}", "--limit", "5"},
     .sent = unchanged},
    {.name = "QuietChangesNothingInTheClient",
     .args = {"-q", "--bind", "{bind}"},
     .sent = unchanged},
    {.name = "SwitchWithFalseValue", .args = {"-s=False", "--bind", "{bind}"}, .sent = unchanged},

    // Effects and command words.
    {.name = "Pulse", .args = {"--bind", "{bind}", "-e", "pulse"}, .sent = code(kCodePulse)},
    {.name = "FadeOut", .args = {"--bind", "{bind}", "-e", "fade_out"}, .sent = code(kCodeFadeOut)},
    {.name = "UnknownEffectIsNone", .args = {"--bind", "{bind}", "-e", "quit"}, .sent = unchanged},
    {.name = "Quit", .args = {"--bind", "{bind}", "quit"}, .sent = code(kCodeQuit)},
    {.name = "CommandBeatsEffect",
     .args = {"--bind", "{bind}", "-e", "pulse", "quit"},
     .sent = code(kCodeQuit)},
    {.name = "Pause", .args = {"--bind", "{bind}", "pause"}, .sent = code(kCodePause)},
    {.name = "Clear", .args = {"--bind", "{bind}", "clear"}, .sent = code(kCodeClear)},
    {.name = "Rm",
     .args = {"--bind", "{bind}", "--tag", "t", "rm"},
     .sent = [](Event& e) { e.Code = kCodeRm, e.Tag = "t"; }},
    {.name = "TwoWordsAreIgnored",
     .args = {"--bind", "{bind}", "-e", "pulse", "quit", "now"},
     .sent = code(kCodePulse)},
    {.name = "OptionsAfterTheWordAreWords",
     .args = {"--bind", "{bind}", "quit", "--bind", "127.0.0.1:1"},
     .sent = unchanged},
    {.name = "DoubleDashEndsOptions",
     .args = {"--bind", "{bind}", "--", "hide"},
     .sent = code(kCodeHide)},
    {.name = "Redraw",
     .args = {"--bind", "{bind}", "redraw"},
     .status = 1,
     .err = "Unknown command \"redraw\"\n"},
    {.name = "CaseMatters",
     .args = {"--bind", "{bind}", "Quit"},
     .status = 1,
     .err = "Unknown command \"Quit\"\n"},
    {.name = "SwitchTakesNoValue",
     .args = {"--bind", "{bind}", "-s", "false"},
     .status = 1,
     .err = "Unknown command \"false\"\n"},
    {.name = "LoneDashIsAWord",
     .args = {"--bind", "{bind}", "-"},
     .status = 1,
     .err = "Unknown command \"-\"\n"},
    {.name = "EmptyWord",
     .args = {"--bind", "{bind}", ""},
     .status = 1,
     .err = "Unknown command \"\"\n"},
    {.name = "InvisibleTagCharacterIsEscaped",
     .args = {"--bind", "{bind}", "--",
              "a\xf3\xa0\x81\x81"
              "b"},
     .status = 1,
     .err = "Unknown command \"a\\U000e0041b\"\n"},
    {.name = "DashAfterDoubleDash",
     .args = {"--bind", "{bind}", "--", "-x"},
     .status = 1,
     .err = "Unknown command \"-x\"\n"},

    // Integers.
    {.name = "NegativeNextArgument",
     .args = {"--bind", "{bind}", "-x", "-10", "-y", "+7"},
     .sent = [](Event& e) { e.X = -10, e.Y = 7; }},
    {.name = "HexAndOctal",
     .args = {"--bind", "{bind}", "-x", "0x10", "-y", "010", "-m", "-0X1f", "-d", "0"},
     .sent = [](Event& e) { e.X = 16, e.Y = 8, e.Multiply = -31, e.Delay = 0; }},
    {.name = "CoordinatesKeepTheirLow32Bits",
     .args = {"--bind", "{bind}", "-x", "4294967297", "-y", "-2147483649"},
     .sent = [](Event& e) { e.X = 1, e.Y = 2147483647; }},
    {.name = "Int64Limits",
     .args = {"--bind", "{bind}", "-fs", "9223372036854775807", "-m", "-9223372036854775808"},
     .sent = [](Event& e) { e.FontSize = INT64_MAX, e.Multiply = INT64_MIN; }},
    {.name = "OutOfRange",
     .args = {"-fs", "9223372036854775808"},
     .status = 2,
     .out = "{help}",
     .err = "invalid value \"9223372036854775808\" for flag -fs: value out of range\n"},
    {.name = "NotAnInteger",
     .args = {"-x", "12px"},
     .status = 2,
     .out = "{help}",
     .err = "invalid value \"12px\" for flag -x: invalid syntax\n"},
    {.name = "NotOctal",
     .args = {"--delay=08"},
     .status = 2,
     .out = "{help}",
     .err = "invalid value \"08\" for flag -delay: invalid syntax\n"},

    // Points.
    {.name = "PointWithBlankIsSkipped",
     .args = {"--bind", "{bind}", "--points", "1, 2,3"},
     .err = "parsing \" 2\": invalid syntax\n",
     .sent =
         [](Event& e) {
             // The list is cut at the commas alone, giving "1", " 2" and "3". The blank makes the
             // middle part invalid; it is logged and left out while its neighbours are kept, and
             // the status stays 0.
             e.Points = {1, 3};
         }},
    {.name = "EmptyAndBadPointsAreSkipped",
     .args = {"--bind", "{bind}", "--points", "-5,,+6,0x1,9223372036854775808"},
     .err = "parsing \"\": invalid syntax\nparsing \"0x1\": invalid syntax\n"
            "parsing \"9223372036854775808\": value out of range\n",
     .sent =
         [](Event& e) {
             // Of the five parts, the empty one, "0x1" and 9223372036854775808 (one above the
             // 64-bit maximum) are each logged and dropped. Points are read as plain decimals,
             // unlike -x, where "0x10" is accepted as 16.
             e.Points = {-5, 6};
         }},

    // Paths.
    {.name = "RelativeImageIsCleaned",
     .args = {"--bind", "{bind}", "-i", "./sub/..//pic.png"},
     .sent = [](Event& e) { e.ImageURI += "/pic.png"; }},
    {.name = "AbsoluteImageIsCleaned",
     .args = {"--bind", "{bind}", "-i", "{dir}/./x/../pic.png"},
     .sent = [](Event& e) { e.ImageURI += "/pic.png"; }},
    {.name = "EmptyImageIsTheWorkingDirectory",
     .args = {"--bind", "{bind}", "-i", ""},
     .sent = unchanged},
    {.name = "MissingImage",
     .args = {"--bind", "{bind}", "-i", "missing.png"},
     .status = 1,
     .err = "stat {dir}/missing.png: no such file or directory\n"},
    {.name = "MissingImageStopsTheStageToo",
     .args = {"-s", "--bind", "{bind}", "-i", "missing.png"},
     .status = 1,
     .err = "stat {dir}/missing.png: no such file or directory\n"},
    // The stage's error comes back from its module whole, however long.
    {.name = "LongBindTextIsReportedWhole",
     .args = {"-s", "--bind", std::string(2000, 'a') + ":1:2"},
     .status = 1,
     .err = "listen tcp " + std::string(2000, 'a') + ":1:2: too many colons in address\n"},
    {.name = "SaveNeedsNoImage",
     .args = {"--bind", "{bind}", "-i", "shots/out.png", "save"},
     .sent = [](Event& e) { e.Code = kCodeSave, e.ImageURI += "/shots/out.png"; }},
    {.name = "BuiltInFontStays",
     .args = {"--bind", "{bind}", "-f", "FreeSans"},
     .sent = [](Event& e) { e.Font = "FreeSans"; }},
    {.name = "EmptyFontStays",
     .args = {"--bind", "{bind}", "-f", ""},
     .sent = [](Event& e) { e.Font = ""; }},
    {.name = "FontFileBecomesAbsolute",
     .args = {"--bind", "{bind}", "-f", "fonts/../my.ttf"},
     .sent = [](Event& e) { e.Font = e.ImageURI + "/my.ttf"; }},
    {.name = "BuiltInNamesAreCaseSensitive",
     .args = {"--bind", "{bind}", "-f", "freemono"},
     .sent = [](Event& e) { e.Font = e.ImageURI + "/freemono"; }},

    // Option syntax.
    {.name = "UndefinedOption",
     .args = {"--effect", "pulse"},
     .status = 2,
     .out = "{help}",
     .err = "flag provided but not defined: -effect\n"},
    {.name = "UndefinedOptionWithValue",
     .args = {"--nope=1", "--about"},
     .status = 2,
     .out = "{help}",
     .err = "flag provided but not defined: -nope\n"},
    {.name = "ThreeDashes",
     .args = {"---x"},
     .status = 2,
     .out = "{help}",
     .err = "bad flag syntax: ---x\n"},
    {.name = "EqualsFirst",
     .args = {"-=x"},
     .status = 2,
     .out = "{help}",
     .err = "bad flag syntax: -=x\n"},
    {.name = "MissingValue",
     .args = {"-t"},
     .status = 2,
     .out = "{help}",
     .err = "flag needs an argument: -t\n"},
    {.name = "BadSwitchValue",
     .args = {"--start=yes"},
     .status = 2,
     .out = "{help}",
     .err = "invalid boolean value \"yes\" for -start: invalid syntax\n"},
    {.name = "ShortHelp", .args = {"-h"}, .status = 2, .out = "{help}"},
    {.name = "LongHelp", .args = {"--help"}, .status = 2, .out = "{help}"},
    {.name = "HelpWithValue", .args = {"-help=0"}, .status = 2, .out = "{help}"},
    {.name = "HelpShowsDefaultsNotValues",
     .args = {"-fs", "12", "-t", "x", "-h"},
     .status = 2,
     .out = "{help}"},

    // A send that fails is an error: nobody listens at {closed}.
    {.name = "NobodyListening",
     .args = {"--bind", "{closed}", "-t", "lost"},
     .status = 1,
     .err = "dial tcp {closed}: connect: connection refused\n"},
};

// The row's name becomes the end of the test's name, so it must be unique in the table and made of
// letters, digits or underscores. The instantiation belongs to the fixture, so it also feeds the
// rows to SameRecordFromWords below.
INSTANTIATE_TEST_SUITE_P(Cli, ClientCommandLine, testing::ValuesIn(commandLines),
                         [](const auto& info) { return info.param.name; });

// The same command lines as words from the network: without their --bind, each gives the record
// the client sends, or fails with the text the client prints. Lines that start a stage, ask for
// help or fail only at sending are the client's alone.
TEST_P(ClientCommandLine, SameRecordFromWords) {
    const CommandLine& line = GetParam();
    std::vector<std::string> words;
    // `options` holds while the arguments seen so far begin with a dash. `stageOnly` marks a row
    // that CueFromWords is not asked about.
    bool stageOnly = false, options = true;
    for (size_t i = 0; i < line.args.size(); ++i) {
        const std::string& arg = line.args[i];
        options = options && arg.starts_with("-") && arg != "--";
        if (options && (arg == "--bind" || arg == "-bind")) {
            ++i;  // and its value
            continue;
        }
        if (options && (arg.starts_with("--bind=") || arg.starts_with("-bind="))) continue;
        // Only the bare switches count: "-s=False" matches none of these and goes on as a word,
        // since a switch turned off starts no stage. The two prefix tests also catch forms such as
        // "-help=0".
        if (options && (arg == "-s" || arg == "--start" || arg == "-q" || arg == "--quiet" ||
                        arg.starts_with("-h") || arg.starts_with("--h")))
            stageOnly = true;
        words.push_back(expand(arg));
    }
    // Status 2 rows are left out because their result includes the help page. A row that fails
    // with "dial tcp" has a valid cue, and its error comes from the connection, which CueFromWords
    // is not given.
    if (stageOnly || line.status == 2 || (!line.sent && line.status == 0) ||
        expand(line.err).starts_with("dial tcp"))
        GTEST_SKIP() << "not a cue";

    // The working directory belongs to the whole process, and here the words are parsed inside the
    // test's own process. It is restored before the assertions because a fatal one returns at
    // once, which would leave later tests in a directory that TearDown deletes.
    fs::path previous = fs::current_path();
    fs::current_path(directory);
    Result<Event> event = CueFromWords(words);
    fs::current_path(previous);

    // Rows that send a record and also log, such as those with bad points, are compared here by
    // their record alone.
    if (line.sent) {
        ASSERT_TRUE(event) << event.error().text;
        Event expected = defaultEvent(directory);
        line.sent(expected);
        EXPECT_EQ(*event, expected);
    } else {
        ASSERT_FALSE(event);
        // The client prints the error as a log line, so the expected text ends in a newline that
        // the error itself lacks.
        EXPECT_EQ(event.error().text + "\n", expand(line.err));
    }
}

struct NotACue {
    std::vector<std::string> words;
    // The complete error text. Aliases share one: "--start=true" is reported as -s and "--help" as
    // -h.
    std::string reason;
};

// Words that make sense on a command line but not as a cue from the network.
TEST(CueFromWords, RefusesWhatIsNoCue) {
    const NotACue cases[] = {
        {{"-s"}, "-s starts a stage, which is not a cue"},
        {{"--start=true", "-t", "x"}, "-s starts a stage, which is not a cue"},
        {{"--bind", "localhost:9994", "clear"}, "--bind names a stage, which is not a cue"},
        {{"-bind=:1"}, "--bind names a stage, which is not a cue"},
        {{"-q", "clear"}, "-q silences a stage, which is not a cue"},
        {{"-h"}, "-h asks for the help page, which is not a cue"},
        {{"--help"}, "-h asks for the help page, which is not a cue"},
        {{"-v"},
         "-v, -vv, --about, --changelog and --html-help print information, which is not "
         "a cue"},
        {{"--changelog"},
         "-v, -vv, --about, --changelog and --html-help print information, "
         "which is not a cue"},
        {{"--html-help"},
         "-v, -vv, --about, --changelog and --html-help print information, "
         "which is not a cue"},
        {{"-zz"}, "flag provided but not defined: -zz"},
        {{"dance"}, "Unknown command \"dance\""},
    };
    // The first word labels a failure, so no case may have an empty list. An accepted cue ends the
    // loop, because there is then no error to read.
    for (const NotACue& c : cases) {
        Result<Event> event = CueFromWords(c.words);
        ASSERT_FALSE(event) << c.words[0];
        EXPECT_EQ(event.error().text, c.reason) << c.words[0];
    }
    // The refusal depends on the switch's value, not on its presence: turned off, -s and -q leave
    // an ordinary cue.
    EXPECT_TRUE(CueFromWords(std::vector<std::string>{"-s=false", "-q=false", "clear"}));
}

struct InformationRun {
    std::string name;
    std::vector<std::string> args;
    // "{version}" and "{release}" are filled in as well, from the values set by the build.
    std::string out;  // "{about}", "{changelog}", "{html}": the golden or compiled-in text
    // Set on the rows compared with the golden about and HTML pages, whose text fits only a build
    // with the default stamps. With other stamps these rows are skipped, not failed.
    bool defaultStampsOnly = false;
};

class Information : public testing::TestWithParam<InformationRun> {};

TEST_P(Information, PrintsTheFirstAndExits) {
    const InformationRun& run = GetParam();
    if (run.defaultStampsOnly && !LUMRA_DEFAULT_STAMPS)
        GTEST_SKIP() << "the build sets its own stamps";
    std::vector<std::string> args{LUMRA_EXECUTABLE};
    args.insert(args.end(), run.args.begin(), run.args.end());
    RunResult result = test::Run(args);

    // A copy, since the parameter is const and shared. The files go in before the version and
    // release name, so either placeholder would be filled inside their text too.
    std::string expected = run.out;
    replaceAll(expected, "{about}", readFile(fs::path(LUMRA_GOLDEN_DIR) / "about.txt"));
    replaceAll(expected, "{html}", readFile(fs::path(LUMRA_GOLDEN_DIR) / "help.html"));
    replaceAll(expected, "{changelog}", readFile(LUMRA_CHANGELOG_FILE));
    replaceAll(expected, "{version}", LUMRA_BUILD_VERSION);
    replaceAll(expected, "{release}", LUMRA_RELEASE_NAME);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
}

// The rows with several options fix which one wins, whatever their order on the command line:
// changelog, about, version, release name, then HTML help. So "-vv -v" prints the version although
// -vv comes first.
const InformationRun informationRuns[] = {
    {.name = "Changelog", .args = {"--changelog"}, .out = "{changelog}"},
    {.name = "ChangelogFirst", .args = {"--about", "--changelog", "-v"}, .out = "{changelog}"},
    {.name = "About", .args = {"--about"}, .out = "{about}", .defaultStampsOnly = true},
    {.name = "AboutBeforeVersion",
     .args = {"-v", "-a"},
     .out = "{about}",
     .defaultStampsOnly = true},
    {.name = "AboutInTheStageRole",
     .args = {"-s", "--about"},
     .out = "{about}",
     .defaultStampsOnly = true},
    {.name = "Version", .args = {"--version"}, .out = "{version}\n"},
    {.name = "VersionBeforeReleaseName", .args = {"-vv", "-v"}, .out = "{version}\n"},
    {.name = "ReleaseName", .args = {"-vv"}, .out = "{release}\n"},
    {.name = "ReleaseNameBeforeHtml", .args = {"--html-help", "-vv"}, .out = "{release}\n"},
    {.name = "Html", .args = {"--html-help"}, .out = "{html}", .defaultStampsOnly = true},
    // Nothing after the information options runs: no image check, no command word.
    {.name = "BeforeAnyCheck",
     .args = {"-i", "/no/such/file", "-v", "redraw"},
     .out = "{version}\n"},
};

INSTANTIATE_TEST_SUITE_P(Cli, Information, testing::ValuesIn(informationRuns),
                         [](const auto& info) { return info.param.name; });

struct GoneReaderRun {
    std::string name;
    std::vector<std::string> args;
    int status;
};

// Separate from Information because these rows include help and an option error, which end with
// status 2, and because no output can be compared here.
class GoneReader : public testing::TestWithParam<GoneReaderRun> {};

// `lumra -h | head -1`: the pipe's reader may be gone before anything is written. The write
// fails unreported and the status is the usual one, not death by SIGPIPE.
TEST_P(GoneReader, KeepsTheStatus) {
    std::vector<std::string> args{LUMRA_EXECUTABLE};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    // `closedOut` gives the child a standard output that nobody reads. A process killed by SIGPIPE
    // would not report the row's status, so comparing the status is enough.
    RunResult result = test::Run(args, {.closedOut = true});
    EXPECT_EQ(result.status, GetParam().status) << result.err;
}

// The about and HTML rows need no condition on the build's stamps here, as only their status is
// checked.
const GoneReaderRun goneReaderRuns[] = {
    {.name = "Help", .args = {"-h"}, .status = 2},
    {.name = "OptionError", .args = {"--nope"}, .status = 2},
    {.name = "Changelog", .args = {"--changelog"}, .status = 0},
    {.name = "About", .args = {"--about"}, .status = 0},
    {.name = "Version", .args = {"-v"}, .status = 0},
    {.name = "ReleaseName", .args = {"-vv"}, .status = 0},
    {.name = "Html", .args = {"--html-help"}, .status = 0},
};

INSTANTIATE_TEST_SUITE_P(Cli, GoneReader, testing::ValuesIn(goneReaderRuns),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumra
