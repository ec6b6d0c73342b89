// The engine against a real private server (PulseAudio or PipeWire's pulse
// service, started by scripts/with-server). Every test drives a fresh engine
// in a probe process and checks the server's state with pactl and the sound
// by recording the devices' monitors.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <memory>
#include <sstream>

#include "dsp/eq.h"
#include "server_support.h"

using namespace tsly_test;

namespace {

const char* const kModuleArgs =
    "sink_name=tessaly format=float32le rate=48000 channels=2 channel_map=front-left,front-right "
    "sink_properties='device.description=Tessaly monitor.channel-volumes=true "
    "device.icon_name=tessaly'";

// A tone of amplitude 0.1 measures this at a monitor.
const double kToneDb = 20 * std::log10(0.1 / std::sqrt(2.0));

const double kF1k = bin_freq(171);  // ~1002 Hz

std::vector<uint32_t> tessaly_modules() {
    std::vector<uint32_t> out;
    for (const ModuleRow& m : modules())
        if (m.name == "module-null-sink" && m.args.find("sink_name=tessaly") != std::string::npos)
            out.push_back(m.index);
    return out;
}

// The road the engine takes here: PipeWire's graph, unless the PulseAudio
// protocol is forced (TESSALY_AUDIO_ROAD=pulse, as the benchmark does).
bool graph_road() {
    const char* r = getenv("TESSALY_AUDIO_ROAD");
    return is_pipewire() && !(r && std::string(r) == "pulse");
}

// The guard's own connection to the graph, as the daemon lists it.
bool guard_connected() {
    return sh("pw-dump 2>/dev/null | grep -c '\"application.name\": \"Tessaly guard\"'") != "0\n";
}

// Our virtual sink as the road makes it: a null-sink module on the
// PulseAudio road, the program's own node (no module at all) in the graph.
bool our_sink_up() { return has_sink("tessaly") && tessaly_modules().size() == (graph_road() ? 0u : 1u); }
bool our_sink_gone() { return !has_sink("tessaly") && tessaly_modules().empty(); }
// The log lines of the sink's coming and going on this road.
std::string sink_made_log() { return graph_road() ? "Virtual sink created (own node" : "Virtual sink loaded (module "; }
std::string sink_removed_log() { return graph_road() ? "Virtual sink removed (own node)" : "Virtual sink removed (module "; }

int sinks_named_like_ours() {
    int n = 0;
    for (const SinkRow& s : sinks())
        if (s.name.rfind("tessaly", 0) == 0) ++n;
    return n;
}

// The level of f at `source` once the sound has arrived and settled.
double settled_level(const std::string& source, double f) {
    eventually([&] { return level_db(record(source, 0.2, 0.05), f) > -60; }, 5000);
    return settled_level_db(source, f);
}

class Server : public ::testing::Test {
protected:
    void SetUp() override { reset_server(); }
    void TearDown() override { reset_server(); }

    // A fresh engine: wishes first, then start, as the program does.
    std::unique_ptr<Probe> engine(bool active, bool takeover, const std::vector<std::string>& wishes = {},
                                  std::vector<std::string> args = {}) {
        auto p = std::make_unique<Probe>(args);
        for (const std::string& w : wishes) p->cmd(w);
        p->cmd(std::string("active ") + (active ? "1" : "0"));
        EXPECT_EQ(p->cmd(std::string("start ") + (takeover ? "1" : "0")),
                  std::vector<std::string>{"started"});
        return p;
    }
};

TEST_F(Server, ActiveTakesOverTheDefaultAndTheStreamsAndGivesThemBack) {
    const uint32_t velora = load_null_sink("velora", "Old");
    const uint32_t marrow = load_null_sink("marrowfx", "Sibling");
    Tone tone({kF1k}, 0.1, "speaker");
    ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "speaker"; }, 3000));

    auto p = engine(true, true);
    ASSERT_TRUE(p->wait_status({{"state", "1"}, {"processing", "1"}}));

    ASSERT_TRUE(eventually(our_sink_up, 3000));
    const std::vector<uint32_t> mods = tessaly_modules();
    for (const ModuleRow& m : modules()) {
        if (!mods.empty() && m.index == mods[0]) {
            EXPECT_EQ(m.args, kModuleArgs);
        }
    }
    EXPECT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 3000));
    EXPECT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));

    std::map<std::string, std::string> s = p->status();
    EXPECT_EQ(s["output"], "speaker");
    EXPECT_EQ(s["desc"], "Speaker");
    EXPECT_EQ(s["follow"], "speaker");
    EXPECT_EQ(s["missing"], "0");
    EXPECT_EQ(s["select"], "0");
    EXPECT_EQ(s["muted"], "0");
    EXPECT_EQ(p->cmd("devices"),
              (std::vector<std::string>{"speaker\tSpeaker", "headphones\tHeadphones"}));

    // A flat curve: the tone reaches the device unchanged.
    EXPECT_NEAR(settled_level("speaker.monitor", kF1k), kToneDb, 0.5);

    EXPECT_EQ(p->count_log("Sound server connected: "), 1);
    EXPECT_EQ(p->count_log(graph_road() ? "Sound road: inside PipeWire's graph"
                                        : "Sound road: over the PulseAudio protocol"), 1);
    if (graph_road())
        EXPECT_EQ(p->count_log(sink_made_log()), 1);
    else
        EXPECT_EQ(p->count_log("Virtual sink loaded (module " + std::to_string(mods[0]) + ")"), 1);
    EXPECT_GE(p->count_log("INFO  Audio: Sound server: "), 1);
    EXPECT_GE(p->count_log("INFO  Audio: Output tessaly [default]: Tessaly, "), 1);
    EXPECT_GE(p->count_log("INFO  Audio: Output speaker: Speaker, "), 1);

    EXPECT_EQ(p->cmd("stop").size(), 1u);
    EXPECT_EQ(default_sink(), "speaker");
    EXPECT_TRUE(eventually(our_sink_gone, 3000));
    EXPECT_TRUE(eventually([&] { return sink_of(tone.pid()) == "speaker"; }, 3000));
    if (graph_road())
        EXPECT_EQ(p->count_log(sink_removed_log()), 1);
    else
        EXPECT_EQ(p->count_log("Virtual sink removed (module " + std::to_string(mods[0]) + ")"), 1);
    unload_module(velora);
    unload_module(marrow);
}

