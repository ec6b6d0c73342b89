// The sound path inside PipeWire's graph (see audio/native.h): the road's
// choice, the native connection, the sink node and its playback stream, and
// the kernel in the graph's data thread.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "audio/native.h"
#include "audio/state.h"
#include "crash/crash_handler.h"
#include "store/logger.h"
#include "store/paths.h"

namespace audio::detail::native {
namespace {

constexpr int64_t kStartNs = 3000LL * 1000 * 1000;  // a stream's start, a round trip
// The largest block the path equalises in one go when it cannot write into
// the playback buffer directly; PipeWire's largest quantum.
constexpr size_t kScratchFrames = 8192;

// ---- the data thread's own state ----------------------------------------------
//
// Touched only in the graph's data thread, by the process callbacks and by
// what the control thread hands over with a blocking invoke (in_data_thread).
struct Rt {
    pw_stream* cap = nullptr;   // the sink node
    pw_stream* play = nullptr;  // where the equalised blocks go; null: not (yet) playing
    // The sink's block of this cycle, until the playback stream takes it,
    // and the sink it came from.
    pw_buffer* held = nullptr;
    pw_stream* held_by = nullptr;
    int64_t cycle_ns = 0;  // the graph's start time of the cycle the last block was taken in
    uint32_t cycle_frames = 0;  // and that block's length
    uint32_t cycle_frames_before = 0;  // and the length of the block before it
    bool cycle_late = false;    // and whether it counted as late
    eq::Processor proc;
    uint32_t applied_version = 0;
    float scratch[kScratchFrames * kStreamFormat.channels()];
};
Rt g_rt;

// ---- the rest: thread loop's lock ------------------------------------------------

struct Stream {
    pw_stream* s = nullptr;
    spa_hook hook{};          // state and format, with the Stream as data
    spa_hook process_hook{};  // the process callback, with what it needs
    bool format_ok = false;  // the negotiated format is the path's
    std::string format;      // as negotiated, for the log
    std::string error;       // the stream's last error
};

struct Native {
    pw_thread_loop* loop = nullptr;
    pw_context* ctx = nullptr;
    pw_core* core = nullptr;
    spa_hook core_hook{};
    std::atomic<bool> lost{false};  // the connection broke (core error)
    int sync_seq = -1;
    bool synced = false;
    Stream cap;   // the sink node
    Stream play;  // to the real device
    std::string target;
    std::string group;  // node.group and node.link-group of both streams
    int road = -1;      // the last road logged: 0 pulse, 1 native
    bool rt_asked = false;
    bool said_unreachable = false;
};
Native g_pw;

struct Invoke {
    std::function<void()> fn;
};

int run_invoke(spa_loop*, bool, uint32_t, const void*, size_t, void* ud) {
    static_cast<Invoke*>(ud)->fn();
    return 0;
}

// Runs fn in the data thread and waits for it: the one way state reaches
// the process callbacks, so they need no lock.
void in_data_thread(std::function<void()> fn) {
    Invoke inv{std::move(fn)};
    pw_loop_invoke(pw_data_loop_get_loop(pw_context_get_data_loop(g_pw.ctx)), run_invoke, 0, nullptr, 0, true,
                   &inv);
}

// ---- the kernel (data thread: never blocks, allocates or logs) --------------------

// Equalises a block that is not played (see on_play_process), in pieces of
// the scratch buffer's size.
void equalise_unplayed(const float* src, size_t frames, bool watched) {
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min(frames - done, kScratchFrames);
        memcpy(g_rt.scratch, src + done * kStreamFormat.channels(), n * kStreamFormat.frame_bytes());
        equalise(g_rt.proc, g_rt.applied_version, g_rt.scratch, n, watched);
        done += n;
    }
}

// The first frame of a buffer's valid data and the frames it holds.
const float* block_of(const pw_buffer* b, size_t* frames) {
    const spa_data& d = b->buffer->datas[0];
    *frames = 0;
    if (!d.data || !d.chunk) return nullptr;
    const uint32_t off = std::min(d.chunk->offset, d.maxsize);
    *frames = std::min(d.chunk->size, d.maxsize - off) / kStreamFormat.frame_bytes();
    return static_cast<const float*>(SPA_PTROFF(d.data, off, void));
}

// A block of the sink's that is not played: still equalised, so that the
// spectrum and the filters' history go on, and given back to the sink.
void release_unplayed(pw_stream* cap, pw_buffer* b) {
    size_t frames = 0;
    if (const float* src = block_of(b, &frames))
        equalise_unplayed(src, frames, g_spectrum_wanted.load(std::memory_order_relaxed));
    pw_stream_queue_buffer(cap, b);
}

// The sink's block the playback stream did not take goes back to the sink.
void give_back_held() {
    if (g_rt.held) release_unplayed(g_rt.held_by, g_rt.held);
    g_rt.held = nullptr;
}

// The cycles the graph ran without the sink node, the machine having held
// the server's cycle up for longer than a quantum: the device played them
// without a block from us, though nothing was dropped on our side.
void count_late_cycles(pw_stream* cap, const pw_buffer* b) {
    pw_time t{};
    if (pw_stream_get_time_n(cap, &t, sizeof t) < 0 || t.now == 0) return;
    const uint64_t n = cycles_missed(g_rt.cycle_ns, g_rt.cycle_frames, g_rt.cycle_frames_before, kStreamFormat.rate(),
                                     t.now, g_rt.cycle_late);
    if (n) g_stats.late_cycles.fetch_add(n);
    g_rt.cycle_late = n > 0;
    size_t frames = 0;
    block_of(b, &frames);
    g_rt.cycle_ns = t.now;
    g_rt.cycle_frames_before = g_rt.cycle_frames;
    g_rt.cycle_frames = (uint32_t)frames;
}

// The sink's cycle: this cycle's mix of every stream played into the sink
// is ready. The playback stream runs only when triggered here, so the
// block reaches the device in the same cycle instead of the next one.
void on_cap_process(void* data) {
    pw_stream* cap = static_cast<pw_stream*>(data);
    // Only the newest block waits for the playback stream. One it did not
    // take (it was not run: its device went, or it is still joining the
    // graph) goes back at once: a sink whose buffers all wait for a
    // playback stream that never runs receives nothing more, and so never
    // triggers the next one.
    bool took = false;
    for (pw_buffer* b; (b = pw_stream_dequeue_buffer(cap));) {
        if (g_rt.held) {
            size_t frames = 0;
            block_of(g_rt.held, &frames);
            give_back_held();
            g_stats.drop_events.fetch_add(1);
            g_stats.dropped.fetch_add(frames * kStreamFormat.frame_bytes());
        }
        g_rt.held = b;
        g_rt.held_by = cap;
        took = true;
    }
    if (took) count_late_cycles(cap, g_rt.held);
    if (!g_rt.held) return;
    if (g_rt.play) {
        pw_stream_trigger_process(g_rt.play);
        return;
    }
    give_back_held();  // nothing to play to (the playback stream is being replaced)
}

// The playback stream's cycle: the sink's block, equalised straight into the
// playback stream's buffer.
void on_play_process(void* data) {
    pw_stream* play = static_cast<pw_stream*>(data);
    pw_buffer* in = g_rt.held;
    pw_stream* cap = g_rt.held_by;
    g_rt.held = nullptr;
    pw_buffer* out = pw_stream_dequeue_buffer(play);
    size_t frames = 0;
    const float* src = in ? block_of(in, &frames) : nullptr;
    const bool watched = g_spectrum_wanted.load(std::memory_order_relaxed);
    if (out && out->buffer->datas[0].data) {
        spa_data& o = out->buffer->datas[0];
        const size_t n = src ? std::min<size_t>(frames, o.maxsize / kStreamFormat.frame_bytes()) : 0;
        float* dst = static_cast<float*>(o.data);
        if (n) {
            memcpy(dst, src, n * kStreamFormat.frame_bytes());
            equalise(g_rt.proc, g_rt.applied_version, dst, n, watched);
        } else if (g_rt.cap) {
            g_stats.underflows.fetch_add(1);  // the device gets nothing from us this cycle
        }
        o.chunk->offset = 0;
        o.chunk->stride = (int32_t)kStreamFormat.frame_bytes();
        o.chunk->size = (uint32_t)(n * kStreamFormat.frame_bytes());
        pw_stream_queue_buffer(play, out);
    } else if (src) {
        // The device took none of its buffers back (stalled): the block is
        // dropped, as the 300 ms limit does on the other road, but still
        // equalised for the spectrum and the filters' history.
        if (out) pw_stream_queue_buffer(play, out);
        equalise_unplayed(src, frames, watched);
        g_stats.drop_events.fetch_add(1);
        g_stats.dropped.fetch_add(frames * kStreamFormat.frame_bytes());
    }
    if (in) pw_stream_queue_buffer(cap, in);
}

// ---- streams (thread loop) -------------------------------------------------------

void on_state(void* data, pw_stream_state, pw_stream_state st, const char* error) {
    Stream* s = static_cast<Stream*>(data);
    if (st == PW_STREAM_STATE_ERROR) s->error = error ? error : "error";
    if (st == PW_STREAM_STATE_ERROR || st == PW_STREAM_STATE_UNCONNECTED) mark_dirty();
    pw_thread_loop_signal(g_pw.loop, false);
}

void on_param(void* data, uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_Format || !param) return;
    Stream* s = static_cast<Stream*>(data);
    spa_audio_info_raw info{};
    s->format_ok = spa_format_audio_raw_parse(param, &info) >= 0 && info.format == SPA_AUDIO_FORMAT_F32_LE &&
                   info.rate == kStreamFormat.rate() && info.channels == kStreamFormat.channels();
    s->format = std::string(info.format == SPA_AUDIO_FORMAT_F32_LE ? "float32le" : "another sample format") +
                " " + std::to_string(info.channels) + "ch " + std::to_string(info.rate) + "Hz";
    pw_thread_loop_signal(g_pw.loop, false);
}

