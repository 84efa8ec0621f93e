// The match server the player names on the command line, `wendle [HOST[:PORT]]`: the argument is checked
// and resolved once, before any window opens. Our transport speaks IPv4 only, so a name counts as resolved
// only when the system resolver gives it an IPv4 address (the first one is used).
#pragma once
#include "types.h"

enum { SERVER_TEXT_SIZE = 64 };

struct ServerEndpoint {
    u32 ipv4;                     // host byte order
    u16 port;                     // 1..65535
    char text[SERVER_TEXT_SIZE];  // "HOST:PORT" with HOST as the player wrote it, for messages and the margin
};

enum ArgsResult : i32 { ARGS_RUN = 0, ARGS_HELP = 1, ARGS_INVALID = 2 };

// The local match server that `make play` starts: 127.0.0.1 on the protocol's port.
ServerEndpoint default_endpoint(void);

// Reads the client's command line into `endpoint`: no argument gives default_endpoint(); "--help" (or
// "-h") anywhere asks for the usage; one HOST[:PORT] is resolved through getaddrinfo. ARGS_INVALID leaves
// one line (no newline) in `error` saying what was wrong: an unknown option, extra arguments, an empty
// host, a port outside 1..65535, a name that does not resolve or resolves to IPv6 addresses only.
ArgsResult parse_client_args(int argc, char** argv, ServerEndpoint* endpoint, char* error, u32 error_size);

// The usage text for --help.
const char* client_usage(void);
