// The painted views without a window: the layout and segment geometry, the
// segment states, the layer painters, the ellipsis and device cut, the status
// table, the overlay's decision, the folded view and the glyph forms chosen
// by the interface language. Paints land on an ARGB32 surface of 960 × 640.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../gfx/canvas.h"
#include "../test_util.h"
#include "fake_platform.h"
#include "ui_fixture.h"
#include "ui/i18n.h"
#include "ui/paint.h"
#include "ui/state.h"
#include "ui/theme.h"

namespace {


class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("XDG_CONFIG_HOME", dir_.path());
        ASSERT_TRUE(gfx::init());
        i18n::set_language("en");
        theme::set_dark(true);
        fake::g = fake::Platform{};
        ui::reset();
        ui::g_ui.settings = &s_;
        ui::g_ui.status.state = audio::State::connected;
        ui::g_ui.status.processing = true;
    }
    void TearDown() override {
        ui::g_ui.settings = nullptr;
        gfx::set_context(nullptr);
        i18n::set_language("en");
        theme::set_dark(true);
    }

    // Paints the base layer as the window does (cleared surface, then draw_base).
    static void paint(Canvas& c) { ui::draw_base(c.w(), c.h()); }

    test_util::TempDir dir_;
    test_util::Env env_;
    Settings s_;
};

bool same_px(const Px& a, const Px& b) { return a.a == b.a && a.r == b.r && a.g == b.g && a.b == b.b; }

// Straight-alpha colour word of an opaque pixel.
uint32_t word(const Px& p) { return uint32_t(p.a) << 24 | p.r << 16 | p.g << 8 | p.b; }

int brightness(const Px& p) { return p.r + p.g + p.b; }

// ---- layout -----------------------------------------------------------------------

float right(const gfx::Rect& r) { return r.x + r.w; }
float bottom(const gfx::Rect& r) { return r.y + r.h; }
float mid_x(const gfx::Rect& r) { return r.x + r.w / 2; }
float mid_y(const gfx::Rect& r) { return r.y + r.h / 2; }

::testing::AssertionResult within(const char* ea, const char* eb, const gfx::Rect& inner, const gfx::Rect& outer) {
    if (inner.w > 0 && inner.h > 0 && inner.x >= outer.x && inner.y >= outer.y && right(inner) <= right(outer) &&
        bottom(inner) <= bottom(outer))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ea << " {" << inner.x << ", " << inner.y << ", " << inner.w << ", "
                                         << inner.h << "} is not inside " << eb << " {" << outer.x << ", "
                                         << outer.y << ", " << outer.w << ", " << outer.h << "}";
}
#define EXPECT_WITHIN(inner, outer) EXPECT_PRED_FORMAT2(within, inner, outer)

// Left of one another, in this order, none overlapping the next.
::testing::AssertionResult in_reading_order(const std::vector<std::pair<const char*, gfx::Rect>>& row) {
    for (size_t i = 1; i < row.size(); ++i)
        if (right(row[i - 1].second) > row[i].second.x)
            return ::testing::AssertionFailure() << row[i - 1].first << " ends at " << right(row[i - 1].second)
                                                 << ", after " << row[i].first << " starts at " << row[i].second.x;
    return ::testing::AssertionSuccess();
}

// The view sizes the full layout meets: the reference size of the view's
// table, and a wider and a taller window (the view's units follow the
// window in one direction only).
std::vector<ui::View> full_views() {
    int w = 0, h = 0;
    ui::reference_size(&w, &h);
    return {ui::view_for(w, h), ui::view_for(w * 3 / 2, h), ui::view_for(w, h * 7 / 5)};
}

