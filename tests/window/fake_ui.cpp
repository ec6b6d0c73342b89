// The interface stand-in: every ui.h function the window calls.
#include "tests/window/fake_ui.h"

#include <algorithm>

namespace fake {

Ui& ui() {
    static Ui u;
    return u;
}

// Assigns over the same object, so a reference taken from ui() before a reset stays valid and sees
// the default values.
void reset() { ui() = Ui{}; }

}  // namespace fake

namespace ui {

using fake::ui;

void init(Settings*, bool) { ++fake::ui().inits; }
void persist() { ++fake::ui().persists; }
void set_pixel_scale(float) {}

void reference_size(int* w, int* h) {
    const ViewSize v = view_size(fake::ui().compact_ref, false);
    *w = v.w;
    *h = v.h;
}

// The smaller ratio wins, so the whole reference fits. With a reference of 960 by 640, a 1100 by
// 733 window gives min(1.1453, 1.1458) = 1.1453 and a view of about 960.4 by 640.
View view_for(int w, int h) {
    int rw = 0, rh = 0;
    reference_size(&rw, &rh);
    if (w < 1 || h < 1) return {1.0f, float(w), float(h)};
    float s = std::min(float(h) / rh, float(w) / rw);
    // Below this floor the view shrinks under the reference: a ratio of 0.1 becomes 0.25.
    if (s <= 0.25f) s = 0.25f;
    return {s, w / s, h / s};
}

bool on_frame() {
    auto& u = fake::ui();
    ++u.frames;
    // Runs before animating is read, so a hook can decide this frame's own result.
    if (u.frame_hook) u.frame_hook();
    return u.animating;
}

void on_visibility(bool v) { fake::ui().visible = v ? 1 : 0; }

// Reading clears the flag, so one set gives one true.
bool take_dirty() {
    const bool d = fake::ui().dirty;
    fake::ui().dirty = false;
    return d;
}

void draw_base(int w, int h) {
    ++fake::ui().base_paints;
    gfx::fill_rect({0, 0, float(w), float(h)}, fake::ui().base);
}

// Paints whatever it then reports, so a test can have pixels drawn and still answer that there are
// none.
bool draw_overlay(int, int) {
    auto& u = fake::ui();
    ++u.overlay_paints_n;
    gfx::fill_rect(u.overlay_rect, u.overlay);
    return u.overlay_paints;
}

BarView bar_view() {
    ++fake::ui().bar_views;
    return fake::ui().bars;
}
SegGeom bar_geom(float, float, bool) { return fake::ui().bar_geom; }
SegGeom meter_geom(float, float) { return fake::ui().meter_geom; }

// Counts go out unclamped: a negative one, or one above the rows, reaches the caller as set.
void bar_segments(int, int lit[kBarColumns], int peak[kBarColumns]) {
    std::copy(fake::ui().bar_lit, fake::ui().bar_lit + kBarColumns, lit);
    std::copy(fake::ui().bar_peak, fake::ui().bar_peak + kBarColumns, peak);
}
void meter_segments(int, int lit[kMeterColumns], int peak[kMeterColumns]) {
    std::copy(fake::ui().meter_lit, fake::ui().meter_lit + kMeterColumns, lit);
    std::copy(fake::ui().meter_peak, fake::ui().meter_peak + kMeterColumns, peak);
}

namespace {
void paint_look(uint32_t c, float w, float h) {
    if (!fake::ui().stripes) {
        gfx::fill_rect({0, 0, w, h}, c);
        return;
    }
    // Each row flips other bits of the low byte, so a copy from a wrong row shows: row 0 keeps c,
    // row 1 flips 0x25, row 7 flips 0x03 (259 & 0xFF). Alpha stays as given. The h + 1 covers a
    // fractional last row.
    for (int y = 0; y < int(h + 1); ++y) gfx::fill_rect({0, float(y), w, 1}, c ^ ((uint32_t(y) * 37u) & 0xFFu));
}
}  // namespace
void paint_bars(int v, float w, float h, bool) { paint_look(fake::ui().variant[v], w, h); }
void paint_meters(int v, float w, float h) { paint_look(fake::ui().variant[v], w, h); }
void paint_glass(float w, float h) { paint_look(fake::ui().glass, w, h); }
void paint_logo(float size) {
    ++fake::ui().logo_paints;
    gfx::fill_circle(size / 2, size / 2, size / 2, 0xFF0A84D6);
}

TitleView title_view() { return fake::ui().title; }
uint32_t title_color(int, int, double) { return fake::ui().title_rgb; }
// Records every paint, so a glyph served from the cache adds no entry.
void paint_glyph(const std::string& text, float, float w, float h) {
    fake::ui().glyphs_painted.push_back(text);
    gfx::fill_rect({0, 0, w, h}, 0xFFFFFFFF);
}

void on_mouse_move(float x, float y) {
    ++fake::ui().moves;
    fake::ui().last_x = x;
    fake::ui().last_y = y;
}
void on_mouse_down(float x, float y) {
    ++fake::ui().downs;
    fake::ui().last_x = x;
    fake::ui().last_y = y;
}
void on_mouse_up() { ++fake::ui().ups; }
void on_mouse_leave() { ++fake::ui().leaves; }
void on_double_click(float x, float y) {
    ++fake::ui().double_clicks;
    fake::ui().last_x = x;
    fake::ui().last_y = y;
}
void on_wheel(float, float, int steps) {
    ++fake::ui().wheels;
    fake::ui().last_wheel = steps;
}
// Shift+Tab is recorded as 100 + the key.
void on_key(Key k, bool shift) { fake::ui().keys.push_back(int(k) + (shift ? 100 : 0)); }
void on_text(const std::string& s) { fake::ui().text += s; }
void on_drop_file(const std::string& path) { fake::ui().drops.push_back(path); }

// The right and bottom edges are outside, so an empty body matches nothing.
int cursor_at(float x, float y) {
    const gfx::Rect& b = fake::ui().body;
    return (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h) ? 2 : 0;
}

}  // namespace ui
