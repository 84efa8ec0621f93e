// What arrives on a socket before ENet sees it: our challenge datagrams with their stateless cookies, and a full
// structural check of ENet datagrams (header, peer, session, every command and its lengths) so that anything
// malformed, foreign or stale is dropped and counted here instead of reaching ENet.
#include <stddef.h>
#include <string.h>

#include "internal.h"

namespace wt {

// Reads a big-endian 16-bit field, the order ENet uses for its header and length fields.
static uint16_t read_be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
// ENet sends connect ids as they are in memory, not in network order.
static uint32_t read_raw32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}
// Reads a big-endian 32-bit field. Fragment fields and connect data use this; connect ids do not.
static uint32_t read_be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// ---- Challenge datagrams ---------------------------------------------------------------------------------

static const uint8_t RAW_MAGIC[4] = {0xFF, 0xFF, 'W', 'g'};

// Only the first two bytes are checked here. The full magic, the kind byte and the exact size are
// checked by is_challenge_request and read_challenge_reply.
bool is_raw_datagram(const uint8_t* data, size_t size) { return size >= 2 && data[0] == 0xFF && data[1] == 0xFF; }

// Zero-fills the whole fixed-size request so every byte after the kind byte is defined. out must
// hold RAW_CHALLENGE_REQUEST_SIZE bytes.
size_t build_challenge_request(uint8_t* out) {
    memset(out, 0, RAW_CHALLENGE_REQUEST_SIZE);
    memcpy(out, RAW_MAGIC, sizeof(RAW_MAGIC));
    out[4] = RAW_CHALLENGE_REQUEST;
    return RAW_CHALLENGE_REQUEST_SIZE;
}

// The cookie is copied in memory order right after the header, matching the memcpy in
// read_challenge_reply.
size_t build_challenge_reply(uint8_t* out, uint32_t cookie) {
    memcpy(out, RAW_MAGIC, sizeof(RAW_MAGIC));
    out[4] = RAW_CHALLENGE_REPLY;
    memcpy(out + RAW_HEADER_SIZE, &cookie, sizeof(cookie));
    return RAW_CHALLENGE_REPLY_SIZE;
}

bool is_challenge_request(const uint8_t* data, size_t size) {
    return size == RAW_CHALLENGE_REQUEST_SIZE && memcmp(data, RAW_MAGIC, sizeof(RAW_MAGIC)) == 0 &&
           data[4] == RAW_CHALLENGE_REQUEST;
}

// Requires the exact reply size, magic and kind. A zero cookie is refused because cookie_for never
// produces one.
bool read_challenge_reply(const uint8_t* data, size_t size, uint32_t* cookie) {
    if (size != RAW_CHALLENGE_REPLY_SIZE || memcmp(data, RAW_MAGIC, sizeof(RAW_MAGIC)) != 0 ||
        data[4] != RAW_CHALLENGE_REPLY)
        return false;
    memcpy(cookie, data + RAW_HEADER_SIZE, sizeof(*cookie));
    return *cookie != 0;
}

// splitmix64 finaliser: a keyed mix, not a cryptographic MAC; it keeps blind (spoofed-source) connect floods
// out of ENet's peer table, which is all it is for.
static uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

static const int64_t COOKIE_PERIOD_USEC = 10 * 1000000;

// Folds the address into the secret and mixes it, then mixes in the period so the cookie changes
// every COOKIE_PERIOD_USEC. The 64-bit result is folded to 32 bits, and 0 is mapped to 1 so that 0
// never passes as a cookie.
static uint32_t cookie_for(uint64_t secret, const ENetAddress& from, int64_t period) {
    uint64_t h = mix(secret ^ (uint64_t(from.host) << 16) ^ from.port);
    h = mix(h ^ uint64_t(period));
    uint32_t cookie = uint32_t(h ^ (h >> 32));
    return cookie ? cookie : 1;
}

// now is in microseconds, so with 10-second periods now = 25,000,000 falls in period 2.
uint32_t make_cookie(uint64_t secret, const ENetAddress& from, int64_t now) {
    return cookie_for(secret, from, now / COOKIE_PERIOD_USEC);
}

// Accepts a cookie from the current period or the two before it. A cookie issued at the start of a
// period therefore stays valid for at least 20 s and under 30 s: at now = 25,000,000, periods 2, 1
// and 0 are tried. A different source host or port yields a different cookie.
bool cookie_valid(uint64_t secret, const ENetAddress& from, int64_t now, uint32_t cookie) {
    int64_t period = now / COOKIE_PERIOD_USEC;
    for (int64_t back = 0; back < 3; back++)
        if (cookie_for(secret, from, period - back) == cookie) return true;
    return false;
}

