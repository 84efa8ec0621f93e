// The two ciphers the transport can seal frames with, as libsodium runs them on this machine: ChaCha20-Poly1305
// IETF and AES-256-GCM (with its keys expanded once, as the transport does), each sealing and opening a frame the
// size of a 16-byte input's (20 bytes), a full datagram's (1,200) and a 9,656-byte snapshot's (9,660).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <vector>

namespace {

void BM_ChaCha20Poly1305SealAndOpen(benchmark::State& state) {
    if (sodium_init() < 0) return state.SkipWithError("no libsodium");
    size_t size = size_t(state.range(0));
    std::vector<unsigned char> text(size, 7), tag(16);
    unsigned char key[32] = {1}, nonce[12] = {0};
    for (auto _ : state) {
        nonce[0]++;
        crypto_aead_chacha20poly1305_ietf_encrypt_detached(text.data(), tag.data(), nullptr, text.data(), size, nullptr,
                                                           0, nullptr, nonce, key);
        if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(text.data(), nullptr, text.data(), size, tag.data(),
                                                               nullptr, 0, nonce, key) != 0)
            return state.SkipWithError("did not open");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_ChaCha20Poly1305SealAndOpen)->Arg(20)->Arg(1200)->Arg(9660);

void BM_Aes256GcmSealAndOpen(benchmark::State& state) {
    if (sodium_init() < 0 || !crypto_aead_aes256gcm_is_available())
        return state.SkipWithError("AES-256-GCM is not available on this CPU");
    size_t size = size_t(state.range(0));
    std::vector<unsigned char> text(size, 7), tag(16);
    unsigned char key[32] = {1}, nonce[12] = {0};
    crypto_aead_aes256gcm_state expanded;
    crypto_aead_aes256gcm_beforenm(&expanded, key);
    for (auto _ : state) {
        nonce[0]++;
        crypto_aead_aes256gcm_encrypt_detached_afternm(text.data(), tag.data(), nullptr, text.data(), size, nullptr, 0,
                                                       nullptr, nonce, &expanded);
        if (crypto_aead_aes256gcm_decrypt_detached_afternm(text.data(), nullptr, text.data(), size, tag.data(), nullptr,
                                                           0, nonce, &expanded) != 0)
            return state.SkipWithError("did not open");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_Aes256GcmSealAndOpen)->Arg(20)->Arg(1200)->Arg(9660);

}  // namespace
