// The engine's pieces that need no server: the tap and peak hand-over, the
// wishes before start, the device list and description lines, the guard's
// line reassembly and descriptors, the audio record of the crash module, the
// first look for the graph's road, and the drop-out detector of the
// integration tests.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pulse/def.h>
#include <pulse/proplist.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "crash/crash_handler.h"
#include "audio/detail.h"
#include "audio/guard.h"
#include "audio/native.h"
#include "level.h"
#include "store/logger.h"

using audio::detail::Snapshot;

namespace {

// ---- tap and peaks (one process-wide ring: these run in order) ----------------

TEST(AudioTap, NothingBeforeTheFirstChunkThenTheNewestSamplesInOrder) {
    float l[4] = {7, 7, 7, 7}, r[4] = {7, 7, 7, 7}, rate = 0;
    uint64_t serial = 99;
    EXPECT_FALSE(audio::tap(l, r, 4, &rate, &serial));
    EXPECT_EQ(serial, 0u);
    EXPECT_EQ(rate, 48000.0f);
    EXPECT_EQ(l[0], 7.0f);
    EXPECT_EQ(r[3], 7.0f);
    float pl = -1, pr = -1;
    audio::take_peaks(&pl, &pr);
    EXPECT_EQ(pl, 0.0f);
    EXPECT_EQ(pr, 0.0f);

    // 10000 frames: left = i, right = -i (scaled to stay below 1).
    std::vector<float> frames(2 * 10000);
    for (int i = 0; i < 10000; ++i) {
        frames[2 * i] = (float)i / 20000.0f;
        frames[2 * i + 1] = -(float)i / 40000.0f;
    }
    audio::detail::push_tap(frames.data(), 6000);
    audio::detail::push_tap(frames.data() + 2 * 6000, 4000);
    audio::detail::push_tap(frames.data(), 0);  // an empty chunk still counts

    std::vector<float> tl(10000, 5), tr(10000, 5);
    ASSERT_TRUE(audio::tap(tl.data(), tr.data(), 10000, nullptr, &serial));
    EXPECT_EQ(serial, 3u);
    for (int i = 0; i < 8192; ++i) {
        ASSERT_EQ(tl[i], (float)(10000 - 8192 + i) / 20000.0f) << i;
        ASSERT_EQ(tr[i], -(float)(10000 - 8192 + i) / 40000.0f) << i;
    }
    EXPECT_EQ(tl[8192], 5.0f);  // only 8192 written

    float small_l[3], small_r[3];
    ASSERT_TRUE(audio::tap(small_l, small_r, 3));
    EXPECT_EQ(small_l[0], 9997 / 20000.0f);
    EXPECT_EQ(small_l[2], 9999 / 20000.0f);
    EXPECT_TRUE(audio::tap(nullptr, nullptr, 0));  // asks only for the serial
}

TEST(AudioTap, PeaksRiseUntilTakenThenStartAgainFromZero) {
    float pl, pr;
    audio::take_peaks(&pl, &pr);  // whatever earlier tests left
    const float a[] = {0.25f, -0.5f, -0.75f, 0.1f};
    const float b[] = {0.5f, 0.2f};
    audio::detail::push_tap(a, 2);
    audio::detail::push_tap(b, 1);  // lower on the right: the peak stays
    audio::take_peaks(&pl, &pr);
    EXPECT_EQ(pl, 0.75f);
    EXPECT_EQ(pr, 0.5f);
    audio::take_peaks(&pl, &pr);
    EXPECT_EQ(pl, 0.0f);
    EXPECT_EQ(pr, 0.0f);
}

// ---- wishes before start ---------------------------------------------------------

TEST(AudioEngine, BeforeStartTheStatusIsConnectingAndMuteShowsAtOnce) {
    audio::Status s = audio::status();
    EXPECT_EQ(s.state, audio::State::connecting);
    EXPECT_FALSE(s.processing);
    EXPECT_TRUE(s.output.empty());
    EXPECT_TRUE(audio::devices().empty());

    audio::set_mute(true);
    EXPECT_TRUE(audio::status().muted);
    audio::set_mute(false);
    EXPECT_FALSE(audio::status().muted);

    EXPECT_EQ(audio::status().state, audio::State::connecting);

    audio::stop();  // nothing started: harmless, also twice
    audio::stop();
}

// ---- the playback queue's trim ---------------------------------------------------

TEST(AudioQueue, TheExcessIsWhatLiesMoreThanTwoMillisecondsAboveTheNeed) {
    struct Case {
        uint64_t min_us, need_us;
        uint32_t frames;
    } cases[] = {
        {20000, 15000, 240},      // 5 ms at 48 kHz
        {17100, 15000, 100},      // just past the 2 ms hysteresis
        {17000, 15000, 0},        // within it
        {12000, 15000, 0},        // shorter than needed: nothing to take
        {UINT64_MAX, 15000, 0},   // nothing measured yet
    };
    for (const Case& c : cases)
        EXPECT_EQ(audio::detail::queue_excess_frames(c.min_us, c.need_us), c.frames) << c.min_us;
}

// A 440 Hz sine with 5 ms cut out: the cut lands 0.2 periods further on, a
// jump a plain cut would make audible. Spliced, the start is the original,
// the rest the original `skip` frames later, and no step between samples is
// much larger than the sine's own (the fade's slope adds a little).
TEST(AudioQueue, ASpliceKeepsTheStartAndCrossfadesIntoTheLaterSound) {
    const size_t frames = 480, skip = 240, fade = audio::detail::kSpliceFadeFrames;
    auto sine = [](size_t i, size_t c) { return (float)std::sin(2 * M_PI * 440.0 * (double)i / 48000.0 + (double)c); };
    std::vector<float> x(frames * 2);
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < 2; ++c) x[2 * i + c] = sine(i, c);
    ASSERT_EQ(audio::detail::splice_out(x.data(), frames, skip), frames - skip);
    const float own_step = (float)(2 * M_PI * 440.0 / 48000.0);
    for (size_t c = 0; c < 2; ++c) {
        EXPECT_NEAR(x[c], sine(0, c), 0.02f);
        for (size_t i = fade; i < frames - skip; ++i) ASSERT_FLOAT_EQ(x[2 * i + c], sine(i + skip, c)) << i;
        for (size_t i = 0; i + 1 < frames - skip; ++i)
            ASSERT_LE(std::fabs(x[2 * (i + 1) + c] - x[2 * i + c]), own_step * 1.5f) << "channel " << c << " at " << i;
    }
    // A plain cut at the fade's end, for comparison: the step the splice avoids.
    EXPECT_GT(std::fabs(sine(fade + skip, 0) - sine(fade - 1, 0)), own_step * 10);
}