const pw_stream_events kCapEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = on_state;
    e.param_changed = on_param;
    return e;
}();
const pw_stream_events kPlayEvents = kCapEvents;

const pw_stream_events kCapProcess = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.process = on_cap_process;
    return e;
}();
const pw_stream_events kPlayProcess = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.process = on_play_process;
    return e;
}();

void on_core_error(void*, uint32_t id, int, int res, const char*) {
    if (id == PW_ID_CORE && res == -EPIPE) {
        g_pw.lost.exchange(true);
        mark_dirty();
    }
    pw_thread_loop_signal(g_pw.loop, false);
}

void on_core_done(void*, uint32_t id, int seq) {
    if (id == PW_ID_CORE && seq == g_pw.sync_seq) g_pw.synced = true;
    pw_thread_loop_signal(g_pw.loop, false);
}

const pw_core_events kCoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = on_core_done;
    e.error = on_core_error;
    return e;
}();

// Waits (thread loop's lock held) until done() or kStartNs have passed.
template <class Done>
bool wait_loop(Done done) {
    timespec until;
    pw_thread_loop_get_time(g_pw.loop, &until, kStartNs);
    while (!done() && !g_pw.lost.load())
        if (pw_thread_loop_timed_wait_full(g_pw.loop, &until) != 0) break;
    return done();
}

