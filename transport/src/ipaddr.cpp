// SteamNetworkingIPAddr text conversion: parsing "a.b.c.d[:port]", "[v6]:port" and bare IPv6, and printing
// dotted IPv4 or RFC 5952 IPv6. A text that does not parse leaves the address all zero, as the real library does.
#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "wendle_gns/steam/isteamnetworkingutils.h"

namespace {

// The leading digits, at most 65535; whatever follows them is ignored ("12x" is 12) and no digits is port 0,
// which is how the real library reads a port.
bool parse_port(const char* text, uint16* port) {
    unsigned long value = 0;
    for (const char* c = text; *c >= '0' && *c <= '9'; c++) {
        value = value * 10 + unsigned(*c - '0');
        if (value > 65535) return false;
    }
    *port = uint16(value);
    return true;
}

bool parse_v4(const char* text, SteamNetworkingIPAddr* addr, uint16 port) {
    in_addr a;
    if (inet_pton(AF_INET, text, &a) != 1) return false;
    addr->SetIPv4(ntohl(a.s_addr), port);
    return true;
}

bool parse_v6(const char* text, SteamNetworkingIPAddr* addr, uint16 port) {
    in6_addr a;
    if (inet_pton(AF_INET6, text, &a) != 1) return false;
    addr->SetIPv6(a.s6_addr, port);  // ::ffff:a.b.c.d lands v4-mapped, so it reads back as IPv4
    return true;
}

bool parse(SteamNetworkingIPAddr* addr, const char* text) {
    while (*text == ' ' || *text == '\t') text++;
    char buf[SteamNetworkingIPAddr::k_cchMaxString * 2];
    size_t len = strlen(text);
    if (len == 0 || len >= sizeof(buf)) return false;
    memcpy(buf, text, len + 1);

    if (buf[0] == '[') {
        char* close = strchr(buf, ']');
        if (!close) return false;
        *close = 0;
        uint16 port = 0;
        if (close[1] == ':') {
            if (!parse_port(close + 2, &port)) return false;
        } else if (close[1] != 0) {
            return false;
        }
        return parse_v6(buf + 1, addr, port);
    }
    char* first_colon = strchr(buf, ':');
    if (!first_colon) return parse_v4(buf, addr, 0);
    if (strchr(first_colon + 1, ':')) return parse_v6(buf, addr, 0);  // bare IPv6, no port
    *first_colon = 0;
    uint16 port = 0;
    if (!parse_port(first_colon + 1, &port)) return false;
    return parse_v4(buf, addr, port);
}

}  // namespace

bool SteamNetworkingIPAddr_ParseString(SteamNetworkingIPAddr* pAddr, const char* pszStr) {
    if (!pAddr) return false;
    SteamNetworkingIPAddr parsed;
    parsed.Clear();
    if (!pszStr || !parse(&parsed, pszStr)) {
        pAddr->Clear();
        return false;
    }
    *pAddr = parsed;
    return true;
}

void SteamNetworkingIPAddr_ToString(const SteamNetworkingIPAddr* pAddr, char* buf, size_t cbBuf, bool bWithPort) {
    if (!buf || cbBuf == 0) return;
    if (!pAddr) {
        buf[0] = 0;
        return;
    }
    char host[INET6_ADDRSTRLEN] = "";
    if (pAddr->IsIPv4()) {
        snprintf(host, sizeof(host), "%u.%u.%u.%u", pAddr->m_ipv4.m_ip[0], pAddr->m_ipv4.m_ip[1],
                 pAddr->m_ipv4.m_ip[2], pAddr->m_ipv4.m_ip[3]);
        if (bWithPort)
            snprintf(buf, cbBuf, "%s:%u", host, unsigned(pAddr->m_port));
        else
            snprintf(buf, cbBuf, "%s", host);
        return;
    }
    in6_addr a;
    memcpy(a.s6_addr, pAddr->m_ipv6, sizeof(a.s6_addr));
    inet_ntop(AF_INET6, &a, host, sizeof(host));
    if (bWithPort)
        snprintf(buf, cbBuf, "[%s]:%u", host, unsigned(pAddr->m_port));
    else
        snprintf(buf, cbBuf, "%s", host);
}
