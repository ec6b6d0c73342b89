// The window module's pure pieces as tables, and the services that work
// without a window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "store/logger.h"
#include "store/settings.h"
#include "store/spawn.h"
#include "tests/test_util.h"
#include "tests/window/fake_ui.h"
#include "window/detail.h"
#include "window/window.h"

using namespace platform;

namespace {

// ---- hit testing -------------------------------------------------------------

struct HitCase {
    bool compact;
    int x, y;
    SDL_HitTestResult want;
    int kind = 0;          // the interface's cursor there
    bool self_move = true;  // X11: the program moves the window
};

TEST(HitTest, BorderZonesOfTheCompactWindow) {
    const int w = 420, h = 132;
    const HitCase cases[] = {
        {true, 5, 5, SDL_HITTEST_RESIZE_TOPLEFT},
        {true, 12, 5, SDL_HITTEST_RESIZE_TOPLEFT},   // the corner reaches 18 along the top
        {true, 5, 12, SDL_HITTEST_RESIZE_TOPLEFT},   // and 18 down the left edge
        {true, 18, 5, SDL_HITTEST_RESIZE_TOP},
        {true, 30, 5, SDL_HITTEST_RESIZE_TOP},
        {true, 30, 9, SDL_HITTEST_RESIZE_TOP},
        {true, 30, 10, SDL_HITTEST_NORMAL},
        {true, 405, 5, SDL_HITTEST_RESIZE_TOPRIGHT},
        {true, 415, 15, SDL_HITTEST_RESIZE_TOPRIGHT},
        {true, 401, 5, SDL_HITTEST_RESIZE_TOP},
        {true, 5, 127, SDL_HITTEST_RESIZE_BOTTOMLEFT},
        {true, 5, 114, SDL_HITTEST_RESIZE_BOTTOMLEFT},
        {true, 5, 113, SDL_HITTEST_RESIZE_LEFT},
        {true, 410, 127, SDL_HITTEST_RESIZE_BOTTOMRIGHT},
        {true, 402, 122, SDL_HITTEST_RESIZE_BOTTOMRIGHT},
        {true, 30, 122, SDL_HITTEST_RESIZE_BOTTOM},
        {true, 30, 121, SDL_HITTEST_NORMAL},
        {true, 9, 60, SDL_HITTEST_RESIZE_LEFT},
        {true, 10, 60, SDL_HITTEST_NORMAL},
        {true, 410, 60, SDL_HITTEST_RESIZE_RIGHT},
        {true, 409, 60, SDL_HITTEST_NORMAL},
        // On X11 the body answers normal even under the move cursor: the
        // program moves the window itself, so the press reaches the
        // interface (double click) and works without a window manager.
        {true, 30, 30, SDL_HITTEST_NORMAL, 2},
        {true, 200, 66, SDL_HITTEST_NORMAL, 2},
        {true, 200, 66, SDL_HITTEST_NORMAL, 1},
        // Where only the compositor can move windows, the move cursor's
        // area is draggable, and only that.
        {true, 30, 30, SDL_HITTEST_DRAGGABLE, 2, false},
        {true, 30, 30, SDL_HITTEST_NORMAL, 1, false},
        {true, 30, 30, SDL_HITTEST_NORMAL, 0, false},
        {true, 5, 5, SDL_HITTEST_RESIZE_TOPLEFT, 2, false},
        // The full view has the window manager's frame.
        {false, 5, 5, SDL_HITTEST_NORMAL},
        {false, 30, 5, SDL_HITTEST_NORMAL},
        {false, 30, 30, SDL_HITTEST_NORMAL, 2, false},
    };
    for (const HitCase& c : cases)
        EXPECT_EQ(hit_test_at(c.compact, c.x, c.y, w, h, c.kind, c.self_move), c.want)
            << (c.compact ? "compact" : "full") << " at " << c.x << "," << c.y << " kind " << c.kind
            << (c.self_move ? "" : " (compositor moves)");
}

TEST(HitTest, BorderCursorsAndTheBodyMove) {
    EXPECT_EQ(border_cursor(border_at(5, 5, 420, 132)), 0);      // NWSE
    EXPECT_EQ(border_cursor(border_at(415, 127, 420, 132)), 0);
    EXPECT_EQ(border_cursor(border_at(415, 5, 420, 132)), 1);    // NESW
    EXPECT_EQ(border_cursor(border_at(5, 127, 420, 132)), 1);
    EXPECT_EQ(border_cursor(border_at(3, 60, 420, 132)), 2);     // WE
    EXPECT_EQ(border_cursor(border_at(418, 60, 420, 132)), 2);
    EXPECT_EQ(border_cursor(border_at(200, 2, 420, 132)), 3);    // NS
    EXPECT_EQ(border_cursor(border_at(200, 130, 420, 132)), 3);
    EXPECT_EQ(border_cursor(border_at(200, 60, 420, 132)), -1);

    struct {
        bool compact;
        int clicks, kind;
        bool want;
    } cases[] = {
        {true, 1, 2, true},    // a press on the body moves the window
        {true, 2, 2, false},   // the double click is the interface's
        {true, 1, 0, false},   // an arrow: nothing to drag
        {true, 1, 1, false},   // a button
        {false, 1, 2, false},  // the full view moves by its frame
    };
    for (const auto& c : cases)
        EXPECT_EQ(starts_move(c.compact, c.clicks, c.kind), c.want)
            << c.compact << " " << c.clicks << " " << c.kind;
}

// A press with Alt, Ctrl or the system key held is a shortcut, not typing:
// X delivers its letter as text too (Alt+S types "s"), and it must not reach
// the preset-name field. Shift, Caps Lock, Num Lock and AltGr type.
TEST(WindowKeys, TextTypedWithAModifierHeldIsAShortcutsNotTyping) {
    const struct {
        Uint16 mod;
        SDL_Keycode sym;
        const char* text;
        bool typed;
    } cases[] = {
        {KMOD_NONE, SDLK_s, "s", true},
        {KMOD_LSHIFT, SDLK_s, "S", true},
        {KMOD_CAPS | KMOD_NUM, SDLK_s, "S", true},
        {KMOD_NONE, SDLK_a, "\xC3\xA4", true},  // a remapped key
        {KMOD_NONE, 0, "\xE4\xBD\xA0", true},  // an input method's text, no key of its own
        {KMOD_LALT, SDLK_s, "s", false},
        {KMOD_LALT | KMOD_LSHIFT, SDLK_s, "S", false},
        {KMOD_LALT, SDLK_e, "\xC3\xA9", false},  // a layout's Alt letter is still a shortcut
        {KMOD_RALT, SDLK_s, "s", false},          // a plain right Alt
        {KMOD_RALT | KMOD_RSHIFT, SDLK_s, "S", false},
        {KMOD_RALT, SDLK_q, "@", true},           // AltGr+Q on a German layout
        {KMOD_RALT, SDLK_e, "\xE2\x82\xAC", true},  // AltGr+E: the euro sign
        {KMOD_MODE, SDLK_q, "@", true},           // AltGr as the mode switch
        {KMOD_LCTRL, SDLK_s, "s", false},
        {KMOD_RCTRL | KMOD_LSHIFT, SDLK_v, "V", false},
        {KMOD_LGUI, SDLK_s, "s", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(typed_text(c.mod, c.sym, c.text), c.typed) << std::hex << c.mod << " " << c.text;
}

// ---- window modes ------------------------------------------------------------

TEST(WindowMode, SizeFromTheRememberedOneTheScreenAndTheAspect) {
    const SDL_Rect small{0, 0, 1366, 768};
    struct {
        bool compact, collapsed;
        int w, h;
        const SDL_Rect* usable;
        int want_w, want_h;
    } cases[] = {
        {false, false, 1920, 1280, &small, 1062, 708},  // 1346 × 708 first, then the aspect
        {false, false, 1920, 640, &small, 960, 640},
        {false, false, -1, -1, &small, 960, 640},       // nothing remembered
        {false, false, 479, 400, nullptr, 960, 640},    // implausibly narrow
        {false, false, 960, 319, nullptr, 960, 640},    // below the minimum height
        {false, true, 960, 170, nullptr, 480, 170},     // folded: its own minimum
        {false, false, 1920, 1280, nullptr, 1920, 1280},  // no bounds readable: no limit
        {false, true, -1, -1, &small, 960, 340},        // sliders folded away
        {false, true, 1920, 680, nullptr, 1920, 680},
        {true, false, 419, 200, &small, 420, 132},      // too narrow: the default
        {true, false, 420, 131, &small, 420, 132},
        {true, false, 840, 264, &small, 840, 264},
        {true, false, 600, 132, &small, 420, 132},      // the tighter direction wins
    };
    for (const auto& c : cases) {
        const Size s = mode_size(c.compact, c.collapsed, c.w, c.h, c.usable);
        EXPECT_EQ(s.w, c.want_w) << c.w << "x" << c.h << (c.compact ? " compact" : "");
        EXPECT_EQ(s.h, c.want_h) << c.w << "x" << c.h << (c.compact ? " compact" : "");
    }
}

// The one table of view sizes both modules read: each minimum keeps the
// view's aspect ratio (the window's aspect fit depends on it), full and
// folded share their width, and the compact view cannot shrink.
TEST(WindowMode, ViewSizesKeepTheirAspectDownToTheMinimum) {
    struct {
        bool compact, collapsed;
        int w, h, min_w, min_h;
    } cases[] = {
        {false, false, 960, 640, 480, 320},
        {false, true, 960, 340, 480, 170},
        {true, false, 420, 132, 420, 132},
    };
    for (const auto& c : cases) {
        const ui::ViewSize v = ui::view_size(c.compact, c.collapsed);
        EXPECT_EQ(v.w, c.w);
        EXPECT_EQ(v.h, c.h);
        EXPECT_EQ(v.min_w, c.min_w);
        EXPECT_EQ(v.min_h, c.min_h);
        EXPECT_EQ(v.w * v.min_h, v.h * v.min_w) << "the minimum keeps the aspect";
    }
}

TEST(WindowMode, PlacementKeepsAReachablePositionElseTheDefault) {
    const SDL_Rect d0{0, 0, 1366, 768}, d1{1366, 0, 1920, 1080};
    const std::vector<SDL_Rect> one{d0}, two{d0, d1};
    struct {
        int x, y, w, h;
        const std::vector<SDL_Rect>* displays;
        int want_x, want_y;
    } cases[] = {
        {-1, -1, 1062, 708, &one, 152, 30},     // centred
        {-1, 50, 960, 640, &one, 203, 64},      // one unknown coordinate is enough
        {100, 50, 960, 640, &one, 100, 50},
        {-10, 20, 960, 640, &one, -10, 20},     // partly off screen, title point on it
        {2000, 50, 960, 640, &one, 203, 64},    // on no display
        {1500, 50, 960, 640, &two, 1500, 50},   // on the second one
        {886, 50, 960, 640, &one, 203, 64},     // title point x = 1366: right edge excluded
        {100, 759, 960, 640, &one, 203, 64},    // title point y = 769
        {100, 757, 960, 640, &one, 100, 757},   // y = 767, the last row
        {-1, -1, 420, 132, &one, 922, 612},     // compact: 24 px from the bottom-right
        {5000, 5000, 420, 132, &one, 922, 612},
        {40, 40, 420, 132, &one, 40, 40},
    };
    for (const auto& c : cases) {
        const SDL_Point p = placement(c.x, c.y, c.w, c.h, *c.displays, d0);
        EXPECT_EQ(p.x, c.want_x) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        EXPECT_EQ(p.y, c.want_y) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
}

TEST(WindowMode, DelayedAspectFitFollowsTheDraggedEdge) {
    const Size full{960, 640}, compact{420, 132};
    const SDL_Rect screen{0, 0, 1366, 768};
    struct {
        Size now, last, ref, min;
        const SDL_Rect* bounds;
        int want_w, want_h;
    } cases[] = {
        {{1100, 640}, {960, 640}, full, {480, 320}, nullptr, 1100, 733},  // right edge: width kept
        {{960, 700}, {960, 640}, full, {480, 320}, nullptr, 1050, 700},   // bottom edge: height kept
        {{1000, 700}, {960, 640}, full, {480, 320}, nullptr, 1050, 700},  // height moved more
        {{1010, 660}, {960, 640}, full, {480, 320}, nullptr, 1010, 673},  // width moved more
        {{400, 200}, {960, 640}, full, {480, 320}, nullptr, 480, 320},    // below the minimum
        {{1300, 640}, {960, 640}, full, {480, 320}, &screen, 1152, 768},  // above the screen
        {{600, 132}, {420, 132}, compact, {420, 132}, nullptr, 600, 189},
        {{960, 640}, {960, 640}, full, {480, 320}, nullptr, 960, 640},    // nothing to do
    };
    for (const auto& c : cases) {
        const Size s = aspect_fit(c.now, c.last, c.ref, c.min, c.bounds);
        EXPECT_EQ(s.w, c.want_w) << c.now.w << "x" << c.now.h;
        EXPECT_EQ(s.h, c.want_h) << c.now.w << "x" << c.now.h;
    }
}

// ---- clock -------------------------------------------------------------------

TEST(Clock, TicksKeepCountingPastTheWrap) {
    TickClock c;
    EXPECT_EQ(c.advance(10), 10u);
    EXPECT_EQ(c.advance(4294967290u), 4294967290u);
    const uint64_t before = 4294967290u;
    const uint64_t after = c.advance(5);
    EXPECT_EQ(after - before, (uint64_t(1) << 32) - 4294967290u + 5);  // 11 ms later
    EXPECT_EQ(c.advance(5), after);        // an equal reading is no wrap
    EXPECT_EQ(c.advance(7), after + 2);
    EXPECT_EQ(c.advance(3), (uint64_t(2) << 32) + 3);  // the second wrap

    const uint64_t a = ticks_ms(), b = ticks_ms();
    EXPECT_LE(a, b);
}

// ---- cache keys and copies ---------------------------------------------------

TEST(Cache, KeysAndTheScaleRule) {
    struct {
        double from, to;
        bool changed;
    } cases[] = {
        {1.0, 1.0, false},    {1.0, 1.0001, false}, {1.0, 0.9999, false}, {2.0, 2.0001, false},
        {1.0, 1.00011, true}, {1.0, 1.5, true},     {0.0, 1.0, true},     {1.25, 1.2498, true},
    };
    for (const auto& c : cases) EXPECT_EQ(scale_changed(c.from, c.to), c.changed) << c.from << " -> " << c.to;

    // A key names everything a texture's pixels depend on: the same inputs
    // find the same texture, and any one input that differs (the theme and
    // the scale too: a switch selects other textures without clearing
    // anything) another. A tenth of a unit is a different size.
    struct In {
        const char* what;
        const char* name;
        float w, h;
        int variant, flag;
        bool dark;
        double k;
    };
    auto key = [](const In& i) { return format_key(i.name, i.w, i.h, i.variant, i.flag, i.dark, i.k); };
    const In base{"base", "bars", 370, 52.25f, 1, 0, true, 1.0};
    EXPECT_EQ(key(base), key(In{"again", "bars", 370, 52.25f, 1, 0, true, 1.0}));
    const In others[] = {
        {"name", "glass", 370, 52.25f, 1, 0, true, 1.0},
        {"name with a dash", "glyph-T", 370, 52.25f, 1, 0, true, 1.0},
        {"width", "bars", 370.1f, 52.25f, 1, 0, true, 1.0},
        {"height", "bars", 370, 52.4f, 1, 0, true, 1.0},
        {"width and height swapped", "bars", 52.25f, 370, 1, 0, true, 1.0},
        {"variant", "bars", 370, 52.25f, 2, 0, true, 1.0},
        {"flag", "bars", 370, 52.25f, 1, 1, true, 1.0},
        {"variant and flag swapped", "bars", 370, 52.25f, 0, 1, true, 1.0},
        {"theme", "bars", 370, 52.25f, 1, 0, false, 1.0},
        {"scale", "bars", 370, 52.25f, 1, 0, true, 1.25},
    };
    std::vector<std::string> seen = {key(base)};
    for (const In& o : others) {
        const std::string k = key(o);
        for (const std::string& s : seen) EXPECT_NE(k, s) << o.what;
        seen.push_back(k);
    }
    // A scale that counts as changed always selects other textures.
    for (const auto& c : cases) {
        if (!c.changed) continue;
        EXPECT_NE(format_key("bars", 10, 10, 0, 0, true, c.from), format_key("bars", 10, 10, 0, 0, true, c.to))
            << c.from << " -> " << c.to;
    }
}

TEST(Cache, CopyRectanglesRoundEachEdgeFromInterfaceUnits) {
    CopyRects r;
    ASSERT_TRUE(copy_rects(10, 20, 30, 40, 100, 50, 1.0, &r));
    EXPECT_EQ(r.src.x, 10); EXPECT_EQ(r.src.y, 20); EXPECT_EQ(r.src.w, 30); EXPECT_EQ(r.src.h, 40);
    EXPECT_EQ(r.dst.x, 110); EXPECT_EQ(r.dst.y, 70); EXPECT_EQ(r.dst.w, 30); EXPECT_EQ(r.dst.h, 40);

    ASSERT_TRUE(copy_rects(10.3f, 0, 12, 8, 100, 100, 1.5, &r));
    EXPECT_EQ(r.src.x, 15);   // 15.45
    EXPECT_EQ(r.src.w, 18);
    EXPECT_EQ(r.src.h, 12);
    EXPECT_EQ(r.dst.x, 165);  // 165.45
    EXPECT_EQ(r.dst.y, 150);

    ASSERT_TRUE(copy_rects(0.5f, 0.5f, 1, 1, 0, 0, 1.0, &r));
    EXPECT_EQ(r.src.x, 1);  // halves round away from zero
    EXPECT_EQ(r.src.y, 1);

    EXPECT_FALSE(copy_rects(0, 0, 0, 10, 0, 0, 1.0, &r));
    EXPECT_FALSE(copy_rects(0, 0, 10, -1, 0, 0, 1.0, &r));
    EXPECT_FALSE(copy_rects(0, 0, 0.2f, 10, 0, 0, 1.0, &r));  // nothing left after rounding
}

TEST(Cache, ColumnCopiesForLitAndPeakStates) {
    // 20 rows of pitch 10 in an area 200 high; the column starts at x = 24.
    const int rows = 20;
    const float p = 10, H = 200, cx = 24, cw = 10;
    struct Want {
        int variant;
        float sy, h;
    };
    struct {
        const char* what;
        int lit, peak;
        std::vector<Want> want;
    } cases[] = {
        {"nothing", 0, -1, {}},
        {"negative lit count", -3, -1, {}},
        {"one lit: only the top, from the hold look", 1, -1, {{2, 190, 10}}},
        {"five lit", 5, -1, {{1, 160, 40}, {2, 150, 10}}},
        {"above the count: all rows", 25, -1, {{1, 10, 190}, {2, 0, 10}}},
        {"hold below the lit top: hidden", 3, 1, {{1, 180, 20}, {2, 170, 10}}},
        {"hold on the top lit row: hidden", 3, 2, {{1, 180, 20}, {2, 170, 10}}},
        {"hold just above the top", 3, 3, {{1, 180, 20}, {2, 170, 10}, {2, 160, 10}}},
        {"hold high above", 4, 10, {{1, 170, 30}, {2, 160, 10}, {2, 90, 10}}},
        {"hold with nothing lit", 0, 7, {{2, 120, 10}}},
        {"hold on the bottom row, nothing lit", 0, 0, {{2, 190, 10}}},
    };
    for (const auto& c : cases) {
        SegCopy out[3];
        const int n = column_copies(c.lit, c.peak, rows, p, cx, cw, H, out);
        ASSERT_EQ(n, int(c.want.size())) << c.what;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(out[i].variant, c.want[i].variant) << c.what << " #" << i;
            EXPECT_FLOAT_EQ(out[i].sy, c.want[i].sy) << c.what << " #" << i;
            EXPECT_FLOAT_EQ(out[i].h, c.want[i].h) << c.what << " #" << i;
            EXPECT_FLOAT_EQ(out[i].sx, cx) << c.what;
            EXPECT_FLOAT_EQ(out[i].w, cw) << c.what;
        }
    }
}

TEST(Cache, ColumnBandsCoverTheRowsThatChange) {
    // Column 0 of an area at (100, 100), 200 high: 20 rows of pitch 10, so
    // row r (0 at the bottom) lies at y = 290 - 10 r.
    const ui::SegGeom g{10, 2, 8, 10, 20};
    struct {
        const char* what;
        int lit0, peak0, lit1, peak1;
        SDL_Rect glass;
        int tex_h;
        int y, h;  // the band's rows; h = 0: no band
    } cases[] = {
        {"the same state", 5, -1, 5, -1, {0, 0, 0, 0}, 200, 0, 0},
        {"one more lit: the new top and the old one", 5, -1, 6, -1, {0, 0, 0, 0}, 200, 240, 20},
        {"one fewer lit", 6, -1, 5, -1, {0, 0, 0, 0}, 200, 240, 20},
        {"a fall over ten rows", 15, -1, 5, -1, {0, 0, 0, 0}, 200, 150, 110},
        {"the hold one row down", 5, 10, 5, 9, {0, 0, 0, 0}, 200, 190, 20},
        {"a hold hidden in the lit part goes", 5, 2, 5, -1, {0, 0, 0, 0}, 200, 0, 0},
        {"a hold over nothing lit", 0, -1, 0, 3, {0, 0, 0, 0}, 200, 260, 10},
        {"everything goes", 4, 10, 0, -1, {0, 0, 0, 0}, 200, 190, 110},
        // The glass is laid again over the copies' hull: a hold rising into
        // it brings the unlit rows below it under the second coat.
        {"a hold rising into the glass", 5, -1, 5, 12, {0, 0, 1000, 255}, 200, 170, 80},
        {"a lit top inside the glass", 5, -1, 6, -1, {0, 0, 1000, 255}, 200, 240, 20},
        // A copy past its texture is stretched when drawn: never cut.
        {"a stretched copy: every copy of both", 5, -1, 6, -1, {0, 0, 0, 0}, 199, 240, 60},
    };
    for (const auto& c : cases) {
        ColumnCopy a[3], b[3];
        const int na = column_rects(g, 100, 100, 200, 0, c.lit0, c.peak0, 1.0, a);
        const int nb = column_rects(g, 100, 100, 200, 0, c.lit1, c.peak1, 1.0, b);
        const SDL_Rect r = column_change(a, na, b, nb, c.glass, 370, c.tex_h);
        if (c.h == 0) {
            EXPECT_TRUE(r.w <= 0 || r.h <= 0) << c.what;
            continue;
        }
        EXPECT_EQ(r.x, 100) << c.what;
        EXPECT_EQ(r.w, 10) << c.what;
        EXPECT_EQ(r.y, c.y) << c.what;
        EXPECT_EQ(r.h, c.h) << c.what;
    }

    // The same destination from other source rows is a change.
    ColumnCopy was{1, {{0, 50, 10, 40}, {100, 250, 10, 40}}};
    ColumnCopy now = was;
    now.r.src.y = 51;
    const SDL_Rect r = column_change(&was, 1, &now, 1, {0, 0, 0, 0}, 370, 200);
    EXPECT_EQ(r.y, 250);
    EXPECT_EQ(r.h, 40);
    // Within one destination, only the rows where the sources differ.
    now = was;
    now.r.dst.h = 30;
    now.r.src.h = 30;
    const SDL_Rect shorter = column_change(&was, 1, &now, 1, {0, 0, 0, 0}, 370, 200);
    EXPECT_EQ(shorter.y, 280);
    EXPECT_EQ(shorter.h, 10);
}

TEST(Cache, UnpremultiplyGivesStraightAlpha) {
    uint32_t px[6] = {
        0x80804000,  // half-transparent orange, premultiplied
        0x00000000,  // nothing
        0xFF123456,  // opaque: untouched
        0x03010203,  // faint: rounded, clamped
        0x40404040,  // quarter white
        0x80FF0000,  // invalid (colour above alpha): clamped, not wrapped
    };
    unpremultiply(reinterpret_cast<unsigned char*>(px), 3, 2, 3 * 4);
    EXPECT_EQ(px[0], 0x80FF8000u);
    EXPECT_EQ(px[1], 0x00000000u);
    EXPECT_EQ(px[2], 0xFF123456u);
    EXPECT_EQ(px[3], 0x0355AAFFu);
    EXPECT_EQ(px[4], 0x40FFFFFFu);
    EXPECT_EQ(px[5], 0x80FF0000u);
}

TEST(Cache, InkBoxHoldsEveryPixelThatIsNotTransparent) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> ink;  // (x, y) with alpha
        SDL_Rect want;
    };
    const Case cases[] = {
        {"nothing painted", {}, {0, 0, 0, 0}},
        {"one pixel", {{3, 2}}, {3, 2, 1, 1}},
        {"the corners", {{0, 0}, {7, 4}}, {0, 0, 8, 5}},
        {"a diagonal", {{5, 1}, {2, 3}}, {2, 1, 4, 3}},
        {"one row, both ends", {{1, 4}, {6, 4}}, {1, 4, 6, 1}},
    };
    constexpr int w = 8, h = 5, stride = 10 * 4;  // rows padded as cairo does
    for (const Case& c : cases) {
        std::vector<uint32_t> px(size_t(stride / 4) * h, 0x00FFFFFF);  // colour without alpha
        for (int x = w; x < stride / 4; ++x) px[x] = 0xFF000000;  // the padding is not looked at
        for (auto [x, y] : c.ink) px[size_t(y) * (stride / 4) + x] = 0x01000000;
        const SDL_Rect r = ink_box(reinterpret_cast<unsigned char*>(px.data()), w, h, stride);
        EXPECT_EQ(r.x, c.want.x) << c.what;
        EXPECT_EQ(r.y, c.want.y) << c.what;
        EXPECT_EQ(r.w, c.want.w) << c.what;
        EXPECT_EQ(r.h, c.want.h) << c.what;
    }
}

// ---- frame pacing ------------------------------------------------------------

TEST(Frames, WhatAPassDraws) {
    struct Case {
        bool repaint, settle, moving;
        FrameStep want;
    };
    const Case cases[] = {
        {false, false, false, FrameStep::none},        // idle: nothing at all
        {false, false, true, FrameStep::if_changed},   // moving: only a frame that differs
        {false, true, false, FrameStep::present},      // owed after a new size, even if alike
        {false, true, true, FrameStep::present},
        {true, false, false, FrameStep::repaint},      // dirty or invalid base
        {true, true, true, FrameStep::repaint},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_step(c.repaint, c.settle, c.moving), c.want)
            << c.repaint << c.settle << c.moving;
}

TEST(Frames, PartsDifferWhereThePictureWould) {
    FrameParts a;
    a.bars.bars = {34, 110, 842, 162};
    a.bars.meters = {894, 110, 34, 162};
    a.bars.glass_visible = true;
    a.bar_geom = {24, 3, 4, 6, 27};
    a.bar_lit[7] = 5;
    a.bar_peak[7] = 9;
    a.title.visible = true;
    a.title.glyphs = {"T", "e"};
    a.tints = {0xFF102030, 0xFF405060};
    EXPECT_TRUE(same_parts(a, a));

    const std::vector<std::pair<const char*, std::function<void(FrameParts&)>>> changes = {
        {"a bar's lit count", [](FrameParts& p) { p.bar_lit[7] = 6; }},
        {"a bar's hold", [](FrameParts& p) { p.bar_peak[30] = 2; }},
        {"a meter", [](FrameParts& p) { p.meter_lit[1] = 1; }},
        {"a meter's hold", [](FrameParts& p) { p.meter_peak[0] = 3; }},
        {"a title tint", [](FrameParts& p) { p.tints[1] = 0xFF405061; }},
        {"the bar area", [](FrameParts& p) { p.bars.bars.w = 843; }},
        {"the segment geometry", [](FrameParts& p) { p.bar_geom.rows = 26; }},
        {"the glass", [](FrameParts& p) { p.bars.glass_visible = false; }},
        {"the view", [](FrameParts& p) { p.bars.compact = true; }},
        {"the title's text", [](FrameParts& p) { p.title.glyphs[1] = "x"; }},
        {"the title shown", [](FrameParts& p) { p.title.visible = false; }},
    };
    for (const auto& [what, change] : changes) {
        FrameParts b = a;
        change(b);
        EXPECT_FALSE(same_parts(a, b)) << what;
        EXPECT_FALSE(same_parts(b, a)) << what;
    }
}

TEST(Frames, OnlyACopyingSoftwareGlKeepsTheBackBuffer) {
    struct Case {
        const char* video;
        const char* gl;
        bool want;
    };
    const Case cases[] = {
        {"x11", "llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"x11", "softpipe", true},
        {"x11", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},  // a GPU may flip buffers
        {"x11", "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)", false},
        {"wayland", "llvmpipe (LLVM 15.0.6, 256 bits)", false},  // buffers are handed over
        {"x11", nullptr, false},                               // not OpenGL (software renderer)
        {nullptr, "llvmpipe", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keeps_back_buffer(c.video, c.gl), c.want) << (c.video ? c.video : "-") << " " << (c.gl ? c.gl : "-");
}

TEST(Frames, TheMovingBoxHoldsEveryCopyOfTheMovingParts) {
    FrameParts p;
    EXPECT_EQ(moving_box(p, 1.0).w, 0);  // nothing moves: nothing to redraw

    p.bars.bars = {34, 110, 842, 162};
    p.bars.meters = {894, 110, 34, 162};
    SDL_Rect r = moving_box(p, 1.0);
    EXPECT_EQ(r.x, 33);  // one pixel of slack around the rounded copies
    EXPECT_EQ(r.y, 109);
    EXPECT_EQ(r.w, 928 + 1 - 33);
    EXPECT_EQ(r.h, 272 + 1 - 109);

    p.bars.glass = {19, 71, 922, 104};  // only while visible
    EXPECT_EQ(moving_box(p, 1.0).y, 109);
    p.bars.glass_visible = true;
    p.title.visible = true;
    p.title.x = 72;
    p.title.y = 14;
    p.title.height = 38;
    p.title.glyphs = {"T", "e"};
    p.title.offsets = {0, 12.5f};
    p.title.widths = {12.5f, 11};
    r = moving_box(p, 1.0);
    EXPECT_EQ(r.x, 18);
    EXPECT_EQ(r.y, 13);
    EXPECT_EQ(r.x + r.w, 942);
    EXPECT_EQ(r.y + r.h, 273);

    // At a fractional scale every copy of copy_rects lies inside.
    const double k = 1.37;
    r = moving_box(p, k);
    const float copies[][6] = {
        {0, 0, 842, 162, 34, 110},    // the unlit strip
        {819, 40, 24, 122, 34, 110},  // a column's lit part, rounding up at the right
        {0, 0, 34, 162, 894, 110},    // the meters
        {0, 0, 922, 104, 19, 71},     // the glass
        {0, 0, 19, 38, 84.5f, 14},    // the second glyph
    };
    for (const auto& c : copies) {
        CopyRects cr;
        ASSERT_TRUE(copy_rects(c[0], c[1], c[2], c[3], c[4], c[5], k, &cr));
        EXPECT_GE(cr.dst.x, r.x);
        EXPECT_GE(cr.dst.y, r.y);
        EXPECT_LE(cr.dst.x + cr.dst.w, r.x + r.w);
        EXPECT_LE(cr.dst.y + cr.dst.h, r.y + r.h);
    }
}

TEST(Frames, TheTitleClockStandsWhileNothingMovesAndGoesOnFromThere) {
    struct Step {
        uint64_t now;
        bool moving;
        uint64_t want;
    };
    const Step steps[] = {
        {5000, false, 0},     // idle from the start: the title stands at its beginning
        {6000, false, 0},
        {7000, true, 0},      // sound: it runs from where it stood
        {7016, true, 16},
        {8000, true, 1000},
        {8100, false, 1100},  // motion ends: it stops at that pass
        {9000, false, 1100},
        {12000, false, 1100},
        {12000, true, 1100},  // and goes on without a jump
        {12500, true, 1600},
    };
    PausableClock clock;
    for (const Step& s : steps) EXPECT_EQ(clock.read(s.now, s.moving), s.want) << "at " << s.now;
}

// ---- services without a window -----------------------------------------------

TEST(Services, WithoutAWindowNothingChanges) {
    int x = -1, y = -1, w = -1, h = -1;
    window_pos(&x, &y);
    window_size(&w, &h);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    resize_window(800, 600, 400, 300);
    set_compact(true, true);
    g_ctx.running = true;
    quit();
    EXPECT_FALSE(g_ctx.running);
}

bool file_exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

std::string read_file(const std::string& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool no_children_left() {
    int status = 0;
    return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

int count_log(const std::string& needle) {
    int n = 0;
    for (const std::string& l : logger::tail(500))
        if (l.find(needle) != std::string::npos) ++n;
    return n;
}

// A fake xdg-open on PATH that takes a moment and then writes its argument
// to a file, like a slow desktop handler.
class OpenUri : public ::testing::Test {
protected:
    void SetUp() override {
        out_ = dir_ / "opened";
        const std::string script = dir_ / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nsleep 1\nprintf '%s' \"$1\" > \"$TSLY_FAKE_OUT.tmp\"\n"
                                 "mv \"$TSLY_FAKE_OUT.tmp\" \"$TSLY_FAKE_OUT\"\n";
        chmod(script.c_str(), 0755);
        env_.set("TSLY_FAKE_OUT", out_);
    }
    bool wait_for_file() {
        return test_util::eventually([&] { return file_exists(out_); }, 10000, 50);
    }
    test_util::TempDir dir_;
    test_util::Env env_;
    std::string out_;
};

TEST_F(OpenUri, HandsTheAddressToXdgOpenWithoutWaitingOrZombies) {
    const std::string uri = "https://tessaly.example/help?a=1&b=two words";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "open_uri" : "spawn::detached");
        unlink(out_.c_str());
        env_.set("PATH", dir_.path() + ":/usr/bin:/bin");
        const int warnings = count_log("Cannot open address");
        if (round == 0) open_uri(uri);
        else EXPECT_TRUE(spawn::detached({"xdg-open", uri}));
        EXPECT_FALSE(file_exists(out_)) << "returned only after the handler finished";
        EXPECT_TRUE(no_children_left());
        ASSERT_TRUE(wait_for_file());
        EXPECT_EQ(read_file(out_), uri);
        EXPECT_EQ(count_log("Cannot open address"), warnings);
    }
}

TEST_F(OpenUri, WithoutXdgOpenReturnsQuietly) {
    test_util::TempDir empty;
    env_.set("PATH", empty.path());
    const int warnings = count_log("Cannot open address");
    open_uri("file:///tmp");
    // The helper itself sees that there is nothing to start.
    std::string why;
    EXPECT_FALSE(spawn::detached({"xdg-open", "file:///tmp"}, &why));
    EXPECT_NE(why.find("xdg-open"), std::string::npos) << why;
    EXPECT_TRUE(no_children_left());
    EXPECT_EQ(count_log("Cannot open address"), warnings);
}

// ---- no display --------------------------------------------------------------

TEST(RunGui, NoReachableDisplayReturnsOne) {
    test_util::Env env;
    env.unset("WAYLAND_DISPLAY");
    env.unset("SDL_VIDEODRIVER");
    Settings s;
    fake::reset();

    env.unset("DISPLAY");
    EXPECT_EQ(run_gui(&s), 1);
    EXPECT_EQ(fake::ui().inits, 0);

    // An X server that is not there: one warning, then SDL's default, which
    // has no display to offer either.
    env.set("DISPLAY", ":4242");
    const int warned = count_log("X11 not reachable (");
    EXPECT_EQ(run_gui(&s), 1);
    EXPECT_EQ(count_log("X11 not reachable ("), warned + 1);
    EXPECT_EQ(fake::ui().inits, 0);
    EXPECT_EQ(platform::g_ctx.win, nullptr);
    // The window class is offered to SDL without overriding the user's.
    ASSERT_NE(getenv("SDL_VIDEO_X11_WMCLASS"), nullptr);
}

TEST(RunGui, TheUsersWindowClassIsKept) {
    test_util::Env env;
    env.unset("DISPLAY");
    env.unset("WAYLAND_DISPLAY");
    env.unset("SDL_VIDEODRIVER");
    env.set("SDL_VIDEO_X11_WMCLASS", "mine");
    Settings s;
    EXPECT_EQ(run_gui(&s), 1);
    EXPECT_STREQ(getenv("SDL_VIDEO_X11_WMCLASS"), "mine");
}

}  // namespace
