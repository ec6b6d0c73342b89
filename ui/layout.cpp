// The full-view layout, the segment geometry and state of the live bars and
// meters, the layer painters the window caches as textures, and the small
// pieces every view paints with (button face, chevron, icons, ellipsis).
#include <algorithm>
#include <cmath>

#include "dsp/analyzer.h"
#include "dsp/eq.h"
#include "ui/i18n.h"
#include "ui/paint.h"
#include "ui/state.h"
#include "ui/theme.h"

namespace ui {

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlack = 0xFF000000;
constexpr float kDbRange = 66.0f;  // the level displays show -66 … 0 dB

float px() { return g_ui.px > 0 ? g_ui.px : 1.0f; }

// v device pixels, at least one, back in interface units.
double whole_px(double units, double p) { return std::max(1.0, std::round(units * p)) / p; }

}  // namespace

// ---- layout ---------------------------------------------------------------------

Layout full_layout(float W, float H, bool collapsed) {
    Layout l;
    l.full = true;
    l.W = W;
    l.H = H;
    l.logo = {18, 14, 42, 42};
    l.title = {72, 14, 300, 38};
    l.settings = {W - 60, 16, 42, 38};
    l.compact = {l.settings.x - 50, 16, 42, 38};
    l.save = {l.compact.x - 52, 16, 42, 38};
    // As wide as the longest built-in preset's label needs, modified, in
    // this language (at least 220), so the selector does not change its
    // width from one preset to the next; the title keeps its room.
    float preset_w = 220;
    int n = 0;
    const eq::Preset* list = eq::presets(&n);
    std::string modified = std::string(" · ") + i18n::T("preset_modified");
    for (int i = 0; i < n; ++i)
        preset_w = std::max(preset_w, gfx::text_width(i18n::T(list[i].id) + modified, 14, false) + 41);
    preset_w = std::min(preset_w, l.save.x - 6 - 124 - 190);
    l.preset = {l.save.x - 6 - preset_w, 16, preset_w, 38};
    l.power = {l.preset.x - 124, 16, 112, 38};

    l.spectrum = {18, 70, W - 36, collapsed ? H - 100 : 232};
    static const char* const kChannel[3] = {"channel_stereo", "channel_left", "channel_right"};
    float right = W - 32;
    for (int i = 2; i >= 0; --i) {
        float w = gfx::text_width(i18n::T(kChannel[i]), 12, true) + 22;
        l.channel[i] = {right - w, 80, w, 24};
        right -= w;
    }
    l.mute = {l.channel[0].x - 42, 80, 34, 24};
    l.bars = {34, 110, W - 118, collapsed ? H - 170 : 162};
    l.meters = {W - 66, 110, 34, l.bars.h};
    l.toggle = collapsed ? gfx::Rect{W / 2 - 34, H - 25, 68, 18} : gfx::Rect{W / 2 - 34, 303, 68, 16};
    if (collapsed) return l;  // the equaliser panel and the device row are folded away

    l.eq_panel = {18, 320, W - 36, H - 384};
    float reset_w = gfx::text_width(i18n::T("reset"), 12, true) + 24;
    l.reset = {W - 32 - reset_w, l.eq_panel.y + 10, reset_w, 24};
    l.y_top = l.eq_panel.y + 66;
    l.y_bot = l.eq_panel.y + l.eq_panel.h - 40;
    float track = l.y_bot - l.y_top;
    l.spacing = (W - 246) / 10;
    for (int i = 0; i < 10; ++i) {
        float cx = 170 + l.spacing * (i + 0.5f);
        l.slider[i] = {cx - 20, l.y_top - 12, 40, track + 24};
    }
    l.slider[10] = {86, l.y_top - 12, 40, track + 24};

    float dev_x = gfx::text_width(i18n::T("device"), 12, false) + 30;
    l.device = {dev_x, H - 50, std::min(0.45f * W, 420.0f), 36};
    l.device_label = {18, H - 50, dev_x - 18, 36};
    float st_x = l.device.x + l.device.w + 16;
    l.status = {st_x, H - 50, W - 18 - st_x, 36};
    return l;
}

