// The client's side of the connection, in one process: the real first-frame setup connects over UDP to a
// listen socket on a free port of 127.0.0.1 that this test opens with the same transport and answers
// itself, refusing newcomers as a full match does when asked to. Time for the client is a tick source the
// test moves; the transport keeps real time.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <string.h>
#include <vector>

#include "client_world.h"
#include "game_state.h"
#include "endpoint.h"
#include "harness.h"
#include "main.h"
#include "net.h"
#include "sim.h"

namespace {

u32 fake_now = 0;
u32 fake_ticks(void) { return fake_now; }

HSteamNetConnection server_side = k_HSteamNetConnection_Invalid;
bool refuse_as_full = false;  // newcomers are closed with the full-match reason instead of accepted
int refused = 0;
ISteamNetworkingSockets* sockets() { return SteamNetworkingSockets_LibV12(); }

void on_server_status(SteamNetConnectionStatusChangedCallback_t* info) {
    if (info->m_info.m_hListenSocket != k_HSteamListenSocket_Invalid &&
        info->m_info.m_eState == k_ESteamNetworkingConnectionState_Connecting) {
        if (refuse_as_full) {
            sockets()->CloseConnection(info->m_hConn, 1001, "Match is full: four players already", false);
            ++refused;
            return;
        }
        server_side = info->m_hConn;
        sockets()->AcceptConnection(info->m_hConn);
    }
}

struct Received {
    std::vector<u8> bytes;
    bool reliable;
};

struct NetConnection : ::testing::Test {
    harness::ScratchDir dir{"netconn"};
    harness::ScopedChdir cd{dir.path};
    SDL_Window* window = nullptr;
    MemoryArena arena = {};
    HSteamListenSocket listen = k_HSteamListenSocket_Invalid;
    u16 port = 0;

    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        harness::install_assets(dir.path);
        ASSERT_EQ(SDL_Init(SDL_INIT_EVERYTHING), 0);
        window = SDL_CreateWindow("Wendle", 0, 0, 1280, 720, 0);
        ASSERT_TRUE(arena_init(&arena, string_ref("main_memory"), 5 * 1024 * 1024, true));
        tick_source = fake_ticks;
        fake_now = 1000;

        SteamNetworkingErrMsg error;
        ASSERT_TRUE(GameNetworkingSockets_Init(nullptr, error)) << error;
        port = harness::free_udp_port();
        SteamNetworkingIPAddr address;
        address.Clear();
        address.SetIPv4(0x7f000001, port);
        SteamNetworkingConfigValue_t option;
        option.SetPtr(k_ESteamNetworkingConfig_Callback_ConnectionStatusChanged, (void*)on_server_status);
        server_side = k_HSteamNetConnection_Invalid;
        refuse_as_full = false;
        refused = 0;
        listen = sockets()->CreateListenSocketIP(address, 1, &option);
        ASSERT_NE(listen, k_HSteamListenSocket_Invalid);
        const std::string argument = "localhost:" + std::to_string(port);
        const char* argv[] = {"wendle", argument.c_str()};
        char args_error[256];
        ASSERT_EQ(parse_client_args(2, (char**)argv, &server_endpoint, args_error, sizeof args_error), ARGS_RUN) << args_error;

        ASSERT_TRUE(game_frame(window, &arena));  // setup: starts connecting
        ASSERT_TRUE(pump([&] { return connected(); }));
    }

    void TearDown() override {
        tick_source = SDL_GetTicks;
        server_endpoint = default_endpoint();
        if (listen) sockets()->CloseListenSocket(listen);
        if (world && world->connection) sockets()->CloseConnection(world->connection, 0, nullptr, false);
        sockets()->RunCallbacks();
        harness::free_client_world(&arena);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }

    GameState* state() { return (GameState*)arena.base; }