TEST(AudioQueue, AChunkTooShortForSkipAndFadeStaysWhole) {
    std::vector<float> x(2 * 300, 0.25f);
    EXPECT_EQ(audio::detail::splice_out(x.data(), 300, 240), 300u);
    EXPECT_EQ(audio::detail::splice_out(x.data(), 300, 0), 300u);
    for (float v : x) ASSERT_EQ(v, 0.25f);
}

TEST(AudioQueue, ADipBelowTheFloorIsMadeUpToTheNeed) {
    struct Case {
        uint64_t low_us, floor_us, need_us;
        uint32_t frames;
    } cases[] = {
        {10000, 11500, 13000, 144},  // 3 ms short: 144 frames at 48 kHz
        {11500, 11500, 13000, 0},    // at the floor: a dip the margin covers
        {12000, 11500, 13000, 0},    // above it
        {20000, 11500, 13000, 0},    // long enough
        {1000, 11500, 13000, 576},   // nearly empty: 12 ms
    };
    for (const Case& c : cases)
        EXPECT_EQ(audio::detail::queue_shortfall_frames(c.low_us, c.floor_us, c.need_us), c.frames) << c.low_us;
}

// Lengthened, a chunk is the original up to the fade, then the sound
// `extra` frames earlier to its end: the last `extra` frames twice, with no
// step between samples much larger than the sine's own.
TEST(AudioQueue, ALengthenedChunkRepeatsItsEndBehindACrossfade) {
    const size_t frames = 480, fade = audio::detail::kSpliceFadeFrames;
    auto sine = [](size_t i, size_t c) { return (float)std::sin(2 * M_PI * 440.0 * (double)i / 48000.0 + (double)c); };
    const float own_step = (float)(2 * M_PI * 440.0 / 48000.0);
    for (size_t extra : {size_t(40), size_t(240), frames - fade}) {
        std::vector<float> x((frames + extra) * 2, 0.0f);
        for (size_t i = 0; i < frames; ++i)
            for (size_t c = 0; c < 2; ++c) x[2 * i + c] = sine(i, c);
        ASSERT_EQ(audio::detail::splice_in(x.data(), frames, extra), frames + extra) << extra;
        const size_t at = frames - fade;
        for (size_t c = 0; c < 2; ++c) {
            for (size_t i = 0; i < at; ++i) ASSERT_FLOAT_EQ(x[2 * i + c], sine(i, c)) << extra << " at " << i;
            for (size_t i = at + fade; i < frames + extra; ++i)
                ASSERT_FLOAT_EQ(x[2 * i + c], sine(i - extra, c)) << extra << " at " << i;
            for (size_t i = 0; i + 1 < frames + extra; ++i)
                ASSERT_LE(std::fabs(x[2 * (i + 1) + c] - x[2 * i + c]), own_step * 1.5f) << extra << " at " << i;
        }
    }
}

