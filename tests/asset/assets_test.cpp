/*
 * Compares the compiled-in assets with the files they came from, then checks how names are looked
 * up. Each stored file is read from disk when the test runs, through a path given by a build
 * macro, and compared with what Asset and AssetInfo report for its asset path. The lookup table
 * then runs each name through both functions, which have to agree on whether it exists. The
 * remaining tests cover sharing of the stored bytes, MustAsset's exit on a missing name, and how
 * IsBuiltIn turns font names into asset paths.
 */
#include "asset/assets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "asset/font_names.h"

namespace lumra {
namespace {

std::vector<uint8_t> readFile(const std::string& path) {
    // A file that cannot be opened raises nothing here: the vector comes back empty, and the
    // caller has to check for that.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One compiled-in asset paired with the file on disk that it must equal.
struct StoredFile {
    std::string path;    // asset path
    std::string source;  // the file compiled in
};

class CompiledInFile : public testing::TestWithParam<StoredFile> {};

// Every entry holds its source file's bytes unchanged and the source's mode and time.
TEST_P(CompiledInFile, MatchesItsSourceFile) {
    const StoredFile& file = GetParam();
    Result<std::span<const uint8_t>> bytes = Asset(file.path);
    // The message after << is evaluated only on failure, so error() is never asked of a result
    // that holds bytes.
    ASSERT_TRUE(bytes) << bytes.error().text;
    std::vector<uint8_t> expected = readFile(file.source);
    // Stops a wrong source path from passing as a match between two empty ranges.
    ASSERT_FALSE(expected.empty());
    // With both end iterators given, a difference in length counts as a mismatch too.
    EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), expected.begin(), expected.end()));

    Result<AssetFileInfo> info = AssetInfo(file.path);
    ASSERT_TRUE(info) << info.error().text;
    struct stat st;
    ASSERT_EQ(stat(file.source.c_str(), &st), 0);
    EXPECT_EQ(info->Name(), file.path);
    EXPECT_EQ(info->Size(), static_cast<int64_t>(expected.size()));
    // The mask drops the file type and keeps the permission, set-id and sticky bits: st_mode
    // 0100644 is compared as 0644.
    EXPECT_EQ(info->Mode(), st.st_mode & 07777);
    // Compared in whole seconds with the file as it is now, so touching a source after its time
    // was recorded makes this fail.
    EXPECT_EQ(info->ModTime(), st.st_mtime);
    // IsDir and Sys are constants; that the table holds no folder entries is what makes IsDir's
    // false true, and AssetLookup shows it ("asset/font" is not found).
}

// An asset needs a row here to be compared with its source; the macros have to be defined by the
// build.
const StoredFile storedFiles[] = {
    {.path = "asset/CHANGELOG.md", .source = LUMRA_CHANGELOG_FILE},
    {.path = "asset/font/FreeMono.ttf", .source = LUMRA_FREEMONO_FILE},
    {.path = "asset/font/FreeSans.ttf", .source = LUMRA_FREESANS_FILE},
    {.path = "asset/font/FreeSerif.ttf", .source = LUMRA_FREESERIF_FILE},
    {.path = "asset/font/pricedown.ttf", .source = LUMRA_PRICEDOWN_FILE},
};
INSTANTIATE_TEST_SUITE_P(Assets, CompiledInFile, testing::ValuesIn(storedFiles));

// A name to look up and the error text that Asset and AssetInfo share, without the function name
// each puts in front.
struct Lookup {
    std::string name;
    std::string error = {};  // empty: found
};

class AssetLookup : public testing::TestWithParam<Lookup> {};

TEST_P(AssetLookup, FindsOnlyExactPaths) {
    const Lookup& lookup = GetParam();
    Result<std::span<const uint8_t>> bytes = Asset(lookup.name);
    Result<AssetFileInfo> info = AssetInfo(lookup.name);
    if (lookup.error.empty()) {
        ASSERT_TRUE(bytes) << bytes.error().text;
        ASSERT_TRUE(info) << info.error().text;
        // Ties the two lookups together: the size reported must be that of the bytes handed out.
        EXPECT_EQ(static_cast<int64_t>(bytes->size()), info->Size());
    } else {
        ASSERT_FALSE(bytes);
        ASSERT_FALSE(info);
        // For "asset/font" the table's "asset/font not found" becomes "Asset asset/font not found"
        // here and "AssetInfo asset/font not found" below.
        EXPECT_EQ(bytes.error().text, "Asset " + lookup.error);
        EXPECT_EQ(info.error().text, "AssetInfo " + lookup.error);
    }
}

