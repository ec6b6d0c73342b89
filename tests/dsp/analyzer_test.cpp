#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/analyzer.h"

namespace {

std::vector<float> sine(double f, double rate, double amp = 1.0) {
    std::vector<float> v(analyzer::kBlock);
    for (int n = 0; n < analyzer::kBlock; ++n) v[(size_t)n] = (float)(amp * std::sin(2 * M_PI * f * n / rate));
    return v;
}

int strongest(const float* bars) {
    int best = 0;
    for (int b = 1; b < analyzer::kBars; ++b)
        if (bars[b] > bars[best]) best = b;
    return best;
}

double tilt(double fc) { return 1.5 * std::log2(fc / 1000.0); }

TEST(Analyzer, FullScaleSinesLandInTheirBarAtTheTilt) {
    struct Case { double f; int bar; double want; double tol; };
    const Case cases[] = {
        {1000, 17, 0.0, 0.1}, {100, 7, -5.2, 0.15}, {8000, 26, 4.5, 0.15},
        {250, 11, tilt(250), 0.5}, {3150, 22, tilt(3150), 0.5}, {16000, 29, tilt(16000), 0.5},
    };
    float bars[analyzer::kBars];
    for (const Case& k : cases) {
        auto s = sine(k.f, 48000);
        analyzer::compute(s.data(), 48000, bars);
        EXPECT_EQ(strongest(bars), k.bar) << k.f;
        EXPECT_NEAR(bars[k.bar], k.want, k.tol) << k.f;
    }
    // Half the amplitude reads 6 dB lower.
    auto half = sine(1000, 48000, 0.5);
    analyzer::compute(half.data(), 48000, bars);
    EXPECT_NEAR(bars[17], -6.02, 0.1);
}

TEST(Analyzer, SilenceAndUnmeasurableBars) {
    std::vector<float> zero(analyzer::kBlock, 0.0f);
    float bars[analyzer::kBars];
    analyzer::compute(zero.data(), 48000, bars);
    for (int b = 0; b < analyzer::kBars; ++b)
        EXPECT_NEAR(bars[b], -140.0 + tilt(analyzer::kBarFreq[b]), 1e-3) << b;
    EXPECT_NEAR(bars[0], -148.47, 0.01);

    // At 44.1 kHz the 20 kHz bar's upper edge passes Nyquist.
    auto s = sine(1000, 44100);
    analyzer::compute(s.data(), 44100, bars);
    EXPECT_EQ(bars[30], -140.0f);
    EXPECT_EQ(strongest(bars), 17);
    analyzer::compute(s.data(), 48000, bars);
    EXPECT_NE(bars[30], -140.0f);
}

// Bars too narrow to hold a bin centre take the nearest bin, scaled by the
// band's width: 20 and 40 Hz at 48 kHz, 25 Hz at 44.1 kHz.
TEST(Analyzer, SingleBinBars) {
    struct Case { double rate; int bar; };
    for (const Case& k : {Case{48000, 0}, Case{48000, 3}, Case{44100, 1}}) {
        const double bw = k.rate / analyzer::kBlock;
        const double fc = analyzer::kBarFreq[k.bar];
        const double lo = fc / 1.122462048309373, hi = fc * 1.122462048309373;
        ASSERT_GT(std::ceil(lo / bw), std::floor(hi / bw)) << "no bin inside bar " << k.bar;
        const long bin = std::lround(fc / bw);
        // A sine exactly on that bin: the Hann window puts 2/3 of the power
        // (relative to the full-scale reference) into it.
        auto s = sine(bin * bw, k.rate);
        float bars[analyzer::kBars];
        analyzer::compute(s.data(), (float)k.rate, bars);
        const double want = 10 * std::log10(2.0 / 3.0 * (hi - lo) / bw) + tilt(fc);
        EXPECT_NEAR(bars[k.bar], want, 0.02) << "rate " << k.rate << " bar " << k.bar;
    }
}

TEST(Analyzer, ToDbAndLabels) {
    EXPECT_EQ(analyzer::to_db(1.0f), 0.0f);
    EXPECT_NEAR(analyzer::to_db(0.5f), -6.0206f, 1e-4);
    EXPECT_EQ(analyzer::to_db(1e-8f), -140.0f);
    EXPECT_EQ(analyzer::to_db(0.0f), -140.0f);
    EXPECT_EQ(analyzer::to_db(-1.0f), -140.0f);

    const char* want[analyzer::kBars] = {"20", "", "", "", "", "63", "", "", "", "", "200", "",  "",  "",  "500", "",
                                         "",   "1k", "", "", "2k", "", "", "4k", "", "", "8k", "", "", "16k", ""};
    for (int b = 0; b < analyzer::kBars; ++b) EXPECT_STREQ(analyzer::bar_label(b), want[b]) << b;
    EXPECT_STREQ(analyzer::bar_label(-1), "");
    EXPECT_STREQ(analyzer::bar_label(31), "");
}

TEST(Ballistics, RiseFallAndPeakHold) {
    float in[analyzer::kBars];
    std::fill(in, in + analyzer::kBars, 0.0f);

    analyzer::Ballistics b;
    analyzer::Ballistics fresh = b;
    b.decay(0.1f);
    for (int i = 0; i < analyzer::kBars; ++i) {
        EXPECT_EQ(b.level[i], fresh.level[i]);
        EXPECT_EQ(b.peak[i], -66.0f);
    }

    b.update(in, 1.0f / 60);
    EXPECT_FLOAT_EQ(b.level[0], -33.0f);  // half the distance
    analyzer::Ballistics jump;
    jump.update(in, 1.0f / 30);
    EXPECT_EQ(jump.level[0], 0.0f);
    EXPECT_EQ(jump.peak[0], 0.0f);
    EXPECT_FLOAT_EQ(jump.hold[0], 0.8f);

    // Input drops to the floor: the bar falls 36 dB/s, the marker holds
    // 0.8 s, then falls 18 dB/s. Frames of 1/8 s keep the steps exact.
    const float dt = 0.125f;
    for (int i = 0; i < 7; ++i) jump.decay(dt);
    EXPECT_FLOAT_EQ(jump.level[0], -31.5f);
    EXPECT_EQ(jump.peak[0], 0.0f);  // 0.875 s: hold ran out only now
    jump.decay(dt);
    EXPECT_FLOAT_EQ(jump.peak[0], -2.25f);
    jump.decay(dt);
    EXPECT_FLOAT_EQ(jump.peak[0], -4.5f);
    for (int i = 0; i < 100; ++i) jump.decay(dt);
    EXPECT_EQ(jump.level[0], -66.0f);
    EXPECT_EQ(jump.peak[0], -66.0f);

    // The bar never falls below the input.
    analyzer::Ballistics fall;
    fall.update(in, 1.0f);
    std::fill(in, in + analyzer::kBars, -10.0f);
    fall.update(in, 1.0f);
    EXPECT_EQ(fall.level[0], -10.0f);
}

TEST(PeakMeter, RiseAtOnceHoldAndFall) {
    analyzer::PeakMeter m;
    m.update(-200, 0.1f);
    EXPECT_EQ(m.level, -66.0f);
    m.update(-6, 0.1f);
    EXPECT_EQ(m.level, -6.0f);
    EXPECT_EQ(m.peak, -6.0f);
    EXPECT_FLOAT_EQ(m.hold, 1.2f);
    const float dt = 0.125f;
    m.update(-66, dt);
    EXPECT_FLOAT_EQ(m.level, -9.75f);  // 30 dB/s
    for (int i = 0; i < 9; ++i) m.update(-66, dt);
    EXPECT_EQ(m.peak, -6.0f);  // still holding after 1.25 s
    m.update(-66, dt);
    EXPECT_FLOAT_EQ(m.peak, -7.875f);  // then 15 dB/s
    m.update(-66, dt);
    EXPECT_FLOAT_EQ(m.peak, -9.75f);
}

}  // namespace
