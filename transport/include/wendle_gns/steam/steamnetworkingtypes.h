// Types, constants and records of the GameNetworkingSockets API subset: handles, addresses, identities,
// messages, connection info and status callbacks, configuration values, end reasons and send flags.
// Names, field names and numbers are the real library's; the layout follows its Linux x86-64 packing.
#pragma once
#include <string.h>

#include "steamclientpublic.h"
#include "steamtypes.h"

struct SteamNetworkingMessage_t;
struct SteamNetConnectionStatusChangedCallback_t;
struct SteamNetworkingIPAddr;

// ---- Handles and limits ----------------------------------------------------------------------------------

typedef uint32 HSteamNetConnection;
// Zero is the invalid value for every handle kind, so a zero-initialised handle field reads as
// "none". m_hListenSocket in SteamNetConnectionInfo_t also uses zero for a connection we
// initiated.
const HSteamNetConnection k_HSteamNetConnection_Invalid = 0;
typedef uint32 HSteamListenSocket;
const HSteamListenSocket k_HSteamListenSocket_Invalid = 0;
typedef uint32 HSteamNetPollGroup;
const HSteamNetPollGroup k_HSteamNetPollGroup_Invalid = 0;

// Microsecond times are signed 64-bit, as in m_usecTimeReceived and the m_usecQueueTime fields
// below.
typedef int64 SteamNetworkingMicroseconds;
typedef uint32 SteamNetworkingPOPID;

const int k_cchMaxSteamNetworkingErrMsg = 1024;
// An array typedef, so GameNetworkingSockets_Init's reference parameter fixes the buffer at 1024
// chars at compile time; no length travels with it.
typedef char SteamNetworkingErrMsg[k_cchMaxSteamNetworkingErrMsg];

// The close reason and description limits size the two char arrays in SteamNetConnectionInfo_t,
// 128 bytes each.
const int k_cchSteamNetworkingMaxConnectionCloseReason = 128;
const int k_cchSteamNetworkingMaxConnectionDescription = 128;
const int k_cchSteamNetworkingMaxConnectionAppName = 32;
// 512 * 1024 = 524288 bytes. decompress_to_message refuses a zstd frame declaring more than this
// before it allocates the message.
const int k_cbMaxSteamNetworkingSocketsMessageSizeSend = 512 * 1024;

// Callback identifiers are offsets from this base; SteamNetConnectionStatusChangedCallback_t uses
// base + 1.
enum { k_iSteamNetworkingSocketsCallbacks = 1220 };

// ---- Debug output ----------------------------------------------------------------------------------------

enum ESteamNetworkingSocketsDebugOutputType {
    // Levels rise with verbosity, so "at or below the level set" means Warning (4) also passes
    // Bug, Error and Important.
    k_ESteamNetworkingSocketsDebugOutputType_None = 0,
    k_ESteamNetworkingSocketsDebugOutputType_Bug = 1,
    k_ESteamNetworkingSocketsDebugOutputType_Error = 2,
    k_ESteamNetworkingSocketsDebugOutputType_Important = 3,
    k_ESteamNetworkingSocketsDebugOutputType_Warning = 4,
    k_ESteamNetworkingSocketsDebugOutputType_Msg = 5,
    k_ESteamNetworkingSocketsDebugOutputType_Verbose = 6,
    k_ESteamNetworkingSocketsDebugOutputType_Debug = 7,
    k_ESteamNetworkingSocketsDebugOutputType_Everything = 8,
    // A value of 0x7fffffff keeps the enum's underlying type at least 32 bits wide, so its size in
    // the packed records does not depend on the compiler; the other enums here end the same way.
    k_ESteamNetworkingSocketsDebugOutputType__Force32Bit = 0x7fffffff
};

// Receives every diagnostic line at or below the level set; the text has no trailing newline.
typedef void (*FSteamNetworkingSocketsDebugOutput)(ESteamNetworkingSocketsDebugOutputType nType, const char* pszMsg);

