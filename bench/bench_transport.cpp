// Speed of the transport on loopback, both ends in this process, with the flags the client and the match server
// use (inputs Unreliable, snapshots UnreliableNoNagle): the round trip of a 16-byte input answered by the peer,
// 9,656-byte snapshots from one server to four clients and how long one snapshot waits, each at the default send
// rate and at the match server's, and the UDP payload one 16-byte input costs on the wire. Only the public
// API is used, so the same program measures our transport and the real library.
#include <benchmark/benchmark.h>
#include <time.h>

#include <string>
#include <vector>

#include "../tests/support/transport_free_port.h"
#include "gns.h"

namespace {

// The per-connection rate the match server sets on its listen socket (SEND_RATE_BYTES_PER_S).
const int SERVER_SEND_RATE = 8 << 20;
const int INPUT_FLAGS = k_nSteamNetworkingSend_Unreliable;
const int SNAPSHOT_FLAGS = k_nSteamNetworkingSend_UnreliableNoNagle;

int64_t cpu_usec() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t wall_usec() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

double wall_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::vector<HSteamNetConnection>* incoming_list = nullptr;
std::vector<HSteamNetConnection>* connected_list = nullptr;

void on_status(SteamNetConnectionStatusChangedCallback_t* cb) {
    if (cb->m_info.m_eState == k_ESteamNetworkingConnectionState_Connecting && cb->m_info.m_hListenSocket)
        incoming_list->push_back(cb->m_hConn);
    if (cb->m_info.m_eState == k_ESteamNetworkingConnectionState_Connected) connected_list->push_back(cb->m_hConn);
}

// A listen socket (with the server's send rate when `send_rate` is not 0) and `count` connected clients.
struct Loopback {
    ISteamNetworkingSockets* s = nullptr;
    HSteamListenSocket listen = 0;
    std::vector<HSteamNetConnection> clients, servers, incoming, connected;
    bool ok = false;

    explicit Loopback(int count, int send_rate = 0) {
        SteamNetworkingErrMsg err;
        if (!GameNetworkingSockets_Init(nullptr, err)) return;
        s = SteamNetworkingSockets();
        incoming_list = &incoming;
        connected_list = &connected;
        SteamNetworkingConfigValue_t opts[3];
        opts[0].SetPtr(k_ESteamNetworkingConfig_Callback_ConnectionStatusChanged, (void*)on_status);
        opts[1].SetInt32(k_ESteamNetworkingConfig_SendRateMin, send_rate);
        opts[2].SetInt32(k_ESteamNetworkingConfig_SendRateMax, send_rate);
        uint16_t port = 0;
        listen = listen_on_free_port(s, send_rate ? 3 : 1, opts, &port);
        if (!listen) return;
        SteamNetworkingIPAddr addr;
        addr.Clear();
        addr.SetIPv4(0x7f000001, port);
        for (int i = 0; i < count; i++) {
            clients.push_back(s->ConnectByIPAddress(addr, 1, opts));
            int64_t deadline = wall_usec() + 5000000;
            while (incoming.size() < size_t(i + 1) && wall_usec() < deadline) s->RunCallbacks();
            if (incoming.size() < size_t(i + 1)) return;
            s->AcceptConnection(incoming[i]);
            servers.push_back(incoming[i]);
            while (connected.size() < size_t(2 * (i + 1)) && wall_usec() < deadline) s->RunCallbacks();
        }
        ok = connected.size() == size_t(2 * count);
    }
    ~Loopback() { GameNetworkingSockets_Kill(); }

    // Waits (spinning on the library) for one message on `conn`; false after a second.
    bool receive_one(HSteamNetConnection conn, int* size = nullptr) {
        int64_t deadline = wall_usec() + 1000000;
        SteamNetworkingMessage_t* msg = nullptr;
        while (s->ReceiveMessagesOnConnection(conn, &msg, 1) != 1) {
            if (wall_usec() > deadline) return false;
        }
        if (size) *size = msg->m_cbSize;
        msg->Release();
        return true;
    }

    // Keeps the library running for `usec`, with nothing to send.
    void idle(int64_t usec) {
        int64_t until = wall_usec() + usec;
        while (wall_usec() < until) s->RunCallbacks();
    }
};

// Timed from the input's send to the answer's arrival, after a 1 ms pause like the gaps between the client's
// inputs: back to back, 16-byte messages would reach the default send rate and measure the pacing instead.
void BM_RoundTrip16ByteInput(benchmark::State& state) {
    Loopback net(1);
    if (!net.ok) return state.SkipWithError("no connection");
    char input[16] = {1, 2, 3};
    for (auto _ : state) {
        net.idle(1000);
        double start = wall_seconds();
        net.s->SendMessageToConnection(net.clients[0], input, sizeof(input), INPUT_FLAGS, nullptr);
        if (!net.receive_one(net.servers[0])) return state.SkipWithError("lost on the way out");
        net.s->SendMessageToConnection(net.servers[0], input, sizeof(input), SNAPSHOT_FLAGS, nullptr);
        if (!net.receive_one(net.clients[0])) return state.SkipWithError("lost on the way back");
        state.SetIterationTime(wall_seconds() - start);
    }
}
BENCHMARK(BM_RoundTrip16ByteInput)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The worst case for the wire: 9,656 bytes that no compressor can shrink (a fixed pseudo-random sequence), so
// every byte is paced, sealed and carried. A real snapshot compresses to far less (bench_snapshot_wire).
static std::string incompressible_snapshot() {
    std::string bytes(9656, '\0');
    uint32_t x = 0x9E3779B9u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x >> 24);
    }
    return bytes;
}

