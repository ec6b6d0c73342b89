// gfx — cairo shapes, the image cache and pango text.
#include "gfx/gfx.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace gfx {
namespace {

cairo_t* g_cr = nullptr;               // borrowed from the window, or null
PangoContext* g_measure = nullptr;     // for measuring without a context
std::unordered_map<uint64_t, PangoFontDescription*> g_fonts;
std::unordered_map<const void*, cairo_surface_t*> g_images;
PangoLanguage* g_language = nullptr;   // null: the locale's (pango's default)
bool g_rtl = false;                    // the interface language reads right to left
std::vector<Overflow>* g_overflows = nullptr;  // where cut texts are noted, or null

constexpr double kPi = 3.14159265358979323846;

void set_color(uint32_t c) {
    cairo_set_source_rgba(g_cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                          (c & 0xFF) / 255.0, ((c >> 24) & 0xFF) / 255.0);
}

void add_stop(cairo_pattern_t* p, double offset, uint32_t c) {
    cairo_pattern_add_color_stop_rgba(p, offset, ((c >> 16) & 0xFF) / 255.0,
                                      ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                                      ((c >> 24) & 0xFF) / 255.0);
}

// A vertical two-stop gradient; the caller sets it as source and destroys it.
cairo_pattern_t* vgrad(double y0, double y1, uint32_t c0, uint32_t c1) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
    add_stop(p, 0, c0);
    add_stop(p, 1, c1);
    return p;
}

