// settings — everything remembered between runs, and its sealed file.
//
// The record is a plain value owned by the main thread. On disk it is a
// key=value text (numbers always with ".") sealed by seal; a file that does
// not open as a sealed settings file is moved aside as "settings.dat.manipuliert"
// and the defaults are used.
#pragma once
#include <string>
#include <vector>

#include "eq.h"

struct UserPreset {
    std::string name;  // 1..32 UTF-8 characters, unique, no line feed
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

std::string file_path();           // config folder + "/settings.dat"
Settings load();                   // never fails: defaults when unreadable
bool save(const Settings& s);      // true when the file was replaced

// Text form and parser, exposed for tests and fuzzing.
std::string serialize(const Settings& s);
Settings deserialize(const std::string& text);

// Seals and reopens a fixed sample, then checks that a flipped bit is caught.
void seal_selftest(bool* round_trip, bool* tamper_detected);

}  // namespace settings
