// Pointer and keyboard interaction: sliders, hit testing, the fold toggle,
// the compact view's controls and the keys, driven through the interface's
// entry points on a 960 × 640 full view.
#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "../gfx/canvas.h"
#include "ui_fixture.h"

namespace {


// Feeds presses, moves, wheel steps and keys to the interface's entry points and checks what they
// leave in three shared places: the settings in s_, the interface state in ui::g_ui, and the calls
// recorded by the fake platform in fake::g. Positions come from the rectangles in ui::g_ui.layout,
// so a layout must exist before a control is pressed; tests that paint nothing fill in the
// rectangles of panels, dialogs and the compact view by hand. The clock is fake too, so the
// delayed save and the tooltips move on only when a test says so.
class Input : public UiTest {
protected:
    // With the track from 386 to 536 this is 461, the height of 0 dB.
    float centre() const { return (ui::g_ui.layout.y_top + ui::g_ui.layout.y_bot) / 2; }
    // With the same track this is 75 units for 12 dB, so one unit of pointer travel is 0.16 dB.
    float half() const { return (ui::g_ui.layout.y_bot - ui::g_ui.layout.y_top) / 2; }
};

// ---- sliders ----------------------------------------------------------------------

TEST_F(Input, LayoutMatchesTheSlidersMapping) {
    // The tests below rely on the 960 × 640 track (386 … 536).
    EXPECT_FLOAT_EQ(ui::g_ui.layout.y_top, 386);
    EXPECT_FLOAT_EQ(ui::g_ui.layout.y_bot, 536);
    // 6 dB is half of the 12 dB range, so the knob stands half of 75 above the middle: 461 - 37.5
    // = 423.5.
    EXPECT_NEAR(ui::gain_to_y(ui::g_ui.layout, 6), 423.5f, 0.01f);
}

// One press and one move on a slider. y grows downwards, so a negative move_to is above the centre
// and raises the gain; -1 is the top of the track and 1 the bottom. want_dy is the grab offset
// expected after the press, and 0 means that the knob jumped to the pointer.
struct DragCase {
    const char* what;
    float start_gain;
    float press_from_knob;  // press y relative to the knob centre
    float move_to;          // pointer y relative to the track centre, in half ranges
    float want_dy;
    float want_gain;
};

// A press up to 11 units from the knob keeps its distance for the whole drag; a press 40 away
// drops it. The first row starts at 6 dB with the knob at 423.5 and presses at 428.5, so the
// offset is 5 and moving to the same point leaves 6 dB. The third moves to 461 + 40 = 501, which
// is -40 / 75 × 12 = -6.4 and snaps to -6.5.
TEST_F(Input, DragMapsThePointerToHalfDecibels) {
    const DragCase cases[] = {
        {"grab 5 below the knob keeps the offset", 6, 5, -0.5f, 5, 6.0f},
        {"grab exactly 11 below still keeps it", 0, 11, 0, 11, 0.0f},
        {"press 40 below jumps to the pointer", 0, 40, 40 / 75.0f, 0, -6.5f},
        {"a quarter of the half range up is +3", 0, 40, -0.25f, 0, 3.0f},
        {"2.26 dB snaps to 2.5", 0, 40, -2.26f / 12, 0, 2.5f},
        {"2.24 dB snaps to 2.0", 0, 40, -2.24f / 12, 0, 2.0f},
        {"the top of the track is +12", 0, 40, -1, 0, 12.0f},
        {"beyond the top stays +12", 0, 40, -3, 0, 12.0f},
        {"beyond the bottom stays -12", 0, 40, 5, 0, -12.0f},
    };
    // The preamp follows the ten bands in the target numbers, so target - kBand0 gives slider 3
    // for the band and slider 10 for the preamp. Both must obey the same mapping.
    for (int target : {int(ui::kBand0) + 3, int(ui::kPreamp)}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (target == ui::kPreamp ? " (preamp)" : " (band 3)"));
            // A reference, so the checks after each event read the live setting and not the value
            // written before the press.
            float& gain = target == ui::kPreamp ? s_.curve.preamp : s_.curve.band[3];
            gain = c.start_gain;
            gfx::Rect r = slider(target - ui::kBand0);
            float knob = ui::gain_to_y(ui::g_ui.layout, gain);
            ui::on_mouse_down(cx(r), knob + c.press_from_knob);
            EXPECT_EQ(ui::g_ui.drag, target);
            EXPECT_FLOAT_EQ(ui::g_ui.drag_dy, c.want_dy);
            // With the grab offset kept, the knob lands at the pointer minus the offset.
            ui::on_mouse_move(cx(r) + 300, centre() + c.move_to * half() + c.want_dy);
            // The move above also went 300 units to the right of the slider. A drag that has begun
            // follows the height alone and stays with its slider.
            EXPECT_FLOAT_EQ(gain, c.want_gain);
            ui::on_mouse_up();
            // 0 stands for no drag, so no slider may have the target number 0.
            EXPECT_EQ(ui::g_ui.drag, 0);
        }
    }
}

// A move that snaps back to the current value must neither ask for a repaint nor schedule a save.
// The press is exactly on the knob, so the offset is 0 and the pointer's height is the knob's.
TEST_F(Input, DragToTheSameValueChangesNothing) {
    s_.curve.band[0] = 3;
    float knob = ui::gain_to_y(ui::g_ui.layout, 3);
    ui::on_mouse_down(cx(slider(0)), knob);
    // take_dirty returns the flag and clears it. Together with the next line this removes what the
    // press left behind, so the checks below see the effect of the move alone.
    ui::take_dirty();
    ui::g_ui.save_at = 0;
    ui::on_mouse_move(cx(slider(0)), knob + 1);  // still +3 after snapping
    EXPECT_FALSE(ui::take_dirty());
    EXPECT_EQ(ui::g_ui.save_at, 0u);
    // 2.36 dB is nearer to 2.5 than to 2.0, so this time the stored value changes.
    ui::on_mouse_move(cx(slider(0)), knob + 4);  // 3 - 4 / 75 × 12 = 2.36
    EXPECT_TRUE(ui::take_dirty());
    // A change puts the save off to 1200 after the current time instead of writing at once.
    EXPECT_EQ(ui::g_ui.save_at, fake::g.now + 1200);
    EXPECT_FLOAT_EQ(s_.curve.band[0], 2.5f);
    EXPECT_EQ(s_.preset, "b:preset_standard");  // dragging keeps the preset
}

