// The audio engine's shared state and its public calls: the wishes, the
// copies of status and devices, the curve hand-over, the tap and the peaks,
// and starting and stopping the threads. The work is in control.cpp (the
// connection and the control thread's passes), decide.cpp (the takeover's
// rules: what a pass does), sink.cpp (carrying that out), picture.cpp (what
// the server shows) and stream.cpp (the sound path); audio/state.h has the
// locks.
#include <pulse/pulseaudio.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "audio/audio.h"
#include "audio/native.h"
#include "audio/state.h"
#include "crash/crash_handler.h"
#include "store/logger.h"

namespace audio {

namespace detail {

Control g_ctl;
CurveSlot g_eq;
Tap g_tap;
Stats g_stats;
std::atomic<bool> g_spectrum_wanted{true};
Loop g_loop;

}  // namespace detail

using namespace detail;

namespace {

std::thread g_thread;
std::thread g_rt_thread;  // asks for real-time scheduling, once
bool g_rt_requested = false;  // control thread only

void on_first_run(pa_mainloop_api* api, pa_defer_event* e, void*) {
    crash_handler::protect_thread();
    g_loop.thread_self = pthread_self();
    g_loop.thread_tid = gettid();
    api->defer_free(e);
    pa_threaded_mainloop_signal(g_loop.ml, 0);
}

void ask_realtime(pthread_t thread, pid_t tid, bool in_graph) {
    int prio = 0;
    std::string why;
    if (detail::make_realtime(thread, tid, in_graph, &prio, &why))
        logger::info("Sound path runs with real-time priority " + std::to_string(prio));
    else
        logger::warn("No real-time scheduling for the sound path (" + why + ") - it runs at normal priority");
}

}  // namespace

// ---- locks -------------------------------------------------------------------

detail::PiMutex::PiMutex() {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setprotocol(&a, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&m_, &a);
    pthread_mutexattr_destroy(&a);
}

detail::PiMutex::~PiMutex() { pthread_mutex_destroy(&m_); }

detail::Wakeup::Wakeup() {
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(&c_, &a);
    pthread_condattr_destroy(&a);
}

detail::Wakeup::~Wakeup() { pthread_cond_destroy(&c_); }

void detail::Wakeup::wait_once(PiMutex& m, Clock::time_point until) {
    // steady_clock is CLOCK_MONOTONIC on Linux.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
    struct timespec ts;
    ts.tv_sec = (time_t)(ns / 1000000000);
    ts.tv_nsec = (long)(ns % 1000000000);
    pthread_cond_timedwait(&c_, m.native(), &ts);
}

// ---- the sound path's shared pieces ------------------------------------------

uint32_t detail::bytes_of_ms(uint32_t ms) {
    return (uint32_t)pa_usec_to_bytes((pa_usec_t)ms * 1000, &kStreamFormat.spec);
}

bool detail::own_sink() { return g_loop.module != kNone || native::sink_open(); }

void detail::request_realtime(pthread_t thread, pid_t tid, bool in_graph) {
    if (g_rt_requested) return;
    g_rt_requested = true;
    // On a thread of its own: a slow system bus must not delay the pass.
    g_rt_thread = std::thread(ask_realtime, thread, tid, in_graph);
}

void detail::equalise(eq::Processor& proc, uint32_t& applied, float* x, size_t frames, bool watched) {
    const uint32_t v = g_eq.version.load();
    if (v != applied) {
        Hold lock(g_eq.mtx);
        proc.set_curve(g_eq.curve);
        applied = v;
    }
    proc.process(x, (int)frames);
    if (watched) push_tap(x, frames);
}

// ---- the producer side of tap and peaks -------------------------------------

void detail::push_tap(const float* frames, size_t count) {
    float ml = 0, mr = 0;
    {
        Hold lock(g_tap.mtx);
        for (size_t i = 0; i < count; ++i) {
            const float l = frames[2 * i], r = frames[2 * i + 1];
            g_tap.l[g_tap.pos] = l;
            g_tap.r[g_tap.pos] = r;
            g_tap.pos = (g_tap.pos + 1) % kTapSize;
            ml = std::max(ml, std::fabs(l));
            mr = std::max(mr, std::fabs(r));
        }
        ++g_tap.serial;
    }
    if (ml > g_tap.peak_l.load()) g_tap.peak_l.exchange(ml);
    if (mr > g_tap.peak_r.load()) g_tap.peak_r.exchange(mr);
}

// ---- public calls -------------------------------------------------------------

bool start(bool takeover) {
    if (g_loop.ml) return false;  // once per process
    g_ctl.takeover = takeover;
    g_loop.ml = pa_threaded_mainloop_new();
    if (!g_loop.ml) return false;
    pa_threaded_mainloop_set_name(g_loop.ml, "Tsly-audio");
    if (pa_threaded_mainloop_start(g_loop.ml) < 0) {
        pa_threaded_mainloop_free(g_loop.ml);
        g_loop.ml = nullptr;
        return false;
    }
    pa_threaded_mainloop_lock(g_loop.ml);
    g_loop.proc.set_format((float)kStreamFormat.rate(), (int)kStreamFormat.channels());
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(g_loop.ml);
    api->defer_new(api, on_first_run, nullptr);
    while (g_loop.thread_tid == 0) pa_threaded_mainloop_wait(g_loop.ml);
    pa_threaded_mainloop_unlock(g_loop.ml);
    // Real-time scheduling for the thread that carries the sound: this one
    // at once where the graph's road is out of the question (the queue is
    // filled from the first chunk on), else once the first pass knows the
    // road (request_realtime).
    if (!native::may_take_graph()) request_realtime(g_loop.thread_self, g_loop.thread_tid);
    g_thread = std::thread(run_control_loop);
    return true;
}

void stop() {
    if (!g_loop.ml) return;
    {
        Hold lock(g_ctl.mtx);
        g_ctl.quit = true;
    }
    g_ctl.cv.notify_all();
    if (g_thread.joinable()) g_thread.join();
    if (g_rt_thread.joinable()) g_rt_thread.join();  // it names the sound path's thread
    native::shutdown();
    pa_threaded_mainloop_stop(g_loop.ml);
    pa_threaded_mainloop_free(g_loop.ml);
    g_loop.ml = nullptr;
}

void set_active(bool on) {
    {
        Hold lock(g_ctl.mtx);
        if (on == g_ctl.want_active) return;
        g_ctl.want_active = on;
    }
    mark_dirty();
}

void set_output(const std::string& name) {
    {
        Hold lock(g_ctl.mtx);
        if (name == g_ctl.want_output) return;
        g_ctl.want_output = name;
    }
    mark_dirty();
}

void set_mute(bool on) {
    {
        Hold lock(g_ctl.mtx);
        g_ctl.status.muted = on;
        g_ctl.want_mute = on ? 1 : 0;
    }
    mark_dirty();
}

void set_spectrum_wanted(bool on) {
    if (g_spectrum_wanted.exchange(on) != on) mark_dirty();  // bypass opens or closes its recording
}

void set_restore_hint(const std::string& name) {
    Hold lock(g_ctl.mtx);
    g_ctl.restore_hint = name;
}

void set_curve(const eq::Curve& c) {
    {
        Hold lock(g_eq.mtx);
        g_eq.curve = c;
    }
    g_eq.version.fetch_add(1);
}

std::vector<Device> devices() {
    Hold lock(g_ctl.mtx);
    return g_ctl.devices;
}

Status status() {
    Hold lock(g_ctl.mtx);
    return g_ctl.status;
}

PathCounters path_counters() {
    PathCounters c;
    c.drops = detail::g_stats.drop_events.load();
    c.underruns = detail::g_stats.underflows.load();
    c.late_cycles = detail::g_stats.late_cycles.load();
    return c;
}

bool tap(float* left, float* right, int n, float* rate, uint64_t* serial) {
    Hold lock(g_tap.mtx);
    if (serial) *serial = g_tap.serial;
    if (rate) *rate = (float)kStreamFormat.rate();
    if (g_tap.serial == 0) return false;
    const int k = n < 0 ? 0 : (n > kTapSize ? kTapSize : n);
    int idx = (g_tap.pos - k + kTapSize) % kTapSize;
    for (int i = 0; i < k; ++i) {
        if (left) left[i] = g_tap.l[idx];
        if (right) right[i] = g_tap.r[idx];
        idx = (idx + 1) % kTapSize;
    }
    return true;
}

uint64_t take_queue_low_us() {
    const uint64_t low = detail::g_stats.queue_low_us.exchange(UINT64_MAX);
    return low == UINT64_MAX ? 0 : low;
}

void take_peaks(float* left, float* right) {
    const float l = g_tap.peak_l.exchange(0.0f);
    const float r = g_tap.peak_r.exchange(0.0f);
    if (left) *left = l;
    if (right) *right = r;
}

}  // namespace audio
