// logger — the one log of the process.
//
// One line per event: "HH:MM:SS LEVEL message", LEVEL being "INFO ", "WARN "
// or "ERROR". Every line is flushed before the call returns. The last 500
// lines are also kept in memory. Callable from any thread at any time, also
// before init() and after shutdown() (lines then go to memory only). One
// mutex guards everything and no other lock is taken under it, so logging
// while holding any other lock of the program is safe.
#pragma once
#include <string>
#include <vector>

namespace logger {

// Opens folder + "/" + name + ".log", truncating it, and writes into it first
// the lines logged while no file was open (as far as the 500 kept lines
// reach). Does nothing when a log file is already open. The file is opened
// with fileio::open_own, so a link or a FIFO at the name is refused. A failed
// or refused open adds a warning with the reason to the kept lines (and to
// standard error when echoing); lines then stay in memory.
void init(const std::string& folder, const std::string& name);

std::string file_path();  // empty until init()

void info(const std::string& msg);
void warn(const std::string& msg);
void error(const std::string& msg);

// The last min(n, stored) lines, oldest first.
std::vector<std::string> tail(size_t n);

// Closes the file; later lines go to memory only.
void shutdown();

// Also copy every line to standard error (for runs under a service manager).
void set_echo_stderr(bool on);

}  // namespace logger
