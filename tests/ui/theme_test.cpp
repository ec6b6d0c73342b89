// Palettes, blending and the bar ramp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/theme.h"
#include "ui/ui.h"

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

// The palette as the list of its colour words (every field is one).
constexpr size_t kRoles = sizeof(theme::Colors) / sizeof(uint32_t);
static_assert(sizeof(theme::Colors) == kRoles * sizeof(uint32_t), "a palette holds colour words only");

const uint32_t* words(const theme::Colors& c) { return reinterpret_cast<const uint32_t*>(&c); }

// Runs `check` with the light palette active, then with the dark one.
template <typename F>
void in_both_themes(F check) {
    for (bool dark : {false, true}) {
        theme::set_dark(dark);
        SCOPED_TRACE(dark ? "dark" : "light");
        check(theme::colors());
    }
    theme::set_dark(true);
}

TEST(Theme, BothPalettesDefineEveryRole) {
    // A role left out of a palette's initialiser would be 0: invisible.
    static_assert(kRoles >= 28, "at least the roles the views are painted with");
    in_both_themes([](const theme::Colors& c) {
        for (size_t i = 0; i < kRoles; ++i) EXPECT_NE(words(c)[i] >> 24, 0u) << "role " << i;
    });
    theme::set_dark(false);
    const theme::Colors light = theme::colors();
    theme::set_dark(true);
    const theme::Colors& dark = theme::colors();
    EXPECT_NE(&light, &dark);
    // The palettes are each other's opposites where it shows: every opaque
    // surface and text differs.
    for (uint32_t theme::Colors::*role : {&theme::Colors::bg_top, &theme::Colors::panel_top,
                                          &theme::Colors::text, &theme::Colors::accent_text,
                                          &theme::Colors::button, &theme::Colors::field})
        EXPECT_NE(light.*role, dark.*role);
}

TEST(Theme, ContrastIsTheWcagRatio) {
    EXPECT_DOUBLE_EQ(theme::contrast(0xFFFFFFFF, 0xFF000000), 21.0);
    EXPECT_DOUBLE_EQ(theme::contrast(0xFF000000, 0xFFFFFFFF), 21.0);  // either order
    EXPECT_DOUBLE_EQ(theme::contrast(0xFF123456, 0xFF123456), 1.0);
    EXPECT_NEAR(theme::contrast(0xFF777777, 0xFFFFFFFF), 4.48, 0.01);  // the classic near miss
    EXPECT_NEAR(theme::contrast(0xFF767676, 0xFFFFFFFF), 4.54, 0.01);
    EXPECT_NEAR(theme::contrast(0xFFFF0000, 0xFFFFFFFF), 4.00, 0.01);
    EXPECT_DOUBLE_EQ(theme::contrast(0x00FFFFFF, 0xFF000000), 21.0);  // alpha is not looked at
}

TEST(Theme, ReadableMovesOnlyAsFarAsNeeded) {
    const uint32_t white[] = {0xFFFFFFFF};
    theme::set_dark(false);
    EXPECT_EQ(theme::readable(0xFF000000, white, 1, 4.5), 0xFF000000u);  // already enough
    uint32_t y = theme::readable(0xFFFFD21F, white, 1, 3.0);               // yellow on white
    EXPECT_GE(theme::contrast(y, 0xFFFFFFFF), 3.0);
    EXPECT_LT(theme::contrast(y, 0xFFFFFFFF), 3.6) << "not much darker than it has to be";
    theme::set_dark(true);
    const uint32_t black[] = {0xFF000000};
    uint32_t b = theme::readable(0xFF101060, black, 1, 3.0);
    EXPECT_GE(theme::contrast(b, 0xFF000000), 3.0);
    EXPECT_GT(b & 0xFF, 0x60u) << "lighter on the dark palette";
}

