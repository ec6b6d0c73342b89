// Text drawing and measuring.
#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "canvas.h"
#include "gfx/gfx.h"

namespace {

constexpr uint32_t kInk = 0xFF000000;

// Each test starts with gfx initialised. Teardown drops the drawing context but does not shut gfx
// down, so the font cache can carry over from one test to the next.
class Text : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gfx::init(nullptr)); }
    void TearDown() override { gfx::set_context(nullptr); }
};

TEST_F(Text, WidthIsTheSameWithOrWithoutADrawingContext) {
    EXPECT_EQ(gfx::text_width("", 13, false), 0);
    float alone = gfx::text_width("Hello, world", 13, false);
    float bold = gfx::text_width("Hello, world", 13, true);
    EXPECT_GT(alone, 40);
    EXPECT_GT(bold, alone);
    EXPECT_NEAR(gfx::text_width("Hello, world", 26, false), 2 * alone, 8);
    EXPECT_EQ(alone, std::floor(alone));  // whole pixels
    Canvas c(10, 10);
    EXPECT_NEAR(gfx::text_width("Hello, world", 13, false), alone, 1);
    EXPECT_NEAR(gfx::text_width("Hello, world", 13, true), bold, 1);
    EXPECT_EQ(gfx::text_width("", 13, true), 0);
}

TEST_F(Text, FontDescriptionsAreCachedPerHundredthAndWeight) {
    // A shutdown empties the font cache, so the counts below start from zero whatever ran before.
    gfx::shutdown();
    ASSERT_TRUE(gfx::init(nullptr));
    size_t n = gfx::cached_fonts();
    ASSERT_EQ(n, 0u);
    gfx::text_width("x", 13.004f, false);
    EXPECT_EQ(gfx::cached_fonts(), n + 1);
    // The key truncates to hundredths: 13.004 and 13.009 both become 1300, where rounding would
    // turn the latter into 1301. 13.01 and the bold weight get entries of their own.
    gfx::text_width("x", 13.009f, false);  // same hundredth
    gfx::text_width("x", 13.0f, false);
    EXPECT_EQ(gfx::cached_fonts(), n + 1);
    gfx::text_width("x", 13.0f, true);
    EXPECT_EQ(gfx::cached_fonts(), n + 2);
    gfx::text_width("x", 13.01f, false);
    EXPECT_EQ(gfx::cached_fonts(), n + 3);
    Canvas c(10, 10);  // drawing uses the same cache
    gfx::text({0, 0, 10, 10}, "x", 13.0f, kInk, gfx::Align::Left, true, false);
    EXPECT_EQ(gfx::cached_fonts(), n + 3);
}

TEST_F(Text, LineIsPlacedByAlignment) {
    const std::string s = "MMMM";
    const float tw = gfx::text_width(s, 20, false);
    ASSERT_GT(tw, 20);
    // Worked through for a text 80 wide: centred it starts at 60, right-aligned at 120.
    struct Case {
        gfx::Align align;
        float left;  // where the layout starts
    } cases[] = {
        {gfx::Align::Left, 0},
        {gfx::Align::Center, (200 - tw) / 2},
        {gfx::Align::Right, 200 - tw},
        {gfx::Align(7), 0},  // unknown values align left
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.align));
        Canvas c(200, 40);
        gfx::text({0, 0, 200, 40}, s, 20, kInk, k.align, false, true);
        ASSERT_FALSE(c.empty());
        // Ink lies inside the logical box, within the glyphs' side bearings.
        EXPECT_GE(c.first_col(), int(k.left));
        EXPECT_LE(c.first_col(), int(k.left) + 4);
        EXPECT_LE(c.last_col(), int(std::ceil(k.left + tw)));
        EXPECT_GE(c.last_col(), int(k.left + tw) - 5);
    }
}