// Four clockwise quarter arcs starting on the top edge; cairo adds the
// straight edges between them.
void round_rect_path(double x, double y, double w, double h, double radius) {
    double r = std::min({radius, w / 2, h / 2});
    if (!(r > 0)) {
        cairo_rectangle(g_cr, x, y, w, h);
        return;
    }
    cairo_new_sub_path(g_cr);
    cairo_arc(g_cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(g_cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(g_cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(g_cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(g_cr);
}

struct PngCursor {
    const unsigned char* p;
    size_t left;
};

cairo_status_t png_read(void* closure, unsigned char* out, unsigned int n) {
    auto* c = static_cast<PngCursor*>(closure);
    if (n > c->left) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, c->p, n);
    c->p += n;
    c->left -= n;
    return CAIRO_STATUS_SUCCESS;
}

// ---- text helpers ----

const PangoFontDescription* font_for(float size, bool bold) {
    // size × 100, truncated (a negative or NaN size counts as 0), doubled,
    // plus one for bold.
    double hundredths = double(size) * 100.0;
    uint64_t base = hundredths > 0 && hundredths < 1e18 ? uint64_t(hundredths) : 0;
    uint64_t key = base * 2 + (bold ? 1 : 0);
    auto it = g_fonts.find(key);
    if (it != g_fonts.end()) return it->second;
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, "Sans");
    pango_font_description_set_weight(d, bold ? PangoWeight(600) : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(d, double(size) * PANGO_SCALE);
    g_fonts.emplace(key, d);
    return d;
}

// Letters of the scripts written right to left, and the right-to-left mark
// with which a caller sets a text without such letters into that direction.
bool rtl_letter(gunichar c) {
    if (c == 0x200F) return true;
    switch (g_unichar_get_script(c)) {
    case G_UNICODE_SCRIPT_ARABIC:
    case G_UNICODE_SCRIPT_HEBREW:
    case G_UNICODE_SCRIPT_SYRIAC:
    case G_UNICODE_SCRIPT_THAANA:
    case G_UNICODE_SCRIPT_NKO:
    case G_UNICODE_SCRIPT_SAMARITAN:
    case G_UNICODE_SCRIPT_MANDAIC:
    case G_UNICODE_SCRIPT_ADLAM:
        return g_unichar_isalpha(c);
    default:
        return false;
    }
}

// The base direction of `s`: while the interface reads right to left, a
// text with any right-to-left letter reads right to left as a whole, also
// when it starts with a Latin name ("Tessaly · إعدادي 1"); a text without
// one (a Latin name alone, "+6", "Hz") keeps reading left to right.
PangoDirection base_dir(const char* s, int len) {
    if (!g_rtl) return PANGO_DIRECTION_LTR;
    for (const char* p = s; p < s + len && *p; p = g_utf8_next_char(p))
        if (rtl_letter(g_utf8_get_char(p))) return PANGO_DIRECTION_RTL;
    return PANGO_DIRECTION_LTR;
}

// pango_cairo_create_layout gives each layout a context of its own, so the
// language has to be set on every one of them. Automatic direction is off:
// set_text() gives each layout the base direction of its text (base_dir).
PangoLayout* new_layout(bool on_context) {
    PangoLayout* l = on_context ? pango_cairo_create_layout(g_cr) : pango_layout_new(g_measure);
    if (on_context && g_language) {
        pango_context_set_language(pango_layout_get_context(l), g_language);
        pango_layout_context_changed(l);
    }
    pango_layout_set_auto_dir(l, FALSE);
    return l;
}

void set_text(PangoLayout* l, const std::string& s) {
    PangoContext* ctx = pango_layout_get_context(l);
    PangoDirection d = base_dir(s.data(), int(s.size()));
    if (pango_context_get_base_dir(ctx) != d) {
        pango_context_set_base_dir(ctx, d);
        pango_layout_context_changed(l);
    }
    pango_layout_set_text(l, s.data(), int(s.size()));
}

// Left and Right name the reading start and end: in a text that reads right
// to left they swap, so one-line texts and paragraphs line up alike.
Align reading(Align a, const std::string& s) {
    if (a != Align::Left && a != Align::Right && a != Align::Center) a = Align::Left;
    if (a == Align::Center || base_dir(s.data(), int(s.size())) != PANGO_DIRECTION_RTL) return a;
    return a == Align::Left ? Align::Right : Align::Left;
}

void note(const std::string& s, float need, float room) {
    if (g_overflows) g_overflows->push_back({s, need, room});
}

// A layout for measuring: on the drawing context when there is one.
PangoLayout* measure_layout() { return new_layout(g_cr != nullptr); }

// One line, never wrapped; a line break shows as a glyph.
void setup_line(PangoLayout* l, const std::string& s, float size, bool bold) {
    pango_layout_set_font_description(l, font_for(size, bold));
    set_text(l, s);
    pango_layout_set_single_paragraph_mode(l, TRUE);
    pango_layout_set_wrap(l, PANGO_WRAP_CHAR);
    pango_layout_set_width(l, -1);
}

void setup_wrapped(PangoLayout* l, const std::string& s, float size, float width) {
    pango_layout_set_font_description(l, font_for(size, false));
    set_text(l, s);
    pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
    // Truncated to pango units; kept inside int so a huge width cannot
    // overflow (a negative one means "no wrapping" to pango).
    double units = std::clamp(double(width) * PANGO_SCALE, -1.0, 2147483647.0);
    pango_layout_set_width(l, std::isnan(units) ? -1 : int(units));
}

float line_width_of(const std::string& s, size_t n, float size, bool bold) {
    if (!g_measure) return 0;
    PangoLayout* l = measure_layout();
    setup_line(l, n == s.size() ? s : s.substr(0, n), size, bold);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(l, &w, &h);
    g_object_unref(l);
    return float(w);
}

}  // namespace

// ---- lifecycle ------------------------------------------------------------

bool init(void*) {
    if (g_measure) return true;
    PangoFontMap* map = pango_cairo_font_map_get_default();
    if (!map) return false;
    g_measure = pango_font_map_create_context(map);
    if (g_measure && g_language) pango_context_set_language(g_measure, g_language);
    return g_measure != nullptr;
}

void shutdown() {
    for (auto& kv : g_images) cairo_surface_destroy(kv.second);
    g_images.clear();
    for (auto& kv : g_fonts) pango_font_description_free(kv.second);
    g_fonts.clear();
    if (g_measure) g_object_unref(g_measure);
    g_measure = nullptr;
    g_cr = nullptr;
}

void set_context(cairo_t* cr) { g_cr = cr; }
bool begin() { return g_cr != nullptr; }
void end() {}

// ---- shapes ---------------------------------------------------------------

void fill_rect(const Rect& r, uint32_t color) {
    if (!g_cr) return;
    set_color(color);
    cairo_rectangle(g_cr, r.x, r.y, r.w, r.h);
    cairo_fill(g_cr);
}

void fill_round_rect(const Rect& r, float radius, uint32_t color) {
    if (!g_cr) return;
    set_color(color);
    round_rect_path(r.x, r.y, r.w, r.h, radius);
    cairo_fill(g_cr);
}

void stroke_round_rect(const Rect& r, float radius, uint32_t color, float lw) {
    if (!g_cr) return;
    set_color(color);
    cairo_set_line_width(g_cr, lw);
    double half = double(lw) / 2;
    round_rect_path(r.x + half, r.y + half, double(r.w) - lw, double(r.h) - lw, radius);
    cairo_stroke(g_cr);
}

void fill_circle(float cx, float cy, float radius, uint32_t color) {
    if (!g_cr || !(radius > 0)) return;
    set_color(color);
    cairo_new_sub_path(g_cr);
    cairo_arc(g_cr, cx, cy, radius, 0, 2 * kPi);
    cairo_fill(g_cr);
}

void stroke_circle(float cx, float cy, float radius, uint32_t color, float lw) {
    if (!g_cr || !(radius > 0)) return;
    set_color(color);
    cairo_set_line_width(g_cr, lw);
    cairo_new_sub_path(g_cr);
    cairo_arc(g_cr, cx, cy, radius, 0, 2 * kPi);
    cairo_stroke(g_cr);
}

void line(float x1, float y1, float x2, float y2, uint32_t color, float lw) {
    if (!g_cr) return;
    set_color(color);
    cairo_set_line_width(g_cr, lw);
    cairo_set_line_cap(g_cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(g_cr, x1, y1);
    cairo_line_to(g_cr, x2, y2);
    cairo_stroke(g_cr);
}

void polyline(const float* pts, int count, uint32_t color, float lw) {
    if (!g_cr || !pts || count < 2) return;
    set_color(color);
    cairo_set_line_width(g_cr, lw);
    cairo_set_line_cap(g_cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(g_cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(g_cr, pts[0], pts[1]);
    for (int i = 1; i < count; ++i) cairo_line_to(g_cr, pts[2 * i], pts[2 * i + 1]);
    cairo_stroke(g_cr);
}

void fill_triangle(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t color) {
    if (!g_cr) return;
    set_color(color);
    cairo_move_to(g_cr, x1, y1);
    cairo_line_to(g_cr, x2, y2);
    cairo_line_to(g_cr, x3, y3);
    cairo_close_path(g_cr);
    cairo_fill(g_cr);
}

void stroke_arc(float cx, float cy, float radius, float start, float end, uint32_t color,
                float lw) {
    if (!g_cr || !(radius > 0) || !(end - start > 0)) return;
    set_color(color);
    cairo_set_line_width(g_cr, lw);
    cairo_new_sub_path(g_cr);
    if (end - start >= 360) {
        cairo_arc(g_cr, cx, cy, radius, 0, 2 * kPi);
    } else {
        // 0° is 12 o'clock; cairo's 0 is 3 o'clock, and both turn clockwise
        // on screen.
        cairo_set_line_cap(g_cr, CAIRO_LINE_CAP_ROUND);
        cairo_arc(g_cr, cx, cy, radius, (double(start) - 90) * kPi / 180,
                  (double(end) - 90) * kPi / 180);
    }
    cairo_stroke(g_cr);
}

void fill_rect_vgrad(const Rect& r, uint32_t top, uint32_t bottom) {
    if (!g_cr) return;
    cairo_pattern_t* p = vgrad(r.y, double(r.y) + r.h, top, bottom);
    cairo_set_source(g_cr, p);
    cairo_rectangle(g_cr, r.x, r.y, r.w, r.h);
    cairo_fill(g_cr);
    cairo_pattern_destroy(p);
}

void fill_round_rect_vgrad(const Rect& r, float radius, uint32_t top, uint32_t bottom) {
    if (!g_cr) return;
    cairo_pattern_t* p = vgrad(r.y, double(r.y) + r.h, top, bottom);
    cairo_set_source(g_cr, p);
    round_rect_path(r.x, r.y, r.w, r.h, radius);
    cairo_fill(g_cr);
    cairo_pattern_destroy(p);
}

void fill_under(const float* pts, int count, float base_y, uint32_t top, uint32_t bottom) {
    if (!g_cr || !pts || count < 2) return;
    float top_y = base_y;
    for (int i = 0; i < count; ++i) top_y = std::min(top_y, pts[2 * i + 1]);
    cairo_pattern_t* p = vgrad(top_y, base_y, top, bottom);
    cairo_set_source(g_cr, p);
    cairo_move_to(g_cr, pts[0], base_y);
    for (int i = 0; i < count; ++i) cairo_line_to(g_cr, pts[2 * i], pts[2 * i + 1]);
    cairo_line_to(g_cr, pts[2 * (count - 1)], base_y);
    cairo_close_path(g_cr);
    cairo_fill(g_cr);
    cairo_pattern_destroy(p);
}

void push_clip(const Rect& r) {
    if (!g_cr) return;
    cairo_save(g_cr);
    cairo_rectangle(g_cr, r.x, r.y, r.w, r.h);
    cairo_clip(g_cr);
}

void pop_clip() {
    if (!g_cr) return;
    cairo_restore(g_cr);
}

void image_png(const unsigned char* data, size_t len, const Rect& r) {
    if (!g_cr || !data || !(r.w > 0) || !(r.h > 0)) return;
    auto it = g_images.find(data);
    if (it == g_images.end()) {
        PngCursor cur{data, len};
        cairo_surface_t* s = cairo_image_surface_create_from_png_stream(png_read, &cur);
        it = g_images.emplace(data, s).first;
    }
    cairo_surface_t* img = it->second;
    if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) return;
    int iw = cairo_image_surface_get_width(img);
    int ih = cairo_image_surface_get_height(img);
    if (iw <= 0 || ih <= 0) return;
    cairo_save(g_cr);
    cairo_translate(g_cr, r.x, r.y);
    cairo_scale(g_cr, double(r.w) / iw, double(r.h) / ih);
    cairo_set_source_surface(g_cr, img, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(g_cr), CAIRO_FILTER_GOOD);
    cairo_paint(g_cr);
    cairo_restore(g_cr);
}

// ---- text -----------------------------------------------------------------

void text(const Rect& r, const std::string& s, float size, uint32_t color, Align align,
          bool bold, bool center_v) {
    if (!g_cr || s.empty()) return;
    PangoLayout* l = new_layout(true);
    setup_line(l, s, size, bold);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(l, &tw, &th);
    // Half a unit of slack: a text shortened to fit may round up by that.
    if (tw > r.w + 0.5f) note(s, float(tw), r.w);
    align = reading(align, s);
    double x = r.x;
    if (align == Align::Center) x = r.x + (double(r.w) - tw) * 0.5;
    else if (align == Align::Right) x = double(r.x) + r.w - tw;
    double y = center_v ? r.y + (double(r.h) - th) * 0.5 : r.y;
    cairo_save(g_cr);
    cairo_rectangle(g_cr, r.x, r.y, r.w, r.h);
    cairo_clip(g_cr);
    set_color(color);
    cairo_move_to(g_cr, x, y);
    pango_cairo_show_layout(g_cr, l);
    cairo_restore(g_cr);
    g_object_unref(l);
}

float text_wrapped(const Rect& r, const std::string& s, float size, uint32_t color,
                   Align align) {
    if (!g_cr || s.empty()) return 0;
    PangoLayout* l = new_layout(true);
    setup_wrapped(l, s, size, r.w);
    align = reading(align, s);
    pango_layout_set_alignment(l, align == Align::Center  ? PANGO_ALIGN_CENTER
                                  : align == Align::Right ? PANGO_ALIGN_RIGHT
                                                          : PANGO_ALIGN_LEFT);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(l, &tw, &th);
    if (th > r.h + 0.5f || tw > r.w + 0.5f) note(s, float(th), r.h);
    cairo_save(g_cr);
    cairo_rectangle(g_cr, r.x, r.y, r.w, r.h);
    cairo_clip(g_cr);
    set_color(color);
    cairo_move_to(g_cr, r.x, r.y);
    pango_cairo_show_layout(g_cr, l);
    cairo_restore(g_cr);
    g_object_unref(l);
    return float(th);
}

float text_width(const std::string& s, float size, bool bold) {
    if (s.empty()) return 0;
    return line_width_of(s, s.size(), size, bold);
}

float wrapped_height(const std::string& s, float size, float wrap_width) {
    if (s.empty() || !g_measure) return 0;
    PangoLayout* l = new_layout(false);
    setup_wrapped(l, s, size, wrap_width);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(l, &w, &h);
    g_object_unref(l);
    return float(h);
}

size_t fit_chars(const std::string& s, float size, float max_width) {
    if (s.empty()) return 0;
    if (!g_measure) return s.size();  // everything measures 0
    PangoLayout* l = measure_layout();
    setup_line(l, s, size, false);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(l, &w, &h);
    size_t n = s.size();
    if (w > max_width) {
        // The character under x = max_width is the first that does not fit
        // whole; those before it end left of it (one left-to-right line).
        int index = 0, trailing = 0;
        double x = std::clamp(double(max_width), 0.0, 1e6) * PANGO_SCALE;
        pango_layout_line_x_to_index(pango_layout_get_line_readonly(l, 0), int(x), &index, &trailing);
        n = size_t(std::clamp(index, 0, int(s.size())));
        // Whole pixels, as measured: step back while the part still rounds
        // up past the limit.
        while (n > 0) {
            int x_end = 0;
            pango_layout_index_to_line_x(l, int(n), FALSE, nullptr, &x_end);
            if (PANGO_PIXELS_CEIL(x_end) <= max_width) break;
            n = size_t(g_utf8_find_prev_char(s.c_str(), s.c_str() + n) - s.c_str());
        }
    }
    g_object_unref(l);
    return n;
}

namespace {

// `s` with pango's ellipsis at `where` for a line of `width` pango units:
// the ellipsis run covers the bytes pango took away.
std::string ellipsized(const std::string& s, float size, bool bold, Cut where, int width) {
    PangoLayout* l = measure_layout();
    setup_line(l, s, size, bold);
    pango_layout_set_ellipsize(l, where == Cut::Start ? PANGO_ELLIPSIZE_START : PANGO_ELLIPSIZE_END);
    pango_layout_set_width(l, std::max(width, 1));
    size_t gap_start = 0, gap_end = s.size();
    PangoLayoutLine* line = pango_layout_get_line_readonly(l, 0);
    for (GSList* r = line ? line->runs : nullptr; r; r = r->next) {
        const PangoItem* item = static_cast<PangoGlyphItem*>(r->data)->item;
        if (item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS) {
            gap_start = size_t(item->offset);
            gap_end = std::min(s.size(), size_t(item->offset + item->length));
            break;
        }
    }
    g_object_unref(l);
    return s.substr(0, gap_start) + "\u2026" + s.substr(gap_end);
}

}  // namespace

std::string ellipsize(const std::string& s, float size, float max_width, bool bold, Cut where) {
    if (s.empty() || !g_measure || !(max_width > 0)) return s;
    float w = line_width_of(s, s.size(), size, bold);
    if (w <= max_width) return s;
    // pango shortens the line itself, at grapheme boundaries and with the
    // text's direction in mind. Laid out again on its own, the shortened
    // text can come out a little wider (a letter next to the cut takes
    // another joining form): then the limit is tightened by the excess.
    int width = int(std::min(double(max_width), 1e6) * PANGO_SCALE);
    std::string out;
    for (int pass = 0; pass < 4; ++pass) {
        out = ellipsized(s, size, bold, where, width);
        float got = line_width_of(out, out.size(), size, bold);
        if (got <= max_width || out == "\u2026") break;
        width -= int((got - max_width + 1) * PANGO_SCALE);
    }
    return out;
}

void set_direction(bool rtl) { g_rtl = rtl; }

bool reads_rtl(const std::string& s) { return base_dir(s.data(), int(s.size())) == PANGO_DIRECTION_RTL; }

void watch_overflows(std::vector<Overflow>* into) { g_overflows = into; }
void note_overflow(const std::string& s, float need, float room) { note(s, need, room); }

void set_language(const std::string& tag) {
    // Interned by pango and never freed; an empty tag goes back to the
    // locale's language.
    g_language = tag.empty() ? pango_language_get_default()
                             : pango_language_from_string(tag.c_str());
    if (g_measure) pango_context_set_language(g_measure, g_language);
}

// ---- diagnostics ------------------------------------------------------------

size_t cached_fonts() { return g_fonts.size(); }
size_t cached_images() { return g_images.size(); }

}  // namespace gfx