float gain_to_y(const Layout& l, float gain_db) {
    float c = (l.y_top + l.y_bot) / 2, r = (l.y_bot - l.y_top) / 2;
    return c - r * std::clamp(gain_db, -eq::kMaxGain, eq::kMaxGain) / eq::kMaxGain;
}

// ---- segment geometry and state -----------------------------------------------------

SegGeom bar_geom(float w, float h, bool thin) {
    double p = px();
    SegGeom g;
    double gap = whole_px(thin ? 2 : 3, p);
    double seg = whole_px(thin ? 3 : 4, p);
    double pitch = seg + whole_px(2, p);
    g.gap = float(gap);
    g.column = float(std::floor((w - 30 * gap) / 31 * p) / p);
    g.segment = float(seg);
    g.pitch = float(pitch);
    g.rows = std::max(4, int((h + pitch - seg) / pitch));
    return g;
}

SegGeom meter_geom(float w, float h) {
    double p = px();
    SegGeom g;
    double g5 = whole_px(5, p);
    double seg = whole_px(3, p);
    double pitch = seg + whole_px(2, p);
    g.gap = float(g5);
    g.column = float(std::floor((w - g5) / 2 * p) / p);
    g.segment = float(seg);
    g.pitch = float(pitch);
    g.rows = std::max(4, int((h + pitch - seg) / pitch));
    return g;
}

namespace {

void segment_state(float level, float peak, int rows, int* lit, int* top) {
    float t = std::clamp((level - analyzer::kFloor) / kDbRange, 0.0f, 1.0f);
    *lit = int(std::round(t * rows));
    float q = (peak - analyzer::kFloor) / kDbRange;
    // A marker just above the floor would sit on the bottom row for ever
    // after silence; below 2 % it is not shown.
    if (q < 0) *top = -1;
    else if (q > 1) *top = rows - 1;
    else if (q <= 0.02f) *top = -1;
    else *top = std::min(rows - 1, int(q * rows));
}

}  // namespace

void bar_segments(int rows, int lit[kBarColumns], int peak[kBarColumns]) {
    for (int i = 0; i < kBarColumns; ++i)
        segment_state(g_ui.bal.level[i], g_ui.bal.peak[i], rows, &lit[i], &peak[i]);
}

void meter_segments(int rows, int lit[kMeterColumns], int peak[kMeterColumns]) {
    segment_state(g_ui.meter_l.level, g_ui.meter_l.peak, rows, &lit[0], &peak[0]);
    segment_state(g_ui.meter_r.level, g_ui.meter_r.peak, rows, &lit[1], &peak[1]);
}

BarView bar_view() {
    BarView v;
    // The rectangles come from the last base paint; until the view just
    // switched to has been painted, there is nothing to compose.
    if (!g_ui.settings || g_ui.layout.full != full_view()) return v;
    if (g_ui.layout.full) {
        v.bars = g_ui.layout.bars;
        v.meters = g_ui.layout.meters;
        const gfx::Rect& p = g_ui.layout.spectrum;
        v.glass = {p.x + 1, p.y + 1, p.w - 2, p.h * 0.45f};
        v.glass_visible = p.w > 0;
    } else {
        v.bars = g_ui.layout.mini_spectrum;
        v.meters = g_ui.layout.mini_meters;
        v.glass = g_ui.layout.mini_spectrum;
        v.compact = true;
    }
    return v;
}

// ---- layer painters ---------------------------------------------------------------

