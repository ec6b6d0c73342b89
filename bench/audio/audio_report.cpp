// The cost of the sound path on one server, mode by mode: one player's
// stream playing through the program (or past it), against the same stream
// with no program at all. Each (mode, round) runs in a child process of its
// own, because the engine starts once per process, and the rounds alternate
// the modes so that drifts of the machine hit them all alike.
//
// Per run: CPU time and context switches (voluntary + involuntary), summed
// over each process's threads, of the engine's process (in the floor mode:
// the two pacats standing in for it), of every server process and of the
// player (pacat; the feeder writing its pipe is the same in every mode and
// not counted); then, on PipeWire, the graph's quantum
// (pw-profiler) and the nodes asking for one (pw-dump); then the clicks'
// delay to the device's monitor; last, the engine's drop and underrun
// totals from its log.
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/guard.h"
#include "bench/audio/audio_bench.h"
#include "dsp/eq.h"
#include "store/logger.h"

namespace audio_bench {
namespace {

struct Mode {
    const char* id;
    const char* label;
    bool engine;
    bool active;
    bool spectrum;
    bool floor = false;  // the bare road instead of the engine (see Floor)
    bool pulse_road = false;    // the engine forced onto the PulseAudio road (PipeWire only)
    bool filter_chain = false;  // a filter-chain equaliser instead of the engine (PipeWire only)
};
const Mode kModes[] = {
    {"baseline", "no program", false, false, false},
    {"active", "active, window", true, true, true},
    {"bypass", "bypass, window", true, false, true},
    {"headless", "bypass, headless", true, false, false},
    {"active-headless", "active, headless", true, true, false},
    {"pulse-road", "active, pulse road", true, true, true, false, true},
    {"floor", "bare pacat road", false, false, false, true},
    {"filter-chain", "filter-chain EQ", false, false, false, false, false, true},
};

constexpr int kMaxServers = 4;
constexpr int kMaxThreads = 12;

// One thread of the program's process over the measured stretch, by name
// (threads of one name summed): CPU in % of one core, voluntary and
// involuntary context switches per second.
struct ThreadCost {
    char name[16] = {};
    double cpu = NAN, vol = NAN, invol = NAN;
};

// One run, sent from the child to the parent as raw bytes. NaN = n/a.
struct Sample {
    int ok = 0;
    double prog_cpu = NAN, prog_wake = NAN;  // % of one core, switches per s
    double server_cpu[kMaxServers] = {NAN, NAN, NAN, NAN}, server_wake[kMaxServers] = {NAN, NAN, NAN, NAN};
    double player_cpu = NAN, player_wake = NAN;
    double delay_ms = NAN;
    long drops = -1, underruns = -1;  // chunks dropped, underruns; -1 = n/a
    long steady_underruns = -1;       // those while the CPU was measured
    double quantum_min = NAN, quantum_max = NAN, quantum_med = NAN;
    char requests[320] = {};  // "name latency, ..." of the nodes asking for one
    ThreadCost threads[kMaxThreads];  // the program's process, thread by thread
};

struct ThreadUsage {
    pid_t tid = 0;
    std::string name;
    double run_ns = 0, vol = 0, invol = 0;
};

struct Usage {
    double cpu = 0;  // seconds
    double switches = 0;
    bool ok = false;
    std::vector<ThreadUsage> threads;
};

// The stretch is steady (no thread starts or ends in it), so the threads'
// run time in nanoseconds (schedstat) can stand in for utime + stime, whose
// 10 ms ticks are too coarse for a process using 1 % of a core.

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

Usage usage_of(pid_t pid) {
    Usage u;
    const std::string base = "/proc/" + std::to_string(pid);
    const std::string s = slurp(base + "/stat");
    const size_t close = s.rfind(')');
    if (close == std::string::npos) return u;
    std::istringstream in(s.substr(close + 2));
    std::string field;
    double ut = 0, st = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) ut = atof(field.c_str());
        if (i == 15) st = atof(field.c_str());
    }
    const double ticks = (ut + st) / (double)sysconf(_SC_CLK_TCK);
    double run_ns = 0;
    bool schedstat = true;
    // Per thread only: the process's own status counts its first thread.
    if (DIR* d = opendir((base + "/task").c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const std::string task = base + "/task/" + e->d_name;
            ThreadUsage t;
            t.tid = (pid_t)atoi(e->d_name);
            std::istringstream st_in(slurp(task + "/status"));
            std::string line;
            while (std::getline(st_in, line)) {
                const double v = atof(line.c_str() + line.find(':') + 1);
                if (line.rfind("Name:", 0) == 0) t.name = g_strstrip(&line[5]);
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.vol = v;
                if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) t.invol = v;
            }
            u.switches += t.vol + t.invol;
            const std::string ss = slurp(task + "/schedstat");
            if (ss.empty()) schedstat = false;
            t.run_ns = atof(ss.c_str());
            run_ns += t.run_ns;
            u.threads.push_back(t);
        }
        closedir(d);
    }
    u.cpu = schedstat ? run_ns / 1e9 : ticks;
    u.ok = true;
    return u;
}

