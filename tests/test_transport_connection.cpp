// Connection life cycle and delivery on a clean loopback link, both ends in this process: the connect/accept
// callbacks with their descriptions, closes from either side with reasons and texts, the final callback to
// state 0, time-outs, debug output levels, large messages, the send rate, and receive order on connections and
// poll groups. At the end, what our transport does beyond the real library on such a link.
#include <string.h>
#include <time.h>

#include <string>
#include <thread>
#include <vector>

#include "gns.h"
#include "transport_fixture.h"
#ifndef WENDLE_SYSTEM_GNS
#include "wendle_gns/transport_stats.h"
#endif

namespace {

// Milliseconds from the monotonic clock, so elapsed-time checks are not moved by wall-clock
// changes; only differences between two calls mean anything.
int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole seconds scaled to milliseconds, plus the nanosecond part truncated to whole
    // milliseconds: 2 s and 345678901 ns give 2345.
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Copies the description out of the callback's fixed buffer into a std::string, so it can be
// compared with == against strings built in the test.
std::string description(const SteamNetConnectionStatusChangedCallback_t& cb) {
    return cb.m_info.m_szConnectionDescription;
}

// Receiving alone must not deliver status callbacks. After the accept, every recorded callback ran
// on the test's own thread, and each end saw exactly None to Connecting to Connected. Descriptions
// follow the form '#handle UDP address'.
TEST_F(TransportTest, ConnectAndAcceptPostCallbacksOnlyInsideRunCallbacksInOrder) {
    HSteamListenSocket s = listen();
    uint16_t port = port_of(s);
    auto opts = options_with();
    HSteamNetConnection client = sockets->ConnectByIPAddress(loopback(port), int(opts.size()), opts.data());
    ASSERT_NE(client, 0u);

    // Receives pump the library, but callbacks wait for RunCallbacks.
    SteamNetworkingMessage_t* msg;
    // Fifty receive calls let the library advance the handshake. The record must still be empty,
    // because status callbacks are only dispatched by RunCallbacks.
    for (int i = 0; i < 50; i++) sockets->ReceiveMessagesOnConnection(client, &msg, 1);
    EXPECT_TRUE(recorded_statuses().empty());

    HSteamNetConnection server = 0;
    // next_incoming yields 0 until an incoming connection has been seen on the listen socket, then
    // the server-side handle, which the lambda captures.
    ASSERT_TRUE(pump_until([&] { return (server = next_incoming(s)) != 0; }));
    EXPECT_EQ(sockets->AcceptConnection(server), k_EResultOK);
    ASSERT_TRUE(pump_until([&] { return last_state(client) == k_ESteamNetworkingConnectionState_Connected; }));
    // Every callback recorded so far must have run on the thread running this test.
    for (const RecordedStatus& r : recorded_statuses()) EXPECT_EQ(r.thread, std::this_thread::get_id());

    auto c = statuses_of(client);
    auto sv = statuses_of(server);
    // Exactly two transitions per end; a third entry would mean an extra or repeated state change
    // was posted.
    ASSERT_EQ(c.size(), 2u);
    ASSERT_EQ(sv.size(), 2u);
    std::string port_text = std::to_string(port);
    EXPECT_EQ(c[0].m_eOldState, k_ESteamNetworkingConnectionState_None);
    EXPECT_EQ(c[0].m_info.m_eState, k_ESteamNetworkingConnectionState_Connecting);
    // While still connecting, the client's description carries 'invalid@' before the address; once
    // connected that prefix is gone, as the next description check shows.
    EXPECT_EQ(description(c[0]), "#" + std::to_string(client) + " UDP invalid@127.0.0.1:" + port_text);
    // An outgoing connection belongs to no listen socket, so its listen handle is 0.
    EXPECT_EQ(c[0].m_info.m_hListenSocket, 0u);
    EXPECT_EQ(c[1].m_eOldState, k_ESteamNetworkingConnectionState_Connecting);
    EXPECT_EQ(c[1].m_info.m_eState, k_ESteamNetworkingConnectionState_Connected);
    EXPECT_EQ(description(c[1]), "#" + std::to_string(client) + " UDP 127.0.0.1:" + port_text);

    SteamNetConnectionInfo_t info;
    // The client's port is only known from the server's view of the remote address, so it is read
    // here to build the server's expected description.
    ASSERT_TRUE(sockets->GetConnectionInfo(server, &info));
    std::string client_port = std::to_string(info.m_addrRemote.m_port);
    EXPECT_EQ(sv[0].m_info.m_hListenSocket, s);
    EXPECT_EQ(sv[0].m_info.m_eState, k_ESteamNetworkingConnectionState_Connecting);
    EXPECT_EQ(description(sv[0]), "#" + std::to_string(server) + " UDP 127.0.0.1:" + client_port);
    EXPECT_EQ(sv[1].m_eOldState, k_ESteamNetworkingConnectionState_Connecting);
    EXPECT_EQ(sv[1].m_info.m_eState, k_ESteamNetworkingConnectionState_Connected);

    // The server's 1->3 was posted when it accepted, before the client heard of it.
    size_t server_connected = 0, client_connected = 0;
    // Records, for each end, the index of its Connected callback in the shared record; each end
    // has one, so each variable is set once.
    for (size_t i = 0; i < recorded_statuses().size(); i++) {
        const auto& cb = recorded_statuses()[i].cb;
        if (cb.m_info.m_eState != k_ESteamNetworkingConnectionState_Connected) continue;
        (cb.m_hConn == server ? server_connected : client_connected) = i;
    }
    // Example: a record of [client 1, server 1, server 3, client 3] gives server_connected 2 and
    // client_connected 3, which passes.
    EXPECT_LT(server_connected, client_connected);

    // Naming a connection appends the name in single quotes after the address in its description.
    sockets->SetConnectionName(client, "wendle");
    ASSERT_TRUE(sockets->GetConnectionInfo(client, &info));
    EXPECT_EQ(std::string(info.m_szConnectionDescription),
              "#" + std::to_string(client) + " UDP 127.0.0.1:" + port_text + " 'wendle'");
}

// The server closes without linger. The client must see ClosedByPeer with the reason and text, and
// once the client closes too, its handle is dead for every call.
TEST_F(TransportTest, PeerCloseArrivesWithReasonAndTextThenTheHandleDiesOnClose) {
    HSteamListenSocket s = listen();
    Pair p = connect_pair(s, port_of(s));
    // Taken before the close, so the bound below covers the whole trip to the client's callback.
    int64_t closed_at = now_ms();
    EXPECT_TRUE(sockets->CloseConnection(p.server, 0, "bye from server", false));
    ASSERT_TRUE(pump_until([&] { return last_state(p.client) == k_ESteamNetworkingConnectionState_ClosedByPeer; }));
    EXPECT_LT(now_ms() - closed_at, 100);  // within milliseconds on loopback

    auto sv = statuses_of(p.server);
    EXPECT_EQ(sv.back().m_eOldState, k_ESteamNetworkingConnectionState_Connected);
    // The closing end goes straight to None, not ClosedByPeer, and reports the generic app reason
    // because it passed 0.
    EXPECT_EQ(sv.back().m_info.m_eState, k_ESteamNetworkingConnectionState_None);
    EXPECT_EQ(sv.back().m_info.m_eEndReason, k_ESteamNetConnectionEnd_App_Generic);
    auto c = statuses_of(p.client).back();
    EXPECT_EQ(c.m_eOldState, k_ESteamNetworkingConnectionState_Connected);
    // The server's reason 0 reaches the client as 1000, as in the first row of the close table
    // below.
    EXPECT_EQ(c.m_info.m_eEndReason, 1000);
    EXPECT_STREQ(c.m_info.m_szEndDebug, "bye from server");

    // In ClosedByPeer the handle is still valid: a send is refused with NoConnection and a receive
    // returns 0 rather than -1.
    SteamNetworkingMessage_t* msg = nullptr;
    EXPECT_EQ(sockets->SendMessageToConnection(p.client, "x", 1, 0, nullptr), k_EResultNoConnection);
    EXPECT_EQ(sockets->ReceiveMessagesOnConnection(p.client, &msg, 1), 0);
    // Closing an ended connection still succeeds, but its 1234 and text are not used: the peer's
    // reason stays, as checked next.
    EXPECT_TRUE(sockets->CloseConnection(p.client, 1234, "ignored", true));
    pump_until([] { return true; });
    auto last = statuses_of(p.client).back();
    EXPECT_EQ(last.m_eOldState, k_ESteamNetworkingConnectionState_ClosedByPeer);
    EXPECT_EQ(last.m_info.m_eState, k_ESteamNetworkingConnectionState_None);
    EXPECT_EQ(last.m_info.m_eEndReason, 1000);  // an ended connection keeps its reason
    SteamNetConnectionInfo_t info;
    // After the final transition to None the handle is gone: send reports InvalidParam, receive
    // -1, and both the info lookup and a second close fail.
    EXPECT_EQ(sockets->SendMessageToConnection(p.client, "x", 1, 0, nullptr), k_EResultInvalidParam);
    EXPECT_EQ(sockets->ReceiveMessagesOnConnection(p.client, &msg, 1), -1);
    EXPECT_FALSE(sockets->GetConnectionInfo(p.client, &info));
    EXPECT_FALSE(sockets->CloseConnection(p.client, 0, nullptr, false));
}

// One row of the close table: what the app passes to CloseConnection, and what both ends must then
// report as reason and text.
struct CloseCase {
    int reason;
    const char* text;
    int expect_reason;
    const char* expect_text;
};

TEST_F(TransportTest, LocalCloseReasonsAndTextsReachBothSides) {
    // 0 becomes 1000. A null text gets a default that depends on the reason, such as 2001's
    // 'unusual way' text. Reasons outside the app range, here 5 and 5003, become 1999 and lose
    // their text.
    const CloseCase cases[] = {
        {0, nullptr, 1000, "Application closed connection"},
        {1234, "custom", 1234, "custom"},
        {2001, nullptr, 2001, "Application closed connection in an unusual way"},
        {5, "too low", 1999, "Invalid numeric reason code"},
        {5003, "not an app code", 1999, "Invalid numeric reason code"},
    };
    HSteamListenSocket s = listen();
    // A fresh pair for each row, all on one listen socket, so one row's close cannot affect the
    // next.
    for (const CloseCase& k : cases) {
        Pair p = connect_pair(s, port_of(s));
        EXPECT_TRUE(sockets->CloseConnection(p.client, k.reason, k.text, false));
        ASSERT_TRUE(pump_until([&] { return last_state(p.server) == k_ESteamNetworkingConnectionState_ClosedByPeer; }));
        auto mine = statuses_of(p.client).back();
        auto theirs = statuses_of(p.server).back();
        EXPECT_EQ(mine.m_info.m_eState, k_ESteamNetworkingConnectionState_None);
        EXPECT_EQ(mine.m_info.m_eEndReason, k.expect_reason);
        EXPECT_STREQ(mine.m_info.m_szEndDebug, k.expect_text);
        EXPECT_EQ(theirs.m_info.m_eEndReason, k.expect_reason);
        EXPECT_STREQ(theirs.m_info.m_szEndDebug, k.expect_text);
        // Releases this row's server handle, left in ClosedByPeer, before the next row connects.
        EXPECT_TRUE(sockets->CloseConnection(p.server, 0, nullptr, false));
    }
}

// The listen socket is opened and closed only to get a loopback port on which nothing listens.
TEST_F(TransportTest, NobodyListeningTimesOutWith5003) {
    HSteamListenSocket s = listen();
    uint16_t dead_port = port_of(s);
    ASSERT_TRUE(sockets->CloseListenSocket(s));
    // The timing checks below treat 400 as the connect time-out: the failure must come between 400
    // and 900 ms after the connect call.
    auto opts = options_with(400, 0);
    int64_t start = now_ms();
    HSteamNetConnection c = sockets->ConnectByIPAddress(loopback(dead_port), int(opts.size()), opts.data());
    ASSERT_TRUE(pump_until([&] { return last_state(c) == k_ESteamNetworkingConnectionState_ProblemDetectedLocally; }));
    int64_t took = now_ms() - start;
    EXPECT_GE(took, 400);
    EXPECT_LT(took, 900);
    auto st = statuses_of(c).back();
    EXPECT_EQ(st.m_eOldState, k_ESteamNetworkingConnectionState_Connecting);
    // 5003 with the connect time-out text. The description still shows 'invalid@' because the
    // connection never came up.
    EXPECT_EQ(st.m_info.m_eEndReason, 5003);
    EXPECT_STREQ(st.m_info.m_szEndDebug, "Timed out attempting to connect");
    EXPECT_NE(description(st).find("invalid@"), std::string::npos);
}

// The listen socket's 300 ms setting also bounds the app's accept. An incoming connection left
// waiting ends locally with 5003, and a late accept is refused with InvalidState.
TEST_F(TransportTest, AnIncomingConnectionNotAcceptedInTimeEnds5003) {
    HSteamListenSocket s = listen(options_with(300, 0));
    Pair p = connect_unaccepted(s, port_of(s));
    ASSERT_TRUE(
        pump_until([&] { return last_state(p.server) == k_ESteamNetworkingConnectionState_ProblemDetectedLocally; }));
    auto st = statuses_of(p.server).back();
    EXPECT_EQ(st.m_info.m_eEndReason, 5003);
    EXPECT_STREQ(st.m_info.m_szEndDebug, "App didn't accept or close incoming connection in time.");
    EXPECT_EQ(sockets->AcceptConnection(p.server), k_EResultInvalidState);
    // Closes the client end, which this test never waits on.
    EXPECT_TRUE(sockets->CloseConnection(p.client, 0, nullptr, false));
}

// Closing a connection that was never accepted refuses the client, which goes straight from
// Connecting to ClosedByPeer with the app's reason and text.
TEST_F(TransportTest, AppClosingAnIncomingConnectionRefusesTheClient) {
    HSteamListenSocket s = listen();
    Pair p = connect_unaccepted(s, port_of(s));
    EXPECT_TRUE(sockets->CloseConnection(p.server, 1500, "server full", false));
    ASSERT_TRUE(pump_until([&] { return last_state(p.client) == k_ESteamNetworkingConnectionState_ClosedByPeer; }));
    auto st = statuses_of(p.client).back();
    EXPECT_EQ(st.m_eOldState, k_ESteamNetworkingConnectionState_Connecting);
    EXPECT_EQ(st.m_info.m_eEndReason, 1500);
    EXPECT_STREQ(st.m_info.m_szEndDebug, "server full");
}

TEST_F(TransportTest, LingerCloseDeliversQueuedReliableDataFirst) {
    HSteamListenSocket s = listen();
    Pair p = connect_pair(s, port_of(s));
    std::string big(200000, 'q');
    // 200000 bytes in a repeating a-z cycle, so a dropped, repeated or reordered chunk changes the
    // content compared below.
    for (size_t i = 0; i < big.size(); i++) big[i] = char('a' + i % 26);
    EXPECT_EQ(sockets->SendMessageToConnection(p.server, big.data(), uint32_t(big.size()),
                                               k_nSteamNetworkingSend_Reliable, nullptr),
              k_EResultOK);
    // Linger close: the reliable message already queued must reach the client before the close
    // does, and the close keeps its reason 1234.
    EXPECT_TRUE(sockets->CloseConnection(p.server, 1234, "done", true));
    ASSERT_TRUE(pump_until([&] { return last_state(p.client) == k_ESteamNetworkingConnectionState_ClosedByPeer; }));
    auto got = drain(p.client);  // still drains after ClosedByPeer
    // Exactly one message equal to all 200000 bytes shows it was neither split nor cut short.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], big);
    EXPECT_EQ(statuses_of(p.client).back().m_info.m_eEndReason, 1234);
}

TEST_F(TransportTest, ClosingAListenSocketEndsItsConnectionsWithoutTellingThePeers) {
    HSteamListenSocket s = listen();
    // 500 is passed as the second option on the client's side; the client relies on it to notice
    // the silent server, and the wait below allows up to 30 s.
    Pair p = connect_pair(s, port_of(s), options_with(0, 500));
    EXPECT_TRUE(sockets->CloseListenSocket(s));
    // The server's handle is gone as soon as its listen socket closes; the lookup fails even with
    // a null info pointer.
    EXPECT_FALSE(sockets->GetConnectionInfo(p.server, nullptr));
    // The client hears nothing more and, in time, gives up on its own.
    ASSERT_TRUE(pump_until(
        [&] { return last_state(p.client) == k_ESteamNetworkingConnectionState_ProblemDetectedLocally; }, 30000));
    // No client callback may show ClosedByPeer: the server never sent a close.
    for (const auto& cb : statuses_of(p.client)) EXPECT_NE(cb.m_info.m_eState, k_ESteamNetworkingConnectionState_ClosedByPeer);
    auto st = statuses_of(p.client).back();
    EXPECT_EQ(st.m_eOldState, k_ESteamNetworkingConnectionState_Connected);
    // The client gives up from Connected with Misc_Timeout and the 'Connection dropped' text.
    EXPECT_EQ(st.m_info.m_eEndReason, k_ESteamNetConnectionEnd_Misc_Timeout);
    EXPECT_STREQ(st.m_info.m_szEndDebug, "Connection dropped");
}

// ---- Debug output ----------------------------------------------------------------------------------------

TEST_F(TransportTest, DebugOutputCarriesLinesAtOrBelowTheLevel) {
    // Clears earlier captures before setting the level to Msg, so only lines from this
    // connection's life are checked.
    debug_lines().clear();
    SteamNetworkingUtils()->SetDebugOutputFunction(k_ESteamNetworkingSocketsDebugOutputType_Msg, capture_debug);
    HSteamListenSocket s = listen();
    Pair p = connect_pair(s, port_of(s));
    EXPECT_TRUE(sockets->CloseConnection(p.server, 0, "bye from server", false));
    ASSERT_TRUE(pump_until([&] { return last_state(p.client) == k_ESteamNetworkingConnectionState_ClosedByPeer; }));
    // Every captured line must be at Msg or a more severe level (a lower enum value) and must
    // carry no trailing newline.
    for (auto& l : debug_lines()) {
        EXPECT_LE(l.first, k_ESteamNetworkingSocketsDebugOutputType_Msg) << l.second;
        EXPECT_NE(l.second.back(), '\n');
    }
    // Both ends' close lines carry reason 1000: the peer's line has a colon before the text, the
    // app's line has none.
    EXPECT_TRUE(saw_line_containing("] connected"));
    EXPECT_TRUE(saw_line_containing("] closed by peer (1000): bye from server"));
    EXPECT_TRUE(saw_line_containing("] closed by app (1000) bye from server"));

    debug_lines().clear();
    SteamNetworkingUtils()->SetDebugOutputFunction(k_ESteamNetworkingSocketsDebugOutputType_Debug, capture_debug);
    // An unknown handle at Debug level: the send is refused, and no 'invalid handle' line may
    // appear.
    sockets->SendMessageToConnection(0x1234567, "x", 1, 0, nullptr);  // refused without a line
    EXPECT_FALSE(saw_line_containing("invalid handle"));
    debug_lines().clear();
    // At Warning level an ordinary connect and close print nothing at all.
    SteamNetworkingUtils()->SetDebugOutputFunction(k_ESteamNetworkingSocketsDebugOutputType_Warning, capture_debug);
    Pair q = connect_pair(s, port_of(s));
    EXPECT_TRUE(sockets->CloseConnection(q.client, 0, nullptr, false));
    EXPECT_TRUE(debug_lines().empty());
}

// ---- Delivery --------------------------------------------------------------------------------------------

std::string pattern(size_t size, int seed) {
    // Deterministic bytes for a seed: one linear congruential step per byte, keeping the state's
    // top 8 bits, so the same size and seed always rebuild the same string.
    std::string s(size, 0);
    // The seed is mixed into the start state; the +1 makes seed 0 start from 1 rather than 0.
    uint32_t x = uint32_t(seed) * 2654435761u + 1;
    for (size_t i = 0; i < size; i++) {
        x = x * 1664525u + 1013904223u;
        s[i] = char(x >> 24);
    }
    return s;
}

// Each size goes once reliable and once unreliable from server to client, one at a time, each with
// a new seed so that a leftover message cannot match. The largest size is the library's send
// limit.
TEST_F(TransportTest, MessagesUpTo512KiBArriveIntactEitherWay) {
    HSteamListenSocket s = listen();
    Pair p = connect_pair(s, port_of(s));
    const size_t sizes[] = {1, 16, 1200, 9656, 65536, size_t(k_cbMaxSteamNetworkingSocketsMessageSizeSend)};
    int seed = 0;
    for (size_t size : sizes) {
        for (int flags : {k_nSteamNetworkingSend_Reliable, k_nSteamNetworkingSend_Unreliable}) {
            std::string sent = pattern(size, ++seed);
            ASSERT_EQ(sockets->SendMessageToConnection(p.server, sent.data(), uint32_t(size), flags, nullptr),
                      k_EResultOK);
            std::vector<std::string> got;
            // Collects until at least one message has arrived; exactly one must be there then.
            ASSERT_TRUE(pump_until([&] {
                for (auto& m : drain(p.client)) got.push_back(m);
                return !got.empty();
            }))
                << size << " flags " << flags;
            ASSERT_EQ(got.size(), 1u);
            // EXPECT_TRUE on == keeps a failure from printing the large strings; the message
            // prints only the size and flags.
            EXPECT_TRUE(got[0] == sent) << size << " flags " << flags;
        }
    }
}

// 40 small messages, every third one reliable, get numbers 1 to 40 from the send call. They must
// arrive with those numbers, in send order, with the reliable flag kept.
TEST_F(TransportTest, MessagesComeOutInArrivalOrderWithNumbersAndFlags) {
    HSteamListenSocket s = listen();
    Pair p = connect_pair(s, port_of(s));
    for (int i = 0; i < 40; i++) {
        std::string m = "m" + std::to_string(i);
        int flags = i % 3 == 0 ? k_nSteamNetworkingSend_Reliable : k_nSteamNetworkingSend_Unreliable;
        int64 number = 0;
        ASSERT_EQ(sockets->SendMessageToConnection(p.client, m.data(), uint32_t(m.size()), flags, &number),
                  k_EResultOK);
        // Numbers start at 1 on a fresh connection, so the send at i = 0 gets 1 and the one at i =
        // 39 gets 40.
        EXPECT_EQ(number, i + 1);
    }
    std::vector<SteamNetworkingMessage_t*> got;
    ASSERT_TRUE(pump_until([&] {
        // A batch of 7 does not divide 40 (40 = 5*7 + 5), so the last call returns a partial
        // batch.
        SteamNetworkingMessage_t* batch[7];
        int n = sockets->ReceiveMessagesOnConnection(p.server, batch, 7);
        for (int i = 0; i < n; i++) got.push_back(batch[i]);
        return got.size() == 40;
    }));
    for (int i = 0; i < 40; i++) {
        EXPECT_EQ(std::string(static_cast<char*>(got[i]->m_pData), size_t(got[i]->m_cbSize)), "m" + std::to_string(i));
        EXPECT_EQ(got[i]->m_nMessageNumber, i + 1);
        EXPECT_EQ(got[i]->m_conn, p.server);
        // Only the reliable bit is compared: it is set for i = 3 and clear for i = 4.
        EXPECT_EQ(got[i]->m_nFlags & k_nSteamNetworkingSend_Reliable,
                  i % 3 == 0 ? k_nSteamNetworkingSend_Reliable : 0);
        got[i]->Release();
    }
}

// The server ends of three pairs join one poll group. The group must return their messages in
// arrival order, including one that was already waiting on its connection before it joined.
TEST_F(TransportTest, PollGroupsMergeConnectionsInArrivalOrder) {
    HSteamListenSocket s = listen();
    Pair a = connect_pair(s, port_of(s));
    Pair b = connect_pair(s, port_of(s));
    Pair c = connect_pair(s, port_of(s));
    // b's first message waits on the connection before it joins the group: it moves along.
    sockets->SendMessageToConnection(b.client, "b-early", 7, k_nSteamNetworkingSend_Reliable, nullptr);
    // Waiting for the acknowledgement puts 'b-early' on b's server connection before the group
    // exists.
    ASSERT_TRUE(pump_until([&] { return reliable_all_acked(b.client); }));
    HSteamNetPollGroup g = sockets->CreatePollGroup();
    ASSERT_NE(g, 0u);
    for (HSteamNetConnection conn : {a.server, b.server, c.server}) EXPECT_TRUE(sockets->SetConnectionPollGroup(conn, g));
    std::vector<std::string> expected = {"b-early"};
    // x0 to x5 go out through a, c, b, a, c, a, so consecutive messages come from different
    // connections.
    const Pair* order[] = {&a, &c, &b, &a, &c, &a};
    for (int i = 0; i < 6; i++) {
        std::string m = "x" + std::to_string(i);
        sockets->SendMessageToConnection(order[i]->client, m.data(), uint32_t(m.size()), k_nSteamNetworkingSend_Reliable,
                                         nullptr);
        // Let each one land before the next, so arrival order is the send order.
        ASSERT_TRUE(pump_until([&] { return reliable_all_acked(order[i]->client); }));
        expected.push_back(m);
    }
    std::vector<std::pair<HSteamNetConnection, std::string>> got;
    SteamNetworkingMessage_t* batch[3];
    int n;
    // Reads in batches of 3 until the group returns 0; the seven messages come as 3, 3 and 1.
    while ((n = sockets->ReceiveMessagesOnPollGroup(g, batch, 3)) > 0) {
        for (int i = 0; i < n; i++) {
            got.emplace_back(batch[i]->m_conn, std::string(static_cast<char*>(batch[i]->m_pData), batch[i]->m_cbSize));
            batch[i]->Release();
        }
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i].second, expected[i]);
    // After b-early come x0 from a and x1 from c, so the second and third entries show the
    // connections they came from.
    EXPECT_EQ(got[1].first, a.server);
    EXPECT_EQ(got[2].first, c.server);

