// The window module's shared state and its pure, testable pieces. Not part of
// the module's interface (that is window.h): only window/*.cpp and the window
// tests include this.
//
// Who owns what:
//   loop.cpp      run_gui, the renderer, signals, the context record
//   layers.cpp    the two cairo layers, the texture cache and the pixel
//                 scale
//   frame.cpp     what a frame draws and whether it goes out: compose(),
//                 the batches, the partial frames, the title's clock
//   events.cpp    event dispatch, cursors, window modes, placement, hit
//                 testing and the size keeping
//   platform.cpp  the clock, the run-time SDL symbols and the platform::
//                 services
#pragma once
#include <SDL.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/ui.h"

struct Settings;
typedef struct _cairo_surface cairo_surface_t;

namespace platform {

// ---- the window's context (main thread) ----------------------------------------

// One full-window cairo layer and the streaming texture it is uploaded to.
struct Layer {
    cairo_surface_t* surface = nullptr;
    SDL_Texture* texture = nullptr;
    int w = 0, h = 0;  // device pixels
    bool valid = false;
    // The overlay's painted part (device pixels): only it is uploaded and
    // copied into frames; the rest is transparent.
    SDL_Rect ink{0, 0, 0, 0};
    unsigned serial = 0;  // counts the repaints
};

// The program's own move of the compact window by its body: the pointer's
// global position and the window's position when the left button went
// down, and the position last set. Screen coordinates, because the window
// moves under the pointer.
struct Move {
    bool active = false;
    int mouse_x = 0, mouse_y = 0;
    int win_x = 0, win_y = 0;
    int set_x = 0, set_y = 0;
};

// Where the pointer really is in the window after a move, until the next
// motion event: SDL keeps the position from before the window moved, and
// the clicks and wheel turns it reports carry that.
struct PointerFix {
    bool valid = false;
    int x = 0, y = 0;
};

// The moving parts of one frame, as composed over the base layer: two equal
// records give the same picture.
struct FrameParts {
    ui::BarView bars;
    ui::SegGeom bar_geom, meter_geom;
    int bar_lit[ui::kBarColumns] = {}, bar_peak[ui::kBarColumns] = {};
    int meter_lit[ui::kMeterColumns] = {}, meter_peak[ui::kMeterColumns] = {};
    ui::TitleView title;
    std::vector<uint32_t> tints;  // per title glyph
};

// Partial frames: on a renderer whose back buffer keeps the last frame, a
// frame whose moving parts changed redraws only the rows of the columns
// that changed and the title, or their whole box when the layout moved; the
// rest of the buffer already shows the base, the strips and the overlay.
// On a software GL every pixel drawn costs, and a whole box (the title to
// the meters) cost more than the rest of a frame together. The buffer is
// trusted only after a full frame presented at the size of the present
// before it (a software GL renews its buffer at the first present after a
// new size).
struct Kept {
    bool keeps = false;  // the renderer keeps its back buffer
    bool good = false;   // the back buffer holds the last presented frame
    int w = 0, h = 0;    // output size at the last present
};

// The base with the unlit strips of bars and meters already on it, for the
// renderers that batch (the GL ones): a frame copies it where it would copy
// the base and blend both strips. A second one has the glass on it as well,
// so that a frame lays the glass only over the columns' copies. They are
// drawn by the same copies into textures of the frame's format, so their
// pixels are those the frame would have, and made again after every repaint
// of the base.
struct Backdrop {
    SDL_Texture* tex = nullptr;     // base and unlit strips
    SDL_Texture* glassy = nullptr;  // and the glass over them
    int w = 0, h = 0;
    unsigned serial = 0;  // the base repaint it was made from
    ui::BarView bars;     // the areas and the view it was made for
    bool valid = false;
};

// What one frame leaves for the next (frame.cpp).
struct FrameState {
    // Copies from one texture go out together as one SDL_RenderGeometry
    // (every renderer but software), else one SDL_RenderCopy each.
    bool geometry = false;
    Kept kept;
    Backdrop backdrop;
    FrameParts shown;  // the moving parts the last presented frame shows
};

// Everything one run of the window holds, in one record: run_gui starts
// from a fresh one, and a test can too. The SDL objects in it (window,
// renderer, the layers' textures, the cached and backdrop textures,
// cursors) are released by their own calls (close_window, release_layer,
// clear_cache, free_cursors) before the record is dropped. Every texture
// belongs to the renderer, so those calls come before SDL_DestroyRenderer
// (close_window, and rebuild_renderer after a lost device); once the
// renderer is gone its textures are too, and only dropping the record is
// left.
// The comments name the source file that writes each part.
struct Context {
    // The run (loop.cpp).
    SDL_Window* win = nullptr;     // null before creation and after shutdown
    SDL_Renderer* ren = nullptr;   // replaced after a device reset
    Settings* settings = nullptr;  // the caller's, borrowed for the run
    bool running = true;           // the frame loop runs while true
    bool gpu_lost = false;         // a render-device reset waits to be handled

