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

namespace {

// The knob is painted 9 units to either side of its centre, so the grip reaches 2 units beyond its
// edge.
constexpr float kGrab = 11;  // a press this close to the knob keeps its offset

// Counts code points, not bytes: "é" as one code point takes two bytes but counts as 1. The text
// has to be valid UTF-8, which on_text() ensures for what is typed.
size_t count_chars(const std::string& s) { return size_t(g_utf8_strlen(s.data(), gssize(s.size()))); }

// Removes the last code point, whatever its length in bytes. With nothing before the end the
// search returns null and the string becomes empty, so an empty name is fine. An accent stored as
// its own code point goes before its letter.
void pop_char(std::string* s) {
    const char* prev = g_utf8_find_prev_char(s->data(), s->data() + s->size());
    s->resize(prev ? size_t(prev - s->data()) : 0);
}

// Returns a reference into the settings, so writing to it changes the stored curve. The target
// must be a slider id, as the rest is used as an index unchecked: kBand0 + 3 is band[3].
// g_ui.settings must exist.
float& gain_of(int target) {
    return target == kPreamp ? g_ui.settings->curve.preamp : g_ui.settings->curve.band[target - kBand0];
}

// Tests the layers from the top down, so a modal one hides the controls below it. The rectangles
// are those of the last painting. An open popup is not considered here; the mouse, wheel and
// cursor functions deal with it before they call this.
int hit(float x, float y) {
    if (!g_ui.settings) return kNone;
    bool full = full_view();
    if (g_ui.crash.shown && full) {
        if (inside(g_ui.crash.send, x, y)) return kCrashSend;
        if (inside(g_ui.crash.discard, x, y)) return kCrashDiscard;
        // Covers the rest of the window, so that nothing beneath the crash note can be pressed.
        return kCrashElse;
    }
    if (g_ui.save.open) {
        if (inside(g_ui.save.save, x, y)) return kSaveButton;
        if (inside(g_ui.save.cancel, x, y)) return kCancel;
        if (inside(g_ui.save.field, x, y)) return kNameField;
        // Tested after the buttons and the field, which would otherwise be taken for background. A
        // point outside gives kNone, and on_mouse_down() closes the dialog on that.
        if (inside(g_ui.save.dialog, x, y)) return kDialog;
        return kNone;
    }
    if (full && !g_ui.settings_open) {
        // While the equaliser is off, preset, save, reset and the sliders give kNone. Clicks,
        // double clicks and the wheel all go through here, so none of them changes a gain then.
        bool on = g_ui.settings->active;
        if (inside(g_ui.layout.power, x, y)) return kPower;
        if (on && inside(g_ui.layout.preset, x, y)) return kPreset;
        if (on && inside(g_ui.layout.save, x, y)) return kSave;
        if (inside(g_ui.layout.compact, x, y)) return kCompact;
        if (inside(g_ui.layout.toggle, x, y)) return kToggle;
        if (inside(g_ui.layout.mute, x, y)) return kMute;
        if (inside(g_ui.layout.settings, x, y)) return kSettings;
        if (!g_ui.settings->collapsed) {
            if (on && inside(g_ui.layout.reset, x, y)) return kReset;
            if (inside(g_ui.layout.device, x, y)) return kDevice;
        }
        for (int i = 0; i < 3; ++i)
            if (inside(g_ui.layout.channel[i], x, y)) return kChanStereo + i;
        if (!g_ui.settings->collapsed && on)
            for (int i = 0; i < 11; ++i)
                if (inside(g_ui.layout.slider[i], x, y)) return kBand0 + i;
        return kNone;
    }
    if (full) {
        if (inside(g_ui.layout.sw_autostart, x, y)) return kAutostart;
        if (inside(g_ui.layout.sw_eq_on_start, x, y)) return kEqOnStart;
        if (inside(g_ui.layout.sw_on_top, x, y)) return kOnTop;
        if (inside(g_ui.layout.sw_per_device, x, y)) return kPerDevice;
        if (inside(g_ui.layout.language, x, y)) return kLanguage;
        // A width of zero means the control is not laid out at present; the same holds for
        // mini_close below.
        if (g_ui.layout.filter.w > 0 && inside(g_ui.layout.filter, x, y)) return kFilter;
        if (inside(g_ui.layout.dark, x, y)) return kDark;
        if (inside(g_ui.layout.light, x, y)) return kLight;
        if (inside(g_ui.layout.panel_close, x, y)) return kPanelClose;
        if (inside(g_ui.layout.bug_link, x, y)) return kBugLink;
        if (inside(g_ui.layout.web_link, x, y)) return kWebLink;
        if (inside(g_ui.layout.card, x, y)) return kPanel;
        // Outside the card, where press() closes the settings panel.
        return kNone;
    }
    if (g_ui.layout.mini_close.w > 0 && inside(g_ui.layout.mini_close, x, y)) return kMiniClose;
    if (inside(g_ui.layout.mini_expand, x, y)) return kExpand;
    if (inside(g_ui.layout.mini_mute, x, y)) return kMute;
    if (inside(g_ui.layout.mini_power, x, y)) return kMiniPower;
    // The compact strip has no empty spot: whatever is not a button counts as its body, by which
    // the window is moved.
    return kMiniBody;
}

void set_hover(int t) {
    if (t == g_ui.hover) return;
    g_ui.hover = t;
    mark_dirty();
}

// Turns the pointer's height into a gain for the slider in g_ui.drag. With a travel from 100 to
// 300 the centre is 200 and r is 100, so a knob at 150 gives -(150 - 200) / 100, half of kMaxGain.
void drag_to(float y) {
    float c = (g_ui.layout.y_top + g_ui.layout.y_bot) / 2, r = (g_ui.layout.y_bot - g_ui.layout.y_top) / 2;
    // Written this way round it also stops a NaN, besides the empty travel that would lead to a
    // division by zero.
    if (!(r > 0)) return;
    float g = -((y - g_ui.drag_dy) - c) / r * eq::kMaxGain;
    // Snaps to half decibels: 3.3 becomes 6.6, rounds to 7 and ends as 3.5.
    g = std::round(2 * g) / 2;
    g = std::clamp(g, -eq::kMaxGain, eq::kMaxGain);
    float& gain = gain_of(g_ui.drag);
    // Small movements within the same half decibel end here, without sending the curve or
    // scheduling a save.
    if (g == gain) return;
    gain = g;
    send_curve();
    mark_dirty();
    schedule_save();
}

// Sets the drag target and the offset before drag_to(), which reads both. A running glide is
// stopped first, so that it does not move the knob under the pointer.
void start_drag(int t, float y) {
    g_ui.drag = t;
    stop_glide();
    float knob = gain_to_y(g_ui.layout, gain_of(t));
    const bool on_knob = std::fabs(y - knob) <= kGrab;
    // A press 4 units below the knob's centre stores 4, which drag_to() subtracts again, so the
    // knob does not jump. Elsewhere on the slider the offset is 0 and the knob's centre moves to
    // the pointer.
    g_ui.drag_dy = on_knob ? y - knob : 0;
    // A press on the knob only takes hold of it: its value (which the wheel
    // or a key may have left between half decibels) stays until it moves.
    if (!on_knob) drag_to(y);
    mark_dirty();
}

void toggle_fold() {
    int w = 0, h = 0;
    platform::window_size(&w, &h);
    // The scale is read before the flag changes, while the window's size still belongs to the
    // current view. The new height is then the other view's height at that scale: 500 units at 1.5
    // become 750, and the width stays.
    float s = view_for(w, h).scale;
    g_ui.settings->collapsed = !g_ui.settings->collapsed;
    // Without a known window size the view still folds, only the resize is left out.
    if (w > 0 && h > 0) {
        const ViewSize v = view_size(false, g_ui.settings->collapsed);
        platform::resize_window(w, int(std::lround(v.h * s)), v.min_w, v.min_h);
    }
    g_ui.hover = 0;  // the controls moved
    // A negative position makes hover_now() return 0, so activate() does not light a control at
    // the old spot after the layout has changed.
    g_ui.pointer_x = g_ui.pointer_y = -1;
    close_popup();
    schedule_save();
    mark_dirty();
}

void popup_press(float x, float y) {
    bool del_zone = false;
    int item = popup_item_at(x, y, &del_zone);
    // A press outside the rows only closes the popup; it does not reach the control beneath.
    if (item < 0) {
        close_popup();
        return;
    }
    // The delete zone counts only on rows that can be deleted. On the others a press there chooses
    // the row.
    if (g_ui.popup.deletable[item] && del_zone) {
        popup_delete(item);
        // The rows have shifted, so the one now under the resting pointer is looked up again.
        g_ui.popup.hovered = popup_item_at(x, y, &g_ui.popup.hover_delete);
        return;
    }
    popup_choose(item);
}

// Carries out a click on a target. Changes to settings call schedule_save() in their own case, so
// a new case has to do so too. Sliders are not handled here: on_mouse_down() passes them to
// start_drag().
void press(int t) {
    switch (t) {
    case kNone:
        if (g_ui.settings_open) close_settings_panel();
        break;
    case kPower:
    case kMiniPower:
        g_ui.settings->active = !g_ui.settings->active;
        audio::set_active(g_ui.settings->active);
        schedule_save();
        break;
    case kPreset: open_presets(); break;
    case kCompact: set_compact(true); break;
    case kSettings: open_settings_panel(); break;  // also rereads the login entry
    case kReset:
        g_ui.settings->preset = "b:preset_flat";
        // The sliders glide to a default curve, while the preset's id has already been set above.
        start_glide(eq::Curve{});
        schedule_save();
        break;
    case kDevice: open_devices(); break;
    case kChanStereo:
    case kChanLeft:
    case kChanRight:
        // Works because the three channel ids follow each other, giving 0, 1 or 2.
        g_ui.settings->channel = t - kChanStereo;
        schedule_save();
        break;
    case kExpand: set_compact(false); break;
    case kAutostart:
        // The switch moves only if the login entry could be changed, so it does not show a state
        // that was not reached.
        if (autostart::set(!g_ui.autostart, "")) g_ui.autostart = !g_ui.autostart;
        break;
    case kEqOnStart:
        g_ui.settings->active_on_start = !g_ui.settings->active_on_start;
        schedule_save();
        break;
    case kOnTop:
        g_ui.settings->compact_on_top = !g_ui.settings->compact_on_top;
        schedule_save();
        break;
    case kPerDevice:
        g_ui.settings->per_device = !g_ui.settings->per_device;
        schedule_save();
        break;
    case kLanguage: open_languages(); break;
    case kDark:
    case kLight:
        theme::set_dark(t == kDark);
        g_ui.settings->theme = t == kDark ? "dark" : "light";
        schedule_save();
        break;
    case kPanelClose: close_settings_panel(); break;
    case kBugLink: platform::open_uri(std::string("mailto:") + TESSALY_BUG_MAIL_TO); break;
    case kWebLink: platform::open_uri(TESSALY_WEB_URL); break;
    case kSave: open_save_dialog(); break;
    case kToggle: toggle_fold(); break;
    case kMute:
        // Mute lives in the status, not in the settings, so no save is scheduled.
        g_ui.status.muted = !g_ui.status.muted;
        audio::set_mute(g_ui.status.muted);
        break;
    case kMiniClose:
        persist();
        platform::quit();
        break;
    case kCrashSend: crash_send(); break;
    case kCrashDiscard:
        g_ui.crash.shown = false;
        crash_handler::clear_report();
        break;
    default: break;  // the compact body, the panel card, dialog parts: nothing
    }
}

int hover_now() { return g_ui.pointer_x < 0 ? 0 : hit(g_ui.pointer_x, g_ui.pointer_y); }

}  // namespace

