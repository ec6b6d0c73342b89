// The audio engine: shared state and the public calls, the control thread
// and its passes, the virtual sink and the takeover, and the sound path.
//
// Locks, in this order: the main loop's lock (server connection, streams,
// module index, followed device, restricted flag, processor), then g_mtx
// (wishes, status, devices). g_curve_mtx and g_tap_mtx are leaves. g_mtx is
// never held while waiting for the server, and callers never touch the main
// loop's lock.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "audio/audio.h"
#include "crash/crash_handler.h"
#include "audio/detail.h"
#include "audio/guard.h"
#include "store/logger.h"

namespace audio {

using detail::find_sink;
using detail::kNone;
using detail::reserved;
using detail::Snapshot;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTapSize = 8192;
constexpr const char* kAppId = "org.tessaly.Tessaly";
constexpr const char* kAppName = "Tessaly";
constexpr const char* kMonitor = "tessaly.monitor";
constexpr const char* kSibling = "marrowfx";
constexpr const char* kNotAnswering = "Sound server not answering - request dropped";
constexpr uint32_t kMaxLatencyUs = 300000;

// ---- shared with callers -------------------------------------------------

std::mutex g_mtx;
std::condition_variable g_cv;
bool g_want_active = false;
std::string g_want_output;
int g_want_mute = -1;
std::string g_restore_hint;
bool g_takeover = true;
bool g_dirty = true;
bool g_quit = false;
Status g_status;
std::vector<Device> g_devices;

std::mutex g_curve_mtx;
eq::Curve g_curve;
std::atomic<uint32_t> g_curve_version{1};
uint32_t g_applied_version = 0;  // sound-server thread only

std::mutex g_tap_mtx;
float g_tap_l[kTapSize];
float g_tap_r[kTapSize];
int g_tap_pos = 0;
uint64_t g_tap_serial = 0;
std::atomic<float> g_peak_l{0};
std::atomic<float> g_peak_r{0};

std::atomic<uint64_t> g_underflows{0};
std::atomic<uint64_t> g_drop_events{0};
std::atomic<uint64_t> g_dropped{0};

// ---- under the main loop's lock ------------------------------------------

pa_threaded_mainloop* g_ml = nullptr;
pa_context* g_ctx = nullptr;
std::atomic<bool> g_ctx_lost{false};
uint32_t g_module = kNone;
std::string g_follow;
bool g_restricted = false;
bool g_said = false;  // the other-instance warning was logged
// A request of this pass went unanswered: the server hangs. The rest of the
// pass sends nothing more and changes nothing, so that a stalled server
// costs one time-out per pass instead of one per request, and a picture
// left empty by the time-out is never taken for the truth.
bool g_stalled = false;

pa_stream* g_rec = nullptr;
std::string g_rec_source;
bool g_rec_routed = false;
pa_stream* g_play = nullptr;
std::string g_play_sink;
std::vector<float> g_scratch;
eq::Processor g_proc;

std::thread g_thread;

// ---- small helpers -------------------------------------------------------

void mark_dirty() {
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        g_dirty = true;
    }
    g_cv.notify_all();
}

long ms_since(Clock::time_point t0) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

void on_wake(pa_mainloop_api*, pa_time_event*, const struct timeval*, void*) {
    pa_threaded_mainloop_signal(g_ml, 0);
}

// A timer that wakes the main loop's waiter; one per wait, freed after it.
struct Ticker {
    pa_time_event* ev = nullptr;
    void arm(long ms) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(g_ml);
        struct timeval tv;
        pa_gettimeofday(&tv);
        pa_timeval_add(&tv, (pa_usec_t)ms * 1000);
        if (!ev)
            ev = api->time_new(api, &tv, on_wake, nullptr);
        else
            api->time_restart(ev, &tv);
    }
    ~Ticker() {
        if (ev) pa_threaded_mainloop_get_api(g_ml)->time_free(ev);
    }
};

// Waits (lock held) until `op` is done, at most `ms`. False on time-out.
bool wait_for(pa_operation* op, long ms) {
    const Clock::time_point t0 = Clock::now();
    Ticker t;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        if (ms_since(t0) > ms) return false;
        t.arm(100);
        pa_threaded_mainloop_wait(g_ml);
    }
    return true;
}

// Waits for `op` at most `ms` (5 s unless stated), then releases it. A
// request that is not answered in time is cancelled.
void wait_op(pa_operation* op, long ms = 5000) {
    if (!op) return;
    if (g_stalled) {
        pa_operation_cancel(op);
    } else if (!wait_for(op, ms)) {
        logger::warn(kNotAnswering);
        pa_operation_cancel(op);
        g_stalled = true;
    }
    pa_operation_unref(op);
}

