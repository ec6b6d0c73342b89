// The SIGKILL rescue: the engine (or the windowed program) killed while a
// player plays through it, the time until the device's monitor has sound
// again (graph.cpp watches it), kill after kill.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/guard.h"
#include "bench/audio/audio_bench.h"

namespace audio_bench {

// Median (min..max) of kills in ms; *worst the slowest, a kill not measured
// (no sound before it, or none after) counting as slower than any.
std::string kill_summary(std::vector<double> v, double* worst) {
    const size_t all = v.size();
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    *worst = v.size() == all ? NAN : INFINITY;
    if (v.empty()) return "n/a";
    std::sort(v.begin(), v.end());
    if (std::isnan(*worst)) *worst = v.back();
    std::string t = fmt("%.1f", v[v.size() / 2]) + fmt(" (%.1f", v.front()) + fmt("..%.1f)", v.back());
    if (v.size() < all) t += ", " + std::to_string(all - v.size()) + " not measured";
    return t;
}

// The engine and its guard in a child process, one stream playing through
// it, the child killed with SIGKILL: ms until the sound is back at the
// device (PipeWire only: the monitor is watched in the graph).
double kill_ms(const ReportOptions& opt, bool pulse_road) {
    const std::string old_default = output_of({"pactl", "get-default-sink"});
    fflush(stdout);
    fflush(stderr);
    // The windowed program, beside this benchmark's own build, with a fresh
    // configuration of its own: everything a user's process holds dies with
    // it (a window's memory is freed before its sockets close).
    char cfg[] = "/tmp/tsly-bench-kill.XXXXXX";
    if (opt.kill_window && !mkdtemp(cfg)) return NAN;
    const pid_t child = fork();
    if (child == 0 && pulse_road) setenv("TESSALY_AUDIO_ROAD", "pulse", 1);
    if (child == 0 && opt.kill_window) {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) _exit(127);
        self[n] = 0;
        std::string exe(self);
        exe = exe.substr(0, exe.rfind('/')) + "/../Tessaly";
        setenv("XDG_CONFIG_HOME", cfg, 1);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1), dup2(null, 2);
        execl(exe.c_str(), "Tessaly", (char*)nullptr);
        _exit(127);
    }
    if (child == 0) {
        guard::start();
        audio::set_curve(working_curve());
        audio::set_output(opt.device);
        audio::set_active(true);
        audio::set_spectrum_wanted(false);
        if (audio::start(true))
            for (;;) pause();
        _exit(1);
    }
    if (child < 0) return NAN;
    std::vector<pid_t> player;
    play_sine(440.0, 0.1f, 100, &player);
    // Up when the player's stream plays into the virtual sink.
    const auto on_sink = [] {
        std::string index;
        std::istringstream sinks(output_of({"pactl", "list", "short", "sinks"}));
        for (std::string l; std::getline(sinks, l);)
            if (l.find(std::string("\t") + audio::kSinkName + "\t") != std::string::npos) index = l.substr(0, l.find('\t'));
        if (index.empty()) return false;
        std::istringstream inputs(output_of({"pactl", "list", "short", "sink-inputs"}));
        for (std::string l; std::getline(inputs, l);) {
            std::istringstream f(l);
            std::string input, sink;
            if (f >> input >> sink && sink == index) return true;
        }
        return false;
    };
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        up = output_of({"pactl", "get-default-sink"}) == audio::kSinkName && on_sink();
        usleep(100000);
    }
    usleep(500000);  // it plays
    const double ms = up ? sound_back_after_kill_ms(opt.device, child) : NAN;
    if (!up) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    end_children(&player, SIGTERM);
    usleep(500000);
    if (!old_default.empty()) output_of({"pactl", "set-default-sink", old_default});
    if (opt.kill_window) output_of({"rm", "-rf", cfg});
    return ms;
}


int kill_report(const ReportOptions& opt, int kills, long spinners, int quantum) {
    const long cores = spinners > 0 ? spinners : usable_cores();
    int rc = 0;
    // A kill that costs a gap costs whole quanta, so its time scales with the
    // quantum: forcing one shows the rescue's own part apart from it.
    const auto force = [](int q) {
        return output_of({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(q)});
    };
    if (quantum > 0) {
        force(quantum);
        printf("graph quantum forced to %d frames (%.1f ms)\n", quantum, quantum * 1000.0 / 48000);
    }
    printf("killed: %s\n", opt.kill_window ? "the windowed program" : "the engine and its guard, no window");
    for (const long load : {0L, cores}) {
        std::vector<pid_t> spin;
        for (long i = 0; i < load; ++i) {
            const pid_t p = fork();
            if (p == 0) {
                volatile unsigned long x = 0;
                for (;;) x = x + 1;
            }
            if (p > 0) spin.push_back(p);
        }
        std::vector<double> v;
        printf("SIGKILL, %ld spinning processes on %ld cores:", load, usable_cores());
        for (int i = 0; i < kills; ++i) {
            v.push_back(kill_ms(opt, false));
            printf(" %.1f", v.back());
            fflush(stdout);
        }
        end_children(&spin, SIGKILL);
        double worst = NAN;
        const std::string text = kill_summary(v, &worst);
        printf("\n  sound back after %s ms, slowest %.1f (within 50: %s)\n", text.c_str(), worst,
               std::isnan(worst) ? "n/a" : verdict(worst <= 50));
        if (!(worst <= 50)) rc = 1;
    }
    if (quantum > 0) force(0);
    return rc;
}

}  // namespace audio_bench