// A positive step lowers the gain by 0.5 and a negative one raises it. The start value is kept off
// the half-decibel grid on purpose: 0.25 - 0.5 gives -0.25, where a drag would have snapped. At
// the ends the sum is clamped: 11.8 + 0.5 = 12.3 becomes 12 and -11.9 - 0.5 = -12.4 becomes -12.
TEST_F(Input, WheelStepsHalfDecibelsWithoutSnapping) {
    struct {
        float start;
        int steps;
        float want;
    } cases[] = {{0.25f, +1, -0.25f}, {11.8f, -1, 12.0f}, {-11.9f, +1, -12.0f}, {0, -3, 1.5f}};
    for (const auto& c : cases) {
        s_.curve.band[5] = c.start;
        ui::on_wheel(cx(slider(5)), cy(slider(5)), c.steps);
        EXPECT_FLOAT_EQ(s_.curve.band[5], c.want) << c.start << " " << c.steps;
    }
    s_.curve.preamp = 1;
    ui::on_wheel(cx(slider(10)), cy(slider(10)), -1);
    EXPECT_FLOAT_EQ(s_.curve.preamp, 1.5f);

    // Compares the whole curve, bands and preamp, since a stray wheel step could land on any of
    // them.
    eq::Curve before = s_.curve;
    ui::on_wheel(cx(ui::g_ui.layout.power), cy(ui::g_ui.layout.power), -1);  // not over a slider
    EXPECT_TRUE(eq::same(before, s_.curve));
}

// A double click, a wheel step and a press each have to end a running glide; otherwise its next
// frame would write over the value the user has just set.
TEST_F(Input, TouchingASliderStopsTheGlide) {
    // An ASSERT in a lambda returns from the lambda alone, so a failure here is reported but the
    // test runs on. It is called before each touch because the touch before has ended the glide.
    auto glide = [&] {
        eq::Curve to;
        for (float& b : to.band) b = 6;
        ui::start_glide(to);
        ASSERT_TRUE(ui::g_ui.glide.active);
    };
    glide();
    // Set after the glide has started, so that the reset to 0 by the double click is a visible
    // change.
    s_.curve.preamp = -4;
    ui::on_double_click(cx(slider(10)), cy(slider(10)));
    EXPECT_FALSE(ui::g_ui.glide.active);
    EXPECT_FLOAT_EQ(s_.curve.preamp, 0);
    EXPECT_EQ(ui::g_ui.drag, 0);

    glide();
    ui::on_wheel(cx(slider(2)), cy(slider(2)), -1);
    EXPECT_FALSE(ui::g_ui.glide.active);

    glide();
    ui::on_mouse_down(cx(slider(2)), cy(slider(2)));
    EXPECT_FALSE(ui::g_ui.glide.active);
    ui::on_mouse_up();
}

TEST_F(Input, DoubleClickOnEmptySpaceDoesNothing) {
    Settings before = s_;
    // In the full view a double click off the controls must not switch the window's mode, as it
    // does on the body of the compact view. fake::g.modes records such switches.
    ui::on_double_click(500, 62);  // between the top bar and the spectrum panel
    EXPECT_EQ(settings::serialize(before), settings::serialize(s_));
    EXPECT_TRUE(fake::g.modes.empty());
}

TEST_F(Input, ResetGlidesToFlat) {
    click(ui::g_ui.layout.reset);
    // The preset's name changes at the press, while the curve is still on its way; glide.to holds
    // the curve it will reach.
    EXPECT_EQ(s_.preset, "b:preset_flat");
    ASSERT_TRUE(ui::g_ui.glide.active);
    EXPECT_TRUE(eq::same(ui::g_ui.glide.to, eq::Curve{}));
    EXPECT_EQ(ui::preset_label(), "Flat");  // no "modified" while it glides
}

// ---- hit testing -------------------------------------------------------------------

TEST_F(Input, WithTheEqualiserOffOnlyItsSwitchAndTheViewControlsReact) {
    s_.active = false;
    // cursor_at answers 0 where nothing reacts and 1 over something that can be pressed, so it
    // probes the hit test without pressing.
    for (const gfx::Rect& r : {ui::g_ui.layout.preset, ui::g_ui.layout.save, ui::g_ui.layout.reset, slider(0),
                               slider(9), slider(10)})
        EXPECT_EQ(ui::cursor_at(cx(r), cy(r)), 0) << r.x << "," << r.y;
    // The serialized text covers the stored settings in one comparison, so a change by any of the
    // presses, wheel steps or double clicks below shows up at the end.
    Settings before = s_;
    click(ui::g_ui.layout.preset);
    click(ui::g_ui.layout.save);
    click(ui::g_ui.layout.reset);
    ui::on_mouse_down(cx(slider(4)), ui::g_ui.layout.y_top);
    ui::on_wheel(cx(slider(4)), cy(slider(4)), -1);
    ui::on_double_click(cx(slider(4)), cy(slider(4)));
    EXPECT_FALSE(ui::g_ui.popup.open);
    EXPECT_FALSE(ui::g_ui.save.open);
    EXPECT_EQ(ui::g_ui.drag, 0);
    EXPECT_EQ(settings::serialize(before), settings::serialize(s_));

    // These stay usable with the equaliser off. The power switch has to be among them, as it is
    // the way to turn it on again, which the click below does.
    for (const gfx::Rect& r :
         {ui::g_ui.layout.power, ui::g_ui.layout.compact, ui::g_ui.layout.settings, ui::g_ui.layout.device,
          ui::g_ui.layout.mute, ui::g_ui.layout.toggle, ui::g_ui.layout.channel[1]})
        EXPECT_EQ(ui::cursor_at(cx(r), cy(r)), 1) << r.x << "," << r.y;
    click(ui::g_ui.layout.power);
    EXPECT_TRUE(s_.active);
}

