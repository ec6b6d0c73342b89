// audio_bench — measures the engine on a real server (run it through
// scripts/bench-audio, which starts a private one):
//   default: the cost of the sound path with one player's stream, mode by
//      mode (active or bypass, with a window or headless) against no program
//      at all: CPU and wake-ups of the program, the server and the player,
//      the clicks' delay, drops and underruns, on PipeWire the graph's
//      quantum, today's road and a filter-chain equaliser beside the graph's
//      road, and the goals (audio_report.cpp; graph.cpp times inside the graph);
//   --switch: the clicks' delay, bypass and active, and active again after
//      a switch to another device and back;
//   --busy: one busy process per core it may use (--spinners N: N of them)
//      and 8 streams playing, the underruns and the gaps longer than 5 ms in
//      a 440 Hz tone at the device's monitor; --idle: the same with nothing
//      spinning; with --filter-chain, a filter-chain equaliser in the
//      engine's place under the same load, with --bare no equaliser at all
//      (the players straight to the device: what the machine itself allows);
//   --kill: the SIGKILL rescue (audio_report.cpp), --quantum N with the
//      graph's quantum forced to N frames while it kills, --window killing
//      the windowed program instead of a headless engine.
// Everything is printed; nothing is asserted.
//
// Usage: audio_bench [--seconds N] [--rounds N] [--clicks N] [--modes a,b,..]
//                    [--device NAME] [--other NAME] [--log] [--switch | --busy [--spinners N] | --idle]
//                    [--filter-chain | --bare] [--kill [--kills N] [--quantum N] [--window]]
// (modes: active, bypass, headless, active-headless, floor, and on PipeWire
// pulse-road and filter-chain; the baseline always runs)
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
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "bench/audio/audio_bench.h"
#include "crash/crash_handler.h"
#include "store/logger.h"

namespace audio_bench {

using Clock = std::chrono::steady_clock;

double secs(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double now_s() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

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

bool click_latency_ms(const std::string& monitor, int clicks, double* median_ms, double* spread) {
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
        return false;
    }
    pa_simple* play = pa_simple_new(nullptr, "tessaly-bench", PA_STREAM_PLAYBACK, nullptr, "clicks out", &ss,
                                    nullptr, &play_attr, &err);
    if (!play) {
        fprintf(stderr, "playback: %s\n", pa_strerror(err));
        pa_simple_free(rec);
        return false;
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
    if (d.empty()) return false;
    std::sort(d.begin(), d.end());
    if (spread) *spread = d.back() - d.front();
    *median_ms = d[d.size() / 2];
    return true;
}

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

void end_children(std::vector<pid_t>* children, int sig) {
    for (pid_t p : *children) kill(p, sig);
    for (pid_t p : *children) waitpid(p, nullptr, 0);
    children->clear();
}

std::string last_line_with(const std::string& needle) {
    std::string found;
    for (const std::string& l : logger::tail(500))
        if (l.find(needle) != std::string::npos) found = l;
    return found;
}

long usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
}

namespace {

// ---- every core busy ---------------------------------------------------------------

struct Gaps {
    long count = 0;     // silent stretches longer than 5 ms
    double longest_ms = 0;
    double seconds = 0;  // from the tone's arrival to the end (0: it never came)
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
    long quiet = 0, done = 0, first = 0;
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
                if (!started) first = done;
                started = true;
            } else {
                ++quiet;
            }
        }
        done += (long)buf.size();
    }
    // A tone that stops arriving is a gap too, however it ends.
    if (started && quiet > min_gap) {
        ++g.count;
        g.longest_ms = std::max(g.longest_ms, quiet * 1000.0 / 48000);
    }
    g.seconds = started ? (done - first) / 48000.0 : 0;
    pa_simple_free(rec);
    return g;
}

}  // namespace

std::vector<pid_t> server_pids() {
    std::vector<pid_t> out;
    const char* ctl = getenv("TSLY_TEST_SERVER_CTL");
    const char* dir = getenv("TSLY_TEST_SERVER_DIR");
    if (!ctl || !dir) return out;
    const std::string cmd = std::string("'") + ctl + "' pids '" + dir + "'";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char line[64];
    while (fgets(line, sizeof line, f))
        if (atol(line) > 0) out.push_back((pid_t)atol(line));
    pclose(f);
    return out;
}

