// The match server around the match: option parsing in process, and the real wendle-server binary over UDP
// on 127.0.0.1 with transport clients from this process (slots, refusal, goodbye, SIGTERM, the score, computer
// players giving way to people). The match logic itself is tested without a network in test_match.cpp.
#include <signal.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "server.h"

namespace {

// ---- Options ---------------------------------------------------------------------------------------------

TEST(ServerOptions, DefaultsAndValuesAreReadAndBadOnesRefused) {
    // The same options record is reused by every parse below; each block checks only the fields
    // its own arguments name.
    ServerOptions options;
    char error[128];
    {
        const char* argv[] = {"wendle-server"};
        ASSERT_EQ(parse_options(1, (char**)argv, &options, error, sizeof(error)), OPTIONS_RUN);
        EXPECT_STREQ(options.address, "127.0.0.1");
        EXPECT_EQ(options.port, SERVER_PORT);
        // The comparison is exact, so the default tick rate must be one whose float reciprocal is
        // the same float as 0.016f.
        EXPECT_EQ(1.0f / options.tick_rate, 0.016f);
        EXPECT_EQ(options.duration_s, 0u);
        EXPECT_EQ(options.bots, 4u);
        EXPECT_EQ(options.round_misses, (u32)DEFAULT_ROUND_MISSES);
    }
    {
        const char* argv[] = {"wendle-server", "--bots", "2", "--round-misses=99"};
        ASSERT_EQ(parse_options(4, (char**)argv, &options, error, sizeof(error)), OPTIONS_RUN) << error;
        EXPECT_EQ(options.bots, 2u);
        EXPECT_EQ(options.round_misses, 99u);
        // --no-bots takes no value and brings the computer players down to zero, and a round-miss
        // count of 0 is accepted, as 99 is just above while 100 is refused.
        const char* none[] = {"wendle-server", "--no-bots", "--round-misses", "0"};
        ASSERT_EQ(parse_options(4, (char**)none, &options, error, sizeof(error)), OPTIONS_RUN) << error;
        EXPECT_EQ(options.bots, 0u);
        EXPECT_EQ(options.round_misses, 0u);
    }
    {
        const char* argv[] = {"wendle-server", "--port", "4000", "--tick-rate=100", "--ball-limit", "200",
                              "--duration", "3", "--seed", "7", "--record", "r.txt", "--snapshot-delay", "150",
                              "--address", "0.0.0.0"};
        ASSERT_EQ(parse_options(16, (char**)argv, &options, error, sizeof(error)), OPTIONS_RUN) << error;
        EXPECT_EQ(options.port, 4000);
        EXPECT_EQ(options.tick_rate, 100.0f);
        EXPECT_EQ(options.ball_limit, 200u);
        EXPECT_EQ(options.duration_s, 3u);
        EXPECT_EQ(options.seed, 7u);
        EXPECT_STREQ(options.record_path, "r.txt");
        EXPECT_EQ(options.snapshot_delay_ms, 150u);
        EXPECT_STREQ(options.address, "0.0.0.0");
    }
    // Each entry sits just past a limit or breaks a form: port 4000 passes but 0 and 65536 fail,
    // bots 4 passes but 5 fails, ball limit 200 passes but 201 fails, an address must be a bare
    // numeric IPv4, --seed lacks its value and --no-bots may not carry one.
    const std::vector<std::vector<const char*>> bad = {
        {"--port", "0"},         {"--port", "65536"},       {"--port", "-1"},         {"--port", "12x"},
        {"--tick-rate", "0"},    {"--tick-rate", "nan"},    {"--ball-limit", "201"},  {"--duration", "-5"},
        {"--snapshot-delay", "2001"}, {"--address", "localhost"}, {"--address", "1.2.3.4:5"}, {"--seed"},
        {"--record", ""},        {"--bogus", "1"},          {"--bots", "5"},          {"--round-misses", "100"},
        {"--no-bots=1"},
    };
    for (const auto& args : bad) {
        std::vector<const char*> argv = {"wendle-server"};
        argv.insert(argv.end(), args.begin(), args.end());
        // Names the failing case by its first two tokens; single-token cases show an empty second
        // half.
        SCOPED_TRACE(std::string(args[0]) + " " + (args.size() > 1 ? args[1] : ""));
        EXPECT_EQ(parse_options((int)argv.size(), (char**)argv.data(), &options, error, sizeof(error)),
                  OPTIONS_INVALID);
        // A refusal must also leave a message in the caller's buffer, not only the return code.
        EXPECT_NE(error[0], '\0');
    }
    const char* help[] = {"wendle-server", "--help"};
    EXPECT_EQ(parse_options(2, (char**)help, &options, error, sizeof(error)), OPTIONS_HELP);
}

// The six --fake-* knobs are stored in one array in the order they are given here: loss send, loss
// receive, lag send, lag receive, jitter send, jitter receive.
TEST(ServerOptions, FakeNetworkOptionsAreReadAndBadOnesRefused) {
    ServerOptions options;
    char error[128];
    const char* argv[] = {"wendle-server", "--fake-loss-send", "5", "--fake-loss-recv=2.5", "--fake-lag-send", "100",
                          "--fake-lag-recv", "150", "--fake-jitter-send", "20", "--fake-jitter-recv", "0"};
    ASSERT_EQ(parse_options(12, (char**)argv, &options, error, sizeof(error)), OPTIONS_RUN) << error;
    const float expected[FAKE_KNOB_COUNT] = {5, 2.5f, 100, 150, 20, 0};
    for (int k = 0; k < FAKE_KNOB_COUNT; ++k) EXPECT_EQ(options.fake.values[k], expected[k]) << k;
    // Loss is a plain number from 0 to 100: 101 and -1 are out of range, and a percent sign, a
    // word or an empty value are refused.
    for (const char* value : {"101", "-1", "x", "5%", ""}) {
        const char* bad[] = {"wendle-server", "--fake-loss-recv", value};
        EXPECT_EQ(parse_options(3, (char**)bad, &options, error, sizeof(error)), OPTIONS_INVALID) << value;
    }
    // Lag has its own ceiling: 5001 is refused where 100 and 150 were accepted above.
    const char* too_long[] = {"wendle-server", "--fake-lag-send", "5001"};
    EXPECT_EQ(parse_options(3, (char**)too_long, &options, error, sizeof(error)), OPTIONS_INVALID);
}

// ---- The real server process -----------------------------------------------------------------------------

struct PeerStatus {
    // 1 is the library's Connecting state, so a connection that has had no callback yet counts as
    // still open in the state < 4 and >= 4 checks.
    int state = 1;
    int reason = 0;
    std::string debug;
};
// Global because the status callback is a plain function with no context pointer; keyed by
// connection handle and emptied in TearDown.
std::map<HSteamNetConnection, PeerStatus> peer_status;

void on_peer_status(SteamNetConnectionStatusChangedCallback_t* info) {
    // A change to None is ignored so that the closed state, end reason and debug text recorded
    // before it stay readable by the tests.
    if (info->m_info.m_eState == k_ESteamNetworkingConnectionState_None) return;
    // operator[] makes a default entry for a handle seen for the first time.
    PeerStatus& status = peer_status[info->m_hConn];
    status.state = info->m_info.m_eState;
    status.reason = info->m_info.m_eEndReason;
    status.debug = info->m_info.m_szEndDebug;
}

// A player's connection as this test sees it.
struct TestPlayer {
    HSteamNetConnection connection = 0;
    // -100 is never a real slot: it marks that no SlotMessage arrived, which the refused fifth
    // player must keep.
    int slot = -100;          // from the last SlotMessage
    bool has_snapshot = false;
    u32 acked = 0;            // of the last snapshot
    std::set<int> other_sizes;  // sizes of every other message, which a client that knows only the above drops
    int scores = 0;           // ScoreMessages received
    ScoreMessage score = {};  // the last one
};

struct ServerProcessTest : ::testing::Test {
    harness::ScratchDir dir{"server_process"};
    harness::Child server;
    u16 port = 0;
    ISteamNetworkingSockets* sockets = nullptr;
    std::vector<TestPlayer> players;