TEST_F(Input, CollapsedViewHitsNothingBelowTheToggle) {
    // Copies taken while the view is open. The new layout below replaces the rectangles, and these
    // keep the old places to probe for leftovers.
    gfx::Rect open_device = ui::g_ui.layout.device;
    gfx::Rect open_slider = slider(3);
    s_.collapsed = true;
    layout(960, 340);
    ASSERT_GT(ui::g_ui.layout.toggle.w, 0);
    // Scans from the toggle's lower edge to the bottom of the view in steps of 4 by 2 units, fine
    // enough to meet any control of ordinary size. ASSERT stops at the first hit instead of
    // reporting thousands.
    for (float y = ui::g_ui.layout.toggle.y + ui::g_ui.layout.toggle.h; y < 340; y += 2)
        for (float x = 0; x < 960; x += 4) ASSERT_EQ(ui::cursor_at(x, y), 0) << x << "," << y;
    // Where the device row and the sliders were: nothing.
    EXPECT_EQ(ui::cursor_at(cx(open_device), 300), 0);
    EXPECT_EQ(ui::cursor_at(cx(open_slider), 300), 0);
    click(open_device);
    EXPECT_FALSE(ui::g_ui.popup.open);
    EXPECT_EQ(ui::cursor_at(cx(ui::g_ui.layout.channel[2]), cy(ui::g_ui.layout.channel[2])), 1);
    EXPECT_EQ(ui::cursor_at(cx(ui::g_ui.layout.toggle), cy(ui::g_ui.layout.toggle)), 1);
}

TEST_F(Input, ChannelButtonsPickTheSpectrumSource) {
    // Counting down makes the clicks on 1 and 0 real changes, whatever the channel was at the
    // start.
    for (int i : {2, 1, 0}) {
        click(ui::g_ui.layout.channel[i]);
        EXPECT_EQ(s_.channel, i);
    }
}

// Repaints follow the hovered target and not the pointer: moving within one control, or within
// empty space, must leave the flag clear. Each take_dirty also clears it for the next step.
TEST_F(Input, HoverMarksDirtyOnlyWhenItChanges) {
    ui::on_mouse_move(cx(ui::g_ui.layout.power), cy(ui::g_ui.layout.power));
    EXPECT_EQ(ui::g_ui.hover, ui::kPower);
    EXPECT_TRUE(ui::take_dirty());
    ui::on_mouse_move(cx(ui::g_ui.layout.power) + 1, cy(ui::g_ui.layout.power));
    EXPECT_FALSE(ui::take_dirty());
    ui::on_mouse_move(500, 62);
    EXPECT_EQ(ui::g_ui.hover, 0);
    EXPECT_TRUE(ui::take_dirty());
    ui::on_mouse_move(501, 63);
    EXPECT_FALSE(ui::take_dirty());

    ui::on_mouse_move(cx(ui::g_ui.layout.mute), cy(ui::g_ui.layout.mute));
    // Drops the repaint asked for by reaching the mute button, so the next check belongs to the
    // leave alone.
    ui::take_dirty();
    ui::on_mouse_leave();
    EXPECT_EQ(ui::g_ui.hover, 0);
    EXPECT_TRUE(ui::take_dirty());
    ui::on_mouse_leave();
    EXPECT_FALSE(ui::take_dirty());
}

// The target under the pointer can change without a move, when something on top of it closes. The
// interface then has to look again at the last known position, or the highlight would be wrong
// until the next move.
TEST_F(Input, HoverFollowsWhenAPopupOrDialogClosesUnderTheStillPointer) {
    ui::on_mouse_move(cx(ui::g_ui.layout.preset), cy(ui::g_ui.layout.preset));
    ui::on_mouse_down(cx(ui::g_ui.layout.preset), cy(ui::g_ui.layout.preset));
    ASSERT_TRUE(ui::g_ui.popup.open);
    // The press opened the popup, but the hover is still the selector's; the move by one unit
    // below is what hands it to the popup.
    EXPECT_EQ(ui::g_ui.hover, ui::kPreset);
    ui::on_mouse_move(cx(ui::g_ui.layout.preset), cy(ui::g_ui.layout.preset) + 1);
    EXPECT_EQ(ui::g_ui.hover, ui::kPopupRow);
    ui::on_key(ui::Key::Escape);
    EXPECT_FALSE(ui::g_ui.popup.open);
    EXPECT_EQ(ui::g_ui.hover, ui::kPreset);

    // There is no move before this press, so the press itself has to record the pointer's position
    // for the hover to be kSave after Escape.
    ui::on_mouse_down(cx(ui::g_ui.layout.save), cy(ui::g_ui.layout.save));
    ASSERT_TRUE(ui::g_ui.save.open);
    ui::on_key(ui::Key::Escape);
    EXPECT_EQ(ui::g_ui.hover, ui::kSave);

    // After a leave the last position no longer counts. If it were still used, closing the popup
    // would light up a control with no pointer over it.
    ui::on_mouse_leave();
    ui::open_presets();
    ui::on_key(ui::Key::Escape);
    EXPECT_EQ(ui::g_ui.hover, 0);  // the pointer is outside the window
}

TEST_F(Input, CursorKinds) {
    EXPECT_EQ(ui::cursor_at(500, 62), 0);
    EXPECT_EQ(ui::cursor_at(cx(ui::g_ui.layout.settings), cy(ui::g_ui.layout.settings)), 1);
    ui::on_mouse_down(cx(slider(1)), cy(slider(1)));
    EXPECT_EQ(ui::cursor_at(0, 0), 3);  // dragging, wherever the pointer is
    ui::on_mouse_up();
}

TEST_F(Input, MuteFlipsTheStatusCopyAtOnce) {
    bool was = ui::g_ui.status.muted;
    click(ui::g_ui.layout.mute);
    // The interface's own copy of the status and the audio side's must agree straight after the
    // click, without waiting for the copy to be refreshed. Comparing with the earlier value keeps
    // the test free of the initial state.
    EXPECT_EQ(ui::g_ui.status.muted, !was);
    EXPECT_EQ(audio::status().muted, !was);
    click(ui::g_ui.layout.mute);
    EXPECT_EQ(ui::g_ui.status.muted, was);
}