pw_stream_state state_of(const Stream& s) {
    return s.s ? pw_stream_get_state(s.s, nullptr) : PW_STREAM_STATE_UNCONNECTED;
}

bool up(const Stream& s) {
    const pw_stream_state st = state_of(s);
    return st == PW_STREAM_STATE_CONNECTING || st == PW_STREAM_STATE_PAUSED || st == PW_STREAM_STATE_STREAMING;
}

// The one format both streams offer: the path's 48 kHz stereo float.
const spa_pod* format_param(spa_pod_builder* b) {
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32_LE;
    info.rate = kStreamFormat.rate();
    info.channels = kStreamFormat.channels();
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    return spa_format_audio_raw_build(b, SPA_PARAM_EnumFormat, &info);
}

// What both streams say of themselves: who we are and the group that keeps
// them in one cycle and unlinked to each other.
pw_properties* common_props(const char* media) {
    pw_properties* p = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                         PW_KEY_MEDIA_ROLE, "DSP", PW_KEY_MEDIA_NAME, media,
                                         PW_KEY_APP_NAME, kAppName, PW_KEY_APP_ID, kAppId,
                                         PW_KEY_APP_ICON_NAME, kIconName, PW_KEY_NODE_GROUP,
                                         g_pw.group.c_str(), PW_KEY_NODE_LINK_GROUP, g_pw.group.c_str(),
                                         SPA_KEY_AUDIO_POSITION, "[ FL FR ]", nullptr);
    pw_properties_setf(p, PW_KEY_AUDIO_RATE, "%u", kStreamFormat.rate());
    pw_properties_setf(p, PW_KEY_APP_PROCESS_ID, "%d", (int)getpid());
    return p;
}

