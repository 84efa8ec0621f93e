// The transport under faults: a seeded lossy relay (20% loss each way, duplication, 50-150 ms delay, hence
// reordering), a dead link, datagrams from strangers, a goodbye sent by a process that then stops calling in and
// exits, a connect flood against a server with four player slots, and an attacker on the path who reads every
// datagram, alters, truncates and replays them, and injects forged ones from either side's address. Reliable
// delivery, whole-or-nothing fragments and encryption hold on either backend; the rest is what our transport
// does beyond the real library, and the tests that speak raw ENet or read our drop counters are compiled for our
// transport only.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "transport_fixture.h"
#include "transport_free_port.h"
#include "transport_relay.h"

#ifndef WENDLE_SYSTEM_GNS
#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "wendle_gns/transport_stats.h"
#endif

namespace {

uint32_t checksum(const char* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; i++) h = (h ^ uint8_t(data[i])) * 16777619u;
    return h;
}

// A message carrying its index, its length and a checksum over its body, so corruption shows.
std::string make_message(uint32_t index, size_t size) {
    std::string m(size, 0);
    for (size_t i = 12; i < size; i++) m[i] = char((index * 31 + i * 7) & 0xff);
    uint32_t len = uint32_t(size);
    memcpy(&m[0], &index, 4);
    memcpy(&m[4], &len, 4);
    uint32_t sum = checksum(m.data() + 12, size - 12);
    memcpy(&m[8], &sum, 4);
    return m;
}

bool intact(const std::string& m, uint32_t* index) {
    if (m.size() < 12) return false;
    uint32_t len, sum;
    memcpy(index, &m[0], 4);
    memcpy(&len, &m[4], 4);
    memcpy(&sum, &m[8], 4);
    return len == m.size() && sum == checksum(m.data() + 12, m.size() - 12);
}

// Receives everything waiting on `conn`: each message's index goes to `reliable` or `unreliable` by its flags,
// and `all_intact` turns false for a message that is not intact.
void collect_indices(HSteamNetConnection conn, bool* all_intact, std::vector<uint32_t>* reliable,
                     std::vector<uint32_t>* unreliable) {
    SteamNetworkingMessage_t* msgs[16];
    int n;
    while ((n = SteamNetworkingSockets()->ReceiveMessagesOnConnection(conn, msgs, 16)) > 0) {
        for (int i = 0; i < n; i++) {
            uint32_t index;
            *all_intact &= intact(std::string(static_cast<char*>(msgs[i]->m_pData), msgs[i]->m_cbSize), &index);
            (msgs[i]->m_nFlags & k_nSteamNetworkingSend_Reliable ? reliable : unreliable)->push_back(index);
            msgs[i]->Release();
        }
    }
}

RelayFaults harsh(uint64_t seed) {
    RelayFaults f;
    f.loss = 0.2;
    f.duplicate = 0.1;
    f.min_delay_ms = 50;
    f.max_delay_ms = 150;
    f.seed = seed;
    return f;
}

int64_t now_usec() { return monotonic_usec(); }

class TransportFaults : public TransportTest {};

// The real library delivers late unreliable messages after newer ones; ours drops them as stale.
TEST_F(TransportBeyondLibrary, UnreliableIsNeverCorruptedDuplicatedOrStaleUnderLossDupAndReorder) {
    HSteamListenSocket s = listen();
    LossyRelay relay(port_of(s), harsh(11));
    Pair p = connect_pair(s, relay.port());
    const int count = 300;
    std::vector<uint32_t> received;
    bool all_intact = true;
    auto collect = [&] { collect_indices(p.server, &all_intact, &received, &received); };
    int64_t next = now_usec();
    for (int i = 0; i < count; i++) {
        // Inputs at about 3 ms apart: delays of 50-150 ms reorder most of them.
        ASSERT_TRUE(pump_until([&] { collect(); return now_usec() >= next; }));
        next += 3000;
        std::string m = make_message(uint32_t(i), i % 10 == 0 ? 9656 : 16);
        EXPECT_EQ(sockets->SendMessageToConnection(p.client, m.data(), uint32_t(m.size()), 0, nullptr), k_EResultOK);
    }
    int64_t settle = now_usec() + 400000;
    pump_until([&] { collect(); return now_usec() >= settle; });
    EXPECT_TRUE(all_intact);
    ASSERT_FALSE(received.empty());
    for (size_t i = 1; i < received.size(); i++) EXPECT_LT(received[i - 1], received[i]) << "at " << i;
    EXPECT_LT(received.size(), size_t(count));  // lost ones are gone, not resent
}

TEST_F(TransportFaults, ReliableArrivesExactlyOnceInOrderUnderLossDupAndReorder) {
    HSteamListenSocket s = listen();
    LossyRelay relay(port_of(s), harsh(12));
    Pair p = connect_pair(s, relay.port());
    const uint32_t count = 100;
    for (uint32_t i = 0; i < count; i++) {
        size_t size = i % 7 == 0 ? 9656 : (i % 3 == 0 ? 600 : 20);  // copies for the small ones, fragments for big
        std::string m = make_message(i, size);
        ASSERT_EQ(sockets->SendMessageToConnection(p.client, m.data(), uint32_t(size), k_nSteamNetworkingSend_Reliable,
                                                   nullptr),
                  k_EResultOK);
        if (i % 10 == 0) sockets->RunCallbacks();
    }
    std::vector<uint32_t> received;
    bool all_intact = true;
    ASSERT_TRUE(pump_until(
        [&] {
            for (const std::string& m : drain(p.server)) {
                uint32_t index;
                all_intact &= intact(m, &index);
                received.push_back(index);
            }
            return received.size() >= count;
        },
        30000));
    int64_t settle = now_usec() + 300000;  // nothing further may trickle in
    pump_until([&] {
        for (const std::string& m : drain(p.server)) received.push_back(uint32_t(m.size()));
        return now_usec() >= settle;
    });
    EXPECT_TRUE(all_intact);
    ASSERT_EQ(received.size(), size_t(count));
    for (uint32_t i = 0; i < count; i++) EXPECT_EQ(received[i], i);
}

