// Command-line parsing and name resolution for the match server's endpoint. HOST may be an IPv4 address or
// a name; "[...]" brackets and a HOST with several colons are taken as IPv6 literals, which resolve but
// offer no IPv4 address and so are refused with that reason rather than as a bad port.
#include "endpoint.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "protocol.h"

ServerEndpoint default_endpoint(void) {
    ServerEndpoint endpoint = {};
    endpoint.ipv4 = 0x7f000001;  // 127.0.0.1
    endpoint.port = (u16)SERVER_PORT;
    snprintf(endpoint.text, sizeof endpoint.text, "127.0.0.1:%u", (unsigned)SERVER_PORT);
    return endpoint;
}

const char* client_usage(void) {
    return "Usage: wendle [HOST[:PORT]]\n"
           "Plays Wendle in a window against the match server at HOST, an IPv4 address or a name,\n"
           "on UDP port PORT (default 12234). Without HOST: the local server, 127.0.0.1:12234.\n"
           "\n"
           "  --help   show this text\n";
}

// A decimal port, 1..65535, digits only.
static bool parse_port(const char* text, u16* port) {
    if (!text[0] || strlen(text) > 5) return false;
    u32 value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + (u32)(*c - '0');
    }
    if (value < 1 || value > 65535) return false;
    *port = (u16)value;
    return true;
}

// The first IPv4 address of `host`; false with the reason in `error` otherwise.
static bool resolve_ipv4(const char* host, u32* ipv4, char* error, u32 error_size) {
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;  // both families, so an IPv6-only name can be told from an unknown one
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    int status = getaddrinfo(host, nullptr, &hints, &found);
    if (status != 0) {
        snprintf(error, error_size, "Unable to resolve server '%s': %s", host, gai_strerror(status));
        return false;
    }
    bool ok = false;
    for (const addrinfo* a = found; a && !ok; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
        *ipv4 = ntohl(((const sockaddr_in*)a->ai_addr)->sin_addr.s_addr);
        ok = true;
    }
    freeaddrinfo(found);
    if (!ok) snprintf(error, error_size, "Server '%s' has no IPv4 address; Wendle connects over IPv4 only", host);
    return ok;
}

ArgsResult parse_client_args(int argc, char** argv, ServerEndpoint* endpoint, char* error, u32 error_size) {
    *endpoint = default_endpoint();
    error[0] = '\0';
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) return ARGS_HELP;
    }
    if (argc < 2) return ARGS_RUN;
    const char* arg = argv[1];
    if (argc > 2) {
        snprintf(error, error_size, "Too many arguments: wendle takes at most one, the server as HOST[:PORT]");
        return ARGS_INVALID;
    }
    if (arg[0] == '-') {
        snprintf(error, error_size, "Unknown option '%s'; try 'wendle --help'", arg);
        return ARGS_INVALID;
    }

    // Split HOST and PORT: "[v6]:port", "host:port", "host", or a bare IPv6 literal (several colons).
    const char* host_start = arg;
    size_t host_length = strlen(arg);
    const char* port_text = nullptr;
    const char* colon = strchr(arg, ':');
    if (arg[0] == '[') {
        const char* close = strchr(arg, ']');
        if (!close || (close[1] != '\0' && close[1] != ':')) {
            snprintf(error, error_size, "Invalid server '%s': expected HOST[:PORT]", arg);
            return ARGS_INVALID;
        }
        host_start = arg + 1;
        host_length = (size_t)(close - host_start);
        if (close[1] == ':') port_text = close + 2;
    } else if (colon && !strchr(colon + 1, ':')) {
        host_length = (size_t)(colon - arg);
        port_text = colon + 1;
    }
    if (host_length == 0) {
        snprintf(error, error_size, "Invalid server '%s': no host before the port", arg);
        return ARGS_INVALID;
    }
    u16 port = (u16)SERVER_PORT;
    if (port_text && !parse_port(port_text, &port)) {
        snprintf(error, error_size, "Invalid port '%s' in '%s': expected a number from 1 to 65535", port_text, arg);
        return ARGS_INVALID;
    }
    char host[SERVER_TEXT_SIZE];
    int text_length = snprintf(endpoint->text, sizeof endpoint->text, "%.*s:%u", (int)host_length, host_start,
                               (unsigned)port);
    if (text_length < 0 || (size_t)text_length >= sizeof endpoint->text) {
        *endpoint = default_endpoint();
        snprintf(error, error_size, "Invalid server '%.40s...': the name is too long", arg);
        return ARGS_INVALID;
    }
    memcpy(host, host_start, host_length);
    host[host_length] = '\0';
    if (!resolve_ipv4(host, &endpoint->ipv4, error, error_size)) {
        *endpoint = default_endpoint();
        return ARGS_INVALID;
    }
    endpoint->port = port;
    return ARGS_RUN;
}
