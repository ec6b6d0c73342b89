// The system description of crash reports and the log: a few lines that say
// on what kind of system the program runs. Everything is read from files, the
// environment and library calls; the only program ever run is rpm, directly
// and with a time limit.
#include <dirent.h>
#include <gnu/libc-version.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

#include "crash/ozcrash.h"
#include "store/fileio.h"
#include "store/spawn.h"

namespace ozcrash {
namespace {

// Prepended as it stands: a root of /tmp/t turns /proc/cpuinfo into /tmp/t/proc/cpuinfo, so it
// needs no trailing slash. It has no lock, so it must not be set while another thread collects
// lines.
std::string g_root;  // test hook: prefix of every system path
std::atomic<int> g_rpm_timeout_ms{5000};

constexpr size_t kRpmMax = 255;

std::string sys(const std::string& path) { return g_root + path; }

// Unset and empty variables both come back as "", so callers need only empty(). The value is
// copied, so a later change to the environment does not reach it.
std::string env(const char* name) {
    const char* v = getenv(name);
    return v && *v ? v : "";
}

// The order decides when several variables are set: with both SNAP and APPDIR present the answer
// is "snap". Callers store the result in a std::string so that == compares text, not pointers.
const char* package_kind() {
    if (!env("SNAP").empty()) return "snap";
    if (!env("FLATPAK_ID").empty()) return "flatpak";
    if (!env("APPDIR").empty()) return "appimage";
    return "plain";
}

// Strips blanks and tabs at both ends, but newlines only at the end. For " \n" the first search
// stops at the newline and the second finds nothing, hence the npos test on e.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\n");
    return e == std::string::npos || e < b ? "" : s.substr(b, e - b + 1);
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Whole file, binary (the system files are small; 4 MiB covers a /proc/cpuinfo
// of hundreds of cores). False when it cannot be read or is empty.
bool read_file(const std::string& path, std::string* out) {
    std::string text;
    const fileio::Read r = fileio::read_file(path, &text, 4u << 20);
    // On these two results *out keeps its old content. After any other result the text is handed
    // over, and only its being empty counts as failure.
    if (r == fileio::Read::unopenable || r == fileio::Read::not_regular) return false;
    *out = std::move(text);
    return !out->empty();
}

// The first matching line wins. The key must start the line and be followed by "=", so "ID"
// matches neither ID_LIKE= nor VERSION_ID=.
std::string os_value(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    std::string line;
    const std::string want = key + "=";
    while (std::getline(in, line)) {
        if (!starts_with(line, want)) continue;
        std::string v = line.substr(want.size());
        // Takes the closing quote to be the last character: "Foo 12" in quotes becomes Foo 12. The
        // size test keeps size() - 2 from wrapping below zero.
        if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'')) v = v.substr(1, v.size() - 2);
        return v;
    }
    return "";
}

// Compares whole lines, so /usr/bin/foo does not match /usr/bin/foobar. A list that cannot be
// opened counts as not containing the path.
bool list_has(const std::string& path, const std::string& wanted) {
    std::ifstream f(path);
    if (!f.is_open()) return false;
    std::string line;
    while (std::getline(f, line))
        if (line == wanted) return true;
    return false;
}

std::string os_line() {
    const std::string kind = package_kind();
    const char* a = "/etc/os-release";
    const char* b = "/usr/lib/os-release";
    // Inside a sandbox /etc/os-release describes the sandbox's own system, so the host's copy is
    // read through the mount point that snap or flatpak offers. An AppImage has no such split and
    // keeps the default paths.
    if (kind == "snap") {
        a = "/var/lib/snapd/hostfs/etc/os-release";
        b = "/var/lib/snapd/hostfs/usr/lib/os-release";
    } else if (kind == "flatpak") {
        a = "/run/host/os-release";
        b = "/run/host/usr/lib/os-release";
    }
    std::string text;
    if (read_file(sys(a), &text) || read_file(sys(b), &text)) {
        std::string id = os_value(text, "ID");
        std::string ver = os_value(text, "VERSION_ID");
        std::string like = os_value(text, "ID_LIKE");
        // With PRETTY_NAME Foo 12, ID foo, VERSION_ID 12 and ID_LIKE bar the line reads "Foo 12
        // (foo 12, like bar)". Version and like are left out when empty.
        std::string line = os_value(text, "PRETTY_NAME") + " (" + id;
        if (!ver.empty()) line += " " + ver;
        if (!like.empty()) line += ", like " + like;
        return line + ")";
    }
    // A sandbox that hides the host: at least name the sandbox's own system.
    if ((read_file(sys("/etc/os-release"), &text) || read_file(sys("/usr/lib/os-release"), &text)) &&
        kind != "plain")
        return "host not readable from the sandbox; sandbox: " + os_value(text, "PRETTY_NAME");
    return "unknown";
}

std::string cpu_line() {
    std::string text;
    if (!read_file(sys("/proc/cpuinfo"), &text)) return "unknown";
    std::istringstream in(text);
    std::string line, model;
    long processors = 0;
    bool have_model = false;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = trim(line.substr(0, colon));
        // One such entry exists per logical processor on x86; the count matters only if sysconf()
        // below gives no usable number.
        if (key == "processor") ++processors;
        else if (key == "model name" && !have_model) {
            model = trim(line.substr(colon + 1));
            have_model = true;
        }
    }
    // Asks the running system, not g_root: under a test root the model comes from the test's file
    // but the thread count is normally the real machine's.
    long threads = sysconf(_SC_NPROCESSORS_ONLN);
    if (threads <= 0) threads = processors;
    return (have_model ? model : "unknown") + ", " + std::to_string(threads) + " threads";
}

