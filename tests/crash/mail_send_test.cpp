// Sending a report, method by method, against real desktop plumbing in a
// private corner: the probe (mail_probe.cpp) sends with private HOME and XDG
// folders, a PATH that holds only fake programs recording their arguments,
// a default "mailto" handler that GIO resolves from a desktop entry and
// mimeapps.list, and a private session bus (dbus-daemon) on which
// portal_standin.cpp plays the desktop portal. Everything started here is
// stopped by its PID.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "build_info.h"
#include "crash_test_util.h"
#include "crash/ozcrash.h"

using crash_test::exists;
using crash_test::mkdirs;
using crash_test::read_file;
using crash_test::split_lines;
using crash_test::TempDir;
using crash_test::write_file;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

namespace {

const std::string kTo = TESSALY_CRASH_MAIL_TO;
// The pieces are joined by the compiler, so TESSALY_VERSION and TESSALY_BUILD have to be string
// literals.
const std::string kSubject = "Tessaly " TESSALY_VERSION " (Build " TESSALY_BUILD ") crash report";
// These two texts are whole log lines as the probe reports them. mail_probe.cpp recognises the end
// of the mail work by their opening words, so a change of wording has to be made there too, or the
// probe waits out its 20 s and exits 3.
const std::string kComposed3 = "INFO Crash report: mail composed with 3 attachments";
const std::string kNoWay = "WARN Crash report: no way to attach files - opened mailto and the folder";

// Looks through this test's own PATH and then four standard folders, and returns the first
// executable match or an empty string. With PATH "/a::/b" it tries /a, skips the empty element and
// tries /b. The result is a full path because the children get a PATH that holds nothing but the
// fakes.
std::string find_program(const std::string& name) {
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    path += ":/usr/bin:/bin:/usr/sbin:/sbin";
    size_t from = 0;
    while (from <= path.size()) {
        size_t colon = path.find(':', from);
        // The last element has no colon after it. Taking the end of the string instead makes from
        // size + 1 afterwards, which ends the loop.
        if (colon == std::string::npos) colon = path.size();
        const std::string cand = path.substr(from, colon - from) + "/" + name;
        if (colon > from && access(cand.c_str(), X_OK) == 0) return cand;
        from = colon + 1;
    }
    return "";
}

// Starts args[0] with exactly env; stdout goes to out_fd unless it is -1.
// The child gets SIGTERM should this test process die first.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int out_fd) {
    test_util::Launch how;
    how.env = &env;
    how.out = out_fd;
    how.end_with_us = true;
    return test_util::start(args, how);
}

// SIGTERM, then SIGKILL after 5 s; returns the wait status.
int stop(pid_t& pid) {
    const int status = test_util::stop(pid);
    // The process has been waited for, so its number may be given to another one. Clearing the
    // caller's variable keeps a later stop from hitting a stranger, and makes TearDown skip a
    // portal that is already gone.
    pid = -1;
    return status;
}

// WEXITSTATUS means something only after a normal exit. A process killed by SIGKILL has wait
// status 9, whose exit code part is 0, so without the first test it would pass for a success.
bool exited_0(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Reads back what the fake programs record: each argument is followed by a NUL, so "a\0b c\0"
// gives "a" and "b c". Arguments may hold newlines, as the mail body does, and empty ones survive
// as empty strings. Text after the last NUL is dropped.
std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t nul; (nul = text.find('\0', from)) != std::string::npos; from = nul + 1)
        out.push_back(text.substr(from, nul - from));
    return out;
}

