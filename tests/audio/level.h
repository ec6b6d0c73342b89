// The level measurement shared by the integration tests and the probe.
#pragma once
#include <cmath>
#include <vector>

namespace tsly_test {

// Level in dB (RMS of the sine) of the component at f in 48 kHz samples,
// over a Hann window; -300 for no samples.
inline double level_db(const std::vector<float>& x, double f) {
    const size_t n = x.size();
    if (n == 0) return -300;
    double re = 0, im = 0, wsum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (double)i / (double)n);
        const double ph = 2 * M_PI * f * (double)i / 48000.0;
        re += w * x[i] * std::cos(ph);
        im -= w * x[i] * std::sin(ph);
        wsum += w;
    }
    const double amp = 2 * std::sqrt(re * re + im * im) / wsum;
    return 20 * std::log10(amp / std::sqrt(2.0) + 1e-12);
}

}  // namespace tsly_test
