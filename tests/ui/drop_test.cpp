// Files dropped on the window: a correction file becomes the selected user
// preset and the sliders glide there; anything else shows a note that goes
// away by itself.
#include <cstdio>

#include "../gfx/canvas.h"
#include "store/preset_import.h"
#include "ui_fixture.h"

namespace {

// Drops files from dir_ on the interface and checks what changes in the settings s_, in the shared
// ui::g_ui state and in the drawn pixels. Time comes from the fake clock, so glides and notes
// progress only when a test calls frame_after. Where repainting matters, ui::take_dirty is called
// once beforehand with its result ignored, so that the later check speaks only of the step in
// between.
class Drop : public UiTest {
protected:
    std::string file(const std::string& name, const std::string& text) {
        const std::string path = dir_ / name;
        EXPECT_TRUE(test_util::write_file(path, text)) << path;
        return path;
    }
    // The whole jump is seen by a single frame; no frames run for the time in between.
    void frame_after(uint64_t ms) {
        fake::advance(ms);
        ui::on_frame();
    }
};

TEST_F(Drop, SelectsThePresetAndGlidesToIt) {
    const std::string path = file("Model X ParametricEQ.txt",
                                  "Preamp: -4 dB\nFilter 1: ON LSC Fc 105 Hz Gain 5 dB Q 0.7\n"
                                  "Filter 2: ON PK Fc 3000 Hz Gain -3 dB Q 2\n");
    const eq::Curve target = settings::read_correction(path).fit.curve;
    // A copy, because s_.curve itself moves during the glide.
    const eq::Curve start = s_.curve;
    ui::take_dirty();
    ui::on_drop_file(path);
    // The name comes from the file name without " ParametricEQ" and the extension: "Model X
    // ParametricEQ.txt" gives "Model X".
    EXPECT_EQ(s_.preset, "u:Model X");
    ASSERT_EQ(s_.user_presets.size(), 1u);
    EXPECT_TRUE(eq::same(s_.user_presets[0].curve, target));
    EXPECT_TRUE(ui::g_ui.glide.active);
    EXPECT_TRUE(eq::same(s_.curve, start));  // the glide starts where the sliders are
    EXPECT_NE(ui::g_ui.save_at, 0u);
    EXPECT_TRUE(ui::take_dirty());
    EXPECT_FALSE(ui::drop_note_shown());

    // At 400 ms the curve need only have left its start; at 900 ms in all the glide must be over,
    // with the bands and preamp equal to the target.
    frame_after(400);
    EXPECT_FALSE(eq::same(s_.curve, start));
    frame_after(500);
    EXPECT_FALSE(ui::g_ui.glide.active);
    for (int i = 0; i < eq::kBands; ++i) EXPECT_EQ(s_.curve.band[i], target.band[i]) << i;
    EXPECT_EQ(s_.curve.preamp, target.preamp);
    EXPECT_EQ(ui::preset_label(), "Model X");  // selected, not "modified"

    // the same file again: overwritten, still one preset
    ui::on_drop_file(path);
    EXPECT_EQ(s_.user_presets.size(), 1u);
}

TEST_F(Drop, UnusableFilesShowANoteForAFewSeconds) {
    const Settings before = s_;
    // The length of 10 keeps the two zero bytes after the eight before them; without it the string
    // would end at the first zero.
    const std::string junk = file("picture.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    // Binary data, text without any filter, a path that does not exist, and a folder.
    const std::string cases[] = {junk, file("notes.txt", "shopping list\nmilk\n"), dir_ / "gone.txt",
                                 dir_.path()};
    for (const std::string& path : cases) {
        ui::take_dirty();
        ui::on_drop_file(path);
        EXPECT_TRUE(ui::drop_note_shown()) << path;
        EXPECT_TRUE(ui::take_dirty()) << path;
        EXPECT_EQ(s_.preset, before.preset) << path;
        EXPECT_TRUE(s_.user_presets.empty()) << path;
        EXPECT_FALSE(ui::g_ui.glide.active) << path;
        EXPECT_EQ(ui::g_ui.save_at, 0u) << path;

        // The note must still show at 3000 ms and be gone at 4001 ms, which also leaves the next
        // case to start without one.
        frame_after(3000);
        EXPECT_TRUE(ui::drop_note_shown());
        ui::take_dirty();
        frame_after(1001);
        EXPECT_FALSE(ui::drop_note_shown());
        EXPECT_TRUE(ui::take_dirty());  // repainted without the note
    }
}

TEST_F(Drop, AFullListRefusesANewName) {
    // Fills the list with p0 to p99, so "new one" would be entry 101 while p5 is already there.
    for (int i = 0; i < 100; ++i) s_.user_presets.push_back({"p" + std::to_string(i), eq::Curve()});
    const std::string path = file("new one.txt", "Preamp: -1 dB\n");
    ui::on_drop_file(path);
    EXPECT_TRUE(ui::drop_note_shown());
    EXPECT_EQ(s_.user_presets.size(), 100u);
    EXPECT_EQ(s_.preset, "b:preset_standard");
    EXPECT_FALSE(ui::g_ui.glide.active);
    // a name already in the list is overwritten as before
    ui::on_drop_file(file("p5.txt", "Preamp: -1 dB\n"));
    EXPECT_EQ(s_.preset, "u:p5");
    EXPECT_TRUE(ui::g_ui.glide.active);
}

// The compact strip shows one note at a time: a drop's answer over the
// status note, which comes back when the answer has gone. The full view has
// room for both.
TEST_F(Drop, TheCompactStripShowsOneNoteAtATime) {
    const std::string junk = file("notes.txt", "shopping list\n");
    // Returns the picture as one number per pixel, so two drawings compare as a whole. The state
    // it sets stays in g_ui after the call.
    auto overlay = [](int w, int h, audio::State state) {
        ui::g_ui.status.state = state;
        Canvas cv(w, h);
        ui::draw_base(w, h);
        ui::draw_overlay(w, h);
        std::vector<int> px;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Px p = cv.at(x, y);
                px.push_back(p.r << 16 | p.g << 8 | p.b);
            }
        return px;
    };
    ui::g_ui.status.processing = true;
    ui::set_compact(true);
    const auto bare = overlay(420, 132, audio::State::connected);
    const auto status_only = overlay(420, 132, audio::State::no_server);
    EXPECT_NE(status_only, bare);
    ui::on_drop_file(junk);
    ASSERT_TRUE(ui::drop_note_shown());
    const auto drop_only = overlay(420, 132, audio::State::connected);
    EXPECT_NE(drop_only, bare);
    // Equal pictures with and without the status problem show that the status note is hidden, not
    // merely drawn elsewhere.
    EXPECT_EQ(overlay(420, 132, audio::State::no_server), drop_only);
    frame_after(4001);
    EXPECT_FALSE(ui::drop_note_shown());
    EXPECT_EQ(overlay(420, 132, audio::State::no_server), status_only);

    ui::set_compact(false);
    // The other size needs its own reference pictures; the earlier drop note has already expired
    // here.
    const auto full_bare = overlay(960, 640, audio::State::connected);
    const auto full_status = overlay(960, 640, audio::State::no_server);
    ui::on_drop_file(junk);
    const auto full_drop = overlay(960, 640, audio::State::connected);
    EXPECT_NE(full_drop, full_bare);
    const auto full_both = overlay(960, 640, audio::State::no_server);
    // A match with full_drop would mean the status note is missing, a match with full_status that
    // the drop note is.
    EXPECT_NE(full_both, full_drop);
    EXPECT_NE(full_both, full_status);
}

}  // namespace
