// Feeds arbitrary datagrams to a listening and a connected transport endpoint. A client connects through a
// forwarding socket owned by this harness, so the harness can also speak as the client's (or the server's)
// genuine peer address; a second socket plays a stranger. Input: records of [target u8][length u16 LE][bytes].
// With bit 2 of target set, the bytes are [channel u8][counter u32 LE][frame] instead: the frame is sealed with
// the genuine peer's key (transport_receive_as_peer) so that it passes authentication and reaches the parsing
// behind it; arbitrary datagrams cover the checks before it (forged, replayed and malformed frames).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "../tests/support/transport_free_port.h"
#include "gns.h"
#ifndef WENDLE_SYSTEM_GNS
#include "wendle_gns/transport_stats.h"
#endif

namespace {

std::map<HSteamNetConnection, int> states;
HSteamNetConnection incoming = 0;

void on_status(SteamNetConnectionStatusChangedCallback_t* cb) {
    states[cb->m_hConn] = cb->m_info.m_eState;
    if (cb->m_info.m_hListenSocket && cb->m_eOldState == k_ESteamNetworkingConnectionState_None) incoming = cb->m_hConn;
}

int udp_socket(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

sockaddr_in loopback_to(uint16_t port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

struct Harness {
    ISteamNetworkingSockets* s = nullptr;
    HSteamListenSocket listen = 0;
    uint16_t listen_port = 0;
    int forward_fd = -1;  // the client's "server", relaying both ways
    uint16_t forward_port = 0;
    int stranger_fd = -1;
    uint16_t stranger_port = 0;
    sockaddr_in client_addr = {};
    bool client_known = false;
    HSteamNetConnection client = 0, server = 0;
};

Harness h;

void setup_once() {
    if (h.s) return;
    SteamNetworkingErrMsg err;
    GameNetworkingSockets_Init(nullptr, err);
    h.s = SteamNetworkingSockets();
    SteamNetworkingConfigValue_t opts[2];
    opts[0].SetPtr(k_ESteamNetworkingConfig_Callback_ConnectionStatusChanged, (void*)on_status);
    opts[1].SetInt32(k_ESteamNetworkingConfig_TimeoutInitial, 2000);
    h.listen = listen_on_free_port(h.s, 2, opts, &h.listen_port);
    h.forward_fd = udp_socket(&h.forward_port);
    h.stranger_fd = udp_socket(&h.stranger_port);
}

// Passes whatever reached the forwarding socket on to the other side; the stranger's mail is discarded.
void forward() {
    uint8_t buf[65536];
    for (;;) {
        sockaddr_in from = {};
        socklen_t len = sizeof(from);
        ssize_t n = recvfrom(h.forward_fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) break;
        if (ntohs(from.sin_port) == h.listen_port) {
            if (h.client_known)
                sendto(h.forward_fd, buf, size_t(n), 0, reinterpret_cast<sockaddr*>(&h.client_addr), sizeof(h.client_addr));
        } else {
            h.client_addr = from;
            h.client_known = true;
            sockaddr_in to = loopback_to(h.listen_port);
            sendto(h.forward_fd, buf, size_t(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        }
    }
    while (recv(h.stranger_fd, buf, sizeof(buf), 0) >= 0) {
    }
}

void drain(HSteamNetConnection conn) {
    SteamNetworkingMessage_t* msgs[32];
    int n;
    while ((n = h.s->ReceiveMessagesOnConnection(conn, msgs, 32)) > 0)
        for (int i = 0; i < n; i++) msgs[i]->Release();
}

void pump(int rounds) {
    for (int i = 0; i < rounds; i++) {
        h.s->RunCallbacks();
        forward();
        if (incoming && incoming != h.server && states[incoming] == k_ESteamNetworkingConnectionState_Connecting) {
            // Connections from elsewhere (the fuzzer cannot complete a handshake, but just in case) are refused.
            h.s->CloseConnection(incoming, 0, nullptr, false);
            states.erase(incoming);
            incoming = 0;
        }
        if (h.client) drain(h.client);
        if (h.server) drain(h.server);
    }
}

bool connected(HSteamNetConnection c) { return c && states[c] == k_ESteamNetworkingConnectionState_Connected; }

// A connected pair through the forwarding socket, made anew whenever the last input broke it.
bool establish() {
    if (connected(h.client) && connected(h.server)) return true;
    if (h.client) h.s->CloseConnection(h.client, 0, nullptr, false);
    if (h.server) h.s->CloseConnection(h.server, 0, nullptr, false);
    states.erase(h.client);
    states.erase(h.server);
    h.client = h.server = 0;
    incoming = 0;
    h.client_known = false;
    SteamNetworkingConfigValue_t opt;
    opt.SetPtr(k_ESteamNetworkingConfig_Callback_ConnectionStatusChanged, (void*)on_status);
    SteamNetworkingIPAddr addr;
    addr.Clear();
    addr.SetIPv4(0x7f000001, h.forward_port);
    h.client = h.s->ConnectByIPAddress(addr, 1, &opt);
    for (int i = 0; i < 2000 && !(connected(h.client) && connected(h.server)); i++) {
        h.s->RunCallbacks();
        forward();
        if (!h.server && incoming) {
            h.server = incoming;
            h.s->AcceptConnection(h.server);
        }
        if (i > 20) usleep(100);
    }
    return connected(h.client) && connected(h.server);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup_once();
    if (!establish()) return 0;
    while (size >= 3) {
        uint8_t target = data[0];
        size_t length = size_t(data[1]) | (size_t(data[2]) << 8);
        data += 3;
        size -= 3;
        if (length > size) length = size;
#ifndef WENDLE_SYSTEM_GNS
        if ((target & 4) && length >= 5) {
            uint32_t counter = uint32_t(data[1]) | (uint32_t(data[2]) << 8) | (uint32_t(data[3]) << 16) |
                               (uint32_t(data[4]) << 24);
            transport_receive_as_peer((target & 1) ? h.client : h.server, data[0] % 3, counter, data + 5,
                                      uint32_t(length - 5));
            data += length;
            size -= length;
            pump(1);
            continue;
        }
#endif
        int fd = (target & 2) ? h.stranger_fd : h.forward_fd;
        sockaddr_in to = loopback_to(h.listen_port);  // the listening endpoint (and the server's connection)
        if ((target & 1) && h.client_known) to = h.client_addr;  // the client's connection
        sendto(fd, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        data += length;
        size -= length;
        pump(2);
    }
    // Whatever survived still works: a message each way.
    if (connected(h.client) && connected(h.server)) {
        h.s->SendMessageToConnection(h.client, "ping", 4, k_nSteamNetworkingSend_Reliable, nullptr);
        h.s->SendMessageToConnection(h.server, "pong", 4, k_nSteamNetworkingSend_Unreliable, nullptr);
    }
    pump(3);
    return 0;
}