namespace {

uint32_t variant_color(int variant, uint32_t base) {
    if (variant == 1) return base;
    if (variant == 2) return theme::peak(base);
    return theme::unlit(base);
}

void paint_columns(const SegGeom& g, int columns, float h, int variant, bool meter) {
    for (int i = 0; i < columns; ++i) {
        float x = i * (g.column + g.gap);
        for (int j = 1; j <= g.rows; ++j) {
            uint32_t base;
            if (meter) {
                float t = g.rows > 1 ? float(j - 1) / float(g.rows - 1) : 0;
                base = t > 0.9f ? 0xFFFF3B3B : t > 0.75f ? 0xFFFFD21F : 0xFF3BE25A;
            } else {
                base = theme::bar_color(i / 30.0f);
            }
            float y = h - j * g.pitch + (g.pitch - g.segment);
            gfx::fill_rect({x, y, g.column, g.segment}, variant_color(variant, base));
        }
    }
}

}  // namespace

void paint_bars(int variant, float w, float h, bool thin) {
    if (!gfx::begin()) return;
    paint_columns(bar_geom(w, h, thin), kBarColumns, h, variant, false);
}

void paint_meters(int variant, float w, float h) {
    if (!gfx::begin()) return;
    paint_columns(meter_geom(w, h), kMeterColumns, h, variant, true);
}

void paint_glass(float w, float h) {
    uint32_t top = theme::dark() ? 0x0DFFFFFF : 0x24FFFFFF;
    gfx::fill_round_rect_vgrad({0, 0, w, h}, 10, top, 0x00FFFFFF);
}

void paint_logo(float size) { gfx::image_png(kLogoPng, kLogoPngSize, {0, 0, size, size}); }

void paint_glyph(const std::string& text, float font_size, float w, float h) {
    gfx::text({0, 0, w + 8, h}, text, font_size, kWhite, gfx::Align::Left, true, true);
}

// ---- shared pieces ---------------------------------------------------------------

std::string ellipsize(const std::string& text, float size, float max_width, bool bold) {
    if (max_width <= 0) return text;
    float w = gfx::text_width(text, size, bold);
    if (w <= max_width) return text;
    // Only names may be shortened (fit_name); any other text that has to be
    // is a layout or translation fault, noted for the tests to find.
    gfx::note_overflow(text, w, max_width);
    return gfx::ellipsize(text, size, max_width, bold);
}

std::string isolate(const std::string& name) {
    if (name.empty()) return name;
    return "\u2068" + name + "\u2069";  // FIRST STRONG ISOLATE … POP DIRECTIONAL ISOLATE
}

std::string fit_name(const std::string& lead_words, const std::string& name, const std::string& after,
                     float size, float max_width, bool bold, bool translated) {
    // In a right-to-left interface a line that holds a name reads right to
    // left even when the name is all it holds (a Latin preset or device
    // alone), so it lines up with the texts around it.
    const std::string before = (i18n::rtl() ? "\u200F" : "") + lead_words;
    std::string whole = before + isolate(name) + after;
    float w = gfx::text_width(whole, size, bold);
    if (max_width <= 0 || w <= max_width) return whole;
    if (translated) gfx::note_overflow(whole, w, max_width);
    // The words keep their room; the name takes what is left, at least
    // its first letter and the dots, or the whole line is at fault.
    float room = max_width - gfx::text_width(before + after, size, bold);
    std::string cut = room > 0 ? gfx::ellipsize(name, size, room, bold) : std::string();
    if (cut.empty() || cut == "\u2026")
        return translated ? gfx::ellipsize(whole, size, max_width, bold) : ellipsize(whole, size, max_width, bold);
    return before + isolate(cut) + after;
}

void button_face(const gfx::Rect& r, bool hover) {
    const theme::Colors& c = theme::colors();
    bool dark = theme::dark();
    uint32_t face = hover ? c.button_hover : c.button;
    gfx::fill_round_rect_vgrad(r, 8, theme::mix(face, kWhite, dark ? 0.04f : 0.0f),
                               theme::mix(face, kBlack, dark ? 0.25f : 0.05f));
    gfx::stroke_round_rect(r, 8, hover ? c.hover_edge : c.border, 1);
}

