// The desktop installation, staged into a temporary prefix.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../test_util.h"
#include "app/cli.h"
#include "build_info.h"
#include "ui/i18n.h"

namespace {

// Installs the build once into a temporary prefix, then examines the result with file checks and
// outside tools. The prefix, exit status and log are static, so the tests share one installation
// and only read from it. SetUp asserts the status before each test; a failed installation
// therefore shows its log and skips the test body. Expected texts come from the build macros, the
// program's switch table and its translations. The chosen language is shared state, so a test that
// needs English text selects it first.
const char* const kAppId = "org.tessaly.Tessaly";

using test_util::exists;

// A file that cannot be opened reads as an empty text, so a missing file shows up as a failed
// comparison in the caller.
std::string read(const std::string& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Runs a shell command; its exit status, with stdout and stderr in *out.
int run(const std::string& cmd, std::string* out) {
    // Starts as a failure, so a status that is never filled in cannot pass for 0.
    int status = -1;
    *out = test_util::run_shell(cmd + " 2>&1", &status);
    return status;
}

// Width and height from a PNG's header; 0 × 0 when it is not a PNG.
std::pair<int, int> png_size(const std::string& path) {
    std::string d = read(path);
    // The size check comes first because it covers the highest index read below, d[23]. The width
    // lies in bytes 16 to 19 and the height in bytes 20 to 23.
    if (d.size() < 24 || d.compare(1, 3, "PNG") != 0 || d.compare(12, 4, "IHDR") != 0) return {0, 0};
    auto be32 = [&](size_t i) {
        // The casts matter where char is signed: a width of 128 is stored as 00 00 00 80, and 0x80
        // would otherwise extend to a negative number and fill the upper bits. With them, 00 00 01
        // 00 gives 256.
        return int((unsigned char)d[i] << 24 | (unsigned char)d[i + 1] << 16 | (unsigned char)d[i + 2] << 8 |
                   (unsigned char)d[i + 3]);
    };
    return {be32(16), be32(20)};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);) v.push_back(l);
    return v;
}

// Compares whole lines without trimming, so "TryExec=tessaly" does not satisfy "Exec=tessaly", and
// a trailing space counts as a difference.
bool has_line(const std::string& text, const std::string& line) {
    for (const auto& l : lines(text))
        if (l == line) return true;
    return false;
}

class Install : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prefix_ = new test_util::TempDir();
        install_status_ = run(std::string("'") + TSLY_CMAKE + "' --install '" + TSLY_BUILD_DIR + "' --prefix '" +
                                  prefix_->path() + "'",
                              &install_log_);
    }
    static void TearDownTestSuite() {
        delete prefix_;
        prefix_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(install_status_, 0) << install_log_; }

    static std::string at(const std::string& rel) { return prefix_->path() + "/" + rel; }
    static std::string desktop() { return at(std::string("share/applications/") + kAppId + ".desktop"); }
    static std::string metainfo() { return at(std::string("share/metainfo/") + kAppId + ".metainfo.xml"); }

    static test_util::TempDir* prefix_;
    static int install_status_;
    static std::string install_log_;
};
test_util::TempDir* Install::prefix_ = nullptr;
int Install::install_status_ = -1;
std::string Install::install_log_;