TEST_F(Input, FoldingResizesTheWindowAtItsScale) {
    fake::g.window = true;
    // A 960 × 640 view in a 1920 × 1280 window has scale 2. Folded, the view is 340 high, so the
    // window becomes 340 × 2 = 680 and keeps its width. The minimum size is half the unscaled
    // view, 480 × 170, and does not follow the scale.
    fake::g.w = 1920, fake::g.h = 1280;
    click(ui::g_ui.layout.toggle);
    EXPECT_TRUE(s_.collapsed);
    ASSERT_EQ(fake::g.resizes.size(), 1u);
    EXPECT_EQ(fake::g.resizes[0].w, 1920);
    EXPECT_EQ(fake::g.resizes[0].h, 680);
    EXPECT_EQ(fake::g.resizes[0].min_w, 480);
    EXPECT_EQ(fake::g.resizes[0].min_h, 170);
    EXPECT_NE(ui::g_ui.save_at, 0u);

    layout(960, 340);
    click(ui::g_ui.layout.toggle);
    EXPECT_FALSE(s_.collapsed);
    ASSERT_EQ(fake::g.resizes.size(), 2u);
    // Back to 640 × 2 = 1280, and the minimum height to half of 640.
    EXPECT_EQ(fake::g.resizes[1].h, 1280);
    EXPECT_EQ(fake::g.resizes[1].min_h, 320);

    // The height is rounded half away from zero: 720 / 640 × 340 = 382.5.
    layout(960, 640);
    // The sides disagree here: 1200 / 960 is 1.25 but 720 / 640 is 1.125. The expected height uses
    // the second; the first would give 425.
    fake::g.w = 1200, fake::g.h = 720;
    click(ui::g_ui.layout.toggle);
    EXPECT_EQ(fake::g.resizes.back().h, 383);
}

// ---- compact view ------------------------------------------------------------------

TEST_F(Input, FirstSwitchToCompactPlacesItAtTheFullWindowsTopRight) {
    fake::g.window = true;
    fake::g.x = 100, fake::g.y = 50, fake::g.w = 960, fake::g.h = 640;
    ui::g_ui.settings_open = true;
    click(ui::g_ui.layout.compact);  // the panel is open: the compact button is under it
    EXPECT_FALSE(s_.compact);
    ui::g_ui.settings_open = false;
    ui::open_presets();
    // A press outside an open popup is used up by closing it and must not reach the button below,
    // so a second click is needed for the switch.
    ui::on_mouse_down(cx(ui::g_ui.layout.compact), cy(ui::g_ui.layout.compact));  // closes the popup only
    EXPECT_FALSE(s_.compact);
    click(ui::g_ui.layout.compact);
    EXPECT_TRUE(s_.compact);
    // The full window's place and size are stored as the switch happens, since they are what a
    // later switch back restores.
    EXPECT_EQ(s_.win_x, 100);
    EXPECT_EQ(s_.win_y, 50);
    EXPECT_EQ(s_.win_w, 960);
    EXPECT_EQ(s_.win_h, 640);
    // The right edges line up: 100 + 960 = 1060, less the compact window's width of 420, is 640.
    // The top edge stays at 50.
    EXPECT_EQ(s_.mini_x, 640);
    EXPECT_EQ(s_.mini_y, 50);
    ASSERT_EQ(fake::g.modes.size(), 1u);
    EXPECT_TRUE(fake::g.modes[0].compact);
    EXPECT_EQ(fake::g.modes[0].on_top, s_.compact_on_top);
    EXPECT_NE(ui::g_ui.save_at, 0u);

    // Asking for the current view must be a no-op. A second switch would store the compact
    // window's geometry as that of the full one.
    ui::set_compact(true);  // already there
    EXPECT_EQ(fake::g.modes.size(), 1u);
}

TEST_F(Input, CompactBodyMovesAndADoubleClickGoesBack) {
    s_.compact = true;
    // The stored full geometry differs from the fake window's on every value, so a mix-up of the
    // two on the way back would show.
    s_.win_x = 10, s_.win_y = 20, s_.win_w = 1100, s_.win_h = 733;
    fake::g.window = true;
    fake::g.x = 700, fake::g.y = 400, fake::g.w = 420, fake::g.h = 132;
    // An empty layout leaves the full view's rectangles without a size, so that just the three
    // compact controls set below can be hit.
    ui::g_ui.layout = ui::Layout{};
    ui::g_ui.layout.mini_power = {10, 42, 44, 44};
    ui::g_ui.layout.mini_expand = {354, 6, 30, 24};
    ui::g_ui.layout.mini_close = {384, 6, 30, 24};
    // 2 is the answer over the body, which moves the window; the buttons on it still answer 1.
    EXPECT_EQ(ui::cursor_at(200, 70), 2);
    EXPECT_EQ(ui::cursor_at(cx(ui::g_ui.layout.mini_close), cy(ui::g_ui.layout.mini_close)), 1);

    ui::on_mouse_down(200, 70);  // a single press on the body does nothing
    EXPECT_TRUE(s_.compact);
    click(ui::g_ui.layout.mini_power);
    EXPECT_FALSE(s_.active);

    ui::on_double_click(200, 70);
    EXPECT_FALSE(s_.compact);
    EXPECT_EQ(s_.mini_x, 700);
    EXPECT_EQ(s_.mini_y, 400);
    EXPECT_EQ(s_.win_x, 10);  // the stored full geometry is what the window gets back
    // Still 1100 and not 420: leaving the compact view stores its position in mini_x and mini_y
    // and must not touch the full window's values.
    EXPECT_EQ(s_.win_w, 1100);
    ASSERT_EQ(fake::g.modes.size(), 1u);
    EXPECT_FALSE(fake::g.modes[0].compact);
}

TEST_F(Input, CompactCloseSavesAndQuits) {
    s_.compact = true;
    ui::g_ui.layout = ui::Layout{};
    ui::g_ui.layout.mini_close = {384, 6, 30, 24};
    click(ui::g_ui.layout.mini_close);
    EXPECT_EQ(fake::g.quits, 1);
    // The file has to exist already, because after quitting no later frame would run the delayed
    // save.
    EXPECT_EQ(access(settings::file_path().c_str(), F_OK), 0);
}

// ---- keys ------------------------------------------------------------------------------

