// audio/detail.h — engine-internal: the engine's pure pieces (no server, no
// threads), shared by its sources and the unit tests. Not part of the
// interface: the program uses audio.h and guard.h. The engine's state and
// the operations on the server are in audio/state.h.
#pragma once
#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio.h"

struct pa_proplist;

namespace audio::detail {

constexpr uint32_t kNone = 0xffffffffu;  // "no index" (the server's -1)
constexpr const char* kMonitor = "tessaly.monitor";  // our sink's monitor

// One picture of the server, taken at the start of a pass.
struct Snapshot {
    struct Sink {
        uint32_t index = kNone;
        std::string name;
        std::string description;
        uint32_t owner_module = kNone;
        bool muted = false;
    };
    struct Input {
        uint32_t index = kNone;
        uint32_t sink = kNone;    // index of the sink it plays to
        uint32_t client = kNone;
        bool ours = false;        // application.name is "Tessaly"
        bool own_process = false; // played by this process (the graph's road)
    };
    std::string server_name;  // e.g. "PulseAudio (on PipeWire 0.3.65)"
    std::string default_sink;
    std::vector<Sink> sinks;
    std::vector<Input> inputs;
    bool other_instance_seen = false;
};

// The sibling program's sink: never taken for a real device.
constexpr const char* kSibling = "marrowfx";


// ---- the pass's decision (decide.cpp) ----------------------------------------
//
// A pass of the control thread takes a picture of the server (Snapshot),
// notes what this process holds (Held) and what the callers wish (Wishes),
// and asks decide() what to do; the control thread then carries the plan's
// actions out in order. All of the takeover's rules live here, so that they
// can be read, and tested, without a server.

// What this process holds as the pass starts.
struct Held {
    bool graph = false;          // the sound takes PipeWire's graph this pass
    uint32_t module = kNone;     // the module of our sink, loaded or adopted
    bool node = false;           // our sink node is in the graph
    uint32_t client = kNone;     // the control connection's client index
    std::string follow;          // the device followed so far
    bool restricted = false;     // the default cannot be set on this connection
    std::string play_sink;       // the playback stream's sink, "" when none is up
    std::string record_source;   // the recording's source, "" when none is up
    bool record_open = false;    // a recording exists (up or not)
    bool record_routed = false;  // it is the sink's monitor, feeding the equaliser
    std::string graph_play;      // the graph's playback target, "" when not playing
};

struct Wishes {
    bool active = false;       // false = bypass
    bool takeover = true;      // the default and the streams may be taken
    std::string output;        // "" = follow the system
    int mute = -1;             // -1 none, else 0/1
    std::string restore_hint;  // the device followed in an earlier run
    bool spectrum = true;      // someone looks at the spectrum
    bool quit = false;         // the engine ends: give everything back
};

struct Action {
    enum class Kind {
        close_play,       // the playback stream goes (both roads)
        close_record,     // the recording goes
        close_graph,      // the graph's streams go (the node leaves the graph)
        mute,             // mutes `sink` (on), or unmutes it and our sink
        open_record,      // records `sink` (a source); routed (on): the equaliser's input
        open_play,        // plays to `sink`
        open_graph_play,  // the graph's playback stream to `sink`
        adopt_sink,       // takes `index`, a module an earlier run left, as ours
        make_sink,        // our sink exists afterwards: loaded, or the graph's node
        arm_guard,        // after a crash the guard gives the default to `sink`
        take_default,     // makes our sink the default and checks that it took
        set_default,      // makes `sink` the default, waiting at most `ms`
        move,             // moves the streams `inputs` onto `sink`
        unload,           // unloads module `index`
        remove_node,      // our node leaves the graph
        forget_sink,      // nothing left to unload: the sink is no longer ours
        disarm_guard,     // the takeover is undone
        wait,             // `ms` on the main loop, then another pass
    };
    Kind kind;
    std::string sink;
    std::vector<uint32_t> inputs;
    uint32_t index = kNone;
    bool on = false;
    long ms = 0;
};

// What the pass shows callers when its actions are done.
enum class Publish {
    nothing,  // keep the last picture
    passive,  // another copy owns the sink: the device list and the follow only
    plain,    // the picture, nothing processed, no prompt to pick the sink
    judged,   // the picture with the streams' state and judge_prompt()
};

struct Plan {
    std::string follow;           // the device followed from now on
    std::string target;           // where the sound goes ("" = no real sink)
    bool output_missing = false;  // the chosen output is absent or reserved
    std::vector<Action> actions;
    // A failed action (a sink that cannot be made, a default that did not
    // take, an unload left unanswered) ends the actions; the pass still
    // looks and publishes, plain after a failed make_sink.
    bool look = false;            // a new picture before publishing
    Publish publish = Publish::nothing;
};

Plan decide(const Snapshot& snap, const Held& held, const Wishes& wishes);

// After take_default: whether the default took (unknown: the connection
// died or hangs while checking), and the refusals in a row before it.
enum class Taken { yes, no, unknown };
struct Verdict {
    int refusals = 0;
    bool restricted = false;  // from now on the user picks the sink
    bool again = false;       // try once more in the next pass
    bool moves = false;       // the streams may be moved now
};
Verdict judge_default(Taken taken, int refusals);

// After the takeover, on a new picture: whether the user must pick our sink
// (status().select_output), or the refusal counts once and the next pass
// tries again (again; refusals at least 1 then).
struct Prompt {
    bool select_output = false;
    bool again = false;
};
Prompt judge_prompt(bool takeover, const std::string& default_sink, bool asked, bool restricted);

// kSinkName, "velora" or kSibling.
bool reserved(const std::string& name);

// The sink called `name` in `s`, or nullptr.
const Snapshot::Sink* find_sink(const Snapshot& s, const std::string& name);

// The user's device list: every sink in order except the reserved names;
// an empty description becomes the name.
std::vector<Device> device_list(const std::vector<Snapshot::Sink>& sinks);

// The text of a property, "" when the list or the property is missing.
std::string prop(const pa_proplist* p, const char* key);

// ", api alsa, bus usb, ..." from a device's properties ("" when none).
std::string hw_details(const pa_proplist* p);

// The hardware description lines. Null texts print as "?".
std::string server_line(const char* name, const char* version,
                        const std::string& spec, const std::string& libpulse);
std::string output_line(const std::string& name, bool is_default,
                        const char* description, const std::string& spec,
                        const char* port, const std::string& details);
std::string input_line(const std::string& name, bool is_default,
                       const char* description, const std::string& spec,
                       const std::string& details);

// Asks for real-time scheduling (SCHED_RR) for `thread` (Linux thread id
// `tid`): directly when the process may, else from RealtimeKit on the system
// bus. A thread that runs a node of PipeWire's graph (`in_graph`) asks for
// the graph's own priority, others for a modest one below the server's.
// *prio gets the priority asked for; false with *why when refused.
bool make_realtime(pthread_t thread, pid_t tid, bool in_graph, int* prio, std::string* why);

// The playback queue's length (stream.cpp). How many frames to leave out
// so that the shortest queue seen, `min_us`, comes down to `need_us`: 0
// within 2 ms of it, or when nothing was seen (UINT64_MAX).
uint32_t queue_excess_frames(uint64_t min_us, uint64_t need_us);

// Shortens a chunk of `frames` interleaved frames (of the stream format)
// in place by `skip` frames: its start is kept, then it crossfades over
// kSpliceFadeFrames (2 ms) into the sound `skip` frames later, so the skip
// is not heard as a click.
// Returns the frames left; a chunk too short for skip and fade stays whole.
constexpr size_t kSpliceFadeFrames = 96;
size_t splice_out(float* x, size_t frames, size_t skip);

// How many frames to put back when a chunk found the queue at `low_us`:
// none while it is at or above `floor_us`, else enough to bring it back to
// `need_us`.
uint32_t queue_shortfall_frames(uint64_t low_us, uint64_t floor_us, uint64_t need_us);

// Lengthens a chunk of `frames` interleaved frames (of the stream format)
// in place by `extra` frames (x has room for frames + extra): the sound up to
// kSpliceFadeFrames before its end, then a crossfade back into the sound
// `extra` frames earlier, which then runs to the end once more. Returns the
// frames it holds; a chunk shorter than extra + kSpliceFadeFrames stays as
// it is.
size_t splice_in(float* x, size_t frames, size_t extra);

// The text that names why a request or stream failed, for the log: "Timeout"
// when it was given up waiting, else the client library's text for
// `error`, and never the text for "no error" (a failure with no error
// recorded, e.g. one read from a context already reset, is "Unknown error
// code").
std::string failure_text(int error, bool timed_out);

// The producer side of tap() and take_peaks(): `count` interleaved stereo
// frames. Called by the sound path for every chunk.
void push_tap(const float* frames, size_t count);

}  // namespace audio::detail

namespace guard::detail {

// The guard's side of the pipe: bytes in, state out. Lines may arrive split
// across reads.
struct Receiver {
    std::string buffer;
    std::string target;
    bool armed = false;
    bool own_node = false;  // armed with our own node in the graph ("N")
    bool quit = false;

    void feed(const char* bytes, size_t n);
    void line(const std::string& text);
    // At end of file: whether audio::rescue(target) must run.
    bool must_rescue() const { return armed && !quit; }
};

// The guard's connection to PipeWire (guard_graph.cpp), in the guard only.
// graph_watch: connects (again, after a failure) and keeps a list of the
// graph's clients; graph_unwatch: leaves the graph alone again (nothing
// connected, no timer: bypass costs nothing); graph_end_clients_of:
// destroys the clients the daemon knows as process `pid`'s, how many were
// asked to go.
void graph_watch();
void graph_unwatch();
int graph_end_clients_of(pid_t pid);

}  // namespace guard::detail
