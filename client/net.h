// Networking: the one connection to the match server, the exchange of input and snapshots over it, and
// the decoding of a snapshot into the world (the replay of unacknowledged input is prediction's, predict.h).
// Everything runs on the main thread inside game_frame; the library's callbacks run only in RunCallbacks.
#pragma once
#include "game_state.h"
#include "wire.h"

// First-frame network bring-up: starts the library and begins connecting to the built-in endpoint.
// False (with an ERROR line) only when the library cannot start or the connection cannot be created.
bool connect_to_server(void);

// With a slot, sends our paddle as an InputMessage when more than INPUT_INTERVAL_MS passed since the last one.
void send_input(void);

// Handles every waiting server message in arrival order, then runs the library's callbacks.
void receive_messages(void);

// With a slot, says goodbye reliably and waits 128 ms so the message can leave before the process ends.
void send_leave(void);

// The connection-status callback: a lost connection is closed, with a WARNING if it had been connected.
void on_connection_status(SteamNetConnectionStatusChangedCallback_t* info);

// Classifies one received message by its size and applies it; other sizes and malformed records are ignored.
void handle_message(const void* data, u32 size);

// Replaces balls and paddles from a snapshot and reconciles our paddle (reconcile_local_paddle); a snapshot
// claiming more than MAX_BALLS balls is broken and is dropped whole.
void apply_snapshot(const SnapshotMessage& msg);

// Takes a score message into the world (the countdown to the next round measured from now_ticks); one
// that breaks any of its ranges (score_message_valid) is dropped whole, with a DEBUG line.
void apply_score(const ScoreMessage& msg);

// The networking library's debug hook: logs `text` at DEBUG whatever `type` says.
void on_net_debug(ESteamNetworkingSocketsDebugOutputType type, const char* text);
