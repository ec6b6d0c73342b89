// The level measurement shared by the integration tests, the probe and the
// equaliser's own tests.
#pragma once
#include <algorithm>
#include <cmath>
#include <vector>

namespace tsly_test {

// Level in dB (RMS of the sine) of the component at f in samples at `rate`,
// over a Hann window, so that a record of any length will do; -300 for no
// samples.
inline double level_db(const std::vector<float>& x, double f, double rate = 48000.0) {
    const size_t n = x.size();
    if (n == 0) return -300;
    double re = 0, im = 0, wsum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (double)i / (double)n);
        const double ph = 2 * M_PI * f * (double)i / rate;
        re += w * x[i] * std::cos(ph);
        im -= w * x[i] * std::sin(ph);
        wsum += w;
    }
    const double amp = 2 * std::sqrt(re * re + im * im) / wsum;
    return 20 * std::log10(amp / std::sqrt(2.0) + 1e-12);
}

// Whether a steady signal drops out somewhere in x: a stretch of 3 ms
// (checked every 1 ms) more than 26 dB below the median of all such
// stretches. A low-latency stream on a loaded machine now and then misses a
// cycle of the sound server, and a window with such a gap says nothing
// about the curve. Near-silence (a muted path) has nothing to drop; but
// sound in a mostly silent window (one that arrives or ends in it, or a
// path silent for most of it) is no steady signal either, and its level
// reads low by as much as the silence covers.
inline bool has_dropout(const std::vector<float>& x) {
    const size_t len = 144, step = 48;
    if (x.size() < len) return false;
    std::vector<double> ms;
    for (size_t at = 0; at + len <= x.size(); at += step) {
        double s = 0;
        for (size_t i = at; i < at + len; ++i) s += (double)x[i] * x[i];
        ms.push_back(s / (double)len);
    }
    std::vector<double> sorted = ms;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    if (median < 1e-10)  // below -100 dB: silence, unless a part of it sounds (above -80 dB)
        return *std::max_element(ms.begin(), ms.end()) > 1e-8;
    for (double m : ms)
        if (m < median * 0.0025) return true;  // -26 dB in power
    return false;
}

}  // namespace tsly_test
