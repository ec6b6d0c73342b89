// The whole program, started headless against a private sound server (see
// scripts/with-server): start-up, single instance, device listing, the
// settings kept across runs, and the desktop given back at every way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "../audio/server_support.h"
#include "build_info.h"
#include "../test_util.h"
#include "dsp/eq.h"
#include "store/settings.h"

namespace {

using namespace tsly_test;

using test_util::exists;

// Reads what a pipe holds until it closes or `ms` pass.
std::string drain(int fd, int ms) {
    std::string out;
    const auto t0 = std::chrono::steady_clock::now();
    char buf[4096];
    for (;;) {
        const long left = ms - (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - t0).count();
        if (left <= 0) break;
        struct pollfd pf = {fd, POLLIN, 0};
        if (poll(&pf, 1, (int)left) <= 0) break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, (size_t)n);
    }
    return out;
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        reset_server();
        cfg_ = root_ + "/cfg/Tessaly";
        // The test process reads the settings the program wrote.
        setenv("XDG_CONFIG_HOME", (root_ + "/cfg").c_str(), 1);
    }
    void TearDown() override {
        for (Proc& p : procs_) finish(p, SIGKILL, 2000);
        reset_server();
    }

    Proc start(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
        args.insert(args.begin(), TESSALY_BIN);
        env.push_back({"XDG_CONFIG_HOME", root_ + "/cfg"});
        env.push_back({"VLRA_LANG", "en"});
        procs_.push_back(spawn(args, false, true, env));
        return procs_.back();
    }
    // Runs to the end and returns the exit code and standard output.
    int run(std::vector<std::string> args, std::string* out,
            std::vector<std::pair<std::string, std::string>> env = {}) {
        Proc p = start(std::move(args), std::move(env));
        *out = drain(p.out, 15000);
        int st = 0;
        const bool done = exited(p.pid, 10000, &st);
        procs_.pop_back();
        if (!done) {
            finish(p, SIGKILL, 1000);
            return -1;
        }
        close(p.out);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::string log() { return test_util::read_file(cfg_ + "/Tessaly.log"); }
    bool log_has(const std::string& s) { return log().find(s) != std::string::npos; }
    // Ends a running copy with `sig` and returns its exit status.
    int end(Proc& p, int sig) {
        kill(p.pid, sig);
        int st = 0;
        if (!exited(p.pid, 8000, &st)) return -1;
        for (auto it = procs_.begin(); it != procs_.end(); ++it)
            if (it->pid == p.pid) {
                if (it->out >= 0) close(it->out);
                procs_.erase(it);
                break;
            }
        return st;
    }

    test_util::TempDir tmp_;
    const std::string root_ = tmp_.path();
    std::string cfg_;
    std::vector<Proc> procs_;
};

TEST_F(Startup, AHeadlessRunTakesOverAndGivesEverythingBackOnSigterm) {
    Proc p = start({"--headless"});
    ASSERT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 8000));
    EXPECT_EQ(test_util::read_file(cfg_ + "/Tessaly.lock"), std::to_string(p.pid) + "\n");
    ASSERT_TRUE(eventually([&] { return log_has("Tessaly " TESSALY_VERSION " (Build " TESSALY_BUILD ", plain)"); }, 3000));
    // The hardware lines follow the first published pass.
    ASSERT_TRUE(eventually([&] { return log_has("Audio: Output tessaly"); }, 5000));

    const int st = end(p, SIGTERM);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(default_sink(), "speaker");
    EXPECT_FALSE(has_sink("tessaly"));
    const std::string text = log();
    EXPECT_NE(text.find(" INFO  Quit\n"), std::string::npos);
    EXPECT_EQ(text.rfind(" INFO  Quit\n") + 12, text.size());  // the last line

    // The record was saved, with the followed device as the restore hint.
    ASSERT_TRUE(exists(cfg_ + "/settings.dat"));
    const Settings s = settings::load();
    EXPECT_EQ(s.last_default, "speaker");
    EXPECT_TRUE(s.active);

    // A second run keeps the first one's log.
    Proc again = start({"--headless"});
    ASSERT_TRUE(eventually([&] { return exists(cfg_ + "/Tessaly.log.1"); }, 5000));
    EXPECT_EQ(test_util::read_file(cfg_ + "/Tessaly.log.1"), text);
    EXPECT_EQ(WEXITSTATUS(end(again, SIGINT)), 0);
    EXPECT_EQ(default_sink(), "speaker");
}

