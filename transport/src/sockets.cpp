// The API facade: ISteamNetworkingSockets and the library's entry points, each call taking the one lock and
// pumping where the real library's service thread would have done the work. The real library's layouts are
// checked here, and Wendle's counters for tests and benchmarks (transport_stats.h) are answered here too.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "internal.h"

// The build stops if any of these shared structures changes size. The application and this library
// exchange them by pointer, so both sides must agree on every layout. For instance, 18 bytes is
// the 16-byte IPv6 field plus the 2-byte port, and 704 is the 696-byte connection info plus the
// handle and old state.
static_assert(sizeof(SteamNetworkingIPAddr) == 18, "SteamNetworkingIPAddr layout");
static_assert(sizeof(SteamNetworkingIdentity) == 136, "SteamNetworkingIdentity layout");
static_assert(sizeof(SteamNetConnectionInfo_t) == 696, "SteamNetConnectionInfo_t layout");
static_assert(sizeof(SteamNetConnectionStatusChangedCallback_t) == 704, "callback layout");
static_assert(sizeof(SteamNetworkingMessage_t) == 216, "SteamNetworkingMessage_t layout");
static_assert(sizeof(SteamNetworkingConfigValue_t) == 16, "SteamNetworkingConfigValue_t layout");

namespace wt {

// An unknown handle is logged only at Debug level, so a stale handle from the application does not
// show up as an error.
static void bad_handle(const char* call, uint32_t handle) {
    debug_line(k_ESteamNetworkingSocketsDebugOutputType_Debug, "%s: invalid handle %u", call, handle);
}

// Options are applied in order and the first rejected one fails the whole call. Both callers then
// delete the half-configured object, so partly applied options never take effect. A count of zero
// or less succeeds even with a null array.
static bool apply_options(ConfigTable* table, int n, const SteamNetworkingConfigValue_t* options) {
    // A null array with a positive count is refused before anything is read from it.
    if (n > 0 && !options) return false;
    for (int i = 0; i < n; i++) {
        const SteamNetworkingConfigValue_t& o = options[i];
        // String options hand over the string pointer itself, and every other type hands over a
        // pointer to the value union.
        const void* arg = o.m_eDataType == k_ESteamNetworkingConfig_String ? static_cast<const void*>(o.m_val.m_string)
                                                                            : static_cast<const void*>(&o.m_val);
        if (!config_apply(table, o.m_eValue, o.m_eDataType, arg)) return false;
    }
    return true;
}

// The IPv4 address ENet can reach for `addr` (::1 counts as 127.0.0.1); false for IPv6 and port 0.
static bool enet_address_of(const SteamNetworkingIPAddr& addr, ENetAddress* out) {
    uint32_t ip = addr.IsIPv4() ? addr.GetIPv4() : (addr.IsLocalHost() ? 0x7f000001u : 0);
    if (ip == 0 || addr.m_port == 0) return false;
    out->host = htonl(ip);
    out->port = addr.m_port;
    return true;
}

// Traffic rates over the time since the window's start; a window older than a second is started anew, so the
// figures cover the last one to two seconds of a connection that is asked about regularly.
static void fill_rates(Connection* c, int64_t now, SteamNetConnectionRealTimeStatus_t* status) {
    // Worked example: with the mark at t=0, a query at 0.5 s reports bytes over 0.5 s and keeps
    // the mark. A query at 1.2 s reports over 1.2 s and moves the mark to 1.2 s. When no time has
    // passed, the fields are left as the caller set them.
    double seconds = double(now - c->rate_mark_usec) / 1e6;
    if (seconds <= 0) return;
    Traffic out = traffic_sent(c), in = c->received;
    status->m_flOutBytesPerSec = float(double(out.bytes - c->rate_mark_sent.bytes) / seconds);
    status->m_flOutPacketsPerSec = float(double(out.datagrams - c->rate_mark_sent.datagrams) / seconds);
    status->m_flInBytesPerSec = float(double(in.bytes - c->rate_mark_received.bytes) / seconds);
    status->m_flInPacketsPerSec = float(double(in.datagrams - c->rate_mark_received.datagrams) / seconds);
    if (seconds < 1.0) return;
    c->rate_mark_usec = now;
    c->rate_mark_sent = out;
    c->rate_mark_received = in;
}

namespace {

// Every method takes the single API lock first. The calls that read state which arriving datagrams
// change (accepting, receiving and running callbacks) pump first, so they see everything the
// sockets already hold.
class Sockets final : public ISteamNetworkingSockets {
public:
    HSteamListenSocket CreateListenSocketIP(const SteamNetworkingIPAddr& localAddress, int nOptions,
                                            const SteamNetworkingConfigValue_t* pOptions) override {
        std::lock_guard<std::mutex> hold(api_lock());
        // Port 0 is refused outright, so the bound port reported later always equals the requested
        // one.
        if (localAddress.m_port == 0) {
            debug_line(k_ESteamNetworkingSocketsDebugOutputType_Error, "Must specify local port.");
            return k_HSteamListenSocket_Invalid;
        }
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
        // The hook is installed before the host is ever serviced, so every datagram this socket
        // receives passes intercept before ENet's own handling.
        l->host->intercept = intercept;
        // Only a socket bound to every interface records, per peer slot, the local address each
        // connect arrived on; intercept reads this flag.
        l->every_interface = bind_to.host == ENET_HOST_ANY;
        watch_host(l->host, l->every_interface);
        l->host->maximumPacketSize = MAX_FRAME;
        ENetAddress bound;
        // When the socket is bound to every interface, the reported address is the all-zero IPv6
        // one with the port. Otherwise it is the concrete IPv4 address.
        if (enet_socket_get_address(l->host->socket, &bound) == 0) {
            if (bound.host == ENET_HOST_ANY) {
                l->bound.Clear();
                l->bound.m_port = bound.port;
            } else {
                l->bound.SetIPv4(ntohl(bound.host), bound.port);
            }
        }
        // Listen handles are 0x10000 plus the low 16 bits of a running counter, which keeps them
        // in 0x10000 to 0x1FFFF. After the counter wraps, the loop steps past any handle still
        // open.
        l->handle = 0x10000u | (lib.next_listen_index++ & 0xFFFFu);
        while (lib.listen_sockets.count(l->handle)) l->handle = 0x10000u | (lib.next_listen_index++ & 0xFFFFu);
        lib.listen_sockets[l->handle] = l;
        return l->handle;
    }