    // The networking library is started for each test, and every connection below goes through
    // this one interface.
    void SetUp() override {
        SteamNetworkingErrMsg error = "";
        ASSERT_TRUE(GameNetworkingSockets_Init(nullptr, error)) << error;
        sockets = SteamNetworkingSockets_LibV12();
    }
    // Starts wendle-server on a free port with `extra` options and waits until it listens.
    void start_server(const std::vector<std::string>& extra) {
        // A fresh free UDP port per start, a fixed seed of 3, and the record file kept in the
        // scratch directory where the tests read it back.
        port = harness::free_udp_port();
        std::vector<std::string> argv = {harness::server_binary(), "--port", std::to_string(port), "--seed", "3",
                                         "--record", dir.path + "/record.txt"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        server = harness::spawn(argv, dir.path);
        // Polls the server's stdout until it prints "listening", dumping that output on failure;
        // as a fatal assertion inside a helper it only returns, so callers wrap start_server in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(harness::eventually(
            [&] { return harness::read_file(server.stdout_path).find("listening") != std::string::npos; }, 10000))
            << harness::read_file(server.stdout_path);
    }
    void TearDown() override {
        // Let the server close every connection first, so none of ours is left lingering at exit.
        harness::stop(server, SIGTERM);
        // States 4 and above are the closed ones (closed by peer, problem detected locally); the
        // result is ignored so a slow close cannot fail teardown.
        pump_until([&] {
            for (const TestPlayer& p : players)
                if (peer_status[p.connection].state < 4) return false;
            return true;
        });
        // Closing without linger frees each handle even if the server never closed it.
        for (const TestPlayer& p : players) sockets->CloseConnection(p.connection, 0, nullptr, false);
        sockets->RunCallbacks();
        // Handles can repeat across tests, so stale statuses must not carry over.
        peer_status.clear();
    }

