// Palettes, blending and the bar ramp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "ui/theme.h"

namespace {

TEST(Theme, DarkPaletteIsActiveUntilToldOtherwise) {
    // In a freshly started child, so no other test's set_dark() can have run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool ok = theme::dark() && theme::colors().bg_top == 0xFF0E1117;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Theme, BothPalettesHoldEveryRoleInOrder) {
    struct Role {
        const char* name;
        size_t offset;
        uint32_t light, dark;
    } roles[] = {
        {"bg_top", offsetof(theme::Colors, bg_top), 0xFFEEF1F5, 0xFF0E1117},
        {"bg_bottom", offsetof(theme::Colors, bg_bottom), 0xFFD9DEE6, 0xFF06080C},
        {"panel_top", offsetof(theme::Colors, panel_top), 0xFFFFFFFF, 0xFF161B24},
        {"panel_bottom", offsetof(theme::Colors, panel_bottom), 0xFFE8ECF1, 0xFF0B0E14},
        {"border", offsetof(theme::Colors, border), 0xFFC5CDD8, 0xFF232B38},
        {"panel_highlight", offsetof(theme::Colors, panel_highlight), 0x66FFFFFF, 0x22FFFFFF},
        {"text", offsetof(theme::Colors, text), 0xFF1B222B, 0xFFD6DEE8},
        {"text_dim", offsetof(theme::Colors, text_dim), 0xFF6B7784, 0xFF7C8898},
        {"text_strong", offsetof(theme::Colors, text_strong), 0xFF000000, 0xFFFFFFFF},
        {"accent", offsetof(theme::Colors, accent), 0xFF0A84D6, 0xFF27D3FF},
        {"accent_soft", offsetof(theme::Colors, accent_soft), 0x440A84D6, 0x5527D3FF},
        {"track", offsetof(theme::Colors, track), 0xFF2A313B, 0xFF05070A},
        {"track_border", offsetof(theme::Colors, track_border), 0xFFAEB8C4, 0xFF2A3342},
        {"knob_top", offsetof(theme::Colors, knob_top), 0xFFFFFFFF, 0xFFE9EEF3},
        {"knob_bottom", offsetof(theme::Colors, knob_bottom), 0xFFB9C3CE, 0xFF8D98A6},
        {"knob_grip", offsetof(theme::Colors, knob_grip), 0xFF7A8594, 0xFF4A5462},
        {"knob_border", offsetof(theme::Colors, knob_border), 0xFF8792A0, 0xFF20262F},
        {"grid", offsetof(theme::Colors, grid), 0x14000000, 0x14FFFFFF},
        {"grid_strong", offsetof(theme::Colors, grid_strong), 0x40000000, 0x33FFFFFF},
        {"segment_off", offsetof(theme::Colors, segment_off), 0xFFE1E6ED, 0xFF141922},
        {"good", offsetof(theme::Colors, good), 0xFF12A865, 0xFF2BE38B},
        {"neutral", offsetof(theme::Colors, neutral), 0xFF9AA5B2, 0xFF4A5462},
        {"button", offsetof(theme::Colors, button), 0xFFFFFFFF, 0xFF1D2430},
        {"button_hover", offsetof(theme::Colors, button_hover), 0xFFE3EAF3, 0xFF283244},
        {"field", offsetof(theme::Colors, field), 0xFFFFFFFF, 0xFF0A0D12},
        {"warning", offsetof(theme::Colors, warning), 0xFFB8860B, 0xFFE2B93B},
        {"danger", offsetof(theme::Colors, danger), 0xFFD32F2F, 0xFFFF5A5A},
        {"scrim", offsetof(theme::Colors, scrim), 0x80000000, 0xB0000000},
    };
    static_assert(sizeof(theme::Colors) == 28 * sizeof(uint32_t), "28 roles, nothing else");
    for (size_t i = 0; i < 28; ++i) EXPECT_EQ(roles[i].offset, i * 4) << roles[i].name;
    auto role = [](const theme::Colors& c, size_t off) {
        return *reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(&c) + off);
    };
    theme::set_dark(false);
    EXPECT_FALSE(theme::dark());
    for (const Role& r : roles) EXPECT_EQ(role(theme::colors(), r.offset), r.light) << r.name;
    theme::set_dark(true);
    EXPECT_TRUE(theme::dark());
    for (const Role& r : roles) EXPECT_EQ(role(theme::colors(), r.offset), r.dark) << r.name;
}

