// The table generator refuses every kind of gap in the translation files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "../test_util.h"

namespace {

// Runs the Python table generator as a child process on small translation files written to a
// temporary directory, and judges it by exit status and printed messages. header() and entry()
// build the text of a file, write() stores it, and run() starts the generator and keeps its output
// in out_. SetUp() provides the language list and a valid English file, so a test only adds the
// German one, or a stray one. Status 0 means the files were accepted, 1 that they were refused.
const char* const kHeader =
    "# %s translation of Tessaly.\n"
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Language: %s\\n\"\n"
    "\"MIME-Version: 1.0\\n\"\n"
    "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
    "\"Content-Transfer-Encoding: 8bit\\n\"\n";

// Fills the two %s of kHeader, first the name in the comment, then the code in the Language line.
// A text longer than the buffer would be cut off by snprintf, not overflow it.
std::string header(const char* name, const char* code) {
    char buf[512];
    std::snprintf(buf, sizeof buf, kHeader, name, code);
    return buf;
}

// Key and text go in as they stand, so the caller writes the escapes of the file format: \\\" in
// the C++ source becomes \" in the file. This is also what lets the tests produce broken entries.
std::string entry(const std::string& key, const std::string& text) {
    return "\n#. English: whatever\nmsgid \"" + key + "\"\nmsgstr \"" + text + "\"\n";
}

// English: three keys, deliberately not in sorted order in the file.
const std::string kEnglish = header("English", "en") + entry("zeta", "Last") +
                             entry("alpha", "Version %s (Build %s)") +
                             entry("mid", "Say \\\"hi\\\"");

class Generator : public ::testing::Test {
protected:
    void SetUp() override {
        // With an empty dir_ the files would be written to the root directory, so the set-up stops
        // here.
        ASSERT_FALSE(dir_.empty());
        write("languages.tsv", "# comment\nde\tDeutsch\tltr\nen\tEnglish\tltr\n");
        write("en.po", kEnglish);
    }
    void write(const std::string& name, const std::string& body) {
        // The stream is a temporary: it is flushed and closed at the end of the statement, before
        // run() can start the generator. Binary mode keeps the bytes as given, including the
        // invalid ones of the "not UTF-8" case.
        std::ofstream(dir_ + "/" + name, std::ios::binary) << body;
    }
    // Runs the generator; returns its exit status and keeps what it printed.
    int run(const std::string& extra = "--check") {
        std::string cmd = std::string(TSLY_PYTHON) + " " + TSLY_GEN_I18N + " --languages " +
                          dir_ + "/languages.tsv --po-dir " + dir_ + " " + extra + " 2>&1";
        // Starts as neither 0 nor 1, the two results the tests look for.
        int status = -1;
        out_ = test_util::run_shell(cmd, &status);
        return status;
    }

