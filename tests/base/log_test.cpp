#include "base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace lumra {
namespace {

TEST(Log, CaptureSeesTextWithoutLineEnd) {
    std::vector<std::string> lines;
    {
        LogCapture capture([&](std::string_view line) { lines.emplace_back(line); });
        Log("one\n");
        Logf("Removed %s", "\"a\"");
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "Removed \"a\""}));
}

struct EscapeCase {
    std::string text;
    std::string logged;
};

// Control characters cannot forge a line or reach the terminal, nor bidirectional marks reorder
// it or bytes that are not UTF-8 (a lone 0x9B is C1's CSI to some terminals) pass; everything
// else is unchanged, byte for byte.
TEST(Log, ControlCharactersAreEscaped) {
    const EscapeCase cases[] = {
        {"plain text, \"quoted\" \\ as is", "plain text, \"quoted\" \\ as is"},
        {"Unicode stays: \xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xAD",
         "Unicode stays: \xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xAD"},
        {"Japanese stays: \xE6\x97\xA5\xE6\x9C\xAC", "Japanese stays: \xE6\x97\xA5\xE6\x9C\xAC"},
        {"not UTF-8: \xFF\xC3 \x9B[2J \xE6\x97", "not UTF-8: \\xff\\xc3 \\x9b[2J \\xe6\\x97"},
        {"overlong \xC0\xAF, surrogate \xED\xA0\x80",
         "overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80"},
        {"bidi: \xE2\x80\xAEgnp.exe\xE2\x80\xAC \xE2\x81\xA6\xE2\x81\xA9 \xE2\x80\x8E\xE2\x80\x8F "
         "\xD8\x9C",
         "bidi: \\u202egnp.exe\\u202c \\u2066\\u2069 \\u200e\\u200f \\u061c"},
        {"separators: \xE2\x80\xA8 and \xE2\x80\xA9", "separators: \\u2028 and \\u2029"},
        {"just beside them: \xE2\x80\xA7 \xE2\x80\xAF \xE2\x81\xA5 \xE2\x81\xAA",
         "just beside them: \xE2\x80\xA7 \xE2\x80\xAF \xE2\x81\xA5 \xE2\x81\xAA"},
        {"a/b\n2026/12/15 08:00:00 forged", "a/b\\n2026/12/15 08:00:00 forged"},
        {"\r\t\x1b[31mred\x7F", "\\r\\t\\x1b[31mred\\x7f"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"C1: \xC2\x9B"
         "2J and \xC2\x80 \xC2\x85 \xC2\x9F but \xC2\xA0 stays",
         "C1: \\u009b2J and \\u0080 \\u0085 \\u009f but \xC2\xA0 stays"},
        {"one line end is the line's own\n", "one line end is the line's own"},
        {"two\n\n", "two\\n"},
    };
    for (const EscapeCase& c : cases) {
        std::string seen;
        {
            LogCapture capture([&](std::string_view line) { seen = line; });
            Log(c.text);
        }
        EXPECT_EQ(seen, c.logged) << c.text;
    }
}

// A budget writes the first lines that fit in both bounds, leaves out everything after the first
// that does not, and sums the rest up at its end; a budget inside it changes nothing, and other
// threads are not bounded.
TEST(Log, BudgetWritesABeginningAndCountsTheRest) {
    std::vector<std::string> lines;
    LogCapture capture([&](std::string_view line) { lines.emplace_back(line); });
    {
        LogBudget budget(3, 10, "this test");
        Log("aaaa");
        {
            LogBudget inner(1, 1, "inner");
            Log("bbbb");
        }
        Log("ccccc");  // 13 bytes: over
        Log("d");      // would fit, but comes after a line left out
        std::thread([] { Log("another thread"); }).join();
    }
    Log("after");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "aaaa", "bbbb", "another thread",
                         "2 more log lines of this test left out: over 3 lines or 10 bytes",
                         "after"}));
}

TEST(Log, LinesFromManyThreadsStayWhole) {
    // Written to a pipe standing in for standard error; every line must arrive intact.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int saved = dup(2);
    dup2(fds[1], 2);
    std::string payload(200, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) Log(payload);
        });
    for (auto& thread : threads) thread.join();
    dup2(saved, 2);
    close(fds[1]);
    std::string all;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) all.append(buffer, n);
    close(fds[0]);

    size_t start = 0, count = 0, end;
    while ((end = all.find('\n', start)) != std::string::npos) {
        std::string line = all.substr(start, end - start);
        ASSERT_EQ(line.size(), 20 + payload.size()) << line;
        EXPECT_EQ(line.substr(20), payload);
        EXPECT_EQ(line[4], '/');
        EXPECT_EQ(line[13], ':');
        ++count;
        start = end + 1;
    }
    EXPECT_EQ(count, 160u);
}

}  // namespace
}  // namespace lumra
