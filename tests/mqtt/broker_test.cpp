// Real stages against a real mosquitto broker on a port of the test's own, with the broker's own
// tools as the peers: a cue published to a stage's topic is carried out and answered on the
// response topic, the retained state says online and, after a kill, offline (the last will), a
// cue sent while the stage was away arrives when it comes back, a restarted broker is joined
// again, and a payload over the budget is refused while the stage goes on.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/stage.h"

namespace lumra::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr SDL_Color kCyan{0, 255, 255, 255};
constexpr SDL_Color kMagenta{255, 0, 255, 255};

// The broker's programs as Debian installs them (mosquitto in /usr/sbin, out of a user's PATH).
std::string Tool(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/usr/bin/"})
        if (std::filesystem::exists(dir + name)) return dir + name;
    ADD_FAILURE() << name << " is missing: tools/install-deps --test installs it";
    return name;
}

// A mosquitto broker with a configuration of the test's own, on a free loopback port; the same
// port when it is started again.
class Broker {
public:
    // `secured`: lines that make the listener TLS and password-only.
    explicit Broker(std::string dir, std::string secured = "", int port = FreeLoopbackPort())
        : dir(std::move(dir)), secured(std::move(secured)), port(port) {
        Start();
    }

    void Start() {
        std::filesystem::create_directories(dir);
        const std::string config = dir + "/mosquitto.conf";
        std::ofstream(config, std::ios::trunc)
            << "listener " << port << " 127.0.0.1\n"
            << (secured.empty() ? "allow_anonymous true\n" : secured) << "persistence false\n"
            << "log_dest stderr\n";
        process.emplace(std::vector<std::string>{Tool("mosquitto"), "-c", config});
        // Without the broker this fails: tools/install-deps --test installs it.
        ASSERT_TRUE(process->WaitForErr("running"))
            << "mosquitto did not start: " << process->Err();
    }
    void Stop() { process.reset(); }

    std::string Address() const {
        return (secured.empty() ? "mqtt://127.0.0.1:" : "mqtts://127.0.0.1:") +
               std::to_string(port);
    }
    std::string Port() const { return std::to_string(port); }

    // mosquitto_rr: publishes `words` to `topic` and returns the answer on a response topic.
    // `at`: the user property of a time to show.
    std::string Ask(const std::string& topic, const std::string& words,
                    std::optional<std::string> at = std::nullopt) {
        std::vector<std::string> args{Tool("mosquitto_rr"),
                                      "-h",
                                      "127.0.0.1",
                                      "-p",
                                      Port(),
                                      "-t",
                                      topic,
                                      "-e",
                                      "reply/" + std::to_string(++asked),
                                      "-m",
                                      words,
                                      "-W",
                                      "20"};
        if (at) args.insert(args.end(), {"-D", "publish", "user-property", "at", *at});
        return Run(args).out;
    }
    // mosquitto_pub of `extra` options; the exit status.
    int Publish(std::vector<std::string> extra) {
        std::vector<std::string> args{
            Tool("mosquitto_pub"), "-h", "127.0.0.1", "-p", Port(), "-q", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args).status;
    }
    // The retained message on `topic`, if there is one.
    std::string Retained(const std::string& topic) {
        return Run({Tool("mosquitto_sub"), "-h", "127.0.0.1", "-p", Port(), "-t", topic, "-C", "1",
                    "-W", "1", "--retained-only"})
            .out;
    }

private:
    std::string dir;
    std::string secured;
    int port;
    int asked = 0;
    std::optional<Process> process;
};

std::vector<std::string> joining(const Broker& broker, const std::string& name) {
    return {"LUMRA_MQTT=" + broker.Address(), "LUMRA_NAME=" + name};
}

bool Filled(const Picture& picture, SDL_Color colour) {
    return SameColour(picture.At(picture.width / 2, picture.height / 2), colour);
}