    HSteamNetConnection ConnectByIPAddress(const SteamNetworkingIPAddr& address, int nOptions,
                                           const SteamNetworkingConfigValue_t* pOptions) override {
        std::lock_guard<std::mutex> hold(api_lock());
        // Lingering connections count against the limit just as open ones do, matching the check
        // made for incoming connects.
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
        // The outgoing connection gets a host of its own with a single peer. A null address leaves
        // the local port to the system.
        c->own_host = enet_host_create(nullptr, 1, CHANNEL_COUNT, 0, 0);
        if (!c->own_host) {
            debug_line(k_ESteamNetworkingSocketsDebugOutputType_Error, "ConnectByIPAddress: cannot open a socket");
            delete c;
            return k_HSteamNetConnection_Invalid;
        }
        c->own_host->intercept = intercept;
        watch_host(c->own_host, false);  // it dials out: the route's source is the address its server sees
        c->own_host->maximumPacketSize = MAX_FRAME;
        c->remote = address;
        // An address ENet cannot reach still yields a live handle. The connection stays in
        // Connecting, advance_handshake skips it, and check_timeouts ends it after the initial
        // time-out.
        c->sendable = enet_address_of(address, &c->enet_address);
        int64_t now = now_usec();
        c->created_usec = c->last_recv_usec = c->rate_mark_usec = now;
        c->handle = new_connection_handle();
        c->state = k_ESteamNetworkingConnectionState_Connecting;
        lib.connections[c->handle] = c;
        // The application hears the Connecting state at once, reported as a change from None.
        post_status(c, k_ESteamNetworkingConnectionState_None);
        // The first challenge goes out immediately; after that, advance_handshake repeats it every
        // 250 ms from pump until a cookie arrives.
        if (c->sendable)
            send_challenge(c, now);
        else
            conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Warning, "address cannot be reached over IPv4 UDP");
        return c->handle;
    }

