// theme — palettes, blending and the bar ramp.
#include "ui/theme.h"

#include <cmath>

namespace theme {
namespace {

constexpr Colors kLight = {
    0xFFEEF1F5, 0xFFD9DEE6,              // bg_top, bg_bottom
    0xFFFFFFFF, 0xFFE8ECF1,              // panel_top, panel_bottom
    0xFFC5CDD8,                          // border
    0x66FFFFFF,                          // panel_highlight
    0xFF1B222B, 0xFF56616E, 0xFF000000,  // text, text_dim, text_strong
    0xFF0969B0,                          // accent: white on it 5.7:1, on the panels 4.8:1
    0xFFFFFFFF,                          // accent_text
    0xFF2A313B, 0xFFAEB8C4,              // track, track_border
    0xFFFFFFFF, 0xFFB9C3CE, 0xFF7A8594, 0xFF8792A0,  // knob top, bottom, grip, border
    0x14000000, 0x40000000,              // grid, grid_strong
    0xFFE1E6ED,                          // segment_off
    0xFF12A865,                          // good
    0xFF9AA5B2,                          // neutral
    0xFFFFFFFF, 0xFFE3EAF3,              // button, button_hover
    0xFF9AA6B4,                          // hover_edge
    0xFF0969B0,                          // focus: the accent, 4.2:1 or more on the window and panels
    0xFFFFFFFF,                          // field
    0xFF876300,                          // warning: also a text colour
    0xFFD32F2F,                          // danger
    0x80000000,                          // scrim
};

constexpr Colors kDark = {
    0xFF0E1117, 0xFF06080C,              // bg_top, bg_bottom
    0xFF161B24, 0xFF0B0E14,              // panel_top, panel_bottom
    0xFF232B38,                          // border
    0x22FFFFFF,                          // panel_highlight
    0xFFD6DEE8, 0xFF7C8898, 0xFFFFFFFF,  // text, text_dim, text_strong
    0xFF27D3FF,                          // accent
    0xFF05070A,                          // accent_text: dark on the bright cyan, 11:1
    0xFF05070A, 0xFF2A3342,              // track, track_border
    0xFFE9EEF3, 0xFF8D98A6, 0xFF4A5462, 0xFF20262F,  // knob top, bottom, grip, border
    0x14FFFFFF, 0x33FFFFFF,              // grid, grid_strong
    0xFF141922,                          // segment_off
    0xFF2BE38B,                          // good
    0xFF4A5462,                          // neutral
    0xFF1D2430, 0xFF283244,              // button, button_hover
    0xFF465266,                          // hover_edge
    0xFF27D3FF,                          // focus: the accent
    0xFF0A0D12,                          // field
    0xFFE2B93B,                          // warning
    0xFFFF5A5A,                          // danger
    0xB0000000,                          // scrim
};

constexpr uint32_t kStops[8] = {
    0xFF1E5BFF, 0xFF18B4FF, 0xFF19E0C8, 0xFF3BE25A,
    0xFFB8EC2A, 0xFFFFD21F, 0xFFFF8A1C, 0xFFFF3B3B,
};

bool g_dark = true;

}  // namespace

const Colors& colors() { return g_dark ? kDark : kLight; }
void set_dark(bool dark) { g_dark = dark; }
bool dark() { return g_dark; }

uint32_t mix(uint32_t a, uint32_t b, float t) {
    // NaN counts as 0, so a bad factor can never reach the integer casts.
    if (!(t > 0)) return a;
    if (t >= 1) return b;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        float x = float((a >> shift) & 0xFF), y = float((b >> shift) & 0xFF);
        long v = std::lround(x + (y - x) * t);  // half away from zero
        out |= uint32_t(v < 0 ? 0 : v > 255 ? 255 : v) << shift;
    }
    return out;
}

uint32_t with_alpha(uint32_t c, float alpha) {
    float a = alpha > 0 ? (alpha < 1 ? alpha : 1) : 0;  // NaN gives 0
    return (c & 0x00FFFFFF) | uint32_t(std::lround(255 * a)) << 24;
}

namespace {

double linear(uint32_t c, int shift) {
    double v = double((c >> shift) & 0xFF) / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double luminance(uint32_t c) {
    return 0.2126 * linear(c, 16) + 0.7152 * linear(c, 8) + 0.0722 * linear(c, 0);
}

}  // namespace

double contrast(uint32_t a, uint32_t b) {
    double la = luminance(a), lb = luminance(b);
    return la > lb ? (la + 0.05) / (lb + 0.05) : (lb + 0.05) / (la + 0.05);
}

uint32_t readable(uint32_t c, const uint32_t* beneath, int n, double ratio) {
    const uint32_t far = g_dark ? 0xFFFFFFFF : 0xFF000000;
    for (int step = 0; step <= 20; ++step) {
        uint32_t m = mix(c, far, step / 20.0f);
        bool ok = true;
        for (int i = 0; i < n && ok; ++i) ok = contrast(m, beneath[i]) >= ratio;
        if (ok) return m;
    }
    return far;
}

uint32_t accent_hover() {
    const Colors& c = colors();
    return mix(c.accent, c.text_strong, 0.12f);
}

uint32_t unlit(uint32_t base) { return mix(colors().segment_off, base, g_dark ? 0.1f : 0.2f); }

uint32_t peak(uint32_t base) {
    const Colors& c = colors();
    // Lighter than the lit colour on the dark panel; on the light panel a
    // lighter marker would vanish, so it is darkened until it stands out.
    uint32_t start = g_dark ? mix(base, 0xFFFFFFFF, 0.45f) : base;
    const uint32_t beneath[] = {unlit(base), c.panel_top, c.panel_bottom};
    return readable(start, beneath, 3, 3.0);
}

uint32_t bar_color(float t) {
    if (!(t > 0)) return kStops[0];
    if (t >= 1) return kStops[7];
    float s = t * 7;
    int i = int(s);
    float f = s - float(i);
    if (f <= 0) return kStops[i];
    return mix(kStops[i], kStops[i + 1], f);
}

}  // namespace theme