// Returns -1 for a missing key, so that a real 0 stays distinct. strtoll() skips the padding after
// the colon and stops at the unit: "MemTotal:   2048 kB" gives 2048.
long long meminfo_kb(const std::string& text, const char* key) {
    size_t at = text.find(key);
    if (at == std::string::npos) return -1;
    return strtoll(text.c_str() + at + strlen(key), nullptr, 10);
}

std::string ram_text() {
    std::string text;
    if (!read_file(sys("/proc/meminfo"), &text)) return "unknown";
    long long total = meminfo_kb(text, "MemTotal:");
    long long avail = meminfo_kb(text, "MemAvailable:");
    // 16384000 kB prints as 16000 MB; the division drops any remainder. A total of 0 counts as
    // unknown, while an available amount of 0 is still shown.
    std::string out = total > 0 ? std::to_string(total / 1024) + " MB" : "unknown";
    if (avail >= 0) out += ", available " + std::to_string(avail / 1024) + " MB";
    return out;
}

std::string or_q(const std::string& s) { return s.empty() ? "?" : s; }

std::string session_line() {
    std::string line = "Session: desktop " + or_q(env("XDG_CURRENT_DESKTOP")) + ", type " +
                       or_q(env("XDG_SESSION_TYPE"));
    // Both can be set at once, as in a Wayland session that also runs an X server, so each is
    // tested on its own.
    std::string wl = env("WAYLAND_DISPLAY"), x = env("DISPLAY");
    if (!wl.empty()) line += ", Wayland " + wl;
    if (!x.empty()) line += ", X " + x;
    return line + ", lang " + or_q(env("LANG"));
}

std::vector<std::string> alsa_cards() {
    std::string text;
    if (!read_file(sys("/proc/asound/cards"), &text)) return {"ALSA cards: not readable"};
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        // A card's first line starts with its index, padded with blanks, so it is trimmed before
        // the digit test. The description line below it is dropped unless it starts with a digit
        // too.
        if (!t.empty() && t[0] >= '0' && t[0] <= '9') out.push_back("ALSA card " + t);
    }
    if (out.empty()) out.push_back("ALSA cards: none");
    return out;
}

// --- Package owner -----------------------------------------------------------