// The full view's controls as relations a user would see broken: inside the
// view and their panel, rows aligned and in reading order, edges lined up,
// nothing overlapping.
TEST_F(ViewTest, FullLayoutKeepsItsControlsInPlaceAtEveryViewSize) {
    const std::vector<ui::View> views = full_views();
    ASSERT_EQ(views[0].scale, 1.0f);
    for (const ui::View& v : views) {
        const float W = v.width, H = v.height;
        SCOPED_TRACE(testing::Message() << W << " x " << H);
        const ui::Layout l = ui::full_layout(W, H, false);
        const gfx::Rect view = {0, 0, W, H};
        for (const gfx::Rect& r : {l.logo, l.title, l.settings, l.compact, l.save, l.preset, l.power, l.spectrum,
                                   l.eq_panel, l.toggle, l.device_label, l.device, l.status})
            EXPECT_WITHIN(r, view);

        // The top bar: logo, title, then the buttons left to right, all on
        // one line above the spectrum.
        EXPECT_TRUE(in_reading_order({{"logo", l.logo}, {"title", l.title}, {"power", l.power},
                                      {"preset", l.preset}, {"save", l.save}, {"compact", l.compact},
                                      {"settings", l.settings}}));
        for (const gfx::Rect& b : {l.power, l.preset, l.save, l.compact}) {
            EXPECT_FLOAT_EQ(b.y, l.settings.y);
            EXPECT_FLOAT_EQ(b.h, l.settings.h);
        }
        EXPECT_FLOAT_EQ(mid_y(l.logo), mid_y(l.settings));
        for (const gfx::Rect& r : {l.logo, l.title, l.settings}) EXPECT_LE(bottom(r), l.spectrum.y);

        // The panels and the device row share both margins, the same on
        // either side; the panels stack spectrum, toggle, equaliser, device row.
        EXPECT_FLOAT_EQ(l.spectrum.x, l.logo.x);
        EXPECT_FLOAT_EQ(W - right(l.spectrum), l.spectrum.x);
        for (const gfx::Rect& r : {l.eq_panel, l.device_label}) EXPECT_FLOAT_EQ(r.x, l.spectrum.x);
        for (const gfx::Rect& r : {l.settings, l.eq_panel, l.status}) EXPECT_FLOAT_EQ(right(r), right(l.spectrum));
        EXPECT_FLOAT_EQ(mid_x(l.toggle), W / 2);
        EXPECT_LE(bottom(l.spectrum), l.toggle.y);
        EXPECT_LE(bottom(l.toggle), l.eq_panel.y);
        EXPECT_LE(bottom(l.eq_panel), l.device.y);

        // The spectrum panel: mute and the three channel buttons on one
        // line, the buttons touching and each as wide as its label plus
        // the same padding; bars and meters side by side below them.
        static const char* const kChannel[3] = {"channel_stereo", "channel_left", "channel_right"};
        for (const gfx::Rect& r : {l.channel[0], l.channel[1], l.channel[2], l.mute, l.bars, l.meters})
            EXPECT_WITHIN(r, l.spectrum);
        EXPECT_TRUE(in_reading_order({{"mute", l.mute}, {"stereo", l.channel[0]}}));
        const float pad = l.channel[0].w - gfx::text_width(i18n::T(kChannel[0]), 12, true);
        EXPECT_GT(pad, 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(l.channel[i].w - gfx::text_width(i18n::T(kChannel[i]), 12, true), pad) << i;
            EXPECT_FLOAT_EQ(l.channel[i].y, l.mute.y) << i;
            EXPECT_FLOAT_EQ(l.channel[i].h, l.mute.h) << i;
            if (i) {
                EXPECT_FLOAT_EQ(right(l.channel[i - 1]), l.channel[i].x) << i;
            }
            EXPECT_LE(bottom(l.channel[i]), l.bars.y) << i;
        }
        EXPECT_TRUE(in_reading_order({{"bars", l.bars}, {"meters", l.meters}}));
        EXPECT_FLOAT_EQ(l.meters.y, l.bars.y);
        EXPECT_FLOAT_EQ(l.meters.h, l.bars.h);
        // One right edge inside the panels: channels, meters and reset.
        EXPECT_FLOAT_EQ(right(l.meters), right(l.channel[2]));
        EXPECT_FLOAT_EQ(right(l.reset), right(l.channel[2]));

        // The equaliser panel: reset above the sliders; preamp, then the
        // ten bands left to right on one line, evenly spaced, each band's
        // cell (one spacing wide) clear of the preamp and inside the panel.
        EXPECT_WITHIN(l.reset, l.eq_panel);
        EXPECT_GT(l.reset.w, gfx::text_width(i18n::T("reset"), 12, true));
        std::vector<std::pair<const char*, gfx::Rect>> row = {{"preamp", l.slider[10]}};
        for (int i = 0; i < 10; ++i) row.push_back({eq::band_label(i), l.slider[i]});
        EXPECT_TRUE(in_reading_order(row));
        for (const gfx::Rect& r : l.slider) {
            EXPECT_WITHIN(r, l.eq_panel);
            EXPECT_LE(bottom(l.reset), r.y);
            EXPECT_FLOAT_EQ(r.y, l.slider[0].y);
            EXPECT_FLOAT_EQ(r.h, l.slider[0].h);
            EXPECT_FLOAT_EQ(r.w, l.slider[0].w);
        }
        for (int i = 1; i < 10; ++i) EXPECT_NEAR(mid_x(l.slider[i]) - mid_x(l.slider[i - 1]), l.spacing, 1e-3) << i;
        EXPECT_GE(mid_x(l.slider[0]) - l.spacing / 2, right(l.slider[10]));
        EXPECT_LE(mid_x(l.slider[9]) + l.spacing / 2, right(l.eq_panel));
        // The dB scales on both sides (inside the panel's inner edges, the
        // reset button's on the right) keep room for their widest label.
        const std::string top = "+" + std::to_string(int(eq::kMaxGain)), low = "-" + top.substr(1);
        const float scale_w = std::max(gfx::text_width(top, 10.5f, false), gfx::text_width(low, 10.5f, false));
        const float inner_l = l.eq_panel.x + (right(l.eq_panel) - right(l.reset)), inner_r = right(l.reset);
        EXPECT_GE(l.slider[10].x - inner_l, scale_w);
        EXPECT_GE(inner_r - (mid_x(l.slider[9]) + l.spacing / 2), scale_w);
        // The track lies inside each slider with the same room above and below.
        EXPECT_LT(l.slider[0].y, l.y_top);
        EXPECT_LT(l.y_top, l.y_bot);
        EXPECT_FLOAT_EQ(l.y_top - l.slider[0].y, bottom(l.slider[0]) - l.y_bot);

        // The device row: label, selector, status on one line, the label
        // touching its selector and wide enough for its text.
        EXPECT_TRUE(in_reading_order({{"device label", l.device_label}, {"device", l.device}, {"status", l.status}}));
        EXPECT_FLOAT_EQ(right(l.device_label), l.device.x);
        EXPECT_GT(l.device_label.w, gfx::text_width(i18n::T("device"), 12, false));
        for (const gfx::Rect& r : {l.device_label, l.status}) {
            EXPECT_FLOAT_EQ(r.y, l.device.y);
            EXPECT_FLOAT_EQ(r.h, l.device.h);
        }
    }
}

