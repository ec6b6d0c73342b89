// The switches that drive a running copy over the session bus. A desktop
// shortcut binds to them ("Tessaly --toggle"), so they do nothing but talk:
// no guard, no settings, no log; a few short calls to a copy that answers
// from its frame loop.
#include <gio/gio.h>

#include <cstring>
#include <string>

#include "app/cli.h"
#include "app/con.h"
#include "app/remote.h"
#include "store/preset_import.h"

namespace app {
namespace {

constexpr int kCallMs = 3000;     // a copy answers within one pass
constexpr int kImportMs = 15000;  // reading and fitting up to 1 MiB
constexpr int kStartingPolls = 40;  // 2 s for a starting copy to take its name

// Owns one reference to the connection and drops it on every return path, also when connecting
// failed and conn stayed null. Pass it by reference: a copy would release the same reference
// twice.
struct Bus {
    GDBusConnection* conn = nullptr;
    ~Bus() {
        if (conn) g_object_unref(conn);
    }
};

// A call to the running copy's object; null with *error set on failure.
GVariant* call(Bus& bus, const char* iface, const char* method, GVariant* args, const char* reply_type,
               int timeout_ms, GError** error) {
    // The call takes over a floating args, so callers hand in a fresh g_variant_new and never free
    // it. A reply of another type than reply_type counts as a failure, which is why callers can
    // unpack without checking; null accepts any reply. NO_AUTO_START keeps the bus from launching
    // a copy just to answer. The returned variant belongs to the caller.
    return g_dbus_connection_call_sync(bus.conn, remote::kBusName, remote::kObjectPath, iface, method, args,
                                       reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, error);
}

GVariant* get(Bus& bus, const char* prop, GError** error) {
    GVariant* r = call(bus, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", remote::kInterface, prop), "(v)", kCallMs, error);
    if (!r) return nullptr;
    GVariant* v = nullptr;
    // The reply is a tuple around a variant. Unpacking "v" yields a reference of its own, so the
    // tuple can go while the caller keeps the inner value and must unref it.
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
}

// Set has no result worth reading, so any reply at all means success. On failure the error still
// carries the copy's D-Bus error name, which failed() turns into a console line.
bool set(Bus& bus, const char* prop, GVariant* value, GError** error) {
    GVariant* r = call(bus, "org.freedesktop.DBus.Properties", "Set",
                       g_variant_new("(ssv)", remote::kInterface, prop, value), nullptr, kCallMs, error);
    if (r) g_variant_unref(r);
    return r != nullptr;
}

// A failed call and a value that is no string both come back as "", the same as a property that is
// really empty. Use get() with an error where the difference matters.
std::string get_string(Bus& bus, const char* prop) {
    GVariant* v = get(bus, prop, nullptr);
    if (!v) return std::string();
    std::string s = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
    g_variant_unref(v);
    return s;
}

// The shown name of a value of Presets ("preset_rock" -> "Rock"), fit for
// the console.
std::string preset_label(Bus& bus, const std::string& value) {
    // Starting from the value itself leaves something to show when the list can't be fetched or
    // has no such entry.
    std::string label = value;
    if (GVariant* list = get(bus, "Presets", nullptr)) {
        GVariantIter it;
        const char *v = nullptr, *l = nullptr;
        g_variant_iter_init(&it, list);
        // "&s" lends pointers into the list instead of copying, so nothing is freed per entry, and
        // label must have its copy before the list is released.
        while (g_variant_iter_next(&it, "(&s&s)", &v, &l))
            if (value == v) label = l;
        g_variant_unref(list);
    }
    return con::printable(label);
}

// "Description (name)" of a device from Devices, or the name alone, fit for
// the console.
std::string device_label(Bus& bus, const std::string& name) {
    std::string label = name;
    if (GVariant* list = get(bus, "Devices", nullptr)) {
        GVariantIter it;
        const char *n = nullptr, *d = nullptr, *p = nullptr;
        g_variant_iter_init(&it, list);
        // A description equal to the name is skipped, so "Speaker" doesn't become "Speaker
        // (Speaker)"; a name "out1" described as "USB Headset" gives "USB Headset (out1)".
        while (g_variant_iter_next(&it, "(&s&s&s)", &n, &d, &p))
            if (name == n && name != d) label = std::string(d) + " (" + name + ")";
        g_variant_unref(list);
    }
    return con::printable(label);
}

// The copy's refusal or the bus's failure as a console line; exit code 1.
int failed(GError* e, const std::string& what) {
    // The remote name has to be read before the strip below, because for errors GLib doesn't know
    // it is parsed out of the very message prefix that the strip removes. It is null for local
    // failures such as a timeout.
    gchar* remote_name = g_dbus_error_get_remote_error(e);
    const std::string kind = remote_name ? remote_name : "";
    g_free(remote_name);
    g_dbus_error_strip_remote_error(e);
    // Copied because the error is freed next. This function takes the error over, so callers must
    // not touch it after the call.
    const std::string detail = e->message;
    g_error_free(e);
    const std::string prefix = "org.tessaly.Tessaly1.Error.";
    // "org.tessaly.Tessaly1.Error.Full" leaves "Full". An error from the bus itself has another
    // prefix and leaves "", which ends in the last branch as no answer; a kind with no line of its
    // own prints the copy's message as a refusal.
    const std::string k = kind.rfind(prefix, 0) == 0 ? kind.substr(prefix.size()) : std::string();
    if (k == "UnknownPreset") con::eprint("Keine Voreinstellung namens " + con::quoted(what) + ".\n");
    else if (k == "UnknownOutput")
        con::eprint("Kein Ausgabegeraet namens " + con::quoted(what) + " (Tessaly --devices listet sie auf).\n");
    else if (k == "FileUnusable")
        con::eprint("Datei nicht verwendbar: " + con::quoted(what) + " (" + con::printable(detail) + ")\n");
    else if (k == "Full")
        con::eprint("Schon 100 eigene Voreinstellungen — erst eine loeschen, dann erneut uebernehmen.\n");
    else if (k == "NoWindow") con::eprint("Tessaly laeuft ohne Fenster (--headless).\n");
    else if (!k.empty()) con::eprint("Tessaly hat abgelehnt: " + con::printable(detail) + "\n");
    else con::eprint("Tessaly antwortet nicht: " + con::printable(detail) + "\n");
    return 1;
}

// A name from the command line, checked before it goes out: D-Bus carries
// only valid UTF-8.
bool usable_text(const std::string& text, const char* what) {
    if (!g_utf8_validate(text.data(), (gssize)text.size(), nullptr)) {
        con::eprint(std::string(what) + " ist kein gueltiges UTF-8.\n");
        return false;
    }
    // The limit counts bytes, not characters: an umlaut takes two, so 128 of them just fit and 129
    // are refused here without a call.
    if (text.size() > remote::kMaxName) {
        con::eprint(std::string(what) + " ist zu lang (" + std::to_string(text.size()) + " Bytes, hoechstens " +
                    std::to_string(remote::kMaxName) + ").\n");
        return false;
    }
    return true;
}

// The file is read twice: here for the notes and fitted values on the console, and by the running
// copy, whose Import makes the actual change. Returns the exit code, with the message already
// printed.
int do_import(Bus& bus, const std::string& file) {
    if (!g_utf8_validate(file.data(), (gssize)file.size(), nullptr) || file.size() > remote::kMaxPath) {
        con::eprint("Der Dateiname laesst sich nicht weitergeben (kein UTF-8 oder zu lang): nichts uebernommen.\n");
        return 1;
    }
    // The running copy has another working folder.
    gchar* abs = g_canonicalize_filename(file.c_str(), nullptr);
    const std::string path = abs;
    g_free(abs);
    // Read here too: the notes and the values print as a local import does.
    const settings::Import imp = settings::read_correction(path);
    // Stopping here means the running copy is never called, so its presets stay as they were.
    if (!print_import_problems(imp, file)) return 1;
    // Looked up before Import is called, since afterwards the list would hold the new preset too
    // and every import would look like a replacement.
    bool exists = false;
    if (GVariant* list = get(bus, "Presets", nullptr)) {
        GVariantIter it;
        const char *v = nullptr, *l = nullptr;
        g_variant_iter_init(&it, list);
        while (g_variant_iter_next(&it, "(&s&s)", &v, &l)) exists = exists || imp.name == v;
        g_variant_unref(list);
    }
    GError* e = nullptr;
    GVariant* r = call(bus, remote::kInterface, "Import", g_variant_new("(s)", path.c_str()), "(sd)", kImportMs, &e);
    if (!r) return failed(e, file);
    const char* name = nullptr;
    double rms = 0;
    g_variant_get(r, "(&sd)", &name, &rms);
    // The printed values come from the local fit, but the deviation is the one the running copy
    // reported for what it took over.
    eq::Fit fit = imp.fit;
    fit.rms_db = rms;
    print_imported(name, fit, exists);
    // name points into the reply, so the reply is released only after printing.
    g_variant_unref(r);
    return 0;
}

// Only the first read reports an error and ends the command. The later ones fall back to defaults,
// so a property that fails shows as "keine", "-" or "nein" instead of hiding the rest.
int do_status(Bus& bus) {
    GError* e = nullptr;
    GVariant* v = get(bus, "Active", &e);
    if (!v) return failed(e, "");
    const bool active = g_variant_get_boolean(v);
    g_variant_unref(v);
    bool processing = false;
    if ((v = get(bus, "Processing", nullptr))) {
        processing = g_variant_get_boolean(v);
        g_variant_unref(v);
    }
    const std::string preset = get_string(bus, "Preset");
    const std::string output = get_string(bus, "Output");
    const std::string target = get_string(bus, "Target");
    const std::string road = get_string(bus, "Road");
    std::string out = target.empty() ? std::string("keine") : device_label(bus, target);
    // With Output "a" and Target "b" the line shows b and adds that a is chosen but missing; with
    // no target it starts with "keine". Only equal names count as a chosen device in use.
    if (output.empty()) out += ", folgt dem Standardgeraet";
    else if (output != target) out += " (gewaehlt ist " + con::printable(output) + ", fehlt)";
    else out += ", gewaehlt";
    con::printf("Equalizer:       %s\n"
                "Voreinstellung:  %s\n"
                "Ausgabe:         %s\n"
                "Weg:             %s\n"
                "Verarbeitung:    %s\n",
                active ? "an" : "aus", preset.empty() ? "keine" : preset_label(bus, preset).c_str(), out.c_str(),
                road.empty() ? "-" : con::printable(road).c_str(), processing ? "ja" : "nein");
    return 0;
}

}  // namespace

// Works in three steps: connect, wait for the name to be owned, then carry out the switches in the
// order import, preset, output, on/off, status. The first failure ends it, and changes already
// made stay. Returns -1 when the caller should go on itself, 0 when done, 1 on failure, and 3 when
// --status finds no copy.
int drive_running_copy(const Args& args) {
    const std::string import = arg_value(args, "--import");
    const std::string preset = arg_value(args, "--preset");
    const std::string output = arg_value(args, "--output");
    const bool on = has(args, "--on"), off = has(args, "--off"), toggle = has(args, "--toggle");
    const bool status = has(args, "--status");
    if (import.empty() && preset.empty() && output.empty() && !on && !off && !toggle && !status) return -1;

    Bus bus;
    const std::string address = remote::session_address();
    // Opens a private connection rather than GLib's shared one. The message bus flag makes GLib
    // send the Hello that a bus demands before other calls. A failure only leaves conn null, which
    // is sorted out below.
    if (!address.empty())
        bus.conn = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    auto owned = [&bus] {
        // Must be a gboolean: "(b)" writes a whole int through the pointer, which would overrun a
        // bool. The question goes to the bus daemon, so it gets an answer even while the copy is
        // busy.
        gboolean yes = FALSE;
        GVariant* r = g_dbus_connection_call_sync(bus.conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", remote::kBusName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
        if (r) {
            g_variant_get(r, "(b)", &yes);
            g_variant_unref(r);
        }
        return yes != FALSE;
    };
    bool answers = bus.conn && owned();
    // A copy that has only just started asks for its name a moment later.
    for (int i = 0; bus.conn && !answers && i < kStartingPolls && copy_running(); ++i) {
        // 40 rounds of 50 ms make the 2 s; time spent in the calls comes on top. The loop ends
        // early once the copy is gone.
        g_usleep(50 * 1000);
        answers = owned();
    }
    if (!answers) {
        if (!copy_running()) {
            if (!status) return -1;  // start as usual
            con::print("Tessaly laeuft nicht.\n");
            return 3;
        }
        if (!import.empty() && !status) return -1;  // the local import explains itself
        con::eprint(bus.conn ? "Tessaly laeuft, meldet sich aber nicht auf dem Sitzungsbus (D-Bus) — "
                               "nichts geaendert.\n"
                             : "Tessaly laeuft, aber ohne Sitzungsbus (D-Bus) laesst es sich nicht "
                               "fernsteuern — nichts geaendert.\n");
        return 1;
    }

    // Shared by the calls below. GLib wants it null on entry, which holds because a call that sets
    // it leads straight to a return through failed().
    GError* e = nullptr;
    if (!import.empty() && do_import(bus, import) != 0) return 1;
    if (!preset.empty()) {
        if (!usable_text(preset, "Der Name der Voreinstellung")) return 1;
        if (!set(bus, "Preset", g_variant_new_string(preset.c_str()), &e)) return failed(e, preset);
        // Read back instead of echoing the argument, because the copy also takes short forms:
        // "rock" is labelled through the id it selected.
        con::print("Voreinstellung \"" + preset_label(bus, get_string(bus, "Preset")) + "\" gewaehlt.\n");
    }
    if (!output.empty()) {
        // An empty --output counts as not given, so the word "follow" stands in for the empty name
        // that means the system's default.
        const std::string name = output == "follow" ? std::string() : output;
        if (!usable_text(name, "Der Geraetename")) return 1;
        if (!set(bus, "Output", g_variant_new_string(name.c_str()), &e)) return failed(e, output);
        if (name.empty()) con::print("Ausgabe folgt dem Standardgeraet.\n");
        else con::print("Ausgabe: " + device_label(bus, name) + "\n");
    }
    if (on || off || toggle) {
        GVariant* v = get(bus, "Active", &e);
        if (!v) return failed(e, "");
        const bool was = g_variant_get_boolean(v);
        g_variant_unref(v);
        // --toggle beats the other two, and --off beats --on: with both given, want is false.
        const bool want = toggle ? !was : !off;
        if (!set(bus, "Active", g_variant_new_boolean(want), &e)) return failed(e, "");
        con::print(want == was ? (want ? "Equalizer war schon eingeschaltet.\n" : "Equalizer war schon ausgeschaltet.\n")
                               : (want ? "Equalizer eingeschaltet.\n" : "Equalizer ausgeschaltet.\n"));
    }
    // Comes last so that it shows the state after the changes made by the same command line.
    if (status) return do_status(bus);
    return 0;
}

}  // namespace app
