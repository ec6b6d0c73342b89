// The autostart desktop entry.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>

#ifdef TSLY_TEST_HAVE_GLIB
#include <glib.h>
#endif

#include "store/autostart.h"
#include "store/logger.h"
#include "store_test_util.h"

namespace {

using store_test::Env;
using store_test::TempDir;
using store_test::exists;
using store_test::make_dir;
using store_test::masked;
using store_test::mode_of;
using store_test::read_file;
using store_test::write_file;

// Points the environment at a temporary home, calls the autostart functions and compares the
// written desktop entry with the text entry() builds. The fixture clears the packaging variables
// first, because they decide which command and icon are written; a test then sets those it needs.
// LogSince picks out the log lines that follow its construction, so it has to be created before
// the calls under test. One table of paths serves the quoting test and, with GLib, a test that
// reads the entries back. The last test runs this program again from a folder whose name needs
// quoting.
std::string own_path() {
    char buf[4096];
    // readlink adds no terminating zero, so the string is built from the returned length. A
    // failure gives an empty path.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

// The complete expected file, in order. exec goes in unchanged, so the caller passes it already
// quoted; a change to the written entry has to be made here too.
std::string entry(const std::string& exec, const std::string& icon) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tessaly\n"
           "Comment=Equalizer fuer das ganze System\n"
           "Exec=" + exec + "\n"
           "Icon=" + icon + "\n"
           "Terminal=false\n"
           "Categories=AudioVideo;Audio;Mixer;\n"
           "X-GNOME-Autostart-Delay=3\n"
           "X-GNOME-Autostart-enabled=true\n";
}

// The log lines written since `mark` was taken, without the time stamps.
class LogSince {
public:
    LogSince() {
        logger::info(marker_);
    }
    std::vector<std::string> lines() const {
        // Only the last 500 lines are searched. If the mark is no longer among them, the result is
        // empty.
        const std::vector<std::string> t = logger::tail(500);
        std::vector<std::string> out;
        bool seen = false;
        for (const std::string& l : t) {
            // Runs before the test for the mark, so the mark itself is left out. The first nine
            // characters of a line are the time stamp.
            if (seen) out.push_back(l.substr(9));
            if (l.size() > 9 && l.substr(9) == "INFO  " + marker_) seen = true;
        }
        return out;
    }

private:
    // The running number makes each mark unique, so a second LogSince in the same test does not
    // start at the first one's mark. The member is set before the constructor body logs it.
    std::string marker_ = "mark " + std::to_string(++count_);
    static int count_;
};
int LogSince::count_ = 0;

using Lines = std::vector<std::string>;

class Autostart : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"SNAP", "SNAP_NAME", "SNAP_REAL_HOME", "FLATPAK_ID", "APPDIR", "APPIMAGE"}) env_.unset(v);
        env_.set("HOME", tmp_ / "u");
        // A decoy: the entry belongs under HOME/.config, and the first test checks that nothing
        // appears here.
        env_.set("XDG_CONFIG_HOME", tmp_ / "elsewhere");
        // Only the home itself is made. The program has to create .config and autostart.
        make_dir(tmp_ / "u");
    }
    std::string dir() const { return tmp_ / "u/.config/autostart"; }
    std::string file() const { return dir() + "/Tessaly.desktop"; }
    TempDir tmp_;
    Env env_;
};

TEST_F(Autostart, PlainInstallationRunsTheProgramItself) {
    EXPECT_FALSE(autostart::enabled());
    EXPECT_EQ(autostart::command(), "");
    LogSince log;
    ASSERT_TRUE(autostart::set(true, ""));
    EXPECT_EQ(log.lines(), Lines{"INFO  Autostart enabled"});
    const std::string self = own_path();
    // The expected entry below holds the path unquoted, which is right only if it contains none of
    // these characters.
    ASSERT_EQ(self.find_first_of(" \"'\\$%"), std::string::npos) << "build folder needs quoting";
    EXPECT_EQ(read_file(file()), entry(self, "tessaly"));
    EXPECT_EQ(mode_of(tmp_ / "u/.config"), masked(0755));
    EXPECT_EQ(mode_of(dir()), masked(0755));
    EXPECT_FALSE(exists(tmp_ / "elsewhere"));
    EXPECT_TRUE(autostart::enabled());
    EXPECT_EQ(autostart::command(), self);

    ASSERT_TRUE(autostart::set(true, "--minimized --x"));
    // The arguments follow the command after a space, unquoted, so "--minimized --x" stays two
    // arguments. This call also replaces the entry written above.
    EXPECT_EQ(autostart::command(), self + " --minimized --x");
}