TEST_F(Server, TheEqualiserShapesWhatReachesTheDevice) {
    const std::vector<double> freqs = {bin_freq(11), bin_freq(43), bin_freq(171), bin_freq(683),
                                       bin_freq(1707)};
    const double amp = 0.03;
    std::vector<double> ref;
    {
        // Straight to the device, read until two whole half seconds in a
        // row agree (the player's start takes a moment to be heard fully).
        Tone direct(freqs, amp, "speaker");
        std::vector<double> last;
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::vector<float> rec = record("speaker.monitor", 0.5, attempt == 0 ? 0.25 : 0.05);
            if (has_dropout(rec)) continue;
            std::vector<double> now;
            for (double f : freqs) now.push_back(level_db(rec, f));
            bool agree = last.size() == now.size();
            for (size_t i = 0; agree && i < now.size(); ++i) agree = std::fabs(now[i] - last[i]) < 0.1;
            ref = now;
            if (agree) break;
            last = now;
        }
    }
    ASSERT_EQ(ref.size(), freqs.size()) << "no whole recording of the tones straight to the device";
    for (double r : ref) ASSERT_NEAR(r, 20 * std::log10(amp / std::sqrt(2.0)), 0.3);

    eq::Curve a;
    const float ga[10] = {6, -4, 0, 3, -6, 8, 0, -3, 5, 2};
    for (int i = 0; i < 10; ++i) a.band[i] = ga[i];
    a.preamp = -2;
    eq::Curve b;
    const float gb[10] = {-6, 5, 2, -3, 4, -8, 3, 6, -5, 0};
    for (int i = 0; i < 10; ++i) b.band[i] = gb[i];
    b.preamp = 1;
    auto curve_cmd = [](const eq::Curve& c) {
        std::string s = "curve";
        for (float g : c.band) s += " " + std::to_string(g);
        return s + " " + std::to_string(c.preamp);
    };

    auto p = engine(true, true, {curve_cmd(a)});
    ASSERT_TRUE(p->wait_status({{"state", "1"}, {"processing", "1"}}));
    Tone tone(freqs, amp);
    ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));

    // Whether levels relative to the reference follow curve c at every frequency.
    auto follows = [&](const eq::Curve& c, const std::vector<double>& got) {
        for (size_t i = 0; i < freqs.size(); ++i)
            if (std::fabs(got[i] - eq::response_db(c, 48000, (float)freqs[i])) > 0.5) return false;
        return true;
    };
    auto check = [&](const eq::Curve& c, const char* what, int attempts) {
        bool ok = false;
        std::vector<double> got;
        for (int attempt = 0; attempt < attempts && !ok; ++attempt) {
            const std::vector<float> rec = record("speaker.monitor", 0.5, 0.1);
            got.clear();
            for (size_t i = 0; i < freqs.size(); ++i) got.push_back(level_db(rec, freqs[i]) - ref[i]);
            ok = !has_dropout(rec) && follows(c, got);
        }
        for (size_t i = 0; i < freqs.size(); ++i)
            EXPECT_NEAR(got[i], eq::response_db(c, 48000, (float)freqs[i]), 0.5)
                << what << " at " << freqs[i] << " Hz";
    };
    usleep(300000);
    check(a, "curve a", 5);

    // The tap carries the processed sound. It shows what the recording
    // delivered, drop-outs of the tone's own stream included: a few tries.
    std::string tapcmd = "tap";
    for (double f : freqs) tapcmd += " " + std::to_string(f);
    std::string okf, serial, rate;
    std::vector<double> tapped;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt) usleep(200000);
        const std::vector<std::string> t = p->cmd(tapcmd);
        ASSERT_EQ(t.size(), 1u);
        std::istringstream in(t[0]);
        in >> okf >> serial >> rate;
        tapped.clear();
        for (size_t i = 0; i < freqs.size(); ++i) {
            std::string lr;
            in >> lr;
            tapped.push_back(atof(lr.c_str()) - ref[i]);
        }
        if (follows(a, tapped)) break;
    }
    EXPECT_EQ(okf, "ok=1");
    EXPECT_EQ(rate, "rate=48000");
    for (size_t i = 0; i < freqs.size(); ++i)
        EXPECT_NEAR(tapped[i], eq::response_db(a, 48000, (float)freqs[i]), 0.5) << "tap at " << freqs[i];

    // So do the peaks: the largest sample since the last call.
    p->cmd("peaks");
    usleep(300000);
    const std::vector<std::string> pk = p->cmd("peaks");
    ASSERT_EQ(pk.size(), 1u);
    const double pl = atof(pk[0].c_str());
    const double monitor_peak = peak(record("speaker.monitor", 0.3, 0));
    EXPECT_NEAR(20 * std::log10(pl), 20 * std::log10(monitor_peak), 0.5);

    // A new curve takes over within a few chunks: the first window, 100 ms
    // after the change, already has its shape (levels relative to the 1 kHz
    // component, so that a drop-out under load cannot fake or hide it).
    p->cmd(curve_cmd(b));
    {
        const std::vector<float> rec = record("speaker.monitor", 0.5, 0.1);
        const double ref_got = level_db(rec, freqs[2]) - ref[2];
        const double ref_want = eq::response_db(b, 48000, (float)freqs[2]);
        for (size_t i = 0; i < freqs.size(); ++i)
            EXPECT_NEAR(level_db(rec, freqs[i]) - ref[i] - ref_got,
                        eq::response_db(b, 48000, (float)freqs[i]) - ref_want, 0.5)
                << "shape of curve b at " << freqs[i] << " Hz";
    }
    check(b, "curve b", 3);
}