// Sleeps `ms` on the main loop (the lock is released meanwhile).
void wait_ms(long ms) {
    const Clock::time_point t0 = Clock::now();
    Ticker t;
    for (long left = ms; left > 0; left = ms - ms_since(t0)) {
        t.arm(left);
        pa_threaded_mainloop_wait(g_ml);
    }
}

std::string last_error() { return pa_strerror(pa_context_errno(g_ctx)); }

bool stream_ok(pa_stream* s) {
    if (!s) return false;
    const pa_stream_state_t st = pa_stream_get_state(s);
    return st == PA_STREAM_CREATING || st == PA_STREAM_READY;
}

void on_success(pa_context*, int, void*) { pa_threaded_mainloop_signal(g_ml, 0); }

// ---- snapshot --------------------------------------------------------------

void on_server(pa_context*, const pa_server_info* i, void* ud) {
    if (i) static_cast<Snapshot*>(ud)->default_sink = i->default_sink_name ? i->default_sink_name : "";
    pa_threaded_mainloop_signal(g_ml, 0);
}

void on_sink(pa_context*, const pa_sink_info* i, int eol, void* ud) {
    if (i && !eol) {
        Snapshot::Sink k;
        k.index = i->index;
        k.name = i->name ? i->name : "";
        k.description = i->description ? i->description : "";
        k.owner_module = i->owner_module;
        k.muted = i->mute != 0;
        static_cast<Snapshot*>(ud)->sinks.push_back(std::move(k));
    }
    pa_threaded_mainloop_signal(g_ml, 0);
}

void on_input(pa_context*, const pa_sink_input_info* i, int eol, void* ud) {
    if (i && !eol) {
        Snapshot::Input in;
        in.index = i->index;
        in.sink = i->sink;
        in.client = i->client;
        in.ours = detail::prop(i->proplist, PA_PROP_APPLICATION_NAME) == kAppName;
        static_cast<Snapshot*>(ud)->inputs.push_back(in);
    }
    pa_threaded_mainloop_signal(g_ml, 0);
}

void on_output(pa_context* c, const pa_source_output_info* i, int eol, void* ud) {
    if (i && !eol && i->client != pa_context_get_index(c) &&
        detail::prop(i->proplist, PA_PROP_APPLICATION_NAME) == kAppName)
        static_cast<Snapshot*>(ud)->other_instance_seen = true;
    pa_threaded_mainloop_signal(g_ml, 0);
}

Snapshot query() {
    Snapshot s;
    wait_op(pa_context_get_server_info(g_ctx, on_server, &s));
    wait_op(pa_context_get_sink_info_list(g_ctx, on_sink, &s));
    wait_op(pa_context_get_sink_input_info_list(g_ctx, on_input, &s));
    wait_op(pa_context_get_source_output_info_list(g_ctx, on_output, &s));
    const uint32_t own = pa_context_get_index(g_ctx);
    for (const Snapshot::Input& in : s.inputs)
        if (in.ours && in.client != own) s.other_instance_seen = true;
    return s;
}

// ---- the sound path ---------------------------------------------------------

void close_stream(pa_stream*& s) {
    if (!s) return;
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_set_underflow_callback(s, nullptr, nullptr);
    pa_stream_disconnect(s);
    pa_stream_unref(s);
    s = nullptr;
}

void close_rec() {
    close_stream(g_rec);
    g_rec_source.clear();
}

void close_play() {
    close_stream(g_play);
    g_play_sink.clear();
}

void on_stream_state(pa_stream* s, void*) {
    const pa_stream_state_t st = pa_stream_get_state(s);
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) mark_dirty();
    pa_threaded_mainloop_signal(g_ml, 0);
}

void on_underflow(pa_stream*, void*) { g_underflows.fetch_add(1); }

