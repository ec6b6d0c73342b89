// The crash core without a crash: report and log files from one start to the
// next, the file helpers, and how descriptions are logged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "crash/crash_handler.h"
#include "crash_test_util.h"
#include "crash/ozcrash.h"
#include "store/paths.h"

using crash_test::exists;
using crash_test::read_file;
using crash_test::TempDir;
using crash_test::write_file;
using ::testing::ElementsAre;

namespace {

// Runs the crash module's file and logging functions inside the test process, on temporary folders
// instead of a real crash. The module keeps its App, report folder, last rotation and system root
// between calls, so the fixture sets or resets them around each of its tests. capture() stands in
// for the program's log and collects "LEVEL text" strings here for comparison. The usual order is
// the one of a program start: rotate_log first, then pending, which copies the log that was just
// rotated.
std::vector<std::string> g_logged;

void capture(const std::string& level, const std::string& msg) { g_logged.push_back(level + " " + msg); }

// The folder is a member, so it exists before SetUp hands it to the module and lasts until after
// TearDown.
class CrashCore : public ::testing::Test {
protected:
    void SetUp() override {
        g_logged.clear();
        ozcrash::App app;
        app.name = "Tessaly";
        app.log = capture;
        ozcrash::detail::set_app(app);
        ozcrash::rotate_log(dir / "none.log");  // forget any earlier rotation
        ozcrash::set_report_dir(dir.path());
    }
    void TearDown() override {
        // SetUp does not touch the system root, so a test's temporary root has to be taken back
        // here, or later tests would still look inside it. TearDown also runs after a failed
        // ASSERT.
        ozcrash::detail::set_system_root("");
        ozcrash::detail::set_app(ozcrash::App());
    }
    std::string report() const { return dir / "crash_report.txt"; }
    std::string kept() const { return dir / "crash_log.txt"; }

