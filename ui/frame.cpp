// The interface's own state and the per-frame update: engine status, the
// spectrum and meter ballistics, the slider glide, the caret blink and the
// delayed save.
#include <algorithm>
#include <cmath>

#include <glib.h>

#include "app_identity.h"
#include "ui/state.h"
#include "ui/theme.h"
#include "window/window.h"

namespace ui {

Context g_ui;

// Every field falls back to its default, the settings pointer included, so init has to run again
// before the interface has settings to work on.
void reset() { g_ui = Context{}; }

namespace {

// Each new change moves the deadline this far ahead, so a run of quick edits ends in one write,
// 1.2 s after the last.
constexpr uint64_t kSaveDelayMs = 1200;
constexpr uint64_t kCaretMs = 530;

// The followed output is not compared here; on_frame checks it against the stored default by
// itself.
bool status_changed(const audio::Status& a, const audio::Status& b) {
    return a.state != b.state || a.processing != b.processing ||
           a.output_description != b.output_description || a.output_missing != b.output_missing ||
           a.muted != b.muted || a.select_output != b.select_output;
}

void glide_step(uint64_t now) {
    // A start later than now counts as zero, since the unsigned difference would wrap to a huge
    // time.
    const float e_ms = float(now >= g_ui.glide.start ? now - g_ui.glide.start : 0);
    // The in-between curve goes straight into the settings, so sliders and engine show the same
    // step. The end of the glide sets the save time anew.
    if (!eq::glide_at(g_ui.glide.from, g_ui.glide.to, e_ms, &g_ui.settings->curve)) {
        g_ui.glide.active = false;
        g_ui.save_at = now + kSaveDelayMs;
    }
    send_curve();
    g_ui.dirty = true;
}

void read_spectrum(float dt) {
    // The tap's newest block and its mono mix, on the stack: a frame
    // allocates nothing.
    float left[analyzer::kBlock], right[analyzer::kBlock], mono[analyzer::kBlock];
    float rate = eq::kRate;
    uint64_t serial = 0;
    // A block already seen counts like a failed tap: the bars decay instead of taking in the same
    // samples twice.
    if (audio::tap(left, right, analyzer::kBlock, &rate, &serial) && serial != g_ui.tap_serial) {
        g_ui.tap_serial = serial;
        int ch = g_ui.settings ? g_ui.settings->channel : 0;
        for (int i = 0; i < analyzer::kBlock; ++i)
            mono[i] = ch == 1 ? left[i] : ch == 2 ? right[i] : (left[i] + right[i]) * 0.5f;
        float bars[analyzer::kBars];
        analyzer::compute(mono, rate, bars);
        g_ui.bal.update(bars, dt);
    } else {
        g_ui.bal.decay(dt);
    }
    float l = 0, r = 0;
    audio::take_peaks(&l, &r);
    g_ui.meter_l.update(analyzer::to_db(l), dt);
    g_ui.meter_r.update(analyzer::to_db(r), dt);
}

// The peaks decide, not the levels: while one stands above the floor, on_frame keeps reporting
// movement.
bool still_moving() {
    if (g_ui.meter_l.peak > analyzer::kFloor || g_ui.meter_r.peak > analyzer::kFloor) return true;
    for (int i = 0; i < analyzer::kBars; ++i)
        if (g_ui.bal.peak[i] > analyzer::kFloor) return true;
    return false;
}

}  // namespace

// ---- seams ---------------------------------------------------------------------

void schedule_save() { g_ui.save_at = platform::ticks_ms() + kSaveDelayMs; }
void mark_dirty() { g_ui.dirty = true; }
bool full_view() { return g_ui.settings && !g_ui.settings->compact; }

void send_curve() {
    if (g_ui.settings) audio::set_curve(g_ui.settings->curve);
}

// The start is the curve as it stands, even in the middle of another glide, so a new target causes
// no jump. Saving is left to the caller, as in glide_to.
void start_glide(const eq::Curve& to) {
    if (!g_ui.settings) return;
    g_ui.glide.active = true;
    g_ui.glide.from = g_ui.settings->curve;
    g_ui.glide.to = to;
    g_ui.glide.start = platform::ticks_ms();
    g_ui.dirty = true;
}

// The sliders stay where the glide had brought them; the target is not applied.
void stop_glide() { g_ui.glide.active = false; }

// During a glide the settings hold an in-between curve, so the target is returned instead.
eq::Curve settled_curve() {
    if (g_ui.glide.active) return g_ui.glide.to;
    return g_ui.settings ? g_ui.settings->curve : eq::Curve{};
}

void glide_to(const eq::Curve& curve) {
    start_glide(curve);
    schedule_save();
}

void changed() {
    mark_dirty();
    schedule_save();
}

// A new base puts the blink at phase zero, so the caret stays visible for a full 530 ms from here.
void restart_caret() {
    g_ui.caret_base = platform::ticks_ms();
    g_ui.caret_on = true;
}

// ---- lifecycle -------------------------------------------------------------------

void init(Settings* s, bool autostart_on) {
    g_ui.settings = s;
    g_ui.autostart = autostart_on;
    g_ui.last_frame = platform::ticks_ms();
    g_ui.dirty = true;
    if (g_ui.settings_at_start) open_settings_panel();  // reads the login entry too
}

// Size and position go to the fields of the view now in use; the other view keeps its own.
void persist() {
    if (!g_ui.settings) return;
    int x = -1, y = -1;
    platform::window_pos(&x, &y);
    bool compact = g_ui.settings->compact;
    int w = compact ? g_ui.settings->mini_w : g_ui.settings->win_w;
    int h = compact ? g_ui.settings->mini_h : g_ui.settings->win_h;
    platform::window_size(&w, &h);  // untouched without a window
    (compact ? g_ui.settings->mini_w : g_ui.settings->win_w) = w;
    (compact ? g_ui.settings->mini_h : g_ui.settings->win_h) = h;
    // One coordinate of zero or more is enough: x = -8, y = 40 is stored, while -1, -1 leaves the
    // old position.
    if (x >= 0 || y >= 0) {
        (compact ? g_ui.settings->mini_x : g_ui.settings->win_x) = x;
        (compact ? g_ui.settings->mini_y : g_ui.settings->win_y) = y;
    }
    settings::save(*g_ui.settings);
}

void set_pixel_scale(float px) { g_ui.px = px > 0 ? px : 1.0f; }

void reference_size(int* w, int* h) {
    const Settings* s = g_ui.settings;
    const ViewSize v = view_size(s && s->compact, s && s->collapsed);
    if (w) *w = v.w;
    if (h) *h = v.h;
}

View view_for(int w, int h) {
    View v;
    if (!g_ui.settings || w < 1 || h < 1) {
        v.width = float(w);
        v.height = float(h);
        return v;
    }
    int rw, rh;
    reference_size(&rw, &rh);
    // The tighter side sets the scale. With a reference of 800 by 600, a window of 1600 by 900
    // gives 1.5 and a view about 1067 by 600.
    float s = std::min(float(h) / float(rh), float(w) / float(rw));
    if (!(s > 0.25f)) s = 0.25f;
    v.scale = s;
    v.width = float(w) / s;
    v.height = float(h) / s;
    return v;
}

// ---- per frame -------------------------------------------------------------------

void on_visibility(bool visible) { audio::set_spectrum_wanted(visible); }

bool on_frame() {
    uint64_t now = platform::ticks_ms();
    float dt = now > g_ui.last_frame ? float(now - g_ui.last_frame) / 1000.0f : 0.0f;
    // After a stall of 3 s the meters still advance by only 0.2 s.
    dt = std::min(dt, 0.2f);
    g_ui.last_frame = now;
    // Read before the step, so the frame that ends the glide still counts as moving.
    bool gliding = g_ui.glide.active;

    if (gliding && g_ui.settings) glide_step(now);

    if (g_ui.save.open) {
        uint64_t phase = now >= g_ui.caret_base ? now - g_ui.caret_base : 0;
        // Even phases show the caret: 0 to 529 ms on, 530 to 1059 off, then on again.
        bool on = (phase / kCaretMs) % 2 == 0;
        if (on != g_ui.caret_on) {
            g_ui.caret_on = on;
            g_ui.dirty = true;
        }
    }

    audio::Status st = audio::status();
    bool changed = status_changed(st, g_ui.status);
    g_ui.status = std::move(st);
    if (g_ui.settings && !g_ui.status.follow.empty() && g_ui.status.follow != g_ui.settings->last_default) {
        g_ui.settings->last_default = g_ui.status.follow;
        audio::set_restore_hint(g_ui.settings->last_default);
        g_ui.save_at = now + kSaveDelayMs;
    }

    read_spectrum(dt);

    if (changed) g_ui.dirty = true;
    if (drop_note_tick(now)) g_ui.dirty = true;
    if (input_tick(now)) g_ui.dirty = true;

    // Zero means no save is waiting. This runs after the glide step, so the curve written is this
    // frame's.
    if (g_ui.save_at != 0 && g_ui.save_at <= now) {
        g_ui.save_at = 0;
        persist();
    }
    return gliding || still_moving();
}

// Reading clears the flag, so a second call sees false until something marks it again.
bool take_dirty() {
    bool d = g_ui.dirty;
    g_ui.dirty = false;
    return d;
}

// ---- title -------------------------------------------------------------------------

TitleView title_view() {
    // The window asks every frame; the text and its font never change, so the
    // glyph metrics are measured once (as soon as text can be measured).
    TitleView& cached = g_ui.title;
    TitleView t;
    if (!full_view() || !(g_ui.layout.title.w > 0)) return t;
    if (cached.glyphs.empty()) {
        static const std::string kTitle = TESSALY_NAME;
        constexpr float kSize = 20;
        // Nothing is cached while text measures as zero, so a later call tries again.
        if (gfx::text_width(kTitle, kSize, true) <= 0) return t;
        cached.visible = true;
        cached.x = 72;
        cached.y = 14;
        cached.height = 38;
        cached.font_size = kSize;
        for (size_t i = 0; i < kTitle.size();) {
            size_t n = size_t(g_utf8_next_char(kTitle.c_str() + i) - (kTitle.c_str() + i));
            // Widths are differences of prefix widths, which keeps the spacing between neighbours:
            // prefixes of 30 and 42 give offset 30 and width 12.
            float before = gfx::text_width(kTitle.substr(0, i), kSize, true);
            float through = gfx::text_width(kTitle.substr(0, i + n), kSize, true);
            cached.glyphs.push_back(kTitle.substr(i, n));
            cached.offsets.push_back(before);
            cached.widths.push_back(std::max(1.0f, through - before));
            i += n;
        }
    }
    return cached;
}

uint32_t title_color(int index, int count, double seconds) {
    // The phase repeats every 5 s, and folding it lets the ramp run back without a jump. The last
    // of five glyphs at 0 s has f = 0.6, so pos = 0.8. The max avoids dividing by zero for a
    // single glyph.
    double p = double(index) / double(std::max(count - 1, 1)) * 0.6 - seconds / 5.0;
    double f = p - std::floor(p);
    double pos = f < 0.5 ? 2 * f : 2 - 2 * f;
    // The ramp's colours, as far towards the palette's far end as the
    // window's background needs for 3:1 (yellow on the light one).
    const theme::Colors& pal = theme::colors();
    const uint32_t beneath[] = {pal.bg_top, pal.bg_bottom};
    return theme::readable(theme::bar_color(float(pos)), beneath, 2, 3.0);
}

}  // namespace ui
