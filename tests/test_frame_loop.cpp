// The frame loop and input mapping, in process, with SDL's dummy video driver and a tick source the test
// controls: first-frame setup, the 16 ms pacing rule, which events a drawn frame reads, the quit path, and
// when the loop may rest between iterations. The client dials a free port where nothing answers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <vector>

#include "client_world.h"
#include "game_state.h"
#include "harness.h"
#include "main.h"
#include "net.h"

namespace {

u32 fake_now = 0;
u32 fake_ticks(void) { return fake_now; }

struct FrameLoop : ::testing::Test {
    harness::ScratchDir dir{"frame"};
    harness::ScopedChdir cd{dir.path};
    SDL_Window* window = nullptr;
    MemoryArena arena = {};

    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        harness::install_assets(dir.path);
        ASSERT_EQ(SDL_Init(SDL_INIT_EVERYTHING), 0) << SDL_GetError();
        window = SDL_CreateWindow("Wendle", 0, 0, 1280, 720, 0);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(arena_init(&arena, string_ref("main_memory"), 5 * 1024 * 1024, true));
        tick_source = fake_ticks;
        fake_now = 1000;
        server_endpoint.port = harness::free_udp_port();
    }

    void TearDown() override {
        tick_source = SDL_GetTicks;
        server_endpoint = default_endpoint();
        harness::free_client_world(&arena);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }

    GameState* state() { return (GameState*)arena.base; }

    static void push_key(Uint32 type, SDL_Scancode code) {
        SDL_Event e = {};
        e.type = type;
        e.key.keysym.scancode = code;
        SDL_PushEvent(&e);
    }
    static void push_button(Uint32 type, SDL_JoystickID which, Uint8 button) {
        SDL_Event e = {};
        e.type = type;
        e.cbutton.which = which;
        e.cbutton.button = button;
        SDL_PushEvent(&e);
    }
    static void push_quit() {
        SDL_Event e = {};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
    }
    // Runs one drawn frame: the clock moves past the pacing interval first.
    bool drawn_frame() {
        fake_now = state()->last_frame_ticks + 17;
        return game_frame(window, &arena);
    }
};

TEST_F(FrameLoop, FirstCallSetsUpAndDrawsInTheSameCall) {
    ASSERT_TRUE(game_frame(window, &arena));
    GameState* s = state();
    EXPECT_EQ(world, s);
    EXPECT_EQ(arena.used, sizeof(GameState));
    EXPECT_EQ(s->initialized, 1);
    EXPECT_EQ(s->local_slot, -1);
    EXPECT_EQ(s->input_sequence, 0u);
    EXPECT_FLOAT_EQ(s->frame_dt, 0.016f);
    for (int i = 0; i < PADDLE_COUNT; ++i) EXPECT_EQ(s->anim_state[i], ANIM_IDLE);
    for (int i = 0; i < TEXTURE_COUNT; ++i) EXPECT_NE(s->textures[i].surface, nullptr) << i;
    EXPECT_EQ(s->screen, SDL_GetWindowSurface(window));
    EXPECT_EQ(s->controller, nullptr);
    EXPECT_EQ(s->last_frame_ticks, 1000u);  // drawn: stamped after presenting
    EXPECT_EQ(harness::read_file("sitrep.log"), "");  // no gamecontrollerdb.txt, and nothing to say
}

TEST_F(FrameLoop, PacingDrawsOnlyAfterSixteenMilliseconds) {
    ASSERT_TRUE(game_frame(window, &arena));
    push_key(SDL_KEYDOWN, SDL_SCANCODE_RIGHT);
    fake_now = 1016;
    ASSERT_TRUE(game_frame(window, &arena));
    EXPECT_EQ(state()->last_frame_ticks, 1000u);
    EXPECT_EQ(state()->move_to_b, 0);  // events wait in the queue until a drawn frame
    fake_now = 1017;
    ASSERT_TRUE(game_frame(window, &arena));
    EXPECT_EQ(state()->last_frame_ticks, 1017u);
    EXPECT_EQ(state()->move_to_b, 1);
}

