// The five messages between a client and the match server, and the ball codec both ends use. A message is
// one fixed-size record and nothing else: no header, no tag, no length; its kind is known from its size
// alone (protocol.h). Records are packed little-endian, and declared with byte alignment so they can be read
// in place at whatever address the library's buffer puts them, without copying the 9,656-byte snapshot and
// without any misaligned access.
#pragma once
#include <stddef.h>

#include "protocol.h"
#include "types.h"
#include "world.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "wire records are read in place as little-endian");

#pragma pack(push, 1)

// Client to server, unreliable, once more than INPUT_INTERVAL_MS passed: our paddle as we predict it.
struct InputMessage {
    u32 sequence;  // input_sequence when built; rises by one per message
    f32 x, y;      // top-left corner of paddles[local_slot]
    i32 command;   // PaddleCommand of that paddle
};

// Client to server, reliable, once: we are leaving and free our paddle.
struct LeaveMessage {
    u8 zero;  // always 0
};

struct PaddleSnapshot {
    f32 x, y;     // top-left corner
    i32 command;  // PaddleCommand
};

// Wire order differs from the Ball record (position before velocity, colour before radius).
struct BallSnapshot {
    i32 state;  // BallState
    f32 x, y, z;
    f32 vx, vy, vz;
    f32 color[4];
    f32 radius;
};

// Server to client: the whole match, with the newest of our inputs it has applied.
struct SnapshotMessage {
    u32 acked_sequence;
    PaddleSnapshot paddles[PADDLE_COUNT];
    u32 ball_count;  // meaningful entries at the front of balls; more than MAX_BALLS marks a broken message
    BallSnapshot balls[MAX_BALLS];
};

// Server to client: the paddle this client steers, or -1 for none.
struct SlotMessage {
    i32 slot;
};

enum RoundPhase : i32 {
    ROUND_PLAYING = 0,  // misses count
    ROUND_OVER = 1,     // a side reached the round's misses: the pause before the next round
};

// Server to client, reliable, whenever any field but next_round_ms changes and to every newcomer: the score
// and the state of the round. A client that predates it drops it for its size. Ranges a reader must check:
// round >= 1; phase a RoundPhase; winners and computers 0..15, winners non-zero exactly when the round is
// over; round_misses 0..MAX_ROUND_MISSES; with round_misses > 0 every misses entry at most round_misses;
// next_round_ms 0 while playing, at most MAX_ROUND_PAUSE_MS when over.
struct ScoreMessage {
    u32 round;            // number of the round, from 1
    u8 phase;             // RoundPhase
    u8 winners;           // bit p: paddle p had the fewest misses when the round ended (ties share)
    u8 computers;         // bit p: the server's computer player steers paddle p
    u8 round_misses;      // a round ends when a side reaches this many misses; 0: rounds never end
    u16 misses[PADDLE_COUNT];  // balls each paddle's side let out this round, in slot order
    u32 next_round_ms;    // when over: milliseconds from sending until the next round starts
};

#pragma pack(pop)

static_assert(sizeof(InputMessage) == INPUT_MESSAGE_SIZE, "InputMessage layout");
static_assert(sizeof(LeaveMessage) == LEAVE_MESSAGE_SIZE, "LeaveMessage layout");
static_assert(sizeof(PaddleSnapshot) == 12 && sizeof(BallSnapshot) == 48, "snapshot entry layout");
static_assert(offsetof(SnapshotMessage, ball_count) == 52 && offsetof(SnapshotMessage, balls) == 56,
              "SnapshotMessage layout");
static_assert(sizeof(SnapshotMessage) == SNAPSHOT_MESSAGE_SIZE, "SnapshotMessage layout");
static_assert(sizeof(SlotMessage) == SLOT_MESSAGE_SIZE, "SlotMessage layout");
static_assert(offsetof(ScoreMessage, misses) == 8 && offsetof(ScoreMessage, next_round_ms) == 16,
              "ScoreMessage layout");
static_assert(sizeof(ScoreMessage) == SCORE_MESSAGE_SIZE, "ScoreMessage layout");
static_assert(alignof(SnapshotMessage) == 1, "wire records must be readable at any address");

// Whether a received ScoreMessage keeps every range above; false names no reason (the caller logs one).
bool score_message_valid(const ScoreMessage& score);

// Copies a ball's nine wire fields into the record (its other fields keep their values), and back.
void read_ball(const BallSnapshot& from, Ball& to);
void write_ball(const Ball& from, BallSnapshot& to);