// The frames each of our streams asks PipeWire's graph for (its
// node.latency), record streams first.
std::vector<long> our_node_latencies() {
    std::vector<long> out;
    for (const char* kind : {"source-outputs", "sink-inputs"}) {
        bool ours = false;
        std::istringstream in(sh(std::string("pactl list ") + kind + " 2>/dev/null"));
        for (std::string raw; std::getline(in, raw);) {
            if (raw.find(" #") != std::string::npos && raw[0] != '\t') ours = false;
            if (raw.find("application.name = \"Tessaly\"") != std::string::npos) ours = true;
            const size_t at = raw.find("node.latency = \"");
            if (ours && at != std::string::npos) out.push_back(atol(raw.c_str() + at + 16));
        }
    }
    return out;
}

TEST_F(Server, OnPipeWireTheGraphKeepsItsQuantum) {
    if (!is_pipewire()) GTEST_SKIP() << "PipeWire only";
    // The graph runs at the smallest quantum any node asks for; its own
    // default here is 1024 frames. Our streams must not ask for less.
    Tone tone({kF1k}, 0.1);
    auto p = engine(true, true);
    ASSERT_TRUE(p->wait_status({{"processing", "1"}}));
    std::vector<long> lat;
    if (graph_road()) {
        // In the graph our nodes ask for no quantum at all.
        ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));
        EXPECT_TRUE(our_node_latencies().empty());
    } else {
        ASSERT_TRUE(eventually([&] { return (lat = our_node_latencies()).size() == 2; }, 3000));
        EXPECT_GE(lat[0], 1024) << "record";
        EXPECT_GE(lat[1], 1024) << "playback";
    }
    // And the sound still passes at its level.
    EXPECT_NEAR(settled_level("speaker.monitor", kF1k), kToneDb, 0.5);
}

// The shortest queue a chunk found since the last look, as the engine reads
// it before writing each one (µs; 0: none read yet).
long queue_low_us(Probe& p) {
    const std::vector<std::string> l = p.cmd("queue");
    return l.size() == 1 ? atol(l[0].c_str()) : 0;
}

TEST_F(Server, OnPulseAudioThePlaybackQueueComesDownToWhatTheDeviceNeeds) {
    if (is_pipewire()) GTEST_SKIP() << "PulseAudio only: PipeWire's queue is left as it is";
    // The device takes 10 ms at once and the queue keeps 4 ms above that at
    // its shortest, the moment a chunk arrives, late chunks' dips included
    // (on a busy machine it settles longer by as much as they take). The
    // pre-buffer starts it 20 to 30 ms long.
    //
    // Read where the engine reads it, as each chunk arrives: the server's
    // listing of the stream falls anywhere between two chunks, so it misses
    // most of the dips, and while a chunk is still on its way to the server
    // it shows the queue a chunk short.
    Tone tone({kF1k}, 0.1);
    auto p = engine(true, true);
    ASSERT_TRUE(p->wait_status({{"processing", "1"}}));
    EXPECT_NEAR(settled_level("speaker.monitor", kF1k), kToneDb, 0.5);
    // The start-up excess goes within the first seconds: the chunks of half
    // a second find the queue shorter than the pre-buffer leaves it, tenth
    // after tenth (late chunks find it short now and then, whatever its
    // length).
    long low = 0;
    int short_tenths = 0;
    EXPECT_TRUE(eventually([&] {
        const long q = queue_low_us(*p);
        if (q <= 0) return false;  // no chunk since the last look
        low = q;
        short_tenths = q < 18500 ? short_tenths + 1 : 0;
        return short_tenths == 5;
    }, 12000, 100)) << "the last tenth's shortest queue " << low << " us";
    // From then on not shorter than the device's block. A chunk later than
    // any before may find it so once, before the queue keeps room for such
    // a one (no margin foresees the first); one that runs short is found so
    // again and again.
    long shortest = LONG_MAX;
    int short_of_block = 0;
    for (int i = 0; i < 30; ++i) {
        usleep(100000);
        const long q = queue_low_us(*p);
        if (q <= 0) continue;
        shortest = std::min(shortest, q);
        short_of_block += q <= 10000;
    }
    EXPECT_LE(short_of_block, 1) << "shortest queue " << shortest << " us";
    // And the sound goes on at its level, without a single underrun (the
    // engine's total at the end is only logged when there was one).
    EXPECT_NEAR(settled_level("speaker.monitor", kF1k), kToneDb, 0.5);
    p->cmd("stop");
    EXPECT_EQ(p->count_log("Audio path total:"), 0);
}

