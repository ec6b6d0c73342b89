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

Popup g_popup;
SaveDialog g_save;
Undo g_undo;

namespace {

constexpr float kRow = 28;       // popup row height
constexpr float kPad = 4;        // above the first row and below the last
constexpr float kDeleteZone = 34;

constexpr const char* kBuiltin = "b:";
constexpr const char* kUser = "u:";

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

const UserPreset* find_user(const std::string& name) {
    if (!S) return nullptr;
    for (const auto& p : S->user_presets)
        if (p.name == name) return &p;
    return nullptr;
}

// The name as it would be stored (settings::clean_name), blanks stripped at
// both ends.
std::string dialog_name() {
    const std::string s = settings::clean_name(g_save.name);
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The dialog's warning: what pressing save would do differently.
const char* dialog_message() {
    if (!S) return nullptr;
    const std::string name = dialog_name();
    if (!name.empty() && find_user(name)) return "preset_overwrite";
    if (S->user_presets.size() >= settings::kMaxUserPresets) return "preset_full";
    return nullptr;
}

bool dialog_can_save() {
    if (!S) return false;
    const std::string name = dialog_name();
    if (name.empty()) return false;
    return find_user(name) || S->user_presets.size() < settings::kMaxUserPresets;
}

constexpr float kMessageSize = 13;

void layout_dialog(float W, float H, float message_h) {
    float w = std::min(W - 30, 460.0f);
    float h = 206 + std::max(0.0f, message_h - 20);
    float x = std::round((W - w) / 2), y = std::round((H - h) / 2);
    g_save.dialog = {x, y, w, h};
    g_save.field = {x + 24, y + 76, w - 48, 36};
    float sw = gfx::text_width(i18n::T("save"), 14, true) + 40;
    g_save.save = {x + w - 24 - sw, y + h - 56, sw, 36};
    float cw = gfx::text_width(i18n::T("cancel"), 14, false) + 36;
    g_save.cancel = {g_save.save.x - 10 - cw, y + h - 56, cw, 36};
}

float message_height(float W) {
    const char* msg = dialog_message();
    if (!msg) return 0;
    float w = std::min(W - 30, 460.0f);
    return gfx::wrapped_height(i18n::T(msg), kMessageSize, w - 48);
}

// The end of `s` that fits `max_w`, behind "…" when cut: the end is where
// the caret is, so that is the part to keep in view.
std::string tail_fit(const std::string& s, float size, float max_w) {
    if (!(max_w > 0)) return "\u2026";
    return gfx::ellipsize(s, size, max_w, false, gfx::Cut::Start);
}

// "“name” deleted" in `room`: the name isolated in the sentence, and when
// it is too long only the name is cut, never the words around it.
std::string undo_label(float room) {
    const std::string t = i18n::T("preset_deleted");
    const size_t at = t.find("%s");
    if (at == std::string::npos) return t;
    return fit_name(t.substr(0, at), g_undo.preset.name, t.substr(at + 2), 14, room, false, false);
}

void paint_cross(float cx, float cy, float arm, uint32_t color) {
    gfx::line(cx - arm, cy - arm, cx + arm, cy + arm, color, 1.6f);
    gfx::line(cx - arm, cy + arm, cx + arm, cy - arm, color, 1.6f);
}

}  // namespace

// ---- presets -------------------------------------------------------------------

bool selected_curve(eq::Curve* curve, std::string* name) {
    if (!S) return false;
    if (starts_with(S->preset, kBuiltin)) {
        std::string id = S->preset.substr(2);
        int idx = eq::find_preset(id.c_str());
        if (idx < 0) return false;
        if (curve) *curve = eq::preset_curve(idx);
        if (name) *name = i18n::T(id.c_str());
        return true;
    }
    if (starts_with(S->preset, kUser)) {
        const UserPreset* p = find_user(S->preset.substr(2));
        if (!p) return false;
        if (curve) *curve = p->curve;
        if (name) *name = p->name;
        return true;
    }
    return false;
}

void preset_label_parts(std::string* name, std::string* after, bool* translated) {
    eq::Curve c;
    after->clear();
    *translated = true;
    if (!selected_curve(&c, name)) {
        *name = i18n::T("preset_custom");
        return;
    }
    *translated = !starts_with(S->preset, kUser);
    if (!g_glide.active && !eq::same(S->curve, c)) *after = std::string(" · ") + i18n::T("preset_modified");
}

std::string preset_label() {
    std::string name, after;
    bool translated = false;
    preset_label_parts(&name, &after, &translated);
    return name + after;
}

std::string default_preset_name() {
    if (!S) return "";
    if (starts_with(S->preset, kUser)) return S->preset.substr(2);
    char buf[160];
    for (int n = 1; n <= 999; ++n) {
        std::snprintf(buf, sizeof buf, i18n::T("preset_default_name"), n);
        if (!find_user(buf)) return buf;
    }
    return "";
}

// ---- the popup list ----------------------------------------------------------------

void open_popup(const gfx::Rect& anchor, std::vector<std::string> items, int selected,
                std::function<void(int)> pick) {
    g_popup = Popup{};
    g_popup.anchor = anchor;
    g_popup.items = std::move(items);
    g_popup.header.assign(g_popup.items.size(), false);
    g_popup.deletable.assign(g_popup.items.size(), false);
    g_popup.selected = selected;
    g_popup.hovered = -1;
    g_popup.scroll = std::max(0, selected - 4);
    g_popup.pick = std::move(pick);
    g_popup.open = true;
    // Valid at once, so a press before the next paint lands where it is seen.
    if (L.W > 0 && L.H > 0) layout_popup(L.W, L.H);
    mark_dirty();
}

void close_popup() {
    if (!g_popup.open) return;
    g_popup.open = false;
    g_popup.hovered = -1;
    g_popup.hover_delete = false;
    mark_dirty();
}

void open_presets() {
    if (!S) return;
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
    auto add_undo = [&] {
        char buf[256];
        std::snprintf(buf, sizeof buf, i18n::T("preset_deleted"), g_undo.preset.name.c_str());
        undo_item = int(items.size());
        add(buf, "", false, false);
    };
    if (!S->user_presets.empty() || g_undo.active) {
        add(i18n::T("presets_user"), "", true, false);
        for (size_t j = 0; j < S->user_presets.size(); ++j) {
            if (g_undo.active && j == g_undo.index) add_undo();
            const auto& p = S->user_presets[j];
            add(p.name, kUser + p.name, false, true);
        }
        if (g_undo.active && g_undo.index >= S->user_presets.size()) add_undo();
    }
    int selected = -1;
    for (size_t i = 0; i < ids.size(); ++i)
        if (!ids[i].empty() && ids[i] == S->preset) selected = int(i);

    open_popup(L.preset, std::move(items), selected, [ids](int i) {
        if (i < 0 || i >= int(ids.size()) || ids[i].empty() || !S) return;
        S->preset = ids[i];
        eq::Curve c;
        if (selected_curve(&c, nullptr)) start_glide(c);
        mark_dirty();
        schedule_save();
    });
    g_popup.header = std::move(header);
    g_popup.deletable = std::move(deletable);
    g_popup.undo_item = undo_item;
    g_popup.del = [ids](int i) {
        if (i < 0 || i >= int(ids.size()) || !starts_with(ids[i], kUser) || !S) return;
        std::string name = ids[i].substr(2);
        auto& v = S->user_presets;
        auto it = std::find_if(v.begin(), v.end(), [&](const UserPreset& p) { return p.name == name; });
        if (it == v.end()) return;
        // One click deletes; the undo row offers it back for a few seconds.
        g_undo = Undo{true, *it, size_t(it - v.begin()), S->preset == kUser + name,
                      platform::ticks_ms() + kUndoMs};
        v.erase(it);
        if (g_undo.was_selected) S->preset.clear();
        mark_dirty();
        schedule_save();
    };
    if (L.W > 0 && L.H > 0) layout_popup(L.W, L.H);  // the widths of deletable rows
}

void open_devices() {
    if (!S) return;
    std::vector<audio::Device> devs = audio::devices();
    std::vector<std::string> items{i18n::T("device_follow")};
    std::vector<std::string> names;
    int selected = S->output.empty() ? 0 : -1;
    for (size_t i = 0; i < devs.size(); ++i) {
        items.push_back(devs[i].description);
        names.push_back(devs[i].name);
        if (!S->output.empty() && devs[i].name == S->output) selected = int(i) + 1;
    }
    open_popup(L.device, std::move(items), selected, [names](int i) {
        if (!S || i < 0 || i > int(names.size())) return;
        S->output = i == 0 ? std::string() : names[i - 1];
        audio::set_output(S->output);
        mark_dirty();
        schedule_save();
    });
}

void open_languages() {
    if (!S) return;
    const auto& langs = i18n::languages();
    std::vector<std::string> items{i18n::T("language_auto")};
    int selected = S->language == "auto" ? 0 : -1;
    for (size_t i = 0; i < langs.size(); ++i) {
        items.push_back(langs[i].name);
        if (langs[i].code == S->language) selected = int(i) + 1;
    }
    open_popup(L.language, std::move(items), selected, [](int i) {
        const auto& langs = i18n::languages();
        if (!S || i < 0 || i > int(langs.size())) return;
        S->language = i == 0 ? std::string("auto") : langs[i - 1].code;
        i18n::set_language(S->language);
        mark_dirty();
        schedule_save();
    });
}

void layout_popup(float W, float H) {
    Popup& p = g_popup;
    const gfx::Rect& a = p.anchor;
    int n = int(p.items.size());

    float need = 0;
    for (int i = 0; i < n; ++i) {
        float extra = p.deletable[i] ? 70.0f : 40.0f;
        if (i == p.undo_item) extra += gfx::text_width(i18n::T("undo"), 14, true) + 24;
        need = std::max(need, gfx::text_width(p.items[i], 14, false) + extra);
    }
    float width = std::max(a.w, std::min(need, std::max(380.0f, a.w)));
    width = std::max(0.0f, std::min(width, W - 20));

    float want = std::min(n * kRow + 2 * kPad, 200.0f);
    float below = H - (a.y + a.h) - 12;
    float above = a.y - 12;
    bool up = below < want && below < above;
    float space = up ? above : below;
    int rows = int((space - 2 * kPad) / kRow);
    rows = std::max(1, std::min(rows, n));
    float height = rows * kRow + 2 * kPad;

    p.rows = rows;
    p.scroll = std::clamp(p.scroll, 0, std::max(0, n - rows));
    float x = std::min(a.x, W - 10 - width);
    float y = up ? a.y - 4 - height : a.y + a.h + 4;
    p.rect = {x, y, width, height};
}

int popup_item_at(float x, float y, bool* in_delete) {
    if (in_delete) *in_delete = false;
    const Popup& p = g_popup;
    if (!p.open || !inside(p.rect, x, y)) return -1;
    int row = int((y - p.rect.y - kPad) / kRow);
    if (row < 0 || row >= p.rows) return -1;
    int item = row + p.scroll;
    if (item >= int(p.items.size())) return -1;
    if (in_delete) *in_delete = x >= p.rect.x + p.rect.w - kDeleteZone;
    return item;
}

namespace {

// Opens the presets popup again as it was: same scroll, same row hovered.
void reopen_presets() {
    const int keep = g_popup.scroll, hovered = g_popup.hovered;
    const bool hover_delete = g_popup.hover_delete;
    open_presets();
    g_popup.scroll = keep;
    if (L.W > 0 && L.H > 0) layout_popup(L.W, L.H);
    g_popup.hovered = hovered < int(g_popup.items.size()) ? hovered : -1;
    g_popup.hover_delete = hover_delete;
}

void undo_delete() {
    if (!S || !g_undo.active) return;
    g_undo.active = false;
    auto& v = S->user_presets;
    const bool taken = std::any_of(v.begin(), v.end(), [](const UserPreset& p) { return p.name == g_undo.preset.name; });
    if (!taken && v.size() < settings::kMaxUserPresets) {
        v.insert(v.begin() + long(std::min(g_undo.index, v.size())), g_undo.preset);
        if (g_undo.was_selected && S->preset.empty()) S->preset = kUser + g_undo.preset.name;
        schedule_save();
    }
    mark_dirty();
}

}  // namespace

void popup_choose(int item) {
    if (!g_popup.open || item < 0 || item >= int(g_popup.items.size())) return;
    if (g_popup.header[item]) return;
    if (item == g_popup.undo_item) {
        undo_delete();
        reopen_presets();
        return;
    }
    auto pick = g_popup.pick;
    close_popup();
    if (pick) pick(item);
}

void popup_delete(int item) {
    if (!g_popup.open || item < 0 || item >= int(g_popup.items.size())) return;
    if (!g_popup.deletable[item] || !g_popup.del) return;
    auto del = g_popup.del;
    del(item);
    reopen_presets();
}

bool undo_tick(uint64_t now) {
    if (!g_undo.active || now < g_undo.until) return false;
    g_undo.active = false;
    if (g_popup.open && g_popup.undo_item >= 0) {
        // The row goes; the rows below it move up into its place.
        const int gone = g_popup.undo_item;
        const int hovered = g_popup.hovered;
        reopen_presets();
        if (hovered > gone) g_popup.hovered = hovered - 1;
        else if (hovered == gone) g_popup.hovered = -1;
    }
    return true;
}

void paint_popup(float W, float H) {
    Popup& p = g_popup;
    if (!p.open) return;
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
            const float room = rr.w - 24 - 12 - uw - 12;
            const std::string label = undo_label(room);
            const bool rtl = gfx::reads_rtl(label);
            gfx::text({rtl ? rr.x + 12 : rr.x + rr.w - 12 - uw, rr.y, uw + 2, kRow}, undo, 14,
                      hover ? c.text_strong : c.accent, gfx::Align::Left, true, true);
            gfx::text({rtl ? rr.x + 12 + uw + 12 : rr.x + 24, rr.y, room, kRow}, label, 14, c.text_dim,
                      gfx::Align::Left, false, true);
            continue;
        }
        bool sel = p.selected == i;
        if (sel) gfx::fill_circle(rr.x + 12, rr.y + kRow / 2, 3.5f, c.accent);
        // Rows are names (presets, devices, languages): they may be shortened.
        std::string label = fit_name("", p.items[i], "", 14, rr.w - (del ? 62 : 34), false);
        gfx::text({rr.x + 24, rr.y, rr.w - (del ? 58 : 30), kRow}, label, 14, sel ? c.text_strong : c.text,
                  gfx::Align::Left, false, true);
        if (del) {
            float cx = rr.x + rr.w - 15, cy = rr.y + kRow / 2;
            bool zone = hover && p.hover_delete;
            if (zone) gfx::fill_circle(cx, cy, 10, theme::with_alpha(c.danger, 0.25f));
            paint_cross(cx, cy, 3.5f, zone ? c.danger : c.text_dim);
        }
    }
    gfx::pop_clip();

    // Where the visible rows sit in a longer list.
    if (p.rows < n) {
        float track = r.h - 16;
        float th = std::max(18.0f, track * p.rows / n);
        float ty = r.y + 8 + (track - th) * p.scroll / std::max(1, n - p.rows);
        gfx::fill_round_rect({r.x + r.w - 5, ty, 3, th}, 1.5f, theme::with_alpha(c.text_dim, 0.55f));
    }
}

