// A small program that goes through the crash module's part of the start-up
// the way the real program does, and then either dies or reports what it
// found. The crash tests run it with private HOME/XDG folders.
//
//   crash_probe early <how>         install only, then die
//   crash_probe run <how> <n> <len> full start, n log lines of len bytes, die
//   crash_probe start               full start; prints "PENDING <path>\n<text>"
//                                   or "NONE"
//   crash_probe discard             full start, then clear_report()
//
// <how>: segv abort fpe bus ill trap stack (a real stack overflow), thread_stack
// (the same on a second thread that asked for its own signal stack), or a
// signal number to raise.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>

#include "crash/crash_handler.h"
#include "store/logger.h"
#include "store/paths.h"

namespace {

volatile int* g_null = nullptr;
volatile int g_zero = 0;
volatile int g_deepest = 1 << 30;  // far beyond any stack; unknown to the compiler

// Each frame keeps a page of its own alive across the call, so the compiler
// can neither drop the frames nor turn the recursion into a loop.
__attribute__((noinline)) int descend(int depth) {
    if (depth >= g_deepest) return 0;
    volatile char page[4096];
    page[0] = static_cast<char>(depth);
    page[sizeof page - 1] = static_cast<char>(depth >> 8);
    return descend(depth + 1) + page[0] + page[sizeof page - 1];
}

// Real faults, not caught by the sanitizers' checks first.
[[noreturn]] __attribute__((no_sanitize("undefined"))) void die(const char* how) {
    if (!strcmp(how, "segv")) *g_null = 1;
    if (!strcmp(how, "abort")) abort();
    if (!strcmp(how, "ill")) __builtin_trap();  // ud2 on x86, an undefined instruction elsewhere
    if (!strcmp(how, "fpe")) {
        // Integer division by zero traps on x86; elsewhere raise it.
#if defined(__x86_64__) || defined(__i386__)
        volatile int r = 1 / g_zero;
        (void)r;
#endif
        raise(SIGFPE);
    }
    if (!strcmp(how, "bus")) raise(SIGBUS);
    if (!strcmp(how, "stack")) g_zero = descend(0);
    if (!strcmp(how, "thread_stack")) {
        std::thread([] {
            crash_handler::protect_thread();
            g_zero = descend(0);
        }).join();
    }
    if (!strcmp(how, "trap")) raise(SIGTRAP);
    raise(atoi(how));
    _exit(3);  // the signal did not end the process
}

void start() {
    const std::string cfg = paths::config_dir();
    crash_handler::rotate_log(cfg + "/Tessaly.log");
    logger::init(cfg, "Tessaly");
    crash_handler::set_log_path(logger::file_path());
    crash_handler::set_report_path(cfg + "/crash_report.txt");
    crash_handler::record_system();
}

}  // namespace

int main(int argc, char** argv) {
    crash_handler::install();
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "early" && argc >= 3) die(argv[2]);
    if (mode == "run" && argc >= 5) {
        start();
        crash_handler::record_graphics({"Renderer: probe", "Window: 960x640"});
        crash_handler::record_audio({"Server: probe 1.0", "Output: speaker"});
        int n = atoi(argv[3]);
        size_t len = static_cast<size_t>(atoi(argv[4]));
        for (int i = 0; i < n; ++i) {
            std::string msg = "line " + std::to_string(i) + " ";
            if (msg.size() < len) msg.append(len - msg.size(), 'x');
            logger::info(msg);
        }
        die(argv[2]);
    }
    if (mode == "start") {
        start();
        std::string text;
        if (crash_handler::pending_report(&text)) {
            logger::warn("Crash report from the last run found: " + crash_handler::report_path());
            printf("PENDING %s\n%s", crash_handler::report_path().c_str(), text.c_str());
        } else {
            printf("NONE\n");
        }
        logger::shutdown();
        return 0;
    }
    if (mode == "discard") {
        start();
        crash_handler::clear_report();
        logger::shutdown();
        return 0;
    }
    return 2;
}