TEST_F(Server, BypassRemovesTheSinkAndShowsTheDevice) {
    Tone tone({kF1k}, 0.1, "speaker");
    auto p = engine(true, true);
    ASSERT_TRUE(p->wait_status({{"state", "1"}, {"processing", "1"}}));
    ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));

    p->cmd("active 0");
    ASSERT_TRUE(p->wait_status({{"state", "1"}, {"processing", "0"}, {"output", "speaker"}}));
    EXPECT_TRUE(eventually(our_sink_gone, 3000));
    EXPECT_EQ(default_sink(), "speaker");
    EXPECT_TRUE(eventually([&] { return sink_of(tone.pid()) == "speaker"; }, 3000));
    EXPECT_EQ(p->count_log(sink_removed_log()), 1);

    // The spectrum now shows the device's own monitor.
    const std::string tapcmd = "tap " + std::to_string(kF1k);
    double l = -300;
    eventually([&] {
        const std::vector<std::string> t = p->cmd(tapcmd);
        if (t.size() != 1) return false;
        l = atof(t[0].substr(t[0].rfind(' ') + 1).c_str());
        return std::fabs(l - kToneDb) < 0.5;
    }, 3000);
    EXPECT_NEAR(l, kToneDb, 0.5);
    const std::vector<std::string> pk = p->cmd("peaks");
    ASSERT_EQ(pk.size(), 1u);
    EXPECT_NEAR(atof(pk[0].c_str()), 0.1, 0.01);

    // Nobody looking (no window): nothing is recorded, and the tap stands
    // still; it resumes when someone looks again.
    EXPECT_EQ(recordings_of("Tessaly"), 1);
    p->cmd("spectrum 0");
    EXPECT_TRUE(eventually([] { return recordings_of("Tessaly") == 0; }, 3000));
    p->cmd("spectrum 1");
    EXPECT_TRUE(eventually([] { return recordings_of("Tessaly") == 1; }, 3000));
    EXPECT_TRUE(eventually([&] {
        const std::vector<std::string> t = p->cmd(tapcmd);
        return t.size() == 1 && std::fabs(atof(t[0].substr(t[0].rfind(' ') + 1).c_str()) - kToneDb) < 0.5;
    }, 3000));

    // Active without a window: the sound is equalised as ever, the tap is
    // not fed.
    p->cmd("spectrum 0");
    p->cmd("active 1");
    ASSERT_TRUE(p->wait_status({{"processing", "1"}}));
    EXPECT_NEAR(settled_level("speaker.monitor", kF1k), kToneDb, 0.5);
    const std::string serial0 = p->cmd("tap " + std::to_string(kF1k)).at(0);
    usleep(300000);
    EXPECT_EQ(p->cmd("tap " + std::to_string(kF1k)).at(0), serial0);
    p->cmd("spectrum 1");

    // And back.
    p->cmd("active 1");
    ASSERT_TRUE(p->wait_status({{"processing", "1"}}));
    EXPECT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));
    EXPECT_EQ(default_sink(), "tessaly");
}

TEST_F(Server, AChosenOutputIsUsedWhilePresent) {
    uint32_t dac = load_null_sink("usbdac", "USB DAC");
    ASSERT_NE(dac, 0xffffffffu);
    auto p = engine(true, true, {"output usbdac"});
    ASSERT_TRUE(p->wait_status({{"processing", "1"}, {"output", "usbdac"}, {"desc", "USB DAC"},
                                {"missing", "0"}, {"follow", "speaker"}}));
    Tone tone({kF1k}, 0.1);
    EXPECT_NEAR(settled_level("usbdac.monitor", kF1k), kToneDb, 0.5);
    EXPECT_LT(level_db(record("speaker.monitor", 0.2), kF1k), -80);

    unload_module(dac);
    ASSERT_TRUE(p->wait_status({{"processing", "1"}, {"output", "speaker"}, {"missing", "1"}}));
    EXPECT_NEAR(settled_level("speaker.monitor", kF1k), kToneDb, 0.5);

    dac = load_null_sink("usbdac", "USB DAC");
    ASSERT_TRUE(p->wait_status({{"processing", "1"}, {"output", "usbdac"}, {"missing", "0"}}));
    EXPECT_NEAR(settled_level("usbdac.monitor", kF1k), kToneDb, 0.5);
    p->cmd("stop");
    unload_module(dac);
}

TEST_F(Server, ReservedOutputsCountAsMissing) {
    const uint32_t velora = load_null_sink("velora", "Old");
    auto p = engine(true, true, {"output velora"});
    EXPECT_TRUE(p->wait_status({{"processing", "1"}, {"output", "speaker"}, {"missing", "1"}}));
    p->cmd("output nosuchdevice");
    EXPECT_TRUE(p->wait_status({{"processing", "1"}, {"output", "speaker"}, {"missing", "1"}}));
    p->cmd("output headphones");
    EXPECT_TRUE(p->wait_status({{"processing", "1"}, {"output", "headphones"}, {"missing", "0"}}));
    p->cmd("stop");
    unload_module(velora);
}

TEST_F(Server, WithoutTakeoverNothingElseIsTouchedAndTheDefaultIsFollowed) {
    Tone tone({kF1k}, 0.1, "speaker");
    ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "speaker"; }, 3000));
    auto p = engine(true, false);
    ASSERT_TRUE(p->wait_status({{"state", "1"}, {"processing", "1"}, {"output", "speaker"}, {"select", "0"}}));
    EXPECT_TRUE(eventually(our_sink_up, 3000));
    usleep(300000);
    EXPECT_EQ(default_sink(), "speaker");
    EXPECT_EQ(sink_of(tone.pid()), "speaker");

    sh("pactl set-default-sink headphones");
    EXPECT_TRUE(p->wait_status({{"processing", "1"}, {"follow", "headphones"}, {"output", "headphones"}}));

    p->cmd("stop");
    EXPECT_TRUE(eventually(our_sink_gone, 3000));
    EXPECT_EQ(default_sink(), "headphones");
}

TEST_F(Server, MuteIsShownAtOnceAndUnmuteClearsBothSinks) {
    auto p = engine(true, true);
    ASSERT_TRUE(p->wait_status({{"processing", "1"}}));
    const std::vector<std::string> r = p->cmd("mute 1");
    EXPECT_TRUE(p->status_is("muted", "1"));
    EXPECT_TRUE(eventually([] { return sink_muted("speaker"); }, 3000));
    EXPECT_TRUE(p->wait_status({{"muted", "1"}}));

    sh("pactl set-sink-mute tessaly 1");
    p->cmd("mute 0");
    EXPECT_TRUE(p->status_is("muted", "0"));
    EXPECT_TRUE(eventually([] { return !sink_muted("speaker") && !sink_muted("tessaly"); }, 3000));
    EXPECT_TRUE(p->wait_status({{"muted", "0"}}));
    EXPECT_EQ(p->count_log("INFO  Muted"), 1);
    EXPECT_EQ(p->count_log("INFO  Unmuted"), 1);

    // Muting the virtual sink elsewhere shows as muted while processing.
    sh("pactl set-sink-mute tessaly 1");
    EXPECT_TRUE(p->wait_status({{"muted", "1"}}));
}

