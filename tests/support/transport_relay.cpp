// The seeded lossy UDP relay: a poll loop over the front socket and one upstream socket per client, with a
// queue of delayed sends ordered by due time. All random draws come from one generator seeded by the test.
#include "transport_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <queue>
#include <random>
#include <stdexcept>
#include <vector>

// Whole seconds times a million plus nanoseconds divided by 1000.
int64_t monotonic_usec() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

namespace {

int bound_socket() {
    // Non-blocking, so the receive loops in run stop with a negative count once a socket is empty
    // instead of stalling the relay.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::runtime_error("relay: socket");
    // 4 MiB buffers are requested for bursts; the setsockopt results are not checked, so the
    // kernel may grant less.
    int size = 4 * 1024 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) throw std::runtime_error("relay: bind");
    return fd;
}

uint16_t port_of(int fd) {
    sockaddr_in a = {};
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// One pending send: due is in CLOCK_MONOTONIC microseconds, fd is the socket to send from.
struct Scheduled {
    int64_t due;
    uint64_t order;  // keeps equal due times in arrival order
    int fd;
    sockaddr_in to;
    bool to_server;
    std::vector<uint8_t> bytes;
    // With std::greater the priority queue pops the earliest due first; for equal due times the
    // lower order wins, e.g. order 3 before order 7.
    bool operator>(const Scheduled& o) const { return due != o.due ? due > o.due : order > o.order; }
};

}  // namespace

LossyRelay::LossyRelay(uint16_t server_port, const RelayFaults& faults) : faults_(faults), server_port_(server_port) {
    front_fd_ = bound_socket();
    port_ = port_of(front_fd_);
    // The front socket and port_ are set before the thread starts, so port() is valid as soon as
    // the constructor returns.
    thread_ = std::thread([this] { run(); });
}

std::vector<RelayDatagram> LossyRelay::captured() {
    std::lock_guard<std::mutex> hold(mutex_);
    // Returns a copy taken under the mutex, so the caller can read it while the relay thread keeps
    // appending.
    return captured_;
}

void LossyRelay::inject(bool to_server, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Only queued here; the relay thread sends it at the top of its next loop pass.
    injected_.push_back(RelayDatagram{to_server, bytes});
}

LossyRelay::~LossyRelay() {
    // The loop sees the flag within one poll timeout of at most 2 ms; the thread closes the
    // upstream sockets itself, and the front socket is closed only after the join.
    stop_ = true;
    thread_.join();
    close(front_fd_);
}

