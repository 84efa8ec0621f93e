// ISteamNetworkingSockets over ENet: connections, listen sockets, poll groups, status callbacks and time-outs.
// No service thread: every API call pumps all ENet hosts on the caller's thread and each send is flushed at once;
// small reliable messages also go out as redundant copies so a goodbye survives loss (see send_reliable_frame).
#include <arpa/inet.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "wendle_gns/steam/steamnetworkingsockets.h"
#include "wendle_gns/transport_stats.h"

static_assert(sizeof(SteamNetworkingIPAddr) == 18, "SteamNetworkingIPAddr layout");
static_assert(sizeof(SteamNetworkingIdentity) == 136, "SteamNetworkingIdentity layout");
static_assert(sizeof(SteamNetConnectionInfo_t) == 696, "SteamNetConnectionInfo_t layout");
static_assert(sizeof(SteamNetConnectionStatusChangedCallback_t) == 704, "callback layout");
static_assert(sizeof(SteamNetworkingMessage_t) == 216, "SteamNetworkingMessage_t layout");
static_assert(sizeof(SteamNetworkingConfigValue_t) == 16, "SteamNetworkingConfigValue_t layout");

namespace wt {
namespace {

// ---- Wire framing inside ENet packets --------------------------------------------------------------------
//
// channel 0, reliable:     kind u8 | reliable index u32 | (APP*: message number u32 | data) (CLOSE: reason u32 | text)
// channel 1, unreliable:   message number u32 | data
// channel 2, unsequenced:  redundant copies of channel-0 frames, and CLOSE_NOW (kind | 0 u32 | reason u32 | text)
// Numbers are little endian. Message numbers travel as their low 32 bits and are widened by the receiver.
enum Channel : uint8_t { CH_RELIABLE = 0, CH_UNRELIABLE = 1, CH_COPIES = 2, CHANNEL_COUNT = 3 };
// KIND_APP_UNRELIABLE: an unreliable message too large to risk as a burst of fragments, sent reliably like the
// real library does above 16,500 bytes, and delivered as unreliable (so the staleness rule still applies).
enum FrameKind : uint8_t { KIND_APP = 1, KIND_ACCEPT = 2, KIND_CLOSE = 3, KIND_CLOSE_NOW = 4, KIND_APP_UNRELIABLE = 5 };

const size_t RELIABLE_HEADER = 5;
const size_t NUMBER_SIZE = 4;
const size_t MAX_FRAME = k_cbMaxSteamNetworkingSocketsMessageSizeSend + RELIABLE_HEADER + NUMBER_SIZE;
// Each copy is its own datagram: five independent chances at 20% loss fail together once in 3,000.
const int REDUNDANT_COPIES = 4;
const int CLOSE_NOW_COPIES = 3;
const size_t REDUNDANT_MAX_FRAME = 256;
const size_t MAX_UNRELIABLE_FRAGMENTED = 16500;

const size_t LISTEN_PEER_COUNT = 256;
const size_t MAX_CONNECTIONS = 8191;
const int64_t CHALLENGE_INTERVAL_USEC = 250 * 1000;
// ENet backs its handshake off from 500 ms, doubling; under heavy loss we start it over instead, every second.
const int64_t CONNECT_RETRY_USEC = 1000 * 1000;
const int64_t COOKIE_FRESH_USEC = 15 * 1000 * 1000;
const int64_t FIN_WAIT_USEC = 2 * 1000 * 1000;
const int INFO_FLAGS = k_nSteamNetworkConnectionInfoFlags_Unauthenticated | k_nSteamNetworkConnectionInfoFlags_Unencrypted;

const char* const TEXT_CONNECT_TIMEOUT = "Timed out attempting to connect";
const char* const TEXT_ACCEPT_TIMEOUT = "App didn't accept or close incoming connection in time";
const char* const TEXT_DROPPED = "Connection dropped";
const char* const TEXT_REMOTE_CLOSED = "The remote host closed the connection";

void put_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
uint32_t get_le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// ---- Records ---------------------------------------------------------------------------------------------

struct ListenSocket;
struct PollGroup;

struct Queued {
    uint64_t arrival;  // global arrival order, so poll groups can merge connections
    SteamNetworkingMessage_t* msg;
};

struct Unsent {  // a message sent while still Connecting, transmitted once Connected
    bool reliable;
    int64_t number;
    std::vector<uint8_t> data;
};

struct Connection {
    HSteamNetConnection handle = 0;
    ListenSocket* listener = nullptr;  // set for connections accepted on a listen socket
    HSteamListenSocket listen_handle = 0;
    ENetHost* own_host = nullptr;  // our socket, for connections we initiated
    ENetPeer* peer = nullptr;      // null before the ENet connect and once ENet let go of it
    ENetAddress enet_address = {};
    bool sendable = false;  // an IPv4 address and port we can send to
    SteamNetworkingIPAddr remote = {};
    ESteamNetworkingConnectionState state = k_ESteamNetworkingConnectionState_None;
    bool peer_confirmed = false;  // the description shows "invalid@" until the peer has answered
    bool app_closed = false;      // handle freed; only ENet's farewell is still running
    int end_reason = 0;
    char end_debug[k_cchSteamNetworkingMaxConnectionCloseReason] = "";
    std::string name;
    int64_t user_data = -1;
    ConfigTable config;

    int64_t created_usec = 0;
    int64_t last_recv_usec = 0;
    int64_t next_challenge_usec = 0;
    int64_t linger_deadline_usec = 0;
    uint32_t cookie = 0;
    int64_t cookie_usec = 0;
    bool connect_sent = false;
    int64_t connect_sent_usec = 0;

    int64_t next_message_number = 1;
    uint32_t next_send_reliable = 1;
    uint32_t next_recv_reliable = 1;
    int64_t newest_number_seen = 0;
    int64_t newest_unreliable = 0;