    EResult AcceptConnection(HSteamNetConnection hConn) override {
        std::lock_guard<std::mutex> hold(api_lock());
        // Pumping first lets a hello or disconnect that has already arrived change the state
        // before it is checked below.
        pump();
        Connection* c = find_connection(hConn);
        // Only connections that came in through a listen socket can be accepted. A connection this
        // side dialled out is rejected as a bad handle.
        if (!c || !c->listener) {
            bad_handle("AcceptConnection", hConn);
            return k_EResultInvalidParam;
        }
        // A connection whose ENet peer is already gone cannot be accepted, even if its state still
        // reads Connecting.
        if (c->state != k_ESteamNetworkingConnectionState_Connecting || !c->peer) {
            conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Debug, "AcceptConnection: not in Connecting");
            return k_EResultInvalidState;
        }
        // The accept frame is queued before the local state changes, so the peer learns of the
        // acceptance with the first traffic sent as Connected.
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
        // The connections are taken out of every table and their peers reset before the host that
        // owns those peers is destroyed. Only after that are the connections themselves destroyed,
        // so by then nothing can reach them.
        ListenSocket* l = it->second;
        std::vector<Connection*> accepted;
        for (auto& entry : lib.connections)
            if (entry.second->listener == l) accepted.push_back(entry.second);
        for (Connection* c : lib.lingering)
            if (c->listener == l) accepted.push_back(c);
        for (Connection* c : accepted) {
            reset_peer(c);  // without ceremony: the peer is not told, and finds out by its time-out
            lib.connections.erase(c->handle);
            leave_group(c);
        }
        lib.lingering.erase(std::remove_if(lib.lingering.begin(), lib.lingering.end(),
                                           [l](Connection* c) { return c->listener == l; }),
                            lib.lingering.end());
        destroy_host(l->host);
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
        // Messages already waiting to be received take the new value as well, so whatever the
        // application reads afterwards carries it.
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
        // A null name counts as empty, and a longer name is cut to one less than the maximum,
        // leaving room for the terminator.
        if (c) c->name = std::string(pszName ? pszName : "").substr(0, k_cchSteamNetworkingMaxConnectionAppName - 1);
    }

    bool GetConnectionName(HSteamNetConnection hPeer, char* pszName, int nMaxLen) override {
        std::lock_guard<std::mutex> hold(api_lock());
        Connection* c = find_connection(hPeer);
        if (!c) return false;
        // snprintf cuts the copy to nMaxLen - 1 characters and always terminates it.
        if (pszName && nMaxLen > 0) snprintf(pszName, size_t(nMaxLen), "%s", c->name.c_str());
        return true;
    }