void paint_modal_card(float W, float H, const gfx::Rect& card) {
    const theme::Colors& c = theme::colors();
    constexpr float kRadius = 12;
    gfx::fill_rect({0, 0, W, H}, c.scrim);
    gfx::fill_round_rect({card.x, card.y + 6, card.w, card.h}, kRadius, 0x66000000);
    gfx::fill_round_rect_vgrad(card, kRadius, c.panel_top, c.panel_bottom);
    gfx::stroke_round_rect(card, kRadius, c.border, 1);
    gfx::line(card.x + kRadius, card.y + 1.5f, card.x + card.w - kRadius, card.y + 1.5f, c.panel_highlight, 1);
}

void chevron_down(float cx, float cy, uint32_t color) {
    const float pts[] = {cx - 4, cy - 2, cx, cy + 2, cx + 4, cy - 2};
    gfx::polyline(pts, 3, color, 1.6f);
}

void selector_content(const gfx::Rect& r, const std::string& text, uint32_t color) {
    const theme::Colors& c = theme::colors();
    const bool rtl = i18n::rtl();
    // A Latin name alone would read from the left; in a right-to-left
    // interface it starts at the right like the words around it.
    const std::string shown = rtl && !gfx::reads_rtl(text) ? "\u200F" + isolate(text) : text;
    gfx::text({rtl ? r.x + 24 : r.x + 12, r.y, r.w - 36, r.h}, shown, 14, color, gfx::Align::Left, false, true);
    chevron_down(rtl ? r.x + 16 : r.x + r.w - 16, r.y + r.h / 2, c.text_dim);
}

float pixel_center(float v) {
    float p = px();
    return (std::floor(v * p) + 0.5f) / p;
}

void power_icon(float cx, float cy, uint32_t color) {
    gfx::stroke_arc(cx, cy, 7.5f, 40, 320, color, 2.2f);
    gfx::line(cx, cy - 9, cx, cy - 1.5f, color, 2.2f);
}

void paint_mute(const gfx::Rect& r, bool hover) {
    const theme::Colors& c = theme::colors();
    bool muted = g_ui.status.muted;
    if (muted) gfx::fill_round_rect(r, 7, theme::with_alpha(c.danger, hover ? 0.95f : 0.85f));
    else {
        gfx::fill_round_rect(r, 7, hover ? c.button_hover : c.field);
        gfx::stroke_round_rect(r, 7, c.border, 1);
    }
    uint32_t ink = muted ? kWhite : hover ? c.text_strong : c.text_dim;
    // The speaker with its wave or cross spans cx - 7 … cx + 9.
    float cx = std::round(r.x + r.w / 2 - 1), cy = r.y + r.h / 2;
    gfx::fill_rect({cx - 7, cy - 2.5f, 3.5f, 5}, ink);
    gfx::fill_triangle(cx - 5, cy, cx + 1, cy - 6, cx + 1, cy + 6, ink);
    if (muted) {
        gfx::line(cx + 4, cy - 2.5f, cx + 9, cy + 2.5f, ink, 1.6f);
        gfx::line(cx + 4, cy + 2.5f, cx + 9, cy - 2.5f, ink, 1.6f);
    } else {
        gfx::stroke_arc(cx + 1.5f, cy, 5.5f, 50, 130, ink, 1.6f);
    }
}

void corner_marks(float cx, float cy, bool inward, uint32_t color) {
    // Each mark is an L of two 5-unit strokes; its corner points to the
    // centre (inward) or away from it (outward).
    for (int sx = -1; sx <= 1; sx += 2)
        for (int sy = -1; sy <= 1; sy += 2) {
            float vx = cx + sx * (inward ? 2.5f : 7.5f), vy = cy + sy * (inward ? 2.5f : 7.5f);
            float d = inward ? 5.0f : -5.0f;
            const float pts[] = {vx + sx * d, vy, vx, vy, vx, vy + sy * d};
            gfx::polyline(pts, 3, color, 1.8f);
        }
}

}  // namespace ui