TEST_F(Autostart, SnapUsesTheRealHomeAndTheSnapsNameAndIcon) {
    env_.set("SNAP", "/snap/tessaly/42");
    env_.set("SNAP_NAME", "tessaly");
    env_.set("SNAP_REAL_HOME", tmp_ / "u");
    env_.set("HOME", tmp_ / "u/snap/tessaly/42");
    ASSERT_TRUE(autostart::set(true, ""));
    // Neither value contains the revision 42 from SNAP: the command is the bare snap name and the
    // icon goes through "current", so both outlast an update to another revision.
    EXPECT_EQ(read_file(file()), entry("tessaly", "/snap/tessaly/current/meta/gui/icon.png"));
    EXPECT_FALSE(exists(tmp_ / "u/snap"));
    EXPECT_TRUE(autostart::enabled());
    EXPECT_EQ(autostart::command(), "tessaly");

    // Without SNAP_REAL_HOME the snap's HOME is all there is.
    env_.unset("SNAP_REAL_HOME");
    env_.set("HOME", tmp_ / "snaphome");
    // The entry written above lies in the other home and is no longer seen.
    EXPECT_FALSE(autostart::enabled());
    ASSERT_TRUE(autostart::set(true, ""));
    EXPECT_TRUE(exists(tmp_ / "snaphome/.config/autostart/Tessaly.desktop"));
}

TEST_F(Autostart, FlatpakRunsTheApplicationId) {
    env_.set("FLATPAK_ID", "x.y.z");
    ASSERT_TRUE(autostart::set(true, ""));
    // The application id serves as the icon name as well.
    EXPECT_EQ(read_file(file()), entry("flatpak run x.y.z", "x.y.z"));
    EXPECT_EQ(autostart::command(), "flatpak run x.y.z");
    // SNAP_NAME outranks FLATPAK_ID.
    env_.set("SNAP_NAME", "tessaly");
    ASSERT_TRUE(autostart::set(true, ""));
    EXPECT_EQ(autostart::command(), "tessaly");
}

TEST_F(Autostart, AppImageRunsTheImageFile) {
    env_.set("APPDIR", "/tmp/.mount_TesslyAb12");
    env_.set("APPIMAGE", "/home/u/Apps/Tessaly 1.0.AppImage");
    ASSERT_TRUE(autostart::set(true, ""));
    // The image file is started, not the mount folder in APPDIR, which exists only while the image
    // runs. command() returns the Exec value as written, quotes included.
    EXPECT_EQ(autostart::command(), "\"/home/u/Apps/Tessaly 1.0.AppImage\"");
}

// The entry must start the installed program: the path the program runs
// from, also after a package upgrade replaced the file, and the installed
// name when the path is unknown.
TEST(AutostartCommand, PlainInstallationStartsTheInstalledProgram) {
    // Linux appends " (deleted)" to the /proc/self/exe link once the running file is replaced. The
    // suffix has to go before quoting: "/opt/my apps/tessaly (deleted)" becomes "/opt/my
    // apps/tessaly" and is then quoted for its space. If nothing is left, the bare name is used.
    const struct {
        const char* exe;
        const char* exec;
    } cases[] = {
        {"/usr/bin/tessaly", "/usr/bin/tessaly"},
        {"/usr/bin/tessaly (deleted)", "/usr/bin/tessaly"},
        {"/opt/my apps/tessaly (deleted)", "\"/opt/my apps/tessaly\""},
        {"/opt/app/bin/prog", "/opt/app/bin/prog"},
        {"", "tessaly"},
        {" (deleted)", "tessaly"},
    };
    for (const auto& c : cases) EXPECT_EQ(autostart::program_command(c.exe), c.exec) << c.exe;
}