void LossyRelay::run() {
    // One generator for every fault draw, so the same seed and the same sequence of arrivals give
    // the same faults.
    std::mt19937_64 rng(faults_.seed);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::uniform_int_distribution<int> delay(faults_.min_delay_ms, faults_.max_delay_ms);
    std::map<uint64_t, int> upstream_of_client;  // client ip:port -> upstream socket
    std::map<int, sockaddr_in> client_of_upstream;
    std::priority_queue<Scheduled, std::vector<Scheduled>, std::greater<Scheduled>> queue;
    uint64_t order = 0;
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(server_port_);

    // A ring of the last 64 datagrams per direction, indexed by to_server (0 towards clients, 1
    // towards the server).
    std::vector<uint8_t> history[2][64];  // recent datagrams per direction, for replays
    uint64_t history_count[2] = {0, 0};
    auto schedule = [&](int fd, const sockaddr_in& to, bool to_server, std::vector<uint8_t> bytes) {
        // A delay is drawn only when max_delay_ms is positive; otherwise the send is due at once
        // and min_delay_ms plays no part.
        int64_t wait = faults_.max_delay_ms > 0 ? int64_t(delay(rng)) * 1000 : 0;
        queue.push(Scheduled{monotonic_usec() + wait, order++, fd, to, to_server, std::move(bytes)});
    };
    auto forward = [&](int fd, const sockaddr_in& to, bool to_server, const uint8_t* data, size_t size) {
        std::vector<uint8_t> bytes(data, data + size);
        if (faults_.record) {
            std::lock_guard<std::mutex> hold(mutex_);
            captured_.push_back(RelayDatagram{to_server, bytes});
        }
        std::vector<uint8_t>* past = history[to_server];
        uint64_t& count = history_count[to_server];
        // The replay is picked before the current datagram is stored, so it is always an earlier
        // one, from the last 64 at most.
        if (count > 0 && chance(rng) < faults_.replay)
            schedule(fd, to, to_server, past[std::uniform_int_distribution<uint64_t>(0, std::min<uint64_t>(count, 64) - 1)(rng)]);
        past[count++ % 64] = bytes;
        // A replay already scheduled above still goes out even when the current datagram is then
        // dropped.
        if (blackhole_ || chance(rng) < faults_.loss) {
            dropped_++;
            return;
        }
        // The new length is drawn from 0 to size-1, so a truncated datagram is always strictly
        // shorter.
        if (chance(rng) < faults_.truncate) bytes.resize(std::uniform_int_distribution<size_t>(0, size - 1)(rng));
        if (faults_.alterer && chance(rng) < faults_.alter) faults_.alterer(bytes, to_server, rng);
        // Each copy goes through schedule separately and so gets its own delay, which can reorder
        // the two.
        int copies = chance(rng) < faults_.duplicate ? 2 : 1;
        for (int i = 0; i < copies; i++) schedule(fd, to, to_server, bytes);
    };
    sockaddr_in last_client = {};
    int last_upstream = -1;

    uint8_t buf[65536];
    while (!stop_) {
        std::vector<RelayDatagram> injected;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            injected.swap(injected_);
        }
        for (RelayDatagram& d : injected) {
            // Injections made before any client has sent are discarded, having already been
            // swapped out of injected_.
            if (last_upstream < 0) continue;  // nobody to speak as yet
            int fd = d.to_server ? last_upstream : front_fd_;
            const sockaddr_in& to = d.to_server ? server : last_client;
            // Injected datagrams skip every fault, the recording and the counters.
            sendto(fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        }
        int64_t now = monotonic_usec();
        while (!queue.empty() && queue.top().due <= now) {
            const Scheduled& s = queue.top();
            // The blackhole is also checked at send time, so datagrams already queued are
            // discarded too, without counting as dropped.
            if (!blackhole_) {
                sendto(s.fd, s.bytes.data(), s.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&s.to),
                       sizeof(s.to));
                (s.to_server ? last_to_server_ : last_to_client_) = monotonic_usec();
                forwarded_++;
            }
            queue.pop();
        }
        std::vector<pollfd> fds;
        fds.push_back(pollfd{front_fd_, POLLIN, 0});
        for (auto& entry : client_of_upstream) fds.push_back(pollfd{entry.first, POLLIN, 0});
        int timeout_ms = 2;
        // The wait is capped at 2 ms and shortened to the next due time; integer division rounds
        // down, e.g. 1500 us gives 1 ms, and past-due gives 0.
        if (!queue.empty()) timeout_ms = int(std::min<int64_t>(2, std::max<int64_t>(0, (queue.top().due - now) / 1000)));
        poll(fds.data(), fds.size(), timeout_ms);

        for (;;) {  // clients -> server
            sockaddr_in from = {};
            socklen_t len = sizeof(from);
            ssize_t n = recvfrom(front_fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) break;
            // The network-order IPv4 address shifted above the 16-bit port gives one distinct key
            // per client ip:port.
            uint64_t key = (uint64_t(from.sin_addr.s_addr) << 16) | ntohs(from.sin_port);
            auto it = upstream_of_client.find(key);
            if (it == upstream_of_client.end()) {
                // A new upstream socket per client address means the server sees a separate source
                // port for each client.
                int up = bound_socket();
                it = upstream_of_client.emplace(key, up).first;
                client_of_upstream[up] = from;
            }
            last_client = from;
            last_upstream = it->second;
            forward(it->second, server, true, buf, size_t(n));
        }
        for (auto& entry : client_of_upstream) {  // server -> clients
            for (;;) {
                ssize_t n = recv(entry.first, buf, sizeof(buf), 0);
                if (n < 0) break;
                // Replies leave from the front socket, so the client sees them come from the
                // relay's own port.
                forward(front_fd_, entry.second, false, buf, size_t(n));
            }
        }
    }
    for (auto& entry : client_of_upstream) close(entry.first);
}
