#include "media/fonts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/log.h"

namespace lumra {
namespace {

// The font file this build compiles in as FreeSans (the cache variable LUMRA_FONT_FREESANS).
const std::string kFreeSans = LUMRA_FREESANS_FILE;

// Each test has a loader of its own with an empty cache, and sees its log lines.
class FontLoaderTest : public testing::Test {
protected:
    void SetUp() override { Fonts(); }  // initialises SDL_ttf

    // Like Fonts(), a loader lives (with its open fonts) until the process ends.
    FontLoader& loader = *kept().emplace_back(new FontLoader);

    static std::vector<FontLoader*>& kept() {
        static auto* loaders = new std::vector<FontLoader*>;
        return *loaders;
    }
    std::vector<std::string> lines;
    LogCapture capture{[this](std::string_view line) { lines.emplace_back(line); }};
};

TEST_F(FontLoaderTest, EmptyNameLoadsBuiltInFreeMono) {
    auto font = loader.Load("", 30);
    ASSERT_TRUE(font.has_value()) << font.error().text;
    EXPECT_EQ(lines, (std::vector<std::string>{"Caching font asset/font/FreeMono.ttf:30"}));
    EXPECT_EQ(loader.Count(), 1u);
    EXPECT_STREQ(TTF_FontFaceFamilyName(font->get()), "FreeMono");

    lines.clear();
    auto cached = loader.GetCached("FreeMono", 30);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(*cached, *font);
    EXPECT_EQ(lines, (std::vector<std::string>{"Using cached font asset/font/FreeMono.ttf:30"}));
}

TEST_F(FontLoaderTest, BuiltInFontRendersFromTheCompiledInBytes) {
    for (const char* name : {"FreeMono", "FreeSans", "FreeSerif", "pricedown"}) {
        auto font = loader.Load(name, 24);
        ASSERT_TRUE(font.has_value()) << name << ": " << font.error().text;
        SDL_Surface* text =
            TTF_RenderUTF8_Blended(font->get(), "cue 17", SDL_Color{255, 255, 255, 255});
        ASSERT_NE(text, nullptr) << name << ": " << TTF_GetError();
        EXPECT_GT(text->w, 20) << name;
        SDL_FreeSurface(text);
    }
    EXPECT_EQ(loader.Count(), 4u);
}

TEST_F(FontLoaderTest, NotLoadedNamesTheKey) {
    ASSERT_TRUE(loader.Load("FreeMono", 30).has_value());
    lines.clear();
    // Built-in names are case-sensitive: freemono is a file path.
    auto missing = loader.GetCached("freemono", 30);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text, "freemono:30 is not loaded");
    EXPECT_EQ(loader.GetCached("", 24).error().text, "asset/font/FreeMono.ttf:24 is not loaded");
    EXPECT_TRUE(lines.empty());
}

TEST_F(FontLoaderTest, EverySizeAndPathIsAnEntry) {
    ASSERT_TRUE(loader.Load("FreeMono", 30).has_value());
    ASSERT_TRUE(loader.Load("FreeMono", 24).has_value());
    // A relative path and the absolute path of the same file are two keys. Climbing above the
    // root stays at the root, so this reaches the file from any working directory.
    std::string relative = "../../../../../../../../../../../.." + kFreeSans;
    ASSERT_TRUE(loader.Load(kFreeSans, 24).has_value());
    ASSERT_TRUE(loader.Load(relative, 24).has_value());
    EXPECT_EQ(loader.Count(), 4u);
    EXPECT_TRUE(loader.GetCached(relative, 24).has_value());
    EXPECT_TRUE(loader.GetCached(kFreeSans, 24).has_value());
    EXPECT_EQ(lines[2], "Opening font \"" + kFreeSans + "\"");
    EXPECT_EQ(lines[3], "Caching font " + kFreeSans + ":24");
}

TEST_F(FontLoaderTest, MissingFileFailsEveryTimeAndCachesNothing) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto font = loader.Load("/nonexistent/dir/\"odd\".ttf", 12);
        ASSERT_FALSE(font.has_value());
        EXPECT_FALSE(font.error().text.empty());
    }
    EXPECT_EQ(loader.Count(), 0u);
    const std::string opening = R"(Opening font "/nonexistent/dir/\"odd\".ttf")";
    EXPECT_EQ(lines, (std::vector<std::string>{opening, opening}));
}

TEST_F(FontLoaderTest, NotAFontFails) {
    auto font = loader.Load("/etc/hostname", 12);
    EXPECT_FALSE(font.has_value());
    EXPECT_EQ(loader.Count(), 0u);
}

TEST_F(FontLoaderTest, LoadingTwiceReplacesTheEntry) {
    auto first = loader.Load(kFreeSans, 20);
    auto second = loader.Load(kFreeSans, 20);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*first, *second) << "Load never looks in the cache";
    EXPECT_EQ(loader.Count(), 1u);
    EXPECT_EQ(*loader.GetCached(kFreeSans, 20), *second);
    // The replaced handle stays open and usable.
    int w = 0, h = 0;
    EXPECT_EQ(TTF_SizeUTF8(first->get(), "still open", &w, &h), 0);
}

