// Shared scaffolding for the transport tests: a fixture that brings the library up and down around each test,
// records every status callback (with the thread it ran on) and debug line, and helpers that poll the library
// until an observable condition holds or a deadline passes. Nothing here sleeps to wait for an event. Tests of
// what our transport does beyond the real library use TransportBeyondLibrary, which skips them there.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gns.h"

struct RecordedStatus {
    SteamNetConnectionStatusChangedCallback_t cb;
    std::thread::id thread;
};

// Every status callback the library delivered since the fixture started, in delivery order.
std::vector<RecordedStatus>& recorded_statuses();
void record_status(SteamNetConnectionStatusChangedCallback_t* cb);

// The recorded callbacks of one connection.
std::vector<SteamNetConnectionStatusChangedCallback_t> statuses_of(HSteamNetConnection conn);

// Runs callbacks (and with them the library's pumping) until `done` holds; false after `timeout_ms`.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 5000);

// The state the last recorded callback of `conn` reported, or -100 when there is none.
int last_state(HSteamNetConnection conn);

// The options that set our status recorder and, when positive, the two time-outs.
std::vector<SteamNetworkingConfigValue_t> options_with(int timeout_initial_ms = 0, int timeout_connected_ms = 0);

// The same options with SendRateMin and SendRateMax both set to `bytes_per_s`.
std::vector<SteamNetworkingConfigValue_t> with_send_rate(std::vector<SteamNetworkingConfigValue_t> options,
                                                         int bytes_per_s);
// The rate the match server sets on its listen socket, for tests of its snapshot stream.
const int SERVER_SEND_RATE = 8 << 20;

SteamNetworkingIPAddr loopback(uint16_t port);

// Debug output captured by capture_debug (install it with SetDebugOutputFunction); the fixture clears it.
std::vector<std::pair<int, std::string>>& debug_lines();
void capture_debug(ESteamNetworkingSocketsDebugOutputType type, const char* text);
bool saw_line_containing(const std::string& part);

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    ISteamNetworkingSockets* sockets = nullptr;

    // A listen socket on a free port of 127.0.0.1; the server side accepts nothing by itself.
    HSteamListenSocket listen(const std::vector<SteamNetworkingConfigValue_t>& options = options_with());
    uint16_t port_of(HSteamListenSocket socket);

    struct Pair {
        HSteamNetConnection client = 0;
        HSteamNetConnection server = 0;
    };
    // Connects to `port` and waits until the attempt reaches `socket`, left unaccepted; both sides Connecting.
    Pair connect_unaccepted(HSteamListenSocket socket, uint16_t port,
                            const std::vector<SteamNetworkingConfigValue_t>& client_options = options_with(),
                            int timeout_ms = 10000);
    // Connects to `port`, accepts on `socket` and waits until both sides are Connected.
    Pair connect_pair(HSteamListenSocket socket, uint16_t port,
                      const std::vector<SteamNetworkingConfigValue_t>& client_options = options_with(),
                      int timeout_ms = 10000);

    // The first connection that reached Connecting on `socket` and has not been taken yet (0 when none).
    HSteamNetConnection next_incoming(HSteamListenSocket socket);

    // Receives everything waiting on `conn` as byte strings (messages released).
    std::vector<std::string> drain(HSteamNetConnection conn);

    // Nothing reliable waits on `conn`: neither queued nor sent and unacknowledged.
    bool reliable_all_acked(HSteamNetConnection conn);

private:
    std::vector<HSteamNetConnection> taken_;
};

// What our transport deliberately does better than the real library (no Nagle wait, stale unreliable messages
// dropped, a goodbye that survives loss, ...), or offers only itself: skipped when built on the real library.
class TransportBeyondLibrary : public TransportTest {
protected:
    void SetUp() override;
};
