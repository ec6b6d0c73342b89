/*
 * Runs the sound server and the engine from outside, through child programs, and turns their text
 * or samples into values a test can compare. Server queries run pactl afresh and parse its output;
 * nothing is cached, so a row is a snapshot and changes are awaited by polling. spawn and finish
 * bracket the long-lived children: pacat behind Tone, parec inside record, and the engine's
 * process behind Probe. Probe exchanges newline-ended commands and answers over two pipes.
 * Failures come back as empty lists, NAN, false or marker lines, not as exceptions, so callers
 * have to look at the result.
 */
#include "server_support.h"

#include "../test_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#ifndef TSLY_PROBE
#error "TSLY_PROBE must name the probe program"
#endif

// pactl with a time limit: a server that takes the connection but never
// answers makes a check fail instead of holding the whole suite.
#define TSLY_PACTL "timeout -k 1 10 pactl "

namespace tsly_test {

using Clock = std::chrono::steady_clock;

namespace {

// Measured on the steady clock, so a change of the wall time cannot stretch or cut a deadline.
long ms_since(Clock::time_point t0) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
}

// The newline that ends the output adds no empty last entry, and empty input gives an empty list;
// blank lines in between are kept.
std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

// Writes to a pacat or probe that has ended must fail, not kill the test.
const bool g_no_sigpipe = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
}();

}  // namespace

// ---- processes ---------------------------------------------------------------

Proc spawn(const std::vector<std::string>& argv, bool pipe_in, bool pipe_out,
           const std::vector<std::pair<std::string, std::string>>& env) {
    // -1 stays in place for a stream that is not piped, and is handed on to the launcher like
    // that. O_CLOEXEC keeps these descriptors out of programs started later; a stray copy of a
    // write end there would hide the end of file from the reader.
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (pipe_in && pipe2(in, O_CLOEXEC) != 0) return {};
    if (pipe_out && pipe2(out, O_CLOEXEC) != 0) return {};
    test_util::Launch how;
    how.in = in[0];
    how.out = out[1];
    how.changes = env;
    Proc p;
    p.pid = test_util::start(argv, how);
    // The child's ends are closed here once it has its own. If this process kept the write end of
    // the output pipe, a read would never report end of file after the child ended.
    if (pipe_in) {
        close(in[0]);
        p.in = in[1];
    }
    if (pipe_out) {
        close(out[1]);
        p.out = out[0];
    }
    return p;
}

// The input is closed before the signal, so a child that reads it sees end of file first. The
// output stays open until the child has been stopped, so its last writes do not hit a closed pipe.
// The fields go back to -1, which keeps a second call from closing a descriptor number that has
// since been reused.
void finish(Proc& p, int sig, int ms) {
    if (p.in >= 0) close(p.in);
    p.in = -1;
    test_util::stop(p.pid, sig, ms);
    p.pid = -1;
    if (p.out >= 0) close(p.out);
    p.out = -1;
}

std::string sh(const std::string& cmd, int* rc) { return test_util::run_shell(cmd, rc); }

// ---- the server ----------------------------------------------------------------

bool is_pipewire() {
    // An unset variable counts as PulseAudio, the other server these tests know.
    const char* k = getenv("TSLY_TEST_SERVER");
    return k && std::string(k) == "pipewire";
}

void server_ctl(const std::string& what) {
    const char* ctl = getenv("TSLY_TEST_SERVER_CTL");
    const char* dir = getenv("TSLY_TEST_SERVER_DIR");
    // Without the harness's two variables there is no server to control, and the call does
    // nothing.
    if (!ctl || !dir) return;
    sh(std::string("'") + ctl + "' " + what + " '" + dir + "' >/dev/null");
}

std::vector<pid_t> server_pids() {
    const char* ctl = getenv("TSLY_TEST_SERVER_CTL");
    const char* dir = getenv("TSLY_TEST_SERVER_DIR");
    std::vector<pid_t> out;
    if (!ctl || !dir) return out;
    for (const std::string& l : split_lines(sh(std::string("'") + ctl + "' pids '" + dir + "'")))
        if (!l.empty()) out.push_back((pid_t)atol(l.c_str()));
    return out;
}

std::vector<SinkRow> sinks() {
    std::vector<SinkRow> out;
    for (const std::string& l : split_lines(sh(TSLY_PACTL "list short sinks 2>/dev/null"))) {
        std::istringstream in(l);
        SinkRow r;
        // Only the first two columns are read. A line that does not start with a number is
        // dropped, and a pactl that fails or runs into its time limit gives an empty list.
        if (in >> r.index >> r.name) out.push_back(r);
    }
    return out;
}

