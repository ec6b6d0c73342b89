// The keyboard on the real window under a window manager (scripts/with-x
// --wm), keys sent with xdotool: what they do is heard at the device's
// monitor, read from the saved settings and seen in the window's pixels.
#include <cstdlib>
#include <string>

#include "dsp/eq.h"
#include "gui_fixture.h"

namespace {

using namespace tsly_test;

class Keys : public GuiTest {
protected:
    void SetUp() override {
        if (!getenv("TSLY_TEST_WM")) GTEST_SKIP() << "needs a window manager (scripts/with-x --wm)";
        GuiTest::SetUp();
    }
    // TSLY_SHOTS=folder keeps the pictures for a look.
    static void keep(const Shot& s, const std::string& name) {
        if (const char* dir = getenv("TSLY_SHOTS")) s.save_png(std::string(dir) + "/" + name + ".png");
    }
    // The window manager gives new windows the focus; keys go there.
    static void press(const std::string& keys) {
        key(0, keys);
        usleep(150000);
    }
    static gfx::Rect around(const gfx::Rect& r, float d) { return {r.x - d, r.y - d, r.w + 2 * d, r.h + 2 * d}; }
};

TEST_F(Keys, SliderKeysChangeTheSoundAsThePointerDoes) {
    const unsigned long w = open();
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 8000));
    const double f = bin_freq(171);  // about 1 kHz, on the 1 kHz band
    Tone tone({f}, 0.05);
    ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));
    const double flat = reference(f);
    auto expect_band = [&](float gain, const char* what) {
        SCOPED_TRACE(what);
        eq::Curve c;
        c.band[5] = gain;
        const Settings s = saved([&](const Settings& s) { return s.curve.band[5] == gain; });
        EXPECT_FLOAT_EQ(s.curve.band[5], gain);
        const double heard = settled(f) - flat;
        EXPECT_NEAR(heard, eq::response_db(c, eq::kRate, (float)f), 0.5);
        return heard;
    };

    // A click on the knob gives it the focus and keeps its value.
    const gfx::Rect& r = full_.slider[5];
    click(w, cx(r), ui::gain_to_y(full_, 0));
    press("End");
    expect_band(12, "End: the top");
    press("Next Next");
    const double by_key = expect_band(6, "two Page Down: 3 dB each");
    press("Delete");
    expect_band(0, "Delete: back to 0 dB, as a double click");
    // Twelve wheel notches up reach the same 6 dB, and sound the same.
    click(w, cx(r), cy(r), 4, 12);
    EXPECT_NEAR(expect_band(6, "the wheel's way to 6 dB"), by_key, 0.3);
    press("Home");
    expect_band(-12, "Home: the bottom");
    quit();
}

TEST_F(Keys, TabShowsTheRingSpacePressesAndTheShortcutsWork) {
    const unsigned long w = open();
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 8000));
    move_to(w, 480, 300);  // away from every control
    usleep(300000);
    const Shot before = x11::grab(w);

    // The first Tab puts the ring on the power button, the top-left control.
    press("Tab");
    Shot ring;
    EXPECT_TRUE(eventually([&] {
        ring = x11::grab(w);
        return changed(before, ring, around(full_.power, 6)) > 40;
    }, 2000));
    keep(ring, "keys-focus-ring");
    EXPECT_EQ(changed(before, ring, around(full_.settings, 4)), 0);
    // Space presses it: the equaliser goes off, and the sound goes back to
    // the device.
    press("space");
    EXPECT_TRUE(eventually([] { return default_sink() == "speaker"; }, 5000));
    EXPECT_FALSE(saved([](const Settings& s) { return !s.active; }).active);
    press("Return");
    EXPECT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 5000));

    // Shift+Tab from the first control goes round to the last one (the
    // preamp's knob or a later one): the ring leaves the power button.
    press("shift+Tab");
    Shot back;
    EXPECT_TRUE(eventually([&] {
        back = x11::grab(w);
        return changed(before, back, around(full_.power, 6)) == 0;
    }, 2000));

    // Ctrl+S opens the save dialog in the middle of the view. A name and
    // Enter save the preset.
    press("ctrl+s");
    Shot dialog;
    EXPECT_TRUE(eventually([&] {
        dialog = x11::grab(w);
        return changed(before, dialog, {300, 240, 360, 160}) > 5000;
    }, 2000));
    keep(dialog, "keys-save-dialog");
    type_text(w, "By keys");
    press("Return");
    const Settings s = saved([](const Settings& s) { return !s.user_presets.empty(); });
    ASSERT_EQ(s.user_presets.size(), 1u);
    EXPECT_EQ(s.user_presets[0].name, "By keys");
    EXPECT_EQ(s.preset, "u:By keys");

    // A tooltip after the pointer rests on the mute button.
    move_to(w, cx(full_.mute), cy(full_.mute));
    usleep(200000);
    const Shot resting = x11::grab(w);
    Shot tip;
    const gfx::Rect below{full_.mute.x - 60, full_.mute.y + full_.mute.h + 2, full_.mute.w + 120, 34};
    EXPECT_TRUE(eventually([&] {
        tip = x11::grab(w);
        return changed(resting, tip, below) > 100;
    }, 2000));
    keep(tip, "keys-tooltip");

    // Ctrl+Q ends the program like any other way out.
    press("ctrl+q");
    const int st = p_->wait_end(5000);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(default_sink(), "speaker");
}

// The settings panel opened from its button by key and closed with Escape
// hands the ring back to that button; Tab goes on from there, not from the
// first control.
TEST_F(Keys, ClosingThePanelGivesTheRingBackToItsButton) {
    const unsigned long w = open();
    ASSERT_NE(w, 0u);
    move_to(w, 480, 300);  // away from every control
    usleep(300000);
    const Shot before = x11::grab(w);
    // The top row in reading order: power, presets, save, compact, settings.
    press("Tab Tab Tab Tab Tab");
    EXPECT_TRUE(eventually([&] { return changed(before, x11::grab(w), around(full_.settings, 6)) > 40; }, 2000));
    press("Return");
    EXPECT_TRUE(eventually([&] { return changed(before, x11::grab(w), {300, 240, 360, 160}) > 5000; }, 2000))
        << "the panel is open";
    press("Escape");
    Shot closed;
    EXPECT_TRUE(eventually([&] {
        closed = x11::grab(w);
        return changed(before, closed, {300, 240, 360, 160}) == 0;
    }, 2000)) << "the panel is closed";
    keep(closed, "keys-focus-back");
    EXPECT_GT(changed(before, closed, around(full_.settings, 6)), 40) << "the ring is round the settings button";
    EXPECT_EQ(changed(before, closed, around(full_.power, 6)), 0);
    press("Tab");
    Shot next;
    EXPECT_TRUE(eventually([&] {
        next = x11::grab(w);
        return changed(before, next, around(full_.settings, 6)) == 0;
    }, 2000)) << "the ring moves on";
    EXPECT_EQ(changed(before, next, around(full_.power, 6)), 0) << "not back to the first control";
    quit();
}

}  // namespace
