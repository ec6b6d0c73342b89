// spawn — starting other programs, one careful way for every module.
//
// Always an argument vector, never a shell; the program is searched on PATH
// unless argv[0] holds a "/". The child gets /dev/null as its input and
// keeps only the three standard descriptors (GLib closes every other one, so
// no lock file or socket of ours leaks into a browser that outlives us). No
// zombie is ever left behind. Callable from any thread.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace spawn {

// Starts the program and returns at once; nobody waits for it (it runs as a
// grandchild that init inherits). False, with the reason in *error when
// given, when it could not be started.
bool detached(const std::vector<std::string>& argv, std::string* error = nullptr);

enum class Outcome {
    exited,       // code holds the exit status
    signalled,    // ended by a signal; code holds its number
    timed_out,    // still running at the time limit (killed, or left running)
    not_started,  // error says why
};

struct Result {
    Outcome outcome = Outcome::not_started;
    int code = -1;
    std::string out;    // standard output, when captured
    std::string error;
};

struct Options {
    int timeout_ms = 5000;
    // Keep at most this many bytes of standard output (0: not captured, it
    // goes to /dev/null). Reading stops there; a program that goes on writing
    // meets a closed pipe.
    size_t capture = 0;
    // At the time limit: kill it (a query that hangs), or leave it running
    // (a mail program whose window is open). Either way it is reaped.
    bool kill_at_timeout = true;
};

// Runs the program and waits for it, at most opt.timeout_ms. Standard error
// goes to /dev/null.
Result run(const std::vector<std::string>& argv, const Options& opt);

// Hands an address to the desktop's handler ("xdg-open") and waits up to
// timeout_ms for its verdict: true when it exited with 0, or is still busy at
// the limit (the handler's window is open); false when it failed or could
// not be started.
bool open_uri(const std::string& uri, int timeout_ms = 5000);

}  // namespace spawn
