// ISteamNetworkingUtils: the clock, debug output routing, message allocation and configuration values, with
// the configuration tables behind them (global here; listen sockets and connections hold their own).
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <new>

#include "internal.h"

namespace wt {

// Reads the monotonic clock, so wall-clock changes never move it, and converts it to microseconds.
// For example, tv_sec 2 and tv_nsec 1500999 give 2000000 + 1500 = 2001500; the sub-microsecond
// remainder is dropped.
int64_t now_usec() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A function-local static, built on first call. SetDebugOutputFunction, SetConfigValue and
// GetConfigValue below take it, so configuration changes and reads do not interleave with each
// other.
std::mutex& api_lock() {
    static std::mutex lock;
    return lock;
}

// ---- Debug output ----------------------------------------------------------------------------------------

static ESteamNetworkingSocketsDebugOutputType debug_level = k_ESteamNetworkingSocketsDebugOutputType_None;
// A null callback turns all debug output off, whatever debug_level holds.
static FSteamNetworkingSocketsDebugOutput debug_fn = nullptr;

// A message passes when its type is numerically at or below the chosen level, so a level admits
// its own type and every lower-numbered one.
bool debug_wanted(ESteamNetworkingSocketsDebugOutputType type) { return debug_fn && type <= debug_level; }

// Formats into a fixed 1024-byte stack buffer; vsnprintf truncates longer text and still
// terminates it, so the callback always gets a complete C string.
void debug_line(ESteamNetworkingSocketsDebugOutputType type, const char* format, ...) {
    // Checked before formatting, so filtered messages cost no vsnprintf call.
    if (!debug_wanted(type)) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    debug_fn(type, text);
}

void set_debug_output(ESteamNetworkingSocketsDebugOutputType level, FSteamNetworkingSocketsDebugOutput fn) {
    // These two assignments keep the pair consistent: a null callback forces the level to None,
    // and a level of None or below clears the callback. Either way debug_wanted then refuses
    // everything.
    debug_level = fn ? level : k_ESteamNetworkingSocketsDebugOutputType_None;
    debug_fn = level > k_ESteamNetworkingSocketsDebugOutputType_None ? fn : nullptr;
}

// ---- Messages --------------------------------------------------------------------------------------------

static void release_message(SteamNetworkingMessage_t* msg) {
    // The bytes right after the header are where new_message places an inline payload.
    void* inline_data = reinterpret_cast<uint8_t*>(msg) + sizeof(SteamNetworkingMessage_t);
    // The free callback runs only for a payload held outside the block; an inline payload goes
    // away with the block itself.
    if (msg->m_pfnFreeData && msg->m_pData && msg->m_pData != inline_data) msg->m_pfnFreeData(msg);
    // Matches the malloc in new_message; the header's destructor is not run.
    free(msg);
}

// Header and payload share one malloc'd block. For size 100 the block is sizeof(header) + 100
// bytes and m_pData points just past the header; size 0 gives a null m_pData. Returns null when
// allocation fails.
SteamNetworkingMessage_t* new_message(uint32_t size) {
    void* block = malloc(sizeof(SteamNetworkingMessage_t) + size);
    if (!block) return nullptr;
    // Only the header is zeroed, so any field the placement new leaves unset reads as zero; the
    // payload bytes are left as malloc returned them.
    memset(block, 0, sizeof(SteamNetworkingMessage_t));
    SteamNetworkingMessage_t* msg = new (block) SteamNetworkingMessage_t;
    msg->m_pData = size ? static_cast<uint8_t*>(block) + sizeof(SteamNetworkingMessage_t) : nullptr;
    msg->m_cbSize = int(size);
    // Installing release_message here is what lets it find the inline payload at the offset set
    // above.
    msg->m_pfnRelease = release_message;
    return msg;
}

// ---- Configuration ---------------------------------------------------------------------------------------

struct ConfigSpec {
    ESteamNetworkingConfigValue value;
    ESteamNetworkingConfigDataType type;  // Int32, Float or Ptr
    // Stored as an integer even for Float rows, which convert it to float when read.
    int64_t default_value;
    // Inclusive clamp range for values set through config_apply; Ptr rows ignore it.
    int64_t min, max;
    // When true, config_apply accepts the value only for the global table.
    bool global_only;
};

// Used in the table rows below so the flag reads as a word rather than a bare true.
const bool GLOBAL_ONLY = true;

// Indexed by ConfigSlot. Values we keep but do not act on (Nagle, MTU, RecvBufferSize, RecvMaxMessageSize,
// per-area log levels, IP_AllowWithoutAuth) are accepted so that code written for the real library configures
// without errors. The network conditions are global only, as in the real library: any other scope refuses them.
static const ConfigSpec SPECS[CFG_COUNT] = {
    {k_ESteamNetworkingConfig_TimeoutInitial, k_ESteamNetworkingConfig_Int32, 10000, 0, INT32_MAX, false},
    {k_ESteamNetworkingConfig_TimeoutConnected, k_ESteamNetworkingConfig_Int32, 10000, 0, INT32_MAX, false},
    {k_ESteamNetworkingConfig_SendBufferSize, k_ESteamNetworkingConfig_Int32, 524288, 4096, 0x10000000, false},
    {k_ESteamNetworkingConfig_SendRateMin, k_ESteamNetworkingConfig_Int32, 262144, 1024, 0x10000000, false},
    {k_ESteamNetworkingConfig_SendRateMax, k_ESteamNetworkingConfig_Int32, 262144, 1024, 0x10000000, false},
    {k_ESteamNetworkingConfig_NagleTime, k_ESteamNetworkingConfig_Int32, 5000, 0, 20000, false},
    {k_ESteamNetworkingConfig_MTU_PacketSize, k_ESteamNetworkingConfig_Int32, 1300, 200, 1300, false},
    {k_ESteamNetworkingConfig_Unencrypted, k_ESteamNetworkingConfig_Int32, 0, 0, 3, false},
    {k_ESteamNetworkingConfig_IP_AllowWithoutAuth, k_ESteamNetworkingConfig_Int32, 2, 0, 2, false},
    {k_ESteamNetworkingConfig_RecvBufferSize, k_ESteamNetworkingConfig_Int32, 1024 * 1024, 0, INT32_MAX, false},
    {k_ESteamNetworkingConfig_RecvBufferMessages, k_ESteamNetworkingConfig_Int32, 1000, 0, INT32_MAX, false},
    {k_ESteamNetworkingConfig_RecvMaxMessageSize, k_ESteamNetworkingConfig_Int32, 524288, 0, INT32_MAX, false},
    {k_ESteamNetworkingConfig_OutOfOrderCorrectionWindowMicroseconds, k_ESteamNetworkingConfig_Int32, 1000, 0,
     INT32_MAX, false},
    {k_ESteamNetworkingConfig_LogLevel_AckRTT, k_ESteamNetworkingConfig_Int32, 4, 0, 8, false},
    {k_ESteamNetworkingConfig_LogLevel_PacketDecode, k_ESteamNetworkingConfig_Int32, 4, 0, 8, false},
    {k_ESteamNetworkingConfig_LogLevel_Message, k_ESteamNetworkingConfig_Int32, 4, 0, 8, false},
    {k_ESteamNetworkingConfig_LogLevel_PacketGaps, k_ESteamNetworkingConfig_Int32, 4, 0, 8, false},
    {k_ESteamNetworkingConfig_LogLevel_P2PRendezvous, k_ESteamNetworkingConfig_Int32, 4, 0, 8, false},
    {k_ESteamNetworkingConfig_LogLevel_SDRRelayPings, k_ESteamNetworkingConfig_Int32, 4, 0, 8, false},
    {k_ESteamNetworkingConfig_Callback_ConnectionStatusChanged, k_ESteamNetworkingConfig_Ptr, 0, 0, 0, false},
    {k_ESteamNetworkingConfig_FakePacketLoss_Send, k_ESteamNetworkingConfig_Float, 0, 0, 100, GLOBAL_ONLY},
    {k_ESteamNetworkingConfig_FakePacketLoss_Recv, k_ESteamNetworkingConfig_Float, 0, 0, 100, GLOBAL_ONLY},
    {k_ESteamNetworkingConfig_FakePacketLag_Send, k_ESteamNetworkingConfig_Int32, 0, 0, 5000, GLOBAL_ONLY},
    {k_ESteamNetworkingConfig_FakePacketLag_Recv, k_ESteamNetworkingConfig_Int32, 0, 0, 5000, GLOBAL_ONLY},
    {k_ESteamNetworkingConfig_FakePacketReorder_Send, k_ESteamNetworkingConfig_Float, 0, 0, 100, GLOBAL_ONLY},
    {k_ESteamNetworkingConfig_FakePacketReorder_Recv, k_ESteamNetworkingConfig_Float, 0, 0, 100, GLOBAL_ONLY},
    {k_ESteamNetworkingConfig_FakePacketReorder_Time, k_ESteamNetworkingConfig_Int32, 15, 0, 5000, GLOBAL_ONLY},
    {k_ESteamNetworkingConfig_FakePacketDup_Send, k_ESteamNetworkingConfig_Float, 0, 0, 100, GLOBAL_ONLY},
    {k_ESteamNetworkingConfig_FakePacketDup_Recv, k_ESteamNetworkingConfig_Float, 0, 0, 100, GLOBAL_ONLY},
    {k_ESteamNetworkingConfig_FakePacketDup_TimeMax, k_ESteamNetworkingConfig_Int32, 10, 0, 5000, GLOBAL_ONLY},
    {k_ESteamNetworkingConfig_FakePacketJitter_Send_Avg, k_ESteamNetworkingConfig_Float, 0, 0, 5000, GLOBAL_ONLY},
    {k_ESteamNetworkingConfig_FakePacketJitter_Send_Max, k_ESteamNetworkingConfig_Float, 100, 0, 5000, GLOBAL_ONLY},
    {k_ESteamNetworkingConfig_FakePacketJitter_Send_Pct, k_ESteamNetworkingConfig_Float, 75, 0, 100, GLOBAL_ONLY},
    {k_ESteamNetworkingConfig_FakePacketJitter_Recv_Avg, k_ESteamNetworkingConfig_Float, 0, 0, 5000, GLOBAL_ONLY},
    {k_ESteamNetworkingConfig_FakePacketJitter_Recv_Max, k_ESteamNetworkingConfig_Float, 100, 0, 5000, GLOBAL_ONLY},
    {k_ESteamNetworkingConfig_FakePacketJitter_Recv_Pct, k_ESteamNetworkingConfig_Float, 75, 0, 100, GLOBAL_ONLY},
    {k_ESteamNetworkingConfig_FakeRateLimit_Send_Rate, k_ESteamNetworkingConfig_Int32, 0, 0, INT32_MAX, GLOBAL_ONLY},
    {k_ESteamNetworkingConfig_FakeRateLimit_Send_Burst, k_ESteamNetworkingConfig_Int32, 16 * 1024, 0, INT32_MAX,
     GLOBAL_ONLY},
    {k_ESteamNetworkingConfig_FakeRateLimit_Recv_Rate, k_ESteamNetworkingConfig_Int32, 0, 0, INT32_MAX, GLOBAL_ONLY},
    {k_ESteamNetworkingConfig_FakeRateLimit_Recv_Burst, k_ESteamNetworkingConfig_Int32, 16 * 1024, 0, INT32_MAX,
     GLOBAL_ONLY},
};

// A linear search whose index is the ConfigSlot used by every table; -1 marks a value the table
// does not list.
static int slot_of(ESteamNetworkingConfigValue value) {
    for (int i = 0; i < CFG_COUNT; i++)
        if (SPECS[i].value == value) return i;
    return -1;
}

// The process-wide table, created on first use; config_apply and config_read recognise global
// scope by comparing a pointer to this object.
ConfigTable& global_config() {
    static ConfigTable table;
    return table;
}

bool config_apply(ConfigTable* table, ESteamNetworkingConfigValue value, ESteamNetworkingConfigDataType type,
                  const void* arg) {
    // Unsupported values are refused with a warning rather than silently ignored.
    int slot = slot_of(value);
    if (slot < 0) {
        debug_line(k_ESteamNetworkingSocketsDebugOutputType_Warning, "Config value %d is not supported", int(value));
        return false;
    }
    const ConfigSpec& spec = SPECS[slot];
    // Scope is recognised by address, so only the object returned by global_config counts as
    // global.
    if (spec.global_only && table != &global_config()) {
        debug_line(k_ESteamNetworkingSocketsDebugOutputType_Warning, "Config value %d can only be set globally",
                   int(value));
        return false;
    }
    // A null argument clears the entry, so reads fall through to the next table in the chain, then
    // the global table, then the spec default.
    if (!arg) {
        table->set[slot] = false;
        return true;
    }
    // A Ptr row requires a Ptr argument; the pointer's own bytes are copied from arg.
    if (spec.type == k_ESteamNetworkingConfig_Ptr) {
        if (type != k_ESteamNetworkingConfig_Ptr) return false;
        memcpy(&table->pval[slot], arg, sizeof(void*));
        table->set[slot] = true;
        return true;
    }
    if (spec.type == k_ESteamNetworkingConfig_Float) {  // Float, or an integer taken as one
        float f;
        if (type == k_ESteamNetworkingConfig_Float) {
            memcpy(&f, arg, sizeof(f));
        } else if (type == k_ESteamNetworkingConfig_Int32) {
            int32_t v32;
            memcpy(&v32, arg, sizeof(v32));
            f = float(v32);
        } else if (type == k_ESteamNetworkingConfig_Int64) {
            int64_t v64;
            memcpy(&v64, arg, sizeof(v64));
            f = float(v64);
        } else {
            return false;
        }
        // NaN is the only value unequal to itself; letting it into min and max would give an
        // order-dependent result.
        if (f != f) return false;  // NaN
        // Clamped rather than refused: FakePacketLoss_Send set to 150 stores 100, and -5 stores 0.
        table->fval[slot] = std::min(std::max(f, float(spec.min)), float(spec.max));
        table->set[slot] = true;
        return true;
    }
    int64_t v;
    if (type == k_ESteamNetworkingConfig_Int32) {
        int32_t v32;
        memcpy(&v32, arg, sizeof(v32));
        v = v32;
    } else if (type == k_ESteamNetworkingConfig_Int64) {
        memcpy(&v, arg, sizeof(v));
    } else if (type == k_ESteamNetworkingConfig_Float) {  // accepted and rounded, as the real library does
        float f;
        memcpy(&f, arg, sizeof(f));
        // llroundf is undefined beyond the long long range, so that case is refused first; NaN
        // fails both comparisons and is refused too.
        if (!(f >= -9.0e18f && f <= 9.0e18f)) return false;  // NaN or beyond any integer
        // Rounds half away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
        v = llroundf(f);
    } else {
        return false;
    }
    // For example, SendBufferSize set to 1000 stores 4096, its minimum.
    table->ival[slot] = std::min(std::max(v, spec.min), spec.max);  // out of range is clamped, not refused
    table->set[slot] = true;
    return true;
}

// Returns the first table in the chain that has the slot set, skipping null entries, then the
// global table; null means the caller should use the spec default.
static const ConfigTable* resolve(int slot, const ConfigTable* const* chain, int count) {
    for (int i = 0; i < count; i++)
        if (chain[i] && chain[i]->set[slot]) return chain[i];
    if (global_config().set[slot]) return &global_config();
    return nullptr;
}

// Lookup order is first, second, global, then the default from SPECS.
int64_t config_int(ConfigSlot slot, const ConfigTable* first, const ConfigTable* second) {
    const ConfigTable* chain[2] = {first, second};
    const ConfigTable* t = resolve(slot, chain, 2);
    return t ? t->ival[slot] : SPECS[slot].default_value;
}

// Ptr rows default to null, whatever their spec default holds.
void* config_ptr(ConfigSlot slot, const ConfigTable* first, const ConfigTable* second) {
    const ConfigTable* chain[2] = {first, second};
    const ConfigTable* t = resolve(slot, chain, 2);
    return t ? t->pval[slot] : nullptr;
}

// Network-condition values are global only, so no chain is consulted; note it reads fval, which
// only Float rows fill.
float config_global_float(ConfigSlot slot) {
    const ConfigTable& g = global_config();
    return g.set[slot] ? g.fval[slot] : float(SPECS[slot].default_value);
}

int64_t config_global_int(ConfigSlot slot) {
    const ConfigTable& g = global_config();
    return g.set[slot] ? g.ival[slot] : SPECS[slot].default_value;
}

// Copies the resolved value into the caller's buffer and reports whether it came from the scope
// asked about.
ESteamNetworkingGetConfigValueResult config_read(ESteamNetworkingConfigValue value, const ConfigTable* const* chain,
                                                 int chain_count, ESteamNetworkingConfigDataType* out_type,
                                                 void* out, size_t* out_size) {
    // MTU_DataSize has no slot of its own: it is derived from MTU_PacketSize minus 100, so the
    // default 1300 reads as 1200.
    bool read_only_mtu = value == k_ESteamNetworkingConfig_MTU_DataSize;
    int slot = slot_of(read_only_mtu ? k_ESteamNetworkingConfig_MTU_PacketSize : value);
    // Without out_size there is no way to report the needed size, so this counts as a bad request.
    if (slot < 0 || !out_size) return k_ESteamNetworkingGetConfigValue_BadValue;
    const ConfigSpec& spec = SPECS[slot];
    const ConfigTable* t = resolve(slot, chain, chain_count);
    // Global values are the last word: reading one is OK whether set or the default.
    bool own = chain_count > 0 && chain[0] && (t == chain[0] || chain[0] == &global_config());
    size_t need = spec.type == k_ESteamNetworkingConfig_Ptr ? sizeof(void*) : sizeof(int32_t);  // float: 4 too
    if (out_type) *out_type = spec.type;
    // A null buffer works as a size query: the needed size is written back with BufferTooSmall,
    // and nothing is copied.
    if (!out || *out_size < need) {
        *out_size = need;
        return k_ESteamNetworkingGetConfigValue_BufferTooSmall;
    }
    *out_size = need;
    if (spec.type == k_ESteamNetworkingConfig_Ptr) {
        void* p = t ? t->pval[slot] : nullptr;
        memcpy(out, &p, sizeof(p));
    } else if (spec.type == k_ESteamNetworkingConfig_Float) {
        float f = t ? t->fval[slot] : float(spec.default_value);
        memcpy(out, &f, sizeof(f));
    } else {
        // Values are stored as int64_t but reported as 32 bits; every Int32 row's range fits.
        int32_t v = int32_t(t ? t->ival[slot] : spec.default_value);
        if (read_only_mtu) v -= 100;
        memcpy(out, &v, sizeof(v));
    }
    return own ? k_ESteamNetworkingGetConfigValue_OK : k_ESteamNetworkingGetConfigValue_OKInherited;
}

}  // namespace wt

