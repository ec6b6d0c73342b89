// audio_bench — measures the engine on a real server (run it through
// scripts/bench-audio, which starts a private one):
//   1. the latency the equaliser path adds: clicks played into the default
//      sink, timed until they appear at the real device's monitor, active
//      minus bypass;
//   2. chunk drops and underruns over a stretch of steady playback;
//   3. the CPU time of the engine's threads per second of audio;
//   4. with --busy instead: one busy process per core and 8 streams playing,
//      the underruns and the gaps longer than 5 ms in a 440 Hz tone at the
//      device's monitor.
// Everything is printed; nothing is asserted.
//
// Usage: audio_bench [--seconds N] [--clicks N] [--device NAME] [--other NAME] [--log] [--busy]
// (--other: a second device to switch to and back; "" for none)
#include <pulse/error.h>
#include <pulse/simple.h>
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "crash/crash_handler.h"
#include "store/logger.h"

namespace {

using Clock = std::chrono::steady_clock;

double secs(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

bool wait_until(bool (*pred)(), double seconds) {
    const Clock::time_point t0 = Clock::now();
    while (secs(t0, Clock::now()) < seconds) {
        if (pred()) return true;
        usleep(20000);
    }
    return pred();
}

bool processing() {
    const audio::Status s = audio::status();
    return s.state == audio::State::connected && s.processing;
}
bool bypassing() {
    const audio::Status s = audio::status();
    return s.state == audio::State::connected && !s.processing && !s.output.empty();
}

// ---- click latency ----------------------------------------------------------------

// Plays a click every 400 ms into the default sink and times its arrival at
// `monitor`. Returns the mean delay in ms (negative when nothing arrived).
double click_latency_ms(const std::string& monitor, int clicks, double* spread) {
    const pa_sample_spec ss = {PA_SAMPLE_FLOAT32LE, 48000, 2};
    const int block = 480;  // 10 ms
    pa_buffer_attr play_attr;
    play_attr.maxlength = (uint32_t)-1;
    play_attr.tlength = block * 8 * 2;
    play_attr.prebuf = (uint32_t)-1;
    play_attr.minreq = block * 8;
    play_attr.fragsize = (uint32_t)-1;
    pa_buffer_attr rec_attr;
    rec_attr.maxlength = (uint32_t)-1;
    rec_attr.tlength = (uint32_t)-1;
    rec_attr.prebuf = (uint32_t)-1;
    rec_attr.minreq = (uint32_t)-1;
    rec_attr.fragsize = block * 8;
    int err = 0;
    pa_simple* rec = pa_simple_new(nullptr, "tessaly-bench", PA_STREAM_RECORD, monitor.c_str(), "clicks in",
                                   &ss, nullptr, &rec_attr, &err);
    if (!rec) {
        fprintf(stderr, "record %s: %s\n", monitor.c_str(), pa_strerror(err));
        return -1;
    }
    pa_simple* play = pa_simple_new(nullptr, "tessaly-bench", PA_STREAM_PLAYBACK, nullptr, "clicks out", &ss,
                                    nullptr, &play_attr, &err);
    if (!play) {
        fprintf(stderr, "playback: %s\n", pa_strerror(err));
        pa_simple_free(rec);
        return -1;
    }

    std::atomic<bool> run{true};
    std::vector<Clock::time_point> sent;
    std::vector<Clock::time_point> seen;
    std::thread reader([&] {
        std::vector<float> buf(block * 2);
        bool in_click = false;
        while (run.load()) {
            if (pa_simple_read(rec, buf.data(), buf.size() * 4, nullptr) < 0) break;
            const Clock::time_point now = Clock::now();
            for (int i = 0; i < block; ++i) {
                const bool loud = std::fabs(buf[2 * i]) > 0.3f;
                if (loud && !in_click) {
                    // the sample i came (block - i) frames before the block's end
                    seen.push_back(now - std::chrono::microseconds((long)(block - i) * 1000000 / 48000));
                }
                in_click = loud;
            }
        }
    });
    std::vector<float> silence(block * 2, 0.0f), click(block * 2, 0.0f);
    for (int i = 0; i < 24; ++i) click[2 * i] = click[2 * i + 1] = 0.8f;  // 0.5 ms
    const int period = 40;  // blocks between clicks
    for (int b = 0; b < period * (clicks + 2); ++b) {
        const bool is_click = b % period == period / 2 && b >= period;
        const std::vector<float>& out = is_click ? click : silence;
        if (pa_simple_write(play, out.data(), out.size() * 4, nullptr) < 0) break;
        if (is_click) {
            // The click sits behind what is still buffered for playback.
            const pa_usec_t lat = pa_simple_get_latency(play, nullptr);
            sent.push_back(Clock::now() + std::chrono::microseconds((long)lat) -
                           std::chrono::microseconds((long)block * 1000000 / 48000));
        }
    }
    pa_simple_drain(play, nullptr);
    usleep(300000);
    run.store(false);
    reader.join();
    pa_simple_free(play);
    pa_simple_free(rec);

    // Pair each click with the first arrival after it.
    std::vector<double> d;
    size_t j = 0;
    for (const Clock::time_point& s : sent) {
        while (j < seen.size() && seen[j] < s - std::chrono::milliseconds(50)) ++j;
        if (j < seen.size() && seen[j] < s + std::chrono::milliseconds(350)) d.push_back(secs(s, seen[j]) * 1000);
    }
    if (d.empty()) return -1;
    std::sort(d.begin(), d.end());
    if (spread) *spread = d.back() - d.front();
    return d[d.size() / 2];
}

// ---- CPU time of threads -----------------------------------------------------------

std::set<long> tids() {
    std::set<long> out;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') out.insert(atol(e->d_name));
        closedir(dir);
    }
    return out;
}

// utime + stime of one thread, in seconds.
double thread_cpu(long tid, std::string* name) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t open = s.find('('), close = s.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return 0;
    if (name) *name = s.substr(open + 1, close - open - 1);
    std::istringstream in(s.substr(close + 2));
    std::string field;
    double ut = 0, st = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) ut = atof(field.c_str());
        if (i == 15) st = atof(field.c_str());
    }
    return (ut + st) / (double)sysconf(_SC_CLK_TCK);
}

