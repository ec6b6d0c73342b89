// Measuring inside PipeWire's graph with native streams: the clicks' delay
// timed by the graph's own clock, the device's monitor watched through a
// SIGKILL, and a filter-chain equaliser to compare the engine with.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench/audio/audio_bench.h"
#include "dsp/eq.h"

namespace audio_bench {
namespace {

// The streams below all negotiate this rate as stereo float, so a frame is 8 bytes and frame k
// lies k * 1e9 / kRate ns into its buffer. Process callbacks stamp what they play or hear with the
// graph cycle's time and append it to vectors in their owner. The two measuring functions sleep
// while that happens, destroy the streams so that no callback is left running, and only then read
// the vectors without a lock.
constexpr uint32_t kRate = 48000;
constexpr float kThreshold = 0.3f;  // a click; the player's tone stays below

// A thread loop, a context and a core, for as long as it lives.
struct Graph {
    // Built in order loop, context, core; a failed step leaves the later pointers null, so the
    // core alone tells whether everything worked.
    pw_thread_loop* loop = nullptr;
    pw_context* ctx = nullptr;
    pw_core* core = nullptr;
    Graph() {
        pw_init(nullptr, nullptr);
        loop = pw_thread_loop_new("bench-graph", nullptr);
        if (!loop) return;
        ctx = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
        if (!ctx || pw_thread_loop_start(loop) < 0) return;
        // The loop's thread already runs here, so calls on the core and its streams need the
        // loop's lock.
        pw_thread_loop_lock(loop);
        core = pw_context_connect(ctx, nullptr, 0);
        pw_thread_loop_unlock(loop);
    }
    ~Graph() {
        // Stopping the thread first lets the rest be torn down without the lock; the loop goes
        // last because the context was made on it.
        if (loop) pw_thread_loop_stop(loop);
        if (core) pw_core_disconnect(core);
        if (ctx) pw_context_destroy(ctx);
        if (loop) pw_thread_loop_destroy(loop);
    }
    bool ok() const { return core != nullptr; }
};

// The returned pod lies in the builder's buffer, so it is valid only as long as that buffer.
const spa_pod* stereo_float(spa_pod_builder* b) {
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32_LE;
    info.rate = kRate;
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    return spa_format_audio_raw_build(b, SPA_PARAM_EnumFormat, &info);
}

// A stream with a process callback on its owner; neither asks for a quantum.
struct Stream {
    pw_stream* s = nullptr;
    // PipeWire keeps pointers to the hook and the events table, so a Stream must stay at its
    // address until destroy().
    spa_hook hook{};
    pw_stream_events events{};
    // Takes ownership of props. The data pointer is the struct holding this Stream, through which
    // the callback finds s again.
    bool connect(Graph& g, pw_direction dir, pw_properties* props, void (*process)(void*), void* data) {
        events.version = PW_VERSION_STREAM_EVENTS;
        events.process = process;
        pw_thread_loop_lock(g.loop);
        s = pw_stream_new(g.core, "bench", props);
        bool ok = false;
        if (s) {
            pw_stream_add_listener(s, &hook, &events, data);
            uint8_t buf[512];
            spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, sizeof buf);
            const spa_pod* params[1] = {stereo_float(&b)};
            // RT_PROCESS runs the callback on the graph's data thread, which the loop's lock does
            // not hold back; hence the owners' mutexes. AUTOCONNECT leaves the linking to the
            // session manager, guided by the properties.
            ok = pw_stream_connect(s, dir, PW_ID_ANY,
                                   (pw_stream_flags)(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                     PW_STREAM_FLAG_RT_PROCESS),
                                   params, 1) == 0;
        }
        pw_thread_loop_unlock(g.loop);
        return ok;
    }
    void destroy(Graph& g) {
        // A stream that was never made, as when an earlier connect failed, is fine here, and so is
        // a second call.
        if (!s) return;
        pw_thread_loop_lock(g.loop);
        pw_stream_destroy(s);
        pw_thread_loop_unlock(g.loop);
        s = nullptr;
    }
};

// The time is in nanoseconds on the monotonic clock, so values from different streams, and from
// clock_gettime, can be subtracted.
int64_t cycle_ns(pw_stream* s) {
    pw_time t{};
    pw_stream_get_time_n(s, &t, sizeof t);
    return t.now;
}

// ---- clicks ----------------------------------------------------------------------

struct Clicks {
    Stream out, in;
    std::mutex mtx;
    std::vector<int64_t> sent, seen;  // ns, the graph's clock
    uint64_t frames = 0;              // written so far
    uint64_t period = kRate * 2 / 5;  // 400 ms
    uint64_t next = kRate;            // the first click after a second
    // Whether the last sample heard was above the threshold; kept between buffers so that a click
    // cut by a buffer's edge counts once.
    bool loud = false;
};

// The click stream's cycle: a click at the start of a buffer now and then,
// silence otherwise; the cycle's time says when the buffer starts.
void on_click_out(void* d) {
    Clicks* c = static_cast<Clicks*>(d);
    pw_buffer* b = pw_stream_dequeue_buffer(c->out.s);
    if (!b) return;
    spa_data& o = b->buffer->datas[0];
    // A dequeued buffer must go back to the stream even when there is nothing to write into.
    if (!o.data) {
        pw_stream_queue_buffer(c->out.s, b);
        return;
    }
    uint64_t n = o.maxsize / 8;
    // Zero means the graph made no request; the buffer's full capacity is used then.
    if (b->requested) n = std::min<uint64_t>(n, b->requested);
    float* x = static_cast<float*>(o.data);
    // Buffers are reused, so old samples have to be cleared.
    memset(x, 0, n * 8);
    if (c->frames >= c->next) {
        for (int i = 0; i < 24 && i < (int)n; ++i) x[2 * i] = x[2 * i + 1] = 0.8f;  // 0.5 ms
        // Counted from where the click really started, not from where it was due. With 1024-frame
        // buffers the first click starts at frame 48128, the next is due at 67328 and starts at
        // 67584, about 405 ms later.
        c->next = c->frames + c->period;
        std::lock_guard<std::mutex> lock(c->mtx);
        c->sent.push_back(cycle_ns(c->out.s));
    }
    c->frames += n;
    o.chunk->offset = 0;
    o.chunk->stride = 8;
    o.chunk->size = (uint32_t)(n * 8);
    pw_stream_queue_buffer(c->out.s, b);
}

// The monitor's cycle: a click's onset is the cycle's time plus its offset.
void on_click_in(void* d) {
    Clicks* c = static_cast<Clicks*>(d);
    pw_buffer* b = pw_stream_dequeue_buffer(c->in.s);
    if (!b) return;
    const spa_data& i = b->buffer->datas[0];
    if (i.data && i.chunk) {
        const float* x = static_cast<const float*>(SPA_PTROFF(i.data, i.chunk->offset, void));
        const uint32_t n = i.chunk->size / 8;
        const int64_t t = cycle_ns(c->in.s);
        for (uint32_t k = 0; k < n; ++k) {
            // The left channel is enough, as both carry the same click.
            const bool now = std::fabs(x[2 * k]) > kThreshold;
            if (now && !c->loud) {
                std::lock_guard<std::mutex> lock(c->mtx);
                // Frame 480 adds 10,000,000 ns. The product needs 64 bits: from k = 5 on it would
                // no longer fit in 32.
                c->seen.push_back(t + (int64_t)k * 1000000000 / kRate);
            }
            c->loud = now;
        }
    }
    pw_stream_queue_buffer(c->in.s, b);
}

// Capturing a sink means recording its monitor; without reconnecting, the stream cannot drift to
// another device and measure that one. The stream made with the result owns it.
pw_properties* monitor_props(const std::string& device, const char* name) {
    return pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_NODE_NAME, name,
                             PW_KEY_TARGET_OBJECT, device.c_str(), PW_KEY_STREAM_CAPTURE_SINK, "true",
                             PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
}

// ---- the filter-chain ---------------------------------------------------------------

std::string filter_chain_conf(const std::string& sink, const std::string& device, const eq::Curve& c,
                              bool realtime) {
    std::string nodes, links;
    // One peaking filter per band, each fed by the one before it: band 0 gets no link, so there is
    // one link fewer than nodes.
    for (int i = 0; i < eq::kBands; ++i) {
        char n[256];
        snprintf(n, sizeof n,
                 "{ type = builtin name = eq%d label = bq_peaking control = { \"Freq\" = %g \"Q\" = 1.41 "
                 "\"Gain\" = %g } }\n",
                 i, eq::kFreq[i], c.band[i]);
        nodes += n;
        if (i) links += "{ output = \"eq" + std::to_string(i - 1) + ":Out\" input = \"eq" + std::to_string(i) +
                        ":In\" }\n";
    }
    return "context.properties = { log.level = 0 }\n"
           "context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert\n"
           "                     support.* = support/libspa-support }\n"
           "context.modules = [\n"
           "  { name = libpipewire-module-protocol-native }\n" +
           std::string(realtime ? "  { name = libpipewire-module-rt flags = [ ifexists nofail ] }\n" : "") +
           "  { name = libpipewire-module-client-node }\n"
           "  { name = libpipewire-module-adapter }\n"
           "  { name = libpipewire-module-filter-chain\n"
           "    args = {\n"
           "      node.description = \"Bench filter-chain equaliser\"\n"
           "      audio.channels = 2\n"
           "      audio.position = [ FL FR ]\n"
           "      filter.graph = {\n"
           "        nodes = [\n" +
           nodes + "        ]\n        links = [\n" + links +
           "        ]\n"
           "      }\n"
           "      capture.props = { node.name = \"" + sink + "\" media.class = Audio/Sink }\n"
           "      playback.props = { node.name = \"" + sink + ".out\" target.object = \"" + device +
           "\" node.dont-reconnect = true }\n"
           "    }\n"
           "  }\n"
           "]\n";
}

}  // namespace

