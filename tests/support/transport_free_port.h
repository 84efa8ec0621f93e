// Listening on a free port, of 127.0.0.1 unless told otherwise. The library refuses port 0 ("Must specify local
// port."), so the kernel names a port first (a UDP socket bound to port 0 of 127.0.0.1, read back and closed) and
// the listen socket takes it; should another program take it in between, it tries again. Header-only so
// benchmarks and fuzz targets share it.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gns.h"

// A UDP port on 127.0.0.1 that was free a moment ago; 0 if the kernel gave none.
inline uint16_t free_udp_port() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// A listen socket on `address` (text without a port: 127.0.0.1, or 0.0.0.0 or :: for every interface) at a free
// port (written to `port`), or 0 after 20 failed attempts.
inline HSteamListenSocket listen_on_free_port(ISteamNetworkingSockets* sockets, int option_count,
                                              const SteamNetworkingConfigValue_t* options, uint16_t* port,
                                              const char* address_text = "127.0.0.1") {
    SteamNetworkingIPAddr address;
    if (!SteamNetworkingIPAddr_ParseString(&address, address_text)) return k_HSteamListenSocket_Invalid;
    for (int attempt = 0; attempt < 20; attempt++) {
        uint16_t candidate = free_udp_port();
        if (candidate == 0) continue;
        address.m_port = candidate;
        HSteamListenSocket s = sockets->CreateListenSocketIP(address, option_count, options);
        if (s == k_HSteamListenSocket_Invalid) continue;
        if (port) *port = candidate;
        return s;
    }
    return k_HSteamListenSocket_Invalid;
}
