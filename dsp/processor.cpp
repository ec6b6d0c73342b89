#include <cmath>

#include "dsp/eq.h"

namespace eq {

float soft_limit(float x) {
    const float K = 0.891f;
    const float R = 1.0f - K;  // 0.10900003f, so K + R is exactly 1
    const float a = std::fabs(x);
    if (a <= K) return x;
    const float y = K + R * std::tanh((a - K) / R);
    return x < 0 ? -y : y;
}

void Processor::set_format(float r, int ch) {
    rate = (std::isnan(r) || r <= 1000.0f) ? 48000.0f : r;
    channels = ch < 1 ? 1 : (ch > 8 ? 8 : ch);
    reset();
    recompute();
}

void Processor::set_curve(const Curve& c) {
    curve = c;
    recompute();
}

void Processor::recompute() {
    for (int i = 0; i < kBands; ++i) {
        Section& s = sections[i];
        const double f0 = kFreq[i];
        s.on = f0 < 0.45 * (double)rate;
        if (!s.on) continue;
        const double A = std::pow(10.0, (double)curve.band[i] / 40.0);
        const double w0 = 2.0 * M_PI * f0 / (double)rate;
        const double alpha = std::sin(w0) / 2.82;
        const double a0 = 1 + alpha / A;
        s.b0 = (1 + alpha * A) / a0;
        s.b1 = -2 * std::cos(w0) / a0;
        s.b2 = (1 - alpha * A) / a0;
        s.a1 = -2 * std::cos(w0) / a0;
        s.a2 = (1 - alpha / A) / a0;
    }
    gain = std::pow(10.0f, curve.preamp / 20.0f);
}

void Processor::process(float* samples, int frames) {
    if (frames <= 0 || channels <= 0 || !samples) return;
    // Gather the realised sections once per block so the inner loop skips the
    // bands that are off without a branch per sample.
    int idx[kBands];
    int n_on = 0;
    for (int i = 0; i < kBands; ++i)
        if (sections[i].on) idx[n_on++] = i;
    const double g = gain;
    const int ch = channels;
    if (ch == 2) {
        // Stereo, the common case: run both channels through each band
        // together so the two dependency chains overlap. Same arithmetic,
        // same order per channel, so results equal the general loop's.
        double* l1 = z1[0];
        double* l2 = z2[0];
        double* r1 = z1[1];
        double* r2 = z2[1];
        for (int f = 0; f < frames; ++f) {
            float* frame = samples + (long)f * 2;
            double xl = frame[0], xr = frame[1];
            for (int k = 0; k < n_on; ++k) {
                const int i = idx[k];
                const Section& s = sections[i];
                const double yl = s.b0 * xl + l1[i];
                const double yr = s.b0 * xr + r1[i];
                l1[i] = s.b1 * xl - s.a1 * yl + l2[i];
                r1[i] = s.b1 * xr - s.a1 * yr + r2[i];
                l2[i] = s.b2 * xl - s.a2 * yl;
                r2[i] = s.b2 * xr - s.a2 * yr;
                xl = yl;
                xr = yr;
            }
            frame[0] = soft_limit((float)(xl * g));
            frame[1] = soft_limit((float)(xr * g));
        }
        return;
    }
    for (int f = 0; f < frames; ++f) {
        float* frame = samples + (long)f * ch;
        for (int c = 0; c < ch; ++c) {
            double x = frame[c];
            double* s1 = z1[c];
            double* s2 = z2[c];
            for (int k = 0; k < n_on; ++k) {
                const int i = idx[k];
                const Section& s = sections[i];
                const double y = s.b0 * x + s1[i];
                s1[i] = s.b1 * x - s.a1 * y + s2[i];
                s2[i] = s.b2 * x - s.a2 * y;
                x = y;
            }
            frame[c] = soft_limit((float)(x * g));
        }
    }
}

void Processor::reset() {
    for (int c = 0; c < 8; ++c)
        for (int i = 0; i < kBands; ++i) z1[c][i] = z2[c][i] = 0;
}

}  // namespace eq
