// The settings record: text format, parser rules, the sealed file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>

#include "store/logger.h"
#include "store/seal.h"
#include "store/settings.h"
#include "store_test_util.h"

namespace {

using store_test::Env;
using store_test::TempDir;
using store_test::exists;
using store_test::is_dir;
using store_test::make_dir;
using store_test::read_file;
using store_test::write_file;

// Differences in single fields are reported with EXPECT, so one run shows the whole set. Numbers
// are compared exactly, which works because the test values survive being written with six digits.
// A field added to Settings needs a line here too, or the round-trip and file tests pass while it
// is lost.
void expect_same(const Settings& a, const Settings& b) {
    for (int i = 0; i < eq::kBands; ++i) EXPECT_EQ(a.curve.band[i], b.curve.band[i]) << "band " << i;
    EXPECT_EQ(a.curve.preamp, b.curve.preamp);
    EXPECT_EQ(a.preset, b.preset);
    // The sizes must match before the loop indexes both vectors with k. A failed ASSERT returns
    // from this helper alone: the fields further down are left uncompared, but the calling test
    // goes on.
    ASSERT_EQ(a.user_presets.size(), b.user_presets.size());
    for (size_t k = 0; k < a.user_presets.size(); ++k) {
        EXPECT_EQ(a.user_presets[k].name, b.user_presets[k].name);
        for (int i = 0; i < eq::kBands; ++i)
            EXPECT_EQ(a.user_presets[k].curve.band[i], b.user_presets[k].curve.band[i]) << k << "/" << i;
        EXPECT_EQ(a.user_presets[k].curve.preamp, b.user_presets[k].curve.preamp) << k;
    }
    EXPECT_EQ(a.active, b.active);
    EXPECT_EQ(a.active_on_start, b.active_on_start);
    EXPECT_EQ(a.compact, b.compact);
    EXPECT_EQ(a.compact_on_top, b.compact_on_top);
    EXPECT_EQ(a.output, b.output);
    EXPECT_EQ(a.last_default, b.last_default);
    EXPECT_EQ(a.channel, b.channel);
    EXPECT_EQ(a.language, b.language);
    EXPECT_EQ(a.theme, b.theme);
    EXPECT_EQ(a.win_x, b.win_x);
    EXPECT_EQ(a.win_y, b.win_y);
    EXPECT_EQ(a.win_w, b.win_w);
    EXPECT_EQ(a.win_h, b.win_h);
    EXPECT_EQ(a.collapsed, b.collapsed);
    EXPECT_EQ(a.mini_x, b.mini_x);
    EXPECT_EQ(a.mini_y, b.mini_y);
    EXPECT_EQ(a.mini_w, b.mini_w);
    EXPECT_EQ(a.mini_h, b.mini_h);
    EXPECT_EQ(a.per_device, b.per_device);
    // Same guard as for the user presets: with different sizes, b.device_curves[k] could run past
    // its end.
    ASSERT_EQ(a.device_curves.size(), b.device_curves.size());
    for (size_t k = 0; k < a.device_curves.size(); ++k) {
        EXPECT_EQ(a.device_curves[k].name, b.device_curves[k].name);
        EXPECT_EQ(a.device_curves[k].preset, b.device_curves[k].preset);
        for (int i = 0; i < eq::kBands; ++i)
            EXPECT_EQ(a.device_curves[k].curve.band[i], b.device_curves[k].curve.band[i]) << k << "/" << i;
        EXPECT_EQ(a.device_curves[k].curve.preamp, b.device_curves[k].curve.preamp) << k;
    }
}

// The exact text of a default record, which the comma-locale test expects as well. Note
// per_device=1: a default record has the switch on, while a text without that key loads with it
// off. A change to a default value, a key or the order has to be made here too.
const char kDefaultText[] =
    "band0=3\nband1=2.5\nband2=1.5\nband3=0.5\nband4=0\nband5=0\nband6=0.5\nband7=1.5\n"
    "band8=2\nband9=2.5\npreset=b:preset_standard\nuser_presets=0\npreamp=-2\nactive=1\n"
    "active_on_start=1\ncompact=0\ncompact_on_top=1\noutput=\nlast_default=\nchannel=0\n"
    "language=auto\ntheme=dark\nwin_x=-1\nwin_y=-1\nwin_w=-1\nwin_h=-1\ncollapsed=0\n"
    "mini_x=-1\nmini_y=-1\nmini_w=-1\nmini_h=-1\nper_device=1\ndevices=0\n";

UserPreset preset(const std::string& name, const eq::Curve& c) {
    UserPreset p;
    p.name = name;
    p.curve = c;
    return p;
}

// What a file written before the device curves loads as: the defaults with
// the device switch off.
Settings before_devices() {
    Settings s;
    // Default records have per_device on, so it has to be cleared by hand. Tests that parse a text
    // without the per_device key compare with this record, tests in which load() falls back to the
    // defaults compare with Settings{}.
    s.per_device = false;
    return s;
}

// A record that differs from the defaults in every field.
Settings unusual() {
    Settings s;
    // Six significant digits are enough to get these floats back: -3.33333f is written as
    // "-3.33333" and reads as the same float. A value like 11.99999f would be written as "12" and
    // break the round-trip tests. Both ends of the range, -12 and 12, are included.
    const float gains[] = {-12, 11.5f, 0.1f, -0.25f, 1e-05f, 7.125f, -3.33333f, 12, 0, 5.5f};
    for (int i = 0; i < eq::kBands; ++i) s.curve.band[i] = gains[i];
    s.curve.preamp = -6.5f;
    s.preset = "u:Bass Boost";
    s.user_presets.push_back(preset("Bass Boost", {{6, 5, 4, 2, 0, 0, 0, 0, 0, 0}, -3}));
    // The name holds "=" and ",", the two characters that separate things elsewhere in the format.
    // It comes back whole only if a line is split at its first "=" and names are not split at
    // commas.
    s.user_presets.push_back(preset("Stimme = klar, hell", {{-1, 0.5f, 2, 3, 3, 2, 1, 0, -1, -2}, 0.75f}));
    s.user_presets.push_back(preset("Größe 日本語 🎧", {{0.001f, -0.001f, 1, 1, 1, 1, 1, 1, 1, 1}, -12}));
    s.active = false;
    s.active_on_start = false;
    s.compact = true;
    s.compact_on_top = false;
    s.output = "alsa_output.pci-0000_00_1f.3.analog-stereo";
    s.last_default = "bluez_output.00_11_22_33_44_55.1";
    s.channel = 2;
    s.language = "de";
    s.theme = "light";
    s.win_x = 120;
    s.win_y = -30;
    s.win_w = 960;
    s.win_h = 640;
    s.collapsed = true;
    s.mini_x = 0;
    s.mini_y = 2000;
    s.mini_w = 420;
    s.mini_h = 132;
    s.per_device = false;
    s.device_curves.push_back({"headphones", {{6, 5, 4, 0, 0, 0, 0, 0, 0, 0}, -4}, "u:Bass Boost"});
    // An empty preset must survive as well: it is written as "dev1_preset=" and read back as
    // empty.
    s.device_curves.push_back({"alsa_output.pci-0000_00_1f.3.analog-stereo", {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0}, ""});
    return s;
}

std::vector<std::string> keys_of(const std::string& text) {
    std::vector<std::string> keys;
    std::istringstream in(text);
    // Cuts at the first "=", so "up1_name=Stimme = klar, hell" gives "up1_name". A line without
    // "=" comes out whole, because substr accepts the npos that find returns, and would then show
    // up as a wrong key in the comparison.
    for (std::string l; std::getline(in, l);) keys.push_back(l.substr(0, l.find('=')));
    return keys;
}

// ---------------------------------------------------------------- text form

TEST(SettingsText, DefaultsAreWrittenExactly) { EXPECT_EQ(settings::serialize(Settings{}), kDefaultText); }

TEST(SettingsText, KeyOrderAndUserPresetLines) {
    Settings s = unusual();
    const std::string text = settings::serialize(s);
    // The counts stand before their entries, and the preamp follows the user presets rather than
    // the bands. The device keys come last, which the test with files of an earlier build relies
    // on when it expects them appended to the old text.
    const std::vector<std::string> want = {
        "band0", "band1", "band2", "band3", "band4", "band5", "band6", "band7", "band8", "band9",
        "preset", "user_presets", "up0_name", "up0", "up1_name", "up1", "up2_name", "up2",
        "preamp", "active", "active_on_start", "compact", "compact_on_top", "output",
        "last_default", "channel", "language", "theme", "win_x", "win_y", "win_w", "win_h",
        "collapsed", "mini_x", "mini_y", "mini_w", "mini_h", "per_device", "devices",
        "dev0_name", "dev0_preset", "dev0", "dev1_name", "dev1_preset", "dev1"};
    EXPECT_EQ(keys_of(text), want);
    // The leading line feed ties the match to the start of a line. The eleventh number, -3, is the
    // preamp, written after the ten bands.
    EXPECT_NE(text.find("\nuser_presets=3\nup0_name=Bass Boost\nup0=6,5,4,2,0,0,0,0,0,0,-3\n"),
              std::string::npos);
    EXPECT_NE(text.find("\nup1_name=Stimme = klar, hell\nup1=-1,0.5,2,3,3,2,1,0,-1,-2,0.75\n"),
              std::string::npos);
    EXPECT_NE(text.find("\nup2=0.001,-0.001,1,1,1,1,1,1,1,1,-12\n"), std::string::npos);
    // rfind with position 0 can match at the very start and nowhere else, so this is a "starts
    // with" check: the result is 0 or npos.
    EXPECT_EQ(text.rfind("band0=-12\nband1=11.5\nband2=0.1\nband3=-0.25\nband4=1e-05\nband5=7.125\n"
                         "band6=-3.33333\nband7=12\nband8=0\nband9=5.5\npreset=u:Bass Boost\n", 0),
              0u);
    const std::string end =
        "\npreamp=-6.5\nactive=0\nactive_on_start=0\ncompact=1\ncompact_on_top=0\n"
        "output=alsa_output.pci-0000_00_1f.3.analog-stereo\nlast_default=bluez_output.00_11_22_33_44_55.1\n"
        "channel=2\nlanguage=de\ntheme=light\nwin_x=120\nwin_y=-30\nwin_w=960\nwin_h=640\n"
        "collapsed=1\nmini_x=0\nmini_y=2000\nmini_w=420\nmini_h=132\nper_device=0\ndevices=2\n"
        "dev0_name=headphones\ndev0_preset=u:Bass Boost\ndev0=6,5,4,0,0,0,0,0,0,0,-4\n"
        "dev1_name=alsa_output.pci-0000_00_1f.3.analog-stereo\ndev1_preset=\ndev1=0,0,0,0,0,0,0,0,0,0,0\n";
    // If the text were shorter than the expected end, the unsigned subtraction in the next line
    // would wrap and substr would throw instead of giving a readable failure.
    ASSERT_GT(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

// Six significant digits, trailing zeros dropped, an exponent for very large or small values:
// 11.99999 rounds to "12", 1234567 becomes "1.23457e+06", 0.0001 stays plain while 0.00001 turns
// into "1e-05".
TEST(SettingsText, GainsUseGeneralNotationWithSixDigits) {
    struct Case {
        float v;
        const char* text;
    } cases[] = {
        {3, "3"},           {2.5f, "2.5"},         {-2, "-2"},          {0.1f, "0.1"},
        {1e-05f, "1e-05"},  {0.0001f, "0.0001"},   {-3.33333f, "-3.33333"}, {11.99999f, "12"},
        {123456, "123456"}, {1234567, "1.23457e+06"}, {-0.0f, "-0"},     {1e-30f, "1e-30"},
    };
    for (const Case& c : cases) {
        Settings s;
        // Values far outside -12 to 12 are written as they are. Clamping belongs to reading, so
        // serialize() alone does not keep a gain in range.
        s.curve.band[0] = c.v;
        const std::string text = settings::serialize(s);
        EXPECT_EQ(text.substr(0, text.find('\n')), std::string("band0=") + c.text) << c.v;
        char want[64];
        // Checks the table itself against the C library, so a wrong expectation is not mistaken
        // for a fault in serialize(). It depends on the "C" locale: with a decimal comma this
        // would print "2,5".
        snprintf(want, sizeof want, "%g", (double)c.v);  // this process runs in the "C" locale
        EXPECT_STREQ(want, c.text);
    }
}

// A line feed inside a text would start a line of its own in the file and
// could set any other key on the next load.
TEST(SettingsText, TextValuesEndAtALineFeed) {
    Settings s;
    // If the part after the line feed got through, "active=0" would switch off a flag that is on
    // by default, and the "user_presets=0" hidden in the preset name would set the count to 0.
    // Both are checked after the round trip.
    s.output = "sink\nactive=0";
    s.user_presets.push_back(preset("a\nuser_presets=0", {}));
    const Settings back = settings::deserialize(settings::serialize(s));
    EXPECT_EQ(back.output, "sink");
    EXPECT_TRUE(back.active);
    ASSERT_EQ(back.user_presets.size(), 1u);
    EXPECT_EQ(back.user_presets[0].name, "a");
}

// ------------------------------------------------------------------ parsing

TEST(SettingsParse, OnlyPresentKeysChangeTheRecord) {
    Settings want = before_devices();
    // The 20 in the text lies above the upper end of the range and is cut to 12.
    want.curve.band[0] = 12;
    expect_same(settings::deserialize("band0=20\n"), want);
    expect_same(settings::deserialize(""), before_devices());
    // None of these lines holds a known key, since keys must match byte for byte: no "=", an empty
    // line, an empty key, a leading blank, capitals, a band past the last index 9, a blank before
    // "=". The last one also ends without a line feed.
    expect_same(settings::deserialize("no equals sign\n\n=5\n band1=4\nBAND2=4\nband10=4\nband2 =4"),
                before_devices());
}

// Leading white space is skipped, reading stops at the first character that does not fit, and text
// without a number gives 0. "1e999" overflows to infinity and counts as 0, but "1e300" is a finite
// double and is clamped to 12. The check and the clamp therefore have to come before the value is
// narrowed to float, where 1e300 has no place.
TEST(SettingsParse, GainsAreReadLikeStrtodAndClamped) {
    struct Case {
        const char* value;
        float gain;
    } cases[] = {
        {"20", 12},       {"-40", -12},      {"12", 12},        {"-11.5", -11.5f},
        {" 2.5dB", 2.5f}, {"\t-1", -1},      {"+3", 3},         {"abc", 0},
        {"", 0},          {"4,5", 4},        {"0x1p1", 2},      {"1e1", 10},
        {"inf", 0},       {"-inf", 0},       {"nan", 0},        {"1e999", 0},
        {"1e300", 12},    {"-1e300", -12},
        {"7\r", 7},
    };
    for (const Case& c : cases) {
        // The same value goes through a band and the preamp, which follow one rule. The preamp
        // line has no line feed at its end, so the last line of a text must be read without one.
        const Settings s = settings::deserialize(std::string("band5=") + c.value + "\npreamp=" + c.value);
        EXPECT_EQ(s.curve.band[5], c.gain) << '"' << c.value << '"';
        EXPECT_EQ(s.curve.preamp, c.gain) << '"' << c.value << '"';
    }
}

// Whole numbers are cut towards zero, so "2.7" gives 2 and "-0.9" gives 0; a channel outside 0 to
// 2 becomes 0. Flags are on for exactly "1": "true", "01" and "1 " switch them off. Texts keep
// their blanks. When a key is repeated the last line decides, even if its value is out of range:
// channel=1 followed by channel=9 gives 0, not 1.
TEST(SettingsParse, PerKeyRules) {
    struct Case {
        const char* text;
        std::function<bool(const Settings&)> ok;
    } cases[] = {
        {"channel=3", [](const Settings& s) { return s.channel == 0; }},
        {"channel=2.7", [](const Settings& s) { return s.channel == 2; }},
        {"channel=1", [](const Settings& s) { return s.channel == 1; }},
        {"channel=-1", [](const Settings& s) { return s.channel == 0; }},
        {"channel=-0.9", [](const Settings& s) { return s.channel == 0; }},
        {"channel=1\nchannel=9", [](const Settings& s) { return s.channel == 0; }},
        {"active=true", [](const Settings& s) { return !s.active; }},
        {"active=1 ", [](const Settings& s) { return !s.active; }},
        {"active=1", [](const Settings& s) { return s.active; }},
        {"active_on_start=01", [](const Settings& s) { return !s.active_on_start; }},
        {"compact=1\ncompact_on_top=0\ncollapsed=1",
         [](const Settings& s) { return s.compact && !s.compact_on_top && s.collapsed; }},
        {"theme=light\ntheme=dark", [](const Settings& s) { return s.theme == "dark"; }},
        {"theme= light", [](const Settings& s) { return s.theme == " light"; }},
        {"preset=", [](const Settings& s) { return s.preset.empty(); }},
        {"preset=u:My = Preset", [](const Settings& s) { return s.preset == "u:My = Preset"; }},
        {"output=a=b\nlast_default=x y", [](const Settings& s) { return s.output == "a=b" && s.last_default == "x y"; }},
        {"language=pt-BR", [](const Settings& s) { return s.language == "pt-BR"; }},
        {"win_x=-5.9\nwin_y=100000\nwin_w=abc\nwin_h=3.99",
         [](const Settings& s) { return s.win_x == -5 && s.win_y == 100000 && s.win_w == 0 && s.win_h == 3; }},
        {"mini_x=1e12\nmini_y=-1e12\nmini_w=nan\nmini_h=-1",
         [](const Settings& s) {
             // 1e12 does not fit an int, and converting such a double directly is undefined in
             // C++, so the value has to be limited first. It ends at INT_MAX or INT_MIN. "nan"
             // gives 0 rather than the default -1.
             return s.mini_x == INT_MAX && s.mini_y == INT_MIN && s.mini_w == 0 && s.mini_h == -1;
         }},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.ok(settings::deserialize(c.text))) << c.text;
}

// The count is passed separately from the entries so that a test can make the two disagree. Just
// the name lines are written; a preset without an "upN=" line loads with a flat curve, and tests
// that need gains append them.
std::string preset_lines(int count, const std::vector<std::pair<int, std::string>>& entries) {
    std::string t = "user_presets=" + std::to_string(count) + "\n";
    for (const auto& e : entries) t += "up" + std::to_string(e.first) + "_name=" + e.second + "\n";
    return t;
}

std::vector<std::string> names(const Settings& s) {
    std::vector<std::string> n;
    for (const UserPreset& p : s.user_presets) n.push_back(p.name);
    return n;
}

TEST(SettingsParse, UserPresetEntries) {
    // Gaps in the indexes, missing numbers, a duplicate, an empty name.
    const Settings s = settings::deserialize(
        "user_presets=5\n"
        "up0_name=Bass Boost\nup0=6,5,4,2,0,0,0,0,0,0,-3\n"
        "up2_name=Two\nup2=1,2\n"
        "up3_name=Bass Boost\nup3=1,1,1,1,1,1,1,1,1,1,1\n"
        "up4_name=\nup4=1\n"
        "up5_name=beyond the count\n"
        "up1=9,9,9\n");
    // Count 5 covers the indexes 0 to 4. Index 1 has numbers but no name, 3 repeats the name of 0,
    // 4 has an empty name and 5 lies past the count, which leaves 0 and 2. The ASSERT also keeps
    // the two element accesses below within bounds.
    ASSERT_EQ(names(s), (std::vector<std::string>{"Bass Boost", "Two"}));
    // The first of two presets with the same name wins as a whole: the gains are those of up0, not
    // the row of ones in up3.
    const eq::Curve& bass = s.user_presets[0].curve;
    const float want[] = {6, 5, 4, 2, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < eq::kBands; ++i) EXPECT_EQ(bass.band[i], want[i]);
    EXPECT_EQ(bass.preamp, -3);
    const eq::Curve& two = s.user_presets[1].curve;
    EXPECT_EQ(two.band[0], 1);
    EXPECT_EQ(two.band[1], 2);
    for (int i = 2; i < eq::kBands; ++i) EXPECT_EQ(two.band[i], 0);
    EXPECT_EQ(two.preamp, 0);
}

TEST(SettingsParse, UserPresetNumbers) {
    // Numbers keep their place between the commas. "x" and the empty field after it become 0 in
    // bands 2 and 3, so 1.5 still lands in band 4. Each number is clamped by itself: 20 gives 12,
    // -20 gives -12, and -13 as the preamp gives -12.
    const Settings s = settings::deserialize(preset_lines(3, {{0, "a"}, {1, "b"}, {2, "c"}}) +
                                             "up0=20,-20,x,,1.5,nan,0,0,0,0,-13,7,7\n"
                                             "up1=\n");
    ASSERT_EQ(s.user_presets.size(), 3u);
    const eq::Curve& a = s.user_presets[0].curve;
    const float want[] = {12, -12, 0, 0, 1.5f, 0, 0, 0, 0, 0};
    for (int i = 0; i < eq::kBands; ++i) EXPECT_EQ(a.band[i], want[i]) << i;
    EXPECT_EQ(a.preamp, -12) << "the eleventh number is the preamp, later ones are ignored";
    // An "up1=" with nothing after it and a missing up2 line give the same flat curve.
    for (int k = 1; k < 3; ++k) {
        for (int i = 0; i < eq::kBands; ++i) EXPECT_EQ(s.user_presets[k].curve.band[i], 0);
        EXPECT_EQ(s.user_presets[k].curve.preamp, 0);
    }
}

// The limit counts characters, not bytes. Thirty-one "a" and one two-byte character are 33 bytes
// but 32 characters and stay whole; 33 two-byte characters shrink from 66 to 64 bytes. A cut must
// not fall inside a character, and it comes before the search for duplicates.
TEST(SettingsParse, UserPresetNamesAreCutAt32Characters) {
    const std::string forty(40, 'n');
    const std::string a31(31, 'a');
    const std::string b32(32, 'b');
    std::string ae33;
    for (int i = 0; i < 33; ++i) ae33 += "\xC3\xA4";  // ä
    const Settings s = settings::deserialize(preset_lines(
        6, {{0, forty}, {1, a31 + "\xC3\xA4"}, {2, b32 + "\xC3\xA4"}, {3, ae33},
            {4, std::string(32, 'n') + "other tail"}, {5, "  = , x"}}));
    std::string ae32;
    for (int i = 0; i < 32; ++i) ae32 += "\xC3\xA4";
    // The cut name of entry 4 equals that of entry 0, so it is dropped.
    EXPECT_EQ(names(s), (std::vector<std::string>{std::string(32, 'n'), a31 + "\xC3\xA4", b32, ae32,
                                                  "  = , x"}));
}

TEST(SettingsParse, UserPresetNamesAreMadeValidUtf8) {
    // Bytes a file of an older version, or someone's editor, could hold:
    // each that is not UTF-8 becomes U+FFFD, control characters blanks; the
    // selection follows the cleaned name.
    const std::string r = "\xef\xbf\xbd";
    // The three UTF-8 bytes of U+FFFD. The replacement works per byte, not per broken sequence: a
    // three-byte surrogate such as ED A0 80 turns into three of them, so a cleaned name can have
    // three times as many bytes as the raw one.
    const struct {
        std::string raw, name;
    } cases[] = {
        {"sur\xed\xa0\x80", "sur" + r + r + r},
        {"over\xe0\x80\x80", "over" + r + r + r},
        {"over4\xf0\x80\x80\x80", "over4" + r + r + r + r},
        {"big\xf4\x90\x80\x80", "big" + r + r + r + r},
        {"lead\xf5x", "lead" + r + "x"},
        {std::string("nul\0x", 5), "nul" + r + "x"},
        {"c1\xc2\x85x\x1b[m", "c1 x [m"},
        {"K\xc3\xb6lsch \xe2\x80\xa8", "K\xc3\xb6lsch  "},  // line separator
    };
    for (const auto& c : cases) {
        // The raw name is used in the selection and in the preset. Both must be cleaned alike, or
        // the "u:" id would no longer match the name it points to.
        const Settings s =
            settings::deserialize("preset=u:" + c.raw + "\n" + preset_lines(1, {{0, c.raw}}));
        ASSERT_EQ(s.user_presets.size(), 1u) << c.raw;
        EXPECT_EQ(s.user_presets[0].name, c.name) << c.raw;
        EXPECT_EQ(s.preset, "u:" + c.name) << c.raw;
    }
    Settings s;
    // Names that arrive through store_user_preset() are cleaned by the same rule as those from a
    // file: the invalid byte becomes U+FFFD and the control character a blank, which stays at the
    // end of the name.
    EXPECT_EQ(settings::store_user_preset(s, "\xf5\x01", eq::Curve()), settings::AddResult::added);
    EXPECT_EQ(s.user_presets.at(0).name, r + " ");
    // Tab and line feed turn into blanks, so nothing visible is left. Such a name is refused as
    // unnamed and the list keeps its size.
    EXPECT_EQ(settings::store_user_preset(s, "\t\n ", eq::Curve()), settings::AddResult::unnamed);
    EXPECT_EQ(s.user_presets.size(), 1u);
}

TEST(SettingsParse, UserPresetCountAndLimits) {
    auto entries = [](int from, int to, const std::string& prefix) {
        std::vector<std::pair<int, std::string>> e;
        for (int k = from; k < to; ++k) e.push_back({k, prefix + std::to_string(k)});
        return e;
    };
    // 300 distinct entries: the first 100 are kept.
    Settings s = settings::deserialize(preset_lines(300, entries(0, 300, "p")));
    ASSERT_EQ(s.user_presets.size(), 100u);
    EXPECT_EQ(s.user_presets.front().name, "p0");
    EXPECT_EQ(s.user_presets.back().name, "p99");

    // Only the first 200 indexes are looked at: 150 duplicates, then 150
    // distinct entries of which indexes 150 ... 199 count.
    std::string text = preset_lines(300, entries(150, 300, "q"));
    // These lines stand after the "q" entries in the text, yet "same" comes out first: presets are
    // ordered by index, not by where their lines stand. Index 0 gives "same", 1 to 149 are
    // duplicates and 150 to 199 add 50 more, 51 in total.
    for (int k = 0; k < 150; ++k) text += "up" + std::to_string(k) + "_name=same\n";
    s = settings::deserialize(text);
    ASSERT_EQ(s.user_presets.size(), 51u);
    EXPECT_EQ(s.user_presets[0].name, "same");
    EXPECT_EQ(s.user_presets[1].name, "q150");
    EXPECT_EQ(s.user_presets.back().name, "q199");

    // A count is cut to a whole number like the other integers, so "0.9" gives 0. Zero, negative
    // and unreadable counts read no entries, and neither does a text without the count line.
    for (const char* count : {"0", "-3", "abc", "0.9"})
        EXPECT_TRUE(settings::deserialize(std::string("user_presets=") + count + "\nup0_name=x\n")
                        .user_presets.empty())
            << count;
    EXPECT_TRUE(settings::deserialize("up0_name=x\n").user_presets.empty());
    EXPECT_EQ(settings::deserialize("user_presets=2.9\nup0_name=x\nup1_name=y\nup2_name=z\n")
                  .user_presets.size(),
              2u);
    // Leading zeros make another key.
    EXPECT_EQ(names(settings::deserialize("user_presets=2\nup01_name=x\nup1_name=y\n")),
              std::vector<std::string>{"y"});
}

TEST(SettingsParse, ReadingAgainGivesTheSameText) {
    for (const Settings& s : {Settings{}, unusual()}) {
        const std::string text = settings::serialize(s);
        expect_same(settings::deserialize(text), s);
        // Comparing the texts as well catches what expect_same() cannot see: -0 equals 0 as a
        // float but is written as "-0", and a field missing from the comparison still shows up in
        // the text.
        EXPECT_EQ(settings::serialize(settings::deserialize(text)), text);
    }
}

// ------------------------------------------------------------ device curves

std::vector<std::string> device_names(const Settings& s) {
    std::vector<std::string> n;
    for (const DeviceCurve& d : s.device_curves) n.push_back(d.name);
    return n;
}

std::string device_lines(int count, const std::vector<std::pair<int, std::string>>& entries) {
    // per_device=1 is written out because a text without it loads with the switch off. As with
    // preset_lines(), the count need not match the entries.
    std::string t = "per_device=1\ndevices=" + std::to_string(count) + "\n";
    for (const auto& e : entries) t += "dev" + std::to_string(e.first) + "_name=" + e.second + "\n";
    return t;
}

// At most 32 devices are kept and at most 64 indexes are looked at, which is why dev63 is found
// and dev64 is not even with a count of 1e12. Skipped entries do not use up the 32 places.
TEST(SettingsDevices, FileLinesAndTheirLimits) {
    std::string many;  // 40 distinct, valid entries
    std::vector<std::pair<int, std::string>> forty;
    for (int k = 0; k < 40; ++k) forty.push_back({k, "sink" + std::to_string(k)});
    // One byte over the limit. Such a device name is skipped altogether, unlike a long preset
    // name, which is cut; the name of exactly kMaxDeviceName bytes is kept.
    const std::string long_name(settings::kMaxDeviceName + 1, 'a');
    const std::string longest(settings::kMaxDeviceName, 'a');
    struct Case {
        const char* what;
        std::string text;
        std::function<bool(const Settings&)> ok;
    } cases[] = {
        {"a file from before the keys keeps the switch off", "band0=1\noutput=speaker",
         [](const Settings& s) { return !s.per_device && s.device_curves.empty(); }},
        {"only 1 switches it on", "per_device=true", [](const Settings& s) { return !s.per_device; }},
        {"at most 32 are read, the first ones", device_lines(40, forty),
         [](const Settings& s) {
             return s.per_device && s.device_curves.size() == 32 && s.device_curves[0].name == "sink0" &&
                    s.device_curves[31].name == "sink31";
         }},
        {"names that cannot be stored are skipped",
         device_lines(8, {{0, ""}, {1, "bad\xff"}, {2, "tab\there"}, {3, long_name}, {4, longest}, {5, "Größe 🎧"},
                          {6, "sink"}, {7, "sink"}}),
         [longest](const Settings& s) { return device_names(s) == std::vector<std::string>{longest, "Größe 🎧", "sink"}; }},
        {"numbers are clamped, what is not a finite number is 0, missing ones 0",
         "per_device=1\ndevices=1\ndev0_name=hp\ndev0=99,-99,nan,inf,-inf,1.5",
         [](const Settings& s) {
             // The checks below index the first entry, so a wrong size has to end the function
             // first. The test then fails with its description instead of reading past the vector.
             if (s.device_curves.size() != 1) return false;
             const eq::Curve& c = s.device_curves[0].curve;
             // 99 is clamped to 12, but infinity counts as no number and gives 0, not 12. Six
             // numbers are given, so band 9 and the preamp show what missing ones become.
             return c.band[0] == 12 && c.band[1] == -12 && c.band[2] == 0 && c.band[3] == 0 &&
                    c.band[4] == 0 && c.band[5] == 1.5f && c.band[9] == 0 && c.preamp == 0;
         }},
        {"a preset id of another shape or not UTF-8 selects none",
         "per_device=1\ndevices=3\ndev0_name=a\ndev0_preset=x:rock\ndev1_name=b\ndev1_preset=u:\xc3"
         "\ndev2_name=c\ndev2_preset=b:preset_rock",
         [](const Settings& s) {
             // A bad preset id does not cost the device its entry: all three stay and just the
             // selection is emptied. "u:" followed by C3 is a two-byte character without its
             // second byte, hence not UTF-8.
             return s.device_curves.size() == 3 && s.device_curves[0].preset.empty() &&
                    s.device_curves[1].preset.empty() && s.device_curves[2].preset == "b:preset_rock";
         }},
        {"a huge count reads no further than twice the limit", "per_device=1\ndevices=1e12\ndev63_name=x\ndev64_name=y",
         [](const Settings& s) { return device_names(s) == std::vector<std::string>{"x"}; }},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.ok(settings::deserialize(c.text))) << c.what;
}

TEST(SettingsDevices, RememberingKeepsTheMostRecentFirst) {
    Settings s;
    const eq::Curve a{{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0}, b{{2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0};
    // 33 devices are one more than fit. Each new one goes to the front, so sink32 ends up first,
    // and sink0, pushed to the far end, drops out.
    for (int k = 0; k < 33; ++k) settings::remember_device(s, "sink" + std::to_string(k), a, "b:preset_flat");
    ASSERT_EQ(s.device_curves.size(), settings::kMaxDevices);
    EXPECT_EQ(s.device_curves.front().name, "sink32");
    EXPECT_EQ(settings::find_device(s, "sink0"), nullptr) << "the least recently used goes";
    ASSERT_NE(settings::find_device(s, "sink1"), nullptr);

    // sink1 is the oldest entry left at this point. Using it again must move it to the front and
    // replace its curve and preset; a second entry of the same name would push another device out.
    settings::remember_device(s, "sink1", b, "u:Mine");  // used again: first, once
    EXPECT_EQ(s.device_curves.front().name, "sink1");
    EXPECT_EQ(s.device_curves.front().curve.band[0], 2);
    EXPECT_EQ(s.device_curves.front().preset, "u:Mine");
    EXPECT_EQ(s.device_curves.size(), settings::kMaxDevices);

    // Names that could not be stored in the file are ignored here too: empty, with a line feed,
    // not UTF-8, or one byte too long. The list and its order stay as they were. Preset names are
    // repaired instead.
    for (const std::string& bad : {std::string(), std::string("a\nb"), std::string("\xff"),
                                  std::string(settings::kMaxDeviceName + 1, 'x')}) {
        settings::remember_device(s, bad, b, "");
        EXPECT_EQ(settings::find_device(s, bad), nullptr);
        EXPECT_EQ(s.device_curves.front().name, "sink1");
    }

    // Written most recent first and read back in that order.
    const Settings back = settings::deserialize(settings::serialize(s));
    expect_same(back, s);
}

// ------------------------------------------------------ decimal-comma locale

// Switches the whole process to a German locale, where the C library writes
// and reads "2,5". The locale must be installed (scripts/ensure-locale); a
// machine without it fails here rather than passing without the check.
class SettingsInCommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // setlocale returns null when the locale is not installed. A fatal failure in SetUp keeps
        // googletest from running the test body, while TearDown still runs.
        ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
            << "locale de_DE.UTF-8 missing: run scripts/ensure-locale";
        char probe[16];
        // Proves that the locale really changes printing and reading: 2.5 is printed with a comma,
        // and strtod stops at the point and returns 2. Without this check the tests below could
        // pass without exercising the comma.
        snprintf(probe, sizeof probe, "%g", 2.5);
        ASSERT_STREQ(probe, "2,5") << "the locale does not use a decimal comma";
        ASSERT_EQ(strtod("2.5", nullptr), 2.0);
    }
    // The locale belongs to the whole process. Left in place, it would break later tests that
    // compare with snprintf in the "C" locale.
    void TearDown() override { setlocale(LC_ALL, "C"); }
};

TEST_F(SettingsInCommaLocale, NumbersAreWrittenAndReadWithAPoint) {
    EXPECT_EQ(settings::serialize(Settings{}), kDefaultText);
    const std::string text = settings::serialize(unusual());
    // Goes back to the "C" locale just long enough to write the reference text. The German locale
    // must be set again before the parsing checks, or they would test nothing special.
    setlocale(LC_ALL, "C");
    const std::string in_c = settings::serialize(unusual());
    setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(text, in_c);
    EXPECT_NE(text.find("\nup1=-1,0.5,2,3,3,2,1,0,-1,-2,0.75\n"), std::string::npos);
    expect_same(settings::deserialize(text), unusual());

    const Settings s = settings::deserialize("band0=2.5\npreamp=-0.5\nchannel=2.7\nwin_x=-5.9\n"
                                             "user_presets=1\nup0_name=x\nup0=1.5,-2.25\n");
    EXPECT_EQ(s.curve.band[0], 2.5f);
    EXPECT_EQ(s.curve.preamp, -0.5f);
    EXPECT_EQ(s.channel, 2);
    EXPECT_EQ(s.win_x, -5);
    ASSERT_EQ(s.user_presets.size(), 1u);
    EXPECT_EQ(s.user_presets[0].curve.band[0], 1.5f);
    EXPECT_EQ(s.user_presets[0].curve.band[1], -2.25f);
    // The locale alone would read "2,5" as 2.5. The result 2 shows that parsing ignores it and
    // that the comma stays a separator, as the lists of gains need.
    EXPECT_EQ(settings::deserialize("band0=2,5").curve.band[0], 2.0f) << "a comma ends the number";
}

// -------------------------------------------------------------- the file

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Both variables are set before the first call that works out the path, so the tests use a
        // folder of their own. "cfg" does not exist yet; file_path() has to create it together
        // with the folder inside.
        env_.set("XDG_CONFIG_HOME", tmp_ / "cfg");
        env_.set("HOME", tmp_ / "home");
        path_ = tmp_ / "cfg/Tessaly/settings.dat";
        ASSERT_EQ(settings::file_path(), path_);  // also creates the folder
    }
    std::string last_log() {
        const std::vector<std::string> t = logger::tail(1);
        // Drops the nine characters before the level, so tests can compare the rest of the line
        // exactly. substr would throw for a line shorter than that; an empty log gives an empty
        // string.
        return t.empty() ? std::string() : t[0].substr(9);
    }
    TempDir tmp_;
    Env env_;
    std::string path_;
};

TEST_F(SettingsFile, MissingOrEmptyFileGivesDefaultsSilently) {
    // If load() logged something, the marker would no longer be the last line, so finding it there
    // at the end proves that both loads were silent.
    logger::info("marker");
    expect_same(settings::load(), Settings{});
    write_file(path_, "");
    // Expects Settings{}, with the device switch on. Parsing an empty text would give it off, so
    // an empty file has to be handled like a missing one and not be passed to the parser.
    expect_same(settings::load(), Settings{});
    EXPECT_TRUE(exists(path_)) << "an empty file is not moved aside";
    EXPECT_EQ(last_log(), "INFO  marker");
}

TEST_F(SettingsFile, SavedFileIsSealedAndLoadsBack) {
    for (const Settings& s : {Settings{}, unusual()}) {
        ASSERT_TRUE(settings::save(s));
        const std::string bytes = read_file(path_);
        const std::string text = settings::serialize(s);
        // The envelope adds 45 bytes and the content keeps its length. Other tests build on this
        // number: a file of 44 bytes is too short for any content, and padding is worked out from
        // it.
        EXPECT_EQ(bytes.size(), text.size() + 45);
        EXPECT_EQ(bytes.compare(0, 4, "VLRA"), 0);
        EXPECT_EQ(bytes.find("band0"), std::string::npos);
        std::string opened;
        // decrypt() returns 0 on success and puts the text into the string it is given.
        EXPECT_EQ(seal::decrypt(bytes, &opened), 0);
        EXPECT_EQ(opened, text);
        EXPECT_FALSE(exists(path_ + ".tmp"));
        expect_same(settings::load(), s);
    }
}

// Files sealed by an earlier build (the fuzzing seeds), before the device
// curves: they load as they were saved, and the next save writes the same
// text again, the device keys after it.
TEST_F(SettingsFile, FilesOfAnEarlierBuildLoadAndSaveTheirOwnText) {
    // The macro must expand to a quoted string, as it is joined with the "/" when compiled.
    const std::string dir = TSLY_SETTINGS_SEEDS "/";
    Settings presets = before_devices();
    presets.curve.band[2] = -7.5f;
    presets.preset = "u:Bass Boost";
    presets.user_presets = {preset("Bass Boost", {{6, 5, 4, 2, 0, 0, 0, 0, 0, 0}, -3}),
                            preset("Größe", {{1, 2, 0, 0, 0, 0, 0, 0, 0, 0}, 0})};
    presets.channel = 1;
    presets.theme = "light";
    presets.win_x = 100;
    const struct {
        const char* file;
        Settings want;
    } cases[] = {{"defaults.dat", before_devices()}, {"user_presets.dat", presets}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string sealed = read_file(dir + c.file);
        std::string text;
        ASSERT_EQ(seal::decrypt(sealed, &text), 0);
        write_file(path_, sealed);
        const Settings loaded = settings::load();
        expect_same(loaded, c.want);
        ASSERT_TRUE(settings::save(loaded));
        std::string saved;
        ASSERT_EQ(seal::decrypt(read_file(path_), &saved), 0);
        // Saving may add to the old text but not change it: old keys keep their order and number
        // format. This holds as long as the device keys are written last; a key added ahead of
        // them would break the comparison.
        EXPECT_EQ(saved, text + "per_device=0\ndevices=0\n");
    }
}

TEST_F(SettingsFile, SealedTextIsParsedWithTheSameRules) {
    settings::save(Settings{});
    write_file(path_, seal::encrypt("band0=20\nchannel=3\nactive=true\ntheme=light\ntheme=dark\n"));
    // Keys missing from the sealed text take the parser's values, hence the device switch is off.
    // channel=3 falls back to 0 and the second theme line restores "dark", so neither differs from
    // the defaults.
    Settings want = before_devices();
    want.curve.band[0] = 12;
    want.active = false;
    expect_same(settings::load(), want);
}

TEST_F(SettingsFile, RefusedFilesAreMovedAsideAndDefaultsUsed) {
    // Sealed from a record that differs from the defaults, so a damaged file that was accepted
    // after all would show up in the comparison with Settings{}.
    const std::string good = seal::encrypt(settings::serialize(unusual()));
    std::string flipped = good;
    flipped[60] ^= 0x10;
    std::string bad_magic = good;
    bad_magic[0] = 'X';
    std::string bad_version = good;
    bad_version[4] = 0x02;
    std::string bad_mac = good;
    bad_mac[29] ^= 0x01;
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"plain text", settings::serialize(unusual())},
        {"truncated to 44 bytes", good.substr(0, 44)},
        {"last byte missing", good.substr(0, good.size() - 1)},
        {"one more byte", good + "x"},
        {"flipped cipher bit", flipped},
        {"foreign magic", bad_magic},
        {"other version", bad_version},
        {"changed tag", bad_mac},
        {"foreign bytes", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, '\0')},
        {"one byte", "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An older refused file already lies at the target name. It must be replaced by the new
        // one, not block the move.
        write_file(path_ + ".manipuliert", "an earlier refused file");
        write_file(path_, c.bytes);
        // The result is Settings{}, with the device switch on, and not what the parser makes of an
        // empty text. A file of one byte is refused and moved, unlike an empty one.
        expect_same(settings::load(), Settings{});
        EXPECT_FALSE(exists(path_));
        EXPECT_EQ(read_file(path_ + ".manipuliert"), c.bytes);
        EXPECT_EQ(last_log(), "WARN  Settings damaged - moved aside as " + path_ + ".manipuliert");
    }
    // The next save writes a fresh file that loads.
    ASSERT_TRUE(settings::save(unusual()));
    expect_same(settings::load(), unusual());
}

