// paths — where the program keeps its files, how it was packaged, and which
// language the desktop asks for.
//
// Everything here reads only the environment and the file system. The one
// piece of state is the configuration folder's migration latch: the move from
// the product's earlier folder name is tried on the first call of the process
// only. All functions are safe to call from any thread and never fail.
#pragma once
#include <string>

namespace paths {

// The environment variable's value; empty when it is not set.
std::string env(const char* name);

// True when something exists at `path` (a dangling link does not count).
bool exists(const std::string& path);

// The configuration folder, without a trailing "/":
//   $XDG_CONFIG_HOME/Tessaly, else $HOME/.config/Tessaly, else ".Tessaly"
//   (relative to the working directory); empty variables count as unset.
// On the first call of the process, a sibling "Velora" folder is renamed to
// it when only the old one exists (its Velora.log becomes Tessaly.log, its
// Velora.lock is deleted). Every call creates the folder and its missing
// parents with mode 0700; errors are ignored and the path is returned anyway.
std::string config_dir();

// "snap" (SNAP), "flatpak" (FLATPAK_ID), "appimage" (APPDIR) or "plain",
// first non-empty variable wins. A static text.
const char* package_kind();

// True inside a snap or a Flatpak, where the host's programs are out of
// reach and only the desktop portal leads outside; an AppImage is not
// sandboxed.
bool is_sandboxed();

// Creates every missing folder along `path` with `mode`, walking from the
// left (each prefix before a "/" longer than one character, then the whole
// path); existing folders are left as they are and errors are ignored.
void make_dirs(const std::string& path, unsigned mode);

// The desktop's language tag ("de_DE", "fr", "pt-BR" ...), from the first of
// VLRA_LANG, LANGUAGE, LC_ALL, LC_MESSAGES, LANG that gives one: the value is
// cut at its first ":", then ".", then "@"; what remains counts when it is
// longer than one character and is not "C" or "POSIX". Otherwise "en".
std::string system_language();

}  // namespace paths
