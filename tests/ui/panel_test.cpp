// The settings panel and the crash note: their geometry at the view sizes
// that matter, what their controls do when pressed, and that they are
// modal. Painted on an ARGB32 surface like the window's overlay layer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../gfx/canvas.h"
#include "build_info.h"
#include "crash/crash_handler.h"
#include "store/autostart.h"
#include "store/settings.h"
#include "ui/panel.h"
#include "ui_fixture.h"

namespace {


using test_util::exists;

bool overlap(const gfx::Rect& a, const gfx::Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

bool within(const gfx::Rect& in, const gfx::Rect& out) {
    return in.x >= out.x && in.y >= out.y && in.x + in.w <= out.x + out.w && in.y + in.h <= out.y + out.h;
}

// Pixels of a region, to tell two paints apart.
std::vector<uint32_t> pixels(const Canvas& cv, const gfx::Rect& r) {
    std::vector<uint32_t> v;
    for (int y = int(r.y); y < int(r.y + r.h); ++y)
        for (int x = int(r.x); x < int(r.x + r.w); ++x) {
            Px p = cv.at(x, y);
            v.push_back(uint32_t(p.a) << 24 | uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | uint32_t(p.b));
        }
    return v;
}

class Panel : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ui::g_ui.autostart = false;
    }
    void TearDown() override {
        theme::set_dark(true);
        UiTest::TearDown();
    }
    // Base and overlay as the window paints them, on `cv`.
    static void paint(int w, int h) {
        ui::draw_base(w, h);
        ui::draw_overlay(w, h);
    }
    static void open_and_paint(Canvas& cv) {
        ui::open_settings_panel();
        paint(cv.w(), cv.h());
    }
    std::string autostart_dir() const { return dir_.path() + "/.config/autostart"; }
    std::string autostart_file() const { return autostart_dir() + "/Tessaly.desktop"; }
    // Lets the delayed save run and reads the file back.
    Settings saved() {
        fake::advance(1200);
        ui::on_frame();
        return settings::load();
    }
};

// ---- geometry -------------------------------------------------------------------

struct CardCase {
    int w, h;
    gfx::Rect card;
};