// Nothing but a regular file is read, and nothing else is moved: a FIFO
// would block the start for ever, a device could be read without end.
TEST_F(SettingsFile, OnlyARegularFileIsRead) {
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"folder", [](const std::string& p) { make_dir(p); }},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"link to a device", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make(path_);
        store_test::in_child([&] {
            // SIGALRM ends the process by default, so the load runs in a child and a hang costs
            // just that child. The log is checked there too, because lines the child keeps in
            // memory do not reach the parent.
            alarm(20);  // a blocking open or an endless read ends the child
            expect_same(settings::load(), Settings{});
            EXPECT_EQ(last_log(), "WARN  Settings file is not a regular file - using the defaults: " + path_);
        });
        EXPECT_TRUE(exists(path_));
        EXPECT_FALSE(exists(path_ + ".manipuliert"));
        // remove() deletes the empty folder, the FIFO or the link itself, not what the link points
        // to. The name has to be free before the next case creates its own thing there.
        ASSERT_EQ(remove(path_.c_str()), 0);
    }
}

// A real file is a few kB; past 1 MiB it is damaged, and only that much is
// ever read of it.
TEST_F(SettingsFile, FileOverOneMebibyteIsDamaged) {
    const size_t kLimit = 1 << 20;
    // Lines without "=" are ignored, so padding keeps the envelope valid.
    auto sealed_of_size = [](size_t size) {
        const std::string head = "band0=5\n";
        // 45 bytes of envelope, 8 of "band0=5" with its line feed, and the rest "#": for 1048576
        // bytes that is 1048523 of padding. The gain shows that the content was really read and
        // not replaced by defaults.
        return seal::encrypt(head + std::string(size - 45 - head.size(), '#'));
    };
    write_file(path_, sealed_of_size(kLimit));
    Settings five = before_devices();
    five.curve.band[0] = 5;
    expect_same(settings::load(), five);

    // One byte more, and correctly sealed, so the size alone must be the reason for refusing it.
    write_file(path_, sealed_of_size(kLimit + 1));
    expect_same(settings::load(), Settings{});
    EXPECT_FALSE(exists(path_));
    EXPECT_EQ(read_file(path_ + ".manipuliert").size(), kLimit + 1);
    EXPECT_EQ(last_log(), "WARN  Settings damaged - moved aside as " + path_ + ".manipuliert");

    // 100 MB (sparse, so the disk is spared): the peak memory barely moves.
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 100L << 20), 0);
    close(fd);
    store_test::in_child([&] {
        // ru_maxrss is a peak and does not fall again, so it is read before and after inside a
        // child. Linux counts it in kB: the limit is 32 MiB, well below the 100 MiB that reading
        // the whole file would take.
        struct rusage before, after;
        getrusage(RUSAGE_SELF, &before);
        expect_same(settings::load(), Settings{});
        getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32L * 1024) << "kB more at the peak";
        EXPECT_EQ(last_log(), "WARN  Settings damaged - moved aside as " + path_ + ".manipuliert");
    });
    // The move was made by the child, but the file system is shared, so the parent sees it.
    EXPECT_FALSE(exists(path_));
}