// The last row gives its lengths because a plain literal would end at the NUL and name an existing
// asset: 18 characters and the NUL make 19, and " not found" brings the error to 29.
const Lookup lookups[] = {
    {.name = "asset/CHANGELOG.md"},
    {.name = "asset\\font\\FreeMono.ttf"},  // backslashes read as slashes
    {.name = "asset\\font/pricedown.ttf"},
    {.name = "asset/font/freemono.ttf", .error = "asset/font/freemono.ttf not found"},
    {.name = "asset/font/Pricedown.ttf", .error = "asset/font/Pricedown.ttf not found"},
    {.name = "/asset/CHANGELOG.md", .error = "/asset/CHANGELOG.md not found"},
    {.name = "./asset/CHANGELOG.md", .error = "./asset/CHANGELOG.md not found"},
    {.name = "asset/font/../CHANGELOG.md", .error = "asset/font/../CHANGELOG.md not found"},
    {.name = "asset/font", .error = "asset/font not found"},
    {.name = "asset/font/", .error = "asset/font/ not found"},
    {.name = "asset", .error = "asset not found"},
    {.name = "", .error = " not found"},
    // The error shows the name as passed, not the slashed form that was looked up.
    {.name = "asset\\font\\Nope.ttf", .error = "asset\\font\\Nope.ttf not found"},
    {.name = std::string("asset/CHANGELOG.md\0", 19),
     .error = std::string("asset/CHANGELOG.md\0 not found", 29)},
};
INSTANTIATE_TEST_SUITE_P(Assets, AssetLookup, testing::ValuesIn(lookups));

// Equal data pointers show that repeated lookups, with either kind of slash, share one storage.
TEST(Asset, HandsOutTheStoredBytesNotCopies) {
    Result<std::span<const uint8_t>> first = Asset("asset/font/FreeMono.ttf");
    Result<std::span<const uint8_t>> second = Asset("asset\\font\\FreeMono.ttf");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->data(), second->data());
    EXPECT_EQ(MustAsset("asset/font/FreeMono.ttf").data(), first->data());
}

TEST(Asset, FontsAreFontFilesAndTheChangelogEndsItsLine) {
    for (const char* path :
         {"asset/font/FreeMono.ttf", "asset/font/FreeSans.ttf", "asset/font/FreeSerif.ttf"}) {
        std::span<const uint8_t> bytes = MustAsset(path);
        // Has to stop the test on a shorter asset, since begin() + 4 below would run past its end.
        ASSERT_GE(bytes.size(), 4u);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4),
                  (std::vector<uint8_t>{0, 1, 0, 0}))
            << path;
    }
    std::span<const uint8_t> log = MustAsset("asset/CHANGELOG.md");
    std::string text(log.begin(), log.end());
    // The line end is part of the prefix, so a heading ending in "\r\n" would fail.
    EXPECT_TRUE(text.starts_with("# Changelog\n"));
    EXPECT_TRUE(text.ends_with("\n"));
}

TEST(AssetDeathTest, MustAssetOfAMissingNameIsFatal) {
    // The call runs in a child process, which must exit with status 2. The pattern is a regular
    // expression searched for in its standard error, hence the escaped parentheses; other text may
    // stand around it.
    EXPECT_EXIT(MustAsset("asset/nope"), testing::ExitedWithCode(2),
                "asset: Asset\\(asset/nope\\): Asset asset/nope not found");
}

struct FontName {
    std::string name;
    std::string resolved;
    bool builtIn;
};

class BuiltInFont : public testing::TestWithParam<FontName> {};

// A name that is not built in must come back unchanged with false, so a caller can still use it as
// it was given.
TEST_P(BuiltInFont, ResolvesOnlyTheFourNames) {
    const FontName& font = GetParam();
    auto [resolved, builtIn] = IsBuiltIn(font.name);
    EXPECT_EQ(resolved, font.resolved);
    EXPECT_EQ(builtIn, font.builtIn);
}

// Matching is by exact case and without the extension: "freemono" and "FreeMono.ttf" both pass
// through as they are.
const FontName fontNames[] = {
    {.name = "FreeMono", .resolved = "asset/font/FreeMono.ttf", .builtIn = true},
    {.name = "FreeSans", .resolved = "asset/font/FreeSans.ttf", .builtIn = true},
    {.name = "FreeSerif", .resolved = "asset/font/FreeSerif.ttf", .builtIn = true},
    {.name = "pricedown", .resolved = "asset/font/pricedown.ttf", .builtIn = true},
    {.name = "", .resolved = "asset/font/FreeMono.ttf", .builtIn = true},
    {.name = "freemono", .resolved = "freemono", .builtIn = false},
    {.name = "Pricedown", .resolved = "Pricedown", .builtIn = false},
    {.name = "FreeMono.ttf", .resolved = "FreeMono.ttf", .builtIn = false},
    {.name = "/usr/share/fonts/a.ttf", .resolved = "/usr/share/fonts/a.ttf", .builtIn = false},
    {.name = "../CHANGELOG", .resolved = "../CHANGELOG", .builtIn = false},
};
INSTANTIATE_TEST_SUITE_P(Fonts, BuiltInFont, testing::ValuesIn(fontNames));

}  // namespace
}  // namespace lumra
