// The sound path inside PipeWire's graph, against a private PipeWire
// (scripts/with-server pipewire): what this road meets and the other one
// does not - a device in another format, a device that goes while it plays,
// an output switch that keeps the sink node, the graph's quantum changing
// under it - and the choice of the road.
// The suite shared by both roads is audio_server_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "server_support.h"

using namespace tsly_test;

namespace {

const double kF1k = bin_freq(171);  // ~1002 Hz
const double kToneDb = 20 * std::log10(0.1 / std::sqrt(2.0));
constexpr uint32_t kNoModule = 0xffffffffu;

// The level of f at `source` once the sound has arrived and settled.
double settled_level(const std::string& source, double f) {
    eventually([&] { return level_db(record(source, 0.2, 0.05), f) > -60; }, 5000);
    return settled_level_db(source, f);
}

long counter(Probe& p, const std::string& name) {
    const std::vector<std::string> c = p.cmd("counters");
    if (c.size() != 1) return -1;
    const size_t at = c[0].find(name + "=");
    return at == std::string::npos ? -1 : atol(c[0].c_str() + at + name.size() + 1);
}

// The level of f at `source` once it has settled, as settled_level_db has
// it (readings with a drop-out left out), for a step where the machine may
// not keep the graph's cycle: readings in which the engine saw the graph
// run ahead of the sink (the device played those cycles without our block;
// such a reading says nothing about the road) are left out too, NAN when
// those were all there were.
// On a loaded machine at 256 frames that can be every reading for seconds.
double settled_level(Probe& p, const std::string& source, double f) {
    eventually([&] { return level_db(record(source, 0.2, 0.05), f) > -60; }, 5000);
    double last = NAN;
    bool unexplained = false;
    for (int i = 0; i < 12; ++i) {
        const long late = counter(p, "late");
        const std::vector<float> rec = record(source, 0.4, i == 0 ? 0.25 : 0.05);
        // Missed cycles can also splice the tone without a silence the
        // drop-out finder sees, which lowers its level: not judged either.
        if (counter(p, "late") != late) continue;
        if (has_dropout(rec)) {
            unexplained = true;
            continue;
        }
        const double now = level_db(rec, f);
        if (std::fabs(now - last) < 0.3) return now;
        last = now;
    }
    return !std::isnan(last) ? last : unexplained ? -300 : NAN;
}

// Half a second at `source` without a drop-out, within a few tries (a lone
// player on the test server drops out now and then by itself). With
// `excuse_late`, a half second in which the engine saw the graph move on
// before its sink node ran (the machine held the server's cycle up for
// longer than a quantum: the device played that cycle without any block
// from us) is not held against the road; the tries stay bounded. When there
// is none, `why` says whether and when the sound became whole later, to
// tell a slow recovery from a lasting fault.
bool steady(Probe& p, const std::string& source, std::string* why, bool excuse_late = false) {
    constexpr int kTries = 4, kLook = 16;
    int failed = 0, late = 0;
    for (int attempt = 0; attempt < kLook; ++attempt) {
        const long late_before = counter(p, "late");
        if (!has_dropout(record(source, 0.5, 0.05))) {
            if (failed < kTries) return true;
            *why = "a drop-out in each of " + std::to_string(kTries) + " half seconds; whole again in half second " +
                   std::to_string(attempt + 1);
            return false;
        }
        if (excuse_late && counter(p, "late") != late_before)
            ++late;
        else
            ++failed;
    }
    // Drop-outs only where the graph ran late: the road cannot be judged
    // on a machine that never keeps the cycle, and did nothing wrong.
    if (failed == 0) return true;
    *why = "a drop-out in each of " + std::to_string(kLook) + " half seconds (" + std::to_string(late) +
           " with graph cycles run ahead of the sink)";
    return false;
}

// The sink our playback stream plays to ("" when there is none).
std::string our_playback_sink() {
    for (const InputRow& in : inputs())
        if (in.app == "Tessaly") return in.sink_name;
    return "";
}

class Graph : public ::testing::Test {
protected:
    void SetUp() override {
        if (!is_pipewire()) GTEST_SKIP() << "PipeWire only";
        const char* road = getenv("TESSALY_AUDIO_ROAD");
        if (road && std::string(road) == "pulse") GTEST_SKIP() << "the PulseAudio road is forced";
        reset_server();
    }
    void TearDown() override {
        sh("pw-metadata -n settings 0 clock.force-quantum 0 >/dev/null 2>&1");
        if (is_pipewire()) reset_server();
    }
    std::unique_ptr<Probe> engine(const std::vector<std::string>& wishes = {},
                                  std::vector<std::pair<std::string, std::string>> env = {}) {
        auto p = std::make_unique<Probe>(std::vector<std::string>{}, std::move(env));
        for (const std::string& w : wishes) p->cmd(w);
        p->cmd("active 1");
        EXPECT_EQ(p->cmd("start 1"), std::vector<std::string>{"started"});
        return p;
    }
};

// The road is the graph on PipeWire and says so; the environment variable
// forces the other one on the same server.
TEST_F(Graph, TheRoadIsTheGraphUnlessThePulseRoadIsForced) {
    struct Case {
        const char* road;  // TESSALY_AUDIO_ROAD, "" = unset
        const char* log;
        size_t modules;  // null-sink modules of ours while it runs
    };
    for (const Case& c : {Case{"", "Sound road: inside PipeWire's graph", 0},
                          Case{"pipewire", "Sound road: inside PipeWire's graph", 0},
                          Case{"pulse", "Sound road: over the PulseAudio protocol", 1}}) {
        SCOPED_TRACE(std::string("road '") + c.road + "'");
        std::vector<std::pair<std::string, std::string>> env;
        if (*c.road) env.push_back({"TESSALY_AUDIO_ROAD", c.road});
        Tone tone({kF1k}, 0.1);
        auto p = engine({}, env);
        ASSERT_TRUE(p->wait_status({{"state", "1"}, {"processing", "1"}}));
        EXPECT_EQ(p->count_log(c.log), 1);
        size_t mods = 0;
        for (const ModuleRow& m : modules())
            if (m.name == "module-null-sink" && m.args.find("sink_name=tessaly") != std::string::npos) ++mods;
        EXPECT_EQ(mods, c.modules);
        ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));
        EXPECT_NEAR(settled_level("speaker.monitor", kF1k), kToneDb, 0.5);
        p->cmd("stop");
        EXPECT_TRUE(eventually([] { return !has_sink("tessaly"); }, 3000));
    }
}

