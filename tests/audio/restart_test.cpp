// The sound server restarted early in a run, again and again: each round
// starts the engine beside a player, restarts the server 0.8 to 1.6 s later
// (spread evenly over the rounds), and checks that the server answers every
// client again, that the engine takes the sound over again and that its stop
// leaves the desktop as it was. TSLY_RESTARTS sets the number of rounds
// (50 unless set).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "server_support.h"

using namespace tsly_test;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A stock client's question, with a time limit of its own.
bool server_answers() {
    int rc = -1;
    sh("timeout -k 1 3 pactl info >/dev/null 2>&1", &rc);
    return rc == 0;
}

bool no_tessaly_module() {
    for (const ModuleRow& m : modules())
        if (m.name == "module-null-sink" && m.args.find("sink_name=tessaly") != std::string::npos) return false;
    return true;
}

int rounds() {
    const char* v = getenv("TSLY_RESTARTS");
    const int n = v ? atoi(v) : 50;
    return n > 1 ? n : 2;
}

TEST(Restart, AServerRestartedEarlyInARunAnswersAgainAndIsTakenOverAgain) {
    const int n = rounds();
    const Clock::time_point all = Clock::now();
    double worst_stop = 0, worst_back = 0;
    for (int i = 0; i < n; ++i) {
        // Spread over the window in a scrambled order, so that neighbouring
        // rounds do not hit the same moment.
        const double at = 0.8 + 0.8 * (double)((i * 37) % n) / (double)(n - 1);
        SCOPED_TRACE("round " + std::to_string(i) + ", restart " + std::to_string(at) + " s into the run");
        reset_server();
        Tone tone({997.0}, 0.05);
        Probe p;
        p.cmd("active 1");
        const Clock::time_point t0 = Clock::now();
        ASSERT_EQ(p.cmd("start 1"), std::vector<std::string>{"started"});
        const double left = at - since(t0);
        if (left > 0) usleep((useconds_t)(left * 1e6));

        server_ctl("down");
        server_ctl("up");
        const Clock::time_point up = Clock::now();
        ASSERT_TRUE(eventually(server_answers, 10000)) << "the server does not answer after its restart";
        ASSERT_TRUE(p.wait_status({{"state", "1"}, {"processing", "1"}, {"select", "0"}}, 15000));
        EXPECT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 5000));
        worst_back = std::max(worst_back, since(up));
        EXPECT_TRUE(server_answers()) << "the server stopped answering while the engine runs";

        const Clock::time_point s0 = Clock::now();
        const std::vector<std::string> r = p.cmd("stop", 30000);
        const double stop_s = since(s0);
        worst_stop = std::max(worst_stop, stop_s);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_LT(stop_s, 3.0) << r[0];
        EXPECT_TRUE(eventually(server_answers, 5000));
        EXPECT_TRUE(eventually([] { return default_sink() == "speaker" && no_tessaly_module(); }, 5000));
        EXPECT_EQ(p.count_log("Sound server not answering"), 0);
        for (const std::string& l : p.log()) {
            // An error names the failure, never the text of "no error".
            EXPECT_EQ(l.find(": OK"), std::string::npos) << l;
        }
        if (HasFailure()) {
            for (const std::string& l : p.log()) fprintf(stderr, "  log: %s\n", l.c_str());
            break;
        }
    }
    printf("%d restarts in %.1f s; back to processing within %.2f s of a restart, stop within %.2f s\n", n,
           since(all), worst_back, worst_stop);
}

}  // namespace
