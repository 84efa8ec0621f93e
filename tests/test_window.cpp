// The real `wendle` binary: in a real window under Xvfb (screenshot pixels, key events, closing the
// window), and its exit codes and log lines for bad arguments, startup failures and bad texture files.
// Every client here is pointed at a free port of 127.0.0.1 where no server answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::Child;

// A server argument where nothing listens: tests never dial the game's fixed port.
std::string nowhere() { return "127.0.0.1:" + std::to_string(harness::free_udp_port()); }

struct Rgba {
    int w = 0, h = 0;
    unsigned char* pixels = nullptr;
    explicit Rgba(const std::string& path) { pixels = stbi_load(path.c_str(), &w, &h, nullptr, 4); }
    ~Rgba() { stbi_image_free(pixels); }
    const unsigned char* at(int x, int y) const { return pixels + ((size_t)y * w + x) * 4; }
};

std::string texture(const std::string& name) {
    return std::string(WENDLE_SOURCE_DIR) + "/assets/textures/" + name;
}

// Compares a 128 x 128 sheet cell drawn at (dx, dy) with the screenshot wherever the cell is fully opaque
// (the sprite's own colour) or, given the background, fully clear (the background's colour).
int cell_mismatches(const harness::Image& shot, const Rgba& sheet, int sx, int sy, const Rgba* background, int dx,
                    int dy) {
    int bad = 0;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            const unsigned char* s = sheet.at(sx + x, sy + y);
            const unsigned char* expect =
                s[3] == 255 ? s : (s[3] == 0 && background) ? background->at(dx + x, dy + y) : nullptr;
            if (!expect) continue;
            if (shot.r(dx + x, dy + y) != expect[0] || shot.g(dx + x, dy + y) != expect[1] ||
                shot.b(dx + x, dy + y) != expect[2])
                ++bad;
        }
    }
    return bad;
}

struct Window : ::testing::Test {
    harness::Xvfb x;
    harness::ScratchDir dir{"window"};
    Child client;

    void SetUp() override {
        ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
        harness::install_assets(dir.path);
    }
    void TearDown() override { harness::stop(client, SIGKILL); }

    void start_client() {
        client = harness::spawn({harness::client_binary(), nowhere()}, dir.path, {"DISPLAY=" + x.display});
    }
    // The window's current contents, found anew each time: SDL may replace its first window while it sets
    // up the frame buffer.
    harness::Image capture(unsigned long* id = nullptr) {
        unsigned long found = harness::find_window(x.display, "Wendle");
        if (id) *id = found;
        return found ? harness::capture_window(x.display, found) : harness::Image();
    }
    static bool ring_visible(const harness::Image& shot) {
        if (shot.width != 1280 || shot.height != 720) return false;
        const int points[4][2] = {{459, 630}, {281, 630}, {370, 541}, {370, 719}};
        for (auto& p : points)
            if (shot.r(p[0], p[1]) != 0 || shot.g(p[0], p[1]) != 255 || shot.b(p[0], p[1]) != 0) return false;
        return true;
    }
    // Waits for the first drawn frame; returns the window id.
    // The first drawn frame, taken only once two captures in a row agree: a capture that races the present
    // could hold part of one frame and part of the window's earlier contents.
    unsigned long wait_first_frame(harness::Image& shot) {
        unsigned long id = 0;
        bool drawn = harness::eventually(
            [&] {
                shot = capture(&id);
                return ring_visible(shot) && capture().rgb == shot.rgb;
            },
            20000);
        return drawn ? id : 0;
    }
};

TEST_F(Window, ShowsCourtRingAndSpritesWhereTheCompositionPutsThem) {
    start_client();
    harness::Image shot;
    unsigned long id = wait_first_frame(shot);
    ASSERT_NE(id, 0u) << harness::read_file(client.stdout_path);
    harness::save_png(shot, std::string(WENDLE_BINARY_DIR) + "/tests/out/window-start.png");

    Rgba background(texture("Tarnwick.png"));
    Rgba green(texture("GreenBoat.png")), red(texture("PuffinRed.png"));
    Rgba yellow(texture("YellowBoat.png")), blue(texture("PuffinBlue.png"));
    ASSERT_TRUE(background.pixels && green.pixels && red.pixels && yellow.pixels && blue.pixels);
    EXPECT_EQ(cell_mismatches(shot, green, 0, 0, &background, 306, 296), 0);
    EXPECT_EQ(cell_mismatches(shot, red, 0, 0, &background, 576, 26), 0);
    EXPECT_EQ(cell_mismatches(shot, yellow, 0, 0, &background, 846, 296), 0);
    EXPECT_EQ(cell_mismatches(shot, blue, 0, 0, &background, 576, 566), 0);
    // Away from sprites and ring the court background shows as it is.
    EXPECT_EQ(shot.r(640, 360), background.at(640, 360)[0]);
    EXPECT_EQ(shot.g(640, 360), background.at(640, 360)[1]);
    EXPECT_EQ(shot.b(640, 360), background.at(640, 360)[2]);

    harness::request_close(x.display, id);
    ASSERT_TRUE(harness::wait_exit(client, 10000));
    EXPECT_EQ(client.exit_code, 0);
}