    std::deque<Queued> inbox;
    PollGroup* group = nullptr;
    std::vector<Unsent> unsent;
    size_t pending_bytes = 0;  // unsent plus everything ENet still holds for this connection
};

struct ListenSocket {
    HSteamListenSocket handle = 0;
    ENetHost* host = nullptr;
    ConfigTable config;
    SteamNetworkingIPAddr bound = {};
    bool half_open_added = false;  // an ENet connect was let through: bound its handshake time
};

struct PollGroup {
    HSteamNetPollGroup handle = 0;
    std::vector<Connection*> members;
};

struct QueuedCallback {
    FnSteamNetConnectionStatusChanged fn;
    SteamNetConnectionStatusChangedCallback_t data;
};

struct Library {
    bool initialized = false;
    std::unordered_map<HSteamNetConnection, Connection*> connections;
    std::vector<Connection*> lingering;
    std::unordered_map<HSteamListenSocket, ListenSocket*> listen_sockets;
    std::unordered_map<HSteamNetPollGroup, PollGroup*> poll_groups;
    std::vector<QueuedCallback> callbacks;
    uint64_t arrival_counter = 0;
    uint32_t next_listen_index = 0;
    uint32_t next_group_index = 0;
    std::mt19937_64 rng;
    uint64_t cookie_secret = 0;
    TransportDropCounts drops = {};
};

// Never destroyed: applications (the game client among them) may exit without GameNetworkingSockets_Kill, and
// their open connections must stay reachable rather than be cut loose by static destructors at exit.
Library& lib = *new Library;

// The host being serviced right now, for the receive hook: exactly one of the two is set.
struct Servicing {
    ListenSocket* listener;
    Connection* conn;
};
Servicing servicing = {nullptr, nullptr};

// ---- Small helpers ---------------------------------------------------------------------------------------

Connection* find_connection(HSteamNetConnection h) {
    auto it = lib.connections.find(h);
    return it == lib.connections.end() ? nullptr : it->second;
}

bool is_live(const Connection* c) {
    return c->state == k_ESteamNetworkingConnectionState_Connecting ||
           c->state == k_ESteamNetworkingConnectionState_Connected;
}

const ConfigTable* parent_config(const Connection* c) { return c->listener ? &c->listener->config : nullptr; }
int64_t timeout_initial_usec(const Connection* c) {
    return config_int(CFG_TIMEOUT_INITIAL, &c->config, parent_config(c)) * 1000;
}
int64_t timeout_connected_usec(const Connection* c) {
    return config_int(CFG_TIMEOUT_CONNECTED, &c->config, parent_config(c)) * 1000;
}

ENetHost* host_of(const Connection* c) { return c->own_host ? c->own_host : c->listener->host; }

HSteamNetConnection new_connection_handle() {
    for (;;) {
        uint32_t h = uint32_t(lib.rng());
        if ((h & 0xFFFF) == 0 || (h >> 16) == 0 || lib.connections.count(h)) continue;
        bool lingering = false;
        for (Connection* c : lib.lingering) lingering = lingering || c->handle == h;
        if (!lingering) return h;
    }
}

void describe(const Connection* c, char* out, size_t size) {
    char addr[SteamNetworkingIPAddr::k_cchMaxString];
    c->remote.ToString(addr, sizeof(addr), true);
    int n = snprintf(out, size, "#%u UDP %s%s", c->handle, c->peer_confirmed ? "" : "invalid@", addr);
    if (!c->name.empty() && n > 0 && size_t(n) < size) snprintf(out + n, size - size_t(n), " '%s'", c->name.c_str());
}

// One diagnostic line about a connection: "[<description>] <text>".
void conn_line(const Connection* c, ESteamNetworkingSocketsDebugOutputType type, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void conn_line(const Connection* c, ESteamNetworkingSocketsDebugOutputType type, const char* format, ...) {
    if (!debug_wanted(type)) return;
    char desc[k_cchSteamNetworkingMaxConnectionDescription];
    describe(c, desc, sizeof(desc));
    char text[768];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    debug_line(type, "[%s] %s", desc, text);
}

void set_end(Connection* c, int reason, const char* text) {
    c->end_reason = reason;
    snprintf(c->end_debug, sizeof(c->end_debug), "%s", text ? text : "");
}

void fill_info(const Connection* c, SteamNetConnectionInfo_t* info) {
    memset(info, 0, sizeof(*info));
    info->m_identityRemote.SetIPAddr(c->remote);
    info->m_nUserData = c->user_data;
    info->m_hListenSocket = c->listen_handle;
    info->m_addrRemote = c->remote;
    info->m_eState = c->state;
    info->m_eEndReason = c->end_reason;
    memcpy(info->m_szEndDebug, c->end_debug, sizeof(info->m_szEndDebug));
    describe(c, info->m_szConnectionDescription, sizeof(info->m_szConnectionDescription));
    info->m_nFlags = INFO_FLAGS;
}

// Queues the status callback in force right now, if any, for delivery by RunCallbacks.
void post_status(Connection* c, ESteamNetworkingConnectionState old_state) {
    auto fn = reinterpret_cast<FnSteamNetConnectionStatusChanged>(
        config_ptr(CFG_STATUS_CALLBACK, &c->config, parent_config(c)));
    if (!fn) return;
    QueuedCallback q;
    q.fn = fn;
    memset(&q.data, 0, sizeof(q.data));
    q.data.m_hConn = c->handle;
    fill_info(c, &q.data.m_info);
    q.data.m_eOldState = old_state;
    lib.callbacks.push_back(q);
}

void set_state(Connection* c, ESteamNetworkingConnectionState state) {
    ESteamNetworkingConnectionState old_state = c->state;
    c->state = state;
    post_status(c, old_state);
}

// Forgets the ENet peer once ENet has reset it (or right away when `force`), so a reused slot never maps to us.
void detach_peer_if_reset(Connection* c) {
    if (c->peer && c->peer->state == ENET_PEER_STATE_DISCONNECTED) {
        c->peer->data = nullptr;
        c->peer = nullptr;
    }
}

void reset_peer(Connection* c) {
    if (!c->peer) return;
    c->peer->data = nullptr;
    enet_peer_reset(c->peer);
    c->peer = nullptr;
}

// ---- Sending ---------------------------------------------------------------------------------------------

void on_packet_freed(ENetPacket* packet) {
    Connection* c = static_cast<Connection*>(packet->userData);
    c->pending_bytes -= packet->dataLength;
}

ENetPacket* new_packet(Connection* c, size_t size, uint32_t flags) {
    ENetPacket* p = enet_packet_create(nullptr, size, flags);
    if (!p) return nullptr;
    p->userData = c;
    p->freeCallback = on_packet_freed;
    c->pending_bytes += size;
    return p;
}

bool send_packet(Connection* c, uint8_t channel, ENetPacket* p) {
    if (!c->peer || enet_peer_send(c->peer, channel, p) < 0) {
        enet_packet_destroy(p);
        return false;
    }
    enet_host_flush(host_of(c));  // no Nagle wait: every send leaves at once
    return true;
}

void send_copies(Connection* c, const uint8_t* frame, size_t size, int copies) {
    for (int i = 0; i < copies; i++) {
        ENetPacket* p = new_packet(c, size, ENET_PACKET_FLAG_UNSEQUENCED);
        if (!p) return;
        memcpy(p->data, frame, size);
        send_packet(c, CH_COPIES, p);  // flushed one by one: each copy is its own datagram
    }
}

// A reliable frame through ENet, plus redundant copies when small. The copies need no acks and no later
// service call, which is what lets a goodbye arrive although the sender stops calling in right after it.
// The receiver takes whichever arrives first, by reliable index, and drops the rest.
bool send_reliable_frame(Connection* c, uint8_t kind, int64_t number, const void* body, size_t body_size) {
    bool numbered = kind == KIND_APP || kind == KIND_APP_UNRELIABLE;
    size_t size = RELIABLE_HEADER + (numbered ? NUMBER_SIZE : 0) + body_size;
    ENetPacket* p = new_packet(c, size, ENET_PACKET_FLAG_RELIABLE);
    if (!p) return false;
    p->data[0] = kind;
    put_le32(p->data + 1, c->next_send_reliable++);
    size_t at = RELIABLE_HEADER;
    if (numbered) {
        put_le32(p->data + at, uint32_t(number));
        at += NUMBER_SIZE;
    }
    if (body_size) memcpy(p->data + at, body, body_size);
    if (size <= REDUNDANT_MAX_FRAME) {
        uint8_t copy[REDUNDANT_MAX_FRAME];
        memcpy(copy, p->data, size);
        if (!send_packet(c, CH_RELIABLE, p)) return false;
        send_copies(c, copy, size, REDUNDANT_COPIES);
        return true;
    }
    return send_packet(c, CH_RELIABLE, p);
}

bool send_unreliable_frame(Connection* c, int64_t number, const void* body, size_t body_size) {
    if (body_size > MAX_UNRELIABLE_FRAGMENTED) return send_reliable_frame(c, KIND_APP_UNRELIABLE, number, body, body_size);
    // UNRELIABLE_FRAGMENT keeps large messages unreliable; ENet would otherwise send their fragments reliably.
    ENetPacket* p = new_packet(c, NUMBER_SIZE + body_size, ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT);
    if (!p) return false;
    put_le32(p->data, uint32_t(number));
    if (body_size) memcpy(p->data + NUMBER_SIZE, body, body_size);
    return send_packet(c, CH_UNRELIABLE, p);
}

// The close text travels with the reason: reliably behind queued data when lingering, otherwise as copies.
void send_close(Connection* c, bool linger) {
    uint8_t body[4 + k_cchSteamNetworkingMaxConnectionCloseReason];
    put_le32(body, uint32_t(c->end_reason));
    size_t text = strnlen(c->end_debug, sizeof(c->end_debug) - 1);
    memcpy(body + 4, c->end_debug, text);
    if (linger) {
        send_reliable_frame(c, KIND_CLOSE, 0, body, 4 + text);
        enet_peer_disconnect_later(c->peer, uint32_t(c->end_reason));
    } else {
        uint8_t frame[RELIABLE_HEADER + sizeof(body)];
        frame[0] = KIND_CLOSE_NOW;
        put_le32(frame + 1, 0);
        memcpy(frame + RELIABLE_HEADER, body, 4 + text);
        send_copies(c, frame, RELIABLE_HEADER + 4 + text, CLOSE_NOW_COPIES);
        enet_peer_disconnect(c->peer, uint32_t(c->end_reason));  // drops whatever was still queued
    }
    enet_host_flush(host_of(c));
    detach_peer_if_reset(c);
}

void transmit_unsent(Connection* c) {
    std::vector<Unsent> unsent;
    unsent.swap(c->unsent);
    for (Unsent& u : unsent) {
        c->pending_bytes -= u.data.size();
        if (u.reliable)
            send_reliable_frame(c, KIND_APP, u.number, u.data.data(), u.data.size());
        else
            send_unreliable_frame(c, u.number, u.data.data(), u.data.size());
    }
}

void free_inbox(Connection* c) {
    for (Queued& q : c->inbox) q.msg->Release();
    c->inbox.clear();
}

// ---- State changes ---------------------------------------------------------------------------------------

void problem_detected(Connection* c, const char* text, bool tell_peer) {
    set_end(c, k_ESteamNetConnectionEnd_Misc_Timeout, text);
    conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Msg, "problem detected locally (%d): %s", c->end_reason,
              c->end_debug);
    if (tell_peer && c->peer && c->peer->state == ENET_PEER_STATE_CONNECTED) {
        c->peer->data = nullptr;
        enet_peer_disconnect_now(c->peer, uint32_t(c->end_reason));
        c->peer = nullptr;
    }
    reset_peer(c);
    c->unsent.clear();
    set_state(c, k_ESteamNetworkingConnectionState_ProblemDetectedLocally);
}

void closed_by_peer(Connection* c, int reason, const char* text) {
    set_end(c, reason, text);
    conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Msg, "closed by peer (%d): %s", c->end_reason,
              c->end_debug);
    c->unsent.clear();
    set_state(c, k_ESteamNetworkingConnectionState_ClosedByPeer);
}

void became_connected(Connection* c) {
    c->peer_confirmed = true;
    c->last_recv_usec = now_usec();
    set_state(c, k_ESteamNetworkingConnectionState_Connected);
    conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Msg, "connected");
    transmit_unsent(c);
}

