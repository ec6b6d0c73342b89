// remote — the running copy as a D-Bus service on the user's session bus,
// for scripts and desktop shortcuts.
//
//   name       org.tessaly.Tessaly
//   object     /org/tessaly/Tessaly
//   interface  org.tessaly.Tessaly1
//     Active      b        rw  the equaliser is on
//     Preset      s        rw  a built-in id ("preset_rock"; "rock" and
//                              "b:preset_rock" are taken too) or a user
//                              preset's name ("u:<name>" too); "" = none
//     Presets     a(ss)    r   every value Preset takes, with its shown name
//     Curve       ad       r   ten band gains, then the preamp (dB), as
//                              it sounds now (it moves during a glide)
//     Output      s        rw  the chosen device's name; "" = follow the
//                              system's default
//     Devices     a(sss)   r   name, description and the preset id each
//                              device will use ("" = none)
//     Target      s        r   the device the sound goes to now
//     Processing  b        r   all sound passes the equaliser
//     Road        s        r   "pulse" or "pipewire-pulse"
//     Show()                   brings the window to the front
//     Import(s path) -> (s name, d rms)
//                              a correction file becomes the selected user
//                              preset; rms is the fit's deviation in dB
// Every property sends PropertiesChanged. Failures come back as D-Bus errors
// named org.tessaly.Tessaly1.Error.<Kind> with a message for people.
//
// Only the session bus is used, found as D-Bus itself finds it
// (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus) but never started on
// demand: without one there is simply no remote control.
//
// Threads: the service runs its GLib main context on a thread of its own,
// so reads are answered at once. Everything that changes the program is
// handed to the main thread: start() gets a wake function that the service
// calls (from its thread) when a request waits, and the main thread then
// calls pump(), which runs the handler there and sends its reply. The main
// thread publishes what the properties show with publish().
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "dsp/eq.h"

namespace remote {

constexpr const char* kBusName = "org.tessaly.Tessaly";
constexpr const char* kObjectPath = "/org/tessaly/Tessaly";
constexpr const char* kInterface = "org.tessaly.Tessaly1";

constexpr size_t kMaxName = 256;   // bytes of a preset or device name asked for
constexpr size_t kMaxPath = 4096;  // bytes of a path handed to Import

// The session bus's address, or "" when there is none.
std::string session_address();

// What the properties show.
struct DeviceRow {
    std::string name, description, preset;
};
struct State {
    bool active = false;
    std::string preset;
    std::vector<std::pair<std::string, std::string>> presets;  // value, shown name
    eq::Curve curve;
    std::string output;
    std::vector<DeviceRow> devices;
    std::string target;
    bool processing = false;
    std::string road;
};

// A change asked for from outside; its text is valid UTF-8 of bounded
// length by the time a handler sees it.
struct Request {
    enum class Kind { active, preset, output, show, import } kind = Kind::show;
    bool on = false;   // active
    std::string text;  // preset, output, import (an absolute path)
};

struct Reply {
    std::string error;    // "" when it worked, else the error's kind:
                          // "UnknownPreset", "UnknownOutput", "FileUnusable",
                          // "Full", "NoWindow", "InvalidArgument"
    std::string message;  // for people, English
    std::string name;     // import: the preset's name
    double rms = 0;       // import: the fit's deviation in dB
};

using Handler = Reply (*)(const Request&);

// Starts the service thread; it connects, registers the object and asks for
// the name. False (logged) when there is no session bus.
bool start(Handler handler, void (*wake)());
// Main thread: carries out the waiting requests.
void pump();
// Main thread: what the properties show from now on; changed properties are
// announced with PropertiesChanged.
void publish(const State& s);
// Gives the name back and ends the thread; requests still waiting fail.
void stop();

}  // namespace remote