// Turns "%20" into a space and copies everything else, including a "+" and a "%" without two hex
// digits after it. A cut-off escape such as "%2" at the end therefore stays visible in the
// comparison.
std::string percent_decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // isxdigit is undefined for negative values, which a plain char above 127 can be, hence
        // the casts.
        if (s[i] == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            // Skips the two digits; the loop's own step skips the percent sign.
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// What one probe run reported. The defaults describe a run that went wrong, so a probe that timed
// out cannot look like a sent report.
struct Sent {
    int status = -1;
    bool pending = true;             // right after send() returned
    std::string settled;             // "sent pending 0" or "failed pending 1" once the send is over
    std::string token;               // the portal request token the probe expects
    std::vector<std::string> lines;  // "<LEVEL> <message>" as logged by the mail work
};

class MailSend : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = root_ / "home";
        cfg_ = home_ + "/.config/Tessaly";
        bin_ = root_ / "bin";
        rec_ = root_ / "rec";
        for (const std::string& d : {bin_, rec_ + "/portal", cfg_, home_ + "/.local/share/applications",
                                     root_ / "share", root_ / "etc-xdg", root_ / "run", root_ / "tmp"})
            mkdirs(d);
        // The umlaut, the typographic quotes, both plain quotes, $(id) and the semicolon are there
        // to show up wrong encoding or quoting on the way to a mail program. A hex escape takes in
        // as many hex digits as follow it, so the character after one must not be 0-9 or a-f
        // unless the literal is split.
        report_text_ = "=== Tessaly crash report ===\nVersion: " TESSALY_VERSION " (Build " TESSALY_BUILD ")\n"
                       "Signal: SIGSEGV (Segmentation fault)\n\nBacktrace:\n/usr/bin/tessaly(+0x1d2c) [0x55d1]\n"
                       "\n--- Audio ---\nOutput: Ger\xc3\xa4t \xe2\x80\x9eLautsprecher\xe2\x80\x9c 'a' \"b\" $(id) ;\n"
                       "\nLog (last lines before the crash):\n12:00:01 INFO  started\n"
                       "\nLog file:\n  " + cfg_ + "/Tessaly.log\n=== end of report ===\n";
        crash_log_text_ = "12:00:00 INFO  the crashed run\n12:00:01 INFO  started\n";
        // Both files have to be in place before the probe starts, since it points the report path
        // at crash_report.txt in this folder and sends at once. Tests that need another state
        // change or remove them before send().
        write_file(cfg_ + "/crash_report.txt", report_text_);
        write_file(cfg_ + "/crash_log.txt", crash_log_text_);

        // This is the complete environment of the children; nothing is inherited beside it. As
        // PATH names only bin_, a program that a test does not fake counts as not installed,
        // whatever the machine has.
        env_ = {"HOME=" + home_,
                "PATH=" + bin_,
                "XDG_CONFIG_HOME=" + home_ + "/.config",
                "XDG_DATA_HOME=" + home_ + "/.local/share",
                "XDG_CACHE_HOME=" + home_ + "/.cache",
                "XDG_DATA_DIRS=" + (root_ / "share"),
                "XDG_CONFIG_DIRS=" + (root_ / "etc-xdg"),
                "XDG_RUNTIME_DIR=" + (root_ / "run"),
                "TMPDIR=" + (root_ / "tmp"),
                "LANG=C.UTF-8",
                // Never the real bus, and no bus at all until start_bus().
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root_ / "no-bus")};
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (getenv(keep)) env_.push_back(std::string(keep) + "=" + getenv(keep));
    }

    // The portal is a client of the bus and goes first, while its connection still stands. It has
    // to answer SIGTERM by exiting with 0; death by the signal itself counts as a failure.
    void TearDown() override {
        if (portal_ > 0) {
            EXPECT_TRUE(exited_0(stop(portal_))) << "the portal stand-in failed";
        }
        stop(bus_);
    }

    // Replaces the entry in place, so a name does not appear twice. The "=" belongs to the
    // comparison: "XDG_DATA" does not match "XDG_DATA_HOME=...".
    void set_env(const std::string& name, const std::string& value) {
        for (std::string& e : env_)
            if (e.compare(0, name.size() + 1, name + "=") == 0) {
                e = name + "=" + value;
                return;
            }
        env_.push_back(name + "=" + value);
    }

    // A program on PATH that records its arguments and exits with code.
    void fake(const std::string& name, int code) {
        const std::string path = bin_ + "/" + name;
        // The shell's PID ($$) gives each call its own pair of files. The .done file is created
        // after .args is complete, which is what lets calls() read without catching a half-written
        // list. The script gets by with shell builtins and redirections, because no other command
        // is on its PATH.
        write_file(path, "#!/bin/sh\nf='" + rec_ + "/" + name +
                             ".'$$\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$f.args\"\n"
                             ": > \"$f.done\"\nexit " + std::to_string(code) + "\n");
        // The stream creates the file without execute permission, and the program search would
        // pass it over.
        chmod(path.c_str(), 0755);
    }

    // A program on PATH that cannot be started (its interpreter is missing).
    void unstartable(const std::string& name) {
        // The file is there and executable, so a search of PATH finds it, but starting it fails.
        // That is a different path through the sender than a program that is missing.
        const std::string path = bin_ + "/" + name;
        write_file(path, "#!/nonexistent/interpreter\n");
        chmod(path.c_str(), 0755);
    }

    // The default "mailto" handler, the way a desktop records it.
    void default_mailer(const std::string& id, const std::string& exec) {
        // Two files work together: the desktop entry says how to start the program, and
        // mimeapps.list names that entry as the default for the mailto scheme. The exec text goes
        // in unchanged, so field codes and quotes are resolved by whoever reads the entry. A
        // second call replaces the default.
        write_file(home_ + "/.local/share/applications/" + id,
                   "[Desktop Entry]\nType=Application\nName=Mail\nExec=" + exec +
                       "\nMimeType=x-scheme-handler/mailto;\n");
        write_file(home_ + "/.config/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=" + id + "\n");
    }

    // Argument lists of the calls of a fake program, once at least n finished.
    std::vector<std::vector<std::string>> calls(const std::string& name, size_t n) {
        // Polls rec_ for finished calls: "thunderbird.4711.done" yields the base
        // "thunderbird.4711", whose .args file is then read. The lists come in directory order,
        // not call order. There may be more than n, or fewer after 10 s, so callers check the size
        // themselves. With n = 0 the time limit is 0, for tests that expect no call.
        const std::string prefix = name + ".";
        std::vector<std::string> done;
        test_util::eventually(
            [&] {
                // The check runs repeatedly; without this, calls found in an earlier round would
                // be counted again.
                done.clear();
                DIR* d = opendir(rec_.c_str());
                if (!d) return false;
                while (dirent* e = readdir(d)) {
                    const std::string f = e->d_name;
                    if (f.compare(0, prefix.size(), prefix) == 0 && f.size() > 5 &&
                        f.compare(f.size() - 5, 5, ".done") == 0)
                        done.push_back(f.substr(0, f.size() - 5));
                }
                closedir(d);
                return done.size() >= n;
            },
            n ? 10000 : 0);
        std::vector<std::vector<std::string>> out;
        for (const std::string& base : done) out.push_back(split_nul(read_file(rec_ + "/" + base + ".args")));
        return out;
    }

    // A private session bus: its own configuration (no service activation,
    // so nothing of the machine starts on it) and socket.
    void start_bus() {
        const std::string conf = root_ / "bus.conf";
        write_file(conf,
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:path=" + (root_ / "bus") +
                       "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                       "<allow own=\"*\"/></policy></busconfig>\n");
        const std::string daemon = find_program("dbus-daemon");
        ASSERT_FALSE(daemon.empty()) << "dbus-daemon is needed (package dbus)";
        int fds[2];
        // Close-on-exec keeps the pipe ends from leaking into other children, where an open write
        // end would hide the end of the stream.
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        bus_ = spawn({daemon, "--config-file=" + conf, "--nofork", "--print-address"}, env_, fds[1]);
        // Once our copy of the write end is closed, a daemon that dies early gives end of file
        // rather than a wait of the full 10 s.
        close(fds[1]);
        // Reading the address also serves as the wait for readiness, since the daemon prints it
        // after it has begun to listen.
        const std::string address = test_util::read_line(fds[0], 10000);
        close(fds[0]);
        // The daemon adds a guid behind the path, so only the beginning can be compared.
        ASSERT_THAT(address, StartsWith("unix:path=" + (root_ / "bus")));
        set_env("DBUS_SESSION_BUS_ADDRESS", address);
    }

    void start_portal(const std::string& version, const std::string& response) {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        portal_ = spawn({PORTAL_STANDIN, rec_ + "/portal", version, response}, env_, fds[1]);
        close(fds[1]);
        const std::string line = test_util::read_line(fds[0], 10000);
        close(fds[0]);
        ASSERT_EQ(line, "ready");
    }

    std::string portal(const std::string& name) const { return read_file(rec_ + "/portal/" + name); }
    bool portal_called() const { return exists(rec_ + "/portal/done"); }

    // Runs the probe until the mail work's last line (bounded).
    Sent send(const std::vector<std::string>& extra = {}) {
        Sent s;
        const std::string out = root_ / "probe.out";
        std::vector<std::string> args = {MAIL_PROBE, cfg_, out};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_t pid = spawn(args, env_, -1);
        // The probe limits its own waits to 20 s for the last line and 5 s for the settling, so 60
        // s runs out only when it hangs. It is then stopped, and the defaults in Sent go back to
        // the test.
        if (!test_util::exited(pid, 60000, &s.status)) {
            stop(pid);
            ADD_FAILURE() << "the probe did not finish";
            return s;
        }
        // Exit 3 means the last log line did not come. This is not fatal, so the lines that did
        // come are still parsed and show up in the test's own messages.
        EXPECT_TRUE(exited_0(s.status)) << "probe wait status " << s.status;
        for (const std::string& l : split_lines(read_file(out))) {
            // The keywords are lower case and the log levels upper case, so a logged line cannot
            // be mistaken for one of them. "settled sent pending 0" loses its first 8 characters
            // and becomes "sent pending 0".
            if (l.rfind("pending ", 0) == 0) s.pending = l != "pending 0";
            else if (l.rfind("settled ", 0) == 0) s.settled = l.substr(8);
            else if (l.rfind("token ", 0) == 0) s.token = l.substr(6);
            else s.lines.push_back(l);
        }
        return s;
    }

    // The expected mail text is built here independently of the sender: introduction, report, then
    // the kept log under its heading. It reads the members, so a test that changes report_text_
    // changes the expectation with it.
    std::string body() const {
        return "Attached: crash report and log files. The same follows as text.\n\n" + report_text_ +
               "\n=== crash_log.txt (log of the crashed run) ===\n" + crash_log_text_;
    }
    // The order counts: report, kept log, current log. The portal tests expect the same order in
    // attachment.0 to attachment.2.
    std::vector<std::string> sent_files() const {
        return {cfg_ + "/crash_report-sent.txt", cfg_ + "/crash_log-sent.txt", cfg_ + "/Tessaly.log"};
    }
    std::vector<std::string> xdg_email_args() const {
        std::vector<std::string> a = {"--utf8", "--subject", kSubject, "--body", body()};
        for (const std::string& f : sent_files()) {
            a.push_back("--attach");
            a.push_back(f);
        }
        a.push_back(kTo);
        return a;
    }

    TempDir root_;
    std::string home_, cfg_, bin_, rec_;
    std::string report_text_, crash_log_text_;
    std::vector<std::string> env_;
    // -1 stands for "not started"; TearDown looks at portal_ to decide whether there is an exit
    // status to judge.
    pid_t bus_ = -1, portal_ = -1;
};