// The loop rests only while no timed work is due: not before a drawn frame, an input report with a slot,
// or the next connection attempt; a rest never delays the pacing rule's own outcome.
struct DueCase {
    const char* label;
    u32 now;
    i32 local_slot;
    i32 net_phase;
    bool due;
};
void PrintTo(const DueCase& c, std::ostream* os) { *os << c.label; }

class WorkDue : public ::testing::TestWithParam<DueCase> {};

TEST_P(WorkDue, RestsOnlyWhenNothingIsDue) {
    const DueCase& c = GetParam();
    GameState state = {};
    state.last_frame_ticks = 1000;  // the next frame is drawn at 1017
    state.last_send_ticks = 970;    // with a slot, the next report goes at 1004
    state.rejoin_at_ticks = 1010;
    state.local_slot = c.local_slot;
    state.net_phase = c.net_phase;
    EXPECT_EQ(work_due(&state, c.now), c.due);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkDue,
    ::testing::Values(DueCase{"frame_not_yet", 1016, -1, NET_CONNECTING, false},
                      DueCase{"frame_due", 1017, -1, NET_CONNECTING, true},
                      DueCase{"report_not_yet", 1003, 0, NET_PLAYING, false},
                      DueCase{"report_due", 1004, 0, NET_PLAYING, true},
                      DueCase{"no_report_without_a_slot", 1004, -1, NET_CONNECTING, false},
                      DueCase{"rejoin_not_yet", 1009, -1, NET_REJOINING, false},
                      DueCase{"rejoin_due", 1010, -1, NET_REJOINING, true},
                      DueCase{"full_match_retry_due", 1010, -1, NET_FULL, true},
                      DueCase{"no_attempt_while_one_is_under_way", 1010, -1, NET_CONNECTING, false}),
    [](const ::testing::TestParamInfo<DueCase>& info) { return std::string(info.param.label); });

struct KeyCase {
    const char* label;
    std::vector<std::pair<Uint32, SDL_Scancode>> events;
    InputBits bits;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.label; }


class KeyTable : public FrameLoop, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTable, DrainedKeysSetTheFlags) {
    ASSERT_TRUE(game_frame(window, &arena));
    for (auto& [type, code] : GetParam().events) push_key(type, code);
    ASSERT_TRUE(drawn_frame());
    EXPECT_EQ(input_bits(state()), GetParam().bits);
}

const Uint32 DOWN = SDL_KEYDOWN, UP = SDL_KEYUP;
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTable,
    ::testing::Values(
        KeyCase{"left_is_a", {{DOWN, SDL_SCANCODE_LEFT}}, 256},
        KeyCase{"up_is_a", {{DOWN, SDL_SCANCODE_UP}}, 256},
        KeyCase{"right_is_b", {{DOWN, SDL_SCANCODE_RIGHT}}, 1},
        KeyCase{"down_is_b", {{DOWN, SDL_SCANCODE_DOWN}}, 1},
        KeyCase{"both_arrows_held", {{DOWN, SDL_SCANCODE_LEFT}, {DOWN, SDL_SCANCODE_RIGHT}}, 257},
        KeyCase{"press_and_release_between_frames", {{DOWN, SDL_SCANCODE_RIGHT}, {UP, SDL_SCANCODE_RIGHT}}, 0},
        KeyCase{"release_of_the_pair_key_clears", {{DOWN, SDL_SCANCODE_UP}, {UP, SDL_SCANCODE_LEFT}}, 0},
        KeyCase{"other_keys_mean_nothing", {{DOWN, SDL_SCANCODE_A}, {DOWN, SDL_SCANCODE_SPACE}}, 0}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.label); });

TEST_F(FrameLoop, QuitEndsTheLoopInADrawnFrameOnly) {
    ASSERT_TRUE(game_frame(window, &arena));
    push_quit();
    fake_now = 1010;
    EXPECT_TRUE(game_frame(window, &arena));
    fake_now = 1017;
    EXPECT_FALSE(game_frame(window, &arena));
}

