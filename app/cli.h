// app — the command line: switch lookup, the informational switches and the
// self-test. Console texts are German and printed through con.
//
// A switch counts only as a whole argument equal to it (case-sensitive, no
// "=value" form). A switch's value is the argument right after its first
// occurrence; a switch that stands last has the empty value.
#pragma once
#include <string>
#include <vector>

#include <signal.h>

#include "dsp/import.h"

struct Settings;
namespace settings { struct Import; }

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
    bool preset_chosen = false;  // "--preset" set the curve: the device the
                                 // sound first goes to takes it
};

// Applies the start-state switches to the loaded record, in their order:
// active (from active_on_start, "--on", "--off"), "--compact", "--collapsed",
// "--settings", "--size", "--theme" (switches the theme at once), "--preset",
// "--output" ("follow": the system's default). Values that cannot be used
// are ignored without a message.
StartState apply_start_switches(Settings& s, const Args& args);

// The normal start after the command-line checks: guard, settings, lock,
// log, engine, then the window (or, with "--headless", a wait for SIGTERM or
// SIGINT), then everything put back in reverse order. "--devices" lists the
// output devices instead. Returns the exit code.
int run(const Args& args);

// ---- a running copy, driven from the command line (remote_client.cpp) ------

// "--on", "--off", "--toggle", "--preset", "--output", "--import" and
// "--status" talk to a running copy over the session bus when one answers
// there, print one line per change (or the state) and give the exit code: 0,
// or 1 with a message (no such preset or device, an unusable file, a copy
// running but not reachable). Without a running copy "--status" gives 3 and
// the others -1: the program starts as usual, the switches being start
// state (or a local import).
int drive_running_copy(const Args& args);
// Whether another copy holds the single-instance lock (startup.cpp).
bool copy_running();

// ---- the running copy (copy.cpp) ---------------------------------------------

// Each output device's own curve and the remote-control service, beside the
// window: the service's requests and the device changes are handled in the
// window's frame loop. Call before run_gui.
void copy_with_window(Settings* s, const StartState& st);
// The same without a window, until SIGTERM or SIGINT (blocked in `signals`
// since start-up). `wanted` is the chosen output, logged when missing.
int copy_headless(Settings* s, const StartState& st, const sigset_t& signals, const std::string& wanted);
// Ends the service; the record is the caller's to save.
void copy_end();

// ---- "--import" texts (import_text.cpp) -------------------------------------

// Prints what keeps `imp` from being used, or the notes on a usable one
// (a cut file, skipped lines), to standard error; false when unusable.
bool print_import_problems(const settings::Import& imp, const std::string& file);
// The line after a stored import: name, values, preamp and the deviation.
void print_imported(const std::string& name, const eq::Fit& fit, bool overwritten);

}  // namespace app
