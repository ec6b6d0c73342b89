/*
 * Seals a text into one self-contained byte string and opens it again with libsodium's
 * XChaCha20-Poly1305. encrypt derives the key, draws a nonce, lets aead_lock write the cipher text
 * behind the space for the header and then fills that in; decrypt checks the header, derives the
 * same key and releases the text only after the tag has matched. Both call sodium_ready first,
 * since derive_key cannot report a failure.
 */
#include "store/seal.h"

#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "seal_key.h"  // generated: kSeeds, kTag

namespace seal {
namespace {

const unsigned char kMagic[4] = {'V', 'L', 'R', 'A'};
const unsigned char kVersion = 0x01;
constexpr size_t kNonceLen = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kMacLen = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr size_t kKeyLen = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kHashLen = crypto_generichash_BYTES;  // BLAKE2b-256
static_assert(kKeyLen == kHashLen, "the key is a BLAKE2b-256 hash");
constexpr size_t kHeader = 4 + 1 + kNonceLen + kMacLen;
// The envelope's layout is a file format: these sizes can never change.
static_assert(kNonceLen == 24 && kMacLen == 16 && kHeader == 45, "the envelope layout of seal.h");

static_assert(sizeof(kSeeds) == 32, "seed material must be 32 bytes");
static_assert(sizeof(kTag) == 16, "tag material must be 16 bytes");

// sodium_init returns 0 on first success, 1 when already initialised and -1 on failure, so 0 and 1
// both count as ready.
bool sodium_ready() {
    // sodium_init is idempotent and thread-safe; the static makes it run once.
    // It fails only when the system has no usable source of randomness.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Hashes the 32 seed bytes followed by the 16 tag bytes, 48 in all. Changing either constant or
// their order yields another key, and envelopes sealed earlier would be refused.
void derive_key(unsigned char key[kKeyLen]) {
    unsigned char buf[sizeof kSeeds + sizeof kTag];
    std::memcpy(buf, kSeeds, sizeof kSeeds);
    std::memcpy(buf + sizeof kSeeds, kTag, sizeof kTag);
    blake2b_256(key, buf, sizeof buf);
    sodium_memzero(buf, sizeof buf);
}

// 24 random bytes from the system's generator: with XChaCha20 a random
// nonce never repeats in practice.
void make_nonce(unsigned char nonce[kNonceLen]) { randombytes_buf(nonce, kNonceLen); }

}  // namespace

bool ready() { return sodium_ready(); }

void blake2b_256(unsigned char out[kHashLen], const unsigned char* in, size_t len) {
    if (!sodium_ready()) {
        std::memset(out, 0, kHashLen);
        return;
    }
    crypto_generichash(out, kHashLen, in, len, nullptr, 0);
}

// Writes len bytes to cipher, which must have room for them, and the tag separately to mac. When
// libsodium is not ready, mac is zeroed and cipher stays untouched.
void aead_lock(unsigned char* cipher, unsigned char mac[kMacLen], const unsigned char key[kKeyLen],
               const unsigned char nonce[kNonceLen], const unsigned char* text, size_t len) {
    if (!sodium_ready()) {
        std::memset(mac, 0, kMacLen);
        return;
    }
    unsigned long long maclen = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(cipher, mac, &maclen, text, len,
                                                        nullptr, 0, nullptr, nonce, key);
}

std::string encrypt(const std::string& text) {
    if (!sodium_ready()) return std::string();
    unsigned char key[kKeyLen];
    unsigned char nonce[kNonceLen];
    unsigned char mac[kMacLen];
    derive_key(key);
    make_nonce(nonce);

    // Sized once for header and cipher text: a 100-byte text takes 145 bytes and is encrypted
    // straight into place from offset 45.
    std::string env(kHeader + text.size(), '\0');
    auto* p = reinterpret_cast<unsigned char*>(&env[0]);
    aead_lock(p + kHeader, mac, key, nonce,
              reinterpret_cast<const unsigned char*>(text.data()), text.size());
    sodium_memzero(key, sizeof key);

    std::memcpy(p, kMagic, 4);
    p[4] = kVersion;
    std::memcpy(p + 5, nonce, kNonceLen);
    std::memcpy(p + 5 + kNonceLen, mac, kMacLen);
    return env;
}

int decrypt(const std::string& envelope, std::string* out) {
    if (out) out->clear();
    if (envelope.empty()) return 1;
    // Keeps the header reads in bounds and the subtraction for n from wrapping; exactly 45 bytes
    // can be a sealed empty text.
    if (envelope.size() < kHeader) return 2;
    const auto* p = reinterpret_cast<const unsigned char*>(envelope.data());
    if (std::memcmp(p, kMagic, 4) != 0 || p[4] != kVersion) return 2;

    if (!sodium_ready()) return 2;
    unsigned char key[kKeyLen];
    derive_key(key);
    const size_t n = envelope.size() - kHeader;
    std::vector<unsigned char> plain(n > 0 ? n : 1);
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
        plain.data(), nullptr, p + kHeader, n, p + 5 + kNonceLen, nullptr, 0, p + 5, key);
    sodium_memzero(key, sizeof key);
    if (rc != 0) {
        sodium_memzero(plain.data(), plain.size());
        return 2;
    }
    // Takes n, not plain.size(): an empty text still has a one-byte buffer.
    if (out) out->assign(reinterpret_cast<const char*>(plain.data()), n);
    sodium_memzero(plain.data(), plain.size());
    return 0;
}

}  // namespace seal