std::string proc_name(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(f, name);
    return name.empty() ? std::to_string(pid) : name;
}

namespace {

// The threads of a process, by id.
std::vector<pid_t> threads_of(pid_t pid) {
    std::vector<pid_t> out;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back((pid_t)atol(e->d_name));
        closedir(d);
    }
    return out;
}

// On a desktop the sound server's data threads run with real-time priority
// (its own rt module, or RealtimeKit) and its other threads do not. A server
// that got it is left as it is; one that did not (a PulseAudio without the
// right to it) has its threads given a modest real-time priority here when
// we may. Returns what was found and done, for the printout.
std::string server_realtime() {
    const std::vector<pid_t> pids = server_pids();
    if (pids.empty()) return "server priority unchanged (not a private test server)";
    std::string out;
    for (pid_t pid : pids) {
        std::string rt;
        for (pid_t tid : threads_of(pid)) {
            // PipeWire's rt module asks for SCHED_RESET_ON_FORK as well, which
            // the policy carries as a flag.
            const int pol = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
            struct sched_param p = {};
            if ((pol == SCHED_FIFO || pol == SCHED_RR) && sched_getparam(tid, &p) == 0)
                rt += (rt.empty() ? "" : ", ") + std::string(pol == SCHED_FIFO ? "FIFO " : "RR ") +
                      std::to_string(p.sched_priority);
        }
        int done = 0, failed = 0;
        if (rt.empty()) {
            for (pid_t tid : threads_of(pid)) {
                struct sched_param p = {};
                p.sched_priority = 5;
                if (sched_setscheduler(tid, SCHED_RR, &p) == 0) ++done;
                else ++failed;
            }
            rt = "none of its own; given RR 5 to " + std::to_string(done) + " threads" +
                 (failed ? " (" + std::to_string(failed) + " refused)" : std::string());
        }
        out += (out.empty() ? "" : "; ") + proc_name(pid) + " real-time threads: " + rt;
    }
    return out;
}