// ---- The utilities interface -----------------------------------------------------------------------------

namespace {

// Implements the utilities interface by forwarding each call to the wt helpers above, taking the
// API lock around configuration and debug changes.
class Utils final : public ISteamNetworkingUtils {
public:
    // Zero or negative sizes give a message with no payload and a null m_pData.
    SteamNetworkingMessage_t* AllocateMessage(int cbAllocateBuffer) override {
        return wt::new_message(cbAllocateBuffer > 0 ? uint32_t(cbAllocateBuffer) : 0);
    }

    SteamNetworkingMicroseconds GetLocalTimestamp() override { return wt::now_usec(); }

    void SetDebugOutputFunction(ESteamNetworkingSocketsDebugOutputType eDetailLevel,
                                FSteamNetworkingSocketsDebugOutput pfnFunc) override {
        std::lock_guard<std::mutex> hold(wt::api_lock());
        wt::set_debug_output(eDetailLevel, pfnFunc);
    }

    bool SetConfigValue(ESteamNetworkingConfigValue eValue, ESteamNetworkingConfigScope eScopeType,
                        intptr_t scopeObj, ESteamNetworkingConfigDataType eDataType, const void* pArg) override {
        std::lock_guard<std::mutex> hold(wt::api_lock());
        const wt::ConfigTable* parent = nullptr;
        // A null result means the scope type and object could not be resolved; setting ignores
        // parent, since a value is written only to its own scope's table.
        wt::ConfigTable* table = wt::scope_config(eScopeType, scopeObj, &parent);
        if (!table) {
            wt::debug_line(k_ESteamNetworkingSocketsDebugOutputType_Debug, "SetConfigValue: bad scope %d / %lld",
                           int(eScopeType), (long long)scopeObj);
            return false;
        }
        return wt::config_apply(table, eValue, eDataType, pArg);
    }