TEST_F(TransportFaults, SnapshotsAtTwentyPercentLossArriveWholeOrNotAtAll) {
    HSteamListenSocket s = listen();
    RelayFaults f;
    f.loss = 0.2;
    f.seed = 13;
    LossyRelay relay(port_of(s), f);
    Pair p = connect_pair(s, relay.port());
    // At the match server's rate, as its snapshots go: the default rate would hold most of them back.
    ASSERT_TRUE(SteamNetworkingUtils()->SetConnectionConfigValueInt32(p.server, k_ESteamNetworkingConfig_SendRateMin,
                                                                      SERVER_SEND_RATE));
    ASSERT_TRUE(SteamNetworkingUtils()->SetConnectionConfigValueInt32(p.server, k_ESteamNetworkingConfig_SendRateMax,
                                                                      SERVER_SEND_RATE));
    int got = 0;
    bool all_intact = true;
    for (uint32_t i = 0; i < 100; i++) {
        std::string m = make_message(i, 9656);
        sockets->SendMessageToConnection(p.server, m.data(), 9656, 0, nullptr);
        int64_t until = now_usec() + 5000;
        pump_until([&] {
            for (const std::string& r : drain(p.client)) {
                uint32_t index;
                all_intact &= intact(r, &index);
                got++;
            }
            return now_usec() >= until;
        });
    }
    EXPECT_TRUE(all_intact);
    EXPECT_GT(got, 3);
#ifdef WENDLE_SYSTEM_GNS
    // Eight fragments, each lost one time in five, none resent: about 0.8^8 of them make it. Ours compresses
    // and codes them and does far better (test_transport_conditions.cpp).
    EXPECT_LT(got, 45);
#endif
}

// The real library starts counting TimeoutConnected only at its first unanswered probe, about 7.5 s in.
TEST_F(TransportBeyondLibrary, ADeadPeerIsReportedWithinTimeoutConnectedOfItsLastPacket) {
    const int timeout_ms = 1000;
    HSteamListenSocket s = listen(options_with(0, timeout_ms));
    LossyRelay relay(port_of(s), RelayFaults{});
    Pair p = connect_pair(s, relay.port(), options_with(0, timeout_ms));
    for (int i = 0; i < 20; i++) sockets->SendMessageToConnection(p.client, "live", 4, 0, nullptr);
    ASSERT_TRUE(pump_until([&] { return drain(p.server).size() > 0; }));
    relay.set_blackhole(true);
    int64_t client_dead = 0, server_dead = 0;
    ASSERT_TRUE(pump_until(
        [&] {
            if (!client_dead && last_state(p.client) == k_ESteamNetworkingConnectionState_ProblemDetectedLocally)
                client_dead = now_usec();
            if (!server_dead && last_state(p.server) == k_ESteamNetworkingConnectionState_ProblemDetectedLocally)
                server_dead = now_usec();
            return client_dead && server_dead;
        },
        10000));
    int64_t client_after = (client_dead - relay.last_delivery_to_client_usec()) / 1000;
    int64_t server_after = (server_dead - relay.last_delivery_to_server_usec()) / 1000;
    EXPECT_GE(client_after, timeout_ms - 20);
    EXPECT_LE(client_after, timeout_ms + 500);
    EXPECT_GE(server_after, timeout_ms - 20);
    EXPECT_LE(server_after, timeout_ms + 500);
    for (HSteamNetConnection c : {p.client, p.server}) {
        auto st = statuses_of(c).back();
        EXPECT_EQ(st.m_eOldState, k_ESteamNetworkingConnectionState_Connected);
        EXPECT_EQ(st.m_info.m_eEndReason, 5003);
        EXPECT_STREQ(st.m_info.m_szEndDebug, "Connection dropped");
        EXPECT_EQ(sockets->SendMessageToConnection(c, "x", 1, 0, nullptr), k_EResultNoConnection);
    }
}

// ---- Strangers -------------------------------------------------------------------------------------------

