// Coded unreliable messages: a body that fits one frame leaves as one; a larger one is cut into k equal data
// shards plus ceil(k/3) Reed-Solomon parity shards (ISA-L's Cauchy matrix), each its own datagram, and any k of
// them rebuild it. At 20% loss a 200-ball snapshot (four data shards, two parity) then arrives about 90% of the
// time instead of 41%.
// The receiver gathers shards for a few messages at once and drops any that a newer delivered message made stale.
#include <isa-l/erasure_code.h>
#include <string.h>

#include <algorithm>

#include "internal.h"

namespace wt {

const size_t MAX_SHARDS = MAX_DATA_SHARDS + MAX_PARITY_SHARDS;
// Partial::have is a 32-bit mask with one bit per shard index, so the total shard count must fit
// in 32.
static_assert(MAX_SHARDS <= 32, "one bit per shard");

// Rounds k/3 up: k = 2 gives 1, k = 4 gives 2, k = 7 gives 3.
static size_t parity_for(size_t data_shards) { return (data_shards + 2) / 3; }

struct Plan {
    size_t data, parity, shard;
};

// Takes the fewest data shards that each fit in a frame, then spreads the body evenly. With 3 data
// shards, a 10-byte body gets 4-byte shards, 12 bytes in all, of which the last 2 are padding.
static Plan plan_for(size_t size) {
    Plan p;
    p.data = (size + FRAME_PAYLOAD_MAX - 1) / FRAME_PAYLOAD_MAX;
    p.parity = parity_for(p.data);
    p.shard = (size + p.data - 1) / p.data;
    return p;
}

// Wire cost of a message: one frame when it fits, otherwise every data and parity shard, each
// carrying its own shard header and frame_extra.
size_t coded_wire_bytes(size_t size, size_t frame_extra) {
    if (size <= FRAME_PAYLOAD_MAX) return CODED_HEADER + size + frame_extra;
    Plan p = plan_for(size);
    return (p.data + p.parity) * (SHARD_HEADER + p.shard + frame_extra);
}

// The rows of the coding matrix: the identity over the data shards, then one row per parity shard.
static void coding_matrix(size_t data, size_t parity, uint8_t* matrix) {
    // ISA-L fills (data + parity) rows of data columns with the identity on top, so parity rows
    // start at matrix + data * data. Sender and receiver build the same matrix from the same
    // counts.
    gf_gen_cauchy1_matrix(matrix, int(data + parity), int(data));
}

bool send_coded(Connection* c, int64_t number, const uint8_t* body, size_t size, bool compressed) {
    uint8_t flags = compressed ? CODED_COMPRESSED : 0;
    bool sealed = is_sealed(c);
    // A body that fits goes as a single unsequenced frame: the 4-byte number, the flags byte, then
    // the body.
    if (size <= FRAME_PAYLOAD_MAX) {
        ENetPacket* p = new_packet(c, CODED_HEADER + size, ENET_PACKET_FLAG_UNSEQUENCED, sealed);
        if (!p) return false;
        uint8_t* frame = frame_of(p, sealed);
        put_le32(frame, uint32_t(number));
        frame[NUMBER_SIZE] = flags;
        memcpy(frame + CODED_HEADER, body, size);
        return send_packet(c, CH_CODED, p, sealed);
    }
    Plan plan = plan_for(size);
    size_t total = plan.data + plan.parity;
    // Zero-filled so the padding past the body is defined before encoding. The receiver trims it
    // off by body_size.
    std::vector<uint8_t> shards(total * plan.shard, 0);
    memcpy(shards.data(), body, size);
    uint8_t matrix[MAX_SHARDS * MAX_DATA_SHARDS];
    uint8_t tables[32 * MAX_DATA_SHARDS * MAX_PARITY_SHARDS];
    uint8_t* sources[MAX_DATA_SHARDS];
    uint8_t* parity[MAX_PARITY_SHARDS];
    for (size_t i = 0; i < plan.data; i++) sources[i] = &shards[i * plan.shard];
    for (size_t i = 0; i < plan.parity; i++) parity[i] = &shards[(plan.data + i) * plan.shard];
    coding_matrix(plan.data, plan.parity, matrix);
    // The tables are built from the parity rows only; the encoder then writes the parity shards
    // from the data shards.
    ec_init_tables(int(plan.data), int(plan.parity), matrix + plan.data * plan.data, tables);
    ec_encode_data(int(plan.shard), int(plan.data), int(plan.parity), tables, sources, parity);
    // Every shard header repeats the index, both counts and the body size (low byte first), so any
    // shard can begin the message on the receiver. If a send fails, false returns with the earlier
    // shards already sent.
    for (size_t i = 0; i < total; i++) {
        ENetPacket* p = new_packet(c, SHARD_HEADER + plan.shard, ENET_PACKET_FLAG_UNSEQUENCED, sealed);
        if (!p) return false;
        uint8_t* frame = frame_of(p, sealed);
        put_le32(frame, uint32_t(number));
        frame[NUMBER_SIZE] = flags | CODED_SHARDED;
        frame[CODED_HEADER] = uint8_t(i);
        frame[CODED_HEADER + 1] = uint8_t(plan.data);
        frame[CODED_HEADER + 2] = uint8_t(plan.parity);
        frame[CODED_HEADER + 3] = uint8_t(size);
        frame[CODED_HEADER + 4] = uint8_t(size >> 8);
        memcpy(frame + SHARD_HEADER, &shards[i * plan.shard], plan.shard);
        if (!send_packet(c, CH_CODED, p, sealed)) return false;
    }
    return true;
}

// ---- Receiving -------------------------------------------------------------------------------------------

// Rebuilds the missing data shards of `m` from the first `data_count` shards it holds; false if it cannot.
static bool rebuild(Partial& m) {
    size_t k = m.data_count, total = k + m.parity_count, shard = m.shard_size;
    // k = 4 gives all_data 0b1111. When every data shard has arrived, nothing needs decoding.
    uint32_t all_data = (uint32_t(1) << k) - 1;
    if ((m.have & all_data) == all_data) return true;
    uint8_t matrix[MAX_SHARDS * MAX_DATA_SHARDS];
    coding_matrix(k, m.parity_count, matrix);
    uint8_t chosen[MAX_DATA_SHARDS * MAX_DATA_SHARDS], inverse[MAX_DATA_SHARDS * MAX_DATA_SHARDS];
    uint8_t* sources[MAX_DATA_SHARDS];
    size_t rows = 0;
    // Picks the matrix rows of the first k shards held, in index order. With k = 4 and shards 0,
    // 1, 3 and 4 held, rows 0, 1, 3 and 4 are chosen and shard 2 is the missing one.
    for (size_t i = 0; i < total && rows < k; i++) {
        if (!(m.have & (uint32_t(1) << i))) continue;
        memcpy(&chosen[rows * k], &matrix[i * k], k);
        sources[rows++] = &m.shards[i * shard];
    }
    // Fails when fewer than k shards are held or the chosen rows cannot be inverted.
    if (rows < k || gf_invert_matrix(chosen, inverse, int(k)) != 0) return false;
    uint8_t decode[MAX_DATA_SHARDS * MAX_DATA_SHARDS];
    uint8_t* missing[MAX_DATA_SHARDS];
    size_t lost = 0;
    // For each missing data shard, the matching row of the inverse expresses it in the chosen
    // shards. The encoder run with those rows then writes it in place.
    for (size_t i = 0; i < k; i++) {
        if (m.have & (uint32_t(1) << i)) continue;
        memcpy(&decode[lost * k], &inverse[i * k], k);
        missing[lost++] = &m.shards[i * shard];
    }
    uint8_t tables[32 * MAX_DATA_SHARDS * MAX_DATA_SHARDS];
    ec_init_tables(int(k), int(lost), decode, tables);
    ec_encode_data(int(shard), int(k), int(lost), tables, sources, missing);
    return true;
}

// The partial message for `number`, begun with this shard's layout when new; null when every slot holds a
// newer message.
static Partial* partial_for(Connection* c, int64_t number, const Partial& layout) {
    // Linear search by number. A full list evicts its lowest-numbered message, unless that one is
    // newer than this shard's, in which case the shard is ignored.
    auto& list = c->partials;
    for (Partial& m : list)
        if (m.number == number) return &m;
    if (list.size() >= MAX_PARTIALS) {
        auto oldest = std::min_element(list.begin(), list.end(),
                                       [](const Partial& a, const Partial& b) { return a.number < b.number; });
        if (oldest->number > number) return nullptr;
        list.erase(oldest);
    }
    list.push_back(layout);
    // The buffer holds every shard slot, data and parity, at the agreed shard size.
    list.back().shards.assign(size_t(layout.data_count + layout.parity_count) * layout.shard_size, 0);
    return &list.back();
}

// Removes partials numbered at or below the newest delivered unreliable message, since they can no
// longer be delivered.
static void forget_stale(Connection* c) {
    auto& list = c->partials;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [c](const Partial& m) { return m.number <= c->newest_unreliable; }),
               list.end());
}

