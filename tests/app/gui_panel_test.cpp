// The settings panel and the crash note, through the real window: the
// switches reach the settings file and the autostart folder, a language
// and an appearance picked there survive a restart, and a crash is followed
// by the note and a working send.
#include <cairo.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "gui_fixture.h"
#include "store/autostart.h"

namespace {

using namespace tsly_test;

using test_util::exists;

class Panel : public GuiTest {
protected:
    static void SetUpTestSuite() {
        GuiTest::SetUpTestSuite();
        // Where the panel and the crash note put their controls: painted
        // here as the program paints them, in English and at 960 × 640.
        static Settings s;
        ui::g_ui.settings = &s;
        cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 960, 640);
        cairo_t* cr = cairo_create(surf);
        gfx::set_context(cr);
        ui::g_ui.settings_open = true;
        ui::paint_settings_panel(960, 640);
        ui::g_ui.settings_open = false;
        panel_ = ui::g_ui.layout;
        ui::g_ui.crash.shown = true;
        ui::paint_crash_note(960, 640);
        send_ = ui::g_ui.crash.send;
        discard_ = ui::g_ui.crash.discard;
        ui::g_ui.crash.shown = false;
        gfx::set_context(nullptr);
        cairo_destroy(cr);
        cairo_surface_destroy(surf);
        ui::g_ui.settings = nullptr;
    }
    unsigned long open_plain(std::vector<std::pair<std::string, std::string>> env = {}) {
        return open({}, std::move(env));
    }

    static inline ui::Layout panel_;
    static inline gfx::Rect send_, discard_;
};

TEST_F(Panel, SwitchesLanguageAndAppearanceAreKept) {
    unsigned long w = open_plain();
    const Shot view = x11::grab(w);
    click(w, cx(full_.settings), cy(full_.settings));
    // The switches are hit only once the panel is painted.
    const Shot panel = shot_when(w, [&](const Shot& s) { return changed(view, s, panel_.card) > 500; }, 3000);
    ASSERT_GT(changed(view, panel, panel_.card), 500) << "no settings panel";

    // The two switches that are settings, and the one that is the login entry.
    click(w, cx(panel_.sw_eq_on_start), cy(panel_.sw_eq_on_start));
    EXPECT_FALSE(saved([](const Settings& s) { return !s.active_on_start; }).active_on_start);
    click(w, cx(panel_.sw_on_top), cy(panel_.sw_on_top));
    EXPECT_FALSE(saved([](const Settings& s) { return !s.compact_on_top; }).compact_on_top);
    click(w, cx(panel_.sw_autostart), cy(panel_.sw_autostart));
    EXPECT_TRUE(eventually([] { return autostart::enabled(); }, 2000));
    usleep(600000);  // not a double click
    click(w, cx(panel_.sw_autostart), cy(panel_.sw_autostart));
    EXPECT_TRUE(eventually([] { return !autostart::enabled(); }, 2000));

    // French, from the language popup hanging below its selector: the
    // texts change at the next paint.
    const Shot english = x11::grab(w);
    const std::vector<i18n::Language>& langs = i18n::languages();
    int fr = 0;
    while (langs[(size_t)fr].code != "fr") ++fr;
    ui::g_ui.popup = ui::Popup{};
    ui::g_ui.popup.anchor = panel_.language;
    ui::g_ui.popup.items.push_back(i18n::T("language_auto"));
    for (const i18n::Language& l : langs) ui::g_ui.popup.items.push_back(l.name);
    ui::g_ui.popup.header.assign(ui::g_ui.popup.items.size(), false);
    ui::g_ui.popup.deletable.assign(ui::g_ui.popup.items.size(), false);
    ui::layout_popup(960, 640);
    const gfx::Rect pr = ui::g_ui.popup.rect;
    const int rows = ui::g_ui.popup.rows;
    ASSERT_GT(rows, 0);
    click(w, cx(panel_.language), cy(panel_.language));
    int row = 1 + fr;
    const int notches = row >= rows ? row - rows + 1 : 0;
    for (int i = 0; i < notches; ++i) click(w, cx(pr), cy(pr), 5);
    row -= notches;
    click(w, cx(pr), pr.y + 4 + 28 * row + 14);
    EXPECT_EQ(saved([](const Settings& s) { return s.language == "fr"; }).language, "fr");
    const Shot french = shot_when(w, [&](const Shot& s) { return changed(english, s, panel_.card) > 500; }, 3000);
    EXPECT_GT(changed(english, french, panel_.card), 500);

    // The light appearance: the whole window changes colour at once.
    click(w, cx(panel_.light), cy(panel_.light));
    EXPECT_EQ(saved([](const Settings& s) { return s.theme == "light"; }).theme, "light");
    const Shot light = shot_when(w, [&](const Shot& s) { return red(s.at(5, 5)) > red(french.at(5, 5)) + 100; }, 3000);
    EXPECT_GT(red(light.at(5, 5)), red(french.at(5, 5)) + 100);

    // Escape closes the panel; both choices come back after a restart.
    key(w, "Escape");
    const Shot closed = shot_when(w, [&](const Shot& s) { return changed(light, s, panel_.card) > 500; }, 3000);
    EXPECT_GT(changed(light, closed, panel_.card), 500);
    EXPECT_EQ(WEXITSTATUS(p_->end(SIGTERM)), 0);
    w = open_plain();
    const Shot again = x11::grab(w);
    EXPECT_LT(color_distance(again.at(5, 5), closed.at(5, 5)), 30);
    const Settings s = settings::load();
    EXPECT_EQ(s.language, "fr");
    EXPECT_EQ(s.theme, "light");
    EXPECT_EQ(WEXITSTATUS(p_->end(SIGTERM)), 0);
}