bool connect_stream(Stream& s, pw_direction dir, pw_properties* props, const pw_stream_events* events,
                    const pw_stream_events* process, pw_stream_flags extra) {
    s = Stream{};
    s.s = pw_stream_new(g_pw.core, dir == PW_DIRECTION_INPUT ? "sink" : "playback", props);
    if (!s.s) return false;
    pw_stream_add_listener(s.s, &s.hook, events, &s);
    pw_stream_add_listener(s.s, &s.process_hook, process, s.s);
    uint8_t buf[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, sizeof buf);
    const spa_pod* params[1] = {format_param(&b)};
    const int flags = PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS | extra;
    if (pw_stream_connect(s.s, dir, PW_ID_ANY, (pw_stream_flags)flags, params, 1) < 0) return false;
    // Up once the graph has its node and the format is agreed.
    wait_loop([&] {
        const pw_stream_state st = state_of(s);
        return st == PW_STREAM_STATE_ERROR || st == PW_STREAM_STATE_UNCONNECTED ||
               ((st == PW_STREAM_STATE_PAUSED || st == PW_STREAM_STATE_STREAMING) && !s.format.empty());
    });
    return up(s) && s.format_ok;
}

std::string stream_error(const Stream& s) {
    if (!s.error.empty()) return s.error;
    if (!s.format.empty() && !s.format_ok) return "the graph offers " + s.format + " only";
    if (g_pw.lost.load()) return "PipeWire connection lost";
    return "no answer from PipeWire within 3 s";
}

void destroy(Stream& s) {
    if (!s.s) return;
    spa_hook_remove(&s.hook);  // the thread loop's events: its lock is held
    // The process callback's hook is walked by the data thread: it goes
    // there, between two cycles.
    spa_hook* process = &s.process_hook;
    in_data_thread([process] { spa_hook_remove(process); });
    pw_stream_destroy(s.s);
    s = Stream{};
}

void close_play_locked() {
    if (g_pw.play.s) in_data_thread([] {
        g_rt.play = nullptr;
        give_back_held();
    });
    destroy(g_pw.play);
    g_pw.target.clear();
}

void close_locked() {
    close_play_locked();
    in_data_thread([] {
        give_back_held();
        g_rt.cap = nullptr;
    });
    destroy(g_pw.cap);
}

void disconnect_locked() {
    close_locked();
    if (g_pw.core) {
        spa_hook_remove(&g_pw.core_hook);
        pw_core_disconnect(g_pw.core);
        g_pw.core = nullptr;
    }
}

// The data thread as it knows itself, named as the sound path's thread;
// false when it did not answer (it has not entered its loop yet).
bool data_thread(pthread_t* self, pid_t* tid) {
    const pid_t me = gettid();
    for (int i = 0; i < 500; ++i) {
        pid_t got = 0;
        pthread_t who{};
        in_data_thread([&] {
            got = gettid();
            who = pthread_self();
        });
        if (got != me) {
            *self = who;
            *tid = got;
            return true;
        }
        usleep(2000);  // a loop that has not entered yet runs the call in the caller
    }
    return false;
}

// The loop, the context and the data thread, once per process.
bool init() {
    if (g_pw.loop) return true;
    pw_init(nullptr, nullptr);
    g_pw.loop = pw_thread_loop_new("Tsly-pw", nullptr);
    if (!g_pw.loop) return false;
    // client.conf: no realtime module. The data thread is given real-time
    // scheduling the way the other road's thread is (realtime.cpp), at the
    // graph's own priority, with one request.
    g_pw.ctx = pw_context_new(pw_thread_loop_get_loop(g_pw.loop), nullptr, 0);
    if (!g_pw.ctx || pw_thread_loop_start(g_pw.loop) < 0) {
        if (g_pw.ctx) pw_context_destroy(g_pw.ctx);
        pw_thread_loop_destroy(g_pw.loop);
        g_pw.ctx = nullptr;
        g_pw.loop = nullptr;
        return false;
    }
    pw_data_loop_start(pw_context_get_data_loop(g_pw.ctx));
    in_data_thread([] {
        crash_handler::protect_thread();
        g_rt.proc.set_format((float)kStreamFormat.rate(), kStreamFormat.channels());
    });
    g_pw.group = "tessaly-" + std::to_string(getpid());
    return true;
}