bool graph_click_latency_ms(const std::string& device, int clicks, double* median_ms, double* spread) {
    Graph g;
    if (!g.ok()) return false;
    Clicks c;
    // The monitor is connected first, so it is listening before any click; if that fails, the
    // output is not tried.
    const bool ok =
        c.in.connect(g, PW_DIRECTION_INPUT, monitor_props(device, "bench-clicks-in"), on_click_in, &c) &&
        c.out.connect(g, PW_DIRECTION_OUTPUT,
                      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                        PW_KEY_NODE_NAME, "bench-clicks-out", nullptr),
                      on_click_out, &c);
    // One second of lead-in and one period more than the clicks asked for: 10 clicks wait 5.4 s.
    if (ok) usleep((useconds_t)(1000000 + (clicks + 1) * 400000));
    c.out.destroy(g);
    c.in.destroy(g);
    if (!ok) return false;
    // Each click with the first onset after it.
    std::vector<double> d;
    // Both lists are in time order, so j only moves forward.
    size_t j = 0;
    for (int64_t s : c.sent) {
        while (j < c.seen.size() && c.seen[j] < s) ++j;
        // The 300 ms window is shorter than the 400 ms between clicks, so a lost click is dropped
        // instead of being paired with the next one's onset.
        if (j < c.seen.size() && c.seen[j] < s + 300000000) d.push_back((double)(c.seen[j] - s) / 1e6);
    }
    // With no pair found, the results are left unwritten.
    if (d.empty()) return false;
    // Sorted, the ends give the spread and the middle the median; of four delays the third is
    // taken.
    std::sort(d.begin(), d.end());
    if (spread) *spread = d.back() - d.front();
    *median_ms = d[d.size() / 2];
    return true;
}

