// Correction files: the parser's reading of each line form, its refusals
// with their line numbers, and the fit onto the ten bands.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "dsp/eq.h"
#include "dsp/import.h"

namespace {

using eq::FilterKind;
using eq::ParseStatus;

// One filter line and the values expected after parsing, so after the default Q and the limits
// have been applied, not necessarily the numbers in the text.
struct LineCase {
    const char* text;
    FilterKind kind;
    double freq, gain, q;
};

// Keywords are read without regard to case, the unit may touch its number, a comma serves as the
// decimal point, and tabs or a trailing carriage return count as space. Values out of range are
// pulled to the nearest limit: 90000 Hz becomes 21600, 99 dB becomes 30 and a Q of 500 becomes 20.
TEST(CorrectionParser, ReadsEveryFilterForm) {
    const LineCase cases[] = {
        {"Filter 1: ON PK Fc 210 Hz Gain 4.8 dB Q 3.03", FilterKind::peaking, 210, 4.8, 3.03},
        {"Filter 2: ON PEQ Fc 1000 Hz Gain -2 dB Q 1", FilterKind::peaking, 1000, -2, 1},
        {"Filter 3: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.71", FilterKind::low_shelf, 105, 5.5, 0.71},
        {"Filter 4: ON LS Fc 80 Hz Gain 3 dB", FilterKind::low_shelf, 80, 3, 0.707},  // no Q: 0.707
        {"Filter 5: ON HSC Fc 10000 Hz Gain -4 dB Q 0.7", FilterKind::high_shelf, 10000, -4, 0.7},
        {"Filter 6: ON HS Fc 8000 Hz Gain 2 dB Q 0.5", FilterKind::high_shelf, 8000, 2, 0.5},
        {"  filter 7 :  on   pk  fc 300hz   GAIN +1,5DB  q 2  ", FilterKind::peaking, 300, 1.5, 2},
        {"Filter: ON PK Fc 2000 Hz Gain 1 dB Q 1.41", FilterKind::peaking, 2000, 1, 1.41},
        {"Filter 9:\tON\tPK\tFc\t50\tHz\tGain\t-1\tdB\tQ\t0,9\r", FilterKind::peaking, 50, -1, 0.9},
        // limited, not refused
        {"Filter 10: ON PK Fc 90000 Hz Gain 99 dB Q 500", FilterKind::peaking, 21600, 30, 20},
        {"Filter 11: ON PK Fc 2 Hz Gain -99 dB Q 0.001", FilterKind::peaking, 10, -30, 0.1},
    };
    for (const LineCase& c : cases) {
        // Each text goes in without a final newline, so this also shows that an unterminated last
        // line is read.
        const eq::ParseResult r = eq::parse_correction(c.text);
        ASSERT_EQ(r.status, ParseStatus::ok) << c.text << " -> " << r.detail;
        ASSERT_EQ(r.file.filters.size(), 1u) << c.text;
        const eq::FileFilter& f = r.file.filters[0];
        EXPECT_EQ(f.kind, c.kind) << c.text;
        EXPECT_DOUBLE_EQ(f.freq, c.freq) << c.text;
        EXPECT_DOUBLE_EQ(f.gain, c.gain) << c.text;
        EXPECT_DOUBLE_EQ(f.q, c.q) << c.text;
    }
}

TEST(CorrectionParser, PreampOffLinesCommentsAndGraphic) {
    const eq::ParseResult r = eq::parse_correction(
        "\xEF\xBB\xBF# measured on a rig\r\n"
        "Preamp: -4.7 dB\n"
        "; another comment\n"
        "// and one more\n"
        "\n"
        "preamp: -0,3dB\n"
        "Filter 1: OFF PK Fc 100 Hz Gain 5 dB Q 1\n"
        "Filter 2: ON PK Fc 100 Hz Gain 5 dB Q 1\n"
        "Channel: all\n"
        "GraphicEQ: 1000 2; 20 -0.2; 100 0.5;\n");
    ASSERT_EQ(r.status, ParseStatus::ok) << r.detail;
    // Preamp lines add up instead of replacing one another: -4.7 and -0.3 give -5.0. The first
    // line also shows that a byte order mark doesn't hide the comment sign behind it.
    EXPECT_DOUBLE_EQ(r.file.preamp, -5.0);
    // The OFF filter is dropped without a trace: it is neither stored here nor listed in skipped
    // below.
    ASSERT_EQ(r.file.filters.size(), 1u);
    ASSERT_EQ(r.file.graphic.size(), 1u);
    ASSERT_EQ(r.file.graphic[0].size(), 3u);
    // The points were given as 1000, 20, 100 and come back as 20, 100, 1000, so index 2 is the
    // point with 2 dB. Interpolation between neighbours needs this order.
    EXPECT_DOUBLE_EQ(r.file.graphic[0][0].freq, 20);  // sorted
    EXPECT_DOUBLE_EQ(r.file.graphic[0][2].gain, 2);
    // Line numbers start at 1 and count comments and blank lines, which puts the unknown Channel
    // line at 9. It is recorded and passed over, since other lines in the file were usable.
    EXPECT_EQ(r.file.skipped, std::vector<int>{9});
}

struct BadCase {
    const char* text;
    ParseStatus status;
    int line;
    const char* detail;  // substring of the detail, or nullptr
};

// The status depends on how a value fails. A finite graphic frequency outside 10 to 24000 Hz, such
// as 9.99 or 24001, is out_of_band, while 1e400 doesn't fit a double and is a bad_line like any
// other non-number. Text with no known line form is nothing_usable and blames the first line that
// isn't a comment, with unprintable bytes shown as question marks.
TEST(CorrectionParser, RefusesWithTheLine) {
    const BadCase cases[] = {
        {"", ParseStatus::empty, 0, nullptr},
        {"# only a comment\n\n   \n", ParseStatus::empty, 0, nullptr},
        {"Preamp: -3 dB\nFilter 1: ON PK Fc x Hz Gain 1 dB Q 1\n", ParseStatus::bad_line, 2, "x"},
        {"Preamp: nan dB\n", ParseStatus::bad_line, 1, nullptr},
        {"Preamp: -3 dB extra\n", ParseStatus::bad_line, 1, "extra"},
        {"Filter 1: ON PK Fc inf Hz Gain 1 dB Q 1\n", ParseStatus::bad_line, 1, "inf"},
        {"Filter 1: ON PK Fc 100 Hz Gain 1 dB\n", ParseStatus::bad_line, 1, nullptr},  // peaking needs Q
        {"Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 0\n", ParseStatus::bad_line, 1, nullptr},
        {"Filter 1: ON PK Fc -5 Hz Gain 1 dB Q 1\n", ParseStatus::bad_line, 1, nullptr},
        {"Filter 1: ON PK Fc 100 Hz Fc 200 Hz Gain 1 dB Q 1\n", ParseStatus::bad_line, 1, "Fc"},
        {"Filter 1: MAYBE PK Fc 100 Hz Gain 1 dB Q 1\n", ParseStatus::bad_line, 1, "MAYBE"},
        {"\n\nFilter 3: ON LP Fc 100 Hz\n", ParseStatus::unsupported, 3, "LP"},
        {"GraphicEQ: 20 1; 30\n", ParseStatus::bad_line, 1, "30"},
        {"GraphicEQ: 0 1\n", ParseStatus::bad_line, 1, nullptr},
        {"GraphicEQ:\n", ParseStatus::bad_line, 1, nullptr},
        // points nobody hears: the first made the fit NaN and the preamp +12 dB
        {"Filter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1\nGraphicEQ: 5e-324 0; 100 -3; 1000 2\n",
         ParseStatus::out_of_band, 2, "5e-324"},
        {"GraphicEQ: 20 0; 9.99 1\n", ParseStatus::out_of_band, 1, "9.99"},
        {"GraphicEQ: 20 0; 24001 1\n", ParseStatus::out_of_band, 1, "24001"},
        {"GraphicEQ: 20 0; 1e300 1\n", ParseStatus::out_of_band, 1, "1e300"},
        // beyond a double, or not a number at all
        {"GraphicEQ: 20 0; 1e400 1\n", ParseStatus::bad_line, 1, "1e400"},
        {"GraphicEQ: 20 0; 100 nan\n", ParseStatus::bad_line, 1, "nan"},
        {"GraphicEQ: 20 0; 100 -inf\n", ParseStatus::bad_line, 1, "inf"},
        {"Preamp: 1e999 dB\n", ParseStatus::bad_line, 1, nullptr},
        {"Filter 1: ON PK Fc 100 Hz Gain infinity dB Q 1\n", ParseStatus::bad_line, 1, "infinity"},
        {"Filter 1: ON PK Fc 100 Hz Gain 1 dB Q NaN\n", ParseStatus::bad_line, 1, "NaN"},
        {"hello\nworld\n", ParseStatus::nothing_usable, 1, "hello"},
        {"# c\n\x01\x02\x7f garbage\n", ParseStatus::nothing_usable, 2, "???"},
    };
    for (const BadCase& c : cases) {
        const eq::ParseResult r = eq::parse_correction(c.text);
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(r.line, c.line) << c.text;
        if (c.detail) {
            EXPECT_NE(r.detail.find(c.detail), std::string::npos) << c.text << " -> " << r.detail;
        }
        EXPECT_TRUE(r.file.filters.empty()) << c.text;
    }
    // The length is given because the text holds a NUL, at which a plain C string would end. The
    // 14 characters up to the newline plus the two control bytes make 16.
    const std::string binary("Preamp: -3 dB\n\0\x01", 16);
    EXPECT_EQ(eq::parse_correction(binary).status, ParseStatus::binary);
}

TEST(CorrectionParser, LongLinesAndLimits) {
    // A comment of 2 << 20, about two million, characters must be passed over without tripping a
    // length limit.
    std::string text = "Preamp: -1 dB\n# " + std::string(2 << 20, 'x') + "\n";
    EXPECT_EQ(eq::parse_correction(text).status, ParseStatus::ok);
    const eq::ParseResult junk = eq::parse_correction(std::string(300000, 'z'));
    EXPECT_EQ(junk.status, ParseStatus::nothing_usable);
    // The detail quotes the offending line, so it has to be cut; 300000 characters must not reach
    // the caller.
    EXPECT_LE(junk.detail.size(), 40u);

    std::string many;
    // The <= makes one filter more than allowed, so the line reported below is the first one over
    // the limit.
    for (int i = 0; i <= eq::kMaxFileFilters; ++i) many += "Filter: ON PK Fc 100 Hz Gain 1 dB Q 1\n";
    const eq::ParseResult r = eq::parse_correction(many);
    EXPECT_EQ(r.status, ParseStatus::too_many);
    EXPECT_EQ(r.line, eq::kMaxFileFilters + 1);
}

// ---- fit -----------------------------------------------------------------------------

eq::CorrectionFile parsed(const std::string& text) {
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. After a failure the test goes on with whatever file came back.
    const eq::ParseResult r = eq::parse_correction(text);
    EXPECT_EQ(r.status, ParseStatus::ok) << r.detail;
    return r.file;
}

// Root mean square distance in dB between a curve and a file at 48 kHz, with the mean difference
// taken out. A curve that is 3 dB lower everywhere therefore scores 0: shape counts, level
// doesn't.
double rms_against(const eq::Curve& c, const eq::CorrectionFile& f) {
    // distance up to a constant, on a grid of its own
    const int n = 97;
    double d[n], mean = 0;
    for (int k = 0; k < n; ++k) {
        // Spaced evenly in log frequency from 20 Hz to 20 · 800 = 16000 Hz, about a tenth of an
        // octave per step, so bass and treble weigh the same per octave.
        const double fr = 20 * std::pow(800.0, k / double(n - 1));
        d[k] = eq::response_db(c, 48000, float(fr)) - eq::file_response_db(f, fr);
        mean += d[k] / n;
    }
    // Needs a second pass, since the mean is complete only after the first loop.
    double ss = 0;
    for (double v : d) ss += (v - mean) * (v - mean);
    return std::sqrt(ss / n);
}

// Filters that sit on the bands themselves with Q 1.41 are taken over as gains, without a search.
// That is why the comparison below can be exact rather than near.
TEST(CorrectionFit, OwnBandsAreReproducedExactly) {
    const float gains[10] = {4.5f, 3, -1.5f, 0, -2.2f, 1, 0.5f, -3, 2, -4};
    std::string text = "Preamp: -5.3 dB\n";
    for (int i = 0; i < 10; ++i) {
        char line[128];
        // %g prints six significant digits, enough for these gains to survive the trip: -2.2f is
        // written as -2.2 and read back to the same float.
        snprintf(line, sizeof line, "Filter %d: ON PK Fc %g Hz Gain %g dB Q 1.41\n", i + 1, eq::kFreq[i], gains[i]);
        text += line;
    }
    const eq::Fit fit = eq::fit_correction(parsed(text));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(fit.curve.band[i], gains[i]) << i;
    // The file's own preamp is kept, as it already holds this curve at or below 0 dB.
    EXPECT_EQ(fit.curve.preamp, -5.3f);
    EXPECT_LT(fit.rms_db, 1e-4);
    EXPECT_LE(eq::max_response_db(fit.curve), 1e-3);
}

TEST(CorrectionFit, SinglePeakAtABandCentre) {
    const eq::CorrectionFile f = parsed("Filter 1: ON PK Fc 2000 Hz Gain 6 dB Q 1.41\nFilter 2: OFF PK Fc 62 Hz Gain 6 dB Q 1.41\n"
                                        "GraphicEQ: 20 0; 20000 0\n");  // a flat stage: not the own-band shortcut
    const eq::Fit fit = eq::fit_correction(f);
    // Index 6 is the 2 kHz band. The OFF filter at 62 Hz must leave no mark, or band 1 would rise
    // towards 6 dB.
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(fit.curve.band[i], i == 6 ? 6.0 : 0.0, 0.02) << i;
    EXPECT_LT(fit.rms_db, 0.01);
    EXPECT_NEAR(fit.offset_db, 0, 0.02);
    // +6 dB at 2 kHz must come off the preamp, and no more.
    EXPECT_NEAR(fit.curve.preamp, -6, 0.03);
    EXPECT_LE(eq::max_response_db(fit.curve), 1e-3);
}

// The shelf can't be built exactly from ten peaks, so this checks that the fit is a good
// approximation and that it sits at a minimum, judged by rms_against rather than by the fit's own
// figure.
TEST(CorrectionFit, LowShelfIsAMinimum) {
    const eq::CorrectionFile f = parsed("Preamp: -6 dB\nFilter 1: ON LSC Fc 105 Hz Gain 6 dB Q 0.71\n");
    const eq::Fit fit = eq::fit_correction(f);
    EXPECT_LT(fit.rms_db, 0.5);
    // The two distances are taken on different grids, hence the loose 0.15 dB.
    EXPECT_NEAR(rms_against(fit.curve, f), fit.rms_db, 0.15);
    // the shape: bass raised by the shelf's gain against the treble
    EXPECT_NEAR(fit.curve.band[0] - fit.curve.band[8], 6, 1.0);
    EXPECT_LE(eq::max_response_db(fit.curve), 1e-3);
    // Together with the line above this pins the peak between -0.05 and 0.001 dB, so a preamp that
    // is needlessly low fails too.
    EXPECT_GT(eq::max_response_db(fit.curve), -0.05);  // lowered only as far as needed
    // No single gain moved by 0.1 dB brings the bands closer to the file.
    const double base = rms_against(fit.curve, f);
    for (int i = 0; i < 10; ++i)
        for (float d : {-0.1f, 0.1f}) {
            // A fresh copy for every trial, so that one gain moves at a time and steps don't add
            // up.
            eq::Curve c = fit.curve;
            c.band[i] += d;
            // The slack of 1e-3 leaves room for a minimum found on one grid and judged on another.
            EXPECT_GE(rms_against(c, f), base - 1e-3) << "band " << i << " " << d;
        }
}

TEST(CorrectionFit, ParametricFileWithinBoundAndNeverAboveZero) {
    const eq::CorrectionFile f = parsed(
        "Preamp: -6.2 dB\n"
        "Filter 1: ON LSC Fc 105 Hz Gain 6.0 dB Q 0.70\n"
        "Filter 2: ON PK Fc 170 Hz Gain -2.5 dB Q 0.59\n"
        "Filter 3: ON PK Fc 1500 Hz Gain 3.0 dB Q 1.80\n"
        "Filter 4: ON PK Fc 3000 Hz Gain -3.4 dB Q 3.0\n"
        "Filter 5: ON HSC Fc 10000 Hz Gain 2.0 dB Q 0.70\n"
        "Filter 6: ON PK Fc 6000 Hz Gain 4.2 dB Q 4\n");
    const eq::Fit fit = eq::fit_correction(f);
    // Looser than for the single shelf: narrow filters such as the one at 6000 Hz with Q 4 are
    // finer than the bands can follow.
    EXPECT_LT(fit.rms_db, 1.2);
    EXPECT_LE(eq::max_response_db(fit.curve), 1e-3);
    for (float g : fit.curve.band) EXPECT_LE(std::fabs(g), 12.0f);
}

TEST(CorrectionFit, GainsStayWithinTheirRange) {
    // A +30 dB bump at 1 kHz wants more than +12 from the bands.
    const eq::CorrectionFile f = parsed("Filter 1: ON PK Fc 1000 Hz Gain 30 dB Q 1.41\nGraphicEQ: 20 0; 20000 0\n");
    const eq::Fit fit = eq::fit_correction(f);
    for (float g : fit.curve.band) {
        EXPECT_LE(g, 12.0f);
        EXPECT_GE(g, -12.0f);
    }
    // The band at the bump ends exactly on its limit.
    EXPECT_EQ(fit.curve.band[5], 12.0f);
    // With a band at +12 dB the preamp may run down to its own floor of -12, so here the test asks
    // for the range and not for a peak below 0 dB.
    EXPECT_GE(fit.curve.preamp, -12.0f);
    EXPECT_TRUE(std::isfinite(fit.rms_db));

    // Almost the own bands (the second filter is not): the first filter's
    // +24 dB must not slip through unlimited.
    const eq::Fit near = eq::fit_correction(parsed("Filter 1: ON PK Fc 31 Hz Gain 24 dB Q 1.41\n"
                                                   "Filter 2: ON PK Fc 63 Hz Gain 2 dB Q 2.41\n"));
    for (float g : near.curve.band) EXPECT_LE(std::fabs(g), 12.0f);
    EXPECT_LE(eq::max_response_db(near.curve), 1e-3);
}

TEST(CorrectionFit, EveryValueIsFiniteAndTheEdgesOfTheBandAreKept) {
    // The band's own edges are fine.
    const eq::Fit edges = eq::fit_correction(parsed("GraphicEQ: 10 0; 100 -3; 1000 2; 24000 0\n"));
    EXPECT_TRUE(std::isfinite(edges.rms_db));
    EXPECT_LE(edges.curve.preamp, 0);

    // A file that the parser would refuse, made by hand: the fit gives the
    // flat curve at the lowest preamp, never a NaN that a limit turns into
    // +12 dB.
    eq::CorrectionFile f;
    // Filled in directly, which bypasses the parser's out_of_band refusal of the 5e-324 point; the
    // fit has to cope on its own.
    f.filters.push_back({eq::FilterKind::peaking, 1000, 3, 1});
    f.graphic.push_back({{5e-324, 0}, {100, -3}, {1000, 2}});
    const eq::Fit fit = eq::fit_correction(f);
    EXPECT_EQ(fit.curve.preamp, -eq::kMaxGain);
    for (float g : fit.curve.band) EXPECT_EQ(g, 0);
    // The distance and offset must be finite in the fallback as well, since callers get them
    // alongside the flat curve.
    EXPECT_TRUE(std::isfinite(fit.rms_db));
    EXPECT_TRUE(std::isfinite(fit.offset_db));
}

TEST(CorrectionFit, GraphicStageInterpolatesInLogFrequency) {
    const eq::CorrectionFile f = parsed("GraphicEQ: 100 0; 400 6\n");
    EXPECT_DOUBLE_EQ(eq::file_response_db(f, 50), 0);    // held below
    // 200 Hz is one octave above 100 and one below 400, so the gain is halfway from 0 to 6.
    // Interpolating in plain Hz would give 2 instead.
    EXPECT_NEAR(eq::file_response_db(f, 200), 3, 1e-9);  // halfway in octaves
    EXPECT_DOUBLE_EQ(eq::file_response_db(f, 9000), 6);  // held above
}

}  // namespace