    test_util::TempDir tmp_;
    // Must stay below tmp_: members are initialised in the order of declaration, and this one
    // reads the path from it.
    const std::string dir_ = tmp_.path();
    std::string out_;
};

const std::string kGoodGerman = header("German", "de") + entry("alpha", "Version %s (Build %s)") +
                                entry("mid", "Sag \\\"hallo\\\"") + entry("zeta", "Letzte");

TEST_F(Generator, AcceptsCompleteFilesAndWritesSortedTables) {
    write("de.po", kGoodGerman);
    ASSERT_EQ(run(), 0) << out_;
    ASSERT_EQ(run("--out-dir " + dir_ + "/out"), 0) << out_;
    std::ifstream in(dir_ + "/out/i18n_data.cpp");
    std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The quotes are part of what is searched for, so a key matches only as a complete string
    // literal and not as a word inside some text.
    size_t a = src.find("\"alpha\""), m = src.find("\"mid\""), z = src.find("\"zeta\"");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(a, m);
    EXPECT_LT(m, z);
    EXPECT_NE(src.find("\"Sag \\\"hallo\\\"\""), std::string::npos);
    // The third field is the direction flag: "ltr" in languages.tsv becomes false.
    EXPECT_NE(src.find("{\"de\", \"Deutsch\", false, VALUES_de}"), std::string::npos);
}

TEST_F(Generator, AcceptsContinuationLinesAndTheTranslatorsOrder) {
    // The text of alpha starts as an empty string and is continued on two more lines. They have to
    // be joined before the checks, or the entry would count as empty and lack its two %s.
    write("de.po", header("German", "de") + entry("zeta", "Letzte") +
                       "\nmsgid \"alpha\"\nmsgstr \"\"\n\"Version %s \"\n\"(Build %s)\"\n" +
                       entry("mid", "Zeile\\nzwei"));
    EXPECT_EQ(run(), 0) << out_;
}

// Each German file breaks one rule and keeps the rest valid, so the expected message has a single
// cause. That is why even the shortened texts for alpha keep two %s. In "100 %" the lone percent
// sign already counts as a placeholder that the English text lacks.
TEST_F(Generator, RefusesEveryGap) {
    struct Case {
        const char* what;
        std::string german;  // empty: no de.po at all
        const char* message;
    } cases[] = {
        {"missing file", "", "de.po: error: missing"},
        {"missing key", header("German", "de") + entry("alpha", "V %s (B %s)") + entry("mid", "x"),
         "missing entry for 'zeta'"},
        {"extra key", kGoodGerman + entry("omega", "Zusatz"), "'omega' is not a key of en.po"},
        {"empty text", header("German", "de") + entry("alpha", "V %s (B %s)") + entry("mid", "") +
                           entry("zeta", "L"),
         "empty text for 'mid'"},
        {"blank text", header("German", "de") + entry("alpha", "V %s (B %s)") +
                           entry("mid", "  ") + entry("zeta", "L"),
         "empty text for 'mid'"},
        {"placeholder dropped", header("German", "de") + entry("alpha", "Version %s") +
                                    entry("mid", "x") + entry("zeta", "L"),
         "placeholders of 'alpha'"},
        {"placeholder changed", header("German", "de") + entry("alpha", "V %d (B %s)") +
                                    entry("mid", "x") + entry("zeta", "L"),
         "placeholders of 'alpha'"},
        {"placeholder added", header("German", "de") + entry("alpha", "V %s (B %s)") +
                                  entry("mid", "x %s") + entry("zeta", "L"),
         "placeholders of 'mid'"},
        {"stray percent", header("German", "de") + entry("alpha", "V %s (B %s)") +
                              entry("mid", "100 %") + entry("zeta", "L"),
         "placeholders of 'mid'"},
        {"duplicate", kGoodGerman + entry("mid", "y"), "duplicate entry for 'mid'"},
        {"fuzzy", header("German", "de") + "\n#, fuzzy\nmsgid \"alpha\"\nmsgstr \"V %s (B %s)\"\n" +
                      entry("mid", "x") + entry("zeta", "L"),
         "'alpha' is marked fuzzy"},
        {"wrong language", header("German", "fr") + entry("alpha", "V %s (B %s)") +
                               entry("mid", "x") + entry("zeta", "L"),
         "header says Language: fr, expected de"},
        {"no header", entry("alpha", "V %s (B %s)") + entry("mid", "x") + entry("zeta", "L"),
         "header says Language: None"},
        {"bad escape", header("German", "de") + entry("alpha", "V %s (B %s)") +
                           entry("mid", "x\\q") + entry("zeta", "L"),
         "unsupported escape"},
        {"bare quote", header("German", "de") + entry("alpha", "V %s (B %s)") +
                           entry("mid", "x\"y") + entry("zeta", "L"),
         "unescaped"},
        {"not UTF-8", header("German", "de") + entry("alpha", "V %s (B %s)") +
                          entry("mid", "gr\xFC\xDF") + entry("zeta", "L"),
         "not valid UTF-8"},
        {"plural", kGoodGerman + "\nmsgid \"n\"\nmsgid_plural \"ns\"\nmsgstr[0] \"x\"\n",
         "msgid_plural is not used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the file of the previous case, since a case with an empty text needs de.po to be
        // absent.
        std::remove((dir_ + "/de.po").c_str());
        if (!c.german.empty()) write("de.po", c.german);
        EXPECT_EQ(run(), 1) << out_;
        EXPECT_NE(out_.find(c.message), std::string::npos) << out_;
        EXPECT_NE(out_.find("no tables written"), std::string::npos) << out_;
    }
    // Nothing is written when the files are refused.
    EXPECT_EQ(run("--out-dir " + dir_ + "/out"), 1);
    // de.po is still the refused one of the last case, and this time an output directory was
    // given, so a missing file shows that the refusal comes before any writing.
    std::ifstream none(dir_ + "/out/i18n_data.cpp");
    EXPECT_FALSE(none.good());
}

TEST_F(Generator, RefusesFilesOfUnlistedLanguages) {
    // The German file is complete, which leaves xx.po, whose code is not in languages.tsv, as the
    // reason for the refusal.
    write("de.po", kGoodGerman);
    write("xx.po", header("X", "xx") + entry("alpha", "V %s (B %s)"));
    EXPECT_EQ(run(), 1);
    EXPECT_NE(out_.find("xx is not in"), std::string::npos) << out_;
}

}  // namespace
