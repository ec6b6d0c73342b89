// A correction file dropped on the window becomes the selected user preset,
// and the sliders glide to it. A file that cannot be used shows a short note
// over the spectrum instead.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "store/logger.h"
#include "store/preset_import.h"
#include "ui/i18n.h"
#include "ui/state.h"
#include "ui/theme.h"
#include "window/window.h"

namespace ui {

namespace {

constexpr uint64_t kDropNoteMs = 4000;

void show_drop_note(const char* key) {
    g_ui.drop_key = key;
    g_ui.drop_until = platform::ticks_ms() + kDropNoteMs;
    mark_dirty();
}

// A path as one log line: control characters would split or garble it.
std::string loggable(std::string path) {
    for (char& c : path)
        if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
    return path;
}

}  // namespace

void on_drop_file(const std::string& path) {
    if (!g_ui.settings) return;
    const settings::Import imp = settings::read_correction(path);
    if (imp.status != settings::ImportStatus::ok) {
        const std::string why = settings::import_problem(imp, loggable(path), false, std::strerror(imp.error));
        logger::warn("Dropped file not imported: " + why);
        show_drop_note("import_unusable");
        return;
    }
    // Stored and selected; the sliders glide there from where they are.
    const settings::AddResult r = settings::store_user_preset(*g_ui.settings, imp.name, imp.fit.curve);
    if (r == settings::AddResult::full) {
        logger::warn("Dropped file not imported: already 100 user presets");
        show_drop_note("preset_full");
        return;
    }
    close_popup();
    g_ui.drop_key = nullptr;
    start_glide(imp.fit.curve);
    schedule_save();
    mark_dirty();
    char rms[32];
    snprintf(rms, sizeof rms, "%.2f", imp.fit.rms_db);
    logger::info("Imported preset \"" + imp.name + "\" from " + loggable(path) + " (RMS " + rms + " dB)");
}

bool drop_note_tick(uint64_t now) {
    if (!g_ui.drop_key || now < g_ui.drop_until) return false;
    g_ui.drop_key = nullptr;
    return true;
}

bool drop_note_shown() { return g_ui.drop_key != nullptr; }

void paint_drop_note(const gfx::Rect& area) {
    if (!g_ui.drop_key || area.w <= 0 || area.h <= 0) return;
    const theme::Colors& c = theme::colors();
    const std::string text = i18n::T(g_ui.drop_key);
    const float w = std::min(gfx::text_width(text, 14, false) + 40, area.w - 40);
    const float h = gfx::wrapped_height(text, 14, w - 32) + 18;
    if (h > area.h) gfx::note_overflow(text, h, area.h);  // the note would spill out of its area
    // Low over the full view's bars; centred in the compact strip's short area.
    const float y = area.h > h + 60 ? area.y + area.h - h - 30 : area.y + (area.h - h) / 2;
    const gfx::Rect r = {area.x + (area.w - w) / 2, y, w, h};
    gfx::fill_round_rect(r, 10, c.scrim);
    gfx::stroke_round_rect(r, 10, c.warning, 1);
    gfx::text_wrapped({r.x + 16, r.y + 9, w - 32, h + 2}, text, 14, theme::dark() ? c.text : 0xFFFFFFFF,
                      gfx::Align::Center);
}

}  // namespace ui
