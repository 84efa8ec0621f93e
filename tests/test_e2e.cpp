// The whole game, as players meet it: real `wendle` clients in real windows under Xvfb, the real
// `wendle-server` on a free port (each client is told where, as a player would), real key presses through
// xdotool. The server's --record file is the witness of what each client sent; the margin beside the court
// is read from screenshots (its dots and names are drawn in exact colours). The default endpoint, the game's
// own port on 127.0.0.1, is only ever used inside a private network namespace, where no one else can be playing.
#include <gtest/gtest.h>
#include <signal.h>
#include <stb_image.h>
#include <stdio.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gns.h"
#include "harness.h"
#include "protocol.h"

namespace {

using harness::Child;

struct Report {
    std::string kind;  // "input", "leave", "other"
    int slot = -1;
    unsigned seq = 0;
    float x = 0, y = 0;
    int command = 0;
    unsigned t_ms = 0;
};

std::vector<Report> read_record(const std::string& path) {
    std::vector<Report> out;
    for (const auto& line : harness::split_lines(harness::read_file(path))) {
        Report r;
        char kind[16] = "";
        if (sscanf(line.c_str(), "%15s", kind) != 1) continue;
        r.kind = kind;
        if (r.kind == "input") {
            sscanf(line.c_str(), "input slot=%d seq=%u x=%f y=%f command=%d t_ms=%u", &r.slot, &r.seq, &r.x, &r.y,
                   &r.command, &r.t_ms);
        } else {
            sscanf(line.c_str() + r.kind.size(), " slot=%d", &r.slot);
        }
        out.push_back(r);
    }
    return out;
}

std::vector<Report> inputs_of(const std::vector<Report>& all, int slot) {
    std::vector<Report> out;
    for (const auto& r : all)
        if (r.kind == "input" && r.slot == slot) out.push_back(r);
    return out;
}

struct Sheet {
    int w = 0, h = 0;
    unsigned char* pixels = nullptr;
    explicit Sheet(const std::string& name) {
        std::string path = std::string(WENDLE_SOURCE_DIR) + "/assets/textures/" + name;
        pixels = stbi_load(path.c_str(), &w, &h, nullptr, 4);
    }
    ~Sheet() { stbi_image_free(pixels); }
};

// True when every fully opaque pixel of the sheet's top-left cell shows at (dx, dy) in the shot.
bool cell_shown(const harness::Image& shot, const Sheet& sheet, int dx, int dy) {
    if (shot.width != 1280 || shot.height != 720 || !sheet.pixels) return false;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            const unsigned char* s = sheet.pixels + ((size_t)y * sheet.w + x) * 4;
            if (s[3] != 255 || dx + x < 0 || dy + y < 0 || dx + x >= 1280 || dy + y >= 720) continue;
            if (shot.r(dx + x, dy + y) != s[0] || shot.g(dx + x, dy + y) != s[1] || shot.b(dx + x, dy + y) != s[2])
                return false;
        }
    return true;
}

struct Player {
    harness::ScratchDir dir{"player"};
    Child process;
};

struct Match : ::testing::Test {
    harness::Xvfb x{"2600x1500x24"};  // room for four windows side by side
    harness::ScratchDir dir{"e2e"};
    Child server;
    std::vector<Player*> players;
    std::string record;
    unsigned short port = harness::free_udp_port();

    void SetUp() override {
        ASSERT_FALSE(x.display.empty());
        record = dir.path + "/record.txt";
    }
    void TearDown() override {
        for (Player* p : players) {
            harness::stop(p->process, SIGKILL);
            delete p;
        }
        harness::stop(server, SIGTERM);
    }

    std::string server_at(const std::string& host = "127.0.0.1") { return host + ":" + std::to_string(port); }