bool on_pipewire(const std::vector<pid_t>& servers) {
    const char* kind = getenv("TSLY_TEST_SERVER");
    if (kind) return !strcmp(kind, "pipewire");
    for (pid_t p : servers)
        if (proc_name(p).find("pipewire") != std::string::npos) return true;
    return false;
}

// The driver's quantum over about two seconds of pw-profiler, in frames at
// 48 kHz (its fourth column is the cycle's duration in microseconds).
void graph_quantum(Sample* s) {
    char dir[] = "/tmp/tsly-bench-prof.XXXXXX";
    if (!mkdtemp(dir)) return;
    const std::string d = dir;
    const std::string cmd = "cd '" + d + "' && timeout -s INT 2 pw-profiler -o prof.log >/dev/null 2>&1";
    if (system(cmd.c_str()) == -1) return;
    std::vector<double> q;
    std::istringstream in(slurp(d + "/prof.log"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        double c[4];
        if (f >> c[0] >> c[1] >> c[2] >> c[3] && c[3] > 0) q.push_back(std::round(c[3] * 48000 / 1e6));
    }
    if (system(("rm -rf '" + d + "'").c_str()) == -1) return;
    if (q.empty()) return;
    std::sort(q.begin(), q.end());
    s->quantum_min = q.front();
    s->quantum_max = q.back();
    s->quantum_med = q[q.size() / 2];
}

// Which nodes ask for which quantum ("node.latency"): pw-dump's objects,
// each starting at a line "  {", scanned for the two properties.
void latency_requests(Sample* s) {
    FILE* f = popen("pw-dump 2>/dev/null", "r");
    if (!f) return;
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
    pclose(f);
    auto value = [](const std::string& obj, const std::string& key) {
        const size_t at = obj.find("\"" + key + "\": \"");
        if (at == std::string::npos) return std::string();
        const size_t from = at + key.size() + 5;
        const size_t to = obj.find('"', from);
        return to == std::string::npos ? std::string() : obj.substr(from, to - from);
    };
    std::string out;
    size_t pos = 0;
    while ((pos = all.find("\n  {", pos)) != std::string::npos) {
        const size_t end = all.find("\n  {", pos + 1);
        const std::string obj = all.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? all.size() : end;
        const std::string lat = value(obj, "node.latency");
        if (lat.empty() || obj.find("\"PipeWire:Interface:Node\"") == std::string::npos) continue;
        std::string name = value(obj, "node.name");
        if (name.empty()) name = value(obj, "application.name");
        const std::string media = value(obj, "media.name");
        if (!media.empty() && media != name) name += " \"" + media + "\"";
        out += (out.empty() ? "" : ", ") + name + " " + lat;
    }
    snprintf(s->requests, sizeof s->requests, "%s", out.empty() ? "none" : out.c_str());
}

}  // namespace

// All ten bands at a small non-zero gain: the equaliser skips flat bands,
// and a gentle curve keeps the clicks well above the detection threshold.
eq::Curve working_curve() {
    eq::Curve c;
    for (int i = 0; i < eq::kBands; ++i) c.band[i] = (i % 2) ? 1.5f : -1.5f;
    c.preamp = -1.5f;
    return c;
}

// ---- the bare road ----------------------------------------------------------

// Runs argv (no shell: the sink's arguments carry quotes of their own) and
// returns its standard output without the trailing newline ("" when it
// cannot start).
std::string output_of(const std::vector<std::string>& argv) {
    std::vector<char*> a;
    for (const std::string& x : argv) a.push_back(const_cast<char*>(x.c_str()));
    a.push_back(nullptr);
    gchar* out = nullptr;
    if (!g_spawn_sync(nullptr, a.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, nullptr,
                      nullptr))
        return "";
    const std::string s = out ? g_strchomp(out) : "";
    g_free(out);
    return s;
}

