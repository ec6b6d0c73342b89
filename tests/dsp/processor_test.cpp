/*
 * Checks eq::Processor and the limiter at its output with generated signals. A test gives the
 * processor a sample rate and channel count, then a curve; process() rewrites an interleaved float
 * buffer in place, its length counted in frames rather than samples. measured_db() sends a sine
 * down that path and returns the change in level, which is compared with the analytic
 * eq::response_db(). Other tests compare samples exactly or read the processor's public fields,
 * because filter state has to persist between blocks and curves yet be cleared by a format change.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "../audio/level.h"
#include "dsp/eq.h"

namespace {

// Gain in dB of a sine through `p` on channel 0 of a stereo stream: the
// settled output's level against the input's, over whole periods.
double measured_db(const eq::Curve& c, float rate, double f) {
    eq::Processor p;
    p.set_format(rate, 2);
    p.set_curve(c);
    // Running this long first lets the filters' start-up transient die away before the measured
    // stretch begins.
    const int settle = (int)rate;  // one second
    // The window covers half a second of the tone, but at least 20 periods: 1000 Hz gives 500, 31
    // Hz gives 20 rather than 15.
    const int periods = std::max(20, (int)(f * 0.5));
    // Rounding keeps the window within half a sample of whole periods: 20 periods of 31 Hz at
    // 48000 Hz are 30967.7, hence 30968 samples.
    const int len = (int)std::lround(periods * rate / f);
    const int total = settle + len;
    std::vector<float> buf((size_t)total * 2);
    for (int n = 0; n < total; ++n) {
        // Amplitude 0.1 leaves headroom: a net gain of +11 dB brings the peak to about 0.355, well
        // under the 0.891 that soft_limit() passes unchanged.
        const float s = (float)(0.1 * std::sin(2 * M_PI * f * n / rate));
        buf[(size_t)n * 2] = buf[(size_t)n * 2 + 1] = s;
    }
    std::vector<float> in((size_t)len), out((size_t)len);
    // The input must be copied now, because process() overwrites buf.
    for (int n = settle; n < total; ++n) in[(size_t)(n - settle)] = buf[(size_t)n * 2];
    p.process(buf.data(), total);
    for (int n = settle; n < total; ++n) out[(size_t)(n - settle)] = buf[(size_t)n * 2];
    return tsly_test::level_db(out, f, rate) - tsly_test::level_db(in, f, rate);
}

// The processor must realise the analytic response over the whole grid of
// bands, gains and frequencies, at both common rates.
TEST(Processor, MeasuredResponseMatchesAnalyticCurve) {
    const int bands[] = {0, 2, 5, 7, 9};
    const float gains[] = {-12, -4.5f, 3, 12};
    const double freqs[] = {40, 180, 1000, 1414, 5000, 12000};
    for (float rate : {44100.0f, 48000.0f}) {
        for (int b : bands) {
            for (float g : gains) {
                eq::Curve c;
                c.band[b] = g;
                c.preamp = -1;  // keeps boosted sines below the limiter's knee
                for (double f : freqs) {
                    const double want = eq::response_db(c, rate, (float)f);
                    EXPECT_NEAR(measured_db(c, rate, f), want, 0.05)
                        << "rate " << rate << " band " << b << " gain " << g << " f " << f;
                }
            }
        }
    }
    // A realistic mixed curve as well.
    const eq::Curve rock = eq::preset_curve(eq::find_preset("preset_rock"));
    for (double f : {31.0, 100.0, 700.0, 3000.0, 9000.0, 16000.0})
        EXPECT_NEAR(measured_db(rock, 48000, f), eq::response_db(rock, 48000, (float)f), 0.05) << f;
}

// The expected values fix the limiter's shape: identity up to 0.891, then a bend (1.0 becomes
// about 0.974) that has reached 1.0 by an input of 3.0, mirrored for negative input.
TEST(Processor, LimiterValues) {
    EXPECT_EQ(eq::soft_limit(0.5f), 0.5f);
    EXPECT_EQ(eq::soft_limit(0.891f), 0.891f);
    EXPECT_EQ(eq::soft_limit(-0.891f), -0.891f);
    EXPECT_EQ(eq::soft_limit(3.0f), 1.0f);
    EXPECT_EQ(eq::soft_limit(-3.0f), -1.0f);
    EXPECT_NEAR(eq::soft_limit(1.0f), 0.974f, 0.001f);
    EXPECT_EQ(eq::soft_limit(0.0f), 0.0f);
    // Continuous and monotonic through the knee, never above full scale.
    float prev = eq::soft_limit(0.8f);
    // With a slope of at most 1, a step of 0.0005 raises the output by no more than 0.0005; the
    // bound of 0.0006 adds room for float rounding.
    for (float x = 0.8005f; x < 10.0f; x += 0.0005f) {
        const float y = eq::soft_limit(x);
        EXPECT_GE(y, prev) << x;
        EXPECT_LE(y, 1.0f) << x;
        EXPECT_LT(y - prev, 0.0006f) << x;  // slope never above 1
        prev = y;
    }
}

TEST(Processor, ZeroCurveIsExactIdentityUpToTheLimiter) {
    eq::Processor p;
    p.set_format(48000, 2);
    p.set_curve(eq::Curve{});
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.5f, 1.5f);
    std::vector<float> in(9600), out;
    for (float& s : in) s = d(rng);
    out = in;
    p.process(out.data(), 4800);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], eq::soft_limit(in[i])) << i;
}

TEST(Processor, FreshProcessorOnlyLimits) {
    eq::Processor p;  // never given a format or curve
    std::vector<float> buf = {0.25f, -0.5f, 2.0f, -2.0f};
    // Two frames reach as far as buf[3], so the default layout is stereo.
    p.process(buf.data(), 2);
    EXPECT_EQ(buf[0], 0.25f);
    EXPECT_EQ(buf[1], -0.5f);
    EXPECT_EQ(buf[2], 1.0f);
    EXPECT_EQ(buf[3], -1.0f);
}

TEST(Processor, ChannelsHaveTheirOwnState) {
    eq::Curve c = eq::preset_curve(eq::find_preset("preset_bass"));
    // Left carries a tone, right silence: nothing may leak across.
    eq::Processor st;
    st.set_format(48000, 2);
    st.set_curve(c);
    eq::Processor mono;
    mono.set_format(48000, 1);
    mono.set_curve(c);
    const int n = 4800;
    std::vector<float> stereo((size_t)n * 2, 0.0f), left(n);
    // 0.01 radians per sample at 48000 Hz is a tone of about 76 Hz.
    for (int i = 0; i < n; ++i) left[(size_t)i] = stereo[(size_t)i * 2] = 0.2f * std::sin(0.01f * i);
    st.process(stereo.data(), n);
    mono.process(left.data(), n);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(stereo[(size_t)i * 2 + 1], 0.0f) << i;
        ASSERT_EQ(stereo[(size_t)i * 2], left[(size_t)i]) << i;
    }
}

// Filter state has to carry over from call to call: ten blocks of 441 frames must equal one block
// of 4410 exactly.
TEST(Processor, BlockSizeDoesNotMatter) {
    eq::Curve c = eq::preset_curve(eq::find_preset("preset_vocal"));
    eq::Processor a, b;
    a.set_format(44100, 2);
    b.set_format(44100, 2);
    a.set_curve(c);
    b.set_curve(c);
    std::vector<float> x(2 * 4410);
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * std::sin(0.003f * (float)i * (float)(i % 7 + 1));
    std::vector<float> y = x;
    a.process(x.data(), 4410);
    for (int off = 0; off < 4410; off += 441) b.process(y.data() + off * 2, 441);
    EXPECT_EQ(x, y);
}

TEST(Processor, SetFormatClampsAndClearsState) {
    struct Case { float rate; int ch; float want_rate; int want_ch; };
    const Case cases[] = {
        {0, 2, 48000, 2},      {1000, 2, 48000, 2}, {1001, 2, 1001, 2}, {NAN, 2, 48000, 2},
        {-44100, 2, 48000, 2}, {48000, 0, 48000, 1}, {48000, -3, 48000, 1}, {48000, 12, 48000, 8},
        {44100, 8, 44100, 8},
    };
    // Rates of 1000 or less and NaN fall back to 48000, while 1001 is kept. Channel counts are
    // clamped to 1..8, so -3 gives 1 and 12 gives 8.
    for (const Case& k : cases) {
        eq::Processor p;
        p.set_format(k.rate, k.ch);
        EXPECT_EQ(p.rate, k.want_rate) << k.rate;
        EXPECT_EQ(p.channels, k.want_ch) << k.ch;
    }

    eq::Processor p;
    p.set_format(32000, 2);
    // At 32000 Hz the representable range ends at 16000 Hz and the last section is off; returning
    // to 48000 Hz switches it on again.
    EXPECT_FALSE(p.sections[9].on);
    EXPECT_TRUE(p.sections[8].on);
    p.set_format(48000, 2);
    for (const auto& s : p.sections) EXPECT_TRUE(s.on);

    // State survives a curve change but not a format change.
    p.set_curve(eq::preset_curve(2));
    std::vector<float> buf(200, 0.5f);
    p.process(buf.data(), 100);
    EXPECT_NE(p.z1[0][0], 0.0);
    p.set_curve(eq::preset_curve(3));
    EXPECT_NE(p.z1[0][0], 0.0);
    p.set_format(48000, 2);
    for (int c = 0; c < 8; ++c)
        for (int i = 0; i < eq::kBands; ++i) EXPECT_EQ(p.z1[c][i] + p.z2[c][i], 0.0);
}

TEST(Processor, PreampAndEmptyBlocks) {
    eq::Processor p;
    p.set_format(48000, 2);
    eq::Curve c;
    c.preamp = -6;
    p.set_curve(c);
    // -6 dB is a factor of 10^(-6/20) = 10^(-0.3), about 0.501.
    EXPECT_FLOAT_EQ(p.gain, std::pow(10.0f, -0.3f));
    std::vector<float> buf = {0.1f, 0.2f};
    p.process(buf.data(), 0);
    p.process(buf.data(), -5);
    EXPECT_EQ(buf[0], 0.1f);
    EXPECT_EQ(buf[1], 0.2f);
    p.process(buf.data(), 1);
    // 0.1 × 0.501 is about 0.05, far below the limiter's bend, so the preamp's effect shows alone.
    EXPECT_FLOAT_EQ(buf[0], (float)(0.1f * p.gain));
}

// Whatever a caller hands over, the sound gets no NaN and no more than the
// sliders' range: not finite counts as 0 dB, beyond it as the limit.
TEST(Processor, CurveValuesFromOutsideAreGated) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    eq::Curve wild;
    wild.band[2] = nan;
    wild.band[5] = inf;
    wild.band[7] = 40;
    wild.preamp = nan;
    eq::Processor p;
    p.set_format(48000, 2);
    p.set_curve(wild);
    EXPECT_EQ(p.curve.band[2], 0);
    EXPECT_EQ(p.curve.band[5], 0);
    EXPECT_EQ(p.curve.band[7], 12);
    EXPECT_EQ(p.gain, 1);
    std::vector<float> buf(2 * 4800, 0.1f);
    p.process(buf.data(), 4800);
    // A NaN in a recursive filter's state would feed back into later output, so the whole buffer
    // is checked.
    for (float v : buf) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
