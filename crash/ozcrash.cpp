/*
 * Leaves a text report behind when one of six fatal signals ends the process, and lets the next
 * start find it. Ordinary code fills fixed buffers beforehand: install() stores the identity,
 * first report path and start time before it hooks the signals, the path setters follow, and the
 * record functions pass descriptions to set_context(). on_crash() works from those buffers alone
 * and then raises the signal again. On the next start rotate_log() has to run before pending(),
 * which pairs a waiting report with the log that rotate_log() set aside.
 */
#include "crash/ozcrash.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "store/fileio.h"
#include "store/paths.h"

extern char** environ;

namespace ozcrash {
namespace {

// Everything the signal handler touches lives in fixed-size, zero-initialised
// storage: it must not allocate, lock or depend on objects being constructed.
App g_app;
char g_name[128];
char g_version[64];
char g_build[32];
char g_package[512];
char g_log[1024];
char g_report[1024];
// Empty until set_report_dir() fills it; while empty, crash_log_locked() derives the name from
// g_report.
char g_crash_log[1024];
// Indexed by context kind, then slot, then byte. g_ctx_live holds the slot the handler reads for
// that kind; set_context() writes the other one.
char g_ctx[3][2][2048];
std::atomic<unsigned> g_ctx_live[3];
// kTailBytes plus one byte for the terminator that put_log_tail() stores, so the two sizes must
// change together.
char g_tail[2501];
time_t g_started = 0;

// Outside the handler: guards the path buffers above against concurrent
// setters, the previous log's name, and the writers of each context kind.
std::mutex g_paths_mtx;
std::string* g_prev_log = nullptr;  // made on first use, never freed
std::mutex g_ctx_mtx[3];
std::mutex g_audio_mtx;
std::string* g_audio_last = nullptr;

constexpr size_t kTailBytes = 2500;
constexpr int kMaxFrames = 48;
// The handler's own stack: a stack overflow leaves none on the thread's stack.
// Room for the unwinder behind backtrace() and the sanitizers' bigger frames.
constexpr size_t kAltStackBytes = 256 * 1024;
const int kSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL, SIGTRAP};

// Takes null as an empty string and always terminates dst, so cap must be at least 1. With cap 32,
// a 40-byte text keeps its first 31 bytes.
void copy_cut(char* dst, size_t cap, const char* src) {
    size_t n = src ? strlen(src) : 0;
    if (n >= cap) n = cap - 1;
    memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

std::string& prev_log() {  // g_paths_mtx held
    if (!g_prev_log) g_prev_log = new std::string;
    return *g_prev_log;
}

// With no explicit name set, a report at "/run/x/app_crash.txt" gives "/run/x/crash_log.txt"; a
// report path without a slash gives "./crash_log.txt".
std::string crash_log_locked() {  // g_paths_mtx held
    if (g_crash_log[0]) return g_crash_log;
    std::string report = g_report;
    size_t slash = report.rfind('/');
    std::string folder = slash == std::string::npos ? "." : report.substr(0, slash);
    return folder + "/crash_log.txt";
}

// --- Signal handler: async-signal-safe calls only -----------------------------

void put_n(int fd, const char* s, size_t n) { fileio::write_all(fd, s, n); }

void put(int fd, const char* s) { put_n(fd, s, strlen(s)); }

// Builds the digits backwards from the end of buf, as stdio is not async-signal-safe. For -42, u
// is 42, then '2', '4' and '-' are stored and three bytes go out. Negating in unsigned arithmetic
// also covers the smallest long long, and the do-while prints "0" for zero.
void put_num(int fd, long long v) {
    char buf[24];
    char* p = buf + sizeof buf;
    bool neg = v < 0;
    unsigned long long u = neg ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (neg) *--p = '-';
    put_n(fd, p, static_cast<size_t>(buf + sizeof buf - p));
}

// getenv() without any locale or allocation concerns: a plain scan of environ.
const char* env_raw(const char* name) {
    size_t n = strlen(name);
    for (char** e = environ; e && *e; ++e)
        if (strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
    return nullptr;
}

void put_env_line(int fd, const char* title, const char* var) {
    const char* v = env_raw(var);
    if (!v || !*v) return;
    put(fd, title);
    put(fd, v);
    put(fd, "\n");
}

const char* signal_text(int sig) {
    // The numbers are Linux's on x86 and ARM; other architectures number some signals differently,
    // SIGBUS among them.
    switch (sig) {
    case 4: return "SIGILL (Illegal instruction)";
    case 5: return "SIGTRAP (Trap - usually a fatal GLib/GTK error)";
    case 6: return "SIGABRT (Abort)";
    case 7: return "SIGBUS (Bus error)";
    case 8: return "SIGFPE (Floating point exception)";
    case 11: return "SIGSEGV (Segmentation fault)";
    default: return "unknown signal";
    }
}

// Returns fewer than n bytes only at end of file or on a read error; interrupted reads are
// repeated.
size_t read_full(int fd, char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

// The last whole lines of the log within its final kTailBytes bytes.
void put_log_tail(int out) {
    if (!g_log[0]) return;
    int fd = open(g_log, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    const char* text = g_tail;
    size_t len = 0;
    // A 10000-byte log is read from offset 7500. That point may fall inside a line, so everything
    // up to the first newline is dropped: with the newline at index 40, text starts at 41 and len
    // becomes 2459. A failed seek leaves len at 0, and nothing is written.
    if (fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(kTailBytes)) {
        if (lseek(fd, st.st_size - static_cast<off_t>(kTailBytes), SEEK_SET) >= 0)
            len = read_full(fd, g_tail, kTailBytes);
        const char* nl = static_cast<const char*>(memchr(g_tail, '\n', len));
        if (nl) {
            len -= static_cast<size_t>(nl + 1 - g_tail);
            text = nl + 1;
        } else {
            len = 0;  // one partial line: nothing worth showing
        }
    } else {
        len = read_full(fd, g_tail, kTailBytes);
        if (len > 0 && g_tail[0] == '\n') {
            ++text;
            --len;
        }
    }
    g_tail[kTailBytes] = '\0';
    close(fd);
    put_n(out, text, len);
}

// If the report cannot be opened, only the report is lost: raise() stands outside the block, so
// the process still ends by the same signal.
void on_crash(int sig) {
    // Nothing planted at the report's name is written through or waited on.
    int fd = fileio::open_own(g_report, fileio::Open::replace, 0600);
    if (fd >= 0) {
        put(fd, "=== ");
        put(fd, g_name);
        put(fd, " crash report ===\n");
        put(fd, "Version: ");
        put(fd, g_version);
        put(fd, " (Build ");
        put(fd, g_build);
        put(fd, ")\n");
        if (g_package[0]) {
            put(fd, "Package: ");
            put(fd, g_package);
            put(fd, "\n");
        }
        put_env_line(fd, "Snap revision: ", "SNAP_REVISION");
        time_t now = time(nullptr);
        put(fd, "Signal: ");
        put(fd, signal_text(sig));
        put(fd, "\nTime (unix): ");
        put_num(fd, static_cast<long long>(now));
        put(fd, "\n");
        if (g_started) {
            put(fd, "Running for (s): ");
            put_num(fd, static_cast<long long>(now - g_started));
            put(fd, "\n");
        }
        struct utsname u;
        if (uname(&u) == 0) {
            put(fd, "System: ");
            put(fd, u.sysname);
            put(fd, " ");
            put(fd, u.release);
            put(fd, " ");
            put(fd, u.machine);
            put(fd, "\n");
        }
        put_env_line(fd, "Desktop: ", "XDG_CURRENT_DESKTOP");
        put_env_line(fd, "Session: ", "XDG_SESSION_TYPE");

        put(fd, "\nBacktrace:\n");
        void* frames[kMaxFrames];
        int n = backtrace(frames, kMaxFrames);
        // Writes the symbols straight to the descriptor; backtrace_symbols() would allocate its
        // result with malloc, which may be what crashed.
        if (n > 0) backtrace_symbols_fd(frames, n, fd);

        // The order must match the values of Context, because k indexes both the titles and the
        // stored texts.
        static const char* const kTitles[3] = {"\n--- Graphics ---\n", "\n--- Audio ---\n",
                                               "\n--- System ---\n"};
        for (int k = 0; k < 3; ++k) {
            const char* text = g_ctx[k][g_ctx_live[k].load() & 1u];
            if (!text[0]) continue;
            put(fd, kTitles[k]);
            put(fd, text);
        }

        put(fd, "\nLog (last lines before the crash):\n");
        put_log_tail(fd);
        put(fd, "\nLog file:\n  ");
        put(fd, g_log[0] ? g_log : "(unknown)");
        put(fd, "\n=== end of report ===\n");
        close(fd);
    }
    // The handler was reset to the default action on entry: this ends the
    // process exactly as the signal would have without us.
    raise(sig);
}

void store_lines(int kind, const char* prefix, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) {
        detail::log("INFO", prefix + l);
        text += l;
        text += '\n';
    }
    set_context(kind, text);
}

}  // namespace

// The order matters: g_name must be copied before the report path is built from it, and the
// buffers, start time and alternate stack must be ready before the first sigaction().
void install(const App& app) {
    detail::set_app(app);
    copy_cut(g_name, sizeof g_name, app.name);
    copy_cut(g_version, sizeof g_version, app.version);
    copy_cut(g_build, sizeof g_build, app.build);

    const char* dir = getenv("XDG_RUNTIME_DIR");
    if (!dir || !*dir) dir = getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    {
        std::lock_guard<std::mutex> lock(g_paths_mtx);
        snprintf(g_report, sizeof g_report, "%s/%s_crash.txt", dir, g_name);
        g_crash_log[0] = '\0';
    }

    // backtrace() loads libgcc on first use, which allocates: do it now.
    void* one[1];
    backtrace(one, 1);

    g_started = time(nullptr);

    // The calling thread's own alternate stack. On-stack is a property of the
    // handler, for every thread: a thread without a stack of its own runs
    // the handler where it is.
    protect_thread();

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_crash;
    sigemptyset(&sa.sa_mask);
    // SA_RESETHAND restores the default action on entry, which the closing raise() in on_crash()
    // relies on; without it the handler would be entered again and again.
    sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

void protect_thread() {
    struct AltStack {
        void* mem = nullptr;
        // Runs at thread exit. The stack is disabled before it is freed, or the kernel would still
        // hold a pointer to released memory.
        ~AltStack() {
            if (!mem) return;
            stack_t off;
            memset(&off, 0, sizeof off);
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
            free(mem);
        }
    };
    thread_local AltStack alt;
    // A non-null mem marks a thread that is already set up. Both failure paths leave it null, so a
    // later call tries again.
    if (alt.mem) return;
    alt.mem = malloc(kAltStackBytes);
    if (!alt.mem) return;
    stack_t ss;
    memset(&ss, 0, sizeof ss);
    ss.ss_sp = alt.mem;
    ss.ss_size = kAltStackBytes;
    if (sigaltstack(&ss, nullptr) != 0) {
        free(alt.mem);
        alt.mem = nullptr;
    }
}

void set_log_file(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_paths_mtx);
    copy_cut(g_log, sizeof g_log, path.c_str());
}

// Both names change under one lock, so readers never see a new report path with an old log path.
// The move happens after the lock is released, since it may copy a whole file and call the log
// sink. Comparing old with now makes a repeated call with the same folder harmless.
void set_report_dir(const std::string& folder) {
    std::string old, now;
    {
        std::lock_guard<std::mutex> lock(g_paths_mtx);
        old = g_report;
        copy_cut(g_report, sizeof g_report, (folder + "/crash_report.txt").c_str());
        copy_cut(g_crash_log, sizeof g_crash_log, (folder + "/crash_log.txt").c_str());
        now = g_report;
    }
    if (old != now && paths::exists(old)) detail::file_rename(old, now);
}

std::string report_path() {
    std::lock_guard<std::mutex> lock(g_paths_mtx);
    return g_report;
}

std::string crash_log_path() {
    std::lock_guard<std::mutex> lock(g_paths_mtx);
    return crash_log_locked();
}

std::string rotate_log(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_paths_mtx);
    std::string& prev = prev_log();
    // Cleared first, so that a missing log or a failed rename leaves "" and pending() does not
    // copy a stale file. A successful rename replaces an older ".1".
    prev.clear();
    std::string kept = path + ".1";
    if (!path.empty() && paths::exists(path) && detail::file_rename(path, kept)) prev = kept;
    return prev;
}

// Takes a snapshot of the three names under the lock and does the file work without it. An empty
// report counts as none, and *out is left untouched when the result is false.
bool pending(std::string* out) {
    std::string report, kept, prev;
    {
        std::lock_guard<std::mutex> lock(g_paths_mtx);
        report = g_report;
        kept = crash_log_locked();
        prev = prev_log();
    }
    std::string text;
    if (!detail::file_read(report, &text, detail::kReportLimit) || text.empty()) return false;
    // Keeps the log that belongs to the report. The start after a crash copies that run's ".1" to
    // the kept name; if the report is still waiting one start later, ".1" holds a newer run's log,
    // and the existing kept file must not be overwritten by it.
    if (!prev.empty() && !paths::exists(kept)) detail::file_copy(prev, kept);
    if (out) *out = std::move(text);
    return true;
}

void discard() {
    detail::file_remove(report_path());
    detail::file_remove(crash_log_path());
}

void set_context(int kind, const std::string& text) {
    if (kind < 0 || kind > 2) return;
    std::lock_guard<std::mutex> lock(g_ctx_mtx[kind]);
    // With slot 0 live, idle is 1: the text is written there in full, and only then does the
    // exchange make it live. A crash halfway through still finds the previous text complete. The
    // mutex keeps two writers of one kind out of the same idle slot.
    unsigned idle = (g_ctx_live[kind].load() & 1u) ^ 1u;
    copy_cut(g_ctx[kind][idle], sizeof g_ctx[kind][idle], text.c_str());
    g_ctx_live[kind].exchange(idle);
}

void record_system() {
    detail::set_header_package(package_line());
    store_lines(system, "System: ", system_lines());
}

void record_graphics(const std::vector<std::string>& lines) {
    std::vector<std::string> all = gpu_lines();
    all.insert(all.end(), lines.begin(), lines.end());
    store_lines(graphics, "Graphics: ", all);
}

void record_audio(const std::vector<std::string>& lines) {
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) joined += '\n';
        joined += lines[i];
    }
    // Held through store_lines(), so the remembered text and the stored one cannot come from
    // different callers. The log sink therefore runs under this mutex and must not call
    // record_audio() itself. The first call stores its lines even when there are none.
    std::lock_guard<std::mutex> lock(g_audio_mtx);
    if (!g_audio_last) g_audio_last = new std::string;
    else if (*g_audio_last == joined) return;
    *g_audio_last = joined;
    store_lines(audio, "Audio: ", lines);
}

