// wendle-server: the local match server. Parses options, runs the server loop until SIGINT, SIGTERM or the
// --duration runs out, then closes every connection with a reason. Exit codes: 0 after a clean stop,
// 1 when the server cannot start, 2 for invalid options.
#include <signal.h>
#include <time.h>

#include "server.h"

static volatile sig_atomic_t stop_requested = 0;

static void on_stop_signal(int) { stop_requested = 1; }

// The server record is large (held-back snapshots), so it lives outside the stack.
static Server server;

int main(int argc, char** argv) {
    ServerOptions options;
    char error[256];
    switch (parse_options(argc, argv, &options, error, sizeof(error))) {
    case OPTIONS_HELP:
        print_usage(stdout);
        return 0;
    case OPTIONS_INVALID:
        fprintf(stderr, "wendle-server: %s\n", error);
        fprintf(stderr, "Try 'wendle-server --help'.\n");
        return 2;
    case OPTIONS_RUN:
        break;
    }

    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    if (!server_start(&server, options)) return 1;
    u64 end_us = options.duration_s ? server.start_us + (u64)options.duration_s * 1000000u : 0;
    while (!stop_requested && (end_us == 0 || monotonic_us() < end_us)) {
        u64 wait_us = server_step(&server);
        // The transport has no thread of its own: come back at least every millisecond to keep it moving.
        if (wait_us > 1000) wait_us = 1000;
        timespec pause = {0, (long)wait_us * 1000};
        nanosleep(&pause, nullptr);
    }
    server_stop(&server);
    return 0;
}
