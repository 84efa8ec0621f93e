// Our framing inside ENet packets (laid out in internal.h): the hello, reliable frames with their index and
// redundant copies for small ones, unreliable frames with their message number, the close that carries reason and
// text, and the receiving side, which takes each reliable index once and drops unreliable messages older than one
// seen. Frames are sealed where they become ENet packets (send_packet) and opened where packets become frames.
#include <string.h>

#include <algorithm>

#include "internal.h"

namespace wt {

// Each copy is its own datagram: five independent chances at 20% loss fail together once in 3,000.
const int REDUNDANT_COPIES = 4;
const int CLOSE_NOW_COPIES = 3;
const size_t REDUNDANT_MAX_FRAME = 256;
const size_t MAX_UNRELIABLE_FRAGMENTED = 16500;
const double MIN_BURST = 1200;  // MTU_DataSize: the largest message that is not fragmented

static void put_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
static uint32_t get_le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

static void on_packet_freed(ENetPacket* packet) {
    Connection* c = static_cast<Connection*>(packet->userData);
    c->pending_bytes -= packet->dataLength;
}

static size_t seal_room(bool sealed) { return sealed ? SEAL_OVERHEAD : 0; }

// A packet with room for a frame of `frame_size` bytes, and when `sealed` for the seal around it.
static ENetPacket* new_packet(Connection* c, size_t frame_size, uint32_t flags, bool sealed) {
    size_t size = frame_size + seal_room(sealed);
    ENetPacket* p = enet_packet_create(nullptr, size, flags);
    if (!p) return nullptr;
    p->userData = c;
    p->freeCallback = on_packet_freed;
    c->pending_bytes += size;
    return p;
}

static uint8_t* frame_of(ENetPacket* p, bool sealed) { return p->data + (sealed ? SEAL_PREFIX : 0); }

// Where a frame becomes an ENet packet's payload, and so where it is sealed: every frame of a sealed connection
// but the hello, which must stay readable to a peer that has no keys yet.
static bool send_packet(Connection* c, uint8_t channel, ENetPacket* p, bool sealed) {
    if (sealed) seal_frame(c, channel, p->data, p->dataLength - SEAL_OVERHEAD);
    if (!c->peer || enet_peer_send(c->peer, channel, p) < 0) {
        enet_packet_destroy(p);
        return false;
    }
    flush(c);  // no Nagle wait: what the send rate lets through leaves at once
    return true;
}

void flush(Connection* c) {
    ENetHost* host = host_of(c);
    uint64_t bytes = host->totalSentData, datagrams = host->totalSentPackets;
    enet_host_flush(host);
    c->sent.bytes += host->totalSentData - bytes;
    c->sent.datagrams += host->totalSentPackets - datagrams;
}

static void send_copies(Connection* c, const uint8_t* frame, size_t size, int copies) {
    for (int i = 0; i < copies; i++) {
        bool sealed = is_sealed(c);
        ENetPacket* p = new_packet(c, size, ENET_PACKET_FLAG_UNSEQUENCED, sealed);
        if (!p) return;
        memcpy(frame_of(p, sealed), frame, size);
        send_packet(c, CH_COPIES, p, sealed);  // flushed one by one: each copy is its own datagram
    }
}

// A reliable frame through ENet, plus redundant copies when small. The copies need no acks and no later
// service call, which is what lets a goodbye arrive although the sender stops calling in right after it.
// The receiver takes whichever arrives first, by reliable index, and drops the rest. The hello goes without
// copies: it travels in clear, and a copy arriving after the keys were agreed would look like a forgery.
bool send_reliable_frame(Connection* c, uint8_t kind, int64_t number, const void* body, size_t body_size) {
    bool numbered = kind == KIND_APP || kind == KIND_APP_UNRELIABLE;
    size_t size = RELIABLE_HEADER + (numbered ? NUMBER_SIZE : 0) + body_size;
    bool sealed = is_sealed(c) && kind != KIND_HELLO;
    ENetPacket* p = new_packet(c, size, ENET_PACKET_FLAG_RELIABLE, sealed);
    if (!p) return false;
    uint8_t* frame = frame_of(p, sealed);
    frame[0] = kind;
    put_le32(frame + 1, c->next_send_reliable++);
    size_t at = RELIABLE_HEADER;
    if (numbered) {
        put_le32(frame + at, uint32_t(number));
        at += NUMBER_SIZE;
    }
    if (body_size) memcpy(frame + at, body, body_size);
    if (size <= REDUNDANT_MAX_FRAME && kind != KIND_HELLO) {
        uint8_t copy[REDUNDANT_MAX_FRAME];
        memcpy(copy, frame, size);
        if (!send_packet(c, CH_RELIABLE, p, sealed)) return false;
        send_copies(c, copy, size, REDUNDANT_COPIES);
        return true;
    }
    return send_packet(c, CH_RELIABLE, p, sealed);
}

static bool send_unreliable_frame(Connection* c, int64_t number, const void* body, size_t body_size) {
    if (body_size > MAX_UNRELIABLE_FRAGMENTED) return send_reliable_frame(c, KIND_APP_UNRELIABLE, number, body, body_size);
    // UNRELIABLE_FRAGMENT keeps large messages unreliable; ENet would otherwise send their fragments reliably.
    bool sealed = is_sealed(c);
    ENetPacket* p = new_packet(c, NUMBER_SIZE + body_size, ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT, sealed);
    if (!p) return false;
    uint8_t* frame = frame_of(p, sealed);
    put_le32(frame, uint32_t(number));
    if (body_size) memcpy(frame + NUMBER_SIZE, body, body_size);
    return send_packet(c, CH_UNRELIABLE, p, sealed);
}

void send_hello(Connection* c) {
    uint8_t body[HELLO_BODY_SIZE];
    send_reliable_frame(c, KIND_HELLO, 0, body, write_hello(c, body));
}

// The close text travels with the reason: reliably behind queued data when lingering, otherwise as copies.
// Before the peer's hello nothing can be sealed, so only ENet's disconnect goes, with the bare reason.
void send_close(Connection* c, bool linger) {
    uint8_t body[4 + k_cchSteamNetworkingMaxConnectionCloseReason];
    put_le32(body, uint32_t(c->end_reason));
    size_t text = strnlen(c->end_debug, sizeof(c->end_debug) - 1);
    memcpy(body + 4, c->end_debug, text);
    bool frames = c->crypto.mode != CRYPTO_AWAITING_PEER;
    uint32_t data = disconnect_data(c, c->end_reason);
    if (linger) {
        if (frames) send_reliable_frame(c, KIND_CLOSE, 0, body, 4 + text);
        enet_peer_disconnect_later(c->peer, data);
    } else {
        uint8_t frame[RELIABLE_HEADER + sizeof(body)];
        frame[0] = KIND_CLOSE_NOW;
        put_le32(frame + 1, 0);
        memcpy(frame + RELIABLE_HEADER, body, 4 + text);
        if (frames) send_copies(c, frame, RELIABLE_HEADER + 4 + text, CLOSE_NOW_COPIES);
        enet_peer_disconnect(c->peer, data);  // drops whatever was still queued
    }
    flush(c);
    detach_peer_if_reset(c);
}

// ---- Pacing ----------------------------------------------------------------------------------------------

void queue_message(Connection* c, bool reliable, int64_t number, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    c->outbox.push_back(Outgoing{reliable, number, std::vector<uint8_t>(bytes, bytes + size)});
    (reliable ? c->outbox_reliable : c->outbox_unreliable) += size;
    c->pending_bytes += size;
}

static void forget_queued(Connection* c, const Outgoing& o) {
    (o.reliable ? c->outbox_reliable : c->outbox_unreliable) -= o.data.size();
    c->pending_bytes -= o.data.size();
}

void clear_outbox(Connection* c) {
    for (const Outgoing& o : c->outbox) forget_queued(c, o);
    c->outbox.clear();
    c->close_when_sent = false;
}

// The bytes a queued message costs the bucket: its frame (sealed), and the copies of a small reliable one.
static double frame_cost(const Connection* c, const Outgoing& o) {
    bool as_reliable = o.reliable || o.data.size() > MAX_UNRELIABLE_FRAGMENTED;
    size_t frame = (as_reliable ? RELIABLE_HEADER : 0) + NUMBER_SIZE + o.data.size();
    size_t sealed = frame + seal_room(is_sealed(c));
    return double(as_reliable && frame <= REDUNDANT_MAX_FRAME ? sealed * (1 + REDUNDANT_COPIES) : sealed);
}

static bool may_transmit(const Connection* c) {
    bool open = c->state == k_ESteamNetworkingConnectionState_Connected || (c->app_closed && c->close_when_sent);
    return open && c->peer && c->peer->state == ENET_PEER_STATE_CONNECTED;
}

// The burst is one unfragmented message or 5 ms at the rate, whichever is more: at the default 256 KiB/s a
// 9,656-byte snapshot waits about 28 ms, as with the real library, while at the match server's 8 MiB/s the
// snapshot stream never waits. The bucket may fill beyond the burst only for a message waiting at the head.
void send_paced(Connection* c) {
    const double rate = double(send_rate(c));
    const double burst = std::max(MIN_BURST, rate * 0.005);
    const int64_t now = now_usec();
    for (;;) {
        double cap = c->outbox.empty() ? burst : std::max(burst, frame_cost(c, c->outbox.front()));
        c->send_tokens = std::min(cap, c->send_tokens + rate * double(now - c->send_tokens_usec) / 1e6);
        c->send_tokens_usec = now;
        if (c->outbox.empty() || !may_transmit(c)) break;
        const Outgoing& o = c->outbox.front();
        double cost = frame_cost(c, o);
        if (c->send_tokens < cost - burst) break;
        c->send_tokens -= cost;
        forget_queued(c, o);
        if (o.reliable)
            send_reliable_frame(c, KIND_APP, o.number, o.data.data(), o.data.size());
        else
            send_unreliable_frame(c, o.number, o.data.data(), o.data.size());
        c->outbox.pop_front();
    }
    if (c->close_when_sent && c->outbox.empty() && may_transmit(c)) {
        c->close_when_sent = false;
        send_close(c, true);
    }
}

static int64_t widen_number(Connection* c, uint32_t low) {
    const int64_t span = int64_t(1) << 32;
    int64_t ref = c->newest_number_seen;
    int64_t n = (ref & ~(span - 1)) | int64_t(low);
    if (n < ref - span / 2) n += span;
    else if (n > ref + span / 2 && n >= span) n -= span;
    if (n > c->newest_number_seen) c->newest_number_seen = n;
    return n;
}

static void deliver(Connection* c, int64_t number, const uint8_t* data, size_t size, bool reliable) {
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

static void count_malformed(Connection* c, const char* what) {
    lib.drops.malformed++;
    conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Debug, "dropped malformed %s", what);
}

static void deliver_unreliable(Connection* c, int64_t number, const uint8_t* data, size_t size) {
    if (number <= c->newest_unreliable) return;  // stale: a newer one was already delivered
    int64_t limit = config_int(CFG_RECV_BUFFER_MESSAGES, &c->config, parent_config(c));
    if (int64_t(c->inbox.size()) >= limit) return;  // the application is not reading: shed unreliable data
    c->newest_unreliable = number;
    deliver(c, number, data, size, false);
}

static void on_unreliable(Connection* c, const uint8_t* data, size_t size) {
    if (size < NUMBER_SIZE) return count_malformed(c, "unreliable frame");
    deliver_unreliable(c, widen_number(c, get_le32(data)), data + NUMBER_SIZE, size - NUMBER_SIZE);
}

static void on_close_frame(Connection* c, const uint8_t* body, size_t size) {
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

// The peer's hello settles encryption; an incoming connection is shown to the application only then.
static void on_hello(Connection* c, const uint8_t* body, size_t size) {
    char why[k_cchSteamNetworkingMaxConnectionCloseReason];
    switch (agree_on_hello(c, body, size, why, sizeof(why))) {
    case AGREEMENT_MALFORMED:
        return count_malformed(c, "hello");
    case AGREEMENT_REFUSED:
        return refuse_connection(c, why);
    case AGREED_SEALED:
    case AGREED_CLEAR:
        if (c->listener) announce_incoming(c);
        return;
    }
}

// Frames of channel 0 and their copies from channel 2: each reliable index is taken once, in order. Until the
// peer's hello is in, nothing else can be read (the rest would be sealed under keys not yet agreed).
static void on_reliable(Connection* c, const uint8_t* data, size_t size) {
    if (size < RELIABLE_HEADER) return count_malformed(c, "reliable frame");
    uint8_t kind = data[0];
    if (c->crypto.mode == CRYPTO_AWAITING_PEER && kind != KIND_HELLO) return;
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
    case KIND_HELLO:
        if (c->crypto.mode != CRYPTO_AWAITING_PEER) return count_malformed(c, "second hello");
        c->next_recv_reliable++;
        return on_hello(c, data + RELIABLE_HEADER, size - RELIABLE_HEADER);
    default:
        return count_malformed(c, "frame kind");
    }
}

void on_plain_frame(Connection* c, uint8_t channel, const uint8_t* data, size_t size) {
    if (channel == CH_UNRELIABLE) {
        if (c->crypto.mode != CRYPTO_AWAITING_PEER) on_unreliable(c, data, size);
    } else {
        on_reliable(c, data, size);
    }
}

// Where an ENet packet's payload becomes a frame, and so where it is opened. ENet's first reliable frame is the
// peer's hello, in clear; the receive hook may have read it already (see screen_datagram).
void on_frame(Connection* c, uint8_t channel, uint8_t* data, size_t size) {
    if (channel == CH_RELIABLE && !c->hello_delivered) {
        c->hello_delivered = true;
        if (c->crypto.mode == CRYPTO_AWAITING_PEER) on_plain_frame(c, channel, data, size);
        return;
    }
    if (!is_sealed(c)) return on_plain_frame(c, channel, data, size);
    if (open_frame(c, channel, data, size)) on_plain_frame(c, channel, data + SEAL_PREFIX, size - SEAL_OVERHEAD);
}

}  // namespace wt
