#include "store/preset_import.h"

#include <cerrno>
#include <cstring>

#include "store/fileio.h"

namespace settings {

namespace {

bool ends_with(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Blanks and control bytes off both ends (single bytes: never part of a
// multi-byte character).
std::string strip(const std::string& s) {
    const auto blank = [](char c) { return (unsigned char)c <= ' ' || c == 0x7f; };
    size_t a = 0, b = s.size();
    while (a < b && blank(s[a])) ++a;
    while (b > a && blank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

}  // namespace

std::string import_name(const std::string& path) {
    std::string base = path;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const size_t slash = base.rfind('/');
    if (slash != std::string::npos) base.erase(0, slash + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    for (const char* tail : {" ParametricEQ", " FixedBandEQ", " GraphicEQ"})
        if (ends_with(base, tail)) {
            base.erase(base.size() - std::strlen(tail));
            break;
        }
    // Stripped again after the cut, which may end on a blank.
    const std::string clean = strip(clean_name(strip(base)));
    return clean.empty() ? std::string("Import") : clean;
}

Import read_correction(const std::string& path) {
    Import out;
    out.name = import_name(path);
    std::string text;
    const fileio::Read r = fileio::read_file(path, &text, kImportReadLimit);
    if (r == fileio::Read::unopenable || r == fileio::Read::not_regular || r == fileio::Read::failed) {
        out.status = ImportStatus::unreadable;
        out.error = r == fileio::Read::not_regular ? 0 : errno;
        return out;
    }
    if (r == fileio::Read::truncated) {
        // Only the first MiB counts, and a line cut at its end is dropped.
        out.truncated = true;
        const size_t nl = text.rfind('\n');
        if (nl == std::string::npos) {
            // Not "empty": the file is full, of one line too long to read.
            out.status = ImportStatus::no_line;
            return out;
        }
        text.resize(nl + 1);
    }
    out.parse = eq::parse_correction(text);
    if (out.parse.status != eq::ParseStatus::ok) {
        out.status = ImportStatus::parse;
        return out;
    }
    out.fit = eq::fit_correction(out.parse.file);
    return out;
}

AddResult add_imported(Settings& s, const std::string& name, const eq::Curve& curve) {
    const AddResult r = store_user_preset(s, name, curve);
    if (r == AddResult::added || r == AddResult::overwritten) s.curve = curve;
    return r;
}

}  // namespace settings