    void start_server(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {harness::server_binary(), "--record", record, "--ball-limit", "0",
                                         "--seed", "7", "--port", std::to_string(port)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        server = harness::spawn(argv, dir.path);
        ASSERT_TRUE(harness::eventually(
            [&] { return harness::read_file(server.stdout_path).find("listening on") != std::string::npos; }, 10000))
            << harness::read_file(server.stdout_path);
    }

    // The player's window as it is now: SDL may replace its first window while it sets up drawing, so the
    // id is looked up afresh (by title and owning process) for every use.
    unsigned long window_of(Player* p) { return harness::find_window(x.display, "Wendle", p->process.pid); }
    harness::Image shot(Player* p) {
        unsigned long id = window_of(p);
        return id ? harness::capture_window(x.display, id) : harness::Image();
    }
    static bool ring_shown(const harness::Image& image) {
        return image.width == 1280 && image.g(459, 630) == 255 && image.r(459, 630) == 0;
    }

    // Starts a client for `server` (the test's own by default) and waits for its first drawn frame; places
    // its window at (left, top) on the screen (SDL centres it, and an obscured part of a window shows
    // nothing in a screenshot).
    Player* join(int left = 0, int top = 0, std::string server = "") {
        Player* p = new Player();
        players.push_back(p);
        harness::install_assets(p->dir.path);
        if (server.empty()) server = server_at();
        p->process = harness::spawn({harness::client_binary(), server}, p->dir.path, {"DISPLAY=" + x.display});
        EXPECT_TRUE(harness::eventually([&] { return ring_shown(shot(p)); }, 30000))
            << harness::read_file(p->process.stdout_path);
        EXPECT_TRUE(harness::eventually(
            [&] {
                return harness::xdotool(x.display, {"windowmove", "--sync", std::to_string(window_of(p)),
                                                    std::to_string(left), std::to_string(top)}) == 0;
            },
            10000));
        return p;
    }
    // Waits until the server has had an input report from `slot`.
    bool reporting(int slot) {
        return harness::eventually([&] { return !inputs_of(read_record(record), slot).empty(); }, 10000);
    }
    void hold(Player* p, const std::string& key) {
        ASSERT_TRUE(harness::eventually(
            [&] { return harness::xdotool(x.display, {"windowfocus", "--sync", std::to_string(window_of(p))}) == 0; },
            10000));
        ASSERT_EQ(harness::xdotool(x.display, {"keydown", key}), 0);
    }
    void release(const std::string& key) { ASSERT_EQ(harness::xdotool(x.display, {"keyup", key}), 0); }
    // Waits until a report from `slot` satisfies `condition`.
    bool report_where(int slot, const std::function<bool(const Report&)>& condition, int timeout_ms = 10000) {
        return harness::eventually(
            [&] {
                for (const auto& r : inputs_of(read_record(record), slot))
                    if (condition(r)) return true;
                return false;
            },
            timeout_ms);
    }
};

TEST_F(Match, HoldingRightReportsMovesTowardEndBAndStopsOnIt) {
    start_server();
    Player* p = join();
    ASSERT_TRUE(reporting(0));
    hold(p, "Right");
    // Slot 0 is the left boat: end B is its lower end, centre (370, 480), top-left y 420.
    ASSERT_TRUE(report_where(0, [](const Report& r) { return r.command == 1 && r.y == 420.0f; }));
    release("Right");
    ASSERT_TRUE(report_where(0, [](const Report& r) { return r.command == 0 && r.y == 420.0f; }));

    std::vector<Report> in = inputs_of(read_record(record), 0);
    ASSERT_GE(in.size(), 20u);
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(in[i].seq, i) << "sequences rise by one from 0";
    // At most one report per 34 ms (measured where the server received them, so with a little slack).
    EXPECT_GE(in.back().t_ms - in.front().t_ms + 20, 34u * (unsigned)(in.size() - 1));

    size_t first = 0, last = 0;
    while (first < in.size() && in[first].command != 1) ++first;
    ASSERT_LT(first, in.size());
    for (size_t i = first; i < in.size() && in[i].command == 1; ++i) {
        last = i;
        EXPECT_EQ(in[i].x, 350.0f);
        if (i > first) {
            EXPECT_GE(in[i].y, in[i - 1].y);
        }
        EXPECT_LE(in[i].y, 420.0f);
    }
    // Speed: 166 px per simulated second, a step of 2.656 px per drawn frame, so every report moved on by a
    // whole number of frame steps; in wall time, a little less (drawn frames are over 16 ms apart).
    const float step = 166.0f * 0.016f;
    for (size_t i = first + 1; i <= last && in[i].y < 420.0f; ++i) {
        float frames = (in[i].y - in[i - 1].y) / step;
        EXPECT_NEAR(frames, std::round(frames), 0.01f) << "report " << i;
    }
    size_t before_end = last;
    while (before_end > first && in[before_end].y == 420.0f) --before_end;
    ASSERT_GT(before_end, first + 3);
    float speed = (in[before_end].y - in[first].y) * 1000.0f / (float)(in[before_end].t_ms - in[first].t_ms);
    EXPECT_GT(speed, 60.0f);
    EXPECT_LT(speed, 175.0f);
}

TEST_F(Match, DelayedSnapshotsStillLeaveThePaddleWhereTheServerHasIt) {
    start_server({"--snapshot-delay", "150"});
    Player* p = join();
    ASSERT_TRUE(reporting(0));
    Sheet boat("GreenBoat.png");
    hold(p, "Down");
    ASSERT_TRUE(report_where(0, [](const Report& r) { return r.command == 1 && r.y > 340.0f; }));
    release("Down");
    ASSERT_TRUE(report_where(0, [](const Report& r) { return r.command == 0 && r.y > 340.0f; }));
    float rest = 0;
    for (const auto& r : inputs_of(read_record(record), 0))
        if (r.command == 0 && r.y > 340.0f) {
            rest = r.y;
            break;
        }
    ASSERT_GT(rest, 340.0f);
    ASSERT_LT(rest, 420.0f);  // stopped mid-track, where only reconciliation decides where it is drawn
    // The boat's cell is centred on the paddle: top-left (306, trunc(rest + 60 - 64)).
    harness::Image image;
    EXPECT_TRUE(harness::eventually([&] { return cell_shown(image = shot(p), boat, 306, (int)(rest - 4.0f)); },
                                    10000));
    // ... and stays there once every delayed snapshot has come in: ten more reports is over 300 ms.
    size_t seen = inputs_of(read_record(record), 0).size();
    ASSERT_TRUE(harness::eventually([&] { return inputs_of(read_record(record), 0).size() >= seen + 10; }, 10000));
    EXPECT_TRUE(cell_shown(shot(p), boat, 306, (int)(rest - 4.0f)));
    bool stopped = false;
    for (const auto& r : inputs_of(read_record(record), 0)) {
        stopped = stopped || (r.command == 0 && r.y == rest);
        if (stopped) {
            EXPECT_EQ(r.y, rest) << "seq " << r.seq;
        }
    }
}

TEST_F(Match, ClosingTheWindowSaysGoodbyeAndFreesTheSlot) {
    start_server();
    Player* p = join();
    ASSERT_TRUE(reporting(0));
    harness::request_close(x.display, window_of(p));
    ASSERT_TRUE(harness::wait_exit(p->process, 10000));
    EXPECT_EQ(p->process.exit_code, 0);
    std::vector<Report> all = read_record(record);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().kind, "leave");
    EXPECT_EQ(all.back().slot, 0);
    EXPECT_TRUE(harness::eventually(
        [&] { return harness::read_file(server.stdout_path).find("slot 0 left") != std::string::npos; }, 5000));
    // The freed paddle goes to the next player.
    join();
    EXPECT_TRUE(harness::eventually([&] { return inputs_of(read_record(record), 0).size() > all.size(); }, 10000));
}

