// Composition read back from real renderers (run under scripts/with-x): the
// segment copies of bars and meters, premultiplied blending, the title
// glyphs, the overlay and the cache rules. Every case runs on the OpenGL
// renderer (Mesa llvmpipe) and on SDL's software renderer, which refuses the
// premultiplied blend mode and so takes the straight-alpha uploads.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "store/settings.h"
#include "tests/window/fake_ui.h"
#include "ui/theme.h"
#include "window/detail.h"
#include "window/window.h"

using namespace platform;

namespace {

struct Rgb {
    int r, g, b;
};

Rgb rgb(uint32_t c) { return {int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF)}; }

// Straight-alpha colour `c` drawn over the opaque `under` with "over".
Rgb over(uint32_t c, uint32_t under) {
    const double a = (c >> 24) / 255.0;
    const Rgb s = rgb(c), d = rgb(under);
    auto mix = [a](int sc, int dc) { return int(sc * a + dc * (1 - a) + 0.5); };
    return {mix(s.r, d.r), mix(s.g, d.g), mix(s.b, d.b)};
}

::testing::AssertionResult near(Rgb got, Rgb want, int tol = 2) {
    if (std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol && std::abs(got.b - want.b) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got.r << "," << got.g << "," << got.b << " want "
                                         << want.r << "," << want.g << "," << want.b;
}

class Compose : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        fake::reset();
        g_ctx = Context{};
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, GetParam());
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        g_ctx.settings = &settings_;
        g_ctx.win = SDL_CreateWindow("Tessaly", 0, 0, 960, 640, SDL_WINDOW_SHOWN);
        ASSERT_NE(g_ctx.win, nullptr) << SDL_GetError();
        g_ctx.ren = create_renderer();
        ASSERT_NE(g_ctx.ren, nullptr);
        SDL_RendererInfo info;
        SDL_GetRendererInfo(g_ctx.ren, &info);
        ASSERT_STREQ(info.name, GetParam());
        ASSERT_TRUE(gfx::init());
        pump();
        update_scale();
        // The first present gives Mesa's software GL its back buffer.
        SDL_RenderClear(g_ctx.ren);
        SDL_RenderPresent(g_ctx.ren);
    }
    void TearDown() override {
        clear_cache();
        release_layer(g_ctx.base);
        release_layer(g_ctx.over);
        gfx::shutdown();
        if (g_ctx.ren) SDL_DestroyRenderer(g_ctx.ren);
        if (g_ctx.win) SDL_DestroyWindow(g_ctx.win);
        g_ctx = Context{};
        theme::set_dark(true);
        SDL_Quit();
    }

    static void pump() {
        SDL_Event e;
        for (int i = 0; i < 5; ++i) {
            SDL_PumpEvents();
            while (SDL_PollEvent(&e)) {
            }
            SDL_Delay(10);
        }
    }
    // A new size, taken in as the loop does. Mesa's software GL renews its
    // back buffer at the next present, so one frame goes out first.
    void resize(int w, int h) {
        SDL_SetWindowSize(g_ctx.win, w, h);
        pump();
        update_scale();
        compose();
    }

    // One frame as the loop draws it after a dirty pass, read back before
    // it is presented.
    void frame() {
        repaint_layers();
        draw_frame();
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(g_ctx.ren, &w, &h);
        w_ = w;
        pixels_.assign(size_t(w) * h, 0);
        ASSERT_EQ(SDL_RenderReadPixels(g_ctx.ren, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels_.data(), w * 4),
                  0)
            << SDL_GetError();
        save_shot(w, h);
    }
    // With TSLY_SHOT_DIR set, every read-back frame is also kept as a PNG.
    void save_shot(int w, int h) {
        const char* dir = getenv("TSLY_SHOT_DIR");
        if (!dir) return;
        const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(dir) + "/" + t->name() + "-" + std::to_string(++shots_) + ".png";
        for (char& c : name)
            if (c == '/' && &c > &name[std::string(dir).size()]) c = '_';
        cairo_surface_t* s = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(pixels_.data()), CAIRO_FORMAT_RGB24, w, h, w * 4);
        cairo_surface_write_to_png(s, name.c_str());
        cairo_surface_destroy(s);
    }
    // The back buffer, as the last frame left it.
    std::vector<uint32_t> read() const {
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(g_ctx.ren, &w, &h);
        std::vector<uint32_t> px(size_t(w) * h, 0);
        EXPECT_EQ(SDL_RenderReadPixels(g_ctx.ren, nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(), w * 4), 0)
            << SDL_GetError();
        return px;
    }
    Rgb at(double x, double y) const { return rgb(pixels_[size_t(int(y)) * w_ + int(x)]); }

    void bars_fixture() {
        auto& u = fake::ui();
        u.bars.bars = {100, 100, 370, 200};  // 31 columns of 10 with gaps of 2
        u.bar_geom = {10, 2, 8, 10, 20};
        u.bars.meters = {500, 100, 44, 100};
        u.meter_geom = {20, 4, 4, 5, 20};
        for (int b = 0; b < ui::kBarColumns; ++b) u.bar_peak[b] = -1;
        const int lit[] = {0, 5, 1, 25, -3, 3, 3, 0, 4};
        const int peak[] = {-1, -1, -1, -1, -1, 1, 3, 7, 10};
        for (int b = 0; b < 9; ++b) {
            u.bar_lit[b] = lit[b];
            u.bar_peak[b] = peak[b];
        }
        u.meter_lit[0] = 20;
        u.meter_peak[0] = -1;
        u.meter_lit[1] = 2;
        u.meter_peak[1] = 9;
    }

    // Column rows bottom-up: '.' unlit, 'L' lit, 'P' peak-hold look.
    void expect_column(const gfx::Rect& area, const ui::SegGeom& g, int columns, int b, const char* rows) {
        const Rgb look[3] = {rgb(fake::ui().variant[0]), rgb(fake::ui().variant[1]), rgb(fake::ui().variant[2])};
        const double k = g_ctx.k;
        for (int j = 1; j <= g.rows; ++j) {
            const char c = rows[j - 1];
            const int v = c == 'L' ? 1 : c == 'P' ? 2 : 0;
            const double x = (area.x + b * (g.column + g.gap) + g.column / 2) * k;
            const double y = (area.y + area.h - j * g.pitch + g.pitch / 2) * k;
            EXPECT_TRUE(near(at(x, y), look[v], 0)) << "column " << b << " row " << j << " ('" << c << "')";
            // The copies stay inside their column: the gap shows the unlit look.
            const double gap_x = (area.x + b * (g.column + g.gap) + g.column + g.gap / 2) * k;
            if (b + 1 < columns) {
                EXPECT_TRUE(near(at(gap_x, y), look[0], 0)) << "gap after column " << b << " row " << j;
            }
        }
    }

    void expect_segments() {
        const auto& u = fake::ui();
        const char* bars[] = {
            "....................",  // nothing lit
            "LLLLP...............",  // five lit: the top one in the hold look
            "P...................",  // one lit
            "LLLLLLLLLLLLLLLLLLLP",  // more than the rows
            "....................",  // a negative count
            "LLP.................",  // hold below the top: hidden
            "LLPP................",  // hold just above the top
            ".......P............",  // only a hold
            "LLLP......P.........",  // hold high above
            "....................",
        };
        for (int b = 0; b < 10; ++b) expect_column(u.bars.bars, u.bar_geom, ui::kBarColumns, b, bars[b]);
        expect_column(u.bars.meters, u.meter_geom, ui::kMeterColumns, 0, "LLLLLLLLLLLLLLLLLLLP");
        expect_column(u.bars.meters, u.meter_geom, ui::kMeterColumns, 1, "LP.......P..........");
        // Outside the areas only the base shows.
        EXPECT_TRUE(near(at(50 * g_ctx.k, 50 * g_ctx.k), rgb(u.base), 0));
        EXPECT_TRUE(near(at(480 * g_ctx.k, 200 * g_ctx.k), rgb(u.base), 0));
    }

    Settings settings_;
    std::vector<uint32_t> pixels_;
    int w_ = 0;
    int shots_ = 0;
};