// A wider view moves what hangs on the right edge and widens what spans the
// view; a taller one moves the device row down and gives the height to the
// sliders. What hangs on the left or the top stays.
TEST_F(ViewTest, FullLayoutGrowsWhereTheViewGrows) {
    const std::vector<ui::View> views = full_views();
    const ui::Layout a = ui::full_layout(views[0].width, views[0].height, false);
    const ui::Layout wide = ui::full_layout(views[1].width, views[1].height, false);
    const ui::Layout tall = ui::full_layout(views[2].width, views[2].height, false);
    const float dw = views[1].width - views[0].width, dh = views[2].height - views[0].height;
    ASSERT_GT(dw, 0);
    ASSERT_GT(dh, 0);
    ASSERT_EQ(views[1].height, views[0].height);
    ASSERT_EQ(views[2].width, views[0].width);

    struct Part {
        const char* name;
        gfx::Rect ui::Layout::*rect;
        float dx_wide, dw_wide;  // in parts of dw
        float dy_tall, dh_tall;  // in parts of dh
    };
    using LL = ui::Layout;
    const Part parts[] = {
        {"logo", &LL::logo, 0, 0, 0, 0},           {"title", &LL::title, 0, 0, 0, 0},
        {"power", &LL::power, 1, 0, 0, 0},         {"preset", &LL::preset, 1, 0, 0, 0},
        {"save", &LL::save, 1, 0, 0, 0},           {"compact", &LL::compact, 1, 0, 0, 0},
        {"settings", &LL::settings, 1, 0, 0, 0},   {"spectrum", &LL::spectrum, 0, 1, 0, 0},
        {"mute", &LL::mute, 1, 0, 0, 0},           {"bars", &LL::bars, 0, 1, 0, 0},
        {"meters", &LL::meters, 1, 0, 0, 0},       {"toggle", &LL::toggle, 0.5f, 0, 0, 0},
        {"eq panel", &LL::eq_panel, 0, 1, 0, 1},   {"reset", &LL::reset, 1, 0, 0, 0},
        {"device label", &LL::device_label, 0, 0, 1, 0}, {"device", &LL::device, 0, 0, 1, 0},
        {"status", &LL::status, 0, 1, 1, 0},
    };
    for (const Part& p : parts) {
        SCOPED_TRACE(p.name);
        const gfx::Rect &r = a.*p.rect, &w = wide.*p.rect, &t = tall.*p.rect;
        EXPECT_NEAR(w.x - r.x, p.dx_wide * dw, 1e-3);
        EXPECT_NEAR(w.w - r.w, p.dw_wide * dw, 1e-3);
        EXPECT_NEAR(w.y, r.y, 1e-3);
        EXPECT_NEAR(w.h, r.h, 1e-3);
        EXPECT_NEAR(t.y - r.y, p.dy_tall * dh, 1e-3);
        EXPECT_NEAR(t.h - r.h, p.dh_tall * dh, 1e-3);
        EXPECT_NEAR(t.x, r.x, 1e-3);
        EXPECT_NEAR(t.w, r.w, 1e-3);
    }
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(wide.channel[i].x - a.channel[i].x, dw, 1e-3) << i;

    // The bands spread over the added width, starting where they did and
    // keeping the room on the panel's right for the scale.
    EXPECT_GT(wide.spacing, a.spacing);
    EXPECT_NEAR(mid_x(wide.slider[0]) - wide.spacing / 2, mid_x(a.slider[0]) - a.spacing / 2, 1e-3);
    EXPECT_NEAR(right(wide.eq_panel) - (mid_x(wide.slider[9]) + wide.spacing / 2),
                right(a.eq_panel) - (mid_x(a.slider[9]) + a.spacing / 2), 1e-3);
    EXPECT_FLOAT_EQ(wide.slider[10].x, a.slider[10].x);
    // The height goes to the track.
    EXPECT_FLOAT_EQ(tall.y_top, a.y_top);
    EXPECT_FLOAT_EQ(tall.y_bot - a.y_bot, dh);
}

// A gain's place on the track: the ends of the allowed range at its ends,
// 0 dB in the middle, linear in between, clamped beyond.
TEST_F(ViewTest, SliderValueMappingSpansTheTrack) {
    for (const ui::View& v : full_views()) {
        SCOPED_TRACE(testing::Message() << v.width << " x " << v.height);
        const ui::Layout l = ui::full_layout(v.width, v.height, false);
        const float g = eq::kMaxGain, mid = (l.y_top + l.y_bot) / 2;
        EXPECT_FLOAT_EQ(ui::gain_to_y(l, g), l.y_top);
        EXPECT_FLOAT_EQ(ui::gain_to_y(l, -g), l.y_bot);
        EXPECT_FLOAT_EQ(ui::gain_to_y(l, 0), mid);
        EXPECT_FLOAT_EQ(ui::gain_to_y(l, g / 2), (l.y_top + mid) / 2);
        EXPECT_FLOAT_EQ(ui::gain_to_y(l, -g / 4), mid + (l.y_bot - mid) / 4);
        EXPECT_FLOAT_EQ(ui::gain_to_y(l, 2.5f * g), l.y_top);  // clamped to the track
        EXPECT_FLOAT_EQ(ui::gain_to_y(l, -2.5f * g), l.y_bot);
    }
}

