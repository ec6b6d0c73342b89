/*
 * Starts the program under test, drives its window and reads back what it shows. Window queries,
 * pixel grabs and the close request go through Xlib on one shared display connection, while
 * pointer and keyboard input goes through xdotool run from the shell. Program::start spawns the
 * binary and hands back the window id that the input and x11 functions take; end or wait_end then
 * collects the exit status. Failures come back as 0, false, -1 or an empty result rather than as a
 * test failure, so the caller has to check.
 */
#include "gui_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tsly_test {

namespace {

// One connection for the whole test process, opened at the first call and left open. A failed open
// is remembered too, so later calls keep giving null.
Display* dpy() {
    static Display* d = XOpenDisplay(nullptr);
    return d;
}

// Rounds to whole pixels for xdotool's command line, so 199.6 becomes "200".
std::string num(double v) {
    char b[32];
    snprintf(b, sizeof b, "%ld", std::lround(v));
    return b;
}

std::string xdo(const std::string& args) { return sh("xdotool " + args + " 2>/dev/null"); }

}  // namespace

// Sum of the three channel differences: 0x102030 against 0x112233 gives 1 + 2 + 3 = 6.
int color_distance(uint32_t a, uint32_t b) {
    return std::abs(red(a) - red(b)) + std::abs(green(a) - green(b)) + std::abs(blue(a) - blue(b));
}

bool Shot::save_png(const std::string& path) const {
    if (w <= 0 || h <= 0) return false;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<uint32_t*>(data + (size_t)y * stride)[x] = at(x, y) | 0xFF000000u;
    // The pixels were written behind cairo's back, so it has to be told before it reads the
    // surface again.
    cairo_surface_mark_dirty(s);
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

namespace x11 {

// Polls for up to ms milliseconds, since the window appears some time after the process starts,
// and gives 0 if none came. The title has to match exactly, including the newline xdotool prints
// after it.
unsigned long window_of(pid_t pid, int ms) {
    unsigned long found = 0;
    eventually([&] {
        std::istringstream in(xdo("search --onlyvisible --pid " + std::to_string(pid)));
        unsigned long w = 0;
        while (in >> w) {
            // SDL may keep helper windows; the one that shows is the title's.
            if (xdo("getwindowname " + std::to_string(w)) == "Tessaly\n") {
                found = w;
                return true;
            }
        }
        return false;
    }, ms);
    return found;
}

Geometry geometry(unsigned long win) {
    Geometry g;
    Display* d = dpy();
    if (!d) return g;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, win, &a)) return g;
    Window child;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame. Translating the window's own corner to the root gives screen coordinates.
    XTranslateCoordinates(d, win, DefaultRootWindow(d), 0, 0, &g.x, &g.y, &child);
    g.w = a.width;
    g.h = a.height;
    return g;
}

bool viewable(unsigned long win) {
    Display* d = dpy();
    XWindowAttributes a;
    return d && XGetWindowAttributes(d, win, &a) && a.map_state == IsViewable;
}

Shot grab(unsigned long win) {
    Shot s;
    Display* d = dpy();
    if (!d) return s;
    XSync(d, False);
    const Geometry g = geometry(win);
    if (g.w <= 0 || g.h <= 0) return s;
    XImage* img = XGetImage(d, win, 0, 0, (unsigned)g.w, (unsigned)g.h, AllPlanes, ZPixmap);
    if (!img) return s;
    s.w = g.w;
    s.h = g.h;
    s.px.resize((size_t)g.w * (size_t)g.h);
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) s.px[(size_t)y * g.w + x] = (uint32_t)XGetPixel(img, x, y) & 0xFFFFFFu;
    XDestroyImage(img);
    return s;
}

void request_close(unsigned long win) {
    Display* d = dpy();
    if (!d) return;
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the message to the client that created the
    // window.
    XSendEvent(d, win, False, NoEventMask, &ev);
    // No reply is awaited here, so without the flush the event could stay in Xlib's buffer.
    XFlush(d);
}

void prepare() {
    if (Display* d = dpy()) {
        // False creates the atom if the server lacks it, whereas borderless() only looks it up.
        // The atom lasts as long as the server does not reset, which the open connection prevents.
        XInternAtom(d, "_MOTIF_WM_HINTS", False);
        XSync(d, False);
    }
}

