// Everything the full view and the compact strip offer, done with the real
// pointer and keyboard (xdotool) on the real window, and heard at the
// device's monitor of the private sound server.
#include <cmath>
#include <string>

#include "dsp/eq.h"
#include "gui_fixture.h"

// Last: Xlib defines macros (Status, None) that clash with our names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace tsly_test;

class Touch : public GuiTest {};

TEST_F(Touch, SlidersChangeTheSoundAtOnceAndAreSaved) {
    const unsigned long w = open();
    ASSERT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 8000));
    const double f = bin_freq(171);  // about 1 kHz, on the 1 kHz band
    Tone tone({f}, 0.05);
    ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));
    const double flat = reference(f);

    eq::Curve c;  // what the sliders should make of the flat curve
    auto expect_band = [&](float gain, const char* what) {
        SCOPED_TRACE(what);
        c.band[5] = gain;
        EXPECT_NEAR(settled(f) - flat, eq::response_db(c, eq::kRate, (float)f), 0.5);
        const Settings s = saved([&](const Settings& s) { return s.curve.band[5] == gain; });
        EXPECT_FLOAT_EQ(s.curve.band[5], gain);
    };

    // Drag the 1 kHz knob past the top of its track: +12 dB.
    const gfx::Rect& r = full_.slider[5];
    drag(w, cx(r), ui::gain_to_y(full_, 0), cx(r), full_.y_top - 30);
    expect_band(12, "drag to the top");
    // Four notches down: 0.5 dB each.
    move_to(w, cx(r), ui::gain_to_y(full_, 12));
    for (int i = 0; i < 4; ++i) click(w, cx(r), ui::gain_to_y(full_, 12), 5);
    expect_band(10, "wheel");
    // A double click puts it back to 0 dB.
    click(w, cx(r), ui::gain_to_y(full_, 10), 1, 2);
    expect_band(0, "double click");
    quit();
}

TEST_F(Touch, PowerGivesTheDeviceBackAndMuteMutes) {
    const unsigned long w = open();
    ASSERT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 8000));
    Tone tone({1000.0}, 0.05);
    ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));

    click(w, cx(full_.power), cy(full_.power));
    EXPECT_TRUE(eventually([] { return !has_sink("tessaly") && default_sink() == "speaker"; }, 5000));
    EXPECT_TRUE(eventually([&] { return sink_of(tone.pid()) == "speaker"; }, 3000));
    EXPECT_FALSE(saved([](const Settings& s) { return !s.active; }).active);

    click(w, cx(full_.power), cy(full_.power));
    EXPECT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 5000));
    EXPECT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));

    click(w, cx(full_.mute), cy(full_.mute));
    EXPECT_TRUE(eventually([] { return sink_muted("tessaly") || sink_muted("speaker"); }, 3000));
    EXPECT_LT(settled(1000.0), -80);
    click(w, cx(full_.mute), cy(full_.mute));
    EXPECT_TRUE(eventually([] { return !sink_muted("tessaly") && !sink_muted("speaker"); }, 3000));
    quit();
}

// Rows of a popup hanging below its anchor: the first starts 4 + 4 units
// below the anchor's bottom, 28 units each.
double row_below(const gfx::Rect& anchor, int row) { return anchor.y + anchor.h + 8 + 28 * row + 14; }