// ---- the device's monitor through a kill --------------------------------------------

namespace {

struct Watch {
    Stream in;
    std::mutex mtx;
    std::vector<std::pair<int64_t, float>> cycles;  // time, peak of each millisecond
};

void on_watch(void* d) {
    Watch* w = static_cast<Watch*>(d);
    pw_buffer* b = pw_stream_dequeue_buffer(w->in.s);
    if (!b) return;
    const spa_data& i = b->buffer->datas[0];
    if (i.data && i.chunk) {
        // Per millisecond: a gap shorter than a cycle shows too.
        const float* x = static_cast<const float*>(SPA_PTROFF(i.data, i.chunk->offset, void));
        const uint32_t frames = i.chunk->size / 8, step = kRate / 1000;
        const int64_t t = cycle_ns(w->in.s);
        std::lock_guard<std::mutex> lock(w->mtx);
        // A rest shorter than a millisecond is skipped: 1024 frames give 21 entries and leave 16
        // frames. The next buffer's first entry then follows 1.33 ms after the last, well under
        // the 3 ms that count as a hole.
        for (uint32_t at = 0; at + step <= frames; at += step) {
            float p = 0;
            for (uint32_t k = at; k < at + step; ++k) p = std::max(p, std::fabs(x[2 * k]));
            w->cycles.push_back({t + (int64_t)at * 1000000000 / kRate, p});
        }
    }
    pw_stream_queue_buffer(w->in.s, b);
}

}  // namespace