// The portal and xdg-email are both ready to take the mail. That neither has a record afterwards
// shows that Thunderbird comes first and that the sender stops at the first success.
TEST_F(MailSend, ThunderbirdComposesWithTheThreeFiles) {
    // The profile name with a space has to arrive as one argument, and the compose arguments have
    // to take the place of %u.
    default_mailer("thunderbird.desktop", "thunderbird -P \"work profile\" %u");
    fake("thunderbird", 0);
    fake("xdg-email", 0);
    ASSERT_NO_FATAL_FAILURE(start_bus());
    ASSERT_NO_FATAL_FAILURE(start_portal("3", "0"));

    const Sent s = send();
    EXPECT_TRUE(s.pending);  // until a mail program took it
    EXPECT_EQ(s.settled, "sent pending 0");
    EXPECT_THAT(s.lines, ElementsAre("INFO Thunderbird -compose", kComposed3));

    const auto tb = calls("thunderbird", 1);
    ASSERT_THAT(tb, SizeIs(1));
    const std::string uri = "file://" + cfg_;
    // Thunderbird gets a single argument with quoted fields. The message is given as a plain path
    // to a file, the attachments as file URIs separated by commas.
    EXPECT_THAT(tb[0], ElementsAre("-P", "work profile", "-compose",
                                   "to='" + kTo + "',subject='" + kSubject + "',message='" + cfg_ +
                                       "/mail-body.txt',attachment='" + uri + "/crash_report-sent.txt," + uri +
                                       "/crash_log-sent.txt," + uri + "/Tessaly.log'"));
    EXPECT_EQ(read_file(cfg_ + "/mail-body.txt"), body());
    struct stat st;
    ASSERT_EQ(stat((cfg_ + "/mail-body.txt").c_str(), &st), 0);
    // The body repeats the report and the log, so nobody but the owner may read it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_FALSE(exists(cfg_ + "/crash_report.txt"));
    EXPECT_FALSE(exists(cfg_ + "/crash_log.txt"));
    EXPECT_EQ(read_file(cfg_ + "/crash_report-sent.txt"), report_text_);
    EXPECT_EQ(read_file(cfg_ + "/crash_log-sent.txt"), crash_log_text_);
    EXPECT_FALSE(portal_called());
    EXPECT_THAT(calls("xdg-email", 0), IsEmpty());
}

