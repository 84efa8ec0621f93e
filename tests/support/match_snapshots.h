// Snapshots from a real match for transport tests and benchmarks: the match logic (wendle_match) with four
// players, balls released as fast as the release point clears until the wanted number is in play, then one
// snapshot per snapshot interval of play, as the server writes them.
#pragma once
#include "match.h"

struct SnapshotSource {
    Match match;
    u32 now_ms;
    u32 balls;  // balls kept in play: every tick releases one while fewer are
};

// Starts a seeded match and plays it until `balls` (at most MAX_BALLS) are in play.
void snapshot_source_start(SnapshotSource* source, u32 balls, u64 seed);

// Plays one snapshot interval further and writes the snapshot player 0 would receive.
void snapshot_source_next(SnapshotSource* source, SnapshotMessage* out);