TEST_F(Autostart, SwitchingOffRemovesTheEntry) {
    LogSince log;
    // Removing an entry that does not exist counts as success and is logged like a real removal.
    EXPECT_TRUE(autostart::set(false, ""));
    ASSERT_TRUE(autostart::set(true, ""));
    EXPECT_TRUE(autostart::set(false, ""));
    EXPECT_FALSE(exists(file()));
    EXPECT_FALSE(autostart::enabled());
    EXPECT_EQ(autostart::command(), "");
    EXPECT_EQ(log.lines(), (Lines{"INFO  Autostart removed", "INFO  Autostart enabled", "INFO  Autostart removed"}));
}

TEST_F(Autostart, UnknownHomeMakesItUnavailable) {
    // The environment carries over between the rounds: the first leaves HOME unset, the second
    // sets it empty, and both must count as unknown.
    for (bool snap : {false, true}) {
        SCOPED_TRACE(snap ? "snap" : "plain");
        if (snap) {
            env_.set("SNAP", "/snap/tessaly/42");
            env_.set("SNAP_REAL_HOME", "");
            env_.set("HOME", "");
        } else {
            env_.unset("HOME");
        }
        LogSince log;
        EXPECT_FALSE(autostart::enabled());
        EXPECT_FALSE(autostart::set(true, ""));
        EXPECT_FALSE(autostart::set(false, ""));
        EXPECT_EQ(autostart::command(), "");
        autostart::migrate();
        // An unknown home is reported by the return values alone; nothing is logged.
        EXPECT_EQ(log.lines(), Lines{});
    }
}

TEST_F(Autostart, EntryNotWritable) {
    write_file(tmp_ / "u/.config", "a file where the folder would be");
    LogSince log;
    EXPECT_FALSE(autostart::set(true, ""));
    // The first line gives the cause, the second the outcome. The words in brackets are the
    // system's message for the error, so the comparison expects them in English.
    EXPECT_EQ(log.lines(), (Lines{"ERROR Autostart not writable: " + file() + " (Not a directory)",
                                  "INFO  Autostart NOT enabled"}));
    EXPECT_FALSE(autostart::enabled());
}

TEST_F(Autostart, ThingsPlantedAtTheEntrysNameAreRefused) {
    make_dir(tmp_ / "u/.config");
    make_dir(dir());
    for (test_util::Plant p : test_util::kPlants) {
        // A new folder for each kind, so what one attempt leaves there cannot affect the check of
        // the next.
        TempDir elsewhere;
        ASSERT_TRUE(test_util::plant(p, file(), elsewhere.path()));
        LogSince log;
        EXPECT_FALSE(autostart::set(true, "")) << test_util::plant_name(p);
        // A refusal is not enough: nothing may have been written through the planted name to its
        // target.
        EXPECT_TRUE(test_util::untouched(elsewhere.path())) << test_util::plant_name(p);
        const Lines l = log.lines();
        ASSERT_EQ(l.size(), 2u) << test_util::plant_name(p);
        // Only the beginning is compared, because the system's message depends on what was
        // planted.
        EXPECT_EQ(l[0].rfind("ERROR Autostart not writable: " + file() + " (", 0), 0u) << l[0];
        // Clears the name for the next kind, as set() has left the planted thing in place.
        unlink(file().c_str());
    }
}

TEST_F(Autostart, EntryThatCannotBeRemovedIsNotReportedRemoved) {
    make_dir(tmp_ / "u/.config");
    make_dir(dir());
    make_dir(file());  // a non-empty folder in the entry's place
    write_file(file() + "/x", "");
    LogSince log;
    EXPECT_FALSE(autostart::set(false, ""));
    EXPECT_EQ(log.lines(), Lines{"ERROR Autostart not removable: " + file() + " (Is a directory)"});
    // enabled() goes by the name being there, not by what it is, so even a folder counts.
    EXPECT_TRUE(autostart::enabled());
}