TEST_F(Panel, LayoutAtTheViewSizes) {
    const CardCase cases[] = {
        {960, 640, {70, 70, 820, 500}},
        {700, 400, {20, 20, 660, 360}},
        {960, 340, {70, 20, 820, 300}},  // the folded full view
    };
    for (const char* lang : {"en", "de", "fi", "ar", "ja"}) {
        i18n::set_language(lang);
        for (const CardCase& k : cases) {
            SCOPED_TRACE(std::string(lang) + " " + std::to_string(k.w) + "x" + std::to_string(k.h));
            Canvas cv(k.w, k.h);
            open_and_paint(cv);
            const gfx::Rect& c = ui::g_ui.layout.card;
            EXPECT_FLOAT_EQ(c.x, k.card.x);
            EXPECT_FLOAT_EQ(c.y, k.card.y);
            EXPECT_FLOAT_EQ(c.w, k.card.w);
            EXPECT_FLOAT_EQ(c.h, k.card.h);

            // Left column: four switch rows below the title, 46 apart where
            // the card has room, closer (never touching) in a short one.
            const float x0 = c.x + 28, cw = c.w / 2 - 44;
            const gfx::Rect* rows[] = {&ui::g_ui.layout.sw_autostart, &ui::g_ui.layout.sw_eq_on_start,
                                       &ui::g_ui.layout.sw_on_top, &ui::g_ui.layout.sw_per_device};
            const float pitch = ui::g_ui.layout.sw_eq_on_start.y - ui::g_ui.layout.sw_autostart.y;
            if (k.h == 640) {
                EXPECT_FLOAT_EQ(pitch, 46);
            }
            EXPECT_GT(pitch, 34);
            EXPECT_LE(pitch, 46);
            for (int i = 0; i < 4; ++i) {
                EXPECT_FLOAT_EQ(rows[i]->x, x0);
                EXPECT_FLOAT_EQ(rows[i]->y, c.y + 24 + 46 + pitch * i);
                EXPECT_FLOAT_EQ(rows[i]->w, cw);
                EXPECT_FLOAT_EQ(rows[i]->h, 34);
            }
            EXPECT_FLOAT_EQ(ui::g_ui.layout.language.w, 200);
            EXPECT_FLOAT_EQ(ui::g_ui.layout.language.h, 34);
            EXPECT_FLOAT_EQ(ui::g_ui.layout.dark.w, 100);
            EXPECT_FLOAT_EQ(ui::g_ui.layout.light.w, 100);
            EXPECT_FLOAT_EQ(ui::g_ui.layout.light.x, ui::g_ui.layout.dark.x + 100);
            EXPECT_FLOAT_EQ(ui::g_ui.layout.light.y, ui::g_ui.layout.dark.y);
            EXPECT_FLOAT_EQ(ui::g_ui.layout.filter.w, 0);  // nothing to remove on this platform

            // Close button at the bottom right.
            EXPECT_FLOAT_EQ(ui::g_ui.layout.panel_close.x + ui::g_ui.layout.panel_close.w, c.x + c.w - 24);
            EXPECT_FLOAT_EQ(ui::g_ui.layout.panel_close.y, c.y + c.h - 54);
            EXPECT_FLOAT_EQ(ui::g_ui.layout.panel_close.h, 36);

            // Everything in its column, inside the card, nothing on top of
            // anything else, the links above the close button.
            const gfx::Rect left{x0, c.y, cw, c.h - 18};  // level with the close button
            const gfx::Rect right{c.x + c.w / 2 + 24, c.y, c.w / 2 - 48, c.h};
            for (const gfx::Rect* r :
                 {&ui::g_ui.layout.sw_autostart, &ui::g_ui.layout.sw_eq_on_start, &ui::g_ui.layout.sw_on_top,
                  &ui::g_ui.layout.sw_per_device, &ui::g_ui.layout.language, &ui::g_ui.layout.dark,
                  &ui::g_ui.layout.light})
                EXPECT_TRUE(within(*r, left)) << r->x << "," << r->y << " " << r->w << "x" << r->h;
            for (const gfx::Rect* r : {&ui::g_ui.layout.bug_link, &ui::g_ui.layout.web_link}) {
                EXPECT_TRUE(within(*r, right)) << r->x << "," << r->y << " " << r->w << "x" << r->h;
                EXPECT_GT(r->w, 0);
                EXPECT_LE(r->y + r->h, ui::g_ui.layout.panel_close.y);
            }
            const gfx::Rect all[] = {ui::g_ui.layout.sw_autostart, ui::g_ui.layout.sw_eq_on_start,
                                     ui::g_ui.layout.sw_on_top,    ui::g_ui.layout.sw_per_device,
                                     ui::g_ui.layout.language,     ui::g_ui.layout.dark,
                                     ui::g_ui.layout.light,        ui::g_ui.layout.panel_close,
                                     ui::g_ui.layout.bug_link,     ui::g_ui.layout.web_link};
            for (size_t i = 0; i < 10; ++i)
                for (size_t j = i + 1; j < 10; ++j)
                    EXPECT_FALSE(overlap(all[i], all[j])) << i << " and " << j;
        }
    }
}

TEST_F(Panel, EveryControlIsHitWhereItIsPainted) {
    Canvas cv(960, 640);
    open_and_paint(cv);
    const std::pair<gfx::Rect, int> targets[] = {
        {ui::g_ui.layout.sw_autostart, ui::kAutostart},
        {ui::g_ui.layout.sw_eq_on_start, ui::kEqOnStart},
        {ui::g_ui.layout.sw_on_top, ui::kOnTop},
        {ui::g_ui.layout.sw_per_device, ui::kPerDevice},
        {ui::g_ui.layout.language, ui::kLanguage},
        {ui::g_ui.layout.dark, ui::kDark},
        {ui::g_ui.layout.light, ui::kLight},
        {ui::g_ui.layout.panel_close, ui::kPanelClose},
        {ui::g_ui.layout.bug_link, ui::kBugLink},
        {ui::g_ui.layout.web_link, ui::kWebLink},
    };
    for (const auto& t : targets) {
        ui::on_mouse_move(cx(t.first), cy(t.first));
        EXPECT_EQ(ui::g_ui.hover, t.second);
    }
    ui::on_mouse_move(ui::g_ui.layout.card.x + 10, ui::g_ui.layout.card.y + ui::g_ui.layout.card.h - 10);
    EXPECT_EQ(ui::g_ui.hover, ui::kPanel);
    ui::on_mouse_move(30, 30);  // the logo of the view behind
    EXPECT_EQ(ui::g_ui.hover, ui::kNone);
}