TEST_F(MailSend, SandboxedThunderbirdGetsCopiesInTheDownloadFolder) {
    write_file(home_ + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    // The "@@u" and "@@" markers around %u must be gone from the recorded call, while the options
    // before them stay as they are.
    default_mailer("org.mozilla.Thunderbird.desktop",
                   "flatpak run --branch=stable --command=thunderbird --file-forwarding org.mozilla.Thunderbird "
                   "@@u %u @@");
    fake("flatpak", 0);

    const Sent s = send();
    const std::string copies = home_ + "/Fetched/Tessaly crash report";
    EXPECT_THAT(s.lines, ElementsAre("INFO Thunderbird -compose (files copied to " + copies + ")", kComposed3));

    const auto fp = calls("flatpak", 1);
    ASSERT_THAT(fp, SizeIs(1));
    // The folder name has spaces: the attachment URIs carry them as %20, the message path as they
    // are.
    const std::string uri = "file://" + home_ + "/Fetched/Tessaly%20crash%20report";
    EXPECT_THAT(fp[0], ElementsAre("run", "--branch=stable", "--command=thunderbird", "--file-forwarding",
                                   "org.mozilla.Thunderbird", "-compose",
                                   "to='" + kTo + "',subject='" + kSubject + "',message='" + copies +
                                       "/mail-body.txt',attachment='" + uri + "/crash_report-sent.txt," + uri +
                                       "/crash_log-sent.txt," + uri + "/Tessaly.log'"));
    EXPECT_EQ(read_file(copies + "/crash_report-sent.txt"), report_text_);
    EXPECT_EQ(read_file(copies + "/crash_log-sent.txt"), crash_log_text_);
    // The current log keeps growing during the send, so the test looks for the probe's own line
    // instead of comparing the whole file.
    EXPECT_THAT(read_file(copies + "/Tessaly.log"), HasSubstr("probe: the current run's log"));
    EXPECT_EQ(read_file(copies + "/mail-body.txt"), body());
    struct stat st;
    ASSERT_EQ(stat(copies.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(MailSend, ThunderbirdThatCannotStartFallsThrough) {
    default_mailer("org.mozilla.Thunderbird.desktop", "flatpak run org.mozilla.Thunderbird @@u %u @@");
    unstartable("flatpak");
    fake("xdg-email", 0);

    const Sent s = send();
    const std::string copies = home_ + "/Downloads/Tessaly crash report";  // no user-dirs.dirs
    ASSERT_THAT(s.lines, SizeIs(4));
    EXPECT_THAT(s.lines[0], StartsWith("WARN Thunderbird -compose (files copied to " + copies + "): "));
    EXPECT_THAT(s.lines[0], HasSubstr("flatpak"));  // the start error names the program
    EXPECT_THAT(s.lines[1], StartsWith("WARN Mail portal: no session bus ("));
    EXPECT_EQ(s.lines[2], "INFO xdg-email: exit 0");
    EXPECT_EQ(s.lines[3], kComposed3);
    // The copies were made before the start was tried, and they stay after it failed.
    EXPECT_EQ(read_file(copies + "/crash_report-sent.txt"), report_text_);
    EXPECT_THAT(calls("flatpak", 0), IsEmpty());
}

struct VersionCase {
    const char* version;  // the portal's property, "-" for none
    // Versions below 3, or none at all, get "address" with one string; from 3 on it is "addresses"
    // with a list.
    const char* key;      // the recipient's option
    const char* shown;    // in the log line
};
// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as the
// struct. Otherwise failures show the struct's raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << "version " << c.version; }

class PortalVersions : public MailSend, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(PortalVersions, ComposeEmailGetsTheMailAndTheFiles) {
    const VersionCase& c = GetParam();
    default_mailer("org.gnome.Evolution.desktop", "evolution %U");  // not Thunderbird: passed over
    fake("evolution", 0);
    fake("xdg-email", 0);
    ASSERT_NO_FATAL_FAILURE(start_bus());
    ASSERT_NO_FATAL_FAILURE(start_portal(c.version, "0"));

    const Sent s = send();
    EXPECT_THAT(s.lines, ElementsAre(std::string("INFO Mail portal v") + c.shown + ": response 0", kComposed3));
    ASSERT_TRUE(portal_called());
    // The options travel as a dictionary, so their order is not checked, but an extra or missing
    // key fails.
    EXPECT_THAT(split_lines(portal("keys")),
                UnorderedElementsAre(c.key, "attachment_fds", "body", "handle_token", "subject"));
    EXPECT_EQ(portal(std::string("option.") + c.key), std::string(c.key) == "addresses" ? kTo + "\n" : kTo);
    EXPECT_EQ(portal("option.subject"), kSubject);
    EXPECT_EQ(portal("option.body"), body());
    // The token carries the probe's PID, so the expected value has to come from the probe's
    // output.
    EXPECT_EQ(portal("option.handle_token"), s.token);
    EXPECT_EQ(portal("parent_window"), "");
    // The files arrive as descriptors; what the portal reads from them:
    EXPECT_EQ(portal("fds"), "3");
    EXPECT_EQ(portal("option.attachment_fds"), "3");
    EXPECT_EQ(portal("attachment.0"), report_text_);
    EXPECT_EQ(portal("attachment.1"), crash_log_text_);
    EXPECT_THAT(portal("attachment.2"), HasSubstr("probe: the current run's log"));
    EXPECT_THAT(calls("evolution", 0), IsEmpty());
    EXPECT_THAT(calls("xdg-email", 0), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(All, PortalVersions,
                         ::testing::Values(VersionCase{"-", "address", "0"}, VersionCase{"2", "address", "2"},
                                           VersionCase{"3", "addresses", "3"}, VersionCase{"6", "addresses", "6"}),
                         [](const ::testing::TestParamInfo<VersionCase>& i) {
                             // Test names may not contain "-", so the case without a version
                             // becomes "vnone".
                             return std::string("v") + (i.param.version[0] == '-' ? "none" : i.param.version);
                         });

struct TroubleCase {
    const char* name;
    bool bus;
    const char* response;  // portal_standin's answer, nullptr: no portal on the bus
    const char* line;      // the portal's log line starts so
};
void PrintTo(const TroubleCase& c, std::ostream* os) { *os << c.name; }

class PortalTrouble : public MailSend, public ::testing::WithParamInterface<TroubleCase> {};

TEST_P(PortalTrouble, NextMethodIsTried) {
    const TroubleCase& c = GetParam();
    fake("xdg-email", 0);
    if (c.bus) {
        ASSERT_NO_FATAL_FAILURE(start_bus());
    }
    if (c.response) {
        ASSERT_NO_FATAL_FAILURE(start_portal("3", c.response));
    }

    // Shortens the wait for the silent portal. The "(1 s)" expected in the no_answer case comes
    // from these 1000 ms, so both have to change together.
    const Sent s = send({"--portal-wait-ms", "1000"});
    ASSERT_THAT(s.lines, SizeIs(3));
    EXPECT_THAT(s.lines[0], StartsWith(c.line));
    EXPECT_EQ(s.lines[1], "INFO xdg-email: exit 0");
    EXPECT_EQ(s.lines[2], kComposed3);
    // A portal that refuses, fails or stays silent was still asked; without one on the bus there
    // is no record.
    EXPECT_EQ(portal_called(), c.response != nullptr);
    const auto xe = calls("xdg-email", 1);
    ASSERT_THAT(xe, SizeIs(1));
    EXPECT_THAT(xe[0], ElementsAreArray(xdg_email_args()));
}

INSTANTIATE_TEST_SUITE_P(
    All, PortalTrouble,
    ::testing::Values(
        TroubleCase{"refused", true, "1", "WARN Mail portal v3: response 1"},
        TroubleCase{"no_answer", true, "none", "WARN Mail portal v3: response none (1 s)"},
        TroubleCase{"error", true, "error",
                    "WARN Mail portal: GDBus.Error:org.freedesktop.portal.Error.Failed: No mail program is configured"},
        TroubleCase{"no_portal", true, nullptr, "WARN Mail portal: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown"},
        TroubleCase{"no_bus", false, nullptr, "WARN Mail portal: no session bus ("}),
    [](const ::testing::TestParamInfo<TroubleCase>& i) { return std::string(i.param.name); });

TEST_F(MailSend, WithoutTheKeptLogTwoFilesGo) {
    unlink((cfg_ + "/crash_log.txt").c_str());
    ASSERT_NO_FATAL_FAILURE(start_bus());
    ASSERT_NO_FATAL_FAILURE(start_portal("3", "0"));

    const Sent s = send();
    EXPECT_THAT(s.lines, ElementsAre("INFO Mail portal v3: response 0",
                                     "INFO Crash report: mail composed with 2 attachments"));
    // Without the kept log its section is missing from the body too, and the current log moves up
    // to attachment.1.
    EXPECT_EQ(portal("option.body"),
              "Attached: crash report and log files. The same follows as text.\n\n" + report_text_);
    EXPECT_EQ(portal("attachment.0"), report_text_);
    EXPECT_THAT(portal("attachment.1"), HasSubstr("probe: the current run's log"));
    EXPECT_FALSE(exists(cfg_ + "/crash_log-sent.txt"));
}

TEST_F(MailSend, NothingAttachesSoMailtoAndTheFolderOpen) {
    // A long report: the link carries a shortened body.
    report_text_ = "=== Tessaly crash report ===\nSignal: SIGSEGV (Segmentation fault)\n"
                   "\nLog (last lines before the crash):\n";
    // With the closing lines the report comes to about 20,000 bytes, more than three times the
    // 6000 that the link's body may have. The "&" in each line would cut the link's query short if
    // it were not encoded.
    for (int i = 0; report_text_.size() < 19950; ++i)
        report_text_ += "12:00:00 INFO  line " + std::to_string(i) + " of the crashed run & more\n";
    report_text_ += "\nLog file:\n  /x/Tessaly.log\n=== end of report ===\n";
    write_file(cfg_ + "/crash_report.txt", report_text_);
    default_mailer("org.gnome.Evolution.desktop", "evolution %U");
    fake("evolution", 0);
    fake("xdg-email", 3);
    fake("xdg-open", 0);

    const Sent s = send();
    ASSERT_THAT(s.lines, SizeIs(3));
    EXPECT_THAT(s.lines[0], StartsWith("WARN Mail portal: no session bus ("));
    EXPECT_EQ(s.lines[1], "WARN xdg-email: exit 3");
    EXPECT_EQ(s.lines[2], kNoWay);

    const auto opened = calls("xdg-open", 2);
    ASSERT_THAT(opened, SizeIs(2));
    std::vector<std::string> uris;
    for (const auto& args : opened) {
        ASSERT_THAT(args, SizeIs(1));
        uris.push_back(args[0]);
    }
    std::sort(uris.begin(), uris.end());  // "file:" before "mailto:"
    EXPECT_EQ(uris[0], "file://" + cfg_);
    // Version and build go in unencoded, so this holds as long as they contain just characters
    // that need no escape.
    const std::string head = "mailto:" + kTo + "?subject=Tessaly%20" TESSALY_VERSION "%20%28Build%20" TESSALY_BUILD "%29%20crash%20report&body=";
    ASSERT_THAT(uris[1], StartsWith(head));
    const std::string encoded = uris[1].substr(head.size());
    // The allowed set is the unreserved URI characters and "%", so a raw space, "&" or newline
    // anywhere in the body fails here.
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
              std::string::npos);
    const std::string mailto_body = percent_decode(encoded);
    // This compares with the module's own function and proves only that the link carries its
    // result. The checks below test the shortening itself: the size, the kept beginning, and an
    // unbroken end of the report after "[...]". The limit applies to the decoded text, not to the
    // longer link.
    EXPECT_EQ(mailto_body, ozcrash::detail::mail_body(report_text_, 6000));
    EXPECT_LE(mailto_body.size(), 6000u);
    EXPECT_THAT(mailto_body, StartsWith("=== Tessaly crash report ===\nSignal: SIGSEGV (Segmentation fault)\n"
                                        "\nLog (last lines before the crash):\n[...]\n"));
    EXPECT_THAT(report_text_, ::testing::EndsWith(mailto_body.substr(mailto_body.find("[...]") + 5)));
    // The files are still there to attach by hand.
    EXPECT_EQ(read_file(cfg_ + "/crash_report-sent.txt"), report_text_);
    EXPECT_EQ(s.settled, "sent pending 0");
}

// xdg-email that stays while its mail program's window is open: at the
// limit the mail counts as taken, and xdg-email is left to finish.
TEST_F(MailSend, AnXdgEmailStillRunningHasPutTheMailInFrontOfTheUser) {
    const std::string path = bin_ + "/xdg-email";
    const std::string sleep = find_program("sleep");  // PATH holds only the fakes
    ASSERT_FALSE(sleep.empty());
    // Leaves one mark at the start and another after 3 s. The limit of 300 ms given below falls
    // well between them, so the sender has to decide while the script is still running.
    write_file(path, "#!/bin/sh\n: > '" + rec_ + "/xdg-email.started'\n" + sleep + " 3\n: > '" + rec_ +
                         "/xdg-email.ended'\n");
    chmod(path.c_str(), 0755);
    const Sent s = send({"--xdg-email-wait-ms", "300"});
    ASSERT_THAT(s.lines, SizeIs(3));
    EXPECT_EQ(s.lines[1], "INFO xdg-email: still running after 300 ms (the mail program is open)");
    EXPECT_EQ(s.lines[2], kComposed3);
    EXPECT_EQ(s.settled, "sent pending 0");
    EXPECT_TRUE(exists(rec_ + "/xdg-email.started"));
    EXPECT_FALSE(exists(rec_ + "/xdg-email.ended"));  // not killed: left to the user
    // The script outlives the probe and ends by itself. Waiting for it also keeps the test from
    // finishing while the script still has a file to write.
    EXPECT_TRUE(test_util::eventually([&] { return exists(rec_ + "/xdg-email.ended"); }, 10000));
}

// No mail program at all: xdg-email is missing and xdg-open finds no handler
// for the link (exit 3), or is missing too. The report stays pending under
// its own name, no "-sent" file is left, and nothing opens the folder.
class NoMailProgram : public MailSend, public ::testing::WithParamInterface<bool> {};

TEST_P(NoMailProgram, TheReportStaysPending) {
    // Exit 3 stands for an opener that found no handler. Without the fake, no program can be
    // started at all, and the outcome must be the same.
    if (GetParam()) fake("xdg-open", 3);
    const Sent s = send();
    ASSERT_THAT(s.lines, SizeIs(3));
    EXPECT_THAT(s.lines[0], StartsWith("WARN Mail portal: no session bus ("));
    EXPECT_THAT(s.lines[1], StartsWith("WARN xdg-email: not started ("));
    EXPECT_EQ(s.lines[2], "WARN Crash report: no mail program took the report - it stays pending");
    EXPECT_EQ(s.settled, "failed pending 1");
    // Both files have to be back under their own names with the same content, so that the next
    // start finds the report again.
    EXPECT_EQ(read_file(cfg_ + "/crash_report.txt"), report_text_);
    EXPECT_EQ(read_file(cfg_ + "/crash_log.txt"), crash_log_text_);
    EXPECT_FALSE(exists(cfg_ + "/crash_report-sent.txt"));
    EXPECT_FALSE(exists(cfg_ + "/crash_log-sent.txt"));
    if (GetParam()) {
        const auto opened = calls("xdg-open", 1);
        ASSERT_THAT(opened, SizeIs(1));  // the link only, never the folder
        ASSERT_THAT(opened[0], SizeIs(1));
        EXPECT_THAT(opened[0][0], StartsWith("mailto:"));
    }
}

INSTANTIATE_TEST_SUITE_P(All, NoMailProgram, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "XdgOpenFindsNoHandler" : "NoXdgOpen");
                         });

TEST_F(MailSend, FallbackUsesTheProgramsOpenerWhenItHasOne) {
    fake("xdg-open", 0);  // xdg-email is missing
    const std::string opened = root_ / "opened";

    const Sent s = send({"--app-opener", opened});
    ASSERT_THAT(s.lines, SizeIs(3));
    EXPECT_THAT(s.lines[1], StartsWith("WARN xdg-email: not started ("));
    EXPECT_EQ(s.lines[2], kNoWay);
    EXPECT_EQ(s.settled, "sent pending 0");
    const auto uris = split_lines(read_file(opened));
    // The probe's opener appends one line per address, so the order is known here and no sorting
    // is needed: first the link, then the folder. The fake xdg-open is there to show that it stays
    // unused.
    ASSERT_THAT(uris, SizeIs(2));
    EXPECT_THAT(uris[0], StartsWith("mailto:" + kTo + "?subject="));
    EXPECT_EQ(uris[1], "file://" + cfg_);
    EXPECT_THAT(calls("xdg-open", 0), IsEmpty());
}

class InsideASandbox : public MailSend, public ::testing::WithParamInterface<const char*> {};

TEST_P(InsideASandbox, OnlyThePortalIsTriedBeforeTheFallback) {
    // The variable alone makes the sender believe it runs in a sandbox; nothing else about the
    // setup changes.
    set_env(GetParam(), std::string(GetParam()) == "SNAP" ? "/snap/tessaly/x1" : "org.tessaly.Tessaly");
    default_mailer("thunderbird.desktop", "thunderbird %u");
    fake("thunderbird", 0);
    fake("xdg-email", 0);
    fake("xdg-open", 0);
    ASSERT_NO_FATAL_FAILURE(start_bus());
    // The portal refuses, so the sender has to go on. Thunderbird and xdg-email would both work,
    // and the two expected log lines leave no room for an attempt at either.
    ASSERT_NO_FATAL_FAILURE(start_portal("4", "1"));

    const Sent s = send();
    EXPECT_THAT(s.lines, ElementsAre("WARN Mail portal v4: response 1", kNoWay));
    EXPECT_TRUE(portal_called());
    EXPECT_THAT(calls("xdg-open", 2), SizeIs(2));
    EXPECT_THAT(calls("thunderbird", 0), IsEmpty());
    EXPECT_THAT(calls("xdg-email", 0), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(All, InsideASandbox, ::testing::Values("SNAP", "FLATPAK_ID"));

}  // namespace