// As fast as the four clients take them; range(0) is the send rate (0: the library's default).
void BM_Snapshots9656ToFourClients(benchmark::State& state) {
    Loopback net(4, int(state.range(0)));
    if (!net.ok) return state.SkipWithError("no connections");
    const std::string snapshot = incompressible_snapshot();
    int64_t delivered = 0, lost = 0;
    int64_t cpu_start = cpu_usec();
    for (auto _ : state) {
        for (HSteamNetConnection server : net.servers)
            net.s->SendMessageToConnection(server, snapshot.data(), uint32_t(snapshot.size()), SNAPSHOT_FLAGS, nullptr);
        for (HSteamNetConnection client : net.clients) {
            int size = 0;
            if (net.receive_one(client, &size) && size == 9656)
                delivered++;
            else
                lost++;
        }
    }
    int64_t cpu = cpu_usec() - cpu_start;
    state.SetItemsProcessed(delivered);
    state.counters["snapshots_per_s"] = benchmark::Counter(double(delivered), benchmark::Counter::kIsRate);
    state.counters["cpu_us_per_snapshot"] = delivered ? double(cpu) / double(delivered) : 0.0;
    state.counters["lost"] = double(lost);
}
// The highest rate the library allows (256 MiB/s) shows what the transport does when pacing does not hold it back.
BENCHMARK(BM_Snapshots9656ToFourClients)->ArgName("send_rate")->Arg(0)->Arg(SERVER_SEND_RATE)->Arg(1 << 28)->UseRealTime()
    ->MinTime(1.0);

// The time from sending one snapshot to its arrival on a link idle for 50 ms before (a 20 Hz stream): what
// pacing adds to a snapshot. range(0) is the send rate (0: the library's default).
void BM_SnapshotWait(benchmark::State& state) {
    Loopback net(1, int(state.range(0)));
    if (!net.ok) return state.SkipWithError("no connection");
    const std::string snapshot = incompressible_snapshot();
    for (auto _ : state) {
        net.idle(50000);
        double start = wall_seconds();
        net.s->SendMessageToConnection(net.servers[0], snapshot.data(), uint32_t(snapshot.size()), SNAPSHOT_FLAGS,
                                       nullptr);
        if (!net.receive_one(net.clients[0])) return state.SkipWithError("lost");
        state.SetIterationTime(wall_seconds() - start);
    }
}
BENCHMARK(BM_SnapshotWait)->ArgName("send_rate")->Arg(0)->Arg(SERVER_SEND_RATE)->UseManualTime()->Iterations(40)
    ->Unit(benchmark::kMillisecond);

// Read from the sender's real-time status: bytes per datagram, and datagrams per input at the input rate
// measured here (the peer sends nothing back, so the sender's traffic is its inputs).
void BM_WireBytesPer16ByteInput(benchmark::State& state) {
    Loopback net(1);
    if (!net.ok) return state.SkipWithError("no connection");
    char input[16] = {};
    int64_t messages = 0;
    int64_t start = wall_usec();
    for (auto _ : state) {
        net.s->SendMessageToConnection(net.clients[0], input, sizeof(input), INPUT_FLAGS, nullptr);
        if (!net.receive_one(net.servers[0])) return state.SkipWithError("lost");
        messages++;
    }
    double inputs_per_s = double(messages) * 1e6 / double(wall_usec() - start);
    SteamNetConnectionRealTimeStatus_t st;
    if (net.s->GetConnectionRealTimeStatus(net.clients[0], &st, 0, nullptr) != k_EResultOK || st.m_flOutPacketsPerSec <= 0)
        return state.SkipWithError("no status");
    state.counters["udp_bytes_per_datagram"] = st.m_flOutBytesPerSec / st.m_flOutPacketsPerSec;
    state.counters["datagrams_per_input"] = st.m_flOutPacketsPerSec / inputs_per_s;
    state.counters["udp_bytes_per_input"] = st.m_flOutBytesPerSec / inputs_per_s;
    state.counters["overhead_bytes"] = st.m_flOutBytesPerSec / inputs_per_s - 16.0;
}
BENCHMARK(BM_WireBytesPer16ByteInput)->UseRealTime()->MinTime(1.0);

}  // namespace