// ---- Addresses -------------------------------------------------------------------------------------------

#pragma pack(push, 1)
// An IPv6 address (IPv4 stored v4-mapped as ::ffff:a.b.c.d) and a port in host byte order; 18 bytes.
struct SteamNetworkingIPAddr {
    // No virtuals or constructors, so the struct stays a plain 18-byte block that memset and
    // memcmp below may treat as raw bytes.
    void Clear();
    bool IsIPv6AllZeros() const;
    void SetIPv6(const uint8* ipv6, uint16 nPort);
    void SetIPv4(uint32 nIP, uint16 nPort);
    bool IsIPv4() const;
    uint32 GetIPv4() const;
    void SetIPv6LocalHost(uint16 nPort = 0);
    bool IsLocalHost() const;

    enum { k_cchMaxString = 48 };
    void ToString(char* buf, size_t cbBuf, bool bWithPort) const;
    bool ParseString(const char* pszStr);

    // Overlays the 16 address bytes as 8 + 2 zero bytes, then 0xffff, then the four IPv4 octets.
    // m_ffff is all ones, so its byte order never matters.
    struct IPv4MappedAddress {
        uint64 m_8zeros;
        uint16 m_0000;
        uint16 m_ffff;
        uint8 m_ip[4];  // network byte order
    };

    // The same 16 bytes read two ways: SetIPv4 and IsIPv4 use m_ipv4, while SetIPv6, IsLocalHost
    // and IsIPv6AllZeros use m_ipv6.
    union {
        uint8 m_ipv6[16];
        IPv4MappedAddress m_ipv4;
    };
    // Under pack(1) the port follows the 16 address bytes directly, giving 18 bytes with no
    // padding.
    uint16 m_port;  // host byte order

    // Compares all 18 bytes, port included: the same IP on ports 27015 and 27016 is unequal.
    bool operator==(const SteamNetworkingIPAddr& x) const;
};
#pragma pack(pop)

// ---- Identities ------------------------------------------------------------------------------------------

enum ESteamNetworkingIdentityType {
    // The numbers are not in declaration order (SteamID is 16, IPAddress is 1). Of these, only
    // IPAddress is set by the code below.
    k_ESteamNetworkingIdentityType_Invalid = 0,
    k_ESteamNetworkingIdentityType_SteamID = 16,
    k_ESteamNetworkingIdentityType_IPAddress = 1,
    k_ESteamNetworkingIdentityType_GenericString = 2,
    k_ESteamNetworkingIdentityType_GenericBytes = 3,
    k_ESteamNetworkingIdentityType_UnknownType = 4,
    k_ESteamNetworkingIdentityType__Force32bit = 0x7fffffff,
};

#pragma pack(push, 1)
// Who the peer is; over plain UDP without certificates, only its IP address. 136 bytes.
struct SteamNetworkingIdentity {
    // The tag decides which union member is meaningful. GetIPAddr and IsLocalHost check it before
    // reading m_ip.
    ESteamNetworkingIdentityType m_eType;

    void Clear();
    bool IsInvalid() const;
    void SetIPAddr(const SteamNetworkingIPAddr& addr);
    const SteamNetworkingIPAddr* GetIPAddr() const;
    void SetLocalHost();
    bool IsLocalHost() const;

    // These constants size the union's arrays; m_szUnknownRawString and m_reserved (32 × 4) both
    // take 128 bytes.
    enum { k_cchMaxString = 128, k_cchMaxGenericString = 32, k_cbMaxGenericBytes = 32 };

    // Byte count of the live union member; SetIPAddr stores sizeof(m_ip), 18.
    int m_cbSize;
    // The union is 128 bytes. With the 4-byte tag and 4-byte m_cbSize that gives the 136 total
    // under pack(1).
    union {
        uint64 m_steamID64;
        char m_szGenericString[k_cchMaxGenericString];
        uint8 m_genericBytes[k_cbMaxGenericBytes];
        char m_szUnknownRawString[k_cchMaxString];
        SteamNetworkingIPAddr m_ip;
        uint32 m_reserved[32];
    };
};
#pragma pack(pop)