    // The layers and the pixel scale (layers.cpp).
    Layer base;                       // opaque, drawn first
    Layer over;                       // transparent, drawn last
    double scale = 1.0;               // device pixels per window coordinate
    ui::View view{1.0f, 0.0f, 0.0f};  // window size in interface units
    double k = 1.0;                   // device pixels per interface unit
    // Blend mode of every transparent texture (frame.cpp decides it). When
    // the renderer refuses the premultiplied "over" mode, premul_native is
    // false, premul is plain SDL_BLENDMODE_BLEND and transparent pixels are
    // uploaded un-premultiplied.
    SDL_BlendMode premul = SDL_BLENDMODE_BLEND;
    bool premul_native = false;
    double title_seconds = 0;  // the title colours' clock in seconds (loop.cpp sets it)
    // Element textures by key, owned; clear_cache frees them and the
    // backdrop (layers.cpp).
    std::map<std::string, SDL_Texture*> cache;
    FrameState frame;  // frame.cpp

    // Size keeping (events.cpp): the reference size whose aspect ratio is
    // kept, the size last seen or set, and when the delayed fit runs (0 =
    // never).
    int aspect_w = 0, aspect_h = 0;
    int size_w = 0, size_h = 0;
    uint64_t aspect_due = 0;

    // Pointer, keys and cursors (events.cpp).
    SDL_Cursor* cursors[4] = {};         // by interface kind: arrow, hand, move, hand (dragging)
    SDL_Cursor* resize_cursors[4] = {};  // border: NWSE, NESW, WE, NS
    int cursor_current = -1;             // interface kind last set
    int cursor_forced = -1;              // border cursor showing, or -1
    Move move;
    PointerFix fix;
    SDL_Keysym text_key{};  // the key press whose text may come next
    // Where the program can place its window (X11), it moves the compact
    // window itself; elsewhere (Wayland) only the compositor can, through
    // the hit test.
    bool self_move = true;
};
extern Context g_ctx;  // loop.cpp

// ---- loop.cpp -------------------------------------------------------------------

// A renderer for g_ctx.win (accelerated with vsync, else software), logged, with
// its blend mode decided and its description handed to the crash reports.
SDL_Renderer* create_renderer();

// ---- layers.cpp ----------------------------------------------------------------

void update_scale();
void layer_size(Layer& layer, int w, int h, bool opaque);
void release_layer(Layer& layer);
// Both layers from ui::draw_base / ui::draw_overlay; true when the output
// size was new to them.
bool repaint_layers();
void clear_cache();
size_t cache_entries();
bool cache_has(const std::string& key);
void copy_part(SDL_Texture* t, float sx, float sy, float w, float h, float dx, float dy);
std::string key(const char* name, float w, float h, int variant, int flag);
// The cached texture of one element (logical w × h), painted by `paint` on
// a miss. Null when the texture cannot be created; the element is tried
// again next frame.
SDL_Texture* element(const std::string& key, float w, float h, const std::function<void()>& paint);

// ---- frame.cpp ------------------------------------------------------------------

// For a new renderer: picks g_ctx.premul by probing a texture, whether the
// segment copies go out batched as geometry (every renderer but software)
// and whether frames may redraw only their moving parts (keeps_back_buffer).
void decide_drawing(SDL_Renderer* ren);
// Frees the texture frames start from (clear_cache does, before a renderer
// goes).
void release_backdrop();
void draw_frame();  // the whole frame on the render target, not presented
void compose();     // draw_frame() and present
// Presents a frame only when its moving parts (segments, title tints) differ
// from the last presented one and, over a kept back buffer, would look
// different as well; true when it did.
bool compose_if_changed();

// ---- events.cpp ------------------------------------------------------------------

void handle(const SDL_Event& e);
void apply_mode(bool compact, bool on_top);
void place(int x, int y, int w, int h);
SDL_HitTestResult on_hit_test(SDL_Window* win, const SDL_Point* pt, void* data);
void x11_aspect_hint(int w, int h);
// Frame-loop step after ui::on_frame: follows the reference size and runs
// the delayed aspect fit when it is due.
void keep_size(uint64_t now);
void create_cursors();
void free_cursors();
// The program's own move of the compact window: whether one runs, and one
// step of it. The loop steps it every pass, because SDL reports no motion
// while the window keeps exactly under the moving pointer.
bool window_moving();
void follow_move();

// ---- platform.cpp -----------------------------------------------------------------

namespace compat {
void* sdl_symbol(const char* name);  // from libSDL2-2.0.so.0, or null
}
// SDL_SetWindowAlwaysOnTop when the running SDL has it; else nothing.
void set_always_on_top(bool on);

// ---- pure pieces ---------------------------------------------------------------------

struct Size {
    int w = 0, h = 0;
};

// The 10-pixel resize border of the borderless compact window; its corner
// zones reach 18 pixels along each edge.
enum class Border { none, top_left, top_right, bottom_left, bottom_right, top, bottom, left, right };
Border border_at(int x, int y, int w, int h);
// SDL's answer for a point, `cursor_kind` being the interface's cursor
// there. Where the program moves the window itself (`self_move`, X11) the
// body answers NORMAL: X11 SDL would start the window manager's move there
// and swallow the press, so no double click would arrive and, without a
// window manager, nothing would move. Elsewhere the move cursor's area is
// DRAGGABLE.
SDL_HitTestResult hit_test_at(bool compact, int x, int y, int w, int h, int cursor_kind, bool self_move);
// Index into the border cursors (0 NWSE, 1 NESW, 2 WE, 3 NS); -1 for none.
int border_cursor(Border b);
// Whether the text a key press typed (with `mod` held, on the key `sym`) is
// typing for the interface. With Ctrl, the system key or Alt held a press is
// a shortcut (the desktop's, another program's) and its text is dropped,
// as its key is; the right Alt is AltGr on most layouts, so its text counts
// unless it is the key's own letter.
bool typed_text(Uint16 mod, SDL_Keycode sym, const char* text);
// Whether a left press starts the program's own window move.
bool starts_move(bool compact, int clicks, int cursor_kind);

// apply_mode's size (ui::view_size's table): the remembered one when at
// least the view's minimum, else the view's own size, limited to the
// usable area (null: no limit) and brought to the reference aspect ratio.
Size mode_size(bool compact, bool collapsed, int remembered_w, int remembered_h,
               const SDL_Rect* usable);
// Centred when at least 600 wide, else 24 pixels from the bottom-right.
SDL_Point default_position(const SDL_Rect& usable0, int w, int h);
// The remembered (x, y) when its title point lies on one of the displays'
// usable areas, else the default position on display 0.
SDL_Point placement(int x, int y, int w, int h, const std::vector<SDL_Rect>& usable_all,
                    const SDL_Rect& usable0);
// The delayed aspect fit: the size `now` brought back to the ratio of
// `ref`, following the direction that changed more since `last`, at least
// `min` and at most `bounds` (null: none).
Size aspect_fit(Size now, Size last, Size ref, Size min, const SDL_Rect* bounds);

// Extends SDL's 32-bit millisecond counter.
struct TickClock {
    uint32_t last = 0;
    uint64_t high = 0;
    uint64_t advance(uint32_t reading);
};

std::string format_key(const char* name, float w, float h, int variant, int flag, bool dark, double k);
bool scale_changed(double old_k, double new_k);  // by more than 0.0001

struct CopyRects {
    SDL_Rect src, dst;
};
// copy_part's device rectangles; false when there is nothing to copy.
bool copy_rects(float sx, float sy, float w, float h, float dx, float dy, double k, CopyRects* out);

// One strip of a bar or meter column, in the element texture's logical
// coordinates: `variant` 1 lit, 2 peak-hold.
struct SegCopy {
    int variant;
    float sx, sy, w, h;
};
// The copies over the unlit strip for one column; returns how many (0..3).
int column_copies(int lit, int peak, int rows, float pitch, float column_x, float column_w,
                  float area_h, SegCopy out[3]);

// One of those copies in device pixels.
struct ColumnCopy {
    int variant;
    CopyRects r;
};
// The copies of column `b` of an area whose corner is at (area_x, area_y),
// as a frame draws them; returns how many (0..3).
int column_rects(const ui::SegGeom& g, float area_x, float area_y, float area_h, int b, int lit, int peak,
                 double k, ColumnCopy out[3]);
// The band of one column (device pixels) a frame over the last one must
// draw again when the column's copies go from `was` to `now`: the rows where
// the copies over a pixel (their looks and source offsets, in drawing order)
// differ, or whether the glass is laid again over them (`glass`: where the
// glass lies, empty when it does not). A copy reaching past its texture
// (`tex_w` × `tex_h`) is stretched and cannot be cut, so then the band holds
// every copy of both. Empty when the column looks the same.
SDL_Rect column_change(const ColumnCopy* was, int n_was, const ColumnCopy* now, int n_now, const SDL_Rect& glass,
                       int tex_w, int tex_h);

// The smallest rectangle holding both; an empty one (no width or height)
// adds nothing.
SDL_Rect unite(const SDL_Rect& a, const SDL_Rect& b);

// cairo's premultiplied ARGB32 to straight alpha, in place.
void unpremultiply(unsigned char* pixels, int w, int h, int stride);

// The smallest rectangle holding every pixel whose alpha is not 0 (ARGB32);
// empty (0 × 0) when there is none.
SDL_Rect ink_box(const unsigned char* pixels, int w, int h, int stride);

bool same_parts(const FrameParts& a, const FrameParts& b);
// The same areas, segment geometry and title, whatever the segments' states
// and the title's colours.
bool same_layout(const FrameParts& a, const FrameParts& b);
// Whether a present leaves the back buffer holding the frame it showed, so
// that the next frame may redraw only where something moves. True only for
// Mesa's software rasterisers on X11, which copy the back buffer to the
// window at a present; `video` is SDL's video driver, `gl_renderer` the
// GL_RENDERER string (null when not OpenGL).
bool keeps_back_buffer(const char* video, const char* gl_renderer);
// The device-pixel rectangle that holds every moving part of a frame;
// empty when nothing moves there.
SDL_Rect moving_box(const FrameParts& p, double k);

// What one visible pass of the frame loop draws.
enum class FrameStep {
    none,        // nothing: the window shows what it should
    repaint,     // both layers anew, then a frame
    present,     // a frame even when it looks like the last one
    if_changed,  // a frame only when the moving parts changed
};
// `repaint`: the interface is dirty or the base layer invalid; `settle`: a
// frame is owed after a new size; `moving`: something moved at this pass or
// the one before (the pass after motion ends shows where it came to rest).
FrameStep frame_step(bool repaint, bool settle, bool moving);

// The title's clock: it runs while `moving` and stands still otherwise,
// going on from where it stood, so that an idle window presents nothing and
// the colours never jump.
struct PausableClock {
    uint64_t offset = 0;      // time spent standing
    uint64_t stopped_at = 0;  // when it stopped (valid while !running)
    bool running = false;
    uint64_t read(uint64_t now, bool moving);
};

}  // namespace platform
