// Every number the client and the match server must agree on, in one place: where the server listens,
// how often each side sends, how many balls and paddles a match holds, and the size of each message.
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