TEST(Theme, MixBlendsEveryByteRoundingHalfAwayFromZero) {
    struct Case {
        uint32_t a, b;
        float t;
        uint32_t want;
    } cases[] = {
        {0xFF000000, 0xFFFFFFFF, 0.5f, 0xFF808080},  // 127.5 -> 128
        {0x00000000, 0xFF000000, 0.5f, 0x80000000},  // alpha too
        {0xFFFFFFFF, 0xFF000000, 0.5f, 0xFF808080},  // 255 - 127.5 = 127.5 -> 128
        {0x10203040, 0x20406080, 0.25f, 0x14283C50},
        {0xFF000000, 0xFF0A0A0A, 0.25f, 0xFF030303},  // 2.5 -> 3
        {0xFF000000, 0xFF0A0A0A, 0.24f, 0xFF020202},
        {0x12345678, 0x9ABCDEF0, 0.0f, 0x12345678},
        {0x12345678, 0x9ABCDEF0, -1.0f, 0x12345678},
        {0x12345678, 0x9ABCDEF0, 1.0f, 0x9ABCDEF0},
        {0x12345678, 0x9ABCDEF0, 2.0f, 0x9ABCDEF0},
        {0x12345678, 0x9ABCDEF0, 0.0f / 0.0f, 0x12345678},  // NaN: as 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(theme::mix(c.a, c.b, c.t), c.want) << std::hex << c.a << " " << c.b << " "
                                                     << c.t;
}

TEST(Theme, WithAlphaReplacesOnlyTheAlphaByte) {
    struct Case {
        float alpha;
        uint32_t want;
    } cases[] = {
        {0.5f, 0x800A84D6},  // 127.5 -> 128
        {1.7f, 0xFF0A84D6},  {1.0f, 0xFF0A84D6}, {0.0f, 0x000A84D6},
        {-0.3f, 0x000A84D6}, {0.2f, 0x330A84D6}, {0.0f / 0.0f, 0x000A84D6},
    };
    for (const Case& c : cases) EXPECT_EQ(theme::with_alpha(0xFF0A84D6, c.alpha), c.want) << c.alpha;
    EXPECT_EQ(theme::with_alpha(0x120A84D6, 1), 0xFF0A84D6u);
}

TEST(Theme, BarRampRunsThroughEightStops) {
    const uint32_t stops[8] = {0xFF1E5BFF, 0xFF18B4FF, 0xFF19E0C8, 0xFF3BE25A,
                               0xFFB8EC2A, 0xFFFFD21F, 0xFFFF8A1C, 0xFFFF3B3B};
    EXPECT_EQ(theme::bar_color(-1), stops[0]);
    EXPECT_EQ(theme::bar_color(0), stops[0]);
    EXPECT_EQ(theme::bar_color(1), stops[7]);
    EXPECT_EQ(theme::bar_color(5), stops[7]);
    EXPECT_EQ(theme::bar_color(0.0f / 0.0f), stops[0]);
    for (int i = 1; i < 7; ++i) EXPECT_EQ(theme::bar_color(i / 7.0f), stops[i]) << i;
    // Halfway between the fourth and fifth stops.
    EXPECT_EQ(theme::bar_color(0.5f), theme::mix(stops[3], stops[4], 0.5f));
    EXPECT_EQ(theme::bar_color(0.5f), 0xFF7AE742u);
    // Between two stops the ramp stays between them, byte by byte.
    for (int k = 0; k <= 30; ++k) {
        float t = k / 30.0f;
        uint32_t c = theme::bar_color(t);
        int i = std::min(int(t * 7), 6);
        for (int sh = 0; sh < 32; sh += 8) {
            int v = (c >> sh) & 0xFF, lo = (stops[i] >> sh) & 0xFF, hi = (stops[i + 1] >> sh) & 0xFF;
            EXPECT_GE(v, std::min(lo, hi)) << k;
            EXPECT_LE(v, std::max(lo, hi)) << k;
        }
    }
}

}  // namespace