// Lock held. True when connected and the server answered a round trip.
bool connect_locked() {
    if (g_pw.lost.load()) {
        disconnect_locked();
        g_pw.lost.exchange(false);
    }
    if (g_pw.core) return true;
    pw_properties* p = pw_properties_new(PW_KEY_APP_NAME, kAppName, PW_KEY_APP_ID, kAppId,
                                         PW_KEY_APP_ICON_NAME, kIconName, nullptr);
    g_pw.core = pw_context_connect(g_pw.ctx, p, 0);
    if (!g_pw.core) return false;
    pw_core_add_listener(g_pw.core, &g_pw.core_hook, &kCoreEvents, nullptr);
    g_pw.synced = false;
    g_pw.sync_seq = pw_core_sync(g_pw.core, PW_ID_CORE, 0);
    if (!wait_loop([] { return g_pw.synced; })) {
        disconnect_locked();
        return false;
    }
    return true;
}

bool forced(const char* road) {
    const char* v = getenv(kRoadVariable);
    return v && strcmp(v, road) == 0;
}

void say_road(bool native) {
    if (g_pw.road == (int)native) return;
    g_pw.road = native;
    logger::info(native ? "Sound road: inside PipeWire's graph (own sink node, native connection)"
                        : "Sound road: over the PulseAudio protocol (null sink, monitor recording)");
}

}  // namespace

uint64_t cycles_missed(int64_t prev_ns, uint32_t prev_frames, uint32_t before_frames, uint32_t rate, int64_t now_ns,
                       bool prev_counted) {
    if (prev_ns <= 0 || prev_frames == 0 || rate == 0 || now_ns < prev_ns) return 0;
    if (now_ns == prev_ns) return prev_counted ? 0 : 1;
    const double block_ns = std::max(prev_frames, before_frames) * 1e9 / rate;
    const double blocks = (double)(now_ns - prev_ns) / block_ns;  // 1 when in order
    constexpr double kLongest = 8;  // beyond this, the graph stood still
    if (blocks < 1.5 || blocks > kLongest + 0.5) return 0;
    return (uint64_t)(blocks + 0.5) - 1;
}

