// The match itself, without any networking: the court, the four paddles, the balls and the four player
// slots, advanced by a fixed tick with the shared simulation (sim.h) that clients predict with, so that
// prediction and decision agree to the bit. Every byte a client sends is treated as hostile: reports are
// checked before they move a paddle.
#pragma once
#include "world.h"
#include "wire.h"

enum : u32 {
    MATCH_SLOTS = PADDLE_COUNT,          // players, one paddle each
    DEFAULT_BALL_LIMIT = 8,              // live balls in play at most, unless configured
    RELEASE_INTERVAL_MS = 1500,          // one ball is released this often while there is room
    FIRST_RELEASE_DELAY_MS = 1000,       // a match that gets its first player releases a ball this much later
    OUT_LINGER_MS = 1000,                // an out ball stays visible (grey) this long, then it is removed
    STUCK_LIMIT_MS = 1000,               // a live ball whose steps are all abandoned this long is put out
};

// Ball release: near the court's centre, in a random direction, at a random speed.
const f32 BALL_RADIUS = 10.0f;
const f32 RELEASE_SPREAD = 24.0f;    // the release point lies within this many pixels of the centre, per axis
const f32 RELEASE_SPEED_MIN = 150.0f;
const f32 RELEASE_SPEED_MAX = 260.0f;
// A report may carry forward this much unused movement allowance (pixels): room for reports that arrive
// bunched by network jitter, and all a client can gain by reporting faster than it may move.
const f32 MOVE_SLACK = 8.0f;

// Tuning fixed when a match starts.
struct MatchConfig {
    f32 dt;               // simulation step of one tick, seconds (0.016 at 62.5 Hz, the client's frame step)
    u32 ball_limit;       // live balls at most, 0..MAX_BALLS
    u64 seed;             // the ball release randomness
};

// What happened to one message a client sent.
enum MessageVerdict : i32 {
    VERDICT_ACCEPTED = 0,    // an input report taken as sent
    VERDICT_CLAMPED = 1,     // an input report taken after moving it onto the track or within reach
    VERDICT_STALE = 2,       // an input report whose sequence does not rise: ignored
    VERDICT_INVALID = 3,     // an input report with a non-number or infinite position: ignored
    VERDICT_LEFT = 4,        // a goodbye: the slot is free now
    VERDICT_DROPPED = 5,     // any other size, or a slot that holds no player: ignored
};

// One player slot.
struct PlayerState {
    u8 joined;              // 1 while a player holds the slot
    u8 reported;            // 1 once an input report was accepted
    u8 pending;             // 1 while an accepted report waits for the next tick
    u32 last_sequence;      // sequence of the last accepted report (valid once reported)
    u32 acked_sequence;     // newest sequence applied to the paddle; 0 before any
    u32 last_report_ms;     // when the last report was accepted (the join time before any)
    f32 carry;              // unused movement allowance carried to the next report, 0..MOVE_SLACK
    f32 centre_x, centre_y; // paddle centre of the last accepted report: where the next reach check starts
    f32 target_x, target_y; // accepted top-left corner, applied at the next tick
    i32 target_command;     // accepted PaddleCommand (anything outside 0..2 became 0)
    u32 target_sequence;    // sequence of the pending report
};

// The whole match.
struct Match {
    MatchConfig config;
    RectF court;
    Bumper bumpers[BUMPER_COUNT];
    Paddle start_paddles[PADDLE_COUNT];  // where each paddle waits while its slot is free
    Paddle paddles[PADDLE_COUNT];
    u32 ball_count;                      // valid entries at the front of balls, compact
    Ball balls[MAX_BALLS];
    u32 ball_since_ms[MAX_BALLS];        // live: last step that completed; out: when it went out
    PlayerState players[MATCH_SLOTS];
    u32 player_count;
    u32 next_release_ms;                 // the next release is due at this time
    u64 rng;                             // release randomness state
    u32 now_ms;                          // time of the last tick or message
};

// Builds the court, bumpers and paddles with build_court (the layout clients build too); no players, no balls.
// A ball limit above MAX_BALLS is taken as MAX_BALLS.
void match_init(Match* match, const MatchConfig& config, u32 now_ms);

// Gives a newcomer the lowest free slot, or -1 when all four are taken.
i32 match_join(Match* match, u32 now_ms);

// Frees a slot and puts its paddle back to its start, idle; the last player leaving clears the balls.
// A slot outside 0..3 or one that holds no player is left alone.
void match_leave(Match* match, i32 slot);

// Handles one message from the player in `slot`, classified by size alone: a 16-byte InputMessage is
// checked and, if taken, applied at the next tick; a 1-byte LeaveMessage frees the slot; other sizes are
// dropped. `data` may lie at any address and hold anything.
MessageVerdict match_handle_message(Match* match, i32 slot, const void* data, u32 size, u32 now_ms);

// Checks one input report for `slot` (which must hold a player) and, if taken, makes it the slot's pending
// report. Exposed for tests; match_handle_message calls it for 16-byte messages.
MessageVerdict match_apply_input(Match* match, i32 slot, const InputMessage& input, u32 now_ms);

// Releases one ball near the centre if there is room and the release point is clear; true when it did.
bool match_release_ball(Match* match);

// One fixed step: pending reports move their paddles (pushing balls as a predicted paddle move does), a ball
// is released when due, every live ball is stepped and contacts resolved, and out or stuck balls retired.
void match_tick(Match* match, u32 now_ms);

// The snapshot a slot's player receives: its own acked_sequence, all four paddles, the balls. Every byte
// of the message is written (entries past ball_count are zero).
void match_write_snapshot(const Match* match, i32 slot, SnapshotMessage* out);