void on_read(pa_stream* s, size_t, void*) {
    while (pa_stream_readable_size(s) > 0) {
        const void* data = nullptr;
        size_t n = 0;
        if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
        if (!data || s != g_rec) {  // a hole, or a stream being replaced
            pa_stream_drop(s);
            continue;
        }
        const size_t frames = n / 8;
        if (!g_rec_routed) {
            detail::push_tap(static_cast<const float*>(data), frames);
            pa_stream_drop(s);
            continue;
        }
        g_scratch.resize(frames * 2);
        memcpy(g_scratch.data(), data, frames * 8);
        const uint32_t v = g_curve_version.load();
        if (v != g_applied_version) {
            std::lock_guard<std::mutex> lock(g_curve_mtx);
            g_proc.set_curve(g_curve);
            g_applied_version = v;
        }
        g_proc.process(g_scratch.data(), (int)frames);
        detail::push_tap(g_scratch.data(), frames);
        if (g_play && pa_stream_get_state(g_play) == PA_STREAM_READY) {
            pa_usec_t lat = 0;
            int negative = 0;
            if (pa_stream_get_latency(g_play, &lat, &negative) == 0 && !negative &&
                lat > kMaxLatencyUs) {
                g_dropped.fetch_add(frames * 8);
                g_drop_events.fetch_add(1);
                // And what is queued: otherwise the delay stays at the limit
                // for good once it got there (after a stall, or a switch to a
                // device that takes a moment to start), a chunk dropped every
                // now and then. So: one gap, then the normal delay again.
                if (pa_operation* op = pa_stream_flush(g_play, nullptr, nullptr)) pa_operation_unref(op);
            } else {
                pa_stream_write(g_play, g_scratch.data(), frames * 8, nullptr, 0, PA_SEEK_RELATIVE);
            }
        }
        pa_stream_drop(s);
    }
}

pa_proplist* stream_props(const char* media) {
    pa_proplist* p = pa_proplist_new();
    pa_proplist_sets(p, PA_PROP_APPLICATION_NAME, kAppName);
    pa_proplist_sets(p, PA_PROP_APPLICATION_ID, kAppId);
    pa_proplist_sets(p, PA_PROP_APPLICATION_ICON_NAME, "tessaly");
    pa_proplist_sets(p, PA_PROP_MEDIA_NAME, media);
    return p;
}

pa_stream* new_stream(const char* name, const char* media) {
    const pa_sample_spec ss = {PA_SAMPLE_FLOAT32LE, 48000, 2};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    pa_proplist* p = stream_props(media);
    pa_stream* s = pa_stream_new_with_proplist(g_ctx, name, &ss, &map, p);
    pa_proplist_free(p);
    return s;
}

// Waits (lock held) while `s` is being created, at most 3 s.
bool wait_stream_ready(pa_stream* s) {
    const Clock::time_point t0 = Clock::now();
    {
        Ticker t;
        while (pa_stream_get_state(s) == PA_STREAM_CREATING && ms_since(t0) < 3000) {
            t.arm(100);
            pa_threaded_mainloop_wait(g_ml);
        }
    }
    if (pa_stream_get_state(s) == PA_STREAM_READY) return true;
    mark_dirty();
    return false;
}

void open_record(const std::string& source, bool routed) {
    close_stream(g_rec);
    g_rec_source.clear();
    g_rec = new_stream("record", routed ? "Equalizer" : "Spectrum");
    if (!g_rec) return;
    pa_stream_set_state_callback(g_rec, on_stream_state, nullptr);
    pa_stream_set_read_callback(g_rec, on_read, nullptr);
    g_rec_routed = routed;
    // Room for a second of stereo up front, so the sound path does not
    // allocate, even when a stall hands it a large chunk.
    g_scratch.reserve(48000 * 2);
    pa_buffer_attr ba;
    ba.maxlength = (uint32_t)-1;
    ba.tlength = (uint32_t)-1;
    ba.prebuf = (uint32_t)-1;
    ba.minreq = (uint32_t)-1;
    ba.fragsize = 3840;  // 10 ms
    int flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE;
    if (!routed) flags |= PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND;
    if (pa_stream_connect_record(g_rec, source.c_str(), &ba, (pa_stream_flags_t)flags) == 0 &&
        wait_stream_ready(g_rec)) {
        g_rec_source = source;
        return;
    }
    logger::warn("Cannot record from " + source + ": " + last_error());
    close_rec();
}

void open_play(const std::string& target) {
    close_stream(g_play);
    g_play_sink.clear();
    g_play = new_stream("playback", "Equalizer");
    if (!g_play) return;
    pa_stream_set_state_callback(g_play, on_stream_state, nullptr);
    pa_buffer_attr ba;
    ba.maxlength = 192000;  // 500 ms
    ba.tlength = 23040;     // 60 ms
    ba.prebuf = 11520;      // 30 ms
    ba.minreq = (uint32_t)-1;
    ba.fragsize = (uint32_t)-1;
    pa_cvolume vol;
    pa_cvolume_set(&vol, 2, PA_VOLUME_NORM);
    pa_stream_set_underflow_callback(g_play, on_underflow, nullptr);
    // Adjust-latency lets the server size the device's own buffer from our
    // target length. Without it PulseAudio gives the device half the target
    // length, as much as the pre-buffer holds, and the device then drains
    // everything we have at once: about one audible underrun a second.
    const int flags = PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE |
                      PA_STREAM_ADJUST_LATENCY;
    if (pa_stream_connect_playback(g_play, target.c_str(), &ba, (pa_stream_flags_t)flags, &vol,
                                   nullptr) == 0 &&
        wait_stream_ready(g_play)) {
        g_play_sink = target;
        return;
    }
    logger::warn("Cannot play to " + target + ": " + last_error());
    close_play();
}