#ifndef WENDLE_SYSTEM_GNS
struct RawSocket {
    int fd;
    RawSocket() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    ~RawSocket() { close(fd); }
    void send_to(uint16_t port, const std::vector<uint8_t>& bytes) const {
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
};

// An ENet datagram with one unreliable send on channel 1 for peer `peer_id`: well formed, so only its source
// or its peer can give it away.
std::vector<uint8_t> enet_unreliable(uint16_t peer_id, const char* text) {
    std::vector<uint8_t> d = {uint8_t(peer_id >> 8), uint8_t(peer_id & 0xff)};
    uint16_t len = uint16_t(4 + strlen(text));
    const uint8_t cmd[] = {ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE, 1, 0, 1, 0, 1, uint8_t(len >> 8), uint8_t(len)};
    d.insert(d.end(), cmd, cmd + sizeof(cmd));
    const uint8_t number[4] = {200, 0, 0, 0};
    d.insert(d.end(), number, number + 4);
    d.insert(d.end(), text, text + strlen(text));
    return d;
}

#endif

// Every rejected datagram is counted by reason (our drop counters), and the tests speak raw ENet.
TEST_F(TransportBeyondLibrary, DatagramsFromStrangersAreDroppedAndCountedNeverDelivered) {
#ifndef WENDLE_SYSTEM_GNS
    HSteamListenSocket s = listen();
    Pair p = connect_pair(s, port_of(s));
    SteamNetConnectionInfo_t info;
    ASSERT_TRUE(sockets->GetConnectionInfo(p.server, &info));
    uint16_t server_port = port_of(s), client_port = info.m_addrRemote.m_port;
    TransportDropCounts before = transport_drop_counts();

    RawSocket stranger;
    // Well formed for peer 0 of either side, but from the wrong address:port.
    stranger.send_to(server_port, enet_unreliable(0, "spoofed to server"));
    stranger.send_to(client_port, enet_unreliable(0, "spoofed to client"));
    // For a peer that does not exist.
    stranger.send_to(server_port, enet_unreliable(200, "no such peer"));
    // Malformed: truncated command, bad command number, lying length, compressed flag, our magic with junk.
    stranger.send_to(server_port, {0x00});
    stranger.send_to(server_port, {0x0F, 0xFF, 0x0F, 0, 0, 0});
    stranger.send_to(server_port, {0x0F, 0xFF, ENET_PROTOCOL_COMMAND_CONNECT, 0, 0, 0});
    stranger.send_to(client_port, {0xFF, 0xFF, 'W', 'g', 9});
    stranger.send_to(client_port, {0x40, 0x00, 1, 2, 3, 4, 5, 6});
    // A connect attempt without a challenge cookie.
    std::vector<uint8_t> connect(2 + sizeof(ENetProtocolConnect), 0);
    connect[0] = 0x8F;  // sent-time flag, peer id 0xFFF
    connect[1] = 0xFF;
    connect.insert(connect.begin() + 2, 2, 0);
    connect.resize(4 + sizeof(ENetProtocolConnect));
    connect[4] = ENET_PROTOCOL_COMMAND_CONNECT | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
    stranger.send_to(server_port, connect);

    TransportDropCounts after;
    ASSERT_TRUE(pump_until([&] {
        after = transport_drop_counts();
        return after.wrong_source - before.wrong_source >= 2 && after.unknown_connection > before.unknown_connection &&
               after.malformed - before.malformed >= 5 && after.refused_connects > before.refused_connects;
    })) << "wrong source " << after.wrong_source - before.wrong_source << ", unknown "
        << after.unknown_connection - before.unknown_connection << ", malformed " << after.malformed - before.malformed
        << ", refused " << after.refused_connects - before.refused_connects;
    EXPECT_TRUE(drain(p.server).empty());
    EXPECT_TRUE(drain(p.client).empty());
    // The connection is unharmed.
    sockets->SendMessageToConnection(p.client, "still here", 10, k_nSteamNetworkingSend_Reliable, nullptr);
    std::vector<std::string> got;
    ASSERT_TRUE(pump_until([&] {
        for (auto& m : drain(p.server)) got.push_back(m);
        return !got.empty();
    }));
    EXPECT_EQ(got[0], "still here");
    EXPECT_EQ(last_state(p.server), k_ESteamNetworkingConnectionState_Connected);
#endif
}

// ---- The goodbye of a client that stops calling in and exits ---------------------------------------------

// Child side: many connections through the relay; once all are up, one reliable byte on each, then 128 ms of
// silence and exit without closing anything, exactly like the game client's goodbye.
[[noreturn]] void goodbye_child(int read_fd, int write_fd, int connections) {
    uint16_t port = 0;
    if (read(read_fd, &port, sizeof(port)) != sizeof(port)) _exit(2);
    recorded_statuses().clear();
    SteamNetworkingErrMsg err;
    if (!GameNetworkingSockets_Init(nullptr, err)) _exit(3);
    ISteamNetworkingSockets* s = SteamNetworkingSockets();
    std::vector<SteamNetworkingConfigValue_t> opts(1);
    opts[0].SetPtr(k_ESteamNetworkingConfig_Callback_ConnectionStatusChanged, (void*)record_status);
    std::vector<HSteamNetConnection> conns;
    for (int i = 0; i < connections; i++) conns.push_back(s->ConnectByIPAddress(loopback(port), 1, opts.data()));
    bool up = pump_until(
        [&] {
            for (HSteamNetConnection c : conns)
                if (last_state(c) != k_ESteamNetworkingConnectionState_Connected) return false;
            return true;
        },
        20000);
    if (!up) {
        int connected = 0;
        for (HSteamNetConnection c : conns) connected += last_state(c) == k_ESteamNetworkingConnectionState_Connected;
        fprintf(stderr, "goodbye child: only %d of %d connections came up\n", connected, connections);
        _exit(4);
    }
    const uint8_t leave = 0;
    for (HSteamNetConnection c : conns) s->SendMessageToConnection(c, &leave, 1, k_nSteamNetworkingSend_Reliable, nullptr);
    char done = 1;
    if (write(write_fd, &done, 1) != 1) _exit(5);
    timespec pause = {0, 128 * 1000 * 1000};
    nanosleep(&pause, nullptr);  // the client's SDL_Delay(128): no calls into the library
    _exit(0);
}

// The real library's service thread resends while the sender sleeps; ours has none and sends copies instead.
TEST(TransportGoodbyeBeyondLibrary, AReliableGoodbyeSurvivesTwentyPercentLossWhileTheSenderIsSilent) {
#ifdef WENDLE_SYSTEM_GNS
    GTEST_SKIP() << "our transport's own behaviour, beyond what the real library does";
#endif
    const int connections = 100;
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    pid_t pid = fork();  // before the library or the relay thread exist in this process
    ASSERT_GE(pid, 0);
    if (pid == 0) goodbye_child(to_child[0], from_child[1], connections);
    fcntl(from_child[0], F_SETFL, O_NONBLOCK);

    recorded_statuses().clear();
    SteamNetworkingErrMsg err;
    ASSERT_TRUE(GameNetworkingSockets_Init(nullptr, err));
    ISteamNetworkingSockets* s = SteamNetworkingSockets();
    auto opts = options_with();
    uint16_t listen_port = 0;
    ASSERT_NE(listen_on_free_port(s, int(opts.size()), opts.data(), &listen_port), k_HSteamListenSocket_Invalid);
    RelayFaults f;
    f.loss = 0.2;
    f.min_delay_ms = 20;  // longer than any ack could take to help: the sender is silent anyway
    f.max_delay_ms = 60;
    f.seed = 2024;
    LossyRelay relay(listen_port, f);
    uint16_t relay_port = relay.port();
    ASSERT_EQ(write(to_child[1], &relay_port, sizeof(relay_port)), ssize_t(sizeof(relay_port)));

    std::set<HSteamNetConnection> accepted, said_goodbye;
    bool child_sent = false;
    int64_t deadline = 0;
    pump_until(
        [&] {
            for (const RecordedStatus& r : recorded_statuses()) {
                if (r.cb.m_info.m_eState == k_ESteamNetworkingConnectionState_Connecting && !accepted.count(r.cb.m_hConn)) {
                    accepted.insert(r.cb.m_hConn);
                    s->AcceptConnection(r.cb.m_hConn);
                }
            }
            for (HSteamNetConnection c : accepted) {
                SteamNetworkingMessage_t* m = nullptr;
                while (s->ReceiveMessagesOnConnection(c, &m, 1) == 1) {
                    if (m->m_cbSize == 1) said_goodbye.insert(c);
                    m->Release();
                }
            }
            char done;
            if (!child_sent && read(from_child[0], &done, 1) == 1) {
                child_sent = true;
                deadline = now_usec() + 1000 * 1000;  // the relay holds datagrams 60 ms at most
            }
            return child_sent && (int(said_goodbye.size()) == connections || now_usec() > deadline);
        },
        40000);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_TRUE(child_sent);
    EXPECT_GE(int(said_goodbye.size()), 99) << "of " << connections;
    GameNetworkingSockets_Kill();
    close(to_child[0]);
    close(to_child[1]);
    close(from_child[0]);
    close(from_child[1]);
}

// ---- Connect flood ---------------------------------------------------------------------------------------

#ifndef WENDLE_SYSTEM_GNS
// A stranger that does our challenge, ENet's handshake and the hello for real, then goes silent for good.
struct SilentIntruder {
    ENetHost* host = nullptr;
    bool connected = false;