TEST_F(Input, EscapeClosesThePopupBeforeTheSettingsPanel) {
    // One Escape closes one layer, the topmost first: the popup, then the panel. Enter and
    // Backspace in between must not close the panel.
    ui::g_ui.settings_open = true;
    ui::g_ui.layout.language = {100, 300, 200, 34};
    ui::open_languages();
    ASSERT_TRUE(ui::g_ui.popup.open);
    ui::on_key(ui::Key::Escape);
    EXPECT_FALSE(ui::g_ui.popup.open);
    EXPECT_TRUE(ui::g_ui.settings_open);
    ui::on_key(ui::Key::Enter);
    ui::on_key(ui::Key::Backspace);
    EXPECT_TRUE(ui::g_ui.settings_open);
    ui::on_key(ui::Key::Escape);
    EXPECT_FALSE(ui::g_ui.settings_open);
}

TEST_F(Input, SettingsPanelTargets) {
    ui::g_ui.settings_open = true;
    // The card spans 70 to 890 across and 70 to 570 down, so the point 80, 560 used below is on it
    // and 20, 20 is outside.
    ui::g_ui.layout.card = {70, 70, 820, 500};
    ui::g_ui.layout.sw_on_top = {98, 200, 366, 34};
    ui::g_ui.layout.sw_eq_on_start = {98, 154, 366, 34};
    ui::g_ui.layout.dark = {300, 400, 100, 34};
    ui::g_ui.layout.light = {400, 400, 100, 34};
    ui::g_ui.layout.bug_link = {500, 300, 200, 18};
    ui::g_ui.layout.web_link = {500, 330, 200, 18};
    ui::g_ui.layout.panel_close = {780, 480, 86, 36};

    click(ui::g_ui.layout.sw_on_top);
    EXPECT_FALSE(s_.compact_on_top);
    click(ui::g_ui.layout.sw_eq_on_start);
    EXPECT_FALSE(s_.active_on_start);
    // Light before dark makes both clicks real changes and leaves the shared theme dark at the
    // end.
    click(ui::g_ui.layout.light);
    EXPECT_FALSE(theme::dark());
    EXPECT_EQ(s_.theme, "light");
    click(ui::g_ui.layout.dark);
    EXPECT_TRUE(theme::dark());
    EXPECT_EQ(s_.theme, "dark");
    click(ui::g_ui.layout.bug_link);
    click(ui::g_ui.layout.web_link);
    ASSERT_EQ(fake::g.uris.size(), 2u);
    // rfind with position 0 can match at the very start alone, so this is a test for the prefix.
    EXPECT_EQ(fake::g.uris[0].rfind("mailto:", 0), 0u);
    EXPECT_EQ(fake::g.uris[1].rfind("https://", 0), 0u);
    EXPECT_EQ(ui::cursor_at(80, 560), 0);  // the card itself
    click({80, 560, 1, 1});
    EXPECT_TRUE(ui::g_ui.settings_open);
    click({20, 20, 1, 1});  // outside the card
    EXPECT_FALSE(ui::g_ui.settings_open);
}

// While the note is shown it takes over the full view: controls behind it do not react, and Escape
// does not dismiss it, since the user has to choose between its two buttons.
TEST_F(Input, CrashNoteIsModal) {
    ui::g_ui.crash.shown = true;
    ui::g_ui.crash.send = {500, 400, 120, 36};
    ui::g_ui.crash.discard = {370, 400, 120, 36};
    EXPECT_EQ(ui::cursor_at(cx(ui::g_ui.layout.power), cy(ui::g_ui.layout.power)), 0);
    EXPECT_EQ(ui::cursor_at(560, 410), 1);
    click(ui::g_ui.layout.power);
    click(ui::g_ui.layout.settings);
    ui::on_key(ui::Key::Escape);
    EXPECT_TRUE(s_.active);
    EXPECT_FALSE(ui::g_ui.settings_open);
    EXPECT_TRUE(ui::g_ui.crash.shown);
    // The compact view does not show it, so its controls work there.
    s_.compact = true;
    ui::g_ui.layout.mini_power = {10, 42, 44, 44};
    click(ui::g_ui.layout.mini_power);
    EXPECT_FALSE(s_.active);
    EXPECT_TRUE(ui::g_ui.crash.shown);
}

// ---- the keyboard ----------------------------------------------------------------------

// A slider changed by a key and by the pointer's way to the same result.
struct KeyCase {
    const char* what;
    ui::Key key;
    float start;
    float want;
    std::function<void(UiTest*, int target)> pointer;  // the pointer's way there
};

