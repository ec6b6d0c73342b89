// The crash note: after a crash, a modal card over the full view offering to
// mail the report or to discard it. input.cpp dispatches its buttons.
#include <algorithm>
#include <cmath>

#include "ui/i18n.h"
#include "ui/state.h"
#include "ui/theme.h"

namespace ui {

CrashNote g_crash;

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr float kTextSize = 14;

void warning_mark(float cx, float cy, uint32_t color) {
    gfx::fill_circle(cx, cy, 13, color);
    gfx::line(cx, cy - 6.5f, cx, cy + 1.5f, kWhite, 2.6f);
    gfx::fill_circle(cx, cy + 6, 1.7f, kWhite);
}

}  // namespace

void set_crash_report(const std::string& path) {
    g_crash.shown = true;
    g_crash.path = path;
    mark_dirty();
}

void paint_crash_note(float W, float H) {
    if (!g_crash.shown) return;
    const theme::Colors& c = theme::colors();
    gfx::fill_rect({0, 0, W, H}, c.scrim);

    const float w = std::min(W - 30, 520.0f);
    const char* text = i18n::T("crash_text");
    const float th = gfx::wrapped_height(text, kTextSize, w - 48);
    const float h = th + 66 + 28 + 36 + 24;
    const gfx::Rect card{std::round((W - w) / 2), std::round((H - h) / 2), w, h};
    gfx::fill_round_rect({card.x, card.y + 6, card.w, card.h}, 12, 0x66000000);
    gfx::fill_round_rect_vgrad(card, 12, c.panel_top, c.panel_bottom);
    gfx::stroke_round_rect(card, 12, c.border, 1);
    gfx::line(card.x + 12, card.y + 1.5f, card.x + card.w - 12, card.y + 1.5f, c.panel_highlight, 1);

    warning_mark(card.x + 34, card.y + 39, c.danger);
    // The title keeps its line in every language: a long one steps down
    // to 14 before anything would be cut.
    const float title_w = card.w - 78;
    const char* title = i18n::T("crash_title");
    float size = 17;
    while (size > 14 && gfx::text_width(title, size, true) > title_w) size -= 1;
    gfx::text({card.x + 54, card.y + 24, title_w, 30}, ellipsize(title, size, title_w, true), size,
              c.text_strong, gfx::Align::Left, true, true);
    gfx::text_wrapped({card.x + 24, card.y + 66, card.w - 48, th + 4}, text, kTextSize, c.text, gfx::Align::Left);

    const float by = card.y + card.h - 24 - 36;
    const char* send = i18n::T("crash_send");
    const float sw = gfx::text_width(send, 14, true) + 40;
    g_crash.send = {card.x + card.w - 24 - sw, by, sw, 36};
    gfx::fill_round_rect(g_crash.send, 8, g_hover == kCrashSend ? theme::accent_hover() : c.accent);
    gfx::text(g_crash.send, send, 14, c.accent_text, gfx::Align::Center, true, true);

    const char* discard = i18n::T("crash_discard");
    const float dw = gfx::text_width(discard, 14, false) + 36;
    g_crash.discard = {g_crash.send.x - 10 - dw, by, dw, 36};
    button_face(g_crash.discard, g_hover == kCrashDiscard);
    gfx::text(g_crash.discard, discard, 14, c.text, gfx::Align::Center, false, true);
}

}  // namespace ui
