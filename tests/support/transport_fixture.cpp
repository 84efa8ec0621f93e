// Implementation of the transport test scaffolding: the callback recorder, polling helpers and the fixture
// that connects a client to a listen socket in the same process.
#include "transport_fixture.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "transport_free_port.h"

// A function-local static, so the vector is built on first use and survives across tests; SetUp
// clears it.
std::vector<RecordedStatus>& recorded_statuses() {
    static std::vector<RecordedStatus> all;
    return all;
}

void record_status(SteamNetConnectionStatusChangedCallback_t* cb) {
    // The callback struct is copied by value together with the id of the calling thread, so tests
    // can check which thread delivered each status.
    recorded_statuses().push_back(RecordedStatus{*cb, std::this_thread::get_id()});
}

// Walks every recorded status in delivery order and keeps those whose m_hConn matches, so the
// result is that connection's history, oldest first.
std::vector<SteamNetConnectionStatusChangedCallback_t> statuses_of(HSteamNetConnection conn) {
    std::vector<SteamNetConnectionStatusChangedCallback_t> out;
    for (const RecordedStatus& r : recorded_statuses())
        if (r.cb.m_hConn == conn) out.push_back(r.cb);
    return out;
}

int last_state(HSteamNetConnection conn) {
    auto all = statuses_of(conn);
    // -100 matches no connection state, so a connection that has reported nothing never compares
    // equal to a real state.
    return all.empty() ? -100 : int(all.back().m_info.m_eState);
}

static int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// done is checked after each RunCallbacks pass and before the deadline test, so it gets at least
// one check even with a timeout of 0.
bool pump_until(const std::function<bool()>& done, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        // RunCallbacks is what delivers the status callbacks that record_status stores; it is
        // skipped while the library is not initialised.
        if (ISteamNetworkingSockets* s = SteamNetworkingSockets()) s->RunCallbacks();
        if (done()) return true;
        if (now_ms() > deadline) return false;
        usleep(100);  // a short yield between polls, not a wait for the event
    }
}

std::vector<SteamNetworkingConfigValue_t> options_with(int timeout_initial_ms, int timeout_connected_ms) {
    std::vector<SteamNetworkingConfigValue_t> options(1);
    // The recorder always comes first; every test connection built from these options reports into
    // recorded_statuses.
    options[0].SetPtr(k_ESteamNetworkingConfig_Callback_ConnectionStatusChanged, (void*)record_status);
    // Zero or negative leaves the library's own time-out in place.
    if (timeout_initial_ms > 0) {
        options.emplace_back();
        options.back().SetInt32(k_ESteamNetworkingConfig_TimeoutInitial, timeout_initial_ms);
    }
    if (timeout_connected_ms > 0) {
        options.emplace_back();
        options.back().SetInt32(k_ESteamNetworkingConfig_TimeoutConnected, timeout_connected_ms);
    }
    return options;
}

// Takes the options by value and appends, so the caller's vector is unchanged; min and max equal
// pins the rate to bytes_per_s.
std::vector<SteamNetworkingConfigValue_t> with_send_rate(std::vector<SteamNetworkingConfigValue_t> options,
                                                         int bytes_per_s) {
    for (ESteamNetworkingConfigValue v : {k_ESteamNetworkingConfig_SendRateMin, k_ESteamNetworkingConfig_SendRateMax}) {
        options.emplace_back();
        options.back().SetInt32(v, bytes_per_s);
    }
    return options;
}

std::vector<std::pair<int, std::string>>& debug_lines() {
    static std::vector<std::pair<int, std::string>> lines;
    return lines;
}

void capture_debug(ESteamNetworkingSocketsDebugOutputType type, const char* text) {
    // The text is copied into a std::string and the type kept as an int.
    debug_lines().emplace_back(int(type), text);
}

// Substring search over every captured line; an empty part matches as soon as any line exists.
bool saw_line_containing(const std::string& part) {
    for (auto& l : debug_lines())
        if (l.second.find(part) != std::string::npos) return true;
    return false;
}

SteamNetworkingIPAddr loopback(uint16_t port) {
    SteamNetworkingIPAddr a;
    a.Clear();
    a.SetIPv4(0x7f000001, port);
    return a;
}

void TransportTest::SetUp() {
    // Cleared before Init so that nothing recorded in an earlier test can match handles in this
    // one.
    recorded_statuses().clear();
    debug_lines().clear();
    SteamNetworkingErrMsg err;
    // A fatal assertion in SetUp keeps the test body from running.
    ASSERT_TRUE(GameNetworkingSockets_Init(nullptr, err)) << err;
    sockets = SteamNetworkingSockets();
    ASSERT_NE(sockets, nullptr);
}

