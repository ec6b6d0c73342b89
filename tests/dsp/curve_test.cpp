/*
 * Checks the preset table, the comparison of two curves, the computed response in dB and the
 * clamping of gains. The cases share no state; each builds its curves from a default Curve or from
 * a preset row. Presets are addressed by index throughout, so reordering the table breaks the
 * lookups, the spot values and the matching alike.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/eq.h"

namespace {

// Relies on a default Curve being flat with no preamp, so the one gain set here accounts for the
// whole response.
eq::Curve one_band(int band, float gain) {
    eq::Curve c;
    c.band[band] = gain;
    return c;
}

TEST(Curve, LabelsAndPresetLookup) {
    EXPECT_STREQ(eq::band_label(0), "31");
    EXPECT_STREQ(eq::band_label(5), "1k");
    EXPECT_STREQ(eq::band_label(9), "16k");
    // An index off either end gives an empty string rather than null, which EXPECT_STREQ would
    // tell apart.
    EXPECT_STREQ(eq::band_label(10), "");
    EXPECT_STREQ(eq::band_label(-1), "");

    int n = 0;
    const eq::Preset* p = eq::presets(&n);
    ASSERT_EQ(n, 11);
    EXPECT_STREQ(p[0].id, "preset_standard");
    EXPECT_STREQ(p[10].id, "preset_loudness");
    EXPECT_EQ(eq::presets(nullptr), p);

    EXPECT_EQ(eq::find_preset("preset_rock"), 5);
    EXPECT_EQ(eq::find_preset("rock"), -1);
    EXPECT_EQ(eq::find_preset("Preset_rock"), -1);
    EXPECT_EQ(eq::find_preset(nullptr), -1);

    EXPECT_TRUE(eq::same(eq::preset_curve(0), eq::standard_curve()));
    // With 11 presets the last index is 10, so 11 is the first one past the end.
    for (int bad : {11, -1}) {
        eq::Curve c = eq::preset_curve(bad);
        for (float g : c.band) EXPECT_EQ(g, 0.0f);
        EXPECT_EQ(c.preamp, 0.0f);
    }
    // Spot values from the preset table, so a typo in any row shows up.
    EXPECT_EQ(eq::preset_curve(5).band[3], -1.0f);
    EXPECT_EQ(eq::preset_curve(5).preamp, -3.0f);
    EXPECT_EQ(eq::preset_curve(9).band[5], 1.0f);
    EXPECT_EQ(eq::preset_curve(0).band[1], 2.5f);
}

TEST(Curve, SameUsesStrictFiveHundredthsOfADecibel) {
    eq::Curve a;
    eq::Curve b;
    b.band[4] = 0.05f;
    EXPECT_FALSE(eq::same(a, b));
    b.band[4] = 0.049f;
    EXPECT_TRUE(eq::same(a, b));
    b = a;
    b.preamp = 0.05f;
    EXPECT_FALSE(eq::same(a, b));

    EXPECT_EQ(eq::match_preset(eq::preset_curve(7)), 7);
    eq::Curve near = eq::preset_curve(3);
    near.band[9] += 0.04f;
    EXPECT_EQ(eq::match_preset(near), 3);
    // The band is now 0.04 + 0.5 = 0.54 dB away from preset 3, and no other preset is close enough
    // either.
    near.band[9] += 0.5f;
    EXPECT_EQ(eq::match_preset(near), -1);
    EXPECT_EQ(eq::match_preset(eq::Curve{}), 1);  // flat
}

TEST(Curve, ResponseSpecialCases) {
    for (float f : {20.0f, 31.0f, 1000.0f, 15000.0f, 23000.0f}) {
        EXPECT_EQ(eq::response_db(eq::Curve{}, 48000, f), 0.0f) << f;
        eq::Curve pre;
        pre.preamp = -4.5f;
        EXPECT_FLOAT_EQ(eq::response_db(pre, 48000, f), -4.5f) << f;
        EXPECT_EQ(eq::response_db(one_band(3, 0.005f), 48000, f), 0.0f) << f;
    }
    // A band at or above 0.45·fs is not realised.
    EXPECT_EQ(eq::response_db(one_band(9, 12), 32000, 16000), 0.0f);
    // At 32 kHz the limit is 0.45 · 32000 = 14400 Hz: the 16 kHz band drops out, the 8 kHz band
    // stays.
    EXPECT_NE(eq::response_db(one_band(8, 12), 32000, 8000), 0.0f);
    // Full gain at the centre, half the dB half an octave away.
    EXPECT_NEAR(eq::response_db(one_band(5, 6), 48000, 1000), 6.0f, 1e-4);
    EXPECT_NEAR(eq::response_db(one_band(5, 6), 48000, 1414), 3.0f, 0.01);
    EXPECT_NEAR(eq::response_db(one_band(0, -12), 44100, 31), -12.0f, 1e-4);
}

TEST(FiniteClamp, NaNAndInfinitiesTakeTheGivenValue) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double v, want;
    } cases[] = {{5, 5}, {-20, -12}, {20, 12}, {12, 12}, {nan, 7}, {inf, 7}, {-inf, 7}, {1e308, 12}};
    // Only non-finite input takes the fallback 7; 1e308 is huge but finite, so it clamps to 12.
    for (const auto& c : cases) EXPECT_EQ(eq::clamp_finite(c.v, -12, 12, 7), c.want) << c.v;
    EXPECT_EQ(eq::clamp_gain(nan), 0);
    EXPECT_EQ(eq::clamp_gain(-inf), 0);
    EXPECT_EQ(eq::clamp_gain(-13), -12);
    EXPECT_EQ(eq::clamp_gain(3.5), 3.5f);
}

}  // namespace
