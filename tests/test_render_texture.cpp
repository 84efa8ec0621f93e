// Texture loading from real PNG files written into a scratch directory: four-channel images wrapped without
// a copy and their opacity noted, other channel counts refused with an ERROR line naming the count and the
// decoded buffer released, unreadable files and a surface SDL cannot create reported with their exact
// ERROR lines, and the record untouched on failure.
#include <SDL.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <string.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "render.h"

namespace {

struct TextureTest : ::testing::Test {
    harness::ScratchDir dir{"render-texture"};
    harness::ScopedChdir cd{dir.path};

    // A w x h PNG of `channels` channels whose bytes count up from `first`.
    static void write_png(const char* path, int w, int h, int channels, u8 first = 1) {
        std::vector<u8> bytes((size_t)w * h * channels);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (u8)(first + i * 7);
        ASSERT_NE(stbi_write_png(path, w, h, channels, bytes.data(), w * channels), 0) << path;
    }

    // A record filled with a pattern no loader would write, to show that a failure leaves it untouched.
    static Texture sentinel() {
        Texture t;
        memset(&t, 0xA5, sizeof t);
        return t;
    }

    // Tests give back what a loaded texture owns, so the leak checker sees only real leaks.
    static void release(Texture* t) {
        void* pixels = t->surface->pixels;
        SDL_FreeSurface(t->surface);
        stbi_image_free(pixels);
    }
};

// Bytes held by the C heap (arena and mapped blocks); under the sanitizers this stays flat and the leak
// checker takes over the job.
size_t heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

TEST_F(TextureTest, OneByOneImageKeepsItsBytesInOrder) {
    const u8 rgba[4] = {10, 20, 30, 40};
    ASSERT_NE(stbi_write_png("one.png", 1, 1, 4, rgba, 4), 0);
    Texture t = {};
    ASSERT_TRUE(load_texture(&t, string_ref("one.png")));
    EXPECT_EQ(t.width, 1);
    EXPECT_EQ(t.height, 1);
    ASSERT_NE(t.surface, nullptr);
    EXPECT_EQ(t.surface->w, 1);
    EXPECT_EQ(t.surface->h, 1);
    EXPECT_EQ(t.surface->pitch, 4);
    EXPECT_EQ(memcmp(t.surface->pixels, rgba, 4), 0);
    EXPECT_EQ(t.surface->format->format, (Uint32)SDL_PIXELFORMAT_ABGR8888);
    EXPECT_EQ(t.surface->format->Rmask, 0x000000FFu);
    EXPECT_EQ(t.surface->format->Amask, 0xFF000000u);
    SDL_BlendMode mode = SDL_BLENDMODE_NONE;
    SDL_GetSurfaceBlendMode(t.surface, &mode);
    EXPECT_EQ(mode, SDL_BLENDMODE_BLEND);
    EXPECT_FALSE(harness::file_exists("sitrep.log"));
    release(&t);
}

// The surface is made over the decoder's buffer: SDL marks it as caller memory, freeing the surface
// leaves the pixels alive, and the buffer is a whole heap block of its own that the decoder's free takes.
TEST_F(TextureTest, SurfaceWrapsTheDecodedBufferWithoutCopy) {
    write_png("sheet.png", 5, 3, 4);
    Texture t = {};
    ASSERT_TRUE(load_texture(&t, string_ref("sheet.png")));
    EXPECT_EQ(t.width, 5);
    EXPECT_EQ(t.height, 3);
    EXPECT_EQ(t.surface->pitch, 20);
    EXPECT_NE(t.surface->flags & SDL_PREALLOC, 0u);
    u8* pixels = (u8*)t.surface->pixels;
    EXPECT_GE(malloc_usable_size(pixels), (size_t)5 * 3 * 4);
    SDL_FreeSurface(t.surface);
    for (int i = 0; i < 5 * 3 * 4; ++i) ASSERT_EQ(pixels[i], (u8)(1 + i * 7)) << i;
    stbi_image_free(pixels);
}

TEST_F(TextureTest, ImagesWithoutFourChannelsAreRefusedNamingTheirChannelCount) {
    for (int channels : {1, 2, 3}) {
        std::string path = "c" + std::to_string(channels) + ".png";
        write_png(path.c_str(), 512, 512, channels);
        Texture t = sentinel(), before = sentinel();
        size_t heap_before = heap_in_use();
        EXPECT_FALSE(load_texture(&t, string_ref(path.c_str()))) << channels;
        // The decoder had expanded it to a 1 MiB RGBA buffer, which must be given back.
        EXPECT_LT(heap_in_use(), heap_before + 512 * 1024) << channels;
        EXPECT_EQ(memcmp(&t, &before, sizeof t), 0) << channels;
    }
    EXPECT_EQ(harness::read_file("sitrep.log"),
              "Unable to use surface 'c1.png', it has 1 channels, not 4\n"
              "Unable to use surface 'c2.png', it has 2 channels, not 4\n"
              "Unable to use surface 'c3.png', it has 3 channels, not 4\n");
}

// Only an image whose every pixel is opaque may be drawn by copying; one pixel short of it is enough to blend.
TEST_F(TextureTest, OpacityIsNotedAtLoad) {
    std::vector<u8> rgba(3 * 2 * 4, 255);
    ASSERT_NE(stbi_write_png("opaque.png", 3, 2, 4, rgba.data(), 3 * 4), 0);
    rgba[4 * 5 + 3] = 254;  // the last pixel's alpha
    ASSERT_NE(stbi_write_png("almost.png", 3, 2, 4, rgba.data(), 3 * 4), 0);
    Texture opaque = {}, almost = {};
    ASSERT_TRUE(load_texture(&opaque, string_ref("opaque.png")));
    ASSERT_TRUE(load_texture(&almost, string_ref("almost.png")));
    EXPECT_EQ(opaque.opaque, 1);
    EXPECT_EQ(almost.opaque, 0);
    release(&opaque);
    release(&almost);
}

TEST_F(TextureTest, UnreadableFilesLogOneOpenError) {
    write_png("good.png", 8, 8, 4);
    std::string png = harness::read_file("good.png");
    harness::write_file("truncated.png", png.substr(0, png.size() / 2));
    harness::write_file("text.png", "this is not an image\n");
    harness::write_file("empty.png", "");
    std::filesystem::create_directory("folder.png");
    for (const char* path : {"assets/textures/GreenBoat.png", "truncated.png", "text.png", "empty.png", "folder.png"}) {
        std::remove("sitrep.log");
        Texture t = sentinel(), before = sentinel();
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(load_texture(&t, string_ref(path))) << path;
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(harness::read_file("sitrep.log"), std::string("Unable to open surface '") + path + "'\n");
        EXPECT_EQ(out.rfind("[ERROR ", 0), 0u) << out;
        EXPECT_EQ(memcmp(&t, &before, sizeof t), 0) << path;
    }
}

// SDL cannot make the surface when its allocator fails: the only way to reach that branch with a valid
// image. SDL's own allocator hook is swapped for one whose calloc fails, for the one call.
void* (*real_calloc)(size_t, size_t);
void* failing_calloc(size_t, size_t) { return nullptr; }

TEST_F(TextureTest, SurfaceThatCannotBeCreatedLogsSdlErrorAndFreesBuffer) {
    write_png("big.png", 512, 512, 4);
    SDL_malloc_func m;
    SDL_realloc_func r;
    SDL_free_func f;
    SDL_GetMemoryFunctions(&m, &real_calloc, &r, &f);
    Texture t = sentinel(), before = sentinel();
    size_t heap_before = heap_in_use();
    ASSERT_EQ(SDL_SetMemoryFunctions(m, failing_calloc, r, f), 0);
    bool loaded = load_texture(&t, string_ref("big.png"));
    std::string sdl_error = SDL_GetError();
    SDL_SetMemoryFunctions(m, real_calloc, r, f);

    EXPECT_FALSE(loaded);
    EXPECT_LT(heap_in_use(), heap_before + 512 * 1024);
    EXPECT_EQ(memcmp(&t, &before, sizeof t), 0);
    EXPECT_FALSE(sdl_error.empty());
    EXPECT_EQ(harness::read_file("sitrep.log"), "Unable to create surface 'big.png', '" + sdl_error + "'\n");
}

}  // namespace