TEST_F(Text, LineIsCentredVerticallyOrTopAligned) {
    Canvas top(100, 100);
    gfx::text({0, 0, 100, 100}, "Hxg", 20, kInk, gfx::Align::Left, false, false);
    Canvas mid(100, 100);
    gfx::text({0, 0, 100, 100}, "Hxg", 20, kInk, gfx::Align::Left, false, true);
    EXPECT_LT(top.first_row(), 12);
    // First and last ink rows must move by the same amount, which shows a pure shift without
    // clipping. For a layout about 24 high that shift is (100 - 24) / 2 = 38.
    int shift = mid.first_row() - top.first_row();
    EXPECT_EQ(mid.last_row() - top.last_row(), shift);
    // The layout's box (about 1.2 × size high) is moved to the middle.
    EXPECT_NEAR(shift, (100 - 20 * 1.2) / 2, 4);
}

TEST_F(Text, LineIsClippedToItsRectangleOnBothSides) {
    Canvas c(140, 40);
    const std::string s = "MMMMMMMMMM";
    // Text more than 80 wide, centred in 40, spills at least 20 over either side, so without the
    // clip ink would reach beyond columns 50 and 89.
    ASSERT_GT(gfx::text_width(s, 20, false), 80);
    gfx::text({50, 5, 40, 30}, s, 20, kInk, gfx::Align::Center, false, true);
    EXPECT_EQ(c.first_col(), 50);
    EXPECT_EQ(c.last_col(), 89);
    EXPECT_GE(c.first_row(), 5);
    EXPECT_LE(c.last_row(), 34);
}

TEST_F(Text, LineNeverBreaksAtANewline) {
    Canvas one(300, 100);
    gfx::text({0, 0, 300, 100}, "Top\nBottom", 16, kInk, gfx::Align::Left, false, false);
    Canvas ref(300, 100);
    gfx::text({0, 0, 300, 100}, "Top Bottom", 16, kInk, gfx::Align::Left, false, false);
    // Top alignment makes the rows comparable. A second line would put the last ink about 19 rows
    // lower (1.2 × 16), far past the tolerance of 2.
    EXPECT_NEAR(one.last_row(), ref.last_row(), 2);
    EXPECT_GT(one.last_col(), 60);  // "Bottom" is on the same line
    // The same text wrapped as a paragraph has two lines.
    EXPECT_NEAR(gfx::wrapped_height("Top\nBottom", 16, 300),
                2 * gfx::wrapped_height("Top", 16, 300), 1);
}

TEST_F(Text, EmptyTextDrawsNothing) {
    Canvas c(50, 20);
    gfx::text({0, 0, 50, 20}, "", 13, kInk, gfx::Align::Left, false, true);
    EXPECT_EQ(gfx::text_wrapped({0, 0, 50, 20}, "", 13, kInk, gfx::Align::Left), 0);
    EXPECT_TRUE(c.empty());
}

const std::string kSentence =
    "The quick brown fox jumps over the lazy dog while the band plays on";

TEST_F(Text, WrappedParagraphReturnsItsFullHeight) {
    const float line = gfx::wrapped_height("fox", 13, 1000);
    const float full = gfx::wrapped_height(kSentence, 13, 60);
    ASSERT_GT(line, 10);
    Canvas c(100, 100);
    // The box is 10 high, too small for the paragraph; the returned height still measures the
    // whole text, so a caller can use it for layout.
    float h = gfx::text_wrapped({0, 0, 60, 10}, kSentence, 13, kInk, gfx::Align::Left);
    EXPECT_NEAR(h, full, 2);
    EXPECT_GT(h, 4 * line - 2);
    EXPECT_LE(c.last_row(), 9);  // clipped, but the height is all of it
    EXPECT_LE(c.last_col(), 59);

    Canvas tall(100, 200);
    float h2 = gfx::text_wrapped({0, 0, 60, 200}, kSentence, 13, kInk, gfx::Align::Left);
    EXPECT_EQ(h2, h);
    EXPECT_GT(tall.last_row(), h - line);
    EXPECT_LE(tall.last_row(), int(h));
}

