// The per-frame update: view scale, glide, caret, status copy, bars and
// meters falling, the delayed save and persist().
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>

#include "ui_fixture.h"

namespace {

// Drives ui::on_frame() with a clock that moves only when the test moves it, then compares
// ui::g_ui and the settings s_ with values worked out by hand. Two results are watched: on_frame()
// returns true while something still moves, and take_dirty() tells whether the picture changed,
// clearing the mark as it is read. That is why several tests run one frame and drop the mark
// before they start. Saving is judged from outside, by file_id() and settings::load(). The
// remaining tests call the view, title, persist and init functions directly, without running
// frames.
class Frame : public UiTest {
protected:
    // Identity of the settings file: the save replaces it, so a new inode
    // (or a new change time) means one more save.
    std::string file_id() const {
        struct stat st;
        // No file gives the empty string, the same value the save test starts `seen` with, so the
        // first save already counts as a change.
        if (stat(settings::file_path().c_str(), &st) != 0) return "";
        return std::to_string(st.st_ino) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
               std::to_string(st.st_ctim.tv_nsec);
    }
    // The curve the glide is expected to follow. With u = t - 1 it is 0 at t = 0 and 1 at t = 1,
    // but above 1 in between once 2.2u + 1.2 > 0, that is from t = 0.45. It peaks near t = 0.64 at
    // about 1.053, so a target of 10 is passed by about half a dB before the slider settles.
    static float ease(float t) {
        if (t <= 0) return 0;
        if (t >= 1) return 1;
        float u = t - 1;
        return 1 + u * u * (2.2f * u + 1.2f);
    }
};

// The scale is the smaller of w / reference width and h / reference height, and the view is the
// window divided by it. 1920x640 in the full view gives min(2, 1) = 1, so the spare width becomes
// a wider view of 1920. 100x100 would give 0.10 but is held at 0.25, hence 400x400. A zero width
// falls back to 1 instead of scaling to nothing, and compact wins when collapsed is set too.
TEST_F(Frame, ViewScaleKeepsTheDesignProportions) {
    struct {
        bool compact, collapsed;
        int w, h;
        float scale, width, height;
    } cases[] = {
        {false, false, 1920, 1280, 2, 960, 640},  {false, false, 1920, 640, 1, 1920, 640},
        {false, false, 100, 100, 0.25f, 400, 400}, {false, false, 960, 1280, 1, 960, 1280},
        {false, true, 1920, 680, 2, 960, 340},    {true, false, 840, 264, 2, 420, 132},
        {true, true, 420, 264, 1, 420, 264},      {false, false, 0, 640, 1, 0, 640},
    };
    for (const auto& c : cases) {
        s_.compact = c.compact;
        s_.collapsed = c.collapsed;
        ui::View v = ui::view_for(c.w, c.h);
        EXPECT_FLOAT_EQ(v.scale, c.scale) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(v.width, c.width) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(v.height, c.height) << c.w << "x" << c.h;
    }
    // Without settings the scale is 1 even for 1920x1280, which gave 2 above, while the reference
    // size stays that of the full view.
    ui::g_ui.settings = nullptr;
    ui::View v = ui::view_for(1920, 1280);
    EXPECT_FLOAT_EQ(v.scale, 1);
    EXPECT_FLOAT_EQ(v.width, 1920);
    int w = 0, h = 0;
    ui::reference_size(&w, &h);
    EXPECT_EQ(w, 960);
    EXPECT_EQ(h, 640);
}

TEST_F(Frame, ReferenceSizePerView) {
    int w, h;
    ui::reference_size(&w, &h);
    // Packs both numbers into one comparison: 960 * 1000 + 640 = 960640. This is unambiguous as
    // long as the height stays below 1000.
    EXPECT_EQ(w * 1000 + h, 960640);
    s_.collapsed = true;
    ui::reference_size(&w, &h);
    EXPECT_EQ(w * 1000 + h, 960340);
    // collapsed is still true here, so this also checks that compact takes precedence.
    s_.compact = true;
    ui::reference_size(&w, &h);
    EXPECT_EQ(w * 1000 + h, 420132);
}

TEST_F(Frame, PixelScaleFallsBackToOne) {
    for (auto [in, want] : {std::pair{2.0f, 2.0f}, {1.5f, 1.5f}, {0.0f, 1.0f}, {-3.0f, 1.0f}}) {
        ui::set_pixel_scale(in);
        EXPECT_FLOAT_EQ(ui::g_ui.px, want);
    }
}

TEST_F(Frame, GlideEasesEachSliderInTurnAndEndsExactly) {
    s_.curve = eq::Curve{};
    eq::Curve to;
    for (int i = 0; i < eq::kBands; ++i) to.band[i] = 10;
    // So close to the end of the slider that the overshoot would leave it: 11.999 * 1.053 is about
    // 12.6, and the glide has to clip that to 12.
    to.band[9] = 11.999f;
    to.preamp = -6;
    ui::start_glide(to);
    EXPECT_TRUE(ui::on_frame());

    // Band i starts (i + 1) * 28 ms late and runs for 520 ms, so band 9 ends at 280 + 520 = 800
    // ms. 799 is the last millisecond at which the glide must still be active.
    for (uint64_t e : {0, 10, 200, 400, 560, 700, 799}) {
        fake::g.now = ui::g_ui.glide.start + e;
        EXPECT_TRUE(ui::on_frame()) << e;
        ASSERT_TRUE(ui::g_ui.glide.active) << e;
        for (int i = 0; i < 9; ++i) {
            // The cast comes before the subtraction because e is unsigned: at e = 0 band 0 needs
            // -28 / 520, which ease() turns into 0, not a huge wrapped number.
            float t = (float(e) - (i + 1) * 28) / 520;
            EXPECT_NEAR(s_.curve.band[i], std::min(12.0f, 10 * ease(t)), 1e-4) << "band " << i << " at " << e;
        }
        // Band 9 overshoots its target but never past the slider's end.
        EXPECT_LE(s_.curve.band[9], 12.0f);
        // The preamp has no delay, so it leads all the bands.
        EXPECT_NEAR(s_.curve.preamp, -6 * ease(e / 520.0f), 1e-4) << e;
    }
    // The overshoot is there: band 0 at 480 ms (t = 0.87) is above its target.
    fake::g.now = ui::g_ui.glide.start + 480;
    ui::on_frame();
    EXPECT_GT(s_.curve.band[0], 10.05f);
    // At 480 / 520 = 0.92 the curve is at 1.006, which puts the preamp at about -6.04.
    EXPECT_LT(s_.curve.preamp, -6.0f);

    // Cleared so that the value checked below can only have been set by the frame that ends the
    // glide.
    ui::g_ui.save_at = 0;
    fake::g.now = ui::g_ui.glide.start + 800;
    EXPECT_TRUE(ui::on_frame());  // the frame that ends it still counts as moving
    EXPECT_FALSE(ui::g_ui.glide.active);
    for (int i = 0; i < eq::kBands; ++i) EXPECT_EQ(s_.curve.band[i], to.band[i]);
    EXPECT_EQ(s_.curve.preamp, to.preamp);
    EXPECT_EQ(ui::g_ui.save_at, fake::g.now + 1200);
}

TEST_F(Frame, GlideLandsOnTheTargetBitForBit) {
    // Pairs where from + (to - from) × 1 misses `to` in float arithmetic.
    s_.curve = eq::Curve{};
    s_.curve.band[0] = -7.7f;
    s_.curve.band[1] = 2.2f;
    s_.curve.preamp = 1.1f;
    eq::Curve to = s_.curve;
    to.band[0] = 11.1f;
    to.band[1] = -4.9f;
    to.preamp = 3.3f;
    ui::start_glide(to);
    // Exactly the full length in a single step, so the next frame is the ending one. It has to
    // store the target itself; a last interpolation step would leave a neighbouring float, and the
    // exact comparisons would fail.
    fake::g.now += 800;
    ui::on_frame();
    ASSERT_FALSE(ui::g_ui.glide.active);
    EXPECT_EQ(s_.curve.band[0], 11.1f);
    EXPECT_EQ(s_.curve.band[1], -4.9f);
    EXPECT_EQ(s_.curve.preamp, 3.3f);
}

TEST_F(Frame, AStalledFrameJumpsToWhereTheGlideShouldBe) {
    s_.curve = eq::Curve{};
    eq::Curve to;
    to.band[4] = -8;
    ui::start_glide(to);
    fake::g.now += 300;  // one frame, far longer than the 0.2 s dt limit
    ui::on_frame();
    // Band 4 waits 140 ms, so t = 160 / 520 = 0.31 and the slider is near -6.8. Had the frame
    // counted for 200 ms only, t would be 0.12 and the slider near -3.3.
    float t = (300.0f - 5 * 28) / 520;
    EXPECT_NEAR(s_.curve.band[4], -8 * ease(t), 1e-4);
    fake::g.now += 10'000;
    ui::on_frame();
    EXPECT_FALSE(ui::g_ui.glide.active);
    EXPECT_EQ(s_.curve.band[4], -8);
}

TEST_F(Frame, CaretBlinksWhileTheSaveDialogIsOpen) {
    ui::on_frame();
    ui::take_dirty();
    ui::g_ui.caret_on = true;
    fake::g.now += 2000;  // no dialog: nothing blinks
    ui::on_frame();
    EXPECT_TRUE(ui::g_ui.caret_on);
    EXPECT_FALSE(ui::take_dirty());

    ui::open_save_dialog();
    uint64_t opened = fake::g.now;
    ui::take_dirty();
    struct {
        uint64_t at;
        bool on;
    } steps[] = {{100, true}, {529, true}, {530, false}, {1000, false}, {1060, true}, {1600, false}};
    // The caret is on for 530 ms and off for 530 ms, counted from the opening: off at 530, on at
    // 1060, off again at 1590. Only a frame that flips it may ask for a repaint, so the old state
    // is read before on_frame().
    for (const auto& s : steps) {
        fake::g.now = opened + s.at;
        bool was = ui::g_ui.caret_on;
        ui::on_frame();
        EXPECT_EQ(ui::g_ui.caret_on, s.on) << s.at;
        EXPECT_EQ(ui::take_dirty(), was != s.on) << s.at;
    }
    // Typing shows the caret and starts the blink again.
    ui::on_text("x");
    EXPECT_TRUE(ui::g_ui.caret_on);
    // Typing happened at 1600 ms, in an off phase that lasts until 2120. Were the old rhythm kept,
    // the caret would be off now (1900) and on 300 ms later (2200); the checks expect the reverse.
    fake::g.now += 300;
    ui::on_frame();
    EXPECT_TRUE(ui::g_ui.caret_on);
    fake::g.now += 300;
    ui::on_frame();
    EXPECT_FALSE(ui::g_ui.caret_on);
}

TEST_F(Frame, StatusChangesMarkDirtyOnlyForWhatIsShown) {
    ui::on_frame();
    ui::take_dirty();
    ui::on_frame();
    EXPECT_FALSE(ui::take_dirty());

    // The difference is planted in the interface's old copy, not in the audio side: the next frame
    // compares that copy with audio::status() and sees a change in just these fields.
    audio::Status same_but_output = audio::status();
    same_but_output.output = "elsewhere";
    same_but_output.follow = "";
    ui::g_ui.status = same_but_output;
    ui::on_frame();
    EXPECT_FALSE(ui::take_dirty());
    EXPECT_EQ(ui::g_ui.status.output, audio::status().output);  // still copied

    audio::Status other = audio::status();
    other.state = audio::State::no_server;
    ui::g_ui.status = other;
    ui::on_frame();
    EXPECT_TRUE(ui::take_dirty());

    bool muted = audio::status().muted;
    audio::set_mute(!muted);
    ui::on_frame();
    EXPECT_TRUE(ui::take_dirty());
    EXPECT_EQ(ui::g_ui.status.muted, !muted);
    // The flag belongs to audio, not to g_ui, so the test puts back what it found.
    audio::set_mute(muted);
}

TEST_F(Frame, FallingBarsAndMetersAnimateUntilTheFloor) {
    for (int i = 0; i < analyzer::kBars; ++i) {
        ui::g_ui.bal.level[i] = -20;
        ui::g_ui.bal.peak[i] = -3;
        ui::g_ui.bal.hold[i] = 0.5f;
    }
    ui::g_ui.meter_l.level = ui::g_ui.meter_l.peak = -1;
    ui::g_ui.meter_l.hold = 1;
    ui::on_frame();
    // Frames are counted in steps of 50 ms: the limit of 400 is 20 s, and passing the lower bound
    // of 3500 ms takes more than 70 of them.
    int frames = 0;
    while (ui::on_frame()) {
        fake::advance(50);
        ASSERT_LT(++frames, 400) << "still animating after 20 s";
    }
    // Only false once everything is at the floor.
    for (int i = 0; i < analyzer::kBars; ++i) EXPECT_LE(ui::g_ui.bal.peak[i], analyzer::kFloor);
    EXPECT_LE(ui::g_ui.meter_l.peak, analyzer::kFloor);
    EXPECT_LE(ui::g_ui.meter_r.peak, analyzer::kFloor);
    // The bar peaks hold, then fall 63 dB at 18 dB/s: well over 3.5 s.
    EXPECT_GT(frames * 50, 3500);
    fake::advance(50);
    EXPECT_FALSE(ui::on_frame());
}

TEST_F(Frame, ABurstOfChangesIsSavedOnce1200MsAfterTheLast) {
    ui::on_frame();
    ASSERT_EQ(file_id(), "");
    gfx::Rect r = ui::g_ui.layout.slider[2];
    uint64_t last = 0;
    std::string seen;
    int saves = 0;
    for (int change = 0; change < 3; ++change) {
        ui::on_wheel(r.x + r.w / 2, r.y + r.h / 2, -1);
        last = fake::g.now;
        // The changes come at 0, 500 and 1000 ms. A save timed from the first one would fall at
        // 1200, inside the third round, so `saves` staying 0 shows that each change pushes the
        // save back.
        for (int i = 0; i < 50; ++i) {  // 500 ms of frames
            fake::advance(10);
            ui::on_frame();
            std::string id = file_id();
            if (id != seen) ++saves, seen = id;
        }
    }
    EXPECT_EQ(saves, 0);
    uint64_t saved_at = 0;
    // Watches well past the due time so that a second save would be caught as well. The 10 ms step
    // divides 1200 evenly, which is what allows the exact check of saved_at.
    while (fake::g.now < last + 3000) {
        fake::advance(10);
        ui::on_frame();
        std::string id = file_id();
        if (id != seen) {
            ++saves, seen = id;
            saved_at = fake::g.now;
        }
    }
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(saved_at, last + 1200);
    EXPECT_EQ(ui::g_ui.save_at, 0u);
    EXPECT_FLOAT_EQ(settings::load().curve.band[2], s_.curve.band[2]);
}

TEST_F(Frame, PersistStoresTheGeometryOfTheViewShown) {
    fake::g.window = true;
    fake::g.x = -1, fake::g.y = -1, fake::g.w = 1000, fake::g.h = 700;
    s_.win_x = 33, s_.win_y = 44;
    ui::persist();
    EXPECT_EQ(s_.win_x, 33);  // unknown position: only the size
    EXPECT_EQ(s_.win_y, 44);
    EXPECT_EQ(s_.win_w, 1000);
    EXPECT_EQ(s_.win_h, 700);
    Settings back = settings::load();
    EXPECT_EQ(back.win_w, 1000);
    EXPECT_EQ(back.win_x, 33);

    // A negative position is valid, as on a screen left of the main one; it was the pair -1, -1
    // above that stood for an unknown position.
    fake::g.x = -10, fake::g.y = 20;
    ui::persist();
    EXPECT_EQ(s_.win_x, -10);
    EXPECT_EQ(s_.win_y, 20);

    // From here the geometry goes to the mini_ fields, and win_w must keep the 1000 stored by the
    // full view.
    s_.compact = true;
    fake::g.x = 5, fake::g.y = 6, fake::g.w = 500, fake::g.h = 157;
    ui::persist();
    EXPECT_EQ(s_.mini_x, 5);
    EXPECT_EQ(s_.mini_y, 6);
    EXPECT_EQ(s_.mini_w, 500);
    EXPECT_EQ(s_.mini_h, 157);
    EXPECT_EQ(s_.win_w, 1000);

    fake::g.window = false;  // no window: nothing of the geometry changes
    ui::persist();
    EXPECT_EQ(s_.mini_w, 500);
    EXPECT_EQ(s_.mini_x, 5);
}

TEST_F(Frame, TitleShowsOnceTheFullViewIsPainted) {
    ui::g_ui.layout.title = {};
    EXPECT_FALSE(ui::title_view().visible);
    ui::g_ui.layout.title = {72, 14, 300, 38};
    ui::TitleView t = ui::title_view();
    ASSERT_TRUE(t.visible);
    EXPECT_FLOAT_EQ(t.x, 72);
    EXPECT_FLOAT_EQ(t.y, 14);
    EXPECT_FLOAT_EQ(t.height, 38);
    EXPECT_FLOAT_EQ(t.font_size, 20);
    ASSERT_EQ(t.glyphs.size(), 7u);
    EXPECT_EQ(t.glyphs[0], "T");
    EXPECT_EQ(t.glyphs[6], "y");
    EXPECT_FLOAT_EQ(t.offsets[0], 0);
    float full = gfx::text_width("Tessaly", 20, true);
    EXPECT_NEAR(t.offsets[6] + t.widths[6], full, 0.01);
    // Each letter starts where the one before it ends. Together with the check on the last letter,
    // this makes the separately placed letters fill the same width as the word drawn whole.
    for (size_t i = 1; i < 7; ++i) {
        EXPECT_GE(t.widths[i], 1);
        EXPECT_NEAR(t.offsets[i], t.offsets[i - 1] + t.widths[i - 1], 0.01);
    }
    // The title rectangle is still set, so it is the compact mode alone that hides the title here.
    s_.compact = true;
    t = ui::title_view();
    EXPECT_FALSE(t.visible);
    EXPECT_TRUE(t.glyphs.empty());
}

TEST_F(Frame, TitleColoursDriftAlongTheBarRamp) {
    struct {
        int i, n;
        double s;
        float pos;
    } cases[] = {{0, 7, 0, 0}, {6, 7, 0, 0.8f}, {3, 7, 0, 0.6f}, {0, 7, 2.5, 1.0f}, {0, 1, 1.25, 0.5f},
                 {6, 7, 5, 0.8f}};
    // The positions fit i / (n - 1) * 1.2 + s * 0.4, folded back at 1 and repeating every 2. The
    // last letter at s = 0 gives 1.2, folded to 0.8; five seconds later it is 3.2, the same place
    // again. A single letter (n = 1) counts as the first, with no division by zero.
    for (const auto& c : cases) {
        // The dark background lets every ramp colour through as it is.
        EXPECT_EQ(ui::title_color(c.i, c.n, c.s), theme::bar_color(c.pos)) << c.i << " " << c.s;
        // The light one darkens it (the same hue, towards black) until it
        // stands 3:1 against the background.
        theme::set_dark(false);
        uint32_t got = ui::title_color(c.i, c.n, c.s);
        bool on_the_way = false;
        // Tries the 21 mixes from the plain ramp colour (k = 0) to black in steps of 5 percent;
        // the result must equal one of them exactly.
        for (int k = 0; k <= 20 && !on_the_way; ++k)
            on_the_way = got == theme::mix(theme::bar_color(c.pos), 0xFF000000, k / 20.0f);
        EXPECT_TRUE(on_the_way) << std::hex << got;
        EXPECT_GE(theme::contrast(got, theme::colors().bg_top), 3.0);
        // The next case begins with the check for the dark background.
        theme::set_dark(true);
    }
}

TEST_F(Frame, InitOpensTheSettingsPanelWhenAskedAtStart) {
    // Called before init(), so the request has to be remembered until init() acts on it.
    ui::open_settings_at_start();
    ui::init(&s_, true);
    EXPECT_TRUE(ui::g_ui.settings_open);
    EXPECT_FALSE(ui::g_ui.autostart);  // read from the (absent) login entry
    EXPECT_TRUE(ui::take_dirty());
}

}  // namespace
