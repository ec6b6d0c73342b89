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
    std::string name;  // 1..32 UTF-8 characters, unique, as settings::clean_name makes it
    eq::Curve curve;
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
};

namespace settings {

constexpr size_t kMaxUserPresets = 100;  // user presets a record holds at most

// A user preset's name as the record keeps it, made from any text: valid
// UTF-8 (g_utf8_make_valid puts U+FFFD where it is not: broken, overlong or
// surrogate sequences, values beyond U+10FFFF, NUL bytes), control
// characters and line or paragraph separators as blanks, at most 32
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
// ignored per key.
std::string serialize(const Settings& s);
Settings deserialize(const std::string& text);

// Seals and reopens a fixed sample, then checks that a flipped bit is caught.
void seal_selftest(bool* round_trip, bool* tamper_detected);

}  // namespace settings
