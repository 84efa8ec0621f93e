// The transport's private declarations, shared by its source files and seen by nobody else (ENet and libsodium
// stay behind them): clock, debug output and configuration; the datagrams between UDP and ENet; our framing inside
// ENet; the sealing of frames; the records of connections, listen sockets and poll groups; and the functions each
// source file offers the others.
#pragma once
#include <enet/enet.h>
#include <sodium.h>
#include <stdint.h>

#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "wendle_gns/steam/steamnetworkingsockets.h"
#include "wendle_gns/transport_stats.h"

namespace wt {

// ---- Clock, lock, debug output ---------------------------------------------------------------------------

int64_t now_usec();  // monotonic microseconds
std::mutex& api_lock();  // one lock over all library state; never held while callbacks run

bool debug_wanted(ESteamNetworkingSocketsDebugOutputType type);
void debug_line(ESteamNetworkingSocketsDebugOutputType type, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void set_debug_output(ESteamNetworkingSocketsDebugOutputType level, FSteamNetworkingSocketsDebugOutput fn);

// A message with room for `size` bytes of data right behind it; Release frees both. Null when out of memory.
SteamNetworkingMessage_t* new_message(uint32_t size);

// ---- Configuration ---------------------------------------------------------------------------------------

// The values we store; each scope (global, listen socket, connection) holds an optional entry per slot.
enum ConfigSlot : int {
    CFG_TIMEOUT_INITIAL,
    CFG_TIMEOUT_CONNECTED,
    CFG_SEND_BUFFER_SIZE,
    CFG_SEND_RATE_MIN,
    CFG_SEND_RATE_MAX,
    CFG_NAGLE_TIME,
    CFG_MTU_PACKET_SIZE,
    CFG_UNENCRYPTED,
    CFG_IP_ALLOW_WITHOUT_AUTH,
    CFG_RECV_BUFFER_SIZE,
    CFG_RECV_BUFFER_MESSAGES,
    CFG_RECV_MAX_MESSAGE_SIZE,
    CFG_OUT_OF_ORDER_WINDOW,
    CFG_LOG_ACK_RTT,
    CFG_LOG_PACKET_DECODE,
    CFG_LOG_MESSAGE,
    CFG_LOG_PACKET_GAPS,
    CFG_LOG_P2P_RENDEZVOUS,
    CFG_LOG_SDR_RELAY_PINGS,
    CFG_STATUS_CALLBACK,
    // Network conditions (conditions.cpp), global only, in the order SPECS of utils.cpp lists them.
    CFG_FAKE_LOSS_SEND,
    CFG_FAKE_LOSS_RECV,
    CFG_FAKE_LAG_SEND,
    CFG_FAKE_LAG_RECV,
    CFG_FAKE_REORDER_SEND,
    CFG_FAKE_REORDER_RECV,
    CFG_FAKE_REORDER_TIME,
    CFG_FAKE_DUP_SEND,
    CFG_FAKE_DUP_RECV,
    CFG_FAKE_DUP_TIME_MAX,
    CFG_FAKE_JITTER_SEND_AVG,
    CFG_FAKE_JITTER_SEND_MAX,
    CFG_FAKE_JITTER_SEND_PCT,
    CFG_FAKE_JITTER_RECV_AVG,
    CFG_FAKE_JITTER_RECV_MAX,
    CFG_FAKE_JITTER_RECV_PCT,
    CFG_FAKE_RATE_SEND,
    CFG_FAKE_RATE_SEND_BURST,
    CFG_FAKE_RATE_RECV,
    CFG_FAKE_RATE_RECV_BURST,
    CFG_COUNT
};

struct ConfigTable {
    bool set[CFG_COUNT] = {};
    int64_t ival[CFG_COUNT] = {};
    float fval[CFG_COUNT] = {};
    void* pval[CFG_COUNT] = {};
};

ConfigTable& global_config();

// Stores (arg non-null) or clears (arg null) one value; false for an unknown value, a wrong type or out of range.
bool config_apply(ConfigTable* table, ESteamNetworkingConfigValue value, ESteamNetworkingConfigDataType type,
                  const void* arg);
// Reads one value into the caller's buffer, resolving through the chain (most specific table first).
ESteamNetworkingGetConfigValueResult config_read(ESteamNetworkingConfigValue value, const ConfigTable* const* chain,
                                                 int chain_count, ESteamNetworkingConfigDataType* out_type,
                                                 void* out, size_t* out_size);
// The value in force: the first table of the chain that sets it, then the global table, then the default.
int64_t config_int(ConfigSlot slot, const ConfigTable* first, const ConfigTable* second);
void* config_ptr(ConfigSlot slot, const ConfigTable* first, const ConfigTable* second);
float config_global_float(ConfigSlot slot);  // a Float value of the global table, or its default
int64_t config_global_int(ConfigSlot slot);

// Implemented by the sockets: the table of a listen socket or connection, or the global one; null if unknown.
ConfigTable* scope_config(ESteamNetworkingConfigScope scope, intptr_t object, const ConfigTable** parent);

// ---- Datagrams between UDP and ENet ----------------------------------------------------------------------

// Our own datagrams start with 0xFF 0xFF (peer id 0xFFF with the compression flag, which ENet traffic of ours
// never uses) and the magic "Wg", then a type byte.
enum RawType : uint8_t { RAW_CHALLENGE_REQUEST = 1, RAW_CHALLENGE_REPLY = 2 };
const size_t RAW_HEADER_SIZE = 5;
const size_t RAW_CHALLENGE_REQUEST_SIZE = 32;  // padded: a reply never outweighs its request
const size_t RAW_CHALLENGE_REPLY_SIZE = RAW_HEADER_SIZE + 4;

inline bool same_address(const ENetAddress& a, const ENetAddress& b) { return a.host == b.host && a.port == b.port; }

bool is_raw_datagram(const uint8_t* data, size_t size);
size_t build_challenge_request(uint8_t* out);
size_t build_challenge_reply(uint8_t* out, uint32_t cookie);
// The cookie carried in a challenge reply; false if the datagram is not a well-formed reply.
bool read_challenge_reply(const uint8_t* data, size_t size, uint32_t* cookie);
bool is_challenge_request(const uint8_t* data, size_t size);

// A stateless cookie for a source address, valid for 20 to 30 seconds.
uint32_t make_cookie(uint64_t secret, const ENetAddress& from, int64_t now);
bool cookie_valid(uint64_t secret, const ENetAddress& from, int64_t now, uint32_t cookie);

enum Verdict {
    VERDICT_PEER,           // well formed, for a live peer, from that peer's address
    VERDICT_CONNECT,        // a lone ENet connect command (listen sockets only)
    VERDICT_MALFORMED,
    VERDICT_WRONG_SOURCE,
    VERDICT_UNKNOWN_CONNECTION,
};

struct ConnectRequest {
    uint32_t connect_id;
    uint32_t data;  // our challenge cookie
};

// Checks an ENet datagram completely before ENet sees it: header, peer, session, every command and its lengths.
Verdict check_enet_datagram(ENetHost* host, const ENetAddress& from, const uint8_t* data, size_t size,
                            bool listening, ConnectRequest* connect, ENetPeer** peer_out);

// One command of a datagram that passed the check, as next_command reads it.
struct EnetCommand {
    int number;                   // ENET_PROTOCOL_COMMAND_*
    uint8_t channel;
    uint16_t reliable_sequence;   // as sent (meaningful for reliable commands)
    const uint8_t* payload;       // null for commands without one
    size_t payload_size;
    uint32_t disconnect_data;     // for ENET_PROTOCOL_COMMAND_DISCONNECT
};
// Steps through the commands of a datagram that passed check_enet_datagram; start with *offset 0. False after
// the last one.
bool next_command(const uint8_t* data, size_t size, size_t* offset, EnetCommand* out);

// ---- Framing inside ENet packets (framing.cpp) -----------------------------------------------------------
//
// channel 0, reliable:     kind u8 | reliable index u32 | (APP*: message number u32 | data) (CLOSE: reason u32 | text)
// channel 1, unreliable:   message number u32 | data (a message that fits one datagram and was not compressed)
// channel 2, unsequenced:  redundant copies of channel-0 frames, and CLOSE_NOW (kind | 0 u32 | reason u32 | text)
// channel 3, unsequenced:  coded unreliable messages (fec.cpp): message number u32 | flags u8 |
//                          [SHARDED: shard index u8 | data shards u8 | parity shards u8 | body size u16] | payload
// Numbers are little endian. Message numbers travel as their low 32 bits and are widened by the receiver.
inline void put_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline uint32_t get_le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Each end's first frame is its HELLO on channel 0, in clear: kind | index u32 | Unencrypted setting u8 | ciphers u8
// | X25519 public key [32]. Once both hellos are in, every frame is sealed unless both ends agreed on clear text
// (see crypto.cpp): counter low bytes [SEAL_PREFIX] | frame encrypted | tag [SEAL_TAG].
enum Channel : uint8_t { CH_RELIABLE = 0, CH_UNRELIABLE = 1, CH_COPIES = 2, CH_CODED = 3, CHANNEL_COUNT = 4 };
// KIND_APP_UNRELIABLE: an unreliable message too large to risk as a burst of fragments, sent reliably like the
// real library does above 16,500 bytes, and delivered as unreliable (so the staleness rule still applies).
enum FrameKind : uint8_t {
    KIND_APP = 1,
    KIND_ACCEPT = 2,
    KIND_CLOSE = 3,
    KIND_CLOSE_NOW = 4,
    KIND_APP_UNRELIABLE = 5,
    KIND_HELLO = 6
};
const uint8_t KIND_COMPRESSED = 0x80;  // on KIND_APP*: the data is a zstd frame of the message
enum CodedFlag : uint8_t { CODED_COMPRESSED = 1, CODED_SHARDED = 2 };

const size_t SEAL_PREFIX = 3;  // the counter's low 24 bits; the receiver widens them from the highest it took
const size_t SEAL_TAG = 16;
const size_t SEAL_OVERHEAD = SEAL_PREFIX + SEAL_TAG;
const size_t RELIABLE_HEADER = 5;
const size_t NUMBER_SIZE = 4;
const size_t MAX_FRAME = k_cbMaxSteamNetworkingSocketsMessageSizeSend + RELIABLE_HEADER + NUMBER_SIZE + SEAL_OVERHEAD;
const size_t MAX_CONNECTIONS = 8191;
const size_t MAX_UNRELIABLE_FRAGMENTED = 16500;  // larger unreliable bodies travel reliably
// The payload of one frame of ours: with ENet's and our headers a datagram stays under 1,200 bytes, and under
// the real library's 1,300 with room for more per-frame overhead.
const size_t FRAME_PAYLOAD_MAX = 1160;
const size_t CODED_HEADER = NUMBER_SIZE + 1;
const size_t SHARD_HEADER = CODED_HEADER + 5;
const size_t MAX_DATA_SHARDS = (MAX_UNRELIABLE_FRAGMENTED + FRAME_PAYLOAD_MAX - 1) / FRAME_PAYLOAD_MAX;
const size_t MAX_PARITY_SHARDS = 8;
const size_t MAX_PARTIALS = 4;  // coded messages being gathered per connection

// ---- Compression (compress.cpp) --------------------------------------------------------------------------

const size_t COMPRESS_MIN_SIZE = 64;  // below this a compressed message never comes out smaller
// `data` compressed into `out` when that is smaller; false when it is not (or the message is tiny).
bool compress_body(const void* data, size_t size, std::vector<uint8_t>* out);
// A new message holding what a received zstd frame decompresses to; null when malformed or too large.
SteamNetworkingMessage_t* decompress_to_message(const uint8_t* data, size_t size);

// ---- The socket: simulated network conditions and source addresses (conditions.cpp) -----------------------
//
// A listen socket bound to every interface (0.0.0.0) learns the local address each datagram was sent to
// (IP_PKTINFO) and sends each datagram from the address its peer reached us at: on a host with several addresses
// the route's preferred source may be another one, and a client drops replies from an address it never dialled.

// The Fake* values apply to this host's datagrams from now on; `every_interface`: the host's socket is bound to
// the wildcard address and each datagram it sends names its source address.
void watch_host(ENetHost* host, bool every_interface);
void destroy_host(ENetHost* host);  // forgets its delayed datagrams, then enet_host_destroy
void release_due_datagrams();       // sends the delayed datagrams whose time has come
// The local address (network order) the datagram ENet last received on `socket` was sent to; 0 when the socket
// is bound to one address (or nothing has arrived).
uint32_t arrival_address(ENetSocket socket);
// Implemented by the receive hook (pump.cpp): the local address to send to `to` from on an every-interface
// listen socket, as learnt when its peer connected; 0 when it has no such peer.
uint32_t peer_source_address(ENetSocket socket, const ENetAddress& to);

// ---- Sealing (crypto.cpp) --------------------------------------------------------------------------------

const size_t HELLO_BODY_SIZE = 2 + crypto_kx_PUBLICKEYBYTES;
const size_t REPLAY_WINDOW = 1024;  // counters: how far behind the highest taken a frame may still arrive

// AWAITING_PEER until the peer's hello is in; then CLEAR (both ends agreed on no encryption) or SEALED.
enum CryptoMode : uint8_t { CRYPTO_AWAITING_PEER, CRYPTO_CLEAR, CRYPTO_SEALED };
enum Cipher : uint8_t { CIPHER_CHACHA20_POLY1305 = 1, CIPHER_AES256_GCM = 2 };  // bits of the hello's list

struct ReplayWindow {
    uint64_t top;                          // one above the highest counter taken (0: none yet)
    uint64_t taken[REPLAY_WINDOW / 64];    // bit n % REPLAY_WINDOW: counter n taken, for n in [top - window, top)
};

// Plain bytes, wiped with the record. One key and one counter per direction; one counter and one replay
// window per channel and direction (the channel is part of the nonce, so counters never repeat under a key).
struct CryptoState {
    CryptoMode mode;
    Cipher cipher;
    bool have_keypair;
    uint8_t public_key[crypto_kx_PUBLICKEYBYTES];
    uint8_t secret_key[crypto_kx_SECRETKEYBYTES];  // wiped once the session keys are derived
    uint8_t rx_key[crypto_kx_SESSIONKEYBYTES];
    uint8_t tx_key[crypto_kx_SESSIONKEYBYTES];
    crypto_aead_aes256gcm_state rx_aes;  // expanded keys, for AES-256-GCM
    crypto_aead_aes256gcm_state tx_aes;
    uint64_t next_send[CHANNEL_COUNT];
    ReplayWindow received[CHANNEL_COUNT];
    uint32_t close_token_out;  // ENet's disconnect carries this instead of the reason (see disconnect_data)
    uint32_t close_token_in;
};

enum Agreement { AGREED_SEALED, AGREED_CLEAR, AGREEMENT_REFUSED, AGREEMENT_MALFORMED };

// ---- Records ---------------------------------------------------------------------------------------------

struct ListenSocket;
struct PollGroup;

struct Queued {
    uint64_t arrival;  // global arrival order, so poll groups can merge connections
    SteamNetworkingMessage_t* msg;
};

struct Outgoing {  // a message not yet handed to ENet: sent while Connecting, or waiting for the send rate
    bool reliable;
    bool compressed;  // data is the zstd frame of the message
    int64_t number;
    size_t size;      // the message's own size, which send buffer and status count
    std::vector<uint8_t> data;
};

struct Partial {  // a coded unreliable message whose shards are arriving
    int64_t number;
    uint8_t flags, data_count, parity_count;
    uint16_t body_size;
    uint16_t shard_size;
    uint32_t have;  // bit per shard index
    int have_count;
    std::vector<uint8_t> shards;  // shard i at i * shard_size
};

struct Traffic {  // UDP payload bytes and datagrams
    uint64_t bytes;
    uint64_t datagrams;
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
    std::vector<Partial> partials;  // at most MAX_PARTIALS

    std::deque<Queued> inbox;
    PollGroup* group = nullptr;
    std::deque<Outgoing> outbox;
    size_t outbox_reliable = 0;  // message bytes in the outbox
    size_t outbox_unreliable = 0;
    bool close_when_sent = false;  // a lingering close: the close frame follows the outbox
    size_t pending_bytes = 0;      // the outbox plus everything ENet still holds for this connection
    double send_tokens = 0;        // the send rate's bucket, in bytes (see send_paced)
    int64_t send_tokens_usec = 0;

    CryptoState crypto = {};
    bool hello_delivered = false;  // ENet has handed over the peer's first reliable frame: its hello

    Traffic sent = {};      // on a listen socket's connection: what its own sends flushed (acks not attributed)
    Traffic received = {};  // every datagram the receive hook passed on for this connection
    int64_t rate_mark_usec = 0;  // the start of the window the real-time status reports rates over
    Traffic rate_mark_sent = {};
    Traffic rate_mark_received = {};
};

const size_t LISTEN_PEER_COUNT = 256;  // ENet peers of one listen socket, half-open handshakes included

struct PeerSource {  // the local address an ENet peer of a listen socket reached us at
    ENetAddress remote;  // the peer it was learnt for: a slot that ENet gives to another peer starts unknown
    uint32_t local;      // network order
};

struct ListenSocket {
    HSteamListenSocket handle = 0;
    ENetHost* host = nullptr;
    ConfigTable config;
    SteamNetworkingIPAddr bound = {};
    bool half_open_added = false;  // an ENet connect was let through: bound its handshake time
    bool every_interface = false;  // bound to 0.0.0.0: replies name their source address (sources below)
    // By ENet peer slot, set when a connect is let through and kept for the peer's life: the address the client
    // dialled cannot change, and a datagram forged from its address cannot move our replies elsewhere.
    PeerSource sources[LISTEN_PEER_COUNT] = {};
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
extern Library& lib;

// ---- Sealing (crypto.cpp) --------------------------------------------------------------------------------

bool crypto_init(char* why, size_t why_size);  // once per process; false (with an English reason) when unusable
// Our hello's body: the Unencrypted setting, our ciphers and a fresh ephemeral public key. Returns its size.
size_t write_hello(Connection* c, uint8_t* out);
// Settles the connection's mode from the peer's hello body and, when sealed, derives the session keys. On
// AGREEMENT_REFUSED, `why` says which settings could not agree.
Agreement agree_on_hello(Connection* c, const uint8_t* body, size_t size, char* why, size_t why_size);
// Seals the frame at data + SEAL_PREFIX (frame_size bytes, SEAL_TAG free bytes behind it) in place.
void seal_frame(Connection* c, uint8_t channel, uint8_t* data, size_t frame_size);
void seal_as_peer(const Connection* c, uint8_t channel, uint64_t counter, uint8_t* data, size_t frame_size);  // fuzzing
// Checks a sealed frame without taking its counter: decrypts it into `out` (frame size: size - SEAL_OVERHEAD;
// `out` may be data + SEAL_PREFIX) and tells whether its counter could still be taken. False: not authentic.
bool unseal_frame(const Connection* c, uint8_t channel, const uint8_t* data, size_t size, uint8_t* out,
                  uint64_t* counter, bool* fresh);
bool take_counter(Connection* c, uint8_t channel, uint64_t counter);  // false for a replay or a stale counter
// unseal_frame in place and take_counter, counting what fails; the frame is then at data + SEAL_PREFIX.
bool open_frame(Connection* c, uint8_t channel, uint8_t* data, size_t size);
// What ENet's disconnect carries: the reason in clear, or on a sealed connection a token only the peer knows,
// so that nobody else can end the connection with a disconnect of their own.
uint32_t disconnect_data(const Connection* c, int reason);
bool disconnect_authentic(const Connection* c, uint32_t data);
bool is_sealed(const Connection* c);
void forget_keys(Connection* c);  // wipes every secret of the connection

// ---- Connections (connection.cpp) ------------------------------------------------------------------------

Connection* find_connection(HSteamNetConnection h);  // null for an unknown or closed handle
bool is_live(const Connection* c);                   // Connecting or Connected
const ConfigTable* parent_config(const Connection* c);  // the listen socket's table, for accepted connections
int64_t timeout_initial_usec(const Connection* c);
int64_t timeout_connected_usec(const Connection* c);
ENetHost* host_of(const Connection* c);  // the socket that carries the connection
HSteamNetConnection new_connection_handle();  // random, both 16-bit halves non-zero, unused
// One diagnostic line about a connection: "[<description>] <text>".
void conn_line(const Connection* c, ESteamNetworkingSocketsDebugOutputType type, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void fill_info(const Connection* c, SteamNetConnectionInfo_t* info);
// Queues the status callback in force right now, if any, for delivery by RunCallbacks.
void post_status(Connection* c, ESteamNetworkingConnectionState old_state);
void detach_peer_if_reset(Connection* c);  // forgets the ENet peer once ENet has reset it
void reset_peer(Connection* c);            // resets and forgets the ENet peer now
void problem_detected(Connection* c, const char* text, bool tell_peer);  // -> ProblemDetectedLocally, 5003
void end_locally(Connection* c, int reason, const char* text, bool tell_peer);  // -> ProblemDetectedLocally
// The application hears of an incoming connection once the client's hello is in (hidden before: the real library
// tells it only after the key exchange too).
void announce_incoming(Connection* c);
bool announced(const Connection* c);
// Ends a connection whose two ends cannot agree on encryption (4002): ours reports it, an incoming one the
// application never saw is let go quietly.
void refuse_connection(Connection* c, const char* why);
void let_go_unannounced(Connection* c, int reason);  // an incoming connection the application never saw
void closed_by_peer(Connection* c, int reason, const char* text);       // -> ClosedByPeer
void became_connected(Connection* c);  // -> Connected, then sends what was queued while connecting
void leave_group(Connection* c);
void close_connection(Connection* c, int reason, const char* debug, bool linger);  // the app's close: handle freed
void destroy_connection(Connection* c);  // frees everything the record holds, the record included
void destroy_everything();               // every connection, listen socket and poll group, at once
void free_inbox(Connection* c);  // releases every unread message
int64_t send_rate(const Connection* c);  // bytes per second: SendRateMax, or SendRateMin when that is higher
Traffic traffic_sent(const Connection* c);
int take_messages(Connection* c, SteamNetworkingMessage_t** out, int max);
int take_group_messages(PollGroup* g, SteamNetworkingMessage_t** out, int max);  // in arrival order

// ---- Sending and receiving frames (framing.cpp) ----------------------------------------------------------

// A packet with room for a frame of `frame_size` bytes, and when `sealed` for the seal around it; its bytes
// count as pending for `c` until ENet frees it. Null when out of memory.
ENetPacket* new_packet(Connection* c, size_t frame_size, uint32_t flags, bool sealed);
uint8_t* frame_of(ENetPacket* p, bool sealed);  // where the frame goes in such a packet
// Seals the frame when `sealed` and hands it to ENet on `channel`, flushed: it leaves as its own datagram.
bool send_packet(Connection* c, uint8_t channel, ENetPacket* p, bool sealed);
// A reliable frame (small ones with redundant copies); false when ENet would not take it.
bool send_reliable_frame(Connection* c, uint8_t kind, int64_t number, const void* body, size_t body_size);
void send_close(Connection* c, bool linger);  // tells the peer our end reason and text, then ENet's disconnect
// Queues one message behind the outbox (sent while Connecting, or waiting for the send rate).
void queue_message(Connection* c, bool reliable, int64_t number, const void* data, size_t size);
// Hands queued messages to ENet as the connection's send rate allows: a token bucket refilled at the rate, a
// small burst when idle, and a message leaving once the bucket covers it but for one burst. Then the lingering
// close, if one waits for the outbox. Nothing leaves before the connection is Connected.
void send_paced(Connection* c);
void clear_outbox(Connection* c);  // drops queued messages unsent
void flush(Connection* c);         // sends whatever ENet holds for the connection's socket now
// One received ENet packet of a live connection, by channel: opened in place when sealed, then handled;
// forged, replayed and malformed frames are counted and dropped.
void on_frame(Connection* c, uint8_t channel, uint8_t* data, size_t size);
void on_plain_frame(Connection* c, uint8_t channel, const uint8_t* data, size_t size);  // an opened frame
void send_hello(Connection* c);  // each end's first frame, as soon as ENet has connected
void count_malformed(Connection* c, const char* what);
int64_t widen_number(Connection* c, uint32_t low);  // a received message number, widened to 64 bits
// Delivers an unreliable message unless a newer one was delivered already (or the inbox is full); `data` is
// the message or, when `compressed`, its zstd frame.
void deliver_unreliable(Connection* c, int64_t number, const uint8_t* data, size_t size, bool compressed);

// ---- Coded unreliable messages (fec.cpp) -----------------------------------------------------------------
//
// A body that fits one frame leaves as one; a larger one as data shards plus Reed-Solomon parity shards (ISA-L),
// each in its own datagram, so that any `data shards` of them rebuild it.

bool send_coded(Connection* c, int64_t number, const uint8_t* body, size_t size, bool compressed);
// What send_coded puts on the wire for a body of `size`: our frames, each with `frame_extra` more (its seal).
size_t coded_wire_bytes(size_t size, size_t frame_extra);
void on_coded_frame(Connection* c, const uint8_t* data, size_t size);

// ---- The receive hook and the pump (pump.cpp) ------------------------------------------------------------

int ENET_CALLBACK intercept(ENetHost* host, ENetEvent* event);  // every datagram passes here before ENet
void send_challenge(Connection* c, int64_t now);
// Services every ENet host, advances handshakes, caps ENet's back-off, and applies our time-outs.
void pump();

}  // namespace wt