std::string wm_class(unsigned long win) {
    std::string out;
    Display* d = dpy();
    XClassHint hint = {};
    if (d && XGetClassHint(d, win, &hint)) {
        if (hint.res_class) out = hint.res_class;
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return out;
}

bool borderless(unsigned long win) {
    Display* d = dpy();
    if (!d) return false;
    const Atom hints = XInternAtom(d, "_MOTIF_WM_HINTS", True);
    if (hints == None) return false;
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool result = false;
    if (XGetWindowProperty(d, win, hints, 0, 5, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
            Success &&
        data && n >= 3) {
        // Xlib returns 32-bit format properties as an array of long, even where long has 64 bits.
        const long* v = reinterpret_cast<const long*>(data);
        result = (v[0] & 2) && v[2] == 0;  // decorations field given and empty
    }
    if (data) XFree(data);
    return result;
}

}  // namespace x11

void move_to(unsigned long win, double x, double y) {
    xdo("mousemove --window " + std::to_string(win) + " " + num(x) + " " + num(y));
}

// Buttons 4 and 5 are the wheel. A repeat of 2 comes 80 ms apart, as a double click.
void click(unsigned long win, double x, double y, int button, int repeat) {
    move_to(win, x, y);
    usleep(60000);
    xdo("click --repeat " + std::to_string(repeat) + " --delay 80 " + std::to_string(button));
    usleep(60000);
}

void drag(unsigned long win, double x0, double y0, double x1, double y1) {
    // Screen coordinates fixed at the press: a window that follows the
    // pointer (the compact strip) would otherwise move the target along.
    const Geometry g = x11::geometry(win);
    auto to = [&](double x, double y) { xdo("mousemove " + num(g.x + x) + " " + num(g.y + y)); };
    to(x0, y0);
    usleep(60000);
    xdo("mousedown 1");
    const int steps = 12;
    for (int i = 1; i <= steps; ++i) {
        usleep(25000);
        // Evenly spaced points, ending exactly on the target: from x 200 to 100, step 3 of 12 is
        // at 175.
        to(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
    }
    usleep(60000);
    xdo("mouseup 1");
    usleep(60000);
}

void type_text(unsigned long win, const std::string& text) {
    (void)win;
    // Single quotes keep the shell from touching the text; a quote inside closes, escapes and
    // reopens, so it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    xdo("type --delay 30 -- " + quoted);
}

void key(unsigned long win, const std::string& keysym) {
    (void)win;
    // Unquoted, so "Tab Tab" sends two keys. They go to whichever window has the focus.
    xdo("key " + keysym);
}

Program::Program(const std::string& root) : root_(root), cfg_(root + "/cfg/Tessaly") {}

Program::~Program() {
    if (proc_.pid > 0) finish(proc_, SIGKILL, 2000);
}

// Returns 0 at once for a headless run, otherwise after waiting up to 8 seconds for the window.
// The previous run must have been collected first, because proc_ is overwritten.
unsigned long Program::start(std::vector<std::string> args,
                             std::vector<std::pair<std::string, std::string>> env) {
    const bool headless = std::find(args.begin(), args.end(), "--headless") != args.end();
    args.insert(args.begin(), TESSALY_BIN);
    env.insert(env.begin(), {"XDG_CONFIG_HOME", root_ + "/cfg"});
    env.insert(env.begin(), {"VLRA_LANG", "en"});
    x11::prepare();
    proc_ = spawn(args, false, false, env);
    win_ = headless ? 0 : x11::window_of(proc_.pid, 8000);
    return win_;
}

int Program::end(int sig, int ms) {
    if (proc_.pid <= 0) return -1;
    kill(proc_.pid, sig);
    return wait_end(ms);
}

// Gives the raw wait status, to be read with WIFEXITED and the like. On a timeout it returns -1
// and keeps the process, so the destructor can still kill it; on success it forgets the pid, and a
// second call returns -1.
int Program::wait_end(int ms) {
    if (proc_.pid <= 0) return -1;
    int st = 0;
    if (!exited(proc_.pid, ms, &st)) return -1;
    proc_ = Proc{};
    win_ = 0;
    return st;
}

std::string Program::log() const { return test_util::read_file(cfg_ + "/Tessaly.log"); }
bool Program::log_has(const std::string& s) const { return log().find(s) != std::string::npos; }

}  // namespace tsly_test