int warning_lines(const std::string& log) {
    int n = 0;
    for (const auto& line : harness::split_lines(log))
        if (line.rfind("Connection ", 0) == 0 && line.find(", reason ") != std::string::npos) ++n;
    return n;
}

// The server dies under a playing client and comes back on the same port: one WARNING, the window draws
// and answers the keys meanwhile, and after the rejoin pause the same window plays again, reporting from a
// fresh input sequence.
TEST_F(Match, LosingTheServerWarnsOnceAndTheSameWindowPlaysAgainWhenItIsBack) {
    start_server();
    Player* p = join();
    ASSERT_TRUE(reporting(0));
    harness::stop(server, SIGKILL);
    std::string log_path = p->dir.path + "/sitrep.log";
    ASSERT_TRUE(harness::eventually([&] { return warning_lines(harness::read_file(log_path)) > 0; }, 30000));
    Sheet boat("GreenBoat.png");
    hold(p, "Up");
    EXPECT_TRUE(harness::eventually([&] { return cell_shown(shot(p), boat, 306, 176); }, 10000));
    release("Up");

    record = dir.path + "/record-again.txt";
    start_server();
    ASSERT_TRUE(harness::eventually([&] { return !inputs_of(read_record(record), 0).empty(); }, 15000))
        << harness::read_file(log_path);
    EXPECT_EQ(inputs_of(read_record(record), 0).front().seq, 0u);
    hold(p, "Down");
    EXPECT_TRUE(report_where(0, [](const Report& r) { return r.command == 1 && r.y == 420.0f; }));
    release("Down");
    EXPECT_EQ(warning_lines(harness::read_file(log_path)), 1) << harness::read_file(log_path);
}

