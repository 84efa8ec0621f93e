// Message compression with zstd at level 1, chosen on real snapshots (bench/bench_compress.cpp): a quarter
// smaller than LZ4 (a 50-ball snapshot fits one datagram, a 200-ball one needs a shard less) for a few
// microseconds more per message. A message travels compressed only when that makes it smaller; the zstd frame
// names its own size, which the receiver checks against the largest message before it allocates anything.
#include <zstd.h>

#include "internal.h"

namespace wt {

const int ZSTD_LEVEL = 1;

static ZSTD_CCtx* compressor() {
    static ZSTD_CCtx* cctx = ZSTD_createCCtx();  // kept for the process: used under the API lock only
    return cctx;
}

// No message of ours (512 KiB at most) needs a window beyond 1 MiB: a frame asking for more is refused, not served.
static ZSTD_DCtx* decompressor() {
    static ZSTD_DCtx* dctx = [] {
        ZSTD_DCtx* d = ZSTD_createDCtx();
        if (d) ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, 20);
        return d;
    }();
    return dctx;
}

bool compress_body(const void* data, size_t size, std::vector<uint8_t>* out) {
    if (size < COMPRESS_MIN_SIZE || !compressor()) return false;
    out->resize(ZSTD_compressBound(size));
    size_t n = ZSTD_compressCCtx(compressor(), out->data(), out->size(), data, size, ZSTD_LEVEL);
    if (ZSTD_isError(n) || n >= size) return false;
    out->resize(n);
    return true;
}

SteamNetworkingMessage_t* decompress_to_message(const uint8_t* data, size_t size) {
    unsigned long long declared = ZSTD_getFrameContentSize(data, size);
    if (declared == ZSTD_CONTENTSIZE_ERROR || declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == 0 ||
        declared > k_cbMaxSteamNetworkingSocketsMessageSizeSend || !decompressor())
        return nullptr;
    SteamNetworkingMessage_t* msg = new_message(uint32_t(declared));
    if (!msg) return nullptr;
    size_t n = ZSTD_decompressDCtx(decompressor(), msg->m_pData, size_t(declared), data, size);
    if (ZSTD_isError(n) || n != declared) {
        msg->Release();
        return nullptr;
    }
    return msg;
}

}  // namespace wt