std::string from_dpkg(const std::string& path, const std::string& name) {
    const std::string info = sys("/var/lib/dpkg/info/");
    std::string owner;
    if (!name.empty()) {
        // Tries the package name the program gave before scanning the whole directory. Multi-arch
        // packages may carry the architecture in the list's name, as in foo:amd64.list. The name
        // is only a hint: its list must contain the path to count.
        for (const char* suffix : {"", ":amd64", ":arm64"}) {
            std::string cand = name + suffix;
            if (list_has(info + cand + ".list", path)) {
                owner = cand;
                break;
            }
        }
    }
    if (owner.empty()) {
        DIR* d = opendir(info.c_str());
        if (!d) return "";
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            // More than five characters means something stands before ".list", and it keeps size()
            // - 5 from wrapping.
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".list") == 0 && list_has(info + n, path)) {
                owner = n.substr(0, n.size() - 5);
                break;
            }
        }
        closedir(d);
        if (owner.empty()) return "";
    }
    // Turns foo:amd64 into foo, since the status file names the package without its architecture.
    // With no colon find() gives npos and the whole name stays.
    const std::string package = owner.substr(0, owner.find(':'));

    std::string version;
    std::ifstream status(sys("/var/lib/dpkg/status"));
    std::string line;
    bool in_stanza = false;
    while (std::getline(status, line)) {
        if (starts_with(line, "Package: ")) {
            // Set anew at every Package line, so a Version line counts only inside the wanted
            // stanza. This relies on Package coming before Version there.
            in_stanza = line.substr(9) == package;
        } else if (in_stanza && starts_with(line, "Version: ")) {
            version = line.substr(9);
            break;
        }
    }
    return "deb " + package + (version.empty() ? "" : " " + version);
}

// Runs `rpm -qf --qf '%{NAME} %{VERSION}-%{RELEASE}' <path>` without a shell:
// at most kRpmMax bytes of its output; "" when it cannot start or overruns
// its time (then it is killed and reaped).
std::string rpm_query(const std::string& rpm, const std::string& path) {
    spawn::Options opt;
    opt.timeout_ms = g_rpm_timeout_ms.load();
    opt.capture = kRpmMax;
    const spawn::Result r = spawn::run({rpm, "-qf", "--qf", "%{NAME} %{VERSION}-%{RELEASE}", path}, opt);
    // Only a timeout discards the output; the exit status is not looked at. That is why owner_of()
    // has to recognise rpm's "not owned" message by its text.
    return r.outcome == spawn::Outcome::timed_out ? "" : r.out;
}

// Asks dpkg, rpm and pacman in that order, and the first one that names an owner wins. A database
// that is present but does not know the path falls through to the next, so a system with several
// package tools still gets an answer.
std::string owner_of(const std::string& exe) {
    const App& a = detail::app();
    const std::string name = a.package ? a.package : "";

    if (access(sys("/var/lib/dpkg/status").c_str(), R_OK) == 0) {
        std::string deb = from_dpkg(exe, name);
        if (!deb.empty()) return deb;
    }
    const std::string rpm = sys("/usr/bin/rpm");
    // The quote test dates from quoting the path for a shell; it is kept so a
    // path behaves the same on every system.
    if (access(rpm.c_str(), X_OK) == 0 && exe.find('\'') == std::string::npos) {
        std::string text = trim(rpm_query(rpm, exe));
        if (!text.empty() && text.find("not owned") == std::string::npos) return "rpm " + text;
    }
    const std::string local = sys("/var/lib/pacman/local");
    if (access(local.c_str(), R_OK) == 0 && !exe.empty()) {
        // pacman's file lists have no leading slash: /usr/bin/foo is listed as usr/bin/foo. The
        // test for an empty path above keeps exe[0] meaningful and stops "" from matching a blank
        // line.
        const std::string rel = exe[0] == '/' ? exe.substr(1) : exe;
        if (DIR* d = opendir(local.c_str())) {
            std::string found;
            while (dirent* e = readdir(d)) {
                if (e->d_name[0] == '.') continue;
                if (list_has(local + "/" + e->d_name + "/files", rel)) {
                    // The directory's name already holds package, version and release, as in
                    // foo-1.2-3, so nothing inside has to be parsed for them.
                    found = e->d_name;
                    break;
                }
            }
            closedir(d);
            if (!found.empty()) return "arch " + found;
        }
    }
    return "unpackaged";
}