TEST(AudioQueue, AChunkTooShortToLengthenStaysAsItIs) {
    std::vector<float> x(2 * 600, 0.25f);
    EXPECT_EQ(audio::detail::splice_in(x.data(), 300, 240), 300u);
    EXPECT_EQ(audio::detail::splice_in(x.data(), 300, 0), 300u);
    for (size_t i = 0; i < 600; ++i) ASSERT_EQ(x[i], 0.25f);
}

// ---- device list and description lines ------------------------------------------

Snapshot::Sink sink(const char* name, const char* desc) {
    Snapshot::Sink k;
    k.name = name;
    k.description = desc;
    return k;
}

// ---- the integration tests' drop-out detector ------------------------------------

// Sets (or, for nullptr, removes) environment variables for one scope.
class EnvScope {
public:
    explicit EnvScope(std::vector<std::pair<const char*, const char*>> vars) {
        for (const auto& [k, v] : vars) {
            const char* old = getenv(k);
            saved_.push_back({k, old ? std::string(old) : std::string(), old != nullptr});
            if (v)
                setenv(k, v, 1);
            else
                unsetenv(k);
        }
    }
    ~EnvScope() {
        for (const Saved& s : saved_) {
            if (s.had)
                setenv(s.key, s.value.c_str(), 1);
            else
                unsetenv(s.key);
        }
    }

private:
    struct Saved {
        const char* key;
        std::string value;
        bool had;
    };
    std::vector<Saved> saved_;
};

// Whether the graph's road is worth a connection: forced either way by the
// variable, else a socket where libpipewire would look for the daemon.
// The graph's clock at two blocks in a row: the cycles it ran without the
// sink node in between.
TEST(AudioRoad, CyclesTheGraphRanWithoutTheSinkAreCountedFromItsClock) {
    using audio::detail::native::cycles_missed;
    constexpr int64_t t = 1000000000;           // a cycle's start, ns
    constexpr int64_t q = 1024 * 1000000 / 48;  // 1024 frames at 48 kHz, ns
    struct Case {
        const char* what;
        int64_t prev_ns;
        uint32_t prev_frames, before_frames, rate;
        int64_t now_ns;
        bool prev_counted;
        uint64_t missed;
    };
    for (const Case& c : {
             Case{"the first block", 0, 0, 0, 48000, t, false, 0},
             Case{"the second block", t, 1024, 0, 48000, t + q, false, 0},
             Case{"the next cycle", t, 1024, 1024, 48000, t + q, false, 0},
             Case{"the next cycle, a little early", t, 1024, 1024, 48000, t + q * 9 / 10, false, 0},
             Case{"the next cycle, late", t, 1024, 1024, 48000, t + q * 14 / 10, false, 0},
             Case{"the same cycle again: the block before came a cycle late", t, 1024, 1024, 48000, t, false, 1},
             Case{"one cycle skipped", t, 1024, 1024, 48000, t + 2 * q, false, 1},
             Case{"the same cycle again after a skip: that late block counted already", t, 1024, 1024, 48000, t, true,
                  0},
             Case{"a skip right after one", t, 1024, 1024, 48000, t + 2 * q, true, 1},
             Case{"three cycles skipped", t, 1024, 1024, 48000, t + 4 * q, false, 3},
             // As the graph changes its quantum: the clock takes the new
             // length one cycle after the blocks do.
             Case{"the first block of a smaller quantum, in a cycle of the old length", t, 512, 1024, 48000, t + q,
                  false, 0},
             Case{"the next block of the smaller quantum", t, 512, 512, 48000, t + q / 2, false, 0},
             Case{"a cycle skipped as the quantum gets smaller", t, 512, 1024, 48000, t + 2 * q, false, 1},
             Case{"the first block of a larger quantum, in a cycle of the old length", t, 1024, 256, 48000, t + q / 4,
                  false, 0},
             Case{"after a small block, the next cycle", t, 256, 256, 48000, t + q / 4, false, 0},
             Case{"after a large block, the next cycle", t, 2048, 2048, 48000, t + 2 * q, false, 0},
             Case{"the graph stood still for a second", t, 1024, 1024, 48000, t + 1000000000, false, 0},
             Case{"a clock that went back (a new driver)", t, 1024, 1024, 48000, t - q, false, 0},
             Case{"at 44.1 kHz, one skipped", t, 1024, 1024, 44100, t + 2 * (int64_t)(1024 * 1e9 / 44100), false, 1},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cycles_missed(c.prev_ns, c.prev_frames, c.before_frames, c.rate, c.now_ns, c.prev_counted),
                  c.missed);
    }
}