// Performs a click without the mouse, by target id. Hover is looked up again because the action
// may have opened, closed or moved what lies under the pointer.
void activate(int t) {
    if (!g_ui.settings) return;
    press(t);
    g_ui.hover = hover_now();
    mark_dirty();
}

float gain_of_target(int t) { return is_slider(t) && g_ui.settings ? gain_of(t) : 0; }

// Takes the value exactly apart from the limits: 1.3 stays 1.3, where a drag would snap to 1.5. A
// drag in progress ends, or the next motion would overwrite the value.
void set_gain(int t, float g) {
    if (!g_ui.settings || !is_slider(t)) return;
    stop_glide();
    g_ui.drag = 0;
    gain_of(t) = std::clamp(g, -eq::kMaxGain, eq::kMaxGain);
    send_curve();
    mark_dirty();
    schedule_save();
}

// ---- switching views -------------------------------------------------------------

void set_compact(bool on) {
    // Asking for the view already shown does nothing, so the stored geometry is not overwritten
    // with that of the wrong view.
    if (!g_ui.settings || g_ui.settings->compact == on) return;
    Settings& s = *g_ui.settings;
    int x = -1, y = -1;
    platform::window_pos(&x, &y);
    // The last stored size of the view being left is the starting value and stands if the platform
    // call writes nothing.
    int w = on ? s.win_w : s.mini_w, h = on ? s.win_h : s.mini_h;
    platform::window_size(&w, &h);
    if (on) {
        s.win_x = x, s.win_y = y, s.win_w = w, s.win_h = h;
        // The strip has no place of its own yet, so it lines up with the window's right edge: a
        // window at 100 that is 900 wide and a strip of 400 give 100 + 500 = 600. max() keeps a
        // strip wider than the window at its left edge.
        if (s.mini_x == -1 && s.win_x >= 0) {
            s.mini_x = s.win_x + std::max(0, s.win_w - view_size(true, false).w);
            s.mini_y = s.win_y;
        }
    } else {
        s.mini_x = x, s.mini_y = y, s.mini_w = w, s.mini_h = h;
    }
    s.compact = on;
    close_popup();
    close_settings_panel();
    g_ui.hover = 0;
    g_ui.drag = 0;
    g_ui.pointer_x = g_ui.pointer_y = -1;  // in the other view's units
    // Comes after the old view's geometry has been stored, since from here on the window belongs
    // to the other view.
    platform::set_compact(on, g_ui.settings->compact_on_top);
    schedule_save();
    mark_dirty();
}