// Folded, the spectrum takes the height down to the toggle at the bottom;
// the equaliser panel, its sliders and the device row are gone.
TEST_F(ViewTest, FoldedLayoutHasNoSlidersOrDeviceRow) {
    s_.collapsed = true;
    int w = 0, h = 0;
    ui::reference_size(&w, &h);
    const ui::Layout l = ui::full_layout(float(w), float(h), true);
    const ui::Layout tall = ui::full_layout(float(w), float(h) + 100, true);
    const ui::Layout open = ui::full_layout(float(w), 640, false);
    ASSERT_LT(h, 640);
    const gfx::Rect view = {0, 0, float(w), float(h)};
    for (const gfx::Rect& r : {l.spectrum, l.bars, l.meters, l.toggle, l.settings}) EXPECT_WITHIN(r, view);
    for (const gfx::Rect& r : {l.bars, l.meters, l.channel[0], l.mute}) EXPECT_WITHIN(r, l.spectrum);
    EXPECT_FLOAT_EQ(l.meters.h, l.bars.h);
    EXPECT_FLOAT_EQ(mid_x(l.toggle), float(w) / 2);
    EXPECT_LE(bottom(l.spectrum), l.toggle.y);
    EXPECT_GE(l.toggle.h, open.toggle.h);  // alone at the bottom, no smaller
    // The top of the view is as open; the spectrum and bars follow the height.
    EXPECT_FLOAT_EQ(l.spectrum.y, open.spectrum.y);
    EXPECT_FLOAT_EQ(l.bars.y, open.bars.y);
    EXPECT_FLOAT_EQ(l.bars.w, open.bars.w);
    EXPECT_FLOAT_EQ(tall.spectrum.h - l.spectrum.h, 100);
    EXPECT_FLOAT_EQ(tall.bars.h - l.bars.h, 100);
    EXPECT_FLOAT_EQ(tall.toggle.y - l.toggle.y, 100);
    // The bars keep the room below them that the open view gives them.
    EXPECT_FLOAT_EQ(bottom(l.spectrum) - bottom(l.bars), bottom(open.spectrum) - bottom(open.bars));
    EXPECT_FLOAT_EQ(l.eq_panel.w, 0);
    EXPECT_FLOAT_EQ(l.reset.w, 0);
    EXPECT_FLOAT_EQ(l.device.w, 0);
    EXPECT_FLOAT_EQ(l.status.w, 0);
    for (const gfx::Rect& r : l.slider) EXPECT_FLOAT_EQ(r.w, 0);
}

// ---- segment geometry ----------------------------------------------------------------

struct GeomCase {
    const char* what;
    bool meter, thin;
    float px, w, h;
    float column, gap, segment, pitch;
    int rows;
};

TEST_F(ViewTest, SegmentGeometryTable) {
    const GeomCase cases[] = {
        {"bars 1x", false, false, 1, 842, 162, 24, 3, 4, 6, 27},
        {"bars 2x", false, false, 2, 842, 162, 24, 3, 4, 6, 27},
        {"bars 1.5x", false, false, 1.5f, 842, 162, 35 / 1.5f, 5 / 1.5f, 4, 6, 27},
        {"thin 1x", false, true, 1, 310, 84, 8, 2, 3, 5, 17},
        {"thin 2x", false, true, 2, 310, 84, 8, 2, 3, 5, 17},
        {"thin 1.25x", false, true, 1.25f, 310, 84, 7.2f, 2.4f, 3.2f, 5.6f, 15},
        {"too low: 4 rows", false, false, 1, 842, 5, 24, 3, 4, 6, 4},
        {"meters 1x", true, false, 1, 34, 162, 14, 5, 3, 5, 32},
        {"meters 2x", true, false, 2, 34, 162, 14.5f, 5, 3, 5, 32},
        {"meters 1.25x", true, false, 1.25f, 34, 162, 14.4f, 4.8f, 3.2f, 5.6f, 29},
    };
    for (const GeomCase& c : cases) {
        ui::set_pixel_scale(c.px);
        ui::SegGeom g = c.meter ? ui::meter_geom(c.w, c.h) : ui::bar_geom(c.w, c.h, c.thin);
        EXPECT_NEAR(g.column, c.column, 1e-4) << c.what;
        EXPECT_NEAR(g.gap, c.gap, 1e-4) << c.what;
        EXPECT_NEAR(g.segment, c.segment, 1e-4) << c.what;
        EXPECT_NEAR(g.pitch, c.pitch, 1e-4) << c.what;
        EXPECT_EQ(g.rows, c.rows) << c.what;
        // Every size lands on whole device pixels.
        for (float v : {g.column, g.gap, g.segment, g.pitch})
            EXPECT_NEAR(v * c.px, std::round(v * c.px), 1e-3) << c.what;
    }
}

// ---- segment states --------------------------------------------------------------------

struct SegCase {
    float level, peak;
    int lit, top;
};

