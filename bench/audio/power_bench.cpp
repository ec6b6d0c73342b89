// power_bench — what switching the equaliser off and on costs the listener
// and the picture (run it through scripts/bench-audio --power, which starts
// a private server). A steady 440 Hz tone plays into the default sink; the
// engine runs in this process; its sound is switched off and on every few
// seconds. For each switch it prints:
//   - the sound's drop-out at the device's monitor: the longest stretch in
//     which the tone is more than 20 dB below its level (1 ms steps), and
//     how many 50 ms RMS windows fall that far;
//   - how long the spectrum stands blank: the longest stretch (10 ms steps)
//     in which the tap brought no new sound or only silence.
// Nothing is asserted.
//
// Usage: power_bench [--rounds N] [--device NAME] [--tone-ms N] [--log]
// (--tone-ms: the player's buffer, 40 ms unless set)
#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "crash/crash_handler.h"
#include "store/logger.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kAmp = 0.2;
constexpr int kRate = 48000;

double secs(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// One millisecond of the device's monitor: when it arrived and its peak.
struct Ms {
    double t;
    float peak;
    double sq;  // sum of squares (left channel)
};

std::mutex g_mtx;
std::vector<Ms> g_monitor;
std::atomic<bool> g_run{true};
Clock::time_point g_t0;

void play_tone(int latency_ms) {
    const pa_sample_spec ss = {PA_SAMPLE_FLOAT32LE, kRate, 2};
    pa_buffer_attr ba;
    ba.maxlength = (uint32_t)-1;
    ba.tlength = (uint32_t)(latency_ms * 48 * 8);
    ba.prebuf = (uint32_t)-1;
    ba.minreq = (uint32_t)-1;
    ba.fragsize = (uint32_t)-1;
    int err = 0;
    pa_simple* s = pa_simple_new(nullptr, "power-bench", PA_STREAM_PLAYBACK, nullptr, "tone", &ss, nullptr, &ba, &err);
    if (!s) {
        fprintf(stderr, "tone: %s\n", pa_strerror(err));
        return;
    }
    std::vector<float> block(480 * 2);
    uint64_t n = 0;
    while (g_run.load()) {
        for (int i = 0; i < 480; ++i, ++n) {
            const float v = (float)(kAmp * std::sin(2 * M_PI * 440.0 * (double)n / kRate));
            block[2 * i] = block[2 * i + 1] = v;
        }
        if (pa_simple_write(s, block.data(), block.size() * 4, &err) < 0) break;
    }
    pa_simple_free(s);
}

void record_monitor(const std::string& source) {
    const pa_sample_spec ss = {PA_SAMPLE_FLOAT32LE, kRate, 2};
    pa_buffer_attr ba;
    ba.maxlength = (uint32_t)-1;
    ba.tlength = (uint32_t)-1;
    ba.prebuf = (uint32_t)-1;
    ba.minreq = (uint32_t)-1;
    ba.fragsize = 480 * 8;
    int err = 0;
    pa_simple* s = pa_simple_new(nullptr, "power-bench", PA_STREAM_RECORD, source.c_str(), "monitor", &ss, nullptr, &ba,
                                 &err);
    if (!s) {
        fprintf(stderr, "record %s: %s\n", source.c_str(), pa_strerror(err));
        return;
    }
    std::vector<float> buf(480 * 2);
    while (g_run.load()) {
        if (pa_simple_read(s, buf.data(), buf.size() * 4, &err) < 0) break;
        const double now = secs(g_t0, Clock::now());
        std::lock_guard<std::mutex> lock(g_mtx);
        for (int m = 0; m < 10; ++m) {
            Ms x{now - (10 - m) * 0.001, 0, 0};
            for (int i = m * 48; i < (m + 1) * 48; ++i) {
                x.peak = std::max(x.peak, std::fabs(buf[2 * i]));
                x.sq += (double)buf[2 * i] * buf[2 * i];
            }
            g_monitor.push_back(x);
        }
    }
    pa_simple_free(s);
}

// One sample of the picture every 10 ms: whether the tap brought new,
// audible sound since the last look.
struct Look {
    double t;
    bool moving;
};

struct Switch {
    double t;
    bool on;
};

// The longest run of `bad` steps (of `step` s) within [from, to).
template <class T, class Bad>
double longest(const std::vector<T>& v, double from, double to, double step, Bad bad) {
    double best = 0, run = 0;
    for (const T& x : v) {
        if (x.t < from || x.t >= to) continue;
        run = bad(x) ? run + step : 0;
        best = std::max(best, run);
    }
    return best;
}

int windows_below(const std::vector<Ms>& v, double from, double to, double limit_rms) {
    int n = 0;
    double sq = 0;
    int k = 0;
    for (const Ms& x : v) {
        if (x.t < from || x.t >= to) continue;
        sq += x.sq;
        if (++k == 50) {
            if (std::sqrt(sq / (50.0 * 48)) < limit_rms) ++n;
            sq = 0;
            k = 0;
        }
    }
    return n;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    crash_handler::install();
    int rounds = 5;
    std::string device = "speaker";
    int tone_ms = 40;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--device") && i + 1 < argc) device = argv[++i];
        else if (!strcmp(argv[i], "--tone-ms") && i + 1 < argc) tone_ms = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--log")) logger::set_echo_stderr(true);
    }
    g_t0 = Clock::now();
    std::thread tone(play_tone, tone_ms);
    std::thread monitor(record_monitor, device + ".monitor");

    audio::set_output(device);
    audio::set_active(true);
    audio::set_spectrum_wanted(true);
    if (!audio::start(true)) return 1;
    const double tone_rms = kAmp / std::sqrt(2.0);
    const double silent = tone_rms * 0.1;  // 20 dB below the tone

    std::vector<Look> looks;
    std::vector<Switch> switches;
    std::vector<float> l(2400), r(2400);
    uint64_t last_serial = 0;
    double last_new = 0;
    bool on = true;
    const double period = 3.0;
    double next = 3.0;  // time to settle first
    const double end = next + period * 2 * rounds;
    for (;;) {
        const double now = secs(g_t0, Clock::now());
        if (now >= end) break;
        if (now >= next) {
            on = !on;
            audio::set_active(on);
            switches.push_back({now, on});
            next += period;
        }
        uint64_t serial = 0;
        float rate = 0;
        bool moving = false;
        if (audio::tap(l.data(), r.data(), 2400, &rate, &serial)) {
            if (serial != last_serial) {
                last_serial = serial;
                last_new = now;
            }
            double sq = 0;
            for (float x : l) sq += (double)x * x;
            moving = now - last_new < 0.1 && std::sqrt(sq / 2400) > silent;
        }
        looks.push_back({now, moving});
        usleep(10000);
    }
    audio::stop();
    g_run.store(false);
    tone.join();
    monitor.join();

    std::vector<Ms> mon;
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        mon = g_monitor;
    }
    std::vector<double> drop[2], wins[2], blank[2];
    printf("player buffer %d ms, %d rounds\n", tone_ms, rounds);
    printf("%-6s %8s %12s %14s %14s\n", "switch", "at s", "drop-out ms", "50ms windows", "blank picture ms");
    for (const Switch& s : switches) {
        const double to = s.t + period * 0.9;
        const double d = 1000 * longest(mon, s.t, to, 0.001, [&](const Ms& x) { return x.peak < silent * std::sqrt(2.0); });
        const int w = windows_below(mon, s.t, to, silent);
        const double b = 1000 * longest(looks, s.t, to, 0.010, [](const Look& x) { return !x.moving; });
        printf("%-6s %8.2f %12.0f %14d %14.0f\n", s.on ? "on" : "off", s.t, d, w, b);
        drop[s.on].push_back(d);
        wins[s.on].push_back(w);
        blank[s.on].push_back(b);
    }
    for (int k = 0; k < 2; ++k) {
        if (drop[k].empty()) continue;
        printf("%s: drop-out median %.0f ms, max %.0f ms; 50 ms windows below -20 dB median %.0f, max %.0f; "
               "blank picture median %.0f ms, max %.0f ms\n",
               k ? "on " : "off", median(drop[k]), *std::max_element(drop[k].begin(), drop[k].end()),
               median(wins[k]), *std::max_element(wins[k].begin(), wins[k].end()), median(blank[k]),
               *std::max_element(blank[k].begin(), blank[k].end()));
    }
    return 0;
}