// ---- Connection states, end reasons, info flags ----------------------------------------------------------

enum ESteamNetworkingConnectionState {
    // Stored in m_eState of the info and real-time status records and in m_eOldState of the status
    // callback.
    k_ESteamNetworkingConnectionState_None = 0,
    k_ESteamNetworkingConnectionState_Connecting = 1,
    k_ESteamNetworkingConnectionState_FindingRoute = 2,
    k_ESteamNetworkingConnectionState_Connected = 3,
    k_ESteamNetworkingConnectionState_ClosedByPeer = 4,
    k_ESteamNetworkingConnectionState_ProblemDetectedLocally = 5,
    k_ESteamNetworkingConnectionState_FinWait = -1,
    k_ESteamNetworkingConnectionState_Linger = -2,
    k_ESteamNetworkingConnectionState_Dead = -3,
    k_ESteamNetworkingConnectionState__Force32Bit = 0x7fffffff
};

// Codes fall in blocks of a thousand: App 1000–1999, AppException 2000–2999, Local 3000–3999,
// Remote 4000–4999, Misc 5000–5999. The block tells the kind, e.g. 4001 lies between Remote_Min
// and Remote_Max.
enum ESteamNetConnectionEnd {
    k_ESteamNetConnectionEnd_Invalid = 0,

    k_ESteamNetConnectionEnd_App_Min = 1000,
    k_ESteamNetConnectionEnd_App_Generic = k_ESteamNetConnectionEnd_App_Min,
    k_ESteamNetConnectionEnd_App_Max = 1999,

    k_ESteamNetConnectionEnd_AppException_Min = 2000,
    k_ESteamNetConnectionEnd_AppException_Generic = k_ESteamNetConnectionEnd_AppException_Min,
    k_ESteamNetConnectionEnd_AppException_Max = 2999,

    k_ESteamNetConnectionEnd_Local_Min = 3000,
    k_ESteamNetConnectionEnd_Local_OfflineMode = 3001,
    k_ESteamNetConnectionEnd_Local_ManyRelayConnectivity = 3002,
    k_ESteamNetConnectionEnd_Local_HostedServerPrimaryRelay = 3003,
    k_ESteamNetConnectionEnd_Local_NetworkConfig = 3004,
    k_ESteamNetConnectionEnd_Local_Rights = 3005,
    k_ESteamNetConnectionEnd_Local_P2P_ICE_NoPublicAddresses = 3006,
    k_ESteamNetConnectionEnd_Local_Max = 3999,

    k_ESteamNetConnectionEnd_Remote_Min = 4000,
    k_ESteamNetConnectionEnd_Remote_Timeout = 4001,
    k_ESteamNetConnectionEnd_Remote_BadCrypt = 4002,
    k_ESteamNetConnectionEnd_Remote_BadCert = 4003,
    k_ESteamNetConnectionEnd_Remote_BadProtocolVersion = 4006,
    k_ESteamNetConnectionEnd_Remote_P2P_ICE_NoPublicAddresses = 4007,
    k_ESteamNetConnectionEnd_Remote_Max = 4999,

    k_ESteamNetConnectionEnd_Misc_Min = 5000,
    k_ESteamNetConnectionEnd_Misc_Generic = 5001,
    k_ESteamNetConnectionEnd_Misc_InternalError = 5002,
    k_ESteamNetConnectionEnd_Misc_Timeout = 5003,
    k_ESteamNetConnectionEnd_Misc_SteamConnectivity = 5005,
    k_ESteamNetConnectionEnd_Misc_NoRelaySessionsToClient = 5006,
    k_ESteamNetConnectionEnd_Misc_P2P_Rendezvous = 5008,
    k_ESteamNetConnectionEnd_Misc_P2P_NAT_Firewall = 5009,
    k_ESteamNetConnectionEnd_Misc_PeerSentNoConnection = 5010,
    k_ESteamNetConnectionEnd_Misc_Max = 5999,

