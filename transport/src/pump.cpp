// The receive hook and the pump. No service thread: every API call services all ENet hosts on the caller's
// thread. Each datagram is checked by the hook before ENet sees it (challenges answered, strangers, malformed
// datagrams and, on sealed connections, forged or replayed frames dropped and counted); the pump then drives
// handshakes, ENet's back-off cap and our time-outs.
#include <arpa/inet.h>

#include <algorithm>

#include "internal.h"

namespace wt {

const int64_t CHALLENGE_INTERVAL_USEC = 250 * 1000;
// ENet backs its handshake off from 500 ms, doubling; under heavy loss we start it over instead, every second.
const int64_t CONNECT_RETRY_USEC = 1000 * 1000;
const int64_t COOKIE_FRESH_USEC = 15 * 1000 * 1000;
const char* const TEXT_CONNECT_TIMEOUT = "Timed out attempting to connect";
const char* const TEXT_ACCEPT_TIMEOUT = "App didn't accept or close incoming connection in time.";
const char* const TEXT_DROPPED = "Connection dropped";
const char* const TEXT_REMOTE_CLOSED = "The remote host closed the connection";

// The host being serviced right now, for the receive hook: exactly one of the two is set.
struct Servicing {
    ListenSocket* listener;
    Connection* conn;
};
static Servicing servicing = {nullptr, nullptr};

// ---- Peers and ENet events ------------------------------------------------------------------------------

static void configure_peer(Connection* c, ENetPeer* peer) {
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

static void on_incoming_connect(ListenSocket* l, ENetPeer* peer) {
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
    c->created_usec = c->last_recv_usec = c->rate_mark_usec = now_usec();
    c->handle = new_connection_handle();
    c->state = k_ESteamNetworkingConnectionState_Connecting;
    lib.connections[c->handle] = c;
    configure_peer(c, peer);
    send_hello(c);  // the application hears of the connection once the client's hello is in
}

// What a peer's ENet disconnect says when no close frame of ours came before it: on a sealed connection it
// carries only the peer's token (the reason travels sealed), otherwise the reason itself.
static int reason_of_disconnect(const Connection* c, uint32_t data) {
    if (disconnect_authentic(c, data)) return k_ESteamNetConnectionEnd_App_Generic;
    int reason = int(data & 0x7fffffff);
    bool known = reason >= k_ESteamNetConnectionEnd_App_Min && reason <= k_ESteamNetConnectionEnd_Misc_Max;
    return known ? reason : k_ESteamNetConnectionEnd_Misc_Generic;
}

static void on_event(ListenSocket* l, const ENetEvent& ev) {
    Connection* c = ev.peer ? static_cast<Connection*>(ev.peer->data) : nullptr;
    switch (ev.type) {
    case ENET_EVENT_TYPE_CONNECT:
        if (l) return on_incoming_connect(l, ev.peer);
        if (c) {  // our connect got through; Connected comes with the peer's accept
            configure_peer(c, ev.peer);
            send_hello(c);
        }
        return;
    case ENET_EVENT_TYPE_RECEIVE:
        if (c && !c->app_closed && is_live(c)) on_frame(c, ev.channelID, ev.packet->data, ev.packet->dataLength);
        enet_packet_destroy(ev.packet);
        return;
    case ENET_EVENT_TYPE_DISCONNECT:
        if (!c) return;
        ev.peer->data = nullptr;
        c->peer = nullptr;
        if (c->app_closed || !is_live(c)) return;
        if (ev.data != 0)
            closed_by_peer(c, reason_of_disconnect(c, ev.data), TEXT_REMOTE_CLOSED);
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

static void on_challenge_request(ENetHost* host, const ENetAddress& from) {
    uint8_t reply[RAW_CHALLENGE_REPLY_SIZE];
    ENetBuffer buffer;
    buffer.data = reply;
    buffer.dataLength = build_challenge_reply(reply, make_cookie(lib.cookie_secret, from, now_usec()));
    enet_socket_send(host->socket, &from, &buffer, 1);
}

static bool is_peer_hello(const Connection* c, const EnetCommand& cmd) {
    return cmd.number == ENET_PROTOCOL_COMMAND_SEND_RELIABLE && cmd.channel == CH_RELIABLE && cmd.reliable_sequence == 1 &&
           c->peer->channels[CH_RELIABLE].incomingReliableSequenceNumber == 0;
}

// Reliable commands that need no check: one ENet has delivered already and will discard unread (the hello comes
// back this way when its acknowledgement was lost), and the hello itself, in clear, which ENet has yet to hand over.
static bool unchecked_reliable(const Connection* c, const EnetCommand& cmd) {
    if (cmd.number != ENET_PROTOCOL_COMMAND_SEND_RELIABLE || cmd.channel >= c->peer->channelCount) return false;
    if (is_peer_hello(c, cmd)) return true;
    uint16_t delivered = c->peer->channels[cmd.channel].incomingReliableSequenceNumber;
    return int16_t(uint16_t(cmd.reliable_sequence - delivered)) <= 0;
}

// The peer's hello, read as soon as it arrives rather than when ENet hands it over: ENet takes in many datagrams
// before it hands over any, and a close sealed under the new keys may be among them (a server that turns a
// client away at once), followed by a disconnect that would discard the hello with the peer's queues.
static void read_hello_early(Connection* c, const uint8_t* data, size_t size) {
    EnetCommand cmd;
    size_t at = 0;
    while (next_command(data, size, &at, &cmd)) {
        if (!is_peer_hello(c, cmd)) continue;
        on_plain_frame(c, CH_RELIABLE, cmd.payload, cmd.payload_size);
        return;
    }
}

// Checks a datagram of a live peer before ENet takes it. On a sealed connection every whole frame in it must be
// authentic and fresh, and a disconnect must carry the peer's token once connected: otherwise the datagram is
// dropped and counted, because inside ENet a forged frame would take the sequence number of a genuine one, and
// a forged disconnect would end the connection. (Fragments can only be checked once ENet has joined them.) A
// close is read here too: ENet would discard it with the peer's queues when the disconnect follows.
static bool screen_datagram(Connection* c, const uint8_t* data, size_t size) {
    if (c->crypto.mode == CRYPTO_AWAITING_PEER && !c->app_closed && is_live(c) && !c->hello_delivered) {
        read_hello_early(c, data, size);
        if (!c->peer) return false;  // the hello ended the connection (no agreement) and ENet's peer with it
    }
    static uint8_t plain[ENET_PROTOCOL_MAXIMUM_MTU];
    uint8_t close_frame[ENET_PROTOCOL_MAXIMUM_MTU];
    size_t close_size = 0;
    uint64_t close_counter = 0;
    bool sealed = is_sealed(c);
    EnetCommand cmd;
    size_t at = 0;
    while (next_command(data, size, &at, &cmd)) {
        if (cmd.number == ENET_PROTOCOL_COMMAND_DISCONNECT && sealed &&
            c->state == k_ESteamNetworkingConnectionState_Connected && !disconnect_authentic(c, cmd.disconnect_data)) {
            lib.drops.unauthenticated++;
            return false;
        }
        bool whole = cmd.number == ENET_PROTOCOL_COMMAND_SEND_RELIABLE ||
                     cmd.number == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE ||
                     cmd.number == ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED;
        if (!whole || unchecked_reliable(c, cmd)) continue;
        const uint8_t* frame = cmd.payload;
        size_t frame_size = cmd.payload_size;
        uint64_t counter = 0;
        if (sealed) {
            bool fresh = false;
            if (cmd.payload_size > sizeof(plain) ||
                !unseal_frame(c, cmd.channel, cmd.payload, cmd.payload_size, plain, &counter, &fresh)) {
                lib.drops.unauthenticated++;
                return false;
            }
            if (!fresh) {
                lib.drops.replayed++;
                return false;
            }
            frame = plain;
            frame_size = cmd.payload_size - SEAL_OVERHEAD;
        }
        if (cmd.number == ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED && cmd.channel == CH_COPIES && frame_size > 0 &&
            frame[0] == KIND_CLOSE_NOW && close_size == 0) {
            memcpy(close_frame, frame, frame_size);
            close_size = frame_size;
            close_counter = counter;
        }
    }
    c->last_recv_usec = now_usec();
    c->received.bytes += size;
    c->received.datagrams++;
    if (close_size && !c->app_closed && is_live(c) && c->crypto.mode != CRYPTO_AWAITING_PEER &&
        (!sealed || take_counter(c, CH_COPIES, close_counter)))
        on_plain_frame(c, CH_COPIES, close_frame, close_size);
    return true;
}

// Lets an ENet connect through only with a fresh cookie for its source, one peer per source address and port,
// and a free slot: spoofed floods never reach ENet's peer table. `slot`: the peer that serves the source then,
// the one it has already or the first free one (which ENet takes for a new connect).
static bool connect_allowed(ENetHost* host, const ENetAddress& from, const ConnectRequest& req, size_t* slot) {
    if (!cookie_valid(lib.cookie_secret, from, now_usec(), req.data)) return false;
    for (size_t i = 0; i < host->peerCount; i++) {
        ENetPeer& p = host->peers[i];
        if (p.state == ENET_PEER_STATE_DISCONNECTED || !same_address(p.address, from)) continue;
        if (p.connectID == req.connect_id) {  // ENet ignores the repeat of a connect it already has
            *slot = i;
            return true;
        }
        if (p.data || p.state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) return false;
        enet_peer_reset(&p);  // the source starts its unfinished handshake over
    }
    for (size_t i = 0; i < host->peerCount; i++) {
        if (host->peers[i].state != ENET_PEER_STATE_DISCONNECTED) continue;
        *slot = i;
        return true;
    }
    return false;
}

uint32_t peer_source_address(ENetSocket socket, const ENetAddress& to) {
    for (auto& entry : lib.listen_sockets) {
        ListenSocket* l = entry.second;
        if (l->host->socket != socket) continue;
        for (size_t i = 0; i < l->host->peerCount && i < LISTEN_PEER_COUNT; i++) {
            const ENetPeer& p = l->host->peers[i];
            if (p.state != ENET_PEER_STATE_DISCONNECTED && same_address(p.address, to))
                return same_address(l->sources[i].remote, to) ? l->sources[i].local : 0;
        }
    }
    return 0;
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
            if (!screen_datagram(c, data, size)) {
                debug_line(k_ESteamNetworkingSocketsDebugOutputType_Debug, "dropped a datagram that failed its checks");
                return 1;
            }
        }
        return 0;
    case VERDICT_CONNECT: {
        size_t slot = 0;
        if (!connect_allowed(host, from, req, &slot)) {
            lib.drops.refused_connects++;
            debug_line(k_ESteamNetworkingSocketsDebugOutputType_Debug, "refused a connect attempt");
            return 1;
        }
        if (l->every_interface && slot < LISTEN_PEER_COUNT)
            l->sources[slot] = PeerSource{from, arrival_address(host->socket)};
        l->half_open_added = true;
        return 0;
    }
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

static void service_host(ENetHost* host, ListenSocket* l, Connection* own) {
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
static void bound_half_open(ListenSocket* l) {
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
static void advance_handshake(Connection* c, int64_t now) {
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
static void cap_backoff(ENetPeer* peer) {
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

static void check_timeouts(int64_t now) {
    std::vector<Connection*> hidden;  // incoming, never shown to the application: the client sent no hello
    for (auto& entry : lib.connections) {
        Connection* c = entry.second;
        if (c->state == k_ESteamNetworkingConnectionState_Connecting) {
            if (now - c->created_usec < timeout_initial_usec(c)) continue;
            if (!announced(c))
                hidden.push_back(c);
            else
                problem_detected(c, c->listener ? TEXT_ACCEPT_TIMEOUT : TEXT_CONNECT_TIMEOUT, c->listener != nullptr);
        } else if (c->state == k_ESteamNetworkingConnectionState_Connected) {
            if (now - c->last_recv_usec >= timeout_connected_usec(c)) problem_detected(c, TEXT_DROPPED, false);
        }
    }
    for (Connection* c : hidden) let_go_unannounced(c, k_ESteamNetConnectionEnd_Misc_Timeout);
}


static void finish_lingering(int64_t now) {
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
    release_due_datagrams();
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
    for (auto& entry : lib.connections) {
        if (!entry.second->outbox.empty()) send_paced(entry.second);
        if (entry.second->peer) cap_backoff(entry.second->peer);
    }
    for (Connection* c : lib.lingering) {
        if (!c->outbox.empty()) send_paced(c);
        if (c->peer) cap_backoff(c->peer);
    }
    now = now_usec();
    check_timeouts(now);
    finish_lingering(now);
}

}  // namespace wt
