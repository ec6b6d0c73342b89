// The running copy, beside its window or without one: each output device's
// own curve, and what remote requests change.
//
// The record's curve and preset always belong to the device the sound goes
// to now. When that device changes (a pick, the followed default, a device
// gone or back), the one left keeps what it had and the new one's last curve
// glides in; a device never seen keeps the current curve. The entry of the
// current device is kept in step with every edit, so whatever changes the
// curve (sliders, presets, imports, reset, remote) changes only its curve.
#include <glib-unix.h>
#include <glib.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "app/cli.h"
#include "app/remote.h"
#include "audio/audio.h"
#include "store/logger.h"
#include "store/preset_import.h"
#include "store/settings.h"
#include "ui/i18n.h"
#include "ui/ui.h"
#include "window/window.h"

namespace app {
namespace {

constexpr uint64_t kTickMs = 50;        // device following and published state
constexpr uint64_t kSaveDelayMs = 1200;  // as the interface's delayed save

// What differs between a run with a window and one without.
struct Face {
    void (*glide_to)(const eq::Curve&);
    eq::Curve (*settled)();
    void (*changed)();
    bool (*show)();
};

struct Copy {
    Settings* s = nullptr;
    Face face{};
    std::string device;  // the device whose curve the record holds
    bool adopt = false;  // the first device takes the record's curve
    uint64_t next_tick = 0;
    bool remote = false;  // the service runs
};
Copy g_copy;

// Headless: the glide and the delayed save the interface does otherwise.
struct Headless {
    bool gliding = false;
    eq::Curve from, to;
    uint64_t start = 0;
    uint64_t save_at = 0;  // 0: nothing pending
};
Headless g_headless;

uint64_t now_ms() { return uint64_t(g_get_monotonic_time() / 1000); }

bool same_curve(const eq::Curve& a, const eq::Curve& b) { return memcmp(&a, &b, sizeof a) == 0; }

// ---- presets -----------------------------------------------------------------

// The Preset property's form of a record id: the built-in id or the user
// preset's name; "" for none.
std::string shown_preset(const std::string& id) {
    if (id.rfind("b:", 0) == 0 || id.rfind("u:", 0) == 0) return id.substr(2);
    return std::string();
}

// The record's id for a name asked for, and its curve: "b:<id>" and
// "u:<name>" as they are, a built-in id ("preset_rock") or its short form
// ("rock"), else a user preset's name. "" when nothing matches.
std::string find_preset(const Settings& s, const std::string& name, eq::Curve* curve) {
    auto user = [&](const std::string& n) {
        for (const UserPreset& p : s.user_presets)
            if (p.name == n) {
                *curve = p.curve;
                return "u:" + n;
            }
        return std::string();
    };
    auto builtin = [&](const std::string& id) {
        const int i = eq::find_preset(id.c_str());
        if (i < 0) return std::string();
        *curve = eq::preset_curve(i);
        return "b:" + id;
    };
    if (name.rfind("b:", 0) == 0) return builtin(name.substr(2));
    if (name.rfind("u:", 0) == 0) return user(name.substr(2));
    std::string id = builtin(name);
    if (id.empty()) id = builtin("preset_" + name);
    if (id.empty()) id = user(name);
    return id;
}

// ---- device curves ---------------------------------------------------------------

void follow_device(const audio::Status& st) {
    Settings& s = *g_copy.s;
    if (st.state != audio::State::connected || st.output.empty()) return;
    if (st.output != g_copy.device) {
        const std::string from = g_copy.device;
        g_copy.device = st.output;
        const bool adopt = g_copy.adopt;  // only ever the first device
        g_copy.adopt = false;
        if (!s.per_device) return;
        const eq::Curve now = g_copy.face.settled();
        if (!from.empty()) settings::remember_device(s, from, now, s.preset);
        if (const DeviceCurve* d = adopt ? nullptr : settings::find_device(s, st.output)) {
            const eq::Curve to = d->curve;
            s.preset = d->preset;
            settings::remember_device(s, st.output, to, s.preset);
            logger::info("Output " + st.output + " - its own curve");
            if (!same_curve(to, now)) g_copy.face.glide_to(to);
        } else {
            settings::remember_device(s, st.output, now, s.preset);
        }
        g_copy.face.changed();
        return;
    }
    if (!s.per_device) return;
    // Keep the current device's entry in step with edits.
    const eq::Curve now = g_copy.face.settled();
    const DeviceCurve* d = settings::find_device(s, g_copy.device);
    if (!d || !same_curve(d->curve, now) || d->preset != s.preset)
        settings::remember_device(s, g_copy.device, now, s.preset);
}

// The preset each device will use: its own while device curves are on and
// it has been seen, else the current one.
std::string device_preset(const Settings& s, const std::string& device) {
    if (s.per_device && device != g_copy.device)
        if (const DeviceCurve* d = settings::find_device(s, device)) return shown_preset(d->preset);
    return shown_preset(s.preset);
}

remote::State snapshot(const audio::Status& st) {
    const Settings& s = *g_copy.s;
    remote::State r;
    r.active = s.active;
    r.preset = shown_preset(s.preset);
    int count = 0;
    const eq::Preset* p = eq::presets(&count);
    for (int i = 0; i < count; ++i) r.presets.emplace_back(p[i].id, i18n::T(p[i].id));
    for (const UserPreset& u : s.user_presets) r.presets.emplace_back(u.name, u.name);
    r.curve = s.curve;  // as it sounds, also while it glides
    r.output = s.output;
    for (const audio::Device& d : audio::devices())
        r.devices.push_back({d.name, d.description, device_preset(s, d.name)});
    r.target = st.output;
    r.processing = st.processing;
    r.road = st.road;
    return r;
}

// ---- remote requests (main thread) ----------------------------------------------

remote::Reply fail(const char* kind, const std::string& message) {
    remote::Reply r;
    r.error = kind;
    r.message = message;
    return r;
}

remote::Reply handle(const remote::Request& req) {
    Settings& s = *g_copy.s;
    remote::Reply ok;
    using Kind = remote::Request::Kind;
    switch (req.kind) {
    case Kind::active:
        if (s.active != req.on) logger::info(req.on ? "Remote: equaliser on" : "Remote: equaliser off");
        s.active = req.on;
        audio::set_active(s.active);
        g_copy.face.changed();
        break;
    case Kind::preset: {
        eq::Curve curve;
        const std::string id = find_preset(s, req.text, &curve);
        if (id.empty()) return fail("UnknownPreset", "No preset named \"" + req.text + "\"");
        s.preset = id;
        g_copy.face.glide_to(curve);
        g_copy.face.changed();
        logger::info("Remote: preset " + id);
        break;
    }
    case Kind::output: {
        bool known = req.text.empty();
        for (const audio::Device& d : audio::devices()) known = known || d.name == req.text;
        if (!known) return fail("UnknownOutput", "No output device named \"" + req.text + "\"");
        s.output = req.text;
        audio::set_output(s.output);
        g_copy.face.changed();
        logger::info("Remote: output " + (s.output.empty() ? std::string("follows the system") : s.output));
        break;
    }
    case Kind::show:
        if (!g_copy.face.show()) return fail("NoWindow", "Running without a window (--headless)");
        break;
    case Kind::import: {
        const settings::Import imp = settings::read_correction(req.text);
        if (imp.status != settings::ImportStatus::ok)
            return fail("FileUnusable", "The file is not usable: " +
                                             settings::import_problem(imp, "\"" + req.text + "\"", false,
                                                                      g_strerror(imp.error)));
        const settings::AddResult added = settings::store_user_preset(s, imp.name, imp.fit.curve);
        if (added == settings::AddResult::full) return fail("Full", "Already 100 user presets - delete one first");
        if (added == settings::AddResult::unnamed) return fail("FileUnusable", "The file's name leaves no preset name");
        g_copy.face.glide_to(imp.fit.curve);
        g_copy.face.changed();
        char rms[32];
        snprintf(rms, sizeof rms, "%.2f", imp.fit.rms_db);
        ok.name = s.preset.substr(2);  // as stored
        logger::info("Remote: imported preset \"" + ok.name + "\" (RMS " + rms + " dB)");
        ok.rms = imp.fit.rms_db;
        break;
    }
    }
    // Published before the reply goes out: a caller that reads a property
    // right after its own Set must see the new value, not the last pass's.
    remote::publish(snapshot(audio::status()));
    g_copy.next_tick = 0;  // and the rest of the pass at once
    return ok;
}

// Once per pass: requests, device changes and the published state.
void tick() {
    if (!g_copy.s) return;
    if (g_copy.remote) remote::pump();
    const uint64_t now = now_ms();
    if (now < g_copy.next_tick) return;
    g_copy.next_tick = now + kTickMs;
    const audio::Status st = audio::status();
    follow_device(st);
    if (g_copy.remote) remote::publish(snapshot(st));
}

void begin(Settings* s, const StartState& st, const Face& face, void (*wake)()) {
    g_copy.s = s;
    g_copy.face = face;
    g_copy.adopt = st.preset_chosen;
    g_copy.remote = remote::start(handle, wake);
}

// ---- headless ---------------------------------------------------------------------

void headless_glide_to(const eq::Curve& c) {
    g_headless.gliding = true;
    g_headless.from = g_copy.s->curve;
    g_headless.to = c;
    g_headless.start = now_ms();
}

eq::Curve headless_settled() { return g_headless.gliding ? g_headless.to : g_copy.s->curve; }
void headless_changed() { g_headless.save_at = now_ms() + kSaveDelayMs; }
bool headless_show() { return false; }

void headless_step() {
    const uint64_t now = now_ms();
    if (g_headless.gliding) {
        const float e = float(now - g_headless.start);
        g_headless.gliding = eq::glide_at(g_headless.from, g_headless.to, e, &g_copy.s->curve);
        audio::set_curve(g_copy.s->curve);
        if (!g_headless.gliding) headless_changed();
    }
    if (g_headless.save_at != 0 && g_headless.save_at <= now) {
        g_headless.save_at = 0;
        settings::save(*g_copy.s);
    }
}

int g_headless_signal = 0;  // the signal that ended the run

gboolean on_end_signal(gpointer sig) {
    g_headless_signal = GPOINTER_TO_INT(sig);
    return G_SOURCE_CONTINUE;
}

gboolean on_usr1(gpointer) {
    logger::info("Another copy asked to show the window; there is none in a headless run");
    return G_SOURCE_CONTINUE;
}

// ---- with a window ----------------------------------------------------------------

bool window_show() {
    platform::raise_window();
    return true;
}

}  // namespace

void copy_with_window(Settings* s, const StartState& st) {
    begin(s, st, Face{ui::glide_to, ui::settled_curve, ui::changed, window_show}, platform::wake);
    platform::set_pass_hook(tick);
}

// Without a window: the default GLib main context, woken by the signals,
// the service's requests, a timer while the curve glides and a slow one for
// the engine's state; it never spins.
int copy_headless(Settings* s, const StartState& st, const sigset_t& signals, const std::string& wanted) {
    begin(s, st, Face{headless_glide_to, headless_settled, headless_changed, headless_show},
          [] { g_main_context_wakeup(nullptr); });
    logger::info("Running without a window; SIGTERM or SIGINT ends the run");
    const guint term = g_unix_signal_add(SIGTERM, on_end_signal, GINT_TO_POINTER(SIGTERM));
    const guint intr = g_unix_signal_add(SIGINT, on_end_signal, GINT_TO_POINTER(SIGINT));
    const guint usr1 = g_unix_signal_add(SIGUSR1, on_usr1, nullptr);
    // Blocked since start-up so that no thread takes them; from here on
    // GLib's handlers do, on this thread only.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    bool told = false;
    while (g_headless_signal == 0) {
        GSource* timer = g_timeout_source_new(g_headless.gliding ? 16 : 250);
        g_source_set_callback(timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(timer, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        headless_step();
        tick();
        // Nothing on screen shows that the chosen output is missing, so the
        // log says so, once each time it goes missing.
        const audio::Status st = audio::status();
        if (st.state == audio::State::connected) {
            if (st.output_missing && !told && !wanted.empty())
                logger::warn("Output " + wanted + " not found - playing on " +
                             (st.output.empty() ? std::string("no device") : st.output));
            told = st.output_missing;
        }
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    g_source_remove(term);
    g_source_remove(intr);
    g_source_remove(usr1);
    logger::info(std::string("Received ") + (g_headless_signal == SIGTERM ? "SIGTERM" : "SIGINT") +
                 ", shutting down");
    if (g_headless.gliding) g_copy.s->curve = g_headless.to;
    return 0;
}

void copy_end() {
    platform::set_pass_hook(nullptr);
    if (g_copy.s) follow_device(audio::status());  // the last edits, into the device's entry
    remote::stop();
    g_copy.s = nullptr;
}

}  // namespace app
