/*
 * Checks how CleanPath shortens a path and how AbsolutePath puts the working directory in front of
 * a relative one before cleaning it. The last test changes the working directory of the whole
 * process and has to put it back.
 */
#include "cli/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace lumra {
namespace {

struct Cleaning {
    std::string path;
    std::string clean;
};

class PathCleaning : public testing::TestWithParam<Cleaning> {};

TEST_P(PathCleaning, ResolvesTheTextAlone) {
    EXPECT_EQ(CleanPath(GetParam().path), GetParam().clean);
}

// A ".." removes the name before it and is kept when a relative path has none left: in
// "../a/../../b" the second ".." cancels "a" and the third stays, giving "../../b". At the root it
// is dropped, so "/../../a" becomes "/a".
const Cleaning cleanings[] = {
    {"", "."},
    {".", "."},
    {"/", "/"},
    {"//", "/"},
    {"/a//b/", "/a/b"},
    {"/a/./b/.", "/a/b"},
    {"/a/b/../c", "/a/c"},
    {"/..", "/"},
    {"/../../a", "/a"},
    {"a/../..", ".."},
    {"../a/../../b", "../../b"},
    {"./a", "a"},
    {"a/b/..", "a"},
    {"/a/...", "/a/..."},
    {"/a/b/c/../../../..", "/"},
};
INSTANTIATE_TEST_SUITE_P(Paths, PathCleaning, testing::ValuesIn(cleanings));

TEST(AbsolutePath, JoinsRelativePathsToTheWorkingDirectory) {
    // With a null buffer getcwd allocates the result itself, so it is copied and then freed.
    char* cwd = getcwd(nullptr, 0);
    std::string directory = cwd;
    free(cwd);
    EXPECT_EQ(AbsolutePath("").value(), directory);
    // The expected text is cleaned too, because in the root directory the join would give
    // "//b.png".
    EXPECT_EQ(AbsolutePath("a/../b.png").value(), CleanPath(directory + "/b.png"));
    EXPECT_EQ(AbsolutePath("/x//y/").value(), "/x/y");
}

TEST(AbsolutePath, FailsWhenTheWorkingDirectoryIsGone) {
    // The open descriptor is the way back. Without it, later tests in this process would run in a
    // removed directory.
    int home = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(home, 0);
    char pattern[] = "/tmp/lumra-gone-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    ASSERT_EQ(chdir(pattern), 0);
    // Linux lets a process remove its own working directory. The process stays in it, but getcwd
    // then fails.
    ASSERT_EQ(rmdir(pattern), 0);

    Result<std::string> relative = AbsolutePath("x.png");
    Result<std::string> absolute = AbsolutePath("/x.png");
    // Goes back before the results are checked, since a failing ASSERT there would leave the test
    // early.
    ASSERT_EQ(fchdir(home), 0);
    close(home);

    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().text, "getcwd: no such file or directory");
    EXPECT_EQ(absolute.value(), "/x.png");  // needs no working directory
}

}  // namespace
}  // namespace lumra
