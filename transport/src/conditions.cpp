// Simulated network conditions (the Fake* configuration values) on whole UDP datagrams, at the socket: before
// anything else on sending and right after receipt, so retransmission, coding and goodbye copies above are
// tried honestly. ENet reaches the socket only through enet_socket_send and enet_socket_receive, which the
// shared library calls through the dynamic linker; we define both under those names, so every datagram passes
// here, and hand on to ENet's own (looked up once with RTLD_NEXT). Sockets that are not ours pass untouched.
// A listen socket bound to every interface is read and written here with recvmsg and sendmsg instead, which
// carry each datagram's local address (IP_PKTINFO), so that every reply leaves from the address it answers.
#include <dlfcn.h>
#include <errno.h>
#include <math.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <random>

#include "internal.h"

namespace wt {

namespace {

typedef int (*SendFn)(ENetSocket, const ENetAddress*, const ENetBuffer*, size_t);
typedef int (*ReceiveFn)(ENetSocket, ENetAddress*, ENetBuffer*, size_t);

struct Held {  // a datagram waiting for its simulated delay
    int64_t due;
    uint64_t order;  // keeps equal due times first in, first out
    ENetSocket socket;
    ENetAddress peer;  // where it goes (sending) or where it came from (receiving)
    uint32_t local;    // the address it leaves from (0: the kernel's choice) or arrived at (0: not learnt)
    std::vector<uint8_t> bytes;
};

struct Watched {  // one of our sockets
    ENetSocket socket;
    bool every_interface;  // IP_PKTINFO is on: datagrams travel with their local address
    ENetAddress last_from;  // the datagram last handed to ENet: where it came from
    uint32_t last_local;    // ... and the local address it was sent to (network order)
};

struct Direction {
    ConfigSlot loss, lag, reorder, dup, jitter_avg, jitter_max, jitter_pct, rate, burst;
    std::vector<Held> held;  // unordered; scanned for the earliest due, short in practice
    double tokens;
    int64_t tokens_usec;
    bool tokens_started;
};

struct Conditions {
    std::mutex lock;  // our sockets are served under the API lock; the guard covers callers that are not ours
    std::vector<Watched> sockets;
    Direction send = {CFG_FAKE_LOSS_SEND, CFG_FAKE_LAG_SEND, CFG_FAKE_REORDER_SEND, CFG_FAKE_DUP_SEND,
                      CFG_FAKE_JITTER_SEND_AVG, CFG_FAKE_JITTER_SEND_MAX, CFG_FAKE_JITTER_SEND_PCT,
                      CFG_FAKE_RATE_SEND, CFG_FAKE_RATE_SEND_BURST, {}, 0, 0, false};
    Direction receive = {CFG_FAKE_LOSS_RECV, CFG_FAKE_LAG_RECV, CFG_FAKE_REORDER_RECV, CFG_FAKE_DUP_RECV,
                         CFG_FAKE_JITTER_RECV_AVG, CFG_FAKE_JITTER_RECV_MAX, CFG_FAKE_JITTER_RECV_PCT,
                         CFG_FAKE_RATE_RECV, CFG_FAKE_RATE_RECV_BURST, {}, 0, 0, false};
    std::mt19937_64 rng{std::random_device{}()};
    uint64_t order = 0;
    SendFn real_send = nullptr;
    ReceiveFn real_receive = nullptr;
};

Conditions& state() {
    static Conditions& s = *new Conditions;  // never destroyed: sockets may still be used during exit
    return s;
}

template <typename Fn>
Fn next_definition(const char* name) {
    void* fn = dlsym(RTLD_NEXT, name);
    if (!fn) {
        fprintf(stderr, "wendle transport: ENet's %s not found (is ENet linked as a shared library?)\n", name);
        abort();
    }
    return reinterpret_cast<Fn>(fn);
}

void bind_real(Conditions& s) {
    if (s.real_send) return;
    s.real_send = next_definition<SendFn>("enet_socket_send");
    s.real_receive = next_definition<ReceiveFn>("enet_socket_receive");
}

Watched* find_watched(Conditions& s, ENetSocket socket) {
    for (Watched& w : s.sockets)
        if (w.socket == socket) return &w;
    return nullptr;
}

// ENet's receive (its sizes and results: 0 when nothing waits, -1 for a datagram too large for the buffer), with
// the datagram's local address read from IP_PKTINFO into `local`.
int receive_with_local(ENetSocket socket, ENetAddress* from, ENetBuffer* buffer, uint32_t* local) {
    sockaddr_in sin = {};
    iovec io = {buffer->data, buffer->dataLength};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg = {};
    msg.msg_name = &sin;
    msg.msg_namelen = sizeof(sin);
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t got = recvmsg(socket, &msg, MSG_NOSIGNAL);
    if (got < 0) return errno == EWOULDBLOCK || errno == EAGAIN ? 0 : -1;
    if (msg.msg_flags & MSG_TRUNC) return -1;
    *local = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
        in_pktinfo info;
        memcpy(&info, CMSG_DATA(c), sizeof(info));
        *local = info.ipi_addr.s_addr;
    }
    from->host = sin.sin_addr.s_addr;
    from->port = ntohs(sin.sin_port);
    return int(got);
}

static_assert(sizeof(ENetBuffer) == sizeof(iovec) && offsetof(ENetBuffer, data) == offsetof(iovec, iov_base) &&
                  offsetof(ENetBuffer, dataLength) == offsetof(iovec, iov_len),
              "ENet's buffers are iovecs on this platform");

// ENet's send, from the local address `local` when it is set (IP_PKTINFO's ipi_spec_dst). Should that address
// be gone from the host, the datagram leaves from the kernel's choice rather than not at all.
int send_from(Conditions& s, ENetSocket socket, const ENetAddress* to, const ENetBuffer* buffers, size_t count,
              uint32_t local) {
    if (!local) return s.real_send(socket, to, buffers, count);
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(to->port);
    sin.sin_addr.s_addr = to->host;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg = {};
    msg.msg_name = &sin;
    msg.msg_namelen = sizeof(sin);
    msg.msg_iov = reinterpret_cast<iovec*>(const_cast<ENetBuffer*>(buffers));
    msg.msg_iovlen = count;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info = {};
    info.ipi_spec_dst.s_addr = local;
    memcpy(CMSG_DATA(c), &info, sizeof(info));
    ssize_t sent = sendmsg(socket, &msg, MSG_NOSIGNAL);
    if (sent >= 0) return int(sent);
    if (errno == EWOULDBLOCK || errno == EAGAIN) return 0;
    return s.real_send(socket, to, buffers, count);
}

// Where a datagram to `to` leaves from: the address its peer connected to, else (a handshake reply, a cookie)
// the address the datagram being answered arrived at, else the kernel's choice.
uint32_t source_for(const Watched& w, const ENetAddress& to) {
    if (!w.every_interface) return 0;
    uint32_t local = peer_source_address(w.socket, to);
    if (!local && same_address(to, w.last_from)) local = w.last_local;
    return local;
}

// True when no condition acts on this direction and nothing waits in it: its datagrams then pass straight
// through, with no copy, clock or dice. The rate's bucket starts full whenever the rate is set again.
bool untouched(Direction& d) {
    if (!d.held.empty() || config_global_int(d.rate) > 0 || config_global_float(d.loss) > 0 ||
        config_global_int(d.lag) > 0 || config_global_float(d.jitter_avg) > 0 || config_global_float(d.reorder) > 0 ||
        config_global_float(d.dup) > 0)
        return false;
    d.tokens_started = false;
    return true;
}

double chance(Conditions& s) { return std::uniform_real_distribution<double>(0.0, 100.0)(s.rng); }

// The rate limit first (a datagram over the bucket is dropped), then loss; what survives gets its delays in
// the order lag, jitter (on Pct% of datagrams an exponential delay of mean Avg, at most Max), reorder (Pct% wait
// Reorder_Time more, so later ones overtake them), and Dup% get a second copy up to Dup_TimeMax later.
// Returns how many copies to deliver (0..2) with their delays in microseconds.
int fate(Conditions& s, Direction& d, size_t size, int64_t now, int64_t delays[2]) {
    int64_t rate = config_global_int(d.rate);
    if (rate > 0) {
        double burst = double(config_global_int(d.burst));
        if (!d.tokens_started) d.tokens = burst;
        d.tokens_started = true;
        d.tokens = std::min(burst, d.tokens + double(rate) * double(now - d.tokens_usec) / 1e6);
        d.tokens_usec = now;
        if (d.tokens < double(size)) return 0;
        d.tokens -= double(size);
    } else {
        d.tokens_started = false;
    }
    float loss = config_global_float(d.loss);
    if (loss > 0 && chance(s) < loss) return 0;
    double delay_ms = double(config_global_int(d.lag));
    float jitter_avg = config_global_float(d.jitter_avg);
    if (jitter_avg > 0 && chance(s) < config_global_float(d.jitter_pct)) {
        double jitter = std::exponential_distribution<double>(1.0 / jitter_avg)(s.rng);
        delay_ms += std::min(jitter, double(config_global_float(d.jitter_max)));
    }
    float reorder = config_global_float(d.reorder);
    if (reorder > 0 && chance(s) < reorder) delay_ms += double(config_global_int(CFG_FAKE_REORDER_TIME));
    delays[0] = int64_t(delay_ms * 1000.0);
    float dup = config_global_float(d.dup);
    if (dup > 0 && chance(s) < dup) {
        double extra = std::uniform_real_distribution<double>(0.0, double(config_global_int(CFG_FAKE_DUP_TIME_MAX)))(s.rng);
        delays[1] = delays[0] + int64_t(extra * 1000.0);
        return 2;
    }
    return 1;
}

// Records where the datagram handed to ENet came from and was sent to, and tells ENet the former.
void hand_over(Watched* w, const ENetAddress& from, uint32_t local, ENetAddress* address) {
    if (address) *address = from;
    w->last_from = from;
    w->last_local = local;
}

// Anyone can send us datagrams: under lag, a flood would otherwise be held without bound. Beyond this many
// waiting in one direction (a second's worth of a busy server's traffic) a datagram is dropped as lost.
const size_t MAX_HELD = 4096;

void hold(Conditions& s, Direction& d, int64_t due, ENetSocket socket, const ENetAddress& peer, uint32_t local,
          const uint8_t* data, size_t size) {
    if (d.held.size() >= MAX_HELD) return;
    d.held.push_back(Held{due, s.order++, socket, peer, local, std::vector<uint8_t>(data, data + size)});
}

// The index of the earliest datagram due by `now` (for `socket`, unless it is -1), or -1.
long earliest_due(const Direction& d, int64_t now, ENetSocket socket) {
    long best = -1;
    for (size_t i = 0; i < d.held.size(); i++) {
        const Held& h = d.held[i];
        if (h.due > now || (socket != ENetSocket(-1) && h.socket != socket)) continue;
        if (best < 0 || h.due < d.held[best].due || (h.due == d.held[best].due && h.order < d.held[best].order))
            best = long(i);
    }
    return best;
}

void take_held(Direction& d, long index) {
    d.held[size_t(index)] = std::move(d.held.back());
    d.held.pop_back();
}

void send_held(Conditions& s, int64_t now) {
    for (long i; (i = earliest_due(s.send, now, ENetSocket(-1))) >= 0;) {
        Held& h = s.send.held[size_t(i)];
        ENetBuffer buffer;
        buffer.data = h.bytes.data();
        buffer.dataLength = h.bytes.size();
        send_from(s, h.socket, &h.peer, &buffer, 1, h.local);
        take_held(s.send, i);
    }
}

}  // namespace