TEST_F(Panel, AboutColumnFitsInEveryLanguage) {
    // A full view has room for the whole column at (nearly) its roomiest
    // sizes in every language; only the folded view's short card needs the
    // small ones.
    for (const auto& l : i18n::languages()) {
        i18n::set_language(l.code);
        const ui::AboutFit full = ui::about_fit(960, 640);
        EXPECT_LE(full.step, 1) << l.code;
        EXPECT_FALSE(full.shortened) << l.code;
    }
    i18n::set_language("en");
    EXPECT_FALSE(ui::about_fit(960, 340).shortened);
    EXPECT_GT(ui::about_fit(960, 340).step, 0);
}

// The version stands under the name, beside the logo, whichever way the
// language reads; a right-to-left one does not send it to the far edge.
TEST_F(Panel, VersionSitsBesideTheLogoInEitherDirection) {
    for (const char* lang : {"en", "de", "ar", "he"}) {
        SCOPED_TRACE(lang);
        i18n::set_language(lang);
        Canvas cv(960, 640);
        open_and_paint(cv);
        const gfx::Rect& c = ui::g_ui.layout.card;
        const float box_x = c.x + c.w / 2 + 24, logo = 56, tx = box_x + logo + 12;
        const gfx::Rect band{box_x + logo + 2, c.y + 24 + logo / 2 + 4, c.w / 2 - 48 - logo - 2, 14};
        const auto ink = cv.cols(band, [](int, const Px& p) { return p.r + p.g + p.b > 200; });
        ASSERT_GE(ink.first, 0);
        EXPECT_GE(ink.first, tx - 1);
        EXPECT_LE(ink.first, tx + 4) << "the version starts beside the logo";
    }
    i18n::set_language("en");
}

// A choice row reads label, then control: the label left of its control in
// a left-to-right language, right of it in a right-to-left one, and near it.
TEST_F(Panel, ChoiceRowsReadLabelThenControlInEitherDirection) {
    const struct {
        const char* lang;
        bool rtl;
    } cases[] = {{"en", false}, {"de", false}, {"ar", true}, {"he", true}, {"fa", true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.lang);
        i18n::set_language(k.lang);
        Canvas cv(960, 640);
        open_and_paint(cv);
        const gfx::Rect& c = ui::g_ui.layout.card;
        const float x0 = c.x + 28, cw = c.w / 2 - 44;
        const gfx::Rect dark = ui::g_ui.layout.dark;
        const gfx::Rect seg{dark.x, dark.y, ui::g_ui.layout.light.x + ui::g_ui.layout.light.w - dark.x, dark.h};
        for (const gfx::Rect& control : {ui::g_ui.layout.language, seg}) {
            const gfx::Rect row{x0, control.y + 6, cw, control.h - 12};
            const auto label = cv.cols(row, [&](int x, const Px& p) {
                return (x < control.x || x >= control.x + control.w) && p.r + p.g + p.b > 300;
            });
            ASSERT_GE(label.first, 0);
            if (k.rtl) {
                EXPECT_FLOAT_EQ(control.x, x0);
                EXPECT_GT(label.first, control.x + control.w);
                EXPECT_GT(label.second, x0 + cw - 4) << "the label at the row's start";
            } else {
                EXPECT_FLOAT_EQ(control.x + control.w, x0 + cw);
                EXPECT_LT(label.second, control.x);
                EXPECT_LT(label.first, x0 + 4) << "the label at the row's start";
            }
        }
    }
    i18n::set_language("en");
}