TEST_F(ViewTest, SegmentStatesOfBarsAndMeters) {
    const int n = 27;
    const SegCase cases[] = {
        {-66, -66, 0, -1},     // floor: nothing lit, no marker
        {-100, -70, 0, -1},    // below the floor
        {0, 0, n, n - 1},      // full scale lights every row
        {6, 3, n, n - 1},      // above full scale
        {-33, -33, 14, 13},    // 13.5 rounds away from zero; the marker truncates
        {-60, -65, 2, -1},     // q = 0.015: too close to the floor for a marker
        {-60, -64.6f, 2, 0},   // q just above 0.02: the bottom row
        {-1, -0.5f, 27, 26},
    };
    for (const SegCase& c : cases) {
        for (int i = 0; i < ui::kBarColumns; ++i) {
            ui::g_ui.bal.level[i] = c.level;
            ui::g_ui.bal.peak[i] = c.peak;
        }
        ui::g_ui.meter_l.level = c.level;
        ui::g_ui.meter_l.peak = c.peak;
        ui::g_ui.meter_r.level = -66;
        ui::g_ui.meter_r.peak = -66;
        int lit[ui::kBarColumns], top[ui::kBarColumns];
        ui::bar_segments(n, lit, top);
        for (int i = 0; i < ui::kBarColumns; ++i) {
            EXPECT_EQ(lit[i], c.lit) << "level " << c.level << " column " << i;
            EXPECT_EQ(top[i], c.top) << "peak " << c.peak << " column " << i;
        }
        int mlit[2], mtop[2];
        ui::meter_segments(n, mlit, mtop);
        EXPECT_EQ(mlit[0], c.lit) << "left meter, level " << c.level;
        EXPECT_EQ(mtop[0], c.top) << "left meter, peak " << c.peak;
        EXPECT_EQ(mlit[1], 0) << "the right meter is its own";
        EXPECT_EQ(mtop[1], -1);
    }
}

// ---- layer painters ---------------------------------------------------------------------

TEST_F(ViewTest, BarPainterColoursEachVariant) {
    const float w = 842, h = 162;
    ui::SegGeom g = ui::bar_geom(w, h, false);
    const theme::Colors& c = theme::colors();
    // Bottom row of the first and last column, and the gap after column 0.
    int y = int(h - g.pitch + (g.pitch - g.segment)) + 1;
    int x_last = int(30 * (g.column + g.gap)) + 2;
    for (int variant : {0, 1, 2}) {
        Canvas cv{int(w), int(h)};
        ui::paint_bars(variant, w, h, false);
        uint32_t first = theme::bar_color(0), last = theme::bar_color(1);
        auto expect = [&](uint32_t base) {
            if (variant == 1) return base;
            if (variant == 2) return theme::mix(base, 0xFFFFFFFF, 0.45f);
            return theme::mix(c.segment_off, base, 0.1f);
        };
        EXPECT_EQ(word(cv.at(2, y)), expect(first)) << "variant " << variant;
        EXPECT_EQ(word(cv.at(x_last, y)), expect(last)) << "variant " << variant;
        EXPECT_EQ(cv.alpha(int(g.column) + 1, y), 0) << "gap between columns";
        EXPECT_EQ(cv.alpha(2, y - 2), 0) << "gap between rows";
    }
}

TEST_F(ViewTest, MeterPainterRampsGreenYellowRed) {
    const float w = 34, h = 162;
    ui::SegGeom g = ui::meter_geom(w, h);
    Canvas cv{int(w), int(h)};
    ui::paint_meters(1, w, h);
    auto row_y = [&](int j) { return int(h - j * g.pitch + (g.pitch - g.segment)) + 1; };
    EXPECT_EQ(word(cv.at(3, row_y(1))), 0xFF3BE25Au);
    EXPECT_EQ(word(cv.at(3, row_y(g.rows))), 0xFFFF3B3Bu);
    int yellow = int(std::ceil(0.8f * (g.rows - 1))) + 1;  // (j-1)/(n-1) = 0.8
    EXPECT_EQ(word(cv.at(3, row_y(yellow))), 0xFFFFD21Fu);
    // The right column starts after the 5-unit gap.
    EXPECT_EQ(word(cv.at(int(g.column + g.gap) + 1, row_y(1))), 0xFF3BE25Au);
    EXPECT_EQ(cv.alpha(int(g.column) + 2, row_y(1)), 0);
}

TEST_F(ViewTest, CompiledLogoIsA128PxRgbaPngAndPaints) {
    ASSERT_GT(ui::kLogoPngSize, 33u);
    EXPECT_EQ(std::memcmp(ui::kLogoPng, "\x89PNG\r\n\x1a\n", 8), 0);
    auto be32 = [](const unsigned char* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; };
    EXPECT_EQ(be32(ui::kLogoPng + 16), 128u);  // IHDR width
    EXPECT_EQ(be32(ui::kLogoPng + 20), 128u);  // height
    EXPECT_EQ(ui::kLogoPng[25], 6);            // colour type RGBA
    for (int size : {18, 42, 64}) {
        Canvas cv(size, size);
        ui::paint_logo(float(size));
        EXPECT_GT(cv.alpha(size / 2, size / 2), 200) << size;  // the tile is opaque
        EXPECT_EQ(cv.alpha(0, 0), 0) << size;                    // rounded corners
    }
}

// ---- text ------------------------------------------------------------------------------------

