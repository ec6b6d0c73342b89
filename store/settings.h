// settings — everything remembered between runs, and its sealed file.
//
// The record is a plain value owned by the main thread. On disk it is a
// key=value text (numbers always with ".") sealed by seal; a file that does
// not open as a sealed settings file is moved aside as "settings.dat.manipuliert"
// and the defaults are used.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "dsp/eq.h"

struct UserPreset {
    std::string name;  // 1..settings::kMaxNameChars UTF-8 characters, unique, as settings::clean_name makes it
    eq::Curve curve;
};

// The curve and preset an output device had when it was last used.
struct DeviceCurve {
    std::string name;    // the device's server name
    eq::Curve curve;
    std::string preset;  // as Settings::preset
};

struct Settings {
    eq::Curve curve = eq::standard_curve();
    std::string preset = "b:preset_standard";  // "b:<id>", "u:<name>" or none
    std::vector<UserPreset> user_presets;      // at most 100
    bool active = true;
    bool active_on_start = true;
    bool compact = false;
    bool compact_on_top = true;
    std::string output;        // chosen device; empty follows the default
    std::string last_default;  // the real default device when last seen
    int channel = 0;           // spectrum source: 0 both, 1 left, 2 right
    std::string language = "auto";
    std::string theme = "dark";
    int win_x = -1, win_y = -1, win_w = -1, win_h = -1;
    bool collapsed = false;
    int mini_x = -1, mini_y = -1, mini_w = -1, mini_h = -1;
    // Each output device keeps its own curve and preset. On for a new file;
    // a file written before the key existed loads with it off.
    bool per_device = true;
    std::vector<DeviceCurve> device_curves;  // most recently used first, at
                                             // most settings::kMaxDevices
};

namespace settings {

constexpr size_t kMaxUserPresets = 100;  // user presets a record holds at most
constexpr size_t kMaxNameChars = 32;     // UTF-8 characters of a user preset's name

constexpr size_t kMaxDevices = 32;       // devices whose curve is remembered
constexpr size_t kMaxDeviceName = 256;   // bytes of a remembered device name

// Whether a device name can be stored: 1 to kMaxDeviceName bytes of valid
// UTF-8 without control characters. Other devices are not remembered.
bool storable_device_name(const std::string& name);

// The remembered entry of `device`, or null.
const DeviceCurve* find_device(const Settings& s, const std::string& device);

// Remembers `curve` and `preset` as the device's, as its most recently used
// entry; the least recently used entry beyond kMaxDevices goes. A name that
// cannot be stored changes nothing.
void remember_device(Settings& s, const std::string& device, const eq::Curve& curve,
                     const std::string& preset);

// A user preset's name as the record keeps it, made from any text: valid
// UTF-8 (g_utf8_make_valid puts U+FFFD where it is not: broken, overlong or
// surrogate sequences, values beyond U+10FFFF, NUL bytes), control
// characters and line or paragraph separators as blanks, at most kMaxNameChars
// characters (never a character split). Blanks are kept; the save dialog
// and the import strip them at the ends as well. Every way a name enters
// goes through it: the settings file, an imported file's name, the save
// dialog, store_user_preset.
std::string clean_name(const std::string& raw);

enum class AddResult {
    added,
    overwritten,
    full,     // the list already holds kMaxUserPresets
    unnamed,  // nothing but blanks is left of the name after clean_name
};

// Overwrites the user preset of clean_name(name) or appends it, and selects
// it. The record's curve is left as it is.
AddResult store_user_preset(Settings& s, const std::string& name, const eq::Curve& curve);

std::string file_path();  // config folder + "/settings.dat"

// Never fails: the defaults, overlaid with what a readable file provides. A
// file that the seal refuses (damaged, foreign, truncated, plain text) is
// renamed to file_path() + ".manipuliert", with a warning in the log.
Settings load();

// Writes file_path() + ".tmp", syncs it to disk and renames it over the old
// file, so a crash or power cut leaves the old or the new file, never a
// partial one. True when the file was replaced; errors are logged.
bool save(const Settings& s);

// Text form and parser, exposed for tests and fuzzing. serialize writes the
// fixed key order, gains in "%g" notation with "." whatever the locale, and
// each text up to its first line feed. deserialize never fails: unknown keys
// and lines without "=" are ignored, a later line wins, values are clamped or
// ignored per key. The device curves come after every older key
// ("per_device", "devices" = count, then per entry "dev<k>_name",
// "dev<k>_preset" and "dev<k>" = eleven numbers as for a user preset), so an
// older build reads such a file as before and ignores them.
std::string serialize(const Settings& s);
Settings deserialize(const std::string& text);

// Seals and reopens a fixed sample, then checks that a flipped bit is caught.
void seal_selftest(bool* round_trip, bool* tamper_detected);

}  // namespace settings