TEST_F(Match, WithNoServerTheClientPlaysOnWithoutAWarning) {
    Player* p = join();  // nothing listens on the test's port
    std::string log_path = p->dir.path + "/sitrep.log";
    // The transport reports the failed attempt in its own diagnostics after its connect timeout.
    ASSERT_TRUE(harness::eventually(
        [&] {
            std::string log = harness::read_file(log_path);
            return log.find("problem detected locally") != std::string::npos;
        },
        20000))
        << harness::read_file(log_path);
    Sheet boat("GreenBoat.png");
    hold(p, "Up");
    EXPECT_TRUE(harness::eventually([&] { return cell_shown(shot(p), boat, 306, 176); }, 10000));
    release("Up");
    EXPECT_EQ(warning_lines(harness::read_file(log_path)), 0) << harness::read_file(log_path);
}

// One player names the server by address, the other by name; each sees the other's paddle move.
TEST_F(Match, PlayersJoiningByAddressAndByNameSeeEachOtherMove) {
    start_server();
    Player* by_address = join(0, 0, server_at("127.0.0.1"));
    ASSERT_TRUE(reporting(0));
    Player* by_name = join(1300, 0, server_at("localhost"));
    ASSERT_TRUE(reporting(1));

    hold(by_address, "Down");  // the left boat to end B: top-left y 420, drawn at 416
    ASSERT_TRUE(report_where(0, [](const Report& r) { return r.command == 1 && r.y == 420.0f; }));
    release("Down");
    Sheet boat("GreenBoat.png");
    EXPECT_TRUE(harness::eventually([&] { return cell_shown(shot(by_name), boat, 306, 416); }, 10000));

    hold(by_name, "Right");  // the top puffin to end B: x 700, drawn at 696
    ASSERT_TRUE(report_where(1, [](const Report& r) { return r.command == 1 && r.x == 700.0f; }));
    release("Right");
    Sheet puffin("PuffinRed.png");
    EXPECT_TRUE(harness::eventually([&] { return cell_shown(shot(by_address), puffin, 696, 26); }, 10000));
}

// A server for the network listens on every interface; a player reaches it through another loopback
// address than the one the route would answer from (127.0.0.1). The client accepts replies only from the
// address it dialled, so the server must answer from 127.0.0.2.
TEST_F(Match, AServerOnAllInterfacesIsJoinedThroughAnotherAddress) {
    start_server({"--address", "0.0.0.0"});
    EXPECT_NE(harness::read_file(server.stdout_path).find("0.0.0.0"), std::string::npos)
        << harness::read_file(server.stdout_path);
    Player* p = join(0, 0, server_at("127.0.0.2"));
    ASSERT_TRUE(reporting(0));
    hold(p, "Up");
    EXPECT_TRUE(report_where(0, [](const Report& r) { return r.command == 2 && r.y == 180.0f; }));
    release("Up");
    Sheet boat("GreenBoat.png");  // the left boat at end A: top-left y 180, drawn at 176
    EXPECT_TRUE(harness::eventually([&] { return cell_shown(shot(p), boat, 306, 176); }, 10000));
}