void watch_host(ENetHost* host, bool every_interface) {
    Conditions& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    bind_real(s);
    int on = 1;
    bool pktinfo = every_interface && setsockopt(host->socket, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) == 0;
    if (every_interface && !pktinfo)
        debug_line(k_ESteamNetworkingSocketsDebugOutputType_Warning,
                   "cannot learn the local address of datagrams (IP_PKTINFO): replies leave from the route's address");
    if (!find_watched(s, host->socket)) s.sockets.push_back(Watched{host->socket, pktinfo, {}, 0});
}

void destroy_host(ENetHost* host) {
    Conditions& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        ENetSocket socket = host->socket;
        s.sockets.erase(std::remove_if(s.sockets.begin(), s.sockets.end(),
                                       [socket](const Watched& w) { return w.socket == socket; }),
                        s.sockets.end());
        for (Direction* d : {&s.send, &s.receive})
            d->held.erase(std::remove_if(d->held.begin(), d->held.end(), [socket](const Held& h) { return h.socket == socket; }),
                          d->held.end());
    }
    enet_host_destroy(host);
}

uint32_t arrival_address(ENetSocket socket) {
    Conditions& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    Watched* w = find_watched(s, socket);
    return w ? w->last_local : 0;
}

void release_due_datagrams() {
    Conditions& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.send.held.empty()) send_held(s, now_usec());
}

}  // namespace wt

