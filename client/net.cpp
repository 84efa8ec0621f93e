// Networking. Messages are classified by size alone and read in place from the library's buffer; every
// field that could index our arrays (ball_count, slot) is range-checked first, and a score message must keep
// every range it promises before any of it is taken, since every received byte is untrusted.
#include "net.h"

#include "log.h"
#include "predict.h"
#include "protocol.h"
#include "text.h"

enum : u32 { LEAVE_WAIT_MS = 128 };

ServerEndpoint server_endpoint = default_endpoint();

bool connect_to_server(void) {
    // The library writes its error text into this buffer, so it starts empty and is logged only
    // when initialisation fails.
    SteamNetworkingErrMsg error = "";
    if (!GameNetworkingSockets_Init(nullptr, error)) {
        log_message(ERROR, "Unable to init SteamNetworkingSockets, '%s'\n", error);
        return false;
    }
    // Library messages at Msg level and more severe go to on_net_debug, which logs every one of
    // them at DEBUG.
    SteamNetworkingUtils_LibV4()->SetDebugOutputFunction(k_ESteamNetworkingSocketsDebugOutputType_Msg, on_net_debug);

    GameState* state = world;
    state->server = server_endpoint;
    // The back-off starts at its shortest, so the first lost connection waits 1000 ms before the
    // next attempt.
    state->rejoin_pause_ms = REJOIN_FIRST_PAUSE_MS;
    state->sockets = SteamNetworkingSockets_LibV12();
    return start_connection();
}

bool start_connection(void) {
    GameState* state = world;
    SteamNetworkingIPAddr address;
    address.Clear();
    address.SetIPv4(state->server.ipv4, state->server.port);
    SteamNetworkingConfigValue_t option;
    // The status callback is attached to each connection as it is created; the library calls it
    // only from RunCallbacks in receive_messages.
    option.SetPtr(k_ESteamNetworkingConfig_Callback_ConnectionStatusChanged, (void*)on_connection_status);
    state->connection = state->sockets->ConnectByIPAddress(address, 1, &option);
    // A new match for us: the server counts this connection's reports from 0 and knows none of the old ones.
    state->local_slot = -1;
    // Resetting the history means a replay never runs inputs that the new server has never seen.
    state->input_sequence = 0;
    state->history_count = 0;
    state->last_send_ticks = 0;
    // The reset happens before the check, so a failed attempt also leaves no slot and no history;
    // the caller picks the phase.
    if (state->connection == k_HSteamNetConnection_Invalid) {
        log_message(ERROR, "Unable to connect to server\n");
        return false;
    }
    state->net_phase = NET_CONNECTING;
    return true;
}

// The attempt just ended or could not start: no slot, and the next attempt after the current pause.
static void schedule_rejoin(GameState* state, i32 phase, u32 now) {
    state->connection = k_HSteamNetConnection_Invalid;
    state->local_slot = -1;
    state->net_phase = phase;
    // Example: with a 1000 ms pause the attempt is due at now + 1000, and later pauses run 2000,
    // 4000, 8000, then 10000 (16000 capped) from then on.
    state->rejoin_at_ticks = now + state->rejoin_pause_ms;
    u32 next = state->rejoin_pause_ms * 2;
    state->rejoin_pause_ms = next < REJOIN_MAX_PAUSE_MS ? next : REJOIN_MAX_PAUSE_MS;
}

bool rejoin_due(const GameState* state, u32 now) {
    bool between_attempts = state->net_phase == NET_REJOINING || state->net_phase == NET_FULL;
    // The signed difference survives tick wrap-around: rejoin_at 0xFFFFFFF0 and now 0x10 give 32,
    // so the attempt is due.
    return between_attempts && (i32)(now - state->rejoin_at_ticks) >= 0;
}

void rejoin_when_due(u32 now) {
    GameState* state = world;
    if (!rejoin_due(state, now)) return;
    // start_connection has already logged its ERROR; the world waits one more, doubled pause.
    if (!start_connection()) schedule_rejoin(state, NET_REJOINING, now);
}

bool input_due(const GameState* state, u32 now) {
    return state->local_slot != -1 && now > state->last_send_ticks + INPUT_INTERVAL_MS;
}

void send_input(void) {
    GameState* state = world;
    u32 now = now_ticks();
    if (!input_due(state, now)) return;
    state->last_send_ticks = now;

    // local_slot is 0..3 here: input_due excludes -1, and handle_message stores only
    // -1..PADDLE_COUNT-1.
    const Paddle& paddle = state->paddles[state->local_slot];
    // The sequence sent is the one record_input stored for the frames since the last report, which
    // is what reconcile_local_paddle compares with acked_sequence.
    InputMessage message = {state->input_sequence, paddle.x, paddle.y, paddle.command};
    state->input_sequence += 1;
    // Unreliable and never re-sent: the next report carries newer state anyway.
    state->sockets->SendMessageToConnection(state->connection, &message, sizeof message,
                                            k_nSteamNetworkingSend_Unreliable, nullptr);
}

