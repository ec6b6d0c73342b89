// The base layer: the full view's static picture (the compact view is in
// compact_view.cpp). The moving parts — bars, meters, glass and title — are
// composed over it by the window from the layer painters.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "dsp/analyzer.h"
#include "dsp/eq.h"
#include "ui/i18n.h"
#include "ui/paint.h"
#include "ui/state.h"
#include "ui/theme.h"

namespace ui {
namespace {

using gfx::Align;
using gfx::Rect;

// g_ui.hover holds a single target id, set by the input code, so at most one control is painted as
// hovered.
bool hovered(int target) { return g_ui.hover == target; }

// Panels (spectrum and equaliser) share one look.
void panel(const Rect& r) {
    const theme::Colors& c = theme::colors();
    gfx::fill_round_rect_vgrad(r, 10, c.panel_top, c.panel_bottom);
    gfx::stroke_round_rect(r, 10, c.border, 1);
    // The highlight stays 10 units clear of both sides, the same as the corner radius, so the
    // straight line does not run across the rounded corners.
    float y = pixel_center(r.y + 1.5f);
    gfx::line(r.x + 10, y, r.x + r.w - 10, y, c.panel_highlight, 1);
}

// A one-line label that never spills out of its box.
void label(const Rect& r, const std::string& s, float size, uint32_t color, Align a, bool bold) {
    gfx::text(r, ellipsize(s, size, r.w, bold), size, color, a, bold, true);
}

// Reads g_ui.layout, which paint_full() fills just before the call. `on` is settings->active;
// hit() does not return kPreset while it is false, which is why the preset's name is dimmed here.
void paint_top_bar(bool on) {
    const theme::Colors& c = theme::colors();
    gfx::image_png(kLogoPng, kLogoPngSize, g_ui.layout.logo);

    const Rect& p = g_ui.layout.power;
    button_face(p, hovered(kPower));
    float icx = p.x + 22, icy = p.y + p.h / 2 + 1;
    if (on) {
        gfx::stroke_round_rect(p, 8, theme::with_alpha(c.good, 0.7f), 1.5f);
        gfx::fill_circle(icx, icy, 13, theme::with_alpha(c.good, 0.18f));
    }
    power_icon(icx, icy, on ? c.good : c.text_dim);
    // The button keeps its width in every language: a long word ("Wyłączony")
    // steps down to 12 before it is shortened.
    std::string word = i18n::T(on ? "power_on" : "power_off");
    // The text starts 38 units in, right of the icon, and ends 6 units before the button's edge:
    // 38 + (w - 44) = w - 6.
    Rect lr = {p.x + 38, p.y, p.w - 44, p.h};
    float size = 14;
    while (size > 12 && gfx::text_width(word, size, true) > lr.w) size -= 1;
    lr.w = std::min(lr.w, gfx::text_width(word, size, true));  // beside the icon in either direction
    label(lr, word, size, on ? c.text_strong : c.text_dim, Align::Left, true);

    const Rect& ps = g_ui.layout.preset;
    button_face(ps, hovered(kPreset));
    std::string name, after;
    bool translated = false;
    preset_label_parts(&name, &after, &translated);
    selector_content(ps, fit_name("", name, after, 14, ps.w - 40, false, translated), on ? c.text : c.text_dim);

    // Diskette: body, shutter on top, label below.
    const Rect& sv = g_ui.layout.save;
    button_face(sv, hovered(kSave));
    uint32_t ink = hovered(kSave) ? c.text_strong : c.text_dim;
    // Rounding the centre keeps the offsets below on whole units, so body, shutter and label stay
    // aligned with each other when the button has an odd width.
    float cx = std::round(sv.x + sv.w / 2), cy = std::round(sv.y + sv.h / 2);
    gfx::stroke_round_rect({cx - 8, cy - 8, 16, 16}, 2.5f, ink, 1.8f);
    gfx::fill_rect({cx - 4, cy - 8, 8, 5}, ink);
    gfx::fill_round_rect({cx - 5, cy + 1, 10, 6}, 1, ink);

    const Rect& cp = g_ui.layout.compact;
    button_face(cp, hovered(kCompact));
    corner_marks(cp.x + cp.w / 2, cp.y + cp.h / 2, true,
                 hovered(kCompact) ? c.text_strong : c.text_dim);

    const Rect& st = g_ui.layout.settings;
    button_face(st, hovered(kSettings));
    ink = hovered(kSettings) ? c.text_strong : c.text_dim;
    float gx = st.x + st.w / 2, gy = st.y + st.h / 2;
    const float kPi = 3.14159265f;
    // Eight teeth, one every 45 degrees, run from radius 6.5 to 9.5. For k = 2 the angle is 90
    // degrees, so dx is about 0, dy is 1 and the tooth points straight down. The ring is stroked
    // afterwards at radius 6.5 and covers their inner ends.
    for (int k = 0; k < 8; ++k) {
        float a = k * kPi / 4, dx = std::cos(a), dy = std::sin(a);
        gfx::line(gx + dx * 6.5f, gy + dy * 6.5f, gx + dx * 9.5f, gy + dy * 9.5f, ink, 2.6f);
    }
    gfx::stroke_circle(gx, gy, 6.5f, ink, 2.2f);
    gfx::fill_circle(gx, gy, 2.2f, ink);
}

// Paints what stays still in this panel: heading, mute button, channel selector, grid and the
// captions under bars and meters. The geometry comes from bar_geom() and meter_geom(), so captions
// follow the columns when the area changes size.
void paint_spectrum_panel() {
    const theme::Colors& c = theme::colors();
    const Rect& sp = g_ui.layout.spectrum;
    panel(sp);
    // The heading keeps its corner in every language: its box is the text's
    // own width, so a right-to-left one does not drift to the box's far end.
    const char* heading = i18n::T("spectrum");
    float hw = std::min(gfx::text_width(heading, 12, true), g_ui.layout.mute.x - 12 - (sp.x + 16));
    label({sp.x + 16, sp.y + 10, hw, 24}, heading, 12, c.text_dim, Align::Left, true);

    paint_mute(g_ui.layout.mute, hovered(kMute));

    // Channel selector: one field, the chosen segment filled.
    Rect all = {g_ui.layout.channel[0].x, g_ui.layout.channel[0].y,
                g_ui.layout.channel[2].x + g_ui.layout.channel[2].w - g_ui.layout.channel[0].x,
                g_ui.layout.channel[0].h};
    gfx::fill_round_rect(all, 7, c.field);
    // The light field is as white as the panel; the outline keeps it a control.
    gfx::stroke_round_rect(all, 7, c.border, 1);
    // The order is a contract: index i is at once the value of settings->channel, the layout slot
    // and the id kChanStereo + i. press() stores t - kChanStereo, so a reordering has to be made
    // in each of these places.
    static const char* const kChannel[3] = {"channel_stereo", "channel_left", "channel_right"};
    for (int i = 0; i < 3; ++i) {
        const Rect& b = g_ui.layout.channel[i];
        bool sel = g_ui.settings->channel == i;
        // The filled segment is inset by 2 units on each side, which leaves the outline of the
        // whole field visible around it.
        if (sel) gfx::fill_round_rect({b.x + 2, b.y + 2, b.w - 4, b.h - 4}, 5, c.accent);
        uint32_t ink = sel ? c.accent_text : hovered(kChanStereo + i) ? c.text : c.text_dim;
        gfx::text(b, i18n::T(kChannel[i]), 12, ink, Align::Center, sel, true);
    }

    const Rect& a = g_ui.layout.bars;
    SegGeom g = bar_geom(a.w, a.h, false);
    // The columns snap to whole pixels and leave a few units free on the
    // right; the grid spans the columns, not that remainder.
    float span = kBarColumns * g.column + (kBarColumns - 1) * g.gap;
    // The height stands for 66 dB, with lines at 12, 24, 36, 48 and 60 dB below the top. In an
    // area 330 units high the 12 dB line lies 330 * 12 / 66 = 60 units down.
    for (int db = 12; db <= 60; db += 12) {
        float y = pixel_center(a.y + a.h * db / 66.0f);
        gfx::line(a.x, y, a.x + span, y, c.grid, 1);
    }
    for (int i = 0; i < kBarColumns; ++i) {
        const char* f = analyzer::bar_label(i);
        // A column without a caption gives null or an empty string and is skipped.
        if (!f || !*f) continue;
        float x = a.x + i * (g.column + g.gap);
        // The box is 40 units wide whatever the column's width and is centred on the column, so a
        // caption may reach over its neighbours.
        gfx::text({x + g.column / 2 - 20, a.y + a.h + 6, 40, 16}, f, 10.5f, c.text_dim,
                  Align::Center, false, true);
    }
    const Rect& m = g_ui.layout.meters;
    SegGeom mg = meter_geom(m.w, m.h);
    // Indexed by the meter column below, so kMeterColumns must not exceed the two entries here.
    static const char* const kLR[2] = {"L", "R"};
    for (int b = 0; b < kMeterColumns; ++b) {
        float x = m.x + b * (mg.column + mg.gap);
        gfx::text({x - 4, m.y + m.h + 2, mg.column + 8, 14}, kLR[b], 10.5f, c.text_dim,
                  Align::Center, true, true);
    }
}

void paint_toggle() {
    const theme::Colors& c = theme::colors();
    const Rect& t = g_ui.layout.toggle;
    bool hov = hovered(kToggle);
    gfx::fill_round_rect(t, t.h / 2, hov ? c.button_hover : c.button);
    gfx::stroke_round_rect(t, t.h / 2, hov ? c.hover_edge : c.border, 1);
    float cx = t.x + t.w / 2, cy = t.y + t.h / 2;
    float d = g_ui.settings->collapsed ? 2.5f : -2.5f;  // down when folded, up when open
    // Two outer points and a middle tip, d on either side of cy. Since y grows downwards, d = 2.5
    // puts the tip 5 units below the ends, and -2.5 puts it 5 units above them.
    const float pts[] = {cx - 6, cy - d, cx, cy + d, cx + 6, cy - d};
    gfx::polyline(pts, 3, hov ? c.text_strong : c.text_dim, 1.8f);
}

void paint_response(bool on) {
    const theme::Colors& c = theme::colors();
    // A copy, so that clearing the preamp for the picture leaves the stored curve untouched.
    eq::Curve curve = g_ui.settings->curve;
    curve.preamp = 0;  // the curve shows the bands' shape; the preamp only scales it
    constexpr int kPoints = 120;
    float pts[2 * kPoints];
    float s = g_ui.layout.spacing;
    for (int k = 0; k < kPoints; ++k) {
        // The samples are evenly spaced by ratio, not by difference: k = 0 gives 20 Hz, k = 119
        // gives 20 * 1000 = 20000 Hz, and each point lies about 6 % above the one before.
        float f = 20.0f * std::pow(1000.0f, k / float(kPoints - 1));
        // One octave is one slider spacing. 31 Hz falls at 170 + s / 2 and 62 Hz one s further
        // right. The 170 is fixed here while the clip below starts from slider[0].x, so moving the
        // sliders in the layout means adjusting this too.
        pts[2 * k] = 170 + s * 0.5f + s * std::log2(f / 31.0f);
        pts[2 * k + 1] = gain_to_y(g_ui.layout, eq::response_db(curve, eq::kRate, f));
    }
    uint32_t col = on ? c.accent : c.text_dim;
    // The clip starts half a spacing left of the first slider's centre and is ten spacings wide,
    // one for each band. It also cuts the curve 6 units beyond the top and bottom of the slider
    // travel, where overlapping bands can add up to more than one slider's range.
    float x0 = g_ui.layout.slider[0].x + 20 - s / 2;
    gfx::push_clip({x0, g_ui.layout.y_top - 6, 10 * s, g_ui.layout.y_bot - g_ui.layout.y_top + 12});
    // The area between curve and 0 dB line is filled first, so that both strokes lie on top of it.
    gfx::fill_under(pts, kPoints, gain_to_y(g_ui.layout, 0), theme::with_alpha(col, 0.22f),
                    theme::with_alpha(col, 0));
    // The wide faint stroke goes under the thin solid one and gives it a soft glow.
    gfx::polyline(pts, kPoints, theme::with_alpha(col, 0.25f), 7);
    gfx::polyline(pts, kPoints, col, 2);
    // Must match the push_clip() above, or the scales and sliders painted next would be cut to the
    // curve's area.
    gfx::pop_clip();
}

void draw_scale(float x, Align a) {
    const theme::Colors& c = theme::colors();
    const int max = int(eq::kMaxGain);
    // Counting starts at -max, so 0 gets a label only if max is a multiple of 6: a limit of 12
    // gives -12, -6, 0, 6 and 12.
    for (int g = -max; g <= max; g += 6) {
        char buf[8];
        // Positive values need an explicit plus. Negative ones bring their own sign, and zero is
        // printed without one.
        std::snprintf(buf, sizeof buf, g <= 0 ? "%d" : "+%d", g);
        gfx::text({x, gain_to_y(g_ui.layout, float(g)) - 8, 30, 16}, buf, 10.5f, g == 0 ? c.text : c.text_dim,
                  a, false, true);
    }
}

// Gains that print as ±0.0 count as zero everywhere: dim label, no bar.
bool shows_zero(float gain) { return std::fabs(gain) < 0.05f; }

// Index 0 to 9 is a band and 10 is the preamp. The same index selects layout.slider and the id
// kBand0 + i, which hit() returns and gain_of() turns back into the value.
void paint_slider(int i, bool on) {
    const theme::Colors& c = theme::colors();
    const Rect& r = g_ui.layout.slider[i];
    const Rect& pn = g_ui.layout.eq_panel;
    float cx = r.x + r.w / 2;
    bool preamp = i == 10;
    float gain = preamp ? g_ui.settings->curve.preamp : g_ui.settings->curve.band[i];

    // The preamp's caption is translated and may be long, so it is shortened to the 80 unit box; a
    // band label is drawn as it is.
    if (preamp)
        gfx::text({r.x - 20, pn.y + 40, 80, 16}, ellipsize(i18n::T("preamp"), 12, 80, false), 12,
                  c.text_dim, Align::Center, false, true);
    else
        gfx::text({r.x - 20, pn.y + 40, 80, 16}, eq::band_label(i), 12, c.text, Align::Center,
                  true, true);

    const int max = int(eq::kMaxGain);
    // A tick pair every 3 dB, longer at zero and at both limits. The ticks start 9 units from the
    // centre, clear of the track, which reaches only 3.5.
    for (int db = -max; db <= max; db += 3) {
        float y = pixel_center(gain_to_y(g_ui.layout, float(db)));
        float len = db == 0 || db == max || db == -max ? 9 : 5;
        uint32_t col = db == 0 ? c.grid_strong : c.grid;
        gfx::line(cx - 9, y, cx - 9 - len, y, col, 1);
        gfx::line(cx + 9, y, cx + 9 + len, y, col, 1);
    }

    // The track runs 4 units past both ends of the travel, so its rounded caps lie outside the
    // range of gains.
    Rect track = {cx - 3.5f, g_ui.layout.y_top - 4, 7, g_ui.layout.y_bot - g_ui.layout.y_top + 8};
    gfx::fill_round_rect(track, 3.5f, c.track);
    gfx::stroke_round_rect(track, 3.5f, c.track_border, 1);

    // A boost puts yk above y0 and a cut puts it below. The min() and fabs() below turn either
    // case into a rectangle with a positive height.
    float y0 = gain_to_y(g_ui.layout, 0), yk = gain_to_y(g_ui.layout, gain);
    if (!shows_zero(gain))
        gfx::fill_round_rect({cx - 1.5f, std::min(y0, yk), 3, std::fabs(yk - y0)}, 1.5f,
                             on ? c.accent : c.text_dim);

    // The knob is 18 high and centred on yk, the same point that start_drag() measures a press
    // against.
    Rect knob = {cx - 17, yk - 9, 34, 18};
    gfx::fill_round_rect({knob.x + 1, knob.y + 3, knob.w, knob.h}, 4, 0x55000000);
    // The drag is checked as well because on_mouse_down() starts one without setting hover, and
    // hover is not updated while it lasts.
    bool active = g_ui.hover == kBand0 + i || g_ui.drag == kBand0 + i;
    uint32_t top = active ? theme::mix(c.knob_top, c.accent, 0.25f) : c.knob_top;
    uint32_t bottom = c.knob_bottom;
    if (!on) {
        top = theme::mix(top, c.panel_bottom, 0.55f);
        bottom = theme::mix(bottom, c.panel_bottom, 0.55f);
    }
    gfx::fill_round_rect_vgrad(knob, 4, top, bottom);
    gfx::stroke_round_rect(knob, 4, c.knob_border, 1);
    // The grips lie 5, 9 and 13 units below the knob's top, so the middle one falls exactly on the
    // gain's position and gets the accent colour.
    for (int k = 0; k < 3; ++k) {
        float y = knob.y + 5 + 4 * k;
        if (k == 1) gfx::line(knob.x + 6, y, knob.x + knob.w - 6, y, on ? c.accent : c.text_dim, 1.6f);
        else gfx::line(knob.x + 6, y, knob.x + knob.w - 6, y, c.knob_grip, 1);
    }

    char buf[16];
    // Without the replacement a gain of -0.04 would print as "-0.0"; with it the text is "+0.0".
    std::snprintf(buf, sizeof buf, "%+.1f", shows_zero(gain) ? 0.0 : double(gain));
    gfx::text({r.x - 20, g_ui.layout.y_bot + 12, 80, 16}, buf, 10.5f, shows_zero(gain) ? c.text_dim : c.text,
              Align::Center, false, true);
}

// The order of painting is the stacking: panel, response curve, scales, then sliders, so that
// tracks and knobs lie over the curve.
void paint_eq_panel(bool on) {
    const theme::Colors& c = theme::colors();
    const Rect& pn = g_ui.layout.eq_panel;
    panel(pn);
    // The hint begins 16 units inside the panel and ends 14 units before the reset button.
    Rect hint = {pn.x + 16, pn.y + 10, g_ui.layout.reset.x - pn.x - 30, 24};
    label(hint, i18n::T(on ? "hint_reset" : "status_bypass"), 12, on ? c.text_dim : c.warning,
          Align::Left, false);

    button_face(g_ui.layout.reset, hovered(kReset));
    gfx::text(g_ui.layout.reset, i18n::T("reset"), 12, on ? c.text : c.text_dim, Align::Center, true, true);

    paint_response(on);
    // Both scales use 30 unit boxes placed 14 units from the panel's edges, with the numbers
    // aligned towards the sliders.
    draw_scale(pn.x + 14, Align::Right);
    draw_scale(pn.x + pn.w - 44, Align::Left);

    // Halfway between the right edge of the preamp's slider, taken as 40 units wide, and the left
    // edge of the first band's. With the preamp at 60 and the band at 180 that is (100 + 180) / 2
    // = 140.
    float sx = pixel_center((g_ui.layout.slider[10].x + 40 + g_ui.layout.slider[0].x) / 2);
    gfx::line(sx, pn.y + 44, sx, pn.y + pn.h - 14, c.border, 1);

    for (int i = 0; i <= 10; ++i) paint_slider(i, on);

    float c9 = g_ui.layout.slider[9].x + 20;
    gfx::text({c9 + 18, pn.y + 40, 30, 16}, "Hz", 10.5f, c.text_dim, Align::Left, false, true);
}

}  // namespace

// Splits the device text so that the name can be shortened while the words stay whole. Both
// strings are overwritten, and g_ui.settings must not be null.
void device_parts(std::string* words, std::string* name) {
    const audio::Status& st = g_ui.status;
    words->clear();
    // An empty setting means that no device was picked. The "device_follow" words are then shown,
    // except when st.follow names a device other than st.output; in that case the description
    // stands alone.
    if (g_ui.settings->output.empty()) {
        if (!st.follow.empty() && st.follow != st.output) {
            *name = st.output_description;
        } else {
            *words = i18n::T("device_follow");
            *name = st.output_description;
            if (!name->empty()) *words += "  ·  ";
        }
    } else {
        *name = st.output_description;
    }
    // A picked device without a description is shown by its stored setting instead of an empty
    // field.
    if (words->empty() && name->empty()) *name = g_ui.settings->output;
}

std::string device_text() {
    std::string words, name;
    device_parts(&words, &name);
    return words + name;
}

std::string fit_device(const std::string& lead_words, const std::string& name, float selector_w) {
    // The device's name may go, the words before it stay whole; the kept
    // part ends 54 units before the selector's edge and the dots follow.
    if (name.empty() || gfx::text_width(lead_words + isolate(name), 14, false) <= selector_w - 40)
        return fit_name(lead_words, name, "", 14, selector_w - 40, false);
    const std::string words = (i18n::rtl() ? "\u200F" : "") + lead_words;  // as fit_name
    const std::string dots = "\u2026";
    // What is left for the name: a selector of 300 with words 100 wide leaves 300 - 54 - 100 =
    // 146. With no room left the loop is skipped and fit_name() decides.
    float room = selector_w - 54 - gfx::text_width(words, 14, false);
    // Words and name measured together need not be as wide as the sum of their parts, so each pass
    // gives the name 2 units less until the joined text fits.
    for (int pass = 0; pass < 8 && room > 0; ++pass, room -= 2) {
        // The result of the shortening includes the dots, so their width is added to the room.
        std::string cut = gfx::ellipsize(name, 14, room + gfx::text_width(dots, 14, false), false);
        // Nothing of the name is left beside the dots, and narrower passes would not bring it
        // back.
        if (cut.size() <= dots.size()) break;
        std::string kept = cut.substr(0, cut.size() - dots.size());
        // Sizes are in bytes, so the check that the cut text really ends in the dots protects a
        // name that came back whole from losing its last bytes.
        if (cut.compare(kept.size(), dots.size(), dots) == 0 && gfx::text_width(words + kept, 14, false) <= selector_w - 54)
            return words + isolate(kept) + dots;
    }
    return fit_name(words, name, "", 14, selector_w - 40, false);
}

namespace {

void paint_device_row() {
    const theme::Colors& c = theme::colors();
    // The label's zone runs up to the selector; the words keep their own
    // width so that, read from the right, they do not run into it.
    Rect dl = g_ui.layout.device_label;
    dl.w = std::min(dl.w, gfx::text_width(i18n::T("device"), 12, false));
    label(dl, i18n::T("device"), 12, c.text_dim, Align::Left, false);

    const Rect& d = g_ui.layout.device;
    button_face(d, hovered(kDevice));
    std::string words, name;
    device_parts(&words, &name);
    selector_content(d, fit_device(words, name, d.w), c.text);

    StatusLine line = status_line();
    if (line.text.empty()) return;
    const Rect& a = g_ui.layout.status;
    // 20 units are kept for the dot, both beside a single line and beside wrapped text.
    const float room = a.w - 20;
    float tw = gfx::text_width(line.text, 12, false);
    float dot_y = a.y + a.h / 2;
    if (tw <= room) {
        // The line ends flush with the area's right edge. At the widest, tw = a.w - 20, the text
        // starts at a.x + 20 and the dot sits at a.x + 10, just where the wrapped case puts it.
        float tx = a.x + a.w - tw;
        gfx::text({tx, a.y, tw, a.h}, line.text, 12, c.text_dim, Align::Right, false, true);
        gfx::fill_circle(tx - 10, dot_y, 4.5f, line.color);
        return;
    }
    // A long status takes more lines of the row (and of the margin below
    // it), starting beside the dot; a very long one steps down in size.
    const float most = a.h + 8;
    // The loop below tries 12, 11.5, 11 and 10.5. The size is lowered inside the call, so th
    // belongs to the size that is finally drawn.
    float size = 12, th = gfx::wrapped_height(line.text, size, room);
    while (th > most && size > 10.5f) th = gfx::wrapped_height(line.text, size -= 0.5f, room);
    // Centred on the row; the full height of a.h + 8 therefore begins 4 units above it.
    float ty = a.y + (a.h - std::min(th, most)) / 2;
    gfx::text_wrapped({a.x + 20, ty, room, most}, line.text, size, c.text_dim, Align::Left);
    // With several lines the dot moves up beside the first one instead of staying at the row's
    // middle.
    gfx::fill_circle(a.x + 10, std::min(dot_y, ty + 8), 4.5f, line.color);
}

// The layout is stored before anything is painted, because the painters read it from g_ui and
// hit() later tests the pointer against the same rectangles.
void paint_full(float W, float H) {
    const theme::Colors& c = theme::colors();
    g_ui.layout = full_layout(W, H, g_ui.settings->collapsed);
    bool on = g_ui.settings->active;

    gfx::fill_rect_vgrad({0, 0, W, H}, c.bg_top, c.bg_bottom);
    paint_top_bar(on);
    paint_spectrum_panel();
    paint_toggle();
    // Folded, the equaliser and the device row are left out; hit() skips their controls under the
    // same condition.
    if (g_ui.settings->collapsed) return;
    paint_eq_panel(on);
    paint_device_row();
}

}  // namespace

void draw_base(int w, int h) {
    if (!gfx::begin()) return;
    if (!g_ui.settings) {
        // Nothing to show before the settings exist; keep the layer opaque.
        const theme::Colors& c = theme::colors();
        gfx::fill_rect_vgrad({0, 0, float(w), float(h)}, c.bg_top, c.bg_bottom);
        g_ui.layout = Layout{};
    } else if (!full_view()) {
        draw_compact(float(w), float(h));
    } else {
        paint_full(float(w), float(h));
    }
}

}  // namespace ui