    bool connected() {
        SteamNetConnectionInfo_t info;
        return server_side && sockets()->GetConnectionInfo(state()->connection, &info) &&
               info.m_eState == k_ESteamNetworkingConnectionState_Connected;
    }
    // Spins the client's loop (the clock standing still unless `step_ms`) until `condition` holds.
    bool pump(const std::function<bool()>& condition, u32 step_ms = 0) {
        return harness::eventually(
            [&] {
                fake_now += step_ms;
                game_frame(window, &arena);
                return condition();
            },
            5000);
    }
    std::vector<Received> drain_server() {
        std::vector<Received> out;
        SteamNetworkingMessage_t* message = nullptr;
        while (sockets()->ReceiveMessagesOnConnection(server_side, &message, 1) == 1) {
            const u8* data = (const u8*)message->m_pData;
            out.push_back({std::vector<u8>(data, data + message->m_cbSize),
                           (message->m_nFlags & k_nSteamNetworkingSend_Reliable) != 0});
            message->Release();
        }
        return out;
    }
    void server_send(const void* data, u32 size) {
        ASSERT_EQ(sockets()->SendMessageToConnection(server_side, data, size, k_nSteamNetworkingSend_Reliable,
                                                     nullptr),
                  k_EResultOK);
    }
    void give_slot(i32 slot) {
        SlotMessage message = {slot};
        server_send(&message, sizeof message);
        ASSERT_TRUE(pump([&] { return state()->local_slot == slot; }));
    }
    static InputMessage as_input(const Received& r) {
        InputMessage m = {};
        EXPECT_EQ(r.bytes.size(), sizeof m);
        memcpy(&m, r.bytes.data(), sizeof m);
        return m;
    }
};

TEST_F(NetConnection, WithoutASlotNothingIsSentNotEvenAGoodbye) {
    for (int i = 0; i < 200; ++i) {
        fake_now += 1;
        ASSERT_TRUE(game_frame(window, &arena));
    }
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    fake_now += 17;
    EXPECT_FALSE(game_frame(window, &arena));
    EXPECT_EQ(state()->input_sequence, 0u);  // no InputMessage was ever built
    sockets()->RunCallbacks();
    EXPECT_TRUE(drain_server().empty());
}

TEST_F(NetConnection, InputsFollowTheSlotEvery34Milliseconds) {
    give_slot(1);
    std::vector<u32> sent_at;
    u32 sequence = state()->input_sequence;
    for (int i = 0; i < 80; ++i) {
        fake_now += 1;
        game_frame(window, &arena);
        if (state()->input_sequence != sequence) {
            sent_at.push_back(fake_now);
            sequence = state()->input_sequence;
        }
    }
    ASSERT_EQ(sent_at.size(), 3u);  // the first at once, then every 34 ms
    EXPECT_EQ(sent_at[1] - sent_at[0], 34u);
    EXPECT_EQ(sent_at[2] - sent_at[1], 34u);

    std::vector<Received> got;
    ASSERT_TRUE(pump([&] {
        for (auto& r : drain_server()) got.push_back(r);
        return got.size() >= 3;
    }));
    for (u32 i = 0; i < 3; ++i) {
        InputMessage m = as_input(got[i]);
        EXPECT_FALSE(got[i].reliable);
        EXPECT_EQ(m.sequence, i);
        EXPECT_EQ(m.x, 580.0f);  // paddle 1 where setup put it
        EXPECT_EQ(m.y, 70.0f);
        EXPECT_EQ(m.command, CMD_IDLE);
    }

    give_slot(3);  // another paddle: reported at once, the sequence carries on
    ASSERT_TRUE(pump([&] { return state()->input_sequence == 4; }, 1));
    got.clear();
    ASSERT_TRUE(pump([&] {
        for (auto& r : drain_server()) got.push_back(r);
        return !got.empty();
    }));
    InputMessage m = as_input(got.back());
    EXPECT_EQ(m.sequence, 3u);
    EXPECT_EQ(m.x, 580.0f);
    EXPECT_EQ(m.y, 610.0f);
}