    k_ESteamNetConnectionEnd__Force32Bit = 0x7fffffff
};

// Single bits ORed into m_nFlags: an unauthenticated, unencrypted connection carries 1 | 2 = 3.
// Test each with &.
const int k_nSteamNetworkConnectionInfoFlags_Unauthenticated = 1;
const int k_nSteamNetworkConnectionInfoFlags_Unencrypted = 2;
const int k_nSteamNetworkConnectionInfoFlags_LoopbackBuffers = 4;
const int k_nSteamNetworkConnectionInfoFlags_Fast = 8;
const int k_nSteamNetworkConnectionInfoFlags_Relayed = 16;
const int k_nSteamNetworkConnectionInfoFlags_DualWifi = 32;

#pragma pack(push, 4)
// Everything known about a connection; 696 bytes.
struct SteamNetConnectionInfo_t {
    // Under pack(4) the 8-byte m_nUserData needs only 4-byte alignment, so it sits at offset 136,
    // right after the identity.
    SteamNetworkingIdentity m_identityRemote;
    int64 m_nUserData;
    HSteamListenSocket m_hListenSocket;  // 0 when we initiated the connection
    SteamNetworkingIPAddr m_addrRemote;
    // The 18-byte address ends at offset 166. These 2 bytes move m_idPOPRemote to 168, a 4-byte
    // boundary, and keep the sum at 696 bytes.
    uint16 m__pad1;
    SteamNetworkingPOPID m_idPOPRemote;
    SteamNetworkingPOPID m_idPOPRelay;
    ESteamNetworkingConnectionState m_eState;
    int m_eEndReason;  // ESteamNetConnectionEnd, or an application code 1000..2999
    char m_szEndDebug[k_cchSteamNetworkingMaxConnectionCloseReason];
    char m_szConnectionDescription[k_cchSteamNetworkingMaxConnectionDescription];
    int m_nFlags;  // k_nSteamNetworkConnectionInfoFlags_*
    // 63 × 4 = 252 bytes, which brings the record from 444 to 696.
    uint32 reserved[63];
};

// Quick status of a connection.
struct SteamNetConnectionRealTimeStatus_t {
    // Under pack(4): 2 ints, 6 floats and 4 ints take 48 bytes, m_usecQueueTime 8 more, and
    // reserved 64, for 120 in all.
    ESteamNetworkingConnectionState m_eState;
    int m_nPing;
    float m_flConnectionQualityLocal;
    float m_flConnectionQualityRemote;
    float m_flOutPacketsPerSec;
    float m_flOutBytesPerSec;
    float m_flInPacketsPerSec;
    float m_flInBytesPerSec;
    int m_nSendRateBytesPerSecond;
    int m_cbPendingUnreliable;
    int m_cbPendingReliable;
    int m_cbSentUnackedReliable;
    SteamNetworkingMicroseconds m_usecQueueTime;
    uint32 reserved[16];
};

// Quick status of one lane of a connection.
struct SteamNetConnectionRealTimeLaneStatus_t {
    int m_cbPendingUnreliable;
    int m_cbPendingReliable;
    int m_cbSentUnackedReliable;
    // Pads the three counts to 16 bytes so m_usecQueueTime starts 8-aligned. The record is 16 + 8
    // + 40 = 64 bytes.
    int _reservePad1;
    SteamNetworkingMicroseconds m_usecQueueTime;
    uint32 reserved[10];
};

