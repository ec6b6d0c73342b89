// The overlay layer: the status note over the spectrum, then the modal
// views in their stacking order. Also the status line's text and colour,
// which the full view's bottom row shows.
#include <algorithm>
#include <string>

#include "ui/i18n.h"
#include "ui/paint.h"
#include "ui/state.h"
#include "ui/theme.h"

namespace ui {

namespace {

bool connected() { return g_ui.status.state == audio::State::connected; }
bool eq_on() { return g_ui.settings && g_ui.settings->active; }

// Connected, but the user has to act: the reason, or null.
const char* attention_key() {
    if (eq_on() && g_ui.status.select_output) return "status_select_output";
    return nullptr;
}

}  // namespace

StatusLine status_line() {
    const theme::Colors& c = theme::colors();
    StatusLine s;
    switch (g_ui.status.state) {
    case audio::State::connecting:
        s = {i18n::T("status_connecting"), c.warning};
        break;
    case audio::State::no_server:
        s = {i18n::T("status_no_server"), c.danger};
        break;
    case audio::State::other_instance:
        s = {i18n::T("status_other_instance"), c.warning};
        break;
    case audio::State::connected:
        if (g_ui.status.processing) s = {i18n::T("status_active"), c.good};
        else s = {i18n::T("status_bypass"), eq_on() ? c.warning : c.neutral};
        if (const char* k = attention_key()) s = {i18n::T(k), c.warning};
        break;
    default:
        s = {"", c.neutral};
        break;
    }
    if (g_ui.status.output_missing) {
        std::string missing = i18n::T("err_no_device");
        s.text = s.text.empty() ? missing : missing + " — " + s.text;
        s.color = c.warning;
    }
    return s;
}

bool note_shown() { return !connected() || attention_key() != nullptr; }

std::string note_text() {
    switch (g_ui.status.state) {
    case audio::State::connecting: return i18n::T("status_connecting");
    case audio::State::no_server: return i18n::T("status_no_server");
    case audio::State::other_instance: return i18n::T("status_other_instance");
    default: break;
    }
    const char* k = attention_key();
    return k ? i18n::T(k) : "";
}

void paint_note(const gfx::Rect& area) {
    const theme::Colors& c = theme::colors();
    std::string text = note_text();
    if (text.empty() || area.w <= 0 || area.h <= 0) return;
    float w = std::min(gfx::text_width(text, 14, false) + 40, area.w - 40);
    float h = gfx::wrapped_height(text, 14, w - 32) + 18;
    if (h > area.h) gfx::note_overflow(text, h, area.h);  // the note would spill out of its area
    gfx::Rect r = {area.x + (area.w - w) / 2, area.y + (area.h - h) / 2, w, h};
    // Both palettes dim with black, so the light palette's dark text would
    // vanish on its scrim: there the note is written in white.
    bool dark = theme::dark();
    gfx::fill_round_rect(r, 10, c.scrim);
    gfx::text_wrapped({r.x + 16, r.y + 9, w - 32, h + 2}, text, 14, dark ? c.text : 0xFFFFFFFF,
                      gfx::Align::Center);
}

bool draw_overlay(int w, int h) {
    bool full = full_view();
    bool note = g_ui.settings && note_shown();
    bool drop = g_ui.settings && drop_note_shown();
    bool modal = g_ui.settings_open || g_ui.save.open || g_ui.popup.open || g_ui.crash.shown;
    // A modal view lays out its controls while it is painted below, so with
    // one open the ring is asked for after it; else the base paint has laid
    // them out, and an overlay with nothing on it stays off.
    bool ring = g_ui.settings && g_ui.focus.ring && (modal || focus_ring_shown()), tip = tooltip_shown();
    if (!note && !drop && !modal && !ring && !tip) return false;
    if (!gfx::begin()) return false;
    float W = float(w), H = float(h);
    // The compact strip has room for one note: the answer to a drop goes
    // over the status note while it lasts, and the status note comes back.
    if (note && (full || !drop)) paint_note(full ? g_ui.layout.spectrum : g_ui.layout.mini_spectrum);
    if (drop) paint_drop_note(full ? g_ui.layout.spectrum : g_ui.layout.mini_spectrum);
    if (full && g_ui.settings_open) paint_settings_panel(W, H);
    if (full && g_ui.save.open) paint_save_dialog(W, H);
    if (g_ui.popup.open) paint_popup(W, H);
    if (full && g_ui.crash.shown) paint_crash_note(W, H);
    if (ring) paint_focus_ring();  // nothing when its control is not shown
    if (tip) paint_tooltip(W, H);
    return true;
}

}  // namespace ui
