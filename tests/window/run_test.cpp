// run_gui in a real window on a private X server without a window manager
// (scripts/with-x), with the stand-in interface. A driver thread works the
// window from outside with xdotool and signals while the frame loop runs on
// the main thread, as in the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "store/logger.h"
#include "tests/test_util.h"
#include "store/settings.h"
#include "tests/window/fake_ui.h"
#include "window/detail.h"
#include "window/window.h"

#include <SDL_syswm.h>
#include <X11/Xutil.h>

namespace {

// What the main thread publishes from inside the loop, for the driver.
struct Snapshot {
    int frames = 0, bar_views = 0, base_paints = 0, downs = 0, ups = 0, double_clicks = 0;
    int wheels = 0, last_wheel = 0, visible = -1;
    std::vector<int> keys;
    std::string text;
    float last_x = 0, last_y = 0;
};

std::mutex g_mtx;
Snapshot g_snap;
std::atomic<unsigned long> g_xid{0};
std::atomic<bool> g_quit{false};
std::atomic<bool> g_make_dirty{false};
std::atomic<bool> g_animate{false};  // what on_frame answers from the next pass
std::atomic<uint32_t> g_base_rgb{0};  // a new base colour (0: none), with a repaint

Snapshot snap() {
    std::lock_guard<std::mutex> lock(g_mtx);
    return g_snap;
}

void install_hook() {
    g_xid = 0;
    g_quit = false;
    g_make_dirty = false;
    g_animate = false;
    g_base_rgb = 0;
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        g_snap = Snapshot{};
    }
    fake::ui().frame_hook = [] {
        auto& u = fake::ui();
        if (!g_xid) {
            SDL_SysWMinfo info;
            SDL_VERSION(&info.version);
            if (SDL_GetWindowWMInfo(platform::g_ctx.win, &info) && info.subsystem == SDL_SYSWM_X11)
                g_xid = info.info.x11.window;
        }
        if (g_make_dirty.exchange(false)) u.dirty = true;
        u.animating = g_animate.load();
        // While animating, every column's lit count moves on each pass.
        if (u.animating)
            for (int b = 0; b < ui::kBarColumns; ++b) u.bar_lit[b] = (u.frames + b) % (u.bar_geom.rows + 1);
        if (const uint32_t rgb = g_base_rgb.exchange(0)) {
            u.base = rgb;
            u.dirty = true;
        }
        {
            std::lock_guard<std::mutex> lock(g_mtx);
            g_snap.frames = u.frames;
            g_snap.bar_views = u.bar_views;
            g_snap.base_paints = u.base_paints;
            g_snap.downs = u.downs;
            g_snap.ups = u.ups;
            g_snap.double_clicks = u.double_clicks;
            g_snap.wheels = u.wheels;
            g_snap.last_wheel = u.last_wheel;
            g_snap.visible = u.visible;
            g_snap.keys = u.keys;
            g_snap.text = u.text;
            g_snap.last_x = u.last_x;
            g_snap.last_y = u.last_y;
        }
        if (g_quit) platform::quit();
    };
}

std::string sh(const std::string& cmd) { return test_util::run_shell(cmd); }

bool wait_until(const std::function<bool()>& ok, int ms = 5000) { return test_util::eventually(ok, ms); }

struct Geometry {
    int x = -1, y = -1, w = -1, h = -1;
};

Geometry geometry() {
    Geometry g;
    const std::string out = sh("xwininfo -id " + std::to_string(g_xid.load()));
    auto field = [&](const char* name) {
        const size_t at = out.find(name);
        return at == std::string::npos ? -1 : atoi(out.c_str() + at + strlen(name));
    };
    g.x = field("Absolute upper-left X:");
    g.y = field("Absolute upper-left Y:");
    g.w = field("Width:");
    g.h = field("Height:");
    return g;
}

// Counts the window's pixels on screen that are not `rgb`, read from the
// X server (what a user would see), not from the renderer.
// Pixels of the window other than `rgb`, leaving out `skip` when given.
int pixels_not(uint32_t rgb, const SDL_Rect* skip = nullptr) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return -1;
    const Window win = g_xid.load();
    XWindowAttributes at;
    int off = -1;
    if (XGetWindowAttributes(dpy, win, &at)) {
        if (XImage* img = XGetImage(dpy, win, 0, 0, at.width, at.height, AllPlanes, ZPixmap)) {
            off = 0;
            for (int y = 0; y < at.height; ++y)
                for (int x = 0; x < at.width; ++x) {
                    const SDL_Point p{x, y};
                    if (skip && SDL_PointInRect(&p, skip)) continue;
                    if ((XGetPixel(img, x, y) & 0xFFFFFF) != (rgb & 0xFFFFFF)) ++off;
                }
            XDestroyImage(img);
        }
    }
    XCloseDisplay(dpy);
    return off;
}

