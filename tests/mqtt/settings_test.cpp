// LUMRA_MQTT and its companions as the stage reads them at start: what is taken, what stops the
// stage and with which text, and the retained state's JSON.

#include "mqtt/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "mqtt/peers.h"
#include "mqtt/state.h"

namespace lumra::mqtt {
namespace {

struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string hostName = "stage-left.example.org";
    // Taken: the address and the name; else the error's text.
    std::string address = {};
    std::string stageName = {};
    std::string error = {};
};

class ReadSettingsTest : public testing::TestWithParam<Case> {};

TEST_P(ReadSettingsTest, TakesOrRefuses) {
    const Case& c = GetParam();
    Result<std::optional<Settings>> read = ReadSettings(
        [&](const char* name) -> std::optional<std::string> {
            auto found = c.environment.find(name);
            if (found == c.environment.end()) return std::nullopt;
            return found->second;
        },
        c.hostName);
    if (!c.error.empty()) {
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().text, c.error);
        return;
    }
    ASSERT_TRUE(read.has_value()) << read.error().text;
    if (c.address.empty()) {
        EXPECT_FALSE(read->has_value());
        return;
    }
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->Address(), c.address);
    EXPECT_EQ((*read)->Name, c.stageName);
}

const std::string kForm = "LUMRA_MQTT must be mqtt://HOST:PORT or mqtts://HOST:PORT";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSettingsTest,
    testing::ValuesIn(std::vector<Case>{
        {.name = "Unset", .environment = {}},
        {.name = "Empty", .environment = {{"LUMRA_MQTT", ""}}},
        {.name = "NameFromHost",
         .environment = {{"LUMRA_MQTT", "mqtt://10.0.0.2:1883"}},
         .address = "mqtt://10.0.0.2:1883",
         .stageName = "stage-left"},
        {.name = "DefaultPort",
         .environment = {{"LUMRA_MQTT", "mqtt://broker.local"}, {"LUMRA_NAME", "a_1"}},
         .address = "mqtt://broker.local:1883",
         .stageName = "a_1"},
        {.name = "Tls",
         .environment = {{"LUMRA_MQTT", "mqtts://broker:8884"},
                         {"LUMRA_MQTT_CAFILE", "/etc/ca.pem"},
                         {"LUMRA_NAME", "b"}},
         .address = "mqtts://broker:8884",
         .stageName = "b"},
        {.name = "TlsWithoutCa",
         .environment = {{"LUMRA_MQTT", "mqtts://broker"}},
         .error = "LUMRA_MQTT names mqtts:// and LUMRA_MQTT_CAFILE is unset"},
        {.name = "OtherScheme",
         .environment = {{"LUMRA_MQTT", "tcp://broker:1883"}},
         .error = kForm},
        {.name = "NoHost", .environment = {{"LUMRA_MQTT", "mqtt://:1883"}}, .error = kForm},
        {.name = "UserInAddress",
         .environment = {{"LUMRA_MQTT", "mqtt://me:secret@broker:1883"}},
         .error = kForm},
        {.name = "PortZero",
         .environment = {{"LUMRA_MQTT", "mqtt://broker:0"}},
         .error = kForm + " (a port from 1 to 65535)"},
        {.name = "PortTooLarge",
         .environment = {{"LUMRA_MQTT", "mqtt://broker:65536"}},
         .error = kForm + " (a port from 1 to 65535)"},
        // A name is one topic level: no separator, no wildcard, nothing a topic cannot hold.
        {.name = "NameWithSlash",
         .environment = {{"LUMRA_MQTT", "mqtt://broker"}, {"LUMRA_NAME", "a/b"}},
         .error = "LUMRA_NAME must be 1 to 64 letters, digits, '-' or '_'"},
        {.name = "NameWildcard",
         .environment = {{"LUMRA_MQTT", "mqtt://broker"}, {"LUMRA_NAME", "+"}},
         .error = "LUMRA_NAME must be 1 to 64 letters, digits, '-' or '_'"},
        {.name = "NameTooLong",
         .environment = {{"LUMRA_MQTT", "mqtt://broker"}, {"LUMRA_NAME", std::string(65, 'a')}},
         .error = "LUMRA_NAME must be 1 to 64 letters, digits, '-' or '_'"},
        {.name = "HostNameUnusable",
         .environment = {{"LUMRA_MQTT", "mqtt://broker"}},
         .hostName = "",
         .error = "the host name cannot name this stage on the broker: set LUMRA_NAME"},
        {.name = "LeadTooLong",
         .environment = {{"LUMRA_MQTT", "mqtt://broker"},
                         {"LUMRA_NAME", "a"},
                         {"LUMRA_SYNC_LEAD_MS", "5001"}},
         .error = "LUMRA_SYNC_LEAD_MS must be milliseconds from 0 to 5000"},
        {.name = "LeadNotANumber",
         .environment = {{"LUMRA_MQTT", "mqtt://broker"},
                         {"LUMRA_NAME", "a"},
                         {"LUMRA_SYNC_LEAD_MS", "100ms"}},
         .error = "LUMRA_SYNC_LEAD_MS must be milliseconds from 0 to 5000"},
        {.name = "PasswordWithoutUser",
         .environment = {{"LUMRA_MQTT", "mqtt://broker"},
                         {"LUMRA_NAME", "a"},
                         {"LUMRA_MQTT_PASSWORD_FILE", "/nonexistent"}},
         .error = "LUMRA_MQTT_PASSWORD_FILE is set and LUMRA_MQTT_USER is not"},
    }),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ReadSettingsTest, PasswordIsTheFilesFirstLineAndNeverInAnError) {
    const std::string dir = testing::TempDir() + "/lumra-mqtt-password";
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/password";
    auto readWith = [&](const std::string& content) {
        std::ofstream(file, std::ios::trunc) << content;
        return ReadSettings(
            [&](const char* name) -> std::optional<std::string> {
                std::map<std::string, std::string> environment = {
                    {"LUMRA_MQTT", "mqtt://broker"},
                    {"LUMRA_NAME", "a"},
                    {"LUMRA_MQTT_USER", "stage"},
                    {"LUMRA_MQTT_PASSWORD_FILE", file}};
                auto found = environment.find(name);
                if (found == environment.end()) return std::nullopt;
                return found->second;
            },
            "host");
    };
    auto taken = readWith("s3cret\nsecond line\n");
    ASSERT_TRUE(taken.has_value() && taken->has_value());
    EXPECT_EQ((*taken)->Password, "s3cret");
    EXPECT_EQ((*taken)->User, "stage");
    EXPECT_EQ((*taken)->Address().find("s3cret"), std::string::npos);

    auto tooLong = readWith(std::string(kMaxPasswordBytes + 1, 'x'));
    ASSERT_FALSE(tooLong.has_value());
    EXPECT_EQ(tooLong.error().text, "LUMRA_MQTT_PASSWORD_FILE holds more than 4096 bytes");
    std::filesystem::remove_all(dir);
}

