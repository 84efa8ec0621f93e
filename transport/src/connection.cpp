// Connection records through their life: handles, descriptions and info, status callbacks, the state changes
// (connected, closed by peer, problem detected), the application's close with the short farewell ENet still
// runs for a freed handle, and the inboxes the application reads from, alone or merged by a poll group.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "internal.h"

namespace wt {

const int64_t FIN_WAIT_USEC = 2 * 1000 * 1000;

Library& lib = *new Library;

// ---- Handles, descriptions, callbacks --------------------------------------------------------------------

Connection* find_connection(HSteamNetConnection h) {
    // Returns null for unknown handles, including handles already released by close_connection, so
    // lingering connections can no longer be found through here.
    auto it = lib.connections.find(h);
    return it == lib.connections.end() ? nullptr : it->second;
}

// Only Connecting and Connected count as live; close_connection uses this to decide whether an end
// reason is recorded and the peer told.
bool is_live(const Connection* c) {
    return c->state == k_ESteamNetworkingConnectionState_Connecting ||
           c->state == k_ESteamNetworkingConnectionState_Connected;
}

// Settings are looked up on the connection first, then on its listen socket if it was accepted
// from one.
const ConfigTable* parent_config(const Connection* c) { return c->listener ? &c->listener->config : nullptr; }
// The configured value is multiplied by 1000 to give microseconds.
int64_t timeout_initial_usec(const Connection* c) {
    return config_int(CFG_TIMEOUT_INITIAL, &c->config, parent_config(c)) * 1000;
}
int64_t timeout_connected_usec(const Connection* c) {
    return config_int(CFG_TIMEOUT_CONNECTED, &c->config, parent_config(c)) * 1000;
}

int64_t send_rate(const Connection* c) {
    // The larger of the two settings wins, so a minimum of 512000 with a maximum of 256000 yields
    // 512000.
    return std::max(config_int(CFG_SEND_RATE_MIN, &c->config, parent_config(c)),
                    config_int(CFG_SEND_RATE_MAX, &c->config, parent_config(c)));
}

// A connection we initiated owns its socket, so the socket's totals are exact; a listen socket's are shared.
Traffic traffic_sent(const Connection* c) {
    if (c->own_host) return Traffic{c->own_host->totalSentData, c->own_host->totalSentPackets};
    return c->sent;
}

// Accepted connections share their listen socket's host; connections we initiated have their own.
ENetHost* host_of(const Connection* c) { return c->own_host ? c->own_host : c->listener->host; }

HSteamNetConnection new_connection_handle() {
    for (;;) {
        uint32_t h = uint32_t(lib.rng());
        // Handles with an all-zero low or high 16-bit half are skipped, as are handles still in
        // use.
        if ((h & 0xFFFF) == 0 || (h >> 16) == 0 || lib.connections.count(h)) continue;
        bool lingering = false;
        // A handle is not reissued while a closed connection carrying it is still lingering.
        for (Connection* c : lib.lingering) lingering = lingering || c->handle == h;
        if (!lingering) return h;
    }
}

static void describe(const Connection* c, char* out, size_t size) {
    char addr[SteamNetworkingIPAddr::k_cchMaxString];
    c->remote.ToString(addr, sizeof(addr), true);
    int n = snprintf(out, size, "#%u UDP %s%s", c->handle, c->peer_confirmed ? "" : "invalid@", addr);
    // The quoted name is appended only when the first part fitted, so n is a valid offset into
    // out.
    if (!c->name.empty() && n > 0 && size_t(n) < size) snprintf(out + n, size - size_t(n), " '%s'", c->name.c_str());
}

void conn_line(const Connection* c, ESteamNetworkingSocketsDebugOutputType type, const char* format, ...) {
    // Returns before any formatting when this output type is filtered out; the message text is cut
    // at 767 characters.
    if (!debug_wanted(type)) return;
    char desc[k_cchSteamNetworkingMaxConnectionDescription];
    describe(c, desc, sizeof(desc));
    char text[768];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    debug_line(type, "[%s] %s", desc, text);
}

static void set_end(Connection* c, int reason, const char* text) {
    c->end_reason = reason;
    snprintf(c->end_debug, sizeof(c->end_debug), "%s", text ? text : "");
}

void fill_info(const Connection* c, SteamNetConnectionInfo_t* info) {
    // Zeroing first leaves every field not set below at zero.
    memset(info, 0, sizeof(*info));
    info->m_identityRemote.SetIPAddr(c->remote);
    info->m_nUserData = c->user_data;
    info->m_hListenSocket = c->listen_handle;
    info->m_addrRemote = c->remote;
    info->m_eState = c->state;
    info->m_eEndReason = c->end_reason;
    memcpy(info->m_szEndDebug, c->end_debug, sizeof(info->m_szEndDebug));
    describe(c, info->m_szConnectionDescription, sizeof(info->m_szConnectionDescription));
    // Without certificates no peer is authenticated; a connection is unencrypted until its keys are agreed.
    info->m_nFlags = k_nSteamNetworkConnectionInfoFlags_Unauthenticated |
                     (is_sealed(c) ? 0 : k_nSteamNetworkConnectionInfoFlags_Unencrypted);
}

// Queues the status callback in force right now, if any, for delivery by RunCallbacks.
void post_status(Connection* c, ESteamNetworkingConnectionState old_state) {
    // The callback pointer is resolved when the change happens; fill_info copies a snapshot, so
    // later changes do not alter what RunCallbacks delivers.
    auto fn = reinterpret_cast<FnSteamNetConnectionStatusChanged>(
        config_ptr(CFG_STATUS_CALLBACK, &c->config, parent_config(c)));
    if (!fn) return;
    QueuedCallback q;
    q.fn = fn;
    memset(&q.data, 0, sizeof(q.data));
    q.data.m_hConn = c->handle;
    fill_info(c, &q.data.m_info);
    q.data.m_eOldState = old_state;
    lib.callbacks.push_back(q);
}

static void set_state(Connection* c, ESteamNetworkingConnectionState state) {
    // Every call queues a callback, even if the state does not change.
    ESteamNetworkingConnectionState old_state = c->state;
    c->state = state;
    post_status(c, old_state);
}

// Forgets the ENet peer once ENet has reset it (or right away when `force`), so a reused slot never maps to us.
void detach_peer_if_reset(Connection* c) {
    // Only a peer ENet has already disconnected is dropped; a peer still saying goodbye stays
    // attached.
    if (c->peer && c->peer->state == ENET_PEER_STATE_DISCONNECTED) {
        c->peer->data = nullptr;
        c->peer = nullptr;
    }
}

void reset_peer(Connection* c) {
    if (!c->peer) return;
    // The back pointer is cleared before the reset so the ENet slot no longer refers to this
    // connection.
    c->peer->data = nullptr;
    enet_peer_reset(c->peer);
    c->peer = nullptr;
}

void free_inbox(Connection* c) {
    for (Queued& q : c->inbox) q.msg->Release();
    c->inbox.clear();
}

// ---- State changes ---------------------------------------------------------------------------------------

void problem_detected(Connection* c, const char* text, bool tell_peer) {
    end_locally(c, k_ESteamNetConnectionEnd_Misc_Timeout, text, tell_peer);
}

void end_locally(Connection* c, int reason, const char* text, bool tell_peer) {
    set_end(c, reason, text);
    conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Msg, "problem detected locally (%d): %s", c->end_reason,
              c->end_debug);
    // The close is sent before reset_peer, which would otherwise discard the peer it goes through.
    if (tell_peer && c->peer && c->peer->state == ENET_PEER_STATE_CONNECTED) send_close(c, false);
    reset_peer(c);
    clear_outbox(c);
    // The state changes last, so the queued callback already carries the end reason and debug
    // text.
    set_state(c, k_ESteamNetworkingConnectionState_ProblemDetectedLocally);
}