// One busy process per core, 8 streams (a 440 Hz tone and 7 quieter ones)
// through the engine for `seconds`, the device's monitor checked for gaps.
// The default sink's name, through pactl.
std::string default_sink() {
    std::string out;
    if (FILE* f = popen("pactl get-default-sink 2>/dev/null", "r")) {
        char line[256];
        if (fgets(line, sizeof line, f)) out = line;
        pclose(f);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

enum class BusyRoad { kEngine, kFilterChain, kBare };

// With kFilterChain, a filter-chain equaliser (real-time, as on a desktop)
// takes the engine's place: the same load on PipeWire's own road. With kBare
// nothing does: the players play straight to the device, so a gap there is
// the machine's and the server's alone.
int busy(const std::string& device, double seconds, long spinners, BusyRoad road) {
    const bool filter_chain = road == BusyRoad::kFilterChain, bare = road == BusyRoad::kBare;
    std::unique_ptr<FilterChain> fc;
    const std::string old_default = default_sink();
    if (bare) {
        if (system(("pactl set-default-sink " + device).c_str()) != 0) return 1;
        usleep(300000);
    } else if (filter_chain) {
        fc = std::make_unique<FilterChain>(device, eq::Curve{}, true);
        bool listed = false;
        for (int i = 0; fc->ok && i < 100 && !listed; ++i) {
            FILE* f = popen("pactl list short sinks 2>/dev/null", "r");
            char line[512];
            while (f && fgets(line, sizeof line, f))
                if (strstr(line, (std::string("\t") + FilterChain::kSink + "\t").c_str())) listed = true;
            if (f) pclose(f);
            if (!listed) usleep(50000);
        }
        if (!listed) {
            fprintf(stderr, "the filter-chain's sink did not appear\n");
            return 1;
        }
        if (system((std::string("pactl set-default-sink ") + FilterChain::kSink).c_str()) != 0) return 1;
        usleep(300000);
    } else {
        audio::set_output(device);
        audio::set_active(true);
        if (!audio::start(true)) return 1;
        if (!wait_until(processing, 10)) {
            fprintf(stderr, "the engine did not start processing\n");
            audio::stop();
            return 1;
        }
    }
    std::vector<pid_t> children;
    // With the buffer of an ordinary player (a quarter second), so that what
    // is measured is the engine's part of the road, not a starved pacat.
    play_sine(440.0, 0.2f, 250, &children);
    for (int i = 0; i < 7; ++i) play_sine(550.0 + 110.0 * i, 0.02f, 250, &children);
    const long cores = spinners > 0 ? spinners : spinners < 0 ? 0 : usable_cores();
    for (long i = 0; i < cores; ++i) {
        const pid_t spinner = fork();
        if (spinner == 0) {
            volatile unsigned long x = 0;
            for (;;) x = x + 1;
        }
        children.push_back(spinner);
    }
    usleep(1000000);
    const std::string rt = filter_chain || bare ? "" : last_line_with("real-time");
    if (filter_chain) printf("road: a filter-chain equaliser in place of the engine\n");
    if (bare) printf("road: none, the players straight to %s\n", device.c_str());
    if (cores)
        printf("every core busy: %ld spinning processes on %ld cores, 8 streams, %.0f s at %s.monitor...\n", cores,
               usable_cores(), seconds, device.c_str());
    else
        printf("idle: no spinning processes, 8 streams, %.0f s at %s.monitor...\n", seconds, device.c_str());
    if (filter_chain)
        printf("scheduling: the filter-chain's own (PipeWire's rt module)\n");
    else if (!bare)
        printf("scheduling: %s\n", rt.empty() ? "(no line yet)" : rt.c_str() + 15);
    printf("%s\n", server_realtime().c_str());
    fflush(stdout);
    // The virtual sink's monitor at the same time: a gap there was already
    // in what the players and the server delivered, before the engine.
    Gaps before_engine;
    const std::string sink = filter_chain ? FilterChain::kSink : audio::kSinkName;
    std::thread upstream;
    if (!bare) upstream = std::thread([&] { before_engine = record_gaps(sink + ".monitor", seconds); });
    const Gaps g = record_gaps(device + ".monitor", seconds);
    if (upstream.joinable()) upstream.join();
    for (pid_t c : children) kill(c, SIGKILL);
    for (pid_t c : children) waitpid(c, nullptr, 0);
    const audio::PathCounters c = audio::path_counters();
    if (filter_chain || bare) {
        if (!old_default.empty() && system(("pactl set-default-sink " + old_default).c_str()) != 0)
            fprintf(stderr, "the default sink was not given back\n");
        fc.reset();
    } else {
        audio::stop();
    }
    if (g.seconds == 0)
        printf("the 440 Hz tone never reached %s.monitor: no sound passes the engine\n", device.c_str());
    else
        printf("gaps longer than 5 ms in %.1f s of the 440 Hz tone: %ld (longest %.1f ms)\n", g.seconds, g.count,
               g.longest_ms);
    if (!bare)
        printf("the same at the virtual sink's monitor, before the engine: %ld (longest %.1f ms) in %.1f s of the "
               "tone\n",
               before_engine.count, before_engine.longest_ms, before_engine.seconds);
    if (!filter_chain && !bare)
        printf("drops and underruns: %llu chunks dropped, %llu buffer underruns; graph cycles run ahead of the "
               "sink: %llu\n",
               (unsigned long long)c.drops, (unsigned long long)c.underruns, (unsigned long long)c.late_cycles);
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
    double bypass_ms = NAN, active_ms = NAN;
    click_latency_ms(device + ".monitor", clicks, &bypass_ms, &spread_b);
    audio::set_active(true);
    if (!wait_until(processing, 10)) {
        fprintf(stderr, "the engine did not start processing\n");
        audio::stop();
        return 1;
    }
    usleep(500000);
    click_latency_ms(device + ".monitor", clicks, &active_ms, &spread_a);
    // The same a while later: whether what piled up at the start drains.
    double spread_l = 0, later_ms = NAN;
    usleep(5000000);
    click_latency_ms(device + ".monitor", clicks, &later_ms, &spread_l);
    // Away to another device and back: the delay must not keep what piled up
    // while the device was starting.
    double spread_s = 0, switched_ms = NAN;
    if (!other.empty()) {
        audio::set_output(other);
        wait_until(processing, 10);
        usleep(1500000);
        audio::set_output(device);
        wait_until(processing, 10);
        usleep(1500000);
        click_latency_ms(device + ".monitor", clicks, &switched_ms, &spread_s);
    }
    audio::stop();
    printf("click to device monitor, bypass: %.1f ms (median of %d, spread %.1f ms)\n", bypass_ms, clicks, spread_b);
    printf("click to device monitor, active: %.1f ms (median of %d, spread %.1f ms)\n", active_ms, clicks, spread_a);
    printf("click to device monitor, active, 5 s later: %.1f ms (spread %.1f ms)\n", later_ms, spread_l);
    printf("latency added by the equaliser path: %.1f ms\n", active_ms - bypass_ms);
    if (!other.empty())
        printf("click to device monitor, active, after switching to %s and back: %.1f ms (spread %.1f ms)\n",
               other.c_str(), switched_ms, spread_s);
    return 0;
}

}  // namespace
}  // namespace audio_bench

