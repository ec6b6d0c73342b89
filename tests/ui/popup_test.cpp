// The presets, device and language popups and the save dialog: their
// geometry, pointer handling, keys and typed text, and what they store.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../gfx/canvas.h"
#include "ui_fixture.h"

namespace {


class Popups : public UiTest {
protected:
    void open_dialog_with(const std::string& name) {
        ui::open_save_dialog();
        ui::g_ui.save.name = name;
        ui::g_ui.save.preselected = false;
    }
    void add_presets(int n) {
        for (int i = 0; i < n; ++i) s_.user_presets.push_back({"P" + std::to_string(i), eq::Curve{}});
    }
    static size_t count_chars(const std::string& s) { return size_t(g_utf8_strlen(s.data(), gssize(s.size()))); }
};

// ---- the device popup ------------------------------------------------------------------

TEST_F(Popups, BesideEachDeviceThePresetItWillUse) {
    const eq::Curve rock = eq::preset_curve(eq::find_preset("preset_rock"));
    const eq::Curve bass = eq::preset_curve(eq::find_preset("preset_bass"));
    eq::Curve edited = bass;
    edited.band[3] += 2;
    s_.per_device = true;
    s_.preset = "b:preset_rock";
    s_.curve = rock;
    s_.device_curves = {{"speaker", eq::Curve{}, "b:preset_flat"},  // stale: the device playing shows the current
                        {"headphones", bass, "b:preset_bass"},
                        {"usb", edited, "b:preset_bass"},
                        {"hdmi", rock, ""}};
    ui::g_ui.status.output = "speaker";
    const std::vector<audio::Device> devs = {
        {"speaker", "Speaker"}, {"headphones", "Headphones"}, {"usb", "USB"}, {"hdmi", "HDMI"}, {"new", "New"}};
    const std::string modified = std::string("Bass boost · ") + i18n::T("preset_modified");
    EXPECT_EQ(ui::device_presets(devs),
              (std::vector<std::string>{"Rock", "Bass boost", modified, i18n::T("preset_custom"), "Rock"}));
    s_.curve.band[0] += 1;  // an edit shows on the device playing, and on one never used
    EXPECT_EQ(ui::device_presets(devs)[0], std::string("Rock · ") + i18n::T("preset_modified"));
    EXPECT_EQ(ui::device_presets(devs)[4], std::string("Rock · ") + i18n::T("preset_modified"));

    s_.per_device = false;  // all play the current curve: nothing to tell apart
    EXPECT_EQ(ui::device_presets(devs), std::vector<std::string>(5));
}

// ---- the save dialog -------------------------------------------------------------------

TEST_F(Popups, SaveDialogSuggestsTheFirstFreeDefaultName) {
    char one[64], two[64], three[64];
    std::snprintf(one, sizeof one, i18n::T("preset_default_name"), 1);
    std::snprintf(two, sizeof two, i18n::T("preset_default_name"), 2);
    std::snprintf(three, sizeof three, i18n::T("preset_default_name"), 3);
    EXPECT_EQ(ui::default_preset_name(), one);
    s_.user_presets = {{two, {}}, {one, {}}};
    EXPECT_EQ(ui::default_preset_name(), three);
    s_.preset = std::string("u:") + two;  // a user preset is selected: its own name
    click(ui::g_ui.layout.save);
    ASSERT_TRUE(ui::g_ui.save.open);
    EXPECT_EQ(ui::g_ui.save.name, two);
    EXPECT_TRUE(ui::g_ui.save.preselected);
}

TEST_F(Popups, TypingIntoTheNameField) {
    click(ui::g_ui.layout.save);
    ASSERT_TRUE(ui::g_ui.save.open);
    ASSERT_FALSE(ui::g_ui.save.name.empty());
    ui::on_key(ui::Key::Backspace);  // the suggestion goes at once
    EXPECT_EQ(ui::g_ui.save.name, "");
    EXPECT_FALSE(ui::g_ui.save.preselected);

    ui::on_text("Bä");
    ui::on_text("日本");
    EXPECT_EQ(ui::g_ui.save.name, "Bä日本");
    ui::on_key(ui::Key::Backspace);
    EXPECT_EQ(ui::g_ui.save.name, "Bä日");
    ui::on_key(ui::Key::Backspace);
    ui::on_key(ui::Key::Backspace);
    EXPECT_EQ(ui::g_ui.save.name, "B");

    ui::on_text("a\tb");  // a tab anywhere refuses the whole input
    ui::on_text("x\x7f");
    ui::on_text("\n");
    EXPECT_EQ(ui::g_ui.save.name, "B");

    std::string thirty_one;
    for (int i = 0; i < 31; ++i) thirty_one += "ö";
    ui::on_text(thirty_one);
    EXPECT_EQ(ui::g_ui.save.name, "B" + thirty_one);  // 32 characters
    ui::on_text("z");                              // the 33rd
    EXPECT_EQ(ui::g_ui.save.name, "B" + thirty_one);
    ui::on_key(ui::Key::Backspace);
    ui::on_text("ab");  // would make 33
    EXPECT_EQ(count_chars(ui::g_ui.save.name), 31u);
    ui::on_text("a");
    EXPECT_EQ(ui::g_ui.save.name, "B" + thirty_one.substr(0, 60) + "a");
}

TEST_F(Popups, BrokenUtf8NeverReachesTheFieldOrThePreset) {
    // What an input method or a paste could hand over: a surrogate, two
    // overlong forms, a value above U+10FFFF and an F5 lead byte. Each byte
    // of them becomes U+FFFD, as the text layout needs valid UTF-8.
    const std::string r = "\xef\xbf\xbd";
    click(ui::g_ui.layout.save);
    ui::on_text("a\xed\xa0\x80");
    ui::on_text("\xe0\x80\x80");
    EXPECT_EQ(ui::g_ui.save.name, "a" + r + r + r + r + r + r);
    ui::on_key(ui::Key::Enter);
    ASSERT_EQ(s_.user_presets.size(), 1u);
    EXPECT_EQ(s_.user_presets[0].name, ui::g_ui.save.name);

    // Whatever got into the field another way is cleaned when stored.
    open_dialog_with("b\xf0\x80\x80\x80\xf4\x90\x80\x80\xf5");
    ui::commit_save();
    ASSERT_EQ(s_.user_presets.size(), 2u);
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += r;
    EXPECT_EQ(s_.user_presets[1].name, "b" + nine);
    EXPECT_EQ(s_.preset, "u:b" + nine);
}

TEST_F(Popups, TypedTextReplacesThePreselectedName) {
    click(ui::g_ui.layout.save);
    ui::on_text("R");
    EXPECT_EQ(ui::g_ui.save.name, "R");
    EXPECT_FALSE(ui::g_ui.save.preselected);
    ui::on_text("ock");
    EXPECT_EQ(ui::g_ui.save.name, "Rock");
}

TEST_F(Popups, CommitSaveTrimsOverwritesAndRefusesTheHundredAndFirst) {
    s_.curve.band[0] = 4;
    open_dialog_with("  \tMine  ");
    ui::on_key(ui::Key::Enter);
    EXPECT_FALSE(ui::g_ui.save.open);
    ASSERT_EQ(s_.user_presets.size(), 1u);
    EXPECT_EQ(s_.user_presets[0].name, "Mine");
    EXPECT_FLOAT_EQ(s_.user_presets[0].curve.band[0], 4);
    EXPECT_EQ(s_.preset, "u:Mine");
    EXPECT_EQ(ui::preset_label(), "Mine");
    EXPECT_NE(ui::g_ui.save_at, 0u);

    s_.curve.band[0] = -2;
    EXPECT_EQ(ui::preset_label(), "Mine · modified");
    open_dialog_with("Mine");
    ui::commit_save();
    ASSERT_EQ(s_.user_presets.size(), 1u);  // replaced, not added
    EXPECT_FLOAT_EQ(s_.user_presets[0].curve.band[0], -2);

    open_dialog_with("   ");  // nothing to store: the dialog stays
    ui::commit_save();
    EXPECT_TRUE(ui::g_ui.save.open);

    s_.user_presets.clear();
    add_presets(100);
    open_dialog_with("One more");
    ui::commit_save();
    EXPECT_TRUE(ui::g_ui.save.open);
    EXPECT_EQ(s_.user_presets.size(), 100u);
    open_dialog_with("P7");  // overwriting still works when full
    ui::commit_save();
    EXPECT_FALSE(ui::g_ui.save.open);
    EXPECT_EQ(s_.preset, "u:P7");
}

TEST_F(Popups, SaveDialogButtonsAndOutsidePress) {
    ui::g_ui.save.open = true;
    ui::g_ui.save.name = "Q";
    ui::g_ui.save.dialog = {250, 217, 460, 206};
    ui::g_ui.save.field = {274, 293, 412, 36};
    ui::g_ui.save.save = {600, 367, 86, 36};
    ui::g_ui.save.cancel = {500, 367, 90, 36};
    EXPECT_EQ(ui::cursor_at(300, 240), 0);  // the dialog's background
    EXPECT_EQ(ui::cursor_at(620, 380), 1);
    click({300, 240, 1, 1});  // the dialog body: nothing
    click(ui::g_ui.save.field);
    EXPECT_TRUE(ui::g_ui.save.open);
    click(ui::g_ui.save.cancel);
    EXPECT_FALSE(ui::g_ui.save.open);
    ui::g_ui.save.open = true;
    click({10, 10, 1, 1});  // outside
    EXPECT_FALSE(ui::g_ui.save.open);
    ui::g_ui.save.open = true;
    click(ui::g_ui.save.save);
    EXPECT_FALSE(ui::g_ui.save.open);
    EXPECT_EQ(s_.preset, "u:Q");
}

// ---- popups --------------------------------------------------------------------------

TEST_F(Popups, PopupOpensUpwardsNearTheBottomOfAShortView) {
    ui::g_ui.layout.W = 960, ui::g_ui.layout.H = 300;
    std::vector<std::string> items(12, "Item");
    ui::open_popup({100, 230, 200, 36}, items, -1, [](int) {});
    ui::layout_popup(960, 300);
    // Below: 300 - 266 - 12 = 22; above: 218 → 7 rows upwards.
    EXPECT_EQ(ui::g_ui.popup.rows, 7);
    EXPECT_FLOAT_EQ(ui::g_ui.popup.rect.h, 7 * 28 + 8);
    EXPECT_FLOAT_EQ(ui::g_ui.popup.rect.y + ui::g_ui.popup.rect.h, 226);
    EXPECT_FLOAT_EQ(ui::g_ui.popup.rect.w, 200);

    // Room below for everything: downwards, all rows.
    ui::open_popup({100, 20, 200, 36}, {"a", "b", "c"}, -1, [](int) {});
    ui::layout_popup(960, 300);
    EXPECT_EQ(ui::g_ui.popup.rows, 3);
    EXPECT_FLOAT_EQ(ui::g_ui.popup.rect.y, 60);

    // A tight view: one row, in the larger space, scrolled with the wheel
    // and clamped to the list.
    ui::open_popup({100, 30, 200, 36}, items, -1, [](int) {});
    ui::layout_popup(960, 110);  // below 32, above 18
    EXPECT_EQ(ui::g_ui.popup.rows, 1);
    EXPECT_FLOAT_EQ(ui::g_ui.popup.rect.h, 36);
    EXPECT_FLOAT_EQ(ui::g_ui.popup.rect.y, 70);
    ui::on_wheel(150, 80, +1);
    ui::on_wheel(150, 80, +1);
    EXPECT_EQ(ui::g_ui.popup.scroll, 2);
    for (int i = 0; i < 20; ++i) ui::on_wheel(150, 80, +1);
    ui::layout_popup(960, 110);
    EXPECT_EQ(ui::g_ui.popup.scroll, 11);
    ui::g_ui.popup.scroll = -5;
    ui::layout_popup(960, 110);
    EXPECT_EQ(ui::g_ui.popup.scroll, 0);
}

TEST_F(Popups, PopupWidthAndScrollStartFollowTheirRules) {
    std::string wide(120, 'W');
    ui::open_popup({700, 20, 150, 36}, {"a", wide}, 9, [](int) {});
    ui::layout_popup(960, 640);
    EXPECT_FLOAT_EQ(ui::g_ui.popup.rect.w, 380);              // widening stops at 380
    EXPECT_FLOAT_EQ(ui::g_ui.popup.rect.x, 960 - 10 - 380);  // and stays inside the view
    ui::layout_popup(300, 640);
    EXPECT_FLOAT_EQ(ui::g_ui.popup.rect.w, 280);  // never more than W - 20
    ui::open_popup({10, 20, 500, 36}, {"a", wide}, -1, [](int) {});
    ui::layout_popup(960, 640);
    EXPECT_FLOAT_EQ(ui::g_ui.popup.rect.w, 500);  // a wider anchor wins

    std::vector<std::string> many(30, "x");
    ui::open_popup({10, 20, 200, 36}, many, 9, [](int) {});
    EXPECT_EQ(ui::g_ui.popup.scroll, 5);  // the selection shows with four rows above it
}

TEST_F(Popups, PopupRowsDeleteZoneAndHover) {
    ui::open_popup({100, 20, 200, 36}, {"a", "b", "c"}, 1, [](int) {});
    ui::layout_popup(960, 640);
    const gfx::Rect& r = ui::g_ui.popup.rect;  // 100, 60, 200, 92
    bool del = true;
    EXPECT_EQ(ui::popup_item_at(150, r.y + 4 + 28 * 1 + 3, &del), 1);
    EXPECT_FALSE(del);
    EXPECT_EQ(ui::popup_item_at(r.x + r.w - 34, r.y + 4 + 28 * 2 + 3, &del), 2);
    EXPECT_TRUE(del);
    EXPECT_EQ(ui::popup_item_at(r.x + r.w - 35, r.y + 5, &del), 0);
    EXPECT_FALSE(del);
    EXPECT_EQ(ui::popup_item_at(150, r.y + r.h - 2, &del), -1);  // the bottom padding
    EXPECT_EQ(ui::popup_item_at(50, r.y + 10, &del), -1);

    ui::take_dirty();
    ui::on_mouse_move(150, r.y + 10);
    EXPECT_EQ(ui::g_ui.popup.hovered, 0);
    EXPECT_EQ(ui::g_ui.hover, ui::kPopupRow);
    EXPECT_TRUE(ui::take_dirty());
    ui::on_mouse_move(151, r.y + 12);
    EXPECT_FALSE(ui::take_dirty());
    ui::on_mouse_move(r.x + r.w - 10, r.y + 12);  // into the delete zone
    EXPECT_TRUE(ui::g_ui.popup.hover_delete);
    EXPECT_TRUE(ui::take_dirty());
    EXPECT_EQ(ui::cursor_at(150, r.y + 10), 1);
    EXPECT_EQ(ui::cursor_at(20, 600), 0);
    ui::on_double_click(150, r.y + 10);  // ignored while a popup is open
    EXPECT_TRUE(ui::g_ui.popup.open);
}

TEST_F(Popups, PresetsPopupPicksGlidesAndSkipsHeaders) {
    s_.user_presets = {{"Mine", {}}};
    click(ui::g_ui.layout.preset);
    ASSERT_TRUE(ui::g_ui.popup.open);
    const auto& p = ui::g_ui.popup;
    int count = 0;
    eq::presets(&count);
    ASSERT_EQ(p.items.size(), size_t(count + 3));
    EXPECT_EQ(p.items[0], "Built-in");
    EXPECT_TRUE(p.header[0]);
    EXPECT_TRUE(p.header[count + 1]);
    EXPECT_TRUE(p.deletable[count + 2]);
    EXPECT_FALSE(p.deletable[1]);
    int standard = eq::find_preset("preset_standard");
    EXPECT_EQ(p.selected, standard + 1);

    // A header row does nothing and keeps the popup open.
    ui::g_ui.popup.scroll = 0;
    ui::layout_popup(960, 640);
    ui::on_mouse_down(cx(p.rect), p.rect.y + 4 + 14);
    EXPECT_TRUE(ui::g_ui.popup.open);

    // Pick "Flat": the preset changes and the sliders glide there.
    int flat = eq::find_preset("preset_flat");
    int row = flat + 1 - ui::g_ui.popup.scroll;
    ASSERT_LT(row, ui::g_ui.popup.rows);
    ui::on_mouse_down(cx(p.rect), p.rect.y + 4 + 28 * row + 14);
    EXPECT_FALSE(ui::g_ui.popup.open);
    EXPECT_EQ(s_.preset, "b:preset_flat");
    EXPECT_TRUE(ui::g_ui.glide.active);
    EXPECT_EQ(ui::preset_label(), "Flat");

    click(ui::g_ui.layout.preset);  // a press outside the rows closes it without a pick
    ui::on_mouse_down(5, 600);
    EXPECT_FALSE(ui::g_ui.popup.open);
    EXPECT_EQ(s_.preset, "b:preset_flat");
}

TEST_F(Popups, DeletingTheSelectedUserPresetKeepsThePopupAndItsScroll) {
    add_presets(40);  // long enough that the kept offset needs no clamping
    s_.preset = "u:P15";
    click(ui::g_ui.layout.preset);
    ui::layout_popup(960, 640);
    int keep = ui::g_ui.popup.scroll;
    ASSERT_GT(keep, 0);
    int item = 0;
    for (; item < int(ui::g_ui.popup.items.size()); ++item)
        if (ui::g_ui.popup.items[item] == "P15") break;
    int row = item - keep;
    ASSERT_GE(row, 0);
    ASSERT_LT(row, ui::g_ui.popup.rows);
    const gfx::Rect r = ui::g_ui.popup.rect;
    ui::on_mouse_down(r.x + r.w - 12, r.y + 4 + 28 * row + 14);
    EXPECT_TRUE(ui::g_ui.popup.open);
    EXPECT_EQ(ui::g_ui.popup.scroll, keep);
    EXPECT_EQ(s_.user_presets.size(), 39u);
    EXPECT_EQ(s_.preset, "");
    EXPECT_EQ(ui::preset_label(), "Custom");
    EXPECT_EQ(ui::g_ui.popup.selected, -1);
    EXPECT_NE(ui::g_ui.save_at, 0u);
    // In its place: the note that it is gone, which brings it back when
    // pressed, in its place and selected again.
    EXPECT_EQ(ui::g_ui.popup.hovered, item);
    EXPECT_EQ(ui::g_ui.popup.undo_item, item);
    EXPECT_EQ(ui::g_ui.popup.items[item], "\u201cP15\u201d deleted");
    EXPECT_EQ(ui::g_ui.popup.items[item + 1], "P16");
    ui::on_mouse_down(r.x + 40, r.y + 4 + 28 * row + 14);
    EXPECT_TRUE(ui::g_ui.popup.open);
    ASSERT_EQ(s_.user_presets.size(), 40u);
    EXPECT_EQ(s_.user_presets[15].name, "P15");
    EXPECT_EQ(s_.preset, "u:P15");
    EXPECT_EQ(ui::g_ui.popup.undo_item, -1);
    EXPECT_EQ(ui::g_ui.popup.items[item], "P15");
    EXPECT_EQ(ui::g_ui.popup.scroll, keep);

    // Deleted again, and the offer runs out: the rows below move up, and the
    // row under the pointer is now the next preset, with its delete zone.
    ui::on_mouse_down(r.x + r.w - 12, r.y + 4 + 28 * row + 14);
    EXPECT_EQ(ui::g_ui.popup.undo_item, item);
    fake::advance(ui::kUndoMs - 1);
    EXPECT_FALSE(ui::input_tick(fake::g.now));
    EXPECT_EQ(ui::g_ui.popup.undo_item, item);
    fake::advance(1);
    EXPECT_TRUE(ui::input_tick(fake::g.now));
    EXPECT_EQ(ui::g_ui.popup.undo_item, -1);
    EXPECT_EQ(ui::g_ui.popup.scroll, keep);
    ui::on_mouse_move(r.x + r.w - 12, r.y + 4 + 28 * row + 14);
    EXPECT_EQ(ui::g_ui.popup.items[ui::g_ui.popup.hovered], "P16");
    EXPECT_TRUE(ui::g_ui.popup.hover_delete);

    // Outside the delete zone a user preset is picked.
    ui::on_mouse_down(r.x + 40, r.y + 4 + 28 * row + 14);
    EXPECT_FALSE(ui::g_ui.popup.open);
    EXPECT_EQ(s_.preset, "u:P16");
}

// The undo row reads as a sentence: "“Name” deleted" first, "Undo" at its
// end, which is the right in a left-to-right language and the left in a
// right-to-left one. Found in the picture: the action in the accent colour,
// the sentence in the dim text colour.
TEST_F(Popups, TheUndoActionStandsAtTheReadingEndOfItsRow) {
    const struct {
        const char* lang;
        bool rtl;
    } cases[] = {{"en", false}, {"de", false}, {"ar", true}, {"he", true}, {"fa", true}, {"ur", true}};
    s_.user_presets.push_back({"Mine", eq::Curve{}});
    for (const auto& k : cases) {
        SCOPED_TRACE(k.lang);
        i18n::set_language(k.lang);
        ASSERT_EQ(i18n::rtl(), k.rtl);
        ui::g_ui.undo = {true, {"Gone", eq::Curve{}}, 0, false, UINT64_MAX};
        ui::open_presets();
        const int item = ui::g_ui.popup.undo_item;
        ASSERT_GE(item, 0);
        ui::g_ui.popup.scroll = item;  // in view; layout_popup keeps it in range
        ui::g_ui.popup.hovered = -1;
        ui::g_ui.hover = 0;
        Canvas cv(960, 640);
        ui::draw_base(960, 640);
        ui::draw_overlay(960, 640);
        const gfx::Rect& r = ui::g_ui.popup.rect;
        const gfx::Rect row{r.x + 4, r.y + 4 + 28 * float(item - ui::g_ui.popup.scroll), r.w - 8, 28};
        ASSERT_LE(row.y + row.h, r.y + r.h);
        const theme::Colors& c = theme::colors();
        const auto action = cv.cols(row, [&](int, const Px& p) { return Canvas::near(p, c.accent, 30); });
        const auto words = cv.cols(row, [&](int, const Px& p) { return Canvas::near(p, c.text_dim, 12); });
        ASSERT_GE(action.first, 0);
        ASSERT_GE(words.first, 0);
        if (k.rtl) {
            EXPECT_LT(action.second, words.first);
            EXPECT_LT(action.first, row.x + 20) << "at the row's left end";
        } else {
            EXPECT_GT(action.first, words.second);
            EXPECT_GT(action.second, row.x + row.w - 20) << "at the row's right end";
        }
        ui::close_popup();
    }
    i18n::set_language("en");
}

// A row reads from its start: the selection dot there, the delete cross at
// the end, where a press deletes. In a right-to-left language the start is
// the right, like the reading order of the names beside them. Found in the
// picture (the dot in the accent colour, the cross in the dim text colour)
// and pressed where it is painted.
TEST_F(Popups, TheSelectionDotAndTheDeleteCrossFollowTheReadingDirection) {
    const struct {
        const char* lang;
        bool rtl;
    } cases[] = {{"en", false}, {"de", false}, {"ar", true}, {"he", true}, {"fa", true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.lang);
        i18n::set_language(k.lang);
        ASSERT_EQ(i18n::rtl(), k.rtl);
        s_.user_presets = {{"Mine", eq::Curve{}}};
        s_.preset = "b:preset_flat";
        ui::open_presets();
        ui::g_ui.popup.hovered = -1;
        ui::g_ui.hover = 0;
        Canvas cv(960, 640);
        ui::draw_base(960, 640);
        ui::draw_overlay(960, 640);
        const ui::Popup& p = ui::g_ui.popup;
        const gfx::Rect& r = p.rect;
        const auto row_of = [&](int item) {
            return gfx::Rect{r.x + 4, r.y + 4 + 28 * float(item - p.scroll), r.w - 8, 28};
        };
        const float mid = r.x + r.w / 2;
        const theme::Colors& c = theme::colors();

        ASSERT_GE(p.selected, 0);
        const auto dot =
            cv.cols(row_of(p.selected), [&](int, const Px& px) { return Canvas::near(px, c.accent, 30); });
        ASSERT_GE(dot.first, 0) << "the selected row shows its dot";
        EXPECT_LT(dot.second - dot.first, 10) << "the dot alone is in the accent colour";
        if (k.rtl) EXPECT_GT(dot.first, r.x + r.w - 24) << "at the row's right end";
        else EXPECT_LT(dot.second, r.x + 24) << "at the row's left end";

        const int mine = int(p.items.size()) - 1;
        ASSERT_EQ(p.items[mine], "Mine");
        ASSERT_TRUE(p.deletable[mine]);
        // The row's two ends, short of where a name may begin.
        const gfx::Rect mr = row_of(mine);
        const gfx::Rect left{mr.x, mr.y, 22, mr.h}, right{mr.x + mr.w - 22, mr.y, 22, mr.h};
        const auto dim = [&](int, const Px& px) { return Canvas::near(px, c.text_dim, 12); };
        const auto cross = cv.cols(k.rtl ? left : right, dim);
        ASSERT_GE(cross.first, 0) << "the user preset's cross at the row's end";
        EXPECT_LT(cv.cols(k.rtl ? right : left, dim).first, 0) << "and nothing at its start";
        const float cross_x = (cross.first + cross.second) / 2.0f;

        // A press on the cross deletes; one on the other end does not.
        bool in_delete = false;
        EXPECT_EQ(ui::popup_item_at(cross_x, mr.y + 14, &in_delete), mine);
        EXPECT_TRUE(in_delete);
        EXPECT_EQ(ui::popup_item_at(2 * mid - cross_x, mr.y + 14, &in_delete), mine);
        EXPECT_FALSE(in_delete);
        ui::on_mouse_move(cross_x, mr.y + 14);
        ui::on_mouse_down(cross_x, mr.y + 14);
        ui::on_mouse_up();
        EXPECT_TRUE(s_.user_presets.empty()) << "the press on the cross deleted it";
        ui::close_popup();
        ui::reset();
        ui::init(&s_, false);
        layout(960, 640);
    }
    i18n::set_language("en");
}

TEST_F(Popups, TheLastUserPresetDeletedKeepsItsHeaderWhileItCanComeBack) {
    add_presets(1);
    click(ui::g_ui.layout.preset);
    ui::layout_popup(960, 640);
    const int last = int(ui::g_ui.popup.items.size()) - 1;
    ASSERT_EQ(ui::g_ui.popup.items[last], "P0");
    ui::popup_delete(last);
    EXPECT_TRUE(s_.user_presets.empty());
    ASSERT_EQ(int(ui::g_ui.popup.items.size()), last + 1);
    EXPECT_TRUE(ui::g_ui.popup.header[last - 1]);  // "Your presets"
    EXPECT_EQ(ui::g_ui.popup.undo_item, last);
    // Enter on it, from the keyboard, brings it back too.
    ui::g_ui.popup.hovered = last;
    ui::on_key(ui::Key::Enter);
    ASSERT_EQ(s_.user_presets.size(), 1u);
    EXPECT_EQ(s_.user_presets[0].name, "P0");
    // Once the offer is over, an empty list has no header any more.
    ui::popup_delete(last);
    fake::advance(ui::kUndoMs);
    ui::input_tick(fake::g.now);
    EXPECT_EQ(int(ui::g_ui.popup.items.size()), last - 1);
}

TEST_F(Popups, DevicePopupFollowsTheSystemWithItsFirstRow) {
    s_.output = "some_sink";
    click(ui::g_ui.layout.device);
    ASSERT_TRUE(ui::g_ui.popup.open);
    EXPECT_EQ(ui::g_ui.popup.items[0], "System default");
    EXPECT_EQ(ui::g_ui.popup.selected, -1);  // the chosen device is not listed
    ui::layout_popup(960, 640);
    EXPECT_LT(ui::g_ui.popup.rect.y, ui::g_ui.layout.device.y);  // at the bottom: upwards
    const gfx::Rect r = ui::g_ui.popup.rect;
    ui::on_mouse_down(r.x + 40, r.y + 4 + 14);
    EXPECT_EQ(s_.output, "");
    EXPECT_NE(ui::g_ui.save_at, 0u);
}

TEST_F(Popups, LanguagePopupStoresTheCode) {
    ui::g_ui.settings_open = true;
    ui::g_ui.layout.language = {100, 300, 200, 34};
    s_.language = "auto";
    ui::open_languages();
    EXPECT_EQ(ui::g_ui.popup.selected, 0);
    EXPECT_EQ(ui::g_ui.popup.items.size(), i18n::languages().size() + 1);
    ui::g_ui.popup.pick(1 + 0);
    EXPECT_EQ(s_.language, i18n::languages()[0].code);
    EXPECT_EQ(i18n::language(), i18n::languages()[0].code);
    ui::open_languages();
    EXPECT_EQ(ui::g_ui.popup.selected, 1);
    ui::g_ui.popup.pick(0);
    EXPECT_EQ(s_.language, "auto");
    i18n::set_language("en");
}

}  // namespace