TEST_F(Startup, TheEqualiserOfTheSavedCurveIsInTheSoundPath) {
    // Same tone, first straight to the device, then through the program.
    const double f = bin_freq(700);  // about 4.1 kHz
    double direct;
    {
        Tone t({f}, 0.1, "speaker");
        // Steady and without a drop-out: a dented reference reads as gain.
        direct = settled_level_db("speaker.monitor", f);
    }
    Proc p = start({"--headless", "--preset", "treble"});
    ASSERT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 8000));
    const eq::Curve treble = eq::preset_curve(eq::find_preset("preset_treble"));
    const double want = eq::response_db(treble, eq::kRate, (float)f);
    double through = -300;
    {
        Tone t({f}, 0.1);
        ASSERT_TRUE(eventually([&] { return sink_of(t.pid()) == "tessaly"; }, 3000));
        // The sound reaches the device after a moment, and a start-up
        // underrun can dent one window: measured until steady or time is up.
        eventually([&] {
            through = level_db(record("speaker.monitor", 0.5, 0.1), f);
            return std::fabs(through - direct - want) < 0.5;
        }, 5000);
    }
    EXPECT_NEAR(through - direct, want, 0.5);
    EXPECT_EQ(WEXITSTATUS(end(p, SIGTERM)), 0);
    EXPECT_EQ(settings::load().preset, "b:preset_treble");
}

TEST_F(Startup, ASecondCopyRaisesTheFirstAndEnds) {
    Proc first = start({"--headless"});
    ASSERT_TRUE(eventually([&] { return test_util::read_file(cfg_ + "/Tessaly.lock") == std::to_string(first.pid) + "\n"; }, 5000));
    std::string out;
    EXPECT_EQ(run({"--headless"}, &out), 0);
    EXPECT_EQ(out, "Tessaly laeuft bereits — Fenster nach vorn geholt.\n");
    EXPECT_TRUE(eventually([&] { return log_has("Another copy asked to show the window"); }, 3000));
    EXPECT_EQ(test_util::read_file(cfg_ + "/Tessaly.lock"), std::to_string(first.pid) + "\n");
    EXPECT_FALSE(exists(cfg_ + "/Tessaly.log.1"));  // the second copy wrote no log
    EXPECT_EQ(WEXITSTATUS(end(first, SIGTERM)), 0);
}

TEST_F(Startup, LockFilesLeftOverOrGarbledAreHandled) {
    sh("mkdir -p '" + cfg_ + "'");
    // Held by a running process, with garbage inside: still a second copy.
    {
        std::ofstream(cfg_ + "/Tessaly.lock") << "not a pid";
        Proc holder = spawn({"flock", "-x", "-o", cfg_ + "/Tessaly.lock", "sleep", "30"}, false, false);
        procs_.push_back(holder);
        ASSERT_TRUE(eventually([&] { return sh("flock -n '" + cfg_ + "/Tessaly.lock' true; echo $?") == "1\n"; }, 3000));
        std::string out;
        EXPECT_EQ(run({"--headless"}, &out), 0);
        EXPECT_EQ(out, "Tessaly laeuft bereits — Fenster nach vorn geholt.\n");
        EXPECT_EQ(default_sink(), "speaker");
        finish(procs_.back(), SIGKILL, 2000);
        procs_.pop_back();
    }
    // Left by a crashed run: the lock is free, the file is rewritten.
    std::ofstream(cfg_ + "/Tessaly.lock") << "999999\n";
    Proc p = start({"--headless"});
    EXPECT_TRUE(eventually([&] { return test_util::read_file(cfg_ + "/Tessaly.lock") == std::to_string(p.pid) + "\n"; }, 5000));
    EXPECT_EQ(WEXITSTATUS(end(p, SIGTERM)), 0);
}

TEST_F(Startup, StartStateSwitchesAreKeptButTheRunsDeviceIsNot) {
    Proc p = start({"--headless", "--device", "headphones", "--size", "800x600px", "--theme", "light",
                    "--collapsed"});
    ASSERT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 8000));
    EXPECT_TRUE(eventually([&] { return sink_of(p.pid) == "headphones"; }, 5000));
    EXPECT_EQ(WEXITSTATUS(end(p, SIGTERM)), 0);
    Settings s = settings::load();
    EXPECT_EQ(s.output, "");
    EXPECT_EQ(s.win_w, 800);
    EXPECT_EQ(s.win_h, 600);
    EXPECT_EQ(s.theme, "light");
    EXPECT_TRUE(s.collapsed);

    // "--off" starts in bypass and is kept; the next plain start is on again
    // because active_on_start is.
    p = start({"--headless", "--off"});
    ASSERT_TRUE(eventually([&] { return log_has("Tessaly " TESSALY_VERSION); }, 5000));
    EXPECT_FALSE(eventually([] { return has_sink("tessaly"); }, 1500));
    EXPECT_EQ(WEXITSTATUS(end(p, SIGTERM)), 0);
    EXPECT_FALSE(settings::load().active);
    p = start({"--headless"});
    EXPECT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 8000));
    EXPECT_EQ(WEXITSTATUS(end(p, SIGTERM)), 0);
    EXPECT_TRUE(settings::load().active);
}

TEST_F(Startup, KilledOutrightTheGuardGivesTheDesktopBack) {
    Proc p = start({"--headless"});
    ASSERT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 8000));
    ASSERT_TRUE(eventually([] { return has_sink("tessaly"); }, 1000));
    kill(p.pid, SIGKILL);
    EXPECT_TRUE(eventually([] { return default_sink() == "speaker" && !has_sink("tessaly"); }, 3000));
}

