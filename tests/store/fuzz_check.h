// Invariants every parsed settings record must hold, whatever the input.
#pragma once
#include <glib.h>

#include <cmath>
#include <string>

#include "store/settings.h"

namespace fuzz_check {

// Stops the process with a trap when a settings record breaks a rule, which a fuzzer reports as a
// crash. record_ok checks ranges, lengths and line breaks; stable adds the round trip through
// text.
inline void require(bool ok) {
    if (!ok) __builtin_trap();
}

inline void gain_ok(float g) { require(std::isfinite(g) && g >= -12 && g <= 12); }

inline size_t utf8_chars(const std::string& s) {
    size_t n = 0;
    // Counts the bytes that do not continue a character (10xxxxxx), so C3 A4 is one.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

inline void record_ok(const Settings& s) {
    for (float g : s.curve.band) gain_ok(g);
    gain_ok(s.curve.preamp);
    require(s.channel >= 0 && s.channel <= 2);
    require(s.user_presets.size() <= 100);
    for (size_t k = 0; k < s.user_presets.size(); ++k) {
        const UserPreset& p = s.user_presets[k];
        // The limit is in characters, so a name may exceed 32 bytes.
        require(!p.name.empty() && utf8_chars(p.name) <= 32);
        require(g_utf8_validate(p.name.data(), (gssize)p.name.size(), nullptr));
        require(p.name.find('\n') == std::string::npos);
        for (float g : p.curve.band) gain_ok(g);
        gain_ok(p.curve.preamp);
        // Names must be unique; looking only at earlier ones compares each pair once.
        for (size_t j = 0; j < k; ++j) require(s.user_presets[j].name != p.name);
    }
    for (const std::string* t : {&s.preset, &s.output, &s.last_default, &s.language, &s.theme})
        require(t->find('\n') == std::string::npos);
}

// A parsed record written out and read again gives the same text.
inline void stable(const Settings& s) {
    const std::string once = settings::serialize(s);
    const Settings again = settings::deserialize(once);
    record_ok(again);
    require(settings::serialize(again) == once);
}

}  // namespace fuzz_check