// ---- virtual sink and takeover ----------------------------------------------

void set_default(const std::string& name, long ms) {
    wait_op(pa_context_set_default_sink(g_ctx, name.c_str(), on_success, nullptr), ms);
}

void move_input(uint32_t input, uint32_t sink) {
    wait_op(pa_context_move_sink_input_by_index(g_ctx, input, sink, on_success, nullptr));
}

void on_index(pa_context*, uint32_t idx, void* ud) {
    *static_cast<uint32_t*>(ud) = idx;
    pa_threaded_mainloop_signal(g_ml, 0);
}

// Makes sure the virtual sink exists (adopting one left by an earlier run).
bool ensure_sink(Snapshot& snap) {
    if (const Snapshot::Sink* k = find_sink(snap, kSinkName)) {
        if (g_module == kNone && k->owner_module != kNone) {
            g_module = k->owner_module;
            logger::info("Virtual sink taken over from the last run");
        }
        return true;
    }
    const std::string args = std::string("sink_name=") + kSinkName +
                             " rate=48000 channels=2 channel_map=front-left,front-right"
                             " sink_properties='device.description=Tessaly"
                             " monitor.channel-volumes=true device.icon_name=tessaly'";
    uint32_t idx = kNone;
    wait_op(pa_context_load_module(g_ctx, "module-null-sink", args.c_str(), on_index, &idx));
    if (idx == kNone) {
        if (!g_stalled) logger::error("Virtual sink cannot be loaded: " + last_error());
        return false;
    }
    g_module = idx;
    logger::info("Virtual sink loaded (module " + std::to_string(idx) + ")");
    snap = query();
    return find_sink(snap, kSinkName) != nullptr;
}

void on_default_name(pa_context*, const pa_server_info* i, void* ud) {
    if (i) *static_cast<std::string*>(ud) = i->default_sink_name ? i->default_sink_name : "";
    pa_threaded_mainloop_signal(g_ml, 0);
}

void take_over(const Snapshot& snap, const std::string& target) {
    if (snap.default_sink != kSinkName && snap.default_sink != kSibling) {
        set_default(kSinkName, 5000);
        bool ok = false;
        for (int i = 0; i < 10 && !ok; ++i) {
            std::string def;
            wait_op(pa_context_get_server_info(g_ctx, on_default_name, &def));
            ok = def == kSinkName;
            if (!ok) wait_ms(100);
        }
        if (!ok) {
            g_restricted = true;
            logger::warn(
                "Default device cannot be set here (restricted environment) - the user picks the sink");
        }
    }
    if (g_restricted) return;
    const Snapshot::Sink* virt = find_sink(snap, kSinkName);
    if (!virt) return;
    const Snapshot::Sink* tgt = find_sink(snap, target);
    const Snapshot::Sink* def = find_sink(snap, snap.default_sink);
    const bool def_movable = snap.default_sink != kSibling;
    const uint32_t own = pa_context_get_index(g_ctx);
    for (const Snapshot::Input& in : snap.inputs) {
        if (in.client == own || in.sink == virt->index) continue;
        if ((tgt && in.sink == tgt->index) || (def && def_movable && in.sink == def->index))
            move_input(in.index, virt->index);
    }
}

// Removes the virtual sink and gives the default and the streams to target.
void teardown(const Snapshot& snap, const std::string& target, bool restore_default) {
    const Snapshot::Sink* virt = find_sink(snap, kSinkName);
    const Snapshot::Sink* tgt = target.empty() ? nullptr : find_sink(snap, target);
    close_play();
    if (!virt) {
        g_module = kNone;
        guard::disarmed();
        return;
    }
    if (tgt) {
        if (restore_default && snap.default_sink == kSinkName)
            set_default(target, g_restricted ? 1000 : 5000);
        if (!g_restricted) {
            const uint32_t own = pa_context_get_index(g_ctx);
            for (const Snapshot::Input& in : snap.inputs)
                if (in.sink == virt->index && in.client != own) move_input(in.index, tgt->index);
        }
    }
    if (g_rec && g_rec_routed) close_rec();
    if (virt->owner_module == kNone) {
        g_module = kNone;
        guard::disarmed();
        return;
    }
    const uint32_t mod = virt->owner_module;
    wait_op(pa_context_unload_module(g_ctx, mod, on_success, nullptr));
    if (g_stalled) return;  // not known to be gone: stay armed
    logger::info("Virtual sink removed (module " + std::to_string(mod) + ")");
    g_module = kNone;
    guard::disarmed();
}