TEST_F(Panel, ThirdPartyLineNamesWhatTheProgramLinksInEveryLanguage) {
    const char* const names[] = {"libsodium", "ISC", "SDL2", "zlib", "cairo", "LGPL-2.1",
                                 "MPL-1.1",   "Pango", "GLib", "libpulse"};
    std::string english;
    for (const auto& l : i18n::languages()) {
        i18n::set_language(l.code);
        const std::string text = i18n::T("third_party_licenses");
        for (const char* n : names) EXPECT_NE(text.find(n), std::string::npos) << l.code << ": " << n;
        EXPECT_EQ(text.find("Monocypher"), std::string::npos) << l.code;
        EXPECT_EQ(text.find("third_party"), std::string::npos) << l.code;
        if (l.code == "en") english = text;
        // The words around the names are translated where the language has them.
        if (l.code == "de" || l.code == "fr" || l.code == "ja") {
            EXPECT_NE(text, english) << l.code;
        }
    }
}

// ---- what the controls do -----------------------------------------------------------

TEST_F(Panel, SwitchesAndAppearanceAreSaved) {
    Canvas cv(960, 640);
    open_and_paint(cv);
    const bool eq0 = s_.active_on_start, top0 = s_.compact_on_top, dev0 = s_.per_device;
    click(ui::g_ui.layout.sw_eq_on_start);
    click(ui::g_ui.layout.sw_on_top);
    click(ui::g_ui.layout.sw_per_device);
    click(ui::g_ui.layout.light);
    EXPECT_EQ(ui::g_ui.save_at, fake::g.now + 1200);
    EXPECT_FALSE(theme::dark());
    Settings back = saved();
    EXPECT_EQ(back.active_on_start, !eq0);
    EXPECT_EQ(back.compact_on_top, !top0);
    EXPECT_EQ(back.per_device, !dev0);
    EXPECT_EQ(back.theme, "light");
    EXPECT_TRUE(ui::g_ui.settings_open);  // the panel stays open while it is used

    paint(960, 640);
    click(ui::g_ui.layout.dark);
    EXPECT_TRUE(theme::dark());
    EXPECT_EQ(saved().theme, "dark");
}

TEST_F(Panel, AutostartSwitchWritesAndRemovesTheEntry) {
    Canvas cv(960, 640);
    open_and_paint(cv);
    ASSERT_FALSE(ui::g_ui.autostart);
    const gfx::Rect sw = ui::g_ui.layout.sw_autostart;
    // The knob sits at the left end while off, at the right end while on.
    auto knob_white = [&](bool right) {
        Px p = cv.at(int(sw.x + (right ? 34 : 12)), int(sw.y + 17));
        return p.r > 240 && p.g > 240 && p.b > 240;
    };
    EXPECT_TRUE(knob_white(false));

    click(sw);
    EXPECT_TRUE(ui::g_ui.autostart);
    EXPECT_TRUE(exists(autostart_file()));
    paint(960, 640);
    EXPECT_TRUE(knob_white(true));
    EXPECT_FALSE(knob_white(false));

    click(sw);
    EXPECT_FALSE(ui::g_ui.autostart);
    EXPECT_FALSE(exists(autostart_file()));
}

TEST_F(Panel, AutostartThatCannotBeWrittenLeavesTheSwitchOff) {
    // A file where the folder should be: no entry can be written, also for root.
    ASSERT_EQ(mkdir((dir_.path() + "/.config").c_str(), 0755), 0);
    std::ofstream(autostart_dir()) << "in the way\n";
    Canvas cv(960, 640);
    open_and_paint(cv);
    click(ui::g_ui.layout.sw_autostart);
    EXPECT_FALSE(ui::g_ui.autostart);
    EXPECT_FALSE(exists(autostart_file()));
}

TEST_F(Panel, OpeningReadsTheAutostartEntry) {
    ASSERT_TRUE(autostart::set(true, ""));
    ui::open_settings_panel();
    EXPECT_TRUE(ui::g_ui.autostart);
    ui::close_settings_panel();
    ASSERT_TRUE(autostart::set(false, ""));
    ui::open_settings_panel();
    EXPECT_FALSE(ui::g_ui.autostart);
}