TEST_F(Text, WrappedParagraphAlignsEachLine) {
    Canvas c(200, 60);
    gfx::text_wrapped({0, 0, 200, 60}, "Hi", 20, kInk, gfx::Align::Right);
    EXPECT_GE(c.last_col(), 192);
    EXPECT_GT(c.first_col(), 150);
    Canvas m(200, 60);
    gfx::text_wrapped({0, 0, 200, 60}, "Hi", 20, kInk, gfx::Align::Center);
    EXPECT_NEAR((m.first_col() + m.last_col()) / 2.0, 100, 4);
}

TEST_F(Text, WrappedHeightIsWholeLines) {
    EXPECT_EQ(gfx::wrapped_height("", 13, 100), 0);
    const float line = gfx::wrapped_height("fox", 13, 1000);
    // At 10000 wide the sentence takes one line, so its height equals that of a single word.
    EXPECT_EQ(gfx::wrapped_height(kSentence, 13, 10000), line);
    for (float w : {50.f, 80.f, 140.f}) {
        float h = gfx::wrapped_height(kSentence, 13, w);
        float lines = h / line;
        EXPECT_GE(lines, 2) << w;
        EXPECT_NEAR(lines, std::round(lines), 0.05) << w;
    }
    // A word longer than the line is broken between characters.
    float h = gfx::wrapped_height("Supercalifragilistic", 13, 30);
    EXPECT_GE(h / line, 3);
}

// Counts warnings logged by pango, such as a text cut inside a UTF-8
// sequence ("Invalid UTF-8 string passed to pango_layout_set_text()").
int g_warnings = 0;
// A GLib log writer that tallies warnings and worse, then hands the message to the default writer
// so it is still handled as usual. The level is a set of bits, hence the mask.
GLogWriterOutput count_warnings(GLogLevelFlags level, const GLogField* fields, gsize n,
                                gpointer data) {
    if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) ++g_warnings;
    return g_log_writer_default(level, fields, n, data);
}

TEST_F(Text, FitCharsEndsOnCharacterBoundaries) {
    // GLib accepts a writer function just once per process. The static initialiser runs on the
    // first pass alone, so repeating this test in one run does not install it again.
    static const bool writer = (g_log_set_writer_func(count_warnings, nullptr, nullptr), true);
    (void)writer;
    // The writer stays installed after this test, so the tally is reset here.
    g_warnings = 0;
    EXPECT_EQ(gfx::fit_chars("", 13, 100), 0u);
    EXPECT_EQ(gfx::fit_chars("Hello", 13, 1000), 5u);
    EXPECT_EQ(gfx::fit_chars("Hello", 13, 0), 0u);
    EXPECT_EQ(gfx::fit_chars("Hello", 13, -5), 0u);

    struct Case {
        std::string s;
        size_t unit;  // bytes per character
    } cases[] = {{"abcdefghij", 1}, {"äöüßéèàçñø", 2}, {"€€€€€€€€€€", 3}, {"ǄǄǄǄǄǄ", 2}};
    // Sweeps the limit pixel by pixel and checks that n is the longest fitting prefix: the part up
    // to n fits and one character more does not. With 2-byte characters and n = 4, four bytes fit
    // and six are too wide.
    for (const Case& k : cases) {
        float full = gfx::text_width(k.s, 13, false);
        for (float max = 0; max <= full + 2; max += 1) {
            size_t n = gfx::fit_chars(k.s, 13, max);
            ASSERT_EQ(n % k.unit, 0u) << k.s << " max " << max;
            if (n > 0) {
                EXPECT_LE(gfx::text_width(k.s.substr(0, n), 13, false), max);
            }
            if (n < k.s.size()) {
                EXPECT_GT(gfx::text_width(k.s.substr(0, n + k.unit), 13, false), max);
            }
        }
        EXPECT_EQ(gfx::fit_chars(k.s, 13, full), k.s.size());
    }
    // Mixed widths of characters.
    const std::string mixed = "a\xC3\xA4\xE2\x82\xAC" "b";  // a ä € b
    for (float max = 0; max < 60; max += 1) {
        size_t n = gfx::fit_chars(mixed, 13, max);
        EXPECT_TRUE(n == 0 || n == 1 || n == 3 || n == 6 || n == 7) << n;
    }
    EXPECT_EQ(g_warnings, 0);  // no part of a character was ever measured
}