// ---- entry points --------------------------------------------------------------------

void on_mouse_move(float x, float y) {
    if (!g_ui.settings) return;
    g_ui.pointer_x = x, g_ui.pointer_y = y;
    // A drag comes first and uses only y, so the pointer may leave the slider sideways. Hover
    // stays as it was until the button is released and the pointer moves again.
    if (g_ui.drag) {
        drag_to(y);
        return;
    }
    if (g_ui.popup.open) {
        bool del = false;
        int item = popup_item_at(x, y, &del);
        if (item != g_ui.popup.hovered || del != g_ui.popup.hover_delete) {
            g_ui.popup.hovered = item;
            g_ui.popup.hover_delete = del;
            mark_dirty();
        }
        // The popup takes the pointer for the whole window, so controls beneath it do not light
        // up.
        set_hover(kPopupRow);
        return;
    }
    set_hover(hit(x, y));
}

void on_mouse_down(float x, float y) {
    if (!g_ui.settings) return;
    mark_dirty();
    g_ui.pointer_x = x, g_ui.pointer_y = y;
    g_ui.tip.shown = false;
    g_ui.tip.spent = true;
    if (g_ui.popup.open) {
        popup_press(x, y);
        if (!g_ui.popup.open) g_ui.hover = hit(x, y);
        return;
    }
    int t = hit(x, y);
    // Done before the branches below, so the focus follows the press inside the save dialog as
    // well.
    focus_on_press(t);
    if (g_ui.save.open) {
        if (t == kSaveButton) commit_save();
        else if (t == kCancel || t == kNone) close_save_dialog();
        // commit_save() need not close the dialog, so hover is renewed only once it is really
        // gone.
        if (!g_ui.save.open) g_ui.hover = hit(x, y);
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
        g_ui.hover = hit(x, y);
}

void on_mouse_up() {
    if (!g_ui.drag) return;
    g_ui.drag = 0;
    mark_dirty();
}

void on_mouse_leave() {
    // A drag goes on outside the window and ends in on_mouse_up().
    if (g_ui.drag) return;
    g_ui.pointer_x = g_ui.pointer_y = -1;
    if (g_ui.hover == 0) return;
    g_ui.hover = 0;
    mark_dirty();
}

void on_double_click(float x, float y) {
    if (!g_ui.settings || g_ui.popup.open) return;
    int t = hit(x, y);
    if (is_slider(t)) {
        stop_glide();
        gain_of(t) = 0;
        // The press before may have started a drag; left running, the next small motion would pull
        // the gain away from zero.
        g_ui.drag = 0;
        send_curve();
        mark_dirty();
        schedule_save();
    } else if (t == kMiniBody && g_ui.settings->compact) {
        set_compact(false);
    }
}

void on_wheel(float x, float y, int steps) {
    if (!g_ui.settings || steps == 0) return;
    if (g_ui.popup.open) {
        int n = int(g_ui.popup.items.size());
        g_ui.popup.scroll += steps;
        // Before the popup has a row count there is no limit to apply. After that 20 items in 8
        // rows scroll from 0 to 12.
        if (g_ui.popup.rows > 0)
            g_ui.popup.scroll = std::clamp(g_ui.popup.scroll, 0, std::max(0, n - g_ui.popup.rows));
        // The list has moved under a resting pointer, so the row beneath it is another one.
        g_ui.popup.hovered = popup_item_at(x, y, &g_ui.popup.hover_delete);
        mark_dirty();
        return;
    }
    int t = hit(x, y);
    if (!is_slider(t)) return;
    stop_glide();
    float& gain = gain_of(t);
    // Positive steps lower the gain by half a decibel each. The value is not snapped, so 1.3 goes
    // to 0.8 and not to 1.0.
    gain = std::clamp(gain - steps * 0.5f, -eq::kMaxGain, eq::kMaxGain);
    send_curve();
    mark_dirty();
    schedule_save();
}

// Keys go to the first taker: quit, then the save dialog, then the focus handling, and last
// Escape. One Escape closes one layer, the popup before the settings panel.
void on_key(Key k, bool shift) {
    if (!g_ui.settings) return;
    g_ui.tip.shown = false;
    if (k == Key::Quit) {
        persist();
        platform::quit();
        return;
    }
    if (g_ui.save.open) {
        switch (k) {
        case Key::Escape: close_save_dialog(); break;
        case Key::Save: commit_save(); break;
        case Key::Enter:
            // Enter on the focused cancel button cancels; anywhere else it saves.
            if (g_ui.focus.ring && g_ui.focus.target == kCancel) close_save_dialog();
            else commit_save();
            break;
        case Key::Space:  // a blank for the name, unless a button has the focus
            if (g_ui.focus.ring && g_ui.focus.target == kCancel) close_save_dialog();
            else if (g_ui.focus.ring && g_ui.focus.target == kSaveButton) commit_save();
            else return;  // the text input brings it
            break;
        case Key::Backspace:
            // While the suggested name is still preselected, Backspace removes all of it, as with
            // selected text; otherwise one character.
            if (g_ui.save.preselected) g_ui.save.name.clear();
            else pop_char(&g_ui.save.name);
            break;
        // Moving the focus returns early, so the name stays preselected.
        case Key::Tab: handle_focus_key(k, shift); return;
        default: return;
        }
        // Reached by the keys that acted on the dialog. From here on typing appends instead of
        // replacing the name.
        g_ui.save.preselected = false;
        restart_caret();
        if (!g_ui.save.open) g_ui.hover = hover_now();
        mark_dirty();
        return;
    }
    if (handle_focus_key(k, shift)) {
        g_ui.hover = hover_now();
        mark_dirty();
        return;
    }
    if (k != Key::Escape) return;
    if (g_ui.popup.open) close_popup();
    else if (g_ui.settings_open) close_settings_panel();
    g_ui.hover = hover_now();
    mark_dirty();
}

void on_text(const std::string& typed) {
    if (!g_ui.save.open) return;
    // An input method or a paste may hand over any bytes; the field holds
    // valid UTF-8 only, as the text layout and the settings need it.
    gchar* made = g_utf8_make_valid(typed.data(), (gssize)typed.size());
    // GLib hands over newly allocated memory, so the text is copied before g_free() releases it.
    const std::string utf8 = made;
    g_free(made);
    if (g_ui.save.preselected) {
        g_ui.save.name.clear();
        g_ui.save.preselected = false;
        mark_dirty();
    }
    // The bytes are read as unsigned, because those of a multi-byte character would be negative as
    // signed ones and count as control characters. A single control character refuses the whole
    // input.
    for (unsigned char c : utf8)
        if (c < 0x20 || c == 0x7F) return;
    // Text that is too long is refused whole, not cut: with room for 4 characters a paste of 5
    // adds nothing.
    if (count_chars(g_ui.save.name) + count_chars(utf8) > settings::kMaxNameChars) return;
    g_ui.save.name += utf8;
    restart_caret();
    mark_dirty();
}

int cursor_at(float x, float y) {
    // Checked first, since during a drag the pointer may be over something else and the cursor
    // should not change.
    if (g_ui.drag) return 3;
    if (g_ui.popup.open) return inside(g_ui.popup.rect, x, y) ? 1 : 0;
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