namespace {

// The engine's road without the engine: the same virtual sink made the
// default, its monitor recorded by one pacat and piped unchanged to another
// playing to the device, with the fragment and target lengths the engine
// asks for. What this costs no client of the road can save, so it is the
// floor under the engine's own figures.
struct Floor {
    std::string module, old_default;
    std::vector<pid_t> pids;  // recorder, player
    bool ok = false;

    Floor(const std::string& device, bool pipewire) {
        const audio::Road r = audio::road(pipewire);
        old_default = output_of({"pactl", "get-default-sink"});
        module = output_of({"pactl", "load-module", "module-null-sink", r.sink_args});
        if (module.empty()) return;
        output_of({"pactl", "set-default-sink", audio::kSinkName});
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string mon = std::string("--device=") + audio::kSinkName + ".monitor";
        const std::string frag = "--latency=" + std::to_string(r.record_fragment);
        const std::string dev = "--device=" + device, target = "--latency=" + std::to_string(r.play_target);
        const std::string req = "--process-time=" + std::to_string(r.play_request);
        for (int side = 0; side < 2; ++side) {
            const pid_t pid = fork();
            if (pid == 0) {
                dup2(fds[side ? 0 : 1], side ? 0 : 1);
                close(fds[0]);
                close(fds[1]);
                const char* common[] = {"pacat", "--raw", "--format=float32le", "--rate=48000", "--channels=2"};
                std::vector<const char*> a(common, common + 5);
                if (side == 0) {
                    a.insert(a.end(), {"--record", mon.c_str(), frag.c_str(), "--client-name=bench-road-record"});
                } else {
                    a.insert(a.end(), {"--playback", dev.c_str(), target.c_str(), "--client-name=bench-road-play"});
                    if (r.play_request != UINT32_MAX) a.push_back(req.c_str());
                }
                a.push_back(nullptr);
                execvp("pacat", const_cast<char**>(a.data()));
                _exit(127);
            }
            pids.push_back(pid);
        }
        close(fds[0]);
        close(fds[1]);
        ok = true;
    }
    ~Floor() {
        end_children(&pids, SIGTERM);
        if (!old_default.empty()) output_of({"pactl", "set-default-sink", old_default});
        if (!module.empty()) output_of({"pactl", "unload-module", module});
    }
};

// ---- one run -------------------------------------------------------------------

// Until `sink` is listed by the server, at most 5 s.
bool sink_listed(const std::string& sink) {
    for (int i = 0; i < 100; ++i) {
        const std::string all = output_of({"pactl", "list", "short", "sinks"});
        if (all.find("\t" + sink + "\t") != std::string::npos) return true;
        usleep(50000);
    }
    return false;
}

// The filter-chain made the default, and the default given back.
struct FilterChainRoad {
    FilterChain fc;
    std::string old_default;
    bool ok = false;
    FilterChainRoad(const std::string& device) : fc(device, working_curve()) {
        old_default = output_of({"pactl", "get-default-sink"});
        ok = fc.ok && sink_listed(FilterChain::kSink);
        if (ok) output_of({"pactl", "set-default-sink", FilterChain::kSink});
    }
    ~FilterChainRoad() {
        if (!old_default.empty()) output_of({"pactl", "set-default-sink", old_default});
    }
};

// The program's threads between two readings, summed by name; a thread
// that came or went in between counts from or to nothing.
void thread_costs(const Usage& a, const Usage& b, double wall, Sample* s) {
    int n = 0;
    const auto slot = [&](const std::string& name) -> ThreadCost* {
        for (int i = 0; i < n; ++i)
            if (name == s->threads[i].name) return &s->threads[i];
        if (n == kMaxThreads) return nullptr;
        ThreadCost* t = &s->threads[n++];
        snprintf(t->name, sizeof t->name, "%s", name.c_str());
        t->cpu = t->vol = t->invol = 0;
        return t;
    };
    const auto add = [&](const ThreadUsage& u, double sign) {
        ThreadCost* t = slot(u.name);
        if (!t) return;
        t->cpu += sign * u.run_ns / 1e9 / wall * 100;
        t->vol += sign * u.vol / wall;
        t->invol += sign * u.invol / wall;
    };
    for (const ThreadUsage& u : b.threads) add(u, 1);
    for (const ThreadUsage& u : a.threads) add(u, -1);
}

Sample run_mode(const Mode& m, const ReportOptions& opt, const std::vector<pid_t>& servers, bool quantum) {
    Sample s;
    const bool pw = on_pipewire(servers);
    std::unique_ptr<Floor> road;
    std::unique_ptr<FilterChainRoad> fc;
    if (m.floor) {
        road = std::make_unique<Floor>(opt.device, pw);
        if (!road->ok) return s;
        usleep(300000);
    }
    if (m.filter_chain) {
        fc = std::make_unique<FilterChainRoad>(opt.device);
        if (!fc->ok) return s;
        usleep(300000);
    }
    if (m.pulse_road) setenv("TESSALY_AUDIO_ROAD", "pulse", 1);
    if (m.engine) {
        audio::set_curve(working_curve());
        audio::set_output(opt.device);
        audio::set_active(m.active);
        audio::set_spectrum_wanted(m.spectrum);
        if (!audio::start(true)) return s;
        if (!wait_until(m.active ? processing : bypassing, 10)) {
            fprintf(stderr, "%s: the engine did not reach its state\n", m.id);
            audio::stop();
            return s;
        }
    }
    std::vector<pid_t> player;
    // An ordinary desktop player's buffer; the tone stays below the clicks'
    // threshold so it can go on playing while they are timed.
    const pid_t pacat = play_sine(440.0, 0.1f, 100, &player);
    usleep(1000000);  // the stream settles (and lands on the virtual sink)

    const pid_t self = getpid();
    const size_t ns = std::min(servers.size(), (size_t)kMaxServers);
    // The program's columns: the engine's own process, the road's two
    // pacats, or the filter-chain's process.
    const auto prog_usage = [&] {
        if (fc) return usage_of(fc->fc.pid);
        if (!road) return usage_of(self);
        Usage u;
        u.ok = true;
        for (pid_t p : road->pids) {
            const Usage one = usage_of(p);
            u.cpu += one.cpu;
            u.switches += one.switches;
            u.ok = u.ok && one.ok;
        }
        return u;
    };
    Usage p0 = prog_usage(), pl0 = usage_of(pacat), sv0[kMaxServers];
    for (size_t i = 0; i < ns; ++i) sv0[i] = usage_of(servers[i]);
    const audio::PathCounters c0 = audio::path_counters();
    const double t0 = now_s();
    usleep((useconds_t)(opt.seconds * 1e6));
    Usage p1 = prog_usage(), pl1 = usage_of(pacat), sv1[kMaxServers];
    for (size_t i = 0; i < ns; ++i) sv1[i] = usage_of(servers[i]);
    const double wall = now_s() - t0;

    if (m.engine) s.steady_underruns = (long)(audio::path_counters().underruns - c0.underruns);
    if ((m.engine || road || fc) && p0.ok && p1.ok) {
        s.prog_cpu = (p1.cpu - p0.cpu) / wall * 100;
        s.prog_wake = (p1.switches - p0.switches) / wall;
        thread_costs(p0, p1, wall, &s);
    }
    if (pl0.ok && pl1.ok) {
        s.player_cpu = (pl1.cpu - pl0.cpu) / wall * 100;
        s.player_wake = (pl1.switches - pl0.switches) / wall;
    }
    for (size_t i = 0; i < ns; ++i) {
        if (!sv0[i].ok || !sv1[i].ok) continue;
        s.server_cpu[i] = (sv1[i].cpu - sv0[i].cpu) / wall * 100;
        s.server_wake[i] = (sv1[i].switches - sv0[i].switches) / wall;
    }
    if (quantum) {
        graph_quantum(&s);
        latency_requests(&s);
    }
    double spread = 0;
    if (pw)
        graph_click_latency_ms(opt.device, opt.clicks, &s.delay_ms, &spread);
    else
        click_latency_ms(opt.device + ".monitor", opt.clicks, &s.delay_ms, &spread);
    end_children(&player, SIGTERM);
    if (m.engine) {
        // The engine's whole run, start-up and the clicks included.
        const audio::PathCounters c = audio::path_counters();
        s.drops = (long)c.drops;
        s.underruns = (long)c.underruns;
        audio::stop();
    }
    s.ok = 1;
    return s;
}

// Runs one mode in a child process and reads its Sample back.
Sample run_child(const Mode& m, const ReportOptions& opt, const std::vector<pid_t>& servers, bool quantum) {
    Sample s;
    int fds[2];
    if (pipe(fds) != 0) return s;
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const Sample r = run_mode(m, opt, servers, quantum);
        const ssize_t n = write(fds[1], &r, sizeof r);
        _exit(n == (ssize_t)sizeof r ? 0 : 1);
    }
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return s;
    }
    size_t got = 0;
    char* out = reinterpret_cast<char*>(&s);
    while (got < sizeof s) {
        const ssize_t n = read(fds[0], out + got, sizeof s - got);
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(fds[0]);
    waitpid(child, nullptr, 0);
    if (got != sizeof s) s = Sample();
    return s;
}

