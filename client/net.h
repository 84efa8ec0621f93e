// Networking: the one connection to the match server, the exchange of input and snapshots over it, and
// the decoding of a snapshot into the world (the replay of unacknowledged input is prediction's, predict.h).
// Everything runs on the main thread inside game_frame; the library's callbacks run only in RunCallbacks.
#pragma once
#include "game_state.h"
#include "wire.h"

// Pauses between connection attempts: the first after a failure, doubling up to the last.
enum : u32 { REJOIN_FIRST_PAUSE_MS = 1000, REJOIN_MAX_PAUSE_MS = 10000 };

// The match server the client plays on: default_endpoint() unless the command line named another. The
// first-frame setup copies it into the world.
extern ServerEndpoint server_endpoint;

// First-frame network bring-up: starts the library, takes server_endpoint into the world and begins the
// first attempt (start_connection). False (with an ERROR line) only when the library cannot start or the
// connection cannot be created.
bool connect_to_server(void);

// Begins one attempt to join the world's server: a fresh input sequence and history, no slot, NET_CONNECTING.
// False (with an ERROR line) when the library cannot create the connection.
bool start_connection(void);

// Whether the next attempt is due at `now`: between attempts (NET_REJOINING or NET_FULL) once
// rejoin_at_ticks has come.
bool rejoin_due(const GameState* state, u32 now);

// When rejoin_due, starts the next attempt; an attempt that cannot even be created waits for the next
// pause. Does nothing while an attempt or a match is under way.
void rejoin_when_due(u32 now);

// Whether an input report is due at `now`: with a slot, more than INPUT_INTERVAL_MS since the last one.
bool input_due(const GameState* state, u32 now);

// When input_due, sends our paddle as an InputMessage.
void send_input(void);

// Handles every waiting server message in arrival order, runs the library's callbacks, then
// rejoin_when_due.
void receive_messages(void);

// With a slot, says goodbye reliably and waits 128 ms so the message can leave before the process ends.
void send_leave(void);

// The connection-status callback: a lost connection is closed, with a WARNING if it had been connected; for
// the current connection the slot is dropped and the next attempt is scheduled (NET_FULL when the server
// refused us for a full match, else NET_REJOINING), the pause doubling each time up to REJOIN_MAX_PAUSE_MS.
void on_connection_status(SteamNetConnectionStatusChangedCallback_t* info);

// Classifies one received message by its size and applies it; other sizes and malformed records are ignored.
// A slot 0..3 means the client plays (NET_PLAYING) and the next failure pauses REJOIN_FIRST_PAUSE_MS again.
void handle_message(const void* data, u32 size);

// Replaces balls and paddles from a snapshot and reconciles our paddle (reconcile_local_paddle); a snapshot
// claiming more than MAX_BALLS balls is broken and is dropped whole.
void apply_snapshot(const SnapshotMessage& msg);

// Takes a score message into the world (the countdown to the next round measured from now_ticks); one
// that breaks any of its ranges (score_message_valid) is dropped whole, with a DEBUG line.
void apply_score(const ScoreMessage& msg);

// The networking library's debug hook: logs `text` at DEBUG whatever `type` says.
void on_net_debug(ESteamNetworkingSocketsDebugOutputType type, const char* text);
