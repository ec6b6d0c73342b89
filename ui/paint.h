// Painting pieces shared by the view files (layout.cpp, full_view.cpp,
// compact_view.cpp, overlay.cpp) and the modal views (panel.cpp,
// popup.cpp, crash_note.cpp). Internal to ui/, like state.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "gfx/gfx.h"

namespace ui {

// The logo PNG, compiled in from ui/logo.png (generated logo_data.cpp).
// gfx caches the decoded image by this array's address.
extern const unsigned char kLogoPng[];
extern const size_t kLogoPngSize;

// Centre of a device pixel near v (interface units), so that 1-unit lines
// land on whole pixels instead of smearing over two.
float pixel_center(float v);

// A modal view's card over a W × H view: the view dimmed with the scrim,
// then the card (radius 12) with its shadow 6 units below, the panel
// gradient, the outline and the light line along its top edge. The settings
// panel, the save dialog and the crash note all stand on it.
void paint_modal_card(float W, float H, const gfx::Rect& card);

// The power symbol (an open ring and a bar), centred on (cx, cy).
void power_icon(float cx, float cy, uint32_t color);
// The mute button of both views: red while muted (with a cross), a field
// otherwise; the loudspeaker follows the pointer.
void paint_mute(const gfx::Rect& r, bool hover);
// Four corner marks around (cx, cy): pointing inwards (to the compact view)
// or outwards (back to the full view).
void corner_marks(float cx, float cy, bool inward, uint32_t color);

// The device selector's text: the followed or chosen output, as words
// ("System default  ·  ") and the device's name, or the two joined; and its
// fit to a selector of width w: only the name is cut (the kept part fits
// w - 54, then "…"), isolated so it keeps its order in either direction.
void device_parts(std::string* words, std::string* name);
std::string device_text();
std::string fit_device(const std::string& words, const std::string& name, float selector_w);

}  // namespace ui
