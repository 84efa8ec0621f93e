// The two compressors the transport could use, on snapshots from a real match (8, 50 and 200 balls): CPU time
// to compress and to decompress one 9,656-byte snapshot, and the compressed size (counter "bytes"). zstd at the
// level the transport uses (1) and at 3, LZ4 at its default and its high-compression mode. The figures chose
// zstd at level 1 for the transport (see transport/src/compress.cpp).
#include <lz4.h>
#include <lz4hc.h>
#include <zstd.h>

#include <benchmark/benchmark.h>

#include <vector>

#include "../tests/support/match_snapshots.h"

namespace {

enum Codec { ZSTD_1, ZSTD_3, LZ4_FAST, LZ4_HC };

// Sixteen consecutive snapshots of a match with `balls` in play.
const std::vector<SnapshotMessage>& snapshots(int balls) {
    static std::vector<SnapshotMessage> sets[MAX_BALLS + 1];
    std::vector<SnapshotMessage>& set = sets[balls];
    if (set.empty()) {
        static SnapshotSource source;
        snapshot_source_start(&source, u32(balls), 7);
        set.resize(16);
        for (SnapshotMessage& m : set) snapshot_source_next(&source, &m);
    }
    return set;
}

size_t compress(Codec codec, ZSTD_CCtx* cctx, const void* in, size_t size, char* out, size_t cap) {
    switch (codec) {
    case ZSTD_1: return ZSTD_compressCCtx(cctx, out, cap, in, size, 1);
    case ZSTD_3: return ZSTD_compressCCtx(cctx, out, cap, in, size, 3);
    case LZ4_FAST: return size_t(LZ4_compress_default(static_cast<const char*>(in), out, int(size), int(cap)));
    case LZ4_HC: return size_t(LZ4_compress_HC(static_cast<const char*>(in), out, int(size), int(cap), LZ4HC_CLEVEL_DEFAULT));
    }
    return 0;
}

size_t decompress(Codec codec, ZSTD_DCtx* dctx, const char* in, size_t size, void* out, size_t cap) {
    if (codec == ZSTD_1 || codec == ZSTD_3) return ZSTD_decompressDCtx(dctx, out, cap, in, size);
    return size_t(LZ4_decompress_safe(in, static_cast<char*>(out), int(size), int(cap)));
}

void BM_Compress(benchmark::State& state) {
    Codec codec = Codec(state.range(0));
    const std::vector<SnapshotMessage>& set = snapshots(int(state.range(1)));
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    std::vector<char> out(ZSTD_compressBound(sizeof(SnapshotMessage)) + 1024);
    size_t i = 0, total = 0, count = 0;
    for (auto _ : state) {
        size_t n = compress(codec, cctx, &set[i], sizeof(SnapshotMessage), out.data(), out.size());
        benchmark::DoNotOptimize(n);
        total += n;
        count++;
        i = (i + 1) % set.size();
    }
    state.counters["bytes"] = double(total) / double(count);
    ZSTD_freeCCtx(cctx);
}

void BM_Decompress(benchmark::State& state) {
    Codec codec = Codec(state.range(0));
    const std::vector<SnapshotMessage>& set = snapshots(int(state.range(1)));
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    std::vector<std::vector<char>> packed;
    for (const SnapshotMessage& m : set) {
        std::vector<char> out(ZSTD_compressBound(sizeof(SnapshotMessage)) + 1024);
        out.resize(compress(codec, cctx, &m, sizeof(m), out.data(), out.size()));
        packed.push_back(out);
    }
    SnapshotMessage back;
    size_t i = 0;
    for (auto _ : state) {
        size_t n = decompress(codec, dctx, packed[i].data(), packed[i].size(), &back, sizeof(back));
        if (n != sizeof(back)) state.SkipWithError("decompression failed");
        benchmark::DoNotOptimize(back);
        i = (i + 1) % packed.size();
    }
    ZSTD_freeCCtx(cctx);
    ZSTD_freeDCtx(dctx);
}

void codecs_and_balls(benchmark::internal::Benchmark* b) {
    b->ArgNames({"codec", "balls"});
    for (int codec : {ZSTD_1, ZSTD_3, LZ4_FAST, LZ4_HC})
        for (int balls : {8, 50, 200}) b->Args({codec, balls});
}

}  // namespace

BENCHMARK(BM_Compress)->Apply(codecs_and_balls);
BENCHMARK(BM_Decompress)->Apply(codecs_and_balls);
