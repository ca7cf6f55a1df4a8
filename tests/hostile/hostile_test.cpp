// A running stage against hostile peers. Whatever they send, the stage goes on carrying out the
// records of well-behaved clients, logs nothing for malformed streams and one line for each
// record over a budget, keeps no thread per connection, and keeps its memory bounded.

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "event/event.h"
#include "event/net.h"
#include "event/stream.h"
#include "tests/support/process.h"
#include "tests/support/stream_bytes.h"

namespace lumra::test {
namespace {

using namespace std::chrono_literals;

// Records in the flood: far more than SDL's event queue holds. A sanitizer build's own stage
// gets fewer (LUMRA_HOSTILE_FLOOD), to carry out in its slower time.
constexpr int kFlood = 70'000;
// A generous bound: it lets allocator and thread noise pass and catches a 1 GiB buffer. A
// sanitizer build's own stage is held to a wider one (LUMRA_HOSTILE_MEMORY_BOUND_MIB).
constexpr int64_t kMemoryBoundMiB = 64;

#ifndef LUMRA_HOSTILE_FLOOD
#define LUMRA_HOSTILE_FLOOD kFlood
#endif
#ifndef LUMRA_HOSTILE_MEMORY_BOUND_MIB
#define LUMRA_HOSTILE_MEMORY_BOUND_MIB kMemoryBoundMiB
#endif
const int flood = OwnStage() ? LUMRA_HOSTILE_FLOOD : kFlood;
const int64_t memoryBoundKiB =
    (OwnStage() ? LUMRA_HOSTILE_MEMORY_BOUND_MIB : kMemoryBoundMiB) * 1024;

// How many file descriptors process `pid` has open.
int openFiles(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(path.c_str());
    if (!dir) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

// Polls `done` until it holds or `timeout` passes.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// True when the peer has closed `fd` (end of stream or reset) within `timeout`.
bool closedByPeer(int fd, std::chrono::milliseconds timeout) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return false;
    uint8_t byte;
    return read(fd, &byte, 1) <= 0;
}

// An unsigned integer of the event stream.
Bytes uintBytes(uint64_t value) {
    return Body().Uint(value).bytes;
}

// A message: the body's length, then the body.
Bytes message(const Bytes& body) {
    return Message(Body().Raw(body));
}

// A media record with every field set.
Event fullCue() {
    Event cue;
    cue.Code = kCodePulse;
    cue.ImageURI = "/hostile/cue.png";
    cue.Position = "center";
    cue.X = -5;
    cue.Y = 7;
    cue.Delay = 2;
    cue.FontColor = "ff0000";
    cue.Font = "FreeSans";
    cue.FontSize = 300;
    cue.BgColor = "000000";
    cue.Text = "cut short";
    cue.Multiply = 1;
    cue.Points = {10, -20, 300, 0};
    cue.DimSpeed = 3;
    cue.Tag = "cue";
    return cue;
}

class HostileTest : public testing::Test {
protected:
    // Starts a stage on a free loopback port and lets it settle: the splash carried out, one
    // probe carried out, the baselines taken. With `softFileLimit` the stage starts with that
    // soft limit on open files.
    void Start(rlim_t softFileLimit = 0, rlim_t hardFileLimit = 0) {
        bind = FreeTestBind();
        std::vector<std::string> args{StageExecutable(LUMRA_EXECUTABLE), "--start", "--bind", bind};
        std::string limits;
        if (hardFileLimit != 0) limits += "ulimit -n " + std::to_string(hardFileLimit) + " && ";
        if (softFileLimit != 0) limits += "ulimit -Sn " + std::to_string(softFileLimit) + " && ";
        if (!limits.empty())
            args.insert(args.begin(), {"/bin/sh", "-c", limits + "exec \"$@\"", "sh"});
        stage.emplace(args);
        ASSERT_TRUE(stage->WaitForErr("Listening for commands on " + bind)) << stage->Err();
        // The two splash records have no image: one GetImage line each.
        ASSERT_TRUE(stage->WaitForErrLine([seen = 0](const std::string& line) mutable {
            return line.starts_with("GetImage") && ++seen == 2;
        })) << stage->Err();
        ASSERT_NO_FATAL_FAILURE(Probe());
        threads = StatusField(stage->Pid(), "Threads");
        rss = StatusField(stage->Pid(), "VmRSS");
        mark = stage->ErrLines().size();
    }

    // A new connection to the stage.
    UniqueFd Connect() {
        Result<UniqueFd> connection = Dial(bind);
        EXPECT_TRUE(connection) << connection.error().text;
        return connection ? std::move(*connection) : UniqueFd();
    }

    void Write(int fd, std::span<const uint8_t> bytes) {
        FdSink sink(fd);
        Result<void> written = sink.Write(bytes);
        EXPECT_TRUE(written) << written.error().text;
    }