TEST_F(Panel, LinksOpenTheAddresses) {
    Canvas cv(960, 640);
    open_and_paint(cv);
    click(ui::g_ui.layout.bug_link);
    click(ui::g_ui.layout.web_link);
    ASSERT_EQ(fake::g.uris.size(), 2u);
    EXPECT_EQ(fake::g.uris[0], "mailto:" TESSALY_BUG_MAIL_TO);
    EXPECT_EQ(fake::g.uris[1], TESSALY_WEB_URL);
}

TEST_F(Panel, ClosesByButtonEscapeAndAPressOutside) {
    Canvas cv(960, 640);
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"close button", [] { click(ui::g_ui.layout.panel_close); }},
        {"escape", [] { ui::on_key(ui::Key::Escape); }},
        {"press outside", [] { ui::on_mouse_down(20, 620); }},
    };
    for (const auto& w : ways) {
        open_and_paint(cv);
        ASSERT_TRUE(ui::g_ui.settings_open);
        w.second();
        EXPECT_FALSE(ui::g_ui.settings_open) << w.first;
    }
    // A press on the card itself keeps it open.
    open_and_paint(cv);
    ui::on_mouse_down(ui::g_ui.layout.card.x + 10, ui::g_ui.layout.card.y + ui::g_ui.layout.card.h - 10);
    EXPECT_TRUE(ui::g_ui.settings_open);
}

TEST_F(Panel, OpensAtStartWhenAsked) {
    ui::reset();
    ui::open_settings_at_start();
    ui::init(&s_, false);
    EXPECT_TRUE(ui::g_ui.settings_open);
    ui::g_ui.settings_at_start = false;
}

// ---- language selector ----------------------------------------------------------------

TEST_F(Panel, LanguageSelectorShowsAutomaticForUnknownCodes) {
    const struct {
        const char* setting;
        const char* label;
    } cases[] = {{"auto", "Automatic"}, {"xx", "Automatic"}, {"", "Automatic"}, {"de", "Deutsch"},
                 {"zh_TW", "正體中文"}};
    for (const auto& k : cases) {
        s_.language = k.setting;
        EXPECT_EQ(ui::language_label(), k.label) << k.setting;
    }

    // And on screen: "xx" paints the selector exactly as "auto" does.
    Canvas cv(960, 640);
    auto selector = [&](const char* setting) {
        s_.language = setting;
        i18n::set_language(setting);
        open_and_paint(cv);
        return pixels(cv, ui::g_ui.layout.language);
    };
    const auto automatic = selector("auto");
    EXPECT_EQ(selector("xx"), automatic);
    EXPECT_STREQ(i18n::T("settings"), "Settings");  // and the texts are English
    EXPECT_NE(selector("de"), automatic);
}

TEST_F(Panel, LanguagePickChangesTheTextsAtTheNextPaint) {
    Canvas cv(960, 640);
    open_and_paint(cv);
    const auto before = pixels(cv, ui::g_ui.layout.card);
    click(ui::g_ui.layout.language);
    ASSERT_TRUE(ui::g_ui.popup.open);
    int fr = -1;
    for (size_t i = 0; i < i18n::languages().size(); ++i)
        if (i18n::languages()[i].code == "fr") fr = int(i) + 1;  // after "language_auto"
    ASSERT_GT(fr, 0);
    ui::g_ui.popup.pick(fr);
    ui::close_popup();
    EXPECT_EQ(s_.language, "fr");
    paint(960, 640);
    EXPECT_NE(pixels(cv, ui::g_ui.layout.card), before);
    EXPECT_EQ(saved().language, "fr");
    i18n::set_language("en");
}

// ---- crash note ---------------------------------------------------------------------------

class CrashNote : public Panel {
protected:
    void SetUp() override {
        Panel::SetUp();
        ui::set_crash_report(dir_.path() + "/crash_report.txt");
    }
    // The card as the note lays it out in a W × H view.
    static gfx::Rect card(float W, float H) {
        const float w = std::min(W - 30, 520.0f);
        const float h = gfx::wrapped_height(i18n::T("crash_text"), 14, w - 48) + 66 + 28 + 36 + 24;
        return {std::round((W - w) / 2), std::round((H - h) / 2), w, h};
    }
};