// Posted whenever a connection changes state; delivered only from inside RunCallbacks. 704 bytes.
struct SteamNetConnectionStatusChangedCallback_t {
    // 1220 + 1 = 1221.
    enum { k_iCallback = k_iSteamNetworkingSocketsCallbacks + 1 };
    // 4 bytes of handle, the 696-byte info and a 4-byte old state make the 704. m_eOldState next
    // to m_info.m_eState shows the transition a handler reacts to.
    HSteamNetConnection m_hConn;
    SteamNetConnectionInfo_t m_info;
    ESteamNetworkingConnectionState m_eOldState;
};
#pragma pack(pop)

// Handlers get a pointer to the record, valid for the call.
typedef void (*FnSteamNetConnectionStatusChanged)(SteamNetConnectionStatusChangedCallback_t*);

// ---- Messages --------------------------------------------------------------------------------------------

// A received (or application-allocated) message. Never create or delete one yourself: call Release()
// exactly once per message; any thread may do so. 216 bytes.
struct SteamNetworkingMessage_t {
    // m_pData points at m_cbSize bytes of payload; decompress_to_message fills exactly the frame's
    // declared size into it.
    void* m_pData;
    int m_cbSize;
    HSteamNetConnection m_conn;
    SteamNetworkingIdentity m_identityPeer;
    int64 m_nConnUserData;
    SteamNetworkingMicroseconds m_usecTimeReceived;
    int64 m_nMessageNumber;  // sender's counter, from 1, shared by reliable and unreliable messages
    void (*m_pfnFreeData)(SteamNetworkingMessage_t* pMsg);
    // Release() goes through this pointer, so the code that built the message decides how it is
    // freed.
    void (*m_pfnRelease)(SteamNetworkingMessage_t* pMsg);
    int m_nChannel;
    int m_nFlags;  // on receive only k_nSteamNetworkingSend_Reliable means anything
    int64 m_nUserData;
    uint16 m_idxLane;
    // Fields end at 212 bytes. Default alignment, with no pack in force here, pads the struct to
    // 216 for its 8-byte members.
    uint16 _pad1__;

    // compress.cpp calls this to discard a message whose decompression failed, after new_message
    // allocated it.
    inline void Release();

protected:
    // A protected destructor makes `delete msg` outside the struct a compile error, which leaves
    // Release() as the only way out.
    inline ~SteamNetworkingMessage_t() {}
};

// Unreliable is 0, so it is the absence of the Reliable bit (8), not a bit of its own.
// UnreliableNoDelay is 0 | 4 | 1 = 5; ReliableNoNagle is 8 | 1 = 9.
const int k_nSteamNetworkingSend_Unreliable = 0;
const int k_nSteamNetworkingSend_NoNagle = 1;
const int k_nSteamNetworkingSend_UnreliableNoNagle = k_nSteamNetworkingSend_Unreliable | k_nSteamNetworkingSend_NoNagle;
const int k_nSteamNetworkingSend_NoDelay = 4;
const int k_nSteamNetworkingSend_UnreliableNoDelay =
    k_nSteamNetworkingSend_Unreliable | k_nSteamNetworkingSend_NoDelay | k_nSteamNetworkingSend_NoNagle;
const int k_nSteamNetworkingSend_Reliable = 8;
const int k_nSteamNetworkingSend_ReliableNoNagle = k_nSteamNetworkingSend_Reliable | k_nSteamNetworkingSend_NoNagle;
const int k_nSteamNetworkingSend_UseCurrentThread = 16;
const int k_nSteamNetworkingSend_AutoRestartBrokenSession = 32;

// ---- Configuration ---------------------------------------------------------------------------------------

enum ESteamNetworkingConfigScope {
    // Scopes go from widest (Global) to narrowest (Connection).
    k_ESteamNetworkingConfig_Global = 1,
    k_ESteamNetworkingConfig_SocketsInterface = 2,
    k_ESteamNetworkingConfig_ListenSocket = 3,
    k_ESteamNetworkingConfig_Connection = 4,
    k_ESteamNetworkingConfigScope__Force32Bit = 0x7fffffff
};