    // Leaving the group (group 0) returns a connection's messages to it; destroying the group frees the rest.
    sockets->SendMessageToConnection(a.client, "mine", 4, k_nSteamNetworkingSend_Reliable, nullptr);
    ASSERT_TRUE(pump_until([&] { return reliable_all_acked(a.client); }));
    // 'mine' has already reached the group; moving a's server end to group 0 takes it back,
    // leaving the group empty and the message on the connection.
    EXPECT_TRUE(sockets->SetConnectionPollGroup(a.server, 0));
    EXPECT_EQ(sockets->ReceiveMessagesOnPollGroup(g, batch, 3), 0);
    auto mine = drain(a.server);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0], "mine");
    EXPECT_TRUE(sockets->DestroyPollGroup(g));
    // The handle of a destroyed group is invalid: -1 rather than 0.
    EXPECT_EQ(sockets->ReceiveMessagesOnPollGroup(g, batch, 3), -1);
}

// ---- Send rate -------------------------------------------------------------------------------------------

// SendRateMin/Max cap what a connection sends, reliable and unreliable alike: what is sent faster waits in the
// connection's queue (counted as pending) and arrives whole and in order, no sooner than the rate allows.
TEST_F(TransportTest, TheSendRateCapsAConnectionAndQueuesTheRest) {
    // 64 KiB/s, set on the listen socket; reading it back on the server end shows accepted
    // connections take it.
    const int rate = 64 * 1024;
    HSteamListenSocket s = listen(with_send_rate(options_with(), rate));
    Pair p = connect_pair(s, port_of(s));
    SteamNetConnectionRealTimeStatus_t st;
    ASSERT_EQ(sockets->GetConnectionRealTimeStatus(p.server, &st, 0, nullptr), k_EResultOK);
    EXPECT_EQ(st.m_nSendRateBytesPerSecond, rate);  // inherited from the listen socket

    const int count = 10;
    const size_t size = 4000;
    int64_t start = now_ms();
    // Ten 4000-byte messages alternate between unreliable (even i) and reliable (odd i), all
    // without Nagle, so only the rate holds them back.
    for (int i = 0; i < count; i++) {
        std::string m = pattern(size, i);
        int flags = i % 2 ? k_nSteamNetworkingSend_ReliableNoNagle : k_nSteamNetworkingSend_UnreliableNoNagle;
        ASSERT_EQ(sockets->SendMessageToConnection(p.server, m.data(), uint32_t(size), flags, nullptr), k_EResultOK);
    }
    ASSERT_EQ(sockets->GetConnectionRealTimeStatus(p.server, &st, 0, nullptr), k_EResultOK);
    // Right after the sends, bytes still wait: 40000 bytes cannot all leave at once at 65536
    // bytes/s.
    EXPECT_GT(st.m_cbPendingReliable + st.m_cbPendingUnreliable, 0);
    std::vector<std::string> got;
    ASSERT_TRUE(pump_until([&] {
        for (auto& m : drain(p.client)) got.push_back(m);
        return got.size() == size_t(count);
    }));
    int64_t took = now_ms() - start;
    // Every message must arrive whole and in send order, the unreliable ones included.
    for (int i = 0; i < count; i++) EXPECT_TRUE(got[size_t(i)] == pattern(size, i)) << i;
    // In integer arithmetic 1000 * 40000 / 65536 / 2 = 305 ms, about half of the 610 ms the bytes
    // take at the rate.
    EXPECT_GE(took, 1000 * int64_t(count * size) / rate / 2);  // well above half the time the bytes take at the rate
    // Waits until the server's reliable messages are all acknowledged before the test ends.
    ASSERT_TRUE(pump_until([&] { return reliable_all_acked(p.server); }));
}