double cpu_of(const std::set<long>& set) {
    double sum = 0;
    for (long t : set) sum += thread_cpu(t, nullptr);
    return sum;
}

// A sine into the default sink through pacat (its own process, so its CPU
// time is not counted here), fed by a child of its own; both pids go to
// `children`. latency_ms is pacat's buffer.
pid_t play_sine(double freq, float amp, int latency_ms, std::vector<pid_t>* children) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[0], 0);
        close(fds[0]);
        close(fds[1]);
        const std::string latency = "--latency-msec=" + std::to_string(latency_ms);
        execlp("pacat", "pacat", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
               latency.c_str(), "--client-name=bench-tone", (char*)nullptr);
        _exit(127);
    }
    close(fds[0]);
    const pid_t feeder = fork();
    if (feeder == 0) {
        std::vector<float> b(960);
        uint64_t t = 0;
        for (;;) {
            for (int i = 0; i < 480; ++i, ++t)
                b[2 * i] = b[2 * i + 1] = amp * (float)std::sin(2 * M_PI * freq * (double)t / 48000.0);
            if (write(fds[1], b.data(), b.size() * 4) <= 0) _exit(0);
        }
    }
    close(fds[1]);
    children->push_back(pid);
    children->push_back(feeder);
    return pid;
}

std::string last_line_with(const std::string& needle) {
    std::string found;
    for (const std::string& l : logger::tail(500))
        if (l.find(needle) != std::string::npos) found = l;
    return found;
}

// Steady playback in an engine of its own (the engine starts once per
// process), so that its drop and underrun totals cover only this stretch.
int steady(const std::string& device, double seconds) {
    const std::set<long> before = tids();
    audio::set_output(device);
    audio::set_active(true);
    if (!audio::start(true)) return 1;
    usleep(100000);
    std::set<long> engine;
    for (long t : tids())
        if (!before.count(t)) engine.insert(t);
    if (!wait_until(processing, 10)) {
        fprintf(stderr, "the engine did not start processing\n");
        audio::stop();
        return 1;
    }
    std::vector<pid_t> tone;
    play_sine(440.0, 0.2f, 30, &tone);
    usleep(500000);
    std::string names;
    for (long t : engine) {
        std::string n;
        thread_cpu(t, &n);
        names += (names.empty() ? "" : ", ") + n;
    }
    const double cpu0 = cpu_of(engine);
    const Clock::time_point t0 = Clock::now();
    printf("playing %.0f s of a 440 Hz tone through the engine (its threads: %s)...\n", seconds, names.c_str());
    fflush(stdout);
    usleep((useconds_t)(seconds * 1e6));
    const double wall = secs(t0, Clock::now());
    const double cpu = cpu_of(engine) - cpu0;
    for (pid_t p : tone) {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
    }
    audio::stop();
    printf("engine threads' CPU time: %.2f ms per second of audio (%.2f %% of one core)\n", cpu / wall * 1000,
           cpu / wall * 100);
    const std::string total = last_line_with("Audio path total:");
    printf("drops and underruns, start-up included: %s\n",
           total.empty() ? "no chunk dropped, no buffer underrun" : total.c_str() + 15);
    return 0;
}

