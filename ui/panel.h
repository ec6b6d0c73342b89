// Internal pieces of the settings panel (panel.cpp) that its tests look at.
#pragma once
#include <string>

#include "gfx/gfx.h"

namespace ui {

// The card of the settings panel in a W × H view.
gfx::Rect settings_card(float W, float H);

// How the about column fits the card of a W × H view in the current
// language: the size step used (0 = the roomiest) and whether the
// disclaimer had to be shortened (only a very short card needs that).
struct AboutFit {
    int step = 0;
    bool shortened = false;
};
AboutFit about_fit(float W, float H);

// The language selector's text: the native name of the `language` setting,
// or "language_auto" for "auto" and codes no language has.
std::string language_label();

}  // namespace ui
