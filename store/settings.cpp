#include "store/settings.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include <glib.h>

#include "store/fileio.h"
#include "store/logger.h"
#include "store/paths.h"
#include "store/seal.h"

namespace settings {
namespace {

constexpr int kMaxPresetIndex = 200;  // indexes looked at when reading
// A real settings file is a few kB; anything past this is not ours to read.
constexpr size_t kMaxFileBytes = 1 << 20;

// Numbers in the file use "." whatever the user's locale. The C library's
// conversions follow LC_NUMERIC, so writing goes through to_chars (defined as
// printf "%g" in the "C" locale) and reading through strtod_l with a private
// "C" locale.
std::string num(double v) {
    char buf[64];
    const std::to_chars_result r =
        std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

locale_t c_numeric() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return loc;
}

// Like strtod: leading blanks skipped, trailing junk ignored, no number gives 0.
double read_num(const std::string& s) {
    const locale_t loc = c_numeric();
    return loc ? strtod_l(s.c_str(), nullptr, loc) : strtod(s.c_str(), nullptr);
}

// A gain within ±eq::kMaxGain dB. "nan", "inf" and numbers beyond a double
// ("1e999") are no number and give 0, like any text without one.
float read_gain(const std::string& s) { return eq::clamp_gain(read_num(s)); }

// Truncated toward zero; saturates instead of overflowing, NaN gives 0.
int read_int(const std::string& s) {
    const double v = read_num(s);
    if (std::isnan(v)) return 0;
    if (v >= (double)INT_MAX) return INT_MAX;
    if (v <= (double)INT_MIN) return INT_MIN;
    return (int)v;
}

// A text value ends at its first line feed: anything after it would be read
// back as a line of its own and could set other keys.
std::string one_line(const std::string& s) { return s.substr(0, s.find('\n')); }

// Eleven comma-separated gains: ten bands, then the preamp.
std::string curve_text(const eq::Curve& c) {
    std::string t;
    for (int i = 0; i < eq::kBands; ++i) {
        t += num(c.band[i]);
        t += ',';
    }
    return t + num(c.preamp);
}

// The first eleven comma-separated numbers of `text`: ten bands, then the
// preamp, each clamped to ±eq::kMaxGain dB (no number: 0); those not given stay 0.
eq::Curve read_curve(const std::string& text) {
    eq::Curve c;
    size_t at = 0;
    for (int i = 0; i <= eq::kBands; ++i) {
        size_t comma = text.find(',', at);
        const bool last = comma == std::string::npos;
        if (last) comma = text.size();
        const float g = read_gain(text.substr(at, comma - at));
        if (i < eq::kBands) c.band[i] = g; else c.preamp = g;
        if (last) break;
        at = comma + 1;
    }
    return c;
}

// A preset id as the record keeps it: one line of valid UTF-8, "b:" or "u:"
// and a name no longer than a user preset's (in bytes of four-byte
// characters); anything else selects no preset.
std::string checked_preset(const std::string& id) {
    const bool shaped = (id.rfind("b:", 0) == 0 || id.rfind("u:", 0) == 0) && id.size() <= 2 + 4 * kMaxNameChars;
    if (!shaped || id.find('\n') != std::string::npos || !g_utf8_validate(id.data(), (gssize)id.size(), nullptr))
        return std::string();
    return id;
}

void put(std::string& t, const std::string& key, const std::string& value) {
    t += key;
    t += '=';
    t += value;
    t += '\n';
}

// key=value lines; nothing is trimmed and a later line wins.
using Lines = std::unordered_map<std::string, std::string>;

Lines split_lines(const std::string& text) {
    Lines kv;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const void* sep = memchr(text.data() + start, '=', end - start);
        if (sep) {
            const size_t at = (size_t)((const char*)sep - text.data());
            kv[text.substr(start, at - start)] = text.substr(at + 1, end - at - 1);
        }
        start = end + 1;
    }
    return kv;
}

const std::string* get(const Lines& kv, const std::string& key) {
    const auto it = kv.find(key);
    return it == kv.end() ? nullptr : &it->second;
}

std::string band_key(int i) { return "band" + std::to_string(i); }

void write_user_presets(const Settings& s, std::string& t) {
    put(t, "user_presets", std::to_string(s.user_presets.size()));
    for (size_t k = 0; k < s.user_presets.size(); ++k) {
        const std::string up = "up" + std::to_string(k);
        put(t, up + "_name", one_line(s.user_presets[k].name));
        put(t, up, curve_text(s.user_presets[k].curve));
    }
}

void read_user_presets(const Lines& kv, Settings& s) {
    const std::string* v = get(kv, "user_presets");
    const int count = v ? std::min(read_int(*v), kMaxPresetIndex) : 0;
    for (int k = 0; k < count; ++k) {
        const std::string up = "up" + std::to_string(k);
        const std::string* name = get(kv, up + "_name");
        if (!name) continue;
        UserPreset p;
        if ((v = get(kv, up))) p.curve = read_curve(*v);
        // A file written by an older version may hold any bytes here.
        p.name = clean_name(*name);
        if (p.name.empty()) continue;
        const bool taken = std::any_of(s.user_presets.begin(), s.user_presets.end(),
                                       [&p](const UserPreset& q) { return q.name == p.name; });
        if (taken || s.user_presets.size() >= kMaxUserPresets) continue;
        s.user_presets.push_back(p);
    }
}

void write_device_curves(const Settings& s, std::string& t) {
    put(t, "per_device", s.per_device ? "1" : "0");
    std::vector<const DeviceCurve*> kept;
    for (const DeviceCurve& d : s.device_curves)
        if (kept.size() < kMaxDevices && storable_device_name(d.name)) kept.push_back(&d);
    put(t, "devices", std::to_string(kept.size()));
    for (size_t k = 0; k < kept.size(); ++k) {
        const std::string dev = "dev" + std::to_string(k);
        put(t, dev + "_name", kept[k]->name);
        put(t, dev + "_preset", checked_preset(kept[k]->preset));
        put(t, dev, curve_text(kept[k]->curve));
    }
}

// Without the key the file predates device curves: the switch stays off, so
// nothing changes under a current user's feet.
void read_device_curves(const Lines& kv, Settings& s) {
    const std::string* v = get(kv, "per_device");
    s.per_device = v && *v == "1";
    const int count = (v = get(kv, "devices")) ? std::min(read_int(*v), 2 * (int)kMaxDevices) : 0;
    for (int k = 0; k < count && s.device_curves.size() < kMaxDevices; ++k) {
        const std::string dev = "dev" + std::to_string(k);
        const std::string* name = get(kv, dev + "_name");
        if (!name || !storable_device_name(*name) || find_device(s, *name)) continue;
        DeviceCurve d;
        d.name = *name;
        if ((v = get(kv, dev + "_preset"))) d.preset = checked_preset(*v);
        if ((v = get(kv, dev))) d.curve = read_curve(*v);
        s.device_curves.push_back(std::move(d));
    }
}

// ---- the file's keys, in the order they are written --------------------------

enum class Kind {
    bands,         // "band0" ... "band9": the curve's gains
    preamp,        // the curve's preamp
    flag,          // "1" or "0"; anything else reads as off
    text,          // up to its first line feed
    number,        // a whole number; one outside lo ... hi leaves the default
    user_presets,  // a count, then the entries' own keys
    devices,       // the switch, a count, then the entries' own keys
};

struct Key {
    const char* name;
    Kind kind;
    bool Settings::*flag = nullptr;
    std::string Settings::*text = nullptr;
    int Settings::*number = nullptr;
    int lo = INT_MIN, hi = INT_MAX;
};

constexpr Key group(Kind kind) { return {nullptr, kind}; }
constexpr Key flag_key(const char* name, bool Settings::*f) { return {name, Kind::flag, f}; }
constexpr Key text_key(const char* name, std::string Settings::*f) { return {name, Kind::text, nullptr, f}; }
constexpr Key number_key(const char* name, int Settings::*f, int lo = INT_MIN, int hi = INT_MAX) {
    return {name, Kind::number, nullptr, nullptr, f, lo, hi};
}

// Written in this order, so a record's text stays the same from build to
// build; a new key goes at the end (older builds skip keys they do not know).
const Key kKeys[] = {
    group(Kind::bands),
    text_key("preset", &Settings::preset),
    group(Kind::user_presets),
    {"preamp", Kind::preamp},
    flag_key("active", &Settings::active),
    flag_key("active_on_start", &Settings::active_on_start),
    flag_key("compact", &Settings::compact),
    flag_key("compact_on_top", &Settings::compact_on_top),
    text_key("output", &Settings::output),
    text_key("last_default", &Settings::last_default),
    number_key("channel", &Settings::channel, 0, 2),
    text_key("language", &Settings::language),
    text_key("theme", &Settings::theme),
    number_key("win_x", &Settings::win_x),
    number_key("win_y", &Settings::win_y),
    number_key("win_w", &Settings::win_w),
    number_key("win_h", &Settings::win_h),
    flag_key("collapsed", &Settings::collapsed),
    number_key("mini_x", &Settings::mini_x),
    number_key("mini_y", &Settings::mini_y),
    number_key("mini_w", &Settings::mini_w),
    number_key("mini_h", &Settings::mini_h),
    group(Kind::devices),
};

void write_key(const Key& k, const Settings& s, std::string& t) {
    switch (k.kind) {
    case Kind::bands:
        for (int i = 0; i < eq::kBands; ++i) put(t, band_key(i), num(s.curve.band[i]));
        break;
    case Kind::preamp: put(t, k.name, num(s.curve.preamp)); break;
    case Kind::flag: put(t, k.name, s.*k.flag ? "1" : "0"); break;
    case Kind::text: put(t, k.name, one_line(s.*k.text)); break;
    case Kind::number: put(t, k.name, std::to_string(s.*k.number)); break;
    case Kind::user_presets: write_user_presets(s, t); break;
    case Kind::devices: write_device_curves(s, t); break;
    }
}

void read_key(const Key& k, const Lines& kv, Settings& s) {
    const std::string* v = k.name ? get(kv, k.name) : nullptr;
    switch (k.kind) {
    case Kind::bands:
        for (int i = 0; i < eq::kBands; ++i)
            if ((v = get(kv, band_key(i)))) s.curve.band[i] = read_gain(*v);
        break;
    case Kind::preamp:
        if (v) s.curve.preamp = read_gain(*v);
        break;
    case Kind::flag:
        if (v) s.*k.flag = *v == "1";
        break;
    case Kind::text:
        if (v) s.*k.text = *v;
        break;
    case Kind::number:
        if (v) {
            const int n = read_int(*v);
            if (n >= k.lo && n <= k.hi) s.*k.number = n;
        }
        break;
    case Kind::user_presets: read_user_presets(kv, s); break;
    case Kind::devices: read_device_curves(kv, s); break;
    }
}

// Makes a rename inside `dir` durable; best effort, some file systems refuse.
void sync_dir(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

std::string file_path() { return paths::config_dir() + "/settings.dat"; }

std::string serialize(const Settings& s) {
    std::string t;
    t.reserve(640 + s.user_presets.size() * 120);
    for (const Key& k : kKeys) write_key(k, s, t);
    return t;
}

Settings deserialize(const std::string& text) {
    const Lines kv = split_lines(text);
    Settings s;
    for (const Key& k : kKeys) read_key(k, kv, s);
    // A user preset is selected by its name, which is cleaned when read.
    if (s.preset.compare(0, 2, "u:") == 0) s.preset = "u:" + clean_name(s.preset.substr(2));
    return s;
}

Settings load() {
    Settings s;
    const std::string path = file_path();
    std::string bytes;
    const fileio::Read r = fileio::read_file(path, &bytes, kMaxFileBytes);
    const int err = errno;
    if (r == fileio::Read::unopenable) return s;
    if (r == fileio::Read::not_regular) {
        // A FIFO, device or folder is nothing we wrote; leave it where it is.
        logger::warn("Settings file is not a regular file - using the defaults: " + path);
        return s;
    }
    if (r == fileio::Read::failed) {
        logger::warn("Settings not readable - using the defaults: " + path + " (" + fileio::error_text(err) + ")");
        return s;
    }
    if (r == fileio::Read::ok && bytes.empty()) return s;
    if (!seal::ready()) {
        // Without the cipher a good file would look damaged: keep it.
        logger::error("Settings cannot be opened (no cryptography available) - using the defaults");
        return s;
    }
    std::string text;
    if (r == fileio::Read::truncated || seal::decrypt(bytes, &text) != 0) {
        // Damaged, tampered with, foreign, plain text or far too large: keep it
        // for a look, start from the defaults, and let the next save write a
        // fresh file.
        const std::string aside = path + ".manipuliert";
        rename(path.c_str(), aside.c_str());
        logger::warn("Settings damaged - moved aside as " + aside);
        return s;
    }
    return deserialize(text);
}

bool save(const Settings& s) {
    const std::string dir = paths::config_dir();
    const std::string path = dir + "/settings.dat";
    const std::string tmp = path + ".tmp";
    if (!seal::ready()) {
        logger::error("Settings not writable: no cryptography available");
        return false;
    }
    const std::string sealed = seal::encrypt(serialize(s));

    // Always a new file of our own: whatever lies at the temporary name (a
    // leftover, or a link planted to make us write through it) is removed
    // first, and the exclusive create never follows a link.
    unlink(tmp.c_str());
    const int fd = fileio::open_own(tmp.c_str(), fileio::Open::fresh, 0666);
    if (fd < 0) {
        const int err = errno;
        logger::error("Settings not writable: " + tmp + " (" + fileio::open_refusal(err) + ")");
        return false;
    }
    // The new content must be on disk before the rename makes it the settings
    // file; otherwise a power cut right after a save can leave an empty or
    // partial file where the old one was.
    bool ok = fileio::write_all(fd, sealed) && fsync(fd) == 0;
    int err = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        logger::error("Settings not completely written: " + tmp + " (" + fileio::error_text(err) + ")");
        return false;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
        logger::error("Settings cannot be replaced: " + path + " (" + fileio::error_text(err) + ")");
        return false;
    }
    sync_dir(dir);
    return true;
}

void seal_selftest(bool* round_trip, bool* tamper_detected) {
    const std::string sample = std::string("Tessaly settings \x01\x02 ") + "\xC3\x84\xC3\x96\xC3\x9C";
    std::string env = seal::encrypt(sample);
    std::string out;
    const int rc = seal::decrypt(env, &out);
    if (round_trip) *round_trip = rc == 0 && out == sample;
    env.back() ^= 0x01;
    if (tamper_detected) *tamper_detected = seal::decrypt(env, nullptr) == 2;
}

std::string clean_name(const std::string& raw) {
    gchar* made = g_utf8_make_valid(raw.data(), (gssize)raw.size());
    std::string s;
    for (const gchar* p = made; *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        const GUnicodeType t = g_unichar_type(c);
        if (t == G_UNICODE_CONTROL || t == G_UNICODE_LINE_SEPARATOR || t == G_UNICODE_PARAGRAPH_SEPARATOR)
            s += ' ';
        else
            s.append(p, size_t(g_utf8_next_char(p) - p));
    }
    g_free(made);
    if (g_utf8_strlen(s.c_str(), (gssize)s.size()) > (glong)kMaxNameChars)
        s.resize(size_t(g_utf8_offset_to_pointer(s.c_str(), kMaxNameChars) - s.c_str()));
    return s;
}

AddResult store_user_preset(Settings& s, const std::string& raw_name, const eq::Curve& curve) {
    const std::string name = clean_name(raw_name);
    if (name.find_first_not_of(' ') == std::string::npos) return AddResult::unnamed;
    bool found = false;
    for (UserPreset& p : s.user_presets)
        if (p.name == name) {
            p.curve = curve;
            found = true;
        }
    if (!found) {
        if (s.user_presets.size() >= kMaxUserPresets) return AddResult::full;
        s.user_presets.push_back({name, curve});
    }
    s.preset = "u:" + name;
    return found ? AddResult::overwritten : AddResult::added;
}

bool storable_device_name(const std::string& name) {
    if (name.empty() || name.size() > kMaxDeviceName) return false;
    if (!g_utf8_validate(name.data(), (gssize)name.size(), nullptr)) return false;
    return std::none_of(name.begin(), name.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7f; });
}

const DeviceCurve* find_device(const Settings& s, const std::string& device) {
    for (const DeviceCurve& d : s.device_curves)
        if (d.name == device) return &d;
    return nullptr;
}

void remember_device(Settings& s, const std::string& device, const eq::Curve& curve, const std::string& preset) {
    if (!storable_device_name(device)) return;
    auto& list = s.device_curves;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const DeviceCurve& d) { return d.name == device; }),
               list.end());
    list.insert(list.begin(), DeviceCurve{device, curve, checked_preset(preset)});
    if (list.size() > kMaxDevices) list.resize(kMaxDevices);
}

}  // namespace settings
