// The whole program with its window, for the tests that run under
// scripts/with-server and scripts/with-x: the program in a private
// configuration folder, its window found on the private X server, the
// pointer and keys driven with xdotool, and the window's pixels read back.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../audio/server_support.h"

namespace tsly_test {

struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
};

// What the X server shows of a window, 0xAARRGGBB per pixel.
struct Shot {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[(size_t)y * (size_t)w + (size_t)x]; }
    bool save_png(const std::string& path) const;
};

// Channels of a pixel and a distance between two.
inline int red(uint32_t c) { return (int)((c >> 16) & 0xFF); }
inline int green(uint32_t c) { return (int)((c >> 8) & 0xFF); }
inline int blue(uint32_t c) { return (int)(c & 0xFF); }
int color_distance(uint32_t a, uint32_t b);

// X server access (DISPLAY of scripts/with-x).
namespace x11 {
unsigned long window_of(pid_t pid, int ms);  // 0 when none appears in time
Geometry geometry(unsigned long win);       // position on the screen, size
bool viewable(unsigned long win);
Shot grab(unsigned long win);
// A window manager's close button: WM_DELETE_WINDOW to the window.
void request_close(unsigned long win);
// Whether the window asks not to be decorated (_MOTIF_WM_HINTS). SDL sets
// the hint only when the atom exists, which a window manager would have
// made: call prepare() before the program starts.
bool borderless(unsigned long win);
void prepare();
std::string wm_class(unsigned long win);  // res_class of WM_CLASS
}  // namespace x11

// xdotool, with coordinates relative to the window.
void move_to(unsigned long win, double x, double y);
void click(unsigned long win, double x, double y, int button = 1, int repeat = 1);
void drag(unsigned long win, double x0, double y0, double x1, double y1);
void type_text(unsigned long win, const std::string& text);
void key(unsigned long win, const std::string& keysym);

// The program in its own configuration folder (XDG_CONFIG_HOME), English
// texts, against the server and X server the harness started.
class Program {
public:
    explicit Program(const std::string& root);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Starts it and waits for its window (0 when none came; at once with
    // --headless).
    unsigned long start(std::vector<std::string> args = {},
                        std::vector<std::pair<std::string, std::string>> env = {});
    // Ends it with `sig`; returns the exit status (as waitpid) or -1.
    int end(int sig = SIGTERM, int ms = 8000);
    // Waits for it to end by itself.
    int wait_end(int ms);
    pid_t pid() const { return proc_.pid; }
    unsigned long window() const { return win_; }
    std::string cfg() const { return cfg_; }
    std::string log() const;
    bool log_has(const std::string& s) const;

private:
    std::string root_, cfg_;
    Proc proc_;
    unsigned long win_ = 0;
};

}  // namespace tsly_test