TEST(AudioRoad, TheGraphIsTriedOnlyWhereAPipeWireSocketIsOrWhenForced) {
    char tmpl[] = "/tmp/tsly-road-XXXXXX";
    const std::string with = mkdtemp(tmpl);
    std::ofstream(with + "/pipewire-0") << "";
    std::ofstream(with + "/other-socket") << "";
    char tmpl2[] = "/tmp/tsly-road-XXXXXX";
    const std::string without = mkdtemp(tmpl2);
    const std::string absolute = with + "/other-socket";
    struct Case {
        const char* what;
        const char* road;
        const char* remote;
        const char* pw_dir;
        const char* xdg_dir;
        bool expect;
    };
    const Case cases[] = {
        {"socket in the runtime folder", nullptr, nullptr, nullptr, with.c_str(), true},
        {"no socket there", nullptr, nullptr, nullptr, without.c_str(), false},
        {"PipeWire's own folder wins", nullptr, nullptr, without.c_str(), with.c_str(), false},
        {"another remote name", nullptr, "other-socket", nullptr, with.c_str(), true},
        {"a remote that is not there", nullptr, "nothing-here", nullptr, with.c_str(), false},
        {"an absolute remote", nullptr, absolute.c_str(), nullptr, without.c_str(), true},
        {"forced off", "pulse", nullptr, nullptr, with.c_str(), false},
        {"forced on", "pipewire", nullptr, nullptr, without.c_str(), true},
        {"no folder at all", nullptr, nullptr, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EnvScope env({{"TESSALY_AUDIO_ROAD", c.road},
                      {"PIPEWIRE_REMOTE", c.remote},
                      {"PIPEWIRE_RUNTIME_DIR", c.pw_dir},
                      {"XDG_RUNTIME_DIR", c.xdg_dir},
                      {"USERPROFILE", nullptr}});
        EXPECT_EQ(audio::detail::native::may_take_graph(), c.expect);
    }
    for (const std::string& d : {with, without}) EXPECT_EQ(system(("rm -rf '" + d + "'").c_str()), 0);
}

TEST(LevelDropout, GapsAreFoundAndSteadySoundOrSilenceIsNot) {
    auto tones = [](std::vector<double> freqs, double amp) {
        std::vector<float> x(24000);  // 0.5 s
        for (size_t i = 0; i < x.size(); ++i)
            for (double f : freqs) x[i] += (float)(amp * std::sin(2 * M_PI * f * (double)i / 48000.0));
        return x;
    };
    auto gap = [](std::vector<float> x, size_t at, size_t len) {
        std::fill(x.begin() + (long)at, x.begin() + (long)(at + len), 0.0f);
        return x;
    };
    const std::vector<double> mix = {64.45, 251.95, 1001.95, 4001.95, 10001.95};
    struct Case {
        const char* what;
        std::vector<float> x;
        bool dropout;
    } cases[] = {
        {"a steady 1 kHz tone", tones({1001.95}, 0.05), false},
        {"a lone 64 Hz tone, slow enough to pass zero for a while", tones({64.45}, 0.05), false},
        {"the five-tone mix", tones(mix, 0.03), false},
        {"silence (a muted path)", std::vector<float>(24000, 0.0f), false},
        {"a 4 ms gap across two checked stretches", gap(tones({1001.95}, 0.05), 10020, 192), true},
        {"a 20 ms gap in the mix", gap(tones(mix, 0.03), 5000, 960), true},
        {"a tone that starts 0.2 s late", gap(tones({1001.95}, 0.05), 0, 9600), true},
    };
    for (const Case& c : cases) EXPECT_EQ(tsly_test::has_dropout(c.x), c.dropout) << c.what;
}

// A failed request or stream is logged with what went wrong: a wait that
// was given up is a time-out, and a failure without a recorded error (one
// read from a context already reset) is never reported as "OK".
TEST(AudioErrors, AFailureIsNamedAndNeverCalledOK) {
    struct Case {
        int error;
        bool timed_out;
        const char* text;
    };
    for (const Case& c : {Case{PA_OK, true, "Timeout"}, Case{PA_ERR_CONNECTIONTERMINATED, true, "Timeout"},
                          Case{PA_OK, false, "Unknown error code"},
                          Case{PA_ERR_CONNECTIONTERMINATED, false, "Connection terminated"},
                          Case{PA_ERR_NOENTITY, false, "No such entity"}}) {
        SCOPED_TRACE(std::to_string(c.error) + (c.timed_out ? " timed out" : ""));
        EXPECT_EQ(audio::detail::failure_text(c.error, c.timed_out), c.text);
    }
}

TEST(AudioDevices, ListKeepsTheServersOrderWithoutReservedNames) {
    const std::vector<Snapshot::Sink> sinks = {sink("alsa_output.usb", "USB Audio"), sink("tessaly", "Tessaly"),
                                               sink("velora", "Velora"), sink("hdmi", ""),
                                               sink("marrowfx", "Marrow"), sink("tessaly.2", "Second")};
    const std::vector<audio::Device> d = audio::detail::device_list(sinks);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].name, "alsa_output.usb");
    EXPECT_EQ(d[0].description, "USB Audio");
    EXPECT_EQ(d[1].name, "hdmi");
    EXPECT_EQ(d[1].description, "hdmi");  // no description: the name
    EXPECT_EQ(d[2].name, "tessaly.2");    // only the exact names are reserved

    EXPECT_TRUE(audio::detail::device_list({sink("tessaly", "Tessaly")}).empty());
    for (const char* n : {"tessaly", "velora", "marrowfx"}) EXPECT_TRUE(audio::detail::reserved(n));
    for (const char* n : {"", "Tessaly", "tessaly.monitor", "speaker"}) EXPECT_FALSE(audio::detail::reserved(n));
}

