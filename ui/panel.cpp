// The settings panel: a modal card over the full view, the options on the
// left and the about information on the right. Painting fills the layout's
// panel rectangles; input.cpp hit-tests and dispatches them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <glib.h>

#include "app_identity.h"
#include "build_info.h"
#include "store/autostart.h"
#include "ui/i18n.h"
#include "ui/paint.h"
#include "ui/panel.h"
#include "ui/state.h"
#include "ui/theme.h"

namespace ui {

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr float kRowPitch = 46, kRowH = 34;
constexpr float kSelectorW = 200, kSegmentW = 100;

// ---- left column ------------------------------------------------------------

void paint_switch(const gfx::Rect& row, const char* key, bool on, bool hover) {
    const theme::Colors& c = theme::colors();
    gfx::Rect pill{row.x, row.y + 5, 46, 24};
    uint32_t fill = on ? c.good : c.neutral;
    if (hover) fill = theme::mix(fill, kWhite, 0.15f);
    gfx::fill_round_rect(pill, 12, fill);
    float knob_x = on ? pill.x + pill.w - 3 - 9 : pill.x + 3 + 9;
    gfx::fill_circle(knob_x, pill.y + 13, 9, 0x33000000);  // a hint of depth under the knob
    gfx::fill_circle(knob_x, pill.y + 12, 9, kWhite);
    const float lx = pill.x + pill.w + 12, room = row.x + row.w - lx;
    const char* label = i18n::T(key);
    if (gfx::text_width(label, 14, false) > room) {
        // A long label takes two smaller lines before it is shortened.
        const float h = gfx::wrapped_height(label, 12.5f, room);
        if (h <= row.h + 2) {
            gfx::text_wrapped({lx, row.y + (row.h - h) / 2, room, h + 2}, label, 12.5f, c.text, gfx::Align::Left);
            return;
        }
    }
    gfx::text({lx, row.y, room, row.h}, ellipsize(label, 14, room, false), 14, c.text, gfx::Align::Left, false,
              true);
}

void paint_selector(const gfx::Rect& r) {
    const theme::Colors& c = theme::colors();
    button_face(r, g_ui.hover == kLanguage);
    selector_content(r, ellipsize(language_label(), 14, r.w - 40, false), c.text);
}

void paint_segmented(const gfx::Rect& dark, const gfx::Rect& light) {
    const theme::Colors& c = theme::colors();
    gfx::fill_round_rect({dark.x, dark.y, dark.w + light.w, dark.h}, 8, c.field);
    const bool is_dark = theme::dark();
    for (int i = 0; i < 2; ++i) {
        const gfx::Rect& r = i == 0 ? dark : light;
        const bool active = (i == 0) == is_dark;
        const bool hover = g_ui.hover == (i == 0 ? kDark : kLight);
        const char* key = i == 0 ? "theme_dark" : "theme_light";
        if (active) {
            gfx::fill_round_rect({r.x + 2, r.y + 2, r.w - 4, r.h - 4}, 6, c.accent);
        } else if (hover) {
            gfx::fill_round_rect({r.x + 2, r.y + 2, r.w - 4, r.h - 4}, 6, c.button_hover);
        }
        std::string label = ellipsize(i18n::T(key), 13, r.w - 12, active);
        gfx::text(r, label, 13, active ? c.accent_text : (hover ? c.text_strong : c.text), gfx::Align::Center,
                  active, true);
    }
}

// A label with its control: beside it on a row, or above it when the
// labels do not fit in front of the controls. Returns the y below the pair.
float labelled(const char* key, float x0, float y, float cw, float control_w, bool beside, float pitch,
               gfx::Rect* control) {
    const theme::Colors& c = theme::colors();
    const char* text = i18n::T(key);
    if (beside) {
        // The label first in reading order, the control at the row's end: in
        // a right-to-left language the control stands on the left, with the
        // switches' pills.
        const bool rtl = i18n::rtl();
        gfx::text({rtl ? x0 + control_w + 16 : x0, y, cw - control_w - 16, kRowH}, text, 14, c.text, gfx::Align::Left,
                  false, true);
        *control = {rtl ? x0 : x0 + cw - control_w, y, control_w, kRowH};
        return y + pitch;
    }
    gfx::text({x0, y, cw, 18}, ellipsize(text, 13, cw, false), 13, c.text_dim, gfx::Align::Left, false, true);
    *control = {x0, y + 22, control_w, kRowH};
    return y + 22 + kRowH + 12;
}

void paint_left(const gfx::Rect& card) {
    const theme::Colors& c = theme::colors();
    const float x0 = card.x + 28, cw = card.w / 2 - 44;
    gfx::text({x0, card.y + 24, cw, 28}, ellipsize(i18n::T("settings"), 20, cw, true), 20, c.text_strong,
              gfx::Align::Left, true, true);

    float y = card.y + 24 + kRowPitch;
    const float room = cw - std::max(kSelectorW, 2 * kSegmentW) - 16;
    const bool beside = gfx::text_width(i18n::T("language"), 14, false) <= room &&
                        gfx::text_width(i18n::T("appearance"), 14, false) <= room;
    // The two choice rows end level with the close button at the latest; a
    // short card (the folded view) draws them and the switches closer
    // together.
    const float end = card.y + card.h - 18;
    const float choices = beside ? 38 + kRowH : 2 * (22 + kRowH) + 12 + 4;  // the least they take
    const float sp = std::clamp(std::floor((end - y - choices) / 4), kRowH + 1, kRowPitch);
    g_ui.layout.sw_autostart = {x0, y, cw, kRowH};
    g_ui.layout.sw_eq_on_start = {x0, y + sp, cw, kRowH};
    g_ui.layout.sw_on_top = {x0, y + 2 * sp, cw, kRowH};
    g_ui.layout.sw_per_device = {x0, y + 3 * sp, cw, kRowH};
    paint_switch(g_ui.layout.sw_autostart, "autostart", g_ui.autostart, g_ui.hover == kAutostart);
    paint_switch(g_ui.layout.sw_eq_on_start, "eq_on_start", g_ui.settings->active_on_start,
                 g_ui.hover == kEqOnStart);
    paint_switch(g_ui.layout.sw_on_top, "on_top", g_ui.settings->compact_on_top, g_ui.hover == kOnTop);
    paint_switch(g_ui.layout.sw_per_device, "per_device", g_ui.settings->per_device,
                 g_ui.hover == kPerDevice);
    y += 4 * sp;

    float pitch = kRowPitch;
    if (beside && y + 4 + kRowPitch + kRowH > end) pitch = std::max(38.0f, end - y - kRowH);
    if (pitch == kRowPitch) {
        // A thin rule between the switches and the choices, where there is room.
        gfx::line(x0, y - 5.5f, x0 + cw, y - 5.5f, theme::with_alpha(c.border, 0.6f), 1);
        y += 4;
    }
    y = labelled("language", x0, y, cw, kSelectorW, beside, pitch, &g_ui.layout.language);
    paint_selector(g_ui.layout.language);
    gfx::Rect seg;
    labelled("appearance", x0, y, cw, 2 * kSegmentW, beside, pitch, &seg);
    g_ui.layout.dark = {seg.x, seg.y, kSegmentW, kRowH};
    g_ui.layout.light = {seg.x + kSegmentW, seg.y, kSegmentW, kRowH};
    paint_segmented(g_ui.layout.dark, g_ui.layout.light);

    g_ui.layout.filter = {};  // no system filter to remove on this platform
}

// ---- about column ---------------------------------------------------------------

// The web address as shown: without the scheme and a closing slash.
std::string shown_address(std::string a) {
    for (const char* scheme : {"https://", "http://"})
        if (a.rfind(scheme, 0) == 0) a = a.substr(std::string(scheme).size());
    while (!a.empty() && a.back() == '/') a.pop_back();
    return a;
}

// Bytes of the longest start of `s` that, followed by `tail`, wraps within
// `max_h` at `size` and width `w`; where the text has spaces, it ends after
// a whole word. 0 when not even one character fits.
size_t fit_prefix(const std::string& s, float size, float w, float max_h, const std::string& tail) {
    if (gfx::wrapped_height(s + tail, size, w) <= max_h) return s.size();
    std::vector<size_t> cuts;  // character boundaries
    const char* stop = s.c_str() + s.size();
    for (const char* p = g_utf8_find_next_char(s.c_str(), stop); p; p = g_utf8_find_next_char(p, stop))
        cuts.push_back(size_t(p - s.c_str()));
    size_t lo = 0, hi = cuts.size();  // cuts[0 .. lo) fit
    while (lo < hi) {
        size_t mid = (lo + hi + 1) / 2;
        if (gfx::wrapped_height(s.substr(0, cuts[mid - 1]) + tail, size, w) <= max_h) lo = mid;
        else hi = mid - 1;
    }
    if (lo == 0) return 0;
    size_t end = cuts[lo - 1];
    if (s[end] != ' ') {
        size_t space = s.rfind(' ', end);
        if (space != std::string::npos && space > 0) end = space;
    }
    return end;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == ',')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// The close button at the card's bottom right.
gfx::Rect close_rect(const gfx::Rect& card) {
    const float w = gfx::text_width(i18n::T("close"), 14, true) + 40;
    return {card.x + card.w - 24 - w, card.y + card.h - 54, w, 36};
}

// The disclaimer of a card too short for it: it fills the column to `col`'s
// bottom, goes on in the narrower room left of the close button, and is cut
// with "…" where that ends. True when nothing had to be cut.
bool split_disclaimer(const std::string& text, float size, const gfx::Rect& col, const gfx::Rect& card,
                      bool paint) {
    const theme::Colors& c = theme::colors();
    const size_t p = fit_prefix(text, size, col.w, col.h, "");
    const std::string head = trimmed(text.substr(0, p));
    std::string rest = trimmed(text.substr(p));
    const float head_h = head.empty() ? 0 : gfx::wrapped_height(head, size, col.w);
    const gfx::Rect close = close_rect(card);
    const gfx::Rect spill{col.x, col.y + head_h, close.x - 16 - col.x, card.y + card.h - 18 - (col.y + head_h)};
    const bool whole = rest.empty() || gfx::wrapped_height(rest, size, spill.w) <= spill.h;
    if (!whole) {
        const size_t q = fit_prefix(rest, size, spill.w, spill.h, "…");
        rest = q ? trimmed(rest.substr(0, q)) + "…" : std::string();
    }
    if (paint) {
        if (!head.empty()) gfx::text_wrapped({col.x, col.y, col.w, head_h + 2}, head, size, c.text_dim, gfx::Align::Left);
        if (!rest.empty()) gfx::text_wrapped({spill.x, spill.y, spill.w, spill.h + 2}, rest, size, c.text_dim, gfx::Align::Left);
    }
    return whole;
}

struct AboutSizes {
    float logo;     // logo side; the name and version sit beside it
    float tagline;  // text size of the tagline
    float small;    // text size of the small print
    float gap;      // between the column's groups
    bool links_on_one_line;  // the web address after the mail address, when it fits
};

// The roomiest sizes first; a short card (the folded view) takes the first
// that fits; when even the last does not, the disclaimer goes on beside the
// close button (split_disclaimer).
const AboutSizes kSizes[] = {
    {56, 14, 12.5f, 16, false}, {48, 13, 11.5f, 12, false}, {48, 13, 11, 10, false}, {44, 12.5f, 10.5f, 8, false},
    {40, 12, 10, 6, false},     {32, 11.5f, 10, 5, false}, {28, 11.5f, 10, 4, true},
};
constexpr int kSizeSteps = int(sizeof kSizes / sizeof kSizes[0]);

void link(const gfx::Rect& r, const std::string& text, float size, bool hover) {
    const theme::Colors& c = theme::colors();
    const uint32_t col = hover ? c.text_strong : c.accent;
    gfx::text(r, text, size, col, gfx::Align::Left, false, true);
    if (hover) {
        float y = std::floor(r.y + r.h / 2 + size * 0.62f) + 0.5f;
        gfx::line(r.x, y, r.x + r.w, y, theme::with_alpha(col, 0.7f), 1);
    }
}

// Lays out (and with `paint` draws) the about column in `box` from its top;
// returns the height it takes with the whole disclaimer, whose top goes to
// *dis_y. With `split` the disclaimer is left to split_disclaimer.
float flow_about(const AboutSizes& z, const gfx::Rect& box, bool paint, bool split, float* dis_y) {
    const theme::Colors& c = theme::colors();
    const float x = box.x, w = box.w;
    const float line = std::ceil(z.small * 1.45f);
    float y = box.y;

    // Logo with the name and the version beside it.
    if (paint) {
        gfx::image_png(kLogoPng, kLogoPngSize, {x, y, z.logo, z.logo});
        const float tx = x + z.logo + 12, tw = w - z.logo - 12;
        const float name = z.logo >= 40 ? 18 : 15;
        char version[160];
        std::snprintf(version, sizeof version, i18n::T("about_version"), TESSALY_VERSION, TESSALY_BUILD);
        if (z.logo >= 40) {
            gfx::text({tx, y + z.logo / 2 - 22, tw, 24}, TESSALY_NAME, name, c.text_strong, gfx::Align::Left, true,
                      true);
            // Under the name, beside the logo, in either direction.
            const std::string v = ellipsize(version, 12, tw, false);
            gfx::text({tx, y + z.logo / 2 + 2, std::min(tw, gfx::text_width(v, 12, false)), 18}, v, 12, c.text_dim,
                      gfx::Align::Left, false, true);
        } else {  // one line: name, then the version
            const float nw = gfx::text_width(TESSALY_NAME, name, true);
            gfx::text({tx, y, nw + 4, z.logo}, TESSALY_NAME, name, c.text_strong, gfx::Align::Left, true, true);
            const std::string v = ellipsize(version, 12, tw - nw - 10, false);
            gfx::text({tx + nw + 10, y, std::min(tw - nw - 10, gfx::text_width(v, 12, false)), z.logo}, v, 12,
                      c.text_dim, gfx::Align::Left, false, true);
        }
    }
    y += z.logo + z.gap;

    const char* tagline = i18n::T("about_tagline");
    const float tag_h = gfx::wrapped_height(tagline, z.tagline, w);
    if (paint) gfx::text_wrapped({x, y, w, tag_h + 2}, tagline, z.tagline, c.text, gfx::Align::Left);
    y += tag_h + z.gap;

    if (paint) {
        // The maker's line is English; it lines up with the column, which
        // reads as the tagline does.
        std::string maker = isolate("© " TESSALY_RIGHTS_YEAR " " TESSALY_MAKER);
        if (gfx::reads_rtl(tagline)) maker = "\u200F" + maker;
        gfx::text({x, y, w, line}, ellipsize(maker, z.small, w, false), z.small, c.text_dim, gfx::Align::Left, false,
                  true);
    }
    y += line;

    // "Report a bug:" with the address after it, or below it when the two
    // do not fit on one line; the web address follows.
    const std::string label = i18n::T("about_report_bug");
    const std::string mail = TESSALY_BUG_MAIL_TO;
    const std::string web = shown_address(TESSALY_WEB_URL);
    const std::string sep = "  ·  ";
    const float lw = gfx::text_width(label, z.small, false) + 5;
    const float mw = gfx::text_width(mail, z.small, false), ww = gfx::text_width(web, z.small, false);
    const float sw = gfx::text_width(sep, z.small, false);
    if (paint)
        gfx::text({x, y, w, line}, ellipsize(label, z.small, w, false), z.small, c.text_dim, gfx::Align::Left,
                  false, true);
    float lx = x + lw;
    if (lw + mw > w) {
        y += line;
        lx = x;
    }
    gfx::Rect bug{lx, y, std::min(mw, x + w - lx), line};
    gfx::Rect webr{x, y + line, std::min(ww, w), line};
    gfx::Rect sepr{};
    if (z.links_on_one_line && bug.x + bug.w + sw + ww <= x + w) {
        sepr = {bug.x + bug.w, y, sw, line};
        webr = {bug.x + bug.w + sw, y, ww, line};
    } else {
        y += line;
    }
    if (gfx::reads_rtl(label)) {
        // The addresses follow the label from the column's right edge.
        for (gfx::Rect* r : {&bug, &webr, &sepr}) r->x = x + w - (r->x - x) - r->w;
    }
    if (paint && sepr.w > 0) gfx::text(sepr, sep, z.small, c.text_dim, gfx::Align::Left, false, true);
    if (paint) {
        g_ui.layout.bug_link = bug;
        g_ui.layout.web_link = webr;
        link(bug, mail, z.small, g_ui.hover == kBugLink);
        link(webr, web, z.small, g_ui.hover == kWebLink);
    }
    y += line + z.gap;

    const char* licenses = i18n::T("third_party_licenses");
    const float lic_h = gfx::wrapped_height(licenses, z.small, w);
    if (paint) {
        gfx::text({x, y, w, line}, ellipsize(i18n::T("third_party"), z.small, w, true), z.small, c.text_dim,
                  gfx::Align::Left, true, true);
        gfx::text_wrapped({x, y + line, w, lic_h + 2}, licenses, z.small, c.text_dim, gfx::Align::Left);
    }
    y += line + lic_h + z.gap;

    if (paint)
        gfx::text({x, y, w, line}, ellipsize(i18n::T("about_disclaimer_title"), z.small, w, true), z.small,
                  c.text_dim, gfx::Align::Left, true, true);
    y += line;
    if (dis_y) *dis_y = y;
    const char* disclaimer = i18n::T("about_disclaimer");
    const float dis_h = gfx::wrapped_height(disclaimer, z.small, w);
    if (paint && !split)
        gfx::text_wrapped({x, y, w, dis_h + 2}, disclaimer, z.small, c.text_dim, gfx::Align::Left);
    return y + dis_h - box.y;
}

// The about column's box inside the card; it stays clear of the close
// button's row.
gfx::Rect about_box(const gfx::Rect& card) {
    const float top = card.y + 24, bottom = card.y + card.h - 54 - 8;
    return {card.x + card.w / 2 + 24, top, card.w / 2 - 48, bottom - top};
}

AboutFit fit_about(const gfx::Rect& card, int* step) {
    const gfx::Rect box = about_box(card);
    for (int i = 0; i < kSizeSteps; ++i) {
        *step = i;
        if (flow_about(kSizes[i], box, false, false, nullptr) <= box.h) return {i, false};
    }
    float y = 0;
    flow_about(kSizes[*step], box, false, true, &y);
    const gfx::Rect col{box.x, y, box.w, box.y + box.h - y};
    return {*step, !split_disclaimer(i18n::T("about_disclaimer"), kSizes[*step].small, col, card, false)};
}

void paint_about(const gfx::Rect& card) {
    const theme::Colors& c = theme::colors();
    const float mid = std::round(card.x + card.w / 2) + 0.5f;
    gfx::line(mid, card.y + 24, mid, card.y + card.h - 24, c.border, 1);
    int step = 0;
    const gfx::Rect box = about_box(card);
    fit_about(card, &step);
    // Only the last step may overrun the box; its disclaimer then splits.
    const bool split = flow_about(kSizes[step], box, false, false, nullptr) > box.h;
    float y = 0;
    flow_about(kSizes[step], box, true, split, &y);
    if (split)
        split_disclaimer(i18n::T("about_disclaimer"), kSizes[step].small, {box.x, y, box.w, box.y + box.h - y},
                         card, true);
}

void paint_close(const gfx::Rect& card) {
    const theme::Colors& c = theme::colors();
    g_ui.layout.panel_close = close_rect(card);
    gfx::fill_round_rect(g_ui.layout.panel_close, 8,
                         g_ui.hover == kPanelClose ? theme::accent_hover() : c.accent);
    gfx::text(g_ui.layout.panel_close, i18n::T("close"), 14, c.accent_text, gfx::Align::Center, true, true);
}

}  // namespace

