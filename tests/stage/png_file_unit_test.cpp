// The save command's file writing on its own: the folder is opened once and everything acts on
// it, a replaced PNG keeps its mode, and a view that cannot be read back writes nothing.

#include <SDL_image.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "prop/sdl_ptrs.h"
#include "stage/png_file.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

bool isPng(const std::string& path) {
    return readAll(path).starts_with("\x89PNG\r\n\x1a\n");
}

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class PngFile : public testing::Test {
protected:
    PngFile() : surface(SDL_CreateRGBSurfaceWithFormat(0, 8, 4, 32, SDL_PIXELFORMAT_ARGB8888)) {
        char pattern[] = "/tmp/lumra-png-XXXXXX";
        dir = mkdtemp(pattern);
        SDL_FillRect(surface.get(), nullptr, 0xFF00FF00);
    }
    ~PngFile() override { fs::remove_all(dir); }

    std::string dir;
    SDLSurfaceUniquePtr surface;
};

// The folder is taken when the target is opened: a link to a folder swapped afterwards, as a
// peer racing the save would, changes neither what is checked nor where the file goes.
TEST_F(PngFile, AFolderLinkSwappedAfterOpeningIsNotFollowed) {
    fs::create_directories(dir + "/pictures");
    fs::create_directories(dir + "/home");
    std::ofstream(dir + "/home/view.png") << "export PATH=/usr/bin\n";
    fs::create_symlink(dir + "/pictures", dir + "/current");

    Result<PngTarget> target = PngTarget::Open(dir + "/current/view.png", Folders());
    ASSERT_TRUE(target) << target.error().text;
    // Swapped in one step, as rename(2) does.
    fs::create_symlink(dir + "/home", dir + "/next");
    fs::rename(dir + "/next", dir + "/current");

    Result<void> written = target->Write(surface.get());
    ASSERT_TRUE(written) << written.error().text;
    EXPECT_TRUE(isPng(dir + "/pictures/view.png"));
    EXPECT_EQ(readAll(dir + "/home/view.png"), "export PATH=/usr/bin\n");
}

// A replaced PNG keeps its permission bits; a new file gets 0666 less the umask.
TEST_F(PngFile, AReplacedPngKeepsItsMode) {
    std::string kept = dir + "/kept.png";
    ASSERT_TRUE(WritePngFile(surface.get(), kept, Folders()));
    for (mode_t mode : {0600, 0640, 0604}) {
        ASSERT_EQ(chmod(kept.c_str(), mode), 0);
        Result<void> written = WritePngFile(surface.get(), kept, Folders());
        ASSERT_TRUE(written) << written.error().text;
        EXPECT_EQ(modeOf(kept), mode);
    }
    mode_t mask = umask(0027);
    Result<void> fresh = WritePngFile(surface.get(), dir + "/fresh.png", Folders());
    umask(mask);
    ASSERT_TRUE(fresh) << fresh.error().text;
    EXPECT_EQ(modeOf(dir + "/fresh.png"), 0640);
}

// A failed read-back is reported with SDL's reason, and no picture of nothing is written.
TEST_F(PngFile, AViewThatCannotBeReadBackWritesNothing) {
    std::string path = dir + "/view.png";
    PixelReader failing = [](const SDL_Rect&, uint32_t, void*, int) {
        return SDL_SetError("the renderer lost its pixels");
    };
    Result<void> saved = SaveView(SDL_PIXELFORMAT_RGB888, 16, 8, failing, path, Folders());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text, "the renderer lost its pixels");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_empty(dir));

    // Read back, the pixels are what was read.
    PixelReader reading = [](const SDL_Rect& area, uint32_t, void* pixels, int pitch) {
        for (int y = 0; y < area.h; ++y)
            std::memset(static_cast<uint8_t*>(pixels) + y * pitch, 0xFF, area.w * 4);
        return 0;
    };
    ASSERT_TRUE(SaveView(SDL_PIXELFORMAT_RGB888, 16, 8, reading, path, Folders()));
    SDLSurfaceUniquePtr loaded(IMG_Load(path.c_str()));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->w, 16);
    uint8_t r, g, b;
    SDL_GetRGB(*static_cast<uint32_t*>(loaded->pixels), loaded->format, &r, &g, &b);
    EXPECT_EQ(r + g + b, 3 * 255);
}

}  // namespace
}  // namespace lumra