    ESteamNetworkingGetConfigValueResult GetConfigValue(ESteamNetworkingConfigValue eValue,
                                                        ESteamNetworkingConfigScope eScopeType, intptr_t scopeObj,
                                                        ESteamNetworkingConfigDataType* pOutDataType, void* pResult,
                                                        size_t* cbResult) override {
        std::lock_guard<std::mutex> hold(wt::api_lock());
        const wt::ConfigTable* parent = nullptr;
        // parent becomes the second link of the chain, so a value unset here can be inherited from
        // it before the global table is tried.
        const wt::ConfigTable* table = wt::scope_config(eScopeType, scopeObj, &parent);
        if (!table) return k_ESteamNetworkingGetConfigValue_BadScopeObj;
        const wt::ConfigTable* chain[2] = {table, parent};
        return wt::config_read(eValue, chain, 2, pOutDataType, pResult, cbResult);
    }

    // Both address methods forward to the free functions of the same name.
    void SteamNetworkingIPAddr_ToString(const SteamNetworkingIPAddr& addr, char* buf, size_t cbBuf,
                                        bool bWithPort) override {
        ::SteamNetworkingIPAddr_ToString(&addr, buf, cbBuf, bWithPort);
    }

    bool SteamNetworkingIPAddr_ParseString(SteamNetworkingIPAddr* pAddr, const char* pszStr) override {
        return ::SteamNetworkingIPAddr_ParseString(pAddr, pszStr);
    }
};

// A single instance with static storage, shared by every caller.
Utils utils_instance;

}  // namespace

// Returns the same object on every call; nothing is allocated.
ISteamNetworkingUtils* SteamNetworkingUtils_LibV4() { return &utils_instance; }