TEST_F(Install, PutsEveryFileInPlace) {
    struct stat st;
    // Must be fatal, since st is filled in only when stat succeeds.
    ASSERT_EQ(stat(at("bin/tessaly").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_TRUE(exists(desktop()));
    EXPECT_TRUE(exists(metainfo()));
    // The icon name of the desktop entry, the autostart entry and the sink.
    for (int n : {48, 64, 128, 256}) {
        const std::string dim = std::to_string(n) + "x" + std::to_string(n);
        const std::string icon = at("share/icons/hicolor/" + dim + "/apps/tessaly.png");
        SCOPED_TRACE(icon);
        ASSERT_TRUE(exists(icon));
        // A file that is not a PNG yields 0 × 0 and fails here too, as does a picture filed under
        // the wrong size.
        EXPECT_EQ(png_size(icon), std::make_pair(n, n));
    }
}

// What a Debian package needs beside the program: the manual page and the
// licence and changelog in the package's documentation folder.
TEST_F(Install, ManualPageNamesEverySwitch) {
    std::string page;
    ASSERT_EQ(run("gzip -dc '" + at("share/man/man1/tessaly.1.gz") + "'", &page), 0) << page;
    // roff writes a hyphen as "\-"
    for (size_t at = page.find("\\-"); at != std::string::npos; at = page.find("\\-", at)) page.erase(at, 1);
    EXPECT_NE(page.find(".TH TESSALY 1 "), std::string::npos);
    EXPECT_NE(page.find("Tessaly " TESSALY_VERSION), std::string::npos);
    std::vector<std::string> switches = {"--version", "--help", "-h", "--selftest"};
    // A switch added to the program's table is thereby demanded of the manual page as well.
    for (int i = 0; i < app::kKnownCount; ++i) switches.push_back(app::kKnown[i]);
    for (const std::string& sw : switches) {
        // as a whole word: "--device" is not found in "--devices"
        bool found = false;
        // After a partial match the search goes on one character further, so "--devices" may stand
        // before "--device" in the page.
        for (size_t at = page.find(sw); at != std::string::npos && !found; at = page.find(sw, at + 1)) {
            // A match at the very start counts as preceded by a space. One at the very end reads
            // the string's terminating zero, which ends the word. "-h" inside "--help" is refused
            // because a hyphen stands before it.
            const char before = at ? page[at - 1] : ' ', after = page[at + sw.size()];
            found = (before == ' ' || before == '\n') && !(isalnum((unsigned char)after) || after == '-');
        }
        EXPECT_TRUE(found) << sw;
    }

    std::string out;
    EXPECT_EQ(run("man --warnings -l '" + at("share/man/man1/tessaly.1.gz") + "' >/dev/null", &out), 0) << out;
    EXPECT_EQ(out, "");

    const std::string copyright = read(at("share/doc/tessaly/copyright"));
    // rfind with position 0 can match only at the start, so this tests for a prefix without
    // searching the rest.
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
    EXPECT_NE(copyright.find("\nCopyright: " TESSALY_RIGHTS_YEAR " " TESSALY_MAKER "\n"), std::string::npos);
    ASSERT_EQ(run("gzip -dc '" + at("share/doc/tessaly/changelog.Debian.gz") + "'", &out), 0) << out;
    EXPECT_EQ(out.rfind("tessaly (" TESSALY_VERSION "-", 0), 0u) << out;
}

TEST_F(Install, ProgramStarts) {
    std::string out;
    EXPECT_EQ(run("'" + at("bin/tessaly") + "' --version", &out), 0) << out;
    // run merges stderr into the output, so the exact match also shows that the start printed no
    // warning.
    EXPECT_EQ(out, "Tessaly " TESSALY_VERSION " (Build " TESSALY_BUILD ")\n");
}

TEST_F(Install, DesktopEntryIsValidAndTranslated) {
    std::string out;
    EXPECT_EQ(run("desktop-file-validate '" + desktop() + "'", &out), 0) << out;
    EXPECT_EQ(out, "");  // not even a hint

    const std::string d = read(desktop());
    for (const char* l : {"[Desktop Entry]", "Type=Application", "Name=Tessaly", "Exec=tessaly", "Icon=tessaly",
                          "Terminal=false", "Categories=AudioVideo;Audio;Mixer;", "StartupWMClass=tessaly"})
        EXPECT_TRUE(has_line(d, l)) << l;
    EXPECT_NE(d.find("\nKeywords="), std::string::npos);

    // GenericName and Comment in every language that has its own words.
    i18n::set_language("en");
    // Kept as the reference before the loop switches the language.
    const std::string generic_en = i18n::T("generic_name"), comment_en = i18n::T("about_tagline");
    EXPECT_TRUE(has_line(d, "GenericName=" + generic_en));
    EXPECT_TRUE(has_line(d, "Comment=" + comment_en));
    int translated = 0;
    for (const auto& l : i18n::languages()) {
        if (l.code == "en") continue;
        i18n::set_language(l.code);
        for (const auto& kv : {std::make_pair("GenericName", i18n::T("generic_name")),
                               std::make_pair("Comment", i18n::T("about_tagline"))}) {
            const std::string line = std::string(kv.first) + "[" + l.code + "]=" + kv.second;
            // Converted to std::string because comparing two const char* would compare addresses.
            const bool own = kv.second != (std::string(kv.first) == "Comment" ? comment_en : generic_en);
            // Checks both directions: a text that differs from English needs its line, and one
            // equal to English must not have a line of its own.
            EXPECT_EQ(has_line(d, line), own) << line;
            translated += own;
        }
    }
    i18n::set_language("en");
    // The bound is 84. Without it, a short language list would let the loop pass after checking
    // next to nothing.
    EXPECT_GE(translated, 2 * 43 - 2);  // a language may share the English word
}

TEST_F(Install, MetainfoIsValid) {
    std::string out;
    // With --no-net the validator does not look up the links, so the result does not depend on a
    // connection.
    EXPECT_EQ(run("appstreamcli validate --no-net '" + metainfo() + "'", &out), 0) << out;
    EXPECT_NE(out.find("Validation was successful"), std::string::npos) << out;
    EXPECT_EQ(out.find("W:"), std::string::npos) << out;  // no warnings either

    const std::string m = read(metainfo());
    // Some of these end in the middle of a tag, which leaves the attributes that follow free to
    // change.
    for (const std::string& s : {std::string("<id>") + kAppId + "</id>",
                                 std::string("<launchable type=\"desktop-id\">") + kAppId + ".desktop</launchable>",
                                 std::string("<name>Tessaly</name>"), std::string("<release version=\"") +
                                                                          TESSALY_VERSION + "\"",
                                 std::string("<content_rating type=\"oars-1.1\""), std::string("<caption>"),
                                 std::string("<url type=\"homepage\">") + TESSALY_WEB_URL + "</url>",
                                 std::string("<summary xml:lang=\"de\">"), std::string("<description>")})
        EXPECT_NE(m.find(s), std::string::npos) << s;
    // The summary is the tagline without its full stop.
    i18n::set_language("en");
    std::string tagline = i18n::T("about_tagline");
    // The check for empty comes first because back() on an empty string is undefined.
    if (!tagline.empty() && tagline.back() == '.') tagline.pop_back();
    EXPECT_NE(m.find("<summary>" + tagline + "</summary>"), std::string::npos) << tagline;
}

}  // namespace