int log_count(const std::string& needle) {
    int n = 0;
    for (const std::string& l : logger::tail(500))
        if (l.find(needle) != std::string::npos) ++n;
    return n;
}

std::string xdo(const std::string& args) { return sh("xdotool " + args + " 2>&1"); }

// Runs run_gui on this thread while `drive` works the window from another;
// the driver's end (or a failure to see the window) ends the loop.
int run_with(Settings* s, const std::function<void()>& drive) {
    install_hook();
    std::thread driver([&] {
        if (wait_until([] { return g_xid != 0 && snap().bar_views >= 1 && snap().frames > 3; }, 20000)) drive();
        else ADD_FAILURE() << "the window never showed";
        g_quit = true;
    });
    const int rc = run_gui(s);
    driver.join();
    return rc;
}

TEST(Run, CompactBodyMovesTheWindowAndDoubleClicksReachTheInterface) {
    fake::reset();
    auto& u = fake::ui();
    u.compact_ref = true;
    u.body = {60, 20, 300, 92};  // the move cursor shows here
    Settings s;
    s.compact = true;
    s.mini_x = 300;
    s.mini_y = 200;

    const int rc = run_with(&s, [] {
        Geometry g = geometry();
        EXPECT_EQ(g.x, 300);
        EXPECT_EQ(g.y, 200);
        EXPECT_EQ(g.w, 420);
        EXPECT_EQ(g.h, 132);

        // Drag by the body: the program follows the pointer itself.
        xdo("mousemove 500 266 sleep 0.1 mousedown 1 sleep 0.1 mousemove 520 250 sleep 0.05 "
            "mousemove 560 200 sleep 0.05 mousemove 600 150 sleep 0.1 mouseup 1");
        EXPECT_TRUE(wait_until([] {
            const Geometry n = geometry();
            return n.x == 400 && n.y == 84;
        })) << "window at " << geometry().x << "," << geometry().y;
        EXPECT_TRUE(wait_until([] { return snap().ups == 1; }));
        EXPECT_EQ(snap().downs, 1);  // the press reached the interface too

        // A double click on the body reaches the interface and moves nothing.
        xdo("sleep 0.6 click --repeat 2 --delay 80 1");
        EXPECT_TRUE(wait_until([] { return snap().double_clicks == 1; }));
        EXPECT_EQ(snap().downs, 2);  // only the first press of the two
        EXPECT_TRUE(wait_until([] { return snap().ups == 3; }));
        EXPECT_NEAR(snap().last_x, 200, 1);
        EXPECT_NEAR(snap().last_y, 66, 1);
        g = geometry();
        EXPECT_EQ(g.x, 400);
        EXPECT_EQ(g.y, 84);

        // The resize border belongs to the window system: the press does not
        // reach the interface, and the program does not move the window.
        xdo("sleep 0.6 mousemove 405 89 sleep 0.1 mousedown 1 mousemove 450 130 sleep 0.1 mouseup 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(snap().downs, 2);
        g = geometry();
        EXPECT_EQ(g.x, 400);
        EXPECT_EQ(g.y, 84);

        // A press outside the body (arrow cursor) does not drag either.
        xdo("mousemove 420 120 sleep 0.1 mousedown 1 mousemove 470 170 sleep 0.1 mouseup 1");
        EXPECT_TRUE(wait_until([] { return snap().downs == 3; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        g = geometry();
        EXPECT_EQ(g.x, 400);
        EXPECT_EQ(g.y, 84);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(u.persists, 1);
    EXPECT_EQ(platform::g_ctx.win, nullptr);
}

TEST(Run, FullViewLifecycleInputAndSignals) {
    fake::reset();
    auto& u = fake::ui();
    Settings s;
    const int first_frames = log_count("First frame after ");
    const int renderers = log_count("Renderers available: ");

    const int rc = run_with(&s, [&] {
        const std::string xid = std::to_string(g_xid.load());
        EXPECT_EQ(xdo("getwindowname " + xid), "Tessaly\n");
        EXPECT_NE(xdo("search --classname '^tessaly$'").find(xid), std::string::npos);
        Geometry g = geometry();
        EXPECT_EQ(g.w, 960);
        EXPECT_EQ(g.h, 640);
        EXPECT_EQ(g.x, (1920 - 960) / 2);  // the default place: centred
        EXPECT_EQ(g.y, (1080 - 640) / 2);

        // An idle full view composes nothing while the interface keeps
        // running; frames come while something moves and stop after it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const Snapshot i0 = snap();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Snapshot i1 = snap();
        EXPECT_GT(i1.frames, i0.frames);
        EXPECT_EQ(i1.bar_views, i0.bar_views);
        g_animate = true;
        EXPECT_TRUE(wait_until([&] { return snap().bar_views >= i1.bar_views + 5; }));
        g_animate = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const Snapshot i2 = snap();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(snap().bar_views, i2.bar_views);

        // Keys: the interface's own (Shift+Tab as 100 + Tab), the two Ctrl
        // shortcuts, nothing else (F1, Ctrl+X, Alt+S); text arrives as text.
        xdo("mousemove 960 540 sleep 0.2 key Escape Return KP_Enter BackSpace a Tab shift+Tab F1 space Left Right "
            "Up Down Prior Next Home End Delete ctrl+s ctrl+q ctrl+x alt+s type 'ä'");
        // The blank of Space is text too; Ctrl's and Alt's letters (which X
        // delivers as text too) are not.
        EXPECT_TRUE(wait_until([] { return snap().text == "a \xC3\xA4"; })) << snap().text;
        using K = ui::Key;
        auto k = [](K key) { return int(key); };
        EXPECT_EQ(snap().keys, (std::vector<int>{0, 1, 1, 2, k(K::Tab), 100 + k(K::Tab), k(K::Space), k(K::Left),
                                                 k(K::Right), k(K::Up), k(K::Down), k(K::PageUp), k(K::PageDown),
                                                 k(K::Home), k(K::End), k(K::Delete), k(K::Save), k(K::Quit)}));

        // Wheel up is -1, down +1, at the pointer in interface units.
        xdo("click 4");
        EXPECT_TRUE(wait_until([] { return snap().wheels == 1; }));
        EXPECT_EQ(snap().last_wheel, -1);
        xdo("click 5");
        EXPECT_TRUE(wait_until([] { return snap().wheels == 2; }));
        EXPECT_EQ(snap().last_wheel, 1);
        // A right click is not the interface's business.
        xdo("click 3");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(snap().downs, 0);

        // Dragging only the right edge: the width stays, the height follows
        // once the resizing has settled.
        xdo("windowsize " + xid + " 1200 640");
        EXPECT_TRUE(wait_until([] {
            const Geometry n = geometry();
            return n.w == 1200 && n.h == 800;
        })) << geometry().w << "x" << geometry().h;

        // Hidden: the interface keeps running, nothing is presented.
        const int hidden_before = log_count("Window not visible - display paused");
        xdo("windowunmap " + xid);
        EXPECT_TRUE(wait_until([&] { return log_count("Window not visible - display paused") == hidden_before + 1; }));
        Snapshot b;
        EXPECT_TRUE(wait_until([&] {
            const Snapshot a = snap();
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            b = snap();
            return b.frames > a.frames && b.bar_views == a.bar_views;
        })) << "a hidden window keeps presenting, or its interface stopped";
        EXPECT_EQ(b.visible, 0);  // the spectrum is not fed meanwhile

        // A second copy's SIGUSR1 brings it back.
        const int visible_before = log_count("Window visible again");
        const int asked = log_count("Asked to come to the front");
        kill(getpid(), SIGUSR1);
        EXPECT_TRUE(wait_until([&] { return log_count("Asked to come to the front") == asked + 1; }));
        EXPECT_TRUE(wait_until([&] { return log_count("Window visible again") == visible_before + 1; }));
        EXPECT_NE(xdo("search --onlyvisible --classname '^tessaly$'").find(xid), std::string::npos);
        EXPECT_TRUE(wait_until([&] { return snap().bar_views > b.bar_views; }));
        EXPECT_EQ(snap().visible, 1);

        // A lost graphics device: renderer, layers and cache are rebuilt,
        // and the next frame is a full repaint.
        g_animate = true;
        const int resets = log_count("Graphics device reset - recreating the renderer");
        const int paints = snap().base_paints;
        SDL_Event reset;
        SDL_zero(reset);
        reset.type = SDL_RENDER_DEVICE_RESET;
        SDL_PushEvent(&reset);
        EXPECT_TRUE(wait_until([&] {
            return log_count("Graphics device reset - recreating the renderer") == resets + 1;
        }));
        EXPECT_TRUE(wait_until([&] { return snap().base_paints > paints; }));
        EXPECT_EQ(log_count("Renderers available: "), renderers + 2);
        const int views_after = snap().bar_views;
        EXPECT_TRUE(wait_until([&] { return snap().bar_views > views_after + 3; }));

        // SIGTERM ends the loop and runs the whole shutdown.
        kill(getpid(), SIGTERM);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(u.persists, 1);
    EXPECT_EQ(u.logo_paints, 1);  // the window icon
    EXPECT_EQ(log_count("First frame after "), first_frames + 1);
    EXPECT_EQ(log_count("Renderers available: "), renderers + 2);  // one after the reset
    EXPECT_GE(log_count("Video: x11, Renderer "), 1);
}

TEST(Run, AnIdleCompactViewPresentsOnlyWhenSomethingChanges) {
    fake::reset();
    fake::ui().compact_ref = true;
    Settings s;
    s.compact = true;
    const int rc = run_with(&s, [] {
        // The default place of the compact view: 24 px from the bottom-right.
        const Geometry g = geometry();
        EXPECT_EQ(g.x, 1920 - 420 - 24);
        EXPECT_EQ(g.y, 1080 - 132 - 24);
        // Once the start's presents are over, half a second of frames
        // presents nothing.
        Snapshot b;
        EXPECT_TRUE(wait_until([&] {
            const Snapshot a = snap();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            b = snap();
            return b.frames > a.frames && b.bar_views == a.bar_views;
        })) << "an idle compact view keeps presenting";
        g_make_dirty = true;
        EXPECT_TRUE(wait_until([&] { return snap().base_paints > b.base_paints; }));
        EXPECT_TRUE(wait_until([&] { return snap().bar_views > b.bar_views; }));
    });
    EXPECT_EQ(rc, 0);
}

TEST(Run, AResizedIdleCompactWindowShowsAWholeFrame) {
    fake::reset();
    fake::ui().compact_ref = true;
    fake::ui().base = 0xFF3366AA;
    Settings s;
    s.compact = true;
    s.mini_x = 100;  // room to grow: the read-back needs the whole window on screen
    s.mini_y = 100;
    const int rc = run_with(&s, [] {
        EXPECT_TRUE(wait_until([] { return pixels_not(0x3366AA) == 0; })) << pixels_not(0x3366AA);
        const std::string xid = std::to_string(g_xid.load());
        // A corner drag: the window system's size first, the aspect fit
        // 250 ms later; nothing animates in between.
        xdo("windowsize " + xid + " 600 200");
        EXPECT_TRUE(wait_until([] {
            const Geometry g = geometry();
            return g.w == 636 && g.h == 200;
        })) << geometry().w << "x" << geometry().h;
        // Idle, the view presents only once more: that frame must be whole.
        EXPECT_TRUE(wait_until([] { return pixels_not(0x3366AA) == 0; })) << pixels_not(0x3366AA);
    });
    EXPECT_EQ(rc, 0);
}

TEST(Run, FramesThatRedrawOnlyTheMovingPartsKeepTheRestOfTheWindow) {
    fake::reset();
    auto& u = fake::ui();
    u.base = 0xFF3366AA;
    u.bars.bars = {100, 100, 370, 200};
    u.bar_geom = {10, 2, 8, 10, 20};
    for (int b = 0; b < ui::kBarColumns; ++b) u.bar_peak[b] = -1;
    Settings s;
    s.win_x = 100;  // the read-back needs the whole window on screen
    s.win_y = 100;
    const int kept = log_count("The renderer keeps its back buffer");
    const int rc = run_with(&s, [&] {
        // Mesa's software GL on X11: the partial frames are on.
        EXPECT_EQ(log_count("The renderer keeps its back buffer"), kept + 1);
        g_animate = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // A repaint while the bars move: the partial frames after it build
        // on the new picture.
        g_base_rgb = 0xFF884422;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        g_animate = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const SDL_Rect bars{100, 100, 370, 200};
        EXPECT_EQ(pixels_not(0x884422, &bars), 0);
        EXPECT_GT(pixels_not(0x884422), 0);  // the bars are there
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