TEST_F(ViewTest, EllipsisRule) {
    const std::string fits = "Rock";
    EXPECT_EQ(ui::ellipsize(fits, 14, 200, false), fits);
    EXPECT_EQ(ui::ellipsize(fits, 14, 0, false), fits);   // no limit
    EXPECT_EQ(ui::ellipsize(fits, 14, -5, false), fits);

    struct Case {
        std::string text;
        bool bold;
    };
    const Case cases[] = {
        {"A rather long preset name that cannot fit", false},
        {"A rather long preset name that cannot fit", true},
        {"Системное по умолчанию и ещё немного", false},  // two-byte characters
        {"所有声音都经过均衡器所有声音都经过均衡器", false},    // three-byte characters
    };
    for (const Case& c : cases) {
        const float max = 120;
        std::string out = ui::ellipsize(c.text, 14, max, c.bold);
        ASSERT_GE(out.size(), 3u);
        EXPECT_EQ(out.substr(out.size() - 3), "…") << c.text;
        EXPECT_LE(gfx::text_width(out, 14, c.bold), max) << out;
        std::string kept = out.substr(0, out.size() - 3);
        EXPECT_EQ(c.text.compare(0, kept.size(), kept), 0) << "a prefix of the text";
        // The longest prefix that fits: one more character would not.
        size_t next = size_t(g_utf8_next_char(c.text.c_str() + kept.size()) - c.text.c_str());
        EXPECT_GT(gfx::text_width(c.text.substr(0, next), 14, c.bold) +
                      gfx::text_width("…", 14, c.bold),
                  max)
            << out;
    }
    EXPECT_EQ(ui::ellipsize("Wide text", 14, 3, false), "…");  // at worst the dots alone
}

TEST_F(ViewTest, LongDeviceDescriptionEndsFortyUnitsBeforeTheEdge) {
    s_.output = "alsa_output.usb-long";
    ui::g_ui.status.output = s_.output;
    ui::g_ui.status.output_description =
        "USB Audio Device with a really very long descriptive name (Analog Stereo Duplex)";
    ASSERT_EQ(ui::device_text(), ui::g_ui.status.output_description);
    ui::Layout l = ui::full_layout(960, 640, false);
    // The name is isolated (U+2068 … U+2069) so it keeps its order in any
    // language; without those marks it reads as the plain cut.
    auto plain = [](std::string s) {
        for (const char* mark : {"\u2068", "\u2069"})
            for (size_t at; (at = s.find(mark)) != std::string::npos;) s.erase(at, 3);
        return s;
    };
    std::string cut = plain(ui::fit_device("", ui::device_text(), l.device.w));
    ASSERT_EQ(cut.substr(cut.size() - 3), "…");
    EXPECT_LE(gfx::text_width(cut.substr(0, cut.size() - 3), 14, false), l.device.w - 54);
    EXPECT_LE(gfx::text_width(cut, 14, false), l.device.w - 40);
    EXPECT_EQ(ui::fit_device("", "Built-in Audio", l.device.w), ui::isolate("Built-in Audio"));
    // Following the system, the words before the name are never cut.
    std::string follow =
        plain(ui::fit_device("System default  ·  ", ui::g_ui.status.output_description, l.device.w));
    EXPECT_EQ(follow.rfind("System default  ·  USB Audio", 0), 0u) << follow;
    EXPECT_EQ(follow.substr(follow.size() - 3), "…");

    // On screen: text ink stops 40 units before the selector's right edge
    // (it starts 12 in), then the gap up to the chevron stays empty.
    Canvas cv(960, 640);
    paint(cv);
    const gfx::Rect& d = ui::g_ui.layout.device;
    int y0 = int(d.y) + 8, y1 = int(d.y + d.h) - 8;
    int text_end = int(d.x + 12 + d.w - 40);
    int last_ink = -1;
    for (int x = int(d.x) + 12; x < int(d.x + d.w) - 21; ++x)
        for (int y = y0; y < y1; ++y)
            if (brightness(cv.at(x, y)) > 300) last_ink = x;
    EXPECT_GT(last_ink, text_end - 30) << "the cut text reaches close to its limit";
    EXPECT_LE(last_ink, text_end) << "and not beyond it";
}

// A selector's face reads like the popup below it: the text from the
// reading start and the chevron at the reading end, 6 units or more between
// them; and the device row's label keeps clear of its selector. Found in the
// picture: the light ink (text and chevron) on the dark face.
TEST_F(ViewTest, SelectorsKeepTheirTextClearOfTheChevronInEitherDirection) {
    s_.preset = "b:preset_rock";
    for (const char* lang : {"en", "de", "ar", "he", "fa"}) {
        SCOPED_TRACE(lang);
        i18n::set_language(lang);
        const bool rtl = i18n::rtl();
        Canvas cv(960, 640);
        paint(cv);
        const ui::Layout& l = ui::g_ui.layout;
        auto ink = [](int, const Px& p) { return brightness(p) > 250; };
        for (const gfx::Rect& r : {l.preset, l.device}) {
            const gfx::Rect face{r.x + 3, r.y + 6, r.w - 6, r.h - 12};
            const gfx::Rect chevron{rtl ? r.x + 10 : r.x + r.w - 22, face.y, 12, face.h};
            EXPECT_GE(cv.cols(chevron, ink).first, 0) << "the chevron at the reading end";
            const gfx::Rect text_side{rtl ? r.x + 22 : face.x, face.y, face.w - 19, face.h};
            const auto text = cv.cols(text_side, ink);
            ASSERT_GE(text.first, 0);
            if (rtl) {
                EXPECT_GE(text.first, r.x + 28) << "clear of the chevron";
                EXPECT_GE(text.second, r.x + r.w - 20) << "from the right edge";
            } else {
                EXPECT_LE(text.second, r.x + r.w - 28) << "clear of the chevron";
                EXPECT_LE(text.first, r.x + 20) << "from the left edge";
            }
        }
        const gfx::Rect label_zone{l.device_label.x, l.device.y + 6, l.device.x - l.device_label.x, l.device.h - 12};
        const auto label = cv.cols(label_zone, [](int, const Px& p) { return brightness(p) > 200; });
        ASSERT_GE(label.first, 0);
        EXPECT_LE(label.second, l.device.x - 8) << "the label ends before its selector";
    }
}

