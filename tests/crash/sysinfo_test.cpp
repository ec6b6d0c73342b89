// System description lines against fixture folders that stand in for /proc,
// /sys, /etc, /run, /usr and /var/lib.
#include <gmock/gmock.h>
#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "crash_test_util.h"
#include "crash/ozcrash.h"

using crash_test::Env;
using crash_test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The count comes from the machine that runs the test, not from a fixture, so expected CPU lines
// have to be built at run time.
std::string threads() { return std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " threads"; }

// The settings made through ozcrash::detail outlive a test object, so SetUp installs them and
// TearDown puts the root and app back. Tests then only write fixture files and ask for lines.
class SysInfo : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared so that the desktop or sandbox the tests run in cannot choose the package kind
        // or fill in the session line.
        for (const char* v : {"SNAP", "FLATPAK_ID", "APPDIR", "SNAP_INSTANCE_NAME", "SNAP_VERSION", "SNAP_REVISION",
                              "APPIMAGE", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "DISPLAY",
                              "LANG"})
            env.unset(v);
        ozcrash::App app;
        app.name = "Tessaly";
        app.package = "tessaly";
        ozcrash::detail::set_app(app);
        ozcrash::detail::set_system_root(root.path());
        // TearDown does not restore this. Setting it here keeps the 300 ms of the hanging rpm test
        // from reaching a later test of this fixture.
        ozcrash::detail::set_rpm_timeout_ms(5000);
        exe("/usr/bin/tessaly");
    }
    void TearDown() override {
        ozcrash::detail::set_system_root("");
        ozcrash::detail::set_app(ozcrash::App());
    }

    void put(const std::string& rel, const std::string& text) { crash_test::write_file(root / rel, text); }
    void dir(const std::string& rel) { crash_test::mkdirs(root / rel); }
    // The target need not exist. An old link is removed first because symlink() fails on an
    // existing name, which lets a test call exe() more than once. A failed ASSERT here leaves only
    // this helper, and the test body goes on.
    void link(const std::string& rel, const std::string& target) {
        crash_test::mkdirs((root / rel).substr(0, (root / rel).rfind('/')));
        unlink((root / rel).c_str());
        ASSERT_EQ(symlink(target.c_str(), (root / rel).c_str()), 0);
    }
    // The program's own path as /proc/self/exe names it.
    void exe(const std::string& path) { link("proc/self/exe", path); }
    // A stand-in for /usr/bin/rpm.
    void rpm(const std::string& script) {
        put("usr/bin/rpm", "#!/bin/sh\n" + script);
        // The script is started through its #! line, which needs the execute bit.
        chmod((root / "usr/bin/rpm").c_str(), 0755);
    }
    // Builds the whole list again on each call, so files and variables changed between two calls
    // are seen. Returns the rest of the first matching line; "<absent>" tells a missing line from
    // one with nothing after the prefix.
    std::string line_of(const std::string& prefix) {
        for (const std::string& l : ozcrash::system_lines())
            if (l.compare(0, prefix.size(), prefix) == 0) return l.substr(prefix.size());
        return "<absent>";
    }

    TempDir root;
    Env env;
};

// --- OS ----------------------------------------------------------------------

struct OsCase {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    const char* kind_var;  // SNAP, FLATPAK_ID, APPDIR or nullptr
    // Path below the fixture root, then the file's content.
    std::vector<std::pair<const char*, const char*>> files;
    const char* want;
};

const char* const kDebian =
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n";
// Single quotes around one value and double quotes around others: both kinds must be stripped.
const char* const kUbuntu =
    "NAME=\"Ubuntu\"\nPRETTY_NAME='Ubuntu 24.04 LTS'\nID=ubuntu\nID_LIKE=debian\nVERSION_ID=\"24.04\"\n";