// The native name of the chosen language; "auto" and unknown codes show as
// automatic, which is also what i18n makes of them.
std::string language_label() {
    if (g_ui.settings)
        for (const auto& l : i18n::languages())
            if (l.code == g_ui.settings->language) return l.name;
    return i18n::T("language_auto");
}

gfx::Rect settings_card(float W, float H) {
    const float w = std::min(W - 40, 820.0f), h = std::min(H - 40, 500.0f);
    return {std::round((W - w) / 2), std::round((H - h) / 2), w, h};
}

AboutFit about_fit(float W, float H) {
    int step = 0;
    return fit_about(settings_card(W, H), &step);
}

void open_settings_at_start() { g_ui.settings_at_start = true; }

void open_settings_panel() {
    if (!g_ui.settings_open) focus_to_modal();
    g_ui.settings_open = true;
    g_ui.autostart = autostart::enabled();  // the entry may have changed behind our back
    mark_dirty();
}

void close_settings_panel() {
    if (!g_ui.settings_open) return;
    g_ui.settings_open = false;
    focus_from_modal();
    Layout& l = g_ui.layout;
    l.card = l.sw_autostart = l.sw_eq_on_start = l.sw_on_top = l.sw_per_device = l.language = l.filter = {};
    l.dark = l.light = l.panel_close = l.bug_link = l.web_link = {};
    mark_dirty();
}

void paint_settings_panel(float W, float H) {
    if (!g_ui.settings_open || !g_ui.settings) return;
    g_ui.layout.card = settings_card(W, H);
    const gfx::Rect& card = g_ui.layout.card;
    paint_modal_card(W, H, card);

    paint_left(card);
    paint_about(card);
    paint_close(card);
}

}  // namespace ui
