// A stand-in for the interface (ui.h) for the window tests: it paints flat
// colours the tests can recognise in read-back pixels, reports fixed bar and
// meter states, and counts the calls the window makes.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace fake {

struct Ui {
    // What the painters draw (colour words, straight alpha).
    uint32_t base = 0xFF204060;
    bool overlay_paints = false;   // draw_overlay's result
    uint32_t overlay = 0x80FF0000;
    gfx::Rect overlay_rect{0, 0, 0, 0};
    uint32_t variant[3] = {0xFF303030, 0xFF00C000, 0xFFFFD000};  // unlit, lit, peak
    uint32_t glass = 0x40FFFFFF;
    uint32_t title_rgb = 0xFF10E0F0;
    // The looks and the glass in rows one unit high of changing colour, so
    // that a copy taken from the wrong rows shows in the pixels.
    bool stripes = false;

    ui::BarView bars;
    ui::SegGeom bar_geom, meter_geom;
    int bar_lit[ui::kBarColumns] = {}, bar_peak[ui::kBarColumns] = {};
    int meter_lit[ui::kMeterColumns] = {}, meter_peak[ui::kMeterColumns] = {};
    ui::TitleView title;

    bool compact_ref = false;   // reference_size answers 420 × 132
    bool dirty = true;          // take_dirty's next answer (then false)
    bool animating = false;     // on_frame's answer
    gfx::Rect body{0, 0, 0, 0};  // cursor_at answers 2 (move) inside
    std::function<void()> frame_hook;  // run at the start of every on_frame

    // Counters.
    int inits = 0, frames = 0, base_paints = 0, overlay_paints_n = 0, bar_views = 0;
    int downs = 0, ups = 0, double_clicks = 0, moves = 0, leaves = 0, wheels = 0, persists = 0;
    int logo_paints = 0;
    int visible = -1;  // what on_visibility said last (-1: nothing yet)
    std::vector<int> keys;
    std::string text;
    std::vector<std::string> drops;  // on_drop_file paths
    std::vector<std::string> glyphs_painted;
    float last_x = 0, last_y = 0;
    int last_wheel = 0;
};

Ui& ui();     // the one instance
void reset();  // back to the defaults above

}  // namespace fake