// Milliseconds from the kill, not from the start of the gap, until sound returns. The victim must
// be a child of this process, since it is reaped here.
double sound_back_after_kill_ms(const std::string& device, pid_t victim) {
    Graph g;
    if (!g.ok()) return NAN;
    Watch w;
    if (!w.in.connect(g, PW_DIRECTION_INPUT, monitor_props(device, "bench-watch"), on_watch, &w)) return NAN;
    usleep(500000);
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Same clock as the cycles' times, read just before the signal so that the kill's own cost is
    // included.
    const int64_t killed = (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
    kill(victim, SIGKILL);
    waitpid(victim, nullptr, 0);
    // Sound that takes longer than this to return gives NAN.
    usleep(1500000);
    w.in.destroy(g);
    // The first silent millisecond after the kill, then the first one with
    // sound again; none silent within 300 ms: no gap at all. Cycles that
    // never reached the monitor (a graph held up by the dead node) are
    // silence too: a hole in the times.
    bool gap = false;
    // Negative until an entry has been seen, so the first one cannot look like a hole.
    int64_t prev = -1;
    for (const auto& [t, p] : w.cycles) {
        const bool hole = prev >= 0 && t > killed && t - prev > 3000000;
        // Updated before entries from before the kill are skipped, so a hole that spans the kill
        // is measured from its true start.
        prev = t;
        if (t < killed) continue;
        if (!gap && (p < 0.01f || hole) && t < killed + 300000000) gap = true;
        // The entry that ends a hole can itself be loud: with entries up to 5 ms after the kill
        // and the next, at 47 ms, peaking at 0.1, the result is 47.0. Sound must exceed 0.05,
        // above the 0.01 for silence, so faint residue does not count as back.
        if (gap && p > 0.05f) return (double)(t - killed) / 1e6;
    }
    return gap ? NAN : 0.0;
}

// ---- the filter-chain equaliser ------------------------------------------------------------

FilterChain::FilterChain(const std::string& device, const eq::Curve& c, bool realtime) {
    char dir[] = "/tmp/tsly-bench-fc.XXXXXX";
    if (!mkdtemp(dir)) return;
    conf = std::string(dir) + "/filter-chain.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // child reads it.
    std::ofstream(conf) << filter_chain_conf(kSink, device, c, realtime);
    pid = fork();
    if (pid == 0) {
        execlp("pipewire", "pipewire", "-c", conf.c_str(), (char*)nullptr);
        // Reached only if exec failed; _exit keeps the child from running the parent's exit
        // handlers or flushing its copied stdio buffers.
        _exit(127);
    }
    // Says only that the fork worked; the sink appears later, once the child has loaded its
    // modules.
    ok = pid > 0;
}

FilterChain::~FilterChain() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        // Waits for the child to end before its configuration is removed.
        waitpid(pid, nullptr, 0);
    }
    // An empty path means no directory was made. The file goes first, as rmdir only removes an
    // empty directory.
    if (!conf.empty()) {
        unlink(conf.c_str());
        rmdir(conf.substr(0, conf.rfind('/')).c_str());
    }
}

}  // namespace audio_bench
