// The program with its window on a private X server and a private sound
// server: it opens the full view, shows the live spectrum of what plays,
// and gives the sound back at every way out.
#include <string>

#include "dsp/analyzer.h"
#include "gui_fixture.h"

namespace {

using namespace tsly_test;

class Gui : public GuiTest {
protected:
    // TSLY_SHOTS=folder keeps the pictures for a look.
    void keep(const Shot& s, const std::string& name) {
        if (const char* dir = getenv("TSLY_SHOTS")) s.save_png(std::string(dir) + "/" + name + ".png");
    }
    // The pixels of spectrum bar b's column that differ between a and b.
    static int column_changed(const Shot& a, const Shot& b, int bar) {
        const ui::SegGeom g = ui::bar_geom(full_.bars.w, full_.bars.h, false);
        const float x = full_.bars.x + bar * (g.column + g.gap) + g.column / 2;
        return changed(a, b, {x, full_.bars.y, 1, full_.bars.h});
    }
};

TEST_F(Gui, TheFullViewShowsTheLiveSpectrumAndEndsCleanly) {
    Program p(root_);
    const unsigned long win = p.start({"--preset", "flat"});
    ASSERT_NE(win, 0u) << p.log();
    const Geometry g = x11::geometry(win);
    EXPECT_EQ(g.w, 960);
    EXPECT_EQ(g.h, 640);
    EXPECT_EQ(x11::wm_class(win), "tessaly");
    ASSERT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 8000));
    ASSERT_TRUE(eventually([&] { return p.log_has("First frame after "); }, 5000));

    // The spectrum at rest, then with a 1 kHz tone: the bar of 1 kHz rises,
    // a bar far from it stays where it was, and the picture keeps moving.
    bool still = false;
    const Shot quiet = at_rest(win, full_.bars, 5000, &still);
    ASSERT_TRUE(still) << "the bars move without sound";
    ASSERT_EQ(quiet.w, 960);
    int b1k = 0;
    while (analyzer::kBarFreq[b1k] < 1000) ++b1k;
    Tone tone({1000.0}, 0.3);
    ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));
    const Shot loud = shot_when(win, [&](const Shot& s) { return column_changed(quiet, s, b1k) > 60; }, 5000);
    keep(quiet, "gui-quiet");
    keep(loud, "gui-tone");
    EXPECT_GT(column_changed(quiet, loud, b1k), 60);
    EXPECT_LT(column_changed(quiet, loud, 2), 10);
    // The tone's spectrum is never quite still: later frames differ.
    const Shot later = shot_when(win, [&](const Shot& s) {
        int moving = 0;
        for (int b = 0; b < analyzer::kBars; ++b) moving += column_changed(loud, s, b);
        return moving > 0;
    }, 3000);
    int moving = 0;
    for (int b = 0; b < analyzer::kBars; ++b) moving += column_changed(loud, later, b);
    EXPECT_GT(moving, 0) << "the bars stand still for 3 s while a tone plays";
    tone.stop();

    const std::string log = p.log();
    EXPECT_NE(log.find(" INFO  Renderers available: "), std::string::npos);
    EXPECT_NE(log.find(" INFO  Video: x11, Renderer "), std::string::npos);
    EXPECT_NE(log.find(" INFO  Graphics: SDL "), std::string::npos);
    const size_t first = log.find(" INFO  First frame after ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("First frame after ", first + 10), std::string::npos) << "logged twice";

    const int st = p.end(SIGTERM);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(default_sink(), "speaker");
    EXPECT_FALSE(has_sink("tessaly"));
    const Settings s = settings::load();
    EXPECT_EQ(s.win_w, 960);
    EXPECT_EQ(s.win_h, 640);
    EXPECT_EQ(s.win_x, g.x);
    EXPECT_EQ(s.win_y, g.y);
    const std::string after = p.log();
    EXPECT_EQ(after.rfind(" INFO  Quit\n") + 12, after.size());
}

TEST_F(Gui, EveryWayOutEndsWithExitCodeZeroAndTheSoundGivenBack) {
    struct Way {
        const char* name;
        int sig;  // 0: the window manager's close button
    };
    for (const Way w : {Way{"SIGINT", SIGINT}, Way{"close button", 0}}) {
        SCOPED_TRACE(w.name);
        Program p(root_);
        const unsigned long win = p.start();
        ASSERT_NE(win, 0u);
        ASSERT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 8000));
        ASSERT_TRUE(eventually([&] { return p.log_has("First frame after "); }, 5000));
        int st;
        if (w.sig) {
            st = p.end(w.sig);
        } else {
            x11::request_close(win);
            st = p.wait_end(8000);
        }
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 0);
        EXPECT_EQ(default_sink(), "speaker");
        EXPECT_FALSE(has_sink("tessaly"));
        EXPECT_TRUE(p.log_has(" INFO  Quit\n"));
    }
}