const char* const kCore = "PRETTY_NAME=\"Ubuntu Core 22\"\nID=ubuntu-core\nVERSION_ID=\"22\"\n";
// An unquoted value with a space must be kept whole. There is no VERSION_ID, and BUILD_ID must not
// take its place.
const char* const kArch = "NAME=Arch\nPRETTY_NAME=Arch Linux\nID=arch\nBUILD_ID=rolling\n";

class OsLine : public SysInfo, public ::testing::WithParamInterface<OsCase> {};

TEST_P(OsLine, ReadsTheRightFileForThePackageKind) {
    const OsCase& c = GetParam();
    // The value is a dummy, so these cases depend on the variable being set and not on what it
    // holds.
    if (c.kind_var) env.set(c.kind_var, "x");
    for (const auto& f : c.files) put(f.first, f.second);
    EXPECT_EQ(line_of("OS: "), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OsLine,
    ::testing::Values(
        OsCase{"plain_etc", nullptr, {{"etc/os-release", kDebian}, {"usr/lib/os-release", kArch}},
               "Debian GNU/Linux 12 (bookworm) (debian 12)"},
        OsCase{"plain_usr_lib_like", nullptr, {{"usr/lib/os-release", kUbuntu}},
               "Ubuntu 24.04 LTS (ubuntu 24.04, like debian)"},
        OsCase{"unquoted_no_version", nullptr, {{"etc/os-release", kArch}}, "Arch Linux (arch)"},
        OsCase{"empty_fields_joined_as_they_are", nullptr, {{"etc/os-release", "NAME=x\n"}}, " ()"},
        OsCase{"nothing", nullptr, {}, "unknown"},
        OsCase{"snap_host", "SNAP",
               {{"var/lib/snapd/hostfs/etc/os-release", kDebian}, {"etc/os-release", kCore}},
               "Debian GNU/Linux 12 (bookworm) (debian 12)"},
        OsCase{"snap_host_usr_lib", "SNAP", {{"var/lib/snapd/hostfs/usr/lib/os-release", kArch}},
               "Arch Linux (arch)"},
        OsCase{"snap_host_hidden", "SNAP", {{"etc/os-release", kCore}},
               "host not readable from the sandbox; sandbox: Ubuntu Core 22"},
        OsCase{"flatpak_host", "FLATPAK_ID", {{"run/host/os-release", kUbuntu}, {"etc/os-release", kCore}},
               "Ubuntu 24.04 LTS (ubuntu 24.04, like debian)"},
        OsCase{"flatpak_host_hidden_usr_lib", "FLATPAK_ID", {{"usr/lib/os-release", kArch}},
               "host not readable from the sandbox; sandbox: Arch Linux"},
        OsCase{"flatpak_nothing", "FLATPAK_ID", {}, "unknown"},
        OsCase{"appimage_reads_etc", "APPDIR", {{"etc/os-release", kArch}}, "Arch Linux (arch)"}),
    [](const ::testing::TestParamInfo<OsCase>& i) { return std::string(i.param.name); });

// --- Kernel, glibc, CPU, RAM, session ------------------------------------------

TEST_F(SysInfo, LinesComeInTheirOrder) {
    put("etc/os-release", kArch);
    put("proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU @ 3.00GHz\n");
    // Sizes are divided by 1024 and cut, not rounded: 16270000 / 1024 is 15888.67 and reads 15888
    // MB; 8192000 / 1024 is exactly 8000.
    put("proc/meminfo", "MemTotal:       16270000 kB\nMemAvailable:    8192000 kB\n");
    // Each card takes two lines in this format. The indented second line does not begin with a
    // card number and must give no output line.
    put("proc/asound/cards", " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
                             "                      HDA Intel PCH at 0xf7f10000 irq 31\n"
                             " 1 [U0x46d0x825    ]: USB-Audio - USB Device 0x46d:0x825\n");
    // Kernel and glibc values come from the running system, so the test asks for them itself.
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    // ElementsAre fixes the number of lines as well as their order, so a line added to
    // system_lines() has to be added here too.
    EXPECT_THAT(ozcrash::system_lines(),
                ElementsAre("OS: Arch Linux (arch)",
                            std::string("Kernel: ") + u.sysname + " " + u.release + " " + u.version + " " + u.machine,
                            std::string("glibc: ") + gnu_get_libc_version(), "CPU: Test CPU @ 3.00GHz, " + threads(),
                            "RAM: 15888 MB, available 8000 MB", "Session: desktop ?, type ?, lang ?",
                            "Package: unpackaged (/usr/bin/tessaly)",
                            "ALSA card 0 [PCH            ]: HDA-Intel - HDA Intel PCH",
                            "ALSA card 1 [U0x46d0x825    ]: USB-Audio - USB Device 0x46d:0x825"));
}

TEST_F(SysInfo, CpuLine) {
    // Without cpuinfo the thread count is left out as well; with a file that lacks a model name,
    // only the name is unknown.
    EXPECT_EQ(line_of("CPU: "), "unknown");
    put("proc/cpuinfo", "processor\t: 0\nflags\t\t: fpu\n\nprocessor\t: 1\n");
    EXPECT_EQ(line_of("CPU: "), "unknown, " + threads());
    // The first model name wins, and blanks around key and value are trimmed.
    put("proc/cpuinfo", "processor : 0\n  model name :  First  \nmodel name : Second\n");
    EXPECT_EQ(line_of("CPU: "), "First, " + threads());
}

TEST_F(SysInfo, MemoryText) {
    EXPECT_EQ(line_of("RAM: "), "unknown");
    // The available part is dropped when MemAvailable is missing, and MemFree never stands in for
    // it. A total of 0 counts as unknown, while 1023 kB available is still shown, as 0 MB.
    const std::pair<const char*, const char*> cases[] = {
        {"MemTotal: 2048 kB\nMemFree: 1 kB\nMemAvailable: 1023 kB\n", "2 MB, available 0 MB"},
        {"MemFree: 1 kB\nMemAvailable: 7340 kB\n", "unknown, available 7 MB"},
        {"MemTotal: 4096000 kB\n", "4000 MB"},
        {"MemTotal: 0 kB\n", "unknown"},
        {"Buffers: 5 kB\n", "unknown"},
    };
    for (const auto& c : cases) {
        put("proc/meminfo", c.first);
        EXPECT_EQ(line_of("RAM: "), c.second) << c.first;
    }
}

TEST_F(SysInfo, SessionLine) {
    EXPECT_EQ(line_of("Session: "), "desktop ?, type ?, lang ?");
    env.set("XDG_CURRENT_DESKTOP", "GNOME");
    env.set("XDG_SESSION_TYPE", "wayland");
    env.set("LANG", "de_DE.UTF-8");
    env.set("DISPLAY", ":0");
    EXPECT_EQ(line_of("Session: "), "desktop GNOME, type wayland, X :0, lang de_DE.UTF-8");
    env.set("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(line_of("Session: "), "desktop GNOME, type wayland, Wayland wayland-0, X :0, lang de_DE.UTF-8");
    // An empty variable counts as unset: the X part disappears and lang falls back to "?".
    env.set("DISPLAY", "");
    env.set("LANG", "");
    EXPECT_EQ(line_of("Session: "), "desktop GNOME, type wayland, Wayland wayland-0, lang ?");
}

// --- ALSA and GPUs -------------------------------------------------------------

TEST_F(SysInfo, AlsaCards) {
    // Gathers every line starting with "ALSA", which covers both the per-card lines and the "ALSA
    // cards:" messages; line_of would return just the first match.
    auto alsa = [] {
        std::vector<std::string> out;
        for (const std::string& l : ozcrash::system_lines())
            if (l.compare(0, 4, "ALSA") == 0) out.push_back(l);
        return out;
    };
    EXPECT_THAT(alsa(), ElementsAre("ALSA cards: not readable"));
    put("proc/asound/cards", "--- no soundcards ---\n");
    EXPECT_THAT(alsa(), ElementsAre("ALSA cards: none"));
    // Cards keep the numbers they have in the file, 3 and 12, and are not renumbered. Blanks at
    // either end are trimmed, and lines without a leading number are skipped.
    put("proc/asound/cards", "\t 3 [X]: a\n   \nnot a card\n12 [Y]: b\t\n");
    EXPECT_THAT(alsa(), ElementsAre("ALSA card 3 [X]: a", "ALSA card 12 [Y]: b"));
}

TEST_F(SysInfo, GpuLines) {
    EXPECT_THAT(ozcrash::gpu_lines(), ElementsAre("GPUs: /sys/class/drm not readable"));
    // The folder is now readable, but neither a render node nor the version file counts as a card.
    dir("sys/class/drm/renderD128");
    put("sys/class/drm/version", "drm 1.1.0\n");
    EXPECT_THAT(ozcrash::gpu_lines(), ElementsAre("GPUs: none in /sys/class/drm"));

    const std::string d = "sys/class/drm/";
    put(d + "card0/device/vendor", "0x8086\n");
    put(d + "card0/device/device", "0x46a6\n");
    put(d + "card0/device/subsystem_vendor", "0x17aa\n");
    put(d + "card0/device/subsystem_device", "0x22e6\n");
    put(d + "card0/device/boot_vga", "1\n");
    // The driver is the last part of the link's target, here i915. The target does not exist in
    // the fixture, so the link must be read and not followed.
    link(d + "card0/device/driver", "../../../bus/pci/drivers/i915");
    // A connector entry also starts with "card0" but must not get a GPU line.
    put(d + "card0-DP-1/status", "connected\n");
    put(d + "card10/device/vendor", "0x10de");
    put(d + "card10/device/device", "0x2684");
    put(d + "card10/device/boot_vga", "0\n");
    link(d + "card10/device/driver", "nvidia");
    dir(d + "card2/device");  // nothing readable at all
    // Cards are sorted as text, so card10 comes before card2. Missing subsystem files drop the
    // bracketed part, and a boot_vga of 0 adds nothing.
    EXPECT_THAT(ozcrash::gpu_lines(),
                ElementsAre("GPU card0: PCI 0x8086:0x46a6 (subsystem 0x17aa:0x22e6), driver i915, boot_vga",
                            "GPU card10: PCI 0x10de:0x2684, driver nvidia", "GPU card2: PCI :, driver ?"));
}

// --- Package -------------------------------------------------------------------

TEST_F(SysInfo, SandboxAndAppImagePackages) {
    env.set("SNAP", "/snap/tessaly/42");
    env.set("SNAP_INSTANCE_NAME", "tessaly_beta");
    env.set("SNAP_REVISION", "42");
    // The two spaces are expected: an unset version leaves its place in the line empty.
    EXPECT_EQ(ozcrash::package_line(), "snap tessaly_beta  rev 42");
    env.set("SNAP_VERSION", "1.0.2");
    EXPECT_EQ(ozcrash::package_line(), "snap tessaly_beta 1.0.2 rev 42");
    // The other SNAP_ variables stay set, so the flatpak result below also shows that they do not
    // make a snap on their own.
    env.unset("SNAP");

    env.set("FLATPAK_ID", "org.example.Tessaly");
    EXPECT_EQ(ozcrash::package_line(), "flatpak org.example.Tessaly");
    // The 20-character app-commit is cut to its first 12, and runtime-commit must not be taken for
    // it.
    put(".flatpak-info", "[Application]\nname=org.example.Tessaly\n\n[Instance]\nbranch=stable\n"
                         "app-commit=0123456789abcdef0123\nruntime-commit=ffff\n");
    EXPECT_EQ(ozcrash::package_line(), "flatpak org.example.Tessaly branch stable commit 0123456789ab");
    env.unset("FLATPAK_ID");

    env.set("APPDIR", "/tmp/.mount_x");
    env.set("APPIMAGE", "/home/u/Tessaly.AppImage");
    EXPECT_EQ(ozcrash::package_line(), "appimage /home/u/Tessaly.AppImage");
}

// Each stanza has its own version, so reading the wrong one shows up in the result.
const char* const kStatus =
    "Package: libfoo\nStatus: install ok installed\nVersion: 9.9\n\n"
    "Package: tessaly\nStatus: install ok installed\nArchitecture: amd64\nVersion: 1.0.2-1\n\n"
    "Package: other\nVersion: 3.1-2\n";

TEST_F(SysInfo, DpkgOwner) {
    put("var/lib/dpkg/status", kStatus);
    put("var/lib/dpkg/info/tessaly.list", "/.\n/usr\n/usr/bin\n/usr/bin/tessaly\n");
    EXPECT_EQ(ozcrash::package_line(), "deb tessaly 1.0.2-1 (/usr/bin/tessaly)");

    // Multi-arch list name: reported without the qualifier, version from the
    // plain name's stanza.
    rename((root / "var/lib/dpkg/info/tessaly.list").c_str(), (root / "var/lib/dpkg/info/tessaly:amd64.list").c_str());
    EXPECT_EQ(ozcrash::package_line(), "deb tessaly 1.0.2-1 (/usr/bin/tessaly)");

    // Owned by a package of another name: found by scanning the lists.
    unlink((root / "var/lib/dpkg/info/tessaly:amd64.list").c_str());
    // Holds the path but is not a .list file. If it were searched, the answer could be libfoo 9.9.
    put("var/lib/dpkg/info/libfoo.md5sums", "/usr/bin/tessaly\n");
    // The first entry merely begins with the wanted path, so the search has to go on to the
    // second.
    put("var/lib/dpkg/info/other:arm64.list", "/usr/bin/tessaly-old\n/usr/bin/tessaly\n");
    EXPECT_EQ(ozcrash::package_line(), "deb other 3.1-2 (/usr/bin/tessaly)");

    // A list line must match exactly; no owner means unpackaged.
    exe("/usr/bin/tessaly2");
    EXPECT_EQ(ozcrash::package_line(), "unpackaged (/usr/bin/tessaly2)");
}

TEST_F(SysInfo, DpkgOwnerWithoutStatusStanzaHasNoVersion) {
    put("var/lib/dpkg/status", "Package: unrelated\nVersion: 1\n");
    put("var/lib/dpkg/info/tessaly:arm64.list", "/usr/bin/tessaly\n");
    // With no version the separating space goes too, unlike in the snap line.
    EXPECT_EQ(ozcrash::package_line(), "deb tessaly (/usr/bin/tessaly)");
}

TEST_F(SysInfo, RpmOwner) {
    rpm("printf '  tessaly 1.0.2-1.fc40\\n'\n");
    EXPECT_EQ(ozcrash::package_line(), "rpm tessaly 1.0.2-1.fc40 (/usr/bin/tessaly)");
    // This script exits with 0, so a successful exit alone must not be taken as an owner.
    rpm("echo 'file /usr/bin/tessaly is not owned by any package'\n");
    EXPECT_EQ(ozcrash::package_line(), "unpackaged (/usr/bin/tessaly)");
    rpm("exit 1\n");
    EXPECT_EQ(ozcrash::package_line(), "unpackaged (/usr/bin/tessaly)");
    // dpkg comes first when it knows the file.
    rpm("echo tessaly 1-1\n");
    put("var/lib/dpkg/status", kStatus);
    put("var/lib/dpkg/info/tessaly.list", "/usr/bin/tessaly\n");
    EXPECT_EQ(ozcrash::package_line(), "deb tessaly 1.0.2-1 (/usr/bin/tessaly)");
}

TEST_F(SysInfo, RpmGetsThePathAsOneArgumentWithoutAShell) {
    const std::string args = root / "args";
    // A shell would split this path at the space and run the $(...) and backtick parts.
    const std::string path = "/opt/my app/$(touch " + (root / "pwned") + ")/tess`id`aly";
    exe(path);
    // Records one argument per line, so a split path would add lines to the file.
    rpm("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args + "'\necho tessaly 1.0.2-1\n");
    EXPECT_EQ(ozcrash::package_line(), "rpm tessaly 1.0.2-1 (" + path + ")");
    EXPECT_EQ(crash_test::read_file(args), "-qf\n--qf\n%{NAME} %{VERSION}-%{RELEASE}\n" + path + "\n");
    EXPECT_FALSE(crash_test::exists(root / "pwned"));
    // A path with a single quote is never handed to rpm.
    exe("/opt/it's/tessaly");
    EXPECT_EQ(ozcrash::package_line(), "unpackaged (/opt/it's/tessaly)");
}

TEST_F(SysInfo, RpmOutputIsCappedAndAHangingRpmIsKilled) {
    rpm("printf 'tessaly '; i=0; while [ $i -lt 100 ]; do printf '0123456789'; i=$((i+1)); done\n");
    std::string digits;
    for (int i = 0; i < 100; ++i) digits += "0123456789";
    // The script prints 1008 characters and 255 are kept: "tessaly " and 247 digits.
    const std::string answer = ("tessaly " + digits).substr(0, 255);
    EXPECT_EQ(ozcrash::package_line(), "rpm " + answer + " (/usr/bin/tessaly)");

    const std::string pidfile = root / "rpm.pid";
    // exec turns the shell into sleep under the same pid, so the recorded pid is that of the
    // process that hangs.
    rpm("echo $$ > '" + pidfile + "'\nexec sleep 30\n");
    ozcrash::detail::set_rpm_timeout_ms(300);
    EXPECT_EQ(ozcrash::package_line(), "unpackaged (/usr/bin/tessaly)");
    // The stand-in was killed and reaped, not left behind.
    pid_t pid = std::stoi(crash_test::read_file(pidfile));
    // Signal 0 only asks whether the pid exists. A killed but unreaped child would still exist and
    // make this return 0.
    EXPECT_NE(kill(pid, 0), 0);
}

TEST_F(SysInfo, PacmanOwner) {
    put("var/lib/pacman/local/ALPM_DB_VERSION", "9\n");
    // Lists the program, yet the first check expects no owner: folders starting with a dot are
    // skipped.
    put("var/lib/pacman/local/.hidden/files", "%FILES%\nusr/bin/tessaly\n");
    put("var/lib/pacman/local/glibc-2.40-1/files", "%FILES%\nusr/\nusr/lib/libc.so.6\n");
    EXPECT_EQ(ozcrash::package_line(), "unpackaged (/usr/bin/tessaly)");
    // Paths here have no leading slash, so /usr/bin/tessaly must match usr/bin/tessaly. The
    // folder's name is reported as package and version.
    put("var/lib/pacman/local/tessaly-1.0.2-1/files", "%FILES%\nusr/\nusr/bin/\nusr/bin/tessaly\n");
    EXPECT_EQ(ozcrash::package_line(), "arch tessaly-1.0.2-1 (/usr/bin/tessaly)");
}

TEST_F(SysInfo, UnreadableExecutableLink) {
    unlink((root / "proc/self/exe").c_str());
    // An owner is on record, but without the link there is no path to look up, and the brackets
    // stay empty.
    put("var/lib/pacman/local/tessaly-1.0.2-1/files", "%FILES%\nusr/bin/tessaly\n");
    EXPECT_EQ(ozcrash::package_line(), "unpackaged ()");
}

}  // namespace
