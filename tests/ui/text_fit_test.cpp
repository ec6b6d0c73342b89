// Every text of every language, laid out by the real views at its place and
// width with pango and the installed fonts: a text that has to stay whole
// (every translation) is never cut, neither by its box nor by an ellipsis.
// Only names may be shortened: presets the user named and output devices.
//
// The views note every cut through gfx::watch_overflows, so the test knows
// no keys and no rectangles of its own: it paints each view in each state
// the texts depend on and collects what did not fit. With TSLY_FIT_SHOTS set
// to a folder, every painted state is also written there as a PNG.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "../gfx/canvas.h"
#include "../test_util.h"
#include "dsp/eq.h"
#include "fake_platform.h"
#include "ui_fixture.h"
#include "i18n_data.h"
#include "ui/i18n.h"
#include "ui/paint.h"
#include "ui/state.h"
#include "ui/theme.h"

namespace {

// A typical device name, long as the common ones are.
constexpr const char* kDevice = "Built-in Audio Analog Stereo";

struct Scene {
    std::string name;
    int w, h;
    std::function<void(Settings&)> setup;  // on top of the fresh state below
};

class TextFit : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        env_.set("XDG_CONFIG_HOME", dir_.path());
        env_.set("HOME", dir_.path());
        ASSERT_TRUE(gfx::init());
        if (const char* d = std::getenv("TSLY_FIT_SHOTS")) shots_ = d;
    }
    void TearDown() override {
        gfx::watch_overflows(nullptr);
        ui::g_ui.settings = nullptr;
        i18n::set_language("en");
        theme::set_dark(true);
    }

    // The interface as at start, connected and processing, following the
    // system default, which is the typical device.
    void fresh(Settings& s) {
        s = Settings{};
        theme::set_dark(true);
        fake::g = fake::Platform{};
        ui::reset();
        ui::g_ui.settings = &s;
        ui::g_ui.status.state = audio::State::connected;
        ui::g_ui.status.processing = true;
        ui::g_ui.status.output = ui::g_ui.status.follow = "alsa_output.pci-0000_00_1f.3.analog-stereo";
        ui::g_ui.status.output_description = kDevice;
    }

    // Paints `scene` as the window would (base, then overlay) and returns
    // what did not fit.
    std::vector<gfx::Overflow> paint(const std::string& lang, const Scene& scene) {
        fresh(s_);
        i18n::set_language(lang);
        scene.setup(s_);
        std::vector<gfx::Overflow> out;
        Canvas cv(scene.w, scene.h);
        gfx::watch_overflows(&out);
        ui::draw_base(scene.w, scene.h);
        // The popups and dialogs lay themselves out on the painted view.
        if (after_base_) after_base_();
        ui::draw_overlay(scene.w, scene.h);
        gfx::watch_overflows(nullptr);
        after_base_ = nullptr;
        if (!shots_.empty()) {
            mkdir(shots_.c_str(), 0755);
            std::string file = shots_ + "/" + lang + "-" + scene.name + ".png";
            cairo_surface_write_to_png(cairo_get_target(cv.cr()), file.c_str());
        }
        return out;
    }

    test_util::TempDir dir_;
    test_util::Env env_;
    Settings s_;
    std::string shots_;
    std::function<void()> after_base_;
};

