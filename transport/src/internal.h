// Declarations shared by the transport's source files: clock and debug output, configuration tables, and the
// wire formats and checks that sit between UDP and ENet (challenge cookies, datagram validation, our framing).
#pragma once
#include <enet/enet.h>
#include <stdint.h>

#include <mutex>

#include "wendle_gns/steam/isteamnetworkingutils.h"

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
    CFG_COUNT
};

struct ConfigTable {
    bool set[CFG_COUNT] = {};
    int64_t ival[CFG_COUNT] = {};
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

// Implemented by the sockets: the table of a listen socket or connection, or the global one; null if unknown.
ConfigTable* scope_config(ESteamNetworkingConfigScope scope, intptr_t object, const ConfigTable** parent);

// ---- Datagrams between UDP and ENet ----------------------------------------------------------------------

// Our own datagrams start with 0xFF 0xFF (peer id 0xFFF with the compression flag, which ENet traffic of ours
// never uses) and the magic "Wg", then a type byte.
enum RawType : uint8_t { RAW_CHALLENGE_REQUEST = 1, RAW_CHALLENGE_REPLY = 2 };
const size_t RAW_HEADER_SIZE = 5;
const size_t RAW_CHALLENGE_REQUEST_SIZE = 32;  // padded: a reply never outweighs its request
const size_t RAW_CHALLENGE_REPLY_SIZE = RAW_HEADER_SIZE + 4;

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

// In a datagram that passed the check: the payload of the first unsequenced command on `channel` whose payload
// starts with `first_byte`. False when there is none.
bool find_unsequenced(const uint8_t* data, size_t size, uint8_t channel, uint8_t first_byte, const uint8_t** payload,
                      size_t* payload_size);

}  // namespace wt