using wt::Conditions;

extern "C" int enet_socket_send(ENetSocket socket, const ENetAddress* address, const ENetBuffer* buffers,
                                size_t count) {
    Conditions& s = wt::state();
    std::lock_guard<std::mutex> guard(s.lock);
    wt::bind_real(s);
    wt::Watched* w = wt::find_watched(s, socket);
    if (!address || !w) return s.real_send(socket, address, buffers, count);
    uint32_t local = wt::source_for(*w, *address);
    if (wt::untouched(s.send)) return wt::send_from(s, socket, address, buffers, count, local);
    int64_t now = wt::now_usec();
    wt::send_held(s, now);  // what is due leaves before what is new
    uint8_t datagram[ENET_PROTOCOL_MAXIMUM_MTU];
    size_t size = 0;
    for (size_t i = 0; i < count; i++) {
        if (buffers[i].dataLength > sizeof(datagram) - size)
            return wt::send_from(s, socket, address, buffers, count, local);
        memcpy(datagram + size, buffers[i].data, buffers[i].dataLength);
        size += buffers[i].dataLength;
    }
    int64_t delays[2];
    int copies = wt::fate(s, s.send, size, now, delays);
    for (int i = 0; i < copies; i++) {
        if (delays[i] > 0) {
            wt::hold(s, s.send, now + delays[i], socket, *address, local, datagram, size);
            continue;
        }
        ENetBuffer whole;
        whole.data = datagram;
        whole.dataLength = size;
        if (wt::send_from(s, socket, address, &whole, 1, local) < 0) return -1;
    }
    return int(size);  // a dropped or delayed datagram has left, as far as the sender can tell
}

