// What the two halves of audio_bench share: the tone player, the click
// timing, the server's processes and the engine's log.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "dsp/eq.h"

namespace audio_bench {

double now_s();  // a monotonic clock, in seconds
bool wait_until(bool (*pred)(), double seconds);
bool processing();  // the engine is up and all sound passes the equaliser
bool bypassing();   // the engine is up, in bypass, with a device to watch

// PipeWire only (graph.cpp). A click at the start of a native playback
// stream's buffer (into the default sink), its onset found by a native
// capture of `device`'s monitor; the delay is the difference of the two
// cycles' graph times plus the onset's offset. Neither stream asks for a
// quantum, so the graph keeps its own. Median and spread in ms.
bool graph_click_latency_ms(const std::string& device, int clicks, double* median_ms, double* spread);
// Kills `victim` with SIGKILL while `device`'s monitor is watched natively:
// ms from the kill until sound is back after the gap it caused (0: no gap),
// NaN when it never came back within 1.5 s.
double sound_back_after_kill_ms(const std::string& device, pid_t victim);
// A filter-chain equaliser with the engine's ten peaking filters at `c`'s
// gains, in a PipeWire process of its own, its sink kSink playing to `device`.
// With `realtime`, the process loads PipeWire's rt module as a desktop's
// filter-chain does, so its data thread gets real-time scheduling.
struct FilterChain {
    static constexpr const char* kSink = "bench_eq";
    std::string conf;
    pid_t pid = -1;
    bool ok = false;
    FilterChain(const std::string& device, const eq::Curve& c, bool realtime = false);
    ~FilterChain();
};

// Plays a click every 400 ms into the default sink and times its arrival at
// `monitor`, from the moment the click stream's reported latency says it
// plays: with nothing in between that is about 0, so the result is the delay
// a player does not know about. *median_ms and *spread (max - min) in ms;
// false (both untouched) when no click arrived.
bool click_latency_ms(const std::string& monitor, int clicks, double* median_ms, double* spread);

// A sine into the default sink through pacat (its own process) with a
// buffer of latency_ms, fed through a pipe by a child of ours. Both pids go
// to `children`, pacat's first; returns pacat's pid (-1 on failure).
pid_t play_sine(double freq, float amp, int latency_ms, std::vector<pid_t>* children);
void end_children(std::vector<pid_t>* children, int sig);

// The newest line of this process's log that contains `needle` ("" if none).
std::string last_line_with(const std::string& needle);

// The cores this process may run on: the benchmark may be pinned to a few.
long usable_cores();

// The private test server's processes (TSLY_TEST_SERVER_CTL "pids"); empty
// when not running under scripts/with-server.
std::vector<pid_t> server_pids();
std::string proc_name(pid_t pid);  // /proc/PID/comm

// The whole-table report of every mode on this server (see audio_report.cpp).
struct ReportOptions {
    std::string device = "speaker";
    double seconds = 7;  // per run; both servers' defaults within ~6 minutes
    int rounds = 3;
    int clicks = 5;  // per run
    std::vector<std::string> modes;  // empty = all
    bool kill_window = false;  // kill_report: the windowed program (needs DISPLAY)
};
int report(const ReportOptions& opt);

// Shared by the report and the kills (audio_report.cpp).
eq::Curve working_curve();  // a gentle curve on every band: nothing skipped
// argv run without a shell; its standard output, chomped ("" when it cannot start).
std::string output_of(const std::vector<std::string>& argv);
std::string fmt(const char* printf_format, double v);  // "n/a" for NaN
const char* verdict(bool met);                          // "met" / "NOT met"

// kill.cpp. One kill of the engine and its guard in a child (or of the
// windowed program, opt.kill_window) with a player on the graph's road, or
// on today's with `pulse_road`: ms until the sound is back (0: no gap; NaN:
// never measured). kill_summary: "median (min..max)" of many, *worst the
// slowest, a kill not measured counting as slower than any.
double kill_ms(const ReportOptions& opt, bool pulse_road);
std::string kill_summary(std::vector<double> v, double* worst);
// Only the SIGKILL timing on the graph's road: `kills` kills with the
// machine otherwise idle, then as many with one spinning process per usable
// core (or `spinners`); each kill, the median and the slowest. `quantum`
// above 0 forces the graph's quantum to that many frames meanwhile.
int kill_report(const ReportOptions& opt, int kills, long spinners, int quantum);

}  // namespace audio_bench