void TransportTest::TearDown() {
    // The library is shut down first, then the debug hook a test may have installed is removed.
    GameNetworkingSockets_Kill();
    SteamNetworkingUtils()->SetDebugOutputFunction(k_ESteamNetworkingSocketsDebugOutputType_None, nullptr);
}

HSteamListenSocket TransportTest::listen(const std::vector<SteamNetworkingConfigValue_t>& options) {
    // nullptr for the port: callers read it back with port_of.
    HSteamListenSocket s = listen_on_free_port(sockets, int(options.size()), options.data(), nullptr);
    // A non-fatal check, so an invalid handle is returned and the test carries on.
    EXPECT_NE(s, k_HSteamListenSocket_Invalid);
    return s;
}

uint16_t TransportTest::port_of(HSteamListenSocket socket) {
    SteamNetworkingIPAddr a;
    a.Clear();
    // On failure the check is recorded and the port of the cleared address is returned.
    EXPECT_TRUE(sockets->GetListenSocketAddress(socket, &a));
    return a.m_port;
}

HSteamNetConnection TransportTest::next_incoming(HSteamListenSocket socket) {
    for (const RecordedStatus& r : recorded_statuses()) {
        const auto& cb = r.cb;
        // Only a None to Connecting transition on this listen socket marks a new incoming attempt;
        // later transitions of the same handle do not match.
        if (cb.m_info.m_hListenSocket == socket && cb.m_eOldState == k_ESteamNetworkingConnectionState_None &&
            cb.m_info.m_eState == k_ESteamNetworkingConnectionState_Connecting &&
            std::find(taken_.begin(), taken_.end(), cb.m_hConn) == taken_.end()) {
            // taken_ makes each handle come back once, so repeated calls hand out successive
            // incoming connections in arrival order.
            taken_.push_back(cb.m_hConn);
            return cb.m_hConn;
        }
    }
    return 0;
}

TransportTest::Pair TransportTest::connect_unaccepted(HSteamListenSocket socket, uint16_t port,
                                                     const std::vector<SteamNetworkingConfigValue_t>& client_options,
                                                     int timeout_ms) {
    Pair p;
    p.client = sockets->ConnectByIPAddress(loopback(port), int(client_options.size()), client_options.data());
    EXPECT_NE(p.client, k_HSteamNetConnection_Invalid);
    // The lambda stores into p.server on every poll, so p.server stays 0 if the attempt never
    // arrives before timeout_ms.
    EXPECT_TRUE(pump_until([&] { return (p.server = next_incoming(socket)) != 0; }, timeout_ms));
    return p;
}

TransportTest::Pair TransportTest::connect_pair(HSteamListenSocket socket, uint16_t port,
                                               const std::vector<SteamNetworkingConfigValue_t>& client_options,
                                               int timeout_ms) {
    Pair p = connect_unaccepted(socket, port, client_options, timeout_ms);
    // If the attempt never arrived, p.server is 0 and the accept fails as a recorded expectation
    // failure.
    EXPECT_EQ(sockets->AcceptConnection(p.server), k_EResultOK);
    // Both sides must have Connected as their latest recorded state, not merely at some earlier
    // point.
    EXPECT_TRUE(pump_until(
        [&] {
            return last_state(p.client) == k_ESteamNetworkingConnectionState_Connected &&
                   last_state(p.server) == k_ESteamNetworkingConnectionState_Connected;
        },
        timeout_ms));
    return p;
}

std::vector<std::string> TransportTest::drain(HSteamNetConnection conn) {
    std::vector<std::string> out;
    SteamNetworkingMessage_t* msgs[16];
    int n;
    // Batches of 16 until the call returns 0 (nothing left) or a negative count for a bad handle.
    while ((n = sockets->ReceiveMessagesOnConnection(conn, msgs, 16)) > 0) {
        for (int i = 0; i < n; i++) {
            out.emplace_back(static_cast<const char*>(msgs[i]->m_pData), size_t(msgs[i]->m_cbSize));
            // Each message is released right after its bytes are copied, so the returned strings
            // own their data.
            msgs[i]->Release();
        }
    }
    return out;
}

bool TransportTest::reliable_all_acked(HSteamNetConnection conn) {
    SteamNetConnectionRealTimeStatus_t st;
    // Zero lanes and no lane array are requested; a failed status call counts as not acknowledged.
    return sockets->GetConnectionRealTimeStatus(conn, &st, 0, nullptr) == k_EResultOK && st.m_cbPendingReliable == 0 &&
           st.m_cbSentUnackedReliable == 0;
}

void TransportBeyondLibrary::SetUp() {
#ifdef WENDLE_SYSTEM_GNS
    // GTEST_SKIP returns from SetUp here, so the library is never initialised for a skipped test.
    GTEST_SKIP() << "our transport's own behaviour, beyond what the real library does";
#endif
    TransportTest::SetUp();
}