TEST_F(Server, ASinkLeftByAnEarlierRunIsAdoptedNotLoadedAgain) {
    sh(std::string("pactl load-module module-null-sink \"") + kModuleArgs + "\"");
    ASSERT_TRUE(eventually([] { return has_sink("tessaly"); }, 3000));
    const std::vector<uint32_t> before = tessaly_modules();
    ASSERT_EQ(before.size(), 1u);

    auto p = engine(true, true);
    ASSERT_TRUE(p->wait_status({{"processing", "1"}}));
    if (graph_road()) {
        // In the graph the sink is our own node: the null sink left by a
        // run on the other road makes room for it instead of standing
        // beside it under the same name.
        EXPECT_TRUE(eventually(our_sink_up, 3000));
        EXPECT_EQ(sinks_named_like_ours(), 1);
        EXPECT_EQ(p->count_log("Virtual sink of an earlier run removed (module " + std::to_string(before[0]) + ")"),
                  1);
        EXPECT_EQ(p->count_log(sink_made_log()), 1);
    } else {
        EXPECT_EQ(tessaly_modules(), before);
        EXPECT_EQ(sinks_named_like_ours(), 1);
        EXPECT_EQ(p->count_log("Virtual sink taken over from the last run"), 1);
        EXPECT_EQ(p->count_log("Virtual sink loaded"), 0);
    }

    p->cmd("stop");
    EXPECT_TRUE(eventually(our_sink_gone, 3000));
    EXPECT_EQ(default_sink(), "speaker");
}

TEST_F(Server, ASecondCopyStaysPassiveAndTakesOverWhenTheFirstQuits) {
    auto first = engine(true, true);
    ASSERT_TRUE(first->wait_status({{"processing", "1"}}));
    auto second = engine(true, true);
    ASSERT_TRUE(second->wait_status({{"state", "3"}, {"processing", "0"}}));
    EXPECT_EQ(sinks_named_like_ours(), 1);
    EXPECT_EQ(second->count_log("Another installation is running - this one stays passive"), 1);
    EXPECT_TRUE(first->status_is("processing", "1"));

    first->cmd("stop");
    EXPECT_TRUE(second->wait_status({{"state", "1"}, {"processing", "1"}}, 6000));
    EXPECT_EQ(sinks_named_like_ours(), 1);
    EXPECT_EQ(second->count_log("Another installation is running"), 1);
    EXPECT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 3000));
}

TEST_F(Server, TheSiblingProductsSinkIsLeftAloneButTheOldReleasesIsTakenOver) {
    {
        const uint32_t m = load_null_sink("marrowfx", "Sibling");
        sh("pactl set-default-sink marrowfx");
        Tone tone({kF1k}, 0.1, "marrowfx");
        ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "marrowfx"; }, 3000));
        auto p = engine(true, true);
        ASSERT_TRUE(p->wait_status({{"processing", "1"}, {"select", "0"}, {"output", "speaker"}}));
        usleep(300000);
        EXPECT_EQ(default_sink(), "marrowfx");
        EXPECT_EQ(sink_of(tone.pid()), "marrowfx");
        for (const std::string& d : p->cmd("devices")) EXPECT_EQ(d.find("marrowfx"), std::string::npos);
        p->cmd("stop");
        tone.stop();
        unload_module(m);
    }
    reset_server();
    {
        const uint32_t m = load_null_sink("velora", "Old");
        sh("pactl set-default-sink velora");
        Tone tone({kF1k}, 0.1, "velora");
        ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "velora"; }, 3000));
        auto p = engine(true, true);
        ASSERT_TRUE(p->wait_status({{"processing", "1"}, {"select", "0"}, {"output", "speaker"}}));
        EXPECT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 3000));
        EXPECT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));
        p->cmd("stop");
        tone.stop();
        unload_module(m);
    }
}

TEST_F(Server, LosingTheServerIsSurvivedAndEverythingIsRebuilt) {
    auto p = engine(true, true);
    ASSERT_TRUE(p->wait_status({{"processing", "1"}}));

    server_ctl("down");
    ASSERT_TRUE(p->wait_status({{"state", "2"}, {"processing", "0"}}));
    usleep(500000);  // several retries
    server_ctl("up");
    ASSERT_TRUE(p->wait_status({{"state", "1"}, {"processing", "1"}}, 15000));
    EXPECT_EQ(p->count_log("WARN  No sound server reachable"), 1);
    EXPECT_EQ(p->count_log("Sound server connected: "), 2);
    EXPECT_TRUE(eventually(our_sink_up, 3000));
    EXPECT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 3000));

    Tone tone({kF1k}, 0.1);
    EXPECT_NEAR(settled_level("speaker.monitor", kF1k), kToneDb, 0.5);
}

// The default goes back to the device the program played to, also when that
// is not the one the server would fall back to by itself (in the graph our
// node dies with us and the server picks its own fallback first).
TEST_F(Server, TheGuardRestoresTheDesktopWhenTheProgramIsKilled) {
    for (const char* device : {"speaker", "headphones"}) {
        SCOPED_TRACE(device);
        Tone tone({kF1k}, 0.1, "speaker");
        auto p = engine(true, true, {std::string("output ") + device});
        ASSERT_TRUE(p->wait_status({{"processing", "1"}, {"output", device}}));
        ASSERT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 3000));
        ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));

        p->kill(SIGKILL);
        ASSERT_TRUE(p->wait_exit(2000));
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(eventually([&] { return tessaly_modules().empty() && default_sink() == device; }, 2000));
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(s, 2.0);
        // The server moves the orphaned stream to the restored default.
        EXPECT_TRUE(eventually([&] { return sink_of(tone.pid()) == device; }, 3000));
        EXPECT_NEAR(settled_level(std::string(device) + ".monitor", kF1k), kToneDb, 0.5);
        tone.stop();
        reset_server();
    }
}