std::vector<ModuleRow> modules() {
    std::vector<ModuleRow> out;
    // The columns are split at tabs because the arguments contain spaces. In
    // "7<tab>module-null-sink<tab>sink_name=a rate=48000<tab>" the tabs found are at 1 and 18, so
    // the name is the 16 characters from 2, and the tab left at the end of the arguments is
    // stripped below.
    for (const std::string& l : split_lines(sh(TSLY_PACTL "list short modules 2>/dev/null"))) {
        const size_t t1 = l.find('\t');
        if (t1 == std::string::npos) continue;
        const size_t t2 = l.find('\t', t1 + 1);
        ModuleRow r;
        r.index = (uint32_t)strtoul(l.c_str(), nullptr, 10);
        r.name = l.substr(t1 + 1, t2 == std::string::npos ? std::string::npos : t2 - t1 - 1);
        if (t2 != std::string::npos) r.args = trim(l.substr(t2 + 1));
        while (!r.args.empty() && r.args.back() == '\t') r.args.pop_back();
        out.push_back(r);
    }
    return out;
}

std::vector<InputRow> inputs() {
    std::map<uint32_t, std::string> names;
    // Sink inputs name their sink by index only, so the names are fetched first. A sink that
    // appears between the two pactl runs leaves sink_name empty.
    for (const SinkRow& s : sinks()) names[s.index] = s.name;
    std::vector<InputRow> out;
    for (const std::string& raw : split_lines(sh(TSLY_PACTL "list sink-inputs 2>/dev/null"))) {
        std::string l = raw;
        while (!l.empty() && (l[0] == '\t' || l[0] == ' ')) l.erase(0, 1);
        // Each header starts a new row, and the property lines after it fill the last row. Until a
        // "Sink: " line is read, the sink is 0xffffffff, which means none.
        if (l.rfind("Sink Input #", 0) == 0) {
            InputRow r;
            r.index = (uint32_t)strtoul(l.c_str() + 12, nullptr, 10);
            r.sink = 0xffffffffu;
            out.push_back(r);
        } else if (out.empty()) {
            // Nothing may touch out.back() before the first header has made a row.
            continue;
        } else if (l.rfind("Sink: ", 0) == 0) {
            out.back().sink = (uint32_t)strtoul(l.c_str() + 6, nullptr, 10);
            out.back().sink_name = names.count(out.back().sink) ? names[out.back().sink] : "";
        } else if (l.rfind("application.name = \"", 0) == 0) {
            // The prefix is 20 characters long and the closing quote is one more:
            // "application.name = "tone"" has 25 characters, so the 4 from position 20 are kept.
            out.back().app = l.substr(20, l.size() - 21);
        } else if (l.rfind("application.process.id = \"", 0) == 0) {
            // The number starts after the 26 characters of the prefix, and atol stops at the
            // closing quote.
            out.back().pid = atol(l.c_str() + 26);
        }
    }
    return out;
}

std::string default_sink() { return trim(sh(TSLY_PACTL "get-default-sink 2>/dev/null")); }

bool has_sink(const std::string& name) {
    for (const SinkRow& s : sinks())
        if (s.name == name) return true;
    return false;
}

bool sink_muted(const std::string& name) {
    // False also covers an unknown sink and a pactl that failed, so it does not prove that the
    // sink is audible.
    return trim(sh(TSLY_PACTL "get-sink-mute '" + name + "' 2>/dev/null")) == "Mute: yes";
}

int recordings_of(const std::string& app) {
    int n = 0;
    // The closing quote belongs to the text searched for, so "probe" does not count a program
    // called "probe2". Each matching line adds one.
    for (const std::string& raw : split_lines(sh(TSLY_PACTL "list source-outputs 2>/dev/null")))
        n += raw.find("application.name = \"" + app + "\"") != std::string::npos;
    return n;
}

std::string sink_of(pid_t pid) {
    for (const InputRow& r : inputs())
        if (r.pid == pid) return r.sink_name;
    return "";
}