bool may_take_graph() {
    if (forced("pulse")) return false;
    if (forced("pipewire")) return true;
    // Where libpipewire looks for the daemon's socket.
    std::string name = paths::env("PIPEWIRE_REMOTE");
    if (name.empty()) name = "pipewire-0";
    if (name[0] == '/') return paths::exists(name);
    for (const char* var : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"})
        if (const std::string dir = paths::env(var); !dir.empty()) return paths::exists(dir + "/" + name);
    return false;
}

bool choose(bool pipewire, bool local) {
    bool native = false;
    if (!forced("pulse") && (forced("pipewire") || (pipewire && local)) && init()) {
        pw_thread_loop_lock(g_pw.loop);
        native = connect_locked();
        pw_thread_loop_unlock(g_pw.loop);
        if (!native && !g_pw.said_unreachable) {
            logger::warn("PipeWire's native socket cannot be reached - the sound takes the PulseAudio road");
            g_pw.said_unreachable = true;
        }
    }
    say_road(native);
    if (native && !g_pw.rt_asked) {
        pthread_t self{};
        pid_t tid = 0;
        if (data_thread(&self, &tid)) {
            pthread_setname_np(self, "Tsly-audio");
            // The other road's thread now only carries the control
            // connection and the spectrum in bypass.
            pthread_setname_np(g_loop.thread_self, "Tsly-pulse");
            request_realtime(self, tid, true);
            g_pw.rt_asked = true;
        }
    }
    return native;
}

bool sink_open() {
    if (!g_pw.loop) return false;
    pw_thread_loop_lock(g_pw.loop);
    const bool ok = up(g_pw.cap) && !g_pw.lost.load();
    pw_thread_loop_unlock(g_pw.loop);
    return ok;
}

bool open_sink() {
    if (!g_pw.loop) return false;
    pw_thread_loop_lock(g_pw.loop);
    bool ok = up(g_pw.cap);
    if (!ok && connect_locked()) {
        destroy(g_pw.cap);
        pw_properties* p = common_props("Equalizer");
        pw_properties_set(p, PW_KEY_MEDIA_CLASS, "Audio/Sink");
        pw_properties_set(p, PW_KEY_NODE_NAME, kSinkName);
        pw_properties_set(p, PW_KEY_NODE_DESCRIPTION, kSinkDescription);
        pw_properties_set(p, PW_KEY_DEVICE_ICON_NAME, kIconName);
        pw_properties_set(p, "monitor.channel-volumes", "true");
        // A new node starts with fresh filter history, as a new recording
        // does on the other road.
        in_data_thread([] {
            g_rt.proc.set_format((float)kStreamFormat.rate(), kStreamFormat.channels());
            g_rt.applied_version = 0;
            g_rt.cycle_ns = 0;
            g_rt.cycle_frames = 0;
            g_rt.cycle_late = false;
        });
        ok = connect_stream(g_pw.cap, PW_DIRECTION_INPUT, p, &kCapEvents, &kCapProcess, PW_STREAM_FLAG_NONE);
        if (ok) {
            pw_stream* s = g_pw.cap.s;
            in_data_thread([s] { g_rt.cap = s; });
        }
        if (!ok) {
            logger::warn(std::string("Cannot create the sink node ") + kSinkName + ": " + stream_error(g_pw.cap));
            destroy(g_pw.cap);
        } else {
            logger::info("Sink node in the graph: " + g_pw.cap.format);
        }
    }
    pw_thread_loop_unlock(g_pw.loop);
    return ok;
}

bool open_play(const std::string& target) {
    if (!g_pw.loop) return false;
    pw_thread_loop_lock(g_pw.loop);
    bool ok = up(g_pw.play) && g_pw.target == target;
    if (!ok && connect_locked()) {
        // The sink node stays: the streams played into it never leave it
        // while its way out changes.
        close_play_locked();
        pw_properties* p = common_props("Equalizer");
        pw_properties_set(p, PW_KEY_NODE_NAME, "tessaly.playback");
        pw_properties_set(p, PW_KEY_NODE_DESCRIPTION, kSinkDescription);
        pw_properties_set(p, PW_KEY_TARGET_OBJECT, target.c_str());
        // When the device goes, the session manager must not put this
        // stream anywhere else (least of all onto our own sink): the next
        // pass picks the new target.
        pw_properties_set(p, PW_KEY_NODE_DONT_RECONNECT, "true");
        ok = connect_stream(g_pw.play, PW_DIRECTION_OUTPUT, p, &kPlayEvents, &kPlayProcess,
                            (pw_stream_flags)(PW_STREAM_FLAG_DONT_RECONNECT | PW_STREAM_FLAG_TRIGGER));
        if (ok) {
            g_pw.target = target;
            pw_stream* s = g_pw.play.s;
            in_data_thread([s] { g_rt.play = s; });
            logger::info("Playback in the graph to " + target + ": " + g_pw.play.format);
        } else {
            logger::warn("Cannot play to " + target + ": " + stream_error(g_pw.play));
            destroy(g_pw.play);
        }
    }
    pw_thread_loop_unlock(g_pw.loop);
    return ok;
}

const std::string& play_target() { return g_pw.target; }

bool playing() {
    if (!g_pw.loop) return false;
    pw_thread_loop_lock(g_pw.loop);
    const bool ok = up(g_pw.play) && !g_pw.lost.load();
    pw_thread_loop_unlock(g_pw.loop);
    return ok;
}

void close() {
    if (!g_pw.loop) return;
    pw_thread_loop_lock(g_pw.loop);
    close_locked();
    pw_thread_loop_unlock(g_pw.loop);
}

void shutdown() {
    if (!g_pw.loop) return;
    pw_thread_loop_lock(g_pw.loop);
    disconnect_locked();
    pw_thread_loop_unlock(g_pw.loop);
    pw_thread_loop_stop(g_pw.loop);
    pw_context_destroy(g_pw.ctx);
    pw_thread_loop_destroy(g_pw.loop);
    g_pw.ctx = nullptr;
    g_pw.loop = nullptr;
}

}  // namespace audio::detail::native
