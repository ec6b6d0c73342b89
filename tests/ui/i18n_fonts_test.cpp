// Every text of every compiled-in language can be shown with the installed
// fonts: pango finds a glyph for every character, in both weights the
// interface uses.
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <string>

#include "i18n_data.h"

namespace {

TEST(I18nFonts, EveryTextHasAGlyphForEveryCharacter) {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    ASSERT_NE(map, nullptr);
    PangoContext* ctx = pango_font_map_create_context(map);
    PangoLayout* layout = pango_layout_new(ctx);
    for (int weight : {400, 600}) {
        PangoFontDescription* d = pango_font_description_new();
        pango_font_description_set_family(d, "Sans");
        pango_font_description_set_weight(d, PangoWeight(weight));
        pango_font_description_set_absolute_size(d, 13 * PANGO_SCALE);
        pango_layout_set_font_description(layout, d);
        for (const auto& l : i18n_data::LANGS) {
            auto check = [&](const char* what, const char* s) {
                pango_layout_set_text(layout, s, -1);
                EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0)
                    << l.code << " " << what << " (weight " << weight << "): " << s;
            };
            check("name", l.name);
            for (int i = 0; i < i18n_data::kKeyCount; ++i) check(i18n_data::KEYS[i], l.values[i]);
        }
        pango_font_description_free(d);
    }
    g_object_unref(layout);
    g_object_unref(ctx);
}

}  // namespace
