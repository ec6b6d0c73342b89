// audio — the sound engine: a virtual sink in front of the real device, the
// equaliser between the two, and what the rest of the program sees of it.
//
// The engine puts a virtual sink named kSinkName on the sound server, makes
// it the default and moves the running streams onto it, equalises what
// they play and plays the result to the real device: the one the caller
// chose, or else the one the system last had as default ("follow"). Two
// roads lead there. On PipeWire the sink is the program's own node in the
// graph, equalising each cycle in the graph's realtime data thread; on
// PulseAudio (or a PipeWire not reachable natively) it is a null sink whose
// monitor is recorded and played back over the PulseAudio protocol.
// TESSALY_AUDIO_ROAD=pulse|pipewire forces one. Everything else - the
// default, the streams, mute, the devices - goes over the PulseAudio
// protocol on both. In bypass the sink is removed and only the real
// device's monitor is recorded, for the spectrum.
//
// Threads: start() adds a control thread, which turns the wishes below into
// server state in passes, the PulseAudio event thread, and on PipeWire the
// graph's threads; the one running the sound path is named "Tsly-audio" and
// asks for real-time scheduling. Apart from start() and stop(), every function here
// only copies, is cheap, never waits for the server and may be called from
// any thread. Nothing throws; server trouble shows up in status() and in the
// log.
//
// Typical use (main thread):
//     audio::set_restore_hint(saved_default);
//     audio::set_output(saved_output);     // "" = follow the system
//     audio::set_curve(curve);
//     audio::set_active(true);
//     audio::start(true);
//     ... per frame: status(), devices(), tap(), take_peaks() ...
//     audio::stop();                       // gives the system its sound back
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dsp/eq.h"

namespace audio {

// The virtual sink. "velora" and "marrowfx" are reserved as well: none of
// the three is ever taken for a real device.
constexpr const char* kSinkName = "tessaly";

enum class State : int32_t {
    connecting = 0,      // nothing published yet
    connected = 1,       // the last pass is published (see processing)
    no_server = 2,       // no server reachable in the last attempt
    other_instance = 3,  // another copy owns the virtual sink; we stay passive
};

struct Status {
    State state = State::connecting;
    bool processing = false;         // record and playback streams both up:
                                     // all sound passes the equaliser
    std::string output;              // real sink the sound goes to ("" = none)
    std::string output_description;  // its description, "" if not listed
    bool output_missing = false;     // the chosen output is absent or reserved;
                                     // the followed device is used instead
    std::string follow;              // device followed when no output is chosen
    bool muted = false;              // target muted (or the virtual sink, while
                                     // processing); set_mute shows at once
    bool select_output = false;      // takeover wanted but the virtual sink is
                                     // not the default: the user must pick it
    std::string road;                // how the sound reaches the server, for
                                     // people: "pulse" (PulseAudio) or
                                     // "pipewire-pulse"; "" before connecting
};

struct Device {
    std::string name;         // the sink's server name
    std::string description;  // the server's description, or the name
};

// Starts the engine (once per process). takeover false: never change the
// default sink, never move other programs' streams ("--no-takeover").
// False when the server's main loop cannot be created or started.
bool start(bool takeover);

// Removes the virtual sink, gives the default and the streams back, ends the
// threads. Returns within the bounded server waits even when the server
// hangs. A second call does nothing.
void stop();

// Wishes. Each is applied by the next pass of the control thread.
void set_active(bool on);                    // false = bypass
void set_output(const std::string& name);    // "" = follow the system
void set_mute(bool on);                      // status().muted changes at once
void set_restore_hint(const std::string& name);  // last followed device (saved
                                                 // across runs); wakes nothing
void set_curve(const eq::Curve& c);          // taken by the next sound chunk
// Whether anyone looks at tap() and take_peaks() (a visible window). While
// nobody does, bypass records nothing and the equaliser skips the tap, so a
// headless run or a hidden window costs nothing for a picture nobody sees.
// True until said otherwise.
void set_spectrum_wanted(bool on);

// Copies of what the last pass published. Devices: every sink of the
// server in its order, without the three reserved names.
std::vector<Device> devices();
Status status();

// The newest min(n, 8192) samples per channel of what was last recorded
// (processed sound while active, the device's monitor in bypass), oldest
// first, at *rate (eq::kRate). *serial counts delivered chunks: compare it with
// the last one seen. False, buffers untouched, while nothing has arrived.
bool tap(float* left, float* right, int n, float* rate = nullptr,
         uint64_t* serial = nullptr);

// The largest absolute sample per channel since the previous call (0 if none).
void take_peaks(float* left, float* right);

// The shortest the playback queue was (µs, the device's part included) when
// a chunk arrived to be played, since the previous call: the late chunks'
// dips included, as the engine measures it before each write. 0 when none
// was measured: no playback, the queue still filling after its start or an
// underrun, or a server that does not report the queue exactly enough to
// be trimmed (PipeWire).
uint64_t take_queue_low_us();

// The sound path's counters since start(): chunks dropped by the 300 ms
// delay limit, and the playback stream's buffer underruns. On PipeWire's
// graph, also the cycles the graph moved on from before the sink node ran
// (the machine kept the sound server's cycle waiting longer than a
// quantum): the device had no block from us in such a cycle, though
// nothing was dropped or ran dry on our side.
struct PathCounters {
    uint64_t drops = 0;
    uint64_t underruns = 0;
    uint64_t late_cycles = 0;
};
PathCounters path_counters();

// The road the sound takes, for tools that rebuild it without the engine
// (the benchmark's bare pass-through, the floor any client of this road
// pays): the virtual sink's module-null-sink arguments and the buffer sizes
// the two streams ask for, in bytes of 48 kHz stereo float; UINT32_MAX
// leaves a size to the server.
struct Road {
    std::string sink_args;
    uint32_t record_fragment = 0;  // the monitor recording's fragment
    uint32_t play_target = 0;      // the playback stream's target length
    uint32_t play_request = 0;     // and its minimum request
};
Road road(bool pipewire);

// Undoes a takeover left by a dead process, over a connection of its own:
// makes restore_to the default again (if the default is the virtual sink)
// and unloads the virtual sink's module. Each step is bounded in time; a
// server that cannot be reached or does not answer is tried again on a new
// connection until patience_ms have passed (false then). Single-threaded;
// for the guard.
//
// own_node: the virtual sink was the dead process's own node in the graph,
// gone with it. The server has then already fallen back to a device of its
// own choosing while the default it remembers still names ours, so with our
// sink no longer listed restore_to is made the default whatever the server
// shows now.
bool rescue(const std::string& restore_to, int patience_ms = 60000, bool own_node = false);

}  // namespace audio
