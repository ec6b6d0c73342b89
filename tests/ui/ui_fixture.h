// The interface in a known state for each test: default settings borrowed by
// ui::init, English texts, the dark palette, a full-view layout of 960 × 640,
// the fake platform reset, and a private configuration folder for saves.
#pragma once
#include <gtest/gtest.h>

#include "../test_util.h"
#include "fake_platform.h"
#include "gfx/gfx.h"
#include "ui/i18n.h"
#include "ui/state.h"
#include "ui/theme.h"

// Every piece of interface state back to what a fresh start has, so each test
// starts from the same interface whatever the one before it left.
inline void reset_ui_state() {
    ui::g_popup = ui::Popup{};
    ui::g_save = ui::SaveDialog{};
    ui::g_hover = 0;
    ui::g_drag = 0;
    ui::g_drag_dy = 0;
    ui::g_settings_open = false;
    ui::g_settings_at_start = false;
    ui::g_crash = ui::CrashNote{};
    ui::g_undo = ui::Undo{};
    ui::g_focus = ui::Focus{};
    ui::g_tip = ui::Tip{};
    ui::g_glide = ui::Glide{};
    ui::g_save_at = 0;
    ui::g_status = audio::Status{};
    ui::g_bal = analyzer::Ballistics{};
    ui::g_meter_l = analyzer::PeakMeter{};
    ui::g_meter_r = analyzer::PeakMeter{};
    ui::L = ui::Layout{};
}

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("XDG_CONFIG_HOME", dir_.path());
        env_.set("HOME", dir_.path());
        ASSERT_TRUE(gfx::init());
        i18n::set_language("en");
        theme::set_dark(true);
        fake::g = fake::Platform{};
        reset_ui_state();
        ui::init(&s_, false);
        layout(960, 640);
    }
    void TearDown() override {
        ui::S = nullptr;
        gfx::set_context(nullptr);
    }


    // What the last full-view paint would have left in the layout record.
    void layout(float w, float h) {
        ui::L = ui::full_layout(w, h, s_.collapsed);
        ui::L.full = true;
        ui::L.W = w;
        ui::L.H = h;
    }

    static gfx::Rect slider(int i) { return ui::L.slider[i]; }
    static float cx(const gfx::Rect& r) { return r.x + r.w / 2; }
    static float cy(const gfx::Rect& r) { return r.y + r.h / 2; }
    static void click(const gfx::Rect& r) {
        ui::on_mouse_down(cx(r), cy(r));
        ui::on_mouse_up();
    }

    test_util::TempDir dir_;
    test_util::Env env_;
    Settings s_;
};
