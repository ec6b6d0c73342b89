// gfx — cairo shapes, the image cache and pango text.
#include "gfx/gfx.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace gfx {
namespace {

cairo_t* g_cr = nullptr;               // borrowed from the window, or null
PangoContext* g_measure = nullptr;     // for measuring without a context
std::unordered_map<uint64_t, PangoFontDescription*> g_fonts;
std::unordered_map<const void*, cairo_surface_t*> g_images;
PangoLanguage* g_language = nullptr;   // null: the locale's (pango's default)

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

// pango_cairo_create_layout gives each layout a context of its own, so the
// language has to be set on every one of them.
PangoLayout* new_layout(bool on_context) {
    PangoLayout* l = on_context ? pango_cairo_create_layout(g_cr) : pango_layout_new(g_measure);
    if (on_context && g_language) {
        pango_context_set_language(pango_layout_get_context(l), g_language);
        pango_layout_context_changed(l);
    }
    return l;
}

// A layout for measuring: on the drawing context when there is one.
PangoLayout* measure_layout() { return new_layout(g_cr != nullptr); }

// One line, never wrapped; a line break shows as a glyph.
void setup_line(PangoLayout* l, const std::string& s, float size, bool bold) {
    pango_layout_set_font_description(l, font_for(size, bold));
    pango_layout_set_text(l, s.data(), int(s.size()));
    pango_layout_set_single_paragraph_mode(l, TRUE);
    pango_layout_set_wrap(l, PANGO_WRAP_CHAR);
    pango_layout_set_width(l, -1);
}

void setup_wrapped(PangoLayout* l, const std::string& s, float size, float width) {
    pango_layout_set_font_description(l, font_for(size, false));
    pango_layout_set_text(l, s.data(), int(s.size()));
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

bool init() {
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
    pango_layout_set_alignment(l, align == Align::Center  ? PANGO_ALIGN_CENTER
                                  : align == Align::Right ? PANGO_ALIGN_RIGHT
                                                          : PANGO_ALIGN_LEFT);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(l, &tw, &th);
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
    size_t n = s.size();
    while (n > 0) {
        if (line_width_of(s, n, size, false) <= max_width) return n;
        --n;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    }
    return 0;
}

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
