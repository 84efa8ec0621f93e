// The ISteamNetworkingSockets interface: connections over UDP, listen sockets, messages, poll groups and
// status callbacks. Same names and signatures as the real library for the subset Wendle uses.
#pragma once
#include "steamnetworkingtypes.h"

class ISteamNetworkingSockets {
public:
    // Opens a listen socket on `localAddress` (a cleared address with a port: any interface). 0 when bind fails,
    // and for port 0 ("Must specify local port."): pick a free port first.
    virtual HSteamListenSocket CreateListenSocketIP(const SteamNetworkingIPAddr& localAddress, int nOptions,
                                                    const SteamNetworkingConfigValue_t* pOptions) = 0;

    // Starts a connection and returns its handle at once (state Connecting); 0 only on a local failure.
    virtual HSteamNetConnection ConnectByIPAddress(const SteamNetworkingIPAddr& address, int nOptions,
                                                   const SteamNetworkingConfigValue_t* pOptions) = 0;

    // Accepts an incoming connection that is still Connecting: 1 OK, 8 bad handle / not incoming, 11 wrong state.
    virtual EResult AcceptConnection(HSteamNetConnection hConn) = 0;

    // Closes and frees the handle; false for an unknown handle. Reason 0 means 1000.
    virtual bool CloseConnection(HSteamNetConnection hPeer, int nReason, const char* pszDebug,
                                 bool bEnableLinger) = 0;

    // Closes a listen socket and, without telling their peers or posting callbacks, every connection accepted on
    // it: those peers find out by their own time-out.
    virtual bool CloseListenSocket(HSteamListenSocket hSocket) = 0;

    virtual bool SetConnectionUserData(HSteamNetConnection hPeer, int64 nUserData) = 0;
    virtual int64 GetConnectionUserData(HSteamNetConnection hPeer) = 0;  // -1 for a bad handle
    virtual void SetConnectionName(HSteamNetConnection hPeer, const char* pszName) = 0;
    virtual bool GetConnectionName(HSteamNetConnection hPeer, char* pszName, int nMaxLen) = 0;

    // Copies the data and queues it; it leaves as the connection's send rate (SendRateMin/Max, default 256 KiB/s)
    // allows, at once when the rate has room (no Nagle wait), and not before Connected. 1 OK; 8 for an unknown
    // handle, cbData above 512 KiB, or a null pData with cbData > 0 (refused here: the real library copies from
    // it and crashes); 3 once the connection has ended; 41 for NoDelay while Connecting; 25 when SendBufferSize
    // is full.
    virtual EResult SendMessageToConnection(HSteamNetConnection hConn, const void* pData, uint32 cbData,
                                            int nSendFlags, int64* pOutMessageNumber) = 0;

    virtual EResult FlushMessagesOnConnection(HSteamNetConnection hConn) = 0;

    // Up to nMaxMessages in arrival order; -1 for a bad handle. Each message must be Released once.
    virtual int ReceiveMessagesOnConnection(HSteamNetConnection hConn, SteamNetworkingMessage_t** ppOutMessages,
                                            int nMaxMessages) = 0;

    virtual bool GetConnectionInfo(HSteamNetConnection hConn, SteamNetConnectionInfo_t* pInfo) = 0;
    // State, ping, traffic rates (UDP payload over the last one to two seconds), the send rate in force, and the
    // bytes waiting: queued (pending) or sent and not yet acknowledged. At most one lane. 8 for a bad handle.
    virtual EResult GetConnectionRealTimeStatus(HSteamNetConnection hConn, SteamNetConnectionRealTimeStatus_t* pStatus,
                                                int nLanes, SteamNetConnectionRealTimeLaneStatus_t* pLanes) = 0;

    // The address and port a listen socket is bound to.
    virtual bool GetListenSocketAddress(HSteamListenSocket hSocket, SteamNetworkingIPAddr* address) = 0;

    virtual HSteamNetPollGroup CreatePollGroup() = 0;
    virtual bool DestroyPollGroup(HSteamNetPollGroup hPollGroup) = 0;
    virtual bool SetConnectionPollGroup(HSteamNetConnection hConn, HSteamNetPollGroup hPollGroup) = 0;
    virtual int ReceiveMessagesOnPollGroup(HSteamNetPollGroup hPollGroup, SteamNetworkingMessage_t** ppOutMessages,
                                           int nMaxMessages) = 0;

    // Delivers every queued status callback, in the order posted, on the calling thread.
    virtual void RunCallbacks() = 0;

protected:
    ~ISteamNetworkingSockets() {}
};

#define STEAMNETWORKINGSOCKETS_INTERFACE_VERSION "SteamNetworkingSockets012"

// Null before GameNetworkingSockets_Init and after GameNetworkingSockets_Kill.
STEAMNETWORKINGSOCKETS_INTERFACE ISteamNetworkingSockets* SteamNetworkingSockets_LibV12();
inline ISteamNetworkingSockets* SteamNetworkingSockets_Lib() { return SteamNetworkingSockets_LibV12(); }
inline ISteamNetworkingSockets* SteamNetworkingSockets() { return SteamNetworkingSockets_LibV12(); }