TEST_F(Match, FourPlayersGetFourSlotsAndSeeEachOtherMove) {
    start_server();
    const int places[4][2] = {{0, 0}, {1300, 0}, {0, 760}, {1300, 760}};
    for (int slot = 0; slot < 4; ++slot) {
        join(places[slot][0], places[slot][1]);
        ASSERT_TRUE(reporting(slot)) << "player " << slot << " got no slot";
    }
    // The puffin of slot 1 (top edge) slides right to end B: x 700, drawn at 696 in everyone's window.
    hold(players[1], "Right");
    ASSERT_TRUE(report_where(1, [](const Report& r) { return r.command == 1 && r.x == 700.0f; }));
    release("Right");
    ASSERT_TRUE(report_where(1, [](const Report& r) { return r.command == 0 && r.x == 700.0f; }));
    Sheet puffin("PuffinRed.png");
    for (int viewer : {0, 2, 3}) {
        EXPECT_TRUE(harness::eventually([&] { return cell_shown(shot(players[viewer]), puffin, 696, 26); }, 10000))
            << "viewer " << viewer;
    }
    harness::save_png(shot(players[0]), std::string(WENDLE_BINARY_DIR) + "/tests/out/four-players.png");
}

// ---- Under a bad network (the server's --fake-* options act on its traffic both ways) ---------------------

// 100 ms lag each way, 20 ms jitter and 5% loss: the reports the server takes still rise (late ones are dropped,
// never delivered after newer ones), the paddle still stops exactly on end B, and once the keys are let go the
// client draws its paddle exactly where the server has it, also when it stops in the middle of its track.
TEST_F(Match, UnderLagJitterAndLossThePaddleStopsOnEndBAndIsDrawnWhereTheServerHasIt) {
    start_server({"--fake-lag-send", "100", "--fake-lag-recv", "100", "--fake-jitter-send", "20",
                  "--fake-jitter-recv", "20", "--fake-loss-send", "5", "--fake-loss-recv", "5"});
    Player* p = join();
    ASSERT_TRUE(reporting(0));
    hold(p, "Right");
    ASSERT_TRUE(report_where(0, [](const Report& r) { return r.command == 1 && r.y == 420.0f; }, 20000));
    release("Right");
    ASSERT_TRUE(report_where(0, [](const Report& r) { return r.command == 0 && r.y == 420.0f; }, 20000));
    Sheet boat("GreenBoat.png");
    EXPECT_TRUE(harness::eventually([&] { return cell_shown(shot(p), boat, 306, 416); }, 10000));

    hold(p, "Left");  // back up part of the way: only reconciliation decides where it is drawn then
    ASSERT_TRUE(report_where(0, [](const Report& r) { return r.command == 2 && r.y < 380.0f; }, 20000));
    release("Left");
    ASSERT_TRUE(report_where(0, [](const Report& r) { return r.command == 0 && r.y < 380.0f; }, 20000));
    size_t seen = inputs_of(read_record(record), 0).size();
    ASSERT_TRUE(harness::eventually([&] { return inputs_of(read_record(record), 0).size() >= seen + 10; }, 10000));
    float rest = inputs_of(read_record(record), 0).back().y;  // where the server has the paddle now
    EXPECT_GT(rest, 180.0f);
    EXPECT_TRUE(harness::eventually([&] { return cell_shown(shot(p), boat, 306, (int)(rest - 4.0f)); }, 10000))
        << "rest " << rest;

    std::vector<Report> in = inputs_of(read_record(record), 0);
    ASSERT_GE(in.size(), 30u);
    for (size_t i = 1; i < in.size(); ++i) EXPECT_GT(in[i].seq, in[i - 1].seq) << "report " << i;
}