struct Props {
    pa_proplist* p = pa_proplist_new();
    ~Props() { pa_proplist_free(p); }
    Props& set(const char* k, const char* v) {
        pa_proplist_sets(p, k, v);
        return *this;
    }
};

TEST(AudioDevices, HardwareDetailsInTheirOrderAndTheCodecFallback) {
    EXPECT_EQ(audio::detail::hw_details(nullptr), "");
    EXPECT_EQ(audio::detail::prop(nullptr, "device.api"), "");
    {
        Props p;
        EXPECT_EQ(audio::detail::hw_details(p.p), "");
        EXPECT_EQ(audio::detail::prop(p.p, "device.api"), "");
    }
    {
        Props p;
        p.set("device.profile.description", "Analog Stereo")
            .set("alsa.card_name", "HDA Intel PCH")
            .set("device.product.name", "Built-in")
            .set("device.vendor.name", "Intel")
            .set("device.bus", "pci")
            .set("device.api", "alsa")
            .set("device.description", "not a detail");
        EXPECT_EQ(audio::detail::hw_details(p.p),
                  ", api alsa, bus pci, vendor Intel, product Built-in, card HDA Intel PCH, profile Analog Stereo");
    }
    {
        Props p;
        p.set("device.api", "bluez5").set("bluetooth.codec", "sbc");
        EXPECT_EQ(audio::detail::hw_details(p.p), ", api bluez5, codec sbc");
        p.set("api.bluez5.codec", "ldac");
        EXPECT_EQ(audio::detail::hw_details(p.p), ", api bluez5, codec ldac");
        p.set("device.bus", "");  // empty values are left out
        EXPECT_EQ(audio::detail::hw_details(p.p), ", api bluez5, codec ldac");
    }
}