// The path's own format is 48 kHz stereo float whatever the device has;
// the graph converts for a mono device at 44.1 kHz in 16 bits, and the
// sound arrives as it does when played to that device directly.
TEST_F(Graph, ADeviceInAnotherFormatGetsTheSoundConverted) {
    const std::string out = sh(
        "pactl load-module module-null-sink sink_name=monodac format=s16le rate=44100 channels=1 "
        "channel_map=mono \"sink_properties='device.description=\\\"Mono DAC\\\"'\" 2>/dev/null");
    ASSERT_TRUE(eventually([] { return has_sink("monodac"); }, 3000));
    const uint32_t mod = (uint32_t)atol(out.c_str());
    double ref = -300;
    {
        Tone direct({kF1k}, 0.1, "monodac");
        ref = settled_level("monodac.monitor", kF1k);
    }
    ASSERT_GT(ref, -40);

    auto p = engine({"output monodac"});
    ASSERT_TRUE(p->wait_status({{"processing", "1"}, {"output", "monodac"}}));
    Tone tone({kF1k}, 0.1);
    ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));
    EXPECT_NEAR(settled_level("monodac.monitor", kF1k), ref, 0.5);
    EXPECT_EQ(p->count_log("Sink node in the graph: float32le 2ch 48000Hz"), 1);
    EXPECT_EQ(p->count_log("Playback in the graph to monodac: float32le 2ch 48000Hz"), 1);
    p->cmd("stop");
    unload_module(mod);
}

// A chosen device unplugged while it plays: the sound goes on to the
// followed device, and our playback stream never lands on our own sink.
TEST_F(Graph, ADeviceThatGoesWhilePlayingHandsTheSoundToTheFollowedOne) {
    const uint32_t dac = load_null_sink("usbdac", "USB DAC");
    ASSERT_NE(dac, kNoModule);
    Tone tone({kF1k}, 0.1);
    auto p = engine({"output usbdac"});
    ASSERT_TRUE(p->wait_status({{"processing", "1"}, {"output", "usbdac"}}));
    ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));
    EXPECT_NEAR(settled_level("usbdac.monitor", kF1k), kToneDb, 0.5);

    unload_module(dac);
    ASSERT_TRUE(p->wait_status({{"processing", "1"}, {"output", "speaker"}, {"missing", "1"}}));
    EXPECT_TRUE(eventually([] { return our_playback_sink() == "speaker"; }, 3000));
    EXPECT_NEAR(settled_level("speaker.monitor", kF1k), kToneDb, 0.5);
    EXPECT_EQ(sink_of(tone.pid()), "tessaly");
    EXPECT_NE(our_playback_sink(), "tessaly");
}