TEST_F(Panel, ACrashIsFollowedByTheNoteAndAWorkingSend) {
    // A mail program that records what it is given; no other way to mail
    // (no default handler, no session bus for the portal).
    const std::string bin = root_ + "/bin", calls = root_ + "/xdg-email.calls";
    sh("mkdir -p '" + bin + "' '" + root_ + "/data'");
    std::ofstream(bin + "/xdg-email") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << calls
                                      << "'\n";
    chmod((bin + "/xdg-email").c_str(), 0755);
    const std::vector<std::pair<std::string, std::string>> env = {
        {"PATH", bin + ":" + std::string(getenv("PATH"))},
        {"XDG_DATA_HOME", root_ + "/data"},
        {"XDG_DATA_DIRS", root_ + "/data"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root_ + "/no-bus"}};
    const std::string cfg = root_ + "/cfg/Tessaly";

    auto crash = [&] {
        open_plain(env);
        kill(p_->pid(), SIGSEGV);
        const int st = p_->wait_end(8000);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGSEGV);
        // The guard gave the sound back.
        EXPECT_TRUE(eventually([] { return default_sink() == "speaker" && !has_sink("tessaly"); }, 5000));
        EXPECT_TRUE(exists(cfg + "/crash_report.txt"));
    };

    crash();
    unsigned long w = open_plain(env);
    EXPECT_TRUE(p_->log_has("Crash report from the last run found: " + cfg + "/crash_report.txt"));
    const Shot note = x11::grab(w);
    // The note is modal: the power button does nothing.
    click(w, cx(full_.power), cy(full_.power));
    usleep(500000);
    EXPECT_TRUE(has_sink("tessaly"));
    click(w, cx(send_), cy(send_));
    EXPECT_TRUE(eventually([&] { return exists(calls); }, 5000));
    const std::string args = test_util::read_file(calls);
    EXPECT_NE(args.find("--attach\n" + cfg + "/crash_report-sent.txt\n"), std::string::npos) << args;
    EXPECT_NE(args.find("--attach\n" + cfg + "/crash_log-sent.txt\n"), std::string::npos) << args;
    EXPECT_NE(args.find("--attach\n" + cfg + "/Tessaly.log\n"), std::string::npos) << args;
    EXPECT_FALSE(exists(cfg + "/crash_report.txt"));
    const gfx::Rect send_area = {send_.x, send_.y, send_.w, send_.h};
    const Shot gone = shot_when(w, [&](const Shot& s) { return changed(note, s, send_area) > 100; }, 3000);
    EXPECT_GT(changed(note, gone, send_area), 100);
    EXPECT_EQ(WEXITSTATUS(p_->end(SIGTERM)), 0);

    // A second crash, and this time the report is discarded.
    crash();
    w = open_plain(env);
    click(w, cx(discard_), cy(discard_));
    EXPECT_TRUE(eventually([&] { return !exists(cfg + "/crash_report.txt"); }, 3000));
    EXPECT_EQ(WEXITSTATUS(p_->end(SIGTERM)), 0);
    w = open_plain(env);
    EXPECT_FALSE(p_->log_has("Crash report from the last run found"));
    EXPECT_EQ(WEXITSTATUS(p_->end(SIGTERM)), 0);
}

}  // namespace