extern "C" int enet_socket_receive(ENetSocket socket, ENetAddress* address, ENetBuffer* buffers, size_t count) {
    Conditions& s = wt::state();
    std::lock_guard<std::mutex> guard(s.lock);
    wt::bind_real(s);
    wt::Watched* w = wt::find_watched(s, socket);
    if (count != 1 || !w) return s.real_receive(socket, address, buffers, count);
    const bool untouched = wt::untouched(s.receive);
    for (;;) {
        int64_t now = untouched ? 0 : wt::now_usec();
        long due = untouched ? -1 : wt::earliest_due(s.receive, now, socket);
        if (due >= 0) {
            wt::Held& h = s.receive.held[size_t(due)];
            size_t size = std::min(h.bytes.size(), buffers[0].dataLength);
            memcpy(buffers[0].data, h.bytes.data(), size);
            wt::hand_over(w, h.peer, h.local, address);
            wt::take_held(s.receive, due);
            return int(size);
        }
        ENetAddress from = {};
        uint32_t local = 0;
        int got = w->every_interface ? wt::receive_with_local(socket, &from, buffers, &local)
                                     : s.real_receive(socket, &from, buffers, 1);
        if (got <= 0) return got;
        int64_t delays[2] = {0, 0};
        int copies = untouched ? 1 : wt::fate(s, s.receive, size_t(got), now, delays);
        const uint8_t* data = static_cast<const uint8_t*>(buffers[0].data);
        for (int i = copies - 1; i >= 0; i--)  // the later copy first, so an undelayed original can go now
            if (delays[i] > 0 || i == 1)
                wt::hold(s, s.receive, now + delays[i], socket, from, local, data, size_t(got));
        if (copies >= 1 && delays[0] == 0) {
            wt::hand_over(w, from, local, address);
            return got;
        }
    }
}