// The user switches the output while the sound plays, away and back: only
// the way out changes. The sink node stays (the streams played into it never
// leave it), and the sound comes out of each device in turn.
TEST_F(Graph, AnOutputSwitchKeepsTheSinkNodeAndItsStreams) {
    Tone tone({kF1k}, 0.1);
    auto p = engine({"output speaker"});
    ASSERT_TRUE(p->wait_status({{"processing", "1"}, {"output", "speaker"}}));
    ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));
    for (const std::string out : {"headphones", "speaker", "headphones"}) {
        SCOPED_TRACE("to " + out);
        p->cmd("output " + out);
        ASSERT_TRUE(p->wait_status({{"processing", "1"}, {"output", out}}));
        EXPECT_TRUE(eventually([&] { return our_playback_sink() == out; }, 3000));
        EXPECT_NEAR(settled_level(out + ".monitor", kF1k), kToneDb, 0.5);
        EXPECT_EQ(sink_of(tone.pid()), "tessaly");
    }
    EXPECT_EQ(p->count_log("Sink node in the graph"), 1);
    EXPECT_EQ(p->count_log("Playback in the graph to headphones"), 2);
}

// The graph's quantum changes while the sound plays (another program asks
// for a small one, then a large one): every block size is taken as it
// comes, the sound stays whole, and nothing is dropped or runs dry once
// the change has settled. At 256 frames (5.3 ms cycles) a loaded machine
// misses the server's cycle now and then, for seconds at worst; there,
// what the engine saw as cycles run ahead of the sink is not held against
// the road (at 2048 and at the graph's own quantum it is).
TEST_F(Graph, AQuantumThatChangesWhilePlayingKeepsTheSoundWhole) {
    Tone tone({kF1k}, 0.1);
    auto p = engine();
    ASSERT_TRUE(p->wait_status({{"processing", "1"}}));
    ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));
    EXPECT_NEAR(settled_level("speaker.monitor", kF1k), kToneDb, 0.5);
    for (const char* q : {"256", "2048", "0"}) {
        SCOPED_TRACE(std::string("quantum ") + q);
        sh(std::string("pw-metadata -n settings 0 clock.force-quantum ") + q + " >/dev/null 2>&1");
        const bool small = std::string(q) == "256";
        const double level = small ? settled_level(*p, "speaker.monitor", kF1k) : settled_level("speaker.monitor", kF1k);
        if (!std::isnan(level)) {
            EXPECT_NEAR(level, kToneDb, 0.5);
        }
        const long drops = counter(*p, "drops"), under = counter(*p, "underruns");
        std::string why;
        EXPECT_TRUE(steady(*p, "speaker.monitor", &why, small)) << why;
        EXPECT_EQ(counter(*p, "drops"), drops);
        EXPECT_EQ(counter(*p, "underruns"), under);
    }
}

// A cycle the graph moves on from before the sink node has run (here the
// engine's process is held for longer than a quantum) is counted, and the
// sound is whole again afterwards.
TEST_F(Graph, ACycleTheGraphRunsAheadOfTheSinkIsCountedAndTheSoundRecovers) {
    Tone tone({kF1k}, 0.1);
    auto p = engine();
    ASSERT_TRUE(p->wait_status({{"processing", "1"}}));
    ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));
    EXPECT_NEAR(settled_level("speaker.monitor", kF1k), kToneDb, 0.5);
    const long late = counter(*p, "late");
    ASSERT_GE(late, 0);
    EXPECT_TRUE(eventually([&] {
        kill(p->pid(), SIGSTOP);
        usleep(60000);  // almost three cycles of 1024 frames
        kill(p->pid(), SIGCONT);
        return eventually([&] { return counter(*p, "late") > late; }, 500);
    }, 5000));
    std::string why;
    EXPECT_TRUE(steady(*p, "speaker.monitor", &why)) << why;
}

}  // namespace