// ---- every core busy ---------------------------------------------------------------

struct Gaps {
    long count = 0;     // silent stretches longer than 5 ms
    double longest_ms = 0;
    double seconds = 0;  // of sound recorded
};

// Records `source` for `seconds` and counts the silent stretches in it: with
// a steady tone playing, silence is sound that never reached the device.
Gaps record_gaps(const std::string& source, double seconds) {
    Gaps g;
    const pa_sample_spec ss = {PA_SAMPLE_FLOAT32LE, 48000, 1};
    pa_buffer_attr ba;
    ba.maxlength = (uint32_t)-1;
    ba.tlength = ba.prebuf = ba.minreq = (uint32_t)-1;
    ba.fragsize = 48000 * 4 / 50;  // 20 ms
    int err = 0;
    pa_simple* rec = pa_simple_new(nullptr, "bench-gaps", PA_STREAM_RECORD, source.c_str(), "gaps", &ss, nullptr,
                                   &ba, &err);
    if (!rec) {
        fprintf(stderr, "cannot record %s: %s\n", source.c_str(), pa_strerror(err));
        return g;
    }
    const long total = (long)(seconds * 48000);
    const long min_gap = 48000 * 5 / 1000;
    std::vector<float> buf(960);
    long quiet = 0, done = 0;
    bool started = false;  // ignore the silence before the tone arrives
    while (done < total) {
        if (pa_simple_read(rec, buf.data(), buf.size() * 4, &err) < 0) break;
        for (float x : buf) {
            if (std::fabs(x) > 1e-3f) {
                if (started && quiet > min_gap) {
                    ++g.count;
                    g.longest_ms = std::max(g.longest_ms, quiet * 1000.0 / 48000);
                }
                quiet = 0;
                started = true;
            } else {
                ++quiet;
            }
        }
        done += (long)buf.size();
    }
    g.seconds = done / 48000.0;
    pa_simple_free(rec);
    return g;
}

// On a desktop the sound server runs with real-time priority (RealtimeKit);
// the private test server does not ask for it, so it is given here when we
// may. Returns what was done, for the printout.
std::string server_realtime() {
    const char* ctl = getenv("TSLY_TEST_SERVER_CTL");
    const char* dir = getenv("TSLY_TEST_SERVER_DIR");
    if (!ctl || !dir) return "server priority unchanged (not a private test server)";
    const std::string cmd = std::string("'") + ctl + "' pids '" + dir + "'";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return "server priority unchanged";
    int done = 0, failed = 0;
    char line[64];
    while (fgets(line, sizeof line, f)) {
        const long pid = atol(line);
        if (pid <= 0) continue;
        if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
            while (dirent* e = readdir(d)) {
                if (e->d_name[0] == '.') continue;
                struct sched_param p = {};
                p.sched_priority = 5;
                if (sched_setscheduler((pid_t)atol(e->d_name), SCHED_RR, &p) == 0) ++done;
                else ++failed;
            }
            closedir(d);
        }
    }
    pclose(f);
    return "server threads at real-time priority 5: " + std::to_string(done) +
           (failed ? " (" + std::to_string(failed) + " refused)" : std::string());
}