TEST_F(Window, KeysMoveThePaddleAndClosingExitsCleanly) {
    start_client();
    harness::Image shot;
    unsigned long id = wait_first_frame(shot);
    ASSERT_NE(id, 0u) << harness::read_file(client.stdout_path);
    Rgba background(texture("Tarnwick.png"));
    Rgba green(texture("GreenBoat.png"));
    ASSERT_EQ(cell_mismatches(shot, green, 0, 0, &background, 306, 296), 0);

    ASSERT_EQ(harness::xdotool(x.display, {"windowfocus", "--sync", std::to_string(id)}), 0);
    ASSERT_EQ(harness::xdotool(x.display, {"keydown", "Down"}), 0);
    // Paddle 0 follows the local input until a slot is assigned: its boat slides toward end B (down)
    // and stops there, centre (370, 480), so the cell is drawn at (306, 416), over the bumper's ring.
    EXPECT_TRUE(harness::eventually(
        [&] {
            shot = capture();
            return shot.width == 1280 && cell_mismatches(shot, green, 0, 0, nullptr, 306, 416) == 0;
        },
        20000));
    ASSERT_EQ(harness::xdotool(x.display, {"keyup", "Down"}), 0);
    harness::save_png(shot, std::string(WENDLE_BINARY_DIR) + "/tests/out/window-moved.png");

    harness::request_close(x.display, id);
    ASSERT_TRUE(harness::wait_exit(client, 10000));
    EXPECT_EQ(client.exit_code, 0);
    std::string log = harness::read_file(dir.path + "/sitrep.log");
    EXPECT_EQ(log.rfind("Stating client\n", 0), 0u) << log;
    EXPECT_EQ(log.find("Unable"), std::string::npos) << log;
    EXPECT_EQ(log.find("gamecontrollerdb"), std::string::npos) << log;
}

// Startup outcomes of the real binary, with SDL's dummy video driver where no window needs to be seen.
struct StartupCase {
    const char* label;
    const char* video_driver;
    const char* damage;  // what is done to assets/ before the run
    int exit_code;
    const char* log;
};
void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.label; }


class Startup : public ::testing::TestWithParam<StartupCase> {};