void closed_by_peer(Connection* c, int reason, const char* text) {
    set_end(c, reason, text);
    conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Msg, "closed by peer (%d): %s", c->end_reason,
              c->end_debug);
    // Unlike end_locally, the ENet peer is kept; only unsent outgoing data is dropped.
    clear_outbox(c);
    set_state(c, k_ESteamNetworkingConnectionState_ClosedByPeer);
}

// Outgoing connections are always announced; incoming ones only once their crypto mode is no
// longer CRYPTO_AWAITING_PEER.
bool announced(const Connection* c) { return !c->listener || c->crypto.mode != CRYPTO_AWAITING_PEER; }

void announce_incoming(Connection* c) {
    conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Verbose, "incoming connection");
    // Old state None marks this as the first callback the application sees for the connection.
    post_status(c, k_ESteamNetworkingConnectionState_None);
}

void refuse_connection(Connection* c, const char* why) {
    // Incoming connections are dropped without any status callback; outgoing ones end locally
    // without telling the peer.
    if (c->listener) {
        conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Verbose, "refused: %s", why);
        return let_go_unannounced(c, k_ESteamNetConnectionEnd_Remote_BadCrypt);
    }
    end_locally(c, k_ESteamNetConnectionEnd_Remote_BadCrypt, why, false);
}

