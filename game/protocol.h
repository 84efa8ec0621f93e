// Every number the client and the match server must agree on, in one place: where the server listens,
// how often each side sends, how many balls and paddles a match holds, the size of each message, and why
// the server closes a connection.
// A message's size is its kind (wire.h), so the sizes are part of the protocol, not just of the records.
#pragma once
#include "types.h"

enum : u32 {
    SERVER_PORT = 12234,        // UDP port of the match server: the client's endpoint, the server's default
    INPUT_INTERVAL_MS = 33,     // a client reports its paddle once more than this has passed since the last report
    SNAPSHOT_INTERVAL_MS = 33,  // the server sends each player a snapshot this often (about 30 a second)
};

enum {
    MAX_BALLS = 200,     // balls in a match, in a snapshot and in a client's world
    PADDLE_COUNT = 4,    // paddles, one per player slot
    INPUT_MESSAGE_SIZE = 16,
    LEAVE_MESSAGE_SIZE = 1,
    SNAPSHOT_MESSAGE_SIZE = 9656,
    SLOT_MESSAGE_SIZE = 4,
    SCORE_MESSAGE_SIZE = 20,
    MAX_ROUND_MISSES = 99,       // the most misses a round can be set to end at (two digits on screen)
    MAX_ROUND_PAUSE_MS = 60000,  // the longest pause between rounds a ScoreMessage may announce
};

// Why the match server closes a connection (the application range of the transport's end reasons); a
// client tells a match it could not join from one it lost by REASON_MATCH_FULL.
enum : i32 {
    REASON_LEFT = 1000,        // the player said goodbye
    REASON_MATCH_FULL = 1001,  // all four slots were taken
    REASON_SHUTDOWN = 1002,    // the server is stopping
};
