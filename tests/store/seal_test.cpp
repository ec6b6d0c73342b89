/*
 * Checks the encryption of the settings text from the bottom up: first the hash and cipher
 * primitives against fixed output, then whole envelopes made by encrypt() and opened by decrypt().
 * An envelope is 45 bytes longer than its text, and decrypt() returns 0 for success, 1 for empty
 * input and 2 for anything it refuses. On failure the output string is left empty, so a caller
 * never sees partial or stale text.
 */
#include <gtest/gtest.h>

#include <string>

#include "store/seal.h"
#include "store/settings.h"

namespace {

std::string hex(const unsigned char* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // High half first, so byte 0x48 becomes "48".
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Pins the primitives to fixed vectors, so a library swap or a wrong call
// that would make old settings files unreadable fails here.
TEST(Seal, KnownAnswerVectors) {
    unsigned char in[48];
    for (int i = 0; i < 48; ++i) in[i] = (unsigned char)i;
    unsigned char h[32];
    seal::blake2b_256(h, in, sizeof in);
    EXPECT_EQ(hex(h, 32), "48de881e6c1dc35253d9c8d56e773743640f097bb7274b80ec090f1b33d1dc2e");

    unsigned char key[32], nonce[24];
    for (int i = 0; i < 32; ++i) key[i] = (unsigned char)i;
    for (int i = 0; i < 24; ++i) nonce[i] = (unsigned char)(0x40 + i);
    const std::string text = "Tessaly settings";
    // The text is exactly 16 bytes long and the cipher text has the same length; a longer text
    // needs a larger buffer.
    unsigned char cipher[16], mac[16];
    seal::aead_lock(cipher, mac, key, nonce, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    EXPECT_EQ(hex(cipher, 16), "805c7603b18c0036fc91f3cac6f202e1");
    EXPECT_EQ(hex(mac, 16), "24d6bdfee5741c6631a3eb2d1ab58f01");
}

TEST(Seal, RoundTripWithFreshNonces) {
    // The last text has an explicit length of 3, since a plain literal would end at the NUL and
    // not test embedded ones.
    for (const std::string& text : {std::string(), std::string("band0=3\n"), std::string(5000, '\x7f'),
                                    std::string("a\0b", 3)}) {
        const std::string a = seal::encrypt(text), b = seal::encrypt(text);
        // 45 is 5 header bytes, a 24-byte nonce and a 16-byte authentication tag, so 5000 bytes
        // become 5045.
        ASSERT_EQ(a.size(), text.size() + 45);
        EXPECT_EQ(a.substr(0, 5), std::string("VLRA\x01"));
        EXPECT_NE(a.substr(5, 24), b.substr(5, 24));  // nonce differs
        std::string out = "junk";
        EXPECT_EQ(seal::decrypt(a, &out), 0);
        EXPECT_EQ(out, text);
        // A null output pointer is allowed and only checks the envelope.
        EXPECT_EQ(seal::decrypt(b, nullptr), 0);
        EXPECT_EQ(a.compare(0, 5, std::string("VLRA\x01")), 0);
    }
}

TEST(Seal, EveryChangedBitIsRefused) {
    const std::string text = "preset=b:preset_rock\n";
    const std::string env = seal::encrypt(text);
    // The loop covers header, nonce, tag and cipher text alike: 21 bytes of text give 66 bytes and
    // 528 single-bit changes.
    for (size_t i = 0; i < env.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string bad = env;
            bad[i] = (char)(bad[i] ^ (1 << bit));
            std::string out = "junk";
            ASSERT_EQ(seal::decrypt(bad, &out), 2) << "byte " << i << " bit " << bit;
            ASSERT_TRUE(out.empty());
        }
    }
    // Truncated or extended envelopes fail authentication too.
    EXPECT_EQ(seal::decrypt(env.substr(0, env.size() - 1), nullptr), 2);
    EXPECT_EQ(seal::decrypt(env + "x", nullptr), 2);
}

TEST(Seal, ShortAndForeignInputs) {
    std::string out = "junk";
    EXPECT_EQ(seal::decrypt("", &out), 1);
    EXPECT_TRUE(out.empty());
    // One byte below the smallest possible envelope, yet this is 2 and not 1, which is kept for
    // empty input.
    EXPECT_EQ(seal::decrypt(std::string(44, 'A'), nullptr), 2);
    EXPECT_EQ(seal::decrypt("VLRA\x01", nullptr), 2);
    EXPECT_EQ(seal::decrypt("band0=3\nband1=2.5\npreset=b:preset_standard\nuser_presets=0\n", nullptr), 2);

    std::string env = seal::encrypt("");
    // Sealed empty text is still 45 bytes and opens with 0, so it stays distinct from an empty
    // file's 1.
    ASSERT_EQ(env.size(), 45u);
    EXPECT_EQ(seal::decrypt(env, &out), 0);
    EXPECT_TRUE(out.empty());

    std::string v2 = env;
    // Going from 0x01 to 0x02 flips two bits, a change the single-bit loop does not reach.
    v2[4] = 0x02;
    EXPECT_EQ(seal::decrypt(v2, nullptr), 2);
}

TEST(Seal, SelfTestPasses) {
    // Both start as false, so a self-test that leaves a result unset fails here.
    bool round_trip = false, tamper = false;
    settings::seal_selftest(&round_trip, &tamper);
    EXPECT_TRUE(round_trip);
    EXPECT_TRUE(tamper);
}

}  // namespace
