// A seeded lossy UDP relay on 127.0.0.1 for transport tests: clients send to the relay's port, it forwards to
// the server (one upstream socket per client address, like a NAT) and back, dropping, duplicating and delaying
// each datagram by its own random draw. Random delays reorder datagrams. Runs on its own thread.
#pragma once
#include <stdint.h>

#include <atomic>
#include <thread>

struct RelayFaults {
    double loss = 0;        // chance that a datagram is dropped, in each direction
    double duplicate = 0;   // chance that a datagram is sent twice (each copy with its own delay)
    int min_delay_ms = 0;   // each copy waits a uniform time in [min, max]
    int max_delay_ms = 0;
    uint64_t seed = 1;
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
    std::thread thread_;
};

// CLOCK_MONOTONIC in microseconds (the clock the relay stamps deliveries with).
int64_t monotonic_usec();
