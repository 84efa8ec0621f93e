// A seeded lossy UDP relay on 127.0.0.1 for transport tests: clients send to the relay's port, it forwards to
// the server (one upstream socket per client address, like a NAT) and back, dropping, duplicating and delaying
// each datagram by its own random draw. Random delays reorder datagrams. It can also record every datagram,
// alter, truncate and replay them, and inject datagrams of the test's own from either side's genuine address:
// what an attacker on the path can do. Runs on its own thread.
#pragma once
#include <stdint.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

struct RelayFaults {
    double loss = 0;        // chance that a datagram is dropped, in each direction
    double duplicate = 0;   // chance that a datagram is sent twice (each copy with its own delay)
    int min_delay_ms = 0;   // each copy waits a uniform time in [min, max]
    int max_delay_ms = 0;
    double truncate = 0;    // chance that a datagram is cut short at a random length
    double replay = 0;      // chance that, besides each datagram, an older one of the same direction is sent again
    double alter = 0;       // chance that `alterer` is applied to a datagram
    // Changes a datagram in place (given the direction and the relay's generator); set with `alter`.
    std::function<void(std::vector<uint8_t>& datagram, bool to_server, std::mt19937_64& rng)> alterer;
    bool record = false;    // keep every datagram as it arrived at the relay (see captured)
    uint64_t seed = 1;
};

struct RelayDatagram {
    bool to_server;
    std::vector<uint8_t> bytes;
};

class LossyRelay {
public:
    LossyRelay(uint16_t server_port, const RelayFaults& faults);
    ~LossyRelay();
    LossyRelay(const LossyRelay&) = delete;
    LossyRelay& operator=(const LossyRelay&) = delete;

    uint16_t port() const { return port_; }  // where clients connect
    void set_blackhole(bool on) { blackhole_ = on; }  // drop everything, both ways, from now on

    // CLOCK_MONOTONIC microseconds of the last datagram handed to the server / to any client; 0 if none yet.
    int64_t last_delivery_to_server_usec() const { return last_to_server_; }
    int64_t last_delivery_to_client_usec() const { return last_to_client_; }
    uint64_t forwarded() const { return forwarded_; }
    uint64_t dropped() const { return dropped_; }

    std::vector<RelayDatagram> captured();  // every datagram so far, as it arrived (with RelayFaults::record)
    // Sends `bytes` from the address the receiver knows its peer by: the client's upstream socket towards the
    // server, the relay's own port towards the most recent client.
    void inject(bool to_server, const std::vector<uint8_t>& bytes);

private:
    void run();

    RelayFaults faults_;
    uint16_t server_port_;
    uint16_t port_ = 0;
    int front_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> blackhole_{false};
    std::atomic<int64_t> last_to_server_{0};
    std::atomic<int64_t> last_to_client_{0};
    std::atomic<uint64_t> forwarded_{0};
    std::atomic<uint64_t> dropped_{0};
    std::mutex mutex_;  // guards captured_ and injected_
    std::vector<RelayDatagram> captured_;
    std::vector<RelayDatagram> injected_;
    std::thread thread_;
};

// CLOCK_MONOTONIC in microseconds (the clock the relay stamps deliveries with).
int64_t monotonic_usec();
