// audio_probe — runs the real engine (and guard) in a process of its own and
// lets a test drive it through stdin/stdout. The engine is started once per
// process, so every integration test gets a fresh probe.
//
// Commands, one per line; every answer ends with a line ".":
//   hint NAME | output [NAME] | active 0|1 | mute 0|1 | curve b0..b9 preamp
//   start 0|1                  audio::start(takeover)
//   status                     one line of key=value pairs, tab-separated
//   devices                    one "name<TAB>description" line per device
//   tap F...                   serial, and the tap's level in dB at each F
//   peaks                      take_peaks()
//   counters                   path_counters(): "drops=N underruns=M late=L"
//   queue                      take_queue_low_us()
//   log                        the engine's log lines so far
//   stop                       audio::stop(), answers with its duration
//   guard_stop                 guard::stop()
//   rescue NAME                audio::rescue(NAME), without starting anything
//   rescue_within MS NAME      the same, giving up after MS milliseconds
//   hold_files                 forks a child that keeps every file of ours
//                              open (a copy, as a dying process's are until
//                              its memory is gone) and sleeps; its pid
//   exit                       ends the process through exit()
// Argument --no-guard: do not fork the guard.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>
#include <chrono>

#include "audio/audio.h"
#include "level.h"
#include "crash/crash_handler.h"
#include "audio/guard.h"
#include "store/logger.h"

namespace {

void stop_all() {
    audio::stop();
    guard::stop();
}

}  // namespace

int main(int argc, char** argv) {
    crash_handler::install();  // as the program does: its audio lines reach the log
    bool use_guard = true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--no-guard") == 0) use_guard = false;
    if (use_guard) guard::start();
    if (getenv("TSLY_PROBE_ECHO")) logger::set_echo_stderr(true);
    atexit(stop_all);
    std::ios::sync_with_stdio(false);

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        std::ostringstream out;
        if (cmd == "hint") {
            audio::set_restore_hint(rest);
        } else if (cmd == "output") {
            audio::set_output(rest);
        } else if (cmd == "active") {
            audio::set_active(rest == "1");
        } else if (cmd == "spectrum") {
            audio::set_spectrum_wanted(rest == "1");
        } else if (cmd == "mute") {
            audio::set_mute(rest == "1");
        } else if (cmd == "curve") {
            eq::Curve c;
            std::istringstream v(rest);
            for (float& b : c.band) v >> b;
            v >> c.preamp;
            audio::set_curve(c);
        } else if (cmd == "start") {
            out << (audio::start(rest != "0") ? "started" : "failed") << "\n";
        } else if (cmd == "status") {
            const audio::Status s = audio::status();
            out << "state=" << (int)s.state << "\tprocessing=" << s.processing
                << "\toutput=" << s.output << "\tdesc=" << s.output_description
                << "\tmissing=" << s.output_missing << "\tfollow=" << s.follow
                << "\tmuted=" << s.muted << "\tselect=" << s.select_output << "\n";
        } else if (cmd == "devices") {
            for (const audio::Device& d : audio::devices()) out << d.name << "\t" << d.description << "\n";
        } else if (cmd == "tap") {
            std::vector<float> l(8192), r(8192);
            uint64_t serial = 0;
            float rate = 0;
            const bool ok = audio::tap(l.data(), r.data(), 8192, &rate, &serial);
            out << "ok=" << ok << " serial=" << serial << " rate=" << rate;
            std::istringstream v(rest);
            double f;
            while (v >> f) {
                char buf[64];
                snprintf(buf, sizeof buf, " %.3f/%.3f", tsly_test::level_db(l, f), tsly_test::level_db(r, f));
                out << buf;
            }
            out << "\n";
        } else if (cmd == "peaks") {
            float l = -1, r = -1;
            audio::take_peaks(&l, &r);
            char buf[64];
            snprintf(buf, sizeof buf, "%.6f %.6f\n", l, r);
            out << buf;
        } else if (cmd == "counters") {
            const audio::PathCounters c = audio::path_counters();
            out << "drops=" << c.drops << " underruns=" << c.underruns << " late=" << c.late_cycles << "\n";
        } else if (cmd == "queue") {
            out << audio::take_queue_low_us() << "\n";
        } else if (cmd == "log") {
            for (const std::string& l : logger::tail(500)) out << l << "\n";
        } else if (cmd == "stop") {
            const auto t0 = std::chrono::steady_clock::now();
            audio::stop();
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - t0)
                                .count();
            out << "stopped " << ms << "\n";
        } else if (cmd == "rescue") {
            out << (audio::rescue(rest) ? "true" : "false") << "\n";
        } else if (cmd == "rescue_within") {
            std::istringstream v(rest);
            int ms = 0;
            std::string name;
            v >> ms;
            std::getline(v, name);
            if (!name.empty() && name[0] == ' ') name.erase(0, 1);
            const auto t0 = std::chrono::steady_clock::now();
            const bool ok = audio::rescue(name, ms);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - t0)
                                  .count();
            out << (ok ? "true" : "false") << " " << took << "\n";
        } else if (cmd == "guard_stop") {
            guard::stop();
        } else if (cmd == "hold_files") {
            const pid_t holder = fork();
            if (holder == 0)
                for (;;) pause();
            out << holder << "\n";
        } else if (cmd == "exit") {
            std::cout << ".\n" << std::flush;
            exit(0);
        } else if (!cmd.empty()) {
            out << "unknown " << cmd << "\n";
        }
        std::cout << out.str() << ".\n" << std::flush;
    }
    return 0;
}