// Each type names the m_val member that SteamNetworkingConfigValue_t's setters fill for it.
enum ESteamNetworkingConfigDataType {
    k_ESteamNetworkingConfig_Int32 = 1,
    k_ESteamNetworkingConfig_Int64 = 2,
    k_ESteamNetworkingConfig_Float = 3,
    k_ESteamNetworkingConfig_String = 4,
    k_ESteamNetworkingConfig_Ptr = 5,
    k_ESteamNetworkingConfigDataType__Force32Bit = 0x7fffffff
};

// Identifiers are grouped by purpose, not numbered in order: FakePacketDup_Send is 26, between 8
// and 42. Only the number identifies the option.
enum ESteamNetworkingConfigValue {
    k_ESteamNetworkingConfig_Invalid = 0,

    k_ESteamNetworkingConfig_FakePacketLoss_Send = 2,
    k_ESteamNetworkingConfig_FakePacketLoss_Recv = 3,
    k_ESteamNetworkingConfig_FakePacketLag_Send = 4,
    k_ESteamNetworkingConfig_FakePacketLag_Recv = 5,
    k_ESteamNetworkingConfig_FakePacketReorder_Send = 6,
    k_ESteamNetworkingConfig_FakePacketReorder_Recv = 7,
    k_ESteamNetworkingConfig_FakePacketReorder_Time = 8,
    k_ESteamNetworkingConfig_FakePacketDup_Send = 26,
    k_ESteamNetworkingConfig_FakePacketDup_Recv = 27,
    k_ESteamNetworkingConfig_FakePacketDup_TimeMax = 28,
    k_ESteamNetworkingConfig_FakeRateLimit_Send_Rate = 42,
    k_ESteamNetworkingConfig_FakeRateLimit_Send_Burst = 43,
    k_ESteamNetworkingConfig_FakeRateLimit_Recv_Rate = 44,
    k_ESteamNetworkingConfig_FakeRateLimit_Recv_Burst = 45,
    k_ESteamNetworkingConfig_FakePacketJitter_Send_Avg = 53,
    k_ESteamNetworkingConfig_FakePacketJitter_Send_Max = 54,
    k_ESteamNetworkingConfig_FakePacketJitter_Send_Pct = 55,
    k_ESteamNetworkingConfig_FakePacketJitter_Recv_Avg = 56,
    k_ESteamNetworkingConfig_FakePacketJitter_Recv_Max = 57,
    k_ESteamNetworkingConfig_FakePacketJitter_Recv_Pct = 58,

    k_ESteamNetworkingConfig_SendBufferSize = 9,
    k_ESteamNetworkingConfig_SendRateMin = 10,
    k_ESteamNetworkingConfig_SendRateMax = 11,
    k_ESteamNetworkingConfig_NagleTime = 12,
    k_ESteamNetworkingConfig_LogLevel_AckRTT = 13,
    k_ESteamNetworkingConfig_LogLevel_PacketDecode = 14,
    k_ESteamNetworkingConfig_LogLevel_Message = 15,
    k_ESteamNetworkingConfig_LogLevel_PacketGaps = 16,
    k_ESteamNetworkingConfig_LogLevel_P2PRendezvous = 17,
    k_ESteamNetworkingConfig_LogLevel_SDRRelayPings = 18,
    k_ESteamNetworkingConfig_IP_AllowWithoutAuth = 23,
    k_ESteamNetworkingConfig_TimeoutInitial = 24,
    k_ESteamNetworkingConfig_TimeoutConnected = 25,
    k_ESteamNetworkingConfig_MTU_PacketSize = 32,
    k_ESteamNetworkingConfig_MTU_DataSize = 33,
    k_ESteamNetworkingConfig_Unencrypted = 34,
    k_ESteamNetworkingConfig_RecvBufferSize = 47,
    k_ESteamNetworkingConfig_RecvBufferMessages = 48,
    k_ESteamNetworkingConfig_RecvMaxMessageSize = 49,
    k_ESteamNetworkingConfig_OutOfOrderCorrectionWindowMicroseconds = 51,

