// audio/state.h — engine-internal: the engine's state, one record per lock,
// and the operations its sources share. Nothing outside audio/ includes this
// (the program uses audio.h and guard.h).
//
// Locks, in this order: the main loop's lock (g_loop: connection, streams,
// module index, followed device, restricted flag, processor), then
// g_ctl.mtx (wishes, status, devices). g_eq.mtx and g_tap.mtx are leaves.
// g_ctl.mtx is never held while waiting for the server, and callers never
// touch the main loop's lock.
#pragma once
#include <pulse/pulseaudio.h>
#include <pthread.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app_identity.h"
#include "audio/audio.h"
#include "audio/detail.h"
#include "dsp/eq.h"

namespace audio::detail {

using Clock = std::chrono::steady_clock;

// The engine's locks inherit priority. The sound path runs with real-time
// priority and shares these locks with threads that do not (the control
// thread, the window's thread); a holder preempted by a busy machine would
// otherwise keep the sound path waiting for as long as the scheduler likes.
// While the sound path waits, the holder runs at its priority.
class PiMutex {
public:
    PiMutex();
    ~PiMutex();
    PiMutex(const PiMutex&) = delete;
    PiMutex& operator=(const PiMutex&) = delete;
    void lock() { pthread_mutex_lock(&m_); }
    void unlock() { pthread_mutex_unlock(&m_); }
    pthread_mutex_t* native() { return &m_; }

private:
    pthread_mutex_t m_;
};
using Hold = std::lock_guard<PiMutex>;

// A condition variable for a PiMutex, on the monotonic clock.
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    void notify_all() { pthread_cond_broadcast(&c_); }
    // Waits (m held) until done() or `until`; done() at the end.
    template <class Done>
    bool wait_until(PiMutex& m, Clock::time_point until, Done done) {
        while (!done() && Clock::now() < until) wait_once(m, until);
        return done();
    }

private:
    void wait_once(PiMutex& m, Clock::time_point until);
    pthread_cond_t c_;
};

constexpr int kTapSize = 8192;
constexpr const char* kAppId = TESSALY_APP_ID;
constexpr const char* kAppName = TESSALY_NAME;
constexpr const char* kIconName = TESSALY_ICON_NAME;
constexpr const char* kSinkDescription = TESSALY_NAME;

// The sound path's one format on both roads: 48 kHz stereo float, the
// server's own floats, interleaved. Every byte count of the path derives
// from it.
struct StreamFormat {
    pa_sample_spec spec;
    constexpr uint32_t rate() const { return spec.rate; }
    constexpr uint32_t channels() const { return spec.channels; }
    constexpr size_t frame_bytes() const { return sizeof(float) * spec.channels; }
};
constexpr StreamFormat kStreamFormat{{PA_SAMPLE_FLOAT32LE, (uint32_t)eq::kRate, 2}};
// Bytes of `ms` milliseconds of it.
uint32_t bytes_of_ms(uint32_t ms);

// Under mtx: what callers wish and what the last pass published.
struct Control {
    PiMutex mtx;
    Wakeup cv;
    bool want_active = false;
    std::string want_output;
    int want_mute = -1;  // -1 none, else 0/1; the control thread takes it
    std::string restore_hint;
    bool takeover = true;  // written once by start() before the thread exists
    bool dirty = true;     // the first pass runs at once
    bool quit = false;
    Status status;
    std::vector<Device> devices;
};

// The curve hand-over: copied under mtx, then the version bumped.
struct CurveSlot {
    PiMutex mtx;
    eq::Curve curve;
    std::atomic<uint32_t> version{1};  // against Loop::applied_version 0
};

// The spectrum ring under mtx; the peaks are atomics, no lock.
struct Tap {
    PiMutex mtx;
    float l[kTapSize];
    float r[kTapSize];
    int pos = 0;  // next write index
    uint64_t serial = 0;
    std::atomic<float> peak_l{0};
    std::atomic<float> peak_r{0};
};

// Whether anyone looks at the tap (set_spectrum_wanted): read by every chunk
// and by the pass, without a lock.
extern std::atomic<bool> g_spectrum_wanted;

// Counters of the sound path (atomics, no lock).
struct Stats {
    std::atomic<uint64_t> underflows{0};
    std::atomic<uint64_t> drop_events{0};
    std::atomic<uint64_t> dropped{0};  // bytes
    std::atomic<uint64_t> late_cycles{0};  // graph cycles that moved on before the sink node ran
    // The shortest playback queue a chunk found since take_queue_low_us()
    // last asked (UINT64_MAX: none measured).
    std::atomic<uint64_t> queue_low_us{UINT64_MAX};
};

