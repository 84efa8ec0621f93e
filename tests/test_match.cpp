// The match logic in process, without a network: slots, the checking of input reports, acknowledgements,
// ball release, retirement of out and stuck balls, and snapshots.
#include <math.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "match.h"
#include "sim.h"

namespace {

const u32 TICK_MS = 16;

MatchConfig test_config(u32 ball_limit = DEFAULT_BALL_LIMIT) {
    MatchConfig config = {};
    config.dt = 0.016f;
    config.ball_limit = ball_limit;
    config.seed = 42;
    return config;
}

InputMessage input(u32 sequence, f32 x, f32 y, i32 command) {
    InputMessage message = {sequence, x, y, command};
    return message;
}

u32 live_balls(const Match& match) {
    u32 live = 0;
    for (u32 i = 0; i < match.ball_count; ++i) live += match.balls[i].state == BALL_LIVE;
    return live;
}

Ball live_ball(f32 x, f32 y, f32 vx, f32 vy) {
    Ball ball = {};
    ball.state = BALL_LIVE;
    ball.x = x;
    ball.y = y;
    ball.vx = vx;
    ball.vy = vy;
    ball.radius = BALL_RADIUS;
    ball.color[0] = ball.color[3] = 1.0f;
    return ball;
}

struct MatchTest : ::testing::Test {
    Match match;
    void SetUp() override { match_init(&match, test_config(), 0); }
    void add_ball(const Ball& ball, u32 now_ms) {
        match.balls[match.ball_count] = ball;
        match.ball_since_ms[match.ball_count] = now_ms;
        match.ball_count += 1;
    }
};

// ---- Slots -----------------------------------------------------------------------------------------------

TEST_F(MatchTest, SlotsGoLowestFreeFirstAndAFifthPlayerIsRefused) {
    for (i32 expected = 0; expected < 4; ++expected) EXPECT_EQ(match_join(&match, 0), expected);
    EXPECT_EQ(match_join(&match, 0), -1);

    // A player who moved and left gives the paddle back at its start, idle.
    ASSERT_EQ(match_apply_input(&match, 1, input(1, 600, 70, CMD_TO_B), 100), VERDICT_ACCEPTED);
    match_tick(&match, 112);
    ASSERT_EQ(match.paddles[1].x, 600.0f);
    match_leave(&match, 1);
    EXPECT_EQ(match.paddles[1].x, match.start_paddles[1].x);
    EXPECT_EQ(match.paddles[1].command, CMD_IDLE);
    EXPECT_EQ(match_join(&match, 200), 1);
    EXPECT_EQ(match.players[1].acked_sequence, 0u);

    // Leaving a free or impossible slot changes nothing.
    match_leave(&match, -1);
    match_leave(&match, 4);
    EXPECT_EQ(match.player_count, 4u);
}

TEST_F(MatchTest, MessagesAreClassifiedBySizeAndAGoodbyeFreesTheSlot) {
    ASSERT_EQ(match_join(&match, 0), 0);
    InputMessage report = input(1, 350, 302.656f, CMD_TO_B);
    unsigned char bytes[40] = {};
    memcpy(bytes + 1, &report, sizeof(report));  // at an odd address: read in place must not care

    EXPECT_EQ(match_handle_message(&match, 0, bytes + 1, 15, 34), VERDICT_DROPPED);
    EXPECT_EQ(match_handle_message(&match, 0, bytes + 1, 17, 34), VERDICT_DROPPED);
    EXPECT_EQ(match_handle_message(&match, 0, bytes + 1, 0, 34), VERDICT_DROPPED);
    EXPECT_EQ(match_handle_message(&match, 1, bytes + 1, 16, 34), VERDICT_DROPPED);  // nobody in slot 1
    EXPECT_EQ(match_handle_message(&match, 9, bytes + 1, 16, 34), VERDICT_DROPPED);
    EXPECT_EQ(match_handle_message(&match, 0, bytes + 1, 16, 34), VERDICT_ACCEPTED);

    unsigned char goodbye = 0x7f;  // whatever the byte says
    EXPECT_EQ(match_handle_message(&match, 0, &goodbye, 1, 40), VERDICT_LEFT);
    EXPECT_EQ(match.player_count, 0u);
    EXPECT_EQ(match_handle_message(&match, 0, bytes + 1, 16, 50), VERDICT_DROPPED);
}

// ---- Input checking --------------------------------------------------------------------------------------

// Slot 0 is the left paddle: corner (350, 300), 40 x 120, its centre runs from (370, 240) to (370, 480).
struct InputCase {
    const char* name;
    f32 x, y;
    i32 command;
    u32 at_ms;  // the player joined at 0
    MessageVerdict verdict;
    f32 expect_x, expect_y;  // paddle corner after the next tick
    i32 expect_command;
};

TEST_F(MatchTest, InputReportsAreCheckedBeforeTheyMoveThePaddle) {
    const f32 nan = NAN, inf = INFINITY;
    const InputCase cases[] = {
        {"one frame toward B", 350, 302.656f, CMD_TO_B, 34, VERDICT_ACCEPTED, 350, 302.656f, CMD_TO_B},
        {"one frame toward A", 350, 297.344f, CMD_TO_A, 34, VERDICT_ACCEPTED, 350, 297.344f, CMD_TO_A},
        {"idle in place", 350, 300, CMD_IDLE, 34, VERDICT_ACCEPTED, 350, 300, CMD_IDLE},
        {"off the track sideways", 420, 301, CMD_IDLE, 34, VERDICT_CLAMPED, 350, 301, CMD_IDLE},
        {"past end B, with time to get there", 350, 500, CMD_TO_B, 5000, VERDICT_CLAMPED, 350, 420, CMD_TO_B},
        {"past end A, with time to get there", 350, -900, CMD_TO_A, 5000, VERDICT_CLAMPED, 350, 180, CMD_TO_A},
        // 100 ms allow 16.6 px, plus the 8 px of slack a fresh player starts with.
        {"further than it can move", 350, 400, CMD_TO_B, 100, VERDICT_CLAMPED, 350, 324.6f, CMD_TO_B},
        {"a huge finite position", 3e38f, 3e38f, CMD_TO_B, 100, VERDICT_CLAMPED, 350, 324.6f, CMD_TO_B},
        {"not a number", nan, 300, CMD_TO_B, 34, VERDICT_INVALID, 350, 300, CMD_IDLE},
        {"infinite", 350, -inf, CMD_TO_A, 34, VERDICT_INVALID, 350, 300, CMD_IDLE},
        {"unknown command", 350, 300, 7, 34, VERDICT_ACCEPTED, 350, 300, CMD_IDLE},
        {"negative command", 350, 300, -1, 34, VERDICT_ACCEPTED, 350, 300, CMD_IDLE},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.name);
        match_init(&match, test_config(), 0);
        ASSERT_EQ(match_join(&match, 0), 0);
        EXPECT_EQ(match_apply_input(&match, 0, input(5, c.x, c.y, c.command), c.at_ms), c.verdict);
        match_tick(&match, c.at_ms + 1);
        EXPECT_NEAR(match.paddles[0].x, c.expect_x, 1e-3);
        EXPECT_NEAR(match.paddles[0].y, c.expect_y, 1e-3);
        EXPECT_EQ(match.paddles[0].command, c.expect_command);
        bool taken = c.verdict == VERDICT_ACCEPTED || c.verdict == VERDICT_CLAMPED;
        EXPECT_EQ(match.players[0].acked_sequence, taken ? 5u : 0u);
        // A report taken as sent lands bit for bit where the client put it.
        if (c.verdict == VERDICT_ACCEPTED) {
            EXPECT_EQ(match.paddles[0].x, c.x);
            EXPECT_EQ(match.paddles[0].y, c.y);
        }
    }
}

