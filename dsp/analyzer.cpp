/*
 * Turns a block of samples into bar levels and gives bars and meters their motion over time.
 * compute() windows the samples into bit-reversed order, transforms them in place and sums bin
 * powers per band; it keeps no result between calls, only scratch buffers. The motion types hold
 * all the state that lasts from frame to frame and expect one update per frame with the seconds
 * elapsed. They clamp their input to kFloor, so the much lower kSilent never reaches a displayed
 * level.
 */
#include "dsp/analyzer.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace analyzer {

const float kBarFreq[kBars] = {20,   25,   31.5f, 40,   50,   63,    80,    100,   125,  160, 200,
                               250,  315,  400,   500,  630,  800,   1000,  1250,  1600, 2000, 2500,
                               3150, 4000, 5000,  6300, 8000, 10000, 12500, 16000, 20000};

namespace {

constexpr int kHalf = kBlock / 2;

// Work buffers shared by every call; allocated once, never freed.
struct Work {
    double window[kBlock];
    std::complex<double> x[kBlock];
    double power[kHalf];
    int rev[kBlock];
    Work() {
        for (int i = 0; i < kBlock; ++i) window[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / (kBlock - 1));
        int bits = 0;
        while ((1 << bits) < kBlock) ++bits;
        // Reverses the 12 bits of each index, so 1 maps to 2048. fft() needs its input in this
        // order to deliver the bins in natural order.
        for (int i = 0; i < kBlock; ++i) {
            int r = 0;
            for (int b = 0; b < bits; ++b)
                if (i & (1 << b)) r |= 1 << (bits - 1 - b);
            rev[i] = r;
        }
    }
};

Work& work() {
    static Work* w = new Work();
    return *w;
}

void fft(std::complex<double>* a) {
    for (int len = 2; len <= kBlock; len <<= 1) {
        const double ang = -2.0 * M_PI / len;
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (int i = 0; i < kBlock; i += len) {
            std::complex<double> w(1, 0);
            for (int j = 0; j < len / 2; ++j) {
                const std::complex<double> u = a[i + j];
                const std::complex<double> v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

}  // namespace

void compute(const float* samples, float rate, float* out) {
    Work& W = work();
    for (int i = 0; i < kBlock; ++i) W.x[W.rev[i]] = std::complex<double>((double)samples[i] * W.window[i], 0.0);
    fft(W.x);
    // With this divisor the bins of a full-scale sine add up to about 1, or 0 dB. It fits this
    // window and block size only; changing either means changing it too.
    for (int k = 0; k < kHalf; ++k) W.power[k] = std::norm(W.x[k]) / 1572864.0;

    const double step = 1.122462048309373;  // 2^(1/6): half a third-octave
    const double bw = (double)rate / kBlock;
    for (int b = 0; b < kBars; ++b) {
        const double fc = kBarFreq[b];
        const double lo = fc / step, hi = fc * step;
        // A band reaching past half the rate is not measured. The 20 kHz bar ends near 22449 Hz:
        // silent at 44100 Hz, measured at 48000 Hz.
        if (hi >= (double)rate / 2) {
            out[b] = kSilent;
            continue;
        }
        long klo = (long)std::ceil(lo / bw), khi = (long)std::floor(hi / bw);
        double p;
        if (klo > khi) {
            // No bin centre inside the band: take the nearest bin, scaled to
            // the band's width.
            long k = std::lround(fc / bw);
            k = std::clamp(k, 1L, (long)kHalf - 1);
            // At 48000 Hz bins lie 11.72 Hz apart. The 20 Hz band, 17.8 to 22.4 Hz, holds no
            // centre, so bin 2 counts with 4.63 / 11.72, about 0.4 of its power.
            p = W.power[k] * (hi - lo) / bw;
        } else {
            // Bin 0 is the constant offset, not sound, so it never enters a bar.
            klo = std::max(klo, 1L);
            khi = std::min(khi, (long)kHalf - 1);
            if (klo > khi) {
                p = 1e-14;
            } else {
                p = 0;
                for (long k = klo; k <= khi; ++k) p += W.power[k];
            }
        }
        // The lower limit avoids log10(0) and gives -140 dB before the tilt, which adds 4.5 dB at
        // 8 kHz.
        out[b] = (float)(10.0 * std::log10(std::max(p, 1e-14)) + 1.5 * std::log2(fc / 1000.0));
    }
}

float to_db(float x) { return x > 1e-7f ? 20.0f * std::log10(x) : kSilent; }

// The cases are positions in kBarFreq, so a change to that table must be followed here.
const char* bar_label(int b) {
    switch (b) {
        case 0: return "20";
        case 5: return "63";
        case 10: return "200";
        case 14: return "500";
        case 17: return "1k";
        case 20: return "2k";
        case 23: return "4k";
        case 26: return "8k";
        case 29: return "16k";
        default: return "";
    }
}

Ballistics::Ballistics() {
    std::fill(level, level + kBars, kFloor);
    std::fill(peak, peak + kBars, kFloor);
    std::fill(hold, hold + kBars, 0.0f);
}

void Ballistics::update(const float* in, float dt) {
    for (int b = 0; b < kBars; ++b) {
        const float x = std::max(in[b], kFloor);
        if (x > level[b]) {
            // At 60 frames per second k is 0.5, half the distance. From 1/30 s upwards the level
            // lands on x, so a slow frame cannot overshoot.
            const float k = 30.0f * dt;
            level[b] = k >= 1.0f ? x : level[b] + (x - level[b]) * k;
        } else {
            level[b] = std::max(level[b] - 36.0f * dt, x);
        }
        // Equality counts too, so a steady level keeps renewing the hold time.
        if (level[b] >= peak[b]) {
            peak[b] = level[b];
            hold[b] = 0.8f;
        } else if (hold[b] > 0) {
            hold[b] -= dt;
        } else {
            peak[b] = std::max(peak[b] - 18.0f * dt, kFloor);
        }
    }
}

void Ballistics::decay(float dt) {
    float in[kBars];
    std::fill(in, in + kBars, kFloor);
    update(in, dt);
}

void PeakMeter::update(float x, float dt) {
    x = std::max(x, kFloor);
    if (x > level)
        level = x;
    else
        level = std::max(level - 30.0f * dt, x);
    if (level >= peak) {
        peak = level;
        hold = 1.2f;
    } else if (hold > 0) {
        hold -= dt;
    } else {
        peak = std::max(peak - 15.0f * dt, kFloor);
    }
}

}  // namespace analyzer
