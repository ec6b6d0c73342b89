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
    0xFF1B222B, 0xFF6B7784, 0xFF000000,  // text, text_dim, text_strong
    0xFF0A84D6,                          // accent
    0x440A84D6,                          // accent_soft
    0xFF2A313B, 0xFFAEB8C4,              // track, track_border
    0xFFFFFFFF, 0xFFB9C3CE, 0xFF7A8594, 0xFF8792A0,  // knob top, bottom, grip, border
    0x14000000, 0x40000000,              // grid, grid_strong
    0xFFE1E6ED,                          // segment_off
    0xFF12A865,                          // good
    0xFF9AA5B2,                          // neutral
    0xFFFFFFFF, 0xFFE3EAF3,              // button, button_hover
    0xFFFFFFFF,                          // field
    0xFFB8860B,                          // warning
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
    0x5527D3FF,                          // accent_soft
    0xFF05070A, 0xFF2A3342,              // track, track_border
    0xFFE9EEF3, 0xFF8D98A6, 0xFF4A5462, 0xFF20262F,  // knob top, bottom, grip, border
    0x14FFFFFF, 0x33FFFFFF,              // grid, grid_strong
    0xFF141922,                          // segment_off
    0xFF2BE38B,                          // good
    0xFF4A5462,                          // neutral
    0xFF1D2430, 0xFF283244,              // button, button_hover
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