    bool start(uint16_t port) {
        host = enet_host_create(nullptr, 1, 3, 0, 0);
        if (!host) return false;
        ENetAddress server;
        server.host = htonl(INADDR_LOOPBACK);
        server.port = port;
        uint8_t request[32] = {0xFF, 0xFF, 'W', 'g', 1};
        ENetBuffer b = {request, sizeof(request)};
        enet_socket_send(host->socket, &server, &b, 1);
        uint8_t reply[64];
        ENetBuffer rb = {reply, sizeof(reply)};
        ENetAddress from;
        int n = 0;
        bool got = pump_until([&] {
            n = enet_socket_receive(host->socket, &from, &rb, 1);
            return n == 9;
        });
        if (!got) return false;
        uint32_t cookie;
        memcpy(&cookie, reply + 5, 4);
        enet_host_connect(host, &server, 3, cookie);
        return true;
    }
    void service() {
        ENetEvent ev;
        while (!connected && enet_host_service(host, &ev, 0) > 0) {
            if (ev.type != ENET_EVENT_TYPE_CONNECT) continue;
            connected = true;
            // Hello: kind 6, reliable index 1, encryption required, ChaCha20-Poly1305, X25519 base point as key.
            uint8_t hello[5 + 2 + 32] = {6, 1, 0, 0, 0, 0, 1, 9};
            enet_peer_send(ev.peer, 0, enet_packet_create(hello, sizeof(hello), ENET_PACKET_FLAG_RELIABLE));
            enet_host_flush(host);  // the last ack of ENet's handshake and the hello, then silence
        }
    }
    ~SilentIntruder() {
        if (host) enet_host_destroy(host);
    }
};

#endif

// Blind connects are refused by our challenge cookie and counted; half-open handshakes hold no slot for long.
TEST_F(TransportBeyondLibrary, AConnectFloodHoldsNoPlayerSlotLongerThanTheConnectTimeout) {
#ifndef WENDLE_SYSTEM_GNS
    // The server keeps four slots: it accepts while one is free, leaves others waiting, frees a slot on 4 or 5.
    const int timeout_ms = 1000;
    HSteamListenSocket s = listen(options_with(3000, timeout_ms));
    uint16_t port = port_of(s);
    std::set<HSteamNetConnection> slots, waiting, ended;
    auto serve = [&] {
        for (const RecordedStatus& r : recorded_statuses()) {
            HSteamNetConnection c = r.cb.m_hConn;
            if (r.cb.m_info.m_hListenSocket != s || ended.count(c)) continue;
            int st = r.cb.m_info.m_eState;
            if (st == k_ESteamNetworkingConnectionState_ClosedByPeer ||
                st == k_ESteamNetworkingConnectionState_ProblemDetectedLocally) {
                slots.erase(c);
                waiting.erase(c);
                ended.insert(c);
                sockets->CloseConnection(c, 0, nullptr, false);
            } else if (st == k_ESteamNetworkingConnectionState_Connecting && !slots.count(c)) {
                waiting.insert(c);
            }
        }
        for (auto it = waiting.begin(); it != waiting.end() && slots.size() < 4;) {
            if (sockets->AcceptConnection(*it) == k_EResultOK) slots.insert(*it);
            it = waiting.erase(it);
        }
    };

    int64_t flood_start = now_usec();
    // 1. Blind connects without a cookie, from one socket with ever new connect ids.
    RawSocket flooder;
    TransportDropCounts before = transport_drop_counts();
    for (uint32_t i = 0; i < 2000; i++) {
        std::vector<uint8_t> d(4 + sizeof(ENetProtocolConnect), 0);
        d[0] = 0x8F;
        d[1] = 0xFF;
        d[4] = ENET_PROTOCOL_COMMAND_CONNECT | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
        d[5] = 0xFF;
        ENetProtocolConnect* c = reinterpret_cast<ENetProtocolConnect*>(&d[4]);
        c->channelCount = htonl(3);
        c->mtu = htonl(1400);
        c->windowSize = htonl(65536);
        c->connectID = htonl(i + 1);
        c->data = htonl(i * 7919u);
        flooder.send_to(port, d);
        if (i % 100 == 0) sockets->RunCallbacks();
    }
    // 2. Six intruders that complete the handshakes, then fall silent: the server fills its slots with them.
    std::vector<SilentIntruder> intruders(6);
    for (SilentIntruder& in : intruders) ASSERT_TRUE(in.start(port));
    ASSERT_TRUE(pump_until([&] {
        serve();
        bool all = true;
        for (SilentIntruder& in : intruders) {
            in.service();
            all = all && in.connected;
        }
        return all && slots.size() == 4;
    })) << "slots " << slots.size() << ", waiting " << waiting.size() << ", refused "
        << transport_drop_counts().refused_connects - before.refused_connects;
    // 3. A real player arrives while every slot is taken.
    auto opts = options_with();
    HSteamNetConnection player = sockets->ConnectByIPAddress(loopback(port), int(opts.size()), opts.data());
    ASSERT_TRUE(pump_until(
        [&] {
            serve();
            return last_state(player) == k_ESteamNetworkingConnectionState_Connected;
        },
        8000));
    int64_t waited_ms = (now_usec() - flood_start) / 1000;
    EXPECT_LE(waited_ms, 3000);  // within the server's connect time-out
    EXPECT_EQ(transport_drop_counts().refused_connects - before.refused_connects, 2000u);
    int incoming = 0;  // no blind connect ever reached the application: only the intruders and the player
    for (const RecordedStatus& r : recorded_statuses())
        incoming += r.cb.m_info.m_hListenSocket == s && r.cb.m_eOldState == k_ESteamNetworkingConnectionState_None;
    EXPECT_EQ(incoming, 7);
#endif
}

// ---- An attacker on the path -----------------------------------------------------------------------------

bool wire_contains(const std::vector<RelayDatagram>& capture, const std::string& text) {
    for (const RelayDatagram& d : capture)
        if (std::search(d.bytes.begin(), d.bytes.end(), text.begin(), text.end()) != d.bytes.end()) return true;
    return false;
}

std::vector<SteamNetworkingConfigValue_t> with_unencrypted(int setting) {
    std::vector<SteamNetworkingConfigValue_t> options = options_with();
    options.emplace_back();
    options.back().SetInt32(k_ESteamNetworkingConfig_Unencrypted, setting);
    return options;
}

// Config value 34 on each end decides: encryption unless both allow clear text and neither insists on
// encryption; one end requiring encryption and the other requiring none cannot connect. What the wire shows
// and what m_nFlags reports follow the outcome.
TEST_F(TransportTest, UnencryptedSettingsOfBothEndsDecideWhatTheWireShows) {
    enum Outcome { SEALED, CLEAR, REFUSED };
    struct Case {
        int client, server;
        Outcome outcome;
        bool ours_only;  // how the real library settles mixed preferences is not known to us
    };
    const Case cases[] = {
        {0, 0, SEALED, false}, {1, 1, SEALED, false}, {2, 2, CLEAR, false}, {3, 3, CLEAR, false},
        {0, 2, SEALED, false}, {3, 1, CLEAR, false},  {1, 2, SEALED, true},  {0, 3, REFUSED, false},
        {3, 0, REFUSED, false},
    };
    for (const Case& k : cases) {
#ifdef WENDLE_SYSTEM_GNS
        if (k.ours_only) continue;
#endif
        SCOPED_TRACE(testing::Message() << "client " << k.client << ", server " << k.server);
        RelayFaults f;
        f.record = true;
        HSteamListenSocket s = listen(with_unencrypted(k.server));
        LossyRelay relay(port_of(s), f);
        if (k.outcome == REFUSED) {
            HSteamNetConnection client =
                sockets->ConnectByIPAddress(loopback(relay.port()), 2, with_unencrypted(k.client).data());
            ASSERT_TRUE(pump_until([&] { return last_state(client) >= k_ESteamNetworkingConnectionState_ClosedByPeer; }));
#ifndef WENDLE_SYSTEM_GNS
            auto st = statuses_of(client).back();
            EXPECT_EQ(st.m_info.m_eState, k_ESteamNetworkingConnectionState_ProblemDetectedLocally);
            EXPECT_EQ(st.m_info.m_eEndReason, k_ESteamNetConnectionEnd_Remote_BadCrypt);
            EXPECT_NE(std::string(st.m_info.m_szEndDebug).find("require"), std::string::npos) << st.m_info.m_szEndDebug;
            EXPECT_EQ(next_incoming(s), 0u);  // the server's application never saw it
#endif
            sockets->CloseConnection(client, 0, nullptr, false);
        } else {
            Pair p = connect_pair(s, relay.port(), with_unencrypted(k.client));
            const std::string marker = "PLAIN-TEXT-MARKER-" + std::to_string(k.client * 10 + k.server);
            sockets->SendMessageToConnection(p.client, marker.data(), uint32_t(marker.size()), 0, nullptr);
            ASSERT_TRUE(pump_until([&] { return !drain(p.server).empty(); }));
            EXPECT_EQ(wire_contains(relay.captured(), marker), k.outcome == CLEAR);
            for (HSteamNetConnection c : {p.client, p.server}) {
                SteamNetConnectionInfo_t info;
                ASSERT_TRUE(sockets->GetConnectionInfo(c, &info));
                EXPECT_NE(info.m_nFlags & k_nSteamNetworkConnectionInfoFlags_Unauthenticated, 0);
                EXPECT_EQ((info.m_nFlags & k_nSteamNetworkConnectionInfoFlags_Unencrypted) != 0, k.outcome == CLEAR);
            }
            sockets->CloseConnection(p.client, 0, nullptr, false);
            sockets->CloseConnection(p.server, 0, nullptr, false);
        }
        sockets->CloseListenSocket(s);
    }
}

// Everything the application says, and every close, travels sealed: a recording of every datagram shows none of
// it, neither inputs, snapshots (as fragments), reliable messages with their redundant copies, nor close texts.
TEST_F(TransportTest, NoMessageCloseTextOrGoodbyeAppearsInTheClearOnTheWire) {
    RelayFaults f;
    f.record = true;
    HSteamListenSocket s = listen();
    LossyRelay relay(port_of(s), f);
    Pair p = connect_pair(s, relay.port());
    const std::string input = "INPUT-MARK-16byt";
    std::string snapshot;
    while (snapshot.size() < 9656) snapshot += "SNAPSHOT-MARK-" + std::to_string(snapshot.size());
    snapshot.resize(9656);
    const std::string goodbye = "GOODBYE-MARK";
    const std::string server_close = "SERVER-CLOSE-TEXT-MARK";
    sockets->SendMessageToConnection(p.client, input.data(), uint32_t(input.size()), 0, nullptr);
    sockets->SendMessageToConnection(p.server, snapshot.data(), uint32_t(snapshot.size()),
                                     k_nSteamNetworkingSend_UnreliableNoNagle, nullptr);
    sockets->SendMessageToConnection(p.client, goodbye.data(), uint32_t(goodbye.size()), k_nSteamNetworkingSend_Reliable,
                                     nullptr);
    std::vector<std::string> at_server, at_client;
    ASSERT_TRUE(pump_until([&] {
        for (auto& m : drain(p.server)) at_server.push_back(m);
        for (auto& m : drain(p.client)) at_client.push_back(m);
        return at_server.size() == 2 && at_client.size() == 1;
    }));
    // A second pair: one side closes at once, the other lingers.
    Pair q = connect_pair(s, relay.port());
    const std::string client_close = "CLIENT-LINGER-CLOSE-MARK";
    sockets->CloseConnection(p.server, 1234, server_close.c_str(), false);
    sockets->CloseConnection(q.client, 1500, client_close.c_str(), true);
    ASSERT_TRUE(pump_until([&] {
        return last_state(p.client) == k_ESteamNetworkingConnectionState_ClosedByPeer &&
               last_state(q.server) == k_ESteamNetworkingConnectionState_ClosedByPeer;
    }));
    EXPECT_STREQ(statuses_of(p.client).back().m_info.m_szEndDebug, server_close.c_str());
    EXPECT_STREQ(statuses_of(q.server).back().m_info.m_szEndDebug, client_close.c_str());
    std::vector<RelayDatagram> capture = relay.captured();
    EXPECT_GT(capture.size(), 10u);
    for (const std::string& plain : {input, snapshot.substr(1000, 24), goodbye, server_close, client_close})
        EXPECT_FALSE(wire_contains(capture, plain)) << plain;
    sockets->CloseConnection(p.client, 0, nullptr, false);
    sockets->CloseConnection(q.server, 0, nullptr, false);
}

#ifndef WENDLE_SYSTEM_GNS
// Walks the ENet commands of a datagram and calls `fn` with each command's offset, number and payload size.
template <typename Fn>
void for_each_command(const std::vector<uint8_t>& d, Fn fn) {
    if (d.size() < 2) return;
    size_t at = (d[0] & 0x80) ? 4 : 2;  // the sent-time flag adds two bytes to the header
    while (at + 4 <= d.size()) {
        int number = d[at] & ENET_PROTOCOL_COMMAND_MASK;
        size_t size = number < ENET_PROTOCOL_COMMAND_COUNT ? enet_protocol_command_size(uint8_t(number)) : 0;
        if (size == 0 || at + size > d.size()) return;
        size_t payload = 0;
        if (number == ENET_PROTOCOL_COMMAND_SEND_RELIABLE || number == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE ||
            number == ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED || number == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT ||
            number == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT)
            payload = (size_t(d[at + size - 2]) << 8) | d[at + size - 1];
        if (number == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT || number == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT)
            payload = (size_t(d[at + 6]) << 8) | d[at + 7];
        if (at + size + payload > d.size()) return;
        fn(at, number, size, payload);
        at += size + payload;
    }
}

// Flips one bit inside the payload of one of the datagram's frames. ENet's own headers are left alone: they are
// ENet's, in clear, and a changed one costs delivery the way a loss does (see the README's security section).
void flip_a_payload_bit(std::vector<uint8_t>& d, bool, std::mt19937_64& rng) {
    std::vector<std::pair<size_t, size_t>> payloads;
    for_each_command(d, [&](size_t at, int, size_t size, size_t payload) {
        if (payload) payloads.push_back({at + size, payload});
    });
    if (payloads.empty()) return;
    auto pick = payloads[std::uniform_int_distribution<size_t>(0, payloads.size() - 1)(rng)];
    size_t byte = pick.first + std::uniform_int_distribution<size_t>(0, pick.second - 1)(rng);
    d[byte] ^= uint8_t(1u << std::uniform_int_distribution<int>(0, 7)(rng));
}
#endif

// The attacker alters, truncates, replays, duplicates and reorders datagrams: every message delivered is intact,
// reliable ones arrive once and in order, unreliable ones never twice nor after a newer one, and the connection
// lives on. Reliable messages here are small: a large one travels as ENet fragments, and an altered fragment
// would be caught (never delivered) but would leave a gap in the reliable stream (see the README).
TEST_F(TransportBeyondLibrary, AlteredTruncatedAndReplayedDatagramsDeliverNothingCorruptDuplicatedOrStale) {
#ifndef WENDLE_SYSTEM_GNS
    RelayFaults f;
    f.duplicate = 0.1;
    f.max_delay_ms = 30;
    f.truncate = 0.05;
    f.replay = 0.1;
    f.alter = 0.1;
    f.alterer = flip_a_payload_bit;
    f.seed = 21;
    HSteamListenSocket s = listen();
    LossyRelay relay(port_of(s), f);
    Pair p = connect_pair(s, relay.port());
    TransportDropCounts before = transport_drop_counts();
    const uint32_t count = 300;
    std::vector<uint32_t> reliable, unreliable;
    uint32_t sent_reliable = 0;
    bool all_intact = true;
    auto collect = [&] { collect_indices(p.server, &all_intact, &reliable, &unreliable); };
    int64_t next = now_usec();
    for (uint32_t i = 0; i < count; i++) {
        ASSERT_TRUE(pump_until([&] { collect(); return now_usec() >= next; }));
        next += 2000;
        bool as_reliable = i % 5 == 0;
        sent_reliable += as_reliable;
        std::string m = make_message(i, i % 10 == 3 ? 9656 : (as_reliable ? 40 : 16));
        sockets->SendMessageToConnection(p.client, m.data(), uint32_t(m.size()),
                                         as_reliable ? k_nSteamNetworkingSend_Reliable : 0, nullptr);
    }
    ASSERT_TRUE(pump_until([&] { collect(); return reliable.size() >= sent_reliable; }, 10000))
        << reliable.size() << " of " << sent_reliable << " reliable messages";
    EXPECT_TRUE(all_intact);
    for (size_t i = 0; i < reliable.size(); i++) EXPECT_EQ(reliable[i], i * 5) << "at " << i;
    ASSERT_FALSE(unreliable.empty());
    for (size_t i = 1; i < unreliable.size(); i++) EXPECT_LT(unreliable[i - 1], unreliable[i]) << "at " << i;
    TransportDropCounts after = transport_drop_counts();
    EXPECT_GT(after.unauthenticated, before.unauthenticated);
    EXPECT_GT(after.replayed, before.replayed);
    EXPECT_EQ(last_state(p.client), k_ESteamNetworkingConnectionState_Connected);
    EXPECT_EQ(last_state(p.server), k_ESteamNetworkingConnectionState_Connected);
#endif
}

#ifndef WENDLE_SYSTEM_GNS
// An ENet datagram for the peer a genuine datagram was addressed to (its peer id and session), with the
// sent-time flag, carrying one command.
std::vector<uint8_t> forged_datagram(const std::vector<uint8_t>& genuine, const std::vector<uint8_t>& command) {
    std::vector<uint8_t> d(4 + command.size());
    d[0] = uint8_t((genuine[0] & 0x3F) | 0x80);
    d[1] = genuine[1];
    d[2] = 0x12;  // sent time
    d[3] = 0x34;
    std::copy(command.begin(), command.end(), d.begin() + 4);
    return d;
}

std::vector<uint8_t> send_command(int number, uint8_t channel, uint16_t sequence, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> c = {uint8_t(number | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE), channel, uint8_t(sequence >> 8),
                              uint8_t(sequence)};
    if (number == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE || number == ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED) {
        c[0] &= ~ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
        c.push_back(0);  // unreliable or unsequenced group number
        c.push_back(uint8_t(sequence));
    }
    c.push_back(uint8_t(payload.size() >> 8));
    c.push_back(uint8_t(payload.size()));
    c.insert(c.end(), payload.begin(), payload.end());
    return c;
}
#endif

// The attacker knows both addresses, peer ids and sessions, and injects frames of every kind from the genuine
// source: clear-text closes and messages, random sealed-looking frames on every channel, reliable frames under
// the sequence numbers the genuine ones will need, ENet disconnects, replays of genuine datagrams. Nothing is
// delivered, nothing ends the connection, and both directions keep working, reliable delivery included.
TEST_F(TransportBeyondLibrary, ForgedFramesFromThePeersAddressAreNeitherDeliveredNorAbleToClose) {
#ifndef WENDLE_SYSTEM_GNS
    RelayFaults f;
    f.record = true;
    HSteamListenSocket s = listen();
    LossyRelay relay(port_of(s), f);
    Pair p = connect_pair(s, relay.port());
    sockets->SendMessageToConnection(p.client, "warm up", 7, k_nSteamNetworkingSend_Reliable, nullptr);
    sockets->SendMessageToConnection(p.server, "warm up", 7, 0, nullptr);
    bool server_warm = false, client_warm = false;  // each side's may come in a different poll
    ASSERT_TRUE(pump_until([&] {
        server_warm = server_warm || !drain(p.server).empty();
        client_warm = client_warm || !drain(p.client).empty();
        return server_warm && client_warm;
    }));
    std::vector<RelayDatagram> capture = relay.captured();
    TransportDropCounts before = transport_drop_counts();
    std::mt19937_64 rng(5);
    int forged = 0;
    for (bool to_server : {true, false}) {
        const std::vector<uint8_t>* genuine = nullptr;
        for (const RelayDatagram& d : capture)
            if (d.to_server == to_server && d.bytes.size() > 4) genuine = &d.bytes;
        ASSERT_NE(genuine, nullptr);
        const uint8_t close_now[] = {4, 0, 0, 0, 0, 0xE8, 0x03, 0, 0, 'f', 'o', 'r', 'g', 'e', 'd'};
        std::vector<uint8_t> clear_close(close_now, close_now + sizeof(close_now));
        std::vector<uint8_t> random_frame(40);
        for (uint8_t& b : random_frame) b = uint8_t(rng());
        std::vector<std::vector<uint8_t>> commands = {
            send_command(ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED, 2, 0x0400, clear_close),
            send_command(ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE, 1, 0x0400, random_frame),
            send_command(ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED, 2, 0x0401, random_frame),
        };
        for (uint16_t sequence = 1; sequence <= 40; sequence++)
            commands.push_back(send_command(ENET_PROTOCOL_COMMAND_SEND_RELIABLE, 0, sequence, random_frame));
        for (uint32_t data : {0u, 1000u, uint32_t(rng())}) {
            std::vector<uint8_t> disconnect = {ENET_PROTOCOL_COMMAND_DISCONNECT | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE,
                                               0xFF, 0, 50, uint8_t(data >> 24), uint8_t(data >> 16), uint8_t(data >> 8),
                                               uint8_t(data)};
            commands.push_back(disconnect);
        }
        for (const std::vector<uint8_t>& c : commands) {
            relay.inject(to_server, forged_datagram(*genuine, c));
            forged++;
        }
        for (const RelayDatagram& d : capture)  // replays of everything the genuine side said
            if (d.to_server == to_server) relay.inject(to_server, d.bytes);
    }
    TransportDropCounts after;
    ASSERT_TRUE(pump_until([&] {
        after = transport_drop_counts();
        // All but the reliable ones under sequence numbers ENet has delivered already (it discards them unread).
        return after.unauthenticated - before.unauthenticated >= uint64_t(forged) - 2 * 8;
    })) << after.unauthenticated - before.unauthenticated << " of " << forged;
    EXPECT_TRUE(drain(p.server).empty());
    EXPECT_TRUE(drain(p.client).empty());
    EXPECT_EQ(last_state(p.client), k_ESteamNetworkingConnectionState_Connected);
    EXPECT_EQ(last_state(p.server), k_ESteamNetworkingConnectionState_Connected);
    // Both directions still carry reliable and unreliable messages. The reliable ones are too large for redundant
    // copies, so only ENet's reliable channel can bring them: forged frames must not have taken their places.
    const std::string up(600, 'u'), down(600, 'd');
    for (int i = 0; i < 3; i++) {
        sockets->SendMessageToConnection(p.client, up.data(), uint32_t(up.size()), k_nSteamNetworkingSend_Reliable, nullptr);
        sockets->SendMessageToConnection(p.server, down.data(), uint32_t(down.size()), k_nSteamNetworkingSend_Reliable,
                                         nullptr);
    }
    sockets->SendMessageToConnection(p.client, "up!", 3, 0, nullptr);
    sockets->SendMessageToConnection(p.server, "down!", 5, 0, nullptr);
    std::vector<std::string> at_server, at_client;
    ASSERT_TRUE(pump_until([&] {
        for (auto& m : drain(p.server)) at_server.push_back(m);
        for (auto& m : drain(p.client)) at_client.push_back(m);
        return at_server.size() == 4 && at_client.size() == 4;
    })) << at_server.size() << " at the server, " << at_client.size() << " at the client";
    EXPECT_EQ(at_server, (std::vector<std::string>{up, up, up, "up!"}));
    EXPECT_EQ(at_client, (std::vector<std::string>{down, down, down, "down!"}));
    EXPECT_EQ(last_state(p.client), k_ESteamNetworkingConnectionState_Connected);
#endif
}

}  // namespace
