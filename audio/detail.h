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

// Shortens a chunk of `frames` interleaved stereo frames in place by `skip`
// frames: its start is kept, then it crossfades over kSpliceFadeFrames (2 ms)
// into the sound `skip` frames later, so the skip is not heard as a click.
// Returns the frames left; a chunk too short for skip and fade stays whole.
constexpr size_t kSpliceFadeFrames = 96;
size_t splice_out(float* x, size_t frames, size_t skip);

// How many frames to put back when a chunk found the queue at `low_us`:
// none while it is at or above `floor_us`, else enough to bring it back to
// `need_us`.
uint32_t queue_shortfall_frames(uint64_t low_us, uint64_t floor_us, uint64_t need_us);

// Lengthens a chunk of `frames` interleaved stereo frames in place by
// `extra` frames (x has room for frames + extra): the sound up to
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
    bool quit = false;

    void feed(const char* bytes, size_t n);
    void line(const std::string& text);
    // At end of file: whether audio::rescue(target) must run.
    bool must_rescue() const { return armed && !quit; }
};

}  // namespace guard::detail
