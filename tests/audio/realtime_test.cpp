// Real-time scheduling of the sound path's thread, against a real server:
// granted directly when the process may, else asked of RealtimeKit (a
// stand-in on a private system bus), and a refusal logged once while the
// sound goes on as before.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

#include "server_support.h"

using namespace tsly_test;

namespace {

// The scheduling policy of the thread called `comm` in process `pid`, -1
// when there is none.
int policy_of(pid_t pid, const std::string& comm, pid_t* tid_out = nullptr) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return -1;
    int policy = -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string name = test_util::read_file(dir + "/" + e->d_name + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        if (name != comm) continue;
        const pid_t tid = (pid_t)atol(e->d_name);
        policy = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;  // RealtimeKit adds it
        if (tid_out) *tid_out = tid;
    }
    closedir(d);
    return policy;
}

const char* const kGranted = "INFO  Sound path runs with real-time priority ";
const char* const kRefused = "WARN  No real-time scheduling for the sound path (";
// Without the capability (and with RLIMIT_RTPRIO 0) the direct way fails.
const std::vector<std::string> kUnprivileged = {"setpriv", "--bounding-set=-sys_nice", "--inh-caps=-sys_nice"};

class Realtime : public ::testing::Test {
protected:
    void SetUp() override {
        reset_server();
        const std::string conf = dir_ + "/bus.conf";
        std::ofstream(conf) << "<busconfig><listen>unix:path=" << dir_
                            << "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                               "<allow own=\"*\"/></policy></busconfig>\n";
        bus_ = spawn({"dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address"}, false, true);
        address_ = test_util::read_line(bus_.out, 10000);
        ASSERT_EQ(address_.rfind("unix:path=", 0), 0u) << address_;
    }
    void TearDown() override {
        finish(rtkit_, SIGTERM);
        finish(bus_, SIGTERM);
        reset_server();
    }
    void start_rtkit(const char* mode) {
        finish(rtkit_, SIGTERM);
        rtkit_ = spawn({TSLY_RTKIT, calls(), mode}, false, true, {{"DBUS_SYSTEM_BUS_ADDRESS", address_}});
        ASSERT_EQ(test_util::read_line(rtkit_.out, 10000), "ready");
    }
    std::string calls() const { return dir_ + "/calls"; }
    std::unique_ptr<Probe> engine(std::vector<std::string> wrapper) {
        auto p = std::make_unique<Probe>(std::vector<std::string>{},
                                         std::vector<std::pair<std::string, std::string>>{
                                             {"DBUS_SYSTEM_BUS_ADDRESS", address_}},
                                         std::move(wrapper));
        p->cmd("active 1");
        p->cmd("start 1");
        EXPECT_TRUE(p->wait_status({{"processing", "1"}}));
        return p;
    }

    test_util::TempDir tmp_;
    const std::string dir_ = tmp_.path();
    std::string address_;
    Proc bus_, rtkit_;
};

TEST_F(Realtime, AllowedTheSoundPathRunsRoundRobinWithoutAskingAnyone) {
    start_rtkit("grant");
    auto p = engine({});
    EXPECT_TRUE(eventually([&] { return p->count_log(kGranted) == 1; }, 5000));
    EXPECT_EQ(policy_of(p->pid(), "Tsly-audio"), SCHED_RR);
    EXPECT_EQ(test_util::read_file(calls()), "");
    EXPECT_EQ(p->count_log(kRefused), 0);
}

TEST_F(Realtime, OtherwiseRealtimeKitIsAskedForTheSoundPathsThread) {
    start_rtkit("grant");
    auto p = engine(kUnprivileged);
    ASSERT_TRUE(eventually([&] { return p->count_log(kGranted) == 1; }, 5000));
    pid_t tid = 0;
    EXPECT_EQ(policy_of(p->pid(), "Tsly-audio", &tid), SCHED_RR);
    // In PipeWire's graph the thread asks for the graph's own priority, which
    // RealtimeKit caps (20); on the PulseAudio road for a modest one.
    const char* road = getenv("TESSALY_AUDIO_ROAD");
    const bool graph = is_pipewire() && !(road && std::string(road) == "pulse");
    EXPECT_EQ(test_util::read_file(calls()), std::to_string(tid) + (graph ? " 20\n" : " 5\n"));
    EXPECT_EQ(p->count_log(kRefused), 0);
}

TEST_F(Realtime, ARefusalIsLoggedOnceAndTheSoundGoesOn) {
    // A socket that takes connections but never answers: a hung bus.
    const std::string mute_bus = dir_ + "/mute-bus";
    const int mute = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", mute_bus.c_str());
    ASSERT_EQ(bind(mute, (struct sockaddr*)&sa, sizeof sa), 0);
    ASSERT_EQ(listen(mute, 16), 0);

    enum Bus { refusing, without_rtkit, hung };
    struct Case {
        const char* what;
        Bus bus;
    };
    for (const Case& c : {Case{"RealtimeKit refuses", refusing}, Case{"no RealtimeKit", without_rtkit},
                          Case{"the bus never answers", hung}}) {
        SCOPED_TRACE(c.what);
        if (c.bus == refusing) start_rtkit("refuse");
        else finish(rtkit_, SIGTERM);
        if (c.bus == hung) address_ = "unix:path=" + mute_bus;
        auto p = engine(kUnprivileged);
        ASSERT_TRUE(eventually([&] { return p->count_log(kRefused) == 1; }, 8000));
        EXPECT_EQ(policy_of(p->pid(), "Tsly-audio"), SCHED_OTHER);
        EXPECT_EQ(p->count_log(kGranted), 0);
        // Nothing else changes: the sound passes the equaliser to the device.
        Tone tone({bin_freq(171)}, 0.1);
        EXPECT_TRUE(eventually(
            [&] { return level_db(record("speaker.monitor", 0.2, 0.05), bin_freq(171)) > -60; }, 5000));
        const double got = settled_level_db("speaker.monitor", bin_freq(171));
        EXPECT_NEAR(got, 20 * std::log10(0.1 / std::sqrt(2.0)), 0.5);
        usleep(2500000);  // a few idle passes: still the one line
        EXPECT_EQ(p->count_log(kRefused), 1);
        const std::vector<std::string> stopped = p->cmd("stop");
        ASSERT_EQ(stopped.size(), 1u);
        EXPECT_LT(atol(stopped[0].c_str() + 8), 3000) << stopped[0];
    }
    close(mute);
}

}  // namespace
