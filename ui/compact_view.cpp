// The compact view's base layer: a strip with the power button, the title
// and preset, the window buttons and the frame of the live spectrum. The
// switching between the views is in input.cpp.
#include <cmath>

#include "app_identity.h"
#include "ui/i18n.h"
#include "ui/paint.h"
#include "ui/state.h"
#include "ui/theme.h"
#include "window/window.h"

namespace ui {
namespace {

using gfx::Align;
using gfx::Rect;

constexpr uint32_t kWhite = 0xFFFFFFFF;

// The strip has no system frame: it brings its own close button and moves
// by its body.
void compact_layout(float W, float H) {
    g_ui.layout = Layout{};
    g_ui.layout.full = false;
    g_ui.layout.W = W;
    g_ui.layout.H = H;
    g_ui.layout.mini_logo = {12, 9, 18, 18};
    g_ui.layout.mini_close = {W - 36, 6, 30, 24};
    g_ui.layout.mini_expand = {g_ui.layout.mini_close.x - 30, 6, 30, 24};
    g_ui.layout.mini_mute = {g_ui.layout.mini_expand.x - 6 - 30, 6, 30, 24};
    g_ui.layout.mini_power = {10, 42, 44, 44};
    // As tall as the spectrum, so both stand on one baseline.
    g_ui.layout.mini_meters = {W - 34, 36, 22, H - 48};
    g_ui.layout.mini_spectrum = {66, 36, g_ui.layout.mini_meters.x - 10 - 66, H - 48};
}

}  // namespace

void draw_compact(float W, float H) {
    const theme::Colors& c = theme::colors();
    compact_layout(W, H);
    bool on = g_ui.settings->active;

    gfx::fill_rect_vgrad({0, 0, W, H}, c.panel_top, c.panel_bottom);
    gfx::stroke_round_rect({0, 0, W, H}, 0, on ? theme::with_alpha(c.accent, 0.45f) : c.border, 1);
    gfx::image_png(kLogoPng, kLogoPngSize, g_ui.layout.mini_logo);

    Rect title = {36, 6, g_ui.layout.mini_mute.x - 8 - 36, 24};
    std::string name, after;
    bool translated = false;
    preset_label_parts(&name, &after, &translated);
    // The product's name goes first when the preset needs the room: the
    // logo beside it still says whose strip this is.
    std::string product = (i18n::rtl() ? "\u200F" : "") + isolate(TESSALY_NAME) + "  ·  ";  // see fit_name
    std::string line = product + isolate(name) + after;
    if (gfx::text_width(line, 14, true) > title.w) line = fit_name("", name, after, 14, title.w, true, translated);
    gfx::text(title, line, 14, c.text_dim, Align::Left, true, true);

    {
        // Grip lines under the power button: the body moves the window.
        uint32_t grip = g_ui.hover == kMiniBody ? c.text : c.text_dim;
        float gx = g_ui.layout.mini_power.x + g_ui.layout.mini_power.w / 2;
        for (int k = 0; k < 3; ++k) {
            float y = pixel_center(H - 26 + 4 * k);
            gfx::line(gx - 8, y, gx + 8, y, theme::with_alpha(grip, 0.7f), 1);
        }
        const Rect& x = g_ui.layout.mini_close;
        bool hov = g_ui.hover == kMiniClose;
        if (hov) gfx::fill_round_rect(x, 6, c.danger);
        uint32_t ink = hov ? kWhite : c.text_dim;
        float cx = x.x + x.w / 2, cy = x.y + x.h / 2;
        gfx::line(cx - 4.5f, cy - 4.5f, cx + 4.5f, cy + 4.5f, ink, 1.6f);
        gfx::line(cx - 4.5f, cy + 4.5f, cx + 4.5f, cy - 4.5f, ink, 1.6f);
    }

    paint_mute(g_ui.layout.mini_mute, g_ui.hover == kMute);

    const Rect& e = g_ui.layout.mini_expand;
    bool hov = g_ui.hover == kExpand;
    if (hov) gfx::fill_round_rect(e, 6, c.button_hover);
    corner_marks(e.x + e.w / 2, e.y + e.h / 2, false, hov ? c.text_strong : c.text_dim);

    // Round power button in the face of the full view's buttons.
    const Rect& p = g_ui.layout.mini_power;
    hov = g_ui.hover == kMiniPower;
    float r = p.w / 2, cx = p.x + r, cy = p.y + p.h / 2;
    uint32_t face = hov ? c.button_hover : c.button;
    bool dark = theme::dark();
    gfx::fill_round_rect_vgrad(p, r, theme::mix(face, kWhite, dark ? 0.04f : 0.0f),
                               theme::mix(face, 0xFF000000, dark ? 0.25f : 0.05f));
    if (on) gfx::fill_circle(cx, cy, r - 4, theme::with_alpha(c.good, 0.18f));
    uint32_t ring = on ? theme::with_alpha(c.good, 0.7f)
                       : hov ? c.hover_edge : c.border;
    gfx::stroke_round_rect(p, r, ring, on ? 1.5f : 1);
    power_icon(cx, cy + 1, on ? c.good : c.text_dim);
}

}  // namespace ui
