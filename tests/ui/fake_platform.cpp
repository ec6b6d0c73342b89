// Defines every platform:: call the interface makes, so the window module's
// own definitions are not linked into the interface tests.
#include "fake_platform.h"

#include "window/window.h"

namespace fake {
Platform g;
}

namespace platform {

uint64_t ticks_ms() { return fake::g.now; }

void set_compact(bool compact, bool on_top) { fake::g.modes.push_back({compact, on_top}); }

void window_pos(int* x, int* y) {
    if (!fake::g.window) return;
    *x = fake::g.x;
    *y = fake::g.y;
}

void window_size(int* w, int* h) {
    if (!fake::g.window) return;
    *w = fake::g.w;
    *h = fake::g.h;
}

void resize_window(int w, int h, int min_w, int min_h) {
    fake::g.resizes.push_back({w, h, min_w, min_h});
    if (fake::g.window) fake::g.w = w, fake::g.h = h;
}

void quit() { ++fake::g.quits; }
void open_uri(const std::string& uri) { fake::g.uris.push_back(uri); }

}  // namespace platform
