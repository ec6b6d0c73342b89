// The sound path: the record stream on the virtual sink's monitor (or, in
// bypass, on the real device's), the equaliser on every chunk in the record
// callback, and the playback stream to the real device. Everything here runs
// with the main loop's lock held: the callbacks on the server's event thread
// "Tsly-audio", the opening and closing on the control thread.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/state.h"
#include "store/logger.h"

namespace audio::detail {
namespace {

constexpr uint32_t kMaxLatencyUs = 300000;
constexpr uint32_t kLatencyCheckFrames = kStreamFormat.rate() / 20;  // 50 ms
// Kept above the device's block at the queue's shortest, the late chunks'
// dips included (check_queue): what is left over once the dips are
// measured rather than guessed.
constexpr uint64_t kQueueMarginUs = 4000;
constexpr uint64_t kMaxQueueMarginUs = 40000;
constexpr size_t kTrimStepFrames = kStreamFormat.rate() / 200;  // 5 ms

// The record fragment sets the pace of the whole road: the virtual sink
// renders in blocks of it, and each one wakes the server, this program and
// the server again for the playback. PulseAudio: 10 ms keeps the added delay
// near 17 ms. 20 ms costs about a fifth less CPU but about +21 ms: a
// low-latency player makes the sink render a few frames at a time, too few
// to be shortened (trim_chunk), so the queue stays as long as the last
// whole fragment left it; and between fragments it runs so low that now
// and then it runs dry, with nothing to lengthen it again but the
// pre-buffer. PipeWire turns the fragment into the graph's quantum for
// every client, and asks for a power of two: 1024 frames (21 ms) leaves its
// own default quantum alone, where 10 ms pulled the whole graph down to 256
// frames and cost more delay, not less.
constexpr uint32_t kRecordFragmentPulseMs = 10;
constexpr uint32_t kRecordFragmentPipeWire = 1024 * kStreamFormat.frame_bytes();
// The spectrum alone (bypass) needs no short fragment: the picture is drawn
// from the last 8192 samples, so fragments of 30–40 ms move it as smoothly,
// and the device is no longer kept at a 10 ms latency (and as many
// wake-ups) just to be looked at.
constexpr uint32_t kSpectrumFragmentPulseMs = 30;
constexpr uint32_t kSpectrumFragmentPipeWire = 2048 * kStreamFormat.frame_bytes();
// The playback stream's target length and minimum request. PulseAudio
// gives the device (target - 2 × request) / 2 of it: 10 ms, the block the
// device takes at once, which the queue must hold whenever it asks (see
// check_queue). The rest is only room: the queue is as long as what we
// write, never the target. The large request spares the server a request
// message (and us a wake-up) per block taken, which we never answer
// anyway: we write what the recording delivers. On PipeWire the target
// becomes the stream node's latency as well: twice the fragment, so that
// it asks for no smaller quantum than the recording does.
constexpr uint32_t kPlayTargetPulseMs = 160;
constexpr uint32_t kPlayRequestPulseMs = 70;
constexpr uint32_t kPlayTargetPipeWireMs = 120;
constexpr uint32_t kPlayMaxMs = 500;
constexpr uint32_t kPlayPrebufMs = 30;

void on_stream_state(pa_stream* s, void*) {
    const pa_stream_state_t st = pa_stream_get_state(s);
    if (s == g_loop.play) g_loop.play_ready = st == PA_STREAM_READY;
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) mark_dirty();
    pa_threaded_mainloop_signal(g_loop.ml, 0);
}

// An underrun says the queue was kept too short for this machine's timing:
// each one keeps 5 ms more, up to 40 ms, for the rest of the stream's life.
void on_underflow(pa_stream*, void*) {
    g_stats.underflows.fetch_add(1);
    Loop::Queue& q = g_loop.queue;
    if (q.margin_us) q.margin_us = std::min<uint64_t>(q.margin_us + 5000, kMaxQueueMarginUs);
}

// Measures the playback queue as a chunk arrives, before it is written.
// Returns whether it has fallen more than 300 ms behind.
//
// The queue also decides the delay added to all sound: what it holds the
// moment a chunk arrives, every sample waits for. It only has to hold what
// the device takes at once, and a margin for timing; but the pre-buffer
// and the moment the device first asks for data leave it 5 to 15 ms longer,
// and nothing ever drains that. So, where the server reports the queue
// exactly (PulseAudio), the shortest queue of the last half minute is
// compared once a second with what is needed, and the excess is left out
// of the coming chunks (trim_chunk).
//
// What the margin has to cover is how late a chunk may come: the server's
// threads wake late on a busy machine (5 to 9 ms when it runs without
// real-time scheduling on two shared cores), and while a chunk is late the
// device drains the queue by as much. So the queue is read at every chunk
// there, the late ones with their dips included in the shortest queue the
// trim works from: the queue settles that much longer, where this
// machine's timing needs it. The late chunks come seconds apart, so the
// trim has to remember them that long: with three seconds, it took the
// room away again between two of them, and the next one found the queue
// shorter than the device's block, now and then an underrun. And a dip
// deeper than any before, below half the margin, puts back what it lacks
// at once (extend_chunk) and holds the trim off for as long, instead of
// waiting for the underrun it announces.
bool check_queue(size_t frames) {
    Loop::Queue& q = g_loop.queue;
    q.since_check += (uint32_t)frames;
    if (!q.margin_us && q.since_check < kLatencyCheckFrames) return false;
    q.since_check = 0;
    pa_usec_t lat = 0;
    int negative = 0;
    if (pa_stream_get_latency(g_loop.play, &lat, &negative) != 0 || negative) return false;
    if (lat > kMaxLatencyUs) return true;
    // Filling the pre-buffer (at the start, after an underrun) is no dip;
    // and 0 is no reading: the client library shows a queue it cannot tell
    // yet (just started, or just flushed) as empty, and an empty one that
    // is real is an underrun, answered by the callback.
    const pa_timing_info* ti = q.margin_us ? pa_stream_get_timing_info(g_loop.play) : nullptr;
    if (!ti || !ti->playing || lat == 0) return false;
    const uint64_t need = q.device_part_us + q.margin_us;
    // The queue fills up at the start: the first readings are no dips.
    // One dip, one answer: the next only once a reading shows the queue
    // whole again.
    if (!q.filled) {
        q.filled = lat >= need;
        return false;
    }
    uint64_t low = g_stats.queue_low_us.load(std::memory_order_relaxed);
    while (lat < low && !g_stats.queue_low_us.compare_exchange_weak(low, lat, std::memory_order_relaxed)) {
    }
    if (q.dipped) {
        q.dipped = lat < need;
        return false;
    }
    const uint32_t add = queue_shortfall_frames(lat, q.device_part_us + q.margin_us / 2, need);
    if (add) {
        q.dipped = true;
        q.trim_frames = 0;
        q.extend_frames = std::max(q.extend_frames, add);
        q.min_us = UINT64_MAX;
        q.second_frames = 0;
        for (uint64_t& m : q.past_min_us) m = 0;
        return false;
    }
    if (q.trim_frames || q.extend_frames) return false;
    q.min_us = std::min<uint64_t>(q.min_us, lat);
    q.second_frames += (uint32_t)frames;
    if (q.second_frames < kStreamFormat.rate()) return false;
    q.second_frames = 0;
    std::copy_backward(q.past_min_us, q.past_min_us + Loop::Queue::kSeconds - 1,
                       q.past_min_us + Loop::Queue::kSeconds);
    q.past_min_us[0] = q.min_us;
    q.min_us = UINT64_MAX;
    // The seconds not measured yet do not count: the start-up excess goes
    // after the first second.
    const uint64_t shortest = *std::min_element(q.past_min_us, q.past_min_us + Loop::Queue::kSeconds);
    q.trim_frames = queue_excess_frames(shortest, need);
    return false;
}

// Leaves up to 5 ms of the pending trim out of a chunk; returns the frames
// left.
size_t trim_chunk(float* x, size_t frames) {
    const size_t room = frames > kSpliceFadeFrames ? frames - kSpliceFadeFrames : 0;
    const size_t skip = std::min<size_t>({g_loop.queue.trim_frames, kTrimStepFrames, room});
    const size_t kept = splice_out(x, frames, skip);
    g_loop.queue.trim_frames -= (uint32_t)(frames - kept);
    return kept;
}

// Puts the pending shortfall back into a chunk (which has room for it);
// returns the frames it holds now.
size_t extend_chunk(float* x, size_t frames) {
    const size_t room = frames > kSpliceFadeFrames ? frames - kSpliceFadeFrames : 0;
    const size_t add = std::min<size_t>(g_loop.queue.extend_frames, room);
    const size_t now = splice_in(x, frames, add);
    g_loop.queue.extend_frames -= (uint32_t)(now - frames);
    return now;
}

void drop_chunk(size_t frames) {
    g_stats.dropped.fetch_add(frames * kStreamFormat.frame_bytes());
    g_stats.drop_events.fetch_add(1);
    // And what is queued: otherwise the delay stays at the limit for good
    // once it got there (after a stall, or a switch to a device that takes
    // a moment to start), a chunk dropped every now and then. So: one gap,
    // then the normal delay again.
    if (pa_operation* op = pa_stream_flush(g_loop.play, nullptr, nullptr)) pa_operation_unref(op);
}

// Equalises `frames` frames in place and shows them in the tap.
void equalise(float* x, size_t frames, bool watched) {
    detail::equalise(g_loop.proc, g_loop.applied_version, x, frames, watched);
}

// Every call into libpulse costs a system call of its own (a check for a
// fork), so a chunk makes as few as it can: peek until nothing is left
// instead of asking the readable size, and the playback stream's readiness
// comes from its state callback.
void on_read(pa_stream* s, size_t, void*) {
    for (;;) {
        const void* data = nullptr;
        size_t n = 0;
        if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
        if (!data || s != g_loop.rec) {  // a hole, or a stream being replaced
            pa_stream_drop(s);
            continue;
        }
        const size_t frames = n / kStreamFormat.frame_bytes(), bytes = frames * kStreamFormat.frame_bytes();
        const bool watched = g_spectrum_wanted.load(std::memory_order_relaxed);
        if (!g_loop.rec_routed) {
            if (watched) detail::push_tap(static_cast<const float*>(data), frames);
            pa_stream_drop(s);
            continue;
        }
        const bool playing = g_loop.play && g_loop.play_ready;
        const bool late = playing && check_queue(frames);
        if (playing && !late && !g_loop.queue.trim_frames && !g_loop.queue.extend_frames) {
            // Straight into the playback stream's own buffer: one copy
            // instead of two.
            void* out = nullptr;
            size_t room = bytes;
            if (pa_stream_begin_write(g_loop.play, &out, &room) == 0 && out && room >= bytes) {
                memcpy(out, data, bytes);
                equalise(static_cast<float*>(out), frames, watched);
                pa_stream_write(g_loop.play, out, bytes, nullptr, 0, PA_SEEK_RELATIVE);
                pa_stream_drop(s);
                continue;
            }
            if (out) pa_stream_cancel_write(g_loop.play);
        }
        // Through the scratch buffer: a chunk larger than one block of the
        // shared pool (after a stall), one to be shortened or lengthened,
        // or one not played (no playback stream yet, or too late), which
        // is still equalised so that the spectrum and the filter history
        // go on.
        const size_t extra = playing && !late ? g_loop.queue.extend_frames : 0;
        g_loop.scratch.resize((frames + extra) * kStreamFormat.channels());
        memcpy(g_loop.scratch.data(), data, bytes);
        size_t kept = frames;
        if (extra)
            kept = extend_chunk(g_loop.scratch.data(), frames);
        else if (playing && !late)
            kept = trim_chunk(g_loop.scratch.data(), frames);
        equalise(g_loop.scratch.data(), kept, watched);
        if (late)
            drop_chunk(frames);
        else if (playing)
            pa_stream_write(g_loop.play, g_loop.scratch.data(), kept * kStreamFormat.frame_bytes(), nullptr, 0,
                            PA_SEEK_RELATIVE);
        pa_stream_drop(s);
    }
}

pa_stream* new_stream(const char* name, const char* media) {
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    pa_proplist* p = stream_props(media);
    pa_stream* s = pa_stream_new_with_proplist(g_loop.ctx, name, &kStreamFormat.spec, &map, p);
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
            pa_threaded_mainloop_wait(g_loop.ml);
        }
    }
    if (pa_stream_get_state(s) == PA_STREAM_READY) return true;
    // Still being created after 3 s, and the server does not answer a plain
    // question either: the pass ends here, and the control loop gives the
    // connection up.
    if (pa_stream_get_state(s) == PA_STREAM_CREATING && !server_answers(1000)) g_loop.stalled = true;
    mark_dirty();
    return false;
}