// Whatever lies at the temporary name is replaced, never written through.
TEST_F(SettingsFile, SaveNeverWritesThroughALinkAtTheTemporaryName) {
    const std::string victim = tmp_ / "victim";
    write_file(victim, "a file of the system");
    ASSERT_EQ(symlink(victim.c_str(), (path_ + ".tmp").c_str()), 0);
    ASSERT_TRUE(settings::save(unusual()));
    EXPECT_EQ(read_file(victim), "a file of the system");
    EXPECT_FALSE(exists(path_ + ".tmp"));
    struct stat st;
    // lstat does not follow links. Had the planted link itself been renamed over the settings
    // file, stat would report the regular file behind it and hide the mistake.
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    expect_same(settings::load(), unusual());

    // A leftover of an interrupted save is simply replaced.
    write_file(path_ + ".tmp", "half a file");
    ASSERT_TRUE(settings::save(Settings{}));
    expect_same(settings::load(), Settings{});
}

// Each thing someone could put at the temporary name is removed, never
// written through or waited on.
TEST_F(SettingsFile, ThingsPlantedAtTheTemporaryNameAreReplaced) {
    for (test_util::Plant p : test_util::kPlants) {
        // A fresh folder for each kind, outside the settings folder, so a change found in it comes
        // from this round.
        TempDir elsewhere;
        ASSERT_TRUE(test_util::plant(p, path_ + ".tmp", elsewhere.path()));
        ASSERT_TRUE(settings::save(unusual())) << test_util::plant_name(p);
        EXPECT_TRUE(test_util::untouched(elsewhere.path())) << test_util::plant_name(p);
        expect_same(settings::load(), unusual());
        // Puts the defaults back into the file. Otherwise the next round would find the unusual
        // record from this one and pass even if its own save had changed nothing.
        ASSERT_TRUE(settings::save(Settings{}));
    }
}