TEST_F(MatchTest, SequencesThatRepeatOrGoBackwardsAreIgnored) {
    ASSERT_EQ(match_join(&match, 0), 0);
    EXPECT_EQ(match_apply_input(&match, 0, input(5, 350, 302.656f, CMD_TO_B), 34), VERDICT_ACCEPTED);
    EXPECT_EQ(match_apply_input(&match, 0, input(5, 350, 305.312f, CMD_TO_B), 68), VERDICT_STALE);
    EXPECT_EQ(match_apply_input(&match, 0, input(4, 350, 305.312f, CMD_TO_B), 69), VERDICT_STALE);
    match_tick(&match, 70);
    EXPECT_EQ(match.paddles[0].y, 302.656f);
    EXPECT_EQ(match.players[0].acked_sequence, 5u);
    EXPECT_EQ(match_apply_input(&match, 0, input(9, 350, 305.312f, CMD_TO_B), 102), VERDICT_ACCEPTED);
    match_tick(&match, 104);
    EXPECT_EQ(match.paddles[0].y, 305.312f);
    EXPECT_EQ(match.players[0].acked_sequence, 9u);
}

TEST_F(MatchTest, AnHonestClientIsNeverClampedEvenWhenItsReportsArriveBunched) {
    ASSERT_EQ(match_join(&match, 0), 0);
    // Two frames of movement per 34 ms report, toward B; arrival times jitter by up to 30 ms, so reports
    // sometimes arrive almost together.
    const u32 jitter[] = {0, 30, 2, 0, 25, 1, 0, 0, 30, 0};
    f32 y = 300;
    u32 sequence = 0;
    for (u32 sent = 34; sent < 34 * 40; sent += 34, ++sequence) {
        y += 5.312f;
        if (y > 420) y = 420;
        u32 arrival = sent + jitter[sequence % 10];
        SCOPED_TRACE(sequence);
        EXPECT_EQ(match_apply_input(&match, 0, input(sequence, 350, y, CMD_TO_B), arrival), VERDICT_ACCEPTED);
    }
}

