// Helpers for the tests that run against a real private sound server (see
// scripts/with-server): the engine in a probe process, the server's state
// through pactl, tones played with pacat and monitors recorded with parec.
#pragma once
#include <sys/types.h>

#include <csignal>
#include <cstdint>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../test_util.h"
#include "level.h"

namespace tsly_test {

// ---- processes ---------------------------------------------------------------

struct Proc {
    pid_t pid = -1;
    int in = -1;   // its standard input (write end), -1 if not piped
    int out = -1;  // its standard output (read end), -1 if not piped
};
Proc spawn(const std::vector<std::string>& argv, bool pipe_in, bool pipe_out,
           const std::vector<std::pair<std::string, std::string>>& env = {});
// Sends `sig`, waits up to `ms` for the end (then SIGKILL); closes the pipes.
void finish(Proc& p, int sig = SIGTERM, int ms = 3000);
using test_util::exited;  // waits for a child's end with a deadline and reaps it

// Runs a shell command, returns its standard output; *rc gets the exit code.
std::string sh(const std::string& cmd, int* rc = nullptr);

using test_util::eventually;

// ---- the server ----------------------------------------------------------------

bool is_pipewire();
void server_ctl(const std::string& what);  // "down" / "up" of the harness
std::vector<pid_t> server_pids();

struct SinkRow {
    uint32_t index;
    std::string name;
};
struct ModuleRow {
    uint32_t index;
    std::string name;
    std::string args;
};
struct InputRow {
    uint32_t index;
    uint32_t sink;
    std::string sink_name;
    std::string app;  // application.name
    long pid = -1;    // application.process.id
};
std::vector<SinkRow> sinks();
std::vector<ModuleRow> modules();
std::vector<InputRow> inputs();
std::string default_sink();
bool has_sink(const std::string& name);
bool sink_muted(const std::string& name);
// How many record streams the program called `app` has open.
int recordings_of(const std::string& app);
// The sink the stream of process `pid` plays to ("" when none).
std::string sink_of(pid_t pid);
// Loads a null sink standing in for a device; returns the module index.
uint32_t load_null_sink(const std::string& name, const std::string& description);
void unload_module(uint32_t index);
// Back to the harness's start state: only speaker and headphones, speaker
// the default, no virtual sinks, nothing muted, no remembered choices.
void reset_server();

// ---- sound -------------------------------------------------------------------

// A steady sum of sines (each of amplitude `amp`) played with pacat until
// stop() or destruction. Empty sink = the default sink.
// The tone player and the recorder ask for 30 and 10 ms buffers on
// PulseAudio, 100 and 40 on PipeWire: there a client's buffer sets the
// graph's quantum, and the small ones would pull every test onto 256-frame
// (5 ms) cycles, which a loaded machine misses now and then (silence at the
// device in every reading, or a tone spliced quieter); 100 and 40 leave the
// graph at its own 1024.

class Tone {
public:
    Tone(std::vector<double> freqs, double amp, const std::string& sink = "");
    ~Tone();
    void stop();
    pid_t pid() const { return proc_.pid; }

private:
    Proc proc_;
    std::thread writer_;
    std::atomic<bool> run_{true};
};

// Records `seconds` of `source` (48 kHz float stereo) after dropping the
// first `skip` seconds; left channel only. Empty on failure.
std::vector<float> record(const std::string& source, double seconds, double skip = 0.15);

// level_db (level.h): the level of one sine component.
// The level of f at `source` once it has settled: two readings in a row
// within 0.3 dB (a change needs the path's latency to arrive, and a reading
// that straddles the moment a tone reaches the device is low), readings
// with a drop-out (has_dropout) left out; up to 14 readings without one,
// 40 in all (a loaded machine can give long runs of drop-outs). NAN when no
// two agree: the last reading alone may be one the tone reached only late
// in, low by as much as the silence before it, and taken for a reference it
// would shift every later comparison.
double settled_level_db(const std::string& source, double f);
double rms_db(const std::vector<float>& x);
double peak(const std::vector<float>& x);

// Frequencies whose period fits the tap's 8192 samples a whole number of
// times, so tap and recordings measure them without leakage.
double bin_freq(int k);

// ---- the engine in its own process ------------------------------------------------

class Probe {
public:
    // `wrapper`: a command line the probe runs under (e.g. setpriv ...).
    explicit Probe(std::vector<std::string> args = {},
                   std::vector<std::pair<std::string, std::string>> env = {},
                   std::vector<std::string> wrapper = {});
    ~Probe();
    // Sends one command and returns the answer's lines.
    std::vector<std::string> cmd(const std::string& c, int timeout_ms = 60000);
    std::map<std::string, std::string> status();
    bool status_is(const std::string& key, const std::string& value);
    std::vector<std::string> log();
    int count_log(const std::string& needle);
    // Waits until the status has all these key=value pairs.
    bool wait_status(const std::map<std::string, std::string>& want, int ms = 8000);
    void kill(int sig);
    bool wait_exit(int ms);
    pid_t pid() const { return proc_.pid; }

private:
    Proc proc_;
    std::string buf_;
    bool dead_ = false;
};

}  // namespace tsly_test