// ---- Beyond the real library ------------------------------------------------------------------------------

// The real library passes the peer's text on raw, control characters and all.
TEST_F(TransportBeyondLibrary, PeerCloseTextCannotCarryControlCharacters) {
    HSteamListenSocket s = listen();
    Pair p = connect_pair(s, port_of(s));
    // Newline, escape and DEL are control bytes; the printable '[2J' after the escape is not.
    EXPECT_TRUE(sockets->CloseConnection(p.server, 1000, "bye\nConnection forged\x1b[2J\x7f", false));
    ASSERT_TRUE(pump_until([&] { return last_state(p.client) == k_ESteamNetworkingConnectionState_ClosedByPeer; }));
    // Each control byte arrives as '?', while printable text, including '[2J', passes through
    // unchanged.
    EXPECT_STREQ(statuses_of(p.client).back().m_info.m_szEndDebug, "bye?Connection forged?[2J?");
    // Releases the client's handle, left in ClosedByPeer.
    EXPECT_TRUE(sockets->CloseConnection(p.client, 0, nullptr, false));
}

// Ours tells the client at once that the server let its attempt time out, rather than leave it waiting.
TEST_F(TransportBeyondLibrary, AClientNotAcceptedInTimeIsToldAtOnce) {
    // Same 300 ms setting as the accept time-out test, but here the client must also reach
    // ClosedByPeer, within 1000 ms once the server end has ended.
    HSteamListenSocket s = listen(options_with(300, 0));
    Pair p = connect_unaccepted(s, port_of(s));
    ASSERT_TRUE(
        pump_until([&] { return last_state(p.server) == k_ESteamNetworkingConnectionState_ProblemDetectedLocally; }));
    ASSERT_TRUE(pump_until([&] { return last_state(p.client) == k_ESteamNetworkingConnectionState_ClosedByPeer; }, 1000));
}