// ---- Receiving -------------------------------------------------------------------------------------------

int64_t widen_number(Connection* c, uint32_t low) {
    const int64_t span = int64_t(1) << 32;
    int64_t ref = c->newest_number_seen;
    int64_t n = (ref & ~(span - 1)) | int64_t(low);
    if (n < ref - span / 2) n += span;
    else if (n > ref + span / 2 && n >= span) n -= span;
    if (n > c->newest_number_seen) c->newest_number_seen = n;
    return n;
}

void deliver(Connection* c, int64_t number, const uint8_t* data, size_t size, bool reliable) {
    SteamNetworkingMessage_t* msg = new_message(uint32_t(size));
    if (!msg) return;
    if (size) memcpy(msg->m_pData, data, size);
    msg->m_conn = c->handle;
    msg->m_identityPeer.SetIPAddr(c->remote);
    msg->m_nConnUserData = c->user_data;
    msg->m_usecTimeReceived = now_usec();
    msg->m_nMessageNumber = number;
    msg->m_nFlags = reliable ? k_nSteamNetworkingSend_Reliable : k_nSteamNetworkingSend_Unreliable;
    c->inbox.push_back(Queued{++lib.arrival_counter, msg});
}

void count_malformed(Connection* c, const char* what) {
    lib.drops.malformed++;
    conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Debug, "dropped malformed %s", what);
}

void deliver_unreliable(Connection* c, int64_t number, const uint8_t* data, size_t size) {
    if (number <= c->newest_unreliable) return;  // stale: a newer one was already delivered
    int64_t limit = config_int(CFG_RECV_BUFFER_MESSAGES, &c->config, parent_config(c));
    if (int64_t(c->inbox.size()) >= limit) return;  // the application is not reading: shed unreliable data
    c->newest_unreliable = number;
    deliver(c, number, data, size, false);
}

void on_unreliable(Connection* c, const uint8_t* data, size_t size) {
    if (size < NUMBER_SIZE) return count_malformed(c, "unreliable frame");
    deliver_unreliable(c, widen_number(c, get_le32(data)), data + NUMBER_SIZE, size - NUMBER_SIZE);
}

void on_close_frame(Connection* c, const uint8_t* body, size_t size) {
    if (size < 4) return count_malformed(c, "close frame");
    char text[k_cchSteamNetworkingMaxConnectionCloseReason];
    size_t n = std::min(size - 4, sizeof(text) - 1);
    memcpy(text, body + 4, n);
    text[n] = 0;
    // The peer's words end up in applications' logs: control characters could forge lines there.
    for (size_t i = 0; i < n; ++i)
        if ((unsigned char)text[i] < 0x20 || text[i] == 0x7f) text[i] = '?';
    if (is_live(c)) closed_by_peer(c, int(get_le32(body) & 0x7fffffff), text);
}

// Frames of channel 0 and their copies from channel 2: each reliable index is taken once, in order.
void on_reliable(Connection* c, const uint8_t* data, size_t size) {
    if (size < RELIABLE_HEADER) return count_malformed(c, "reliable frame");
    uint8_t kind = data[0];
    if (kind == KIND_CLOSE_NOW) return on_close_frame(c, data + RELIABLE_HEADER, size - RELIABLE_HEADER);
    if (get_le32(data + 1) != c->next_recv_reliable) return;  // a copy of something taken, or ahead of a gap
    switch (kind) {
    case KIND_APP:
        if (size < RELIABLE_HEADER + NUMBER_SIZE) return count_malformed(c, "reliable message");
        c->next_recv_reliable++;
        deliver(c, widen_number(c, get_le32(data + RELIABLE_HEADER)), data + RELIABLE_HEADER + NUMBER_SIZE,
                size - RELIABLE_HEADER - NUMBER_SIZE, true);
        return;
    case KIND_APP_UNRELIABLE:
        if (size < RELIABLE_HEADER + NUMBER_SIZE) return count_malformed(c, "reliable message");
        c->next_recv_reliable++;
        deliver_unreliable(c, widen_number(c, get_le32(data + RELIABLE_HEADER)), data + RELIABLE_HEADER + NUMBER_SIZE,
                           size - RELIABLE_HEADER - NUMBER_SIZE);
        return;
    case KIND_ACCEPT:
        c->next_recv_reliable++;
        if (!c->listener && c->state == k_ESteamNetworkingConnectionState_Connecting) became_connected(c);
        return;
    case KIND_CLOSE:
        c->next_recv_reliable++;
        return on_close_frame(c, data + RELIABLE_HEADER, size - RELIABLE_HEADER);
    default:
        return count_malformed(c, "frame kind");
    }
}