TEST(AudioDevices, DescriptionLines) {
    EXPECT_EQ(audio::detail::server_line("pulseaudio", "16.1", "s16le 2ch 44100Hz", "16.1.0"),
              "Sound server: pulseaudio 16.1, s16le 2ch 44100Hz, libpulse 16.1.0");
    EXPECT_EQ(audio::detail::server_line(nullptr, nullptr, "float32le 2ch 48000Hz", "16.1.0"),
              "Sound server: ? ?, float32le 2ch 48000Hz, libpulse 16.1.0");
    EXPECT_EQ(audio::detail::output_line("alsa_output.pci", true, "Built-in Audio", "s32le 2ch 48000Hz",
                                         "Speakers", ", api alsa"),
              "Output alsa_output.pci [default]: Built-in Audio, s32le 2ch 48000Hz, port Speakers, api alsa");
    EXPECT_EQ(audio::detail::output_line("tessaly", false, nullptr, "float32le 2ch 48000Hz", "", ""),
              "Output tessaly: ?, float32le 2ch 48000Hz");
    EXPECT_EQ(audio::detail::output_line("x", false, "X", "s16le 1ch 8000Hz", nullptr, ""),
              "Output x: X, s16le 1ch 8000Hz");
    EXPECT_EQ(audio::detail::input_line("alsa_input.usb", true, "Mic", "s16le 1ch 16000Hz", ", bus usb"),
              "Input alsa_input.usb [default]: Mic, s16le 1ch 16000Hz, bus usb");
    EXPECT_EQ(audio::detail::input_line("in", false, "", "s16le 2ch 44100Hz", ""),
              "Input in: ?, s16le 2ch 44100Hz");
}

// ---- guard line reassembly ------------------------------------------------------------

guard::detail::Receiver feed_all(const std::vector<std::string>& reads) {
    guard::detail::Receiver rx;
    for (const std::string& r : reads) rx.feed(r.data(), r.size());
    return rx;
}

TEST(GuardReceiver, LinesAreReassembledAndInterpreted) {
    struct Case {
        std::vector<std::string> reads;
        bool rescue;
        const char* target;
    } cases[] = {
        {{"A speaker\n"}, true, "speaker"},
        {{"A alsa_out", "put.pci-0000 analog", "\n"}, true, "alsa_output.pci-0000 analog"},
        {{"A a\nA b\n"}, true, "b"},       // a later target replaces the first
        {{"A a\n", "D\n"}, false, "a"},    // disarmed
        {{"A a\nD\nA b\n"}, true, "b"},    // armed again
        {{"A a\n", "D", "\nQ\n"}, false, "a"},
        {{"A a\nQ\n"}, false, "a"},        // normal quit while armed
        {{"Q\nA b\n"}, false, ""},         // quitting is for good
        {{"A a\nAx\nA\nd\nq\n"}, true, "a"},  // unknown lines are ignored
        {{"A a"}, false, ""},              // an unfinished line means nothing
        {{""}, false, ""},
        {{"A \n"}, true, ""},              // armed without a name
    };
    for (const Case& c : cases) {
        const guard::detail::Receiver rx = feed_all(c.reads);
        std::string all;
        for (const std::string& r : c.reads) all += "[" + r + "]";
        EXPECT_EQ(rx.must_rescue(), c.rescue) << all;
        EXPECT_EQ(rx.target, c.target) << all;
    }
    // Armed with our own node in the graph: the same, and the rescue is told.
    struct NodeCase {
        const char* text;
        bool rescue, own_node;
        const char* target;
    } node_cases[] = {
        {"N speaker\n", true, true, "speaker"},
        {"N a\nA b\n", true, false, "b"},  // the road changed: the newest arming counts
        {"A a\nN b\n", true, true, "b"},
        {"N a\nD\n", false, true, "a"},
        {"N a\nQ\n", false, true, "a"},
        {"Q\nN b\n", false, false, ""},
    };
    for (const NodeCase& c : node_cases) {
        const guard::detail::Receiver rx = feed_all({c.text});
        EXPECT_EQ(rx.must_rescue(), c.rescue) << c.text;
        EXPECT_EQ(rx.own_node, c.own_node) << c.text;
        EXPECT_EQ(rx.target, c.target) << c.text;
    }
    // Byte by byte is the same as all at once.
    const std::string text = "A first\nD\nA second one\n";
    guard::detail::Receiver rx;
    for (char ch : text) rx.feed(&ch, 1);
    EXPECT_TRUE(rx.must_rescue());
    EXPECT_EQ(rx.target, "second one");
    EXPECT_TRUE(rx.buffer.empty());
}