// Why `s` did not become ready, read before the stream is closed.
std::string why_not_ready(pa_stream* s) {
    return failure_text(pa_context_errno(g_loop.ctx), pa_stream_get_state(s) == PA_STREAM_CREATING);
}

}  // namespace

uint32_t queue_excess_frames(uint64_t min_us, uint64_t need_us) {
    if (min_us == UINT64_MAX || min_us <= need_us + 2000) return 0;
    return (uint32_t)((min_us - need_us) * kStreamFormat.rate() / 1000000);
}

uint32_t queue_shortfall_frames(uint64_t low_us, uint64_t floor_us, uint64_t need_us) {
    if (low_us >= floor_us || low_us >= need_us) return 0;
    return (uint32_t)((need_us - low_us) * kStreamFormat.rate() / 1000000);
}

size_t splice_in(float* x, size_t frames, size_t extra) {
    const size_t fade = kSpliceFadeFrames;
    constexpr size_t kCh = kStreamFormat.channels();
    if (extra == 0 || frames < extra + fade) return frames;
    const size_t at = frames - fade;
    // The last `extra` frames once more at the end, read before the fade
    // below overwrites any of them.
    memmove(x + kCh * frames, x + kCh * (frames - extra), extra * kStreamFormat.frame_bytes());
    // Backwards, so that each frame is read before it is written over.
    for (size_t i = fade; i-- > 0;) {
        const float w = 0.5f - 0.5f * std::cos((float)M_PI * ((float)i + 0.5f) / (float)fade);
        for (size_t c = 0; c < kCh; ++c) x[kCh * (at + i) + c] = x[kCh * (at + i) + c] * (1 - w) + x[kCh * (at - extra + i) + c] * w;
    }
    return frames + extra;
}

