// The match server's networking around the match: options, the listen socket with its poll group,
// connection <-> slot bookkeeping in the status callback, messages dispatched by size, snapshots on a fixed
// cadence (optionally held back for tests), the score sent reliably whenever it changes and to every
// newcomer, and the record file that lets end-to-end tests see what arrived.
#include "server.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "text.h"

// The running server, for the library's status callback (which carries no user pointer).
static Server* running_server = nullptr;

// Microseconds on the monotonic clock, which changes to the wall clock do not move; every server
// time stamp derives from it. For example, 3 s and 250,000,000 ns give 3,000,000 + 250,000 =
// 3,250,000 us.
u64 monotonic_us(void) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (u64)now.tv_sec * 1000000u + (u64)now.tv_nsec / 1000u;
}

// Milliseconds since server_start stored start_us, truncated to u32, so the value wraps after
// about 49.7 days. The due-time checks in server_step and send_delayed_snapshots subtract and test
// the sign, and that test stays right across the wrap.
u32 server_now_ms(const Server* server) { return (u32)((monotonic_us() - server->start_us) / 1000u); }

// One line on standard output with the server time, flushed at once so a watching test sees it.
static void server_log(const Server* server, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void server_log(const Server* server, const char* format, ...) {
    // A null server prints time 0. Otherwise 3045 ms prints as "3.045": whole seconds, then the
    // milliseconds padded to three digits.
    u32 now = server ? server_now_ms(server) : 0;
    printf("[wendle-server %u.%03u] ", now / 1000u, now % 1000u);
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fputc('\n', stdout);
    fflush(stdout);
}

static void record_line(Server* server, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void record_line(Server* server, const char* format, ...) {
    // Without --record there is no file and the line is discarded. Each line is flushed at once,
    // so a test reading the file while the server runs sees it.
    if (!server->record) return;
    va_list args;
    va_start(args, format);
    vfprintf(server->record, format, args);
    va_end(args);
    fputc('\n', server->record);
    fflush(server->record);
}

// Registered in server_start at Warning level, so only the library's warnings and worse reach
// standard output, each tagged with its numeric output type.
static void on_library_debug(ESteamNetworkingSocketsDebugOutputType type, const char* text) {
    printf("[wendle-server] transport (%d): %s\n", (int)type, text);
    fflush(stdout);
}

// One line naming the --fake-* conditions in force, as options, when any is: a match that feels bad on purpose
// should say so where its operator looks.
static void log_fake_network(const Server* server, const FakeNetwork& fake) {
    // The buffer allows 40 bytes per knob. Each knob with a positive value appends " option
    // value", and knobs at zero or below are skipped.
    char text[FAKE_KNOB_COUNT * 40] = "";
    size_t used = 0;
    for (int k = 0; k < FAKE_KNOB_COUNT; ++k) {
        if (fake.values[k] <= 0) continue;
        int n = snprintf(text + used, sizeof(text) - used, " %s %g", FAKE_KNOBS[k].option, (double)fake.values[k]);
        // snprintf returns the length it wanted to write, so after truncation used could pass the
        // buffer's end. The clamp keeps used on the last byte, and a later snprintf then gets size
        // 1 and writes only the terminator.
        if (n > 0) used += (size_t)n;
        if (used >= sizeof(text)) used = sizeof(text) - 1;
    }
    // When no knob is positive, used stays 0 and nothing is logged.
    if (used > 0) server_log(server, "simulating a bad network:%s", text);
}

// ---- Options ---------------------------------------------------------------------------------------------

void default_options(ServerOptions* options) {
    // The zeroing leaves duration 0 (run until a signal), no seed given, no record path, snapshot
    // delay 0 and every fake knob at 0.
    memset(options, 0, sizeof(*options));
    strcpy(options->address, "127.0.0.1");
    options->port = SERVER_PORT;
    options->tick_rate = 62.5f;
    options->ball_limit = DEFAULT_BALL_LIMIT;
    options->bots = MATCH_SLOTS;
    options->round_misses = DEFAULT_ROUND_MISSES;
}

// The %u placeholders are filled in order from the argument list after the text. A placeholder
// added, removed or moved in the text needs the arguments reordered to match.
void print_usage(FILE* out) {
    fprintf(out,
            "Usage: wendle-server [options]\n"
            "The local Wendle match server: up to four players, one paddle each.\n"
            "\n"
            "  --address IP          address to listen on (default 127.0.0.1)\n"
            "  --port N              UDP port, 1..65535 (default %u)\n"
            "  --tick-rate HZ        simulation ticks per second, 1..1000 (default 62.5: a 16 ms step)\n"
            "  --ball-limit N        live balls in play at most, 0..%u (default %u)\n"
            "  --duration SECONDS    stop after this long; 0 runs until SIGINT or SIGTERM (default 0)\n"
            "  --seed N              seed of the ball releases and computer players (default: from the clock)\n"
            "  --bots N              paddles at most that computer players steer while nobody holds\n"
            "                        them, 0..%u (default %u: every free paddle)\n"
            "  --no-bots             no computer players (--bots 0)\n"
            "  --round-misses N      a round ends when one side has missed N balls, 0..%u; 0: rounds\n"
            "                        never end (default %u)\n"
            "  --record FILE         test aid: append one line per received client message\n"
            "  --snapshot-delay MS   test aid: hold every snapshot back this long, 0..%u (default 0)\n"
            "  --fake-loss-send PCT  simulate a bad network: drop this share of datagrams sent, 0..100 (default 0)\n"
            "  --fake-loss-recv PCT  ... and of datagrams received\n"
            "  --fake-lag-send MS    delay every datagram sent this long, 0..5000 (default 0)\n"
            "  --fake-lag-recv MS    ... and every datagram received\n"
            "  --fake-jitter-send MS add a random delay averaging this (at most 4x) to datagrams sent, 0..1000\n"
            "  --fake-jitter-recv MS ... and to datagrams received\n"
            "  --help                show this text\n",
            (unsigned)SERVER_PORT, (unsigned)MAX_BALLS, (unsigned)DEFAULT_BALL_LIMIT, (unsigned)MATCH_SLOTS,
            (unsigned)MATCH_SLOTS, (unsigned)MAX_ROUND_MISSES, (unsigned)DEFAULT_ROUND_MISSES,
            (unsigned)MAX_SNAPSHOT_DELAY_MS);
}

// An unsigned decimal number within [low, high].
static bool parse_unsigned(const char* text, u64 low, u64 high, u64* out) {
    // A leading digit is required because strtoull would otherwise skip whitespace and accept a
    // sign, so "-1" would wrap to a huge value. errno reports overflow, *end rejects trailing
    // characters, and the value must then lie within [low, high].
    if (!text || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long value = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    *out = value;
    return true;
}

// Only a digit or '.' may start the text, so strtod's signs, spaces and words such as "inf" are
// refused before parsing.
static bool parse_rate(const char* text, f32* out) {
    if (!text || !((text[0] >= '0' && text[0] <= '9') || text[0] == '.')) return false;
    char* end = nullptr;
    double value = strtod(text, &end);
    // A NaN fails both comparisons, so the negated range test rejects it along with values outside
    // 1..1000. "62.5" passes; "0.5" and "62.5hz" do not.
    if (*end != '\0' || !(value >= 1.0 && value <= 1000.0)) return false;
    *out = (f32)value;
    return true;
}

OptionsResult parse_options(int argc, char** argv, ServerOptions* options, char* error, u32 error_size) {
    // Defaults come first, so any option left out keeps its default. An option given twice keeps
    // its last value.
    default_options(options);
    error[0] = '\0';
    for (int i = 1; i < argc; ++i) {
        const char* name = argv[i];
        // Help wins at once, even when earlier or later arguments are invalid.
        if (strcmp(name, "--help") == 0 || strcmp(name, "-h") == 0) return OPTIONS_HELP;
        if (strcmp(name, "--no-bots") == 0) {
            options->bots = 0;
            continue;
        }

        // Every other option takes a value, either as "--name=value" or as the next argument.
        char key[32];
        const char* value = nullptr;
        const char* equals = strchr(name, '=');
        // The "--name=value" form is split only when the name part fits in key with its
        // terminator. A longer argument is copied truncated into key and falls through to the
        // unknown-option branch.
        if (equals && (size_t)(equals - name) < sizeof(key)) {
            memcpy(key, name, (size_t)(equals - name));
            key[equals - name] = '\0';
            value = equals + 1;
        } else {
            snprintf(key, sizeof(key), "%s", name);
            // The next argument is taken as the value whatever it looks like, so "--port --bots"
            // gives --port the value "--bots", which then fails to parse.
            if (i + 1 < argc) value = argv[++i];
        }

        u64 number = 0;
        // ok starts false when no value exists. Each branch combines its check with ok, so a
        // missing value reaches the "needs a value" error instead of a parse.
        bool ok = value != nullptr;
        if (strcmp(key, "--address") == 0) {
            SteamNetworkingIPAddr address;
            address.Clear();
            // The text must fit the options buffer, parse as an IP address and carry no port of
            // its own (m_port 0), because the port comes only from --port.
            ok = ok && strlen(value) < sizeof(options->address) &&
                 SteamNetworkingIPAddr_ParseString(&address, value) && address.m_port == 0;
            if (ok) snprintf(options->address, sizeof(options->address), "%s", value);
        } else if (strcmp(key, "--port") == 0) {
            ok = ok && parse_unsigned(value, 1, 65535, &number);
            options->port = (u16)number;
        } else if (strcmp(key, "--tick-rate") == 0) {
            ok = ok && parse_rate(value, &options->tick_rate);
        } else if (strcmp(key, "--ball-limit") == 0) {
            ok = ok && parse_unsigned(value, 0, MAX_BALLS, &number);
            options->ball_limit = (u32)number;
        } else if (strcmp(key, "--duration") == 0) {
            ok = ok && parse_unsigned(value, 0, 1000000, &number);
            options->duration_s = (u32)number;
        } else if (strcmp(key, "--seed") == 0) {
            // The full u64 range is allowed. seed_given tells server_start not to draw a seed from
            // the clock.
            ok = ok && parse_unsigned(value, 0, ~0ull, &number);
            options->seed = number;
            options->seed_given = 1;
        } else if (strcmp(key, "--record") == 0) {
            ok = ok && value[0] != '\0';
            // The pointer refers into argv and is not copied. It is read only when server_start
            // opens the file.
            options->record_path = value;
        } else if (strcmp(key, "--bots") == 0) {
            ok = ok && parse_unsigned(value, 0, MATCH_SLOTS, &number);
            options->bots = (u32)number;
        } else if (strcmp(key, "--round-misses") == 0) {
            ok = ok && parse_unsigned(value, 0, MAX_ROUND_MISSES, &number);
            options->round_misses = (u32)number;
        } else if (strcmp(key, "--snapshot-delay") == 0) {
            ok = ok && parse_unsigned(value, 0, MAX_SNAPSHOT_DELAY_MS, &number);
            options->snapshot_delay_ms = (u32)number;
        } else if (fake_knob_of_option(key) >= 0) {
            // set_fake_knob both checks the value and stores it under the knob's index.
            ok = ok && set_fake_knob(&options->fake, fake_knob_of_option(key), value);
        } else {
            // The whole argument is reported, including any "=value" part.
            snprintf(error, error_size, "unknown option '%s'", name);
            return OPTIONS_INVALID;
        }
        if (!ok) {
            // A non-null value means one was given but rejected; a null value means the option
            // ended the argument list.
            if (value)
                snprintf(error, error_size, "invalid value '%s' for %s", value, key);
            else
                snprintf(error, error_size, "%s needs a value", key);
            return OPTIONS_INVALID;
        }
    }
    return OPTIONS_RUN;
}

// ---- Connections -----------------------------------------------------------------------------------------

static i32 slot_of(const Server* server, HSteamNetConnection connection) {
    // A linear scan of the four slots. The invalid handle never matches, so a free slot, which
    // holds the invalid handle, is never reported for a connection. Returns -1 for a connection
    // that holds no slot.
    for (i32 slot = 0; slot < (i32)MATCH_SLOTS; ++slot)
        if (connection != k_HSteamNetConnection_Invalid && server->slot_connections[slot] == connection) return slot;
    return -1;
}

// A newcomer: the lowest free slot and a SlotMessage, or a refusal when the match is full.
static void admit(Server* server, HSteamNetConnection connection, const char* description) {
    u32 now = server_now_ms(server);
    // The join comes before accepting, so a full match is refused without the connection ever
    // being accepted.
    i32 slot = match_join(&server->match, now);
    if (slot < 0) {
        // The refusal carries REASON_MATCH_FULL and a text the client can show. false means no
        // linger.
        server->sockets->CloseConnection(connection, REASON_MATCH_FULL, "Match is full: four players already", false);
        server_log(server, "refused %s: match is full", description);
        return;
    }
    EResult accepted = server->sockets->AcceptConnection(connection);
    if (accepted != k_EResultOK) {
        // Undoes the join, so the slot does not stay taken with no connection behind it.
        match_leave(&server->match, slot);
        server->sockets->CloseConnection(connection, 0, nullptr, false);
        server_log(server, "could not accept %s (result %d)", description, (int)accepted);
        return;
    }
    // Joining the poll group is what lets receive_messages see this connection's messages.
    server->sockets->SetConnectionPollGroup(connection, server->poll_group);
    server->slot_connections[slot] = connection;
    SlotMessage message = {slot};
    // Reliable and sent first, so the client learns its slot before any score or snapshot reaches
    // it.
    server->sockets->SendMessageToConnection(connection, &message, sizeof(message),
                                             k_nSteamNetworkingSend_ReliableNoNagle, nullptr);
    // The score as it stands, right behind the slot; if joining changed it, everyone gets it next turn.
    ScoreMessage score;
    // Written with the current time, so next_round_ms counts from this moment.
    match_write_score(&server->match, now, &score);
    server->sockets->SendMessageToConnection(connection, &score, sizeof(score), k_nSteamNetworkingSend_ReliableNoNagle,
                                             nullptr);
    server_log(server, "slot %d joined: %s", slot, description);
}

static void on_status_changed(SteamNetConnectionStatusChangedCallback_t* info) {
    // The library's callback carries no user pointer, so the server comes from the global. It is
    // null before server_start sets it and after server_stop clears it, and the callback then does
    // nothing.
    Server* server = running_server;
    if (!server) return;
    HSteamNetConnection connection = info->m_hConn;
    const char* description = info->m_info.m_szConnectionDescription;
    switch (info->m_info.m_eState) {
    case k_ESteamNetworkingConnectionState_Connecting:
        // Only connections that arrived through a listen socket are admitted; any other Connecting
        // report is ignored.
        if (info->m_info.m_hListenSocket != k_HSteamListenSocket_Invalid) admit(server, connection, description);
        break;
    case k_ESteamNetworkingConnectionState_ClosedByPeer:
    case k_ESteamNetworkingConnectionState_ProblemDetectedLocally: {
        char end_text[sizeof info->m_info.m_szEndDebug];
        // The end text comes from the peer. It is passed through clean_peer_text into a buffer of
        // the same size before it reaches the log.
        clean_peer_text(info->m_info.m_szEndDebug, end_text, sizeof end_text);
        // A connection without a slot, such as one refused as full, only gets logged.
        i32 slot = slot_of(server, connection);
        if (slot >= 0) {
            match_leave(&server->match, slot);
            server->slot_connections[slot] = k_HSteamNetConnection_Invalid;
            server_log(server, "slot %d lost: %s, reason %d: %s", slot, description, info->m_info.m_eEndReason,
                       end_text);
        } else {
            server_log(server, "connection ended: %s, reason %d: %s", description, info->m_info.m_eEndReason,
                       end_text);
        }
        // The handle is closed in both cases so the library can release its resources for the
        // connection.
        server->sockets->CloseConnection(connection, 0, nullptr, false);
        break;
    }
    default:
        break;  // Connected is logged as "joined"; state 0 follows our own closes
    }
}

// ---- Messages and snapshots ------------------------------------------------------------------------------

static const char* verdict_name(MessageVerdict verdict) {
    switch (verdict) {
    case VERDICT_ACCEPTED: return "accepted";
    case VERDICT_CLAMPED: return "clamped";
    case VERDICT_STALE: return "stale";
    case VERDICT_INVALID: return "invalid";
    case VERDICT_LEFT: return "left";
    case VERDICT_DROPPED: return "dropped";
    }
    // The enum is an i32, so a value outside the named verdicts reaches here and is recorded as
    // "dropped".
    return "dropped";
}

void server_handle_message(Server* server, HSteamNetConnection connection, const void* data, u32 size) {
    u32 now = server_now_ms(server);
    // A connection that holds no slot gives -1. match_handle_message decides what that means
    // through its verdict.
    i32 slot = slot_of(server, connection);
    MessageVerdict verdict = match_handle_message(&server->match, slot, data, size, now);
    // The fields are copied out with memcpy because data may lie at any address. %.9g prints each
    // f32 with nine significant digits, enough to read back the same value.
    if (size == INPUT_MESSAGE_SIZE && data) {
        InputMessage input;
        memcpy(&input, data, sizeof(input));
        record_line(server, "input slot=%d seq=%u x=%.9g y=%.9g command=%d t_ms=%u verdict=%s", slot, input.sequence,
                    (double)input.x, (double)input.y, input.command, now, verdict_name(verdict));
    } else if (size == LEAVE_MESSAGE_SIZE) {
        record_line(server, "leave slot=%d t_ms=%u verdict=%s", slot, now, verdict_name(verdict));
    } else {
        record_line(server, "other slot=%d size=%u t_ms=%u verdict=%s", slot, size, now, verdict_name(verdict));
    }
    // On a goodbye the slot is already free in the match. Clearing the mapping before the close
    // keeps slot_of from finding this connection again.
    if (verdict == VERDICT_LEFT) {
        server->slot_connections[slot] = k_HSteamNetConnection_Invalid;
        server->sockets->CloseConnection(connection, REASON_LEFT, "Left the match", false);
        server_log(server, "slot %d left the match", slot);
    }
}

static void receive_messages(Server* server) {
    for (;;) {
        SteamNetworkingMessage_t* messages[32];
        // Takes up to 32 messages per call and repeats until the poll group has none left, so
        // every queued message is handled within the same step.
        int count = server->sockets->ReceiveMessagesOnPollGroup(server->poll_group, messages, 32);
        if (count <= 0) break;
        for (int i = 0; i < count; ++i) {
            SteamNetworkingMessage_t* message = messages[i];
            // A negative size becomes 0, so the conversion to u32 cannot wrap into a huge size.
            u32 size = message->m_cbSize < 0 ? 0u : (u32)message->m_cbSize;
            server_handle_message(server, message->m_conn, message->m_pData, size);
            // Each message is released after handling, so its data must not be kept past
            // server_handle_message.
            message->Release();
        }
    }
}

// Sends one round of snapshots: the shared message with each player's own acknowledgement patched in.
static void send_round(Server* server, SnapshotMessage* message, const HSteamNetConnection* connections,
                       const u32* acked) {
    // The same message buffer is reused for each player. Only acked_sequence is changed between
    // sends.
    for (u32 slot = 0; slot < MATCH_SLOTS; ++slot) {
        HSteamNetConnection connection = connections[slot];
        // A held-back round goes only to a player still on the connection it was taken for.
        if (connection == k_HSteamNetConnection_Invalid || server->slot_connections[slot] != connection) continue;
        message->acked_sequence = acked[slot];
        // Unreliable: a lost snapshot is not resent, because the next one replaces it.
        server->sockets->SendMessageToConnection(connection, message, sizeof(*message),
                                                 k_nSteamNetworkingSend_UnreliableNoNagle, nullptr);
    }
}

static void take_snapshots(Server* server, u32 now) {
    u32 acked[MATCH_SLOTS];
    // The acknowledgements are captured together with the snapshot, so a held-back round carries
    // the acks that match its paddles and balls.
    for (u32 slot = 0; slot < MATCH_SLOTS; ++slot) acked[slot] = server->match.players[slot].acked_sequence;
    if (server->options.snapshot_delay_ms == 0) {
        // slot -1 writes the shared part. send_round overwrites acked_sequence for each player.
        match_write_snapshot(&server->match, -1, &server->scratch);
        send_round(server, &server->scratch, server->slot_connections, acked);
        return;
    }
    if (server->delayed_count == DELAYED_SNAPSHOTS) return;  // cannot happen within the delay limit
    // The ring slot just past the last queued round. Were the capacity 8, first 5 and count 3,
    // this gives (5 + 3) % 8 = 0.
    DelayedSnapshot& round = server->delayed[(server->delayed_first + server->delayed_count) % DELAYED_SNAPSHOTS];
    round.due_ms = now + server->options.snapshot_delay_ms;
    // The connections are copied with the round, so send_round can skip any slot whose player
    // changed while the round waited.
    memcpy(round.connections, server->slot_connections, sizeof(round.connections));
    memcpy(round.acked, acked, sizeof(round.acked));
    match_write_snapshot(&server->match, -1, &round.message);
    server->delayed_count += 1;
}

// Whether two score messages tell the same score: the countdown alone runs down by itself and is no news.
static bool same_score(ScoreMessage a, ScoreMessage b) {
    // The parameters are copies, so zeroing the countdown leaves the caller's messages untouched.
    // memcmp works because match_write_score writes every byte, padding included.
    a.next_round_ms = b.next_round_ms = 0;
    return memcmp(&a, &b, sizeof a) == 0;
}

// The score to every player, reliably, when it changed since it was last sent; a round's end or start is
// logged.
static void send_score_if_changed(Server* server, u32 now) {
    ScoreMessage score;
    match_write_score(&server->match, now, &score);
    // An unchanged score, including one whose countdown alone moved, sends nothing.
    if (same_score(score, server->score_sent)) return;
    // Only transitions are logged: entering ROUND_OVER, and leaving it for ROUND_PLAYING.
    if (score.phase == ROUND_OVER && server->score_sent.phase != ROUND_OVER) {
        server_log(server, "round %u over: misses %u %u %u %u, winners 0x%x", score.round, score.misses[0],
                   score.misses[1], score.misses[2], score.misses[3], score.winners);
    } else if (score.phase == ROUND_PLAYING && server->score_sent.phase == ROUND_OVER) {
        server_log(server, "round %u begins", score.round);
    }
    // Stored before sending, so the next step compares against what every connected player was
    // just sent.
    server->score_sent = score;
    for (u32 slot = 0; slot < MATCH_SLOTS; ++slot) {
        HSteamNetConnection connection = server->slot_connections[slot];
        if (connection == k_HSteamNetConnection_Invalid) continue;
        server->sockets->SendMessageToConnection(connection, &score, sizeof(score),
                                                 k_nSteamNetworkingSend_ReliableNoNagle, nullptr);
    }
}

static void send_delayed_snapshots(Server* server, u32 now) {
    // Rounds are queued with due = now + one fixed delay, and now does not go back, so they fall
    // due in queue order. The loop stops at the first round not yet due.
    while (server->delayed_count > 0) {
        DelayedSnapshot& round = server->delayed[server->delayed_first];
        // A signed difference, so the comparison stays right when the millisecond clock wraps.
        if ((i32)(now - round.due_ms) < 0) break;
        send_round(server, &round.message, round.connections, round.acked);
        server->delayed_first = (server->delayed_first + 1) % DELAYED_SNAPSHOTS;
        server->delayed_count -= 1;
    }
}

// ---- Lifecycle -------------------------------------------------------------------------------------------

bool server_start(Server* server, const ServerOptions& options) {
    // Zeroing makes every connection, listen socket and poll group handle the library's invalid
    // value of 0. It also leaves sockets null, and server_stop checks that.
    memset(server, 0, sizeof(*server));
    server->options = options;
    server->start_us = monotonic_us();
    // Without --seed the seed mixes the monotonic start time with the wall clock shifted left by
    // 20 bits. The seed is logged below, so a run can be repeated with --seed.
    if (!options.seed_given) server->options.seed = server->start_us ^ ((u64)time(nullptr) << 20);

    if (options.record_path) {
        // Append mode, so several runs can add to the same record file.
        server->record = fopen(options.record_path, "a");
        if (!server->record) {
            fprintf(stderr, "wendle-server: cannot open record file '%s': %s\n", options.record_path, strerror(errno));
            return false;
        }
    }

    SteamNetworkingErrMsg error = "";
    if (!GameNetworkingSockets_Init(nullptr, error)) {
        fprintf(stderr, "wendle-server: cannot start the networking library: %s\n", error);
        return false;
    }
    SteamNetworkingUtils_LibV4()->SetDebugOutputFunction(k_ESteamNetworkingSocketsDebugOutputType_Warning,
                                                         on_library_debug);
    server->sockets = SteamNetworkingSockets_LibV12();
    // The --fake-* conditions are applied before the listen socket exists, so they cover every
    // connection.
    if (!apply_fake_network(options.fake)) {
        fprintf(stderr, "wendle-server: the networking library refused the --fake-* values\n");
        return false;
    }

    SteamNetworkingIPAddr address;
    address.Clear();
    // The address was checked in parse_options; the port is set separately from --port.
    SteamNetworkingIPAddr_ParseString(&address, options.address);
    address.m_port = options.port;
    // Accepted connections inherit these: the status callback, and a send rate well above four players'
    // snapshot streams (30 x 9,656 bytes a second each), so a library with a lower default cap never queues them.
    SteamNetworkingConfigValue_t listen_options[3];
    listen_options[0].SetPtr(k_ESteamNetworkingConfig_Callback_ConnectionStatusChanged, (void*)on_status_changed);
    listen_options[1].SetInt32(k_ESteamNetworkingConfig_SendRateMin, SEND_RATE_BYTES_PER_S);
    listen_options[2].SetInt32(k_ESteamNetworkingConfig_SendRateMax, SEND_RATE_BYTES_PER_S);
    // Set before the listen socket exists, so the status callback finds the server for the first
    // connection. It is cleared again if listening fails.
    running_server = server;
    server->listen_socket = server->sockets->CreateListenSocketIP(address, 3, listen_options);
    if (server->listen_socket == k_HSteamListenSocket_Invalid) {
        fprintf(stderr, "wendle-server: cannot listen on %s port %u\n", options.address, (unsigned)options.port);
        running_server = nullptr;
        return false;
    }
    server->poll_group = server->sockets->CreatePollGroup();

    MatchConfig config = {};
    // One tick's step in seconds: 62.5 Hz gives 0.016 s.
    config.dt = 1.0f / options.tick_rate;
    config.ball_limit = options.ball_limit;
    config.seed = server->options.seed;
    config.bot_limit = options.bots;
    config.round_misses = options.round_misses;
    // Match time starts at 0, the same origin as server_now_ms.
    match_init(&server->match, config, 0);
    // Seeds score_sent with the starting score, so the first step sends nothing unless something
    // has changed.
    match_write_score(&server->match, 0, &server->score_sent);
    // The first tick is due at once.
    server->next_tick_us = server->start_us;
    server->next_snapshot_ms = 0;
    log_fake_network(server, options.fake);
    server_log(server, "listening on %s port %u: tick %g Hz, ball limit %u, seed %llu, bots %u, round misses %u",
               options.address, (unsigned)options.port, (double)options.tick_rate, options.ball_limit,
               (unsigned long long)server->options.seed, options.bots, options.round_misses);
    return true;
}

u64 server_step(Server* server) {
    // Messages are handled before the ticks, so reports accepted now move paddles in this step's
    // ticks. RunCallbacks then delivers connects and disconnects.
    receive_messages(server);
    server->sockets->RunCallbacks();

    // The tick length in microseconds: 62.5 Hz gives 16,000 us. It is at least 1, so the schedule
    // always advances.
    u64 tick_us = (u64)(1000000.0 / (double)server->options.tick_rate);
    if (tick_us == 0) tick_us = 1;
    u64 now_us = monotonic_us();
    u32 ran = 0;
    // Runs every tick that is owed, at most MAX_TICK_CATCH_UP per step. Each tick gets the current
    // time in ms, not its scheduled time.
    while (now_us >= server->next_tick_us && ran < MAX_TICK_CATCH_UP) {
        match_tick(&server->match, server_now_ms(server));
        server->next_tick_us += tick_us;
        ran += 1;
    }
    // When still behind after the catch-up, the missed ticks are dropped and the schedule restarts
    // from now.
    if (now_us >= server->next_tick_us) server->next_tick_us = now_us + tick_us;  // too far behind: skip ahead

    u32 now = server_now_ms(server);
    send_score_if_changed(server, now);
    // Snapshots follow their own SNAPSHOT_INTERVAL_MS cadence, apart from the tick rate.
    if ((i32)(now - server->next_snapshot_ms) >= 0) {
        take_snapshots(server, now);
        server->next_snapshot_ms += SNAPSHOT_INTERVAL_MS;
        // After falling more than one interval behind, the cadence restarts from now, so no burst
        // of snapshots follows.
        if ((i32)(now - server->next_snapshot_ms) >= 0) server->next_snapshot_ms = now + SNAPSHOT_INTERVAL_MS;
    }
    // Runs after take_snapshots, so a held-back round is sent in the first step at or after its
    // due time.
    send_delayed_snapshots(server, now);

    now_us = monotonic_us();
    // Microseconds until the next tick is due, or 0 when it is due already.
    return server->next_tick_us > now_us ? server->next_tick_us - now_us : 0;
}

void server_stop(Server* server) {
    // A server whose start failed before the library was opened has no sockets and nothing to
    // close.
    if (!server->sockets) return;
    // Each held slot is closed with REASON_SHUTDOWN and freed in the match.
    for (i32 slot = 0; slot < (i32)MATCH_SLOTS; ++slot) {
        HSteamNetConnection connection = server->slot_connections[slot];
        if (connection == k_HSteamNetConnection_Invalid) continue;
        server->sockets->CloseConnection(connection, REASON_SHUTDOWN, "Server shutting down", false);
        server->slot_connections[slot] = k_HSteamNetConnection_Invalid;
        match_leave(&server->match, slot);
        server_log(server, "slot %d closed: server shutting down", slot);
    }
    // Gives the library a turn to process the closes just issued before the listen socket and poll
    // group go away.
    server->sockets->RunCallbacks();
    if (server->listen_socket != k_HSteamListenSocket_Invalid) server->sockets->CloseListenSocket(server->listen_socket);
    if (server->poll_group != k_HSteamNetPollGroup_Invalid) server->sockets->DestroyPollGroup(server->poll_group);
    server->listen_socket = k_HSteamListenSocket_Invalid;
    server->poll_group = k_HSteamNetPollGroup_Invalid;
    if (server->record) fclose(server->record);
    server->record = nullptr;
    // Cleared so a status callback arriving after this finds no server and returns.
    running_server = nullptr;
    server_log(server, "stopped");
}