// Root ignores permission bits, so each failure is made from the file
// system's shape instead.
TEST_F(SettingsFile, TemporaryFileNotOpenable) {
    ASSERT_TRUE(settings::save(unusual()));
    const std::string before = read_file(path_);
    // A folder at the temporary name cannot be unlinked like a file, so save() has to give up. It
    // must do so before touching the real file, which is compared byte for byte below.
    make_dir(path_ + ".tmp");
    EXPECT_FALSE(settings::save(Settings{}));
    EXPECT_EQ(last_log(), "ERROR Settings not writable: " + path_ + ".tmp (something is already at its name)");
    EXPECT_EQ(read_file(path_), before);
    expect_same(settings::load(), unusual());
}

TEST_F(SettingsFile, ConfigFolderUnderARegularFile) {
    write_file(tmp_ / "cfgfile", "x");
    env_.set("XDG_CONFIG_HOME", tmp_ / "cfgfile");
    EXPECT_FALSE(settings::save(Settings{}));
    // "/" binds tighter than "+", so the path is put together first and then joined to the
    // message. The reason in brackets is the system's text for a path that leads through a regular
    // file.
    EXPECT_EQ(last_log(), "ERROR Settings not writable: " + tmp_ / "cfgfile/Tessaly/settings.dat.tmp (Not a directory)");
    expect_same(settings::load(), Settings{});
}

