// The program with its window on a private X server and a private sound
// server: it opens the full view, shows the live spectrum of what plays,
// and gives the sound back at every way out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "dsp/analyzer.h"
#include "gui_support.h"
#include "store/settings.h"

namespace {

using namespace tsly_test;

class Gui : public ::testing::Test {
protected:
    void SetUp() override {
        reset_server();
        char tmpl[] = "/tmp/tsly-gui-XXXXXX";
        root_ = mkdtemp(tmpl);
        setenv("XDG_CONFIG_HOME", (root_ + "/cfg").c_str(), 1);
        shots_ = getenv("TSLY_SHOTS") ? getenv("TSLY_SHOTS") : "";
    }
    void TearDown() override {
        reset_server();
        sh("rm -rf '" + root_ + "'");
    }
    void keep(const Shot& s, const std::string& name) {
        if (!shots_.empty()) s.save_png(shots_ + "/" + name + ".png");
    }

    // How far a column of the bars area differs between two pictures: the
    // number of its pixels that changed noticeably.
    static int changed(const Shot& a, const Shot& b, int x, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            if (color_distance(a.at(x, y), b.at(x, y)) > 60) ++n;
        return n;
    }

    std::string root_, shots_;
};

// Column centre of spectrum bar `b` in the 960 × 640 full view: the bars
// area starts at 34 and is 842 wide; 3-unit gaps between 31 columns.
double bar_x(int b) {
    const double column = std::floor((842.0 - 30 * 3) / 31);
    return 34 + b * (column + 3) + column / 2;
}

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
    usleep(1500000);
    const Shot quiet = x11::grab(win);
    ASSERT_EQ(quiet.w, 960);
    int b1k = 0;
    while (analyzer::kBarFreq[b1k] < 1000) ++b1k;
    Tone tone({1000.0}, 0.3);
    ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));
    usleep(800000);
    const Shot loud = x11::grab(win);
    usleep(300000);
    const Shot later = x11::grab(win);
    keep(quiet, "gui-quiet");
    keep(loud, "gui-tone");
    const int top = 110, bottom = 110 + 162;
    EXPECT_GT(changed(quiet, loud, (int)bar_x(b1k), top, bottom), 60);
    EXPECT_LT(changed(quiet, loud, (int)bar_x(2), top, bottom), 10);
    int moving = 0;
    for (int b = 0; b < analyzer::kBars; ++b) moving += changed(loud, later, (int)bar_x(b), top, bottom);
    EXPECT_GT(moving, 0) << "two frames 300 ms apart show the same bars";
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
    EXPECT_EQ(WEXITSTATUS(p.end(SIGTERM)), 0);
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
        EXPECT_NE(slurp(root_ + "/cfg/Tessaly/Tessaly.log").find(" INFO  Quit\n"), std::string::npos);
    }
}

}  // namespace