    // Sends `bytes` on a connection of its own and closes it.
    void SendAndClose(const Bytes& bytes) {
        UniqueFd connection = Connect();
        if (!bytes.empty()) Write(connection.Get(), bytes);
    }

    // Sends a redraw record as a well-behaved client would and waits until the stage has
    // carried it out: each redraw prints the word once more on standard output.
    void Probe() {
        ++probes;
        Event redraw;
        redraw.Code = kCodeRedraw;
        redraw.ImageURI = "/probe-" + std::to_string(probes);
        SendAndClose(EncodeEvent(redraw).value());
        ASSERT_TRUE(WaitForRedraws(++redraws)) << "probe " << probes << " not carried out\n"
                                               << stage->Err();
    }

    // Waits until the stage has printed "redraw" `count` times in all.
    bool WaitForRedraws(int count, std::chrono::milliseconds timeout = 20s) {
        std::string printed;
        for (int i = 0; i < count; ++i) printed += "redraw";
        return stage->WaitForOut(printed, timeout);
    }

    // After the hostile peers have gone: every connection thread has ended, a well-behaved
    // record is still carried out, nothing but the probes was logged, memory stayed bounded,
    // and the stage still quits normally.
    void ExpectUnharmed() {
        pid_t pid = stage->Pid();
        EXPECT_TRUE(waitFor([&] { return StatusField(pid, "Threads") <= threads; }, 30s))
            << StatusField(pid, "Threads") << " threads, " << threads << " at the start";
        ASSERT_NO_FATAL_FAILURE(Probe());

        std::vector<std::string> lines = stage->ErrLines();
        std::string unexpected;
        for (size_t i = mark; i < lines.size(); ++i) {
            // A refusal over a budget says so in one line; anything else is unexpected.
            if (lines[i].starts_with("Refusing a record from "))
                ++refusals;
            else if (!lines[i].starts_with(" /probe-"))
                unexpected += lines[i] + "\n";
        }
        EXPECT_EQ(unexpected, "");

        int64_t grown = StatusField(pid, "VmRSS") - rss;
        EXPECT_LT(grown, memoryBoundKiB) << "resident memory grew by " << grown << " KiB";

        Event quit;
        quit.Code = kCodeQuit;
        SendAndClose(EncodeEvent(quit).value());
        EXPECT_EQ(stage->Wait(), 0) << stage->Err();
    }

    std::string bind;
    std::optional<Process> stage;
    int probes = 0;
    int redraws = 0;      // carried out so far, the probes' and any others'
    int64_t threads = 0;  // the settled stage's
    int64_t rss = 0;      // KiB, the settled stage's
    size_t mark = 0;      // log lines of the settled stage
    int refusals = 0;     // "Refusing a record" lines seen by ExpectUnharmed
};

TEST_F(HostileTest, HeldConnectionsDoNotStopOthers) {
    constexpr int kHeld = 500;
    // This process holds one end of every connection.
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2 * kHeld)
        GTEST_SKIP() << "the hard limit of open files is " << limit.rlim_max;
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

    // A soft limit far below the number of connections, as a desktop session may hand out:
    // the stage has to lift its own soft limit to serve them all.
    ASSERT_NO_FATAL_FAILURE(Start(256));
    int before = openFiles(stage->Pid());

    // Half the connections send nothing, half stop in the middle of a record.
    Bytes stream = EncodeEvent(fullCue()).value();
    Bytes prefix(stream.begin(), stream.end() - 5);
    std::vector<UniqueFd> held;
    for (int i = 0; i < kHeld; ++i) {
        held.push_back(Connect());
        if (i % 2 == 1) Write(held.back().Get(), prefix);
    }
    // The stage has accepted every one of them and waits on each: all are open in it at once,
    // or, on a machine slow enough that the first are refused for their silence (5 s) before the
    // last are taken, each is refused only once it has waited that long. Its output is read
    // meanwhile: a stage whose output pipe is full waits for its reader.
    auto refusedForSilence = [&] {
        std::string err = stage->Err();
        int lines = 0;
        for (size_t at = 0; (at = err.find(": nothing arrived for 5 s", at)) != std::string::npos;
             ++at)
            ++lines;
        return lines;
    };
    EXPECT_TRUE(waitFor(
        [&] {
            stage->WaitForErrLine([](const std::string&) { return false; }, 10ms);
            return openFiles(stage->Pid()) >= before + kHeld || refusedForSilence() >= kHeld;
        },
        Patient(30s)))
        << openFiles(stage->Pid()) << " files open in the stage, " << before
        << " before the connections\n"
        << stage->Err() << "\nstandard output: " << stage->Out();

