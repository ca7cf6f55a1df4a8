// Which Host headers the web console takes: this machine's names and addresses, nothing else.

#include "web/host_check.h"

#include <gtest/gtest.h>

namespace lumra::web {
namespace {

struct HostCase {
    const char* host;
    bool allowed;
};

class HostCheckTest : public testing::TestWithParam<HostCase> {};

TEST_P(HostCheckTest, TakesOnlyThisMachine) {
    HostCheck check({"localhost", "stagebox", "stagebox.local", "192.168.1.20", "fe80::1"});
    EXPECT_EQ(check.Allows(GetParam().host), GetParam().allowed) << GetParam().host;
}

const HostCase kCases[] = {
    {"localhost", true},
    {"LOCALHOST:8080", true},
    {"localhost.", true},
    {"127.0.0.1", true},
    {"127.1.2.3:80", true},
    {"[::1]:8080", true},
    {"[::1]", true},
    {"[0:0::1]", true},
    {"[::ffff:127.0.0.1]", true},
    {"stagebox:8080", true},
    {"StageBox.local", true},
    {"192.168.1.20:9997", true},
    {"[fe80:0::1]:9997", true},
    // Names a page on another site can point at the stage.
    {"evil.example", false},
    {"localhost.evil.example", false},
    {"stagebox.evil.example", false},
    {"evil.example:8080", false},
    {"192.168.1.21", false},
    {"128.0.0.1", false},
    // Malformed.
    {"", false},
    {":8080", false},
    {"[::1", false},
    {"[::1]x", false},
    {"a:b:c", false},
};
INSTANTIATE_TEST_SUITE_P(Hosts, HostCheckTest, testing::ValuesIn(kCases));

}  // namespace
}  // namespace lumra::web