TEST_F(CrashNote, Geometry) {
    for (const char* lang : {"en", "de", "ar"}) {
        i18n::set_language(lang);
        for (const auto& size : {std::make_pair(960, 640), std::make_pair(700, 400), std::make_pair(960, 340)}) {
            SCOPED_TRACE(std::string(lang) + " " + std::to_string(size.first) + "x" + std::to_string(size.second));
            Canvas cv(size.first, size.second);
            paint(size.first, size.second);
            const gfx::Rect c = card(size.first, size.second);
            EXPECT_FLOAT_EQ(c.w, std::min(size.first - 30, 520));
            const gfx::Rect& s = ui::g_ui.crash.send;
            const gfx::Rect& d = ui::g_ui.crash.discard;
            EXPECT_FLOAT_EQ(s.x + s.w, c.x + c.w - 24);
            EXPECT_FLOAT_EQ(s.y, c.y + c.h - 60);
            EXPECT_FLOAT_EQ(s.h, 36);
            EXPECT_FLOAT_EQ(s.w, gfx::text_width(i18n::T("crash_send"), 14, true) + 40);
            EXPECT_FLOAT_EQ(d.x + d.w, s.x - 10);
            EXPECT_FLOAT_EQ(d.y, s.y);
            EXPECT_FLOAT_EQ(d.h, 36);
            EXPECT_GE(d.x, c.x + 24);
            // The warning mark: a disc in the danger colour, 34 units in
            // from the edge the title reads from.
            const uint32_t danger = theme::colors().danger;
            const float mx = std::string(lang) == "ar" ? c.x + c.w - 34 : c.x + 34;
            EXPECT_TRUE(Canvas::near(cv.at(int(mx - 9), int(c.y + 39)), danger, 2));
            EXPECT_TRUE(Canvas::near(cv.at(int(mx + 9), int(c.y + 39)), danger, 2));
        }
    }
}

// The mark leads the title in its reading direction: left of it in a
// left-to-right language, right of it in a right-to-left one, next to it
// either way. Found in the picture: the disc in the danger colour, the
// title's white letters beside it.
TEST_F(CrashNote, WarningMarkLeadsTheTitleInEitherDirection) {
    const struct {
        const char* lang;
        bool rtl;
    } cases[] = {{"en", false}, {"de", false}, {"ar", true}, {"he", true}, {"fa", true}, {"ur", true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.lang);
        i18n::set_language(k.lang);
        ASSERT_EQ(i18n::rtl(), k.rtl);
        Canvas cv(960, 640);
        paint(960, 640);
        const gfx::Rect c = card(960, 640);
        const gfx::Rect band{c.x + 1, c.y + 24, c.w - 2, 30};  // the title's line
        const uint32_t danger = theme::colors().danger, title = theme::colors().text_strong;
        const auto mark = cv.cols(band, [&](int, const Px& p) { return Canvas::near(p, danger, 8); });
        const auto text = cv.cols(band, [&](int x, const Px& p) {
            return (x < mark.first - 1 || x > mark.second + 1) && Canvas::near(p, title, 40);
        });
        ASSERT_GE(mark.first, 0);
        ASSERT_GE(text.first, 0);
        EXPECT_GE(mark.second - mark.first, 20) << "the disc, not a stray pixel";
        if (k.rtl) {
            EXPECT_LT(text.second, mark.first);
            EXPECT_LT(mark.first - text.second, 20) << "the title starts beside the mark";
            EXPECT_GT(mark.second, c.x + c.w - 30);
        } else {
            EXPECT_GT(text.first, mark.second);
            EXPECT_LT(text.first - mark.second, 20) << "the title starts beside the mark";
            EXPECT_LT(mark.first, c.x + 30);
        }
    }
    i18n::set_language("en");
}

