// crash_handler — the program's side of crash reporting.
//
// The rest of the program hands its descriptions (graphics, audio, system)
// to this module; a crash report written later carries the latest of each.
// Every function is callable from any thread.
#pragma once
#include <string>
#include <vector>

namespace crash_handler {

// Installs the crash handler with this program's identity (name, version and
// build number of build_info.h, package, the build's report address); the crash
// module's own lines go to the log (WARN to logger::warn, others to
// logger::info). First thing in main(); until set_report_path() a report goes
// to the runtime folder as "Tessaly_crash.txt".
void install();
// Every other long-lived thread calls this first: it gets an alternate
// signal stack of its own, so a stack overflow there is reported too.
void protect_thread();

// Start-up, in this order: rotate_log(cfg + "/Tessaly.log") before the log is
// opened (the previous run's log stays as "Tessaly.log.1"); set_log_path() with
// the new log; set_report_path(cfg + "/crash_report.txt"); record_system();
// then pending_report().
void rotate_log(const std::string& path);
void set_log_path(const std::string& path);
// The report's folder is path up to its last "/", or the configuration folder
// when path has no "/". A report written before (into the runtime folder) is
// moved there.
void set_report_path(const std::string& path);
std::string report_path();

// True when the last run left a report; its text goes to *text when given.
// The log of the crashed run is then kept beside it as "crash_log.txt".
bool pending_report(std::string* text);
// Deletes the report and the kept log (the user declined to send them).
void clear_report();

// The system description (once at start-up) and the graphics description
// (GPUs followed by the renderer's lines); each line is also logged.
void record_system();
void record_graphics(const std::vector<std::string>& lines);

// The audio description (server line, then outputs, then inputs). Only when
// the lines differ from the previous call: each is logged as "Audio: " +
// line (info) and the text is kept for the report. The engine calls this
// after every control pass, so the log shows the hardware once per change.
void record_audio(const std::vector<std::string>& lines);

// The user chose to send the pending report: returns at once; the mail
// program opens with the report, the kept log and the current log attached
// (ozcrash::send). Only when a mail program took it do the report and the
// kept log become "-sent" files; otherwise the report stays pending. The
// steps show in the log, the outcome in send_state().
void send_report();
enum class SendState { idle, sending, sent, failed };
SendState send_state();

}  // namespace crash_handler