void configure_peer(Connection* c, ENetPeer* peer) {
    // Never throttle: ENet's throttle drops unreliable packets as soon as round trips vary, even on a healthy
    // link; the game's stream is far below what a healthy link carries.
    peer->packetThrottle = ENET_PEER_PACKET_THROTTLE_SCALE;
    peer->packetThrottleLimit = ENET_PEER_PACKET_THROTTLE_SCALE;
    peer->packetThrottleAcceleration = ENET_PEER_PACKET_THROTTLE_SCALE;
    peer->packetThrottleDeceleration = 0;
    // Our own time-out governs; ENet's gives up a little later. Pings keep an idle link observably alive.
    int64_t timeout_ms = timeout_connected_usec(c) / 1000;
    enet_peer_ping_interval(peer, uint32_t(std::min<int64_t>(1000, std::max<int64_t>(50, timeout_ms / 4))));
    enet_peer_timeout(peer, 0, uint32_t(timeout_ms + 2000), uint32_t(timeout_ms + 2000));
}

void on_incoming_connect(ListenSocket* l, ENetPeer* peer) {
    if (peer->data) return;
    if (lib.connections.size() + lib.lingering.size() >= MAX_CONNECTIONS) {
        enet_peer_disconnect_now(peer, k_ESteamNetConnectionEnd_Misc_Generic);
        return;
    }
    Connection* c = new Connection;
    c->listener = l;
    c->listen_handle = l->handle;
    c->peer = peer;
    peer->data = c;
    c->enet_address = peer->address;
    c->sendable = true;
    c->remote.SetIPv4(ntohl(peer->address.host), peer->address.port);
    c->peer_confirmed = true;
    c->created_usec = c->last_recv_usec = now_usec();
    c->handle = new_connection_handle();
    c->state = k_ESteamNetworkingConnectionState_Connecting;
    lib.connections[c->handle] = c;
    configure_peer(c, peer);
    conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Verbose, "incoming connection");
    post_status(c, k_ESteamNetworkingConnectionState_None);
}

void on_event(ListenSocket* l, const ENetEvent& ev) {
    Connection* c = ev.peer ? static_cast<Connection*>(ev.peer->data) : nullptr;
    switch (ev.type) {
    case ENET_EVENT_TYPE_CONNECT:
        if (l) return on_incoming_connect(l, ev.peer);
        if (c) configure_peer(c, ev.peer);  // our connect got through; Connected comes with the peer's accept
        return;
    case ENET_EVENT_TYPE_RECEIVE:
        if (c && !c->app_closed && is_live(c)) {
            if (ev.channelID == CH_UNRELIABLE)
                on_unreliable(c, ev.packet->data, ev.packet->dataLength);
            else
                on_reliable(c, ev.packet->data, ev.packet->dataLength);
        }
        enet_packet_destroy(ev.packet);
        return;
    case ENET_EVENT_TYPE_DISCONNECT:
        if (!c) return;
        ev.peer->data = nullptr;
        c->peer = nullptr;
        if (c->app_closed || !is_live(c)) return;
        if (ev.data != 0)
            closed_by_peer(c, int(ev.data & 0x7fffffff), TEXT_REMOTE_CLOSED);
        else
            problem_detected(c, c->state == k_ESteamNetworkingConnectionState_Connecting ? TEXT_CONNECT_TIMEOUT
                                                                                         : TEXT_DROPPED,
                             false);
        return;
    case ENET_EVENT_TYPE_NONE:
        return;
    }
}

// ---- The receive hook: every datagram passes here before ENet ---------------------------------------------

void on_challenge_request(ENetHost* host, const ENetAddress& from) {
    uint8_t reply[RAW_CHALLENGE_REPLY_SIZE];
    ENetBuffer buffer;
    buffer.data = reply;
    buffer.dataLength = build_challenge_reply(reply, make_cookie(lib.cookie_secret, from, now_usec()));
    enet_socket_send(host->socket, &from, &buffer, 1);
}

bool same_address(const ENetAddress& a, const ENetAddress& b) { return a.host == b.host && a.port == b.port; }

// Lets an ENet connect through only with a fresh cookie for its source, one peer per source address and port,
// and a free slot: spoofed floods never reach ENet's peer table.
bool connect_allowed(ENetHost* host, const ENetAddress& from, const ConnectRequest& req) {
    if (!cookie_valid(lib.cookie_secret, from, now_usec(), req.data)) return false;
    bool free_slot = false;
    for (size_t i = 0; i < host->peerCount; i++) {
        ENetPeer& p = host->peers[i];
        if (p.state == ENET_PEER_STATE_DISCONNECTED) {
            free_slot = true;
        } else if (same_address(p.address, from)) {
            if (p.connectID == req.connect_id) return true;  // ENet ignores the repeat of a connect it already has
            if (p.data || p.state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) return false;
            enet_peer_reset(&p);  // the source starts its unfinished handshake over
            free_slot = true;
        }
    }
    return free_slot;
}

int ENET_CALLBACK intercept(ENetHost* host, ENetEvent*) {
    const uint8_t* data = host->receivedData;
    size_t size = host->receivedDataLength;
    const ENetAddress& from = host->receivedAddress;
    ListenSocket* l = servicing.listener;
    Connection* own = servicing.conn;

    if (is_raw_datagram(data, size)) {
        uint32_t cookie = 0;
        if (l && is_challenge_request(data, size)) {
            on_challenge_request(host, from);
        } else if (own && read_challenge_reply(data, size, &cookie)) {
            if (!same_address(from, own->enet_address)) {
                lib.drops.wrong_source++;
            } else if (!own->connect_sent) {
                own->cookie = cookie;
                own->cookie_usec = now_usec();
            }
        } else {
            lib.drops.malformed++;
        }
        return 1;
    }

    ConnectRequest req = {};
    ENetPeer* peer = nullptr;
    switch (check_enet_datagram(host, from, data, size, l != nullptr, &req, &peer)) {
    case VERDICT_PEER:
        if (Connection* c = static_cast<Connection*>(peer->data)) {
            c->last_recv_usec = now_usec();
            // A close that rides with ENet's disconnect would be discarded by ENet with the peer's queues: read it here.
            const uint8_t* frame = nullptr;
            size_t frame_size = 0;
            if (!c->app_closed && is_live(c) && find_unsequenced(data, size, CH_COPIES, KIND_CLOSE_NOW, &frame, &frame_size))
                on_reliable(c, frame, frame_size);
        }
        return 0;
    case VERDICT_CONNECT:
        if (!connect_allowed(host, from, req)) {
            lib.drops.refused_connects++;
            debug_line(k_ESteamNetworkingSocketsDebugOutputType_Debug, "refused a connect attempt");
            return 1;
        }
        l->half_open_added = true;
        return 0;
    case VERDICT_MALFORMED:
        lib.drops.malformed++;
        break;
    case VERDICT_WRONG_SOURCE:
        lib.drops.wrong_source++;
        break;
    case VERDICT_UNKNOWN_CONNECTION:
        lib.drops.unknown_connection++;
        break;
    }
    debug_line(k_ESteamNetworkingSocketsDebugOutputType_Debug, "dropped a datagram of %zu bytes", size);
    return 1;
}

// ---- Pumping ---------------------------------------------------------------------------------------------