    EResult SendMessageToConnection(HSteamNetConnection hConn, const void* pData, uint32 cbData, int nSendFlags,
                                    int64* pOutMessageNumber) override {
        std::lock_guard<std::mutex> hold(api_lock());
        // The message number is zeroed before any check, so every failure leaves it at 0.
        if (pOutMessageNumber) *pOutMessageNumber = 0;
        Connection* c = find_connection(hConn);
        if (!c) return k_EResultInvalidParam;
        // A null pointer with a length is refused: copying from it would crash (the real library does so).
        if (cbData > uint32(k_cbMaxSteamNetworkingSocketsMessageSizeSend) || (!pData && cbData > 0)) {
            conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Debug, "send of %u bytes refused", cbData);
            return k_EResultInvalidParam;
        }
        if (!is_live(c)) {
            conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Debug, "send on a closed connection");
            return k_EResultNoConnection;
        }
        bool connecting = c->state == k_ESteamNetworkingConnectionState_Connecting;
        // A NoDelay message on a connection still connecting is dropped without a number and
        // without counting against the buffer.
        if (connecting && (nSendFlags & k_nSteamNetworkingSend_NoDelay)) return k_EResultIgnored;
        int64_t buffer = config_int(CFG_SEND_BUFFER_SIZE, &c->config, parent_config(c));
        // The limit applies only once something is pending. For example, with a 512 KB buffer and
        // nothing pending, a 600 KB message is accepted, and every later one is refused until the
        // backlog drains.
        if (c->pending_bytes > 0 && int64_t(c->pending_bytes + cbData) > buffer) {
            conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Warning,
                      "Connection already has %zu bytes pending, cannot queue any more messages", c->pending_bytes);
            return k_EResultLimitExceeded;
        }
        // Numbers are handed out only after every check has passed, so refused sends leave no gaps
        // in the sequence.
        int64_t number = c->next_message_number++;
        if (pOutMessageNumber) *pOutMessageNumber = number;
        send_paced(c);  // the bucket first fills for the time since the last send, as for an idle connection
        queue_message(c, (nSendFlags & k_nSteamNetworkingSend_Reliable) != 0, number, pData, cbData);
        // The second pass sends the new message straight away if the bucket allows it.
        send_paced(c);
        return k_EResultOK;
    }

    EResult FlushMessagesOnConnection(HSteamNetConnection hConn) override {
        std::lock_guard<std::mutex> hold(api_lock());
        Connection* c = find_connection(hConn);
        if (!c) return k_EResultInvalidParam;
        send_paced(c);
        // The ENet flush only happens while a peer exists. Without one, send_paced is the only
        // step taken and the result is still OK.
        if (c->peer) flush(c);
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
        // The handle is checked before the arguments, so an unknown handle returns -1 even when
        // the output array is null.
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
        // A single lane is modelled, so only 0 or 1 lane structures may be asked for.
        if (!c || nLanes < 0 || nLanes > 1 || (nLanes > 0 && !pLanes)) return k_EResultInvalidParam;
        int64_t now = now_usec();
        int unacked = c->peer ? int(c->peer->reliableDataInTransit) : 0;
        size_t queued = c->outbox_reliable + c->outbox_unreliable;
        // pending_bytes covers the queued outbox, data handed to ENet and data in transit. For
        // example, 3000 pending, a 1500 outbox and 1200 unacknowledged leave 300 inside ENet. If
        // the queued bytes are 1000 reliable, pending_reliable comes to 1300. The max in the next
        // line stops a negative remainder from being reported.
        int in_enet = int(c->pending_bytes - queued) - unacked;  // handed to ENet, not yet on the wire
        int pending_reliable = int(c->outbox_reliable) + std::max(0, in_enet);
        int64_t rate = send_rate(c);
        // Queue time is the queued bytes at the current send rate. For example, 50000 bytes at
        // 100000 bytes per second is 500000 µs.
        int64_t queue_usec = int64_t(queued) * 1000000 / rate;
        if (pStatus) {
            memset(pStatus, 0, sizeof(*pStatus));
            pStatus->m_eState = c->state;
            // With no ENet peer, both ping and quality are reported as -1.
            pStatus->m_nPing = c->peer ? int(c->peer->roundTripTime) : -1;
            // ENet's loss estimate is scaled by ENET_PEER_PACKET_LOSS_SCALE, so a loss of half the
            // scale reads as 0.5 quality. Only the local measurement exists, and the remote figure
            // copies it.
            float quality = c->peer ? 1.0f - float(c->peer->packetLoss) / float(ENET_PEER_PACKET_LOSS_SCALE) : -1.0f;
            pStatus->m_flConnectionQualityLocal = quality;
            pStatus->m_flConnectionQualityRemote = quality;
            // fill_rates runs after the memset, so an empty rate window reports zero rates.
            fill_rates(c, now, pStatus);
            pStatus->m_nSendRateBytesPerSecond = int(rate);
            pStatus->m_cbPendingUnreliable = int(c->outbox_unreliable);
            pStatus->m_cbPendingReliable = pending_reliable;
            pStatus->m_cbSentUnackedReliable = unacked;
            pStatus->m_usecQueueTime = queue_usec;
        }
        if (nLanes == 1) {
            memset(pLanes, 0, sizeof(*pLanes));
            pLanes->m_cbPendingUnreliable = int(c->outbox_unreliable);
            pLanes->m_cbPendingReliable = pending_reliable;
            pLanes->m_cbSentUnackedReliable = unacked;
            pLanes->m_usecQueueTime = queue_usec;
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
        // Poll group handles start at 0x80010000, a range apart from listen socket handles. The
        // loop skips any handle still in use after the counter wraps.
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
        // The group's members are only detached, never closed, and they keep their queued
        // messages.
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
        // The invalid group handle means leave the current group. Any other unknown handle fails
        // before the connection leaves its present group.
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
        // An unknown group returns -1 before the arguments are checked, just as an unknown
        // connection does.
        if (it == lib.poll_groups.end()) return -1;
        if (!ppOutMessages || nMaxMessages <= 0) return 0;
        return take_group_messages(it->second, ppOutMessages, nMaxMessages);
    }

    void RunCallbacks() override {
        // The queued callbacks are swapped out under the lock and run after it is released. This
        // lets a callback call back into the API without blocking on the lock, and anything it
        // queues waits for the next RunCallbacks.
        std::vector<QueuedCallback> due;
        {
            std::lock_guard<std::mutex> hold(api_lock());
            // Before Init or after Kill, nothing is pumped and no callback runs.
            if (!lib.initialized) return;
            pump();
            due.swap(lib.callbacks);
        }
        for (QueuedCallback& q : due) q.fn(&q.data);
    }
};

