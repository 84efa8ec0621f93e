// Networking. Messages are classified by size alone and read in place from the library's buffer; every
// field that could index our arrays (ball_count, slot) is range-checked first, since every received byte is
// untrusted. The input history is trimmed in place, front to back, in its three parallel arrays.
#include "net.h"

#include "log.h"
#include "sim.h"

// The built-in match server: the local one that `make play` starts.
static const char* const SERVER_ENDPOINT = "127.0.0.1:12234";
enum : u32 { INPUT_INTERVAL_MS = 33, LEAVE_WAIT_MS = 128 };

bool connect_to_server(void) {
    SteamNetworkingErrMsg error = "";
    if (!GameNetworkingSockets_Init(nullptr, error)) {
        log_message(ERROR, "Unable to init SteamNetworkingSockets, '%s'\n", error);
        return false;
    }
    SteamNetworkingUtils_LibV4()->SetDebugOutputFunction(k_ESteamNetworkingSocketsDebugOutputType_Msg, on_net_debug);

    SteamNetworkingIPAddr address;
    address.Clear();
    SteamNetworkingIPAddr_ParseString(&address, SERVER_ENDPOINT);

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
    }
}

// The wire entry and the record order their fields differently, so a ball crosses field by field.
void read_ball(const BallSnapshot& from, Ball& to) {
    to.state = from.state;
    to.x = from.x;
    to.y = from.y;
    to.z = from.z;
    to.vx = from.vx;
    to.vy = from.vy;
    to.vz = from.vz;
    for (int c = 0; c < 4; ++c) to.color[c] = from.color[c];
    to.radius = from.radius;
}

void write_ball(const Ball& from, BallSnapshot& to) {
    to.state = from.state;
    to.x = from.x;
    to.y = from.y;
    to.z = from.z;
    to.vx = from.vx;
    to.vy = from.vy;
    to.vz = from.vz;
    for (int c = 0; c < 4; ++c) to.color[c] = from.color[c];
    to.radius = from.radius;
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

void reconcile_local_paddle(Paddle& paddle, u32 acked_sequence) {
    GameState* state = world;
    u32 count = state->history_count;
    if (count == 0) return;
    u32 k = 0;
    while (k < count && state->history_sequence[k] <= acked_sequence) ++k;
    for (u32 j = k; j < count; ++j) {
        state->history_sequence[j - k] = state->history_sequence[j];
        state->history_dt[j - k] = state->history_dt[j];
        state->history_input[j - k] = state->history_input[j];
    }
    count -= k;
    state->history_count = count;
    for (u32 j = 0; j < count; ++j) {
        u16 input = state->history_input[j];
        if ((input & 0xFF) != 0) {
            move_paddle_to_b(paddle, state->history_dt[j], state->balls, state->ball_count);
        } else if (input > 255) {
            move_paddle_to_a(paddle, state->history_dt[j], state->balls, state->ball_count);
        }
    }
}
