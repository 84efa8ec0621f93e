// The match itself, without any networking: the court, the four paddles, the balls, the four player
// slots, the computer players that steer the paddles nobody holds, and the score of the round, advanced by
// a fixed tick with the shared simulation (sim.h) that clients predict with, so that prediction and
// decision agree to the bit. Every byte a client sends is treated as hostile: reports are checked before
// they move a paddle. Time is always passed in, so a whole match can be played out in a test.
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
    DEFAULT_ROUND_MISSES = 10,           // a round ends when one side has missed this often, unless configured
    ROUND_PAUSE_MS = 5000,               // between the end of a round and the start of the next
    BOT_LOOK_INTERVAL_MS = 200,          // a computer player looks at the balls this often: its reaction delay
};

// Ball release: near the court's centre, in a random direction, at a random speed.
const f32 BALL_RADIUS = 10.0f;
const f32 RELEASE_SPREAD = 24.0f;    // the release point lies within this many pixels of the centre, per axis
const f32 RELEASE_SPEED_MIN = 150.0f;
const f32 RELEASE_SPEED_MAX = 260.0f;
// A report may carry forward this much unused movement allowance (pixels): room for reports that arrive
// bunched by network jitter, and all a client can gain by reporting faster than it may move.
const f32 MOVE_SLACK = 8.0f;
// A computer player aims where the ball it watches will cross its paddle's line, off by up to this many
// pixels along the track (triangular spread, drawn anew for every ball it turns to). The paddle is 120 px
// long and a ball 10 px in radius, so an error beyond 70 px (about one ball in 64) misses even when the
// paddle gets there in time; most misses come from the look interval and from bumpers and other balls
// turning a ball after the look.
const f32 BOT_AIM_ERROR = 80.0f;
// A computer player closer than this to its aim stands still rather than twitch.
const f32 BOT_DEADBAND = 1.0f;

// Tuning fixed when a match starts.
struct MatchConfig {
    f32 dt;               // simulation step of one tick, seconds (0.016 at 62.5 Hz, the client's frame step)
    u32 ball_limit;       // live balls at most, 0..MAX_BALLS
    u64 seed;             // the ball release randomness (and, through its own stream, the computer players')
    u32 bot_limit;        // paddles at most that computer players steer when no person holds them, 0..MATCH_SLOTS
    u32 round_misses;     // a round ends when a side reaches this many misses, 1..MAX_ROUND_MISSES; 0: never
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

// A computer player steering one paddle.
struct BotState {
    u8 active;             // 1 while the server steers this paddle
    i32 target;            // index in balls of the ball it watches, -1 for none
    f32 aim;               // where it heads: the paddle centre's coordinate along its track
    f32 aim_error;         // its error for the watched ball, pixels along the track
    u32 next_look_ms;      // when it looks at the balls again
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
    BotState bots[MATCH_SLOTS];
    u64 bot_rng;                         // the computer players' randomness, apart from the releases'
    u32 round;                           // number of the round, from 1
    i32 round_phase;                     // RoundPhase (wire.h)
    u32 misses[MATCH_SLOTS];             // balls each side let out this round
    u32 winners;                         // bit p: paddle p had the fewest misses when the round ended
    u32 next_round_ms;                   // with ROUND_OVER: when the next round starts
};

// Builds the court, bumpers and paddles with build_court (the layout clients build too); no players, no balls.
// A ball limit above MAX_BALLS is taken as MAX_BALLS.
void match_init(Match* match, const MatchConfig& config, u32 now_ms);

// Gives a newcomer the lowest free slot, or -1 when all four are taken. A computer player's paddle counts
// as free: the newcomer takes it over where it stands, idle.
i32 match_join(Match* match, u32 now_ms);

// Frees a slot and puts its paddle back to its start, idle (a computer player takes it over when the
// bot limit allows); the last player leaving clears the balls and starts the score afresh.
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

// One fixed step: pending reports move their paddles (pushing balls as a predicted paddle move does),
// computer players move theirs, a ball is released when due, every live ball is stepped and contacts
// resolved, out or stuck balls counted as misses and retired, and the round ended or begun when due.
void match_tick(Match* match, u32 now_ms);

// The side (slot) a ball going out at (x, y) counts against: the court edge nearest to it.
i32 match_miss_side(const Match* match, f32 x, f32 y);

// Whether the computer player of `slot` steers its paddle.
bool match_is_bot(const Match* match, i32 slot);

// The snapshot a slot's player receives: its own acked_sequence, all four paddles, the balls. Every byte
// of the message is written (entries past ball_count are zero).
void match_write_snapshot(const Match* match, i32 slot, SnapshotMessage* out);

// The score and the round's state as every player receives it; next_round_ms counts from now_ms. Every
// byte is written.
void match_write_score(const Match* match, u32 now_ms, ScoreMessage* out);