TEST_F(MatchTest, ACheatReportingFasterThanItMayMoveGainsNoMoreThanTheSlack) {
    ASSERT_EQ(match_join(&match, 0), 0);
    // A report every millisecond, each claiming 5 px more toward B.
    for (u32 i = 1; i <= 100; ++i) match_apply_input(&match, 0, input(i, 350, 300 + 5.0f * i, CMD_TO_B), i);
    match_tick(&match, 101);
    f32 moved = match.paddles[0].y - 300;
    EXPECT_LE(moved, PADDLE_SPEED * 0.1f + MOVE_SLACK + 1e-3f);
    EXPECT_GT(moved, PADDLE_SPEED * 0.1f);
}

TEST_F(MatchTest, AMovedPaddlePushesTheLiveBallsInItsWayAsTheClientsPaddleDoes) {
    ASSERT_EQ(match_join(&match, 0), 0);
    // Just below the paddle's reach now (grown bottom edge 430), inside it after a 5.312 px move.
    add_ball(live_ball(370, 431, 0, 0.001f), 0);
    Ball held = live_ball(345, 300, 0, 0);  // within reach all along, but held: never pushed
    held.state = BALL_HELD;
    add_ball(held, 0);
    ASSERT_EQ(match_apply_input(&match, 0, input(1, 350, 305.312f, CMD_TO_B), 34), VERDICT_ACCEPTED);

    match.config.dt = 0.0f;  // freeze the balls' own motion: only the paddle's push moves them this tick
    match_tick(&match, 35);
    EXPECT_NEAR(match.balls[0].y, 431 + 5.312f, 1e-3);
    EXPECT_EQ(match.balls[0].x, 370.0f);
    EXPECT_EQ(match.balls[1].y, 300.0f);
    EXPECT_EQ(match.paddles[0].y, 305.312f);
}

// ---- Acknowledgements and snapshots ----------------------------------------------------------------------