// ---- the pass ---------------------------------------------------------------

void publish(const Snapshot& snap, const std::string& target, bool output_missing,
             bool processing, bool select_output) {
    if (g_stalled) return;  // the picture is incomplete: keep the last one
    bool muted = false;
    const Snapshot::Sink* tgt = target.empty() ? nullptr : find_sink(snap, target);
    if (tgt) muted = tgt->muted;
    if (processing && !muted) {
        const Snapshot::Sink* virt = find_sink(snap, kSinkName);
        muted = virt && virt->muted;
    }
    std::vector<Device> devs = detail::device_list(snap.sinks);
    std::string desc;
    for (const Device& d : devs)
        if (d.name == target) desc = d.description;
    std::lock_guard<std::mutex> lock(g_mtx);
    g_devices = std::move(devs);
    g_status.state = State::connected;
    g_status.processing = processing;
    g_status.output = target;
    g_status.output_description = desc;
    g_status.output_missing = output_missing;
    g_status.follow = g_follow;
    g_status.muted = muted;
    g_status.select_output = select_output;
}

bool present(const Snapshot& snap, const std::string& name) {
    return !name.empty() && find_sink(snap, name) != nullptr;
}

void reconcile(bool active, const std::string& output, bool takeover, int mute) {
    Snapshot snap = query();
    if (g_stalled) return;  // no reliable picture: change nothing

    // Another copy streams on this server and we own no sink: stay passive.
    if (snap.other_instance_seen && g_module == kNone) {
        close_play();
        close_rec();
        {
            std::lock_guard<std::mutex> lock(g_mtx);
            g_status.state = State::other_instance;
            g_status.processing = false;
        }
        if (!g_said) {
            logger::warn("Another installation is running - this one stays passive");
            g_said = true;
        }
        return;
    }

    // Follow the real device the system last had as default.
    if (!snap.default_sink.empty() && !reserved(snap.default_sink) && present(snap, snap.default_sink))
        g_follow = snap.default_sink;
    if (reserved(g_follow) || !present(snap, g_follow)) {
        std::string hint;
        {
            std::lock_guard<std::mutex> lock(g_mtx);
            hint = g_restore_hint;
        }
        g_follow.clear();
        if (!hint.empty() && !reserved(hint) && present(snap, hint)) {
            g_follow = hint;
        } else {
            for (const Snapshot::Sink& k : snap.sinks)
                if (!reserved(k.name)) {
                    g_follow = k.name;
                    break;
                }
        }
    }

    std::string target = g_follow;
    bool output_missing = false;
    if (!output.empty()) {
        if (reserved(output) || !present(snap, output))
            output_missing = true;
        else
            target = output;
    }

    if (mute == 0 || mute == 1) {
        if (!target.empty()) {
            wait_op(pa_context_set_sink_mute_by_name(g_ctx, target.c_str(), mute, on_success, nullptr));
            if (mute == 0)
                wait_op(pa_context_set_sink_mute_by_name(g_ctx, kSinkName, 0, on_success, nullptr));
            logger::info(mute ? "Muted" : "Unmuted");
        }
        snap = query();
    }

    if (target.empty()) {  // no real sink on the server
        if (active && find_sink(snap, kSinkName)) {
            close_play();
        } else {
            teardown(snap, target, takeover);
            close_rec();
        }
        publish(snap, target, output_missing, false, false);
        return;
    }

    if (!active) {  // bypass: only the spectrum of the real device
        teardown(snap, target, takeover);
        const std::string src = target + ".monitor";
        if (!(g_rec && g_rec_source == src && stream_ok(g_rec))) open_record(src, false);
        snap = query();
        publish(snap, target, output_missing, false, false);
        return;
    }

    if (!ensure_sink(snap)) {
        publish(snap, target, output_missing, false, false);
        return;
    }
    guard::armed(target);
    if (!(g_play && g_play_sink == target && stream_ok(g_play))) open_play(target);
    if (!(g_rec && g_rec_source == kMonitor && stream_ok(g_rec) && g_rec_routed)) {
        g_proc.set_format(48000, 2);
        open_record(kMonitor, true);
    }
    if (takeover && !g_restricted) take_over(snap, target);

    snap = query();
    const bool select_output =
        takeover && snap.default_sink != kSinkName && snap.default_sink != kSibling;
    const bool processing = stream_ok(g_play) && stream_ok(g_rec);
    publish(snap, target, output_missing, processing, select_output);
}

