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

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("XDG_CONFIG_HOME", dir_.path());
        env_.set("HOME", dir_.path());
        ASSERT_TRUE(gfx::init());
        i18n::set_language("en");
        theme::set_dark(true);
        fake::g = fake::Platform{};
        ui::reset();
        ui::init(&s_, false);
        layout(960, 640);
    }
    void TearDown() override {
        ui::g_ui.settings = nullptr;
        gfx::set_context(nullptr);
    }


    // What the last full-view paint would have left in the layout record.
    void layout(float w, float h) {
        ui::g_ui.layout = ui::full_layout(w, h, s_.collapsed);
        ui::g_ui.layout.full = true;
        ui::g_ui.layout.W = w;
        ui::g_ui.layout.H = h;
    }

    static gfx::Rect slider(int i) { return ui::g_ui.layout.slider[i]; }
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
