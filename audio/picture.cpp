// What the server shows: the picture a pass starts from, and the hardware
// description kept for crash reports. Control thread, main loop's lock held.
#include <pulse/pulseaudio.h>

#include <unistd.h>

#include "audio/state.h"
#include "crash/crash_handler.h"

namespace audio::detail {
namespace {

// ---- snapshot --------------------------------------------------------------

void on_server(pa_context*, const pa_server_info* i, void* ud) {
    // PulseAudio passes null when the request failed; the snapshot's names then stay as they were,
    // empty for a fresh one.
    if (i) {
        static_cast<Snapshot*>(ud)->default_sink = i->default_sink_name ? i->default_sink_name : "";
        static_cast<Snapshot*>(ud)->server_name = i->server_name ? i->server_name : "";
    }
    // Signalled on failure too, so that a thread waiting on the main loop wakes and can look at
    // the operation again.
    pa_threaded_mainloop_signal(g_loop.ml, 0);
}

// Runs once per sink, then a last time with eol set (negative on an error) and no sink. The
// strings are copied because the server's structure is only valid during the callback.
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
    pa_threaded_mainloop_signal(g_loop.ml, 0);
}

void on_input(pa_context*, const pa_sink_input_info* i, int eol, void* ud) {
    if (i && !eol) {
        Snapshot::Input in;
        in.index = i->index;
        in.sink = i->sink;
        in.client = i->client;
        // Two separate marks, since the name alone cannot tell this process from a second
        // instance; query() combines them with the client index.
        in.ours = detail::prop(i->proplist, PA_PROP_APPLICATION_NAME) == kAppName;
        in.own_process = detail::prop(i->proplist, PA_PROP_APPLICATION_PROCESS_ID) == std::to_string(getpid());
        static_cast<Snapshot*>(ud)->inputs.push_back(in);
    }
    pa_threaded_mainloop_signal(g_loop.ml, 0);
}

// A recording stream under our application name that belongs to another client than this
// connection marks a second instance.
void on_output(pa_context* c, const pa_source_output_info* i, int eol, void* ud) {
    if (i && !eol && i->client != pa_context_get_index(c) &&
        detail::prop(i->proplist, PA_PROP_APPLICATION_NAME) == kAppName)
        static_cast<Snapshot*>(ud)->other_instance_seen = true;
    pa_threaded_mainloop_signal(g_loop.ml, 0);
}

// ---- hardware description ---------------------------------------------------

struct HwLines {
    // The default names are kept beside the finished lines because the sink and source callbacks
    // compare against them.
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
    pa_threaded_mainloop_signal(g_loop.ml, 0);
}

void on_hw_sink(pa_context*, const pa_sink_info* i, int eol, void* ud) {
    if (i && !eol) {
        HwLines* h = static_cast<HwLines*>(ud);
        const std::string name = i->name ? i->name : "";
        const char* port = i->active_port ? i->active_port->description : nullptr;
        // An unnamed sink must not count as the default: without the empty check it would match a
        // default that is unknown and therefore empty too.
        h->outputs.push_back(detail::output_line(name, !name.empty() && name == h->default_sink,
                                                 i->description, spec_text(i->sample_spec), port,
                                                 detail::hw_details(i->proplist)));
    }
    pa_threaded_mainloop_signal(g_loop.ml, 0);
}

void on_hw_source(pa_context*, const pa_source_info* i, int eol, void* ud) {
    // Every sink also has a monitor source; only sources that monitor no sink are listed as
    // inputs.
    if (i && !eol && i->monitor_of_sink == PA_INVALID_INDEX) {
        HwLines* h = static_cast<HwLines*>(ud);
        const std::string name = i->name ? i->name : "";
        h->inputs.push_back(detail::input_line(name, !name.empty() && name == h->default_source,
                                               i->description, spec_text(i->sample_spec),
                                               detail::hw_details(i->proplist)));
    }
    pa_threaded_mainloop_signal(g_loop.ml, 0);
}

}  // namespace

Snapshot query() {
    Snapshot s;
    wait_op(pa_context_get_server_info(g_loop.ctx, on_server, &s));
    wait_op(pa_context_get_sink_info_list(g_loop.ctx, on_sink, &s));
    wait_op(pa_context_get_sink_input_info_list(g_loop.ctx, on_input, &s));
    wait_op(pa_context_get_source_output_info_list(g_loop.ctx, on_output, &s));
    const uint32_t own = pa_context_get_index(g_loop.ctx);
    // With our own client index 5, a stream under our name from client 7 counts as another
    // instance only if its process id differs from ours; a second connection of this process does
    // not.
    for (const Snapshot::Input& in : s.inputs)
        if (in.ours && in.client != own && !in.own_process) s.other_instance_seen = true;
    // While the server's reported default may be behind, fresh_default() has the say. If both
    // agree, the flag is cleared; if they differ, the fresh name replaces the reported one and the
    // flag stays for the next pass. An empty answer changes nothing.
    if (g_loop.view_lags && !g_loop.stalled) {
        const std::string now = fresh_default();
        if (now == s.default_sink)
            g_loop.view_lags = false;  // caught up
        else if (!now.empty())
            s.default_sink = now;
    }
    return s;
}

void log_audio_hardware() {
    HwLines h;
    // The server has to be asked first: the two list callbacks mark the default device by the
    // names this one stores.
    wait_op(pa_context_get_server_info(g_loop.ctx, on_hw_server, &h));
    wait_op(pa_context_get_sink_info_list(g_loop.ctx, on_hw_sink, &h));
    wait_op(pa_context_get_source_info_list(g_loop.ctx, on_hw_source, &h));
    if (g_loop.stalled) return;  // incomplete: keep the last description
    // The record's order is fixed: server, outputs, then inputs.
    std::vector<std::string> lines = h.server;
    lines.insert(lines.end(), h.outputs.begin(), h.outputs.end());
    lines.insert(lines.end(), h.inputs.begin(), h.inputs.end());
    crash_handler::record_audio(lines);
}

}  // namespace audio::detail