// ---- the audio record of the crash module ----------------------------------------------

int count_tail(const std::string& needle) {
    int n = 0;
    for (const std::string& l : logger::tail(500))
        if (l.find(needle) != std::string::npos) ++n;
    return n;
}

// The guard outlives its parent by design, so whatever it inherited stays
// open as long as it runs: the lock file (a next start would see a copy
// running), sound-server sockets, the log. It keeps only the standard three
// and its pipe.
TEST(Guard, TheChildKeepsOnlyTheStandardDescriptorsAndItsPipe) {
    // One low and one high above the 1024 that select-era loops stop at,
    // when the limit allows.
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < 4096 && (rl.rlim_max == RLIM_INFINITY || rl.rlim_max >= 4096)) {
        rl.rlim_cur = 4096;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    getrlimit(RLIMIT_NOFILE, &rl);
    const int stray = open("/dev/null", O_RDONLY);  // inherited, no close-on-exec
    const int high = fcntl(stray, F_DUPFD, rl.rlim_cur >= 4096 ? 3000 : 200);
    ASSERT_GE(stray, 3);
    ASSERT_GE(high, 200);
    guard::start();
    pid_t child = -1;
    for (int i = 0; i < 200 && child < 0; ++i) {
        if (DIR* d = opendir("/proc")) {
            while (dirent* e = readdir(d)) {
                const pid_t pid = (pid_t)atol(e->d_name);
                if (pid <= 0) continue;
                std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
                std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
                const size_t close_paren = stat.rfind(')');
                if (close_paren == std::string::npos) continue;
                int ppid = 0;
                char state = 0;
                if (sscanf(stat.c_str() + close_paren + 2, "%c %d", &state, &ppid) == 2 && ppid == getpid() &&
                    stat.find("(Tsly-waechter)") != std::string::npos)
                    child = pid;
            }
            closedir(d);
        }
        if (child < 0) usleep(10000);
    }
    ASSERT_GT(child, 0) << "no guard process";
    std::vector<int> fds;
    for (int i = 0; i < 100; ++i) {  // until the child has closed them
        fds.clear();
        if (DIR* d = opendir(("/proc/" + std::to_string(child) + "/fd").c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') fds.push_back(atoi(e->d_name));
            closedir(d);
        }
        std::sort(fds.begin(), fds.end());
        if (fds.size() <= 4) break;
        usleep(10000);
    }
    ASSERT_EQ(fds.size(), 4u);
    EXPECT_EQ(fds[0], 0);
    EXPECT_EQ(fds[1], 1);
    EXPECT_EQ(fds[2], 2);
    EXPECT_NE(fds[3], stray);
    EXPECT_NE(fds[3], high);
    guard::stop();  // says goodbye: the guard ends without touching anything
    int st = 0;
    EXPECT_EQ(waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    close(stray);
    close(high);
}

TEST(CrashRecordAudio, LinesAreLoggedOnlyWhenTheyChange) {
    crash_handler::install();  // the crash module logs through the program's log
    const std::vector<std::string> a = {"Sound server: unit-test-server 1.0, s16le 2ch 44100Hz, libpulse 16.1.0",
                                        "Output unit-test-sink [default]: Sink, s16le 2ch 44100Hz"};
    crash_handler::record_audio(a);
    crash_handler::record_audio(a);
    EXPECT_EQ(count_tail("INFO  Audio: Sound server: unit-test-server 1.0"), 1);
    EXPECT_EQ(count_tail("INFO  Audio: Output unit-test-sink [default]: Sink"), 1);

    std::vector<std::string> b = a;
    b.push_back("Input unit-test-mic: Mic, s16le 1ch 16000Hz");
    crash_handler::record_audio(b);
    EXPECT_EQ(count_tail("INFO  Audio: Sound server: unit-test-server 1.0"), 2);
    EXPECT_EQ(count_tail("INFO  Audio: Input unit-test-mic"), 1);
    crash_handler::record_audio(b);
    crash_handler::record_audio(a);  // back to the first set: changed again
    EXPECT_EQ(count_tail("INFO  Audio: Sound server: unit-test-server 1.0"), 3);
}

}  // namespace
