// ozcrash — crash capture into a plain-text report, sending a report by mail,
// and the system description that reports and the log carry.
//
// install() hooks SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL and SIGTRAP. When
// one arrives, the handler writes the report from fixed-size buffers that were
// filled in advance (no allocation, no locks), then lets the same signal end
// the process as it would have without the handler.
//
// The report names the program and signal, the run time, a backtrace, the
// stored descriptions (graphics, audio, system), the last 2500 bytes of the
// log in whole lines and the log's path. It goes to
//   <runtime folder>/<name>_crash.txt      until set_report_dir() is called,
//   <folder>/crash_report.txt              after it;
// the runtime folder is $XDG_RUNTIME_DIR, else $TMPDIR, else "/tmp". The log
// of the crashed run is kept beside the report as "crash_log.txt".
//
// Typical start:  install(app); rotate_log(log); <open log>; set_log_file(log);
//                 set_report_dir(cfg); record_system(); if (pending(&t)) ...
//
// Nothing here throws; failures show only in results. Longer texts than a
// buffer holds are cut. All functions but install() may be called from any
// thread; the descriptions are double-buffered, so the handler always sees a
// complete text.
#pragma once
#include <string>
#include <vector>

namespace ozcrash {

// Identity and services of the program. The strings must outlive the process
// (literals); name, version and build are copied at install().
struct App {
    const char* name = "";     // display name: titles, runtime report name
    const char* version = "";
    const char* build = "";
    const char* mail_to = "";  // address that receives crash reports
    const char* package = "";  // distribution package name, or nullptr
    // Log sink: level "INFO" or "WARN"; nullptr = no logging.
    void (*log)(const std::string& level, const std::string& message) = nullptr;
    // Opens an address in the desktop's handler; true when a handler took it.
    // nullptr = none given (then "xdg-open" is run and its verdict awaited).
    bool (*open_uri)(const std::string& uri) = nullptr;
};

// Which stored description a text belongs to.
enum Context { graphics = 0, audio = 1, system = 2 };

// Stores app, points the report at the runtime folder, warms up the
// backtrace machinery, notes the start time and installs the handler (the
// reset-to-default flag: it runs once) on an alternate signal stack of the
// calling thread, so that a stack overflow is reported too. Call first thing
// in main().
void install(const App& app);

// Gives the calling thread an alternate signal stack of its own (each thread
// needs one: a stack overflow on a thread without one ends the process
// without a report). Freed when the thread ends; a second call does nothing.
// For threads other than the one that called install().
void protect_thread();

// The current log file; its tail goes into a report ("" = none).
void set_log_file(const std::string& path);

// The report becomes folder + "/crash_report.txt", the kept log
// folder + "/crash_log.txt". A report already lying at the previous report
// path (a crash before the folder was known) is moved to the new one, also
// across file systems.
void set_report_dir(const std::string& folder);

std::string report_path();
// The kept log of the crashed run: the one set by set_report_dir(), else
// "crash_log.txt" in the report's folder.
std::string crash_log_path();

// Before the log is opened: moves path to path + ".1" when it exists.
// Returns that name, or "" when nothing was moved; pending() uses it.
std::string rotate_log(const std::string& path);

// True when a non-empty report waits (read up to about 256 KiB into *out,
// when out is given). Then the previous run's log (see rotate_log) is copied
// to crash_log_path(), unless a kept log is already there.
bool pending(std::string* out);

// Deletes the report and the kept log.
void discard();

// Stores a description (cut to 2047 bytes). Kinds outside 0..2 are ignored.
void set_context(int kind, const std::string& text);

// Descriptions: each line is logged (INFO) with its prefix, then all lines,
// each ending in "\n", are stored.
//   record_system()    "System: "   system_lines(); package_line() also
//                                    becomes the report's "Package:" header.
//   record_graphics()  "Graphics: " gpu_lines(), then the caller's lines.
//   record_audio()     "Audio: "    the lines, only when they differ from
//                                    the previous call (own mutex).
void record_system();
void record_graphics(const std::vector<std::string>& lines);
void record_audio(const std::vector<std::string>& lines);

// --- Sending a report by mail ------------------------------------------------
// send() gives the report and the kept log their "-sent" names beside the
// pending ones (hard links, else copies), then, on a detached thread, opens
// the user's mail program with a mail to app.mail_to: subject "<name> <version> (Build
// <build>) crash report", the report and the kept log as text in the body,
// and as attachments the sent report, the sent kept log and log_path (the
// current log, when it exists). Nothing is sent without the user. Methods,
// in order, the first that works wins:
//   1. the default "mailto" handler when it is Thunderbird ("-compose");
//   2. the desktop portal's e-mail dialog over the session bus (descriptors);
//   3. xdg-email with "--attach" per file.
// Inside a Snap or Flatpak only the portal is tried. When none works, a plain
// "mailto:" link (shortened body, no attachments) and the report's folder are
// opened, so that the user can attach the files by hand. Every step is logged.
// Only when a mail program took the mail (or the link) do the pending names
// go, and the report is sent; otherwise the "-sent" names go and the report
// stays pending, to be sent again or discarded. A send() while one runs does
// nothing.
void send(const std::string& log_path);

// Where the last send() stands; the crash note follows it.
enum class SendState { idle, sending, sent, failed };
SendState send_state();

// --- System description ------------------------------------------------------
// Built from /proc, /sys, /etc, /var/lib, the environment and a few library
// calls. Never fail: what cannot be read becomes "unknown", "?" or a fixed
// line ("ALSA cards: not readable", "GPUs: none in /sys/class/drm", ...).

// "OS: ...", ["Kernel: ..."], "glibc: ...", "CPU: ...", "RAM: ...",
// "Session: ...", "Package: " + package_line(), then one line per ALSA card.
std::vector<std::string> system_lines();

// How this program was installed: "snap <name> <version> rev <rev>",
// "flatpak <id>[ branch b][ commit c]", "appimage <path>", or the owner of
// the executable ("deb <pkg>[ <version>]", "rpm <name> <ver>-<rel>",
// "arch <pkg-ver>" or "unpackaged") followed by " (<executable path>)".
// The rpm query runs /usr/bin/rpm directly (no shell), reads at most 255
// bytes and is killed after a few seconds.
std::string package_line();

// One line per graphics card in /sys/class/drm ("GPU card0: PCI 0x8086:0x46a6
// (subsystem ...), driver i915, boot_vga").
std::vector<std::string> gpu_lines();

namespace detail {

void set_app(const App& app);
const App& app();
void log(const std::string& level, const std::string& message);  // via app().log
void set_header_package(const std::string& text);                // cut to 511 bytes

bool file_exists(const std::string& path);
// rename(); across file systems a copy followed by removal of the source.
bool file_rename(const std::string& from, const std::string& to);
bool file_remove(const std::string& path);
bool file_copy(const std::string& from, const std::string& to);  // byte for byte, mode 0600
// Reads at most limit bytes of a regular file into *out. False when the file
// cannot be opened or is no regular file (a FIFO there must not hang a start).
bool file_read(const std::string& path, std::string* out, size_t limit);

// How much of a report is read back, for the crash note and for a mail.
constexpr size_t kReportLimit = 256 * 1024;

// Test hook: read the system files below root instead of "/" (for example
// root + "/proc/cpuinfo", root + "/usr/bin/rpm"); "" restores the real system.
void set_system_root(const std::string& root);

// Test hook: the rpm query's time limit in milliseconds (default 5000).
void set_rpm_timeout_ms(int ms);

// Mail (see send()).
std::string subject();  // "<name> <version> (Build <build>) crash report"
// "a/crash_report.txt" -> "a/crash_report-sent.txt": the part before the last
// ".txt" + "-sent.txt"; without ".txt" the path + "-sent".
std::string sent_name(const std::string& path);
// At most limit bytes of text for a "mailto:" body: when too long, the oldest
// lines after "Log (last lines before the crash):" become "[...]"; what is
// still too long is cut and ends in "\n[...]".
std::string mail_body(const std::string& text, size_t limit);
// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ (upper-case hex digits).
std::string url_encode(const std::string& text);
std::string folder_uri(const std::string& folder);  // file URI, percent-encoded
// app().open_uri when set; else "xdg-open" uri with its verdict awaited.
// True when a handler took the address.
bool open_uri(const std::string& uri);

// A desktop entry's command line split by shell rules, without field codes
// ("%u") and sandbox file markers ("@@u", "@@"); {} when it does not parse.
std::vector<std::string> launch_prefix(const std::string& command_line);
// True for a snap launcher (the program, also behind "env NAME=value...",
// is "/snap/...") or a Flatpak one (key contains "flatpak"); key is
// "<desktop id> <command line>" in lower case.
bool sandboxed_launcher(const std::vector<std::string>& prefix, const std::string& key);

// The methods; each is true when the mail program took the mail with its
// attachments. compose_with_attachments() tries them in order.
bool via_thunderbird(const std::string& to, const std::string& subject, const std::string& body,
                     const std::vector<std::string>& files);
bool via_portal(const std::string& to, const std::string& subject, const std::string& body,
                const std::vector<std::string>& files);
bool via_xdg_email(const std::string& to, const std::string& subject, const std::string& body,
                   const std::vector<std::string>& files);
bool compose_with_attachments(const std::string& to, const std::string& subject, const std::string& body,
                              const std::vector<std::string>& files);

// Test hook: how long the portal's answer is awaited (default 30000 ms).
void set_portal_wait_ms(int ms);
// Test hook: how long xdg-email may run before its mail program counts as
// open, the mail as taken (default 20000 ms).
void set_xdg_email_wait_ms(int ms);

}  // namespace detail
}  // namespace ozcrash