static void on_shard(Connection* c, int64_t number, uint8_t flags, const uint8_t* data, size_t size) {
    if (size <= SHARD_HEADER) return count_malformed(c, "shard");
    Partial layout = {};
    layout.number = number;
    layout.flags = flags;
    uint8_t index = data[CODED_HEADER];
    layout.data_count = data[CODED_HEADER + 1];
    layout.parity_count = data[CODED_HEADER + 2];
    layout.body_size = uint16_t(data[CODED_HEADER + 3] | (data[CODED_HEADER + 4] << 8));
    size_t shard = size - SHARD_HEADER;
    // Clamped so an oversized shard still fits the 16-bit field; the check below rejects it
    // anyway.
    layout.shard_size = uint16_t(std::min(shard, FRAME_PAYLOAD_MAX + 1));
    // At least two data shards are required, since a single one would have travelled unsharded.
    // The body must also fit within the data shards.
    if (layout.data_count < 2 || layout.data_count > MAX_DATA_SHARDS || layout.parity_count > MAX_PARITY_SHARDS ||
        index >= layout.data_count + layout.parity_count || shard > FRAME_PAYLOAD_MAX || layout.body_size == 0 ||
        layout.body_size > MAX_UNRELIABLE_FRAGMENTED || layout.body_size > layout.data_count * shard)
        return count_malformed(c, "shard header");
    // Runs before partial_for so slots held by stale messages are freed first.
    forget_stale(c);
    if (number <= c->newest_unreliable) return;  // stale: a newer message was delivered already
    Partial* m = partial_for(c, number, layout);
    if (!m) return;
    // Every shard of a message must agree with the layout recorded from the first one seen.
    if (m->flags != flags || m->data_count != layout.data_count || m->parity_count != layout.parity_count ||
        m->body_size != layout.body_size || m->shard_size != layout.shard_size)
        return count_malformed(c, "shard that disagrees with its message");
    uint32_t bit = uint32_t(1) << index;
    if (m->have & bit) return;  // a duplicate
    m->have |= bit;
    m->have_count++;
    // Stored at its index, with parity shards placed after the data shards.
    memcpy(&m->shards[index * shard], data + SHARD_HEADER, shard);
    // Decoding is tried once as many distinct shards as data shards have arrived.
    if (m->have_count < m->data_count) return;
    if (!rebuild(*m)) return count_malformed(c, "coded message");
    // Moved out before the erase, which would invalidate m. The erase position comes from m's
    // place in the vector.
    Partial done = std::move(*m);
    c->partials.erase(c->partials.begin() + (m - c->partials.data()));
    deliver_unreliable(c, number, done.shards.data(), done.body_size, (flags & CODED_COMPRESSED) != 0);
    // Delivery may have raised newest_unreliable, so partials it made stale are dropped.
    forget_stale(c);
}

void on_coded_frame(Connection* c, const uint8_t* data, size_t size) {
    if (size < CODED_HEADER) return count_malformed(c, "coded frame");
    uint8_t flags = data[NUMBER_SIZE];
    // Only the compressed and sharded bits are defined; any other bit marks the frame malformed.
    if (flags & ~(CODED_COMPRESSED | CODED_SHARDED)) return count_malformed(c, "coded frame flags");
    // The 32-bit number on the wire is widened to 64 bits against the numbers already seen on this
    // connection.
    int64_t number = widen_number(c, get_le32(data));
    if (flags & CODED_SHARDED) return on_shard(c, number, flags, data, size);
    deliver_unreliable(c, number, data + CODED_HEADER, size - CODED_HEADER, (flags & CODED_COMPRESSED) != 0);
}

}  // namespace wt