// The kernel closes a killed program's files only after tearing down its
// memory, tens of milliseconds for a windowed program, while the player's
// stream plays into our dead sink node. The guard hears of the death sooner
// and ends our connection to the graph itself: here the files stay open in
// a copy for as long as the test likes, and the node must go all the same.
TEST_F(Server, InTheGraphTheGuardEndsTheDeadProgramsConnectionBeforeItsFilesClose) {
    if (!graph_road()) GTEST_SKIP() << "the graph's road only";
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after a server restart" : "first connection");
        // Before the program, on a device: moved onto ours. After a restart
        // (the first player went with the server), a new one on the default.
        auto tone = std::make_unique<Tone>(std::vector<double>{kF1k}, 0.1, "speaker");
        auto p = engine(true, true, {"output headphones"});
        ASSERT_TRUE(p->wait_status({{"processing", "1"}, {"output", "headphones"}}));
        if (restart) {
            server_ctl("down");
            ASSERT_TRUE(p->wait_status({{"state", "2"}, {"processing", "0"}}));
            tone.reset();
            server_ctl("up");
            ASSERT_TRUE(p->wait_status({{"state", "1"}, {"processing", "1"}}, 15000));
            ASSERT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 3000));
            tone = std::make_unique<Tone>(std::vector<double>{kF1k}, 0.1);
        }
        ASSERT_TRUE(eventually([&] { return sink_of(tone->pid()) == "tessaly"; }, 3000));
        ASSERT_TRUE(eventually(guard_connected, 5000));
        const std::vector<std::string> held = p->cmd("hold_files");
        ASSERT_EQ(held.size(), 1u);
        const pid_t holder = (pid_t)atol(held[0].c_str());
        ASSERT_GT(holder, 0);

        p->kill(SIGKILL);
        ASSERT_TRUE(p->wait_exit(2000));
        EXPECT_TRUE(eventually([] { return !has_sink("tessaly"); }, 3000));
        // The server's own fallback, as after any kill; the default waits
        // for the pipe's end, which the holder keeps open too.
        EXPECT_TRUE(eventually([&] { return sink_of(tone->pid()) == "speaker"; }, 3000));
        EXPECT_NEAR(settled_level("speaker.monitor", kF1k), kToneDb, 0.5);

        kill(holder, SIGKILL);  // no longer ours to reap: the probe was its parent
        EXPECT_TRUE(eventually([] { return default_sink() == "headphones"; }, 3000));
        EXPECT_TRUE(eventually([&] { return sink_of(tone->pid()) == "headphones"; }, 3000));
        tone.reset();
        reset_server();
    }
}

// The guard's own connection to the graph exists only while it may be
// needed: in bypass it is gone, and it comes back with the sink.
TEST_F(Server, InTheGraphTheGuardIsConnectedOnlyWhileTheSinkIsOurs) {
    if (!graph_road()) GTEST_SKIP() << "the graph's road only";
    auto p = engine(true, true);
    ASSERT_TRUE(p->wait_status({{"processing", "1"}}));
    EXPECT_TRUE(eventually(guard_connected, 5000));
    p->cmd("active 0");
    ASSERT_TRUE(p->wait_status({{"processing", "0"}}));
    EXPECT_TRUE(eventually([&] { return !guard_connected(); }, 5000));
    p->cmd("active 1");
    ASSERT_TRUE(p->wait_status({{"processing", "1"}}));
    EXPECT_TRUE(eventually(guard_connected, 5000));
}

TEST_F(Server, TheGuardLeavesTheServerAloneAfterANormalStopOrInBypass) {
    // After a normal stop the guard must not act on a sink that is not ours
    // to remove any more: here one loaded by hand after the engine quit.
    {
        auto p = engine(true, true);
        ASSERT_TRUE(p->wait_status({{"processing", "1"}}));
        p->cmd("stop");
        ASSERT_TRUE(tessaly_modules().empty());
        sh(std::string("pactl load-module module-null-sink \"") + kModuleArgs + "\"");
        ASSERT_TRUE(eventually([] { return has_sink("tessaly"); }, 3000));
        sh("pactl set-default-sink tessaly");
        p->cmd("guard_stop");
        p->cmd("exit");
        ASSERT_TRUE(p->wait_exit(5000));
        usleep(800000);
        EXPECT_EQ(tessaly_modules().size(), 1u);
        EXPECT_EQ(default_sink(), "tessaly");
    }
    reset_server();
    // Killed in bypass: nothing was armed, nothing is done.
    {
        auto p = engine(false, true);
        ASSERT_TRUE(p->wait_status({{"state", "1"}, {"output", "speaker"}}));
        // Freeze the program (not its guard), or its own bypass pass would
        // remove the sink loaded here.
        p->kill(SIGSTOP);
        sh(std::string("pactl load-module module-null-sink \"") + kModuleArgs + "\"");
        ASSERT_TRUE(eventually([] { return has_sink("tessaly"); }, 3000));
        sh("pactl set-default-sink tessaly");
        p->kill(SIGKILL);
        ASSERT_TRUE(p->wait_exit(2000));
        usleep(800000);
        EXPECT_EQ(tessaly_modules().size(), 1u);
        EXPECT_EQ(default_sink(), "tessaly");
    }
}

TEST_F(Server, RescueGivesTheDefaultBackOnlyWhenItIsOursAndUnloadsTheSink) {
    Probe p({"--no-guard"});
    // Nothing to undo: nothing changes, and that is a success.
    EXPECT_EQ(p.cmd("rescue headphones"), std::vector<std::string>{"true"});
    EXPECT_EQ(default_sink(), "speaker");

    // The default is elsewhere: only the module goes.
    sh(std::string("pactl load-module module-null-sink \"") + kModuleArgs + "\"");
    ASSERT_TRUE(eventually([] { return has_sink("tessaly"); }, 3000));
    EXPECT_EQ(p.cmd("rescue headphones"), std::vector<std::string>{"true"});
    EXPECT_TRUE(eventually([] { return tessaly_modules().empty(); }, 3000));
    EXPECT_EQ(default_sink(), "speaker");

    // The default is ours: it goes to the armed device, then the module.
    sh(std::string("pactl load-module module-null-sink \"") + kModuleArgs + "\"");
    ASSERT_TRUE(eventually([] { return has_sink("tessaly"); }, 3000));
    sh("pactl set-default-sink tessaly");
    ASSERT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 3000));
    EXPECT_EQ(p.cmd("rescue headphones"), std::vector<std::string>{"true"});
    EXPECT_TRUE(eventually([] { return tessaly_modules().empty() && default_sink() == "headphones"; }, 3000));

    // No server: tried again until the patience runs out, then false.
    Probe lost({"--no-guard"}, {{"PULSE_SERVER", "unix:/nonexistent/tessaly-test-socket"}});
    const std::vector<std::string> r = lost.cmd("rescue_within 1500 speaker");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rfind("false ", 0), 0u) << r[0];
    EXPECT_GE(atol(r[0].c_str() + 6), 1200) << r[0];
}

