// The window under a decorating window manager (scripts/with-x --wm starts
// openbox): where it opens again after a restart and after a switch to the
// compact strip and back. Skipped on a bare X server, where no frame
// separates the window's corner from its client area.
#include <cstdlib>
#include <sstream>
#include <string>

#include "gui_fixture.h"

namespace {

using namespace tsly_test;

class UnderAWindowManager : public GuiTest {
protected:
    void SetUp() override {
        if (!getenv("TSLY_TEST_WM")) GTEST_SKIP() << "needs a window manager (scripts/with-x --wm)";
        GuiTest::SetUp();
    }
};

std::string text(const Geometry& g) {
    std::ostringstream o;
    o << g.w << "x" << g.h << "+" << g.x << "+" << g.y;
    return o.str();
}

bool same(const Geometry& a, const Geometry& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

// The window's geometry once the window manager has placed it: the same
// reading twice, 100 ms apart.
Geometry settled_geometry(unsigned long w) {
    Geometry last = x11::geometry(w), now;
    eventually([&] {
        usleep(100000);
        now = x11::geometry(w);
        const bool still = same(now, last) && now.w > 0;
        last = now;
        return still;
    }, 3000);
    return now;
}

TEST_F(UnderAWindowManager, RestartsAndViewSwitchesLeaveBothWindowsWhereTheyWere) {
    unsigned long w = open();
    ASSERT_NE(w, 0u);
    const Geometry full = settled_geometry(w);
    ASSERT_EQ(full.w, 960) << text(full);

    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("start " + std::to_string(i + 2));
        quit();
        w = open({});
        ASSERT_NE(w, 0u);
        const Geometry g = settled_geometry(w);
        ASSERT_TRUE(same(g, full)) << text(g) << " after a restart, was " << text(full);
    }

    Geometry mini;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("round trip " + std::to_string(i + 1));
        click(w, cx(full_.compact), cy(full_.compact));
        ASSERT_TRUE(eventually([&] { return x11::geometry(w).w == 420; }, 3000));
        const Geometry m = settled_geometry(w);
        if (i == 0) mini = m;
        ASSERT_TRUE(same(m, mini)) << "strip at " << text(m) << ", first at " << text(mini);
        click(w, 200, 110, 1, 2);  // a double click on the strip's body
        ASSERT_TRUE(eventually([&] { return x11::geometry(w).w == 960; }, 3000));
        const Geometry g = settled_geometry(w);
        ASSERT_TRUE(same(g, full)) << "full view at " << text(g) << ", was " << text(full);
    }
    quit();
}

}  // namespace
