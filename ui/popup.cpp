// The popup list shared by the presets, output devices and languages, and
// the dialog that saves the current curve as a user preset.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/i18n.h"
#include "ui/paint.h"
#include "ui/state.h"
#include "ui/theme.h"
#include "window/window.h"

namespace ui {

namespace {

constexpr float kRow = 28;       // popup row height
constexpr float kPad = 4;        // above the first row and below the last
// Measured from the popup's own edge, not the row's. The cross is centred 15 inside the row and
// the row starts 4 inside the popup, so the cross sits 19 from the edge, well within the 34.
constexpr float kDeleteZone = 34;

// Both prefixes must stay two characters long, because the name behind them is taken with
// substr(2) throughout.
constexpr const char* kBuiltin = "b:";
constexpr const char* kUser = "u:";

bool starts_with(const std::string& s, const char* prefix) {
    // A string shorter than the prefix compares unequal, so an empty id matches neither prefix.
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The result points into the settings' vector, so it must not be kept across an insert or erase
// there.
const UserPreset* find_user(const std::string& name) {
    if (!g_ui.settings) return nullptr;
    for (const auto& p : g_ui.settings->user_presets)
        if (p.name == name) return &p;
    return nullptr;
}

// The name as it would be stored (settings::clean_name), blanks stripped at
// both ends.
std::string dialog_name() {
    const std::string s = settings::clean_name(g_ui.save.name);
    const size_t a = s.find_first_not_of(' ');
    // A name of blanks alone becomes empty, which the dialog refuses to save.
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The dialog's warning: what pressing save would do differently.
const char* dialog_message() {
    if (!g_ui.settings) return nullptr;
    const std::string name = dialog_name();
    // Overwriting comes before the full check because it adds no entry: with the list full, the
    // name of an existing preset can still be saved and gets this message instead.
    if (!name.empty() && find_user(name)) return "preset_overwrite";
    if (g_ui.settings->user_presets.size() >= settings::kMaxUserPresets) return "preset_full";
    return nullptr;
}

// Has to agree with dialog_message: a full list blocks new names only, and an empty name blocks
// saving although it shows no message of its own.
bool dialog_can_save() {
    if (!g_ui.settings) return false;
    const std::string name = dialog_name();
    if (name.empty()) return false;
    return find_user(name) || g_ui.settings->user_presets.size() < settings::kMaxUserPresets;
}

constexpr float kMessageSize = 13;

void layout_dialog(float W, float H, float message_h) {
    float w = std::min(W - 30, 460.0f);
    // The base height already holds 20 units of message. A message 50 high gives 236, and the
    // buttons, placed from the bottom edge, move down by the same 30.
    float h = 206 + std::max(0.0f, message_h - 20);
    float x = std::round((W - w) / 2), y = std::round((H - h) / 2);
    g_ui.save.dialog = {x, y, w, h};
    g_ui.save.field = {x + 24, y + 76, w - 48, 36};
    float sw = gfx::text_width(i18n::T("save"), 14, true) + 40;
    g_ui.save.save = {x + w - 24 - sw, y + h - 56, sw, 36};
    float cw = gfx::text_width(i18n::T("cancel"), 14, false) + 36;
    // Placed from the save button's left edge, so the save rectangle must be set first; both
    // widths follow their translated labels.
    g_ui.save.cancel = {g_ui.save.save.x - 10 - cw, y + h - 56, cw, 36};
}

float message_height(float W) {
    const char* msg = dialog_message();
    if (!msg) return 0;
    // The same width as in layout_dialog, and the same 24 margins. If they differed, the text
    // would wrap to another number of lines than the card has room for.
    float w = std::min(W - 30, 460.0f);
    return gfx::wrapped_height(i18n::T(msg), kMessageSize, w - 48);
}

// The end of `s` that fits `max_w`, behind "…" when cut: the end is where
// the caret is, so that is the part to keep in view.
std::string tail_fit(const std::string& s, float size, float max_w) {
    // Written as a negation so that NaN ends up here as well as zero and negative widths.
    if (!(max_w > 0)) return "\u2026";
    return gfx::ellipsize(s, size, max_w, false, gfx::Cut::Start);
}

// "“name” deleted" in `room`: the name isolated in the sentence, and when
// it is too long only the name is cut, never the words around it.
std::string undo_label(float room) {
    const std::string t = i18n::T("preset_deleted");
    const size_t at = t.find("%s");
    if (at == std::string::npos) return t;
    // The +2 skips the "%s" itself, leaving the words on either side of the name for fit_name to
    // keep whole.
    return fit_name(t.substr(0, at), g_ui.undo.preset.name, t.substr(at + 2), 14, room, false, false);
}

void paint_cross(float cx, float cy, float arm, uint32_t color) {
    gfx::line(cx - arm, cy - arm, cx + arm, cy + arm, color, 1.6f);
    gfx::line(cx - arm, cy + arm, cx + arm, cy - arm, color, 1.6f);
}

}  // namespace

// ---- presets -------------------------------------------------------------------

namespace {

// The curve and shown name of a preset id ("b:<id>", "u:<name>").
bool preset_of(const std::string& id, eq::Curve* curve, std::string* name) {
    // Either output may be null when the caller does not want it. Both are left untouched when the
    // result is false, so a caller must not read them then.
    if (starts_with(id, kBuiltin)) {
        std::string builtin = id.substr(2);
        int idx = eq::find_preset(builtin.c_str());
        if (idx < 0) return false;
        if (curve) *curve = eq::preset_curve(idx);
        if (name) *name = i18n::T(builtin.c_str());
        return true;
    }
    if (starts_with(id, kUser)) {
        // A user preset is identified by its name alone, so an id whose preset has been deleted
        // simply stops resolving.
        const UserPreset* p = find_user(id.substr(2));
        if (!p) return false;
        if (curve) *curve = p->curve;
        if (name) *name = p->name;
        return true;
    }
    return false;
}

// The label of a preset id for a curve: its name, " · modified" when the
// curve is not the preset's; "custom" without a preset.
std::string label_of(const std::string& id, const eq::Curve& curve, bool settling) {
    eq::Curve c;
    std::string name;
    if (!preset_of(id, &c, &name)) return i18n::T("preset_custom");
    // A caller whose curve is still moving towards the preset passes settling, so that the passing
    // difference is not shown as a change.
    if (!settling && !eq::same(curve, c)) name += std::string(" · ") + i18n::T("preset_modified");
    return name;
}

}  // namespace

bool selected_curve(eq::Curve* curve, std::string* name) {
    return g_ui.settings && preset_of(g_ui.settings->preset, curve, name);
}

// Unlike selected_curve, this writes through all three pointers without testing them, so none may
// be null.
void preset_label_parts(std::string* name, std::string* after, bool* translated) {
    eq::Curve c;
    after->clear();
    *translated = true;
    if (!selected_curve(&c, name)) {
        *name = i18n::T("preset_custom");
        return;
    }
    *translated = !starts_with(g_ui.settings->preset, kUser);
    // While a glide runs the current curve has not reached the preset's yet; comparing then would
    // show "modified" after picking a preset, until the glide ends.
    if (!g_ui.glide.active && !eq::same(g_ui.settings->curve, c))
        *after = std::string(" · ") + i18n::T("preset_modified");
}

std::string preset_label() {
    std::string name, after;
    bool translated = false;
    preset_label_parts(&name, &after, &translated);
    return name + after;
}

std::string default_preset_name() {
    if (!g_ui.settings) return "";
    // A selected user preset offers its own name, so saving straight away updates that preset
    // instead of adding another.
    if (starts_with(g_ui.settings->preset, kUser)) return g_ui.settings->preset.substr(2);
    char buf[160];
    for (int n = 1; n <= 999; ++n) {
        // The translation is the format string, so it has to take exactly one int. The first free
        // number wins: with the names for 1 and 3 in use, the result is the one for 2.
        std::snprintf(buf, sizeof buf, i18n::T("preset_default_name"), n);
        if (!find_user(buf)) return buf;
    }
    return "";
}

// ---- the popup list ----------------------------------------------------------------

void open_popup(const gfx::Rect& anchor, std::vector<std::string> items, int selected,
                std::function<void(int)> pick) {
    // Starting from a fresh record drops the details, delete function and undo row of the previous
    // popup. For the same reason callers set those extras after this call, not before.
    g_ui.popup = Popup{};
    g_ui.popup.anchor = anchor;
    g_ui.popup.items = std::move(items);
    // These two must be as long as items, because layout_popup, popup_choose and popup_delete
    // index them without checking their size.
    g_ui.popup.header.assign(g_ui.popup.items.size(), false);
    g_ui.popup.deletable.assign(g_ui.popup.items.size(), false);
    g_ui.popup.selected = selected;
    g_ui.popup.hovered = -1;
    // Leaves up to four rows above the selected one: item 9 starts the list at item 5.
    // layout_popup then limits this to what the list can scroll.
    g_ui.popup.scroll = std::max(0, selected - 4);
    g_ui.popup.pick = std::move(pick);
    g_ui.popup.open = true;
    // Valid at once, so a press before the next paint lands where it is seen.
    if (g_ui.layout.W > 0 && g_ui.layout.H > 0) layout_popup(g_ui.layout.W, g_ui.layout.H);
    mark_dirty();
}

void close_popup() {
    if (!g_ui.popup.open) return;
    // The items and callbacks stay in the record; only the open flag and the hover state are
    // cleared.
    g_ui.popup.open = false;
    g_ui.popup.hovered = -1;
    g_ui.popup.hover_delete = false;
    mark_dirty();
}

void open_presets() {
    if (!g_ui.settings) return;
    // These four run in parallel, one entry per row. An empty id marks a row that cannot be picked
    // or deleted, which is a heading or the undo row.
    std::vector<std::string> items, ids;
    std::vector<bool> header, deletable;
    auto add = [&](std::string text, std::string id, bool head, bool del) {
        items.push_back(std::move(text));
        ids.push_back(std::move(id));
        header.push_back(head);
        deletable.push_back(del);
    };
    add(i18n::T("presets_builtin"), "", true, false);
    int n = 0;
    const eq::Preset* list = eq::presets(&n);
    for (int i = 0; i < n; ++i) add(i18n::T(list[i].id), std::string(kBuiltin) + list[i].id, false, false);
    // The deleted preset's place shows its undo row while the offer lasts.
    int undo_item = -1;
    // Notes the row's number before adding it, since items.size() is then the index the new row
    // will get.
    auto add_undo = [&] {
        char buf[256];
        std::snprintf(buf, sizeof buf, i18n::T("preset_deleted"), g_ui.undo.preset.name.c_str());
        undo_item = int(items.size());
        add(buf, "", false, false);
    };
    // The heading also appears with an empty list while undo is offered, so deleting the only user
    // preset still leaves a row to bring it back.
    if (!g_ui.settings->user_presets.empty() || g_ui.undo.active) {
        add(i18n::T("presets_user"), "", true, false);
        for (size_t j = 0; j < g_ui.settings->user_presets.size(); ++j) {
            // The index dates from before the deletion, so it now belongs to the preset that
            // followed. Deleting B from A, B, C stores 1, and the undo row lands between A and C.
            // Deleting C stores 2, which the loop over two presets never reaches; the check after
            // it adds the row at the end.
            if (g_ui.undo.active && j == g_ui.undo.index) add_undo();
            const auto& p = g_ui.settings->user_presets[j];
            add(p.name, kUser + p.name, false, true);
        }
        if (g_ui.undo.active && g_ui.undo.index >= g_ui.settings->user_presets.size()) add_undo();
    }
    // Stays -1 when no row matches. Empty ids are skipped in the search, or a cleared preset
    // setting would match the headings.
    int selected = -1;
    for (size_t i = 0; i < ids.size(); ++i)
        if (!ids[i].empty() && ids[i] == g_ui.settings->preset) selected = int(i);

    // The ids are captured by value because the function runs long after this one has returned.
    open_popup(g_ui.layout.preset, std::move(items), selected, [ids](int i) {
        if (i < 0 || i >= int(ids.size()) || ids[i].empty() || !g_ui.settings) return;
        // The id has to be stored before selected_curve is called, which reads it back from the
        // settings to find the curve to glide to.
        g_ui.settings->preset = ids[i];
        eq::Curve c;
        if (selected_curve(&c, nullptr)) start_glide(c);
        mark_dirty();
        schedule_save();
    });
    // Set only now, because open_popup has just replaced the whole record with default flags.
    g_ui.popup.header = std::move(header);
    g_ui.popup.deletable = std::move(deletable);
    g_ui.popup.undo_item = undo_item;
    g_ui.popup.del = [ids](int i) {
        if (i < 0 || i >= int(ids.size()) || !starts_with(ids[i], kUser) || !g_ui.settings) return;
        std::string name = ids[i].substr(2);
        auto& v = g_ui.settings->user_presets;
        // The preset is looked up again by name, as its place in the list is not the row's number.
        auto it = std::find_if(v.begin(), v.end(), [&](const UserPreset& p) { return p.name == name; });
        if (it == v.end()) return;
        // One click deletes; the undo row offers it back for a few seconds.
        g_ui.undo = Undo{true, *it, size_t(it - v.begin()), g_ui.settings->preset == kUser + name,
                      platform::ticks_ms() + kUndoMs};
        v.erase(it);
        // Without its preset the id would point to nothing. The current curve is left as it is,
        // and the label turns to "custom".
        if (g_ui.undo.was_selected) g_ui.settings->preset.clear();
        mark_dirty();
        schedule_save();
    };
    if (g_ui.layout.W > 0 && g_ui.layout.H > 0)
        layout_popup(g_ui.layout.W, g_ui.layout.H);  // the widths of deletable rows
}

std::vector<std::string> device_presets(const std::vector<audio::Device>& devs) {
    std::vector<std::string> out;
    const bool per_device = g_ui.settings && g_ui.settings->per_device;
    for (const audio::Device& dev : devs) {
        // Its own once it has been used; the one playing, and one never
        // used, have the current curve.
        const DeviceCurve* d = nullptr;
        if (per_device && dev.name != g_ui.status.output) d = settings::find_device(*g_ui.settings, dev.name);
        // The result has one entry per device, in the same order, which open_devices relies on to
        // line them up with its rows.
        out.push_back(d ? label_of(d->preset, d->curve, false) : per_device ? preset_label() : std::string());
    }
    return out;
}

void open_devices() {
    if (!g_ui.settings) return;
    std::vector<audio::Device> devs = audio::devices();
    std::vector<std::string> items{i18n::T("device_follow")};
    std::vector<std::string> names;
    std::vector<std::string> detail = device_presets(devs);
    // Row 0 is the "follow" entry and has no detail; the empty string keeps the others level with
    // their devices.
    detail.insert(detail.begin(), std::string());
    // Stays -1 when the stored output is not among the devices listed now, so no row carries the
    // selection dot.
    int selected = g_ui.settings->output.empty() ? 0 : -1;
    for (size_t i = 0; i < devs.size(); ++i) {
        items.push_back(devs[i].description);
        names.push_back(devs[i].name);
        if (!g_ui.settings->output.empty() && devs[i].name == g_ui.settings->output) selected = int(i) + 1;
    }
    open_popup(g_ui.layout.device, std::move(items), selected, [names](int i) {
        // A row equal to names.size() is valid because of the extra first row: three devices give
        // rows 0 to 3, and row 3 is names[2].
        if (!g_ui.settings || i < 0 || i > int(names.size())) return;
        g_ui.settings->output = i == 0 ? std::string() : names[i - 1];
        audio::set_output(g_ui.settings->output);
        mark_dirty();
        schedule_save();
    });
    // Assigned after open_popup, which clears it. The width is not corrected here; paint_popup
    // lays the popup out again and counts the details then.
    g_ui.popup.detail = std::move(detail);
}

void open_languages() {
    if (!g_ui.settings) return;
    const auto& langs = i18n::languages();
    std::vector<std::string> items{i18n::T("language_auto")};
    // Languages are shifted by one row as the devices are, and a code that no language has leaves
    // nothing selected.
    int selected = g_ui.settings->language == "auto" ? 0 : -1;
    for (size_t i = 0; i < langs.size(); ++i) {
        items.push_back(langs[i].name);
        if (langs[i].code == g_ui.settings->language) selected = int(i) + 1;
    }
    open_popup(g_ui.layout.language, std::move(items), selected, [](int i) {
        const auto& langs = i18n::languages();
        if (!g_ui.settings || i < 0 || i > int(langs.size())) return;
        g_ui.settings->language = i == 0 ? std::string("auto") : langs[i - 1].code;
        i18n::set_language(g_ui.settings->language);
        mark_dirty();
        schedule_save();
    });
}

void layout_popup(float W, float H) {
    Popup& p = g_ui.popup;
    const gfx::Rect& a = p.anchor;
    int n = int(p.items.size());

    float need = 0;
    for (int i = 0; i < n; ++i) {
        float extra = p.deletable[i] ? 70.0f : 40.0f;
        if (i == p.undo_item) extra += gfx::text_width(i18n::T("undo"), 14, true) + 24;
        if (i < int(p.detail.size()) && !p.detail[i].empty()) extra += gfx::text_width(p.detail[i], 12, false) + 16;
        need = std::max(need, gfx::text_width(p.items[i], 14, false) + extra);
    }
    // Never narrower than the anchor, and wider only up to 380. With an anchor of 220, a need of
    // 300 gives 300 and a need of 500 gives 380; an anchor of 400 stays 400. The view's width less
    // 20 has the last word.
    float width = std::max(a.w, std::min(need, std::max(380.0f, a.w)));
    width = std::max(0.0f, std::min(width, W - 20));

    // Used only to choose the side, not as the height: 3 rows want 92, 20 rows want 200.
    float want = std::min(n * kRow + 2 * kPad, 200.0f);
    float below = H - (a.y + a.h) - 12;
    float above = a.y - 12;
    // Opens upwards only if the list is cramped below and has more room above. With H 400 and an
    // anchor from 264 to 300, below is 88 and above is 252, so it goes up with int(244 / 28) = 8
    // rows, a height of 232 and a top at 28.
    bool up = below < want && below < above;
    float space = up ? above : below;
    int rows = int((space - 2 * kPad) / kRow);
    // At least one row, even when the space is smaller than that.
    rows = std::max(1, std::min(rows, n));
    float height = rows * kRow + 2 * kPad;

    p.rows = rows;
    // Reins in a scroll kept from a longer list or a taller popup: 20 items with 8 rows allow 0 to
    // 12.
    p.scroll = std::clamp(p.scroll, 0, std::max(0, n - rows));
    float x = std::min(a.x, W - 10 - width);
    float y = up ? a.y - 4 - height : a.y + a.h + 4;
    p.rect = {x, y, width, height};
}

// Relies on the rectangle, rows and scroll of the last layout_popup. Headings are returned like
// other rows, and in_delete is set by position even on rows that cannot be deleted; popup_choose
// and popup_delete sort that out.
int popup_item_at(float x, float y, bool* in_delete) {
    if (in_delete) *in_delete = false;
    const Popup& p = g_ui.popup;
    if (!p.open || !inside(p.rect, x, y)) return -1;
    int row = int((y - p.rect.y - kPad) / kRow);
    if (row < 0 || row >= p.rows) return -1;
    int item = row + p.scroll;
    if (item >= int(p.items.size())) return -1;
    if (in_delete)
        *in_delete = i18n::rtl() ? x < p.rect.x + kDeleteZone : x >= p.rect.x + p.rect.w - kDeleteZone;
    return item;
}

namespace {

// Opens the presets popup again as it was: same scroll, same row hovered.
void reopen_presets() {
    // Read before open_presets, which replaces the record that holds them.
    const int keep = g_ui.popup.scroll, hovered = g_ui.popup.hovered;
    const bool hover_delete = g_ui.popup.hover_delete;
    open_presets();
    g_ui.popup.scroll = keep;
    // Laid out once more so that the restored scroll is limited to the new list.
    if (g_ui.layout.W > 0 && g_ui.layout.H > 0) layout_popup(g_ui.layout.W, g_ui.layout.H);
    g_ui.popup.hovered = hovered < int(g_ui.popup.items.size()) ? hovered : -1;
    g_ui.popup.hover_delete = hover_delete;
}

void undo_delete() {
    if (!g_ui.settings || !g_ui.undo.active) return;
    // The offer ends even if the preset cannot go back, which happens when its name has been taken
    // again or the list has filled up meanwhile.
    g_ui.undo.active = false;
    auto& v = g_ui.settings->user_presets;
    const bool taken =
        std::any_of(v.begin(), v.end(), [](const UserPreset& p) { return p.name == g_ui.undo.preset.name; });
    if (!taken && v.size() < settings::kMaxUserPresets) {
        // The stored index may lie past the end if the list has become shorter; the preset is then
        // appended.
        v.insert(v.begin() + long(std::min(g_ui.undo.index, v.size())), g_ui.undo.preset);
        // Selected again only if nothing else has been chosen since, so that undo does not
        // override a later choice.
        if (g_ui.undo.was_selected && g_ui.settings->preset.empty())
            g_ui.settings->preset = kUser + g_ui.undo.preset.name;
        schedule_save();
    }
    mark_dirty();
}

}  // namespace

void popup_choose(int item) {
    if (!g_ui.popup.open || item < 0 || item >= int(g_ui.popup.items.size())) return;
    if (g_ui.popup.header[item]) return;
    if (item == g_ui.popup.undo_item) {
        undo_delete();
        // The list stays open, with the preset back in the place of the undo row.
        reopen_presets();
        return;
    }
    // A copy, so the function being run survives if it opens another popup and thereby replaces
    // this record.
    auto pick = g_ui.popup.pick;
    close_popup();
    if (pick) pick(item);
}

void popup_delete(int item) {
    if (!g_ui.popup.open || item < 0 || item >= int(g_ui.popup.items.size())) return;
    if (!g_ui.popup.deletable[item] || !g_ui.popup.del) return;
    auto del = g_ui.popup.del;
    del(item);
    reopen_presets();
}

bool undo_tick(uint64_t now) {
    if (!g_ui.undo.active || now < g_ui.undo.until) return false;
    // Cleared before the reopening below, so that open_presets builds the list without the undo
    // row.
    g_ui.undo.active = false;
    if (g_ui.popup.open && g_ui.popup.undo_item >= 0) {
        // The row goes; the rows below it move up into its place.
        const int gone = g_ui.popup.undo_item;
        // Taken before reopen_presets, which drops a hover past the new end. With 15 rows, the
        // undo row at 12 and the pointer on 14, the reopened list has 14 rows and resets the hover
        // to -1; the saved 14 still gives 13.
        const int hovered = g_ui.popup.hovered;
        reopen_presets();
        if (hovered > gone) g_ui.popup.hovered = hovered - 1;
        else if (hovered == gone) g_ui.popup.hovered = -1;
    }
    return true;
}

void paint_popup(float W, float H) {
    Popup& p = g_ui.popup;
    if (!p.open) return;
    // Repeated on each paint, so the popup follows a resized view and changed rows.
    layout_popup(W, H);
    const theme::Colors& c = theme::colors();
    const gfx::Rect& r = p.rect;

    gfx::fill_round_rect({r.x, r.y + 4, r.w, r.h}, 10, 0x66000000);
    gfx::fill_round_rect(r, 10, theme::mix(c.panel_top, c.panel_bottom, 0.3f));
    gfx::stroke_round_rect(r, 10, c.border, 1);

    gfx::push_clip({r.x + 1, r.y + 1, r.w - 2, r.h - 2});
    int n = int(p.items.size());
    for (int row = 0; row < p.rows; ++row) {
        int i = p.scroll + row;
        if (i >= n) break;
        // Uses the same padding, row height and scroll as popup_item_at; change them together or
        // presses land on another row than the one shown.
        gfx::Rect rr{r.x + kPad, r.y + kPad + kRow * row, r.w - 2 * kPad, kRow};
        if (p.header[i]) {
            if (i > 0) gfx::line(rr.x + 6, rr.y + 2, rr.x + rr.w - 6, rr.y + 2, c.border, 1);
            gfx::text({rr.x + 10, rr.y + 4, rr.w - 16, 24}, p.items[i], 10.5f, c.text_dim, gfx::Align::Left,
                      true, true);
            continue;
        }
        bool del = p.deletable[i];
        bool hover = p.hovered == i;
        if (hover) gfx::fill_round_rect(rr, 6, theme::with_alpha(c.accent, 0.25f));
        if (i == p.undo_item) {
            // "“Name” deleted" where the preset was, and the way back at the
            // line's reading end: the right, or the left in a sentence that
            // reads from the right.
            const char* undo = i18n::T("undo");
            const float uw = gfx::text_width(undo, 14, true);
            // Leaves 24 before the label, 12 between it and the undo word, and 12 at the end: a
            // row of 300 with an undo word of 40 has 212 for the label.
            const float room = rr.w - 24 - 12 - uw - 12;
            const std::string label = undo_label(room);
            const bool rtl = gfx::reads_rtl(label);
            gfx::text({rtl ? rr.x + 12 : rr.x + rr.w - 12 - uw, rr.y, uw + 2, kRow}, undo, 14,
                      hover ? c.text_strong : c.accent, gfx::Align::Left, true, true);
            gfx::text({rtl ? rr.x + 12 + uw + 12 : rr.x + 24, rr.y, room, kRow}, label, 14, c.text_dim,
                      gfx::Align::Left, false, true);
            continue;
        }
        // A row reads from its start: the selection dot, the name, then the
        // detail and the delete cross at its end. In a right-to-left
        // interface every row reads from the right (fit_name makes them), so
        // the start is the right end; `at(x, w)` mirrors a piece of the row.
        const bool rtl = i18n::rtl();
        // For a row at 100 that is 200 wide, a piece at 124 with width 50 moves to 226, so its 24
        // margin is now on the right. Points such as the dot pass a width of 0.
        const auto at = [&](float x, float w) { return rtl ? rr.x + rr.w - (x - rr.x) - w : x; };
        bool sel = p.selected == i;
        if (sel) gfx::fill_circle(at(rr.x + 12, 0), rr.y + kRow / 2, 3.5f, c.accent);
        float room = rr.w - (del ? 62 : 34);
        if (i < int(p.detail.size()) && !p.detail[i].empty()) {
            // At the end, dimmer; it gives way to the item's own text.
            const float dw = std::min(gfx::text_width(p.detail[i], 12, false), room * 0.45f);
            // The detail gets at most 45% of the room and the item's text the rest, less a gap of
            // 12. With a room of 266 and a detail of 150, the detail is cut to about 120 and the
            // item keeps about 134.
            const std::string d = fit_name("", p.detail[i], "", 12, dw, false);
            gfx::text({at(rr.x + rr.w - 10 - dw, dw + 2), rr.y, dw + 2, kRow}, d, 12, c.text_dim,
                      gfx::Align::Right, false, true);
            room -= dw + 12;
        }
        // Rows are names (presets, devices, languages): they may be shortened.
        std::string label = fit_name("", p.items[i], "", 14, room, false);
        gfx::text({at(rr.x + 24, room + 4), rr.y, room + 4, kRow}, label, 14, sel ? c.text_strong : c.text,
                  gfx::Align::Left, false, true);
        if (del) {
            float cx = at(rr.x + rr.w - 15, 0), cy = rr.y + kRow / 2;
            // hover_delete belongs to the hovered row alone, so it counts only together with
            // hover; otherwise the cross on each deletable row would light up.
            bool zone = hover && p.hover_delete;
            if (zone) gfx::fill_circle(cx, cy, 10, theme::with_alpha(c.danger, 0.25f));
            paint_cross(cx, cy, 3.5f, zone ? c.danger : c.text_dim);
        }
    }
    gfx::pop_clip();

    // Where the visible rows sit in a longer list, at the rows' end (the
    // left in a right-to-left interface, away from the selection dot).
    if (p.rows < n) {
        float track = r.h - 16;
        // The thumb's share of the track is that of the visible rows, but at least 18 so it stays
        // visible. A popup 232 high has a track of 216; 8 of 20 rows give a thumb of 86.4, and at
        // scroll 12 it ends exactly at the track's end.
        float th = std::max(18.0f, track * p.rows / n);
        float ty = r.y + 8 + (track - th) * p.scroll / std::max(1, n - p.rows);
        const float tx = i18n::rtl() ? r.x + 2 : r.x + r.w - 5;
        gfx::fill_round_rect({tx, ty, 3, th}, 1.5f, theme::with_alpha(c.text_dim, 0.55f));
    }
}

// ---- the save dialog ------------------------------------------------------------------

void open_save_dialog() {
    if (!g_ui.settings) return;
    close_popup();
    // Tested before the record is replaced, so the focus is handed over once per opening and not
    // again when the dialog is already open.
    if (!g_ui.save.open) focus_to_modal();
    g_ui.save = SaveDialog{};
    g_ui.save.open = true;
    g_ui.save.name = default_preset_name();
    g_ui.save.preselected = true;
    restart_caret();
    // Gives the field and buttons their places at once, so that input before the first paint finds
    // them.
    if (g_ui.layout.W > 0 && g_ui.layout.H > 0)
        layout_dialog(g_ui.layout.W, g_ui.layout.H, message_height(g_ui.layout.W));
    mark_dirty();
}

void commit_save() {
    if (!g_ui.settings || !g_ui.save.open) return;
    const std::string name = dialog_name();
    if (name.empty()) return;
    // A full list leaves the dialog open with the typed name in it, so the user can pick an
    // existing name to overwrite.
    if (settings::store_user_preset(*g_ui.settings, name, g_ui.settings->curve) == settings::AddResult::full)
        return;
    close_save_dialog();
    schedule_save();
}

void close_save_dialog() {
    // The guard keeps focus_from_modal paired with the opening; a second close must not move the
    // focus again.
    if (!g_ui.save.open) return;
    g_ui.save.open = false;
    focus_from_modal();
    mark_dirty();
}

void paint_save_dialog(float W, float H) {
    if (!g_ui.save.open) return;
    const theme::Colors& c = theme::colors();
    const char* msg = dialog_message();
    // Measured before the layout, which needs it for the card's height. The message depends on the
    // typed name, so the card can grow or shrink while typing.
    float m = message_height(W);
    layout_dialog(W, H, m);
    const gfx::Rect& d = g_ui.save.dialog;
    paint_modal_card(W, H, d);

    gfx::text({d.x + 24, d.y + 20, d.w - 48, 26}, i18n::T("save_preset"), 17, c.text_strong,
              gfx::Align::Left, true, true);
    gfx::text({d.x + 24, d.y + 56, d.w - 48, 18}, i18n::T("preset_name"), 12, c.text_dim, gfx::Align::Left,
              false, true);

    const gfx::Rect& f = g_ui.save.field;
    gfx::fill_round_rect(f, 7, c.field);
    gfx::stroke_round_rect(f, 7, c.accent, 1.5f);
    float room = f.w - 24;
    // Only the shown text is cut; g_ui.save.name keeps the full name, and that is what gets saved.
    std::string shown = tail_fit(g_ui.save.name, 14, room - 4);
    float tw = gfx::text_width(shown, 14, false);
    // The name starts where the language reads from; the caret stands at its
    // end, on the other side.
    bool rtl = gfx::reads_rtl(shown);
    float tx = rtl ? f.x + f.w - 12 - tw : f.x + 12;
    if (g_ui.save.preselected && !shown.empty())
        gfx::fill_round_rect({tx - 2, f.y + 7, tw + 4, f.h - 14}, 3, theme::with_alpha(c.accent, 0.35f));
    gfx::push_clip({f.x + 2, f.y + 2, f.w - 4, f.h - 4});
    gfx::text({tx, f.y, tw, f.h}, shown, 14, c.text_strong, gfx::Align::Left, false, true);
    gfx::pop_clip();
    if (g_ui.caret_on) {
        // Right-to-left text ends at its left edge, so the caret goes to the left of tx there and
        // past tx + tw otherwise.
        float cx = std::round(rtl ? tx - 2 : tx + tw + 1) + 0.5f;
        gfx::line(cx, f.y + 8, cx, f.y + f.h - 8, c.accent, 1.5f);
    }

    if (msg)
        gfx::text_wrapped({d.x + 24, d.y + 118, d.w - 48, m + 4}, i18n::T(msg), kMessageSize, c.warning,
                          gfx::Align::Left);

    bool can = dialog_can_save();
    const gfx::Rect& sb = g_ui.save.save;
    uint32_t fill = c.accent;
    // The disabled look wins over hover, so the button does not seem pressable while
    // dialog_can_save says no.
    if (!can) fill = theme::mix(c.accent, c.panel_bottom, 0.6f);
    else if (g_ui.hover == kSaveButton) fill = theme::accent_hover();
    gfx::fill_round_rect(sb, 8, fill);
    // A disabled button's label fades into its fill (exempt from contrast).
    gfx::text(sb, i18n::T("save"), 14, can ? c.accent_text : theme::mix(c.accent_text, fill, 0.4f),
              gfx::Align::Center, true, true);
    button_face(g_ui.save.cancel, g_ui.hover == kCancel);
    gfx::text(g_ui.save.cancel, i18n::T("cancel"), 14, c.text, gfx::Align::Center, false, true);
}

}  // namespace ui