void receive_messages(void) {
    GameState* state = world;
    while (state->connection != k_HSteamNetConnection_Invalid) {
        SteamNetworkingMessage_t* message = nullptr;
        // One message per call, so each message is handled and released before the next one is
        // fetched.
        int count = state->sockets->ReceiveMessagesOnConnection(state->connection, &message, 1);
        if (count <= 0 || !message) break;
        // A negative size becomes 0 instead of wrapping to a huge unsigned count.
        handle_message(message->m_pData, message->m_cbSize < 0 ? 0u : (u32)message->m_cbSize);
        // The data was read in place, so it is released only after handling.
        message->Release();
    }
    // A lost connection is noticed here, so rejoin_when_due sees the new schedule in the same
    // iteration.
    state->sockets->RunCallbacks();
    rejoin_when_due(now_ticks());
}

void send_leave(void) {
    GameState* state = world;
    if (state->local_slot == -1) return;
    LeaveMessage message = {0};
    state->sockets->SendMessageToConnection(state->connection, &message, sizeof message,
                                            k_nSteamNetworkingSend_Reliable, nullptr);
    SDL_Delay(LEAVE_WAIT_MS);
}

void on_connection_status(SteamNetConnectionStatusChangedCallback_t* info) {
    ESteamNetworkingConnectionState state = info->m_info.m_eState;
    // Only the two ending states are acted on; connecting and connected changes pass through
    // untouched.
    if (state != k_ESteamNetworkingConnectionState_ClosedByPeer &&
        state != k_ESteamNetworkingConnectionState_ProblemDetectedLocally)
        return;
    // Only a connection that had been up is news to the player; a server that never answered is not.
    if (info->m_eOldState == k_ESteamNetworkingConnectionState_Connected) {
        char end_text[sizeof info->m_info.m_szEndDebug];
        // The peer's end text passes through clean_peer_text into a buffer of equal size before it
        // is logged.
        clean_peer_text(info->m_info.m_szEndDebug, end_text, sizeof end_text);
        log_message(WARNING, "Connection %s, reason %d: %s\n", info->m_info.m_szConnectionDescription,
                    info->m_info.m_eEndReason, end_text);
    }
    // Every ended handle is closed, even a stale one, so the library can free it.
    world->sockets->CloseConnection(info->m_hConn, 0, nullptr, false);
    if (info->m_hConn != world->connection) return;  // an earlier attempt's news: already dealt with
    i32 phase = info->m_info.m_eEndReason == REASON_MATCH_FULL ? NET_FULL : NET_REJOINING;
    schedule_rejoin(world, phase, now_ticks());
}

void handle_message(const void* data, u32 size) {
    if (size == SNAPSHOT_MESSAGE_SIZE) {
        apply_snapshot(*(const SnapshotMessage*)data);
    } else if (size == SLOT_MESSAGE_SIZE) {
        i32 slot = ((const SlotMessage*)data)->slot;
        if (slot < -1 || slot >= PADDLE_COUNT) return;
        world->local_slot = slot;
        // Slot -1 means the server has not seated us yet, so we keep waiting in NET_CONNECTING.
        world->net_phase = slot == -1 ? NET_CONNECTING : NET_PLAYING;
        // A successful join resets the back-off.
        if (slot != -1) world->rejoin_pause_ms = REJOIN_FIRST_PAUSE_MS;
    } else if (size == SCORE_MESSAGE_SIZE) {
        apply_score(*(const ScoreMessage*)data);
    }
}

void apply_score(const ScoreMessage& msg) {
    if (!score_message_valid(msg)) {
        log_message(DEBUG, "Dropped a score message out of range\n");
        return;
    }
    GameState* state = world;
    state->score_known = 1;
    state->round_number = msg.round;
    state->round_phase = msg.phase;
    state->round_winners = msg.winners;
    state->computer_paddles = msg.computers;
    state->round_misses = msg.round_misses;
    for (int p = 0; p < PADDLE_COUNT; ++p) state->misses[p] = msg.misses[p];
    // The countdown comes as a relative length and is turned into a local tick deadline.
    state->next_round_ticks = now_ticks() + msg.next_round_ms;
}

void apply_snapshot(const SnapshotMessage& msg) {
    // This check comes before any ball is indexed; an oversized count would run past balls.
    if (msg.ball_count > MAX_BALLS) return;
    GameState* state = world;
    state->ball_count = msg.ball_count;
    for (u32 i = 0; i < msg.ball_count; ++i) read_ball(msg.balls[i], state->balls[i]);
    for (i32 p = 0; p < PADDLE_COUNT; ++p) {
        // The paddle is worked on as a copy, so fields the snapshot does not carry keep their
        // local values.
        Paddle paddle = state->paddles[p];
        paddle.x = msg.paddles[p].x;
        paddle.y = msg.paddles[p].y;
        paddle.command = msg.paddles[p].command;
        // The balls were already replaced above, so the replay moves the paddle among the
        // snapshot's balls.
        if (p == state->local_slot) reconcile_local_paddle(paddle, msg.acked_sequence);
        state->paddles[p] = paddle;
    }
}

void on_net_debug(ESteamNetworkingSocketsDebugOutputType type, const char* text) {
    (void)type;
    log_message(DEBUG, "%s\n", text);
}
