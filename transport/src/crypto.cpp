// Connection cryptography with libsodium: a fresh X25519 key pair per connection whose public half travels in
// the hello, one session key per direction (crypto_kx), and AEAD sealing of every later frame: AES-256-GCM when
// both ends' CPUs have it (1.4 to 3 times as fast as ChaCha20-Poly1305, see bench_crypto), ChaCha20-Poly1305
// IETF otherwise.
// Nonces come from per-channel counters; only their low 24 bits travel. Nothing about keys is ever logged.
#include <stdio.h>
#include <string.h>

#include "internal.h"

namespace wt {

static const uint8_t CLOSE_TOKEN_CONTEXT[] = "wendle close token";

bool crypto_init(char* why, size_t why_size) {
    if (sodium_init() < 0) {
        snprintf(why, why_size, "libsodium failed to initialise (no usable source of randomness?)");
        return false;
    }
    return true;
}

static uint8_t our_ciphers() {
    return uint8_t(CIPHER_CHACHA20_POLY1305 | (crypto_aead_aes256gcm_is_available() ? CIPHER_AES256_GCM : 0));
}

bool is_sealed(const Connection* c) { return c->crypto.mode == CRYPTO_SEALED; }

void forget_keys(Connection* c) { sodium_memzero(&c->crypto, sizeof(c->crypto)); }

// The peer's hello may be read before ours is sent (the receive hook reads it): the pair is made by whichever
// comes first.
static void ensure_keypair(CryptoState& k) {
    if (k.have_keypair) return;
    crypto_kx_keypair(k.public_key, k.secret_key);
    k.have_keypair = true;
}

size_t write_hello(Connection* c, uint8_t* out) {
    CryptoState& k = c->crypto;
    ensure_keypair(k);
    out[0] = uint8_t(config_int(CFG_UNENCRYPTED, &c->config, parent_config(c)));
    out[1] = our_ciphers();
    memcpy(out + 2, k.public_key, sizeof(k.public_key));
    return HELLO_BODY_SIZE;
}

// The Unencrypted setting of both ends (0 not allowed, 1 allowed, 2 preferred, 3 required) decides: either end
// that requires something gets it, and clear text needs both to prefer it. Null: the two cannot agree.
static const char* settle_mode(int ours, int theirs, CryptoMode* mode) {
    if (ours == 0 && theirs == 3) return "We require encryption; the peer requires an unencrypted connection";
    if (ours == 3 && theirs == 0) return "We require an unencrypted connection; the peer requires encryption";
    if (ours == 0 || theirs == 0)
        *mode = CRYPTO_SEALED;
    else if (ours == 3 || theirs == 3)
        *mode = CRYPTO_CLEAR;
    else
        *mode = ours == 2 && theirs == 2 ? CRYPTO_CLEAR : CRYPTO_SEALED;
    return nullptr;
}

static uint32_t close_token(const uint8_t* key) {
    uint8_t hash[16];
    crypto_generichash(hash, sizeof(hash), CLOSE_TOKEN_CONTEXT, sizeof(CLOSE_TOKEN_CONTEXT), key,
                       crypto_kx_SESSIONKEYBYTES);
    uint32_t token;
    memcpy(&token, hash, sizeof(token));
    sodium_memzero(hash, sizeof(hash));
    return token ? token : 1;  // 0 means "no reason" to the receiver of a disconnect
}

Agreement agree_on_hello(Connection* c, const uint8_t* body, size_t size, char* why, size_t why_size) {
    CryptoState& k = c->crypto;
    if (size != HELLO_BODY_SIZE || body[0] > 3) return AGREEMENT_MALFORMED;
    ensure_keypair(k);
    int ours = int(config_int(CFG_UNENCRYPTED, &c->config, parent_config(c)));
    CryptoMode mode = CRYPTO_SEALED;
    if (const char* conflict = settle_mode(ours, body[0], &mode)) {
        snprintf(why, why_size, "%s (Unencrypted %d here, %d there)", conflict, ours, body[0]);
        return AGREEMENT_REFUSED;
    }
    uint8_t common = our_ciphers() & body[1];
    const uint8_t* their_key = body + 2;
    // The initiating end is crypto_kx's client: each end's transmit key is the other's receive key.
    int derived = c->listener ? crypto_kx_server_session_keys(k.rx_key, k.tx_key, k.public_key, k.secret_key, their_key)
                              : crypto_kx_client_session_keys(k.rx_key, k.tx_key, k.public_key, k.secret_key, their_key);
    sodium_memzero(k.secret_key, sizeof(k.secret_key));
    if (derived != 0) {
        snprintf(why, why_size, "The peer's key exchange value is unusable");
        return AGREEMENT_REFUSED;
    }
    if (mode == CRYPTO_CLEAR) {
        sodium_memzero(k.rx_key, sizeof(k.rx_key));
        sodium_memzero(k.tx_key, sizeof(k.tx_key));
        k.mode = CRYPTO_CLEAR;
        return AGREED_CLEAR;
    }
    if (!(common & (CIPHER_AES256_GCM | CIPHER_CHACHA20_POLY1305))) {
        snprintf(why, why_size, "No cipher in common with the peer");
        return AGREEMENT_REFUSED;
    }
    k.cipher = (common & CIPHER_AES256_GCM) ? CIPHER_AES256_GCM : CIPHER_CHACHA20_POLY1305;
    if (k.cipher == CIPHER_AES256_GCM) {
        crypto_aead_aes256gcm_beforenm(&k.rx_aes, k.rx_key);
        crypto_aead_aes256gcm_beforenm(&k.tx_aes, k.tx_key);
    }
    k.close_token_out = close_token(k.tx_key);
    k.close_token_in = close_token(k.rx_key);
    k.mode = CRYPTO_SEALED;
    return AGREED_SEALED;
}

static void make_nonce(uint8_t nonce[12], uint64_t counter, uint8_t channel) {
    for (int i = 0; i < 8; i++) nonce[i] = uint8_t(counter >> (8 * i));
    nonce[8] = channel;
    nonce[9] = nonce[10] = nonce[11] = 0;
}

// The counter nearest to `top` whose low 24 bits are `low`.
static uint64_t widen_counter(uint64_t top, uint32_t low) {
    const uint64_t span = uint64_t(1) << (8 * SEAL_PREFIX), half = span / 2;
    uint64_t n = (top & ~(span - 1)) | low;
    if (n + half < top)
        n += span;
    else if (n > top + half && n >= span)
        n -= span;
    return n;
}

static void seal_under(const CryptoState& k, bool as_peer, uint64_t counter, uint8_t channel, uint8_t* data,
                       size_t frame_size) {
    for (size_t i = 0; i < SEAL_PREFIX; i++) data[i] = uint8_t(counter >> (8 * i));
    uint8_t nonce[12];
    make_nonce(nonce, counter, channel);
    uint8_t* text = data + SEAL_PREFIX;
    if (k.cipher == CIPHER_AES256_GCM)
        crypto_aead_aes256gcm_encrypt_detached_afternm(text, text + frame_size, nullptr, text, frame_size, nullptr, 0,
                                                       nullptr, nonce, as_peer ? &k.rx_aes : &k.tx_aes);
    else
        crypto_aead_chacha20poly1305_ietf_encrypt_detached(text, text + frame_size, nullptr, text, frame_size, nullptr,
                                                           0, nullptr, nonce, as_peer ? k.rx_key : k.tx_key);
}

void seal_frame(Connection* c, uint8_t channel, uint8_t* data, size_t frame_size) {
    seal_under(c->crypto, false, c->crypto.next_send[channel]++, channel, data, frame_size);
}

void seal_as_peer(const Connection* c, uint8_t channel, uint64_t counter, uint8_t* data, size_t frame_size) {
    seal_under(c->crypto, true, counter, channel, data, frame_size);
}

// Channel 0 is reliable and ordered (ENet delivers each frame once, in sending order): its counters must rise.
// The other channels accept any counter not taken yet within the window below the highest.
static bool counter_fresh(const ReplayWindow& w, uint8_t channel, uint64_t counter) {
    if (counter >= w.top) return true;
    if (channel == CH_RELIABLE || w.top - counter > REPLAY_WINDOW) return false;
    return !(w.taken[(counter % REPLAY_WINDOW) / 64] >> (counter % 64) & 1);
}

bool unseal_frame(const Connection* c, uint8_t channel, const uint8_t* data, size_t size, uint8_t* out,
                  uint64_t* counter, bool* fresh) {
    const CryptoState& k = c->crypto;
    if (size < SEAL_OVERHEAD || channel >= CHANNEL_COUNT) return false;
    uint32_t low = 0;
    for (size_t i = 0; i < SEAL_PREFIX; i++) low |= uint32_t(data[i]) << (8 * i);
    *counter = widen_counter(k.received[channel].top, low);
    *fresh = counter_fresh(k.received[channel], channel, *counter);
    uint8_t nonce[12];
    make_nonce(nonce, *counter, channel);
    size_t text_size = size - SEAL_OVERHEAD;
    const uint8_t* text = data + SEAL_PREFIX;
    const uint8_t* tag = text + text_size;
    if (k.cipher == CIPHER_AES256_GCM)
        return crypto_aead_aes256gcm_decrypt_detached_afternm(out, nullptr, text, text_size, tag, nullptr, 0, nonce,
                                                              &k.rx_aes) == 0;
    return crypto_aead_chacha20poly1305_ietf_decrypt_detached(out, nullptr, text, text_size, tag, nullptr, 0, nonce,
                                                              k.rx_key) == 0;
}

bool take_counter(Connection* c, uint8_t channel, uint64_t counter) {
    ReplayWindow& w = c->crypto.received[channel];
    if (!counter_fresh(w, channel, counter)) return false;
    if (counter >= w.top) {
        // Counters skipped on the way up were never taken: clear their bits (the whole window at most).
        uint64_t from = w.top + REPLAY_WINDOW <= counter ? counter - REPLAY_WINDOW + 1 : w.top;
        for (uint64_t n = from; n < counter; n++) w.taken[(n % REPLAY_WINDOW) / 64] &= ~(uint64_t(1) << (n % 64));
        w.top = counter + 1;
    }
    w.taken[(counter % REPLAY_WINDOW) / 64] |= uint64_t(1) << (counter % 64);
    return true;
}

bool open_frame(Connection* c, uint8_t channel, uint8_t* data, size_t size) {
    uint64_t counter = 0;
    bool fresh = false;
    if (!unseal_frame(c, channel, data, size, data + SEAL_PREFIX, &counter, &fresh)) {
        lib.drops.unauthenticated++;
        conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Debug, "dropped a frame that failed authentication");
        return false;
    }
    if (!take_counter(c, channel, counter)) {
        lib.drops.replayed++;
        conn_line(c, k_ESteamNetworkingSocketsDebugOutputType_Debug, "dropped a replayed frame");
        return false;
    }
    return true;
}

uint32_t disconnect_data(const Connection* c, int reason) {
    return is_sealed(c) ? c->crypto.close_token_out : uint32_t(reason);
}

bool disconnect_authentic(const Connection* c, uint32_t data) {
    return is_sealed(c) && data == c->crypto.close_token_in;
}

}  // namespace wt