// The states whose texts differ: each connection state and reason for a
// note, the equaliser on and off, every built-in preset (modified, its
// longest label) in both views (the compact one without a frame, where its
// title is narrowest), and every modal view.
std::vector<Scene> scenes(std::function<void()>* after_base) {
    std::vector<Scene> v;
    using audio::State;
    struct StatusCase {
        const char* name;
        State state;
        bool processing, active, select, missing;
    };
    const StatusCase statuses[] = {
        {"connecting", State::connecting, false, true, false, false},
        {"no-server", State::no_server, false, true, false, false},
        {"other-instance", State::other_instance, false, true, false, false},
        {"active", State::connected, true, true, false, false},
        {"bypass-off", State::connected, false, false, false, false},
        {"bypass-on", State::connected, false, true, false, false},
        {"select-output", State::connected, false, true, true, false},
        {"device-missing", State::connected, true, true, false, true},
        {"device-missing-select", State::connected, false, true, true, true},
    };
    for (const StatusCase& c : statuses)
        for (bool collapsed : {false, true}) {
            // Folded, only the note over the spectrum differs.
            bool note = c.state != State::connected || c.select;
            if (collapsed && !note) continue;
            v.push_back({std::string("full-") + (collapsed ? "folded-" : "") + c.name, 960, collapsed ? 340 : 640,
                         [c, collapsed](Settings& s) {
                             s.collapsed = collapsed;
                             s.active = c.active;
                             ui::g_ui.status.state = c.state;
                             ui::g_ui.status.processing = c.processing;
                             ui::g_ui.status.select_output = c.select;
                             ui::g_ui.status.output_missing = c.missing;
                         }});
        }
    v.push_back({"full-chosen-device", 960, 640, [](Settings& s) {
                     s.output = ui::g_ui.status.output;
                 }});
    for (int channel = 1; channel <= 2; ++channel)
        v.push_back({"full-channel-" + std::to_string(channel), 960, 640,
                     [channel](Settings& s) { s.channel = channel; }});

    int n = 0;
    const eq::Preset* presets = eq::presets(&n);
    for (int i = 0; i < n; ++i) {
        std::string id = presets[i].id;
        // Modified is the longer label: where it fits, the plain name does.
        for (bool modified : {true}) {
            auto setup = [id, modified](Settings& s) {
                s.preset = "b:" + id;
                s.curve = eq::preset_curve(eq::find_preset(id.c_str()));
                if (modified) s.curve.band[3] += 2.5f;
            };
            std::string tag = id + (modified ? "-modified" : "");
            v.push_back({"full-" + tag, 960, 640, setup});
            v.push_back({"compact-" + tag, 420, 132, [setup](Settings& s) {
                             setup(s);
                             s.compact = true;
                         }});
        }
    }
    v.push_back({"full-custom", 960, 640, [](Settings& s) { s.preset.clear(); }});
    // A user preset under the name the save dialog offers ("My setting 1").
    for (bool compact : {false, true})
        v.push_back({compact ? "compact-user" : "full-user", compact ? 420 : 960, compact ? 132 : 640,
                     [compact](Settings& s) {
                         std::string name = ui::default_preset_name();
                         s.user_presets.push_back({name, s.curve});
                         s.preset = "u:" + name;
                         s.curve.band[2] -= 3;
                         s.compact = compact;
                     }});
    v.push_back({"compact-note", 420, 132, [](Settings& s) {
                     s.compact = true;
                     ui::g_ui.status.select_output = true;
                 }});

    for (bool dark : {true, false})
        for (bool collapsed : {false, true})
            v.push_back({std::string("settings-") + (dark ? "dark" : "light") + (collapsed ? "-folded" : ""), 960,
                         collapsed ? 340 : 640, [dark, collapsed](Settings& s) {
                             theme::set_dark(dark);
                             s.theme = dark ? "dark" : "light";
                             s.collapsed = collapsed;
                             ui::open_settings_panel();
                         }});
    v.push_back({"save", 960, 640, [](Settings&) { ui::open_save_dialog(); }});
    v.push_back({"save-overwrite", 960, 640, [](Settings& s) {
                     s.user_presets.push_back({"Mine", s.curve});
                     ui::open_save_dialog();
                     ui::g_ui.save.name = "Mine";
                 }});
    v.push_back({"save-full", 960, 640, [](Settings& s) {
                     for (int i = 0; i < int(settings::kMaxUserPresets); ++i)
                         s.user_presets.push_back({"Preset " + std::to_string(i), s.curve});
                     ui::open_save_dialog();
                 }});
    v.push_back({"presets-popup", 960, 640, [after_base](Settings& s) {
                     s.user_presets.push_back({"Mine", s.curve});
                     *after_base = [] { ui::open_presets(); };
                 }});
    v.push_back({"devices-popup", 960, 640, [after_base](Settings&) {
                     *after_base = [] { ui::open_devices(); };
                 }});
    v.push_back({"languages-popup", 960, 640, [after_base](Settings&) {
                     ui::open_settings_panel();
                     *after_base = [] {
                         ui::draw_overlay(960, 640);  // lays out the panel's language selector
                         ui::open_languages();
                     };
                 }});
    // The note after a dropped file that could not be used.
    for (bool compact : {false, true})
        v.push_back({compact ? "compact-drop" : "full-drop", compact ? 420 : 960, compact ? 132 : 640,
                     [compact](Settings& s) {
                         s.compact = compact;
                         ui::on_drop_file("/nonexistent/correction.txt");
                     }});
    v.push_back({"crash-note", 960, 640, [](Settings&) { ui::set_crash_report("/tmp/none.crash"); }});
    for (bool failed : {false, true})
        v.push_back({failed ? "crash-note-failed" : "crash-note-sending", 960, 640, [failed](Settings&) {
                         ui::set_crash_report("/tmp/none.crash");
                         ui::g_ui.crash.sending = !failed;
                         ui::g_ui.crash.failed = failed;
                     }});
    // A deleted user preset's undo row, under a name as long as one may be.
    v.push_back({"presets-popup-undo", 960, 640, [after_base](Settings& s) {
                     s.user_presets.push_back({"Mine", s.curve});
                     ui::g_ui.undo = {true, {std::string(32, 'W'), s.curve}, 0, false, UINT64_MAX};
                     *after_base = [] { ui::open_presets(); };
                 }});
    // The modal cards, the undo row and the device selector under the
    // keyboard's ring and under the pointer, in the light palette too (the
    // dark one is the default of the scenes above).
    for (bool dark : {true, false}) {
        const std::string tag = dark ? "" : "-light";
        auto themed = [dark](std::function<void(Settings&)> f) {
            return [dark, f](Settings& s) {
                theme::set_dark(dark);
                s.theme = dark ? "dark" : "light";
                f(s);
            };
        };
        if (!dark) {
            v.push_back({"save" + tag, 960, 640, themed([](Settings&) { ui::open_save_dialog(); })});
            v.push_back({"crash-note" + tag, 960, 640,
                         themed([](Settings&) { ui::set_crash_report("/tmp/none.crash"); })});
            v.push_back({"presets-popup-undo" + tag, 960, 640, themed([after_base](Settings& s) {
                             s.user_presets.push_back({"Mine", s.curve});
                             ui::g_ui.undo = {true, {"Mine too", s.curve}, 0, false, UINT64_MAX};
                             *after_base = [] { ui::open_presets(); };
                         })});
        }
        v.push_back({"device-focus" + tag, 960, 640, themed([](Settings&) {
                         ui::g_ui.focus = {ui::kDevice, true};
                     })});
        v.push_back(
            {"device-hover" + tag, 960, 640, themed([](Settings&) { ui::g_ui.hover = ui::kDevice; })});
    }
    // The tooltip of every button that shows only an icon, in both views.
    struct TipCase {
        const char* name;
        int target;
        bool compact, collapsed, muted;
    };
    const TipCase tips[] = {
        {"power", ui::kPower, false, false, false},   {"save", ui::kSave, false, false, false},
        {"compact", ui::kCompact, false, false, false}, {"settings", ui::kSettings, false, false, false},
        {"mute", ui::kMute, false, false, false},     {"unmute", ui::kMute, false, false, true},
        {"fold", ui::kToggle, false, false, false},   {"unfold", ui::kToggle, false, true, false},
        {"mini-close", ui::kMiniClose, true, false, false}, {"mini-expand", ui::kExpand, true, false, false},
        {"mini-mute", ui::kMute, true, false, false}, {"mini-power", ui::kMiniPower, true, false, false},
    };
    for (const TipCase& t : tips)
        v.push_back({std::string("tip-") + t.name, t.compact ? 420 : 960, t.compact ? 132 : (t.collapsed ? 340 : 640),
                     [t](Settings& s) {
                         s.compact = t.compact;
                         s.collapsed = t.collapsed;
                         ui::g_ui.status.muted = t.muted;
                         ui::g_ui.hover = t.target;
                         ui::g_ui.tip = {t.target, 0, true, false};
                     }});
    return v;
}

