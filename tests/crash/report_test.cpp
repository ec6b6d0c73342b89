// Real crashes: the probe program (crash_probe.cpp) goes through the crash
// module's start-up with private HOME/XDG folders and dies by a signal; the
// tests read the report it left and run the probe's next start.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>

#include "build_info.h"
#include "crash_test_util.h"
#include "crash/ozcrash.h"

using crash_test::exists;
using crash_test::read_file;
using crash_test::split_lines;
using crash_test::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// The report's version line: the build's own version and number.
const std::string kVersionLine = "Version: " TESSALY_VERSION " (Build " TESSALY_BUILD ")";

struct Result {
    int status = -1;
    std::string out;
    bool died_by(int sig) const { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }
};

// One private home for a series of probe runs, like one user's machine.
class Home {
public:
    explicit Home(const std::string& runtime_base = "/tmp") : runtime_(runtime_base) {
        crash_test::mkdirs(base_ / "home");
        env_ = {"HOME=" + (base_ / "home"), "XDG_CONFIG_HOME=" + (base_ / "config"),
                "XDG_RUNTIME_DIR=" + runtime_.path(), "PATH=/usr/bin:/bin", "LANG=C",
                // The sanitizers must leave the fatal signals to the handler
                // under test; their checks of everything else stay on.
                "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0",
                "UBSAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0"};
    }
    std::string config() const { return base_ / "config/Tessaly"; }
    std::string runtime() const { return runtime_.path(); }
    std::string base() const { return base_.path(); }
    void setenv(const std::string& kv) {
        const std::string key = kv.substr(0, kv.find('=') + 1);
        for (std::string& e : env_)
            if (e.compare(0, key.size(), key) == 0) {
                e = kv;
                return;
            }
        env_.push_back(kv);
    }
    void unsetenv(const std::string& key) {
        for (size_t i = 0; i < env_.size(); ++i)
            if (env_[i].compare(0, key.size() + 1, key + "=") == 0) env_.erase(env_.begin() + static_cast<long>(i--));
    }

    Result probe(const std::vector<std::string>& args) const {
        test_util::RunOptions opt;
        opt.env = &env_;
        opt.no_core = true;  // no core files from the crashes
        const test_util::Ran ran = test_util::run_program(CRASH_PROBE, args, opt);
        return {ran.status, ran.out};
    }

private:
    TempDir base_;
    TempDir runtime_;
    std::vector<std::string> env_;
};

mode_t mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// The decimal number that makes up the rest of line after prefix, else -1.
long long number_after(const std::string& line, const std::string& prefix) {
    if (line.compare(0, prefix.size(), prefix) != 0 || line.size() == prefix.size()) return -1;
    for (size_t i = prefix.size(); i < line.size(); ++i)
        if (!isdigit(static_cast<unsigned char>(line[i]))) return -1;
    return std::stoll(line.substr(prefix.size()));
}

// What the report must carry of a log: its last whole lines within the final
// 2500 bytes, or all of a shorter log.
std::string expected_tail(const std::string& log) {
    if (log.size() <= 2500) return !log.empty() && log[0] == '\n' ? log.substr(1) : log;
    std::string last = log.substr(log.size() - 2500);
    size_t nl = last.find('\n');
    return nl == std::string::npos ? "" : last.substr(nl + 1);
}

// --- Every handled signal ------------------------------------------------------

struct SignalCase {
    const char* how;
    int sig;
    const char* text;
};

class CrashSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(CrashSignals, ReportNamesTheSignalAndTheProcessDiesByIt) {
    const SignalCase& c = GetParam();
    Home home;
    Result r = home.probe({"run", c.how, "3", "40"});
    ASSERT_TRUE(r.died_by(c.sig)) << "status " << r.status;
    const std::string report = home.config() + "/crash_report.txt";
    std::string text = read_file(report);
    EXPECT_THAT(text, HasSubstr(std::string("\nSignal: ") + c.text + "\nTime (unix): "));
    EXPECT_THAT(text, StartsWith("=== Tessaly crash report ===\n" + kVersionLine + "\n"));
    EXPECT_THAT(text, ::testing::EndsWith("\n=== end of report ===\n"));
    EXPECT_EQ(mode_of(report), 0600u);
}