void became_connected(Connection* c) {
    c->peer_confirmed = true;
    // Receive time restarts here so the connected timeout counts from the moment of connection.
    c->last_recv_usec = now_usec();
    set_state(c, k_ESteamNetworkingConnectionState_Connected);
    conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Msg, "connected");
    // Runs after the state change so the held back data goes out as a connected connection.
    send_paced(c);  // what was sent while connecting
}

void destroy_connection(Connection* c) {
    free_inbox(c);
    // The peer is reset before the host is destroyed, since an owned host may hold it.
    reset_peer(c);
    if (c->own_host) enet_host_destroy(c->own_host);
    // Key material is zeroed before the memory is freed.
    forget_keys(c);
    delete c;
}

// ---- Closing ---------------------------------------------------------------------------------------------

void leave_group(Connection* c) {
    if (!c->group) return;
    auto& m = c->group->members;
    // Erase-remove takes out every occurrence of c, not only the first.
    m.erase(std::remove(m.begin(), m.end(), c), m.end());
    c->group = nullptr;
}

// Frees the handle; ENet's farewell (if any) continues in the background until it completes or times out, and
// so does a lingering close's outbox.
static void release_handle(Connection* c, int64_t linger_usec) {
    // Erased first, so find_connection fails for this handle from now on.
    lib.connections.erase(c->handle);
    leave_group(c);
    free_inbox(c);
    // A lingering close whose data still waits on the send rate keeps its outbox so
    // close_when_sent can finish it.
    if (!c->close_when_sent) clear_outbox(c);
    detach_peer_if_reset(c);
    // The record outlives its handle only while an ENet peer is still attached; otherwise it is
    // freed at once.
    if (c->peer) {
        c->app_closed = true;
        c->linger_deadline_usec = now_usec() + linger_usec;
        lib.lingering.push_back(c);
    } else {
        destroy_connection(c);
    }
}

// ENet's disconnect follows our hello, which is queued before it: the client learns why from the hello itself.
void let_go_unannounced(Connection* c, int reason) {
    // The state is set directly, with no status callback, since the application never heard of
    // this connection.
    c->state = k_ESteamNetworkingConnectionState_None;
    if (c->peer && c->peer->state == ENET_PEER_STATE_CONNECTED) enet_peer_disconnect_later(c->peer, uint32_t(reason));
    release_handle(c, FIN_WAIT_USEC);
}