TEST_F(MatchTest, EachSnapshotCarriesItsOwnPlayersAcknowledgementAndTheWholeWorld) {
    ASSERT_EQ(match_join(&match, 0), 0);
    ASSERT_EQ(match_join(&match, 0), 1);
    SnapshotMessage snapshot;
    match_write_snapshot(&match, 0, &snapshot);
    EXPECT_EQ(snapshot.acked_sequence, 0u);  // nothing applied yet

    ASSERT_EQ(match_apply_input(&match, 0, input(4, 350, 302.656f, CMD_TO_B), 34), VERDICT_ACCEPTED);
    ASSERT_EQ(match_apply_input(&match, 1, input(9, 577.344f, 70, CMD_TO_A), 34), VERDICT_ACCEPTED);
    match_write_snapshot(&match, 0, &snapshot);
    EXPECT_EQ(snapshot.acked_sequence, 0u);  // taken, but applied only by the next tick

    Ball ball = live_ball(500, 200, 120, -80);
    ball.z = 3;
    ball.vz = 4;
    ball.color[1] = 0.25f;
    ball.color[2] = 0.5f;
    ball.radius = 11;
    match.config.dt = 0.0f;
    add_ball(ball, 0);
    match_tick(&match, 40);

    match_write_snapshot(&match, 0, &snapshot);
    EXPECT_EQ(snapshot.acked_sequence, 4u);
    match_write_snapshot(&match, 1, &snapshot);
    EXPECT_EQ(snapshot.acked_sequence, 9u);
    match_write_snapshot(&match, 2, &snapshot);
    EXPECT_EQ(snapshot.acked_sequence, 0u);

    const f32 corners[4][2] = {{350, 302.656f}, {577.344f, 70}, {890, 300}, {580, 610}};
    const i32 commands[4] = {CMD_TO_B, CMD_TO_A, CMD_IDLE, CMD_IDLE};
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(snapshot.paddles[p].x, corners[p][0]);
        EXPECT_EQ(snapshot.paddles[p].y, corners[p][1]);
        EXPECT_EQ(snapshot.paddles[p].command, commands[p]);
    }
    ASSERT_EQ(snapshot.ball_count, 1u);
    const BallSnapshot& s = snapshot.balls[0];
    EXPECT_EQ(s.state, BALL_LIVE);
    EXPECT_EQ(s.x, 500.0f);
    EXPECT_EQ(s.y, 200.0f);
    EXPECT_EQ(s.z, 3.0f);
    EXPECT_EQ(s.vx, 120.0f);
    EXPECT_EQ(s.vy, -80.0f);
    EXPECT_EQ(s.vz, 4.0f);
    EXPECT_EQ(s.color[0], 1.0f);
    EXPECT_EQ(s.color[1], 0.25f);
    EXPECT_EQ(s.color[2], 0.5f);
    EXPECT_EQ(s.color[3], 1.0f);
    EXPECT_EQ(s.radius, 11.0f);
    // Entries past ball_count are sent as zeros, never as stale memory.
    const unsigned char* rest = (const unsigned char*)&snapshot.balls[1];
    for (size_t i = 0; i < sizeof(BallSnapshot) * (MAX_BALLS - 1); ++i) ASSERT_EQ(rest[i], 0u);
}

// ---- Balls -----------------------------------------------------------------------------------------------

TEST_F(MatchTest, BallsAreReleasedRegularlyWhilePlayersAreInUpToTheLimit) {
    match_init(&match, test_config(3), 0);
    for (u32 now = TICK_MS; now < 3000; now += TICK_MS) match_tick(&match, now);
    EXPECT_EQ(match.ball_count, 0u);  // an empty match releases nothing

    ASSERT_EQ(match_join(&match, 3000), 0);
    std::vector<u32> releases;
    for (u32 now = 3000 + TICK_MS; now < 30000; now += TICK_MS) {
        // Out balls that have lingered long enough leave in this tick; whatever else is new was released.
        u32 leaving = 0;
        for (u32 i = 0; i < match.ball_count; ++i)
            leaving += match.balls[i].state == BALL_OUT && now - match.ball_since_ms[i] >= OUT_LINGER_MS;
        u32 before = match.ball_count - leaving;
        match_tick(&match, now);
        ASSERT_LE(live_balls(match), 3u);
        ASSERT_LE(match.ball_count, before + 1);
        if (match.ball_count == before + 1) {
            releases.push_back(now);
            const Ball& b = match.balls[match.ball_count - 1];  // the newest ball is always last
            f32 speed = sqrtf(b.vx * b.vx + b.vy * b.vy);
            EXPECT_GE(speed, RELEASE_SPEED_MIN - 0.01f);
            EXPECT_LE(speed, RELEASE_SPEED_MAX + 0.01f);
        }
    }
    ASSERT_GE(releases.size(), 3u);
    EXPECT_GE(releases[0], 3000u + FIRST_RELEASE_DELAY_MS);
    EXPECT_LE(releases[0], 3000u + FIRST_RELEASE_DELAY_MS + TICK_MS);
    for (size_t i = 1; i < releases.size(); ++i) EXPECT_GE(releases[i] - releases[i - 1], RELEASE_INTERVAL_MS);
    // The first three follow each other at the interval (the centre clears within a tick or two).
    EXPECT_LE(releases[2] - releases[0], 2 * RELEASE_INTERVAL_MS + 4 * TICK_MS);

    match_leave(&match, 0);
    EXPECT_EQ(match.ball_count, 0u);  // the last player out leaves an empty court for the next
}

