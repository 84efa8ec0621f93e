// Feeds arbitrary client messages to the match server's message handling, interleaved with joins, leaves
// and ticks: input reports of 16 bytes (raw, or built from NaN, infinities, huge values and any sequence or
// command), goodbyes of 1 byte, messages of any other size (the score message's 20 among them), any slot,
// with zero to four computer players and short rounds. Every tick must end, and afterwards the match must
// still be sound: at most 200 balls, every paddle finite and on its track, a score message in its ranges.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "match.h"

namespace {

Match match;

const f32 SPECIAL_VALUES[] = {
    NAN, -NAN, INFINITY, -INFINITY, 0.0f, -0.0f, 3.4e38f, -3.4e38f, 1e-45f, 350.0f, 300.0f, 302.656f,
    580.0f, 70.0f, 890.0f, 610.0f, 180.0f, 420.0f, 460.0f, 700.0f, -1.0f, 1e6f,
};
const u32 SPECIAL_COUNT = sizeof(SPECIAL_VALUES) / sizeof(SPECIAL_VALUES[0]);

struct Reader {
    const uint8_t* data;
    size_t size, at;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    u32 word() {
        u32 v = 0;
        for (int i = 0; i < 4; ++i) v |= (u32)byte() << (8 * i);
        return v;
    }
};

// A few live balls in the open and one wedged against the left paddle, so ticks have work to do.
void add_balls(void) {
    const f32 spots[][4] = {{640, 360, 180, 40}, {600, 250, -150, 170}, {700, 480, 90, -200},
                            {500, 360, -240, 10}, {392, 360, -200, 0}, {640, 120, 0, -200}};
    for (const auto& s : spots) {
        Ball ball = {};
        ball.state = BALL_LIVE;
        ball.x = s[0];
        ball.y = s[1];
        ball.vx = s[2];
        ball.vy = s[3];
        ball.radius = BALL_RADIUS;
        match.balls[match.ball_count] = ball;
        match.ball_since_ms[match.ball_count] = 0;
        match.ball_count += 1;
    }
}

void check_sound(void) {
    if (match.ball_count > MAX_BALLS) __builtin_trap();
    for (u32 p = 0; p < PADDLE_COUNT; ++p) {
        const Paddle& paddle = match.paddles[p];
        if (!isfinite(paddle.x) || !isfinite(paddle.y)) __builtin_trap();
        f32 cx = paddle.x + paddle.w * 0.5f, cy = paddle.y + paddle.h * 0.5f;
        f32 low_x = fminf(paddle.end_a_x, paddle.end_b_x) - 0.01f, high_x = fmaxf(paddle.end_a_x, paddle.end_b_x) + 0.01f;
        f32 low_y = fminf(paddle.end_a_y, paddle.end_b_y) - 0.01f, high_y = fmaxf(paddle.end_a_y, paddle.end_b_y) + 0.01f;
        if (cx < low_x || cx > high_x || cy < low_y || cy > high_y) __builtin_trap();
    }
    SnapshotMessage snapshot;
    for (i32 slot = -1; slot <= 4; ++slot) match_write_snapshot(&match, slot, &snapshot);
    if (snapshot.ball_count > MAX_BALLS) __builtin_trap();
    ScoreMessage score;
    match_write_score(&match, match.now_ms, &score);
    if (!score_message_valid(score)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MatchConfig config = {};
    config.dt = 0.016f;
    config.ball_limit = MAX_BALLS;
    config.seed = 7;
    Reader in = {data, size, 0};
    uint8_t setup = in.byte();
    config.bot_limit = setup % 5;
    config.round_misses = (setup >> 3) % 4;  // 0 (endless) or rounds that end after a few misses
    u32 now = 0;
    match_init(&match, config, now);
    for (int i = 0; i < 3; ++i) match_join(&match, now);
    add_balls();

    uint8_t message[64];
    while (in.at < in.size) {
        uint8_t op = in.byte();
        i32 slot = (i32)(op >> 5) - 1;  // -1 .. 6: free, taken and impossible slots
        switch (op & 7) {
        case 0: {  // raw 16 bytes
            memset(message, 0, sizeof(message));
            for (int i = 0; i < INPUT_MESSAGE_SIZE; ++i) message[i] = in.byte();
            match_handle_message(&match, slot, message, INPUT_MESSAGE_SIZE, now);
            break;
        }
        case 1: {  // a goodbye with any byte
            message[0] = in.byte();
            match_handle_message(&match, slot, message, LEAVE_MESSAGE_SIZE, now);
            break;
        }
        case 2: {  // any other size, at an odd address (a score message's size too: not one a client sends)
            u32 length = in.byte() % 60;
            for (u32 i = 0; i < length; ++i) message[1 + i] = in.byte();
            match_handle_message(&match, slot, message + 1, length, now);
            break;
        }
        case 3: {  // a report from special values, any sequence and command
            InputMessage input;
            input.sequence = in.word();
            input.x = SPECIAL_VALUES[in.byte() % SPECIAL_COUNT];
            input.y = SPECIAL_VALUES[in.byte() % SPECIAL_COUNT];
            input.command = (i32)in.word();
            memcpy(message, &input, sizeof(input));
            match_handle_message(&match, slot, message, INPUT_MESSAGE_SIZE, now);
            break;
        }
        case 4:
            match_join(&match, now);
            break;
        case 5:
            match_leave(&match, slot);
            break;
        case 6:  // a short step of time, then a tick
            now += in.byte() % 40;
            match_tick(&match, now);
            break;
        case 7:  // a long step of time (releases, retirement, clock wrap), then a tick
            now += in.word() % 4000000u;
            match_tick(&match, now);
            break;
        }
        check_sound();
    }
    for (int i = 0; i < 4; ++i) {
        now += 16;
        match_tick(&match, now);
    }
    check_sound();
    return 0;
}