// The rescue meets a server that does not answer (stopped here, as a hung
// server would be) for longer than the client library's own 30 s time-out:
// it waits it out on new connections instead of giving up with the first
// request that timed out.
TEST_F(Server, TheGuardWaitsOutAServerThatDoesNotAnswer) {
    auto p = engine(true, true);
    ASSERT_TRUE(p->wait_status({{"processing", "1"}}));
    ASSERT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 3000));
    const std::vector<pid_t> pids = server_pids();
    ASSERT_FALSE(pids.empty());
    for (pid_t s : pids) kill(s, SIGSTOP);
    p->kill(SIGKILL);
    ASSERT_TRUE(p->wait_exit(2000));
    sleep(35);
    for (pid_t s : pids) kill(s, SIGCONT);
    EXPECT_TRUE(eventually([] { return tessaly_modules().empty() && default_sink() == "speaker"; }, 15000));
}

// A copy of the program that is not the one running (a device listing, or a
// second copy kept passive) may look but never touch: the running copy keeps
// its sink, its default, its device and its streams when the other one ends.
TEST_F(Server, AnotherCopyBesideARunningOneTouchesNothingOfIt) {
    load_null_sink("headset", "Headset");
    Tone tone({kF1k}, 0.1, "speaker");
    ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "speaker"; }, 3000));
    auto first = engine(true, true);
    ASSERT_TRUE(first->wait_status({{"processing", "1"}, {"output", "speaker"}}));
    ASSERT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 3000));
    ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));
    ASSERT_TRUE(eventually(our_sink_up, 3000));
    const std::vector<uint32_t> ours = tessaly_modules();

    struct Case {
        const char* what;
        bool active, takeover;
    };
    for (const Case& c : {Case{"a device listing", false, false}, Case{"a passive copy", true, true}}) {
        SCOPED_TRACE(c.what);
        auto other = engine(c.active, c.takeover);
        ASSERT_TRUE(other->wait_status({{"state", "3"}, {"follow", "speaker"}}));
        EXPECT_EQ(other->cmd("devices"),
                  (std::vector<std::string>{"speaker\tSpeaker", "headphones\tHeadphones", "headset\tHeadset"}));
        other->cmd("stop");
        EXPECT_EQ(other->count_log("Virtual sink removed"), 0);
        other.reset();
        usleep(300000);
        EXPECT_EQ(tessaly_modules(), ours);
        EXPECT_TRUE(our_sink_up());
        EXPECT_EQ(default_sink(), "tessaly");
        EXPECT_EQ(sink_of(tone.pid()), "tessaly");
        EXPECT_TRUE(first->status_is("processing", "1"));
        EXPECT_TRUE(first->status_is("output", "speaker"));
    }
    EXPECT_NEAR(settled_level("speaker.monitor", kF1k), kToneDb, 0.5);
    EXPECT_EQ(first->count_log("Virtual sink removed"), 0);
}

// A sandbox that ignores default-sink changes puts the engine into restricted
// mode, but only when a live connection says so, and only for that
// connection: the server is killed while the takeover is being checked, and
// a new server is asked afresh.
TEST_F(Server, RestrictedModeIsDecidedOnALiveConnectionForThatConnectionOnly) {
    char tmpl[] = "/tmp/tsly-keep-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string keep = dir + "/keep", asked = dir + "/asked";
    const auto exists = [](const std::string& f) { return access(f.c_str(), F_OK) == 0; };
    const auto kill_server = [] {
        for (pid_t s : server_pids()) kill(s, SIGKILL);
        server_ctl("down");  // forgets the dead ones
    };
    sh("echo speaker > '" + keep + "'");
    Probe p({}, {{"LD_PRELOAD", TSLY_KEEP_DEFAULT_LIB}, {"TSLY_KEEP_DEFAULT", dir}});
    p.cmd("active 1");
    p.cmd("start 1");
    const char* const kRestricted = "Default device cannot be set here (restricted environment)";

    // Killed in the middle of the checks (they take about a second here).
    ASSERT_TRUE(eventually([&] { return exists(asked); }, 8000));
    usleep(200000);
    kill_server();
    ASSERT_TRUE(p.wait_status({{"state", "2"}}));
    sh("rm -f '" + keep + "'");
    server_ctl("up");
    EXPECT_TRUE(p.wait_status({{"state", "1"}, {"processing", "1"}, {"select", "0"}}, 15000));
    EXPECT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 3000));
    EXPECT_EQ(p.count_log(kRestricted), 0);

    // A live connection that ignores the change: restricted, the user picks.
    // (A pass on the way may see select=1 for a moment: a session manager
    // that restores the default it remembers, ours from the run before, a
    // moment before the refused request lands. The decision is the log line.)
    sh("echo speaker > '" + keep + "'");
    kill_server();
    server_ctl("up");
    EXPECT_TRUE(eventually([&] { return p.count_log(kRestricted) == 1; }, 15000));
    EXPECT_TRUE(p.wait_status({{"state", "1"}, {"processing", "1"}, {"select", "1"}}));
    EXPECT_EQ(p.count_log(kRestricted), 1);
    EXPECT_EQ(default_sink(), "speaker");

    // The next connection may take over again.
    sh("rm -f '" + keep + "'");
    kill_server();
    server_ctl("up");
    EXPECT_TRUE(p.wait_status({{"state", "1"}, {"processing", "1"}, {"select", "0"}}, 15000));
    EXPECT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 3000));
    EXPECT_EQ(p.count_log(kRestricted), 1);
    p.cmd("stop");
    EXPECT_EQ(default_sink(), "speaker");
    sh("rm -rf '" + dir + "'");
}