TEST(StateJsonTest, OnlineStateAndLastWill) {
    StageState state{.Show = "show.txt",
                     .Standby = "Act 2",
                     .LastGo = std::nullopt,
                     .Width = 800,
                     .Height = 600};
    EXPECT_EQ(OnlineJson(state),
              R"({"online":true,"show":"show.txt","standby":"Act 2","lastGo":null,)"
              R"("width":800,"height":600})");
    // A cue's name from a show file that is not UTF-8 still makes JSON.
    state.LastGo = std::string("caf\xe9");
    EXPECT_TRUE(nlohmann::json::accept(OnlineJson(state)));
    EXPECT_EQ(nlohmann::json::parse(OfflineJson()), nlohmann::json::parse(R"({"online":false})"));
}

TEST(StateBoardTest, TakesOnlyWhatChanged) {
    StateBoard board(StageState{.Show = std::nullopt,
                                .Standby = std::nullopt,
                                .LastGo = std::nullopt,
                                .Width = 800,
                                .Height = 600});
    int told = 0;
    board.OnChange([&] { ++told; });
    EXPECT_TRUE(board.TakeChanged().has_value());  // the first take always has it
    EXPECT_FALSE(board.TakeChanged().has_value());
    board.Update([](StageState& state) { state.Width = 800; });  // no change
    EXPECT_EQ(told, 0);
    EXPECT_FALSE(board.TakeChanged().has_value());
    board.Update([](StageState& state) { state.LastGo = "Cue 1"; });
    EXPECT_EQ(told, 1);
    std::optional<StageState> taken = board.TakeChanged();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->LastGo, "Cue 1");
    board.MarkChanged();  // a new session publishes it again
    EXPECT_TRUE(board.TakeChanged().has_value());
}

}  // namespace
}  // namespace lumra::mqtt

namespace lumra::mqtt {
namespace {

struct StatePayloadCase {
    const char* name;
    std::string payload;
    std::optional<bool> online;  // none: refused
};

class StatePayloadTest : public testing::TestWithParam<StatePayloadCase> {};

TEST_P(StatePayloadTest, OnlineOrRefused) {
    Result<bool> online = OnlineOf(GetParam().payload);
    ASSERT_EQ(online.has_value(), GetParam().online.has_value());
    if (online) {
        EXPECT_EQ(*online, *GetParam().online);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatePayloadTest,
    testing::ValuesIn(std::vector<StatePayloadCase>{
        {"Online", OnlineJson({.Show = "s", .Standby = {}, .LastGo = {}, .Width = 8, .Height = 6}),
         true},
        {"LastWill", OfflineJson(), false},
        {"NotJson", "{\"online\":tru", std::nullopt},
        {"NoOnline", "{\"show\":null}", std::nullopt},
        {"OnlineNotBoolean", "{\"online\":\"yes\"}", std::nullopt},
        {"NotAnObject", "[true]", std::nullopt},
        {"TooLong", "{\"online\":true,\"x\":\"" + std::string(kMaxStateBytes, 'x') + "\"}",
         std::nullopt},
    }),
    [](const testing::TestParamInfo<StatePayloadCase>& info) {
        return std::string(info.param.name);
    });

TEST(PeersTest, KeepsAtMostTheLimitAndForgetsARemovedState) {
    Peers peers;
    for (size_t i = 0; i < kMaxPeers; ++i) EXPECT_TRUE(peers.Set("s" + std::to_string(i), true));
    EXPECT_FALSE(peers.Set("one-more", true));
    EXPECT_TRUE(peers.Set("s0", false));  // a known one still changes
    EXPECT_FALSE(peers.View().Online.at("s0"));
    EXPECT_TRUE(peers.Set("s0", std::nullopt));
    EXPECT_TRUE(peers.Set("one-more", true));
    EXPECT_EQ(peers.View().Online.size(), kMaxPeers);
}

}  // namespace
}  // namespace lumra::mqtt
