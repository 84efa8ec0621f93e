// The match server's networking: command-line options, the listen socket and poll group, connections
// mapped to player slots, message dispatch by size, periodic snapshots, and one log line per connection event.
// The library's status callback has no user pointer, so the running server is reached through one global.
#pragma once
#include <stdio.h>

#include "fake_network.h"
#include "gns.h"
#include "match.h"
#include "protocol.h"

// The port and the snapshot interval are the protocol's (protocol.h): SERVER_PORT, SNAPSHOT_INTERVAL_MS.
enum : u32 {
    MAX_SNAPSHOT_DELAY_MS = 2000,  // the longest --snapshot-delay
    DELAYED_SNAPSHOTS = 64,        // held-back snapshot rounds; covers the longest delay at one round per interval
    MAX_TICK_CATCH_UP = 4,         // ticks run back to back at most when the loop fell behind
    SEND_RATE_BYTES_PER_S = 8 << 20,  // per connection; the snapshot stream needs about 290 KB/s
};

static_assert(DELAYED_SNAPSHOTS * SNAPSHOT_INTERVAL_MS >= MAX_SNAPSHOT_DELAY_MS, "delay ring too short");

// Everything the command line sets.
struct ServerOptions {
    char address[64];          // IP address text to listen on, without a port
    u16 port;
    f32 tick_rate;             // ticks per second; the step is its inverse
    u32 ball_limit;
    u32 duration_s;            // stop after this long; 0 runs until a signal
    u64 seed;
    u8 seed_given;             // 0: the seed comes from the clock
    const char* record_path;   // a file getting one line per received client message, or null
    u32 snapshot_delay_ms;     // every snapshot is held back this long before it is sent
    u32 bots;                  // paddles at most that computer players steer, 0..MATCH_SLOTS
    u32 round_misses;          // a round ends when a side has missed this often; 0: never
    FakeNetwork fake;          // simulated loss, lag and jitter (--fake-*)
};

enum OptionsResult { OPTIONS_RUN, OPTIONS_HELP, OPTIONS_INVALID };

// One round of snapshots waiting for its time (only with --snapshot-delay): the shared message and, per
// slot, the connection and acknowledgement as they were when it was taken.
struct DelayedSnapshot {
    u32 due_ms;
    HSteamNetConnection connections[MATCH_SLOTS];
    u32 acked[MATCH_SLOTS];
    SnapshotMessage message;
};

struct Server {
    ServerOptions options;
    ISteamNetworkingSockets* sockets;
    HSteamListenSocket listen_socket;
    HSteamNetPollGroup poll_group;
    HSteamNetConnection slot_connections[MATCH_SLOTS];  // 0 for a free slot
    Match match;
    FILE* record;                  // open --record file, or null
    u64 start_us;                  // monotonic clock at start; server time counts from here
    u64 next_tick_us;
    u32 next_snapshot_ms;
    u32 delayed_first, delayed_count;  // ring of held-back snapshot rounds
    DelayedSnapshot delayed[DELAYED_SNAPSHOTS];
    SnapshotMessage scratch;       // the round being sent now
    ScoreMessage score_sent;       // the score as last sent to everyone
};

// Defaults: 127.0.0.1, port SERVER_PORT, 62.5 Hz, DEFAULT_BALL_LIMIT balls, forever, seed from the clock,
// a computer player on every paddle nobody holds, rounds of DEFAULT_ROUND_MISSES.
void default_options(ServerOptions* options);

// Reads argv into `options`. On OPTIONS_INVALID `error` holds a one-line reason.
OptionsResult parse_options(int argc, char** argv, ServerOptions* options, char* error, u32 error_size);

// The --help text.
void print_usage(FILE* out);

// Monotonic clock, microseconds.
u64 monotonic_us(void);

// Brings the library up, opens the record file, listens, and starts the match. False (with a line on
// stderr naming what failed) when any of that fails. `server` must stay where it is while it runs.
bool server_start(Server* server, const ServerOptions& options);

// Milliseconds since server_start.
u32 server_now_ms(const Server* server);

// One turn of the main loop: handles every waiting message, runs the library's callbacks, runs the ticks
// that are due, sends the score to everyone when it changed and the snapshots that are due. Returns the
// microseconds until the next tick.
u64 server_step(Server* server);

// Handles one message received from `connection` (exposed for tests): record line, then the match.
void server_handle_message(Server* server, HSteamNetConnection connection, const void* data, u32 size);

// Closes every player's connection with REASON_SHUTDOWN and the listen socket.
void server_stop(Server* server);