TEST_F(CrashNote, IsModal) {
    Canvas cv(960, 640);
    paint(960, 640);
    ui::on_mouse_move(cx(ui::g_ui.crash.send), cy(ui::g_ui.crash.send));
    EXPECT_EQ(ui::g_ui.hover, ui::kCrashSend);
    ui::on_mouse_move(cx(ui::g_ui.crash.discard), cy(ui::g_ui.crash.discard));
    EXPECT_EQ(ui::g_ui.hover, ui::kCrashDiscard);

    // Presses on the view behind (power, settings, a slider) do nothing.
    const bool active = s_.active;
    const eq::Curve curve = s_.curve;
    for (const gfx::Rect& r : {ui::g_ui.layout.power, ui::g_ui.layout.settings, ui::g_ui.layout.slider[3],
                               gfx::Rect{5, 600, 10, 10}}) {
        ui::on_mouse_move(cx(r), cy(r));
        EXPECT_EQ(ui::g_ui.hover, ui::kCrashElse);
        click(r);
    }
    EXPECT_EQ(s_.active, active);
    EXPECT_FALSE(ui::g_ui.settings_open);
    EXPECT_TRUE(eq::same(s_.curve, curve));
    ui::on_key(ui::Key::Escape);
    EXPECT_TRUE(ui::g_ui.crash.shown);
}

TEST_F(CrashNote, DiscardRemovesTheReport) {
    crash_handler::set_report_path(dir_.path() + "/crash_report.txt");
    const std::string report = crash_handler::report_path();
    std::ofstream(report) << "=== Tessaly crash report ===\n";
    ASSERT_TRUE(exists(report));
    Canvas cv(960, 640);
    paint(960, 640);
    click(ui::g_ui.crash.discard);
    EXPECT_FALSE(ui::g_ui.crash.shown);
    EXPECT_FALSE(exists(report));
    // Gone from the overlay too.
    EXPECT_FALSE(ui::draw_overlay(960, 640) && ui::g_ui.crash.shown);
}

TEST_F(CrashNote, HiddenInTheCompactViewAndBackInTheFullView) {
    ui::g_ui.status.state = audio::State::connected;  // no status note either
    ui::g_ui.status.processing = true;
    s_.compact = true;
    Canvas cv(420, 132);
    ui::draw_base(420, 132);
    const auto base = pixels(cv, {0, 0, 420, 132});
    ui::draw_overlay(420, 132);
    EXPECT_EQ(pixels(cv, {0, 0, 420, 132}), base);
    EXPECT_TRUE(ui::g_ui.crash.shown);

    ui::set_compact(false);
    Canvas full(960, 640);
    ui::draw_base(960, 640);
    const auto behind = pixels(full, {300, 280, 360, 80});
    ui::draw_overlay(960, 640);
    EXPECT_NE(pixels(full, {300, 280, 360, 80}), behind);
    EXPECT_GT(ui::g_ui.crash.send.w, 0);
}

}  // namespace

namespace {
TEST_F(Panel, TabWalksThePanelsControlsWithTheRingShown) {
    Canvas cv(960, 640);
    open_and_paint(cv);
    std::vector<int> seen;
    for (int i = 0; i < 12; ++i) {
        ui::on_key(ui::Key::Tab);
        paint(960, 640);
        if (!seen.empty() && ui::g_ui.focus.target == seen[0]) break;
        seen.push_back(ui::g_ui.focus.target);
        // The ring is in the picture, round the control (the base paint
        // lays out the full view afresh, the panel's controls come after).
        const gfx::Rect r = ui::target_rect(ui::g_ui.focus.target);
        const gfx::Rect edge{r.x - 5, r.y - 5, r.w + 10, r.h + 10};
        const std::vector<uint32_t> with = pixels(cv, edge);
        ui::g_ui.focus.ring = false;
        paint(960, 640);
        EXPECT_NE(pixels(cv, edge), with) << "no ring round " << ui::g_ui.focus.target;
        ui::g_ui.focus.ring = true;
    }
    // Column by column: the settings, then the about column, then close.
    EXPECT_EQ(seen, (std::vector<int>{ui::kAutostart, ui::kEqOnStart, ui::kOnTop, ui::kPerDevice, ui::kLanguage,
                                      ui::kDark, ui::kLight, ui::kBugLink, ui::kWebLink, ui::kPanelClose}));
}
}  // namespace