    k_ESteamNetworkingConfig_Callback_ConnectionStatusChanged = 201,

    k_ESteamNetworkingConfigValue__Force32Bit = 0x7fffffff
};

// Failures are negative and successes positive, so a result above zero means a value was returned.
enum ESteamNetworkingGetConfigValueResult {
    k_ESteamNetworkingGetConfigValue_BadValue = -1,
    k_ESteamNetworkingGetConfigValue_BadScopeObj = -2,
    k_ESteamNetworkingGetConfigValue_BufferTooSmall = -3,
    k_ESteamNetworkingGetConfigValue_OK = 1,
    k_ESteamNetworkingGetConfigValue_OKInherited = 2,
    k_ESteamNetworkingGetConfigValueResult__Force32Bit = 0x7fffffff
};

// One option passed at creation of a connection or listen socket; 16 bytes. SetString keeps the pointer only.
struct SteamNetworkingConfigValue_t {
    // Two 4-byte enums plus an 8-byte union give the 16 bytes.
    ESteamNetworkingConfigValue m_eValue;
    ESteamNetworkingConfigDataType m_eDataType;
    union {
        int32_t m_int32;
        int64_t m_int64;
        float m_float;
        const char* m_string;
        void* m_ptr;
    } m_val;

    // Each setter writes the option, the type tag and the matching union member together, so the
    // tag never disagrees with the member last written.
    inline void SetInt32(ESteamNetworkingConfigValue eVal, int32_t data) {
        m_eValue = eVal;
        m_eDataType = k_ESteamNetworkingConfig_Int32;
        m_val.m_int32 = data;
    }
    inline void SetInt64(ESteamNetworkingConfigValue eVal, int64_t data) {
        m_eValue = eVal;
        m_eDataType = k_ESteamNetworkingConfig_Int64;
        m_val.m_int64 = data;
    }
    inline void SetFloat(ESteamNetworkingConfigValue eVal, float data) {
        m_eValue = eVal;
        m_eDataType = k_ESteamNetworkingConfig_Float;
        m_val.m_float = data;
    }
    inline void SetPtr(ESteamNetworkingConfigValue eVal, void* data) {
        m_eValue = eVal;
        m_eDataType = k_ESteamNetworkingConfig_Ptr;
        m_val.m_ptr = data;
    }
    inline void SetString(ESteamNetworkingConfigValue eVal, const char* data) {
        m_eValue = eVal;
        m_eDataType = k_ESteamNetworkingConfig_String;
        m_val.m_string = data;
    }
};

// ---- Inline definitions ----------------------------------------------------------------------------------

inline void SteamNetworkingMessage_t::Release() { (*m_pfnRelease)(this); }