// Awaits `holds` on the retained state of stage `name` within `limit`.
bool AwaitState(Broker& broker, const std::string& name, const std::string& holds,
                std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    do {
        if (broker.Retained("lumra/" + name + "/state").find(holds) != std::string::npos)
            return true;
    } while (Clock::now() < deadline);
    return false;
}

TEST(BrokerTest, CueAnsweredCarriedOutAndTheStateFollowsTheStage) {
    Broker broker(testing::TempDir() + "/lumra-broker-state");
    std::optional<StageFixture> stage;
    stage.emplace(std::vector<std::string>{}, joining(broker, "left"));
    ASSERT_TRUE(stage->Stage().WaitForErr("Joined the broker " + broker.Address() + " as left"));
    EXPECT_TRUE(AwaitState(broker, "left", R"("online":true)", Patient(std::chrono::seconds(5))));
    EXPECT_NE(broker.Retained("lumra/left/state").find(R"("width":800,"height":600)"),
              std::string::npos);

    // A state topic that is no stage's is left out with one line; the stage goes on.
    ASSERT_EQ(broker.Publish({"-t", "lumra/odd/state", "-r", "-m", "{not json"}), 0);
    EXPECT_TRUE(stage->Stage().WaitForErr("Ignoring the state on lumra/odd/state: not JSON"));

    // Answered as a text line is, on the sender's response topic.
    EXPECT_EQ(broker.Ask("lumra/left/cue", "-bgc 00ffff clear"), "OK\n");
    stage->SaveUntil([](const Picture& p) { return Filled(p, kCyan); });
    EXPECT_EQ(broker.Ask("lumra/left/cue", "--nonsense"),
              "ERR flag provided but not defined: -nonsense\n");
    // The topic every stage of the show takes.
    EXPECT_EQ(broker.Ask("lumra/all/cue", "-bgc ff00ff clear"), "OK\n");
    stage->SaveUntil([](const Picture& p) { return Filled(p, kMagenta); });

    // Killed: the broker sends the last will as soon as the connection drops.
    kill(stage->Stage().Pid(), SIGKILL);
    EXPECT_TRUE(AwaitState(broker, "left", R"("online":false)", Patient(std::chrono::seconds(2))));
    // A cue sent while the stage is away waits in its session and is carried out on its return.
    ASSERT_EQ(broker.Publish({"-t", "lumra/left/cue", "-m", "-bgc 00ffff clear"}), 0);
    stage.reset();
    stage.emplace(std::vector<std::string>{}, joining(broker, "left"));
    stage->SaveUntil([](const Picture& p) { return Filled(p, kCyan); },
                     Patient(std::chrono::seconds(5)));
    EXPECT_TRUE(AwaitState(broker, "left", R"("online":true)", Patient(std::chrono::seconds(5))));
}