int main(int argc, char** argv) {
    crash_handler::install();  // as the program does: its audio lines reach the log
    audio_bench::ReportOptions opt;
    double seconds = -1;
    std::string other = "headphones";
    enum { kReport, kSwitch, kBusy, kKill } what = kReport;
    long spinners = 0;  // one per usable core
    audio_bench::BusyRoad road = audio_bench::BusyRoad::kEngine;
    int kills = 5, quantum = 0;
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (!strcmp(argv[i], "--log")) logger::set_echo_stderr(true);  // the engine's log lines
        else if (!strcmp(argv[i], "--busy")) what = kBusy;
        else if (!strcmp(argv[i], "--idle")) what = kBusy, spinners = -1;  // the same, nothing spinning
        else if (!strcmp(argv[i], "--switch")) what = kSwitch;
        else if (!strcmp(argv[i], "--filter-chain")) road = audio_bench::BusyRoad::kFilterChain;
        else if (!strcmp(argv[i], "--bare")) road = audio_bench::BusyRoad::kBare;
        else if (!strcmp(argv[i], "--window")) opt.kill_window = true;
        else if (has_value && !strcmp(argv[i], "--quantum")) quantum = std::max(0, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--kill")) what = kKill;
        else if (has_value && !strcmp(argv[i], "--kills")) kills = std::max(1, atoi(argv[++i]));
        else if (has_value && !strcmp(argv[i], "--other")) other = argv[++i];
        else if (has_value && !strcmp(argv[i], "--spinners")) spinners = atol(argv[++i]);
        else if (has_value && !strcmp(argv[i], "--seconds")) seconds = atof(argv[++i]);
        else if (has_value && !strcmp(argv[i], "--rounds")) opt.rounds = std::max(1, atoi(argv[++i]));
        else if (has_value && !strcmp(argv[i], "--clicks")) opt.clicks = std::max(1, atoi(argv[++i]));
        else if (has_value && !strcmp(argv[i], "--device")) opt.device = argv[++i];
        else if (has_value && !strcmp(argv[i], "--modes")) {
            std::stringstream in(argv[++i]);
            std::string m;
            while (std::getline(in, m, ','))
                if (!m.empty()) opt.modes.push_back(m);
        } else {
            fprintf(stderr, "audio_bench: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    if (what == kBusy) return audio_bench::busy(opt.device, seconds > 0 ? seconds : 60, spinners, road);
    if (what == kKill) return audio_bench::kill_report(opt, kills, spinners, quantum);
    if (what == kSwitch) return audio_bench::latency(opt.device, other, opt.clicks);
    if (seconds > 0) opt.seconds = seconds;
    return audio_bench::report(opt);
}
