// Speed of the transport on loopback, both ends in this process: the round trip of a 16-byte unreliable input
// echoed by the peer, 9,656-byte unreliable snapshots from one server to four clients (rate and CPU time per
// snapshot), and the UDP payload bytes one 16-byte input costs on the wire.
#include <benchmark/benchmark.h>
#include <time.h>

#include <string>
#include <vector>

#include "gns.h"
#ifndef WENDLE_SYSTEM_GNS
#include "wendle_gns/transport_stats.h"
#endif

namespace {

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

std::vector<HSteamNetConnection>* incoming_list = nullptr;
std::vector<HSteamNetConnection>* connected_list = nullptr;

void on_status(SteamNetConnectionStatusChangedCallback_t* cb) {
    if (cb->m_info.m_eState == k_ESteamNetworkingConnectionState_Connecting && cb->m_info.m_hListenSocket)
        incoming_list->push_back(cb->m_hConn);
    if (cb->m_info.m_eState == k_ESteamNetworkingConnectionState_Connected) connected_list->push_back(cb->m_hConn);
}

// A listen socket and `clients` connected clients, all in this process.
struct Loopback {
    ISteamNetworkingSockets* s = nullptr;
    HSteamListenSocket listen = 0;
    std::vector<HSteamNetConnection> clients, servers, incoming, connected;
    bool ok = false;

    explicit Loopback(int count) {
        SteamNetworkingErrMsg err;
        if (!GameNetworkingSockets_Init(nullptr, err)) return;
        s = SteamNetworkingSockets();
        incoming_list = &incoming;
        connected_list = &connected;
        SteamNetworkingConfigValue_t opt;
        opt.SetPtr(k_ESteamNetworkingConfig_Callback_ConnectionStatusChanged, (void*)on_status);
        SteamNetworkingIPAddr addr;
        addr.Clear();
        addr.SetIPv4(0x7f000001, 0);
        listen = s->CreateListenSocketIP(addr, 1, &opt);
        s->GetListenSocketAddress(listen, &addr);
        for (int i = 0; i < count; i++) {
            clients.push_back(s->ConnectByIPAddress(addr, 1, &opt));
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
};

void BM_RoundTrip16ByteUnreliable(benchmark::State& state) {
    Loopback net(1);
    if (!net.ok) return state.SkipWithError("no connection");
    char input[16] = {1, 2, 3};
    for (auto _ : state) {
        net.s->SendMessageToConnection(net.clients[0], input, sizeof(input), k_nSteamNetworkingSend_Unreliable, nullptr);
        if (!net.receive_one(net.servers[0])) return state.SkipWithError("lost on the way out");
        net.s->SendMessageToConnection(net.servers[0], input, sizeof(input), k_nSteamNetworkingSend_Unreliable, nullptr);
        if (!net.receive_one(net.clients[0])) return state.SkipWithError("lost on the way back");
    }
}
BENCHMARK(BM_RoundTrip16ByteUnreliable)->UseRealTime()->MinTime(1.0);

void BM_Snapshots9656ToFourClients(benchmark::State& state) {
    Loopback net(4);
    if (!net.ok) return state.SkipWithError("no connections");
    std::string snapshot(9656, 'w');
    int64_t delivered = 0, lost = 0;
    int64_t cpu_start = cpu_usec();
    for (auto _ : state) {
        for (HSteamNetConnection server : net.servers)
            net.s->SendMessageToConnection(server, snapshot.data(), uint32_t(snapshot.size()),
                                           k_nSteamNetworkingSend_Unreliable, nullptr);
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
BENCHMARK(BM_Snapshots9656ToFourClients)->UseRealTime()->MinTime(1.0);

#ifndef WENDLE_SYSTEM_GNS
void BM_WireBytesPer16ByteInput(benchmark::State& state) {
    Loopback net(1);
    if (!net.ok) return state.SkipWithError("no connection");
    char input[16] = {};
    uint64_t bytes0 = 0, packets0 = 0, bytes1 = 0, packets1 = 0;
    int64_t messages = 0;
    transport_wire_totals(net.clients[0], &bytes0, &packets0);
    for (auto _ : state) {
        net.s->SendMessageToConnection(net.clients[0], input, sizeof(input), k_nSteamNetworkingSend_Unreliable, nullptr);
        if (!net.receive_one(net.servers[0])) return state.SkipWithError("lost");
        messages++;
    }
    transport_wire_totals(net.clients[0], &bytes1, &packets1);
    double per_message = double(bytes1 - bytes0) / double(messages);
    state.counters["udp_bytes_per_input"] = per_message;
    state.counters["overhead_bytes"] = per_message - 16.0;
    state.counters["datagrams_per_input"] = double(packets1 - packets0) / double(messages);
}
BENCHMARK(BM_WireBytesPer16ByteInput)->UseRealTime()->MinTime(1.0);
#endif

}  // namespace