// One busy process per core, 8 streams (a 440 Hz tone and 7 quieter ones)
// through the engine for `seconds`, the device's monitor checked for gaps.
int busy(const std::string& device, double seconds) {
    audio::set_output(device);
    audio::set_active(true);
    if (!audio::start(true)) return 1;
    if (!wait_until(processing, 10)) {
        fprintf(stderr, "the engine did not start processing\n");
        audio::stop();
        return 1;
    }
    std::vector<pid_t> children;
    // With the buffer of an ordinary player (a quarter second), so that what
    // is measured is the engine's part of the road, not a starved pacat.
    play_sine(440.0, 0.2f, 250, &children);
    for (int i = 0; i < 7; ++i) play_sine(550.0 + 110.0 * i, 0.02f, 250, &children);
    const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    for (long i = 0; i < cores; ++i) {
        const pid_t spinner = fork();
        if (spinner == 0) {
            volatile unsigned long x = 0;
            for (;;) x = x + 1;
        }
        children.push_back(spinner);
    }
    usleep(1000000);
    const std::string rt = last_line_with("real-time");
    printf("every core busy: %ld spinning processes, 8 streams, %.0f s at %s.monitor...\n", cores, seconds,
           device.c_str());
    printf("scheduling: %s\n", rt.empty() ? "(no line yet)" : rt.c_str() + 15);
    printf("%s\n", server_realtime().c_str());
    fflush(stdout);
    // The virtual sink's monitor at the same time: a gap there was already
    // in what the players and the server delivered, before the engine.
    Gaps before_engine;
    std::thread upstream([&] { before_engine = record_gaps(std::string(audio::kSinkName) + ".monitor", seconds); });
    const Gaps g = record_gaps(device + ".monitor", seconds);
    upstream.join();
    for (pid_t c : children) kill(c, SIGKILL);
    for (pid_t c : children) waitpid(c, nullptr, 0);
    audio::stop();
    const std::string total = last_line_with("Audio path total:");
    printf("gaps longer than 5 ms in %.1f s of the 440 Hz tone: %ld (longest %.1f ms)\n", g.seconds, g.count,
           g.longest_ms);
    printf("the same at the virtual sink's monitor, before the engine: %ld (longest %.1f ms)\n",
           before_engine.count, before_engine.longest_ms);
    printf("drops and underruns: %s\n", total.empty() ? "no chunk dropped, no buffer underrun" : total.c_str() + 15);
    return 0;
}

int latency(const std::string& device, const std::string& other, int clicks) {
    audio::set_output(device);
    audio::set_active(false);
    if (!audio::start(true)) return 1;
    if (!wait_until(bypassing, 10)) {
        fprintf(stderr, "no server / no device %s\n", device.c_str());
        audio::stop();
        return 1;
    }
    const audio::Status st = audio::status();
    printf("device: %s (%s)\n", st.output.c_str(), st.output_description.c_str());
    double spread_b = 0, spread_a = 0;
    usleep(300000);
    const double bypass_ms = click_latency_ms(device + ".monitor", clicks, &spread_b);
    audio::set_active(true);
    if (!wait_until(processing, 10)) {
        fprintf(stderr, "the engine did not start processing\n");
        audio::stop();
        return 1;
    }
    usleep(500000);
    const double active_ms = click_latency_ms(device + ".monitor", clicks, &spread_a);
    // Away to another device and back: the delay must not keep what piled up
    // while the device was starting.
    double spread_s = 0, switched_ms = -1;
    if (!other.empty()) {
        audio::set_output(other);
        wait_until(processing, 10);
        usleep(1500000);
        audio::set_output(device);
        wait_until(processing, 10);
        usleep(1500000);
        switched_ms = click_latency_ms(device + ".monitor", clicks, &spread_s);
    }
    audio::stop();
    printf("click to device monitor, bypass: %.1f ms (median of %d, spread %.1f ms)\n", bypass_ms, clicks, spread_b);
    printf("click to device monitor, active: %.1f ms (median of %d, spread %.1f ms)\n", active_ms, clicks, spread_a);
    printf("latency added by the equaliser path: %.1f ms\n", active_ms - bypass_ms);
    if (!other.empty())
        printf("click to device monitor, active, after switching to %s and back: %.1f ms (spread %.1f ms)\n",
               other.c_str(), switched_ms, spread_s);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    crash_handler::install();  // as the program does: its audio lines reach the log
    double seconds = 60;
    int clicks = 15;
    std::string device = "speaker";
    std::string other = "headphones";
    bool busy_cores = false;
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (!strcmp(argv[i], "--log")) logger::set_echo_stderr(true);  // the engine's log lines
        else if (!strcmp(argv[i], "--busy")) busy_cores = true;
        else if (has_value && !strcmp(argv[i], "--other")) other = argv[++i];
        else if (has_value && !strcmp(argv[i], "--seconds")) seconds = atof(argv[++i]);
        else if (has_value && !strcmp(argv[i], "--clicks")) clicks = atoi(argv[++i]);
        else if (has_value && !strcmp(argv[i], "--device")) device = argv[++i];
    }
    signal(SIGPIPE, SIG_IGN);
    if (busy_cores) return busy(device, seconds);
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        const int rc = latency(device, other, clicks);
        fflush(stdout);
        _exit(rc);
    }
    int st = 0;
    waitpid(child, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return 1;
    return steady(device, seconds);
}