// A virtual game controller, SDL's own, stands in for a pad: it is opened by the first-frame setup like a
// real one, and its D-pad events end each drain so a press counts for at least one frame.
TEST_F(FrameLoop, ControllerButtonsAreHandledOneADrawnFrame) {
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_GE(index, 0) << SDL_GetError();
    ASSERT_TRUE(game_frame(window, &arena));
    ASSERT_NE(state()->controller, nullptr);
    SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(state()->controller));
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

    push_button(SDL_CONTROLLERBUTTONDOWN, id + 100, SDL_CONTROLLER_BUTTON_DPAD_LEFT);  // not ours: skipped
    push_button(SDL_CONTROLLERBUTTONDOWN, id, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    push_button(SDL_CONTROLLERBUTTONUP, id, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    push_button(SDL_CONTROLLERBUTTONDOWN, id, SDL_CONTROLLER_BUTTON_A);
    push_quit();

    ASSERT_TRUE(drawn_frame());
    EXPECT_EQ(input_bits(state()), 1);  // the press ended the drain: the paddle moves for this frame
    ASSERT_TRUE(drawn_frame());
    EXPECT_EQ(input_bits(state()), 0);
    ASSERT_TRUE(drawn_frame());          // button A: no meaning, but it still ends the drain
    EXPECT_FALSE(drawn_frame());         // only now is the quit behind them reached
}

TEST_F(FrameLoop, OnlyTheFirstGameControllerIsOpened) {
    ASSERT_GE(SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0), 0);
    ASSERT_GE(SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0), 0);
    SDL_JoystickID first = SDL_JoystickGetDeviceInstanceID(0), second = SDL_JoystickGetDeviceInstanceID(1);
    ASSERT_TRUE(game_frame(window, &arena));
    ASSERT_NE(state()->controller, nullptr);
    EXPECT_EQ(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(state()->controller)), first);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    push_button(SDL_CONTROLLERBUTTONDOWN, second, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    ASSERT_TRUE(drawn_frame());
    EXPECT_EQ(input_bits(state()), 0);
}

TEST_F(FrameLoop, KeyReleaseClearsAFlagTheDpadStillHolds) {
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(game_frame(window, &arena));
    SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(state()->controller));
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_LEFT);
    push_button(SDL_CONTROLLERBUTTONDOWN, id, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    ASSERT_TRUE(drawn_frame());
    EXPECT_EQ(input_bits(state()), 256);
    // SDL ends every poll loop at a marker it queued when the loop began; the drain that stopped at the
    // button left it queued, so the next drain ends on it at once. The release is read the frame after.
    ASSERT_TRUE(drawn_frame());
    push_key(SDL_KEYUP, SDL_SCANCODE_LEFT);
    ASSERT_TRUE(drawn_frame());
    EXPECT_EQ(input_bits(state()), 0);
}

TEST_F(FrameLoop, ResizeRefetchesTheSurfaceBeforeDrawing) {
    ASSERT_TRUE(game_frame(window, &arena));
    SDL_SetWindowSize(window, 800, 600);
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_RESIZED;
    e.window.data1 = 800;
    e.window.data2 = 600;
    SDL_PushEvent(&e);
    ASSERT_TRUE(drawn_frame());  // drawing into a stale surface would be a use after free (sanitizer build)
    EXPECT_EQ(state()->screen, SDL_GetWindowSurface(window));
    EXPECT_EQ(state()->screen->w, 800);
}

TEST_F(FrameLoop, MissingTextureEndsTheFirstFrameNamingIt) {
    std::filesystem::remove(dir.path + "/assets/textures/PuffinRed.png");
    EXPECT_FALSE(game_frame(window, &arena));
    GameState* s = state();
    EXPECT_EQ(s->initialized, 0);
    EXPECT_NE(s->textures[0].surface, nullptr);
    EXPECT_NE(s->textures[1].surface, nullptr);
    EXPECT_EQ(s->textures[2].surface, nullptr);
    EXPECT_EQ(s->textures[3].surface, nullptr);  // present, but never attempted
    EXPECT_EQ(harness::read_file("sitrep.log"), "Unable to open surface 'assets/textures/PuffinRed.png'\n");
}

}  // namespace