// 20% loss each way: the client keeps playing (its paddle reaches end B), and its goodbye still frees the slot
// for the next player.
TEST_F(Match, AtTwentyPercentLossEachWayTheClientPlaysOnAndItsGoodbyeFreesTheSlot) {
    start_server({"--fake-loss-send", "20", "--fake-loss-recv", "20"});
    Player* p = join();
    ASSERT_TRUE(reporting(0));
    hold(p, "Down");
    EXPECT_TRUE(report_where(0, [](const Report& r) { return r.command == 1 && r.y == 420.0f; }, 20000));
    release("Down");
    harness::request_close(x.display, window_of(p));
    ASSERT_TRUE(harness::wait_exit(p->process, 10000));
    EXPECT_TRUE(harness::eventually(
        [&] { return harness::read_file(server.stdout_path).find("slot 0 left") != std::string::npos; }, 5000))
        << harness::read_file(server.stdout_path);
    size_t before = inputs_of(read_record(record), 0).size();
    join();
    EXPECT_TRUE(harness::eventually([&] { return inputs_of(read_record(record), 0).size() > before; }, 20000));
}

// Without an argument the client plays on the game's own port of 127.0.0.1, exactly as before. That port may
// be in use on this machine (someone playing), so the client and a server on the default port run in a private
// network namespace of their own; the client draws with SDL's dummy driver there.
TEST(DefaultEndpoint, WithoutAnArgumentTheClientJoinsTheLocalServerOnTheGamesPort) {
    if (geteuid() != 0) GTEST_SKIP() << "unshare -n (a private network namespace) needs root";
    harness::ScratchDir dir{"default"};
    harness::install_assets(dir.path);
    std::string record = dir.path + "/record.txt";
    std::string script =
        "ip link set lo up || exit 97\n"
        "'" + harness::server_binary() + "' --record '" + record + "' --ball-limit 0 >server.out 2>&1 &\n"
        "server=$!\n"
        "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy '" + harness::client_binary() + "' >client.out 2>&1 &\n"
        "client=$!\n"
        "trap 'kill $client $server; wait' TERM\n"
        "wait $client\n";
    Child box = harness::spawn({"/usr/bin/unshare", "-n", "--", "/bin/sh", "-c", script}, dir.path);
    bool joined = harness::eventually(
        [&] { return !inputs_of(read_record(record), 0).empty() || harness::wait_exit(box, 0); }, 20000);
    std::string why = harness::read_file(box.stdout_path);
    if (box.finished && (box.exit_code == 97 || why.find("unshare") != std::string::npos))
        GTEST_SKIP() << "no private network namespace here: " << why;
    EXPECT_TRUE(joined && !inputs_of(read_record(record), 0).empty())
        << why << harness::read_file(dir.path + "/client.out") << harness::read_file(dir.path + "/server.out");
    std::string listening = "listening on 127.0.0.1 port " + std::to_string(SERVER_PORT);
    EXPECT_NE(harness::read_file(dir.path + "/server.out").find(listening), std::string::npos);
    harness::stop(box, SIGTERM);
}

// ---- The margin beside the court -------------------------------------------------------------------------

// Colours the margin draws exactly (client/hud.cpp): the connection's dot by state, and paddle colours.
struct Rgb {
    unsigned char r, g, b;
};
const Rgb DOT_CONNECTING = {255, 170, 64}, DOT_PLAYING = {96, 214, 120}, DOT_LOST = {236, 86, 86},
          DOT_FULL = {178, 120, 255};
const Rgb GREEN_BOAT = {0x3E, 0x9A, 0x4E};
const int LEFT_STRIP_END = 280, RIGHT_STRIP_START = 1000;

// Pixels of exactly `c` in columns [x0, x1) of a 1280 x 720 shot.
int count_rgb(const harness::Image& shot, Rgb c, int x0, int x1) {
    if (shot.width != 1280 || shot.height != 720) return 0;
    int n = 0;
    for (int y = 0; y < 720; ++y)
        for (int x = x0; x < x1; ++x) n += shot.r(x, y) == c.r && shot.g(x, y) == c.g && shot.b(x, y) == c.b;
    return n;
}

