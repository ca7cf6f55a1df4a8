// What a console request meets before any work: Fetch Metadata, the passcode and its failure
// count, and the room for waiting viewers with its per-address shares.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

#include "base/same_secret.h"
#include "web/fetch_site.h"
#include "web/passcode.h"
#include "web/peer_key.h"
#include "web/viewer_room.h"

namespace lumra::web {
namespace {

using namespace std::chrono_literals;

// One request as the check sees it, with the verdict expected for it. A null fetchSite or origin
// stands for a header that was not sent; host is set in each row, and name is printed when a row
// fails.
struct SiteCase {
    const char* name;
    const char* fetchSite;
    const char* origin;
    const char* host;
    bool refused;
};

TEST(FetchSite, AnotherSitesPageIsRefusedAndTheRestServed) {
    const SiteCase cases[] = {
        {.name = "no header (curl, VLC)", .fetchSite = nullptr, .origin = nullptr,
         .host = "stage:8080", .refused = false},
        {.name = "the page's own", .fetchSite = "same-origin", .origin = "http://stage:8080",
         .host = "stage:8080", .refused = false},
        {.name = "typed or bookmarked", .fetchSite = "none", .origin = nullptr,
         .host = "stage:8080", .refused = false},
        {.name = "another site", .fetchSite = "cross-site", .origin = "https://evil.test",
         .host = "stage:8080", .refused = true},
        {.name = "another site, no Origin (an img)", .fetchSite = "cross-site", .origin = nullptr,
         .host = "stage:8080", .refused = true},
        {.name = "another site, upper case", .fetchSite = "Cross-Site", .origin = nullptr,
         .host = "stage:8080", .refused = true},
        {.name = "same site, another port", .fetchSite = "same-site",
         .origin = "http://stage:9000", .host = "stage:8080", .refused = true},
        {.name = "same site, no Origin", .fetchSite = "same-site", .origin = nullptr,
         .host = "stage:8080", .refused = true},
        {.name = "same site, the console's own origin", .fetchSite = "same-site",
         .origin = "http://Stage:8080", .host = "stage:8080", .refused = false},
        {.name = "same site, https", .fetchSite = "same-site", .origin = "https://stage:8080",
         .host = "stage:8080", .refused = true},
    };
    for (const SiteCase& c : cases)
        EXPECT_EQ(FromAnotherSite(c.fetchSite, c.origin, c.host), c.refused) << c.name;
}

// The password is what follows the first colon of the decoded text. An empty password is a result
// of its own, distinct from std::nullopt, which means no credentials could be read. The scheme
// name matches in either case, and extra blanks around the encoded part are tolerated.
TEST(Passcode, BasicCredentialsAreReadWithAnyUserName) {
    struct Case {
        const char* header;
        std::optional<std::string> password;
    } cases[] = {
        {"Basic OmN1ZQ==", "cue"},              // ":cue"
        {"basic b3BlcmF0b3I6Y3Vl", "cue"},      // "operator:cue"
        {"Basic  OmE6Yg== ", "a:b"},             // ":a:b": the first colon ends the name
        {"Basic Og==", ""},                      // ":"
        {"Basic Y3Vl", std::nullopt},            // "cue": no colon
        {"Basic !!!!", std::nullopt},
        {"Bearer OmN1ZQ==", std::nullopt},
        {"Basic", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(BasicPassword(c.header), c.password) << c.header;
}

// The near misses differ from the secret in one way each: the last byte, a missing byte, and extra
// bytes after a full match.
TEST(Passcode, SecretsCompareWhole) {
    EXPECT_TRUE(SameSecret("cue", "cue"));
    EXPECT_FALSE(SameSecret("cuf", "cue"));
    EXPECT_FALSE(SameSecret("cu", "cue"));
    EXPECT_FALSE(SameSecret("cuecue", "cue"));  // a repetition of the secret is not it
    EXPECT_FALSE(SameSecret("", ""));
}

TEST(Passcode, NoneAskedLetsEveryoneIn) {
    Passcode none("");
    EXPECT_EQ(none.Check(nullptr, "192.0.2.1", {}), Passcode::Verdict::Pass);
}

// The caller passes the time in, so the test crosses minutes without sleeping.
TEST(Passcode, TenWrongTriesLockTheAddressForTheRestOfTheMinute) {
    Passcode passcode("cue");
    const char* right = "Basic OmN1ZQ==";
    const char* wrong = "Basic Ondyb25n";  // ":wrong"
    auto start = std::chrono::steady_clock::time_point{} + 1h;
    EXPECT_EQ(passcode.Check(nullptr, "a", start), Passcode::Verdict::Ask);
    EXPECT_EQ(passcode.Check(right, "a", start), Passcode::Verdict::Pass);
    // Asking without a passcode (as a browser does first) counts for nothing.
    for (int i = 0; i < 50; ++i) passcode.Check(nullptr, "a", start);
    // Each wrong try, the last one included, is still answered with Ask; Locked first shows on the
    // call after it.
    for (unsigned i = 0; i < Passcode::kMaxFailures; ++i)
        EXPECT_EQ(passcode.Check(wrong, "a", start + 1s), Passcode::Verdict::Ask) << i;
    // Locked, the right passcode too, until a minute after the first failure.
    EXPECT_EQ(passcode.Check(right, "a", start + 2s), Passcode::Verdict::Locked);
    // The first failure was at start + 1s, so only 59 s have passed here. While locked, a request
    // without credentials gets Locked too, not Ask.
    EXPECT_EQ(passcode.Check(nullptr, "a", start + 60s), Passcode::Verdict::Locked);
    // Another address is not.
    EXPECT_EQ(passcode.Check(right, "b", start + 2s), Passcode::Verdict::Pass);
    // Exactly 60 s after the first failure the lock is over.
    EXPECT_EQ(passcode.Check(right, "a", start + 61s), Passcode::Verdict::Pass);
    // Nine failures a minute never lock.
    for (int minute = 2; minute < 5; ++minute)
        for (unsigned i = 0; i + 1 < Passcode::kMaxFailures; ++i)
            EXPECT_EQ(passcode.Check(wrong, "a", start + minute * 61s + 1s),
                      Passcode::Verdict::Ask);
    // The rounds above failed at start + 123 s, 184 s and 245 s. At 61 s apart, each falls in a
    // window of its own, so their failures do not add up.
    EXPECT_EQ(passcode.Check(right, "a", start + 5 * 61s), Passcode::Verdict::Pass);
}

TEST(Passcode, RemembersABoundedNumberOfAddresses) {
    Passcode passcode("cue");
    auto start = std::chrono::steady_clock::time_point{} + 1h;
    // "Og==" decodes to a lone colon, an empty password, which counts as a wrong try.
    for (unsigned i = 0; i < Passcode::kMaxFailures; ++i) passcode.Check("Basic Og==", "first", start);
    EXPECT_EQ(passcode.Check(nullptr, "first", start), Passcode::Verdict::Locked);
    // Many other addresses fail once each: the oldest window is dropped to make room.
    for (size_t i = 0; i < Passcode::kMaxAddresses; ++i)
        passcode.Check("Basic Og==", std::to_string(i), start + 1s);
    // Only 2 s have passed, so the lock cannot have run out: Ask shows that the entry for "first"
    // was dropped. Its window was the oldest, as the others failed a second later.
    EXPECT_EQ(passcode.Check(nullptr, "first", start + 2s), Passcode::Verdict::Ask);
}

TEST(ViewerRoom, EachAddressHasAShareAndTheRoomABound) {
    ViewerRoom room;
    std::string first = "192.0.2.1";
    for (unsigned i = 0; i < ViewerRoom::kMaxWaitingPerAddress; ++i) EXPECT_TRUE(room.Enter(first));
    EXPECT_FALSE(room.Enter(first));
    room.Leave(first);
    EXPECT_TRUE(room.Enter(first));
    // Others fill the room up to its bound.
    unsigned others = 0;
    // 98 addresses each try for a full share; refused entries add 0, so the sum is the number of
    // places that were left.
    for (int peer = 2; peer < 100; ++peer)
        for (unsigned i = 0; i < ViewerRoom::kMaxWaitingPerAddress; ++i)
            others += room.Enter("192.0.2." + std::to_string(peer)) ? 1 : 0;
    // The first address left once and entered again, so it still holds its full share.
    EXPECT_EQ(others + ViewerRoom::kMaxWaitingPerAddress, ViewerRoom::kMaxWaiting);
    // This address holds no place yet, so it is the room's bound that refuses it, not its share.
    EXPECT_FALSE(room.Enter("198.51.100.1"));
    room.Leave(first);
    EXPECT_TRUE(room.Enter("198.51.100.1"));
}

// Builds a peer address from an IPv6 literal, which must be valid; port and scope stay zero.
sockaddr_in6 v6(const char* text) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &address.sin6_addr);
    return address;
}

TEST(PeerKey, IPv6CountsByItsSlash64) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, "192.0.2.7", &v4.sin_addr);
    // PeerKey gets only a sockaddr pointer, without a length, so the family field must be set for
    // it to tell IPv4 from IPv6.
    EXPECT_EQ(PeerKey(reinterpret_cast<sockaddr*>(&v4)), "192.0.2.7");
    // a and b differ only in their last 64 bits and share a key; c differs in the fourth group, 3
    // instead of 2, and gets another.
    auto a = v6("2001:db8:1:2:aaaa::1"), b = v6("2001:db8:1:2:ffff::9"), c = v6("2001:db8:1:3::1");
    EXPECT_EQ(PeerKey(reinterpret_cast<sockaddr*>(&a)), "2001:db8:1:2::/64");
    EXPECT_EQ(PeerKey(reinterpret_cast<sockaddr*>(&b)), "2001:db8:1:2::/64");
    EXPECT_EQ(PeerKey(reinterpret_cast<sockaddr*>(&c)), "2001:db8:1:3::/64");
    // An IPv4 client on an IPv6 socket appears in this mapped form and must get the same key as
    // over plain IPv4. Cut to its /64, each mapped address would become ::/64, and all IPv4
    // clients would share one count.
    auto mapped = v6("::ffff:192.0.2.7");
    EXPECT_EQ(PeerKey(reinterpret_cast<sockaddr*>(&mapped)), "192.0.2.7");
}

}  // namespace
}  // namespace lumra::web