TEST_F(ViewTest, DeviceTextFollowsTheSystemOrTheChoice) {
    ui::g_ui.status.output = "sink.a";
    ui::g_ui.status.output_description = "Speakers";
    EXPECT_EQ(ui::device_text(), "System default  ·  Speakers");
    ui::g_ui.status.follow = "sink.b";  // the followed device is not the one in use
    EXPECT_EQ(ui::device_text(), "Speakers");
    ui::g_ui.status.output_description.clear();
    s_.output = "sink.chosen";
    EXPECT_EQ(ui::device_text(), "sink.chosen");  // no description: the name itself
}

// ---- status --------------------------------------------------------------------------

struct StatusCase {
    audio::State state;
    bool processing, active, select_output, missing;
    const char* key;
    uint32_t theme::Colors::*color;
};

TEST_F(ViewTest, StatusLineTable) {
    using audio::State;
    using C = theme::Colors;
    const StatusCase cases[] = {
        {State::connecting, false, true, false, false, "status_connecting", &C::warning},
        {State::no_server, false, true, false, false, "status_no_server", &C::danger},
        {State::other_instance, false, true, false, false, "status_other_instance", &C::warning},
        {State::connected, true, true, false, false, "status_active", &C::good},
        {State::connected, false, false, false, false, "status_bypass", &C::neutral},
        {State::connected, false, true, false, false, "status_bypass", &C::warning},
        {State::connected, false, true, true, false, "status_select_output", &C::warning},
        {State::connected, false, false, true, false, "status_bypass", &C::neutral},
        {State::connecting, false, true, true, false, "status_connecting", &C::warning},
    };
    const theme::Colors& c = theme::colors();
    for (bool missing : {false, true})
        for (const StatusCase& k : cases) {
            ui::g_ui.status = audio::Status{};
            ui::g_ui.status.state = k.state;
            ui::g_ui.status.processing = k.processing;
            ui::g_ui.status.select_output = k.select_output;
            ui::g_ui.status.output_missing = missing;
            s_.active = k.active;
            ui::StatusLine s = ui::status_line();
            std::string want = i18n::T(k.key);
            if (missing) want = std::string(i18n::T("err_no_device")) + " — " + want;
            EXPECT_EQ(s.text, want) << k.key << " missing " << missing;
            EXPECT_EQ(s.color, missing ? c.warning : c.*k.color) << k.key << " missing " << missing;
        }
}

TEST_F(ViewTest, OverlayOnlyWhenThereIsSomethingToShow) {
    Canvas cv(960, 640);
    paint(cv);
    Canvas over(960, 640);
    EXPECT_FALSE(ui::draw_overlay(960, 640)) << "connected and processing";
    EXPECT_TRUE(over.empty());
    ui::g_ui.status.processing = false;
    EXPECT_FALSE(ui::draw_overlay(960, 640)) << "bypassed is no reason for a note";

    ui::g_ui.status.state = audio::State::no_server;
    EXPECT_TRUE(ui::note_shown());
    EXPECT_EQ(ui::note_text(), i18n::T("status_no_server"));
    EXPECT_TRUE(ui::draw_overlay(960, 640));
    EXPECT_FALSE(over.empty());
    // The note sits in the middle of the spectrum panel.
    int mid_x = int(ui::g_ui.layout.spectrum.x + ui::g_ui.layout.spectrum.w / 2),
        mid_y = int(ui::g_ui.layout.spectrum.y + ui::g_ui.layout.spectrum.h / 2);
    EXPECT_GT(over.alpha(mid_x, mid_y), 0);
    EXPECT_EQ(over.alpha(mid_x, int(ui::g_ui.layout.spectrum.y) + 4), 0);

    ui::g_ui.status.state = audio::State::connected;
    s_.active = true;
    ui::g_ui.status.select_output = true;
    EXPECT_TRUE(ui::draw_overlay(960, 640));
    EXPECT_EQ(ui::note_text(), i18n::T("status_select_output"));
    s_.active = false;
    EXPECT_FALSE(ui::draw_overlay(960, 640)) << "choosing the output matters only while on";
}

// ---- the base layer ------------------------------------------------------------------------