TEST_F(Touch, PresetsArePickedSavedAndDeleted) {
    const unsigned long w = open();
    ASSERT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 8000));
    const double f = bin_freq(20);  // about 117 Hz, where rock differs from flat
    Tone tone({f}, 0.05);
    ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));
    const double flat = reference(f);

    // Pick "Rock" (the header is row 0, the built-ins follow in order).
    const int rock = eq::find_preset("preset_rock");
    click(w, cx(full_.preset), cy(full_.preset));
    click(w, cx(full_.preset), row_below(full_.preset, 1 + rock));
    const eq::Curve rc = eq::preset_curve(rock);
    Settings s = saved([](const Settings& s) { return s.preset == "b:preset_rock"; });
    EXPECT_EQ(s.preset, "b:preset_rock");
    EXPECT_TRUE(eq::same(s.curve, rc));
    EXPECT_NEAR(settled(f) - flat, eq::response_db(rc, eq::kRate, (float)f), 0.5);

    // A drag marks the preset modified: the selector's label changes.
    const Shot before = x11::grab(w);
    const gfx::Rect& r = full_.slider[0];
    drag(w, cx(r), ui::gain_to_y(full_, rc.band[0]), cx(r), ui::gain_to_y(full_, -6));
    const gfx::Rect label = {full_.preset.x + 12, full_.preset.y + 8, full_.preset.w - 42, full_.preset.h - 16};
    const Shot after = shot_when(w, [&](const Shot& s) { return changed(before, s, label) > 20; }, 3000);
    EXPECT_GT(changed(before, after, label), 20);
    EXPECT_EQ(saved([](const Settings& s) { return s.curve.band[0] == -6; }).preset, "b:preset_rock");

    // Save it: the suggestion is replaced by what is typed, Enter stores it.
    click(w, cx(full_.save), cy(full_.save));
    usleep(200000);
    type_text(w, "Rock, less bass");
    key(w, "Return");
    s = saved([](const Settings& s) { return s.preset == "u:Rock, less bass"; });
    ASSERT_EQ(s.user_presets.size(), 1u);
    EXPECT_EQ(s.user_presets[0].name, "Rock, less bass");
    EXPECT_FLOAT_EQ(s.user_presets[0].curve.band[0], -6);

    // The same name again replaces it; a 33rd character is not taken.
    drag(w, cx(r), ui::gain_to_y(full_, -6), cx(r), ui::gain_to_y(full_, -3));
    click(w, cx(full_.save), cy(full_.save));
    usleep(200000);
    key(w, "Return");  // the suggestion is the selected user preset's name
    s = saved([](const Settings& s) { return !s.user_presets.empty() && s.user_presets[0].curve.band[0] == -3; });
    EXPECT_EQ(s.user_presets.size(), 1u);
    click(w, cx(full_.save), cy(full_.save));
    usleep(200000);
    type_text(w, "abcdefghijklmnopqrstuvwxyz0123456789");
    key(w, "Return");
    s = saved([](const Settings& s) { return s.user_presets.size() == 2; });
    ASSERT_EQ(s.user_presets.size(), 2u);
    EXPECT_EQ(s.user_presets[1].name, "abcdefghijklmnopqrstuvwxyz012345");

    // Delete the first user preset in its delete zone (the last 34 units of
    // its row). Rows: the header, the built-ins, the user header, the user
    // presets; the popup is as wide as its widest row needs.
    int count = 0;
    const eq::Preset* builtin = eq::presets(&count);
    ui::g_ui.popup = ui::Popup{};
    ui::g_ui.popup.anchor = full_.preset;
    ui::g_ui.popup.items.push_back(i18n::T("presets_builtin"));
    for (int i = 0; i < count; ++i) ui::g_ui.popup.items.push_back(i18n::T(builtin[i].id));
    ui::g_ui.popup.items.push_back(i18n::T("presets_user"));
    for (const UserPreset& u : s.user_presets) ui::g_ui.popup.items.push_back(u.name);
    ui::g_ui.popup.header.assign(ui::g_ui.popup.items.size(), false);
    ui::g_ui.popup.deletable.assign(ui::g_ui.popup.items.size(), false);
    for (size_t i = ui::g_ui.popup.items.size() - s.user_presets.size(); i < ui::g_ui.popup.items.size(); ++i)
        ui::g_ui.popup.deletable[i] = true;
    ui::layout_popup(960, 640);
    const gfx::Rect pr = ui::g_ui.popup.rect;
    ASSERT_GT(pr.w, 0);
    click(w, cx(full_.preset), cy(full_.preset));
    click(w, pr.x + pr.w - 20, row_below(full_.preset, 1 + count + 1));
    s = saved([](const Settings& s) { return s.user_presets.size() == 1; });
    ASSERT_EQ(s.user_presets.size(), 1u);
    EXPECT_EQ(s.user_presets[0].name, "abcdefghijklmnopqrstuvwxyz012345");
    key(w, "Escape");
    quit();
}

TEST_F(Touch, TheHundredAndFirstPresetIsRefused) {
    Settings seed;
    for (int i = 0; i < 100; ++i) seed.user_presets.push_back({"Preset " + std::to_string(i), eq::Curve{}});
    sh("mkdir -p '" + root_ + "/cfg/Tessaly'");
    ASSERT_TRUE(settings::save(seed));
    const unsigned long w = open();
    click(w, cx(full_.save), cy(full_.save));
    usleep(200000);
    const Shot dialog = x11::grab(w);
    type_text(w, "One too many");
    key(w, "Return");
    usleep(1800000);
    EXPECT_EQ(settings::load().user_presets.size(), 100u);
    // The dialog is still open (the scrim still dims the view).
    const Shot still = x11::grab(w);
    EXPECT_LT(color_distance(dialog.at(20, 620), still.at(20, 620)), 20);
    key(w, "Escape");
    quit();
    EXPECT_EQ(settings::load().user_presets.size(), 100u);
}