    TempDir dir;
};

TEST_F(CrashCore, PathsFollowTheReportFolder) {
    EXPECT_EQ(ozcrash::report_path(), dir / "crash_report.txt");
    EXPECT_EQ(ozcrash::crash_log_path(), dir / "crash_log.txt");
}

TEST_F(CrashCore, RotateLogKeepsThePreviousRunsLog) {
    const std::string log = dir / "Tessaly.log";
    EXPECT_EQ(ozcrash::rotate_log(log), "");
    write_file(log, "old run\n");
    write_file(log + ".1", "older run\n");
    // The returned name is where the old log went. An earlier ".1" is overwritten, so one previous
    // run is kept, not a series.
    EXPECT_EQ(ozcrash::rotate_log(log), log + ".1");
    EXPECT_FALSE(exists(log));
    EXPECT_EQ(read_file(log + ".1"), "old run\n");
    EXPECT_EQ(ozcrash::rotate_log(log), "");  // nothing to move: forgotten again
}

TEST_F(CrashCore, PendingNeedsANonEmptyReport) {
    std::string out = "untouched";
    EXPECT_FALSE(ozcrash::pending(&out));
    write_file(report(), "");
    EXPECT_FALSE(ozcrash::pending(&out));
    // A false answer leaves the caller's string alone, whether the report is missing or empty.
    EXPECT_EQ(out, "untouched");
    write_file(report(), "=== report ===\n");
    EXPECT_TRUE(ozcrash::pending(nullptr));
    EXPECT_TRUE(ozcrash::pending(&out));
    EXPECT_EQ(out, "=== report ===\n");
}

TEST_F(CrashCore, PendingKeepsTheCrashedRunsLogOnce) {
    const std::string log = dir / "Tessaly.log";
    write_file(report(), "report\n");
    // The length is passed because a plain literal would end at the NUL after 11 of the 23 bytes;
    // the copy must not treat the log as a C string.
    write_file(log, std::string("crashed run\0with a NUL\n", 23));
    ozcrash::rotate_log(log);
    ASSERT_TRUE(ozcrash::pending(nullptr));
    EXPECT_EQ(read_file(kept()), std::string("crashed run\0with a NUL\n", 23));
    struct stat st;
    ASSERT_EQ(stat(kept().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second start replaces ".1" with a later run's log. The copy made by the first pending()
    // must survive that, since it is the one that belongs to the report.
    write_file(log, "a later run\n");
    ozcrash::rotate_log(log);
    ASSERT_TRUE(ozcrash::pending(nullptr));
    EXPECT_EQ(read_file(kept()), std::string("crashed run\0with a NUL\n", 23));

    ozcrash::discard();
    EXPECT_FALSE(exists(report()));
    EXPECT_FALSE(exists(kept()));
    EXPECT_TRUE(exists(log + ".1"));
    EXPECT_FALSE(ozcrash::pending(nullptr));
    EXPECT_FALSE(exists(kept()));  // no report, no copy
}

TEST_F(CrashCore, ReportDirMovesAWaitingReport) {
    TempDir other;
    write_file(report(), "from before\n");
    // Moving a file onto itself must not lose it, as a copy followed by a removal would.
    ozcrash::set_report_dir(dir.path());  // same place: stays
    EXPECT_EQ(read_file(report()), "from before\n");
    ozcrash::set_report_dir(other.path());
    EXPECT_FALSE(exists(report()));
    EXPECT_EQ(read_file(other / "crash_report.txt"), "from before\n");
    EXPECT_EQ(ozcrash::crash_log_path(), other / "crash_log.txt");
}

TEST_F(CrashCore, ReportPathWithoutAFolderMeansTheConfigurationFolder) {
    TempDir cfg;
    crash_test::Env env;
    env.set("XDG_CONFIG_HOME", cfg.path());
    crash_handler::set_report_path(dir / "crash_report.txt");
    EXPECT_EQ(crash_handler::report_path(), dir / "crash_report.txt");
    // A bare file name is not taken relative to the working directory: it lands in the Tessaly
    // folder below XDG_CONFIG_HOME.
    crash_handler::set_report_path("crash_report.txt");
    EXPECT_EQ(crash_handler::report_path(), cfg / "Tessaly/crash_report.txt");
}

TEST(CrashFiles, CopyRenameRead) {
    TempDir d;
    std::string big;
    // Steps of 7 run through all 256 byte values, NUL and line feed among them, and 10000 bytes do
    // not fit one 4096-byte block.
    for (int i = 0; i < 10000; ++i) big += static_cast<char>(i * 7);
    write_file(d / "a", big);

    EXPECT_FALSE(ozcrash::detail::file_copy(d / "missing", d / "b"));
    EXPECT_FALSE(exists(d / "b"));
    EXPECT_FALSE(ozcrash::detail::file_copy(d / "a", d / "no/such/folder"));
    ASSERT_TRUE(ozcrash::detail::file_copy(d / "a", d / "b"));
    EXPECT_EQ(read_file(d / "b"), big);

    std::string part;
    EXPECT_TRUE(ozcrash::detail::file_read(d / "a", &part, 5000));
    // In blocks of 4096 a limit of 5000 yields 8192 bytes. The file is longer than both bounds, so
    // a read that ignored the limit would fail here.
    EXPECT_GE(part.size(), 5000u);  // whole blocks, at least the limit
    EXPECT_LT(part.size(), 5000u + 4096u);
    EXPECT_EQ(part, big.substr(0, part.size()));
    EXPECT_TRUE(ozcrash::detail::file_read(d / "a", &part, 1 << 20));
    EXPECT_EQ(part, big);
    write_file(d / "empty", "");
    EXPECT_TRUE(ozcrash::detail::file_read(d / "empty", &part, 100));
    // An empty file counts as read and clears the old content of part; a missing one is a failure.
    EXPECT_EQ(part, "");
    EXPECT_FALSE(ozcrash::detail::file_read(d / "missing", &part, 100));
    // A FIFO in a report's place is not read: opening it for reading would
    // wait for a writer, and the start with it.
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(ozcrash::detail::file_read(d / "fifo", &part, 100));

    EXPECT_TRUE(ozcrash::detail::file_rename(d / "b", d / "c"));
    EXPECT_FALSE(paths::exists(d / "b"));
    EXPECT_TRUE(paths::exists(d / "c"));
    EXPECT_FALSE(ozcrash::detail::file_rename(d / "b", d / "c"));
    EXPECT_TRUE(ozcrash::detail::file_remove(d / "c"));
    EXPECT_FALSE(ozcrash::detail::file_remove(d / "c"));
    EXPECT_FALSE(paths::exists(""));
}

TEST(CrashFiles, RenameAcrossFileSystems) {
    struct stat shm, tmp;
    // The device numbers are compared after both stat calls succeeded, so neither struct is read
    // unfilled.
    if (stat("/dev/shm", &shm) != 0 || stat("/tmp", &tmp) != 0 || shm.st_dev == tmp.st_dev ||
        access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "/dev/shm and /tmp are one file system here";
    TempDir from("/dev/shm"), to;
    write_file(from / "r.txt", "report\n");
    // rename() refuses to cross file systems, so success here means the content was copied and the
    // source removed.
    ASSERT_TRUE(ozcrash::detail::file_rename(from / "r.txt", to / "r.txt"));
    EXPECT_FALSE(exists(from / "r.txt"));
    EXPECT_EQ(read_file(to / "r.txt"), "report\n");
}

// --- Descriptions --------------------------------------------------------------

TEST_F(CrashCore, AudioLinesAreLoggedOnlyWhenTheyChange) {
    ozcrash::record_audio({"Server: A 1.0", "Output: speaker"});
    ozcrash::record_audio({"Server: A 1.0", "Output: speaker"});
    EXPECT_THAT(g_logged, ElementsAre("INFO Audio: Server: A 1.0", "INFO Audio: Output: speaker"));
    g_logged.clear();
    ozcrash::record_audio({"Server: A 1.0", "Output: headphones"});
    ozcrash::record_audio({"Server: A 1.0", "Output: headphones"});
    // The comparison is made on the lines joined by line feeds, so one string holding both counts
    // as unchanged. When a single line differs, the whole set is logged again.
    ozcrash::record_audio({"Server: A 1.0\nOutput: headphones"});  // same joined text
    EXPECT_THAT(g_logged, ElementsAre("INFO Audio: Server: A 1.0", "INFO Audio: Output: headphones"));
}

TEST_F(CrashCore, GraphicsAndSystemLinesAreLoggedWithTheirPrefix) {
    TempDir root;
    // An empty folder as root gives the same "not readable" texts on every machine.
    ozcrash::detail::set_system_root(root.path());
    ozcrash::record_graphics({"Renderer: opengl"});
    EXPECT_THAT(g_logged,
                ElementsAre("INFO Graphics: GPUs: /sys/class/drm not readable", "INFO Graphics: Renderer: opengl"));
    g_logged.clear();
    ozcrash::record_system();
    std::vector<std::string> want;
    // Some system lines differ between machines, so the expected list is asked from the module;
    // the first and last are fixed by the empty root.
    for (const std::string& l : ozcrash::system_lines()) want.push_back("INFO System: " + l);
    EXPECT_EQ(g_logged, want);
    EXPECT_EQ(g_logged.front(), "INFO System: OS: unknown");
    EXPECT_EQ(g_logged.back(), "INFO System: ALSA cards: not readable");
}

}  // namespace
