// con — console output for the command line. Unbuffered writes to standard
// output (eprint: standard error), repeated after partial writes; no lock.
// The texts are German; what comes from outside (a file's name, a device's
// description) goes through printable or quoted first, so that no escape
// sequence of it reaches the terminal.
#pragma once
#include <string>

namespace con {

void print(const std::string& text);
void eprint(const std::string& text);
// printf-style; prints nothing when the result is empty or formatting fails.
void printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// `text` with what a terminal would act on written out: "\n", "\t", "\r",
// "\e" for ESC, "\xNN" for other control bytes and for bytes that are not
// UTF-8, "\u{NNNN}" for control and format characters beyond ASCII (C1
// controls, bidirectional overrides). Everything else, umlauts included,
// stays as it is.
std::string printable(const std::string& text);
// printable(name) in double quotes, with '"' and '\' escaped: a file's name
// in a message, unmistakable even when it holds blanks or quotes.
std::string quoted(const std::string& name);

// The German text for a system error code, for console messages (the
// system's own texts follow its language, not ours): "nicht vorhanden",
// "keine Berechtigung", ... or "Systemfehler <code>".
std::string system_error(int err);

}  // namespace con
