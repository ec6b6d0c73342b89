// The device list and the hardware description lines.
#include <pulse/proplist.h>

#include <cstring>

#include "audio/detail.h"

namespace audio::detail {
namespace {

// device_list() leaves these names out, and decide() neither follows one nor accepts it as the
// chosen output.
const char* const kReserved[] = {kSinkName, "velora", kSibling};

struct HwKey {
    const char* key;
    const char* fallback;  // read when `key` is empty
    const char* label;
};
// The order here is the order of the parts in the text hw_details() builds.
const HwKey kHwKeys[] = {
    {"device.api", nullptr, "api"},
    {"device.bus", nullptr, "bus"},
    {"device.vendor.name", nullptr, "vendor"},
    {"device.product.name", nullptr, "product"},
    {"alsa.card_name", nullptr, "card"},
    {"device.profile.description", nullptr, "profile"},
    {"api.bluez5.codec", "bluetooth.codec", "codec"},
};

// Appending a null char pointer to a std::string is undefined, so server texts pass through here
// first; empty ones become "?" too.
const char* or_q(const char* s) { return (s && *s) ? s : "?"; }

}  // namespace

bool reserved(const std::string& name) {
    // Compares the whole name, case included: "marrowfx" matches, "marrowfx.monitor" does not.
    for (const char* r : kReserved)
        if (name == r) return true;
    return false;
}

// The pointer leads into s.sinks, so it holds only while that snapshot lives and its list is
// unchanged.
const Snapshot::Sink* find_sink(const Snapshot& s, const std::string& name) {
    for (const Snapshot::Sink& k : s.sinks)
        if (k.name == name) return &k;
    return nullptr;
}

std::vector<Device> device_list(const std::vector<Snapshot::Sink>& sinks) {
    std::vector<Device> out;
    out.reserve(sinks.size());
    for (const Snapshot::Sink& k : sinks) {
        if (reserved(k.name)) continue;
        out.push_back(Device{k.name, k.description.empty() ? k.name : k.description});
    }
    return out;
}

std::string prop(const pa_proplist* p, const char* key) {
    if (!p || !key) return std::string();
    // The returned text belongs to the property list, hence the copy: the result outlives the
    // list.
    const char* v = pa_proplist_gets(p, key);
    return v ? std::string(v) : std::string();
}

std::string hw_details(const pa_proplist* p) {
    std::string out;
    for (const HwKey& k : kHwKeys) {
        std::string v = prop(p, k.key);
        // prop() gives "" for a missing key and for an empty value alike, so either one leads to
        // the fallback.
        if (v.empty() && k.fallback) v = prop(p, k.fallback);
        if (v.empty()) continue;
        // Each part brings its own separator, so callers append the result directly: "port x" and
        // ", api alsa" give "port x, api alsa".
        out += ", ";
        out += k.label;
        out += ' ';
        out += v;
    }
    return out;
}

std::string server_line(const char* name, const char* version,
                        const std::string& spec, const std::string& libpulse) {
    return std::string("Sound server: ") + or_q(name) + " " + or_q(version) + ", " + spec +
           ", libpulse " + libpulse;
}

std::string output_line(const std::string& name, bool is_default,
                        const char* description, const std::string& spec,
                        const char* port, const std::string& details) {
    std::string s = "Output " + name;
    if (is_default) s += " [default]";
    s += ": ";
    s += or_q(description);
    s += ", ";
    s += spec;
    // A missing port is left out altogether, where a missing description shows as "?".
    if (port && *port) {
        s += ", port ";
        s += port;
    }
    s += details;
    return s;
}

std::string input_line(const std::string& name, bool is_default,
                       const char* description, const std::string& spec,
                       const std::string& details) {
    std::string s = "Input " + name;
    if (is_default) s += " [default]";
    s += ": ";
    s += or_q(description);
    s += ", ";
    s += spec;
    s += details;
    return s;
}

}  // namespace audio::detail
