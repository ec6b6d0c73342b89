// make_logo — draws the program's logo at any size with cairo.
//
//     make_logo SIZE OUT.png
//
// The design lives only here: the PNGs in ui/logo.png (128 px, compiled into
// the program) and data/icons/<N>x<N>/tessaly.png are its output, rebuilt
// with the "logo" target and committed. Drawing each size from the vector
// form keeps the small icons crisp instead of scaling one bitmap down.
//
// The picture: a dark rounded tile with four equaliser bars that rise from
// the theme's blue accent to its cyan accent in faint slider tracks, each
// topped by a knob.
#include <cairo.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct Rgb {
    double r, g, b;
};

Rgb rgb(unsigned v) {
    return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
}

void stop(cairo_pattern_t* p, double at, unsigned color, double alpha = 1.0) {
    Rgb c = rgb(color);
    cairo_pattern_add_color_stop_rgba(p, at, c.r, c.g, c.b, alpha);
}

void round_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    const double pi = 3.14159265358979323846;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
    cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
    cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

// All coordinates are on a 128-unit grid; the context is scaled to the size.
void draw(cairo_t* cr) {
    // Tile: the dark theme's panel colours, a faint light rim on top.
    const double inset = 6, side = 128 - 2 * inset, radius = 28;
    cairo_pattern_t* bg = cairo_pattern_create_linear(0, inset, 0, inset + side);
    stop(bg, 0, 0x1D2533);
    stop(bg, 1, 0x080B10);
    round_rect(cr, inset, inset, side, side, radius);
    cairo_set_source(cr, bg);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(bg);
    cairo_pattern_t* rim = cairo_pattern_create_linear(0, inset, 0, inset + side);
    stop(rim, 0, 0xFFFFFF, 0.22);
    stop(rim, 0.5, 0xFFFFFF, 0.04);
    stop(rim, 1, 0xFFFFFF, 0.10);
    cairo_set_source(cr, rim);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    cairo_pattern_destroy(rim);

    // Bars: a gentle "smile" curve, as a typical equaliser setting looks.
    const int n = 4;
    const double bar_w = 15, gap = 10;
    const double left = (128 - (n * bar_w + (n - 1) * gap)) / 2;
    const double base = 100;
    const double height[n] = {60, 36, 48, 72};
    // The ramp runs over the whole height, so the taller bars reach further
    // into the cyan.
    cairo_pattern_t* ramp = cairo_pattern_create_linear(0, base, 0, base - 76);
    stop(ramp, 0, 0x0A84D6);
    stop(ramp, 0.55, 0x18B4FF);
    stop(ramp, 1, 0x27D3FF);
    // Empty slider tracks behind the bars tell sliders from a bar chart.
    for (int i = 0; i < n; ++i) {
        round_rect(cr, left + i * (bar_w + gap), 24, bar_w, base - 24, 4.5);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.07);
        cairo_fill(cr);
    }
    for (int i = 0; i < n; ++i) {
        double x = left + i * (bar_w + gap);
        double top = base - height[i];
        round_rect(cr, x, top, bar_w, height[i], 4.5);
        cairo_set_source(cr, ramp);
        cairo_fill(cr);
    }
    cairo_pattern_destroy(ramp);

    // Knobs: light caps a little wider than the bars, with a dark grip.
    for (int i = 0; i < n; ++i) {
        double x = left + i * (bar_w + gap) - 3;
        double y = base - height[i] - 6;
        double w = bar_w + 6, h = 12;
        round_rect(cr, x, y + 1.5, w, h, 4);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
        cairo_fill(cr);
        cairo_pattern_t* knob = cairo_pattern_create_linear(0, y, 0, y + h);
        stop(knob, 0, 0xFFFFFF);
        stop(knob, 1, 0xC9D3DE);
        round_rect(cr, x, y, w, h, 4);
        cairo_set_source(cr, knob);
        cairo_fill(cr);
        cairo_pattern_destroy(knob);
        Rgb grip = rgb(0x0A84D6);
        cairo_set_source_rgb(cr, grip.r, grip.g, grip.b);
        cairo_rectangle(cr, x + 5, y + h / 2 - 1.25, w - 10, 2.5);
        cairo_fill(cr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SIZE OUT.png\n", argv[0]);
        return 2;
    }
    int size = std::atoi(argv[1]);
    if (size < 8 || size > 1024) {
        std::fprintf(stderr, "size must be 8 … 1024\n");
        return 2;
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, size / 128.0, size / 128.0);
    draw(cr);
    cairo_destroy(cr);
    cairo_status_t st = cairo_surface_write_to_png(s, argv[2]);
    cairo_surface_destroy(s);
    if (st != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "%s: %s\n", argv[2], cairo_status_to_string(st));
        return 1;
    }
    return 0;
}