void service_host(ENetHost* host, ListenSocket* l, Connection* own) {
    servicing = Servicing{l, own};
    ENetEvent ev;
    int errors = 0;
    for (int i = 0; i < 100000; i++) {
        int r = enet_host_service(host, &ev, 0);
        if (r == 0) break;
        if (r < 0) {  // a datagram too large for ENet's buffer, or a failed send: skip it, keep going
            lib.drops.malformed++;
            if (++errors >= 2) break;
            continue;
        }
        errors = 0;
        on_event(l, ev);
    }
    servicing = Servicing{nullptr, nullptr};
}

// Half-open ENet handshakes (connect let through, never completed) may hold a slot for TimeoutInitial at most.
void bound_half_open(ListenSocket* l) {
    l->half_open_added = false;
    uint32_t limit = uint32_t(config_int(CFG_TIMEOUT_INITIAL, &l->config, nullptr));
    for (size_t i = 0; i < l->host->peerCount; i++) {
        ENetPeer* p = &l->host->peers[i];
        if (!p->data && p->state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT && p->timeoutMaximum != limit)
            enet_peer_timeout(p, 0, limit, limit);
    }
}

void send_challenge(Connection* c, int64_t now) {
    uint8_t request[RAW_CHALLENGE_REQUEST_SIZE];
    ENetBuffer buffer;
    buffer.data = request;
    buffer.dataLength = build_challenge_request(request);
    enet_socket_send(c->own_host->socket, &c->enet_address, &buffer, 1);
    c->next_challenge_usec = now + CHALLENGE_INTERVAL_USEC;
}

// Our side of the handshake before ENet's: ask for a cookie until one comes, then connect with it, and start
// ENet's handshake over (new connect id, same cookie while fresh) if it has not completed within a second.
void advance_handshake(Connection* c, int64_t now) {
    if (c->app_closed || c->state != k_ESteamNetworkingConnectionState_Connecting || !c->sendable) return;
    if (c->connect_sent) {
        if (!c->peer || c->peer->state == ENET_PEER_STATE_CONNECTED || now - c->connect_sent_usec < CONNECT_RETRY_USEC)
            return;
        reset_peer(c);
        c->connect_sent = false;
        if (now - c->cookie_usec > COOKIE_FRESH_USEC) c->cookie = 0;
    }
    if (!c->cookie) {
        if (now >= c->next_challenge_usec) send_challenge(c, now);
        return;
    }
    c->connect_sent = true;
    c->connect_sent_usec = now;
    ENetPeer* peer = enet_host_connect(c->own_host, &c->enet_address, CHANNEL_COUNT, c->cookie);
    if (!peer) return;  // nothing more to try: the connect time-out reports it
    peer->data = c;
    c->peer = peer;
    uint32_t limit = uint32_t(timeout_initial_usec(c) / 1000 + 2000);
    enet_peer_timeout(peer, 0, limit, limit);
    enet_host_flush(c->own_host);
}

// ENet doubles a reliable command's retransmission time-out after every loss, without bound: at 20% loss both
// ends can fall silent for many seconds. We cap it at twice the usual time-out (0.2 to 1 s), so a live peer keeps
// being heard and our own time-out, not ENet's back-off, decides when a link is dead.
void cap_backoff(ENetPeer* peer) {
    if (peer->state != ENET_PEER_STATE_CONNECTED && peer->state != ENET_PEER_STATE_DISCONNECT_LATER &&
        peer->state != ENET_PEER_STATE_CONNECTING && peer->state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT)
        return;
    uint32_t cap = std::min<uint32_t>(1000, std::max<uint32_t>(200, 2 * (peer->roundTripTime + 4 * peer->roundTripTimeVariance)));
    ENetList* list = &peer->sentReliableCommands;
    for (ENetListIterator it = enet_list_begin(list); it != enet_list_end(list); it = enet_list_next(it)) {
        ENetOutgoingCommand* cmd = reinterpret_cast<ENetOutgoingCommand*>(it);
        if (cmd->roundTripTimeout <= cap) continue;
        cmd->roundTripTimeout = cap;
        uint32_t due = cmd->sentTime + cap;
        if (peer->nextTimeout == 0 || int32_t(due - peer->nextTimeout) < 0) peer->nextTimeout = due;
    }
}

void check_timeouts(int64_t now) {
    for (auto& entry : lib.connections) {
        Connection* c = entry.second;
        if (c->state == k_ESteamNetworkingConnectionState_Connecting) {
            if (now - c->created_usec >= timeout_initial_usec(c))
                problem_detected(c, c->listener ? TEXT_ACCEPT_TIMEOUT : TEXT_CONNECT_TIMEOUT, c->listener != nullptr);
        } else if (c->state == k_ESteamNetworkingConnectionState_Connected) {
            if (now - c->last_recv_usec >= timeout_connected_usec(c)) problem_detected(c, TEXT_DROPPED, false);
        }
    }
}

void destroy_connection(Connection* c) {
    free_inbox(c);
    reset_peer(c);
    if (c->own_host) enet_host_destroy(c->own_host);
    delete c;
}

void finish_lingering(int64_t now) {
    size_t kept = 0;
    for (Connection* c : lib.lingering) {
        detach_peer_if_reset(c);
        if (!c->peer || now >= c->linger_deadline_usec)
            destroy_connection(c);
        else
            lib.lingering[kept++] = c;
    }
    lib.lingering.resize(kept);
}

void pump() {
    for (auto& entry : lib.listen_sockets) {
        ListenSocket* l = entry.second;
        service_host(l->host, l, nullptr);
        if (l->half_open_added) bound_half_open(l);
    }
    std::vector<Connection*> own;
    for (auto& entry : lib.connections)
        if (entry.second->own_host) own.push_back(entry.second);
    for (Connection* c : lib.lingering)
        if (c->own_host) own.push_back(c);
    int64_t now = now_usec();
    for (Connection* c : own) {
        service_host(c->own_host, nullptr, c);
        advance_handshake(c, now);
    }
    for (auto& entry : lib.listen_sockets) {  // handshakes not yet handed to the application
        ENetHost* host = entry.second->host;
        for (size_t i = 0; i < host->peerCount; i++)
            if (host->peers[i].state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) cap_backoff(&host->peers[i]);
    }
    for (auto& entry : lib.connections)
        if (entry.second->peer) cap_backoff(entry.second->peer);
    for (Connection* c : lib.lingering)
        if (c->peer) cap_backoff(c->peer);
    now = now_usec();
    check_timeouts(now);
    finish_lingering(now);
}

// ---- Closing ---------------------------------------------------------------------------------------------

void leave_group(Connection* c) {
    if (!c->group) return;
    auto& m = c->group->members;
    m.erase(std::remove(m.begin(), m.end(), c), m.end());
    c->group = nullptr;
}

// Frees the handle; ENet's farewell (if any) continues in the background until it completes or times out.
void release_handle(Connection* c, int64_t linger_usec) {
    lib.connections.erase(c->handle);
    leave_group(c);
    free_inbox(c);
    c->unsent.clear();
    detach_peer_if_reset(c);
    if (c->peer) {
        c->app_closed = true;
        c->linger_deadline_usec = now_usec() + linger_usec;
        lib.lingering.push_back(c);
    } else {
        destroy_connection(c);
    }
}

