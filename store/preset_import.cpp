#include "store/preset_import.h"

#include <cerrno>
#include <cstring>

#include "store/fileio.h"

namespace settings {

namespace {

// Length of the valid UTF-8 sequence at s[i], 0 when it is not valid.
size_t utf8_len(const std::string& s, size_t i) {
    const unsigned char c = (unsigned char)s[i];
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if (((unsigned char)s[i + k] >> 6) != 0x2) return 0;
    if (n == 2 && c < 0xC2) return 0;  // overlong
    return n;
}

bool ends_with(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

std::string strip_blanks(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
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
    // One line of valid UTF-8, as the settings file and the views need it.
    std::string clean;
    for (size_t i = 0; i < base.size();) {
        const size_t n = utf8_len(base, i);
        if (n == 0) {
            clean += '?';
            ++i;
        } else if (n == 1 && ((unsigned char)base[i] < 0x20 || base[i] == 0x7f)) {
            clean += ' ';
            ++i;
        } else {
            clean.append(base, i, n);
            i += n;
        }
    }
    clean = strip_blanks(clean);
    size_t chars = 0, cut = clean.size();
    for (size_t i = 0; i < clean.size(); ++i)
        if (((unsigned char)clean[i] & 0xC0) != 0x80 && ++chars > kMaxNameChars) {
            cut = i;
            break;
        }
    clean = strip_blanks(clean.substr(0, cut));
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
        text.resize(nl == std::string::npos ? 0 : nl + 1);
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
    if (r != AddResult::full) s.curve = curve;
    return r;
}

std::string import_problem(const Import& imp, const std::string& file, bool german) {
    if (imp.status == ImportStatus::ok) return std::string();
    if (imp.status == ImportStatus::unreadable) {
        const int e = imp.error;
        if (!german) return file + ": cannot be read (" + (e == 0 ? "not a regular file" : std::strerror(e)) + ")";
        return "Datei nicht lesbar: " + file + " (" +
               (e == 0 ? "keine gewoehnliche Datei" : e == ENOENT ? "nicht vorhanden"
                : e == EACCES || e == EPERM ? "keine Berechtigung" : std::strerror(e)) + ")";
    }
    const eq::ParseResult& p = imp.parse;
    const std::string n = std::to_string(p.line), d = "\"" + p.detail + "\"";
    switch (p.status) {
    case eq::ParseStatus::ok: return std::string();
    case eq::ParseStatus::empty:
        return file + (german ? ": leer — keine Preamp-, Filter- oder GraphicEQ-Zeile"
                              : ": empty - no Preamp, Filter or GraphicEQ line");
    case eq::ParseStatus::binary: return file + (german ? ": keine Textdatei" : ": not a text file");
    case eq::ParseStatus::unsupported:
        return german ? file + ", Zeile " + n + ": Filtertyp " + d + " wird nicht unterstuetzt (nur PK, PEQ, LSC, LS, HSC, HS)"
                      : file + ", line " + n + ": unsupported filter type " + d;
    case eq::ParseStatus::too_many:
        return file + (german ? ", Zeile " : ", line ") + n +
               (german ? ": zu viele Filter oder Punkte" : ": too many filters or points");
    case eq::ParseStatus::nothing_usable:
        return german ? file + ": keine verwendbare Zeile (Zeile " + n + ": " + d + ")"
                      : file + ": no usable line (line " + n + ": " + d + ")";
    case eq::ParseStatus::bad_line: break;
    }
    return file + (german ? ", Zeile " : ", line ") + n + (german ? ": nicht verwendbar (" : ": unusable (") + d + ")";
}

}  // namespace settings
