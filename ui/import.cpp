// A correction file dropped on the window becomes the selected user preset,
// and the sliders glide to it. A file that cannot be used shows a short note
// over the spectrum instead.
#include <algorithm>
#include <cstdio>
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

const char* g_drop_key = nullptr;  // text key of the note; null: none
uint64_t g_drop_until = 0;

void show_drop_note(const char* key) {
    g_drop_key = key;
    g_drop_until = platform::ticks_ms() + kDropNoteMs;
    mark_dirty();
}

// What went wrong, for the log (English, like every log line).
std::string reason(const settings::Import& imp) {
    if (imp.status == settings::ImportStatus::unreadable) return "cannot be read";
    if (imp.status == settings::ImportStatus::no_line) return "no complete line in the first MiB";
    const eq::ParseResult& p = imp.parse;
    const std::string at = " in line " + std::to_string(p.line);
    switch (p.status) {
    case eq::ParseStatus::empty: return "empty";
    case eq::ParseStatus::binary: return "not a text file";
    case eq::ParseStatus::unsupported: return "unsupported filter type \"" + p.detail + "\"" + at;
    case eq::ParseStatus::too_many: return "too many filters or points" + at;
    case eq::ParseStatus::out_of_band: return "frequency " + p.detail + " Hz outside the audible band" + at;
    case eq::ParseStatus::nothing_usable: return "no usable line";
    default: return "unusable line" + at + " (\"" + p.detail + "\")";
    }
}

// A path as one log line: control characters would split or garble it.
std::string loggable(std::string path) {
    for (char& c : path)
        if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
    return path;
}

}  // namespace

void on_drop_file(const std::string& path) {
    if (!S) return;
    const settings::Import imp = settings::read_correction(path);
    if (imp.status != settings::ImportStatus::ok) {
        logger::warn("Dropped file not imported: " + loggable(path) + ": " + reason(imp));
        show_drop_note("import_unusable");
        return;
    }
    // Stored and selected; the sliders glide there from where they are.
    const settings::AddResult r = settings::store_user_preset(*S, imp.name, imp.fit.curve);
    if (r == settings::AddResult::full) {
        logger::warn("Dropped file not imported: already 100 user presets");
        show_drop_note("preset_full");
        return;
    }
    close_popup();
    g_drop_key = nullptr;
    start_glide(imp.fit.curve);
    schedule_save();
    mark_dirty();
    char rms[32];
    snprintf(rms, sizeof rms, "%.2f", imp.fit.rms_db);
    logger::info("Imported preset \"" + imp.name + "\" from " + loggable(path) + " (RMS " + rms + " dB)");
}

bool drop_note_tick(uint64_t now) {
    if (!g_drop_key || now < g_drop_until) return false;
    g_drop_key = nullptr;
    return true;
}

bool drop_note_shown() { return g_drop_key != nullptr; }

void paint_drop_note(const gfx::Rect& area) {
    if (!g_drop_key || area.w <= 0 || area.h <= 0) return;
    const theme::Colors& c = theme::colors();
    const std::string text = i18n::T(g_drop_key);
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
