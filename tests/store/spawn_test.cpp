// Starting other programs: exit codes, programs that cannot start, captured
// output and its limit, the time limit (killed or left running), detached
// starts, and what a child inherits. Every child is a small shell script in
// a private folder; none is left behind, reaped or not.
#include "store/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/test_util.h"

namespace {

class Spawn : public ::testing::Test {
protected:
    void SetUp() override { env_.set("PATH", dir_.path() + ":/usr/bin:/bin"); }
    // A program on PATH running `body` under /bin/sh.
    void program(const std::string& name, const std::string& body) {
        const std::string path = dir_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
    }
    std::string file(const std::string& name) const { return test_util::read_file(dir_ / name); }
    bool eventually(const std::function<bool()>& cond, int ms = 5000) { return test_util::eventually(cond, ms, 10); }
    static bool alive(pid_t pid) { return kill(pid, 0) == 0; }
    // No child of ours is left, zombie or not.
    static bool no_children() {
        int st;
        return waitpid(-1, &st, WNOHANG) < 0 && errno == ECHILD;
    }
    test_util::TempDir dir_;
    test_util::Env env_;
};

TEST_F(Spawn, RunTellsHowTheProgramEnded) {
    program("quits", "exit \"$1\"");
    program("dies", "kill -9 $$");
    program("broken", "");
    chmod((dir_ / "broken").c_str(), 0644);  // not executable
    struct Case {
        std::vector<std::string> argv;
        spawn::Outcome outcome;
        int code;
    };
    const Case cases[] = {
        {{"quits", "0"}, spawn::Outcome::exited, 0},
        {{"quits", "3"}, spawn::Outcome::exited, 3},
        {{dir_ / "quits", "7"}, spawn::Outcome::exited, 7},  // a path, not searched
        {{"dies"}, spawn::Outcome::signalled, SIGKILL},
        {{"no-such-program"}, spawn::Outcome::not_started, -1},
        {{"broken"}, spawn::Outcome::not_started, -1},
        {{}, spawn::Outcome::not_started, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.empty() ? "(nothing)" : c.argv[0]);
        const spawn::Result r = spawn::run(c.argv, {});
        EXPECT_EQ(int(r.outcome), int(c.outcome)) << r.error;
        if (c.outcome == spawn::Outcome::exited || c.outcome == spawn::Outcome::signalled) {
            EXPECT_EQ(r.code, c.code);
        }
        if (c.outcome == spawn::Outcome::not_started) {
            EXPECT_FALSE(r.error.empty());
        }
        EXPECT_TRUE(no_children());
    }
}

TEST_F(Spawn, OutputIsCapturedUpToTheLimitWithTheArgumentsAsGiven) {
    program("echoes", "for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo oops >&2");
    spawn::Options opt;
    opt.capture = 100;
    const spawn::Result r = spawn::run({"echoes", "a b", "'c'", "$HOME", ""}, opt);
    EXPECT_EQ(r.outcome, spawn::Outcome::exited);
    EXPECT_EQ(r.out, "[a b]['c'][$HOME][]");  // no shell in between; stderr not in it

    // A program that writes on and on: the first bytes, and it stops at the
    // closed pipe well before its time is up.
    program("floods", "while :; do printf 0123456789; done");
    opt.capture = 25;
    opt.timeout_ms = 10000;
    const auto t0 = std::chrono::steady_clock::now();
    const spawn::Result f = spawn::run({"floods"}, opt);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(f.out, "0123456789012345678901234");
    EXPECT_TRUE(no_children());

    // Not captured: nothing comes back.
    EXPECT_EQ(spawn::run({"echoes", "x"}, {}).out, "");
}

TEST_F(Spawn, AtTheTimeLimitItIsKilledOrLeftRunningButNeverLeftUnreaped) {
    program("hangs", "echo $$ > \"$1\"; exec sleep 30");
    spawn::Options opt;
    opt.timeout_ms = 200;
    const spawn::Result r = spawn::run({"hangs", dir_ / "killed.pid"}, opt);
    EXPECT_EQ(r.outcome, spawn::Outcome::timed_out);
    const pid_t killed = std::stoi(file("killed.pid"));
    EXPECT_FALSE(alive(killed)) << "killed and reaped before run() returned";

    program("lingers", "echo $$ > \"$1\"; sleep 0.5");
    opt.kill_at_timeout = false;
    const spawn::Result l = spawn::run({"lingers", dir_ / "left.pid"}, opt);
    EXPECT_EQ(l.outcome, spawn::Outcome::timed_out);
    const pid_t left = std::stoi(file("left.pid"));
    EXPECT_TRUE(alive(left));  // still at work
    EXPECT_TRUE(eventually([&] { return !alive(left); })) << "its end was reaped by nobody";
}

TEST_F(Spawn, DetachedReturnsAtOnceAndTheChildKeepsOnlyTheStandardDescriptors) {
    program("slow", "sleep 0.5; ls /proc/$$/fd > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"");
    // A descriptor of ours without close-on-exec: the child must not get it.
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 3);
    const auto t0 = std::chrono::steady_clock::now();
    std::string why;
    EXPECT_TRUE(spawn::detached({"slow", dir_ / "fds"}, &why)) << why;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(400));
    EXPECT_TRUE(no_children());
    ASSERT_TRUE(eventually([&] { return !file("fds").empty(); }));
    // The shell's own: 0, 1, 2 and the script it reads (10 and up).
    std::istringstream in(file("fds"));
    for (int n; in >> n;) EXPECT_TRUE(n <= 2 || n >= 10) << "inherited descriptor " << n << " (ours is " << fd << ")";
    close(fd);

    EXPECT_FALSE(spawn::detached({"no-such-program"}, &why));
    EXPECT_NE(why.find("no-such-program"), std::string::npos) << why;
}

TEST_F(Spawn, OpenUriAcceptsAHandlerThatTookTheAddressOrIsStillBusy) {
    struct Case {
        const char* what;
        const char* script;  // xdg-open's body; null: none on PATH
        bool taken;
    };
    const Case cases[] = {
        {"a handler opened it", "exit 0", true},
        {"no handler for the address", "exit 3", false},
        {"the handler failed", "exit 4", false},
        {"the handler's window is still open", "sleep 2", true},
        {"no xdg-open at all", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink((dir_ / "xdg-open").c_str());
        if (c.script) program("xdg-open", c.script);
        else env_.set("PATH", dir_.path());
        EXPECT_EQ(spawn::open_uri("mailto:a@b.example", 300), c.taken);
        env_.set("PATH", dir_.path() + ":/usr/bin:/bin");
    }
}

}  // namespace
