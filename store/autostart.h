// autostart — start the program at login through a desktop entry.
//
// The entry is <home>/.config/autostart/Tessaly.desktop, <home> being
// SNAP_REAL_HOME inside a snap (when set) and HOME otherwise; XDG_CONFIG_HOME
// is not consulted. Without a home folder autostart is unavailable. Its
// command is the snap's name (SNAP_NAME), "flatpak run <FLATPAK_ID>", the
// AppImage file (APPIMAGE), or the running program's own path, quoted for
// the Exec key when it needs it.
// Results are logged; main thread only.
#pragma once
#include <string>

namespace autostart {

// True when the entry file exists (its content is not read).
bool enabled();

// Writes (on) or removes (off) the entry; true on success. `extra` is
// appended to the command after a blank when not empty, as given: it must
// already be in Exec-key syntax.
bool set(bool on, const std::string& extra);

// Replaces an entry left under the earlier name "Velora.desktop" by a current
// one. A current entry is never rewritten.
void migrate();

// The text after "Exec=" on the entry's first Exec line, exactly as written
// (quoted and escaped); empty when there is no entry or no such line.
std::string command();

// The Exec command of a plain installation, from the program's path as
// /proc/self/exe names it: that path quoted (see quote_exec), without the
// " (deleted)" a replaced program file shows; the installed program's name
// ("tessaly", found through PATH) when the path is empty (unreadable).
std::string program_command(const std::string& exe);

// `program` as the first argument of an Exec key: unchanged when it holds no
// character that the desktop-entry format reserves; otherwise in double
// quotes with `"`, `` ` ``, `$` and `\` backslash-escaped. A literal "%"
// becomes "%%", and the result is escaped as a string value (so a backslash
// is written twice, a line feed as "\n").
std::string quote_exec(const std::string& program);

}  // namespace autostart