TEST_F(Touch, TheDevicePopupChoosesWhereTheSoundGoes) {
    const unsigned long w = open();
    ASSERT_TRUE(eventually([&] { return sink_of(p_->pid()) == "speaker"; }, 8000));
    // Near the bottom the popup opens upwards: its last row ends 4 + 4 units
    // above the selector. Rows: follow, speaker, headphones.
    auto row_above = [&](int row, int rows) {
        return full_.device.y - 8 - 28 * (rows - row) + 14;
    };
    click(w, cx(full_.device), cy(full_.device));
    click(w, cx(full_.device), row_above(2, 3));
    EXPECT_TRUE(eventually([&] { return sink_of(p_->pid()) == "headphones"; }, 5000));
    EXPECT_EQ(saved([](const Settings& s) { return s.output == "headphones"; }).output, "headphones");

    click(w, cx(full_.device), cy(full_.device));
    click(w, cx(full_.device), row_above(0, 3));
    EXPECT_TRUE(eventually([&] { return sink_of(p_->pid()) == "speaker"; }, 5000));
    EXPECT_EQ(saved([](const Settings& s) { return s.output.empty(); }).output, "");
    quit();
}

TEST_F(Touch, FoldingTheSlidersAwayAndBack) {
    const unsigned long w = open();
    click(w, cx(full_.toggle), cy(full_.toggle));
    EXPECT_TRUE(eventually([&] { return x11::geometry(w).h == 340; }, 3000));
    EXPECT_EQ(x11::geometry(w).w, 960);
    EXPECT_TRUE(saved([](const Settings& s) { return s.collapsed; }).collapsed);
    click(w, cx(folded_.toggle), cy(folded_.toggle));
    EXPECT_TRUE(eventually([&] { return x11::geometry(w).h == 640; }, 3000));
    EXPECT_FALSE(saved([](const Settings& s) { return !s.collapsed; }).collapsed);
    quit();
}

bool on_top(unsigned long win) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, win, state, 0, 32, False, XA_ATOM, &type, &format, &n, &after, &data) == Success &&
        data)
        for (unsigned long i = 0; i < n; ++i) found |= reinterpret_cast<Atom*>(data)[i] == above;
    if (data) XFree(data);
    XCloseDisplay(d);
    return found;
}

TEST_F(Touch, TheCompactStripAndBack) {
    unsigned long w = open();
    const Geometry full = x11::geometry(w);
    click(w, cx(full_.compact), cy(full_.compact));
    ASSERT_TRUE(eventually([&] { return x11::geometry(w).w == 420 && x11::geometry(w).h == 132; }, 3000));
    Geometry mini = x11::geometry(w);
    EXPECT_EQ(mini.x, full.x + 960 - 420);
    EXPECT_EQ(mini.y, full.y);
    EXPECT_TRUE(x11::borderless(w));

    // A restart opens the strip where it was, kept on top.
    quit();
    w = open({});
    ASSERT_NE(w, 0u);
    Geometry again = x11::geometry(w);
    EXPECT_EQ(again.w, 420);
    EXPECT_EQ(again.x, mini.x);
    EXPECT_EQ(again.y, mini.y);
    EXPECT_TRUE(on_top(w));

    // Dragging the body moves the strip; a double click on it gives the
    // full view back where it was.
    drag(w, 200, 110, 100, 60);
    EXPECT_TRUE(eventually([&] { return x11::geometry(w).x == mini.x - 100; }, 2000));
    click(w, 200, 110, 1, 2);
    EXPECT_TRUE(eventually([&] { return x11::geometry(w).w == 960; }, 3000));
    again = x11::geometry(w);
    EXPECT_EQ(again.x, full.x);
    EXPECT_EQ(again.y, full.y);

    // The strip's close button saves and quits.
    click(w, cx(full_.compact), cy(full_.compact));
    ASSERT_TRUE(eventually([&] { return x11::geometry(w).w == 420; }, 3000));
    click(w, 420 - 6 - 15, 6 + 12);
    const int st = p_->wait_end(5000);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_TRUE(settings::load().compact);
}

TEST_F(Touch, TheStripIsKeptOnTopOnlyWhenTheSettingSaysSo) {
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "on top" : "not on top");
        Settings seed;
        seed.compact = true;
        seed.compact_on_top = keep;
        sh("mkdir -p '" + root_ + "/cfg/Tessaly'");
        ASSERT_TRUE(settings::save(seed));
        const unsigned long w = open({});
        ASSERT_NE(w, 0u);
        EXPECT_EQ(x11::geometry(w).w, 420);
        EXPECT_EQ(on_top(w), keep);
        quit();
    }
}

}  // namespace
