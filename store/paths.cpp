/*
 * Derives the configuration folder, packaging and language from environment variables. config_dir
 * picks a base through env, lets one call per process run migrate_legacy, then has make_dirs
 * create what is missing. Migration must come first, because it gives up once the new folder
 * exists.
 */
#include "store/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace paths {
namespace {

// Set by the first config_dir() call of the process, before anything else it
// does, so the migration from the old folder name is tried at most once.
std::atomic<bool> g_migrated{false};

void migrate_legacy(const std::string& dir) {
    const size_t slash = dir.rfind('/');
    // The fallback ".Tessaly" has no slash, so no sibling is looked for.
    if (slash == std::string::npos) return;
    const std::string legacy = dir.substr(0, slash) + "/Velora";
    if (exists(dir) || !exists(legacy)) return;
    if (rename(legacy.c_str(), dir.c_str()) != 0) return;
    // Runs only after the folder has moved, hence the paths under dir; a missing log or lock is
    // ignored.
    rename((dir + "/Velora.log").c_str(), (dir + "/Tessaly.log").c_str());
    unlink((dir + "/Velora.lock").c_str());
}

}  // namespace

std::string env(const char* name) {
    const char* v = getenv(name);
    return v ? std::string(v) : std::string();
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string config_dir() {
    std::string dir;
    const std::string xdg = env("XDG_CONFIG_HOME");
    const std::string home = env("HOME");
    if (!xdg.empty()) {
        dir = xdg + "/Tessaly";
    } else if (!home.empty()) {
        dir = home + "/.config/Tessaly";
    } else {
        dir = ".Tessaly";
    }
    // exchange returns the old value, so only one thread sees false and migrates.
    if (!g_migrated.exchange(true)) migrate_legacy(dir);
    make_dirs(dir, 0700);
    return dir;
}

const char* package_kind() {
    if (!env("SNAP").empty()) return "snap";
    if (!env("FLATPAK_ID").empty()) return "flatpak";
    if (!env("APPDIR").empty()) return "appimage";
    return "plain";
}

bool is_sandboxed() { return !env("SNAP").empty() || !env("FLATPAK_ID").empty(); }

void make_dirs(const std::string& path, unsigned mode) {
    for (size_t i = path.find('/'); i != std::string::npos; i = path.find('/', i + 1)) {
        // Skips the root slash: "/a/b" makes "/a" at i = 2, the whole path below.
        if (i > 1) mkdir(path.substr(0, i).c_str(), (mode_t)mode);
    }
    mkdir(path.c_str(), (mode_t)mode);
}

std::string system_language() {
    static const char* const kVars[] = {"VLRA_LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* var : kVars) {
        std::string v = env(var);
        if (v.empty()) continue;
        // "de_DE.UTF-8" becomes "de_DE"; "C.UTF-8" becomes "C", fails the length test and leaves
        // the choice to the next variable.
        for (char cut : {':', '.', '@'}) {
            const size_t at = v.find(cut);
            if (at != std::string::npos) v.erase(at);
        }
        if (v.size() > 1 && v != "POSIX") return v;  // "C" is one character
    }
    return "en";
}

}  // namespace paths