size_t splice_out(float* x, size_t frames, size_t skip) {
    const size_t fade = kSpliceFadeFrames;
    constexpr size_t kCh = kStreamFormat.channels();
    if (skip == 0 || frames < skip + fade) return frames;
    for (size_t i = 0; i < fade; ++i) {
        const float w = 0.5f - 0.5f * std::cos((float)M_PI * ((float)i + 0.5f) / (float)fade);
        for (size_t c = 0; c < kCh; ++c) x[kCh * i + c] = x[kCh * i + c] * (1 - w) + x[kCh * (i + skip) + c] * w;
    }
    memmove(x + kCh * fade, x + kCh * (fade + skip), (frames - fade - skip) * kStreamFormat.frame_bytes());
    return frames - skip;
}

pa_proplist* stream_props(const char* media) {
    pa_proplist* p = pa_proplist_new();
    pa_proplist_sets(p, PA_PROP_APPLICATION_NAME, kAppName);
    pa_proplist_sets(p, PA_PROP_APPLICATION_ID, kAppId);
    pa_proplist_sets(p, PA_PROP_APPLICATION_ICON_NAME, kIconName);
    pa_proplist_sets(p, PA_PROP_MEDIA_NAME, media);
    return p;
}

bool stream_ok(pa_stream* s) {
    if (!s) return false;
    const pa_stream_state_t st = pa_stream_get_state(s);
    return st == PA_STREAM_CREATING || st == PA_STREAM_READY;
}