// ---- hardware description ---------------------------------------------------

struct HwLines {
    std::vector<std::string> server, outputs, inputs;
    std::string default_sink, default_source;
};

std::string spec_text(const pa_sample_spec& ss) {
    char buf[PA_SAMPLE_SPEC_SNPRINT_MAX];
    pa_sample_spec_snprint(buf, sizeof buf, &ss);
    return buf;
}

void on_hw_server(pa_context*, const pa_server_info* i, void* ud) {
    if (i) {
        HwLines* h = static_cast<HwLines*>(ud);
        h->default_sink = i->default_sink_name ? i->default_sink_name : "";
        h->default_source = i->default_source_name ? i->default_source_name : "";
        h->server.push_back(detail::server_line(i->server_name, i->server_version,
                                                spec_text(i->sample_spec),
                                                pa_get_library_version()));
    }
    pa_threaded_mainloop_signal(g_ml, 0);
}

void on_hw_sink(pa_context*, const pa_sink_info* i, int eol, void* ud) {
    if (i && !eol) {
        HwLines* h = static_cast<HwLines*>(ud);
        const std::string name = i->name ? i->name : "";
        const char* port = i->active_port ? i->active_port->description : nullptr;
        h->outputs.push_back(detail::output_line(name, !name.empty() && name == h->default_sink,
                                                 i->description, spec_text(i->sample_spec), port,
                                                 detail::hw_details(i->proplist)));
    }
    pa_threaded_mainloop_signal(g_ml, 0);
}

void on_hw_source(pa_context*, const pa_source_info* i, int eol, void* ud) {
    if (i && !eol && i->monitor_of_sink == PA_INVALID_INDEX) {
        HwLines* h = static_cast<HwLines*>(ud);
        const std::string name = i->name ? i->name : "";
        h->inputs.push_back(detail::input_line(name, !name.empty() && name == h->default_source,
                                               i->description, spec_text(i->sample_spec),
                                               detail::hw_details(i->proplist)));
    }
    pa_threaded_mainloop_signal(g_ml, 0);
}

void log_audio_hardware() {
    HwLines h;
    wait_op(pa_context_get_server_info(g_ctx, on_hw_server, &h));
    wait_op(pa_context_get_sink_info_list(g_ctx, on_hw_sink, &h));
    wait_op(pa_context_get_source_info_list(g_ctx, on_hw_source, &h));
    if (g_stalled) return;  // incomplete: keep the last description
    std::vector<std::string> lines = h.server;
    lines.insert(lines.end(), h.outputs.begin(), h.outputs.end());
    lines.insert(lines.end(), h.inputs.begin(), h.inputs.end());
    crash_handler::record_audio(lines);
}

// ---- connection and control thread ------------------------------------------

void on_ctx_state(pa_context* c, void*) {
    const pa_context_state_t st = pa_context_get_state(c);
    if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
        g_ctx_lost.exchange(true);
        mark_dirty();
    }
    pa_threaded_mainloop_signal(g_ml, 0);
}

void on_event(pa_context*, pa_subscription_event_type_t t, uint32_t, void*) {
    const unsigned fac = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (fac == PA_SUBSCRIPTION_EVENT_SINK || (fac == PA_SUBSCRIPTION_EVENT_SERVER && kind == PA_SUBSCRIPTION_EVENT_CHANGE) ||
        (fac == PA_SUBSCRIPTION_EVENT_SINK_INPUT && kind == PA_SUBSCRIPTION_EVENT_NEW))
        mark_dirty();
}

void disconnect_locked() {
    close_rec();
    close_play();
    if (g_ctx) {
        pa_context_set_state_callback(g_ctx, nullptr, nullptr);
        pa_context_set_subscribe_callback(g_ctx, nullptr, nullptr);
        pa_context_disconnect(g_ctx);
        pa_context_unref(g_ctx);
        g_ctx = nullptr;
    }
}

bool context_busy(pa_context_state_t st) {
    return st == PA_CONTEXT_CONNECTING || st == PA_CONTEXT_AUTHORIZING || st == PA_CONTEXT_SETTING_NAME;
}