    size_t connect() {
        SteamNetworkingIPAddr address;
        address.Clear();
        address.SetIPv4(0x7f000001, port);
        SteamNetworkingConfigValue_t option;
        // The status callback is set as a per-connection option, so only these connections report
        // to on_peer_status.
        option.SetPtr(k_ESteamNetworkingConfig_Callback_ConnectionStatusChanged, (void*)on_peer_status);
        TestPlayer player;
        player.connection = sockets->ConnectByIPAddress(address, 1, &option);
        players.push_back(player);
        // Tests keep this index rather than a reference, because a later push_back may move the
        // vector's elements.
        return players.size() - 1;
    }
    // Runs pending status callbacks, then drains every player's queue one message at a time,
    // telling messages apart by size alone, as an older client would.
    void pump() {
        sockets->RunCallbacks();
        for (TestPlayer& p : players) {
            for (;;) {
                SteamNetworkingMessage_t* message = nullptr;
                // Stops on zero, on an error count, or on no message returned.
                if (sockets->ReceiveMessagesOnConnection(p.connection, &message, 1) <= 0 || !message) break;
                if (message->m_cbSize == SLOT_MESSAGE_SIZE) {
                    SlotMessage slot;
                    memcpy(&slot, message->m_pData, sizeof(slot));
                    p.slot = slot.slot;
                } else if (message->m_cbSize == SNAPSHOT_MESSAGE_SIZE) {
                    SnapshotMessage snapshot;
                    memcpy(&snapshot, message->m_pData, sizeof(snapshot));
                    p.has_snapshot = true;
                    p.acked = snapshot.acked_sequence;
                } else {
                    p.other_sizes.insert(message->m_cbSize);
                    if (message->m_cbSize == SCORE_MESSAGE_SIZE) {
                        memcpy(&p.score, message->m_pData, sizeof(p.score));
                        p.scores += 1;
                    }
                }
                // Each message is released once its bytes are copied out.
                message->Release();
            }
        }
    }
    // Pumps on every poll so callbacks and messages keep flowing while the condition is awaited.
    bool pump_until(const std::function<bool()>& condition) {
        return harness::eventually([&] {
            pump();
            return condition();
        }, 10000);
    }
    void send(size_t player, const void* data, u32 size, int flags) {
        sockets->SendMessageToConnection(players[player].connection, data, size, flags, nullptr);
    }
};

// The --fake-* conditions in force are named in one line at start-up, and only when there are any.
TEST_F(ServerProcessTest, StartUpNamesTheSimulatedNetworkConditionsWhenAnyAreSet) {
    struct Case {
        std::vector<std::string> options;
        const char* line;  // null: no such line
    };
    const Case cases[] = {
        {{}, nullptr},
        {{"--fake-loss-recv", "2.5", "--fake-lag-send", "100", "--fake-jitter-send", "0"},
         "simulating a bad network: --fake-loss-recv 2.5 --fake-lag-send 100\n"},
    };
    for (const Case& k : cases) {
        ASSERT_NO_FATAL_FAILURE(start_server(k.options));
        std::string out = harness::read_file(server.stdout_path);
        size_t at = out.find("simulating a bad network");
        if (!k.line) {
            EXPECT_EQ(at, std::string::npos) << out;
        } else {
            // When the phrase is missing the compare starts at 0 instead of at npos, so the check
            // fails with the output shown rather than throwing.
            EXPECT_EQ(out.compare(at == std::string::npos ? 0 : at, strlen(k.line), k.line), 0) << out;
        }
        // The server is stopped each round so the next start_server can spawn a new one on a new
        // port.
        harness::stop(server, SIGTERM);
    }
}

