// Who may send: reading LUMRA_ALLOW's list, matching peers against it, and logging refused
// addresses at most once a minute each.

#include "intake/allow_list.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "base/log.h"

namespace lumra {
namespace {

using namespace std::chrono_literals;

// Checks the allow list in two halves: which peers a parsed list lets in, and how refusals are
// logged. Both halves turn host text into a socket address through one helper, so hosts must be
// numeric, not names. The matching test parses a list and asks it about each host, and the error
// test compares the full message for each bad text. The logging fixture hands the refusal log
// made-up times counted from one start point, so a minute passes without sleeping, and collects
// the captured lines in a vector.
sockaddr_storage address(const std::string& host, uint16_t port = 4000) {
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
    } else {
        EXPECT_EQ(inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr), 1) << host;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
    }
    return storage;
}

bool allows(const AllowList& list, const std::string& host) {
    sockaddr_storage peer = address(host);
    return list.Allows(reinterpret_cast<const sockaddr*>(&peer));
}

struct Matching {
    const char* list;
    std::vector<std::string> allowed;
    std::vector<std::string> refused;
};

TEST(AllowListTest, PeersMatchAddressesAndPrefixes) {
    const Matching cases[] = {
        {"127.0.0.1, 192.168.10.0/24, ::1, fd00::/8",
         {"127.0.0.1", "192.168.10.0", "192.168.10.255", "::1", "fd12:3456::1", "::ffff:127.0.0.1",
          "::ffff:192.168.10.7"},
         {"127.0.0.2", "192.168.11.1", "10.0.0.1", "::2", "fe80::1", "::ffff:127.0.0.2"}},
        // Bits below the prefix do not matter; odd prefix lengths cut inside a byte.
        {"10.1.2.3/8,172.16.0.0/12", {"10.255.0.1", "172.31.255.255"}, {"11.0.0.1", "172.32.0.1"}},
        // Everyone of one family; the other family not.
        {"0.0.0.0/0", {"8.8.8.8", "::ffff:1.2.3.4"}, {"::1", "2001:db8::1"}},
        // An IPv4 address written the IPv6 way stands for the IPv4 peer.
        {"::ffff:192.0.2.0/120", {"192.0.2.9", "::ffff:192.0.2.1"}, {"192.0.3.1"}},
        {" \t127.0.0.1\t ", {"127.0.0.1"}, {"127.0.0.2"}},
    };
    for (const Matching& match : cases) {
        Result<AllowList> list = AllowList::Parse(match.list);
        ASSERT_TRUE(list) << match.list << ": " << list.error().text;
        EXPECT_FALSE(list->AllowsEveryone());
        for (const std::string& host : match.allowed)
            EXPECT_TRUE(allows(*list, host)) << match.list << " should allow " << host;
        for (const std::string& host : match.refused)
            EXPECT_FALSE(allows(*list, host)) << match.list << " should refuse " << host;
    }
    // A list that was never parsed lets a peer in, whereas parsing an empty text is an error.
    EXPECT_TRUE(allows(AllowList(), "203.0.113.5"));
}

TEST(AllowListTest, WhatIsNotAnAddressIsRefusedByName) {
    const std::pair<const char*, const char*> cases[] = {
        {"localhost", "\"localhost\" is not an IPv4 or IPv6 address"},
        {"127.0.0.1,,::1", "an empty item"},
        {"127.0.0.1,", "an empty item"},
        {"", "an empty item"},
        {"10.0.0.0/33", "\"10.0.0.0/33\" has a prefix longer than 32 bits"},
        {"::/129", "\"::/129\" has a prefix longer than 128 bits"},
        {"10.0.0.0/", "\"10.0.0.0/\" has no prefix length after the slash"},
        {"10.0.0.0/-1", "\"10.0.0.0/-1\" has no prefix length after the slash"},
        {"10.0.0.0/8/8", "\"10.0.0.0/8/8\" has no prefix length after the slash"},
        {"10.0.0.0 /8", "\"10.0.0.0 /8\" is not an IPv4 or IPv6 address"},
        {"fe80::1%lo", "\"fe80::1%lo\" is not an IPv4 or IPv6 address"},
        {"10.1", "\"10.1\" is not an IPv4 or IPv6 address"},
    };
    for (const auto& [text, why] : cases) {
        Result<AllowList> list = AllowList::Parse(text);
        ASSERT_FALSE(list) << text;
        EXPECT_EQ(list.error().text, why) << text;
    }
}

class RefusalLogTest : public testing::Test {
protected:
    void Refused(const std::string& host, uint16_t port, std::chrono::seconds at) {
        sockaddr_storage peer = address(host, port);
        log.Refused(reinterpret_cast<const sockaddr*>(&peer), "OSC", start + at);
    }

    std::vector<std::string> logged;
    // Declared after the vector its callback fills, so it is destroyed first and cannot write to a
    // dead vector.
    LogCapture capture{[this](std::string_view line) { logged.emplace_back(line); }};
    RefusalLog log;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// Once per address (whatever its port) per minute.
TEST_F(RefusalLogTest, EachAddressOnceAMinute) {
    Refused("127.0.0.2", 1000, 0s);
    // Suppressed, and it does not restart the minute: the line at 60 s is logged because the count
    // runs from the one at 0 s.
    Refused("127.0.0.2", 1001, 59s);
    Refused("::1", 1000, 1s);
    Refused("127.0.0.2", 1002, 60s);
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "Refusing OSC from 127.0.0.2:1000: the address is not in LUMRA_ALLOW",
                          "Refusing OSC from [::1]:1000: the address is not in LUMRA_ALLOW",
                          "Refusing OSC from 127.0.0.2:1002: the address is not in LUMRA_ALLOW"}));
}

// Forged sources cannot fill the table or the log: past its size, one line a minute.
TEST_F(RefusalLogTest, ManyAddressesAreSummedUp) {
    auto host = [](size_t i) {
        return "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    };
    // With a table of 256, this refuses 356 addresses: the first 256 get a line each, the 257th
    // brings the summary, and the other 99 add nothing.
    for (size_t i = 0; i < RefusalLog::kMaxAddresses + 100; ++i) Refused(host(i), 1, 0s);
    EXPECT_EQ(logged.size(), RefusalLog::kMaxAddresses + 1);
    EXPECT_EQ(logged.back(),
              "Refusing peers from more than 256 addresses that are not in LUMRA_ALLOW; not "
              "logging each");
    // A minute on, the old ones make room again.
    Refused(host(RefusalLog::kMaxAddresses + 1), 1, 61s);
    EXPECT_EQ(logged.size(), RefusalLog::kMaxAddresses + 2);
    EXPECT_TRUE(logged.back().starts_with("Refusing OSC from 10.0.1.1:1:")) << logged.back();
}

}  // namespace
}  // namespace lumra