// For each key the value is set, the key pressed and the result checked; then the same start value
// goes through the pointer's way, which must end at the same result. The factories below build
// those ways for a given target.
TEST_F(Input, KeysOnASliderDoWhatThePointerDoes) {
    auto wheel = [](int notches) {
        return [notches](UiTest*, int t) {
            const gfx::Rect r = slider(t - ui::kBand0);
            // The sign turns round here: notches counts upwards, while on_wheel raises the gain
            // for negative steps.
            for (int i = 0; i < std::abs(notches); ++i) ui::on_wheel(cx(r), cy(r), notches > 0 ? -1 : 1);
        };
    };
    // Presses at the height of 0 dB and drags to y. The cases aim 40 units past an end of the
    // track, so the clamp gives exactly -12 or 12 even if the press kept a grab offset of up to
    // 11.
    auto drag_to = [](float y) {
        return [y](UiTest*, int t) {
            const gfx::Rect r = slider(t - ui::kBand0);
            ui::on_mouse_down(cx(r), ui::gain_to_y(ui::g_ui.layout, t == ui::kPreamp ? 0 : 0));
            ui::on_mouse_move(cx(r), y);
            ui::on_mouse_up();
        };
    };
    auto double_click = [](UiTest*, int t) {
        const gfx::Rect r = slider(t - ui::kBand0);
        ui::on_double_click(cx(r), cy(r));
    };
    // Keys add to the value and do not snap it: 1.25 becomes 1.75, not 2. Near the ends they
    // clamp, so Left from -11.75 stops at -12 instead of -12.25, and Page Down from -10 stops
    // there instead of at -13.
    const KeyCase cases[] = {
        {"Up is one wheel notch up", ui::Key::Up, 1.25f, 1.75f, wheel(1)},
        {"Right like Up", ui::Key::Right, 0, 0.5f, wheel(1)},
        {"Down is one notch down", ui::Key::Down, 0, -0.5f, wheel(-1)},
        {"Left like Down", ui::Key::Left, -11.75f, -12, wheel(-1)},
        {"Page Up is 3 dB, six notches", ui::Key::PageUp, 2, 5, wheel(6)},
        {"Page Down is 3 dB down", ui::Key::PageDown, -10, -12, wheel(-6)},
        {"Up stops at +12", ui::Key::Up, 12, 12, wheel(1)},
        {"Home is the bottom, -12", ui::Key::Home, 3, -12, drag_to(ui::g_ui.layout.y_bot + 40)},
        {"End is the top, +12", ui::Key::End, -3, 12, drag_to(ui::g_ui.layout.y_top - 40)},
        {"Delete resets like a double click", ui::Key::Delete, 7.5f, 0, double_click},
    };
    for (int t : {int(ui::kBand0) + 2, int(ui::kPreamp)}) {
        for (const KeyCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (t == ui::kPreamp ? " (preamp)" : " (band 2)"));
            float& gain = t == ui::kPreamp ? s_.curve.preamp : s_.curve.band[2];
            gain = c.start;
            // A click on the knob gives the slider the focus and keeps its value.
            const gfx::Rect r = slider(t - ui::kBand0);
            ui::on_mouse_down(cx(r), ui::gain_to_y(ui::g_ui.layout, gain));
            ui::on_mouse_up();
            ASSERT_EQ(ui::g_ui.focus.target, t);
            // Holds for 1.25 and -11.75 as well, which are off the half-decibel grid: a press on
            // the knob without a move must not snap.
            EXPECT_FLOAT_EQ(gain, c.start);
            ui::g_ui.save_at = 0;
            ui::on_key(c.key);
            EXPECT_FLOAT_EQ(gain, c.want) << "by key";
            EXPECT_TRUE(ui::g_ui.focus.ring);
            // Expected even for Up at +12, where the value stays the same: a key on a slider
            // schedules a save either way.
            EXPECT_NE(ui::g_ui.save_at, 0u);
            gain = c.start;
            c.pointer(this, t);
            EXPECT_FLOAT_EQ(gain, c.want) << "by pointer";
        }
    }
}

TEST_F(Input, TabWalksEveryControlInReadingOrderAndBack) {
    std::vector<int> seen;
    // 40 is just an upper bound. The loop ends when the first target comes round again, which
    // leaves the focus on seen[0], where the walk back starts.
    for (int i = 0; i < 40; ++i) {
        ui::on_key(ui::Key::Tab);
        if (!seen.empty() && ui::g_ui.focus.target == seen[0]) break;
        seen.push_back(ui::g_ui.focus.target);
    }
    // Every control of the full view once: 12 buttons, 11 sliders.
    ASSERT_EQ(seen.size(), 23u);
    EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), seen.size());
    for (int t = ui::kBand0; t <= ui::kPreamp; ++t) EXPECT_NE(std::find(seen.begin(), seen.end(), t), seen.end());
    // Reading order: down the rows, left to right in each.
    for (size_t i = 1; i < seen.size(); ++i) {
        const gfx::Rect a = ui::target_rect(seen[i - 1]), b = ui::target_rect(seen[i]);
        // Two controls count as one row when their centres, divided by 12 and rounded, agree. This
        // lets controls of different heights share a row: centres at 31 and 40 both give 3.
        const bool same_row = std::round((a.y + a.h / 2) / 12) == std::round((b.y + b.h / 2) / 12);
        EXPECT_TRUE(same_row ? a.x < b.x : a.y + a.h / 2 < b.y + b.h / 2) << seen[i - 1] << " before " << seen[i];
    }
    EXPECT_EQ(seen[0], int(ui::kPower));  // the top-left control
    // Shift+Tab walks back the same way, from the first round to the last.
    ASSERT_EQ(ui::g_ui.focus.target, seen[0]);
    // The first step back from seen[0] wraps round to the last control, so i starts at the full
    // size, and the last step ends on seen[0] again.
    for (size_t i = seen.size(); i > 0; --i) {
        ui::on_key(ui::Key::Tab, true);
        EXPECT_EQ(ui::g_ui.focus.target, seen[i - 1]);
    }
    // The ring is drawn in the overlay.
    EXPECT_TRUE(ui::focus_ring_shown());
    ui::on_mouse_down(cx(ui::g_ui.layout.channel[1]), cy(ui::g_ui.layout.channel[1]));
    ui::on_mouse_up();
    EXPECT_FALSE(ui::focus_ring_shown());  // a click moves the focus, unseen
    ui::on_key(ui::Key::Tab);
    EXPECT_EQ(ui::g_ui.focus.target, int(ui::kChanRight));  // on from the clicked control
}