INSTANTIATE_TEST_SUITE_P(All, CrashSignals,
                         ::testing::Values(SignalCase{"segv", SIGSEGV, "SIGSEGV (Segmentation fault)"},
                                           SignalCase{"abort", SIGABRT, "SIGABRT (Abort)"},
                                           SignalCase{"fpe", SIGFPE, "SIGFPE (Floating point exception)"},
                                           SignalCase{"bus", SIGBUS, "SIGBUS (Bus error)"},
                                           SignalCase{"ill", SIGILL, "SIGILL (Illegal instruction)"},
                                           // The handler must not need the overflowed stack.
                                           SignalCase{"stack", SIGSEGV, "SIGSEGV (Segmentation fault)"},
                                           SignalCase{"thread_stack", SIGSEGV, "SIGSEGV (Segmentation fault)"},
                                           SignalCase{"trap", SIGTRAP,
                                                      "SIGTRAP (Trap - usually a fatal GLib/GTK error)"}),
                         [](const ::testing::TestParamInfo<SignalCase>& i) { return std::string(i.param.how); });

// --- The report's content --------------------------------------------------------

TEST(CrashReport, LinesInTheirOrder) {
    Home home;
    home.setenv("SNAP_REVISION=77");
    home.setenv("XDG_CURRENT_DESKTOP=ProbeDesk");
    home.setenv("XDG_SESSION_TYPE=x11");
    const time_t t0 = time(nullptr);
    Result r = home.probe({"run", "segv", "200", "60"});
    const time_t t1 = time(nullptr);
    ASSERT_TRUE(r.died_by(SIGSEGV));
    const std::string log_path = home.config() + "/Tessaly.log";
    const std::string log = read_file(log_path);
    const std::string text = read_file(home.config() + "/crash_report.txt");
    std::vector<std::string> l = split_lines(text);
    ASSERT_GT(l.size(), 14u) << text;

    char real[PATH_MAX];
    const std::string probe = realpath(CRASH_PROBE, real) ? real : CRASH_PROBE;  // as /proc/self/exe names it
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);

    EXPECT_EQ(l[0], "=== Tessaly crash report ===");
    EXPECT_EQ(l[1], kVersionLine);
    EXPECT_THAT(l[2], StartsWith("Package: "));
    EXPECT_THAT(l[2], ::testing::EndsWith(" (" + probe + ")"));
    EXPECT_EQ(l[3], "Snap revision: 77");
    EXPECT_EQ(l[4], "Signal: SIGSEGV (Segmentation fault)");
    const long long when = number_after(l[5], "Time (unix): ");
    EXPECT_GE(when, t0) << l[5];
    EXPECT_LE(when, t1);
    const long long ran = number_after(l[6], "Running for (s): ");
    EXPECT_GE(ran, 0) << l[6];
    EXPECT_LE(ran, t1 - t0);
    EXPECT_EQ(l[7], std::string("System: ") + u.sysname + " " + u.release + " " + u.machine);
    EXPECT_EQ(l[8], "Desktop: ProbeDesk");
    EXPECT_EQ(l[9], "Session: x11");
    EXPECT_EQ(l[10], "");
    EXPECT_EQ(l[11], "Backtrace:");
    size_t frames = 0;  // symbolised frames, one a line, some of them in the probe itself
    bool in_probe = false;
    for (; 12 + frames < l.size() && !l[12 + frames].empty(); ++frames)
        in_probe |= l[12 + frames].find("crash_probe") != std::string::npos;
    EXPECT_GE(frames, 2u);
    EXPECT_LE(frames, 48u);
    EXPECT_TRUE(in_probe) << text;

    // After the frames: the three descriptions, the log tail and its path.
    std::string gpus;
    for (const std::string& g : ozcrash::gpu_lines()) gpus += g + "\n";
    const std::string after = "\n--- Graphics ---\n" + gpus + "Renderer: probe\nWindow: 960x640\n" +
                              "\n--- Audio ---\nServer: probe 1.0\nOutput: speaker\n" + "\n--- System ---\nOS: ";
    size_t at = text.find(after);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string system = text.substr(at + after.size() - 4);
    EXPECT_THAT(system, HasSubstr("\nglibc: "));
    EXPECT_THAT(system, HasSubstr("\nSession: desktop ProbeDesk, type x11, lang C\n"));
    EXPECT_THAT(system, HasSubstr("\n" + l[2] + "\n"));  // the header's package line is the system one

    ASSERT_GT(log.size(), 10000u);
    const std::string tail = expected_tail(log);
    EXPECT_LE(tail.size(), 2500u);
    EXPECT_GT(tail.size(), 2400u);
    EXPECT_TRUE(tail.size() > 20 && isdigit(tail[0]) && tail[2] == ':' && tail.compare(8, 12, " INFO  line ") == 0)
        << tail.substr(0, 40);  // begins with a whole line
    EXPECT_THAT(text, ::testing::EndsWith("\nLog (last lines before the crash):\n" + tail + "\nLog file:\n  " +
                                          log_path + "\n=== end of report ===\n"));

    // The descriptions were logged too.
    EXPECT_THAT(log, HasSubstr(" INFO  System: OS: "));
    EXPECT_THAT(log, HasSubstr(" INFO  Graphics: Renderer: probe\n"));
    EXPECT_THAT(log, HasSubstr(" INFO  Audio: Output: speaker\n"));
}