// Lock held. True when a ready context exists afterwards.
bool connect_locked() {
    pa_proplist* p = pa_proplist_new();
    pa_proplist_sets(p, PA_PROP_APPLICATION_NAME, kAppName);
    pa_proplist_sets(p, PA_PROP_APPLICATION_ID, kAppId);
    pa_proplist_sets(p, PA_PROP_APPLICATION_ICON_NAME, "tessaly");
    pa_proplist_sets(p, PA_PROP_MEDIA_NAME, "control");
    g_ctx = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(g_ml), kAppName, p);
    pa_proplist_free(p);
    if (!g_ctx) return false;
    g_ctx_lost.exchange(false);
    pa_context_set_state_callback(g_ctx, on_ctx_state, nullptr);
    if (pa_context_connect(g_ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0) {
        const Clock::time_point t0 = Clock::now();
        Ticker t;
        while (context_busy(pa_context_get_state(g_ctx)) && ms_since(t0) < 5000) {
            t.arm(100);
            pa_threaded_mainloop_wait(g_ml);
        }
    }
    if (pa_context_get_state(g_ctx) != PA_CONTEXT_READY) return false;
    pa_context_set_subscribe_callback(g_ctx, on_event, nullptr);
    wait_op(pa_context_subscribe(g_ctx,
                                 (pa_subscription_mask_t)(PA_SUBSCRIPTION_MASK_SINK |
                                                          PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                          PA_SUBSCRIPTION_MASK_SERVER),
                                 on_success, nullptr));
    const char* server = pa_context_get_server(g_ctx);
    logger::info(std::string("Sound server connected: ") + (server ? server : "?"));
    return true;
}

void control_loop() {
    bool no_server_said = false;
    Clock::time_point last_report = Clock::now();
    uint64_t last_drops = g_drop_events.load(), last_under = g_underflows.load();

    for (;;) {
        // 1. statistics, at most once a minute
        if (Clock::now() - last_report >= std::chrono::seconds(60)) {
            last_report = Clock::now();
            const uint64_t d = g_drop_events.load(), u = g_underflows.load();
            if (d != last_drops || u != last_under)
                logger::info("Audio path last minute: " + std::to_string(d - last_drops) + "x dropped, " +
                             std::to_string(u - last_under) + "x buffer underrun");
            last_drops = d;
            last_under = u;
        }

        // 2. wait for work
        {
            std::unique_lock<std::mutex> lock(g_mtx);
            bool timed_out = false;
            if (!g_dirty) {
                const Clock::time_point until = Clock::now() + std::chrono::seconds(2);
                timed_out = !g_cv.wait_until(lock, until, [] { return g_dirty || g_quit; });
            }
            if (g_quit) break;
            if (timed_out && !g_dirty && g_ctx && !g_ctx_lost.load() &&
                g_status.state != State::other_instance)
                continue;
        }

        // 3. let a burst of events settle
        {
            struct timespec ts = {0, 60 * 1000 * 1000};
            while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
            }
        }

        // 4. take the wishes
        bool active, takeover;
        std::string output;
        int mute;
        {
            std::lock_guard<std::mutex> lock(g_mtx);
            g_dirty = false;
            active = g_want_active;
            takeover = g_takeover;
            output = g_want_output;
            mute = g_want_mute;
            g_want_mute = -1;
        }

        // 5.-9. the server part of the pass
        pa_threaded_mainloop_lock(g_ml);
        g_stalled = false;
        if (g_ctx_lost.load()) {
            disconnect_locked();
            g_module = kNone;  // the module went with the connection
        }
        if (!g_ctx) {
            if (connect_locked()) {
                std::string hint;
                {
                    std::lock_guard<std::mutex> lock(g_mtx);
                    hint = g_restore_hint;
                }
                if (g_follow.empty() && !reserved(hint)) g_follow = hint;
                no_server_said = false;
            } else {
                if (g_ctx) disconnect_locked();
                pa_threaded_mainloop_unlock(g_ml);
                if (!no_server_said) logger::warn("No sound server reachable");
                no_server_said = true;
                {
                    std::lock_guard<std::mutex> lock(g_mtx);
                    g_status.state = State::no_server;
                    g_status.processing = false;
                    g_dirty = true;
                }
                continue;
            }
        }
        reconcile(active, output, takeover, mute);
        log_audio_hardware();
        const bool retry = g_stalled;
        pa_threaded_mainloop_unlock(g_ml);
        if (retry) mark_dirty();  // try again: the server may be back
    }

    // Exit path: give everything back.
    pa_threaded_mainloop_lock(g_ml);
    g_stalled = false;
    if (g_ctx && !g_ctx_lost.load()) {
        Snapshot snap = query();
        bool takeover;
        {
            std::lock_guard<std::mutex> lock(g_mtx);
            takeover = g_takeover;
        }
        if (!g_stalled) teardown(snap, g_follow, takeover);
    }
    disconnect_locked();
    pa_threaded_mainloop_unlock(g_ml);
    if (g_dropped.load() || g_underflows.load())
        logger::info("Audio path total: dropped " + std::to_string(g_dropped.load()) + " bytes in " +
                     std::to_string(g_drop_events.load()) + " chunks, buffer underruns " +
                     std::to_string(g_underflows.load()) + "x");
}

}  // namespace