int64_t NowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(BrokerTest, ATimeToShow) {
    Broker broker(testing::TempDir() + "/lumra-broker-at");
    StageFixture stage({}, joining(broker, "timed"));
    ASSERT_TRUE(stage.Stage().WaitForErr("Joined the broker"));
    const std::string late = "after its time: is this machine's clock in step";

    // Ahead: shown once its time has come, the cues after it kept behind it.
    EXPECT_EQ(broker.Ask("lumra/timed/cue", "-bgc 00ffff clear", std::to_string(NowMillis() + 300)),
              "OK\n");
    stage.SaveUntil([](const Picture& p) { return Filled(p, kCyan); });
    // Passed: shown at once, and said once however many come late.
    for (const char* words : {"-bgc ff00ff clear", "-bgc 00ffff clear", "-bgc ff00ff clear"})
        EXPECT_EQ(broker.Ask("lumra/timed/cue", words, std::to_string(NowMillis() - 2000)), "OK\n");
    stage.SaveUntil([](const Picture& p) { return Filled(p, kMagenta); });
    EXPECT_EQ(stage.CountLines(late), 1u);

    struct Refused {
        std::string at;
        std::string answer;
    };
    const std::string malformed = "ERR the user property at must be milliseconds since the epoch\n";
    for (const Refused& refused : std::vector<Refused>{
             {"soon", malformed},
             {"-5", malformed},
             {"1234567890123456", malformed},
             {std::to_string(NowMillis() + 60'000),
              "ERR a time to show more than 5000 ms ahead: is this machine's clock in step with "
              "the sender's?\n"},
         })
        EXPECT_EQ(broker.Ask("lumra/timed/cue", "-bgc 0000ff clear", refused.at), refused.answer)
            << refused.at;
    EXPECT_EQ(broker.Ask("lumra/timed/cue", "-bgc 00ffff clear"), "OK\n");
    stage.SaveUntil([](const Picture& p) { return Filled(p, kCyan); });
}

TEST(BrokerTest, ARestartedBrokerIsJoinedAgain) {
    Broker broker(testing::TempDir() + "/lumra-broker-restart");
    StageFixture stage({}, joining(broker, "right"));
    ASSERT_TRUE(stage.Stage().WaitForErr("Joined the broker"));
    broker.Stop();
    ASSERT_TRUE(stage.Stage().WaitForErr("The broker " + broker.Address() + " is away"));
    broker.Start();
    ASSERT_TRUE(stage.WaitForCount("Joined the broker", 2, Patient(std::chrono::seconds(5))));
    EXPECT_EQ(broker.Ask("lumra/right/cue", "-bgc ff00ff clear"), "OK\n");
    stage.SaveUntil([](const Picture& p) { return Filled(p, kMagenta); });
    // The absence was said once, however many tries it took.
    EXPECT_EQ(stage.CountLines("is away"), 1u);
}

TEST(BrokerTest, AnOversizedPayloadIsRefusedAndAFloodIsAllAnswered) {
    Broker broker(testing::TempDir() + "/lumra-broker-budget");
    StageFixture stage({}, joining(broker, "c"));
    ASSERT_TRUE(stage.Stage().WaitForErr("Joined the broker"));

    const std::string big = stage.Dir() + "/big.txt";
    std::ofstream(big) << "-t " << std::string(64 * 1024, 'x') << "\n";
    ASSERT_EQ(broker.Publish({"-t", "lumra/c/cue", "-f", big}), 0);
    ASSERT_TRUE(stage.Stage().WaitForErr(
        "Refusing a message on lumra/c/cue: a payload longer than 65536 bytes"));

    // More cues than the door and the intake hold at once: each is answered, none is lost.
    constexpr int kCues = 300;
    const std::string lines = stage.Dir() + "/flood.txt";
    {
        std::ofstream out(lines);
        for (int i = 0; i < kCues; ++i) out << "-bgc 0000" << (i % 2 ? "80" : "ff") << " clear\n";
        out << "-bgc 00ffff clear\n";
    }
    Process answers(
        {Tool("mosquitto_sub"), "-h", "127.0.0.1", "-p", broker.Port(), "-t", "reply/flood"});
    // Subscribed once its own probe comes back.
    const Clock::time_point deadline = Clock::now() + Patient(std::chrono::seconds(10));
    do broker.Publish({"-t", "reply/flood", "-m", "probe"});
    while (!answers.WaitForOut("probe", std::chrono::milliseconds(200)) && Clock::now() < deadline);
    ASSERT_EQ(
        test::Run({"/bin/sh", "-c",
                   Tool("mosquitto_pub") + " -h 127.0.0.1 -p " + broker.Port() +
                       " -q 1 -t lumra/c/cue -D publish response-topic reply/flood -l < " + lines})
            .status,
        0);
    auto oks = [&] {
        size_t count = 0;
        for (size_t at = answers.Out().find("OK\n"); at != std::string::npos;
             at = answers.Out().find("OK\n", at + 1))
            ++count;
        return count;
    };
    const Clock::time_point end = Clock::now() + Patient(std::chrono::seconds(30));
    while (oks() < kCues + 1 && Clock::now() < end)
        answers.WaitForOut("\x01", std::chrono::milliseconds(100));
    EXPECT_EQ(oks(), size_t{kCues + 1});
    stage.SaveUntil([](const Picture& p) { return Filled(p, kCyan); });
}

}  // namespace
}  // namespace lumra::test