// No Nagle wait and lean framing: an input (flags 0, as the client sends it) leaves within the send call in one
// sealed datagram of at most 35 bytes above its own 16, as with the real library (which holds it up to 5 ms
// first); a snapshot at the match server's rate leaves within the call as eight fragments.
TEST_F(TransportBeyondLibrary, InputsAndSnapshotsLeaveWithinTheSendCall) {
#ifndef WENDLE_SYSTEM_GNS
    // What one send call must put on the wire: how many datagrams, and an upper bound on their
    // total bytes.
    struct Case {
        size_t size;
        int flags;
        uint64_t datagrams;
        uint64_t max_bytes;
    };
    // A 16-byte input: one datagram of at most 51 bytes. A 9656-byte snapshot: eight datagrams
    // with at most 40 bytes of overhead each, so at most 9656 + 320 = 9976 bytes.
    const Case cases[] = {
        {16, k_nSteamNetworkingSend_Unreliable, 1, 16 + 35},
        {9656, k_nSteamNetworkingSend_UnreliableNoNagle, 8, 9656 + 8 * 40},
    };
    HSteamListenSocket s = listen();
    // The client sends here, so its send rate is raised to SERVER_SEND_RATE, letting all eight
    // fragments leave within the call.
    Pair p = connect_pair(s, port_of(s), with_send_rate(options_with(), SERVER_SEND_RATE));
    int seed = 0;
    for (const Case& k : cases) {
        uint64_t bytes0, datagrams0, bytes1, datagrams1;
        // Totals read just before and just after the send; their difference is what the send call
        // itself put on the wire.
        ASSERT_TRUE(transport_wire_totals(p.client, &bytes0, &datagrams0));
        std::string m = pattern(k.size, ++seed);
        ASSERT_EQ(sockets->SendMessageToConnection(p.client, m.data(), uint32_t(k.size), k.flags, nullptr), k_EResultOK);
        ASSERT_TRUE(transport_wire_totals(p.client, &bytes1, &datagrams1));
        EXPECT_EQ(datagrams1 - datagrams0, k.datagrams) << k.size;
        EXPECT_LE(bytes1 - bytes0, k.max_bytes) << k.size;
        std::vector<std::string> got;
        // The message must still reach the server whole; the wait ends at the first delivery.
        ASSERT_TRUE(pump_until([&] {
            for (auto& r : drain(p.server)) got.push_back(r);
            return !got.empty();
        }));
        EXPECT_TRUE(got[0] == m) << k.size;
    }
#endif
}

}  // namespace