// ---- ENet datagrams --------------------------------------------------------------------------------------

// Where each ENet command keeps its payload length (0: no payload), from ENet's own packed structs.
static size_t data_length_offset(int command) {
    // Each offset is measured from the start of the command, whose struct begins with the command
    // header. Both fragment kinds share the SendFragment layout.
    switch (command) {
    case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
        return offsetof(ENetProtocolSendReliable, dataLength);
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
        return offsetof(ENetProtocolSendUnreliable, dataLength);
    case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
        return offsetof(ENetProtocolSendUnsequenced, dataLength);
    case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
        return offsetof(ENetProtocolSendFragment, dataLength);
    default:
        return 0;
    }
}

// The same limits ENet applies to a fragment, checked up front.
static bool fragment_ok(const ENetHost* host, const uint8_t* cmd, uint16_t fragment_length) {
    uint32_t count = read_be32(cmd + offsetof(ENetProtocolSendFragment, fragmentCount));
    uint32_t number = read_be32(cmd + offsetof(ENetProtocolSendFragment, fragmentNumber));
    uint32_t total = read_be32(cmd + offsetof(ENetProtocolSendFragment, totalLength));
    uint32_t offset = read_be32(cmd + offsetof(ENetProtocolSendFragment, fragmentOffset));
    // offset < total and fragment_length <= total - offset keep the fragment inside the packet
    // without overflow. With total 3000 and offset 2800 at most 200 bytes fit, so a 300-byte
    // fragment is refused.
    return count > 0 && count <= ENET_PROTOCOL_MAXIMUM_FRAGMENT_COUNT && number < count && total >= count &&
           total <= host->maximumPacketSize && offset < total && fragment_length <= total - offset;
}