TEST_F(ViewTest, FoldedViewPaintsNothingBelowTheToggle) {
    s_.collapsed = true;
    Canvas cv(960, 340);
    paint(cv);
    Canvas ref(960, 340);
    gfx::fill_rect_vgrad({0, 0, 960, 340}, theme::colors().bg_top, theme::colors().bg_bottom);
    int below = int(ui::g_ui.layout.toggle.y + ui::g_ui.layout.toggle.h) + 1;
    for (int y = below; y < 340; ++y)
        for (int x = 0; x < 960; ++x)
            ASSERT_TRUE(same_px(cv.at(x, y), ref.at(x, y))) << "at " << x << "," << y;
    // Above it the panel and toggle are there.
    EXPECT_FALSE(
        same_px(cv.at(480, int(ui::g_ui.layout.toggle.y + ui::g_ui.layout.toggle.h / 2)), ref.at(480, 330)));
    for (const gfx::Rect& r : ui::g_ui.layout.slider) EXPECT_FLOAT_EQ(r.w, 0) << "no slider can be hit";
}

TEST_F(ViewTest, NearZeroGainShowsAsPlainZero) {
    // -0.04 prints as "+0.0": it is painted exactly like 0 (dim, no value bar).
    auto label_area = [](Canvas& cv, std::vector<Px>* out) {
        const gfx::Rect& r = ui::g_ui.layout.slider[0];
        for (int y = int(ui::g_ui.layout.y_bot) + 12; y < int(ui::g_ui.layout.y_bot) + 28; ++y)
            for (int x = int(r.x) - 20; x < int(r.x) + 60; ++x) out->push_back(cv.at(x, y));
    };
    auto paint_gain = [&](float g, std::vector<Px>* label) {
        s_.curve = eq::Curve{};
        s_.curve.band[0] = g;
        Canvas cv(960, 640);
        paint(cv);
        label_area(cv, label);
    };
    std::vector<Px> zero, tiny, half;
    paint_gain(0, &zero);
    paint_gain(-0.04f, &tiny);
    paint_gain(-0.5f, &half);
    ASSERT_EQ(zero.size(), tiny.size());
    for (size_t i = 0; i < zero.size(); ++i) ASSERT_TRUE(same_px(zero[i], tiny[i])) << i;
    auto brightest = [](const std::vector<Px>& v) {
        int b = 0;
        for (const Px& p : v) b = std::max(b, brightness(p));
        return b;
    };
    // "-0.5" in the primary text colour is brighter than the dim "+0.0".
    EXPECT_GT(brightest(half), brightest(zero) + 100);
}

TEST_F(ViewTest, CompactViewLayoutAndBarView) {
    s_.compact = true;
    Canvas cv(420, 132);
    paint(cv);
    EXPECT_FALSE(ui::g_ui.layout.full);
    EXPECT_FLOAT_EQ(ui::g_ui.layout.mini_close.x + ui::g_ui.layout.mini_close.w, 414);
    EXPECT_FLOAT_EQ(ui::g_ui.layout.mini_expand.x + ui::g_ui.layout.mini_expand.w,
                    ui::g_ui.layout.mini_close.x);
    EXPECT_FLOAT_EQ(ui::g_ui.layout.mini_mute.x + ui::g_ui.layout.mini_mute.w + 6,
                    ui::g_ui.layout.mini_expand.x);
    EXPECT_FLOAT_EQ(ui::g_ui.layout.mini_meters.x, 386);
    EXPECT_FLOAT_EQ(ui::g_ui.layout.mini_spectrum.w, 386 - 10 - 66);
    EXPECT_FLOAT_EQ(ui::g_ui.layout.mini_spectrum.y + ui::g_ui.layout.mini_spectrum.h,
                    ui::g_ui.layout.mini_meters.y + ui::g_ui.layout.mini_meters.h);
    ui::BarView v = ui::bar_view();
    EXPECT_TRUE(v.compact);
    EXPECT_FALSE(v.glass_visible);
    EXPECT_FLOAT_EQ(v.bars.x, 66);
    EXPECT_FALSE(ui::title_view().visible);

    s_.compact = false;
    EXPECT_FLOAT_EQ(ui::bar_view().bars.w, 0) << "the full view is not painted yet";
    Canvas full(960, 640);
    paint(full);
    v = ui::bar_view();
    EXPECT_FALSE(v.compact);
    EXPECT_TRUE(v.glass_visible);
    EXPECT_FLOAT_EQ(v.glass.x, 19);
    EXPECT_FLOAT_EQ(v.glass.w, 922);
    EXPECT_NEAR(v.glass.h, 232 * 0.45f, 1e-3);
    EXPECT_FLOAT_EQ(v.meters.x, 894);
}

// ---- language of the glyphs ------------------------------------------------------------------------

TEST_F(ViewTest, HanCharactersTakeTheFormsOfTheInterfaceLanguage) {
    auto render = [](const char* lang) {
        i18n::set_language(lang);
        Canvas cv(64, 64);
        gfx::text({0, 0, 64, 64}, "直骨", 28, 0xFF000000, gfx::Align::Left, false, true);
        std::vector<int> a;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) a.push_back(cv.alpha(x, y));
        return a;
    };
    std::vector<int> zh = render("zh"), ja = render("ja"), zh_again = render("zh");
    EXPECT_EQ(zh, zh_again);
    EXPECT_NE(zh, ja) << "simplified Chinese and Japanese forms differ";
    EXPECT_NE(render("zh_TW"), ja);
}

}  // namespace
