// Opening beneath a folder: neither "..", a link, an absolute path nor a NUL byte leads out, with
// openat2 and with the walk used where the kernel lacks it; the folders of LUMRA_MEDIA_DIRS by
// name; reading a file named from outside without opening what is not a regular file. The table
// also runs through tests/support/without_openat2, where OpenBeneath itself has to take the walk.

#include "base/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/file_read.h"
#include "tests/support/openat2.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// root/in: the folder; root/out: beside it.
class Tree : public testing::Test {
protected:
    Tree() {
        char pattern[] = "/tmp/lumra-beneath-XXXXXX";
        root = mkdtemp(pattern);
        fs::create_directories(root + "/in/sub");
        fs::create_directories(root + "/out");
        std::ofstream(root + "/in/file") << "inside";
        std::ofstream(root + "/in/sub/file") << "deeper";
        std::ofstream(root + "/out/secret") << "outside";
        fs::create_symlink("../out", root + "/in/up");            // a folder link leading out
        fs::create_symlink(root + "/in/file", root + "/in/abs");  // absolute, pointing inside
        fs::create_symlink("file", root + "/in/near");            // relative, staying inside
        fs::create_symlink("../out/secret", root + "/in/leak");   // a file link leading out
        folder = UniqueFd(open((root + "/in").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    ~Tree() override { fs::remove_all(root); }

    std::string root;
    UniqueFd folder;
};

struct BeneathCase {
    std::string path;
    int kernel;    // errno, 0 when it opens
    int stepwise;  // the same by the walk, which follows no link
};

const BeneathCase kCases[] = {
    {"file", 0, 0},
    {"sub/file", 0, 0},
    {"sub/../file", 0, 0},
    {"", 0, 0},  // the folder itself
    {"missing", ENOENT, ENOENT},
    {"sub/missing", ENOENT, ENOENT},
    {"../out/secret", EXDEV, EXDEV},
    {"../out/missing", EXDEV, EXDEV},
    {"sub/../../out/secret", EXDEV, EXDEV},
    {"up/secret", EXDEV, EXDEV},
    {"up/missing", EXDEV, EXDEV},
    {"leak", EXDEV, EXDEV},
    {"abs", EXDEV, EXDEV},  // an absolute link is refused even when it points inside
    {"near", 0, EXDEV},
    {"/etc/passwd", EXDEV, EXDEV},
    {"file/x", ENOTDIR, ENOTDIR},
    // The system would end each at its NUL, leaving "..", "sub/.." or "file": refused whole.
    {"..\0/out/secret"s, EINVAL, EINVAL},
    {"sub/..\0/..\0/out/secret"s, EINVAL, EINVAL},
    {"sub/..\0/file"s, EINVAL, EINVAL},
    {"file\0.png"s, EINVAL, EINVAL},
};

TEST_F(Tree, NothingLeadsOutOfTheFolder) {
    bool openat2 = test::KernelHasOpenat2();
    for (const BeneathCase& c : kCases) {
        OpenResult kernel = OpenBeneath(folder.Get(), c.path, O_RDONLY);
        EXPECT_EQ(kernel ? 0 : kernel.error(), openat2 ? c.kernel : c.stepwise)
            << (openat2 ? "openat2: " : "walk in place of openat2: ") << c.path;
        OpenResult stepwise = OpenBeneathStepwise(folder.Get(), c.path, O_RDONLY);
        EXPECT_EQ(stepwise ? 0 : stepwise.error(), c.stepwise) << "stepwise: " << c.path;
        // O_PATH, which would open a link itself, leads out no further.
        OpenResult bare = OpenBeneathStepwise(folder.Get(), c.path, O_PATH);
        EXPECT_EQ(bare ? 0 : bare.error(), c.stepwise) << "stepwise O_PATH: " << c.path;
    }
}

TEST_F(Tree, FoldersAreMatchedByNameAsGivenAndAsResolved) {
    fs::create_symlink(root + "/in", root + "/alias");
    Result<Folders> folders = Folders::Open({root + "/alias"});
    ASSERT_TRUE(folders) << folders.error().text;
    EXPECT_TRUE(folders->Confined());
    auto opens = [&](const std::string& path) {
        OpenResult opened = folders->Open(path, O_RDONLY);
        return opened ? 0 : opened.error();
    };
    EXPECT_EQ(opens(root + "/alias/file"), 0);
    EXPECT_EQ(opens(root + "/in/file"), 0);
    EXPECT_EQ(opens(root + "//in/./sub/file"), 0);
    EXPECT_EQ(opens(root + "/in/missing"), ENOENT);
    EXPECT_EQ(opens(root + "/out/secret"), EXDEV);
    EXPECT_EQ(opens(root + "/out/missing"), EXDEV);
    EXPECT_EQ(opens(root + "/inner/file"), EXDEV);  // a name that only begins alike
    EXPECT_EQ(opens(root + "/in/../out/secret"), EXDEV);
    EXPECT_EQ(opens("in/file"), EXDEV);  // relative: beneath nothing
    EXPECT_EQ(opens(root + "/in/sub/..\0/..\0/out/secret"s), EINVAL);
    OpenResult unconfined = Folders().Open(root + "/in/..\0/out/secret"s, O_RDONLY);
    EXPECT_EQ(unconfined ? 0 : unconfined.error(), EINVAL);
    // Unconfined, anything opens as it always did.
    EXPECT_EQ(Folders().Open(root + "/out/secret", O_RDONLY).has_value(), true);
}

TEST_F(Tree, AFolderThatLeadsOutOfOneMayLeadIntoAnother) {
    Result<Folders> folders = Folders::Open({root + "/in/sub", root});
    ASSERT_TRUE(folders) << folders.error().text;
    EXPECT_TRUE(folders->Open(root + "/in/sub/../file", O_RDONLY));
}

TEST(ConfineFiles, ValuesThatCannotBeUsedNameTheVariable) {
    struct Case {
        std::optional<std::string> media, save;
        std::string error;
    };
    const Case cases[] = {
        {"/no/such/folder", std::nullopt,
         "LUMRA_MEDIA_DIRS=\"/no/such/folder\": /no/such/folder: no such file or directory"},
        {"/tmp::/usr", std::nullopt,
         "LUMRA_MEDIA_DIRS=\"/tmp::/usr\": an empty folder name between colons"},
        {"/tmp:", std::nullopt, "LUMRA_MEDIA_DIRS=\"/tmp:\": an empty folder name between colons"},
        {std::nullopt, "/etc/passwd",
         "LUMRA_SAVE_DIR=\"/etc/passwd\": /etc/passwd: not a directory"},
    };
    for (const Case& c : cases) {
        Result<void> confined = ConfineFiles(c.media, c.save);
        ASSERT_FALSE(confined) << c.error;
        EXPECT_EQ(confined.error().text, c.error);
    }
    EXPECT_FALSE(MediaFolders().Confined());
    EXPECT_FALSE(SaveFolder().Confined());
}

// Whether anything opened `path` for reading or writing while `action` ran.
bool opensFile(const std::string& path, const std::function<void()>& action) {
    UniqueFd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    EXPECT_GE(inotify_add_watch(watch.Get(), path.c_str(), IN_OPEN), 0);
    action();
    alignas(inotify_event) char buffer[4096];
    return read(watch.Get(), buffer, sizeof buffer) > 0;
}

TEST_F(Tree, OnlyRegularFilesAreOpenedAndRead) {
    ASSERT_EQ(mkfifo((root + "/in/fifo").c_str(), 0600), 0);
    Result<Folders> folders = Folders::Open({root + "/in"});
    ASSERT_TRUE(folders);
    struct Case {
        std::string path;
        std::optional<FileProblem> problem;  // nothing: read
        std::string text;
    };
    const Case cases[] = {
        {root + "/in/file", std::nullopt, ""},
        {root + "/in/fifo", FileProblem::NotRegular, "refused, a FIFO is not a regular file"},
        {root + "/in/sub", FileProblem::Folder, "refused, a directory is not a regular file"},
        {root + "/in/missing", FileProblem::CannotOpen,
         "cannot be opened: No such file or directory"},
        {root + "/out/secret", FileProblem::Outside, "outside the folders it may be read from"},
        {root + "/in/leak", FileProblem::Outside, "outside the folders it may be read from"},
    };
    for (const Case& c : cases) {
        auto read = ReadRegularFile(*folders, c.path, 1024);
        if (!c.problem) {
            ASSERT_TRUE(read) << c.path << ": " << read.error().text;
            EXPECT_EQ(std::string(read->begin(), read->end()), "inside");
        } else {
            ASSERT_FALSE(read) << c.path;
            EXPECT_EQ(read.error().problem, *c.problem) << c.path;
            EXPECT_EQ(read.error().text, c.text) << c.path;
        }
    }
    // The FIFO is looked at, never opened: opening it would wake a writer waiting for a reader.
    EXPECT_FALSE(opensFile(root + "/in/fifo",
                           [&] { (void)ReadRegularFile(*folders, root + "/in/fifo", 1024); }));
    EXPECT_FALSE(opensFile(root + "/in/fifo",
                           [&] { (void)ReadRegularFile(Folders(), root + "/in/fifo", 1024); }));
    EXPECT_TRUE(opensFile(root + "/in/file",
                          [&] { (void)ReadRegularFile(*folders, root + "/in/file", 1024); }));
    // A device is refused unopened too.
    auto device = ReadRegularFile(Folders(), "/dev/null", 1024);
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().text, "refused, a character device is not a regular file");
    auto large = ReadRegularFile(*folders, root + "/in/file", 3);
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().problem, FileProblem::TooLarge);
}

}  // namespace
}  // namespace lumra