TEST_F(Input, SpaceAndEnterPressTheFocusedControlLikeAClick) {
    struct Case {
        const char* what;
        int target;
        ui::Key key;
        std::function<bool()> done;
    };
    // The cases run in order and build on each other: Enter on power expects the state that Space
    // has just left, off, and turns it on again.
    const Case cases[] = {
        {"Space on power", ui::kPower, ui::Key::Space, [this] { return !s_.active; }},
        {"Enter on power", ui::kPower, ui::Key::Enter, [this] { return s_.active; }},
        {"Space on the left channel", ui::kChanLeft, ui::Key::Space, [this] { return s_.channel == 1; }},
        {"Enter on mute", ui::kMute, ui::Key::Enter, [] { return ui::g_ui.status.muted; }},
        {"Enter on settings", ui::kSettings, ui::Key::Enter, [] { return ui::g_ui.settings_open; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A panel left open by the case before would take the keys in place of the focused
        // control.
        ui::g_ui.settings_open = false;
        ui::g_ui.focus = {c.target, true};
        ui::on_key(c.key);
        EXPECT_TRUE(c.done());
    }
}

TEST_F(Input, APopupOpenedByKeyIsWalkedWithArrowsAndPickedWithEnter) {
    s_.preset = "b:preset_flat";
    ui::g_ui.focus = {ui::kPreset, true};
    ui::on_key(ui::Key::Enter);
    ASSERT_TRUE(ui::g_ui.popup.open);
    // With the flat preset set, the popup must find its row; the steps below count from there.
    ASSERT_GE(ui::g_ui.popup.selected, 0);
    EXPECT_EQ(ui::g_ui.popup.hovered, ui::g_ui.popup.selected);
    EXPECT_FALSE(ui::focus_ring_shown());  // the popup's row is the keyboard's mark now
    ui::on_key(ui::Key::Down);
    ui::on_key(ui::Key::Down);
    ui::on_key(ui::Key::Up);
    // Two down and one up is one row on from the selected one.
    const int row = ui::g_ui.popup.selected + 1;
    EXPECT_EQ(ui::g_ui.popup.hovered, row);
    const std::string picked = ui::g_ui.popup.items[row];
    // Home passes over the header to the first preset.
    ui::on_key(ui::Key::Home);
    EXPECT_EQ(ui::g_ui.popup.hovered, 1);
    // At the first preset Up stays put. It neither wraps to the end nor reaches the header in row
    // 0.
    ui::on_key(ui::Key::Up);
    EXPECT_EQ(ui::g_ui.popup.hovered, 1);
    // From row 1 it takes row - 1 steps to come back to the row noted above.
    for (int i = 1; i < row; ++i) ui::on_key(ui::Key::Down);
    ui::on_key(ui::Key::Enter);
    EXPECT_FALSE(ui::g_ui.popup.open);
    const std::string by_key = s_.preset;
    EXPECT_TRUE(ui::g_ui.glide.active);
    // The pointer's pick of the same row.
    s_.preset = "b:preset_flat";
    // Puts preset and glide back to where the key's pick began, so the pointer's pick cannot pass
    // on what the key left behind.
    ui::g_ui.glide = ui::Glide{};
    click(ui::g_ui.layout.preset);
    ui::layout_popup(960, 640);
    const gfx::Rect r = ui::g_ui.popup.rect;
    // Rows are 28 high below a margin of 4, and 14 more reaches the middle of a row. scroll counts
    // rows: row 3 with no scroll is pressed 4 + 84 + 14 = 102 below the popup's top.
    ui::on_mouse_down(r.x + 40, r.y + 4 + 28 * (row - ui::g_ui.popup.scroll) + 14);
    EXPECT_EQ(s_.preset, by_key);
    EXPECT_EQ(ui::preset_label().substr(0, picked.size()), picked);
    // Escape closes a popup without a pick; the focus stays where it was.
    ui::g_ui.focus = {ui::kPreset, true};
    ui::on_key(ui::Key::Enter);
    ui::on_key(ui::Key::Down);
    ui::on_key(ui::Key::Escape);
    EXPECT_FALSE(ui::g_ui.popup.open);
    EXPECT_EQ(s_.preset, by_key);
    EXPECT_EQ(ui::g_ui.focus.target, int(ui::kPreset));
}

// A modal view or popup hands the keyboard back to the control that had
// it: after it closes, by key or by pointer, the focus is there again and
// Tab goes on from it, not from the first control.
TEST_F(Input, FocusReturnsToTheOpenerWhenAModalViewOrPopupCloses) {
    // The draw functions take no surface, just a size; they paint on this canvas, so it has to
    // live through every paint below.
    Canvas cv(960, 640);
    auto press = [](const gfx::Rect& r) {
        ui::on_mouse_down(cx(r), cy(r));
        ui::on_mouse_up();
    };
    auto paint = [] {
        ui::draw_base(960, 640);
        ui::draw_overlay(960, 640);  // lays out the modal views' controls
    };
    struct Case {
        const char* what;
        int opener;
        bool by_key;  // opened and closed with the keyboard (else the pointer)
        std::function<void()> open, close;
        std::function<bool()> opened;
    };
    const Case cases[] = {
        {"settings, Escape", ui::kSettings, true, [] { ui::on_key(ui::Key::Enter); }, [] { ui::on_key(ui::Key::Escape); },
         [] { return ui::g_ui.settings_open; }},
        {"settings, its close button", ui::kSettings, true, [] { ui::on_key(ui::Key::Enter); },
         [] {
             while (ui::g_ui.focus.target != ui::kPanelClose) ui::on_key(ui::Key::Tab);
             // Here the focus is on a control that vanishes with the panel, so the return to the
             // opener cannot be a matter of the focus simply never having moved.
             ui::on_key(ui::Key::Enter);
         },
         [] { return ui::g_ui.settings_open; }},
        {"settings, a press outside", ui::kSettings, false, [press] { press(ui::g_ui.layout.settings); },
         [] {
             // Outside the card, which at this size ends at 570, so the press closes the panel.
             ui::on_mouse_down(5, 630);
             ui::on_mouse_up();
         },
         [] { return ui::g_ui.settings_open; }},
        {"settings, a language picked", ui::kSettings, true,
         [paint] {
             ui::on_key(ui::Key::Enter);
             // The panel's controls get their rectangles when it is painted, so this comes before
             // Tab looks for the language selector. The case nests two layers: the popup gives the
             // focus back to the selector, and later the panel to its own opener.
             paint();
             while (ui::g_ui.focus.target != ui::kLanguage) ui::on_key(ui::Key::Tab);
             ui::on_key(ui::Key::Enter);  // the popup: the focus stays on its selector
             ui::on_key(ui::Key::Escape);
             EXPECT_EQ(ui::g_ui.focus.target, int(ui::kLanguage));
         },
         [] { ui::on_key(ui::Key::Escape); }, [] { return ui::g_ui.settings_open; }},
        {"save dialog, Escape", ui::kSave, true, [] { ui::on_key(ui::Key::Enter); }, [] { ui::on_key(ui::Key::Escape); },
         [] { return ui::g_ui.save.open; }},
        {"save dialog, saved", ui::kSave, true, [] { ui::on_key(ui::Key::Enter); }, [] { ui::on_key(ui::Key::Enter); },
         [] { return ui::g_ui.save.open; }},
        {"save dialog, cancel pressed", ui::kSave, false, [press] { press(ui::g_ui.layout.save); },
         [press] { press(ui::g_ui.save.cancel); }, [] { return ui::g_ui.save.open; }},
        {"save dialog by Ctrl+S", ui::kPower, true, [] { ui::on_key(ui::Key::Save); }, [] { ui::on_key(ui::Key::Escape); },
         [] { return ui::g_ui.save.open; }},
        {"device popup, a pick", ui::kDevice, false, [press] { press(ui::g_ui.layout.device); },
         [] {
             const gfx::Rect& r = ui::g_ui.popup.rect;
             // The middle of the first row: the margin of 4 and half of the 28 high row.
             ui::on_mouse_down(r.x + 40, r.y + 4 + 14);
             ui::on_mouse_up();
         },
         [] { return ui::g_ui.popup.open; }},
        {"presets popup, Enter", ui::kPreset, true, [] { ui::on_key(ui::Key::Enter); }, [] { ui::on_key(ui::Key::Enter); },
         [] { return ui::g_ui.popup.open; }},
    };
    // Each case runs twice from a fresh interface: once to learn where Tab leads from the opener,
    // once to open and close the view and compare. s_ is not reset, so settings changed by one
    // case carry over to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Where Tab goes from the opener when nothing was opened in between.
        ui::reset();
        ui::init(&s_, false);
        paint();
        ui::g_ui.focus = {c.opener, true};
        ui::on_key(ui::Key::Tab);
        const int next = ui::g_ui.focus.target;
        // If Tab did not move at all, the last check of the case would prove nothing.
        ASSERT_NE(next, c.opener);

        ui::reset();
        ui::init(&s_, false);
        paint();
        // The ring starts as the case's input left it, shown for the keyboard and hidden for the
        // pointer, and must come back the same.
        ui::g_ui.focus = {c.opener, c.by_key};
        c.open();
        paint();
        ASSERT_TRUE(c.opened());
        c.close();
        paint();
        ASSERT_FALSE(c.opened());
        EXPECT_EQ(ui::g_ui.focus.target, c.opener);
        EXPECT_EQ(ui::focus_ring_shown(), c.by_key) << "the ring as the keyboard left it";
        ui::on_key(ui::Key::Tab);
        EXPECT_EQ(ui::g_ui.focus.target, next);
    }
}

TEST_F(Input, ControlSSavesAndControlQQuits) {
    ui::on_key(ui::Key::Save);
    ASSERT_TRUE(ui::g_ui.save.open);
    // Taken with the dialog open and nothing saved yet, so the count tells the save from the two
    // ways that must add nothing. No name is typed: the dialog has to be ready to save as it
    // opens.
    const size_t before = s_.user_presets.size();
    ui::on_key(ui::Key::Save);  // in the dialog: save it
    EXPECT_FALSE(ui::g_ui.save.open);
    EXPECT_EQ(s_.user_presets.size(), before + 1);
    // Tab in the dialog: name, cancel, save; Enter on cancel cancels.
    ui::on_key(ui::Key::Save);
    ui::on_key(ui::Key::Tab);
    EXPECT_EQ(ui::g_ui.focus.target, int(ui::kNameField));
    ui::on_key(ui::Key::Tab);
    EXPECT_EQ(ui::g_ui.focus.target, int(ui::kCancel));
    ui::on_key(ui::Key::Enter);
    EXPECT_FALSE(ui::g_ui.save.open);
    EXPECT_EQ(s_.user_presets.size(), before + 1);
    // With the equaliser off there is nothing to save.
    s_.active = false;
    ui::on_key(ui::Key::Save);
    EXPECT_FALSE(ui::g_ui.save.open);
    ui::on_key(ui::Key::Quit);
    EXPECT_EQ(fake::g.quits, 1);
}

TEST_F(Input, TooltipsComeAfterTheHoverDelayOnIconButtonsOnly) {
    struct Case {
        const char* what;
        gfx::Rect at;
        const char* tip;  // null: none
    };
    // Only whether tip is null decides what is expected below.
    const Case cases[] = {
        {"mute", ui::g_ui.layout.mute, "Mute"},
        {"compact", ui::g_ui.layout.compact, "Compact view"},
        {"settings", ui::g_ui.layout.settings, "Settings"},
        {"save", ui::g_ui.layout.save, "Save preset"},
        {"fold", ui::g_ui.layout.toggle, "Hide the sliders"},
        {"power", ui::g_ui.layout.power, "Equalizer on or off"},
        {"a slider", ui::g_ui.layout.slider[3], nullptr},
        {"the preset selector, which has its text", ui::g_ui.layout.preset, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Leaving and ticking ends the hover of the case before, so each control starts its delay
        // from nothing. The tick after the move lets the interface see the new hover at the
        // current time.
        ui::on_mouse_leave();
        ui::input_tick(fake::g.now);
        ui::on_mouse_move(cx(c.at), cy(c.at));
        ui::input_tick(fake::g.now);
        // Checks both sides of the limit: one millisecond short of the delay shows nothing, and
        // the next one brings the tooltip. input_tick returns true on the tick that shows it and
        // false for the controls without one.
        fake::advance(ui::kTipDelayMs - 1);
        EXPECT_FALSE(ui::input_tick(fake::g.now));
        EXPECT_FALSE(ui::tooltip_shown());
        fake::advance(1);
        EXPECT_EQ(ui::input_tick(fake::g.now), c.tip != nullptr);
        EXPECT_EQ(ui::tooltip_shown(), c.tip != nullptr);
    }
    // A press takes it away until the pointer moves on.
    ui::on_mouse_move(cx(ui::g_ui.layout.mute), cy(ui::g_ui.layout.mute));
    ui::input_tick(fake::g.now);
    fake::advance(ui::kTipDelayMs);
    ui::input_tick(fake::g.now);
    ASSERT_TRUE(ui::tooltip_shown());
    click(ui::g_ui.layout.mute);
    EXPECT_FALSE(ui::tooltip_shown());
    // Time alone must not bring the tooltip back: the pointer has not moved since the press,
    // however long it rests there.
    fake::advance(ui::kTipDelayMs * 3);
    ui::input_tick(fake::g.now);
    EXPECT_FALSE(ui::tooltip_shown());
}

}  // namespace
