// The keyboard beside the pointer: the focus and its ring, what each key
// does to the focused control or the open popup, the two shortcuts, and
// the tooltips of the buttons that show only an icon. Every key ends in the
// same call a click would make, so both give the same result.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app_identity.h"
#include "ui/i18n.h"
#include "ui/state.h"
#include "ui/theme.h"

namespace ui {

namespace {

constexpr float kArrowStep = 0.5f;  // dB, like one wheel notch
constexpr float kPageStep = 3.0f;

bool usable(const gfx::Rect& r) { return r.w > 0 && r.h > 0; }

// The controls that can take the focus now, in reading order: rows from
// the top, each from the left. Modal views own the keyboard while shown.
std::vector<int> focus_order() {
    std::vector<int> t;
    if (!g_ui.settings) return t;
    const bool full = full_view();
    if (g_ui.crash.shown && full) {
        t = {kCrashDiscard, kCrashSend};
    } else if (g_ui.save.open) {
        t = {kNameField, kCancel, kSaveButton};
    } else if (full && g_ui.settings_open) {
        t = {kAutostart, kEqOnStart, kOnTop, kPerDevice, kLanguage, kFilter, kDark, kLight, kBugLink, kWebLink,
             kPanelClose};
    } else if (full) {
        const bool on = g_ui.settings->active;
        t = {kPower, kCompact, kToggle, kMute, kSettings};
        if (on) t.insert(t.end(), {kPreset, kSave});
        if (!g_ui.settings->collapsed) {
            if (on) t.push_back(kReset);
            t.push_back(kDevice);
        }
        t.insert(t.end(), {kChanStereo, kChanLeft, kChanRight});
        if (!g_ui.settings->collapsed && on)
            for (int i = kBand0; i <= kPreamp; ++i) t.push_back(i);
    } else {
        t = {kMiniClose, kExpand, kMute, kMiniPower};
    }
    t.erase(std::remove_if(t.begin(), t.end(), [](int x) { return !usable(target_rect(x)); }), t.end());
    // The modal views are listed in their reading order already (the panel
    // column by column); the views' controls are sorted into it: by the
    // middle in rows of 12 units, then from the left.
    if (g_ui.save.open || g_ui.settings_open || (g_ui.crash.shown && full)) return t;
    std::stable_sort(t.begin(), t.end(), [](int a, int b) {
        const gfx::Rect ra = target_rect(a), rb = target_rect(b);
        const float ya = std::round((ra.y + ra.h / 2) / 12), yb = std::round((rb.y + rb.h / 2) / 12);
        if (ya != yb) return ya < yb;
        return ra.x < rb.x;
    });
    return t;
}

int index_in(const std::vector<int>& order, int t) {
    auto it = std::find(order.begin(), order.end(), t);
    return it == order.end() ? -1 : int(it - order.begin());
}

void move_focus(bool back) {
    const std::vector<int> order = focus_order();
    if (order.empty()) return;
    const int n = int(order.size());
    int i = index_in(order, g_ui.focus.target);
    // From the focused (or clicked) control on; else from either end.
    if (i < 0) i = back ? n - 1 : 0;
    else i = (i + (back ? n - 1 : 1)) % n;
    g_ui.focus.target = order[i];
    g_ui.focus.ring = true;
}

// The popup's keyboard row: the hovered one. Headers are passed over.
void popup_move(int from, int dir) {
    const int n = int(g_ui.popup.items.size());
    for (int i = from + dir; i >= 0 && i < n; i += dir) {
        if (g_ui.popup.header[i]) continue;
        g_ui.popup.hovered = i;
        g_ui.popup.hover_delete = false;
        // Keep it in view.
        if (g_ui.popup.rows > 0) {
            if (i < g_ui.popup.scroll) g_ui.popup.scroll = i;
            if (i >= g_ui.popup.scroll + g_ui.popup.rows) g_ui.popup.scroll = i - g_ui.popup.rows + 1;
        }
        return;
    }
}

bool popup_key(Key k) {
    const int n = int(g_ui.popup.items.size());
    const int at = g_ui.popup.hovered >= 0 ? g_ui.popup.hovered : g_ui.popup.selected;
    switch (k) {
    case Key::Down: popup_move(at < 0 ? -1 : at, +1); break;
    case Key::Up: popup_move(at < 0 ? n : at, -1); break;
    case Key::Home: popup_move(-1, +1); break;
    case Key::End: popup_move(n, -1); break;
    case Key::PageDown:
        popup_move(std::min(n - 1, std::max(at, 0) + std::max(1, g_ui.popup.rows - 1)) - 1, +1);
        break;
    case Key::PageUp: popup_move(std::max(0, at - std::max(1, g_ui.popup.rows - 1)) + 1, -1); break;
    case Key::Enter:
    case Key::Space:
        if (at >= 0) popup_choose(at);
        break;
    case Key::Delete: popup_delete(at); break;
    case Key::Escape: close_popup(); break;
    default: return true;  // Tab and the rest: the popup keeps the keyboard
    }
    return true;
}

bool slider_key(int t, Key k) {
    const float g = gain_of_target(t);
    switch (k) {
    case Key::Up:
    case Key::Right: set_gain(t, g + kArrowStep); return true;
    case Key::Down:
    case Key::Left: set_gain(t, g - kArrowStep); return true;
    case Key::PageUp: set_gain(t, g + kPageStep); return true;
    case Key::PageDown: set_gain(t, g - kPageStep); return true;
    case Key::Home: set_gain(t, -eq::kMaxGain); return true;
    case Key::End: set_gain(t, eq::kMaxGain); return true;
    case Key::Delete: set_gain(t, 0); return true;  // like a double click
    default: return false;
    }
}

// A control with only an icon, and what its tip says.
std::string tip_text(int t) {
    switch (t) {
    case kPower:
    case kMiniPower: return i18n::T("tip_power");
    case kSave: return i18n::T("save_preset");
    case kCompact: return i18n::T("compact");
    case kSettings: return i18n::T("settings");
    case kMute: return i18n::T(g_ui.status.muted ? "tip_unmute" : "tip_mute");
    case kToggle: return i18n::T(g_ui.settings && g_ui.settings->collapsed ? "tip_unfold" : "tip_fold");
    case kExpand: return i18n::T("tip_expand");
    case kMiniClose: {
        char buf[160];
        std::snprintf(buf, sizeof buf, i18n::T("menu_quit"), TESSALY_NAME);
        return buf;
    }
    default: return "";
    }
}

}  // namespace

gfx::Rect target_rect(int t) {
    if (is_slider(t)) {
        // The knob, where the value is.
        const gfx::Rect& r = g_ui.layout.slider[t - kBand0];
        const float yk = gain_to_y(g_ui.layout, gain_of_target(t));
        return {r.x + r.w / 2 - 17, yk - 9, 34, 18};
    }
    switch (t) {
    case kPower: return g_ui.layout.power;
    case kPreset: return g_ui.layout.preset;
    case kCompact: return g_ui.layout.compact;
    case kSettings: return g_ui.layout.settings;
    case kReset: return g_ui.layout.reset;
    case kDevice: return g_ui.layout.device;
    case kChanStereo:
    case kChanLeft:
    case kChanRight: return g_ui.layout.channel[t - kChanStereo];
    case kExpand: return g_ui.layout.mini_expand;
    case kMiniPower: return g_ui.layout.mini_power;
    case kAutostart: return g_ui.layout.sw_autostart;
    case kEqOnStart: return g_ui.layout.sw_eq_on_start;
    case kOnTop: return g_ui.layout.sw_on_top;
    case kPerDevice: return g_ui.layout.sw_per_device;
    case kLanguage: return g_ui.layout.language;
    case kDark: return g_ui.layout.dark;
    case kLight: return g_ui.layout.light;
    case kFilter: return g_ui.layout.filter;
    case kPanelClose: return g_ui.layout.panel_close;
    case kBugLink: return g_ui.layout.bug_link;
    case kWebLink: return g_ui.layout.web_link;
    case kSave: return g_ui.layout.save;
    case kNameField: return g_ui.save.field;
    case kSaveButton: return g_ui.save.save;
    case kCancel: return g_ui.save.cancel;
    case kToggle: return g_ui.layout.toggle;
    case kMute: return full_view() ? g_ui.layout.mute : g_ui.layout.mini_mute;
    case kMiniClose: return g_ui.layout.mini_close;
    case kCrashSend: return g_ui.crash.send;
    case kCrashDiscard: return g_ui.crash.discard;
    default: return {};
    }
}

void focus_on_press(int t) {
    // The pointer takes the ring away; the focus goes where it pressed.
    g_ui.focus.ring = false;
    const std::vector<int> order = focus_order();
    if (index_in(order, t) >= 0) g_ui.focus.target = t;
}

void focus_to_modal() {
    g_ui.focus.back = g_ui.focus.target;
    g_ui.focus.target = 0;
}

void focus_from_modal() {
    g_ui.focus.target = g_ui.focus.back;
    g_ui.focus.back = 0;
}

bool handle_focus_key(Key k, bool shift) {
    if (!g_ui.settings) return false;
    if (g_ui.popup.open) return popup_key(k);
    if (k == Key::Tab) {
        move_focus(shift);
        return true;
    }
    if (k == Key::Save) {
        if (full_view() && g_ui.settings->active && !g_ui.crash.shown && !g_ui.settings_open)
            open_save_dialog();
        return true;
    }
    const std::vector<int> order = focus_order();
    if (index_in(order, g_ui.focus.target) < 0) return false;
    const int t = g_ui.focus.target;
    if (is_slider(t)) {
        if (!slider_key(t, k)) return false;
        g_ui.focus.ring = true;
        return true;
    }
    if (k == Key::Enter || k == Key::Space) {
        if (t == kNameField) return false;
        g_ui.focus.ring = true;
        activate(t);
        // Opened from the keyboard: the selected row is the keyboard's row.
        if (g_ui.popup.open) {
            g_ui.popup.hovered = g_ui.popup.selected;
            if (g_ui.popup.hovered < 0) popup_move(-1, +1);
        }
        // Where the control went away (a view switch) the focus starts
        // again at the first Tab. A modal view opened by key keeps the
        // ring for its opener, which gets it back when the view closes.
        if (index_in(focus_order(), g_ui.focus.target) < 0)
            g_ui.focus = Focus{0, g_ui.focus.back != 0, g_ui.focus.back};
        return true;
    }
    return false;
}

bool focus_ring_shown() {
    return g_ui.settings && g_ui.focus.ring && !g_ui.popup.open &&
           index_in(focus_order(), g_ui.focus.target) >= 0;
}

void paint_focus_ring() {
    if (!focus_ring_shown()) return;
    const gfx::Rect r = target_rect(g_ui.focus.target);
    const float pad = 3;
    gfx::stroke_round_rect({r.x - pad, r.y - pad, r.w + 2 * pad, r.h + 2 * pad}, 8, theme::colors().focus, 2);
}

bool input_tick(uint64_t now) {
    bool repaint = undo_tick(now);
    repaint |= crash_note_tick();
    const bool modal = g_ui.popup.open || g_ui.save.open || g_ui.crash.shown || g_ui.drag;
    const int t = (!modal && !tip_text(g_ui.hover).empty()) ? g_ui.hover : 0;
    if (t != g_ui.tip.target) {
        repaint |= g_ui.tip.shown;
        g_ui.tip = Tip{t, now, false, false};
    } else if (t && !g_ui.tip.shown && !g_ui.tip.spent && now - g_ui.tip.since >= kTipDelayMs) {
        g_ui.tip.shown = true;
        repaint = true;
    }
    return repaint;
}

bool tooltip_shown() {
    return g_ui.settings && g_ui.tip.shown && g_ui.tip.target && g_ui.tip.target == g_ui.hover;
}

void paint_tooltip(float W, float H) {
    if (!tooltip_shown()) return;
    const std::string text = tip_text(g_ui.tip.target);
    if (text.empty()) return;
    const theme::Colors& c = theme::colors();
    const gfx::Rect a = target_rect(g_ui.tip.target);
    const float size = 12;
    const float w = std::min(gfx::text_width(text, size, false) + 20, W - 12);
    const float h = 26;
    // Below the control, or above it where the view ends; never off its sides.
    float y = a.y + a.h + 6;
    if (y + h > H - 4) y = a.y - 6 - h;
    const float x = std::clamp(a.x + a.w / 2 - w / 2, 6.0f, std::max(6.0f, W - 6 - w));
    const gfx::Rect r{std::round(x), std::round(y), std::round(w), h};
    gfx::fill_round_rect({r.x, r.y + 2, r.w, r.h}, 6, 0x44000000);
    gfx::fill_round_rect(r, 6, theme::mix(c.panel_top, c.panel_bottom, 0.3f));
    gfx::stroke_round_rect(r, 6, c.border, 1);
    gfx::text({r.x + 10, r.y, r.w - 20, r.h}, ellipsize(text, size, r.w - 20, false), size, c.text_strong, gfx::Align::Center, false, true);
}

}  // namespace ui