// Returns VERDICT_CONNECT with connect filled and *peer_out null for a lone connect. Returns
// VERDICT_PEER with *peer_out set when every command parsed. Otherwise it returns a drop reason.
// It only reads the datagram and the host.
Verdict check_enet_datagram(ENetHost* host, const ENetAddress& from, const uint8_t* data, size_t size,
                            bool listening, ConnectRequest* connect, ENetPeer** peer_out) {
    if (size < 2) return VERDICT_MALFORMED;
    // The first two bytes pack flags, session and peer id in network order, split with ENet's own
    // masks and shift.
    uint16_t field = read_be16(data);
    uint16_t flags = field & ENET_PROTOCOL_HEADER_FLAG_MASK;
    uint8_t session = uint8_t((field & ENET_PROTOCOL_HEADER_SESSION_MASK) >> ENET_PROTOCOL_HEADER_SESSION_SHIFT);
    uint16_t peer_id = field & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
    // Compressed datagrams cannot be parsed here, so they are refused outright.
    if (flags & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) return VERDICT_MALFORMED;
    // With the sent-time flag the full ENetProtocolHeader is present, otherwise only the two-byte
    // field. At least one byte of commands must follow.
    size_t offset = (flags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? sizeof(ENetProtocolHeader) : 2;
    if (size <= offset) return VERDICT_MALFORMED;

    ENetPeer* peer = nullptr;
    *peer_out = nullptr;
    // The maximum peer id marks a sender with no peer yet, which is accepted only while listening.
    if (peer_id == ENET_PROTOCOL_MAXIMUM_PEER_ID) {
        if (!listening) return VERDICT_UNKNOWN_CONNECTION;
    } else {
        if (peer_id >= host->peerCount) return VERDICT_UNKNOWN_CONNECTION;
        peer = &host->peers[peer_id];
        // Slots that are free or being torn down take no traffic.
        if (peer->state == ENET_PEER_STATE_DISCONNECTED || peer->state == ENET_PEER_STATE_ZOMBIE)
            return VERDICT_UNKNOWN_CONNECTION;
        if (peer->address.host != from.host || peer->address.port != from.port) return VERDICT_WRONG_SOURCE;
        // The session is compared only once outgoingPeerID holds an id below the maximum.
        if (peer->outgoingPeerID < ENET_PROTOCOL_MAXIMUM_PEER_ID && session != peer->incomingSessionID)
            return VERDICT_UNKNOWN_CONNECTION;
    }

    int commands = 0;
    while (offset < size) {
        // Each step needs a full command header, a known command number, and the command's fixed
        // size within the remaining bytes.
        if (size - offset < sizeof(ENetProtocolCommandHeader)) return VERDICT_MALFORMED;
        const uint8_t* cmd = data + offset;
        int number = cmd[0] & ENET_PROTOCOL_COMMAND_MASK;
        if (number == ENET_PROTOCOL_COMMAND_NONE || number >= ENET_PROTOCOL_COMMAND_COUNT) return VERDICT_MALFORMED;
        size_t command_size = enet_protocol_command_size(uint8_t(number));
        if (command_size == 0 || size - offset < command_size) return VERDICT_MALFORMED;
        commands++;

        if (!peer) {
            // A connect must travel alone: nothing else may ride along before a peer exists.
            if (number != ENET_PROTOCOL_COMMAND_CONNECT || offset + command_size != size) return VERDICT_MALFORMED;
            // The connect id is kept exactly as ENet stored it; the data field is converted from
            // network order.
            connect->connect_id = read_raw32(cmd + offsetof(ENetProtocolConnect, connectID));
            connect->data = read_be32(cmd + offsetof(ENetProtocolConnect, data));
            return VERDICT_CONNECT;
        }
        // A connect aimed at an existing peer is dropped.
        if (number == ENET_PROTOCOL_COMMAND_CONNECT) return VERDICT_MALFORMED;
        // An answer to an earlier connect attempt of ours would make ENet abandon the current one.
        if (number == ENET_PROTOCOL_COMMAND_VERIFY_CONNECT &&
            read_raw32(cmd + offsetof(ENetProtocolVerifyConnect, connectID)) != peer->connectID)
            return VERDICT_UNKNOWN_CONNECTION;

        size_t length_at = data_length_offset(number);
        size_t payload = 0;
        if (length_at) {
            // The channel is the command header's second byte, and only payload-carrying commands
            // are checked against the peer's channel count.
            uint8_t channel = cmd[1];
            if (channel >= peer->channelCount) return VERDICT_MALFORMED;
            payload = read_be16(cmd + length_at);
            // The payload must fit in what follows the command. offset then skips both: a
            // SEND_RELIABLE at offset 4 with dataLength 100 moves offset to 4 + its command size +
            // 100.
            if (size - offset - command_size < payload) return VERDICT_MALFORMED;
            if ((number == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT ||
                 number == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT) &&
                !fragment_ok(host, cmd, uint16_t(payload)))
                return VERDICT_MALFORMED;
        }
        offset += command_size + payload;
    }
    if (commands == 0) return VERDICT_MALFORMED;
    *peer_out = peer;
    return VERDICT_PEER;
}

// Walks a datagram's commands. Start with *offset at 0, which is replaced by the header size, then
// call until false. Each call re-checks bounds, fills out and moves past the command and its
// payload. false means the end of the data or a command that does not parse.
bool next_command(const uint8_t* data, size_t size, size_t* offset, EnetCommand* out) {
    if (*offset == 0) *offset = (read_be16(data) & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? sizeof(ENetProtocolHeader) : 2;
    if (*offset + sizeof(ENetProtocolCommandHeader) > size) return false;
    const uint8_t* cmd = data + *offset;
    int number = cmd[0] & ENET_PROTOCOL_COMMAND_MASK;
    if (number == ENET_PROTOCOL_COMMAND_NONE || number >= ENET_PROTOCOL_COMMAND_COUNT) return false;
    size_t command_size = enet_protocol_command_size(uint8_t(number));
    if (command_size == 0 || size - *offset < command_size) return false;
    size_t length_at = data_length_offset(number);
    // Commands without a payload report length 0 and, below, a null payload pointer.
    size_t length = length_at ? read_be16(cmd + length_at) : 0;
    if (size - *offset - command_size < length) return false;
    out->number = number;
    out->channel = cmd[1];
    out->reliable_sequence = read_be16(cmd + offsetof(ENetProtocolCommandHeader, reliableSequenceNumber));
    out->payload = length_at ? cmd + command_size : nullptr;
    out->payload_size = length;
    // Only DISCONNECT carries data, read big-endian; other commands report 0.
    out->disconnect_data =
        number == ENET_PROTOCOL_COMMAND_DISCONNECT ? read_be32(cmd + offsetof(ENetProtocolDisconnect, data)) : 0;
    *offset += command_size + length;
    return true;
}

}  // namespace wt