    for (int i = 0; i < 10; ++i) ASSERT_NO_FATAL_FAILURE(Probe());
    held.clear();
    ExpectUnharmed();
}

TEST_F(HostileTest, StreamsCutAtEveryByte) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Bytes stream = EncodeEvent(fullCue()).value();
    for (size_t cut = 0; cut < stream.size(); ++cut)
        SendAndClose(Bytes(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(cut)));
    ExpectUnharmed();
}

// Sizes declared in a few bytes, far beyond what follows.
struct Declaration {
    const char* name;
    Bytes stream;
    bool refusedAtOnce;  // whether the stage can tell before the peer closes or times out
};

std::vector<Declaration> declarations() {
    const Bytes types = EventTypes();
    const Bytes event = uintBytes(0x82);  // value message of type 65: FF 82
    const Bytes some = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
    auto value = [&](Bytes fields) { return Concat({types, message(Concat({event, fields}))}); };
    return {
        {"a message of 2^30 - 1 bytes with 10 sent", Concat({uintBytes((1u << 30) - 1), some}),
         true},
        {"a message of 2^30 bytes", Concat({uintBytes(1u << 30), some}), true},
        {"a message length of 9 bytes", Concat({{0xF7}, some}), true},
        {"a value message of 2^30 - 1 bytes with 10 sent",
         Concat({types, uintBytes((1u << 30) - 1), event, some}), true},
        {"a text of 1 GiB", value(Concat({{0x0B}, uintBytes(1u << 30), some, {0x00}})), true},
        {"a text of 1 GiB - 1", value(Concat({{0x0B}, uintBytes((1u << 30) - 1), some, {0x00}})),
         true},
        {"a list of 100 million integers",
         value(Concat({{0x0D}, uintBytes(100'000'000), some, {0x00}})), true},
        {"a list of 2^27 integers", value(Concat({{0x0D}, uintBytes(1u << 27), some, {0x00}})),
         true},
        {"a list of 2^64 - 1 integers", value(Concat({{0x0D}, uintBytes(~uint64_t{0}), {0x00}})),
         true},
        {"a record of 2^30 - 1 fields",
         message(Concat({uintBytes(0x81),
                         {0x03, 0x01, 0x01, 0x05, 'E', 'v', 'e', 'n', 't', 0x01},
                         uintBytes(0x82),
                         {0x00, 0x01},
                         uintBytes((1u << 30) - 1),
                         {0x01, 0x04, 'C', 'o', 'd', 'e', 0x01, 0x04, 0x00, 0x00, 0x00}})),
         true},
    };
}

TEST_F(HostileTest, HugeDeclarations) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // Ten of each at once, all held open while the stage looks at them.
    std::vector<UniqueFd> held;
    for (const Declaration& declaration : declarations()) {
        for (int copy = 0; copy < 10; ++copy) {
            held.push_back(Connect());
            Write(held.back().Get(), declaration.stream);
        }
        if (declaration.refusedAtOnce) {
            EXPECT_TRUE(closedByPeer(held.back().Get(), 10s)) << declaration.name;
        }
    }
    ASSERT_NO_FATAL_FAILURE(Probe());
    int64_t grown = StatusField(stage->Pid(), "VmRSS") - rss;
    EXPECT_LT(grown, memoryBoundKiB) << "with the connections open: " << grown << " KiB more";
    held.clear();
    ExpectUnharmed();
    // The two kinds that declare more than a record may take, ten each, said so.
    EXPECT_GE(refusals, 20);
}

TEST_F(HostileTest, RandomBytes) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const Bytes types = EventTypes();
    const Bytes valid = EncodeEvent(fullCue()).value();
    std::mt19937 random(20261215);  // fixed: a failure can be replayed
    auto randomBytes = [&](size_t most) {
        Bytes bytes(std::uniform_int_distribution<size_t>(1, most)(random));
        for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
        return bytes;
    };
    int sent = 0;
    for (int i = 0; i < 600; ++i) {
        Bytes stream;
        switch (i % 3) {
            case 0:  // noise from the first byte
                stream = randomBytes(4096);
                break;
            case 1:  // noise where the value message should be
                stream = Concat({types, randomBytes(512)});
                break;
            default:  // a valid stream with a few bytes changed
                stream = valid;
                for (int flips = 1 + i % 4; flips > 0; --flips)
                    stream[random() % stream.size()] = static_cast<uint8_t>(random());
                break;
        }
        // Only streams the decoder refuses: one that it accepts would be carried out, and a
        // random save or quit has no place here.
        if (DecodeEvent(stream)) continue;
        SendAndClose(stream);
        ++sent;
    }
    EXPECT_GT(sent, 400);
    ExpectUnharmed();
}