TEST(CrashReport, ShortLogIsCarriedWhole) {
    Home home;
    ASSERT_TRUE(home.probe({"run", "abort", "2", "20"}).died_by(SIGABRT));
    const std::string log = read_file(home.config() + "/Tessaly.log");
    ASSERT_LT(log.size(), 2500u);
    EXPECT_THAT(read_file(home.config() + "/crash_report.txt"),
                HasSubstr("\nLog (last lines before the crash):\n" + log + "\nLog file:\n"));
}

// --- From one start to the next ----------------------------------------------------

TEST(CrashNextStart, EarlyCrashReportMovesIntoTheConfigurationFolder) {
    // The runtime folder is usually a tmpfs apart from the home folder: when
    // /dev/shm is a file system of its own, the move has to cross it.
    struct stat shm, tmp;
    bool other_fs = stat("/dev/shm", &shm) == 0 && stat("/tmp", &tmp) == 0 && shm.st_dev != tmp.st_dev &&
                    access("/dev/shm", W_OK) == 0;
    Home home(other_fs ? "/dev/shm" : "/tmp");
    ASSERT_TRUE(home.probe({"early", "segv"}).died_by(SIGSEGV));
    const std::string early = home.runtime() + "/Tessaly_crash.txt";
    const std::string text = read_file(early);
    EXPECT_THAT(text, StartsWith("=== Tessaly crash report ===\n" + kVersionLine + "\nSignal: "));
    EXPECT_THAT(text, ::testing::EndsWith(
                          "\nLog (last lines before the crash):\n\nLog file:\n  (unknown)\n=== end of report ===\n"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("\n--- ")));

    Result r = home.probe({"start"});
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
    const std::string moved = home.config() + "/crash_report.txt";
    EXPECT_EQ(r.out, "PENDING " + moved + "\n" + text);
    EXPECT_FALSE(exists(early));
    EXPECT_EQ(read_file(moved), text);
    EXPECT_EQ(mode_of(moved), 0600u);
    EXPECT_FALSE(exists(home.config() + "/crash_log.txt"));  // no log of the crashed run existed
}

