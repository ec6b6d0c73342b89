// Pointer and keyboard input: what lies under the pointer, and what each
// press, drag, wheel notch, double click, key and typed text does.
#include <glib.h>

#include <algorithm>
#include <cmath>

#include <glib.h>

#include "build_info.h"
#include "crash/crash_handler.h"
#include "store/autostart.h"
#include "ui/state.h"
#include "ui/theme.h"
#include "window/window.h"


namespace ui {

int g_hover = 0;
int g_drag = 0;
float g_drag_dy = 0;

namespace {

// Where the pointer was last seen, so hover can follow when a popup or
// dialog closes under a pointer that does not move.
float g_pointer_x = -1, g_pointer_y = -1;
constexpr float kGrab = 11;  // a press this close to the knob keeps its offset

size_t count_chars(const std::string& s) { return size_t(g_utf8_strlen(s.data(), gssize(s.size()))); }

void pop_char(std::string* s) {
    const char* prev = g_utf8_find_prev_char(s->data(), s->data() + s->size());
    s->resize(prev ? size_t(prev - s->data()) : 0);
}

float& gain_of(int target) {
    return target == kPreamp ? S->curve.preamp : S->curve.band[target - kBand0];
}

int hit(float x, float y) {
    if (!S) return kNone;
    bool full = full_view();
    if (g_crash.shown && full) {
        if (inside(g_crash.send, x, y)) return kCrashSend;
        if (inside(g_crash.discard, x, y)) return kCrashDiscard;
        return kCrashElse;
    }
    if (g_save.open) {
        if (inside(g_save.save, x, y)) return kSaveButton;
        if (inside(g_save.cancel, x, y)) return kCancel;
        if (inside(g_save.field, x, y)) return kNameField;
        if (inside(g_save.dialog, x, y)) return kDialog;
        return kNone;
    }
    if (full && !g_settings_open) {
        bool on = S->active;
        if (inside(L.power, x, y)) return kPower;
        if (on && inside(L.preset, x, y)) return kPreset;
        if (on && inside(L.save, x, y)) return kSave;
        if (inside(L.compact, x, y)) return kCompact;
        if (inside(L.toggle, x, y)) return kToggle;
        if (inside(L.mute, x, y)) return kMute;
        if (inside(L.settings, x, y)) return kSettings;
        if (!S->collapsed) {
            if (on && inside(L.reset, x, y)) return kReset;
            if (inside(L.device, x, y)) return kDevice;
        }
        for (int i = 0; i < 3; ++i)
            if (inside(L.channel[i], x, y)) return kChanStereo + i;
        if (!S->collapsed && on)
            for (int i = 0; i < 11; ++i)
                if (inside(L.slider[i], x, y)) return kBand0 + i;
        return kNone;
    }
    if (full) {
        if (inside(L.sw_autostart, x, y)) return kAutostart;
        if (inside(L.sw_eq_on_start, x, y)) return kEqOnStart;
        if (inside(L.sw_on_top, x, y)) return kOnTop;
        if (inside(L.sw_per_device, x, y)) return kPerDevice;
        if (inside(L.language, x, y)) return kLanguage;
        if (L.filter.w > 0 && inside(L.filter, x, y)) return kFilter;
        if (inside(L.dark, x, y)) return kDark;
        if (inside(L.light, x, y)) return kLight;
        if (inside(L.panel_close, x, y)) return kPanelClose;
        if (inside(L.bug_link, x, y)) return kBugLink;
        if (inside(L.web_link, x, y)) return kWebLink;
        if (inside(L.card, x, y)) return kPanel;
        return kNone;
    }
    if (L.mini_close.w > 0 && inside(L.mini_close, x, y)) return kMiniClose;
    if (inside(L.mini_expand, x, y)) return kExpand;
    if (inside(L.mini_mute, x, y)) return kMute;
    if (inside(L.mini_power, x, y)) return kMiniPower;
    return kMiniBody;
}

void set_hover(int t) {
    if (t == g_hover) return;
    g_hover = t;
    mark_dirty();
}

void drag_to(float y) {
    float c = (L.y_top + L.y_bot) / 2, r = (L.y_bot - L.y_top) / 2;
    if (!(r > 0)) return;
    float g = -((y - g_drag_dy) - c) / r * eq::kMaxGain;
    g = std::round(2 * g) / 2;
    g = std::clamp(g, -eq::kMaxGain, eq::kMaxGain);
    float& gain = gain_of(g_drag);
    if (g == gain) return;
    gain = g;
    send_curve();
    mark_dirty();
    schedule_save();
}

void start_drag(int t, float y) {
    g_drag = t;
    stop_glide();
    float knob = gain_to_y(L, gain_of(t));
    const bool on_knob = std::fabs(y - knob) <= kGrab;
    g_drag_dy = on_knob ? y - knob : 0;
    // A press on the knob only takes hold of it: its value (which the wheel
    // or a key may have left between half decibels) stays until it moves.
    if (!on_knob) drag_to(y);
    mark_dirty();
}

void toggle_fold() {
    int w = 0, h = 0;
    platform::window_size(&w, &h);
    float s = view_for(w, h).scale;
    S->collapsed = !S->collapsed;
    if (w > 0 && h > 0) {
        if (S->collapsed) platform::resize_window(w, int(std::lround(340 * s)), 480, 170);
        else platform::resize_window(w, int(std::lround(640 * s)), 480, 320);
    }
    g_hover = 0;  // the controls moved
    g_pointer_x = g_pointer_y = -1;
    close_popup();
    schedule_save();
    mark_dirty();
}

void popup_press(float x, float y) {
    bool del_zone = false;
    int item = popup_item_at(x, y, &del_zone);
    if (item < 0) {
        close_popup();
        return;
    }
    if (g_popup.deletable[item] && del_zone) {
        popup_delete(item);
        g_popup.hovered = popup_item_at(x, y, &g_popup.hover_delete);
        return;
    }
    popup_choose(item);
}

void press(int t) {
    switch (t) {
    case kNone:
        if (g_settings_open) close_settings_panel();
        break;
    case kPower:
    case kMiniPower:
        S->active = !S->active;
        audio::set_active(S->active);
        schedule_save();
        break;
    case kPreset: open_presets(); break;
    case kCompact: set_compact(true); break;
    case kSettings: open_settings_panel(); break;  // also rereads the login entry
    case kReset:
        S->preset = "b:preset_flat";
        start_glide(eq::Curve{});
        schedule_save();
        break;
    case kDevice: open_devices(); break;
    case kChanStereo:
    case kChanLeft:
    case kChanRight:
        S->channel = t - kChanStereo;
        schedule_save();
        break;
    case kExpand: set_compact(false); break;
    case kAutostart:
        if (autostart::set(!g_autostart, "")) g_autostart = !g_autostart;
        break;
    case kEqOnStart:
        S->active_on_start = !S->active_on_start;
        schedule_save();
        break;
    case kOnTop:
        S->compact_on_top = !S->compact_on_top;
        schedule_save();
        break;
    case kPerDevice:
        S->per_device = !S->per_device;
        schedule_save();
        break;
    case kLanguage: open_languages(); break;
    case kDark:
    case kLight:
        theme::set_dark(t == kDark);
        S->theme = t == kDark ? "dark" : "light";
        schedule_save();
        break;
    case kPanelClose: close_settings_panel(); break;
    case kBugLink: platform::open_uri(std::string("mailto:") + TESSALY_BUG_MAIL_TO); break;
    case kWebLink: platform::open_uri(TESSALY_WEB_URL); break;
    case kSave: open_save_dialog(); break;
    case kToggle: toggle_fold(); break;
    case kMute:
        g_status.muted = !g_status.muted;
        audio::set_mute(g_status.muted);
        break;
    case kMiniClose:
        persist();
        platform::quit();
        break;
    case kCrashSend: crash_send(); break;
    case kCrashDiscard:
        g_crash.shown = false;
        crash_handler::clear_report();
        break;
    default: break;  // the compact body, the panel card, dialog parts: nothing
    }
}

int hover_now() { return g_pointer_x < 0 ? 0 : hit(g_pointer_x, g_pointer_y); }

}  // namespace

void activate(int t) {
    if (!S) return;
    press(t);
    g_hover = hover_now();
    mark_dirty();
}

float gain_of_target(int t) { return is_slider(t) && S ? gain_of(t) : 0; }

void set_gain(int t, float g) {
    if (!S || !is_slider(t)) return;
    stop_glide();
    g_drag = 0;
    gain_of(t) = std::clamp(g, -eq::kMaxGain, eq::kMaxGain);
    send_curve();
    mark_dirty();
    schedule_save();
}

// ---- switching views -------------------------------------------------------------

void set_compact(bool on) {
    if (!S || S->compact == on) return;
    int x = -1, y = -1;
    platform::window_pos(&x, &y);
    int w = on ? S->win_w : S->mini_w, h = on ? S->win_h : S->mini_h;
    platform::window_size(&w, &h);
    if (on) {
        S->win_x = x, S->win_y = y, S->win_w = w, S->win_h = h;
        if (S->mini_x == -1 && S->win_x >= 0) {
            S->mini_x = S->win_x + std::max(0, S->win_w - 420);
            S->mini_y = S->win_y;
        }
    } else {
        S->mini_x = x, S->mini_y = y, S->mini_w = w, S->mini_h = h;
    }
    S->compact = on;
    close_popup();
    close_settings_panel();
    g_hover = 0;
    g_drag = 0;
    g_pointer_x = g_pointer_y = -1;  // in the other view's units
    platform::set_compact(on, S->compact_on_top);
    schedule_save();
    mark_dirty();
}

// ---- entry points --------------------------------------------------------------------

void on_mouse_move(float x, float y) {
    if (!S) return;
    g_pointer_x = x, g_pointer_y = y;
    if (g_drag) {
        drag_to(y);
        return;
    }
    if (g_popup.open) {
        bool del = false;
        int item = popup_item_at(x, y, &del);
        if (item != g_popup.hovered || del != g_popup.hover_delete) {
            g_popup.hovered = item;
            g_popup.hover_delete = del;
            mark_dirty();
        }
        set_hover(kPopupRow);
        return;
    }
    set_hover(hit(x, y));
}

void on_mouse_down(float x, float y) {
    if (!S) return;
    mark_dirty();
    g_pointer_x = x, g_pointer_y = y;
    g_tip.shown = false;
    g_tip.spent = true;
    if (g_popup.open) {
        popup_press(x, y);
        if (!g_popup.open) g_hover = hit(x, y);
        return;
    }
    int t = hit(x, y);
    focus_on_press(t);
    if (g_save.open) {
        if (t == kSaveButton) commit_save();
        else if (t == kCancel || t == kNone) close_save_dialog();
        if (!g_save.open) g_hover = hit(x, y);
        return;
    }
    if (is_slider(t)) {
        start_drag(t, y);
        return;
    }
    press(t);
    // A modal view opened or closed under the pointer: hover what is there now.
    // (A switch of views leaves hover empty until the next motion instead.)
    if (t == kNone || t == kSettings || t == kPanelClose || t == kSave || t == kCrashSend ||
        t == kCrashDiscard)
        g_hover = hit(x, y);
}

void on_mouse_up() {
    if (!g_drag) return;
    g_drag = 0;
    mark_dirty();
}

void on_mouse_leave() {
    if (g_drag) return;
    g_pointer_x = g_pointer_y = -1;
    if (g_hover == 0) return;
    g_hover = 0;
    mark_dirty();
}

void on_double_click(float x, float y) {
    if (!S || g_popup.open) return;
    int t = hit(x, y);
    if (is_slider(t)) {
        stop_glide();
        gain_of(t) = 0;
        g_drag = 0;
        send_curve();
        mark_dirty();
        schedule_save();
    } else if (t == kMiniBody && S->compact) {
        set_compact(false);
    }
}

void on_wheel(float x, float y, int steps) {
    if (!S || steps == 0) return;
    if (g_popup.open) {
        int n = int(g_popup.items.size());
        g_popup.scroll += steps;
        if (g_popup.rows > 0) g_popup.scroll = std::clamp(g_popup.scroll, 0, std::max(0, n - g_popup.rows));
        g_popup.hovered = popup_item_at(x, y, &g_popup.hover_delete);
        mark_dirty();
        return;
    }
    int t = hit(x, y);
    if (!is_slider(t)) return;
    stop_glide();
    float& gain = gain_of(t);
    gain = std::clamp(gain - steps * 0.5f, -eq::kMaxGain, eq::kMaxGain);
    send_curve();
    mark_dirty();
    schedule_save();
}

void on_key(Key k, bool shift) {
    if (!S) return;
    g_tip.shown = false;
    if (k == Key::Quit) {
        persist();
        platform::quit();
        return;
    }
    if (g_save.open) {
        switch (k) {
        case Key::Escape: close_save_dialog(); break;
        case Key::Save: commit_save(); break;
        case Key::Enter:
            // Enter on the focused cancel button cancels; anywhere else it saves.
            if (g_focus.ring && g_focus.target == kCancel) close_save_dialog();
            else commit_save();
            break;
        case Key::Space:  // a blank for the name, unless a button has the focus
            if (g_focus.ring && g_focus.target == kCancel) close_save_dialog();
            else if (g_focus.ring && g_focus.target == kSaveButton) commit_save();
            else return;  // the text input brings it
            break;
        case Key::Backspace:
            if (g_save.preselected) g_save.name.clear();
            else pop_char(&g_save.name);
            break;
        case Key::Tab: handle_focus_key(k, shift); return;
        default: return;
        }
        g_save.preselected = false;
        restart_caret();
        if (!g_save.open) g_hover = hover_now();
        mark_dirty();
        return;
    }
    if (handle_focus_key(k, shift)) {
        g_hover = hover_now();
        mark_dirty();
        return;
    }
    if (k != Key::Escape) return;
    if (g_popup.open) close_popup();
    else if (g_settings_open) close_settings_panel();
    g_hover = hover_now();
    mark_dirty();
}

void on_text(const std::string& typed) {
    if (!g_save.open) return;
    // An input method or a paste may hand over any bytes; the field holds
    // valid UTF-8 only, as the text layout and the settings need it.
    gchar* made = g_utf8_make_valid(typed.data(), (gssize)typed.size());
    const std::string utf8 = made;
    g_free(made);
    if (g_save.preselected) {
        g_save.name.clear();
        g_save.preselected = false;
        mark_dirty();
    }
    for (unsigned char c : utf8)
        if (c < 0x20 || c == 0x7F) return;
    if (count_chars(g_save.name) + count_chars(utf8) > settings::kMaxNameChars) return;
    g_save.name += utf8;
    restart_caret();
    mark_dirty();
}

int cursor_at(float x, float y) {
    if (g_drag) return 3;
    if (g_popup.open) return inside(g_popup.rect, x, y) ? 1 : 0;
    switch (hit(x, y)) {
    case kMiniBody: return 2;  // the frameless strip moves by its body
    case kNone:
    case kPanel:
    case kDialog:    // not clickable: the dialog's background
    case kCrashElse:
        return 0;
    default: return 1;
    }
}

}  // namespace ui