TEST_P(Startup, ExitCodeAndLog) {
    const StartupCase& c = GetParam();
    harness::ScratchDir dir{"startup"};
    harness::install_assets(dir.path);
    std::string textures = dir.path + "/assets/textures/";
    std::string damage = c.damage;
    if (damage == "no_assets") std::filesystem::remove_all(dir.path + "/assets");
    if (damage == "missing_puffin") std::filesystem::remove(textures + "PuffinRed.png");
    if (damage == "missing_large_font") std::filesystem::remove(textures + "FontLarge.png");
    if (damage == "truncated_background") {
        std::string png = harness::read_file(textures + "Tarnwick.png");
        harness::write_file(textures + "Tarnwick.png", png.substr(0, png.size() / 2));
    }
    if (damage == "not_a_png") harness::write_file(textures + "GreenBoat.png", "GIF89a, not really");
    if (damage == "rgb_boat") {
        unsigned char rgb[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
        stbi_write_png((textures + "GreenBoat.png").c_str(), 2, 2, 3, rgb, 6);
    }
    Child child = harness::spawn({harness::client_binary(), nowhere()}, dir.path,
                                 {std::string("SDL_VIDEODRIVER=") + c.video_driver, "SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(harness::wait_exit(child, 30000)) << harness::read_file(child.stdout_path);
    EXPECT_EQ(child.exit_code, c.exit_code);
    EXPECT_EQ(harness::read_file(dir.path + "/sitrep.log"), c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Startup,
    ::testing::Values(
        StartupCase{"sdl_cannot_start", "no_such_driver", "", 1, "Stating client\nUnable to initialize SDL\n"},
        // A failed first frame ends with exit code 1 so that a script can tell, its ERROR line unchanged.
        StartupCase{"no_assets_folder", "dummy", "no_assets", 1,
                    "Stating client\nUnable to open surface 'assets/textures/Tarnwick.png'\n"},
        StartupCase{"missing_third_texture", "dummy", "missing_puffin", 1,
                    "Stating client\nUnable to open surface 'assets/textures/PuffinRed.png'\n"},
        StartupCase{"missing_glyph_atlas", "dummy", "missing_large_font", 1,
                    "Stating client\nUnable to open surface 'assets/textures/FontLarge.png'\n"},
        StartupCase{"truncated_png", "dummy", "truncated_background", 1,
                    "Stating client\nUnable to open surface 'assets/textures/Tarnwick.png'\n"},
        StartupCase{"not_a_png", "dummy", "not_a_png", 1,
                    "Stating client\nUnable to open surface 'assets/textures/GreenBoat.png'\n"},
        StartupCase{"three_channel_png_named_with_its_channels", "dummy", "rgb_boat", 1,
                    "Stating client\nUnable to use surface 'assets/textures/GreenBoat.png', it has 3 channels, "
                    "not 4\n"}),
    [](const ::testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.label); });

// Bad arguments: one ERROR line on standard output and in "sitrep.log", exit code 2, before any window
// (the video driver here could not open one). Names are ones the hosts file or the address syntax answers,
// so no resolver traffic leaves the machine; an unknown name is looked up in a private network namespace.
struct ArgsCase {
    const char* label;
    std::vector<std::string> args;
    const char* log;
    bool private_network;
};
void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.label; }

class BadArguments : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(BadArguments, OneErrorLineAndExitCode2BeforeAnyWindow) {
    const ArgsCase& c = GetParam();
    harness::ScratchDir dir{"args"};
    std::vector<std::string> argv = {harness::client_binary()};
    if (c.private_network) {
        if (geteuid() != 0) GTEST_SKIP() << "unshare -n needs root; an unknown name would query the real resolver";
        argv.insert(argv.begin(), {"/usr/bin/unshare", "-n", "--"});
    }
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Child child = harness::spawn(argv, dir.path, {"SDL_VIDEODRIVER=no_such_driver"});
    ASSERT_TRUE(harness::wait_exit(child, 30000));
    std::string out = harness::read_file(child.stdout_path);
    if (c.private_network && child.exit_code != 2 && out.find("unshare") != std::string::npos)
        GTEST_SKIP() << "no private network namespace here: " << out;
    EXPECT_EQ(child.exit_code, 2) << out;
    std::string log = harness::read_file(dir.path + "/sitrep.log");
    EXPECT_EQ(log.rfind(c.log, 0), 0u) << log;  // the whole line, or for the resolver its reason's start
    EXPECT_EQ(harness::split_lines(log).size(), 1u) << log;
    EXPECT_TRUE(!log.empty() && log.back() == '\n') << log;
    EXPECT_EQ(out.rfind("[ERROR ", 0), 0u) << out;
    EXPECT_NE(out.find(c.log), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadArguments,
    ::testing::Values(
        ArgsCase{"unknown_name", {"no-such-host.invalid:4000"},
                 "Unable to resolve server 'no-such-host.invalid': ", true},
        ArgsCase{"port_zero", {"127.0.0.1:0"},
                 "Invalid port '0' in '127.0.0.1:0': expected a number from 1 to 65535\n", false},
        ArgsCase{"port_too_high", {"localhost:65536"},
                 "Invalid port '65536' in 'localhost:65536': expected a number from 1 to 65535\n", false},
        ArgsCase{"port_not_a_number", {"localhost:12x"},
                 "Invalid port '12x' in 'localhost:12x': expected a number from 1 to 65535\n", false},
        ArgsCase{"empty_port", {"localhost:"},
                 "Invalid port '' in 'localhost:': expected a number from 1 to 65535\n", false},
        ArgsCase{"no_host", {":4000"}, "Invalid server ':4000': no host before the port\n", false},
        ArgsCase{"two_servers", {"127.0.0.1", "127.0.0.2"},
                 "Too many arguments: wendle takes at most one, the server as HOST[:PORT]\n", false},
        ArgsCase{"unknown_option", {"--fullscreen"}, "Unknown option '--fullscreen'; try 'wendle --help'\n", false},
        ArgsCase{"ipv6_only", {"::1"}, "Server '::1' has no IPv4 address; Wendle connects over IPv4 only\n", false},
        ArgsCase{"ipv6_only_with_port", {"[::1]:4000"},
                 "Server '::1' has no IPv4 address; Wendle connects over IPv4 only\n", false}),
    [](const ::testing::TestParamInfo<ArgsCase>& info) { return std::string(info.param.label); });

TEST(Help, PrintsTheUsageAndExits0WithoutLogging) {
    harness::ScratchDir dir{"help"};
    Child child = harness::spawn({harness::client_binary(), "--help"}, dir.path, {"SDL_VIDEODRIVER=no_such_driver"});
    ASSERT_TRUE(harness::wait_exit(child, 30000));
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(harness::read_file(child.stdout_path).rfind("Usage: wendle [HOST[:PORT]]\n", 0), 0u);
    EXPECT_FALSE(harness::file_exists(dir.path + "/sitrep.log"));
}

}  // namespace