uint32_t load_null_sink(const std::string& name, const std::string& description) {
    // The description passes through several layers of quotes. For Headphones the shell hands
    // pactl the single argument sink_properties='device.description="Headphones"': the single
    // quotes hold the module argument together, the inner double quotes the property's value. A
    // description with quotes of its own would break this.
    const std::string out = sh(TSLY_PACTL "load-module module-null-sink sink_name=" + name +
                               " rate=48000 channels=2 channel_map=front-left,front-right"
                               " \"sink_properties='device.description=\\\"" +
                               description + "\\\"'\" 2>/dev/null");
    // Success is judged by the sink showing up, not by pactl's exit code; after 3 s without it the
    // result is 0xffffffff, which is no valid index.
    if (!eventually([&] { return has_sink(name); }, 3000)) return 0xffffffffu;
    if (!is_pipewire()) {
        // A fresh null sink renders up to 2 s ahead and reports that as its
        // latency until it is suspended once; real devices do not. Let the
        // harness's suspend-on-idle put it to rest first.
        eventually([&] {
            // The tabs on both sides make the name match a whole column. The outcome of this wait
            // is not looked at: if the sink is not suspended within 3 s, its index is returned all
            // the same.
            for (const std::string& l : split_lines(sh(TSLY_PACTL "list short sinks 2>/dev/null")))
                if (l.find("\t" + name + "\t") != std::string::npos && l.find("SUSPENDED") != std::string::npos)
                    return true;
            return false;
        }, 3000);
    }
    return (uint32_t)strtoul(out.c_str(), nullptr, 10);
}

void unload_module(uint32_t index) { sh(TSLY_PACTL "unload-module " + std::to_string(index) + " 2>/dev/null"); }

void reset_server() {
    // Give the default back first: both servers remember a chosen default
    // and would hand it to a later sink of the same name.
    sh(TSLY_PACTL "set-default-sink speaker 2>/dev/null");
    for (const ModuleRow& m : modules())
        if (m.name == "module-null-sink" && m.args.find("sink_name=speaker") == std::string::npos &&
            m.args.find("sink_name=headphones") == std::string::npos)
            unload_module(m.index);
    // Unloading is waited for before anything is loaded, so that the checks and settings below
    // work on the final list of sinks.
    eventually([] {
        for (const SinkRow& s : sinks())
            if (s.name != "speaker" && s.name != "headphones") return false;
        return true;
    }, 3000);
    // Only headphones is loaded again when a test has removed it; speaker has to exist already.
    if (!has_sink("headphones")) load_null_sink("headphones", "Headphones");
    sh(TSLY_PACTL "set-sink-mute speaker 0 2>/dev/null; " TSLY_PACTL "set-sink-mute headphones 0 2>/dev/null");
    // Asked for a second time because the sinks may have changed since the first request.
    sh(TSLY_PACTL "set-default-sink speaker 2>/dev/null");
    if (is_pipewire()) {
        // wireplumber keeps the chosen defaults and stream targets here
        if (const char* st = getenv("XDG_STATE_HOME"))
            sh(std::string("rm -rf '") + st + "/wireplumber'");
    }
    eventually([] { return default_sink() == "speaker"; }, 3000);
}

// ---- sound -------------------------------------------------------------------

namespace {
// The tools' buffers (see server_support.h).
int play_ms() { return is_pipewire() ? 100 : 30; }
int record_ms() { return is_pipewire() ? 40 : 10; }
}  // namespace

Tone::Tone(std::vector<double> freqs, double amp, const std::string& sink) {
    std::vector<std::string> argv = {"pacat", "--raw", "--format=float32le", "--rate=48000",
                                     "--channels=2", "--latency-msec=" + std::to_string(play_ms()),
                                     "--client-name=tone"};
    if (!sink.empty()) argv.push_back("--device=" + sink);
    proc_ = spawn(argv, true, false);
    const int fd = proc_.in;
    // The thread starts in the constructor's body because run_ is declared after writer_ and must
    // be initialised before the loop reads it. The writer gets its own copy of the descriptor and
    // so never reads proc_. There is no sleep: write blocks while the pipe is full, and that paces
    // the loop to pacat's playback.
    writer_ = std::thread([this, fd, freqs, amp] {
        std::vector<float> block(480 * 2);
        // t counts frames across blocks. Starting from 0 for each block of 480 frames (10 ms)
        // would make the phase jump and put a click at every border.
        uint64_t t = 0;
        while (run_.load()) {
            for (int i = 0; i < 480; ++i, ++t) {
                double v = 0;
                // The amplitudes add up: two frequencies at 0.3 can peak at 0.6, so the sum has to
                // stay within 1 to avoid clipping.
                for (double f : freqs) v += amp * std::sin(2 * M_PI * f * (double)t / 48000.0);
                block[2 * i] = block[2 * i + 1] = (float)v;
            }
            const char* p = reinterpret_cast<const char*>(block.data());
            size_t left = block.size() * sizeof(float);
            while (left > 0 && run_.load()) {
                // A pipe may take only part of the block, so the rest is sent on the next round;
                // dropping it would break the frame alignment. An error means pacat has gone, and
                // the thread ends.
                const ssize_t w = write(fd, p, left);
                if (w <= 0) return;
                p += w;
                left -= (size_t)w;
            }
        }
    });
}