// Under the main loop's lock (ml itself is created by start() before any
// other thread and freed by stop() after them).
struct Loop {
    pa_threaded_mainloop* ml = nullptr;
    pa_context* ctx = nullptr;
    std::atomic<bool> ctx_lost{false};  // set by the state callback
    uint32_t module = kNone;            // the sink's module, when ours
    std::string follow;
    bool restricted = false;  // the default cannot be set on this connection
    int default_refusals = 0; // takeover checks in a row that found another default
    // This connection's view of the default sink lags behind the server's
    // (PipeWire's pulse service keeps one per client, and now and then one
    // misses or is late with a change): while set, every snapshot takes the
    // default from a fresh connection, until both agree again.
    bool view_lags = false;
    bool pipewire = false;    // the server is PipeWire's pulse service
    bool native = false;      // the sound takes PipeWire's graph (native.h)
    bool said = false;        // the other-instance warning was logged
    // A request of this pass went unanswered: the server hangs. The rest of
    // the pass sends nothing more and changes nothing, so that a stalled
    // server costs one time-out per pass instead of one per request, and a
    // picture left empty by the time-out is never taken for the truth.
    bool stalled = false;
    // A connection was given up while it held our sink: the sink is still on
    // the server, for the next connection to adopt (or the exit to remove).
    bool sink_left = false;
    // The sink was loaded in this pass and nothing records its monitor yet
    // (open_record starts its clock; PulseAudio only).
    bool sink_fresh = false;

    pa_stream* rec = nullptr;
    std::string rec_source;
    bool rec_routed = false;
    pa_stream* play = nullptr;
    bool play_ready = false;  // its state, as the state callback last saw it
    std::string play_sink;
    // The playback queue (stream.cpp), started afresh with each playback
    // stream: frames written since it was last measured and in this second,
    // the shortest queue of this second and of each second of the last half
    // minute (UINT64_MAX: not measured yet; 0: held back after a dip), the
    // device's own share of it and the margin kept above that (0: the queue
    // is left as it is), and frames still to be left out of or put back
    // into the coming chunks.
    struct Queue {
        static constexpr int kSeconds = 30;
        Queue() { std::fill(past_min_us, past_min_us + kSeconds, UINT64_MAX); }
        uint32_t since_check = 0;
        uint32_t second_frames = 0;
        uint64_t min_us = UINT64_MAX;
        uint64_t past_min_us[kSeconds];
        uint64_t device_part_us = 0;
        uint64_t margin_us = 0;
        uint32_t trim_frames = 0;
        uint32_t extend_frames = 0;
        bool filled = false;  // seen as long as needed once
        bool dipped = false;  // put back after a dip, not yet seen whole again
    } queue;
    std::vector<float> scratch;
    eq::Processor proc;
    uint32_t applied_version = 0;  // the curve version proc has

    // The loop's own thread, as it knows itself (written once, at start).
    pthread_t thread_self{};
    pid_t thread_tid = 0;
};

extern Control g_ctl;
extern CurveSlot g_eq;
extern Tap g_tap;
extern Stats g_stats;
extern Loop g_loop;

// ---- waiting for the server (control.cpp); main loop's lock held -----------

// Sets the dirty flag and wakes the control thread.
void mark_dirty();
long ms_since(Clock::time_point t0);

// A timer that wakes the main loop's waiter; one per wait, freed after it.
struct Ticker {
    pa_time_event* ev = nullptr;
    void arm(long ms);
    ~Ticker();
};

// Waits until `op` is done, at most `ms`. False on time-out.
bool wait_for(pa_operation* op, long ms);
// Waits for `op` at most `ms`, then releases it; cancelled when unanswered.
void wait_op(pa_operation* op, long ms = 5000);
// Sleeps `ms` on the main loop (the lock is released meanwhile).
void wait_ms(long ms);
std::string last_error();
void on_success(pa_context*, int, void*);
// The picture a pass starts from (picture.cpp).
Snapshot query();
// Records the server's and the devices' description for crash reports
// (picture.cpp); kept as it was when the server does not answer.
void log_audio_hardware();
// Whether the server answers a plain question within `ms`.
bool server_answers(long ms);
// The default sink as a new, short-lived connection sees it ("" when it
// cannot be asked within 2 s).
std::string fresh_default();
// The thread body of the control thread.
void run_control_loop();

// ---- the sound path (stream.cpp; pw_road.cpp for PipeWire's graph) -------------

// Equalises `frames` interleaved frames in place with `proc`, taking a new
// curve first when the slot's version differs from `applied`; shows them
// in the tap when someone looks. For the thread that owns `proc`.
void equalise(eq::Processor& proc, uint32_t& applied, float* x, size_t frames, bool watched);
// Asks once, on a thread of its own, for real-time scheduling of the thread
// that carries the sound path (engine.cpp); later calls do nothing.
// `in_graph`: the thread runs a node of PipeWire's graph (make_realtime).
void request_realtime(pthread_t thread, pid_t tid, bool in_graph = false);
// This process has the virtual sink: a module it loaded or adopted, or its
// own node in PipeWire's graph.
bool own_sink();

// Who we are, for the server's lists: the connection's and the streams'
// properties, with `media` as the media name. The caller frees them.
pa_proplist* stream_props(const char* media);
bool stream_ok(pa_stream* s);
void close_stream(pa_stream*& s);
void close_rec();
void close_play();
void open_record(const std::string& source, bool routed);
void open_play(const std::string& target);

// ---- carrying out the pass's actions (sink.cpp) --------------------------------

void set_default(const std::string& name, long ms);
bool connection_alive();
// Carries out one action of a plan (decide()). `now` is the newest picture
// (making the sink takes a new one); `asked` is set when the default was
// asked for. False when the action failed and the plan's actions end.
bool carry_out(const Action& a, Snapshot& now, bool& asked);
// Our sink on PipeWire's graph (pw_node.cpp): our own node, in place of a
// null sink an earlier run left.
bool ensure_node(Snapshot& snap);
void remove_node();

}  // namespace audio::detail