TEST_P(Compose, SegmentsComeFromTheLitAndPeakLooks) {
    bars_fixture();
    frame();
    EXPECT_DOUBLE_EQ(g_ctx.k, 1.0);
    expect_segments();
}

TEST_P(Compose, SegmentsAtAFractionalScale) {
    bars_fixture();
    resize(1440, 960);
    ASSERT_NEAR(g_ctx.k, 1.5, 1e-9);
    frame();
    expect_segments();
}

// SDL_DestroyRenderer frees every texture made on the renderer. A record
// started afresh after it (a second run, the next test) must hold none of
// them, cached looks and backdrop alike, or its frames would copy from
// freed textures.
TEST_P(Compose, AFreshContextDrawsOnlyFromItsOwnRenderersTextures) {
    bars_fixture();
    frame();
    ASSERT_GT(cache_entries(), 0u);
    release_layer(g_ctx.base);
    release_layer(g_ctx.over);
    SDL_DestroyRenderer(g_ctx.ren);
    SDL_Window* win = g_ctx.win;
    g_ctx = Context{};
    g_ctx.settings = &settings_;
    g_ctx.win = win;
    EXPECT_EQ(cache_entries(), 0u);
    g_ctx.ren = create_renderer();
    ASSERT_NE(g_ctx.ren, nullptr);
    update_scale();
    frame();
    expect_segments();
}