// ---- the producer side of tap and peaks -------------------------------------

void detail::push_tap(const float* frames, size_t count) {
    float ml = 0, mr = 0;
    {
        std::lock_guard<std::mutex> lock(g_tap_mtx);
        for (size_t i = 0; i < count; ++i) {
            const float l = frames[2 * i], r = frames[2 * i + 1];
            g_tap_l[g_tap_pos] = l;
            g_tap_r[g_tap_pos] = r;
            g_tap_pos = (g_tap_pos + 1) % kTapSize;
            ml = std::max(ml, std::fabs(l));
            mr = std::max(mr, std::fabs(r));
        }
        ++g_tap_serial;
    }
    if (ml > g_peak_l.load()) g_peak_l.exchange(ml);
    if (mr > g_peak_r.load()) g_peak_r.exchange(mr);
}

// ---- public calls -------------------------------------------------------------

bool start(bool takeover) {
    if (g_ml) return false;  // once per process
    g_takeover = takeover;
    g_ml = pa_threaded_mainloop_new();
    if (!g_ml) return false;
    pa_threaded_mainloop_set_name(g_ml, "Tsly-audio");
    if (pa_threaded_mainloop_start(g_ml) < 0) {
        pa_threaded_mainloop_free(g_ml);
        g_ml = nullptr;
        return false;
    }
    pa_threaded_mainloop_lock(g_ml);
    g_proc.set_format(48000, 2);
    pa_threaded_mainloop_unlock(g_ml);
    g_thread = std::thread(control_loop);
    return true;
}

void stop() {
    if (!g_ml) return;
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        g_quit = true;
    }
    g_cv.notify_all();
    if (g_thread.joinable()) g_thread.join();
    pa_threaded_mainloop_stop(g_ml);
    pa_threaded_mainloop_free(g_ml);
    g_ml = nullptr;
}

void set_active(bool on) {
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        if (on == g_want_active) return;
        g_want_active = on;
    }
    mark_dirty();
}

void set_output(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        if (name == g_want_output) return;
        g_want_output = name;
    }
    mark_dirty();
}

void set_mute(bool on) {
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        g_status.muted = on;
        g_want_mute = on ? 1 : 0;
    }
    mark_dirty();
}

void set_restore_hint(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_restore_hint = name;
}

void set_curve(const eq::Curve& c) {
    {
        std::lock_guard<std::mutex> lock(g_curve_mtx);
        g_curve = c;
    }
    g_curve_version.fetch_add(1);
}

std::vector<Device> devices() {
    std::lock_guard<std::mutex> lock(g_mtx);
    return g_devices;
}

Status status() {
    std::lock_guard<std::mutex> lock(g_mtx);
    return g_status;
}

bool tap(float* left, float* right, int n, float* rate, uint64_t* serial) {
    std::lock_guard<std::mutex> lock(g_tap_mtx);
    if (serial) *serial = g_tap_serial;
    if (rate) *rate = 48000.0f;
    if (g_tap_serial == 0) return false;
    const int k = n < 0 ? 0 : (n > kTapSize ? kTapSize : n);
    int idx = (g_tap_pos - k + kTapSize) % kTapSize;
    for (int i = 0; i < k; ++i) {
        if (left) left[i] = g_tap_l[idx];
        if (right) right[i] = g_tap_r[idx];
        idx = (idx + 1) % kTapSize;
    }
    return true;
}

void take_peaks(float* left, float* right) {
    const float l = g_peak_l.exchange(0.0f);
    const float r = g_peak_r.exchange(0.0f);
    if (left) *left = l;
    if (right) *right = r;
}

void setup_devices() {}
bool has_system_filter() { return false; }
void remove_system_filter() {}

}  // namespace audio
