// theme — the two colour palettes and the colour arithmetic of the views.
//
// Colours are gfx colour words, 0xAARRGGBB with straight alpha. Views pick
// colours only by role, through colors(), and ask again on every paint, so a
// switch of palette shows on the next frame. GUI thread only.
#pragma once
#include <cstdint>

namespace theme {

struct Colors {
    uint32_t bg_top, bg_bottom;        // window background gradient
    uint32_t panel_top, panel_bottom;  // panels, popups, dialogs
    uint32_t border;                   // outlines, separators
    uint32_t panel_highlight;          // light line along a panel's top inside edge
    uint32_t text, text_dim, text_strong;  // primary; secondary; hovered or on
    uint32_t accent;                   // response curve, selection, links
    uint32_t accent_text;              // text and icons on a filled accent control
    uint32_t track, track_border;      // slider track
    uint32_t knob_top, knob_bottom, knob_grip, knob_border;  // slider knob
    uint32_t grid, grid_strong;        // faint grid; 0 dB line and ticks
    uint32_t segment_off;              // unlit bar and meter segments
    uint32_t good;                     // running: power on, active status dot
    uint32_t neutral;                  // bypassed status dot
    uint32_t button, button_hover;     // button faces
    uint32_t hover_edge;               // outline of a control under the pointer: a quiet step from border
    uint32_t focus;                    // the keyboard focus ring: 3:1 on every surface, unlike hover_edge
    uint32_t field;                    // text fields, segmented controls
    uint32_t warning;                  // needs attention
    uint32_t danger;                   // errors, destructive actions
    uint32_t scrim;                    // dims what lies behind a modal
};

const Colors& colors();  // the active palette; dark until set_dark(false)
void set_dark(bool dark);
bool dark();

// a blended towards b by t, each byte (alpha too) rounded half away from
// zero; t <= 0 gives a, t >= 1 gives b.
uint32_t mix(uint32_t a, uint32_t b, float t);
// c with its alpha byte replaced by round(255 × alpha), alpha clamped to 0..1.
uint32_t with_alpha(uint32_t c, float alpha);
// The WCAG contrast ratio of two opaque colours (1 … 21; alpha ignored):
// (L1 + 0.05) / (L2 + 0.05) of their relative luminances, lighter first.
double contrast(uint32_t a, uint32_t b);
// `c` moved towards the palette's far end (white on the dark palette, black
// on the light one) just far enough to reach `ratio` against every one of
// the `n` colours beneath it.
uint32_t readable(uint32_t c, const uint32_t* beneath, int n, double ratio);
// The hover fill of an accent control: a step further from the background,
// so its accent_text gains contrast.
uint32_t accent_hover();
// An unlit and a peak-hold segment of a bar or meter of colour `base`. The
// peak stands at least 3:1 against its unlit segment and the panel.
uint32_t unlit(uint32_t base);
uint32_t peak(uint32_t base);

// The ramp of the spectrum bars, t = 0 (quiet: blue) … 1 (loud: red), through
// eight evenly spaced stops: blue, sky blue, cyan-teal, green, lime, yellow,
// orange, red.
uint32_t bar_color(float t);

}  // namespace theme
