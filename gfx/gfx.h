// gfx — the one place that draws: shapes, gradients, clips, a PNG image and
// text, on a borrowed cairo context.
//
// Colours are words 0xAARRGGBB with straight (not premultiplied) alpha; an
// alpha byte of 0 draws nothing visible. Coordinates and sizes are in the
// context's user space: the caller gives the surface its device scale, this
// module never scales by itself.
//
// Every call is a silent no-op while no context is set, and so is every
// degenerate size (radius <= 0, fewer than two points, empty sweep, empty
// target). Measuring text also works without a context, between init() and
// shutdown().
//
// State: only push_clip/pop_clip, image_png and the text calls save and
// restore the context. The shape calls leave their line width, and the round
// caps (line, polyline, a partial stroke_arc) and round joins (polyline),
// in force on the context for later strokes.
//
// Caches, kept until shutdown(): one pango font description per (size,
// weight), sizes that differ by less than 0.01 sharing one; one decoded image
// per PNG array, keyed by the array's ADDRESS — pass the same array object
// every time, and keep it alive as long as this module.
//
// GUI thread only; nothing here locks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace gfx {

struct Rect {
    float x = 0, y = 0;  // top-left corner
    float w = 0, h = 0;
};

// ---- lifecycle ------------------------------------------------------------

// Creates the measuring context from the default pango-cairo font map.
// False when pango or the font map is unavailable. `unused` is ignored.
bool init(void* unused);
// Frees both caches and the measuring context; forgets (does not destroy)
// the current context.
void shutdown();

// Borrows `cr` (or null) as the drawing target. Set null again before
// destroying it.
void set_context(cairo_t* cr);
bool begin();  // whether a context is set; skip painting when false
void end();    // closes the begin() bracket; no work

// ---- shapes ---------------------------------------------------------------

void fill_rect(const Rect& r, uint32_t color);
// Radius is clamped to half the shorter side (a pill or a circle); <= 0 is a
// sharp rectangle.
void fill_round_rect(const Rect& r, float radius, uint32_t color);
// Strokes the rectangle inset by half the line width, so the stroke stays
// inside `r`.
void stroke_round_rect(const Rect& r, float radius, uint32_t color, float line_width);
void fill_circle(float cx, float cy, float radius, uint32_t color);
void stroke_circle(float cx, float cy, float radius, uint32_t color, float line_width);
void line(float x1, float y1, float x2, float y2, uint32_t color, float line_width);
// `points` holds x0, y0, x1, y1, … for `count` points.
void polyline(const float* points, int count, uint32_t color, float line_width);
void fill_triangle(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t color);
// Degrees, clockwise from 12 o'clock. A sweep of 360 or more is a full ring
// without caps; a shorter one has round ends; an empty sweep draws nothing.
void stroke_arc(float cx, float cy, float radius, float start_deg, float end_deg,
                uint32_t color, float line_width);

// Vertical gradients: `top` at r.y, `bottom` at r.y + r.h.
void fill_rect_vgrad(const Rect& r, uint32_t top, uint32_t bottom);
void fill_round_rect_vgrad(const Rect& r, float radius, uint32_t top, uint32_t bottom);
// Fills the area between the curve through `points` and the line y = base_y,
// with a gradient from the curve's highest point (`top`) to the base
// (`bottom`).
void fill_under(const float* points, int count, float base_y, uint32_t top, uint32_t bottom);

// Saves the context state and intersects the clip with `r`. Every push is
// matched by one pop before the context is handed back; the pop also undoes
// whatever was set in between (source, line width, cap, join).
void push_clip(const Rect& r);
void pop_clip();

// Draws the PNG in `data` stretched to `r` (aspect ratio not kept). Decoded
// once per address; an image that fails to decode is never drawn.
void image_png(const unsigned char* data, size_t len, const Rect& r);

// ---- text -----------------------------------------------------------------
// UTF-8 strings in family "Sans" at absolute sizes (user-space units, not
// affected by the desktop's font scaling); regular is weight 400, bold 600.
//
// Direction: while the interface language reads right to left
// (set_direction), every text with a right-to-left letter in it reads right
// to left as a whole, whatever script it starts with; a text without one (a
// Latin name alone, "+6", "1k", "Hz") reads left to right, unless it holds a
// RIGHT-TO-LEFT MARK (U+200F) to join its neighbours. Names inside a
// sentence keep their own order when the caller isolates them (U+2068 …
// U+2069). Nothing is mirrored, but Left and Right mean the reading start
// and end: in a right-to-left text they swap, for one-line texts and
// paragraphs alike.

enum class Align : int { Left = 0, Center = 1, Right = 2 };  // other values: Left
enum class Cut : int { End = 0, Start = 1 };  // where ellipsize() takes characters away

// One line (a newline shows as a glyph), placed horizontally by `align` and
// at the top of `r` or centred vertically, clipped to `r`; never shortened
// (a text wider than `r` is noted, see watch_overflows).
void text(const Rect& r, const std::string& s, float size, uint32_t color, Align align,
          bool bold, bool center_v);
// Regular weight, wrapped at words (long words between characters) to r.w,
// clipped to `r`. Returns the paragraph's full height, also the part that
// the clip cut off (noted, see watch_overflows); 0 without a context.
float text_wrapped(const Rect& r, const std::string& s, float size, uint32_t color,
                   Align align);

// Measurements, in whole pixels of user space; 0 for "" or before init().
float text_width(const std::string& s, float size, bool bold);  // one line
float wrapped_height(const std::string& s, float size, float wrap_width);  // regular
// Bytes of the longest leading part of `s` whose one-line regular width is
// <= max_width; always ends on a character boundary. For left-to-right
// texts (a leading part of a right-to-left one is not a visual piece).
size_t fit_chars(const std::string& s, float size, float max_width);
// `s` as it fits one line of max_width: unchanged when it fits (or for a
// max_width <= 0), else with "…" where pango cut whole characters away, at
// the end or the start; at worst "…" alone. One layout, whatever the length.
std::string ellipsize(const std::string& s, float size, float max_width, bool bold,
                      Cut where = Cut::End);

// The base direction of the texts: true while the interface language reads
// right to left. Applies to every later layout; may be called before init().
void set_direction(bool rtl);
// Whether `s` is laid out right to left (see Direction above).
bool reads_rtl(const std::string& s);

// The language of the interface texts as a tag ("de", "zh-CN", "ja"), or ""
// for the locale's. Pango picks glyph forms and fallback fonts by it, so Han
// characters come out in Chinese or Japanese forms as the language wants.
// Applies to the measuring context and to every later layout; may be called
// before init().
void set_language(const std::string& tag);

// ---- diagnostics ------------------------------------------------------------

// A text that did not fit its place: drawn wider (one line) or taller
// (paragraph) than its rectangle, or shortened where it had to stay whole.
struct Overflow {
    std::string text;
    float need = 0, room = 0;  // width of a line, height of a paragraph
};
// While `into` is set, every overflow is appended to it (tests lay out every
// text this way); null stops. Callers note their own cuts with note_overflow.
void watch_overflows(std::vector<Overflow>* into);
void note_overflow(const std::string& text, float need, float room);

size_t cached_fonts();   // font descriptions held
size_t cached_images();  // PNG arrays decoded (successfully or not)

}  // namespace gfx
