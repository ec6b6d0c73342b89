// Shapes, gradients, clips and images, checked pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <vector>

#include "canvas.h"
#include "gfx/gfx.h"

namespace {

// Brings gfx up once before the first test and down after the last. The image cache therefore
// carries over between tests, which is why they compare cached_images() with a count taken
// beforehand.
class GfxEnv : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(gfx::init()); }
    void TearDown() override { gfx::shutdown(); }
};
// Registered while globals are initialised, before the tests run; GoogleTest takes ownership of
// the object and deletes it.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new GfxEnv);

constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00;

// A PNG of w × h pixels, the left half `left` and the right half `right`.
// The image cache is keyed by address, so every array lives until the end
// of the program (a freed one could hand its address to the next).
std::vector<unsigned char>& keep(std::vector<unsigned char> v) {
    // A list keeps its elements in place as it grows, so references returned earlier stay valid;
    // in a vector of vectors they would dangle. The move hands over the heap block, so the bytes
    // keep their address as well.
    static std::list<std::vector<unsigned char>> kept;
    kept.push_back(std::move(v));
    return kept.back();
}

// Draws both halves on a fresh transparent surface and collects cairo's PNG output in memory.
// Nothing here goes through gfx, so the image cache is unaffected.
std::vector<unsigned char> make_png(int w, int h, uint32_t left, uint32_t right) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    auto fill = [&](double x, double ww, uint32_t c) {
        // Splits the word into cairo's straight-alpha components from 0 to 1: 0xFF00FF00 becomes r
        // 0, g 1, b 0, a 1.
        cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                              (c & 0xFF) / 255.0, (c >> 24) / 255.0);
        cairo_rectangle(cr, x, 0, ww, h);
        cairo_fill(cr);
    };
    fill(0, w / 2.0, left);
    fill(w / 2.0, w / 2.0, right);
    cairo_destroy(cr);
    std::vector<unsigned char> out;
    cairo_surface_write_to_png_stream(
        s,
        [](void* c, const unsigned char* d, unsigned int n) {
            // cairo may deliver the file in several pieces, so each is appended. The lambda
            // captures nothing because it has to convert to a plain C function pointer; the vector
            // arrives through the closure argument.
            auto* v = static_cast<std::vector<unsigned char>*>(c);
            v->insert(v->end(), d, d + n);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    cairo_surface_destroy(s);
    return out;
}

// The point at `deg` (clockwise from 12 o'clock) on a circle.
void on_circle(double cx, double cy, double r, double deg, int* x, int* y) {
    // The y offset is subtracted because surface rows grow downwards. With centre (20, 20) and r
    // 12, 90 degrees gives pixel (32, 20) and 45 degrees gives (28, 11).
    double a = deg * M_PI / 180;
    *x = int(std::floor(cx + r * std::sin(a)));
    *y = int(std::floor(cy - r * std::cos(a)));
}

TEST(Gfx, WithoutContextEveryCallIsANoOp) {
    Canvas c(40, 40);
    std::vector<unsigned char>& png = keep(make_png(2, 2, kGreen, kGreen));
    size_t images = gfx::cached_images();
    gfx::set_context(nullptr);
    EXPECT_FALSE(gfx::begin());
    const float pts[] = {0, 0, 20, 20, 40, 0};
    gfx::Rect all{0, 0, 40, 40};
    gfx::fill_rect(all, kRed);
    gfx::fill_round_rect(all, 4, kRed);
    gfx::stroke_round_rect(all, 4, kRed, 2);
    gfx::fill_circle(20, 20, 10, kRed);
    gfx::stroke_circle(20, 20, 10, kRed, 2);
    gfx::line(0, 0, 40, 40, kRed, 2);
    gfx::polyline(pts, 3, kRed, 2);
    gfx::fill_triangle(0, 0, 40, 0, 0, 40, kRed);
    gfx::stroke_arc(20, 20, 10, 0, 90, kRed, 2);
    gfx::fill_rect_vgrad(all, kRed, kBlue);
    gfx::fill_round_rect_vgrad(all, 4, kRed, kBlue);
    gfx::fill_under(pts, 3, 40, kRed, kBlue);
    gfx::push_clip(all);
    gfx::pop_clip();
    gfx::image_png(png.data(), png.size(), all);
    gfx::text(all, "Hello", 13, kRed, gfx::Align::Left, false, true);
    EXPECT_EQ(gfx::text_wrapped(all, "Hello", 13, kRed, gfx::Align::Left), 0);
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(gfx::cached_images(), images);  // not even decoded
    EXPECT_EQ(cairo_status(c.cr()), CAIRO_STATUS_SUCCESS);

    gfx::set_context(c.cr());
    EXPECT_TRUE(gfx::begin());
}

// Colour channels in the word are not multiplied by alpha, whereas those of the stored pixel are:
// 0x80FF0000 has alpha 128 and red 255 × 128 / 255 = 128. The tolerance of 1 allows for rounding.
TEST(Gfx, ColourWordIsStraightAlphaARGB) {
    struct Case {
        uint32_t word;
        Px want;  // premultiplied
    } cases[] = {
        {0x80FF0000, {128, 128, 0, 0}},  // half-opaque red
        {0x00FF0000, {0, 0, 0, 0}},      // alpha 0: nothing
        {0x00FFFFFF, {0, 0, 0, 0}},
        {0xFF123456, {255, 0x12, 0x34, 0x56}},
        {0xFF0000FF, {255, 0, 0, 255}},
    };
    for (const Case& k : cases) {
        Canvas c(4, 4);
        gfx::fill_rect({0, 0, 4, 4}, k.word);
        Px p = c.at(2, 2);
        SCOPED_TRACE(::testing::Message() << std::hex << k.word);
        EXPECT_NEAR(p.a, k.want.a, 1);
        EXPECT_NEAR(p.r, k.want.r, 1);
        EXPECT_NEAR(p.g, k.want.g, 1);
        EXPECT_NEAR(p.b, k.want.b, 1);
    }
}

TEST(Gfx, RoundRectRadiusIsClampedToHalfTheShorterSide) {
    {
        Canvas c(40, 20);  // a pill: radius 100 becomes 10
        gfx::fill_round_rect({0, 0, 40, 20}, 100, kRed);
        EXPECT_EQ(c.alpha(0, 0), 0);
        EXPECT_EQ(c.alpha(1, 1), 0);
        // The radius-10 arc is centred on (10, 10). This pixel's inner corner (3, 3) is 7 × √2 =
        // 9.9 away, just inside, so a trace of alpha is allowed; pixel (1, 1) gets no nearer than
        // 11.3 and must be empty.
        EXPECT_LT(c.alpha(2, 2), 10);    // outside the left half-circle
        EXPECT_LT(c.alpha(37, 17), 10);  // outside the right one
        EXPECT_EQ(c.alpha(20, 0), 255);  // straight top edge
        EXPECT_GT(c.alpha(0, 10), 235);  // leftmost point of the end
        EXPECT_EQ(c.alpha(20, 10), 255);
    }
    {
        Canvas c(20, 20);  // a circle
        gfx::fill_round_rect({0, 0, 20, 20}, 50, kRed);
        EXPECT_EQ(c.alpha(1, 1), 0);
        EXPECT_EQ(c.alpha(18, 18), 0);
        EXPECT_GT(c.alpha(10, 0), 235);
    }
    for (float r : {0.f, -3.f}) {
        Canvas c(20, 20);  // sharp corners
        gfx::fill_round_rect({0, 0, 20, 20}, r, kRed);
        EXPECT_EQ(c.alpha(0, 0), 255);
        EXPECT_EQ(c.alpha(19, 19), 255);
    }
    {
        Canvas c(20, 20);  // radius 5: corner cut, edge middle kept
        gfx::fill_round_rect({0, 0, 20, 20}, 5, kRed);
        EXPECT_EQ(c.alpha(0, 0), 0);
        EXPECT_EQ(c.alpha(19, 0), 0);
        EXPECT_EQ(c.alpha(0, 19), 0);
        EXPECT_EQ(c.alpha(19, 19), 0);
        EXPECT_EQ(c.alpha(10, 0), 255);
        EXPECT_EQ(c.alpha(0, 10), 255);
    }
}

TEST(Gfx, StrokedRoundRectStaysInsideItsRectangle) {
    for (float radius : {0.f, 3.f}) {
        SCOPED_TRACE(radius);
        Canvas c(20, 20);
        // The stroke lies within the rectangle rather than astride its edge. For 5..15 and width 2
        // the ink covers 5..7 and 13..15, so the outermost inked pixels are 5 and 14.
        gfx::stroke_round_rect({5, 5, 10, 10}, radius, kRed, 2);
        EXPECT_EQ(c.first_col(), 5);
        EXPECT_EQ(c.last_col(), 14);
        EXPECT_EQ(c.first_row(), 5);
        EXPECT_EQ(c.last_row(), 14);
        EXPECT_EQ(c.alpha(5, 10), 255);  // the stroke covers x 5..7
        EXPECT_EQ(c.alpha(6, 10), 255);
        EXPECT_EQ(c.alpha(7, 10), 0);
        EXPECT_EQ(c.alpha(10, 10), 0);
        EXPECT_EQ(c.alpha(14, 10), 255);
        if (radius == 0) EXPECT_EQ(c.alpha(5, 5), 255);
        else EXPECT_LT(c.alpha(5, 5), 255);
    }
}

// polyline() leaves its round cap, round join and width on the context, and stroke_round_rect()
// with radius 0 strokes with whatever join it finds. The same call therefore draws different
// corners before and after, so drawing order matters.
TEST(Gfx, RoundCapsAndJoinsStayOnTheContext) {
    Canvas c(40, 40);
    EXPECT_EQ(cairo_get_line_join(c.cr()), CAIRO_LINE_JOIN_MITER);
    gfx::stroke_round_rect({4, 4, 24, 24}, 0, kRed, 8);
    EXPECT_EQ(c.alpha(4, 4), 255);  // mitred corner

    const float pts[] = {30, 30, 35, 35};
    gfx::polyline(pts, 2, kRed, 1);
    EXPECT_EQ(cairo_get_line_cap(c.cr()), CAIRO_LINE_CAP_ROUND);
    EXPECT_EQ(cairo_get_line_join(c.cr()), CAIRO_LINE_JOIN_ROUND);
    EXPECT_EQ(cairo_get_line_width(c.cr()), 1);

    // Wipes the surface; the save and restore confine the CLEAR operator to this paint and leave
    // the round join in force.
    cairo_save(c.cr());
    cairo_set_operator(c.cr(), CAIRO_OPERATOR_CLEAR);
    cairo_paint(c.cr());
    cairo_restore(c.cr());
    gfx::stroke_round_rect({4, 4, 24, 24}, 0, kRed, 8);
    // With width 8 the stroke's centre line turns at (8, 8). A round join reaches 4 from there,
    // but the nearest corner of this pixel, (5, 5), is 4.24 away.
    EXPECT_EQ(c.alpha(4, 4), 0);  // now a round join
    EXPECT_EQ(c.alpha(4, 16), 255);
}

TEST(Gfx, LineHasRoundCaps) {
    Canvas c(30, 20);
    gfx::line(10, 10, 20, 10, kRed, 4);
    EXPECT_EQ(cairo_get_line_cap(c.cr()), CAIRO_LINE_CAP_ROUND);
    EXPECT_GT(c.alpha(8, 10), 0);  // inside the cap, left of the start
    EXPECT_GT(c.alpha(21, 9), 0);
    EXPECT_EQ(c.alpha(15, 10), 255);
    EXPECT_EQ(c.alpha(15, 13), 0);
    EXPECT_EQ(c.alpha(6, 10), 0);
}

// The count is in points, each an x, y pair. Fewer than two draw nothing, and a null array must
// return quietly even with a count of 3.
TEST(Gfx, PolylineNeedsTwoPoints) {
    const float pts[] = {2, 2, 18, 2, 18, 18};
    for (int n : {0, 1}) {
        Canvas c(20, 20);
        gfx::polyline(pts, n, kRed, 3);
        EXPECT_TRUE(c.empty());
    }
    Canvas c(20, 20);
    gfx::polyline(pts, 3, kRed, 2);
    EXPECT_EQ(c.alpha(10, 2), 255);
    EXPECT_EQ(c.alpha(18, 10), 255);
    EXPECT_EQ(c.alpha(10, 10), 0);
    gfx::polyline(nullptr, 3, kRed, 2);
}

TEST(Gfx, TriangleAndCircles) {
    {
        Canvas c(20, 20);
        gfx::fill_triangle(0, 0, 20, 0, 0, 20, kRed);
        EXPECT_EQ(c.alpha(2, 2), 255);
        EXPECT_EQ(c.alpha(17, 17), 0);
    }
    {
        Canvas c(20, 20);
        gfx::fill_circle(10, 10, 0, kRed);
        gfx::fill_circle(10, 10, -2, kRed);
        gfx::stroke_circle(10, 10, 0, kRed, 2);
        EXPECT_TRUE(c.empty());
        gfx::fill_circle(10, 10, 5, kRed);
        EXPECT_EQ(c.alpha(10, 10), 255);
        EXPECT_GT(c.alpha(10, 5), 235);
        EXPECT_EQ(c.alpha(4, 4), 0);
        EXPECT_EQ(c.alpha(16, 10), 0);
    }
    {
        Canvas c(20, 20);
        gfx::stroke_circle(10, 10, 6, kRed, 2);
        EXPECT_EQ(c.alpha(10, 10), 0);
        EXPECT_GT(c.alpha(16, 10), 235);  // centre 16.5: on the ring 5..7
        EXPECT_GT(c.alpha(10, 3), 235);
        EXPECT_EQ(c.alpha(18, 10), 0);
    }
}

TEST(Gfx, ArcAnglesRunClockwiseFromTwelve) {
    const double cx = 20, cy = 20, r = 12;
    auto ink = [&](const Canvas& c, double deg) {
        int x, y;
        on_circle(cx, cy, r, deg, &x, &y);
        return c.alpha(x, y);
    };
    {
        Canvas c(40, 40);
        gfx::stroke_arc(cx, cy, r, 0, 90, kRed, 4);
        EXPECT_GT(ink(c, 45), 200);  // 12 to 3 o'clock
        EXPECT_GT(ink(c, 5), 200);
        EXPECT_GT(ink(c, 85), 200);
        EXPECT_EQ(ink(c, 135), 0);
        EXPECT_EQ(ink(c, 225), 0);
        EXPECT_EQ(ink(c, 315), 0);
        EXPECT_EQ(cairo_get_line_cap(c.cr()), CAIRO_LINE_CAP_ROUND);
        // The arc starts at (20, 8) and ends at (32, 20); caps of radius 2 extend to x 18 and y
        // 22, which reaches this pixel and the next one checked.
        EXPECT_GT(c.alpha(18, 7), 0);   // round end left of 12 o'clock
        EXPECT_GT(c.alpha(32, 21), 0);  // and below 3 o'clock
    }
    {
        Canvas c(40, 40);
        gfx::stroke_arc(cx, cy, r, 270, 360, kRed, 4);
        EXPECT_GT(ink(c, 315), 200);  // 9 to 12 o'clock
        EXPECT_EQ(ink(c, 45), 0);
    }
    // A sweep of 360 degrees or more becomes a closed ring. It has no ends to round, and the butt
    // cap left on the context tells it from an open arc.
    for (float end : {360.f, 400.f}) {
        Canvas c(40, 40);
        gfx::stroke_arc(cx, cy, r, 0, end, kRed, 4);
        for (double d : {0., 45., 135., 225., 315.}) EXPECT_GT(ink(c, d), 200) << d;
        EXPECT_EQ(cairo_get_line_cap(c.cr()), CAIRO_LINE_CAP_BUTT);
    }
    {
        Canvas c(40, 40);
        // An end at or before the start is empty: 100 to 90 is not taken as a 350-degree sweep
        // round the dial.
        gfx::stroke_arc(cx, cy, r, 90, 90, kRed, 4);
        gfx::stroke_arc(cx, cy, r, 100, 90, kRed, 4);
        gfx::stroke_arc(cx, cy, 0, 0, 90, kRed, 4);
        EXPECT_TRUE(c.empty());
    }
}

TEST(Gfx, VerticalGradientsRunTopToBottom) {
    Canvas c(24, 100);
    gfx::fill_rect_vgrad({0, 0, 4, 100}, kRed, kBlue);
    EXPECT_GT(c.at(1, 0).r, 250);
    EXPECT_LT(c.at(1, 0).b, 5);
    EXPECT_GT(c.at(1, 99).b, 250);
    // Pixel 50 is sampled at its centre, 50.5 of 100, so red is 255 × 0.495 = 126 and blue 255 ×
    // 0.505 = 129, within the tolerance of 3.
    EXPECT_NEAR(c.at(1, 50).r, 127, 3);
    EXPECT_NEAR(c.at(1, 50).b, 128, 3);

    gfx::fill_round_rect_vgrad({10, 0, 14, 100}, 7, kRed, kBlue);
    EXPECT_EQ(c.alpha(10, 0), 0);
    EXPECT_EQ(c.alpha(23, 99), 0);
    EXPECT_GT(c.at(17, 1).r, 240);
    EXPECT_GT(c.at(17, 98).b, 240);
}

TEST(Gfx, FillUnderFillsDownToTheBase) {
    const float pts[] = {0, 20, 10, 10, 20, 20, 30, 16};
    Canvas c(30, 44);
    gfx::fill_under(pts, 4, 40, kRed, kBlue);
    EXPECT_EQ(c.alpha(10, 38), 255);
    EXPECT_EQ(c.alpha(0, 39), 255);
    EXPECT_EQ(c.alpha(29, 39), 255);
    EXPECT_EQ(c.alpha(2, 5), 0);    // above the curve
    EXPECT_EQ(c.alpha(10, 41), 0);  // below the base
    EXPECT_EQ(c.alpha(10, 8), 0);
    // The gradient starts at the highest point (y 10), not at the surface's
    // top: close under the peak it is almost pure top colour.
    Px near_top = c.at(10, 12);
    // Row 12 is (12.5 - 10) / 30 = 0.08 of the way down, giving red about 234. Measured from the
    // surface's top it would be 12.5 / 40 = 0.31, red about 175, and fail.
    EXPECT_GT(near_top.r, 220);
    EXPECT_GT(c.at(10, 38).b, 240);

    Canvas one(30, 44);
    gfx::fill_under(pts, 1, 40, kRed, kBlue);
    gfx::fill_under(nullptr, 4, 40, kRed, kBlue);
    EXPECT_TRUE(one.empty());
}

TEST(Gfx, FillUnderWithAPointBelowTheBase) {
    // The gradient's top is the smallest y of the points and the base.
    const float pts[] = {0, 30, 10, 30};
    Canvas c(10, 44);
    // Here the base lies above the points, so the filled band runs from 10 down to 30 and the
    // gradient starts at min(30, 10) = 10.
    gfx::fill_under(pts, 2, 10, kRed, kBlue);
    EXPECT_EQ(c.alpha(5, 20), 255);
    EXPECT_EQ(c.alpha(5, 5), 0);
    EXPECT_EQ(c.alpha(5, 35), 0);
}

TEST(Gfx, ClipsNestAndPopRestoresTheState) {
    Canvas c(20, 20);
    gfx::push_clip({0, 0, 10, 10});
    // Clips intersect: 0..10 and 5..15 leave 5..10, so ink may appear in pixels 5 to 9.
    gfx::push_clip({5, 5, 10, 10});
    // The round cap ends near 4.5, outside the inner clip, so this line leaves no ink of its own.
    gfx::line(0, 0, 1, 1, kRed, 7);  // cap and width set inside the clips
    gfx::fill_rect({0, 0, 20, 20}, kRed);
    gfx::pop_clip();
    EXPECT_EQ(cairo_get_line_width(c.cr()), 2);  // undone by the pop
    EXPECT_EQ(cairo_get_line_cap(c.cr()), CAIRO_LINE_CAP_BUTT);
    gfx::pop_clip();
    EXPECT_EQ(c.first_col(), 5);
    EXPECT_EQ(c.last_col(), 9);
    EXPECT_EQ(c.first_row(), 5);
    EXPECT_EQ(c.last_row(), 9);
    gfx::fill_rect({15, 15, 5, 5}, kRed);  // unclipped again
    EXPECT_EQ(c.alpha(17, 17), 255);
    EXPECT_EQ(cairo_status(c.cr()), CAIRO_STATUS_SUCCESS);
}

TEST(Gfx, ImageIsStretchedToTheRectangle) {
    // 40 × 10 pixels into 20 × 10: squeezed horizontally only.
    std::vector<unsigned char>& png = keep(make_png(40, 10, kGreen, kRed));
    Canvas c(40, 20);
    // The blue source is a marker, read back at the end to prove that image_png() restored the
    // caller's source.
    cairo_set_source_rgb(c.cr(), 0, 0, 1);
    // The horizontal scale is 20 / 40 = 0.5, the vertical 1. The image covers x 10..30 and y
    // 5..15, with green giving way to red at x 20; samples are taken away from that seam, where
    // filtering mixes the colours.
    gfx::image_png(png.data(), png.size(), {10, 5, 20, 10});
    EXPECT_LT(c.alpha(8, 10), 10);
    EXPECT_LT(c.alpha(31, 10), 10);
    EXPECT_LT(c.alpha(20, 3), 10);
    EXPECT_LT(c.alpha(20, 16), 10);
    EXPECT_EQ(c.first_col(), 10);
    EXPECT_EQ(c.last_col(), 29);
    Px left = c.at(12, 7), right = c.at(27, 12);
    EXPECT_EQ(left.a, 255);
    EXPECT_GT(left.g, 200);
    EXPECT_LT(left.r, 60);
    EXPECT_GT(right.r, 200);
    EXPECT_LT(right.g, 60);
    // State restored: no translation or scale left, the source is ours.
    cairo_matrix_t m;
    cairo_get_matrix(c.cr(), &m);
    EXPECT_EQ(m.xx, 1);
    EXPECT_EQ(m.x0, 0);
    double r, g, b, a;
    EXPECT_EQ(cairo_pattern_get_rgba(cairo_get_source(c.cr()), &r, &g, &b, &a),
              CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(b, 1);
}

TEST(Gfx, ImagesAreCachedByTheArraysAddress) {
    std::vector<unsigned char>& png = keep(make_png(2, 2, kGreen, kGreen));
    size_t before = gfx::cached_images();
    {
        Canvas c(8, 8);
        gfx::image_png(png.data(), png.size(), {0, 0, 8, 8});
        EXPECT_EQ(c.at(4, 4).g, 255);
    }
    EXPECT_EQ(gfx::cached_images(), before + 1);
    // The bytes are no longer a PNG, but the decoded image is reused.
    std::fill(png.begin(), png.end(), 0);
    {
        Canvas c(8, 8);
        gfx::image_png(png.data(), png.size(), {0, 0, 8, 8});
        EXPECT_EQ(c.at(4, 4).g, 255);
    }
    EXPECT_EQ(gfx::cached_images(), before + 1);
    {
        Canvas c(8, 8);  // empty targets and null data
        gfx::image_png(png.data(), png.size(), {0, 0, 0, 8});
        gfx::image_png(png.data(), png.size(), {0, 0, 8, -1});
        gfx::image_png(nullptr, 10, {0, 0, 8, 8});
        EXPECT_TRUE(c.empty());
    }
    EXPECT_EQ(gfx::cached_images(), before + 1);
}

TEST(Gfx, ABrokenImageIsDecodedOnceAndNeverDrawn) {
    std::vector<unsigned char>& png = keep(make_png(2, 2, kGreen, kGreen));
    size_t before = gfx::cached_images();
    Canvas c(8, 8);
    // Half the bytes cannot be decoded, yet the failure still takes a cache slot, so a bad image
    // costs one decoding attempt rather than one per draw.
    gfx::image_png(png.data(), png.size() / 2, {0, 0, 8, 8});  // truncated
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(gfx::cached_images(), before + 1);
    // The same array, now passed whole: the failure is remembered.
    gfx::image_png(png.data(), png.size(), {0, 0, 8, 8});
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(gfx::cached_images(), before + 1);
    // cairo errors stick to a context and disable later drawing, so a failed image surface must
    // not have been used as its source.
    EXPECT_EQ(cairo_status(c.cr()), CAIRO_STATUS_SUCCESS);
    // A different array holding the same bytes is decoded on its own.
    std::vector<unsigned char>& copy = keep(png);
    gfx::image_png(copy.data(), copy.size(), {0, 0, 8, 8});
    EXPECT_EQ(c.at(4, 4).g, 255);
}

}  // namespace