namespace detail {

// Copies the struct but not the strings it points to, hence the lifetime rule on App.
void set_app(const App& app) { g_app = app; }
const App& app() { return g_app; }

void log(const std::string& level, const std::string& message) {
    if (g_app.log) g_app.log(level, message);
}

void set_header_package(const std::string& text) { copy_cut(g_package, sizeof g_package, text.c_str()); }

// Falls back to copying only for EXDEV; after other errors the source stays where it was. The
// source is unlinked only once file_copy() has reported complete success.
bool file_rename(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    // The runtime folder is usually a tmpfs, the configuration folder not.
    if (errno != EXDEV || !file_copy(from, to)) return false;
    unlink(from.c_str());
    return true;
}

bool file_remove(const std::string& path) { return unlink(path.c_str()) == 0; }

bool file_copy(const std::string& from, const std::string& to) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = fileio::open_own(to.c_str(), fileio::Open::replace, 0600);
    if (out < 0) {
        // Saved at once, because building the message or logging may change errno.
        const int err = errno;
        log("WARN", "Not copied to " + to + " (" + fileio::open_refusal(err) + ")");
        close(in);
        return false;
    }
    bool ok = true;
    char buf[4096];
    for (;;) {
        ssize_t r = read(in, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ok = false;
        if (r <= 0) break;
        if (!fileio::write_all(out, buf, static_cast<size_t>(r))) {
            ok = false;
            break;
        }
    }
    close(in);
    // close() can report a write error that was delayed until then, so it counts towards the
    // result. An incomplete copy is removed, so it cannot pass for a whole file.
    if (close(out) != 0) ok = false;
    if (!ok) unlink(to.c_str());
    return ok;
}

bool file_read(const std::string& path, std::string* out, size_t limit) {
    std::string text;
    const fileio::Read r = fileio::read_file(path, &text, limit);
    // Only these two results count as failure. After any other, the caller gets whatever text was
    // read, which may be empty; pending() checks for that.
    if (r == fileio::Read::unopenable || r == fileio::Read::not_regular) return false;
    if (out) *out = std::move(text);
    return true;
}

}  // namespace detail
}  // namespace ozcrash