void close_connection(Connection* c, int reason, const char* debug, bool linger) {
    ESteamNetworkingConnectionState old_state = c->state;
    bool lingering_close = false;
    if (is_live(c)) {
        if (reason == 0) reason = k_ESteamNetConnectionEnd_App_Generic;
        if (reason < k_ESteamNetConnectionEnd_App_Min || reason > k_ESteamNetConnectionEnd_AppException_Max) {
            reason = k_ESteamNetConnectionEnd_App_Max;
            debug = "Invalid numeric reason code";
        }
        if (!debug)
            debug = reason >= k_ESteamNetConnectionEnd_AppException_Min
                        ? "Application closed connection in an unusual way"
                        : "Application closed connection";
        set_end(c, reason, debug);
        lingering_close = linger && old_state == k_ESteamNetworkingConnectionState_Connected;
        if (lingering_close)
            conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Msg, "closed by app, entering linger state (%d) %s",
                      c->end_reason, c->end_debug);
        else
            conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Msg, "closed by app (%d) %s", c->end_reason,
                      c->end_debug);
        if (c->peer && c->peer->state == ENET_PEER_STATE_CONNECTED)
            send_close(c, lingering_close);
        else
            reset_peer(c);  // ENet's own handshake is still running: nobody to tell yet
    } else if (c->peer) {
        c->peer->data = nullptr;
        enet_peer_disconnect_now(c->peer, 0);  // lets the peer's ENet finish its farewell at once
        c->peer = nullptr;
    }
    c->state = k_ESteamNetworkingConnectionState_None;
    post_status(c, old_state);
    release_handle(c, lingering_close ? timeout_connected_usec(c) : FIN_WAIT_USEC);
}

void destroy_everything() {
    std::vector<Connection*> all;
    for (auto& entry : lib.connections) all.push_back(entry.second);
    all.insert(all.end(), lib.lingering.begin(), lib.lingering.end());
    for (Connection* c : all) {
        if (c->peer && c->peer->state == ENET_PEER_STATE_CONNECTED) {
            c->peer->data = nullptr;
            enet_peer_disconnect_now(c->peer, k_ESteamNetConnectionEnd_App_Generic);
            c->peer = nullptr;
        }
        reset_peer(c);
    }
    for (auto& entry : lib.listen_sockets) {
        enet_host_destroy(entry.second->host);
        delete entry.second;
    }
    for (Connection* c : all) destroy_connection(c);
    for (auto& entry : lib.poll_groups) delete entry.second;
    lib.connections.clear();
    lib.lingering.clear();
    lib.listen_sockets.clear();
    lib.poll_groups.clear();
    lib.callbacks.clear();
}

// ---- Receiving for the application -----------------------------------------------------------------------

bool readable(const Connection* c) {
    return c->state != k_ESteamNetworkingConnectionState_Connecting && !c->inbox.empty();
}

int take_messages(Connection* c, SteamNetworkingMessage_t** out, int max) {
    if (c->state == k_ESteamNetworkingConnectionState_Connecting) return 0;
    int n = 0;
    while (n < max && !c->inbox.empty()) {
        out[n++] = c->inbox.front().msg;
        c->inbox.pop_front();
    }
    return n;
}

int take_group_messages(PollGroup* g, SteamNetworkingMessage_t** out, int max) {
    int n = 0;
    while (n < max) {
        Connection* best = nullptr;
        for (Connection* c : g->members)
            if (readable(c) && (!best || c->inbox.front().arrival < best->inbox.front().arrival)) best = c;
        if (!best) break;
        out[n++] = best->inbox.front().msg;
        best->inbox.pop_front();
    }
    return n;
}

// ---- The sockets interface -------------------------------------------------------------------------------

void bad_handle(const char* call, uint32_t handle) {
    debug_line(k_ESteamNetworkingSocketsDebugOutputType_Debug, "%s: invalid handle %u", call, handle);
}

bool apply_options(ConfigTable* table, int n, const SteamNetworkingConfigValue_t* options) {
    if (n > 0 && !options) return false;
    for (int i = 0; i < n; i++) {
        const SteamNetworkingConfigValue_t& o = options[i];
        const void* arg = o.m_eDataType == k_ESteamNetworkingConfig_String ? static_cast<const void*>(o.m_val.m_string)
                                                                            : static_cast<const void*>(&o.m_val);
        if (!config_apply(table, o.m_eValue, o.m_eDataType, arg)) return false;
    }
    return true;
}

// The IPv4 address ENet can reach for `addr` (::1 counts as 127.0.0.1); false for IPv6 and port 0.
bool enet_address_of(const SteamNetworkingIPAddr& addr, ENetAddress* out) {
    uint32_t ip = addr.IsIPv4() ? addr.GetIPv4() : (addr.IsLocalHost() ? 0x7f000001u : 0);
    if (ip == 0 || addr.m_port == 0) return false;
    out->host = htonl(ip);
    out->port = addr.m_port;
    return true;
}

class Sockets final : public ISteamNetworkingSockets {
public:
    HSteamListenSocket CreateListenSocketIP(const SteamNetworkingIPAddr& localAddress, int nOptions,
                                            const SteamNetworkingConfigValue_t* pOptions) override {
        std::lock_guard<std::mutex> hold(api_lock());
        ListenSocket* l = new ListenSocket;
        if (!apply_options(&l->config, nOptions, pOptions)) {
            debug_line(k_ESteamNetworkingSocketsDebugOutputType_Error, "CreateListenSocketIP: invalid option");
            delete l;
            return k_HSteamListenSocket_Invalid;
        }
        ENetAddress bind_to;
        bind_to.port = localAddress.m_port;
        if (localAddress.IsIPv6AllZeros())
            bind_to.host = ENET_HOST_ANY;
        else if (localAddress.IsIPv4() || localAddress.IsLocalHost())
            bind_to.host = htonl(localAddress.IsIPv4() ? localAddress.GetIPv4() : 0x7f000001u);
        else
            bind_to.host = 0xFFFFFFFFu;  // other IPv6 addresses: ENet speaks IPv4 only
        l->host = bind_to.host == 0xFFFFFFFFu ? nullptr
                                               : enet_host_create(&bind_to, LISTEN_PEER_COUNT, CHANNEL_COUNT, 0, 0);
        if (!l->host) {
            char text[SteamNetworkingIPAddr::k_cchMaxString];
            localAddress.ToString(text, sizeof(text), true);
            debug_line(k_ESteamNetworkingSocketsDebugOutputType_Error, "CreateListenSocketIP: cannot bind %s", text);
            delete l;
            return k_HSteamListenSocket_Invalid;
        }
        l->host->intercept = intercept;
        l->host->maximumPacketSize = MAX_FRAME;
        ENetAddress bound;
        if (enet_socket_get_address(l->host->socket, &bound) == 0) {
            if (bound.host == ENET_HOST_ANY) {
                l->bound.Clear();
                l->bound.m_port = bound.port;
            } else {
                l->bound.SetIPv4(ntohl(bound.host), bound.port);
            }
        }
        l->handle = 0x10000u | (lib.next_listen_index++ & 0xFFFFu);
        while (lib.listen_sockets.count(l->handle)) l->handle = 0x10000u | (lib.next_listen_index++ & 0xFFFFu);
        lib.listen_sockets[l->handle] = l;
        return l->handle;
    }