// ---- the save dialog ------------------------------------------------------------------

void open_save_dialog() {
    if (!S) return;
    close_popup();
    if (!g_save.open) focus_to_modal();
    g_save = SaveDialog{};
    g_save.open = true;
    g_save.name = default_preset_name();
    g_save.preselected = true;
    restart_caret();
    if (L.W > 0 && L.H > 0) layout_dialog(L.W, L.H, message_height(L.W));
    mark_dirty();
}

void commit_save() {
    if (!S || !g_save.open) return;
    const std::string name = dialog_name();
    if (name.empty()) return;
    if (settings::store_user_preset(*S, name, S->curve) == settings::AddResult::full) return;
    close_save_dialog();
    schedule_save();
}

void close_save_dialog() {
    if (!g_save.open) return;
    g_save.open = false;
    focus_from_modal();
    mark_dirty();
}

void paint_save_dialog(float W, float H) {
    if (!g_save.open) return;
    const theme::Colors& c = theme::colors();
    const char* msg = dialog_message();
    float m = message_height(W);
    layout_dialog(W, H, m);
    const gfx::Rect& d = g_save.dialog;
    paint_modal_card(W, H, d);

    gfx::text({d.x + 24, d.y + 20, d.w - 48, 26}, i18n::T("save_preset"), 17, c.text_strong,
              gfx::Align::Left, true, true);
    gfx::text({d.x + 24, d.y + 56, d.w - 48, 18}, i18n::T("preset_name"), 12, c.text_dim, gfx::Align::Left,
              false, true);

    const gfx::Rect& f = g_save.field;
    gfx::fill_round_rect(f, 7, c.field);
    gfx::stroke_round_rect(f, 7, c.accent, 1.5f);
    float room = f.w - 24;
    std::string shown = tail_fit(g_save.name, 14, room - 4);
    float tw = gfx::text_width(shown, 14, false);
    // The name starts where the language reads from; the caret stands at its
    // end, on the other side.
    bool rtl = gfx::reads_rtl(shown);
    float tx = rtl ? f.x + f.w - 12 - tw : f.x + 12;
    if (g_save.preselected && !shown.empty())
        gfx::fill_round_rect({tx - 2, f.y + 7, tw + 4, f.h - 14}, 3, theme::with_alpha(c.accent, 0.35f));
    gfx::push_clip({f.x + 2, f.y + 2, f.w - 4, f.h - 4});
    gfx::text({tx, f.y, tw, f.h}, shown, 14, c.text_strong, gfx::Align::Left, false, true);
    gfx::pop_clip();
    if (g_caret_on) {
        float cx = std::round(rtl ? tx - 2 : tx + tw + 1) + 0.5f;
        gfx::line(cx, f.y + 8, cx, f.y + f.h - 8, c.accent, 1.5f);
    }

    if (msg)
        gfx::text_wrapped({d.x + 24, d.y + 118, d.w - 48, m + 4}, i18n::T(msg), kMessageSize, c.warning,
                          gfx::Align::Left);

    bool can = dialog_can_save();
    const gfx::Rect& sb = g_save.save;
    uint32_t fill = c.accent;
    if (!can) fill = theme::mix(c.accent, c.panel_bottom, 0.6f);
    else if (g_hover == kSaveButton) fill = theme::accent_hover();
    gfx::fill_round_rect(sb, 8, fill);
    // A disabled button's label fades into its fill (exempt from contrast).
    gfx::text(sb, i18n::T("save"), 14, can ? c.accent_text : theme::mix(c.accent_text, fill, 0.4f),
              gfx::Align::Center, true, true);
    button_face(g_save.cancel, g_hover == kCancel);
    gfx::text(g_save.cancel, i18n::T("cancel"), 14, c.text, gfx::Align::Center, false, true);
}

}  // namespace ui
