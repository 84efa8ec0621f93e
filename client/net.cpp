// Networking. Messages are classified by size alone and read in place from the library's buffer; every
// field that could index our arrays (ball_count, slot) is range-checked first, and a score message must keep
// every range it promises before any of it is taken, since every received byte is untrusted.
#include "net.h"

#include <stdio.h>

#include "log.h"
#include "predict.h"
#include "protocol.h"

// The built-in match server is the local one that `make play` starts, on the protocol's port.
static const char* const SERVER_HOST = "127.0.0.1";
enum : u32 { LEAVE_WAIT_MS = 128 };

bool connect_to_server(void) {
    SteamNetworkingErrMsg error = "";
    if (!GameNetworkingSockets_Init(nullptr, error)) {
        log_message(ERROR, "Unable to init SteamNetworkingSockets, '%s'\n", error);
        return false;
    }
    SteamNetworkingUtils_LibV4()->SetDebugOutputFunction(k_ESteamNetworkingSocketsDebugOutputType_Msg, on_net_debug);

    char endpoint[32];
    snprintf(endpoint, sizeof endpoint, "%s:%u", SERVER_HOST, (unsigned)SERVER_PORT);
    SteamNetworkingIPAddr address;
    address.Clear();
    SteamNetworkingIPAddr_ParseString(&address, endpoint);

    world->sockets = SteamNetworkingSockets_LibV12();
    SteamNetworkingConfigValue_t option;
    option.SetPtr(k_ESteamNetworkingConfig_Callback_ConnectionStatusChanged, (void*)on_connection_status);
    world->connection = world->sockets->ConnectByIPAddress(address, 1, &option);
    if (world->connection == k_HSteamNetConnection_Invalid) {
        log_message(ERROR, "Unable to connect to server\n");
        return false;
    }
    return true;
}

void send_input(void) {
    GameState* state = world;
    if (state->local_slot == -1) return;
    u32 now = now_ticks();
    if (!(now > state->last_send_ticks + INPUT_INTERVAL_MS)) return;
    state->last_send_ticks = now;

    const Paddle& paddle = state->paddles[state->local_slot];
    InputMessage message = {state->input_sequence, paddle.x, paddle.y, paddle.command};
    state->input_sequence += 1;
    // Unreliable and never re-sent: the next report carries newer state anyway.
    state->sockets->SendMessageToConnection(state->connection, &message, sizeof message,
                                            k_nSteamNetworkingSend_Unreliable, nullptr);
}

void receive_messages(void) {
    GameState* state = world;
    for (;;) {
        SteamNetworkingMessage_t* message = nullptr;
        int count = state->sockets->ReceiveMessagesOnConnection(state->connection, &message, 1);
        if (count <= 0 || !message) break;
        handle_message(message->m_pData, message->m_cbSize < 0 ? 0u : (u32)message->m_cbSize);
        message->Release();
    }
    state->sockets->RunCallbacks();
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
    if (state != k_ESteamNetworkingConnectionState_ClosedByPeer &&
        state != k_ESteamNetworkingConnectionState_ProblemDetectedLocally)
        return;
    // Only a connection that had been up is news to the player; a server that never answered is not.
    if (info->m_eOldState == k_ESteamNetworkingConnectionState_Connected) {
        log_message(WARNING, "Connection %s, reason %d: %s\n", info->m_info.m_szConnectionDescription,
                    info->m_info.m_eEndReason, info->m_info.m_szEndDebug);
    }
    world->sockets->CloseConnection(info->m_hConn, 0, nullptr, false);
}

void handle_message(const void* data, u32 size) {
    if (size == SNAPSHOT_MESSAGE_SIZE) {
        apply_snapshot(*(const SnapshotMessage*)data);
    } else if (size == SLOT_MESSAGE_SIZE) {
        i32 slot = ((const SlotMessage*)data)->slot;
        if (slot >= -1 && slot < PADDLE_COUNT) world->local_slot = slot;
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
    state->next_round_ticks = now_ticks() + msg.next_round_ms;
}

void apply_snapshot(const SnapshotMessage& msg) {
    if (msg.ball_count > MAX_BALLS) return;
    GameState* state = world;
    state->ball_count = msg.ball_count;
    for (u32 i = 0; i < msg.ball_count; ++i) read_ball(msg.balls[i], state->balls[i]);
    for (i32 p = 0; p < PADDLE_COUNT; ++p) {
        Paddle paddle = state->paddles[p];
        paddle.x = msg.paddles[p].x;
        paddle.y = msg.paddles[p].y;
        paddle.command = msg.paddles[p].command;
        if (p == state->local_slot) reconcile_local_paddle(paddle, msg.acked_sequence);
        state->paddles[p] = paddle;
    }
}

void on_net_debug(ESteamNetworkingSocketsDebugOutputType type, const char* text) {
    (void)type;
    log_message(DEBUG, "%s\n", text);
}
