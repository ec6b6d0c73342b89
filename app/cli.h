// app — the command line: switch lookup, the informational switches and the
// self-test. Console texts are German and printed through con.
//
// A switch counts only as a whole argument equal to it (case-sensitive, no
// "=value" form). A switch's value is the argument right after its first
// occurrence; a switch that stands last has the empty value.
#pragma once
#include <string>
#include <vector>

struct Settings;

namespace app {

extern const char* const kVersion;  // "1.0.2"
extern const char* const kBuild;    // "1057"

// The switches a normal start accepts, in their documented order.
extern const char* const kKnown[];
extern const int kKnownCount;

using Args = std::vector<std::string>;  // the arguments after the program name

bool has(const Args& args, const char* sw);
std::string arg_value(const Args& args, const char* sw);

// The first argument that starts with "--" and is neither in kKnown nor one
// of the informational switches; empty when there is none.
std::string first_unknown(const Args& args);

void print_help();

// Handles "--version", "--help"/"-h", "--selftest" and unknown switches, in
// that order of precedence. Returns the exit code when the program ends here,
// or -1 when a normal start follows.
int early_exit(const Args& args);

// Runs every check, prints the verdicts; 0 when all pass, 1 otherwise.
int selftest();

// What the start-state switches ask for beyond the record itself.
struct StartState {
    std::string device;          // "--device": output for this run only
    bool takeover = true;        // false with "--no-takeover"
    bool open_settings = false;  // "--settings": open the settings panel
};

// Applies the start-state switches to the loaded record, in their order:
// active (from active_on_start, "--off"), "--compact", "--collapsed",
// "--settings", "--size", "--theme" (switches the theme at once), "--preset".
// Values that cannot be used are ignored without a message.
StartState apply_start_switches(Settings& s, const Args& args);

// The normal start after the command-line checks: guard, settings, lock,
// log, engine, then the window (or, with "--headless", a wait for SIGTERM or
// SIGINT), then everything put back in reverse order. "--devices" lists the
// output devices instead. Returns the exit code.
int run(const Args& args);

}  // namespace app