namespace lumra::test {
namespace {

// A test authority, the broker's certificate for 127.0.0.1 signed by it, and a password file for
// the user "stage", all made in `dir` by openssl and mosquitto_passwd.
void MakeSecrets(const std::string& dir, const std::string& password) {
    std::filesystem::create_directories(dir);
    const std::string script =
        "set -e; cd '" + dir +
        "'\n"
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj /CN=lumra-test-ca 2>/dev/null\n"
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
        "-subj /CN=127.0.0.1 2>/dev/null\n"
        "printf 'subjectAltName=IP:127.0.0.1\\n' > san\n"
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out server.pem -days 2 -extfile san 2>/dev/null\n"
        "touch passwd && " +
        Tool("mosquitto_passwd") + " -b passwd stage '" + password +
        "'\n"
        // The broker started as root runs as the user mosquitto.
        "chmod a+r server.key passwd\n"
        "printf '%s\\n' '" +
        password +
        "' > stage-password\n"
        "printf 'wrong\\n' > wrong-password\n";
    RunResult made = test::Run({"/bin/sh", "-c", script});
    ASSERT_EQ(made.status, 0) << made.err;
}

TEST(BrokerTest, TlsAndAPasswordFromAFile) {
    const std::string dir = testing::TempDir() + "/lumra-broker-tls";
    const std::string password = "s3cret-not-logged";
    MakeSecrets(dir, password);
    Broker broker(dir, "allow_anonymous false\npassword_file " + dir + "/passwd\ncafile " + dir +
                           "/ca.pem\ncertfile " + dir + "/server.pem\nkeyfile " + dir +
                           "/server.key\n");
    auto environment = [&](const std::string& name, const std::string& passwordFile) {
        return std::vector<std::string>{"LUMRA_MQTT=" + broker.Address(), "LUMRA_NAME=" + name,
                                        "LUMRA_MQTT_CAFILE=" + dir + "/ca.pem",
                                        "LUMRA_MQTT_USER=stage",
                                        "LUMRA_MQTT_PASSWORD_FILE=" + dir + "/" + passwordFile};
    };
    StageFixture stage({}, environment("secure", "stage-password"));
    ASSERT_TRUE(stage.Stage().WaitForErr("Joined the broker " + broker.Address() + " as secure"));
    RunResult asked =
        test::Run({Tool("mosquitto_rr"), "-h", "127.0.0.1", "-p", broker.Port(), "--cafile",
                   dir + "/ca.pem", "-u", "stage", "-P", password, "-t", "lumra/secure/cue", "-e",
                   "reply/secure", "-m", "-bgc 00ffff clear", "-W", "20"});
    EXPECT_EQ(asked.out, "OK\n") << asked.err;
    stage.SaveUntil([](const Picture& p) { return Filled(p, kCyan); });

    StageFixture refused({}, environment("refused", "wrong-password"));
    ASSERT_TRUE(refused.Stage().WaitForErr("The broker " + broker.Address() + " refused the stage"))
        << refused.Stage().Err();
    EXPECT_EQ(stage.Stage().Err().find(password), std::string::npos);
}

TEST(BrokerTest, ANameThatCannotBeATopicLevelStopsTheStage) {
    RunResult run =
        test::Run({"/usr/bin/env", "LUMRA_MQTT=mqtt://127.0.0.1:1", "LUMRA_NAME=left/right",
                   LumraPath(), "--start", "--bind", FreeTestBind()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("LUMRA_NAME must be 1 to 64 letters, digits, '-' or '_'"),
              std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace lumra::test

namespace lumra::test {
namespace {

constexpr SDL_Color kBlue{0, 0, 255, 255};

// The body of GET `path` from the web console at `bind`; empty when it cannot be read.
std::string HttpGet(const std::string& bind, const std::string& path) {
    int fd = Connect(bind);
    if (fd < 0) return {};
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: " + bind + "\r\nConnection: close\r\n\r\n";
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return {};
    }
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        reply.append(buffer, static_cast<size_t>(n));
    close(fd);
    size_t body = reply.find("\r\n\r\n");
    return body == std::string::npos ? std::string{} : reply.substr(body + 4);
}

// Awaits the console's show listing holding `text`; the last listing read.
std::string AwaitListing(const std::string& bind, const std::string& text) {
    const Clock::time_point deadline = Clock::now() + Patient(std::chrono::seconds(10));
    std::string listing;
    do {
        listing = HttpGet(bind, "/show");
        if (listing.find(text) != std::string::npos) return listing;
    } while (Clock::now() < deadline);
    return listing;
}

TEST(BrokerTest, OneGoGivesEachStageOfAShowItsOwnWords) {
    Broker broker(testing::TempDir() + "/lumra-broker-show");
    const std::string dir = testing::TempDir() + "/lumra-broker-show";
    const std::string showFile = dir + "/show.txt";
    WritePicture(dir + "/blue.png", 800, 600, kBlue);
    std::ofstream(showFile, std::ios::trunc) << "-bgc 00ffff clear  # Two screens\n"
                                                "    @b -bgc ff00ff clear\n"
                                                "@all -i blue.png -p center  # Blue picture\n";
    std::vector<std::string> withShow = joining(broker, "a");
    const std::string console = FreeTestBind();
    withShow.push_back("LUMRA_SHOW=" + showFile);
    withShow.push_back("LUMRA_HTTP_BIND=" + console);
    StageFixture a({}, withShow);
    StageFixture b({}, joining(broker, "b"));
    StageFixture c({}, joining(broker, "c"));
    for (StageFixture* stage : {&a, &b, &c})
        ASSERT_TRUE(stage->Stage().WaitForErr("Joined the broker"));
    EXPECT_TRUE(
        AwaitState(broker, "a", R"("standby":"Two screens")", Patient(std::chrono::seconds(5))));

    // GO by the broker, as any door of the show takes it.
    EXPECT_EQ(broker.Ask("lumra/a/cue", "go"), "OK\n");
    a.SaveUntil([](const Picture& p) { return Filled(p, kCyan); });
    b.SaveUntil([](const Picture& p) { return Filled(p, kMagenta); });
    // Standby moved to the picture cue: every stage has read it ahead of its GO.
    for (StageFixture* stage : {&b, &c})
        EXPECT_TRUE(stage->Stage().WaitForErr("A show's next cue for this stage is ready"));
    EXPECT_TRUE(
        AwaitState(broker, "a", R"("lastGo":"Two screens")", Patient(std::chrono::seconds(5))));
    EXPECT_EQ(broker.Ask("lumra/a/cue", "go"), "OK\n");
    for (StageFixture* stage : {&a, &b, &c})
        stage->SaveUntil([](const Picture& p) { return Filled(p, kBlue); });
    // c was left alone by the first GO: one change only, the blue.
    EXPECT_EQ(c.CountLines("r=255, g=0, b=255"), 0u);
    EXPECT_EQ(c.CountLines("r=0, g=255, b=255"), 0u);
    EXPECT_EQ(broker.Ask("lumra/a/cue", "go"), "ERR the show has ended\n");

    // The console lists which stages each cue reaches, and every stage online or offline.
    const std::string everyone =
        R"("broker":{"joined":true,"stages":[{"name":"a","online":true},{"name":"b","online":true},)"
        R"({"name":"c","online":true}]})";
    std::string listing = AwaitListing(console, everyone);
    EXPECT_NE(listing.find(everyone), std::string::npos) << listing;
    EXPECT_NE(listing.find(R"("stages":["b"])"), std::string::npos) << listing;
    EXPECT_NE(listing.find(R"("stages":["all"])"), std::string::npos) << listing;
    kill(c.Stage().Pid(), SIGKILL);
    const std::string cGone = R"({"name":"c","online":false})";
    EXPECT_NE(AwaitListing(console, cGone).find(cGone), std::string::npos);
}

}  // namespace
}  // namespace lumra::test
