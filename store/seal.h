// seal — the sealed envelope around the settings text.
//
// Layout of an envelope (n = length of the text):
//   0  4  magic "VLRA"
//   4  1  format version 0x01
//   5 24  nonce
//  29 16  authentication tag
//  45  n  cipher text (XChaCha20-Poly1305, no associated data)
// The key is BLAKE2b-256 over two build-time constants (TESSALY_SEAL_SEEDS and
// TESSALY_SEAL_TAG in the CMake cache); it is derived anew for every call and
// wiped after use. No shared state: every call is independent.
#pragma once
#include <string>

namespace seal {

// False when libsodium cannot be initialised (no source of randomness); then
// nothing can be sealed or opened, and callers must not take a refused
// envelope for a damaged one.
bool ready();

// Seals `text` with a fresh random nonce. Returns "" only when !ready().
std::string encrypt(const std::string& text);

// Opens an envelope. Returns 0 when opened (`out` holds the text), 1 when the
// envelope is empty, 2 when it is not a valid envelope or fails
// authentication (and when !ready()). `out` (optional) is emptied first in
// every case, so nothing of a refused envelope reaches the caller.
int decrypt(const std::string& envelope, std::string* out);

// The primitives, exposed for known-answer tests: BLAKE2b with a 32-byte
// output, and the detached AEAD seal with an explicit key and nonce.
void blake2b_256(unsigned char out[32], const unsigned char* in, size_t len);
void aead_lock(unsigned char* cipher, unsigned char mac[16], const unsigned char key[32],
               const unsigned char nonce[24], const unsigned char* text, size_t len);

}  // namespace seal