TEST_F(Startup, APendingCrashReportIsAnnounced) {
    sh("mkdir -p '" + cfg_ + "'");
    std::ofstream(cfg_ + "/crash_report.txt") << "Tessaly crash report\n";
    Proc p = start({"--headless"});
    EXPECT_TRUE(eventually([&] {
        return log_has(" WARN  Crash report from the last run found: " + cfg_ + "/crash_report.txt\n");
    }, 5000));
    EXPECT_EQ(WEXITSTATUS(end(p, SIGTERM)), 0);
}

// What the start finds before the log opens heads the log file and, in a
// headless run, shows on standard error; so does an output that is not there.
TEST_F(Startup, EarlyLinesAndAMissingOutputReachTheLogAndStandardError) {
    sh("mkdir -p '" + cfg_ + "'");
    std::ofstream(cfg_ + "/settings.dat") << "band0=3\n";  // plain text: refused
    procs_.push_back(spawn({"/bin/sh", "-c", "exec \"$0\" --headless --device hedphones 2>&1", TESSALY_BIN}, false,
                           true, {{"XDG_CONFIG_HOME", root_ + "/cfg"}, {"VLRA_LANG", "en"}}));
    Proc p = procs_.back();
    const std::string moved = " WARN  Settings damaged - moved aside as " + cfg_ + "/settings.dat.manipuliert\n";
    const std::string missing = " WARN  Output hedphones not found - playing on speaker\n";
    ASSERT_TRUE(eventually([&] { return log_has(missing); }, 8000));
    const std::string err = drain(p.out, 1500);  // also gives a repeat the time to show
    const std::string text = log();
    ASSERT_NE(text.find(moved), std::string::npos) << text;
    EXPECT_LT(text.find(moved), text.find(" INFO  Tessaly " TESSALY_VERSION " (Build"));
    EXPECT_EQ(text.find(missing), text.rfind(missing)) << "logged once";
    EXPECT_NE(err.find(moved), std::string::npos) << err;
    EXPECT_NE(err.find(missing), std::string::npos) << err;
    EXPECT_EQ(WEXITSTATUS(end(p, SIGTERM)), 0);
}

TEST_F(Startup, DeviceListing) {
    std::string out;
    ASSERT_EQ(run({"--devices"}, &out), 0);
    char want[512];
    snprintf(want, sizeof want, "%s %-60s %s\n%s %-60s %s\n", "*", "speaker", "Speaker", " ", "headphones",
             "Headphones");
    EXPECT_EQ(out, want);
    EXPECT_TRUE(exists(cfg_ + "/Tessaly-devices.log"));
    EXPECT_FALSE(exists(cfg_ + "/Tessaly.lock"));
    EXPECT_FALSE(exists(cfg_ + "/settings.dat"));
    EXPECT_EQ(default_sink(), "speaker");

    // A link at the listing's log name: the listing runs, its log is kept in
    // memory only, and the link's target keeps its content.
    test_util::TempDir elsewhere;
    ASSERT_EQ(unlink((cfg_ + "/Tessaly-devices.log").c_str()), 0);
    ASSERT_TRUE(test_util::plant(test_util::Plant::link_to_file, cfg_ + "/Tessaly-devices.log", elsewhere.path()));
    ASSERT_EQ(run({"--devices"}, &out), 0);
    EXPECT_EQ(out, want);
    EXPECT_TRUE(test_util::untouched(elsewhere.path()));

    // Without a server: the message after about four seconds, exit code 1.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(run({"--devices"}, &out, {{"PULSE_SERVER", "unix:" + root_ + "/nothing-here"}}), 1);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(out, "Kein Tonserver erreichbar.\n");
    EXPECT_GT(secs, 3.0);
}

// The listing beside a running copy lists what the running copy plays on and
// leaves its sound alone.
TEST_F(Startup, DeviceListingWhileACopyRuns) {
    load_null_sink("headset", "Headset");
    Proc p = start({"--headless"});
    ASSERT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 8000));
    Tone tone({1002.0}, 0.1);
    ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));

    std::string out;
    ASSERT_EQ(run({"--devices"}, &out), 0);
    char want[512];
    snprintf(want, sizeof want, "%s %-60s %s\n%s %-60s %s\n%s %-60s %s\n", "*", "speaker", "Speaker", " ",
             "headphones", "Headphones", " ", "headset", "Headset");
    EXPECT_EQ(out, want);
    usleep(500000);
    EXPECT_TRUE(has_sink("tessaly"));
    EXPECT_EQ(default_sink(), "tessaly");
    EXPECT_EQ(sink_of(tone.pid()), "tessaly");
    EXPECT_EQ(test_util::read_file(cfg_ + "/Tessaly-devices.log").find("Virtual sink removed"), std::string::npos);
    EXPECT_FALSE(log_has("Virtual sink removed"));

    EXPECT_EQ(WEXITSTATUS(end(p, SIGTERM)), 0);
    EXPECT_EQ(default_sink(), "speaker");
    EXPECT_FALSE(has_sink("tessaly"));
}

}  // namespace