// ---- the table -----------------------------------------------------------------

// Median of f over the runs where it is known; NaN if none.
double median(const std::vector<Sample>& runs, const std::function<double(const Sample&)>& f, double* lo = nullptr,
              double* hi = nullptr) {
    std::vector<double> v;
    for (const Sample& s : runs)
        if (s.ok && !std::isnan(f(s))) v.push_back(f(s));
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    if (lo) *lo = v.front();
    if (hi) *hi = v.back();
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

std::string fmt(const char* f, double v) {
    if (std::isnan(v)) return "n/a";
    char b[64];
    snprintf(b, sizeof b, f, v);
    return b;
}

namespace {

std::string signed_ms(double a, double b, const char* f) {
    if (std::isnan(a) || std::isnan(b)) return "n/a";
    char buf[64];
    snprintf(buf, sizeof buf, f, a - b);
    return buf;
}

double total_cpu(const Sample& s, size_t ns) {
    double t = (std::isnan(s.prog_cpu) ? 0 : s.prog_cpu) + s.player_cpu;
    for (size_t i = 0; i < ns; ++i) t += s.server_cpu[i];
    return t;
}
double server_sum(const double* v, size_t ns) {
    double t = 0;
    for (size_t i = 0; i < ns; ++i) {
        if (std::isnan(v[i])) return NAN;
        t += v[i];
    }
    return t;
}

double quantum_of(const std::vector<Sample>& v) { return v.empty() ? NAN : v[0].quantum_med; }

// The goals of the graph's road, each beside its figure (nothing asserted).
void print_goals(const std::vector<const Mode*>& modes, const std::vector<std::vector<Sample>>& runs,
                 const std::vector<double>& added_cpu, double base_delay, const ReportOptions& opt, size_t ns);

}  // namespace

int report(const ReportOptions& opt) {
    const std::vector<pid_t> servers = server_pids();
    const size_t ns = std::min(servers.size(), (size_t)kMaxServers);
    const bool pw = on_pipewire(servers);
    std::vector<const Mode*> modes;
    modes.push_back(&kModes[0]);  // the baseline, always
    for (const Mode& m : kModes) {
        if (&m == &kModes[0]) continue;
        if ((m.pulse_road || m.filter_chain) && !pw) continue;  // the same as active, or no graph
        if (opt.modes.empty() || std::find(opt.modes.begin(), opt.modes.end(), m.id) != opt.modes.end())
            modes.push_back(&m);
    }
    bool profiler = false;
    if (pw) profiler = system("command -v pw-profiler >/dev/null 2>&1") == 0;
    std::vector<std::string> names;
    for (size_t i = 0; i < ns; ++i) names.push_back(proc_name(servers[i]));
    if (ns == 0) printf("(server processes unknown: not under scripts/with-server; server columns n/a)\n");

    std::vector<std::vector<Sample>> runs(modes.size());
    for (int r = 0; r < opt.rounds; ++r) {
        fprintf(stderr, "round %d/%d:", r + 1, opt.rounds);
        for (size_t k = 0; k < modes.size(); ++k) {
            // The quantum in the first round only: the profiler costs the server CPU of its own.
            runs[k].push_back(run_child(*modes[k], opt, servers, profiler && r == 0));
            fprintf(stderr, " %s%s", modes[k]->id, runs[k].back().ok ? "" : " (FAILED)");
        }
        fprintf(stderr, "\n");
    }

    printf("(%d rounds of %.0f s, medians; CPU in %% of one core; wake-ups = context switches per second;\n"
           " player = pacat with a 100 ms buffer playing a tone; delay = a click played into the default sink,\n",
           opt.rounds, opt.seconds);
    if (pw)
        printf(" timed inside the graph: from the cycle of the native playback buffer it starts until its onset\n"
               " in a native capture of %s's monitor (the cycles' graph times plus the onset's offset;\n"
               " neither stream asks for a quantum);\n",
               opt.device.c_str());
    else
        printf(" from when its stream's reported latency says it plays until it shows at %s.monitor,\n"
               " i.e. the delay players do not know about;\n",
               opt.device.c_str());
    printf(" +delay = that minus the one with no program;\n"
           " bare pacat road = the PulseAudio road's sink, fragment and target with two pacats in its place,\n"
           " no equaliser: the floor no client of that road can go below; its program column is the two pacats%s)\n",
           pw ? ";\n active = the graph's road; active, pulse road = today's road forced (TESSALY_AUDIO_ROAD=pulse);\n"
                " filter-chain EQ = the same ten peaking filters in a filter-chain process of its own (its program column)"
              : "");
    printf("%-17s %-21s %8s %8s %8s  %-22s %9s %7s  %-13s%s\n", "mode", "added CPU (range)", "program", "server",
           "player", "wake-ups prog/srv/play", "delay", "+delay", "drop/under", pw ? "  quantum" : "");
    const std::vector<Sample>& base = runs[0];
    const double base_delay = median(base, [](const Sample& s) { return s.delay_ms; });
    std::vector<double> added_cpu(modes.size(), NAN);
    for (size_t k = 0; k < modes.size(); ++k) {
        const std::vector<Sample>& v = runs[k];
        std::string added = "-";
        if (k > 0) {
            // Paired by round: the baseline of the same round.
            std::vector<double> diff;
            for (size_t r = 0; r < v.size() && r < base.size(); ++r) {
                const double d = total_cpu(v[r], ns) - total_cpu(base[r], ns);
                if (v[r].ok && base[r].ok && !std::isnan(d)) diff.push_back(d);
            }
            if (!diff.empty()) {
                std::sort(diff.begin(), diff.end());
                const size_t h = diff.size() / 2;
                const double m = diff.size() % 2 ? diff[h] : (diff[h - 1] + diff[h]) / 2;
                added_cpu[k] = m;
                char b[64];
                snprintf(b, sizeof b, "%+.2f %% (%+.2f..%+.2f)", m, diff.front(), diff.back());
                added = b;
            } else {
                added = "n/a";
            }
        }
        const double prog = median(v, [](const Sample& s) { return s.prog_cpu; });
        const double srv = median(v, [ns](const Sample& s) { return server_sum(s.server_cpu, ns); });
        const double play = median(v, [](const Sample& s) { return s.player_cpu; });
        const double wp = median(v, [](const Sample& s) { return s.prog_wake; });
        const double ws = median(v, [ns](const Sample& s) { return server_sum(s.server_wake, ns); });
        const double wl = median(v, [](const Sample& s) { return s.player_wake; });
        const double delay = median(v, [](const Sample& s) { return s.delay_ms; });
        const bool has_prog = modes[k]->engine || modes[k]->floor || modes[k]->filter_chain;
        std::string wake = (has_prog ? fmt("%.0f", wp) : std::string("-")) + " / " + fmt("%.0f", ws) + " / " +
                           fmt("%.0f", wl);
        const std::string plus = k == 0 ? "-" : signed_ms(delay, base_delay, "%+.1f");
        std::string dropped = "-";
        if (modes[k]->engine) {
            long d = 0, u = 0, us = 0;
            bool known = true;
            for (const Sample& s : v) {
                if (!s.ok || s.drops < 0) known = false;
                else {
                    d += s.drops;
                    u += s.underruns;
                    us += s.steady_underruns;
                }
            }
            dropped = known ? std::to_string(d) + " / " + std::to_string(u) + " (" + std::to_string(us) + ")" : "n/a";
        }
        std::string quantum;
        if (pw) {
            const Sample q = v.empty() ? Sample() : v[0];
            if (std::isnan(q.quantum_med)) quantum = "  n/a";
            else if (q.quantum_min == q.quantum_max) quantum = fmt("  %.0f", q.quantum_med);
            else quantum = fmt("  %.0f", q.quantum_med) + fmt(" (%.0f", q.quantum_min) + fmt("..%.0f)", q.quantum_max);
        }
        printf("%-17s %-21s %8s %8s %8s  %-22s %9s %7s  %-13s%s\n", modes[k]->label, added.c_str(),
               has_prog ? fmt("%.2f %%", prog).c_str() : "-", fmt("%.2f %%", srv).c_str(),
               fmt("%.2f %%", play).c_str(), wake.c_str(), fmt("%.1f ms", delay).c_str(), plus.c_str(),
               dropped.c_str(), quantum.c_str());
    }

    if (ns > 0) {
        printf("server processes (CPU, wake-ups/s):\n");
        for (size_t k = 0; k < modes.size(); ++k) {
            std::string line;
            for (size_t i = 0; i < ns; ++i) {
                const double c = median(runs[k], [i](const Sample& s) { return s.server_cpu[i]; });
                const double w = median(runs[k], [i](const Sample& s) { return s.server_wake[i]; });
                line += (i ? ", " : "") + names[i] + " " + fmt("%.2f %%", c) + " " + fmt("%.0f/s", w);
            }
            printf("  %-17s %s\n", modes[k]->label, line.c_str());
        }
    }
    // The program's process thread by thread: the threads' names in the
    // order first seen, each a median over the rounds.
    printf("program threads (CPU, voluntary/involuntary switches per s):\n");
    for (size_t k = 0; k < modes.size(); ++k) {
        std::vector<std::string> seen;
        for (const Sample& r : runs[k])
            for (const ThreadCost& t : r.threads)
                if (t.name[0] && std::find(seen.begin(), seen.end(), t.name) == seen.end()) seen.push_back(t.name);
        if (seen.empty()) continue;
        std::string line;
        for (const std::string& name : seen) {
            const auto field = [&](double ThreadCost::*f) {
                return median(runs[k], [&](const Sample& r) {
                    for (const ThreadCost& t : r.threads)
                        if (name == t.name) return t.*f;
                    return 0.0;  // not running in that round
                });
            };
            line += (line.empty() ? "" : ", ") + name + " " + fmt("%.2f %%", field(&ThreadCost::cpu)) + " " +
                    fmt("%.0f", field(&ThreadCost::vol)) + "/" + fmt("%.0f", field(&ThreadCost::invol));
        }
        printf("  %-17s %s\n", modes[k]->label, line.c_str());
    }
    // The equaliser path against no program at all, and against the bypass
    // (the program's own monitor recording running, sound not through it).
    double active = NAN, bypass = NAN;
    for (size_t k = 0; k < modes.size(); ++k) {
        const double d = median(runs[k], [](const Sample& s) { return s.delay_ms; });
        if (!strcmp(modes[k]->id, "active")) active = d;
        if (!strcmp(modes[k]->id, "bypass")) bypass = d;
    }
    if (pw) {
        printf("quantum requests (node.latency of each node asking, first round):\n");
        for (size_t k = 0; k < modes.size(); ++k)
            printf("  %-17s %s\n", modes[k]->label, runs[k].empty() || !runs[k][0].requests[0] ? "n/a" : runs[k][0].requests);
    }
    printf("delay added by the equaliser path (active): vs no program %s, vs bypass with a window %s\n",
           signed_ms(active, base_delay, "%+.1f ms").c_str(), signed_ms(active, bypass, "%+.1f ms").c_str());
    printf("drop/under: chunks dropped / buffer underruns, summed over the rounds, each run's whole engine life\n"
           "  (start-up and the clicks included); in brackets the underruns while the CPU was measured\n");
    if (pw)
        printf("quantum: the graph driver's, frames at 48 kHz, first round (median (min..max) of ~2 s of pw-profiler)%s\n",
               profiler ? "" : "; pw-profiler not installed");
    if (pw) print_goals(modes, runs, added_cpu, base_delay, opt, ns);
    fflush(stdout);
    return 0;
}

namespace {


void print_goals(const std::vector<const Mode*>& modes, const std::vector<std::vector<Sample>>& runs,
                 const std::vector<double>& added_cpu, double base_delay, const ReportOptions& opt, size_t ns) {
    auto find = [&](const char* id) -> int {
        for (size_t k = 0; k < modes.size(); ++k)
            if (!strcmp(modes[k]->id, id)) return (int)k;
        return -1;
    };
    const int act = find("active"), fc = find("filter-chain"), pulse = find("pulse-road"), head = find("headless");
    printf("\ngoals on PipeWire (the graph's road = active; today's road = active, pulse road):\n");
    if (act >= 0) {
        const double a = added_cpu[act];
        printf("  1. added CPU equalising one stream: %s %% (at most 1.0: %s)", fmt("%+.2f", a).c_str(),
               std::isnan(a) ? "n/a" : verdict(a <= 1.0));
        if (fc >= 0 && !std::isnan(added_cpu[fc]) && !std::isnan(a)) {
            printf("; filter-chain %+.2f %%, difference %+.2f (at most 0.3 above it: %s)", added_cpu[fc],
                   a - added_cpu[fc], verdict(a - added_cpu[fc] <= 0.3));
            // The same difference taken within each round (the two ran a
            // few seconds apart, so the machine's drifts mostly cancel),
            // to show how far the one above can be trusted.
            std::vector<double> d;
            for (size_t r = 0; r < runs[act].size() && r < runs[fc].size(); ++r)
                if (runs[act][r].ok && runs[fc][r].ok) {
                    const double x = total_cpu(runs[act][r], ns) - total_cpu(runs[fc][r], ns);
                    if (!std::isnan(x)) d.push_back(x);
                }
            if (!d.empty()) {
                std::sort(d.begin(), d.end());
                const size_t h = d.size() / 2;
                printf(" [round by round: median %+.2f, %+.2f..%+.2f]", d.size() % 2 ? d[h] : (d[h - 1] + d[h]) / 2,
                       d.front(), d.back());
            }
        }
        if (pulse >= 0) printf("; today's road %s %%", fmt("%+.2f", added_cpu[pulse]).c_str());
        printf("\n");
        const double d = median(runs[act], [](const Sample& s) { return s.delay_ms; }) - base_delay;
        long under = 0, drops = 0;
        for (const Sample& s : runs[act]) {
            under += std::max(0L, s.steady_underruns);
            drops += std::max(0L, s.drops);
        }
        printf("  2. added delay %s ms (at most 5: %s); underruns while measured %ld, drops %ld in %d x %.0f s "
               "(0: %s); quantum %s, without the program %s (unchanged: %s)\n",
               fmt("%+.1f", d).c_str(), std::isnan(d) ? "n/a" : verdict(d <= 5.0), under, drops, opt.rounds,
               opt.seconds, verdict(under == 0 && drops == 0), fmt("%.0f", quantum_of(runs[act])).c_str(),
               fmt("%.0f", quantum_of(runs[0])).c_str(),
               std::isnan(quantum_of(runs[act])) ? "n/a" : verdict(quantum_of(runs[act]) == quantum_of(runs[0])));
        if (pulse >= 0)
            printf("     today's road: added delay %s ms\n",
                   fmt("%+.1f", median(runs[pulse], [](const Sample& s) { return s.delay_ms; }) - base_delay).c_str());
    }
    printf("  3. under full load: scripts/bench-audio pipewire --busy (gaps longer than 5 ms; goal 0)\n");
    if (head >= 0)
        printf("  4. bypass without a window: added CPU %s %% (nothing added)", fmt("%+.2f", added_cpu[head]).c_str());
    else
        printf("  4.");
    // A kill's gap depends on where in the session manager's work and in
    // the graph's cycle it lands: several, alternating the roads, median and
    // range; the goal holds for every kill, so the slowest one decides.
    std::vector<double> graph_kills, pulse_kills;
    for (int i = 0; i < 5; ++i) {
        graph_kills.push_back(kill_ms(opt, false));
        pulse_kills.push_back(kill_ms(opt, true));
    }
    double kg = NAN, kp = NAN;
    const std::string g_text = kill_summary(graph_kills, &kg), p_text = kill_summary(pulse_kills, &kp);
    printf("; SIGKILL: sound back at the device after %s ms in %zu kills (each within 50: %s), today's road %s ms\n",
           g_text.c_str(), graph_kills.size(), std::isnan(kg) ? "n/a" : verdict(kg <= 50), p_text.c_str());
}

}  // namespace

}  // namespace audio_bench
