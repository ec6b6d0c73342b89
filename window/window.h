// window — the SDL window, its frame loop and the desktop services the rest
// of the program may use without knowing SDL.
//
// run_gui() opens the one window (X11 preferred), draws the interface of
// ui.h into two cairo layers and composes every frame from them and from
// cached textures of the moving parts, feeds SDL's events to the interface,
// and returns when the user closes the window, platform::quit() is called or
// SIGTERM/SIGINT arrives. SIGUSR1 brings the window to the front.
//
// Only this module includes SDL. Everything here belongs to the main
// thread; the window services do nothing (and leave out-parameters as they
// are) while no window exists.
#pragma once
#include <cstdint>
#include <string>

struct Settings;

// Runs the window to the end. 0 after a normal end, 1 when no window can be
// brought up (no display, no renderer, no cairo/pango). The caller keeps
// `settings` alive and saves it afterwards.
int run_gui(Settings* settings);

namespace platform {

// Monotonic milliseconds; keeps counting past SDL's 32-bit wrap.
uint64_t ticks_ms();

void set_compact(bool compact, bool on_top);  // switch the window's mode
// The window's top-left corner on the screen, its frame included (the point
// set_compact() and the next start place it at).
void window_pos(int* x, int* y);
void window_size(int* w, int* h);
// Sets the minimum size, then the size; forces a full repaint.
void resize_window(int w, int h, int min_w, int min_h);
void quit();              // the frame loop ends at its next check
bool compact_framed();    // false: the compact view has no system frame
// Opens an address (https:, mailto:, file:) in the desktop's handler without
// waiting for it.
void open_uri(const std::string& uri);

}  // namespace platform