void close_connection(Connection* c, int reason, const char* debug, bool linger) {
    ESteamNetworkingConnectionState old_state = c->state;
    bool lingering_close = false;
    if (is_live(c)) {
        // Example: reason 0 becomes App_Generic; 42, below App_Min, becomes App_Max with the
        // invalid-code debug text.
        if (reason == 0) reason = k_ESteamNetConnectionEnd_App_Generic;
        if (reason < k_ESteamNetConnectionEnd_App_Min || reason > k_ESteamNetConnectionEnd_AppException_Max) {
            reason = k_ESteamNetConnectionEnd_App_Max;
            debug = "Invalid numeric reason code";
        }
        if (!debug)
            debug = reason >= k_ESteamNetConnectionEnd_AppException_Min
                        ? "Application closed connection in an unusual way"
                        : "Application closed connection";
        set_end(c, reason, debug);
        // Lingering applies only to a close from Connected; a Connecting connection closes at once
        // even if asked to linger.
        lingering_close = linger && old_state == k_ESteamNetworkingConnectionState_Connected;
        if (lingering_close)
            conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Msg, "closed by app, entering linger state (%d) %s",
                      c->end_reason, c->end_debug);
        else
            conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Msg, "closed by app (%d) %s", c->end_reason,
                      c->end_debug);
        if (c->peer && c->peer->state == ENET_PEER_STATE_CONNECTED && lingering_close && !c->outbox.empty())
            c->close_when_sent = true;  // the send rate still holds data back: the close follows it
        else if (c->peer && c->peer->state == ENET_PEER_STATE_CONNECTED)
            send_close(c, lingering_close);
        else
            reset_peer(c);  // ENet's own handshake is still running: nobody to tell yet
    } else if (c->peer) {
        // For a connection that has already ended, ENet's peer is dropped immediately with data 0.
        c->peer->data = nullptr;
        enet_peer_disconnect_now(c->peer, 0);  // lets the peer's ENet finish its farewell at once
        c->peer = nullptr;
    }
    c->state = k_ESteamNetworkingConnectionState_None;
    // The callback reports the change from the old state to None, even when the connection had
    // already ended.
    post_status(c, old_state);
    // A lingering close keeps the record for the connected timeout; any other close waits
    // FIN_WAIT_USEC, two seconds.
    release_handle(c, lingering_close ? timeout_connected_usec(c) : FIN_WAIT_USEC);
}

void destroy_everything() {
    std::vector<Connection*> all;
    // Live and lingering records are collected before any are freed, so the loops below do not
    // walk containers being changed.
    for (auto& entry : lib.connections) all.push_back(entry.second);
    all.insert(all.end(), lib.lingering.begin(), lib.lingering.end());
    for (Connection* c : all) {
        if (c->peer && c->peer->state == ENET_PEER_STATE_CONNECTED) {
            c->peer->data = nullptr;
            // A sealed connection sends its close token as the disconnect data; others send the
            // reason code.
            enet_peer_disconnect_now(c->peer, disconnect_data(c, k_ESteamNetConnectionEnd_App_Generic));
            c->peer = nullptr;
        }
        reset_peer(c);
    }
    for (auto& entry : lib.listen_sockets) {
        // Listen hosts go before destroy_connection; their peers were already detached above, so
        // no connection touches a destroyed host.
        enet_host_destroy(entry.second->host);
        delete entry.second;
    }
    for (Connection* c : all) destroy_connection(c);
    for (auto& entry : lib.poll_groups) delete entry.second;
    lib.connections.clear();
    lib.lingering.clear();
    lib.listen_sockets.clear();
    lib.poll_groups.clear();
    // Queued status callbacks are dropped, so none are delivered after this.
    lib.callbacks.clear();
}

// ---- Receiving for the application -----------------------------------------------------------------------

static bool readable(const Connection* c) {
    // Messages of a connection still Connecting are held back from the application.
    return c->state != k_ESteamNetworkingConnectionState_Connecting && !c->inbox.empty();
}

int take_messages(Connection* c, SteamNetworkingMessage_t** out, int max) {
    if (c->state == k_ESteamNetworkingConnectionState_Connecting) return 0;
    int n = 0;
    while (n < max && !c->inbox.empty()) {
        out[n++] = c->inbox.front().msg;
        c->inbox.pop_front();
    }
    return n;
}

int take_group_messages(PollGroup* g, SteamNetworkingMessage_t** out, int max) {
    int n = 0;
    while (n < max) {
        Connection* best = nullptr;
        for (Connection* c : g->members)
            if (readable(c) && (!best || c->inbox.front().arrival < best->inbox.front().arrival)) best = c;
        // Each message costs one pass over all members; the loop stops when every inbox is empty
        // or not yet readable.
        if (!best) break;
        out[n++] = best->inbox.front().msg;
        best->inbox.pop_front();
    }
    return n;
}

}  // namespace wt
