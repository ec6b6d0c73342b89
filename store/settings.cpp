#include "store/settings.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
constexpr size_t kMaxNameChars = 32;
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

// A gain within -12 ... +12 dB. "nan", "inf" and numbers beyond a double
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
    auto line = [&t](const std::string& key, const std::string& value) {
        t += key;
        t += '=';
        t += value;
        t += '\n';
    };
    auto flag = [](bool b) { return std::string(b ? "1" : "0"); };

    for (int i = 0; i < eq::kBands; ++i) line("band" + std::to_string(i), num(s.curve.band[i]));
    line("preset", one_line(s.preset));
    line("user_presets", std::to_string(s.user_presets.size()));
    for (size_t k = 0; k < s.user_presets.size(); ++k) {
        const UserPreset& p = s.user_presets[k];
        const std::string up = "up" + std::to_string(k);
        line(up + "_name", one_line(p.name));
        std::string gains;
        for (int i = 0; i < eq::kBands; ++i) {
            gains += num(p.curve.band[i]);
            gains += ',';
        }
        gains += num(p.curve.preamp);
        line(up, gains);
    }
    line("preamp", num(s.curve.preamp));
    line("active", flag(s.active));
    line("active_on_start", flag(s.active_on_start));
    line("compact", flag(s.compact));
    line("compact_on_top", flag(s.compact_on_top));
    line("output", one_line(s.output));
    line("last_default", one_line(s.last_default));
    line("channel", std::to_string(s.channel));
    line("language", one_line(s.language));
    line("theme", one_line(s.theme));
    line("win_x", std::to_string(s.win_x));
    line("win_y", std::to_string(s.win_y));
    line("win_w", std::to_string(s.win_w));
    line("win_h", std::to_string(s.win_h));
    line("collapsed", flag(s.collapsed));
    line("mini_x", std::to_string(s.mini_x));
    line("mini_y", std::to_string(s.mini_y));
    line("mini_w", std::to_string(s.mini_w));
    line("mini_h", std::to_string(s.mini_h));
    return t;
}

Settings deserialize(const std::string& text) {
    // key=value lines; nothing is trimmed and a later line wins.
    std::unordered_map<std::string, std::string> kv;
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
    auto get = [&kv](const std::string& key) -> const std::string* {
        const auto it = kv.find(key);
        return it == kv.end() ? nullptr : &it->second;
    };

    Settings s;
    const std::string* v;
    for (int i = 0; i < eq::kBands; ++i) {
        if ((v = get("band" + std::to_string(i)))) s.curve.band[i] = read_gain(*v);
    }
    if ((v = get("preamp"))) s.curve.preamp = read_gain(*v);

    const struct { const char* key; bool* field; } bools[] = {
        {"active", &s.active},   {"active_on_start", &s.active_on_start},
        {"compact", &s.compact}, {"compact_on_top", &s.compact_on_top},
        {"collapsed", &s.collapsed},
    };
    for (const auto& b : bools) {
        if ((v = get(b.key))) *b.field = *v == "1";
    }

    const struct { const char* key; std::string* field; } texts[] = {
        {"preset", &s.preset},     {"output", &s.output},     {"last_default", &s.last_default},
        {"language", &s.language}, {"theme", &s.theme},
    };
    for (const auto& t : texts) {
        if ((v = get(t.key))) *t.field = *v;
    }
    // A user preset is selected by its name, which is cleaned when read.
    if (s.preset.compare(0, 2, "u:") == 0) s.preset = "u:" + clean_name(s.preset.substr(2));

    if ((v = get("channel"))) {
        const int c = read_int(*v);
        if (c >= 0 && c <= 2) s.channel = c;
    }

    const struct { const char* key; int* field; } ints[] = {
        {"win_x", &s.win_x},   {"win_y", &s.win_y},   {"win_w", &s.win_w},   {"win_h", &s.win_h},
        {"mini_x", &s.mini_x}, {"mini_y", &s.mini_y}, {"mini_w", &s.mini_w}, {"mini_h", &s.mini_h},
    };
    for (const auto& n : ints) {
        if ((v = get(n.key))) *n.field = read_int(*v);
    }

    const int count = (v = get("user_presets")) ? std::min(read_int(*v), kMaxPresetIndex) : 0;
    for (int k = 0; k < count; ++k) {
        const std::string up = "up" + std::to_string(k);
        const std::string* name = get(up + "_name");
        if (!name) continue;
        UserPreset p;
        p.name = *name;
        if (const std::string* nums = get(up)) {
            // The first eleven comma-separated numbers: ten bands, then the
            // preamp; those not given stay 0.
            size_t at = 0;
            for (int i = 0; i <= eq::kBands; ++i) {
                size_t comma = nums->find(',', at);
                const bool last = comma == std::string::npos;
                if (last) comma = nums->size();
                const float g = read_gain(nums->substr(at, comma - at));
                if (i < eq::kBands) p.curve.band[i] = g; else p.curve.preamp = g;
                if (last) break;
                at = comma + 1;
            }
        }
        // A file written by an older version may hold any bytes here.
        p.name = clean_name(p.name);
        if (p.name.empty()) continue;
        const bool taken = std::any_of(s.user_presets.begin(), s.user_presets.end(),
                                       [&p](const UserPreset& q) { return q.name == p.name; });
        if (taken || s.user_presets.size() >= kMaxUserPresets) continue;
        s.user_presets.push_back(p);
    }
    return s;
}

Settings load() {
    Settings s;
    const std::string path = file_path();
    std::string bytes;
    const fileio::Read r = fileio::read_file(path, &bytes, kMaxFileBytes);
    if (r == fileio::Read::unopenable) return s;
    if (r == fileio::Read::not_regular) {
        // A FIFO, device or folder is nothing we wrote; leave it where it is.
        logger::warn("Settings file is not a regular file - using the defaults: " + path);
        return s;
    }
    if (r == fileio::Read::failed) {
        logger::warn("Settings not readable - using the defaults: " + path);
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
        logger::error("Settings not writable: " + tmp + " (" + fileio::open_refusal(errno) + ")");
        return false;
    }
    // The new content must be on disk before the rename makes it the settings
    // file; otherwise a power cut right after a save can leave an empty or
    // partial file where the old one was.
    bool ok = fileio::write_all(fd, sealed) && fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (!ok) {
        logger::error("Settings not completely written");
        return false;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        logger::error("Settings cannot be replaced");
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

}  // namespace settings