TEST_F(Autostart, LegacyEntryIsReplacedOnce) {
    make_dir(tmp_ / "u/.config");
    make_dir(dir());
    write_file(dir() + "/Velora.desktop", "[Desktop Entry]\nExec=/usr/bin/velora\n");
    LogSince log;
    autostart::migrate();
    EXPECT_FALSE(exists(dir() + "/Velora.desktop"));
    // The old command is not carried over: "/usr/bin/velora" gives way to the path of the running
    // program.
    EXPECT_EQ(read_file(file()), entry(own_path(), "tessaly"));
    EXPECT_TRUE(autostart::enabled());
    EXPECT_EQ(log.lines(), (Lines{"INFO  Autostart enabled", "INFO  Autostart entry moved to the new name"}));

    // Later starts leave the current entry alone, even an edited one.
    write_file(file(), "[Desktop Entry]\nExec=edited\n");
    LogSince later;
    // The old file is gone by now, so there is nothing left to migrate.
    autostart::migrate();
    EXPECT_EQ(read_file(file()), "[Desktop Entry]\nExec=edited\n");
    EXPECT_EQ(later.lines(), Lines{});
    EXPECT_EQ(autostart::command(), "edited");
}

TEST_F(Autostart, NoLegacyEntryNoMigration) {
    autostart::migrate();
    EXPECT_FALSE(exists(dir()));
}

TEST_F(Autostart, CommandIsTheFirstExecLine) {
    make_dir(tmp_ / "u/.config");
    make_dir(dir());
    // "TryExec=a" and " Exec=b" do not begin with "Exec=" and are passed over; of the two that do,
    // the first wins.
    write_file(file(), "[Desktop Entry]\nTryExec=a\n Exec=b\nExec=first one\nExec=second\n");
    EXPECT_EQ(autostart::command(), "first one");
    // The value is empty and the line has no line break, so reading stops at the end of the file.
    write_file(file(), "[Desktop Entry]\nExec=");
    EXPECT_EQ(autostart::command(), "");
    write_file(file(), "[Desktop Entry]\nName=Tessaly\n");
    EXPECT_EQ(autostart::command(), "");
}

// ------------------------------------------------------------- Exec quoting

struct QuoteCase {
    const char* path;
    const char* exec;  // as written after "Exec="
};

// Two layers apply. Quoting puts a backslash before $, ", ` and \, then the desktop file's string
// escape doubles each backslash. So a$b becomes a\$b and then a\\$b in the file, and a single
// backslash grows to two and then four. A tab needs only the second layer and becomes \t. A
// percent sign is doubled but does not by itself call for quotes. The C++ literals double the
// backslashes once more.
const QuoteCase kQuoteCases[] = {
    {"/opt/app/bin/prog", "/opt/app/bin/prog"},
    {"/opt/app-1.2_x+y=z,\xC3\xA4@:/prog", "/opt/app-1.2_x+y=z,\xC3\xA4@:/prog"},
    {"/opt/my app/prog", "\"/opt/my app/prog\""},
    {"/opt/a$b/prog", "\"/opt/a\\\\$b/prog\""},
    {"/opt/a\"b/prog", "\"/opt/a\\\\\"b/prog\""},
    {"/opt/a`b/prog", "\"/opt/a\\\\`b/prog\""},
    {"/opt/a\\b/prog", "\"/opt/a\\\\\\\\b/prog\""},  // four backslashes for one
    {"/opt/a'b", "\"/opt/a'b\""},
    {"/opt/a\tb", "\"/opt/a\\tb\""},
    {"/opt/a\nb", "\"/opt/a\\nb\""},
    {"/opt/50%/prog", "/opt/50%%/prog"},
    {"/opt/50 %f/prog", "\"/opt/50 %%f/prog\""},
    {"/o>p", "\"/o>p\""}, {"/o<p", "\"/o<p\""}, {"/o~p", "\"/o~p\""}, {"/o|p", "\"/o|p\""},
    {"/o&p", "\"/o&p\""}, {"/o;p", "\"/o;p\""}, {"/o*p", "\"/o*p\""}, {"/o?p", "\"/o?p\""},
    {"/o#p", "\"/o#p\""}, {"/o(p", "\"/o(p\""}, {"/o)p", "\"/o)p\""},
};