// The frames the loop presents while the bars move, against a whole frame
// of the same state, pixel for pixel: striped looks under the glass, an
// overlay across bars and meters and a title whose colour runs, at a whole
// and a fractional scale. On Mesa's software GL these frames draw only the
// rows that changed over the kept back buffer.
TEST_P(Compose, FramesWhileTheBarsMoveMatchAWholeFrame) {
    auto& u = fake::ui();
    bars_fixture();
    u.stripes = true;
    u.bars.glass = {90, 90, 470, 95};
    u.bars.glass_visible = true;
    u.overlay_paints = true;
    u.overlay_rect = {300, 150, 230, 40};
    u.overlay = 0x80FF1020;
    u.title.visible = true;
    u.title.x = 72;
    u.title.y = 14;
    u.title.height = 38;
    u.title.font_size = 20;
    u.title.glyphs = {"A", "b", "c"};
    u.title.offsets = {0, 14, 26};
    u.title.widths = {14, 12, 11};
    unsigned seed = 7;
    auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % unsigned(n));
    };
    for (const int width : {960, 1100}) {
        SCOPED_TRACE(width);
        resize(width, width * 2 / 3);
        repaint_layers();
        compose();
        compose();  // at an unchanged size: the back buffer is trusted
        for (int step = 0; step < 16; ++step) {
            for (int b = 0; b < ui::kBarColumns; ++b) {
                int& lit = u.bar_lit[b];
                int& peak = u.bar_peak[b];
                const int r = next(10);
                if (r < 2) lit = std::min(20, lit + 1 + next(8));
                else if (r < 8) lit = std::max(0, lit - next(3));
                if (lit > peak) peak = lit;
                else if (next(4) == 0) peak = next(3) == 0 ? -1 : std::max(0, peak - 1);
            }
            u.meter_lit[0] = next(21);
            u.meter_peak[1] = next(20);
            u.title_rgb = step % 3 ? 0xFF10E0F0 : 0xFFF08010;
            compose_if_changed();
            const std::vector<uint32_t> over_last = read();
            draw_frame();
            const std::vector<uint32_t> whole = read();
            size_t differ = 0;
            for (size_t i = 0; i < whole.size(); ++i) differ += (over_last[i] & 0xFFFFFF) != (whole[i] & 0xFFFFFF);
            ASSERT_EQ(differ, 0u) << "step " << step;
        }
    }
}

TEST_P(Compose, AFrameWhileTheBarsMoveLeavesTheRowsThatStay) {
    auto& u = fake::ui();
    bars_fixture();
    repaint_layers();
    compose();
    compose();
    // A mark over rows of column 3 that stay lit, then column 1 grows.
    const SDL_Rect mark{100 + 3 * 12, 110, 10, 50};
    SDL_SetRenderDrawColor(g_ctx.ren, 255, 0, 255, 255);
    SDL_RenderFillRect(g_ctx.ren, &mark);
    u.bar_lit[1] = 6;
    ASSERT_TRUE(compose_if_changed());
    pixels_ = read();
    w_ = 960;
    // Only Mesa's software GL keeps its back buffer; the software renderer
    // draws every frame whole.
    const bool kept = std::string(GetParam()) == "opengl";
    EXPECT_EQ(near(at(mark.x + 5, mark.y + 25), Rgb{255, 0, 255}, 0), kept);
    expect_column(u.bars.bars, u.bar_geom, ui::kBarColumns, 1, "LLLLLP..............");
    // A hold that moves within the lit part changes nothing on the screen:
    // over the kept buffer no frame goes out.
    u.bar_peak[1] = 2;
    EXPECT_EQ(compose_if_changed(), !kept);
}