TEST_F(MatchTest, ReleasedBallsStartNearTheCentreAndWaitForAClearSpot) {
    ASSERT_EQ(match_join(&match, 0), 0);
    ASSERT_TRUE(match_release_ball(&match));
    const Ball& b = match.balls[0];
    EXPECT_EQ(b.state, BALL_LIVE);
    EXPECT_EQ(b.radius, BALL_RADIUS);
    EXPECT_LE(fabsf(b.x - 640), RELEASE_SPREAD);
    EXPECT_LE(fabsf(b.y - 360), RELEASE_SPREAD);
    // A still ball sitting on the centre blocks every release point.
    Ball blocker = live_ball(640, 360, 0, 0);
    blocker.radius = 60;
    match.balls[0] = blocker;
    match.balls[0].state = BALL_HELD;
    EXPECT_FALSE(match_release_ball(&match));
    EXPECT_EQ(match.ball_count, 1u);
}

TEST_F(MatchTest, OutAndStuckBallsAreRetiredAndTheRestKeepTheirOrder) {
    ASSERT_EQ(match_join(&match, 0), 0);
    match.config.ball_limit = 0;
    add_ball(live_ball(640, 300, 0, 1), 0);        // slow, in the open: stays
    add_ball(live_ball(339, 360, 100, 0), 0);      // runs into the left paddle from behind: out
    add_ball(live_ball(281, 500, -200, 0), 0);     // at the court's edge, moving out: every step abandoned
    add_ball(live_ball(640, 420, 0, -1), 0);       // stays

    match_tick(&match, 16);
    ASSERT_EQ(match.ball_count, 4u);
    EXPECT_EQ(match.balls[1].state, BALL_OUT);
    EXPECT_NE(match.balls[1].color[0], 1.0f);  // out balls turn grey
    EXPECT_EQ(match.balls[2].state, BALL_LIVE);

    u32 now = 32;
    for (; now < 16 + OUT_LINGER_MS; now += TICK_MS) match_tick(&match, now);
    EXPECT_EQ(match.ball_count, 4u);            // the out ball is still shown while it lingers
    EXPECT_EQ(match.balls[2].state, BALL_OUT);  // stuck since the start: put out after STUCK_LIMIT_MS
    EXPECT_EQ(match.balls[2].x, 281.0f);

    match_tick(&match, now);
    ASSERT_EQ(match.ball_count, 3u);
    EXPECT_EQ(match.balls[0].x, 640.0f);
    EXPECT_EQ(match.balls[1].x, 281.0f);
    EXPECT_EQ(match.balls[2].x, 640.0f);

    for (now += TICK_MS; now <= 2 * OUT_LINGER_MS + 2 * TICK_MS; now += TICK_MS) match_tick(&match, now);
    ASSERT_EQ(match.ball_count, 2u);
    EXPECT_LT(match.balls[0].y, 320.0f);
    EXPECT_GT(match.balls[1].y, 400.0f);
}

}  // namespace