TEST(AutostartQuote, ReservedCharactersAreQuotedPlainPathsKept) {
    for (const QuoteCase& c : kQuoteCases) EXPECT_EQ(autostart::quote_exec(c.path), c.exec) << c.path;
}

#ifdef TSLY_TEST_HAVE_GLIB
// Reads an Exec value the way a desktop does: string escapes (GKeyFile), then
// field codes ("%%" is a literal "%"), then the quoting (shell rules).
std::string first_argument(const std::string& desktop_file) {
    GKeyFile* kf = g_key_file_new();
    // Stays when any step fails, and cannot equal a path from the table, since those begin with a
    // slash.
    std::string out = "<unparsable>";
    if (g_key_file_load_from_data(kf, desktop_file.data(), desktop_file.size(), G_KEY_FILE_NONE, nullptr)) {
        gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
        if (exec) {
            std::string expanded;
            for (const char* p = exec; *p; ++p) {
                // Skips the first of the pair, so "50 %%f" becomes "50 %f".
                if (p[0] == '%' && p[1] == '%') ++p;
                expanded += *p;
            }
            gchar** argv = nullptr;
            // GLib reports an error for a text without words, so argv[0] exists on success. It is
            // copied before the array is freed.
            if (g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) {
                out = argv[0];
                g_strfreev(argv);
            }
            g_free(exec);
        }
    }
    g_key_file_free(kf);
    return out;
}

TEST(AutostartQuote, DesktopReadsThePathBack) {
    for (const QuoteCase& c : kQuoteCases)
        EXPECT_EQ(first_argument(entry(autostart::quote_exec(c.path), "tessaly")), c.path) << c.path;
}
#endif

// The whole way: the test program, copied to a folder whose name needs
// quoting, runs this test again and so writes the entry for itself.
TEST_F(Autostart, ProgramInAFolderThatNeedsQuoting) {
    // The variable tells the copy from the first process. Without this branch the copy would start
    // a further copy, and so on.
    if (getenv("TSLY_TEST_ENTRY_HOME")) {  // the copy
        // The copy's own SetUp has chosen a new temporary home; the entry must land in the one the
        // first process reads.
        env_.set("HOME", getenv("TSLY_TEST_ENTRY_HOME"));
        EXPECT_TRUE(autostart::set(true, ""));
        return;
    }
    const std::string folder = tmp_ / "my apps $HOME";
    make_dir(folder);
    const std::string prog = folder + "/store test";
    write_file(prog, read_file(own_path()));
    ASSERT_EQ(chmod(prog.c_str(), 0755), 0);

    // Brings out what is buffered so far, so that it precedes the copy's output.
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("TSLY_TEST_ENTRY_HOME", (tmp_ / "u").c_str(), 1);
        execl(prog.c_str(), prog.c_str(), "--gtest_filter=Autostart.ProgramInAFolderThatNeedsQuoting",
              (char*)nullptr);
        // Reached only if the start failed. Returning would carry on the test run in a second
        // process; 127 makes the status check below fail.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A failed expectation in the copy gives a non-zero exit status and so reaches this process.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string exec = autostart::quote_exec(prog);
    // Only the $ needs escaping, as two backslashes in the file; the spaces are covered by the
    // quotes.
    EXPECT_EQ(exec, "\"" + prog.substr(0, prog.find('$')) + "\\\\$HOME/store test\"");
    EXPECT_EQ(read_file(file()), entry(exec, "tessaly"));
    EXPECT_EQ(autostart::command(), exec);
#ifdef TSLY_TEST_HAVE_GLIB
    EXPECT_EQ(first_argument(read_file(file())), prog);
#endif
}

}  // namespace
