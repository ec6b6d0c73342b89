// The fixture of the window tests: a fresh configuration folder and the
// harness's sound server in its start state for every test, the program
// started in it, the settings it saves read back, and the layout of the
// English full view for aiming the pointer.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include "gfx/gfx.h"
#include "gui_support.h"
#include "store/settings.h"
#include "ui/i18n.h"
#include "ui/state.h"

namespace tsly_test {

inline double cx(const gfx::Rect& r) { return r.x + r.w / 2; }
inline double cy(const gfx::Rect& r) { return r.y + r.h / 2; }

class GuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The same fonts and texts as the program, so the rectangles that
        // depend on text widths (channel buttons, device selector) match.
        i18n::set_language("en");
        gfx::init();
        full_ = ui::full_layout(960, 640, false);
        folded_ = ui::full_layout(960, 340, true);
    }
    void SetUp() override {
        reset_server();
        // The test reads what the program saves.
        setenv("XDG_CONFIG_HOME", (root_ + "/cfg").c_str(), 1);
        p_ = new Program(root_);
    }
    void TearDown() override {
        delete p_;
        reset_server();
    }

    // Starts the program and waits for its first frame.
    unsigned long open(std::vector<std::string> args = {"--preset", "flat"},
                       std::vector<std::pair<std::string, std::string>> env = {}) {
        const unsigned long w = p_->start(std::move(args), std::move(env));
        EXPECT_NE(w, 0u) << p_->log();
        EXPECT_TRUE(eventually([&] { return p_->log_has("First frame after "); }, 5000));
        usleep(300000);
        return w;
    }
    void quit() {
        const int st = p_->end(SIGTERM);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    // Waits (beyond the 1200 ms of the delayed save) until the saved
    // settings satisfy `done`, and returns them either way.
    static Settings saved(const std::function<bool(const Settings&)>& done) {
        Settings s;
        eventually([&] {
            s = settings::load();
            return done(s);
        }, 4000);
        return s;
    }
    // The level of f at the device once it has settled.
    static double settled(double f) { return settled_level_db("speaker.monitor", f); }
    // A playing tone's settled level once it reaches the device at all.
    static double reference(double f) {
        EXPECT_TRUE(eventually([&] { return level_db(record("speaker.monitor", 0.2, 0.05), f) > -60; }, 5000));
        return settled(f);
    }
    // How many pixels of a rectangle differ clearly between two pictures.
    static int changed(const Shot& a, const Shot& b, const gfx::Rect& r) {
        int n = 0;
        for (int y = (int)r.y; y < (int)(r.y + r.h); ++y)
            for (int x = (int)r.x; x < (int)(r.x + r.w); ++x) n += color_distance(a.at(x, y), b.at(x, y)) > 60;
        return n;
    }

    // Grabs the window until its picture satisfies `ok` or `ms` have passed;
    // returns the last picture either way.
    static Shot shot_when(unsigned long win, const std::function<bool(const Shot&)>& ok, int ms) {
        Shot s;
        eventually([&] {
            s = x11::grab(win);
            return ok(s);
        }, ms);
        return s;
    }
    // The window's picture once `r` has stopped changing (two grabs 200 ms
    // apart agree there); *still says whether it did within `ms`.
    static Shot at_rest(unsigned long win, const gfx::Rect& r, int ms, bool* still) {
        Shot last = x11::grab(win);
        *still = eventually([&] {
            usleep(200000);
            const Shot now = x11::grab(win);
            const bool same = changed(last, now, r) == 0;
            last = now;
            return same;
        }, ms);
        return last;
    }

    static inline ui::Layout full_, folded_;
    test_util::TempDir tmp_;
    const std::string root_ = tmp_.path();
    Program* p_ = nullptr;
};

}  // namespace tsly_test