// Snapshot, slot, snapshot: the slot message changes the reconciled paddle before the later snapshot.
TEST_F(NetConnection, MessagesAreHandledInArrivalOrder) {
    GameState* s = state();
    s->history_count = 3;
    for (u32 i = 0; i < 3; ++i) {
        s->history_sequence[i] = 10 + i;
        s->history_dt[i] = 0.016f;
        s->history_input[i] = 1;
    }
    std::vector<u8> first(SNAPSHOT_MESSAGE_SIZE, 0), second(SNAPSHOT_MESSAGE_SIZE, 0);
    SnapshotMessage* a = (SnapshotMessage*)first.data();
    SnapshotMessage* b = (SnapshotMessage*)second.data();
    for (int p = 0; p < 4; ++p) {
        a->paddles[p] = {s->paddles[p].x, s->paddles[p].y, CMD_IDLE};
        b->paddles[p] = a->paddles[p];
    }
    a->acked_sequence = 11;  // would trim the history, were a slot held
    a->ball_count = 1;
    b->acked_sequence = 10;
    b->ball_count = 2;
    SlotMessage slot = {2};
    server_send(first.data(), SNAPSHOT_MESSAGE_SIZE);
    server_send(&slot, sizeof slot);
    server_send(second.data(), SNAPSHOT_MESSAGE_SIZE);
    ASSERT_TRUE(pump([&] { return s->ball_count == 2; }));

    EXPECT_EQ(s->local_slot, 2);
    ASSERT_EQ(s->history_count, 2u);  // only the second snapshot reconciled: entries after 10 remain
    EXPECT_EQ(s->history_sequence[0], 11u);
    Paddle expected = s->paddles[2];
    expected.x = 890.0f;
    expected.y = 300.0f;
    move_paddle_to_b(expected, 0.016f, s->balls, 0);
    move_paddle_to_b(expected, 0.016f, s->balls, 0);
    EXPECT_EQ(s->paddles[2].y, expected.y);
    EXPECT_EQ(s->paddles[2].command, CMD_TO_B);
}

int warning_lines() {
    int warnings = 0;
    for (const auto& line : harness::split_lines(harness::read_file("sitrep.log")))
        if (line.rfind("Connection #", 0) == 0) ++warnings;
    return warnings;
}

TEST_F(NetConnection, ALostMatchWarnsOnceThenRejoinsAfterAPauseWithAFreshStart) {
    GameState* s = state();
    EXPECT_EQ(s->net_phase, NET_CONNECTING);
    EXPECT_STREQ(s->server.text, ("localhost:" + std::to_string(port)).c_str());
    give_slot(0);
    EXPECT_EQ(s->net_phase, NET_PLAYING);
    ASSERT_TRUE(pump([&] { return s->input_sequence >= 3 && s->history_count > 0; }, 1));

    HSteamNetConnection lost = s->connection;
    u32 lost_at = fake_now;
    ASSERT_TRUE(sockets()->CloseConnection(server_side, 0, "bye from server", false));
    ASSERT_TRUE(pump([&] { return s->net_phase == NET_REJOINING; }));
    EXPECT_EQ(s->local_slot, -1);
    EXPECT_EQ(s->connection, k_HSteamNetConnection_Invalid);
    EXPECT_EQ(s->rejoin_at_ticks, lost_at + 1000);
    EXPECT_EQ(warning_lines(), 1);
    std::string expected = "Connection #" + std::to_string(lost) + " UDP 127.0.0.1:" + std::to_string(port) +
                           ", reason 1000: bye from server\n";
    EXPECT_NE(harness::read_file("sitrep.log").find(expected), std::string::npos) << harness::read_file("sitrep.log");

    // The pause: the client draws and predicts on, but nothing is sent and no attempt starts.
    u32 drawn = s->last_frame_ticks, sequence = s->input_sequence;
    while (fake_now + 1 < s->rejoin_at_ticks) {
        fake_now += 1;
        ASSERT_TRUE(game_frame(window, &arena));
    }
    EXPECT_GT(s->last_frame_ticks, drawn);
    EXPECT_EQ(s->input_sequence, sequence);
    EXPECT_EQ(s->connection, k_HSteamNetConnection_Invalid);
    server_side = k_HSteamNetConnection_Invalid;

    fake_now += 1;
    ASSERT_TRUE(game_frame(window, &arena));
    EXPECT_EQ(s->net_phase, NET_CONNECTING);
    EXPECT_NE(s->connection, k_HSteamNetConnection_Invalid);
    EXPECT_EQ(s->input_sequence, 0u);
    EXPECT_LE(s->history_count, 1u);  // at most this call's own drawn frame
    ASSERT_TRUE(pump([&] { return connected(); }));
    give_slot(2);  // whatever slot the server has free now
    EXPECT_EQ(s->net_phase, NET_PLAYING);
    std::vector<Received> got;
    ASSERT_TRUE(pump([&] {
        for (auto& r : drain_server()) got.push_back(r);
        return !got.empty();
    }, 1));
    EXPECT_EQ(as_input(got[0]).sequence, 0u);
    EXPECT_EQ(as_input(got[0]).x, 890.0f);  // paddle 2's report
    EXPECT_EQ(warning_lines(), 1);
}