// All 18 bytes become zero: address ::, port 0. IsIPv6AllZeros is then true.
inline void SteamNetworkingIPAddr::Clear() { memset(this, 0, sizeof(*this)); }
inline bool SteamNetworkingIPAddr::IsIPv6AllZeros() const {
    static const uint8 zeros[16] = {};
    // Ignores the port, so [::]:27015 still counts as all zeros.
    return memcmp(m_ipv6, zeros, sizeof(m_ipv6)) == 0;
}
// Reads exactly 16 bytes from ipv6, which must hold that many.
inline void SteamNetworkingIPAddr::SetIPv6(const uint8* ipv6, uint16 nPort) {
    memcpy(m_ipv6, ipv6, sizeof(m_ipv6));
    m_port = nPort;
}
inline void SteamNetworkingIPAddr::SetIPv4(uint32 nIP, uint16 nPort) {
    m_ipv4.m_8zeros = 0;
    m_ipv4.m_0000 = 0;
    m_ipv4.m_ffff = 0xffff;
    m_ipv4.m_ip[0] = uint8(nIP >> 24);
    m_ipv4.m_ip[1] = uint8(nIP >> 16);
    m_ipv4.m_ip[2] = uint8(nIP >> 8);
    m_ipv4.m_ip[3] = uint8(nIP);
    m_port = nPort;
}
// A v4-mapped address needs the first ten bytes zero and the next two 0xff. A native IPv6 address
// such as ::1 fails at m_ffff.
inline bool SteamNetworkingIPAddr::IsIPv4() const {
    return m_ipv4.m_8zeros == 0 && m_ipv4.m_0000 == 0 && m_ipv4.m_ffff == 0xffff;
}
inline uint32 SteamNetworkingIPAddr::GetIPv4() const {
    // Any address that is not v4-mapped gives 0, the same value as a mapped 0.0.0.0.
    if (!IsIPv4()) return 0;
    // Rebuilds host order from the network-order octets, the reverse of SetIPv4's shifts.
    return (uint32(m_ipv4.m_ip[0]) << 24) | (uint32(m_ipv4.m_ip[1]) << 16) | (uint32(m_ipv4.m_ip[2]) << 8) |
           uint32(m_ipv4.m_ip[3]);
}
// Only the address bytes are written, as ::1 (fifteen zeros then 1); the port is then set from
// nPort.
inline void SteamNetworkingIPAddr::SetIPv6LocalHost(uint16 nPort) {
    memset(m_ipv6, 0, sizeof(m_ipv6));
    m_ipv6[15] = 1;
    m_port = nPort;
}
inline bool SteamNetworkingIPAddr::IsLocalHost() const {
    static const uint8 loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Accepts either the IPv6 loopback bytes or, through GetIPv4, the v4-mapped loopback. The port
    // is not compared.
    return memcmp(m_ipv6, loopback6, sizeof(m_ipv6)) == 0 || GetIPv4() == 0x7f000001u;
}
inline bool SteamNetworkingIPAddr::operator==(const SteamNetworkingIPAddr& x) const {
    // Raw comparison is valid because pack(1) leaves no padding bytes between or after the fields.
    return memcmp(this, &x, sizeof(SteamNetworkingIPAddr)) == 0;
}

// Zeroing all 136 bytes sets m_eType to Invalid, so IsInvalid() holds after Clear.
inline void SteamNetworkingIdentity::Clear() { memset(this, 0, sizeof(*this)); }
inline bool SteamNetworkingIdentity::IsInvalid() const { return m_eType == k_ESteamNetworkingIdentityType_Invalid; }
inline void SteamNetworkingIdentity::SetIPAddr(const SteamNetworkingIPAddr& addr) {
    // Clearing first leaves the 110 union bytes past m_ip zero, so two identities built from equal
    // addresses are byte-identical.
    Clear();
    m_eType = k_ESteamNetworkingIdentityType_IPAddress;
    m_cbSize = int(sizeof(m_ip));
    m_ip = addr;
}
inline const SteamNetworkingIPAddr* SteamNetworkingIdentity::GetIPAddr() const {
    // Null for every other type, so callers must check before dereferencing.
    return m_eType == k_ESteamNetworkingIdentityType_IPAddress ? &m_ip : nullptr;
}
inline void SteamNetworkingIdentity::SetLocalHost() {
    // localhost is cleared before SetIPv6LocalHost, so its port is 0 and no stack garbage reaches
    // the identity.
    SteamNetworkingIPAddr localhost;
    localhost.Clear();
    localhost.SetIPv6LocalHost();
    SetIPAddr(localhost);
}
inline bool SteamNetworkingIdentity::IsLocalHost() const {
    // The type check comes first, so union bytes of another identity kind are never read as an
    // address.
    return m_eType == k_ESteamNetworkingIdentityType_IPAddress && m_ip.IsLocalHost();
}