TEST_F(FontLoaderTest, NegativeSizeGoesToTheFontEngineAndKeepsItsSignInTheKey) {
    auto font = loader.Load("FreeSans", -5);
    ASSERT_TRUE(font.has_value()) << font.error().text;
    EXPECT_EQ(lines, (std::vector<std::string>{"Caching font asset/font/FreeSans.ttf:-5"}));
    EXPECT_TRUE(loader.GetCached("FreeSans", -5).has_value());
}

TEST_F(FontLoaderTest, BuiltInFontThatCannotOpenIsLoggedAndNotCached) {
    // Far too large a size: SDL_ttf cannot set it.
    auto font = loader.Load("FreeSans", 100000);
    ASSERT_FALSE(font.has_value());
    EXPECT_EQ(lines, (std::vector<std::string>{font.error().text}));
    EXPECT_EQ(loader.Count(), 0u);
}

// Opened descriptors of this process.
int openFiles() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

TEST_F(FontLoaderTest, TheCacheKeepsTheMostRecentlyUsedFonts) {
    const int64_t kMax = static_cast<int64_t>(FontLoader::kMaxFonts);
    auto first = loader.Load("FreeSans", 1);
    ASSERT_TRUE(first.has_value()) << first.error().text;
    for (int64_t size = 2; size <= kMax; ++size) ASSERT_TRUE(loader.Load("FreeSans", size));
    EXPECT_EQ(loader.Count(), FontLoader::kMaxFonts);
    // Size 1 was used last but one moment ago: size 2 is the least recently used now.
    ASSERT_TRUE(loader.GetCached("FreeSans", 1).has_value());
    ASSERT_TRUE(loader.Load("FreeSans", kMax + 1));
    EXPECT_EQ(loader.Count(), FontLoader::kMaxFonts);
    EXPECT_TRUE(loader.GetCached("FreeSans", 1).has_value());
    EXPECT_FALSE(loader.GetCached("FreeSans", 2).has_value());
    EXPECT_TRUE(loader.GetCached("FreeSans", kMax + 1).has_value());

    // Sizes that differ only above the low 32 bits are keys of their own, and bounded too.
    for (int64_t high = 1; high <= kMax; ++high)
        ASSERT_TRUE(loader.Load("FreeSans", (high << 32) + 30));
    EXPECT_EQ(loader.Count(), FontLoader::kMaxFonts);
    EXPECT_FALSE(loader.GetCached("FreeSans", 1).has_value());

    // A font let go by the cache stays open for whoever still holds it.
    int w = 0, h = 0;
    EXPECT_EQ(TTF_SizeUTF8(first->get(), "still open", &w, &h), 0);
    EXPECT_GT(w, 0);
}

TEST_F(FontLoaderTest, AFontFileIsReadOnceForAllItsSizes) {
    int before = openFiles();
    std::vector<FontHandle> held;
    for (int64_t size = 10; size < 74; ++size) {
        auto font = loader.Load(kFreeSans, size);
        ASSERT_TRUE(font.has_value()) << font.error().text;
        held.push_back(*font);
    }
    EXPECT_EQ(loader.Count(), 64u);
    EXPECT_LE(openFiles(), before) << "no descriptor stays open per size";
    // Every size renders from the shared bytes.
    for (const FontHandle& font : held) {
        SDL_Surface* text = TTF_RenderUTF8_Blended(font.get(), "Ag", SDL_Color{255, 255, 255, 255});
        ASSERT_NE(text, nullptr) << TTF_GetError();
        SDL_FreeSurface(text);
    }
}

TEST_F(FontLoaderTest, OnlyRegularFontFilesAreRead) {
    std::string fifo = testing::TempDir() + "lumra_font_fifo_" + std::to_string(getpid());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO without a writer would hold open() until someone opens the other end.
    auto font = loader.Load(fifo, 12);
    std::remove(fifo.c_str());
    ASSERT_FALSE(font.has_value());
    EXPECT_NE(font.error().text.find("FIFO is not a regular file"), std::string::npos)
        << font.error().text;
    auto directory = loader.Load(testing::TempDir(), 12);
    ASSERT_FALSE(directory.has_value());
    EXPECT_NE(directory.error().text.find("directory"), std::string::npos)
        << directory.error().text;
    EXPECT_EQ(loader.Count(), 0u);
}

TEST_F(FontLoaderTest, AFontEngineThatDidNotStartFailsEveryLoad) {
    // SDL_ttf cannot be made to fail to start here; the loader is given the failure instead.
    FontLoader broken("The font engine cannot start: out of memory");
    for (const char* name : {"FreeSans", "/usr/share/fonts/x.ttf"}) {
        auto font = broken.Load(name, 12);
        ASSERT_FALSE(font.has_value());
        EXPECT_EQ(font.error().text, "The font engine cannot start: out of memory");
    }
    EXPECT_EQ(broken.Count(), 0u);
}

TEST(Fonts, IsOneLoader) {
    EXPECT_EQ(&Fonts(), &Fonts());
    EXPECT_NE(TTF_WasInit(), 0);
}

}  // namespace
}  // namespace lumra