// The single interface object handed out by SteamNetworkingSockets_LibV12 while the library is
// initialised.
Sockets sockets_instance;

}  // namespace

// Global and interface scope share one table, and only connection scope has a parent, which the
// lookup falls back to. The parent is cleared first so that every other path leaves it null.
// Unknown handles and scopes yield nullptr.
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
    // A second Init keeps the running state as it is, including the seed and cookie secret, and
    // reports success.
    if (wt::lib.initialized) {
        wt::debug_line(k_ESteamNetworkingSocketsDebugOutputType_Bug, "GameNetworkingSockets_Init called twice");
        return true;
    }
    if (!wt::crypto_init(errMsg, sizeof(SteamNetworkingErrMsg))) return false;
    if (enet_initialize() != 0) {
        snprintf(errMsg, sizeof(SteamNetworkingErrMsg), "ENet failed to initialise its sockets layer");
        return false;
    }
    std::random_device seed;
    // The seed mixes two random_device words with the clock, so a weak random_device alone does
    // not fix the sequence.
    wt::lib.rng.seed((uint64_t(seed()) << 32) ^ seed() ^ uint64_t(wt::now_usec()));
    // A new cookie secret on each Init means any cookie issued before a Kill fails cookie_valid
    // afterwards.
    wt::lib.cookie_secret = wt::lib.rng();
    // The drop counters start from zero on each Init.
    wt::lib.drops = TransportDropCounts{};
    wt::lib.initialized = true;
    return true;
}

void GameNetworkingSockets_Kill() {
    std::lock_guard<std::mutex> hold(wt::api_lock());
    if (!wt::lib.initialized) return;
    // Every connection and host is destroyed while ENet is still initialised, and only then is
    // ENet shut down.
    wt::destroy_everything();
    enet_deinitialize();
    wt::lib.initialized = false;
}

ISteamNetworkingSockets* SteamNetworkingSockets_LibV12() {
    std::lock_guard<std::mutex> hold(wt::api_lock());
    // A null interface is returned before Init and after Kill.
    return wt::lib.initialized ? &wt::sockets_instance : nullptr;
}

// The counters are copied under the lock, so the caller gets one consistent snapshot.
TransportDropCounts transport_drop_counts() {
    std::lock_guard<std::mutex> hold(wt::api_lock());
    return wt::lib.drops;
}

bool transport_wire_totals(HSteamNetConnection conn, uint64_t* bytes_sent, uint64_t* datagrams_sent) {
    std::lock_guard<std::mutex> hold(wt::api_lock());
    wt::Connection* c = wt::find_connection(conn);
    if (!c) return false;
    // The totals are the ENet host's own counters, covering everything it has sent to every peer
    // it serves.
    ENetHost* host = wt::host_of(c);
    if (bytes_sent) *bytes_sent = host->totalSentData;
    if (datagrams_sent) *datagrams_sent = host->totalSentPackets;
    return true;
}

// Seals a frame as the peer would, with the given counter, and feeds it through on_frame as if it
// had arrived. This works only on sealed connections and only for valid channels.
bool transport_receive_as_peer(HSteamNetConnection conn, int channel, uint64_t counter, const void* frame,
                               uint32_t size) {
    std::lock_guard<std::mutex> hold(wt::api_lock());
    wt::Connection* c = wt::find_connection(conn);
    if (!c || !wt::is_sealed(c) || channel < 0 || channel >= wt::CHANNEL_COUNT || (!frame && size > 0)) return false;
    // The plain frame is placed after SEAL_PREFIX in a buffer sized with SEAL_OVERHEAD, and
    // seal_as_peer then seals it there in place.
    std::vector<uint8_t> sealed(wt::SEAL_OVERHEAD + size);
    if (size) memcpy(sealed.data() + wt::SEAL_PREFIX, frame, size);
    wt::seal_as_peer(c, uint8_t(channel), counter, sealed.data(), size);
    // A connection that is closed or no longer live gets nothing, but the call still returns true.
    if (!c->app_closed && wt::is_live(c)) wt::on_frame(c, uint8_t(channel), sealed.data(), sealed.size());
    return true;
}