namespace {

// A stream closed while the server was still creating it, seen through to
// its end: disconnected once it is ready, released once it has ended.
void on_closing_state(pa_stream* s, void*) {
    const pa_stream_state_t st = pa_stream_get_state(s);
    if (st == PA_STREAM_READY) {
        pa_stream_disconnect(s);
    } else if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_unref(s);
    }
}

}  // namespace

void close_stream(pa_stream*& s) {
    if (!s) return;
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_set_underflow_callback(s, nullptr, nullptr);
    if (pa_stream_get_state(s) == PA_STREAM_CREATING) {
        // Not yet known to the client by its channel: a disconnect now would
        // name no stream (or another one of ours), and the one the server
        // is making would be left behind on it, half-connected, for as long
        // as this connection lives. It is closed as soon as it is ready.
        pa_stream_set_state_callback(s, on_closing_state, nullptr);
        s = nullptr;
        return;
    }
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_disconnect(s);
    pa_stream_unref(s);
    s = nullptr;
}

void close_rec() {
    close_stream(g_loop.rec);
    g_loop.rec_source.clear();
}

void close_play() {
    close_stream(g_loop.play);
    g_loop.play_ready = false;
    g_loop.play_sink.clear();
}

void open_record(const std::string& source, bool routed) {
    const bool from_bypass = g_loop.rec && !g_loop.rec_routed;
    close_stream(g_loop.rec);
    g_loop.rec_source.clear();
    g_loop.rec = new_stream("record", routed ? "Equalizer" : "Spectrum");
    if (!g_loop.rec) {
        logger::warn("Cannot record from " + source + ": " + last_error());
        return;
    }
    pa_stream_set_state_callback(g_loop.rec, on_stream_state, nullptr);
    pa_stream_set_read_callback(g_loop.rec, on_read, nullptr);
    g_loop.rec_routed = routed;
    // Room for a second of stereo up front, so the sound path does not
    // allocate, even when a stall hands it a large chunk.
    g_loop.scratch.reserve(kStreamFormat.rate() * kStreamFormat.channels());
    pa_buffer_attr ba;
    ba.maxlength = (uint32_t)-1;
    ba.tlength = (uint32_t)-1;
    ba.prebuf = (uint32_t)-1;
    ba.minreq = (uint32_t)-1;
    if (routed)
        ba.fragsize = road(g_loop.pipewire).record_fragment;
    else
        ba.fragsize = g_loop.pipewire ? kSpectrumFragmentPipeWire : bytes_of_ms(kSpectrumFragmentPulseMs);
    int flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE;
    if (!routed) flags |= PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND;
    // A null sink that no client has asked for a latency renders its
    // largest block, two seconds, the moment it is loaded; the 10 ms this
    // recording asks for later change its block, not its clock. So its
    // monitor brought nothing for about two seconds after a switch on from
    // bypass, and the spectrum stood still. A sink resumed from suspension
    // starts its clock at the present, in blocks of what its clients ask
    // for by then: there, a sink just loaded is held suspended while the
    // recording connects, and resumed once it is there, before any stream
    // is moved onto it. Not at the program's start: the monitor brings
    // sound at once there anyway, and the same suspension, with the device
    // only just taken over, left the device not taking our sound for a few
    // hundred milliseconds (an overflow, then an underrun).
    const bool fresh = routed && from_bypass && g_loop.sink_fresh && source == kMonitor;
    g_loop.sink_fresh = false;
    if (fresh) wait_op(pa_context_suspend_sink_by_name(g_loop.ctx, kSinkName, 1, on_success, nullptr));
    const bool ok = pa_stream_connect_record(g_loop.rec, source.c_str(), &ba, (pa_stream_flags_t)flags) == 0 &&
                    wait_stream_ready(g_loop.rec);
    if (fresh) wait_op(pa_context_suspend_sink_by_name(g_loop.ctx, kSinkName, 0, on_success, nullptr));
    if (ok) {
        g_loop.rec_source = source;
        return;
    }
    logger::warn("Cannot record from " + source + ": " + why_not_ready(g_loop.rec));
    close_rec();
}