// Peers that lean on the intake's budgets: each row one kind, the stage's memory checked while
// they act and after, and a well-behaved cue carried out next.
struct PeerKind {
    const char* name;
    rlim_t hardFileLimit = 0;  // the stage's, when it matters
    std::function<void(class PeerBudgetTest&)> act;
};

class PeerBudgetTest : public HostileTest, public testing::WithParamInterface<PeerKind> {
public:
    // Resident memory grew by less than `bounds` times the bound since the stage settled.
    void ExpectMemoryBelow(int64_t bounds, const char* when) {
        int64_t grown = StatusField(stage->Pid(), "VmRSS") - rss;
        EXPECT_LT(grown, bounds * memoryBoundKiB)
            << when << ": resident memory grew by " << grown << " KiB";
    }

    // A record that does nothing but print "redraw", with a text of `textBytes` bytes; logged
    // like a probe.
    static Bytes RedrawStream(size_t textBytes = 0) {
        Event redraw;
        redraw.Code = kCodeRedraw;
        redraw.ImageURI = "/probe-peer";
        redraw.Text.assign(textBytes, 't');
        return EncodeEvent(redraw).value();
    }

    // Far more records than SDL's event queue holds (65,535), from four senders at once (fewer
    // to a sanitized stage, where each costs ten times as much; the unit tests of the event
    // source show the queue's side with more).
    void Flood() {
        constexpr int kSenders = 4;
        const int each = flood / kSenders;
        const Bytes stream = RedrawStream();
        std::vector<std::thread> senders;
        for (int t = 0; t < kSenders; ++t)
            senders.emplace_back([&] {
                for (int i = 0; i < each; ++i) SendAndClose(stream);
            });
        // Reading the stage's output while they send: a stage whose output pipe is full waits.
        redraws += kSenders * each;
        EXPECT_TRUE(WaitForRedraws(redraws, 120s)) << "records were lost";
        for (std::thread& sender : senders) sender.join();
    }

    // Many peers each send most of a large record, then wait: together they would hold more
    // than unfinished records may; the stage refuses some and times the rest out.
    void UnfinishedRecords() {
        constexpr int kPeers = 100;
        const Bytes stream = RedrawStream(1'000'000);
        std::vector<UniqueFd> held;
        for (int i = 0; i < kPeers; ++i) {
            held.push_back(Connect());
            // Refused peers may be cut off in the middle of this.
            [[maybe_unused]] Result<void> written =
                FdSink(held.back().Get()).Write(std::span(stream).first(900'000));
        }
        ExpectMemoryBelow(4, "while receiving");  // 256 MiB in a plain build
        ASSERT_NO_FATAL_FAILURE(Probe());
        for (const UniqueFd& peer : held) EXPECT_TRUE(closedByPeer(peer.Get(), 20s));
    }

    // More idle peers than the stage has descriptors for: the oldest make room for the new.
    void IdlePeersBeyondTheDescriptorLimit() {
        std::vector<UniqueFd> held;
        for (int i = 0; i < 400; ++i) held.push_back(Connect());
        ASSERT_NO_FATAL_FAILURE(Probe());
        EXPECT_TRUE(closedByPeer(held.front().Get(), 10s)) << "the oldest is still open";
    }

    // A peer streams a large record slowly: a cue sent meanwhile does not wait for it.
    void SlowStreamer() {
        const Bytes stream = RedrawStream(600'000);
        UniqueFd streamer = Connect();
        constexpr size_t kPiece = 16 << 10;
        size_t sent = 0;
        for (; sent < stream.size() / 2; sent += kPiece)
            Write(streamer.Get(), std::span(stream).subspan(sent, kPiece));
        ASSERT_NO_FATAL_FAILURE(Probe());  // while the streamer is half-way
        Write(streamer.Get(), std::span(stream).subspan(sent));
        EXPECT_TRUE(WaitForRedraws(++redraws));
    }
};

const PeerKind kPeerKinds[] = {
    {.name = "Flood", .act = [](PeerBudgetTest& t) { t.Flood(); }},
    {.name = "UnfinishedRecords", .act = [](PeerBudgetTest& t) { t.UnfinishedRecords(); }},
    {.name = "IdlePeersBeyondTheDescriptorLimit",
     .hardFileLimit = 256,
     .act = [](PeerBudgetTest& t) { t.IdlePeersBeyondTheDescriptorLimit(); }},
    {.name = "SlowStreamer", .act = [](PeerBudgetTest& t) { t.SlowStreamer(); }},
};

TEST_P(PeerBudgetTest, StageGoesOn) {
    ASSERT_NO_FATAL_FAILURE(Start(0, GetParam().hardFileLimit));
    ASSERT_NO_FATAL_FAILURE(GetParam().act(*this));
    ExpectMemoryBelow(1, "after");
    ExpectUnharmed();
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerBudgetTest, testing::ValuesIn(kPeerKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumra::test
