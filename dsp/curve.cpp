/*
 * Holds the built-in curves, compares and looks them up, and calculates the response of a curve.
 * response_db() builds each band's filter with peaking(), evaluates it at one frequency and adds
 * the decibels, since filters in series multiply. Apart from constant tables there is no shared
 * state, so the functions can be called in any order.
 */
#include <cmath>
#include <complex>
#include <cstring>

#include "dsp/eq.h"
#include "dsp/kernel.h"

namespace eq {

const float kFreq[kBands] = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

namespace {

const char* const kLabel[kBands] = {"31", "62", "125", "250", "500", "1k", "2k", "4k", "8k", "16k"};

// Each entry holds ten band gains from low to high, then the preamp. Entry 0 must stay the
// standard curve, because standard_curve() takes it by position.
const Preset kPresets[] = {
    {"preset_standard", {{3, 2.5f, 1.5f, 0.5f, 0, 0, 0.5f, 1.5f, 2, 2.5f}, -2}},
    {"preset_flat", {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0}},
    {"preset_bass", {{7, 6, 5, 3, 1, 0, 0, 0, 0, 0}, -4}},
    {"preset_treble", {{0, 0, 0, 0, 0, 1, 3, 5, 6, 7}, -4}},
    {"preset_vocal", {{-3, -2, -1, 1, 3, 4, 4, 2, 0, -1}, -2}},
    {"preset_rock", {{5, 4, 2, -1, -2, -1, 2, 3, 4, 5}, -3}},
    {"preset_pop", {{-1, 1, 3, 4, 3, 0, -1, -1, 1, 2}, -2}},
    {"preset_jazz", {{3, 2, 1, 2, -1, -1, 0, 1, 2, 3}, -2}},
    {"preset_classical", {{4, 3, 2, 1, -1, -1, 0, 2, 3, 4}, -2}},
    {"preset_electronic", {{6, 5, 1, 0, -2, 1, 0, 2, 4, 5}, -4}},
    {"preset_loudness", {{6, 4, 1, 0, -1, 0, 0, 1, 3, 5}, -4}},
};
constexpr int kPresetCount = sizeof kPresets / sizeof kPresets[0];
static_assert(kPresetCount == 11, "eleven built-in presets");

}  // namespace

double clamp_finite(double v, double lo, double hi, double otherwise) {
    if (!std::isfinite(v)) return otherwise;
    return v < lo ? lo : v > hi ? hi : v;
}

float clamp_gain(double db) { return float(clamp_finite(db, -kMaxGain, kMaxGain, 0)); }

const char* band_label(int index) {
    return index >= 0 && index < kBands ? kLabel[index] : "";
}

Curve standard_curve() { return kPresets[0].curve; }

const Preset* presets(int* count) {
    if (count) *count = kPresetCount;
    return kPresets;
}

Curve preset_curve(int index) {
    return index >= 0 && index < kPresetCount ? kPresets[index].curve : Curve{};
}

int find_preset(const char* id) {
    if (!id) return -1;
    for (int i = 0; i < kPresetCount; ++i)
        if (std::strcmp(kPresets[i].id, id) == 0) return i;
    return -1;
}

bool same(const Curve& a, const Curve& b) {
    // Written as a negated "less than" so that a NaN counts as different.
    for (int i = 0; i < kBands; ++i)
        if (!(std::fabs(a.band[i] - b.band[i]) < 0.05f)) return false;
    return std::fabs(a.preamp - b.preamp) < 0.05f;
}

int match_preset(const Curve& c) {
    for (int i = 0; i < kPresetCount; ++i)
        if (same(c, kPresets[i].curve)) return i;
    return -1;
}

Processor::Section peaking(double gain_db, double f0, double fs, double q) {
    Processor::Section s;
    // The coefficients are worked out even when this is false, so a caller must check it before
    // using the section.
    s.on = f0 < kMaxCentre * fs;
    // Divided by 40, not 20, because A acts on both numerator and denominator: at +6 dB A is 1.41
    // and the gain at the centre is A squared, about 2.
    const double A = std::pow(10.0, gain_db / 40.0);
    const double w0 = 2.0 * M_PI * f0 / fs;
    const double alpha = std::sin(w0) / (2 * q);
    const double a0 = 1 + alpha / A;
    s.b0 = (1 + alpha * A) / a0;
    // b1 and a1 are one value: the kernels rely on it (z1 = a1·(x - y) + z2).
    s.a1 = -2 * std::cos(w0) / a0;
    s.b1 = s.a1;
    s.b2 = (1 - alpha * A) / a0;
    s.a2 = (1 - alpha / A) / a0;
    return s;
}

float response_db(const Curve& c, float fs, float f) {
    using cd = std::complex<double>;
    const double w = 2.0 * M_PI * (double)f / (double)fs;
    // Delays of one and two samples at this frequency, as factors on the unit circle.
    const cd z1(std::cos(w), -std::sin(w));
    const cd z2(std::cos(2 * w), -std::sin(2 * w));
    double total = c.preamp;
    for (int i = 0; i < kBands; ++i) {
        const double g = c.band[i];
        if (std::fabs(g) < 0.01) continue;
        const Processor::Section s = peaking(g, kFreq[i], fs);
        if (!s.on) continue;
        const cd H = (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
        // The lower limit keeps log10() finite; one band can take away at most 180 dB.
        total += 20.0 * std::log10(std::max(std::abs(H), 1e-9));
    }
    return (float)total;
}

}  // namespace eq