void Tone::stop() {
    // Clearing run_ does not wake a writer blocked on a full pipe. Ending pacat does, since the
    // write then fails and the join can return. finish comes last because it closes the
    // descriptor, which must not happen while the writer still uses it.
    run_.store(false);
    if (proc_.pid > 0) kill(proc_.pid, SIGTERM);
    if (writer_.joinable()) writer_.join();
    finish(proc_);
}

Tone::~Tone() { stop(); }

std::vector<float> record(const std::string& source, double seconds, double skip) {
    Proc p = spawn({"parec", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
                    "--latency-msec=" + std::to_string(record_ms()), "--device=" + source},
                   false, true);
    // A frame is 8 bytes, two channels of 4-byte floats. Rounding to whole frames before
    // multiplying keeps the cut on a frame border: a skip of 0.05 s is 2400 frames or 19200 bytes,
    // and 0.4 s after it brings want to 172800.
    const size_t skip_bytes = (size_t)(skip * 48000) * 8;
    const size_t want = skip_bytes + (size_t)(seconds * 48000) * 8;
    std::vector<char> raw;
    raw.reserve(want);
    const Clock::time_point t0 = Clock::now();
    // The recorder gets 5 s beyond the length asked for, to start up and to make up for stalls.
    const long limit = (long)((skip + seconds) * 1000) + 5000;
    char buf[8192];
    while (raw.size() < want && ms_since(t0) < limit) {
        struct pollfd pf = {p.out, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop check its deadline even when the source
        // delivers nothing.
        if (poll(&pf, 1, 100) <= 0) continue;
        const ssize_t n = read(p.out, buf, std::min(sizeof buf, want - raw.size()));
        if (n <= 0) break;
        raw.insert(raw.end(), buf, buf + n);
    }
    finish(p);
    std::vector<float> left;
    // A recording cut short is given up whole, so a caller never measures a shorter stretch than
    // it asked for.
    if (raw.size() < want) return left;
    const float* f = reinterpret_cast<const float*>(raw.data() + skip_bytes);
    const size_t frames = (want - skip_bytes) / 8;
    left.resize(frames);
    for (size_t i = 0; i < frames; ++i) left[i] = f[2 * i];
    return left;
}

double rms_db(const std::vector<float>& x) {
    if (x.empty()) return -300;
    double s = 0;
    for (float v : x) s += (double)v * v;
    // The mean square is already a power, hence 10 and not 20: a sine of amplitude 0.1 has 0.005,
    // about -23 dB. The tiny addend keeps the logarithm finite and puts pure silence at -240 dB,
    // still above the -300 of an empty recording.
    return 10 * std::log10(s / (double)x.size() + 1e-24);
}

double peak(const std::vector<float>& x) {
    double p = 0;
    for (float v : x) p = std::max(p, (double)std::fabs(v));
    return p;
}

// For example, k = 100 gives 585.9375 Hz, exactly 100 periods in 8192 samples.
double bin_freq(int k) { return k * 48000.0 / 8192.0; }

double settled_level_db(const std::string& source, double f) {
    // Comparing with NAN is false, so the first reading can never count as settled.
    double last = NAN;
    std::string seen;
    for (int clean = 0, all = 0; clean < 14 && all < 40; ++all) {
        const std::vector<float> rec = record(source, 0.4, all == 0 ? 0.25 : 0.05);
        // A reading with a gap uses up one of the 40 tries but leaves last alone, so the readings
        // before and after it can still agree: -20.0, gap, -20.2 returns -20.2.
        if (has_dropout(rec)) {
            seen += " gap";
            continue;
        }
        ++clean;
        const double now = level_db(rec, f);
        if (std::fabs(now - last) < 0.3) return now;
        last = now;
        char text[16];
        snprintf(text, sizeof text, " %.2f", now);
        seen += text;
    }
    fprintf(stderr, "%s: the level at %.1f Hz did not settle, readings (dB):%s\n", source.c_str(), f, seen.c_str());
    return NAN;
}

// ---- probe -----------------------------------------------------------------------

Probe::Probe(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env,
             std::vector<std::string> wrapper) {
    // The wrapper goes in front, so the pid kept is that of the wrapper's process. Signals and
    // wait_exit reach the probe itself only when the wrapper replaces itself with it, as setpriv
    // does.
    std::vector<std::string> argv = std::move(wrapper);
    argv.push_back(TSLY_PROBE);
    argv.insert(argv.end(), args.begin(), args.end());
    proc_ = spawn(argv, true, true, env);
}

Probe::~Probe() {
    if (!dead_ && proc_.pid > 0) {
        const std::string c = "exit\n";
        // The probe is asked to leave by itself and has up to 60 s for it; if the command cannot
        // be written, there is nothing to wait for.
        if (write(proc_.in, c.data(), c.size()) > 0) exited(proc_.pid, 60000);
    }
    finish(proc_, SIGKILL, 1000);
}

// An answer is a run of lines closed by a line with a single dot, which is not returned. A dead
// probe or a failed write gives an empty list. If the answer breaks off, the lines so far are
// returned with "<timeout>" or "<eof>" as the last one.
std::vector<std::string> Probe::cmd(const std::string& c, int timeout_ms) {
    std::vector<std::string> lines;
    if (dead_ || proc_.pid <= 0) return lines;
    const std::string w = c + "\n";
    if (write(proc_.in, w.data(), w.size()) != (ssize_t)w.size()) return lines;
    const Clock::time_point t0 = Clock::now();
    for (;;) {
        size_t nl;
        // Complete lines are taken from buf_ before more is read, since one read may bring
        // several. A half line stays there until its newline arrives.
        while ((nl = buf_.find('\n')) != std::string::npos) {
            std::string l = buf_.substr(0, nl);
            buf_.erase(0, nl + 1);
            if (l == ".") return lines;
            lines.push_back(l);
        }
        // The limit covers the whole answer, not each line.
        const long left = timeout_ms - ms_since(t0);
        if (left <= 0) {
            lines.push_back("<timeout>");
            return lines;
        }
        struct pollfd pf = {proc_.out, POLLIN, 0};
        if (poll(&pf, 1, (int)std::min(left, 200L)) <= 0) continue;
        char b[4096];
        const ssize_t n = read(proc_.out, b, sizeof b);
        if (n <= 0) {
            lines.push_back("<eof>");
            return lines;
        }
        buf_.append(b, (size_t)n);
    }
}

std::map<std::string, std::string> Probe::status() {
    std::map<std::string, std::string> m;
    const std::vector<std::string> l = cmd("status");
    // The first line holds all pairs, separated by tabs, and each is split at its first equals
    // sign: "a=1<tab>b=x=y" gives a the value 1 and b the value x=y. The markers "<timeout>" and
    // "<eof>" have no equals sign, so they leave the map empty.
    if (l.empty()) return m;
    std::istringstream in(l[0]);
    std::string kv;
    while (std::getline(in, kv, '\t')) {
        const size_t eq = kv.find('=');
        if (eq != std::string::npos) m[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    return m;
}

bool Probe::status_is(const std::string& key, const std::string& value) {
    // A missing key reads as an empty string, so asking for "" is also true when the key, or the
    // whole status, is absent.
    return status()[key] == value;
}

std::vector<std::string> Probe::log() { return cmd("log"); }

int Probe::count_log(const std::string& needle) {
    int n = 0;
    for (const std::string& l : log())
        if (l.find(needle) != std::string::npos) ++n;
    return n;
}

bool Probe::wait_status(const std::map<std::string, std::string>& want, int ms) {
    // Kept outside the lambda so that the last snapshot can be printed after a timeout. All pairs
    // must hold in one and the same snapshot.
    std::map<std::string, std::string> s;
    if (eventually([&] {
            s = status();
            for (const auto& kv : want)
                if (s[kv.first] != kv.second) return false;
            return true;
        }, ms))
        return true;
    // What the engine was doing instead: a failure on a slow machine is
    // otherwise only a "false".
    std::string line;
    for (const auto& kv : s) line += " " + kv.first + "=" + kv.second;
    fprintf(stderr, "wait_status timed out after %d ms; last status:%s\n", ms, line.c_str());
    const std::vector<std::string> l = log();
    // Prints the last 30 lines, from index 15 of 45. The test comes first because the unsigned
    // subtraction would wrap around for a shorter log.
    for (size_t i = l.size() > 30 ? l.size() - 30 : 0; i < l.size(); ++i) fprintf(stderr, "  log: %s\n", l[i].c_str());
    return false;
}

void Probe::kill(int sig) {
    // The member hides the system call, hence the leading colons. The check matters because a pid
    // of -1 would signal every process the user may reach.
    if (proc_.pid > 0) ::kill(proc_.pid, sig);
}

bool Probe::wait_exit(int ms) {
    if (proc_.pid <= 0) return true;
    if (!exited(proc_.pid, ms)) return false;
    // Once reaped, the pid may be given to another process, so it is forgotten here. dead_ makes
    // later commands return at once and keeps the destructor from asking for an exit.
    dead_ = true;
    proc_.pid = -1;
    return true;
}

}  // namespace tsly_test