    HSteamNetConnection ConnectByIPAddress(const SteamNetworkingIPAddr& address, int nOptions,
                                           const SteamNetworkingConfigValue_t* pOptions) override {
        std::lock_guard<std::mutex> hold(api_lock());
        if (lib.connections.size() + lib.lingering.size() >= MAX_CONNECTIONS) {
            debug_line(k_ESteamNetworkingSocketsDebugOutputType_Error, "ConnectByIPAddress: too many connections");
            return k_HSteamNetConnection_Invalid;
        }
        Connection* c = new Connection;
        if (!apply_options(&c->config, nOptions, pOptions)) {
            debug_line(k_ESteamNetworkingSocketsDebugOutputType_Error, "ConnectByIPAddress: invalid option");
            delete c;
            return k_HSteamNetConnection_Invalid;
        }
        c->own_host = enet_host_create(nullptr, 1, CHANNEL_COUNT, 0, 0);
        if (!c->own_host) {
            debug_line(k_ESteamNetworkingSocketsDebugOutputType_Error, "ConnectByIPAddress: cannot open a socket");
            delete c;
            return k_HSteamNetConnection_Invalid;
        }
        c->own_host->intercept = intercept;
        c->own_host->maximumPacketSize = MAX_FRAME;
        c->remote = address;
        c->sendable = enet_address_of(address, &c->enet_address);
        int64_t now = now_usec();
        c->created_usec = c->last_recv_usec = now;
        c->handle = new_connection_handle();
        c->state = k_ESteamNetworkingConnectionState_Connecting;
        lib.connections[c->handle] = c;
        post_status(c, k_ESteamNetworkingConnectionState_None);
        if (c->sendable)
            send_challenge(c, now);
        else
            conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Warning, "address cannot be reached over IPv4 UDP");
        return c->handle;
    }

    EResult AcceptConnection(HSteamNetConnection hConn) override {
        std::lock_guard<std::mutex> hold(api_lock());
        pump();
        Connection* c = find_connection(hConn);
        if (!c || !c->listener) {
            bad_handle("AcceptConnection", hConn);
            return k_EResultInvalidParam;
        }
        if (c->state != k_ESteamNetworkingConnectionState_Connecting || !c->peer) {
            conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Debug, "AcceptConnection: not in Connecting");
            return k_EResultInvalidState;
        }
        send_reliable_frame(c, KIND_ACCEPT, 0, nullptr, 0);
        became_connected(c);
        return k_EResultOK;
    }

    bool CloseConnection(HSteamNetConnection hPeer, int nReason, const char* pszDebug, bool bEnableLinger) override {
        std::lock_guard<std::mutex> hold(api_lock());
        Connection* c = find_connection(hPeer);
        if (!c) {
            bad_handle("CloseConnection", hPeer);
            return false;
        }
        close_connection(c, nReason, pszDebug, bEnableLinger);
        return true;
    }

    bool CloseListenSocket(HSteamListenSocket hSocket) override {
        std::lock_guard<std::mutex> hold(api_lock());
        auto it = lib.listen_sockets.find(hSocket);
        if (it == lib.listen_sockets.end()) {
            bad_handle("CloseListenSocket", hSocket);
            return false;
        }
        ListenSocket* l = it->second;
        std::vector<Connection*> accepted;
        for (auto& entry : lib.connections)
            if (entry.second->listener == l) accepted.push_back(entry.second);
        for (Connection* c : lib.lingering)
            if (c->listener == l) accepted.push_back(c);
        for (Connection* c : accepted) {
            if (c->peer && c->peer->state == ENET_PEER_STATE_CONNECTED && !c->app_closed) {
                c->peer->data = nullptr;
                enet_peer_disconnect_now(c->peer, k_ESteamNetConnectionEnd_App_Generic);
                c->peer = nullptr;
            }
            reset_peer(c);
            lib.connections.erase(c->handle);
            leave_group(c);
        }
        lib.lingering.erase(std::remove_if(lib.lingering.begin(), lib.lingering.end(),
                                           [l](Connection* c) { return c->listener == l; }),
                            lib.lingering.end());
        enet_host_destroy(l->host);
        for (Connection* c : accepted) destroy_connection(c);
        lib.listen_sockets.erase(it);
        delete l;
        return true;
    }

    bool SetConnectionUserData(HSteamNetConnection hPeer, int64 nUserData) override {
        std::lock_guard<std::mutex> hold(api_lock());
        Connection* c = find_connection(hPeer);
        if (!c) return false;
        c->user_data = nUserData;
        for (Queued& q : c->inbox) q.msg->m_nConnUserData = nUserData;
        return true;
    }

    int64 GetConnectionUserData(HSteamNetConnection hPeer) override {
        std::lock_guard<std::mutex> hold(api_lock());
        Connection* c = find_connection(hPeer);
        return c ? c->user_data : -1;
    }

    void SetConnectionName(HSteamNetConnection hPeer, const char* pszName) override {
        std::lock_guard<std::mutex> hold(api_lock());
        Connection* c = find_connection(hPeer);
        if (c) c->name = std::string(pszName ? pszName : "").substr(0, k_cchSteamNetworkingMaxConnectionAppName - 1);
    }

    bool GetConnectionName(HSteamNetConnection hPeer, char* pszName, int nMaxLen) override {
        std::lock_guard<std::mutex> hold(api_lock());
        Connection* c = find_connection(hPeer);
        if (!c) return false;
        if (pszName && nMaxLen > 0) snprintf(pszName, size_t(nMaxLen), "%s", c->name.c_str());
        return true;
    }

    EResult SendMessageToConnection(HSteamNetConnection hConn, const void* pData, uint32 cbData, int nSendFlags,
                                    int64* pOutMessageNumber) override {
        std::lock_guard<std::mutex> hold(api_lock());
        if (pOutMessageNumber) *pOutMessageNumber = 0;
        Connection* c = find_connection(hConn);
        if (!c) {
            bad_handle("SendMessageToConnection", hConn);
            return k_EResultInvalidParam;
        }
        if (cbData > uint32(k_cbMaxSteamNetworkingSocketsMessageSizeSend) || (!pData && cbData > 0)) {
            conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Debug, "send of %u bytes refused", cbData);
            return k_EResultInvalidParam;
        }
        if (!is_live(c)) {
            conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Debug, "send on a closed connection");
            return k_EResultNoConnection;
        }
        bool connecting = c->state == k_ESteamNetworkingConnectionState_Connecting;
        if (connecting && (nSendFlags & k_nSteamNetworkingSend_NoDelay)) return k_EResultIgnored;
        int64_t buffer = config_int(CFG_SEND_BUFFER_SIZE, &c->config, parent_config(c));
        if (c->pending_bytes > 0 && int64_t(c->pending_bytes + cbData) > buffer) {
            conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Warning,
                      "Connection already has %zu bytes pending, cannot queue any more messages", c->pending_bytes);
            return k_EResultLimitExceeded;
        }
        bool reliable = (nSendFlags & k_nSteamNetworkingSend_Reliable) != 0;
        int64_t number = c->next_message_number++;
        if (pOutMessageNumber) *pOutMessageNumber = number;
        if (connecting) {
            const uint8_t* bytes = static_cast<const uint8_t*>(pData);
            c->unsent.push_back(Unsent{reliable, number, std::vector<uint8_t>(bytes, bytes + cbData)});
            c->pending_bytes += cbData;
            return k_EResultOK;
        }
        bool sent = reliable ? send_reliable_frame(c, KIND_APP, number, pData, cbData)
                             : send_unreliable_frame(c, number, pData, cbData);
        return sent ? k_EResultOK : k_EResultFail;
    }

    EResult FlushMessagesOnConnection(HSteamNetConnection hConn) override {
        std::lock_guard<std::mutex> hold(api_lock());
        Connection* c = find_connection(hConn);
        if (!c) return k_EResultInvalidParam;
        if (c->peer) enet_host_flush(host_of(c));
        return k_EResultOK;
    }

    int ReceiveMessagesOnConnection(HSteamNetConnection hConn, SteamNetworkingMessage_t** ppOutMessages,
                                    int nMaxMessages) override {
        std::lock_guard<std::mutex> hold(api_lock());
        pump();
        Connection* c = find_connection(hConn);
        if (!c) {
            bad_handle("ReceiveMessagesOnConnection", hConn);
            return -1;
        }
        if (!ppOutMessages || nMaxMessages <= 0) return 0;
        return take_messages(c, ppOutMessages, nMaxMessages);
    }

    bool GetConnectionInfo(HSteamNetConnection hConn, SteamNetConnectionInfo_t* pInfo) override {
        std::lock_guard<std::mutex> hold(api_lock());
        Connection* c = find_connection(hConn);
        if (!c) return false;
        if (pInfo) fill_info(c, pInfo);
        return true;
    }

    EResult GetConnectionRealTimeStatus(HSteamNetConnection hConn, SteamNetConnectionRealTimeStatus_t* pStatus,
                                        int nLanes, SteamNetConnectionRealTimeLaneStatus_t* pLanes) override {
        std::lock_guard<std::mutex> hold(api_lock());
        Connection* c = find_connection(hConn);
        if (!c || nLanes < 0 || nLanes > 1 || (nLanes > 0 && !pLanes)) return k_EResultInvalidParam;
        int unacked = c->peer ? int(c->peer->reliableDataInTransit) : 0;
        int pending = int(c->pending_bytes) - unacked;
        if (pStatus) {
            memset(pStatus, 0, sizeof(*pStatus));
            pStatus->m_eState = c->state;
            pStatus->m_nPing = c->peer ? int(c->peer->roundTripTime) : -1;
            float quality = c->peer ? 1.0f - float(c->peer->packetLoss) / float(ENET_PEER_PACKET_LOSS_SCALE) : -1.0f;
            pStatus->m_flConnectionQualityLocal = quality;
            pStatus->m_flConnectionQualityRemote = quality;
            pStatus->m_nSendRateBytesPerSecond = int(config_int(CFG_SEND_RATE_MAX, &c->config, parent_config(c)));
            pStatus->m_cbPendingReliable = pending > 0 ? pending : 0;
            pStatus->m_cbSentUnackedReliable = unacked;
        }
        if (nLanes == 1) {
            memset(pLanes, 0, sizeof(*pLanes));
            pLanes->m_cbPendingReliable = pending > 0 ? pending : 0;
            pLanes->m_cbSentUnackedReliable = unacked;
        }
        return k_EResultOK;
    }

    bool GetListenSocketAddress(HSteamListenSocket hSocket, SteamNetworkingIPAddr* address) override {
        std::lock_guard<std::mutex> hold(api_lock());
        auto it = lib.listen_sockets.find(hSocket);
        if (it == lib.listen_sockets.end()) return false;
        if (address) *address = it->second->bound;
        return true;
    }

    HSteamNetPollGroup CreatePollGroup() override {
        std::lock_guard<std::mutex> hold(api_lock());
        PollGroup* g = new PollGroup;
        do {
            g->handle = 0x80010000u + (lib.next_group_index++ & 0xFFFFu);
        } while (lib.poll_groups.count(g->handle));
        lib.poll_groups[g->handle] = g;
        return g->handle;
    }

    bool DestroyPollGroup(HSteamNetPollGroup hPollGroup) override {
        std::lock_guard<std::mutex> hold(api_lock());
        auto it = lib.poll_groups.find(hPollGroup);
        if (it == lib.poll_groups.end()) return false;
        for (Connection* c : it->second->members) c->group = nullptr;
        delete it->second;
        lib.poll_groups.erase(it);
        return true;
    }

    bool SetConnectionPollGroup(HSteamNetConnection hConn, HSteamNetPollGroup hPollGroup) override {
        std::lock_guard<std::mutex> hold(api_lock());
        Connection* c = find_connection(hConn);
        if (!c) return false;
        PollGroup* g = nullptr;
        if (hPollGroup != k_HSteamNetPollGroup_Invalid) {
            auto it = lib.poll_groups.find(hPollGroup);
            if (it == lib.poll_groups.end()) return false;
            g = it->second;
        }
        leave_group(c);
        if (g) {
            c->group = g;
            g->members.push_back(c);  // messages already waiting are in the connection's queue: the group sees them
        }
        return true;
    }

    int ReceiveMessagesOnPollGroup(HSteamNetPollGroup hPollGroup, SteamNetworkingMessage_t** ppOutMessages,
                                   int nMaxMessages) override {
        std::lock_guard<std::mutex> hold(api_lock());
        pump();
        auto it = lib.poll_groups.find(hPollGroup);
        if (it == lib.poll_groups.end()) return -1;
        if (!ppOutMessages || nMaxMessages <= 0) return 0;
        return take_group_messages(it->second, ppOutMessages, nMaxMessages);
    }

    void RunCallbacks() override {
        std::vector<QueuedCallback> due;
        {
            std::lock_guard<std::mutex> hold(api_lock());
            if (!lib.initialized) return;
            pump();
            due.swap(lib.callbacks);
        }
        for (QueuedCallback& q : due) q.fn(&q.data);
    }
};

