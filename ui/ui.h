// ui — the whole user interface apart from the window: its state, the
// per-frame update, the painting of every view and the answers to pointer
// and keyboard input.
//
// The window module owns the SDL window, the layers and the event loop and
// calls the entry points below, in this order over a run:
//     ui::init(&settings, false);
//     per pass: ui::on_frame(); if (ui::take_dirty()) { draw_base; draw_overlay }
//               compose the moving parts from bar_view(), the segment states,
//               title_view() and the layer painters (cached as textures)
//     per event: on_mouse_move / on_mouse_down / ... / on_key / on_text
//     ui::persist();
//
// Coordinates that cross this boundary are interface units of the current
// view: window coordinates divided by view_for(...).scale. Each view is
// designed for one size (view_size).
//
// Painters draw on the gfx context the caller set (gfx::set_context) and do
// nothing without one. The interface reads the audio engine only through its
// copying calls and writes the caller's Settings in place; a change is saved
// 1200 ms after the last one and once more by persist().
//
// GUI thread only; nothing here locks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dsp/eq.h"
#include "gfx/gfx.h"

struct Settings;

namespace ui {

// The keys the window passes on; every other key is ignored there. Save and
// Quit are Ctrl+S and Ctrl+Q; Enter is the main or the keypad key.
enum class Key : int {
    Escape = 0, Enter = 1, Backspace = 2,
    Tab, Space, Left, Right, Up, Down, PageUp, PageDown, Home, End, Delete,
    Save, Quit,
};

// The animated title, drawn by the window glyph by glyph from cached white
// textures tinted with title_color().
struct TitleView {
    bool visible = false;
    float x = 0, y = 0;             // top-left of the title
    float height = 0;
    float font_size = 0;
    std::vector<std::string> glyphs;  // one UTF-8 character each
    std::vector<float> offsets;       // x of each glyph from x
    std::vector<float> widths;        // advance of each glyph, >= 1
};

// The size a view is designed for, whose aspect ratio the window keeps, and
// the smallest the window may get, in window coordinates at scale 1. The
// window and the interface both read this one table.
struct ViewSize {
    int w, h, min_w, min_h;
};
constexpr ViewSize view_size(bool compact, bool collapsed) {
    return compact     ? ViewSize{420, 132, 420, 132}
           : collapsed ? ViewSize{960, 340, 480, 170}  // the sliders folded away
                       : ViewSize{960, 640, 480, 320};
}

// Window size in interface units: scale is window coordinates per unit.
struct View {
    float scale = 1, width = 0, height = 0;
};

// Where the window composes the live parts, in interface units.
struct BarView {
    gfx::Rect bars, meters, glass;
    bool compact = false;        // thin segments
    bool glass_visible = false;  // the full view's highlight over the panel
};

// Segment geometry of the bars (31 columns) or meters (2), snapped to whole
// device pixels. Row j (1 = bottom) of column i lies at
// x = i × (column + gap), y = h − j × pitch + (pitch − segment).
struct SegGeom {
    float column = 0, gap = 0, segment = 0, pitch = 0;
    int rows = 0;
};

constexpr int kBarColumns = 31;
constexpr int kMeterColumns = 2;

// ---- start-up (before the window exists) ------------------------------------

void open_settings_at_start();               // the panel opens with the window
void set_crash_report(const std::string& path);  // shows the crash note

// ---- lifecycle ----------------------------------------------------------------

// Borrows `s` for the whole run. `autostart` is the cached state of the
// login entry (the window passes false; the panel reads the real one).
void init(Settings* s, bool autostart);
// Writes the window geometry of the current view into the settings and
// saves them.
void persist();

void set_pixel_scale(float device_px_per_unit);  // <= 0 counts as 1
void reference_size(int* w, int* h);  // view_size() of the current view
// s = max(0.25, min(h / rh, w / rw)); the view is (s, w / s, h / s). Without
// settings or for a size below 1: scale 1, (w, h).
View view_for(int window_w, int window_h);

// The per-frame update: glide, caret, engine status, spectrum, meters, the
// delayed save. True while something on screen still moves.
bool on_frame();
bool take_dirty();  // whether the base layer must be repainted; clears it
// The window was hidden or minimised (false) or shows again (true). While
// nobody can see the spectrum the engine is told not to feed it.
void on_visibility(bool visible);

// ---- painting -------------------------------------------------------------------

void draw_base(int w, int h);     // the view's static picture
bool draw_overlay(int w, int h);  // status note and modal views; false: nothing

BarView bar_view();
SegGeom bar_geom(float w, float h, bool thin);
SegGeom meter_geom(float w, float h);
// Per column: lit segments counted from the bottom, and the peak-hold
// segment's index from 0 at the bottom (negative: none).
void bar_segments(int rows, int lit[kBarColumns], int peak[kBarColumns]);
void meter_segments(int rows, int lit[kMeterColumns], int peak[kMeterColumns]);
// Variant 0 unlit, 1 lit, 2 peak-hold: every segment in that one state.
void paint_bars(int variant, float w, float h, bool thin);
void paint_meters(int variant, float w, float h);
void paint_glass(float w, float h);
void paint_logo(float size);  // the built-in logo in (0, 0, size, size)
TitleView title_view();
uint32_t title_color(int index, int count, double seconds);  // colour word
// One title glyph in white, left aligned in (0, 0, w + 8, h).
void paint_glyph(const std::string& text, float font_size, float w, float h);

// ---- input (interface units) -------------------------------------------------------

void on_mouse_move(float x, float y);
void on_mouse_down(float x, float y);  // left button
void on_mouse_up();                    // left button
void on_mouse_leave();
void on_double_click(float x, float y);  // instead of the second on_mouse_down
void on_wheel(float x, float y, int steps);  // -1 one notch up, +1 down
// `shift` matters for Tab only (Shift+Tab moves the focus backwards).
void on_key(Key k, bool shift = false);
void on_text(const std::string& utf8);
// 0 arrow, 1 hand, 2 move (drags the compact window), 3 dragging a slider.
int cursor_at(float x, float y);

// ---- driven from beside the window (device curves, remote control) ---------

// The curve the sliders show, or the one they are gliding to.
eq::Curve settled_curve();
// The sliders glide to `curve` from where they are; the caller has set the
// settings' preset.
void glide_to(const eq::Curve& curve);
// The settings were changed from outside: repaint, and save a little later.
void changed();

// A file dropped on the window: a correction file becomes the selected user
// preset and the sliders glide to it; anything else shows a short note.
void on_drop_file(const std::string& path);

}  // namespace ui
