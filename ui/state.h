// The interface's shared state and the seams between its source files. Not
// part of the interface (that is ui.h): only ui/*.cpp and the ui tests
// include this.
//
// Who owns what:
//   frame.cpp    the context record, the dirty flag, saving, status copy,
//                spectrum, meters, glide, caret, title, view scale
//                                                          (per-frame update)
//   layout.cpp   the full-view layout, the segment geometry and states,
//                the layer painters, the logo
//   full_view.cpp, compact_view.cpp   the base layer of each view
//   overlay.cpp  draw_overlay: the status note, then the modal views
//   input.cpp    hit testing, pointer, wheel, keys, text, cursor
//   keys.cpp     keyboard focus and its ring, keys on controls and popups,
//                tooltips, the per-frame input timers
//   popup.cpp    the popup list, the presets/device/language popups with
//                the undo of a deleted preset, the save dialog (logic and
//                painting)
//   panel.cpp    the settings panel and about; crash_note.cpp the crash note
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "dsp/analyzer.h"
#include "dsp/eq.h"
#include "gfx/gfx.h"
#include "store/settings.h"
#include "ui/ui.h"

namespace ui {

// Hit targets (0 = empty space).
enum Target : int {
    kNone = 0,
    kPower = 1, kPreset = 2, kCompact = 3, kSettings = 4, kReset = 5, kDevice = 6,
    kChanStereo = 7, kChanLeft = 8, kChanRight = 9,
    kBand0 = 10,  // … 19
    kPreamp = 20,
    kExpand = 21, kMiniPower = 22, kMiniBody = 23,
    kAutostart = 24, kEqOnStart = 25, kOnTop = 26, kLanguage = 27, kDark = 28, kLight = 29,
    kFilter = 30, kPanelClose = 31, kBugLink = 32, kWebLink = 33, kPanel = 34,
    kPopupRow = 35, kSave = 36,
    kNameField = 37, kSaveButton = 38, kCancel = 39, kDialog = 40,
    kToggle = 41, kMute = 42, kMiniClose = 43,
    kCrashSend = 44, kCrashDiscard = 45, kCrashElse = 46,
    kPerDevice = 47,
};
inline bool is_slider(int t) { return t >= kBand0 && t <= kPreamp; }

inline bool inside(const gfx::Rect& r, float x, float y) {
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

// Every control's rectangle as the last base (and overlay) paint left it;
// all zero before the first paint, so nothing can be hit.
struct Layout {
    bool full = false;  // the last base paint was the full view
    float W = 0, H = 0;
    // full view
    gfx::Rect logo, title, settings, compact, save, preset, power;
    gfx::Rect spectrum, channel[3], mute, bars, meters, toggle;
    gfx::Rect eq_panel, reset, slider[11];  // 0..9 bands, 10 preamp
    float y_top = 0, y_bot = 0;             // slider track
    float spacing = 0;                      // band spacing s
    gfx::Rect device_label, device, status;
    // compact view
    gfx::Rect mini_logo, mini_close, mini_expand, mini_mute, mini_power;
    gfx::Rect mini_spectrum, mini_meters;
    // settings panel (filled while it is painted)
    gfx::Rect card, sw_autostart, sw_eq_on_start, sw_on_top, sw_per_device, language, filter;
    gfx::Rect dark, light, panel_close, bug_link, web_link;
};

// The full-view layout for a W × H view (pure but for text widths, which
// need gfx::init).
Layout full_layout(float W, float H, bool collapsed);
// Slider value mapping: gain (clamped to ±12 dB) to y on the track.
float gain_to_y(const Layout& l, float gain_db);

struct Glide {
    bool active = false;
    eq::Curve from, to;
    uint64_t start = 0;
};

struct Popup {
    bool open = false;
    gfx::Rect anchor;
    std::vector<std::string> items;
    int selected = -1, hovered = -1, scroll = 0;
    std::function<void(int)> pick;
    std::vector<bool> header, deletable;
    std::function<void(int)> del;  // presets popup only
    std::vector<std::string> detail;  // per item, shown on the right ("" none)
    int undo_item = -1;            // the "deleted — undo" row, or -1
    bool hover_delete = false;     // the pointer is in the hovered row's delete zone
    gfx::Rect rect;                // set when painted
    int rows = 0;                  // visible rows, set when painted
};

struct SaveDialog {
    bool open = false;
    std::string name;
    bool preselected = false;
    gfx::Rect dialog, field, save, cancel;
};

struct CrashNote {
    bool shown = false;
    std::string path;
    bool sending = false;  // a send runs; the note waits for its outcome
    bool failed = false;   // the last send found no mail program
    gfx::Rect send, discard;
};

// The user preset deleted last, while it can still be brought back.
struct Undo {
    bool active = false;
    UserPreset preset;
    size_t index = 0;           // its place in the list
    bool was_selected = false;  // it was the selected preset
    uint64_t until = 0;         // ms of platform::ticks_ms
};

// Keyboard focus: the control that keys act on, and whether its ring shows
// (after the first key; a click moves the focus without showing it).
struct Focus {
    int target = 0;
    bool ring = false;
    int back = 0;  // where it was before the open modal view took the keyboard
};

// The tooltip of the icon-only button under the pointer.
struct Tip {
    int target = 0;      // what the pointer rests on (0: nothing with a tip)
    uint64_t since = 0;  // ms, when it came there
    bool shown = false;
    bool spent = false;  // pressed: no tip again until the pointer moves on
};
constexpr uint64_t kTipDelayMs = 600;
constexpr uint64_t kUndoMs = 6000;

// ---- the interface's context ---------------------------------------------------

// Everything the interface keeps between one frame or event and the next, in
// one record: a fresh record is a fresh interface, and reset() puts one in
// place (a test starts from what a start has; init() then borrows the
// settings). The comments name the source file that writes each part.
struct Context {
    Settings* settings = nullptr;  // borrowed by init() for the run
    Layout layout;                 // as the views' last paint left it

    // The per-frame update (frame.cpp).
    bool dirty = true;        // the base layer must be repainted
    uint64_t save_at = 0;     // when the delayed save runs; 0: none due
    float px = 1.0f;          // device pixels per interface unit
    uint64_t last_frame = 0;  // ms, the last on_frame
    audio::Status status;     // the engine's, copied once a frame
    uint64_t tap_serial = 0;  // the spectrum block last analysed
    analyzer::Ballistics bal;
    analyzer::PeakMeter meter_l, meter_r;
    Glide glide;
    bool caret_on = true;     // the save dialog's blinking caret
    uint64_t caret_base = 0;  // typing restarts the blink with the caret on
    TitleView title;          // the title's glyph metrics, measured once

    // Pointer (input.cpp).
    int hover = 0;     // target under the pointer
    int drag = 0;      // slider held by the left button
    float drag_dy = 0;  // where on the knob it was taken
    // Where the pointer was last seen, so hover can follow when a popup or
    // dialog closes under a pointer that does not move; -1: unknown.
    float pointer_x = -1, pointer_y = -1;

    // Modal views and their notes.
    Popup popup;                     // popup.cpp
    SaveDialog save;                 // popup.cpp
    Undo undo;                       // popup.cpp
    bool settings_open = false;      // panel.cpp
    bool autostart = false;          // panel.cpp: the login entry, as last read
    bool settings_at_start = false;  // panel.cpp: opens with the window
    CrashNote crash;                 // crash_note.cpp
    const char* drop_key = nullptr;  // import.cpp: the drop note's text key, or null
    uint64_t drop_until = 0;         // import.cpp: when that note goes

    // Keyboard focus and tooltips (keys.cpp).
    Focus focus;
    Tip tip;
};
extern Context g_ui;  // frame.cpp
void reset();         // g_ui = Context{}

// ---- seams -------------------------------------------------------------------

void schedule_save();  // g_ui.save_at = now + 1200
void mark_dirty();
// Starts the 800 ms glide from the current curve to `to`.
void start_glide(const eq::Curve& to);
void stop_glide();
// Shows the save dialog's caret and restarts its blink (after typing).
void restart_caret();
void send_curve();  // hands the settings' curve to the engine
bool full_view();   // settings present and not compact

// Text helpers shared by the views.
// A text that has to stay whole (a translation), cut with "…" only as a last
// resort, and then noted as an overflow (gfx::watch_overflows).
std::string ellipsize(const std::string& text, float size, float max_width, bool bold);
// A name (preset, device, a number) inside a translated sentence, isolated
// (U+2068 … U+2069) so that it keeps its own order in either direction.
std::string isolate(const std::string& name);
// before + name + after on one line of max_width: only the name is
// shortened (and isolated); the words around it stay whole. A `translated`
// name (a built-in preset's) should fit whole: its cut is noted too.
std::string fit_name(const std::string& before, const std::string& name, const std::string& after,
                     float size, float max_width, bool bold, bool translated = false);
// The face of a button, shared by every view: gradient, outline, hover.
void button_face(const gfx::Rect& r, bool hover);
void chevron_down(float cx, float cy, uint32_t color);
// What a selector (preset, device, language) shows on its face: the text,
// already fit to r.w - 40, from the reading start and the chevron at the
// reading end, both mirrored in a right-to-left interface so the text never
// runs into the chevron and lines up with the popup's rows below it.
void selector_content(const gfx::Rect& r, const std::string& text, uint32_t color);

// Status line and note (overlay.cpp).
struct StatusLine {
    std::string text;
    uint32_t color = 0;
};
StatusLine status_line();
bool note_shown();
std::string note_text();
void paint_note(const gfx::Rect& area);  // centred in area

// The note after a dropped file that could not be used (import.cpp).
bool drop_note_shown();
bool drop_note_tick(uint64_t now);  // true when the note has just expired
void paint_drop_note(const gfx::Rect& area);  // near the bottom of area

// Popups and the save dialog (popup.cpp).
void open_popup(const gfx::Rect& anchor, std::vector<std::string> items, int selected,
                std::function<void(int)> pick);
void close_popup();
void open_presets();
void open_devices();
// Beside each device in the device popup: the preset label it will use, ""
// for all while devices do not keep their own curves.
std::vector<std::string> device_presets(const std::vector<audio::Device>& devs);
void open_languages();
void open_save_dialog();
void close_save_dialog();  // cancelled, or after saving
void commit_save();
std::string preset_label();
// The preset label in pieces: the name, the words after it (" · modified"
// or nothing) and whether the name is a translation (built-in or none).
void preset_label_parts(std::string* name, std::string* after, bool* translated);
bool selected_curve(eq::Curve* curve, std::string* name);
std::string default_preset_name();
void layout_popup(float W, float H);  // rect and rows from the anchor
int popup_item_at(float x, float y, bool* in_delete);
// A row chosen by pointer or key: a header does nothing, the undo row brings
// the deleted preset back, any other row closes the popup and is picked.
void popup_choose(int item);
// Deletes a deletable row (the presets popup reopens with its undo row).
void popup_delete(int item);
// Ends the undo offer when its time is up; true when something changed.
bool undo_tick(uint64_t now);
void paint_popup(float W, float H);
void paint_save_dialog(float W, float H);

// Compact view (compact_view.cpp).
void draw_compact(float W, float H);
void set_compact(bool on);

// Keyboard focus, tooltips and the per-frame timers of input (keys.cpp).
bool handle_focus_key(Key k, bool shift);  // false: not the focus's business
void focus_on_press(int target);           // a click gives the control the focus
// A modal view (the settings panel, the save dialog) takes the keyboard: its
// first Tab goes to its first control. When it closes, the focus goes back
// to the control that had it, mostly the one that opened the view.
void focus_to_modal();
void focus_from_modal();
bool input_tick(uint64_t now);             // tooltips, undo, crash send; true: repaint
bool focus_ring_shown();
void paint_focus_ring();
bool tooltip_shown();
void paint_tooltip(float W, float H);
gfx::Rect target_rect(int target);  // where a control is, from the layout and the dialogs
// Input seams for keys.cpp (input.cpp).
void activate(int target);                 // what a press on it does
void set_gain(int slider, float gain_db);  // clamped to ±12; stops a glide
float gain_of_target(int slider);

// Settings panel and crash note (panel.cpp, crash_note.cpp).
void paint_settings_panel(float W, float H);
void paint_crash_note(float W, float H);
void crash_send();                   // the send button: starts a send
bool crash_note_tick();              // follows a running send; true: repaint
void open_settings_panel();
void close_settings_panel();

}  // namespace ui
