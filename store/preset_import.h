// settings import — a headphone correction file turned into a user preset.
//
// read_correction reads at most the first 1 MiB of the file (a cut last line
// is dropped; without a complete line there is nothing to parse), parses and
// fits it (dsp/import.h); add_imported stores the
// result in the record, overwriting a user preset of the same name. Neither
// saves: the caller decides when the record is written.
#pragma once
#include <string>

#include "dsp/import.h"
#include "store/settings.h"

namespace settings {

constexpr size_t kImportReadLimit = 1 << 20;

enum class ImportStatus {
    ok,
    unreadable,  // cannot be opened or read, or not a regular file
    no_line,     // the first kImportReadLimit bytes hold no complete line
    parse,       // see Import::parse for the reason and the line
};

struct Import {
    ImportStatus status = ImportStatus::ok;
    int error = 0;      // unreadable: the errno value, 0 for "not a regular file"
    eq::ParseResult parse;
    bool truncated = false;  // the file was longer than kImportReadLimit
    std::string name;        // the preset's name (import_name)
    eq::Fit fit;
};

// The preset name for a file: its file name without the extension and
// without a trailing " ParametricEQ", " FixedBandEQ" or " GraphicEQ", through
// clean_name (settings.h). "Import" when nothing is left.
std::string import_name(const std::string& path);

// Reads, parses and fits; never changes anything on disk.
Import read_correction(const std::string& path);

// store_user_preset, and on success the record's curve becomes `curve`.
AddResult add_imported(Settings& s, const std::string& name, const eq::Curve& curve);

}  // namespace settings
