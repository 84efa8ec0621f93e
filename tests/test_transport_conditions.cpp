// Simulated network conditions, the library's Fake* configuration values: global only, with the library's types,
// defaults and ranges, and acting on whole datagrams (loss, lag then jitter, reorder, duplication) on either
// backend. Both ends run in this process, so a Send value alone acts once on every datagram of either side.
// Then what ours does beyond the real library under them: snapshots of a real match survive 20% loss each way,
// and a listen socket on every interface answers each client from the address it dialled, on a clean link and
// with its replies delayed and duplicated.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "match_snapshots.h"
#include "transport_fixture.h"
#include "transport_free_port.h"
#include "transport_relay.h"
#ifndef WENDLE_SYSTEM_GNS
#include "wendle_gns/transport_stats.h"
#endif

namespace {

int64_t now_usec() { return monotonic_usec(); }

const ESteamNetworkingConfigValue FAKE_VALUES[] = {
    k_ESteamNetworkingConfig_FakePacketLoss_Send,       k_ESteamNetworkingConfig_FakePacketLoss_Recv,
    k_ESteamNetworkingConfig_FakePacketLag_Send,        k_ESteamNetworkingConfig_FakePacketLag_Recv,
    k_ESteamNetworkingConfig_FakePacketReorder_Send,    k_ESteamNetworkingConfig_FakePacketReorder_Recv,
    k_ESteamNetworkingConfig_FakePacketReorder_Time,    k_ESteamNetworkingConfig_FakePacketDup_Send,
    k_ESteamNetworkingConfig_FakePacketDup_Recv,        k_ESteamNetworkingConfig_FakePacketDup_TimeMax,
    k_ESteamNetworkingConfig_FakePacketJitter_Send_Avg, k_ESteamNetworkingConfig_FakePacketJitter_Send_Max,
    k_ESteamNetworkingConfig_FakePacketJitter_Send_Pct, k_ESteamNetworkingConfig_FakePacketJitter_Recv_Avg,
    k_ESteamNetworkingConfig_FakePacketJitter_Recv_Max, k_ESteamNetworkingConfig_FakePacketJitter_Recv_Pct,
    k_ESteamNetworkingConfig_FakeRateLimit_Send_Rate,   k_ESteamNetworkingConfig_FakeRateLimit_Send_Burst,
    k_ESteamNetworkingConfig_FakeRateLimit_Recv_Rate,   k_ESteamNetworkingConfig_FakeRateLimit_Recv_Burst,
};

// Every test starts and ends on a clean link: the values are global and outlive the library's shutdown.
void reset_fake_values() {
    for (ESteamNetworkingConfigValue v : FAKE_VALUES)
        SteamNetworkingUtils()->SetConfigValue(v, k_ESteamNetworkingConfig_Global, 0, k_ESteamNetworkingConfig_Int32,
                                               nullptr);
}

class TransportConditions : public TransportTest {
protected:
    void SetUp() override {
        reset_fake_values();
        TransportTest::SetUp();
    }
    void TearDown() override {
        TransportTest::TearDown();
        reset_fake_values();
    }
    Pair connected() {
        HSteamListenSocket s = listen(with_send_rate(options_with(), SERVER_SEND_RATE));
        return connect_pair(s, port_of(s));
    }
    // Sends `message` from `from` and waits for it at `to`: the one-way time in ms, or -1 if it never came.
    double one_way_ms(HSteamNetConnection from, HSteamNetConnection to, const std::string& message, int flags) {
        int64_t sent = now_usec();
        if (sockets->SendMessageToConnection(from, message.data(), uint32_t(message.size()), flags, nullptr) !=
            k_EResultOK)
            return -1;
        bool came = pump_until([&] { return !drain(to).empty(); }, 1000);
        return came ? double(now_usec() - sent) / 1000.0 : -1;
    }
};

class TransportConditionsBeyondLibrary : public TransportConditions {
protected:
    void SetUp() override {
#ifdef WENDLE_SYSTEM_GNS
        GTEST_SKIP() << "our transport's own behaviour, beyond what the real library does";
#endif
        TransportConditions::SetUp();
    }
};

bool set_float(ESteamNetworkingConfigValue v, float f) { return SteamNetworkingUtils()->SetGlobalConfigValueFloat(v, f); }
bool set_int(ESteamNetworkingConfigValue v, int32_t i) { return SteamNetworkingUtils()->SetGlobalConfigValueInt32(v, i); }

// ---- The values ------------------------------------------------------------------------------------------

TEST_F(TransportConditions, FakeValuesAreGlobalOnlyWithTheLibraryTypesAndDefaults) {
    struct Expect {
        ESteamNetworkingConfigValue value;
        ESteamNetworkingConfigDataType type;
        float def;
    };
    const ESteamNetworkingConfigDataType F = k_ESteamNetworkingConfig_Float, I = k_ESteamNetworkingConfig_Int32;
    const Expect table[] = {
        {k_ESteamNetworkingConfig_FakePacketLoss_Send, F, 0},
        {k_ESteamNetworkingConfig_FakePacketLag_Recv, I, 0},
        {k_ESteamNetworkingConfig_FakePacketReorder_Send, F, 0},
        {k_ESteamNetworkingConfig_FakePacketReorder_Time, I, 15},
        {k_ESteamNetworkingConfig_FakePacketDup_Recv, F, 0},
        {k_ESteamNetworkingConfig_FakePacketDup_TimeMax, I, 10},
        {k_ESteamNetworkingConfig_FakePacketJitter_Send_Avg, F, 0},
        {k_ESteamNetworkingConfig_FakePacketJitter_Recv_Max, F, 100},
        {k_ESteamNetworkingConfig_FakePacketJitter_Send_Pct, F, 75},
        {k_ESteamNetworkingConfig_FakeRateLimit_Send_Rate, I, 0},
        {k_ESteamNetworkingConfig_FakeRateLimit_Recv_Burst, I, 16 * 1024},
    };
    for (const Expect& e : table) {
        ESteamNetworkingConfigDataType type = k_ESteamNetworkingConfig_Ptr;
        uint8_t out[8] = {};
        size_t size = sizeof(out);
        EXPECT_EQ(SteamNetworkingUtils()->GetConfigValue(e.value, k_ESteamNetworkingConfig_Global, 0, &type, out, &size),
                  k_ESteamNetworkingGetConfigValue_OK)
            << e.value;
        EXPECT_EQ(type, e.type) << e.value;
        ASSERT_EQ(size, 4u) << e.value;
        float f;
        int32_t i;
        memcpy(&f, out, 4);
        memcpy(&i, out, 4);
        EXPECT_EQ(e.type == F ? f : float(i), e.def) << e.value;
    }
    // Set through either global entry point; out of range is clamped.
    EXPECT_TRUE(set_float(k_ESteamNetworkingConfig_FakePacketLoss_Send, 150.0f));
    float loss = 0;
    size_t size = sizeof(loss);
    SteamNetworkingUtils()->GetConfigValue(k_ESteamNetworkingConfig_FakePacketLoss_Send,
                                           k_ESteamNetworkingConfig_Global, 0, nullptr, &loss, &size);
    EXPECT_EQ(loss, 100.0f);
    int32_t lag = 25;
    EXPECT_TRUE(SteamNetworkingUtils()->SetConfigValue(k_ESteamNetworkingConfig_FakePacketLag_Send,
                                                       k_ESteamNetworkingConfig_Global, 0,
                                                       k_ESteamNetworkingConfig_Int32, &lag));
    reset_fake_values();

    // Any narrower scope refuses them, and so does a connection's creation.
    Pair p = connected();
    EXPECT_FALSE(SteamNetworkingUtils()->SetConnectionConfigValueFloat(p.client,
                                                                       k_ESteamNetworkingConfig_FakePacketLoss_Send, 5));
    SteamNetworkingConfigValue_t option;
    option.SetFloat(k_ESteamNetworkingConfig_FakePacketLoss_Recv, 5.0f);
    EXPECT_EQ(sockets->ConnectByIPAddress(loopback(port_of(listen())), 1, &option), k_HSteamNetConnection_Invalid);
}

// ---- Behaviour on whole datagrams ------------------------------------------------------------------------

// Each 16-byte message is one datagram; a share of them is lost on the way out or on the way in.
TEST_F(TransportConditions, LossDropsItsShareOfDatagramsOnSendOrReceive) {
    struct Case {
        ESteamNetworkingConfigValue value;
        float percent;
    };
    const Case cases[] = {{k_ESteamNetworkingConfig_FakePacketLoss_Send, 30},
                          {k_ESteamNetworkingConfig_FakePacketLoss_Recv, 30}};
    Pair p = connected();
    for (const Case& k : cases) {
        ASSERT_TRUE(set_float(k.value, k.percent));
        const int count = 400;
        int arrived = 0;
        for (int i = 0; i < count; i++) {
            std::string m(16, char(i));
            sockets->SendMessageToConnection(p.client, m.data(), 16, k_nSteamNetworkingSend_UnreliableNoNagle, nullptr);
            int64_t until = now_usec() + 300;
            pump_until([&] {
                arrived += int(drain(p.server).size());
                return now_usec() >= until;
            });
        }
        int64_t settle = now_usec() + 50000;
        pump_until([&] {
            arrived += int(drain(p.server).size());
            return now_usec() >= settle;
        });
        ASSERT_TRUE(set_float(k.value, 0));
        // 280 expected; the bounds lie about four standard deviations out.
        EXPECT_GT(arrived, 245) << k.value;
        EXPECT_LT(arrived, 315) << k.value;
    }
}

// Lag delays every datagram by its value; jitter then adds a random delay of at most its Max to Pct% of them.
TEST_F(TransportConditions, LagThenJitterDelayDatagramsOnSendAndReceive) {
    struct Case {
        int lag_send, lag_recv;
        float jitter_avg, jitter_max;  // on the send side, for every datagram
        double min_ms, max_ms;  // the least and the median one-way time allowed
    };
    const Case cases[] = {
        {60, 0, 0, 0, 60, 75},
        {0, 60, 0, 0, 60, 75},
        {40, 40, 0, 0, 80, 95},
        {50, 0, 10, 30, 50, 80},
    };
    Pair p = connected();
    for (const Case& k : cases) {
        ASSERT_TRUE(set_int(k_ESteamNetworkingConfig_FakePacketLag_Send, k.lag_send));
        ASSERT_TRUE(set_int(k_ESteamNetworkingConfig_FakePacketLag_Recv, k.lag_recv));
        ASSERT_TRUE(set_float(k_ESteamNetworkingConfig_FakePacketJitter_Send_Avg, k.jitter_avg));
        ASSERT_TRUE(set_float(k_ESteamNetworkingConfig_FakePacketJitter_Send_Max, k.jitter_max));
        ASSERT_TRUE(set_float(k_ESteamNetworkingConfig_FakePacketJitter_Send_Pct, 100));
        std::vector<double> ms;
        for (int i = 0; i < 21; i++) {
            ms.push_back(one_way_ms(p.client, p.server, std::string(16, char(i)), k_nSteamNetworkingSend_UnreliableNoNagle));
            ASSERT_GE(ms.back(), 0) << k.lag_send << "/" << k.lag_recv;
        }
        std::sort(ms.begin(), ms.end());
        double low = ms.front(), high = ms.back();
        // Never early; the median, not the slowest, stands for the delay: a busy machine may stall any one poll.
        EXPECT_GE(low, k.min_ms) << k.lag_send << "/" << k.lag_recv;
        EXPECT_LE(ms[ms.size() / 2], k.max_ms) << k.lag_send << "/" << k.lag_recv;
        if (k.jitter_avg > 0) {
            EXPECT_GT(high - low, 5.0) << "jitter varies the delay";
        }
    }
}

// Reordered datagrams wait Reorder_Time longer, so the ones behind them overtake them.
TEST_F(TransportConditions, ReorderHoldsItsShareBackByTheReorderTime) {
    Pair p = connected();
    ASSERT_TRUE(set_float(k_ESteamNetworkingConfig_FakePacketReorder_Send, 50));
    ASSERT_TRUE(set_int(k_ESteamNetworkingConfig_FakePacketReorder_Time, 40));
    int late = 0;
    for (int i = 0; i < 40; i++) {
        double ms = one_way_ms(p.client, p.server, std::string(16, char(i)), k_nSteamNetworkingSend_UnreliableNoNagle);
        ASSERT_GE(ms, 0);
        late += ms >= 40;
    }
    EXPECT_GE(late, 8);  // 20 expected
    EXPECT_LE(late, 32);
}

// Every datagram sent twice, the copy up to 20 ms later: still every message exactly once.
TEST_F(TransportConditions, DuplicatedDatagramsNeverDuplicateMessages) {
    Pair p = connected();
    ASSERT_TRUE(set_float(k_ESteamNetworkingConfig_FakePacketDup_Send, 100));
    ASSERT_TRUE(set_int(k_ESteamNetworkingConfig_FakePacketDup_TimeMax, 20));
    std::vector<std::string> got;
    for (int i = 0; i < 60; i++) {
        std::string m = "m" + std::to_string(i);
        int flags = i % 2 ? k_nSteamNetworkingSend_Reliable : k_nSteamNetworkingSend_UnreliableNoNagle;
        sockets->SendMessageToConnection(p.client, m.data(), uint32_t(m.size()), flags, nullptr);
        int64_t until = now_usec() + 2000;
        pump_until([&] {
            for (auto& r : drain(p.server)) got.push_back(r);
            return now_usec() >= until;
        });
    }
    int64_t settle = now_usec() + 100000;
    pump_until([&] {
        for (auto& r : drain(p.server)) got.push_back(r);
        return now_usec() >= settle;
    });
    std::vector<std::string> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_GE(got.size(), 55u);  // unreliable ones may only be lost to the copies' reordering, never doubled
}

// Our rate limit polices: a datagram finding fewer tokens than its size in the bucket (Burst bytes, refilled
// at Rate) is dropped, as a router's policer would.
TEST_F(TransportConditions, RateLimitDropsWhatExceedsTheBurstThenPassesTheRate) {
#ifndef WENDLE_SYSTEM_GNS
    Pair p = connected();
    ASSERT_TRUE(set_int(k_ESteamNetworkingConfig_FakeRateLimit_Send_Rate, 10000));
    ASSERT_TRUE(set_int(k_ESteamNetworkingConfig_FakeRateLimit_Send_Burst, 4000));
    std::string noise(1000, 0);
    uint32_t x = 1;
    for (char& ch : noise) ch = char((x = x * 1664525u + 1013904223u) >> 24);
    int burst = 0;
    for (int i = 0; i < 20; i++) {
        noise[0] = char(i);
        sockets->SendMessageToConnection(p.client, noise.data(), 1000, k_nSteamNetworkingSend_UnreliableNoNagle, nullptr);
    }
    int64_t settle = now_usec() + 100000;
    pump_until([&] {
        burst += int(drain(p.server).size());
        return now_usec() >= settle;
    });
    EXPECT_GE(burst, 2);
    EXPECT_LE(burst, 5);
    int paced = 0;
    for (int i = 0; i < 8; i++) {  // one 1,000-byte message per 150 ms stays within 10,000 bytes a second
        int64_t until = now_usec() + 150000;
        pump_until([&] {
            paced += int(drain(p.server).size());
            return now_usec() >= until;
        });
        noise[0] = char(100 + i);
        sockets->SendMessageToConnection(p.client, noise.data(), 1000, k_nSteamNetworkingSend_UnreliableNoNagle, nullptr);
    }
    pump_until([&] {
        paced += int(drain(p.server).size());
        return paced >= 8;
    }, 300);
    EXPECT_EQ(paced, 8);
#endif
}

// ---- Beyond the real library -----------------------------------------------------------------------------

// 1,000 snapshots of a real match, server to client at 20% loss each way (the client's inputs going back): at
// least 75% of those with up to 16 balls arrive (one datagram each) and at least half of the 200-ball ones
// (coded shards); each arrives intact, and never after a newer one. The real library delivers 18 in 100.
TEST_F(TransportConditionsBeyondLibrary, SnapshotsSurviveTwentyPercentLossEachWay) {
    struct Case {
        u32 balls;
        double least_share;
    };
    const Case cases[] = {{8, 0.75}, {16, 0.75}, {200, 0.5}};
    Pair p = connected();
    ASSERT_TRUE(set_float(k_ESteamNetworkingConfig_FakePacketLoss_Send, 20));
    static SnapshotSource source;
    for (const Case& k : cases) {
        const int count = 1000;
        std::vector<SnapshotMessage> sent(count);
        snapshot_source_start(&source, k.balls, k.balls);
        int arrived = 0;
        u32 last = 0;
        bool intact = true, rising = true;
        auto collect = [&] {
            SteamNetworkingMessage_t* msgs[16];
            int n;
            while ((n = sockets->ReceiveMessagesOnConnection(p.client, msgs, 16)) > 0) {
                for (int i = 0; i < n; i++) {
                    SnapshotMessage got;
                    intact &= msgs[i]->m_cbSize == int(sizeof(got));
                    memcpy(&got, msgs[i]->m_pData, std::min(sizeof(got), size_t(msgs[i]->m_cbSize)));
                    intact &= got.acked_sequence < u32(count) && memcmp(&got, &sent[got.acked_sequence], sizeof(got)) == 0;
                    rising &= arrived == 0 || got.acked_sequence > last;
                    last = got.acked_sequence;
                    arrived++;
                    msgs[i]->Release();
                }
            }
            drain(p.server);
        };
        for (int i = 0; i < count; i++) {
            snapshot_source_next(&source, &sent[i]);
            sent[i].acked_sequence = u32(i);  // identifies the snapshot
            ASSERT_EQ(sockets->SendMessageToConnection(p.server, &sent[i], sizeof(sent[i]),
                                                       k_nSteamNetworkingSend_UnreliableNoNagle, nullptr),
                      k_EResultOK);
            std::string input(16, char(i));
            sockets->SendMessageToConnection(p.client, input.data(), 16, k_nSteamNetworkingSend_Unreliable, nullptr);
            int64_t until = now_usec() + 2000;
            pump_until([&] {
                collect();
                return now_usec() >= until;
            });
        }
        int64_t settle = now_usec() + 50000;
        pump_until([&] {
            collect();
            return now_usec() >= settle;
        });
        EXPECT_TRUE(intact) << k.balls;
        EXPECT_TRUE(rising) << k.balls;
        EXPECT_GE(double(arrived) / count, k.least_share) << k.balls << " balls: " << arrived << " of " << count;
    }
}

// A server listening on every interface of a host with several addresses (here 127.0.0.2 and 127.0.0.3 besides the
// 127.0.0.1 the route prefers as source): each client hears back from the address it dialled and connects, and
// messages travel both ways; no reply is dropped for coming from an address the client never dialled. The real
// library's behaviour here is not known to us.
// A stranger's flood under lag is held only up to a bound (4,096 datagrams), never without limit: what is held
// reaches the receive hook once its lag is over and is counted there as malformed.
TEST_F(TransportConditionsBeyondLibrary, DatagramsHeldForLagAreBoundedUnderAFlood) {
#ifndef WENDLE_SYSTEM_GNS
    ASSERT_TRUE(set_int(k_ESteamNetworkingConfig_FakePacketLag_Recv, 300));
    HSteamListenSocket s = listen();
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port_of(s));
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    TransportDropCounts before = transport_drop_counts();
    const int flood = 6000;
    const char junk[8] = {'j', 'u', 'n', 'k'};
    for (int i = 0; i < flood; i++) {
        sendto(fd, junk, sizeof(junk), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        if (i % 50 == 49) sockets->RunCallbacks();  // read before the kernel's buffer fills
    }
    close(fd);
    int64_t settle = now_usec() + 600000;
    pump_until([&] { return now_usec() >= settle; });
    uint64_t counted = transport_drop_counts().malformed - before.malformed;
    EXPECT_GT(counted, 1000u);
    EXPECT_LE(counted, 4096u);
#endif
}

TEST_F(TransportConditionsBeyondLibrary, AListenSocketOnEveryInterfaceAnswersFromTheAddressEachClientDialled) {
#ifndef WENDLE_SYSTEM_GNS
    struct Case {
        const char* listen_on;
        int lag_ms;      // each way: replies leave from the address the held datagram was meant to leave from
        float dup_pct;
    };
    const Case cases[] = {{"0.0.0.0", 0, 0}, {"::", 20, 10}};
    const uint32_t dialled[2] = {0x7f000002, 0x7f000003};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.listen_on);
        ASSERT_TRUE(set_int(k_ESteamNetworkingConfig_FakePacketLag_Send, k.lag_ms));
        ASSERT_TRUE(set_int(k_ESteamNetworkingConfig_FakePacketLag_Recv, k.lag_ms));
        ASSERT_TRUE(set_float(k_ESteamNetworkingConfig_FakePacketDup_Send, k.dup_pct));
        ASSERT_TRUE(set_float(k_ESteamNetworkingConfig_FakePacketDup_Recv, k.dup_pct));
        auto options = options_with();
        uint16_t port = 0;
        HSteamListenSocket s = listen_on_free_port(sockets, int(options.size()), options.data(), &port, k.listen_on);
        ASSERT_NE(s, k_HSteamListenSocket_Invalid);
        TransportDropCounts before = transport_drop_counts();
        HSteamNetConnection clients[2], servers[2] = {0, 0};
        for (int i = 0; i < 2; i++) {
            SteamNetworkingIPAddr address;
            address.SetIPv4(dialled[i], port);
            clients[i] = sockets->ConnectByIPAddress(address, int(options.size()), options.data());
            ASSERT_NE(clients[i], k_HSteamNetConnection_Invalid);
        }
        for (HSteamNetConnection& server : servers) {
            ASSERT_TRUE(pump_until([&] { return (server = next_incoming(s)) != 0; }));
            ASSERT_EQ(sockets->AcceptConnection(server), k_EResultOK);
        }
        ASSERT_TRUE(pump_until([&] {
            return last_state(clients[0]) == k_ESteamNetworkingConnectionState_Connected &&
                   last_state(clients[1]) == k_ESteamNetworkingConnectionState_Connected;
        }));
        // Each client says who it is; the server echoes what each connection brought back to it.
        for (int i = 0; i < 2; i++) {
            std::string m = "client " + std::to_string(i);
            sockets->SendMessageToConnection(clients[i], m.data(), uint32_t(m.size()), k_nSteamNetworkingSend_Reliable,
                                             nullptr);
        }
        std::vector<std::string> heard[2];
        ASSERT_TRUE(pump_until([&] {
            for (HSteamNetConnection server : servers)
                for (const std::string& m : drain(server))
                    sockets->SendMessageToConnection(server, m.data(), uint32_t(m.size()),
                                                     k_nSteamNetworkingSend_Reliable, nullptr);
            for (int i = 0; i < 2; i++)
                for (const std::string& m : drain(clients[i])) heard[i].push_back(m);
            return !heard[0].empty() && !heard[1].empty();
        }));
        EXPECT_EQ(heard[0], std::vector<std::string>{"client 0"});
        EXPECT_EQ(heard[1], std::vector<std::string>{"client 1"});
        EXPECT_EQ(transport_drop_counts().wrong_source, before.wrong_source);
        for (HSteamNetConnection c : clients) sockets->CloseConnection(c, 0, nullptr, false);
        sockets->CloseListenSocket(s);
    }
#endif
}

}  // namespace
