/*
 * Checks how app::apply_start_switches turns command-line arguments into changes to a Settings
 * record and a returned StartState. The first two tests run tables, giving every row a fresh
 * record so that no row depends on another. The last test passes one record through several calls,
 * so the order of its calls matters.
 */
#include <gtest/gtest.h>

#include "app/cli.h"
#include "dsp/eq.h"
#include "store/settings.h"
#include "ui/theme.h"

namespace {

TEST(StartSwitches, ActiveFollowsActiveOnStartAndOff) {
    struct Case { bool saved_active, on_start; app::Args args; bool want; };
    const Case cases[] = {
        {false, true, {}, true},          // whatever was saved last time
        {true, false, {}, false},
        {true, true, {"--off"}, false},
        {true, true, {"--device", "--off"}, false},  // "--off" also counts as present
    };
    for (const Case& k : cases) {
        Settings s;
        // Both flags are set on each row, so a result copied from the saved one would show: saved
        // true with on_start false must end false.
        s.active = k.saved_active;
        s.active_on_start = k.on_start;
        app::apply_start_switches(s, k.args);
        EXPECT_EQ(s.active, k.want);
    }
}

TEST(StartSwitches, SizeGoesToTheViewTheProgramStartsIn) {
    // A wanted window of 1 by 2 means the size was refused, since those are the values set before
    // the call.
    struct Case { app::Args args; int win_w, win_h, mini_w, mini_h; };
    const Case cases[] = {
        {{"--size", "800x600"}, 800, 600, -1, -1},
        {{"--size", "800x600px"}, 800, 600, -1, -1},
        {{"--size", " 640x480"}, 640, 480, -1, -1},
        {{"--size", "800x"}, 1, 2, -1, -1},
        {{"--size", "0x600"}, 1, 2, -1, -1},
        {{"--size", "-5x600"}, 1, 2, -1, -1},
        {{"--size", "x600"}, 1, 2, -1, -1},
        // Numbers beyond int are refused, never wrapped into another size.
        {{"--size", "99999999999x99999999999"}, 1, 2, -1, -1},
        {{"--size", "800x4294967896"}, 1, 2, -1, -1},
        {{"--size", "2147483647x2147483647"}, 2147483647, 2147483647, -1, -1},
        {{"--size"}, 1, 2, -1, -1},  // last argument: no value
        {{"--compact", "--size", "420x132"}, 1, 2, 420, 132},
        {{"--compact", "--settings", "--size", "900x600"}, 900, 600, -1, -1},
    };
    for (const Case& k : cases) {
        Settings s;
        // 50 differs from the -1 expected after an accepted window size, so both a reset position
        // and an untouched one can be told apart.
        s.win_x = s.win_y = 50;
        s.win_w = 1;
        s.win_h = 2;
        app::apply_start_switches(s, k.args);
        // Width 1 doubles as the mark for "unchanged", so a row that expects a real width of 1
        // would check the position wrongly.
        const bool win_set = k.win_w != 1;
        // The last argument labels a failure, so no row may have an empty argument list.
        EXPECT_EQ(s.win_w, k.win_w) << k.args.back();
        EXPECT_EQ(s.win_h, k.win_h) << k.args.back();
        EXPECT_EQ(s.win_x, win_set ? -1 : 50) << k.args.back();
        EXPECT_EQ(s.mini_w, k.mini_w) << k.args.back();
        EXPECT_EQ(s.mini_h, k.mini_h) << k.args.back();
    }
}

TEST(StartSwitches, ThemePresetViewAndEngineSwitches) {
    Settings s;
    // "Dark" is taken despite its capital, while "Rock" does not select the preset that "rock"
    // selects below.
    app::StartState st = app::apply_start_switches(s, {"--theme", "Dark", "--preset", "Rock"});
    EXPECT_EQ(s.theme, "dark");
    EXPECT_EQ(s.preset, "b:preset_standard");
    EXPECT_TRUE(eq::same(s.curve, eq::standard_curve()));
    EXPECT_TRUE(st.takeover);
    EXPECT_EQ(st.device, "");
    EXPECT_FALSE(st.open_settings);

    st = app::apply_start_switches(s, {"--theme", "light", "--preset", "rock", "--device", "headphones",
                                       "--no-takeover", "--collapsed"});
    EXPECT_EQ(s.theme, "light");
    EXPECT_FALSE(theme::dark());
    EXPECT_EQ(s.preset, "b:preset_rock");
    EXPECT_TRUE(eq::same(s.curve, eq::preset_curve(eq::find_preset("preset_rock"))));
    EXPECT_EQ(st.device, "headphones");
    EXPECT_EQ(s.output, "");  // the run's device is not stored
    EXPECT_FALSE(st.takeover);
    EXPECT_TRUE(s.collapsed);

    // Relies on the rock preset left by the call before: an unknown name must keep it, while the
    // theme beside it still changes.
    app::apply_start_switches(s, {"--theme", "dark", "--preset", "nosuch"});
    EXPECT_TRUE(theme::dark());
    EXPECT_EQ(s.preset, "b:preset_rock");

    Settings c;
    app::apply_start_switches(c, {"--compact"});
    EXPECT_TRUE(c.compact);
    // The record is already compact here, so --settings has to clear the flag, not merely ignore
    // --compact.
    st = app::apply_start_switches(c, {"--compact", "--settings"});
    EXPECT_FALSE(c.compact);
    EXPECT_TRUE(st.open_settings);
}

}  // namespace