TEST_F(Text, EllipsizeCutsWholeCharactersInOneLine) {
    const std::string fits = "Rock";
    EXPECT_EQ(gfx::ellipsize(fits, 14, 200, false), fits);
    EXPECT_EQ(gfx::ellipsize(fits, 14, 0, false), fits);  // no limit
    EXPECT_EQ(gfx::ellipsize("", 14, 5, false), "");
    // The ellipsis is one character but three bytes in UTF-8, so the checks below use dots.size().
    const std::string dots = "\u2026";
    struct Case {
        std::string s;
        gfx::Cut where;
    } cases[] = {
        {"A rather long preset name that cannot fit", gfx::Cut::End},
        {"A rather long preset name that cannot fit", gfx::Cut::Start},
        {"Системное по умолчанию и ещё немного", gfx::Cut::End},
        {"所有声音都经过均衡器所有声音都经过均衡器", gfx::Cut::Start},
        {"يمر كل الصوت عبر المعادل بلا استثناء", gfx::Cut::End},
    };
    for (const Case& c : cases)
        for (float max : {30.0f, 80.0f, 150.0f}) {
            SCOPED_TRACE(c.s + " in " + std::to_string(max));
            std::string out = gfx::ellipsize(c.s, 14, max, false, c.where);
            EXPECT_TRUE(g_utf8_validate(out.c_str(), -1, nullptr));
            EXPECT_LE(gfx::text_width(out, 14, false), max);
            // End and Start refer to the order of the bytes, not to sides on screen: the Arabic
            // text cut at its End keeps its first characters, though these are drawn at the right.
            if (c.where == gfx::Cut::End) {
                ASSERT_EQ(out.compare(out.size() - dots.size(), dots.size(), dots), 0) << out;
                EXPECT_EQ(c.s.compare(0, out.size() - dots.size(), out, 0, out.size() - dots.size()), 0)
                    << "a leading part: " << out;
            } else {
                ASSERT_EQ(out.compare(0, dots.size(), dots), 0) << out;
                std::string tail = out.substr(dots.size());
                EXPECT_EQ(c.s.compare(c.s.size() - tail.size(), tail.size(), tail), 0) << "a trailing part: " << out;
            }
        }
    EXPECT_EQ(gfx::ellipsize("Wide text", 14, 3, false), dots);  // at worst the dots alone
}

// Where a one-line text and a paragraph put their first ink in a wide box.
struct Ink {
    int first, last;
};
// Draws in a box 400 wide with Align::Left, so ink near column 400 was put there by the reading
// direction and not by the alignment.
Ink ink_of(const std::string& s, bool wrapped) {
    Canvas c(400, 40);
    if (wrapped) gfx::text_wrapped({0, 0, 400, 40}, s, 14, kInk, gfx::Align::Left);
    else gfx::text({0, 0, 400, 40}, s, 14, kInk, gfx::Align::Left, false, true);
    return {c.first_col(), c.last_col()};
}