TEST(CrashNextStart, RuntimeFolderFallsBackToTmpdir) {
    Home home;
    home.unsetenv("XDG_RUNTIME_DIR");
    TempDir tmpdir;
    home.setenv("TMPDIR=" + tmpdir.path());
    ASSERT_TRUE(home.probe({"early", "abort"}).died_by(SIGABRT));
    EXPECT_THAT(read_file(tmpdir / "Tessaly_crash.txt"), HasSubstr("\nSignal: SIGABRT (Abort)\n"));
}

TEST(CrashNextStart, CrashedRunsLogIsKeptUntilDiscarded) {
    Home home;
    ASSERT_TRUE(home.probe({"run", "bus", "5", "30"}).died_by(SIGBUS));
    const std::string cfg = home.config();
    const std::string crashed_log = read_file(cfg + "/Tessaly.log");
    const std::string report = read_file(cfg + "/crash_report.txt");
    ASSERT_FALSE(crashed_log.empty());

    Result first = home.probe({"start"});
    EXPECT_EQ(first.out, "PENDING " + cfg + "/crash_report.txt\n" + report);
    EXPECT_EQ(read_file(cfg + "/Tessaly.log.1"), crashed_log);
    EXPECT_EQ(read_file(cfg + "/crash_log.txt"), crashed_log);
    EXPECT_EQ(mode_of(cfg + "/crash_log.txt"), 0600u);
    EXPECT_THAT(read_file(cfg + "/Tessaly.log"), HasSubstr("Crash report from the last run found: " + cfg));

    // A second start before the user decided: still pending, and the kept log
    // is still that of the crashed run, not of the start in between.
    Result second = home.probe({"start"});
    EXPECT_THAT(second.out, StartsWith("PENDING "));
    EXPECT_NE(read_file(cfg + "/Tessaly.log.1"), crashed_log);
    EXPECT_EQ(read_file(cfg + "/crash_log.txt"), crashed_log);

    Result gone = home.probe({"discard"});
    EXPECT_TRUE(WIFEXITED(gone.status) && WEXITSTATUS(gone.status) == 0);
    EXPECT_FALSE(exists(cfg + "/crash_report.txt"));
    EXPECT_FALSE(exists(cfg + "/crash_log.txt"));
    EXPECT_EQ(home.probe({"start"}).out, "NONE\n");
}

// --- Things planted at the names the module writes -----------------------------------

TEST(CrashFilesPlanted, TheReportIsNeverWrittenThroughOrWaitedOn) {
    for (test_util::Plant p : test_util::kPlants) {
        Home home;
        TempDir elsewhere;
        crash_test::mkdirs(home.config());
        ASSERT_TRUE(test_util::plant(p, home.config() + "/crash_report.txt", elsewhere.path()));
        // A FIFO would hold the dying process in its handler: its status
        // would never come.
        EXPECT_TRUE(home.probe({"run", "abort", "2", "20"}).died_by(SIGABRT)) << test_util::plant_name(p);
        EXPECT_TRUE(test_util::untouched(elsewhere.path())) << test_util::plant_name(p);
    }
}

TEST(CrashFilesPlanted, TheKeptLogIsNeverWrittenThrough) {
    for (test_util::Plant p : test_util::kPlants) {
        Home home;
        TempDir elsewhere;
        ASSERT_TRUE(home.probe({"run", "segv", "3", "20"}).died_by(SIGSEGV));
        const std::string kept = home.config() + "/crash_log.txt";
        ASSERT_TRUE(test_util::plant(p, kept, elsewhere.path()));
        const Result r = home.probe({"start"});
        EXPECT_THAT(r.out, StartsWith("PENDING ")) << test_util::plant_name(p);
        EXPECT_TRUE(test_util::untouched(elsewhere.path())) << test_util::plant_name(p);
        if (p == test_util::Plant::dangling_link) {  // the one a copy would have been made through
            EXPECT_THAT(read_file(home.config() + "/Tessaly.log"),
                        HasSubstr("WARN  Not copied to " + kept + " (a symbolic link is at its name)"));
        }
    }
}

}  // namespace
