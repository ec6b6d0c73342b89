#include "store/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app_identity.h"
#include "store/fileio.h"
#include "store/logger.h"
#include "store/paths.h"

namespace autostart {
namespace {

// Characters that make an Exec argument need quoting.
const char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";
// Characters that need a backslash inside the quotes.
const char kQuoteEscaped[] = "\"`$\\";

using paths::env;
using paths::exists;

// Empty when the home folder is unknown.
std::string autostart_dir() {
    std::string home;
    if (!env("SNAP").empty()) {
        // A snap's HOME points into its private area; the desktop reads the
        // user's real one.
        home = env("SNAP_REAL_HOME");
        if (home.empty()) home = env("HOME");
    } else {
        home = env("HOME");
    }
    return home.empty() ? std::string() : home + "/.config/autostart";
}

std::string entry_path(const std::string& dir) { return dir + "/Tessaly.desktop"; }
std::string legacy_path(const std::string& dir) { return dir + "/Velora.desktop"; }

std::string exec_command(const std::string& extra) {
    std::string cmd;
    const std::string snap = env("SNAP_NAME");
    const std::string flatpak = env("FLATPAK_ID");
    const std::string appimage = env("APPIMAGE");
    if (!snap.empty()) {
        cmd = snap;
    } else if (!flatpak.empty()) {
        cmd = "flatpak run " + flatpak;
    } else if (!appimage.empty()) {
        // The program runs from a mount that is gone after this run; the
        // image file itself is what starts it again.
        cmd = quote_exec(appimage);
    } else {
        char buf[4096];
        const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        cmd = program_command(n > 0 ? std::string(buf, (size_t)n) : std::string());
    }
    if (!extra.empty()) cmd += " " + extra;
    return cmd;
}

std::string icon() {
    const std::string snap = env("SNAP_NAME");
    if (!snap.empty()) return "/snap/" + snap + "/current/meta/gui/icon.png";
    const std::string flatpak = env("FLATPAK_ID");
    if (!flatpak.empty()) return flatpak;
    return TESSALY_ICON_NAME;
}

// Never through a link at the entry's name (its target would become our
// entry). On failure errno tells why.
bool write_entry(const std::string& path, const std::string& text) {
    const int fd = fileio::open_own(path.c_str(), fileio::Open::replace, 0644);
    if (fd < 0) return false;
    bool ok = fileio::write_all(fd, text);
    int err = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) unlink(path.c_str());  // no half entry that would look enabled
    errno = err;
    return ok;
}

}  // namespace

std::string program_command(const std::string& exe) {
    // A program file replaced while it runs (a package upgrade) is named
    // with this suffix; the next login must start the new file at the path.
    static const std::string kDeleted = " (deleted)";
    std::string path = exe;
    if (path.size() >= kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        path.erase(path.size() - kDeleted.size());
    return path.empty() ? std::string(TESSALY_COMMAND) : quote_exec(path);
}

std::string quote_exec(const std::string& program) {
    std::string arg;
    if (program.find_first_of(kReserved) == std::string::npos) {
        arg = program;
    } else {
        arg = "\"";
        for (char c : program) {
            if (strchr(kQuoteEscaped, c) && c != '\0') arg += '\\';
            arg += c;
        }
        arg += '"';
    }
    // A launcher reads the value in three steps: string escapes, then field
    // codes (%f, %u ...), then the quoting. Write in the opposite order.
    std::string out;
    for (char c : arg) {
        switch (c) {
            case '%': out += "%%"; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

bool enabled() {
    const std::string dir = autostart_dir();
    return !dir.empty() && exists(entry_path(dir));
}

bool set(bool on, const std::string& extra) {
    const std::string dir = autostart_dir();
    if (dir.empty()) return false;
    const std::string path = entry_path(dir);
    if (!on) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            // Still there: the switch must not claim otherwise.
            const int err = errno;
            logger::error("Autostart not removable: " + path + " (" + fileio::error_text(err) + ")");
            return false;
        }
        logger::info("Autostart removed");
        return true;
    }
    paths::make_dirs(dir, 0755);
    const std::string text = std::string("[Desktop Entry]\n") +
                             "Type=Application\n"
                             "Name=" TESSALY_NAME "\n"
                             "Comment=Equalizer fuer das ganze System\n"
                             "Exec=" + exec_command(extra) + "\n"
                             "Icon=" + icon() + "\n"
                             "Terminal=false\n"
                             "Categories=AudioVideo;Audio;Mixer;\n"
                             "X-GNOME-Autostart-Delay=3\n"
                             "X-GNOME-Autostart-enabled=true\n";
    if (!write_entry(path, text)) {
        const int err = errno;
        logger::error("Autostart not writable: " + path + " (" + fileio::open_refusal(err) + ")");
        logger::info("Autostart NOT enabled");
        return false;
    }
    logger::info("Autostart enabled");
    return true;
}

void migrate() {
    const std::string dir = autostart_dir();
    if (dir.empty()) return;
    const std::string legacy = legacy_path(dir);
    if (!exists(legacy)) return;
    unlink(legacy.c_str());
    set(true, "");
    logger::info("Autostart entry moved to the new name");
}

std::string command() {
    const std::string dir = autostart_dir();
    if (dir.empty()) return std::string();
    std::string text;
    // A desktop entry is a few hundred bytes; the Exec line is near its top.
    const fileio::Read r = fileio::read_file(entry_path(dir), &text, 1 << 20);
    if (r == fileio::Read::unopenable || r == fileio::Read::not_regular) return std::string();
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (text.compare(start, 5, "Exec=") == 0) return text.substr(start + 5, end - start - 5);
        start = end + 1;
    }
    return std::string();
}

}  // namespace autostart
