// The ISteamNetworkingUtils interface (debug output, configuration values, clocks) and the free address
// functions SteamNetworkingIPAddr_ParseString / _ToString. Names and signatures are the real library's.
#pragma once
#include "steamnetworkingtypes.h"

class ISteamNetworkingUtils {
public:
    // A message with a buffer of cbAllocateBuffer bytes (none for 0) that the caller Releases.
    virtual SteamNetworkingMessage_t* AllocateMessage(int cbAllocateBuffer) = 0;

    // Microseconds on a monotonic clock.
    virtual SteamNetworkingMicroseconds GetLocalTimestamp() = 0;

    // Lines of type <= eDetailLevel go to pfnFunc (no trailing newline); None or null switches output off.
    virtual void SetDebugOutputFunction(ESteamNetworkingSocketsDebugOutputType eDetailLevel,
                                        FSteamNetworkingSocketsDebugOutput pfnFunc) = 0;

    // Sets (pArg non-null) or resets to inherited (pArg null) a value at one scope; false when refused.
    virtual bool SetConfigValue(ESteamNetworkingConfigValue eValue, ESteamNetworkingConfigScope eScopeType,
                                intptr_t scopeObj, ESteamNetworkingConfigDataType eDataType, const void* pArg) = 0;

    virtual ESteamNetworkingGetConfigValueResult GetConfigValue(ESteamNetworkingConfigValue eValue,
                                                                ESteamNetworkingConfigScope eScopeType,
                                                                intptr_t scopeObj,
                                                                ESteamNetworkingConfigDataType* pOutDataType,
                                                                void* pResult, size_t* cbResult) = 0;

    bool SetConfigValueStruct(const SteamNetworkingConfigValue_t& opt, ESteamNetworkingConfigScope eScopeType,
                              intptr_t scopeObj) {
        const void* arg = opt.m_eDataType == k_ESteamNetworkingConfig_String ? (const void*)opt.m_val.m_string
                                                                              : (const void*)&opt.m_val;
        return SetConfigValue(opt.m_eValue, eScopeType, scopeObj, opt.m_eDataType, arg);
    }

    virtual void SteamNetworkingIPAddr_ToString(const SteamNetworkingIPAddr& addr, char* buf, size_t cbBuf,
                                                bool bWithPort) = 0;
    virtual bool SteamNetworkingIPAddr_ParseString(SteamNetworkingIPAddr* pAddr, const char* pszStr) = 0;

    // Shortcuts over SetConfigValue.
    bool SetGlobalConfigValueInt32(ESteamNetworkingConfigValue eValue, int32 val) {
        return SetConfigValue(eValue, k_ESteamNetworkingConfig_Global, 0, k_ESteamNetworkingConfig_Int32, &val);
    }
    bool SetGlobalConfigValueFloat(ESteamNetworkingConfigValue eValue, float val) {
        return SetConfigValue(eValue, k_ESteamNetworkingConfig_Global, 0, k_ESteamNetworkingConfig_Float, &val);
    }
    bool SetGlobalConfigValueString(ESteamNetworkingConfigValue eValue, const char* val) {
        return SetConfigValue(eValue, k_ESteamNetworkingConfig_Global, 0, k_ESteamNetworkingConfig_String, val);
    }
    bool SetGlobalConfigValuePtr(ESteamNetworkingConfigValue eValue, void* val) {
        void* var = val;
        return SetConfigValue(eValue, k_ESteamNetworkingConfig_Global, 0, k_ESteamNetworkingConfig_Ptr, &var);
    }
    bool SetConnectionConfigValueInt32(HSteamNetConnection hConn, ESteamNetworkingConfigValue eValue, int32 val) {
        return SetConfigValue(eValue, k_ESteamNetworkingConfig_Connection, hConn, k_ESteamNetworkingConfig_Int32,
                              &val);
    }
    bool SetConnectionConfigValueFloat(HSteamNetConnection hConn, ESteamNetworkingConfigValue eValue, float val) {
        return SetConfigValue(eValue, k_ESteamNetworkingConfig_Connection, hConn, k_ESteamNetworkingConfig_Float,
                              &val);
    }
    bool SetConnectionConfigValueString(HSteamNetConnection hConn, ESteamNetworkingConfigValue eValue,
                                        const char* val) {
        return SetConfigValue(eValue, k_ESteamNetworkingConfig_Connection, hConn, k_ESteamNetworkingConfig_String,
                              val);
    }
    bool SetGlobalCallback_SteamNetConnectionStatusChanged(FnSteamNetConnectionStatusChanged fnCallback) {
        return SetGlobalConfigValuePtr(k_ESteamNetworkingConfig_Callback_ConnectionStatusChanged,
                                       (void*)fnCallback);
    }

protected:
    ~ISteamNetworkingUtils() {}
};

#define STEAMNETWORKINGUTILS_INTERFACE_VERSION "SteamNetworkingUtils004"

// A static object, valid even before GameNetworkingSockets_Init.
STEAMNETWORKINGSOCKETS_INTERFACE ISteamNetworkingUtils* SteamNetworkingUtils_LibV4();
inline ISteamNetworkingUtils* SteamNetworkingUtils_Lib() { return SteamNetworkingUtils_LibV4(); }
inline ISteamNetworkingUtils* SteamNetworkingUtils() { return SteamNetworkingUtils_LibV4(); }

// Text for an address: v4-mapped as dotted quad, IPv6 in RFC 5952 form, bracketed when the port is shown.
STEAMNETWORKINGSOCKETS_INTERFACE void SteamNetworkingIPAddr_ToString(const SteamNetworkingIPAddr* pAddr, char* buf,
                                                                    size_t cbBuf, bool bWithPort);
// Parses "a.b.c.d[:port]", "[v6]:port" or "v6"; on failure the address is reset to all zero and false returned.
STEAMNETWORKINGSOCKETS_INTERFACE bool SteamNetworkingIPAddr_ParseString(SteamNetworkingIPAddr* pAddr,
                                                                       const char* pszStr);

inline void SteamNetworkingIPAddr::ToString(char* buf, size_t cbBuf, bool bWithPort) const {
    SteamNetworkingIPAddr_ToString(this, buf, cbBuf, bWithPort);
}
inline bool SteamNetworkingIPAddr::ParseString(const char* pszStr) {
    return SteamNetworkingIPAddr_ParseString(this, pszStr);
}
