// The normal start and the orderly end of the program.
//
// The order matters: the crash handler is armed before anything else (main),
// the guard exists before the engine touches the sound setup, and the
// settings are saved only after the engine has given the system its sound
// back.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app_identity.h"
#include "audio/audio.h"
#include "store/autostart.h"
#include "store/fileio.h"
#include "app/cli.h"
#include "app/con.h"
#include "crash/crash_handler.h"
#include "dsp/eq.h"
#include "audio/guard.h"
#include "ui/i18n.h"
#include "store/logger.h"
#include "store/paths.h"
#include "store/preset_import.h"
#include "store/settings.h"
#include "ui/theme.h"
#include "ui/ui.h"
#include "window/window.h"

namespace app {
namespace {

int g_lock_fd = -1;  // held (and locked) for the whole run

enum class Lock { taken, none, held_elsewhere };

std::string lock_path(const std::string& folder) { return folder + "/Tessaly.lock"; }

// The single-instance lock. A second copy asks the first to show its window
// (SIGUSR1) and ends. The lock falls away with the process, also after a
// crash, so a stale file never blocks a later start.
Lock take_lock(const std::string& folder) {
    const std::string path = lock_path(folder);
    const int fd = fileio::open_own(path.c_str(), fileio::Open::update, 0600);
    if (fd < 0) {
        // A missing folder is the one ordinary reason; anything planted at
        // the name (a link whose target would get our pid) is worth a line.
        const int err = errno;
        if (err != ENOENT)
            logger::warn("Lock file not used, running without one: " + path + " (" + fileio::open_refusal(err) + ")");
        return Lock::none;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        if (ftruncate(fd, 0) == 0) {
            char buf[32];
            const int n = snprintf(buf, sizeof buf, "%ld\n", (long)getpid());
            if (pwrite(fd, buf, (size_t)n, 0) != n) {
                // The lock is what counts; the pid is only a courtesy.
            }
        }
        g_lock_fd = fd;
        return Lock::taken;
    }
    char buf[32] = {};
    const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    close(fd);
    if (n > 0) {
        char* end = nullptr;
        errno = 0;
        const long pid = strtol(buf, &end, 10);
        if (end != buf && errno == 0 && pid > 1) kill((pid_t)pid, SIGUSR1);
    }
    return Lock::held_elsewhere;
}

void sleep_ms(long ms) {
    timespec req{ms / 1000, (ms % 1000) * 1000000L}, rem{};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

// One "%d" as scanf reads it (leading blanks, a sign, digits), except that a
// number outside int is refused instead of wrapping into another value.
bool read_int(const char*& p, int* out) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(p, &end, 10);
    if (end == p || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    p = end;
    *out = (int)v;
    return true;
}

// "--size": "<B>x<H>" like scanf's "%dx%d" (text after the height is allowed).
bool read_size(const std::string& text, int* w, int* h) {
    const char* p = text.c_str();
    if (!read_int(p, w) || *p != 'x') return false;
    ++p;
    return read_int(p, h);
}

// "--devices": waits up to about 4 s for the server, then lists the outputs.
int list_devices() {
    // Beside a running copy the engine stays passive, but it knows the
    // devices all the same.
    const auto reached = [](audio::State s) {
        return s == audio::State::connected || s == audio::State::other_instance;
    };
    audio::start(false);
    for (int i = 0; i < 40; ++i) {
        if (reached(audio::status().state)) break;
        sleep_ms(100);
    }
    const audio::Status st = audio::status();
    if (!reached(st.state)) {
        con::print("Kein Tonserver erreichbar.\n");
        audio::stop();
        guard::stop();
        return 1;
    }
    for (const audio::Device& d : audio::devices())
        con::printf("%s %-60s %s\n", d.name == st.follow ? "*" : " ", con::printable(d.name).c_str(),
                    con::printable(d.description).c_str());
    audio::stop();
    guard::stop();
    return 0;
}

void stop_all() {
    audio::stop();
    guard::stop();
}

// "--import FILE": a correction file becomes the selected user preset. No
// engine, no guard, no log of its own. A running copy would overwrite the
// settings with its own record when it ends, so one that could not be
// reached over the session bus (drive_running_copy hands the file to one
// that can) refuses the import, and its window is brought forward, to drop
// the file on.
int import_file(const std::string& file) {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);  // a copy starting meanwhile must not end us
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    if (take_lock(paths::config_dir()) == Lock::held_elsewhere) {
        con::eprint("Tessaly laeuft bereits — nichts uebernommen (es wuerde die Voreinstellung beim Beenden "
                    "ueberschreiben). Die Datei bitte auf sein Fenster ziehen.\n");
        return 1;
    }
    const settings::Import imp = settings::read_correction(file);
    if (!print_import_problems(imp, file)) return 1;

    Settings s = settings::load();
    const settings::AddResult added = settings::add_imported(s, imp.name, imp.fit.curve);
    if (added == settings::AddResult::full) {
        con::eprint("Schon 100 eigene Voreinstellungen — erst eine loeschen, dann erneut uebernehmen.\n");
        return 1;
    }
    if (!settings::save(s)) {
        con::eprint("Einstellungen nicht schreibbar: " + con::quoted(settings::file_path()) + "\n");
        return 1;
    }
    print_imported(imp.name, imp.fit, added == settings::AddResult::overwritten);
    return 0;
}

}  // namespace

bool copy_running() {
    // Only looked at: never through a link, never waiting on a FIFO planted
    // at the name, and only a regular file counts.
    const int fd = open(lock_path(paths::config_dir()).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    // Shared and at once let go: fails only while a copy holds it.
    const bool held = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_SH | LOCK_NB) != 0 &&
                      errno == EWOULDBLOCK;
    close(fd);
    return held;
}

StartState apply_start_switches(Settings& s, const Args& args) {
    StartState st;
    s.active = (s.active_on_start || has(args, "--on")) && !has(args, "--off");
    if (has(args, "--compact")) s.compact = true;
    if (has(args, "--collapsed")) s.collapsed = true;
    if (has(args, "--settings")) {
        s.compact = false;
        st.open_settings = true;
    }
    const std::string size = arg_value(args, "--size");
    int w = 0, h = 0;
    if (read_size(size, &w, &h) && w > 0 && h > 0) {
        if (s.compact) {
            s.mini_x = s.mini_y = -1;
            s.mini_w = w;
            s.mini_h = h;
        } else {
            s.win_x = s.win_y = -1;
            s.win_w = w;
            s.win_h = h;
        }
    }
    const std::string theme_name = arg_value(args, "--theme");
    if (theme_name == "dark" || theme_name == "light") {
        s.theme = theme_name;
        theme::set_dark(theme_name == "dark");
    }
    const std::string preset = arg_value(args, "--preset");
    if (!preset.empty()) {
        const int idx = eq::find_preset(("preset_" + preset).c_str());
        if (idx >= 0) {
            s.preset = "b:preset_" + preset;
            s.curve = eq::preset_curve(idx);
            st.preset_chosen = true;
        }
    }
    const std::string output = arg_value(args, "--output");
    if (!output.empty()) s.output = output == "follow" ? std::string() : output;
    st.device = arg_value(args, "--device");
    st.takeover = !has(args, "--no-takeover");
    return st;
}

int run(const Args& args) {
    // A running copy is driven without starting anything here.
    const int driven = drive_running_copy(args);
    if (driven >= 0) return driven;
    if (has(args, "--import")) {
        // Without a name this is no normal start either: a typo must not
        // take over the sound.
        const std::string import = arg_value(args, "--import");
        if (import.empty()) {
            con::eprint("--import: Dateiname fehlt (Tessaly --import <datei>).\n");
            return 1;
        }
        return import_file(import);
    }
    const bool devices = has(args, "--devices");
    const bool headless = has(args, "--headless");

    // A run without a window has no other face: its log also goes to
    // standard error, where a service manager's journal picks it up. From the
    // start, so that what loading the settings finds is seen there too.
    if (headless) logger::set_echo_stderr(true);
    guard::start();
    Settings s = settings::load();
    i18n::set_language(s.language);
    theme::set_dark(s.theme != "light");

    const std::string cfg = paths::config_dir();
    const sigset_t set = run_signals();
    if (devices) {
        logger::init(cfg, "Tessaly-devices");
    } else {
        // SIGTERM, SIGINT and SIGUSR1 are taken by the headless wait or the
        // window's handlers at the end. Block them before the lock is
        // visible: a second copy may signal us the moment our pid is in the
        // lock file, and SIGUSR1's default action would end this run.
        // Blocking them before the engine's threads exist also makes those
        // threads inherit the mask, so only the main thread ever takes them.
        // The guard was forked earlier with the default mask.
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        if (take_lock(cfg) == Lock::held_elsewhere) {
            con::print("Tessaly laeuft bereits — Fenster nach vorn geholt.\n");
            guard::stop();
            return 0;
        }
        crash_handler::rotate_log(cfg + "/Tessaly.log");
        logger::init(cfg, TESSALY_NAME);
    }
    crash_handler::set_log_path(logger::file_path());
    crash_handler::set_report_path(cfg + "/crash_report.txt");
    autostart::migrate();
    logger::info(std::string("Tessaly ") + kVersion + " (Build " + kBuild + ", " + paths::package_kind() + ")");
    crash_handler::record_system();

    if (devices) return list_devices();

    const StartState st = apply_start_switches(s, args);

    if (st.open_settings) ui::open_settings_at_start();
    std::string report;
    if (crash_handler::pending_report(&report)) {
        logger::warn("Crash report from the last run found: " + crash_handler::report_path());
        s.compact = false;  // the crash note is shown in the full view
        ui::set_crash_report(crash_handler::report_path());
    }

    audio::set_restore_hint(s.last_default);
    audio::set_output(!st.device.empty() ? st.device : s.output);
    audio::set_curve(s.curve);
    audio::set_active(s.active);
    // Without a window nobody sees the spectrum: bypass then records nothing.
    audio::set_spectrum_wanted(!headless);
    audio::start(st.takeover);
    atexit(stop_all);

    int code = 0;
    if (headless) {
        code = copy_headless(&s, st, set, !st.device.empty() ? st.device : s.output);
    } else {
        // The window installs its own handlers for the three signals and
        // takes them off the mask once they are in place.
        copy_with_window(&s, st);
        code = run_gui(&s);
        if (code != 0)
            con::eprint("Tessaly: kein Bildschirm erreichbar (weder X11 noch Wayland) — "
                        "mit --headless laeuft Tessaly ohne Fenster.\n");
    }

    copy_end();
    // Remember the device the engine followed, so that the next start (and
    // the guard, after a crash) knows where the sound belongs.
    const audio::Status now = audio::status();
    if (now.state == audio::State::connected && !now.follow.empty()) s.last_default = now.follow;
    audio::stop();
    guard::stop();
    settings::save(s);
    logger::info("Quit");
    logger::shutdown();
    return code;
}

}  // namespace app
