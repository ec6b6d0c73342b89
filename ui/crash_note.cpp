// The crash note: after a crash, a modal card over the full view offering to
// mail the report or to discard it. input.cpp dispatches its buttons.
#include <algorithm>
#include <cmath>

#include "crash/crash_handler.h"
#include "ui/i18n.h"
#include "ui/paint.h"
#include "ui/state.h"
#include "ui/theme.h"

namespace ui {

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
    g_ui.crash.shown = true;
    g_ui.crash.path = path;
    mark_dirty();
}

void crash_send() {
    if (!g_ui.crash.shown || g_ui.crash.sending) return;
    g_ui.crash.sending = true;
    g_ui.crash.failed = false;
    crash_handler::send_report();
    mark_dirty();
}

bool crash_note_tick() {
    if (!g_ui.crash.sending) return false;
    switch (crash_handler::send_state()) {
    case crash_handler::SendState::sending: return false;
    case crash_handler::SendState::sent: g_ui.crash.shown = false; break;  // in the mail program now
    case crash_handler::SendState::failed:
    case crash_handler::SendState::idle: g_ui.crash.failed = true; break;
    }
    g_ui.crash.sending = false;
    return true;
}

void paint_crash_note(float W, float H) {
    if (!g_ui.crash.shown) return;
    const theme::Colors& c = theme::colors();
    const float w = std::min(W - 30, 520.0f);
    const char* text = i18n::T("crash_text");
    const float th = gfx::wrapped_height(text, kTextSize, w - 48);
    // Below the text, while a send runs or after one failed: what happened.
    const char* status = g_ui.crash.failed ? i18n::T("crash_send_failed")
                         : g_ui.crash.sending ? i18n::T("crash_sending")
                                           : nullptr;
    const float sh = status ? gfx::wrapped_height(status, kTextSize, w - 72) + 24 : 0;
    const float h = th + sh + 66 + 28 + 36 + 24;
    const gfx::Rect card{std::round((W - w) / 2), std::round((H - h) / 2), w, h};
    paint_modal_card(W, H, card);

    // The mark leads the title: at the card's left, or at its right where
    // the title reads from the right.
    const char* title = i18n::T("crash_title");
    const bool rtl = gfx::reads_rtl(title);
    warning_mark(rtl ? card.x + card.w - 34 : card.x + 34, card.y + 39, c.danger);
    // The title keeps its line in every language: a long one steps down
    // to 14 before anything would be cut.
    const float title_w = card.w - 78;
    float size = 17;
    while (size > 14 && gfx::text_width(title, size, true) > title_w) size -= 1;
    gfx::text({rtl ? card.x + 24 : card.x + 54, card.y + 24, title_w, 30}, ellipsize(title, size, title_w, true),
              size, c.text_strong, gfx::Align::Left, true, true);
    gfx::text_wrapped({card.x + 24, card.y + 66, card.w - 48, th + 4}, text, kTextSize, c.text, gfx::Align::Left);
    if (status) {
        // A failure sits in a tinted box, the same in either writing direction.
        const gfx::Rect box{card.x + 24, card.y + 66 + th + 8, card.w - 48, sh - 4};
        if (g_ui.crash.failed) {
            gfx::fill_round_rect(box, 8, theme::with_alpha(c.danger, 0.14f));
            gfx::stroke_round_rect(box, 8, theme::with_alpha(c.danger, 0.5f), 1);
        }
        gfx::text_wrapped({box.x + 12, box.y + 8, box.w - 24, box.h - 8}, status, kTextSize,
                          g_ui.crash.failed ? c.text_strong : c.text_dim, gfx::Align::Left);
    }

    const float by = card.y + card.h - 24 - 36;
    // After a failure the button offers the same again, under its new name.
    const char* send = i18n::T(g_ui.crash.failed ? "crash_retry" : "crash_send");
    const float sw = gfx::text_width(send, 14, true) + 40;
    g_ui.crash.send = {card.x + card.w - 24 - sw, by, sw, 36};
    // While a send runs the button is dimmed like a disabled one.
    uint32_t fill = g_ui.hover == kCrashSend ? theme::accent_hover() : c.accent;
    if (g_ui.crash.sending) fill = theme::mix(c.accent, c.panel_bottom, 0.6f);
    gfx::fill_round_rect(g_ui.crash.send, 8, fill);
    gfx::text(g_ui.crash.send, send, 14,
              g_ui.crash.sending ? theme::mix(c.accent_text, fill, 0.4f) : c.accent_text, gfx::Align::Center,
              true, true);

    const char* discard = i18n::T("crash_discard");
    const float dw = gfx::text_width(discard, 14, false) + 36;
    g_ui.crash.discard = {g_ui.crash.send.x - 10 - dw, by, dw, 36};
    button_face(g_ui.crash.discard, g_ui.hover == kCrashDiscard);
    gfx::text(g_ui.crash.discard, discard, 14, c.text, gfx::Align::Center, false, true);
}

}  // namespace ui