std::string exe_path() {
    char buf[1024];
    // readlink() adds no terminating zero, so the string is built from the returned length. A
    // target longer than 1023 bytes is cut without an error.
    ssize_t n = readlink(sys("/proc/self/exe").c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

std::string sysfs_value(const std::string& dir, const char* entry) {
    std::string text;
    // The result is ignored on purpose of the fallback: text stays empty when the entry cannot be
    // read, so a missing entry gives "".
    read_file(dir + entry, &text);
    return trim(text);
}

}  // namespace

// Failures stay local: each part puts its own placeholder in its line, and a failing uname() only
// drops the Kernel line. The package line may run rpm, so the call can last about as long as that
// time limit.
std::vector<std::string> system_lines() {
    std::vector<std::string> out;
    out.push_back("OS: " + os_line());
    struct utsname u;
    if (uname(&u) == 0)
        out.push_back(std::string("Kernel: ") + u.sysname + " " + u.release + " " + u.version + " " + u.machine);
    out.push_back(std::string("glibc: ") + gnu_get_libc_version());
    out.push_back("CPU: " + cpu_line());
    out.push_back("RAM: " + ram_text());
    out.push_back(session_line());
    out.push_back("Package: " + package_line());
    for (std::string& l : alsa_cards()) out.push_back(std::move(l));
    return out;
}

std::string package_line() {
    // Used only for the plain kind at the end; the bundled kinds identify themselves through their
    // environment and never ask a package database.
    const std::string exe = exe_path();
    const std::string kind = package_kind();
    if (kind == "snap")
        return "snap " + env("SNAP_INSTANCE_NAME") + " " + env("SNAP_VERSION") + " rev " + env("SNAP_REVISION");
    if (kind == "flatpak") {
        std::string line = "flatpak " + env("FLATPAK_ID");
        std::string info;
        if (read_file(sys("/.flatpak-info"), &info)) {
            std::istringstream in(info);
            std::string l;
            while (std::getline(in, l)) {
                // The offsets are the prefix lengths, 7 and 11. Of the commit only 12 characters
                // are kept: app-commit=0123456789abcdef adds "commit 0123456789ab".
                if (starts_with(l, "branch=")) line += " branch " + l.substr(7);
                else if (starts_with(l, "app-commit=")) line += " commit " + l.substr(11, 12);
            }
        }
        return line;
    }
    if (kind == "appimage") return "appimage " + env("APPIMAGE");
    return owner_of(exe) + " (" + exe + ")";
}

std::vector<std::string> gpu_lines() {
    const std::string drm = sys("/sys/class/drm");
    DIR* d = opendir(drm.c_str());
    if (!d) return {"GPUs: /sys/class/drm not readable"};
    std::vector<std::string> cards;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // Entries with a dash, such as card0-HDMI-A-1, are connectors of a card, and renderD128
        // fails the prefix test, so one entry per card remains.
        if (starts_with(n, "card") && n.find('-') == std::string::npos) cards.push_back(n);
    }
    closedir(d);
    if (cards.empty()) return {"GPUs: none in /sys/class/drm"};
    // readdir() promises no order; sorting keeps reports comparable. The order is textual, so
    // card10 comes before card2.
    std::sort(cards.begin(), cards.end());

    std::vector<std::string> out;
    for (const std::string& card : cards) {
        const std::string dev = drm + "/" + card + "/device/";
        std::string line = "GPU " + card + ": PCI " + sysfs_value(dev, "vendor") + ":" + sysfs_value(dev, "device");
        std::string sv = sysfs_value(dev, "subsystem_vendor");
        if (!sv.empty()) line += " (subsystem " + sv + ":" + sysfs_value(dev, "subsystem_device") + ")";
        char link[1024];
        ssize_t n = readlink((dev + "driver").c_str(), link, sizeof link - 1);
        std::string driver = "?";
        if (n > 0) {
            std::string target(link, static_cast<size_t>(n));
            // The link ends in the driver's name: ../../bus/pci/drivers/foo gives foo. Without a
            // slash rfind() returns npos, and npos + 1 is 0, which keeps the whole target.
            driver = target.substr(target.rfind('/') + 1);
        }
        line += ", driver " + driver;
        if (sysfs_value(dev, "boot_vga") == "1") line += ", boot_vga";
        out.push_back(line);
    }
    return out;
}

namespace detail {

void set_system_root(const std::string& root) { g_root = root; }
// Read once at the start of each rpm query, so a new value affects the next query, not one already
// running.
void set_rpm_timeout_ms(int ms) { g_rpm_timeout_ms = ms; }

}  // namespace detail
}  // namespace ozcrash
