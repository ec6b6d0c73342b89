// Starting other programs through GLib: g_spawn_async for the ones nobody
// waits for, GSubprocess on a private main context for the ones we wait for
// with a time limit.
#include "store/spawn.h"

#include <gio/gio.h>

#include <algorithm>

namespace spawn {
namespace {

std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return argv;
}

std::string message_of(const GError* err) { return err && err->message ? err->message : "?"; }

// One run's waiting: the output read so far and which of the three ends
// (output read, child gone, time up) have come. Lives on the caller's stack;
// the loop below does not return before every callback has run.
struct Wait {
    GMainLoop* loop = nullptr;
    GCancellable* cancel = nullptr;       // the reading
    GCancellable* cancel_wait = nullptr;  // the waiting for the child
    GInputStream* in = nullptr;  // null when nothing is captured
    size_t limit = 0;
    std::string out;
    char buf[4096];
    int pending = 0;  // asynchronous calls not yet finished
    bool read_done = true;
    bool exited = false;
    bool timed_out = false;
};

void maybe_quit(Wait* w) {
    if ((w->read_done && w->exited) || w->timed_out) g_main_loop_quit(w->loop);
}

void read_more(Wait* w);

void on_read(GObject* src, GAsyncResult* res, gpointer data) {
    auto* w = static_cast<Wait*>(data);
    --w->pending;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(src), res, nullptr);
    if (n > 0) w->out.append(w->buf, std::min(static_cast<size_t>(n), w->limit - w->out.size()));
    if (n > 0 && w->out.size() < w->limit && !w->timed_out) {
        read_more(w);
        return;
    }
    // End of output, an error, or enough of it: our end of the pipe closes,
    // so a program that goes on writing stops.
    w->read_done = true;
    g_input_stream_close(w->in, nullptr, nullptr);
    maybe_quit(w);
}

void read_more(Wait* w) {
    ++w->pending;
    const size_t room = std::min(sizeof w->buf, w->limit - w->out.size());
    g_input_stream_read_async(w->in, w->buf, room, G_PRIORITY_DEFAULT, w->cancel, on_read, w);
}

void on_exit(GObject* src, GAsyncResult* res, gpointer data) {
    auto* w = static_cast<Wait*>(data);
    --w->pending;
    if (g_subprocess_wait_finish(G_SUBPROCESS(src), res, nullptr)) w->exited = true;
    maybe_quit(w);
}

gboolean on_time_up(gpointer data) {
    auto* w = static_cast<Wait*>(data);
    w->timed_out = true;
    maybe_quit(w);
    return G_SOURCE_REMOVE;
}

}  // namespace

bool detached(const std::vector<std::string>& args, std::string* error) {
    if (args.empty()) return false;
    std::vector<std::string> copy = args;
    std::vector<char*> argv = argv_of(copy);
    GError* err = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program from an
    // intermediate child that exits at once: init inherits the program.
    const bool ok = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                                  &err);
    if (!ok && error) *error = message_of(err);
    g_clear_error(&err);
    return ok;
}

Result run(const std::vector<std::string>& args, const Options& opt) {
    Result r;
    if (args.empty()) {
        r.error = "no program";
        return r;
    }
    std::vector<std::string> copy = args;
    std::vector<char*> argv = argv_of(copy);
    const int flags = (opt.capture ? G_SUBPROCESS_FLAGS_STDOUT_PIPE : G_SUBPROCESS_FLAGS_STDOUT_SILENCE) |
                      G_SUBPROCESS_FLAGS_STDERR_SILENCE;
    GError* err = nullptr;
    GSubprocess* proc = g_subprocess_newv(argv.data(), static_cast<GSubprocessFlags>(flags), &err);
    if (!proc) {
        r.error = message_of(err);
        g_clear_error(&err);
        return r;
    }

    // A private context: whatever main loop the calling thread may have is
    // not run from here. GSubprocess reaps its child in GLib's own worker
    // thread, so a program left running at the time limit is reaped too.
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    Wait w;
    w.loop = g_main_loop_new(ctx, FALSE);
    w.cancel = g_cancellable_new();
    w.cancel_wait = g_cancellable_new();
    if (opt.capture) {
        w.in = g_subprocess_get_stdout_pipe(proc);
        w.limit = opt.capture;
        w.read_done = false;
        read_more(&w);
    }
    ++w.pending;
    g_subprocess_wait_async(proc, w.cancel_wait, on_exit, &w);
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::max(0, opt.timeout_ms)));
    g_source_set_callback(timer, on_time_up, &w, nullptr);
    g_source_attach(timer, ctx);

    g_main_loop_run(w.loop);
    g_source_destroy(timer);
    g_source_unref(timer);
    const bool late = !w.exited;
    g_cancellable_cancel(w.cancel);
    if (late && opt.kill_at_timeout) {
        // Killed and seen gone before we return: no process of ours is left.
        g_subprocess_force_exit(proc);
    } else if (late) {
        g_cancellable_cancel(w.cancel_wait);
    }
    // Every callback refers to w: let them all finish first.
    while (w.pending > 0) g_main_context_iteration(ctx, TRUE);

    r.out = std::move(w.out);
    if (late) {
        r.outcome = Outcome::timed_out;
    } else if (g_subprocess_get_if_exited(proc)) {
        r.outcome = Outcome::exited;
        r.code = g_subprocess_get_exit_status(proc);
    } else {
        r.outcome = Outcome::signalled;
        r.code = g_subprocess_get_term_sig(proc);
    }
    g_object_unref(w.cancel);
    g_object_unref(w.cancel_wait);
    g_main_loop_unref(w.loop);
    g_object_unref(proc);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    return r;
}

bool open_uri(const std::string& uri, int timeout_ms) {
    Options opt;
    opt.timeout_ms = timeout_ms;
    opt.kill_at_timeout = false;
    const Result r = run({"xdg-open", uri}, opt);
    return (r.outcome == Outcome::exited && r.code == 0) || r.outcome == Outcome::timed_out;
}

}  // namespace spawn