void open_play(const std::string& target) {
    close_stream(g_loop.play);
    g_loop.play_ready = false;
    g_loop.queue = {};
    g_loop.play_sink.clear();
    g_loop.play = new_stream("playback", "Equalizer");
    if (!g_loop.play) {
        logger::warn("Cannot play to " + target + ": " + last_error());
        return;
    }
    pa_stream_set_state_callback(g_loop.play, on_stream_state, nullptr);
    pa_buffer_attr ba;
    ba.maxlength = bytes_of_ms(kPlayMaxMs);
    const Road r = road(g_loop.pipewire);
    ba.tlength = r.play_target;
    ba.prebuf = bytes_of_ms(kPlayPrebufMs);
    ba.minreq = r.play_request;
    ba.fragsize = (uint32_t)-1;
    pa_cvolume vol;
    pa_cvolume_set(&vol, 2, PA_VOLUME_NORM);
    pa_stream_set_underflow_callback(g_loop.play, on_underflow, nullptr);
    // Adjust-latency lets the server size the device's own buffer from our
    // target length. Without it PulseAudio gives the device half the target
    // length, as much as the pre-buffer holds, and the device then drains
    // everything we have at once: about one audible underrun a second.
    const int flags = PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE |
                      PA_STREAM_ADJUST_LATENCY;
    if (pa_stream_connect_playback(g_loop.play, target.c_str(), &ba, (pa_stream_flags_t)flags, &vol,
                                   nullptr) == 0 &&
        wait_stream_ready(g_loop.play)) {
        g_loop.play_sink = target;
        // With adjust-latency PulseAudio gives the device its share of the
        // target length and leaves the rest to the stream's own buffer, so
        // the difference is what the device takes at once. PipeWire's
        // answer says nothing like it, nor does it report the queue exactly
        // enough to trim it: there the queue is left as it is.
        const pa_buffer_attr* got = pa_stream_get_buffer_attr(g_loop.play);
        if (!g_loop.pipewire && got && got->tlength < ba.tlength) {
            g_loop.queue.device_part_us = pa_bytes_to_usec(ba.tlength - got->tlength, &kStreamFormat.spec);
            g_loop.queue.margin_us = kQueueMarginUs;
        }
        return;
    }
    logger::warn("Cannot play to " + target + ": " + why_not_ready(g_loop.play));
    close_play();
}

}  // namespace audio::detail

namespace audio {

Road road(bool pipewire) {
    using namespace detail;
    Road r;
    // In the streams' own format: the mix reaches the equaliser as the
    // server's floats, not cut to 16 bits and converted there and back.
    r.sink_args = std::string("sink_name=") + kSinkName +
                  " format=float32le rate=" + std::to_string(kStreamFormat.rate()) +
                  " channels=" + std::to_string(kStreamFormat.channels()) +
                  " channel_map=front-left,front-right"
                  " sink_properties='device.description=" + kSinkDescription +
                  " monitor.channel-volumes=true device.icon_name=" + kIconName + "'";
    r.record_fragment = pipewire ? kRecordFragmentPipeWire : bytes_of_ms(kRecordFragmentPulseMs);
    r.play_target = bytes_of_ms(pipewire ? kPlayTargetPipeWireMs : kPlayTargetPulseMs);
    r.play_request = pipewire ? UINT32_MAX : bytes_of_ms(kPlayRequestPulseMs);
    return r;
}

}  // namespace audio
