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

Focus g_focus;
Tip g_tip;

namespace {

constexpr float kArrowStep = 0.5f;  // dB, like one wheel notch
constexpr float kPageStep = 3.0f;

bool usable(const gfx::Rect& r) { return r.w > 0 && r.h > 0; }

// The controls that can take the focus now, in reading order: rows from
// the top, each from the left. Modal views own the keyboard while shown.
std::vector<int> focus_order() {
    std::vector<int> t;
    if (!S) return t;
    const bool full = full_view();
    if (g_crash.shown && full) {
        t = {kCrashDiscard, kCrashSend};
    } else if (g_save.open) {
        t = {kNameField, kCancel, kSaveButton};
    } else if (full && g_settings_open) {
        t = {kAutostart, kEqOnStart, kOnTop, kPerDevice, kLanguage, kFilter, kDark, kLight, kBugLink, kWebLink,
             kPanelClose};
    } else if (full) {
        const bool on = S->active;
        t = {kPower, kCompact, kToggle, kMute, kSettings};
        if (on) t.insert(t.end(), {kPreset, kSave});
        if (!S->collapsed) {
            if (on) t.push_back(kReset);
            t.push_back(kDevice);
        }
        t.insert(t.end(), {kChanStereo, kChanLeft, kChanRight});
        if (!S->collapsed && on)
            for (int i = kBand0; i <= kPreamp; ++i) t.push_back(i);
    } else {
        t = {kMiniClose, kExpand, kMute, kMiniPower};
    }
    t.erase(std::remove_if(t.begin(), t.end(), [](int x) { return !usable(target_rect(x)); }), t.end());
    // The modal views are listed in their reading order already (the panel
    // column by column); the views' controls are sorted into it: by the
    // middle in rows of 12 units, then from the left.
    if (g_save.open || g_settings_open || (g_crash.shown && full)) return t;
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
    int i = index_in(order, g_focus.target);
    // From the focused (or clicked) control on; else from either end.
    if (i < 0) i = back ? n - 1 : 0;
    else i = (i + (back ? n - 1 : 1)) % n;
    g_focus.target = order[i];
    g_focus.ring = true;
}

// The popup's keyboard row: the hovered one. Headers are passed over.
void popup_move(int from, int dir) {
    const int n = int(g_popup.items.size());
    for (int i = from + dir; i >= 0 && i < n; i += dir) {
        if (g_popup.header[i]) continue;
        g_popup.hovered = i;
        g_popup.hover_delete = false;
        // Keep it in view.
        if (g_popup.rows > 0) {
            if (i < g_popup.scroll) g_popup.scroll = i;
            if (i >= g_popup.scroll + g_popup.rows) g_popup.scroll = i - g_popup.rows + 1;
        }
        return;
    }
}

bool popup_key(Key k) {
    const int n = int(g_popup.items.size());
    const int at = g_popup.hovered >= 0 ? g_popup.hovered : g_popup.selected;
    switch (k) {
    case Key::Down: popup_move(at < 0 ? -1 : at, +1); break;
    case Key::Up: popup_move(at < 0 ? n : at, -1); break;
    case Key::Home: popup_move(-1, +1); break;
    case Key::End: popup_move(n, -1); break;
    case Key::PageDown: popup_move(std::min(n - 1, std::max(at, 0) + std::max(1, g_popup.rows - 1)) - 1, +1); break;
    case Key::PageUp: popup_move(std::max(0, at - std::max(1, g_popup.rows - 1)) + 1, -1); break;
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
    case kMute: return i18n::T(g_status.muted ? "tip_unmute" : "tip_mute");
    case kToggle: return i18n::T(S && S->collapsed ? "tip_unfold" : "tip_fold");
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
        const gfx::Rect& r = L.slider[t - kBand0];
        const float yk = gain_to_y(L, gain_of_target(t));
        return {r.x + r.w / 2 - 17, yk - 9, 34, 18};
    }
    switch (t) {
    case kPower: return L.power;
    case kPreset: return L.preset;
    case kCompact: return L.compact;
    case kSettings: return L.settings;
    case kReset: return L.reset;
    case kDevice: return L.device;
    case kChanStereo:
    case kChanLeft:
    case kChanRight: return L.channel[t - kChanStereo];
    case kExpand: return L.mini_expand;
    case kMiniPower: return L.mini_power;
    case kAutostart: return L.sw_autostart;
    case kEqOnStart: return L.sw_eq_on_start;
    case kOnTop: return L.sw_on_top;
    case kPerDevice: return L.sw_per_device;
    case kLanguage: return L.language;
    case kDark: return L.dark;
    case kLight: return L.light;
    case kFilter: return L.filter;
    case kPanelClose: return L.panel_close;
    case kBugLink: return L.bug_link;
    case kWebLink: return L.web_link;
    case kSave: return L.save;
    case kNameField: return g_save.field;
    case kSaveButton: return g_save.save;
    case kCancel: return g_save.cancel;
    case kToggle: return L.toggle;
    case kMute: return full_view() ? L.mute : L.mini_mute;
    case kMiniClose: return L.mini_close;
    case kCrashSend: return g_crash.send;
    case kCrashDiscard: return g_crash.discard;
    default: return {};
    }
}

void focus_on_press(int t) {
    // The pointer takes the ring away; the focus goes where it pressed.
    g_focus.ring = false;
    const std::vector<int> order = focus_order();
    if (index_in(order, t) >= 0) g_focus.target = t;
}

void focus_to_modal() {
    g_focus.back = g_focus.target;
    g_focus.target = 0;
}

void focus_from_modal() {
    g_focus.target = g_focus.back;
    g_focus.back = 0;
}

bool handle_focus_key(Key k, bool shift) {
    if (!S) return false;
    if (g_popup.open) return popup_key(k);
    if (k == Key::Tab) {
        move_focus(shift);
        return true;
    }
    if (k == Key::Save) {
        if (full_view() && S->active && !g_crash.shown && !g_settings_open) open_save_dialog();
        return true;
    }
    const std::vector<int> order = focus_order();
    if (index_in(order, g_focus.target) < 0) return false;
    const int t = g_focus.target;
    if (is_slider(t)) {
        if (!slider_key(t, k)) return false;
        g_focus.ring = true;
        return true;
    }
    if (k == Key::Enter || k == Key::Space) {
        if (t == kNameField) return false;
        g_focus.ring = true;
        activate(t);
        // Opened from the keyboard: the selected row is the keyboard's row.
        if (g_popup.open) {
            g_popup.hovered = g_popup.selected;
            if (g_popup.hovered < 0) popup_move(-1, +1);
        }
        // Where the control went away (a view switch) the focus starts
        // again at the first Tab. A modal view opened by key keeps the
        // ring for its opener, which gets it back when the view closes.
        if (index_in(focus_order(), g_focus.target) < 0) g_focus = Focus{0, g_focus.back != 0, g_focus.back};
        return true;
    }
    return false;
}

bool focus_ring_shown() {
    return S && g_focus.ring && !g_popup.open && index_in(focus_order(), g_focus.target) >= 0;
}

void paint_focus_ring() {
    if (!focus_ring_shown()) return;
    const gfx::Rect r = target_rect(g_focus.target);
    const float pad = 3;
    gfx::stroke_round_rect({r.x - pad, r.y - pad, r.w + 2 * pad, r.h + 2 * pad}, 8, theme::colors().focus, 2);
}

bool input_tick(uint64_t now) {
    bool repaint = undo_tick(now);
    repaint |= crash_note_tick();
    const bool modal = g_popup.open || g_save.open || g_crash.shown || g_drag;
    const int t = (!modal && !tip_text(g_hover).empty()) ? g_hover : 0;
    if (t != g_tip.target) {
        repaint |= g_tip.shown;
        g_tip = Tip{t, now, false, false};
    } else if (t && !g_tip.shown && !g_tip.spent && now - g_tip.since >= kTipDelayMs) {
        g_tip.shown = true;
        repaint = true;
    }
    return repaint;
}

bool tooltip_shown() { return S && g_tip.shown && g_tip.target && g_tip.target == g_hover; }

void paint_tooltip(float W, float H) {
    if (!tooltip_shown()) return;
    const std::string text = tip_text(g_tip.target);
    if (text.empty()) return;
    const theme::Colors& c = theme::colors();
    const gfx::Rect a = target_rect(g_tip.target);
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