// A refusal as a full match is no lost match (no WARNING): it says so in net_phase, and each failed attempt
// doubles the pause up to ten seconds, until a slot resets it.
TEST_F(NetConnection, RefusalsPauseLongerEachTimeUpToTenSecondsUntilASlotResetsIt) {
    GameState* s = state();
    give_slot(1);
    refuse_as_full = true;
    u32 lost_at = fake_now;
    ASSERT_TRUE(sockets()->CloseConnection(server_side, 0, "restarting", false));
    ASSERT_TRUE(pump([&] { return s->net_phase == NET_REJOINING; }));
    std::vector<u32> pauses = {s->rejoin_at_ticks - lost_at};
    for (int attempt = 0; attempt < 5; ++attempt) {
        fake_now = s->rejoin_at_ticks;
        int before = refused;
        ASSERT_TRUE(game_frame(window, &arena));
        ASSERT_EQ(s->net_phase, NET_CONNECTING);
        ASSERT_TRUE(pump([&] { return s->net_phase == NET_FULL; })) << "attempt " << attempt;
        EXPECT_EQ(refused, before + 1);
        EXPECT_EQ(s->local_slot, -1);
        pauses.push_back(s->rejoin_at_ticks - fake_now);
    }
    EXPECT_EQ(pauses, (std::vector<u32>{1000, 2000, 4000, 8000, 10000, 10000}));
    EXPECT_EQ(warning_lines(), 1);  // only the match that had been up

    refuse_as_full = false;
    fake_now = s->rejoin_at_ticks;
    ASSERT_TRUE(pump([&] { return connected(); }));
    give_slot(0);
    lost_at = fake_now;
    ASSERT_TRUE(sockets()->CloseConnection(server_side, 0, "again", false));
    ASSERT_TRUE(pump([&] { return s->net_phase == NET_REJOINING; }));
    EXPECT_EQ(s->rejoin_at_ticks - lost_at, 1000u);
    EXPECT_EQ(warning_lines(), 2);
}

TEST_F(NetConnection, ClosingTheWindowWithASlotSaysGoodbyeReliably) {
    give_slot(2);
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    fake_now += 17;
    EXPECT_FALSE(game_frame(window, &arena));
    std::vector<Received> got;
    ASSERT_TRUE(harness::eventually(
        [&] {
            sockets()->RunCallbacks();
            for (auto& r : drain_server()) got.push_back(r);
            return !got.empty() && got.back().bytes.size() == 1;
        },
        5000));
    EXPECT_EQ(got.back().bytes, std::vector<u8>{0});
    EXPECT_TRUE(got.back().reliable);
}

}  // namespace

// A peer picks its close text freely. Whatever the transport underneath passes on (the real library hands it
// over raw), a newline or an escape sequence in it must not forge or hide a line of "sitrep.log".
TEST_F(NetConnection, APeersControlCharactersNeverReachTheLog) {
    SteamNetConnectionStatusChangedCallback_t info;
    memset(&info, 0, sizeof info);
    info.m_hConn = 7;  // not our current connection: only the warning's text is at stake here
    info.m_eOldState = k_ESteamNetworkingConnectionState_Connected;
    info.m_info.m_eState = k_ESteamNetworkingConnectionState_ClosedByPeer;
    info.m_info.m_eEndReason = 1000;
    strcpy(info.m_info.m_szConnectionDescription, "#7 UDP 127.0.0.1:9");
    strcpy(info.m_info.m_szEndDebug, "bye\nConnection forged\x1B[2J\x7F");
    on_connection_status(&info);

    std::string log = harness::read_file("sitrep.log");
    EXPECT_NE(log.find("Connection #7 UDP 127.0.0.1:9, reason 1000: bye?Connection forged?[2J?\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("\nConnection forged"), std::string::npos);
    EXPECT_EQ(log.find('\x1B'), std::string::npos);
}