TEST_F(ServerProcessTest, FourPlayersGetDistinctSlotsAFifthIsRefusedAndAGoodbyeMakesRoom) {
    ASSERT_NO_FATAL_FAILURE(start_server({}));
    for (int i = 0; i < 4; ++i) connect();
    // Each of the four must receive a SlotMessage before slots are compared.
    ASSERT_TRUE(pump_until([&] {
        for (size_t i = 0; i < 4; ++i)
            if (players[i].slot < 0) return false;
        return true;
    }));
    std::set<int> slots;
    for (size_t i = 0; i < 4; ++i) slots.insert(players[i].slot);
    EXPECT_EQ(slots, (std::set<int>{0, 1, 2, 3}));

    size_t fifth = connect();
    // The fifth is closed by the server with REASON_MATCH_FULL and a debug text containing "full",
    // and never receives a slot.
    ASSERT_TRUE(pump_until([&] { return peer_status[players[fifth].connection].state >= 4; }));
    EXPECT_EQ(peer_status[players[fifth].connection].state, k_ESteamNetworkingConnectionState_ClosedByPeer);
    EXPECT_EQ(peer_status[players[fifth].connection].reason, REASON_MATCH_FULL);
    EXPECT_NE(peer_status[players[fifth].connection].debug.find("full"), std::string::npos);
    EXPECT_EQ(players[fifth].slot, -100);

    // An input report is applied and acknowledged in the snapshots.
    size_t left = 0;
    for (size_t i = 0; i < 4; ++i)
        if (players[i].slot == 0) left = i;
    // Sequence 7 and the coordinates reappear in the record line checked below as seq=7 x=350
    // y=302.656.
    InputMessage report = {7, 350, 302.656f, CMD_TO_B};
    send(left, &report, sizeof(report), k_nSteamNetworkingSend_Unreliable);
    // Snapshots carry the last applied sequence, so reaching 7 shows the report was applied.
    ASSERT_TRUE(pump_until([&] { return players[left].acked == 7; }));

    // The player in slot 2 says goodbye; a newcomer gets slot 2.
    size_t leaving = 0;
    for (size_t i = 0; i < 4; ++i)
        if (players[i].slot == 2) leaving = i;
    // A reliable one-byte zero is the goodbye; the server answers by closing with REASON_LEFT.
    unsigned char goodbye = 0;
    send(leaving, &goodbye, 1, k_nSteamNetworkingSend_Reliable);
    ASSERT_TRUE(pump_until([&] { return peer_status[players[leaving].connection].state >= 4; }));
    EXPECT_EQ(peer_status[players[leaving].connection].reason, REASON_LEFT);
    size_t newcomer = connect();
    ASSERT_TRUE(pump_until([&] { return players[newcomer].slot >= 0; }));
    // With slots 0, 1 and 3 still held, 2 is the only free one, so the newcomer must get it.
    EXPECT_EQ(players[newcomer].slot, 2);

    std::string record = harness::read_file(dir.path + "/record.txt");
    EXPECT_NE(record.find("input slot=0 seq=7 x=350 y=302.656"), std::string::npos) << record;
    EXPECT_NE(record.find("leave slot=2"), std::string::npos) << record;

    // SIGTERM: a clean exit that tells every player why.
    harness::stop(server, SIGTERM);
    // SIGTERM must end the process with exit code 0 and close the remaining player with
    // REASON_SHUTDOWN.
    EXPECT_TRUE(server.finished);
    EXPECT_EQ(server.exit_code, 0);
    ASSERT_TRUE(pump_until([&] { return peer_status[players[newcomer].connection].state >= 4; }));
    EXPECT_EQ(peer_status[players[newcomer].connection].reason, REASON_SHUTDOWN);

    std::string log = harness::read_file(server.stdout_path);
    EXPECT_NE(log.find("refused"), std::string::npos) << log;
    EXPECT_NE(log.find("slot 2 left"), std::string::npos) << log;
}