Sockets sockets_instance;

}  // namespace

ConfigTable* scope_config(ESteamNetworkingConfigScope scope, intptr_t object, const ConfigTable** parent) {
    *parent = nullptr;
    switch (scope) {
    case k_ESteamNetworkingConfig_Global:
    case k_ESteamNetworkingConfig_SocketsInterface:
        return &global_config();
    case k_ESteamNetworkingConfig_ListenSocket: {
        auto it = lib.listen_sockets.find(HSteamListenSocket(object));
        return it == lib.listen_sockets.end() ? nullptr : &it->second->config;
    }
    case k_ESteamNetworkingConfig_Connection: {
        Connection* c = find_connection(HSteamNetConnection(object));
        if (!c) return nullptr;
        *parent = parent_config(c);
        return &c->config;
    }
    default:
        return nullptr;
    }
}

}  // namespace wt

// ---- Entry points ----------------------------------------------------------------------------------------

bool GameNetworkingSockets_Init(const SteamNetworkingIdentity*, SteamNetworkingErrMsg& errMsg) {
    std::lock_guard<std::mutex> hold(wt::api_lock());
    errMsg[0] = 0;
    if (wt::lib.initialized) {
        wt::debug_line(k_ESteamNetworkingSocketsDebugOutputType_Bug, "GameNetworkingSockets_Init called twice");
        return true;
    }
    if (enet_initialize() != 0) {
        snprintf(errMsg, sizeof(SteamNetworkingErrMsg), "ENet failed to initialise its sockets layer");
        return false;
    }
    std::random_device seed;
    wt::lib.rng.seed((uint64_t(seed()) << 32) ^ seed() ^ uint64_t(wt::now_usec()));
    wt::lib.cookie_secret = wt::lib.rng();
    wt::lib.drops = TransportDropCounts{};
    wt::lib.initialized = true;
    return true;
}

void GameNetworkingSockets_Kill() {
    std::lock_guard<std::mutex> hold(wt::api_lock());
    if (!wt::lib.initialized) return;
    wt::destroy_everything();
    enet_deinitialize();
    wt::lib.initialized = false;
}

ISteamNetworkingSockets* SteamNetworkingSockets_LibV12() {
    std::lock_guard<std::mutex> hold(wt::api_lock());
    return wt::lib.initialized ? &wt::sockets_instance : nullptr;
}

TransportDropCounts transport_drop_counts() {
    std::lock_guard<std::mutex> hold(wt::api_lock());
    return wt::lib.drops;
}

bool transport_wire_totals(HSteamNetConnection conn, uint64_t* bytes_sent, uint64_t* datagrams_sent) {
    std::lock_guard<std::mutex> hold(wt::api_lock());
    wt::Connection* c = wt::find_connection(conn);
    if (!c) return false;
    ENetHost* host = wt::host_of(c);
    if (bytes_sent) *bytes_sent = host->totalSentData;
    if (datagrams_sent) *datagrams_sent = host->totalSentPackets;
    return true;
}