TEST_F(Text, RightToLeftTextsStartAtTheRightOneLineOrWrapped) {
    struct Case {
        const char* s;
        bool rtl;  // in a right-to-left interface
    } cases[] = {
        {"\u0625\u0639\u0627\u062f\u0629 \u0636\u0628\u0637", true},                     // Arabic
        {"Tessaly \u00b7 \u2068\u0625\u0639\u062f\u0627\u062f\u064a 1\u2069", true},  // starts Latin
        {"\u05e9\u05dc\u05d5\u05dd", true},                                            // Hebrew
        {"Built-in Audio (2)", false},  // a Latin name alone
        {"+6", false},
        {"1k", false},
    };
    // The direction is global. With it set, a text with right-to-left letters counts as
    // right-to-left even when Latin letters come first, as in the second case, and Left alignment
    // puts it at the right edge; Latin, digits and signs alone stay at the left.
    gfx::set_direction(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(gfx::reads_rtl(c.s), c.rtl);
        for (bool wrapped : {false, true}) {
            Ink i = ink_of(c.s, wrapped);
            if (c.rtl) EXPECT_GT(i.last, 390) << (wrapped ? "paragraph" : "line");
            else EXPECT_LT(i.first, 10) << (wrapped ? "paragraph" : "line");
        }
    }
    // Without the setting Arabic and Hebrew start at the left as well. This call also leaves it
    // off for later tests.
    gfx::set_direction(false);
    for (const Case& c : cases) {
        EXPECT_FALSE(gfx::reads_rtl(c.s));
        EXPECT_LT(ink_of(c.s, false).first, 10) << c.s;
        EXPECT_LT(ink_of(c.s, true).first, 10) << c.s;
    }
}

TEST_F(Text, OverflowsAreNotedWhileWatched) {
    Canvas c(200, 40);
    std::vector<gfx::Overflow> seen;
    gfx::text({0, 0, 30, 20}, "far too long for this", 12, kInk, gfx::Align::Left, false, true);  // unwatched
    // From here on overflows are appended to seen in drawing order. The call before this and the
    // one after watching ends must not appear, nor the text that fits.
    gfx::watch_overflows(&seen);
    gfx::text({0, 0, 30, 20}, "far too long for this", 12, kInk, gfx::Align::Left, false, true);
    gfx::text({0, 0, 200, 20}, "fits", 12, kInk, gfx::Align::Left, false, true);
    // A paragraph wraps to its width, so here the height overflows: its lines need more than the
    // 10 available.
    gfx::text_wrapped({0, 0, 50, 10}, "a paragraph that needs lines", 12, kInk, gfx::Align::Left);
    gfx::note_overflow("noted", 5, 4);
    // Watching stops before seen goes out of scope; gfx would otherwise keep a pointer to a dead
    // vector.
    gfx::watch_overflows(nullptr);
    gfx::text({0, 0, 30, 20}, "far too long for this", 12, kInk, gfx::Align::Left, false, true);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].text, "far too long for this");
    EXPECT_GT(seen[0].need, seen[0].room);
    EXPECT_EQ(seen[0].room, 30);
    EXPECT_EQ(seen[1].text, "a paragraph that needs lines");
    EXPECT_GT(seen[1].need, 10);
    EXPECT_EQ(seen[2].text, "noted");
}

TEST_F(Text, MeasuringNeedsInit) {
    gfx::shutdown();
    EXPECT_EQ(gfx::text_width("Hello", 13, false), 0);
    EXPECT_EQ(gfx::wrapped_height("Hello", 13, 100), 0);
    // Unmeasured text has width 0, which fits a limit of 0, so the full 5 bytes are returned;
    // after init() the same call gives 0.
    EXPECT_EQ(gfx::fit_chars("Hello", 13, 0), 5u);  // everything measures 0
    EXPECT_EQ(gfx::cached_fonts(), 0u);
    {
        Canvas c(50, 20);  // drawing needs only the context
        gfx::text({0, 0, 50, 20}, "Hi", 13, kInk, gfx::Align::Left, false, true);
        EXPECT_FALSE(c.empty());
        // A drawing context does not stand in for init(): text is drawn, but measuring still
        // yields 0.
        EXPECT_EQ(gfx::text_width("Hello", 13, false), 0);
    }
    ASSERT_TRUE(gfx::init(nullptr));
    EXPECT_GT(gfx::text_width("Hello", 13, false), 0);
}

}  // namespace