TEST_F(ServerProcessTest, SnapshotDelayHoldsEverySnapshotBack) {
    ASSERT_NO_FATAL_FAILURE(start_server({"--snapshot-delay", "400"}));
    size_t player = connect();
    ASSERT_TRUE(pump_until([&] { return players[player].slot >= 0; }));
    // Time is taken once the slot arrives; the 350000 µs bound allows 50 ms of slack under the 400
    // ms delay.
    u64 slot_at = monotonic_us();
    ASSERT_TRUE(pump_until([&] { return players[player].has_snapshot; }));
    // The first snapshot for this player was taken after it joined, so it cannot arrive sooner than the delay.
    EXPECT_GE(monotonic_us() - slot_at, 350000u);
}

// A client that knows only the slot and snapshot messages (one built without the score message) still
// plays: its slot, its snapshots and the acknowledgement of its reports arrive, and the only
// other message it gets is the score, whose size it does not know and so drops.
TEST_F(ServerProcessTest, AClientThatKnowsOnlyTheOlderMessagesStillPlays) {
    ASSERT_NO_FATAL_FAILURE(start_server({"--ball-limit", "8"}));
    size_t player = connect();
    ASSERT_TRUE(pump_until([&] { return players[player].slot == 0 && players[player].has_snapshot; }));
    InputMessage report = {1, 350, 302.656f, CMD_TO_B};
    send(player, &report, sizeof(report), k_nSteamNetworkingSend_Unreliable);
    ASSERT_TRUE(pump_until([&] { return players[player].acked == 1; }));
    // The score must be the only message outside the slot and snapshot sizes.
    EXPECT_EQ(players[player].other_sizes, (std::set<int>{SCORE_MESSAGE_SIZE}));
    const int known[] = {INPUT_MESSAGE_SIZE, LEAVE_MESSAGE_SIZE, SNAPSHOT_MESSAGE_SIZE, SLOT_MESSAGE_SIZE};
    // Since pump tells messages apart by size, the score's size must match no other message, or an
    // older client would misread it as one it knows.
    for (int size : known) EXPECT_NE(size, SCORE_MESSAGE_SIZE);
}

// The newcomer gets the score at once; a second person takes over the computer player of slot 1 and, on
// leaving, gives it back, and every player is told each time.
TEST_F(ServerProcessTest, ASecondPersonTakesOverAComputerPaddleAndLeavingGivesItBack) {
    ASSERT_NO_FATAL_FAILURE(start_server({"--ball-limit", "0", "--round-misses", "7"}));
    size_t first = connect();
    ASSERT_TRUE(pump_until([&] { return players[first].slot == 0 && players[first].scores > 0; }));
    // The computers mask has one bit per slot: 0x0E is slots 1 to 3 played by the computer and
    // slot 0 by a person.
    EXPECT_EQ(players[first].score.computers, 0x0E);
    EXPECT_EQ(players[first].score.round, 1u);
    EXPECT_EQ(players[first].score.round_misses, 7);
    EXPECT_TRUE(score_message_valid(players[first].score));

    size_t second = connect();
    ASSERT_TRUE(pump_until([&] {
        // When the second person takes slot 1, bit 0x02 clears and the mask becomes 0x0C, which
        // the first player must also be told.
        return players[second].slot == 1 && players[second].scores > 0 && players[first].score.computers == 0x0C;
    }));
    EXPECT_EQ(players[second].score.computers & 0x02, 0) << "the newcomer's paddle is its own";

    unsigned char goodbye = 0;
    send(second, &goodbye, 1, k_nSteamNetworkingSend_Reliable);
    // The goodbye hands slot 1 back to the computer, restoring 0x0E in the first player's score.
    ASSERT_TRUE(pump_until([&] { return players[first].score.computers == 0x0E; }));
    std::string log = harness::read_file(server.stdout_path);
    EXPECT_NE(log.find("bots 4, round misses 7"), std::string::npos) << log;
}

// A value that cannot be read makes the process exit with code 2, and its output names the bad
// option.
TEST(ServerProcess, InvalidOptionsExitWithCodeTwo) {
    harness::ScratchDir dir("server_options");
    harness::Child server = harness::spawn({harness::server_binary(), "--tick-rate", "fast"}, dir.path);
    ASSERT_TRUE(harness::wait_exit(server, 10000));
    EXPECT_EQ(server.exit_code, 2);
    EXPECT_NE(harness::read_file(server.stdout_path).find("--tick-rate"), std::string::npos);
}

}  // namespace