TEST_F(SettingsFile, FileThatCannotBeReplaced) {
    make_dir(path_);
    write_file(path_ + "/keep", "x");  // a non-empty folder cannot be renamed over
    // The temporary file is written without trouble here; it is the rename at the end that fails.
    // The message therefore names the settings file and not the temporary one.
    EXPECT_FALSE(settings::save(unusual()));
    EXPECT_EQ(last_log(), "ERROR Settings cannot be replaced: " + path_ + " (Is a directory)");
    EXPECT_EQ(read_file(path_ + "/keep"), "x");
    EXPECT_TRUE(exists(path_ + ".tmp")) << "the temporary file stays";
}

TEST_F(SettingsFile, WriteThatFailsHalfway) {
    ASSERT_TRUE(settings::save(unusual()));
    const std::string before = read_file(path_);
    // A file size limit makes write() fail with EFBIG, also for root.
    store_test::in_child([&] {
        // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it
        // leaves write() to fail with EFBIG, and that is the path to be tested.
        signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 100 bytes, less than a sealed default record, so writing
        // starts and then breaks off. Without privileges a lowered hard limit cannot be raised
        // again, one more reason to do this in a child.
        struct rlimit lim = {100, 100};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
        EXPECT_FALSE(settings::save(Settings{}));
        EXPECT_EQ(last_log(), "ERROR Settings not completely written: " + path_ + ".tmp (File too large)");
    });
    // The old file survives because the rename comes after a complete write; half a temporary file
    // must not reach the real name.
    EXPECT_EQ(read_file(path_), before);
    expect_same(settings::load(), unusual());
}

}  // namespace