TEST_F(Gui, ASecondCopyBringsTheWindowToTheFront) {
    Program p(root_);
    const unsigned long win = p.start();
    ASSERT_NE(win, 0u);
    ASSERT_TRUE(eventually([&] { return p.log_has("First frame after "); }, 5000));
    const std::string out = sh("XDG_CONFIG_HOME='" + root_ + "/cfg' " TESSALY_BIN);
    EXPECT_EQ(out, "Tessaly laeuft bereits — Fenster nach vorn geholt.\n");
    EXPECT_TRUE(eventually([&] { return p.log_has("Asked to come to the front"); }, 3000)) << p.log();
    EXPECT_TRUE(x11::viewable(win));

    // The same over the session bus, and a switch carried out by the
    // window's frame loop.
    sh("xdotool windowunmap " + std::to_string(win));
    ASSERT_TRUE(eventually([&] { return !x11::viewable(win); }, 3000));
    int rc = -1;
    sh("gdbus call --session --dest org.tessaly.Tessaly --object-path /org/tessaly/Tessaly "
       "--method org.tessaly.Tessaly1.Show", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(eventually([&] { return x11::viewable(win); }, 3000));
    EXPECT_EQ(sh("XDG_CONFIG_HOME='" + root_ + "/cfg' " TESSALY_BIN " --preset rock"),
              "Voreinstellung \"Rock\" gewaehlt.\n");
    EXPECT_EQ(WEXITSTATUS(p.end(SIGTERM)), 0);
    EXPECT_EQ(settings::load().preset, "b:preset_rock");
}

TEST_F(Gui, NothingIsRecordedForASpectrumNobodySees) {
    // Switched off: only the spectrum records, from the device's monitor.
    Program p(root_);
    const unsigned long win = p.start({"--off"});
    ASSERT_NE(win, 0u) << p.log();
    ASSERT_TRUE(eventually([&] { return p.log_has("First frame after "); }, 5000));
    ASSERT_TRUE(eventually([] { return recordings_of("Tessaly") == 1; }, 5000));
    // Hidden: the recording goes; shown again: it comes back.
    sh("xdotool windowunmap " + std::to_string(win));
    EXPECT_TRUE(eventually([&] { return p.log_has("Window not visible - display paused"); }, 3000));
    EXPECT_TRUE(eventually([] { return recordings_of("Tessaly") == 0; }, 3000));
    kill(p.pid(), SIGUSR1);
    EXPECT_TRUE(eventually([&] { return p.log_has("Window visible again"); }, 3000));
    EXPECT_TRUE(eventually([] { return recordings_of("Tessaly") == 1; }, 3000));
    EXPECT_EQ(WEXITSTATUS(p.end(SIGTERM)), 0);

    // Without a window at all nothing records.
    Program headless(root_);
    headless.start({"--headless", "--off"});
    ASSERT_TRUE(eventually([&] { return headless.log_has("Sound server connected: "); }, 5000));
    usleep(1500000);  // a pass or two
    EXPECT_EQ(recordings_of("Tessaly"), 0);
    EXPECT_EQ(WEXITSTATUS(headless.end(SIGTERM)), 0);
}

TEST_F(Gui, WithoutADisplayItSaysSoAndGivesTheSoundBack) {
    struct Case {
        const char* name;
        const char* env;
    };
    // No display at all, and a display that nobody serves.
    for (const Case c : {Case{"none", "-u DISPLAY -u WAYLAND_DISPLAY"},
                         Case{"refused", "-u WAYLAND_DISPLAY DISPLAY=:4711"}}) {
        SCOPED_TRACE(c.name);
        int rc = -1;
        const std::string err = sh(std::string("env ") + c.env + " XDG_CONFIG_HOME='" + root_ +
                                       "/cfg' VLRA_LANG=en " TESSALY_BIN " 2>&1 >/dev/null",
                                   &rc);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(err, "Tessaly: kein Bildschirm erreichbar (weder X11 noch Wayland) — "
                       "mit --headless laeuft Tessaly ohne Fenster.\n");
        EXPECT_EQ(default_sink(), "speaker");
        EXPECT_FALSE(has_sink("tessaly"));
        EXPECT_NE(test_util::read_file(root_ + "/cfg/Tessaly/Tessaly.log").find(" INFO  Quit\n"), std::string::npos);
    }
}

}  // namespace