// PipeWire's pulse service keeps a view of the default per connection, and a
// long-lived one may go on showing the old default (its change event late)
// while the server already has ours. A stand-in holds the engine's view and
// event back well past the takeover's checks: the takeover is confirmed on a
// fresh connection, the streams are moved, the user is not asked to pick the
// sink, and at quit the default is given back.
TEST_F(Server, ALaggingViewOfTheDefaultIsNotTakenForARestrictedEnvironment) {
    Tone tone({kF1k}, 0.1, "speaker");
    ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "speaker"; }, 3000));
    Probe p({}, {{"LD_PRELOAD", TSLY_STALE_DEFAULT_LIB}, {"TSLY_STALE_DEFAULT_MS", "30000"}});
    p.cmd("active 1");
    p.cmd("start 1");
    EXPECT_TRUE(eventually([&] { return p.count_log("a new connection confirmed it") == 1; }, 10000));
    EXPECT_TRUE(p.wait_status({{"state", "1"}, {"processing", "1"}, {"select", "0"}}));
    EXPECT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));
    EXPECT_EQ(default_sink(), "tessaly");
    EXPECT_EQ(p.count_log("Default device cannot be set here"), 0);
    p.cmd("stop");
    EXPECT_EQ(default_sink(), "speaker");
    EXPECT_TRUE(eventually([&] { return sink_of(tone.pid()) == "speaker"; }, 3000));
}

// A server that has just started may restore the default it remembers over
// ours (PipeWire's session manager does, a moment after it comes up): one
// refused takeover is tried again, not taken for a restricted environment.
TEST_F(Server, ADefaultRestoredOverOursOnceIsTakenOverAgain) {
    char tmpl[] = "/tmp/tsly-keep-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    sh("echo speaker > '" + dir + "/once'");
    Probe p({}, {{"LD_PRELOAD", TSLY_KEEP_DEFAULT_LIB}, {"TSLY_KEEP_DEFAULT", dir}});
    p.cmd("active 1");
    p.cmd("start 1");
    EXPECT_TRUE(p.wait_status({{"state", "1"}, {"processing", "1"}, {"select", "0"}}, 8000));
    EXPECT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 3000));
    EXPECT_EQ(access((dir + "/asked").c_str(), F_OK), 0) << "the stand-in was never asked";
    EXPECT_EQ(p.count_log("Default device cannot be set here"), 0);
    p.cmd("stop");
    EXPECT_EQ(default_sink(), "speaker");
    sh("rm -rf '" + dir + "'");
}

TEST_F(Server, StopReturnsWithinTheBoundedWaitsWhenTheServerHangs) {
    auto p = engine(true, true);
    ASSERT_TRUE(p->wait_status({{"processing", "1"}}));
    const std::vector<pid_t> pids = server_pids();
    ASSERT_FALSE(pids.empty());
    for (pid_t s : pids) kill(s, SIGSTOP);
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<std::string> r = p->cmd("stop", 60000);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (pid_t q : pids) kill(q, SIGCONT);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rfind("stopped", 0), 0u);
    // The request in flight and the first one of the exit path are given up
    // after 5 s each; nothing else waits on a server that does not answer.
    EXPECT_LT(s, 15.0);
    EXPECT_GE(p->count_log("Sound server not answering - request dropped"), 1);
}

// A connection on which a request goes unanswered is given up (and with it
// everything it left pending on the server), not asked again and again; a
// new one takes over when the server answers again, and adopts the sink.
TEST_F(Server, AConnectionTheServerStoppedAnsweringIsGivenUpAndMadeAnew) {
    auto p = engine(true, true);
    ASSERT_TRUE(p->wait_status({{"processing", "1"}, {"output", "speaker"}}));
    ASSERT_TRUE(eventually(our_sink_up, 3000));
    const std::vector<uint32_t> ours = tessaly_modules();
    const std::vector<pid_t> pids = server_pids();
    ASSERT_FALSE(pids.empty());
    for (pid_t s : pids) kill(s, SIGSTOP);
    p->cmd("output headphones");  // a pass, whose first request goes unanswered
    const bool given_up = eventually([&] { return p->count_log("connection closed, connecting again") == 1; }, 15000);
    for (pid_t s : pids) kill(s, SIGCONT);
    ASSERT_TRUE(given_up);
    EXPECT_TRUE(p->wait_status({{"state", "1"}, {"processing", "1"}, {"output", "headphones"}}, 20000));
    EXPECT_EQ(tessaly_modules(), ours);
    // The module is adopted by the new connection; the graph's node is not
    // the control connection's and simply stays.
    if (graph_road())
        EXPECT_TRUE(eventually(our_sink_up, 3000));
    else
        EXPECT_EQ(p->count_log("Virtual sink taken over from the last run"), 1);
    EXPECT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 3000));
    p->cmd("stop");
    EXPECT_TRUE(eventually(our_sink_gone, 3000));
    EXPECT_EQ(default_sink(), "speaker");
}

TEST_F(Server, NoServerIsReportedWithOneWarning) {
    Probe p({}, {{"PULSE_SERVER", "unix:/nonexistent/tessaly-test-socket"}});
    p.cmd("active 1");
    p.cmd("start 1");
    ASSERT_TRUE(p.wait_status({{"state", "2"}, {"processing", "0"}}));
    usleep(500000);  // a few retries of 60 ms each
    EXPECT_EQ(p.count_log("No sound server reachable"), 1);
    EXPECT_EQ(p.count_log("Sound server connected"), 0);
    EXPECT_EQ(p.cmd("stop").size(), 1u);
}

}  // namespace
