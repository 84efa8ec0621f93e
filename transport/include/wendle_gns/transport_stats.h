// Wendle's own additions to the transport, outside the GameNetworkingSockets API: counters of datagrams the
// layer refused and the wire totals of a connection's socket. Tests and benchmarks use them; the client does not.
#pragma once
#include <stdint.h>

#include "steam/steamnetworkingtypes.h"

struct TransportDropCounts {
    uint64_t malformed;           // not a well-formed datagram of ours or of ENet's
    uint64_t wrong_source;        // well formed, but not from the address:port the connection belongs to
    uint64_t unknown_connection;  // names no live connection (stale peer id, wrong session)
    uint64_t refused_connects;    // connect attempts without a valid challenge cookie, or a second one per source
    uint64_t unauthenticated;     // a sealed frame (or ENet disconnect) that failed authentication: forged,
                                  // altered, or sealed for another connection
    uint64_t replayed;            // an authentic sealed frame whose counter was taken already or fell behind the
                                  // replay window: a replay, or a duplicate from the network
};

// Totals since GameNetworkingSockets_Init (reset by _Kill).
TransportDropCounts transport_drop_counts();

// UDP payload bytes and datagrams sent by the socket that carries `conn` (its own socket for a connection we
// initiated, the listen socket's for an accepted one). False for an unknown handle.
bool transport_wire_totals(HSteamNetConnection conn, uint64_t* bytes_sent, uint64_t* datagrams_sent);

// For the fuzz target: seals `frame` as the peer of `conn` would, under `counter` on `channel` (0-2), and hands it
// to the receive path as if ENet had delivered it. False for an unknown handle or a connection not sealed.
bool transport_receive_as_peer(HSteamNetConnection conn, int channel, uint64_t counter, const void* frame,
                               uint32_t size);
