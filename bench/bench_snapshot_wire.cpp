// Snapshots of a real match (8, 50, 200 balls) on the wire, both ends in this process on loopback: the share
// that arrives at 0, 2, 5 and 20% simulated loss each way (FakePacketLoss_Send, which in one process acts on
// either side's datagrams; inputs flow back as in a match), with wire bytes and datagrams per snapshot; and what
// an 8-ball client receives per second at the match's pace. Each case runs once (its counters are the figures).
// Only the public API and the Fake* values are used, so the same program measures the real library too.
#include <benchmark/benchmark.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "../tests/support/match_snapshots.h"
#include "../tests/support/transport_free_port.h"
#include "gns.h"
#ifndef WENDLE_SYSTEM_GNS
#include "wendle_gns/transport_stats.h"
#endif

namespace {

const int SERVER_SEND_RATE = 8 << 20;  // the match server's per-connection rate

int64_t wall_usec() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

HSteamNetConnection incoming = 0;
int connected = 0;

void on_status(SteamNetConnectionStatusChangedCallback_t* cb) {
    if (cb->m_info.m_eState == k_ESteamNetworkingConnectionState_Connecting && cb->m_info.m_hListenSocket)
        incoming = cb->m_hConn;
    if (cb->m_info.m_eState == k_ESteamNetworkingConnectionState_Connected) connected++;
}

// A server connection at the match server's rate and a client connected to it.
struct Link {
    ISteamNetworkingSockets* s = nullptr;
    HSteamNetConnection client = 0, server = 0;
    bool ok = false;

    Link() {
        SteamNetworkingErrMsg err;
        if (!GameNetworkingSockets_Init(nullptr, err)) return;
        s = SteamNetworkingSockets();
        incoming = 0;
        connected = 0;
        SteamNetworkingConfigValue_t opts[3];
        opts[0].SetPtr(k_ESteamNetworkingConfig_Callback_ConnectionStatusChanged, (void*)on_status);
        opts[1].SetInt32(k_ESteamNetworkingConfig_SendRateMin, SERVER_SEND_RATE);
        opts[2].SetInt32(k_ESteamNetworkingConfig_SendRateMax, SERVER_SEND_RATE);
        uint16_t port = 0;
        if (!listen_on_free_port(s, 3, opts, &port)) return;
        SteamNetworkingIPAddr addr;
        addr.Clear();
        addr.SetIPv4(0x7f000001, port);
        client = s->ConnectByIPAddress(addr, 1, opts);
        int64_t deadline = wall_usec() + 5000000;
        while (!incoming && wall_usec() < deadline) s->RunCallbacks();
        server = incoming;
        if (!server || s->AcceptConnection(server) != k_EResultOK) return;
        while (connected < 2 && wall_usec() < deadline) s->RunCallbacks();
        ok = connected == 2;
    }
    ~Link() { GameNetworkingSockets_Kill(); }

    // One round of a match: the next snapshot to the client, an input back.
    void exchange(SnapshotSource* source) {
        SnapshotMessage snapshot;
        snapshot_source_next(source, &snapshot);
        s->SendMessageToConnection(server, &snapshot, sizeof(snapshot), k_nSteamNetworkingSend_UnreliableNoNagle,
                                   nullptr);
        char input[16] = {};
        s->SendMessageToConnection(client, input, sizeof(input), k_nSteamNetworkingSend_Unreliable, nullptr);
    }

    int received(HSteamNetConnection conn) {
        int n = 0, got;
        SteamNetworkingMessage_t* msgs[32];
        while ((got = s->ReceiveMessagesOnConnection(conn, msgs, 32)) > 0) {
            for (int i = 0; i < got; i++) msgs[i]->Release();
            n += got;
        }
        return n;
    }
};

void set_loss(float percent) {
    SteamNetworkingUtils()->SetGlobalConfigValueFloat(k_ESteamNetworkingConfig_FakePacketLoss_Send, percent);
}

// args: balls, loss percent. 1,000 snapshots 2 ms apart, each answered by a 16-byte input.
void BM_SnapshotsUnderLoss(benchmark::State& state) {
    const u32 balls = u32(state.range(0));
    const int count = 1000;
    static SnapshotSource source;
    snapshot_source_start(&source, balls, 3);
    for (auto _ : state) {
        Link link;
        if (!link.ok) {
            state.SkipWithError("no connection");
            break;
        }
        set_loss(float(state.range(1)));
#ifndef WENDLE_SYSTEM_GNS
        uint64_t bytes0 = 0, datagrams0 = 0, bytes1 = 0, datagrams1 = 0;
        transport_wire_totals(link.server, &bytes0, &datagrams0);
#endif
        int arrived = 0;
        for (int i = 0; i < count; i++) {
            link.exchange(&source);
            int64_t until = wall_usec() + 2000;
            while (wall_usec() < until) {
                link.s->RunCallbacks();
                arrived += link.received(link.client);
                link.received(link.server);
            }
        }
#ifndef WENDLE_SYSTEM_GNS
        transport_wire_totals(link.server, &bytes1, &datagrams1);
        // Inputs are answered by no acknowledgement, so what the server's socket sent is the snapshots' own.
        state.counters["bytes_per_snapshot"] = double(bytes1 - bytes0) / count;
        state.counters["datagrams_per_snapshot"] = double(datagrams1 - datagrams0) / count;
#endif
        state.counters["arrived_pct"] = 100.0 * arrived / count;
        set_loss(0);
    }
}

// An 8-ball match's snapshot stream at its pace (one every 33 ms, an input back every 33 ms) for 4 s: what the
// client receives per second over the last two, as the library reports it.
void BM_EightBallClientBandwidth(benchmark::State& state) {
    static SnapshotSource source;
    snapshot_source_start(&source, 8, 5);
    for (auto _ : state) {
        Link link;
        if (!link.ok) {
            state.SkipWithError("no connection");
            break;
        }
        SteamNetConnectionRealTimeStatus_t status;
        int64_t start = wall_usec(), next = start;
        bool window_started = false;
        while (wall_usec() < start + 4000000) {
            if (wall_usec() >= next) {
                link.exchange(&source);
                next += 33000;
            }
            if (!window_started && wall_usec() >= start + 2000000) {
                link.s->GetConnectionRealTimeStatus(link.client, &status, 0, nullptr);  // starts a fresh window
                window_started = true;
            }
            link.s->RunCallbacks();
            link.received(link.client);
            link.received(link.server);
        }
        link.s->GetConnectionRealTimeStatus(link.client, &status, 0, nullptr);
        state.counters["client_in_KBps"] = status.m_flInBytesPerSec / 1000.0;
        state.counters["client_in_datagrams_per_s"] = status.m_flInPacketsPerSec;
    }
}

}  // namespace

BENCHMARK(BM_SnapshotsUnderLoss)
    ->ArgNames({"balls", "loss_pct"})
    ->ArgsProduct({{8, 50, 200}, {0, 2, 5, 20}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EightBallClientBandwidth)->Iterations(1)->Unit(benchmark::kMillisecond);