// One test per language (each its own process: the fonts load once for all
// of its views).
TEST_P(TextFit, EveryTextFitsItsPlace) {
    const char* lang = GetParam();
    int cuts = 0;
    for (const Scene& scene : scenes(&after_base_)) {
        for (const gfx::Overflow& o : paint(lang, scene)) {
            ++cuts;
            ADD_FAILURE() << lang << " " << scene.name << ": \"" << o.text << "\" needs " << o.need << ", has "
                          << o.room;
        }
    }
    EXPECT_EQ(cuts, 0);

    // A device's name may be shortened, but a typical one is shown whole
    // after the words for following the system.
    paint(lang, {"full", 960, 640, [](Settings&) {}});
    std::string words, name;
    ui::device_parts(&words, &name);
    ASSERT_EQ(name, kDevice);
    std::string shown = ui::fit_device(words, name, ui::g_ui.layout.device.w);
    EXPECT_EQ(shown.substr(shown.size() - words.size() - ui::isolate(kDevice).size()), words + ui::isolate(kDevice))
        << "the device's name is cut";
}

std::vector<const char*> codes() {
    std::vector<const char*> v;
    for (const auto& l : i18n_data::LANGS) v.push_back(l.code);
    return v;
}

INSTANTIATE_TEST_SUITE_P(Languages, TextFit, ::testing::ValuesIn(codes()),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

// The watch catches what it should: a translation forced into too small a
// place is reported, a name shortened in its place is not.
using TextFitWatch = TextFit;

TEST_F(TextFitWatch, CutsAreNotedOnlyForTextsThatMustStayWhole) {
    fresh(s_);
    i18n::set_language("en");
    Canvas cv(200, 40);
    std::vector<gfx::Overflow> out;
    gfx::watch_overflows(&out);
    gfx::text({0, 0, 40, 20}, "A sentence that is far too long", 12, 0xFFFFFFFF, gfx::Align::Left, false, true);
    EXPECT_EQ(out.size(), 1u);
    gfx::text_wrapped({0, 0, 60, 14}, "A paragraph of several words", 12, 0xFFFFFFFF, gfx::Align::Left);
    EXPECT_EQ(out.size(), 2u);
    std::string cut = ui::ellipsize("Another sentence too long", 12, 50, false);
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "…");
    std::string name = ui::fit_name("Tessaly · ", "A very long name of a preset", " · modified", 12, 190, true);
    EXPECT_EQ(out.size(), 3u) << "a name may be shortened";
    EXPECT_NE(name.find(" · modified"), std::string::npos) << name;
    EXPECT_EQ(name.rfind("Tessaly · ", 0), 0u) << name;
    ui::fit_name("", "Bass boost and much more", " · modified", 12, 60, true, true);
    EXPECT_EQ(out.size(), 4u) << "a translated name should fit whole";
    gfx::text({0, 0, 200, 20}, "Fits", 12, 0xFFFFFFFF, gfx::Align::Left, false, true);
    EXPECT_EQ(out.size(), 4u);
    gfx::watch_overflows(nullptr);
}

}  // namespace