// Every pair of a colour and what lies beneath it on screen, from the palette.
TEST(Theme, TextsMarkersAndTitleStandOutInBothThemes) {
    struct Pair {
        std::string what;
        uint32_t fg;
        std::vector<uint32_t> beneath;
        double min;
    };
    in_both_themes([](const theme::Colors& c) {
        const std::vector<uint32_t> panels = {c.panel_top, c.panel_bottom};
        const std::vector<uint32_t> window = {c.bg_top, c.bg_bottom};
        std::vector<Pair> pairs = {
            // Filled accent controls: save, close, send report, the chosen
            // channel and appearance; also under the pointer.
            {"text on accent", c.accent_text, {c.accent, theme::accent_hover()}, 4.5},
            {"text", c.text, {c.panel_top, c.panel_bottom, c.bg_top, c.bg_bottom, c.button, c.field}, 4.5},
            {"dim text on panels", c.text_dim, panels, 4.5},
            {"dim text on the window", c.text_dim, window, 4.5},
            {"links", c.accent, panels, 4.5},
            {"warnings in panels", c.warning, panels, 4.5},
            {"strong text", c.text_strong, {c.panel_top, c.panel_bottom, c.button_hover}, 7},
            // The keyboard's ring stands 3 units out from its control, on
            // the window (top bar, bottom row), a panel or a modal card.
            {"focus ring", c.focus, {c.bg_top, c.bg_bottom, c.panel_top, c.panel_bottom, c.button, c.field}, 3},
            // Under the pointer a control's outline is a visible step from
            // its resting one, and no more.
            {"hover outline", c.hover_edge, {c.border}, 1.3},
        };
        // Peak markers of every bar column and every meter colour, against
        // their own unlit segment and the panel around them.
        for (int i = 0; i <= 30; ++i) {
            uint32_t base = theme::bar_color(i / 30.0f);
            pairs.push_back({"peak of bar " + std::to_string(i), theme::peak(base),
                             {theme::unlit(base), c.panel_top, c.panel_bottom}, 3});
        }
        for (uint32_t base : {0xFF3BE25Au, 0xFFFFD21Fu, 0xFFFF3B3Bu})
            pairs.push_back({"peak of a meter", theme::peak(base), {theme::unlit(base), c.panel_top, c.panel_bottom}, 3});
        // The animated title, over the window background, all the way round
        // its colour cycle.
        for (int i = 0; i < 7; ++i)
            for (int k = 0; k < 50; ++k)
                pairs.push_back({"title glyph " + std::to_string(i) + " at " + std::to_string(k / 10.0) + " s",
                                 ui::title_color(i, 7, k / 10.0), window, 3});
        for (const Pair& p : pairs)
            for (uint32_t under : p.beneath)
                EXPECT_GE(theme::contrast(p.fg, under), p.min)
                    << p.what << ": " << std::hex << p.fg << " on " << under;
    });
}

// The ring of the keyboard's focus and the outline under the pointer must
// not be taken for each other: the ring stands out from every surface
// clearly more than the hover outline does, and the two differ in colour.
TEST(Theme, FocusRingIsClearlyNotTheHoverOutline) {
    in_both_themes([](const theme::Colors& c) {
        for (uint32_t under : {c.bg_top, c.bg_bottom, c.panel_top, c.panel_bottom, c.button, c.button_hover}) {
            EXPECT_GE(theme::contrast(c.focus, under), theme::contrast(c.hover_edge, under) + 1.5)
                << std::hex << "on " << under;
            EXPECT_LT(theme::contrast(c.hover_edge, under), 3.0) << std::hex << "hover stays quiet on " << under;
        }
        EXPECT_GE(theme::contrast(c.focus, c.hover_edge), 2.0);
        // And no accent tint in the hover outline: it is as grey as the
        // resting outline (the spread of its channels is the border's).
        auto spread = [](uint32_t v) {
            const int r = v >> 16 & 0xFF, g = v >> 8 & 0xFF, b = v & 0xFF;
            return std::max({r, g, b}) - std::min({r, g, b});
        };
        EXPECT_LE(std::abs(spread(c.hover_edge) - spread(c.border)), 24) << std::hex << c.hover_edge;
    });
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