TEST_P(Compose, TranslucentTexturesBlendAsPremultipliedOver) {
    // The software renderer has no premultiplied mode: the mended path.
    const bool software = std::string(GetParam()) == "software";
    EXPECT_EQ(g_ctx.premul_native, !software);

    auto& u = fake::ui();
    u.overlay_paints = true;
    u.overlay_rect = {600, 400, 100, 100};
    u.overlay = 0x80FF1020;  // half-transparent red
    u.bars.glass = {700, 100, 100, 50};
    u.bars.glass_visible = true;
    u.glass = 0x40FFFFFF;
    u.base = 0xFF000000;
    frame();
    EXPECT_TRUE(near(at(650, 450), over(u.overlay, u.base)));
    EXPECT_TRUE(near(at(750, 120), over(u.glass, u.base)));
    EXPECT_TRUE(near(at(550, 450), rgb(u.base), 0));

    // Over a coloured base as well, where straight and premultiplied differ
    // in both terms.
    u.base = 0xFF2060A0;
    u.overlay = 0xB000FF00;
    u.glass = 0x60FF8000;
    clear_cache();
    frame();
    EXPECT_TRUE(near(at(650, 450), over(u.overlay, u.base)));
    EXPECT_TRUE(near(at(750, 120), over(u.glass, u.base)));
}

TEST_P(Compose, AnOverlayThatPaintsNothingIsNotCopied) {
    auto& u = fake::ui();
    u.overlay_rect = {0, 0, 960, 640};
    u.overlay = 0xFFFF0000;  // painted, but reported as nothing
    u.overlay_paints = false;
    frame();
    EXPECT_FALSE(g_ctx.over.valid);
    EXPECT_TRUE(near(at(300, 300), rgb(u.base), 0));
    u.overlay_paints = true;
    frame();
    EXPECT_TRUE(g_ctx.over.valid);
    EXPECT_TRUE(near(at(300, 300), rgb(u.overlay), 0));
}

TEST_P(Compose, TitleGlyphsAreTintedAndBlanksNeverCached) {
    auto& u = fake::ui();
    u.title.visible = true;
    u.title.x = 72;
    u.title.y = 14;
    u.title.height = 38;
    u.title.font_size = 20;
    u.title.glyphs = {"A", "b", " ", "c"};
    u.title.offsets = {0, 14, 26, 32};
    u.title.widths = {14, 12, 6, 11};
    frame();
    EXPECT_TRUE(near(at(72 + 5, 30), rgb(u.title_rgb)));
    EXPECT_TRUE(near(at(72 + 32 + 5, 30), rgb(u.title_rgb)));
    EXPECT_EQ(u.glyphs_painted, (std::vector<std::string>{"A", "b", "c"}));
    EXPECT_FALSE(cache_has(key("glyph- ", 14, 38, 0, 0)));
    EXPECT_TRUE(cache_has(key("glyph-A", 22, 38, 0, 0)));

    // The colour runs without repainting: only the tint changes.
    u.title_rgb = 0xFFF08010;
    frame();
    EXPECT_TRUE(near(at(72 + 5, 30), rgb(u.title_rgb)));
    EXPECT_EQ(u.glyphs_painted.size(), 3u);
}

TEST_P(Compose, ThemeSwitchKeepsEntriesAndScaleChangeClears) {
    bars_fixture();
    frame();
    const size_t n = cache_entries();
    EXPECT_EQ(n, 6u);  // three bar looks, three meter looks
    const std::string dark_key = key("bars", 370, 200, 1, 0);
    EXPECT_TRUE(cache_has(dark_key));

    theme::set_dark(false);
    frame();
    EXPECT_EQ(cache_entries(), 2 * n);
    EXPECT_TRUE(cache_has(dark_key));
    EXPECT_TRUE(cache_has(key("bars", 370, 200, 1, 0)));

    update_scale();  // same size: nothing changes
    EXPECT_EQ(cache_entries(), 2 * n);
    SDL_SetWindowSize(g_ctx.win, 1200, 800);
    pump();
    update_scale();
    EXPECT_NEAR(g_ctx.k, 1.25, 1e-9);
    EXPECT_EQ(cache_entries(), 0u);
}

TEST_P(Compose, TheCacheIsBoundedWhileGlyphsKeepComing) {
    auto& u = fake::ui();
    u.title.visible = true;
    u.title.height = 20;
    u.title.font_size = 12;
    for (int i = 0; i < 40; ++i) {
        u.title.glyphs.push_back(std::string(1, char('A' + i)));
        u.title.offsets.push_back(i * 10.0f);
        u.title.widths.push_back(8);
    }
    frame();
    EXPECT_LE(cache_entries(), 25u);
    EXPECT_GT(cache_entries(), 0u);
}

TEST_P(Compose, ResizeServiceForcesARepaint) {
    frame();
    EXPECT_TRUE(g_ctx.base.valid);
    platform::resize_window(800, 540, 480, 320);
    EXPECT_FALSE(g_ctx.base.valid);
    int w = 0, h = 0;
    platform::window_size(&w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 540);
}

INSTANTIATE_TEST_SUITE_P(Renderers, Compose, ::testing::Values("opengl", "software"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
