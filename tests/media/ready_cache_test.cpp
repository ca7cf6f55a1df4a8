// The ready cache: a picture is found again only for the same file as it was, at the same fit;
// a newer state of the file takes the older one's place, and the least recently used go beyond
// the pixel budget.

#include "media/ready_cache.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

namespace lumra {
namespace {

// A picture of `w` x `h` pixels, as a decode makes it.
DecodedPicture picture(int w, int h) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    EXPECT_NE(surface, nullptr) << SDL_GetError();
    return DecodedPicture{
        .surface = std::shared_ptr<SDL_Surface>(surface, SDL_FreeSurface), .width = w, .height = h};
}

PictureKey key(const std::string& path, int64_t modified = 1) {
    return PictureKey{.path = path,
                      .size = 10,
                      .modifiedSeconds = modified,
                      .fit = PictureFit{.fitW = 800, .fitH = 600}};
}

// A quarter of the budget each: four are kept.
DecodedPicture quarter() {
    return picture(4000, static_cast<int>(ReadyCache::kMaxPixels / 4000 / 4));
}

TEST(ReadyCacheTest, FindsOnlyTheSameFileAsItWasAtTheSameFit) {
    ReadyCache cache;
    DecodedPicture kept = picture(8, 8);
    cache.Keep(key("/a.png"), kept);
    std::optional<DecodedPicture> found = cache.Find(key("/a.png"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->surface, kept.surface);

    EXPECT_FALSE(cache.Find(key("/a.png", 2))) << "the file has changed since";
    PictureKey otherFit = key("/a.png");
    otherFit.fit.fitW = 1024;
    EXPECT_FALSE(cache.Find(otherFit));

    // A newer state of the file takes the older one's place.
    cache.Keep(key("/a.png", 2), picture(8, 8));
    EXPECT_TRUE(cache.Find(key("/a.png", 2)));
    EXPECT_FALSE(cache.Find(key("/a.png")));

    cache.Clear();
    EXPECT_FALSE(cache.Find(key("/a.png", 2)));
}

TEST(ReadyCacheTest, KeepsTheMostRecentlyUsedWithinItsPixels) {
    ReadyCache cache;
    for (const char* path : {"/1", "/2", "/3", "/4"}) cache.Keep(key(path), quarter());
    ASSERT_TRUE(cache.Find(key("/1")));  // now the most recently used: "/2" is the least
    cache.Keep(key("/5"), quarter());
    EXPECT_FALSE(cache.Find(key("/2")));
    for (const char* path : {"/1", "/3", "/4", "/5"}) EXPECT_TRUE(cache.Find(key(path))) << path;

    // Larger than the whole budget: not kept, and nothing let go for it.
    cache.Keep(key("/huge"), picture(4001, static_cast<int>(ReadyCache::kMaxPixels / 4000)));
    EXPECT_FALSE(cache.Find(key("/huge")));
    for (const char* path : {"/1", "/3", "/4", "/5"}) EXPECT_TRUE(cache.Find(key(path))) << path;
}

}  // namespace
}  // namespace lumra
