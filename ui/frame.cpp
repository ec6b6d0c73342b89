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

Settings* S = nullptr;
bool g_dirty = true;
uint64_t g_save_at = 0;
float g_px = 1.0f;
audio::Status g_status;
analyzer::Ballistics g_bal;
analyzer::PeakMeter g_meter_l, g_meter_r;
Glide g_glide;
bool g_caret_on = true;

namespace {

constexpr uint64_t kSaveDelayMs = 1200;
constexpr uint64_t kCaretMs = 530;

uint64_t g_last_frame = 0;
uint64_t g_caret_base = 0;  // typing restarts the blink with the caret on

// The tap's newest block and its mono mix; static so a frame allocates nothing.
float g_left[analyzer::kBlock];
float g_right[analyzer::kBlock];
float g_mono[analyzer::kBlock];
uint64_t g_serial = 0;

bool status_changed(const audio::Status& a, const audio::Status& b) {
    return a.state != b.state || a.processing != b.processing ||
           a.output_description != b.output_description || a.output_missing != b.output_missing ||
           a.muted != b.muted || a.select_output != b.select_output;
}

void glide_step(uint64_t now) {
    const float e_ms = float(now >= g_glide.start ? now - g_glide.start : 0);
    if (!eq::glide_at(g_glide.from, g_glide.to, e_ms, &S->curve)) {
        g_glide.active = false;
        g_save_at = now + kSaveDelayMs;
    }
    send_curve();
    g_dirty = true;
}

void read_spectrum(float dt) {
    float rate = eq::kRate;
    uint64_t serial = 0;
    if (audio::tap(g_left, g_right, analyzer::kBlock, &rate, &serial) && serial != g_serial) {
        g_serial = serial;
        int ch = S ? S->channel : 0;
        for (int i = 0; i < analyzer::kBlock; ++i)
            g_mono[i] = ch == 1 ? g_left[i] : ch == 2 ? g_right[i] : (g_left[i] + g_right[i]) * 0.5f;
        float bars[analyzer::kBars];
        analyzer::compute(g_mono, rate, bars);
        g_bal.update(bars, dt);
    } else {
        g_bal.decay(dt);
    }
    float l = 0, r = 0;
    audio::take_peaks(&l, &r);
    g_meter_l.update(analyzer::to_db(l), dt);
    g_meter_r.update(analyzer::to_db(r), dt);
}

bool still_moving() {
    if (g_meter_l.peak > analyzer::kFloor || g_meter_r.peak > analyzer::kFloor) return true;
    for (int i = 0; i < analyzer::kBars; ++i)
        if (g_bal.peak[i] > analyzer::kFloor) return true;
    return false;
}

}  // namespace

// ---- seams ---------------------------------------------------------------------

void schedule_save() { g_save_at = platform::ticks_ms() + kSaveDelayMs; }
void mark_dirty() { g_dirty = true; }
bool full_view() { return S && !S->compact; }

void send_curve() {
    if (S) audio::set_curve(S->curve);
}

void start_glide(const eq::Curve& to) {
    if (!S) return;
    g_glide.active = true;
    g_glide.from = S->curve;
    g_glide.to = to;
    g_glide.start = platform::ticks_ms();
    g_dirty = true;
}

void stop_glide() { g_glide.active = false; }

eq::Curve settled_curve() {
    if (g_glide.active) return g_glide.to;
    return S ? S->curve : eq::Curve{};
}

void glide_to(const eq::Curve& curve) {
    start_glide(curve);
    schedule_save();
}

void changed() {
    mark_dirty();
    schedule_save();
}

void restart_caret() {
    g_caret_base = platform::ticks_ms();
    g_caret_on = true;
}

// ---- lifecycle -------------------------------------------------------------------

void init(Settings* s, bool autostart_on) {
    S = s;
    g_autostart = autostart_on;
    g_last_frame = platform::ticks_ms();
    g_dirty = true;
    if (g_settings_at_start) open_settings_panel();  // reads the login entry too
}

void persist() {
    if (!S) return;
    int x = -1, y = -1;
    platform::window_pos(&x, &y);
    bool compact = S->compact;
    int w = compact ? S->mini_w : S->win_w;
    int h = compact ? S->mini_h : S->win_h;
    platform::window_size(&w, &h);  // untouched without a window
    (compact ? S->mini_w : S->win_w) = w;
    (compact ? S->mini_h : S->win_h) = h;
    if (x >= 0 || y >= 0) {
        (compact ? S->mini_x : S->win_x) = x;
        (compact ? S->mini_y : S->win_y) = y;
    }
    settings::save(*S);
}

void set_pixel_scale(float px) { g_px = px > 0 ? px : 1.0f; }

void reference_size(int* w, int* h) {
    int rw = 960, rh = 640;
    if (S && S->compact) rw = 420, rh = 132;
    else if (S && S->collapsed) rh = 340;
    if (w) *w = rw;
    if (h) *h = rh;
}

View view_for(int w, int h) {
    View v;
    if (!S || w < 1 || h < 1) {
        v.width = float(w);
        v.height = float(h);
        return v;
    }
    int rw, rh;
    reference_size(&rw, &rh);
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
    float dt = now > g_last_frame ? float(now - g_last_frame) / 1000.0f : 0.0f;
    dt = std::min(dt, 0.2f);
    g_last_frame = now;
    bool gliding = g_glide.active;

    if (gliding && S) glide_step(now);

    if (g_save.open) {
        uint64_t phase = now >= g_caret_base ? now - g_caret_base : 0;
        bool on = (phase / kCaretMs) % 2 == 0;
        if (on != g_caret_on) {
            g_caret_on = on;
            g_dirty = true;
        }
    }

    audio::Status st = audio::status();
    bool changed = status_changed(st, g_status);
    g_status = std::move(st);
    if (S && !g_status.follow.empty() && g_status.follow != S->last_default) {
        S->last_default = g_status.follow;
        audio::set_restore_hint(S->last_default);
        g_save_at = now + kSaveDelayMs;
    }

    read_spectrum(dt);

    if (changed) g_dirty = true;
    if (drop_note_tick(now)) g_dirty = true;
    if (input_tick(now)) g_dirty = true;

    if (g_save_at != 0 && g_save_at <= now) {
        g_save_at = 0;
        persist();
    }
    return gliding || still_moving();
}

bool take_dirty() {
    bool d = g_dirty;
    g_dirty = false;
    return d;
}

// ---- title -------------------------------------------------------------------------

TitleView title_view() {
    // The window asks every frame; the text and its font never change, so the
    // glyph metrics are measured once (as soon as text can be measured).
    static TitleView cached;
    TitleView t;
    if (!full_view() || !(L.title.w > 0)) return t;
    if (cached.glyphs.empty()) {
        static const std::string kTitle = TESSALY_NAME;
        constexpr float kSize = 20;
        if (gfx::text_width(kTitle, kSize, true) <= 0) return t;
        cached.visible = true;
        cached.x = 72;
        cached.y = 14;
        cached.height = 38;
        cached.font_size = kSize;
        for (size_t i = 0; i < kTitle.size();) {
            size_t n = size_t(g_utf8_next_char(kTitle.c_str() + i) - (kTitle.c_str() + i));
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
