/*
 * Tests the command line from two sides. The built program is run with arguments that make it
 * print and exit, and its exit code and output are compared exactly; argument lists that would
 * lead to a normal start go straight to the lookup functions in app instead. The expected version
 * line comes from build macros, so test and program must stem from the same build. The tests share
 * only constant texts and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../test_util.h"
#include "app/cli.h"
#include "build_info.h"

namespace {

// The real program with `args`.
test_util::Ran run(const std::vector<std::string>& args) { return test_util::run_program(TESSALY_BIN, args); }

// Compared as a whole, so blanks, signs and the last printed digit all count. Even "-0.0" is
// pinned: a level that came out at or just above zero would print another sign and fail the case.
const char* kSelftest =
    "Filter  Band 1k    +6.0 dB bei   1000 Hz: gemessen  +6.00 dB, Kurve  +6.00 dB  OK\n"
    "Filter  Band 31   +12.0 dB bei     31 Hz: gemessen +12.00 dB, Kurve +12.00 dB  OK\n"
    "Filter  Band 16k   -9.0 dB bei  16000 Hz: gemessen  -9.00 dB, Kurve  -9.00 dB  OK\n"
    "Filter  Band 250  -12.0 dB bei    250 Hz: gemessen -12.00 dB, Kurve -12.00 dB  OK\n"
    "Filter  Band 1k    +6.0 dB bei   1414 Hz: gemessen  +3.00 dB, Kurve  +3.00 dB  OK\n"
    "Vorverstaerker -6 dB: gemessen  -6.00 dB  OK\n"
    "Begrenzer: 3.0 -> 1.000, 0.5 unveraendert  OK\n"
    "Spektrum  1000 Hz Vollaussteuerung: staerkstes Band  1000 Hz bei  -0.0 dB (erwartet  +0.0)  OK\n"
    "Spektrum   100 Hz Vollaussteuerung: staerkstes Band   100 Hz bei  -5.2 dB (erwartet  -5.0)  OK\n"
    "Spektrum  8000 Hz Vollaussteuerung: staerkstes Band  8000 Hz bei  +4.5 dB (erwartet  +4.5)  OK\n"
    "Versiegeln: hin und zurueck OK, geaendertes Byte erkannt OK\n"
    "\n"
    "Alles in Ordnung.\n";

const std::string kVersionLine = "Tessaly " TESSALY_VERSION " (Build " TESSALY_BUILD ")\n";

// The help as the program prints it, read once: the precedence cases compare
// against it, and HelpNamesEverySwitch checks what it says.
const std::string& help_text() {
    // The first caller, whichever test that is, pays for the program run; later calls return the
    // same string. The exit code is dropped here and checked by the "--help" row of the precedence
    // table.
    static const std::string text = run({"--help"}).out;
    return text;
}

TEST(CommandLine, PrecedenceTextsAndExitCodes) {
    const std::string version = kVersionLine;
    const std::string help = help_text();
    // With an empty help the rows expecting it would pass on a program that prints nothing, so the
    // test stops here.
    ASSERT_FALSE(help.empty());
    auto unknown = [&](const std::string& a) { return "Unbekannter Schalter: " + a + "\n\n" + help; };
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
    };
    // The rows fix a ranking that ignores position: version beats help, help beats selftest, and
    // each of them beats an unknown switch. "--help --version" therefore prints the version
    // although help comes first. Among several unknown switches the first is reported, with exit
    // code 2.
    const Case cases[] = {
        {{"--version"}, 0, version},
        {{"--version", "--bogus"}, 0, version},
        {{"--help", "--version"}, 0, version},
        {{"--help"}, 0, help},
        {{"-h"}, 0, help},
        {{"--bogus", "-h"}, 0, help},
        {{"--selftest", "--help"}, 0, help},
        {{"--selftest", "--bogus"}, 0, kSelftest},
        {{"--bogus"}, 2, unknown("--bogus")},
        {{"--"}, 2, unknown("--")},
        {{"--Compact"}, 2, unknown("--Compact")},
        {{"--size=800x600"}, 2, unknown("--size=800x600")},
        {{"--off", "--first", "--second"}, 2, unknown("--first")},
        {{"--preset", "--bogus"}, 2, unknown("--bogus")},  // a value is checked like a switch
    };
    for (const Case& k : cases) {
        std::string joined;
        for (const auto& a : k.args) joined += a + " ";
        const test_util::Ran r = run(k.args);
        EXPECT_EQ(r.code, k.code) << joined;
        EXPECT_EQ(r.out, k.out) << joined;
    }
}

// Arguments a normal start accepts (the start itself is covered by the
// headless end-to-end tests).
TEST(CommandLine, AcceptedArgumentsAreNotUnknown) {
    // Words without a leading "--" pass, even "-x", as do values such as "800x600".
    const std::vector<app::Args> ok = {
        {},
        {"-x", "word"},
        {"--device", "--off"},
        {"--apo-status"},
        {"--apo-install", "--apo-uninstall", "--compact", "--collapsed", "--settings", "--no-takeover"},
        {"--size", "800x600", "--theme", "light", "--preset", "rock", "--headless", "--devices"},
    };
    // The empty list needs its own label, since a[0] on it would be undefined.
    for (const auto& a : ok) EXPECT_EQ(app::first_unknown(a), "") << (a.empty() ? "(none)" : a[0]);
    EXPECT_EQ(app::first_unknown({"-x", "--", "--off"}), "--");
    EXPECT_EQ(app::first_unknown({"--off", "--Off"}), "--Off");
}

// The help starts with the version line and names every switch a user can
// give; only the accepted no-op switches of another platform are left out.
TEST(CommandLine, HelpNamesEverySwitch) {
    const std::string& help = help_text();
    EXPECT_EQ(help.compare(0, kVersionLine.size(), kVersionLine), 0) << help;
    std::vector<std::string> switches = {"--version", "--selftest"};
    for (int i = 0; i < app::kKnownCount; ++i)
        if (std::string(app::kKnown[i]).compare(0, 6, "--apo-") != 0) switches.push_back(app::kKnown[i]);
    for (const std::string& sw : switches) {
        // as a whole word after a blank: "--device" is not found in "--devices"
        bool found = false;
        // at is the blank before the switch, so the character behind the switch sits at at + 1 +
        // sw.size(). If the text ended there, the index would equal help.size(), which std::string
        // answers with a null character, and the switch would count as not found.
        for (size_t at = help.find(" " + sw); at != std::string::npos && !found; at = help.find(" " + sw, at + 1)) {
            const char after = help[at + 1 + sw.size()];
            found = after == ' ' || after == '\n';
        }
        EXPECT_TRUE(found) << sw << " missing in\n" << help;
    }
}

TEST(CommandLine, SwitchLookup) {
    const app::Args a = {"--device", "--off", "-x", "--size"};
    // The next argument is taken as the value even when it is a switch itself, and "--off" still
    // counts as given.
    EXPECT_EQ(app::arg_value(a, "--device"), "--off");
    EXPECT_TRUE(app::has(a, "--off"));
    EXPECT_EQ(app::arg_value(a, "--size"), "");  // last: empty value
    EXPECT_EQ(app::arg_value(a, "--theme"), "");
    EXPECT_FALSE(app::has(a, "-X"));
    EXPECT_EQ(app::first_unknown(a), "");

    const app::Args twice = {"--theme", "dark", "--theme", "light"};
    EXPECT_EQ(app::arg_value(twice, "--theme"), "dark");  // first occurrence

    // The table's size and some positions are pinned: adding, removing or moving a switch means
    // adjusting these numbers. Index 18 is the last of 19.
    EXPECT_EQ(app::kKnownCount, 19);
    EXPECT_STREQ(app::kKnown[0], "--compact");
    EXPECT_STREQ(app::kKnown[12], "--apo-status");
    EXPECT_STREQ(app::kKnown[13], "--headless");
    EXPECT_STREQ(app::kKnown[14], "--import");
    EXPECT_STREQ(app::kKnown[18], "--status");
}

}  // namespace