struct Margin : Match {
    // Waits until the left strip shows the connection dot `dot` (and no other), then saves the shot.
    bool shows_connection(Player* p, Rgb dot, const std::string& name, harness::Image* out = nullptr) {
        harness::Image image;
        bool seen = harness::eventually(
            [&] {
                image = shot(p);
                return count_rgb(image, dot, 0, LEFT_STRIP_END) > 60;
            },
            20000);
        harness::save_png(image, std::string(WENDLE_BINARY_DIR) + "/tests/out/margin-" + name + ".png");
        if (out) *out = image;
        return seen;
    }
};

// Connecting to a port where nobody listens yet, playing once a server is there (our paddle, the green boat,
// named in its colour), and rejoining when the server goes away.
TEST_F(Margin, FollowsTheConnectionFromConnectingToPlayingToLost) {
    Player* p = join();
    EXPECT_TRUE(shows_connection(p, DOT_CONNECTING, "connecting"));
    start_server();
    harness::Image image;
    ASSERT_TRUE(shows_connection(p, DOT_PLAYING, "playing", &image));
    EXPECT_GT(count_rgb(image, GREEN_BOAT, 30, LEFT_STRIP_END), 100) << "our paddle's name in its colour";
    EXPECT_EQ(count_rgb(image, DOT_CONNECTING, 0, LEFT_STRIP_END), 0);
    harness::stop(server, SIGKILL);
    EXPECT_TRUE(shows_connection(p, DOT_LOST, "lost"));
}

// Four players already in (connections from this test), the client is told the match is full.
TEST_F(Margin, SaysWhenTheMatchIsFull) {
    start_server();
    SteamNetworkingErrMsg error = "";
    ASSERT_TRUE(GameNetworkingSockets_Init(nullptr, error)) << error;
    ISteamNetworkingSockets* sockets = SteamNetworkingSockets_LibV12();
    std::vector<HSteamNetConnection> others;
    int slots = 0;
    auto pump = [&] {
        sockets->RunCallbacks();
        for (HSteamNetConnection c : others) {
            SteamNetworkingMessage_t* m = nullptr;
            while (sockets->ReceiveMessagesOnConnection(c, &m, 1) > 0 && m) {
                slots += m->m_cbSize == 4;
                m->Release();
            }
        }
    };
    SteamNetworkingIPAddr address;
    address.Clear();
    address.SetIPv4(0x7f000001, port);
    for (int i = 0; i < 4; ++i) others.push_back(sockets->ConnectByIPAddress(address, 0, nullptr));
    ASSERT_TRUE(harness::eventually([&] { pump(); return slots == 4; }, 10000));

    Player* p = join();
    harness::Image image;
    bool full = harness::eventually(
        [&] {
            pump();
            image = shot(p);
            return count_rgb(image, DOT_FULL, 0, LEFT_STRIP_END) > 60;
        },
        20000);
    harness::save_png(image, std::string(WENDLE_BINARY_DIR) + "/tests/out/margin-full.png");
    EXPECT_TRUE(full);
    for (HSteamNetConnection c : others) sockets->CloseConnection(c, 0, nullptr, false);
    sockets->RunCallbacks();
}

// Rounds of one miss: the first ball out ends the round, and the right strip names the winners (their
// misses in green) and counts down to the next round (its orange dot).
TEST_F(Margin, ShowsAWonRoundAndTheCountdownToTheNext) {
    start_server({"--ball-limit", "8", "--round-misses", "1"});
    Player* p = join();
    harness::Image image;
    bool over = harness::eventually(
        [&] {
            image = shot(p);
            return count_rgb(image, DOT_CONNECTING, RIGHT_STRIP_START, 1280) > 60;  // the countdown's dot
        },
        30000);
    harness::save_png(image, std::string(WENDLE_BINARY_DIR) + "/tests/out/margin-round-won.png");
    ASSERT_TRUE(over);
    EXPECT_GT(count_rgb(image, DOT_PLAYING, RIGHT_STRIP_START, 1280), 100) << "the winners' misses in green";
    EXPECT_TRUE(harness::eventually(
        [&] { return harness::read_file(server.stdout_path).find("round 1 over") != std::string::npos; }, 5000));
}

}  // namespace
