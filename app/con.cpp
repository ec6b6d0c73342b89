/*
 * Writes console text and makes foreign text fit for a terminal. printable and quoted share
 * escaped, which walks the text one character at a time, and the print functions hand finished
 * bytes to fileio::write_all on descriptor 1 or 2. None of the print functions escapes anything
 * itself, so callers must do that beforehand.
 */
#include "app/con.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "store/fileio.h"

namespace con {

namespace {

std::string escaped(const std::string& text, bool in_quotes) {
    std::string out;
    const char* p = text.data();
    const char* const end = p + text.size();
    char buf[16];
    while (p < end) {
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        // GLib returns -1 for an invalid sequence and -2 for one cut off at the end. Either way
        // one byte is consumed, so decoding resumes at the next: a lone 0xE4 becomes "\xE4".
        if (c == (gunichar)-1 || c == (gunichar)-2) {  // not UTF-8: the byte itself
            snprintf(buf, sizeof buf, "\\x%02X", (unsigned)(unsigned char)*p);
            out += buf;
            ++p;
            continue;
        }
        const char* next = g_utf8_next_char(p);
        const GUnicodeType type = g_unichar_type(c);
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c == 0x1b) out += "\\e";
        else if (c < 0x20 || c == 0x7f) {
            snprintf(buf, sizeof buf, "\\x%02X", (unsigned)c);
            out += buf;
        } else if (type == G_UNICODE_CONTROL || type == G_UNICODE_FORMAT) {
            snprintf(buf, sizeof buf, "\\u{%04X}", (unsigned)c);
            out += buf;
        } else if (in_quotes && (c == '"' || c == '\\')) {
            out += '\\';
            out += char(c);
        } else {
            out.append(p, next);
        }
        p = next;
    }
    return out;
}

}  // namespace

std::string printable(const std::string& text) { return escaped(text, false); }

std::string quoted(const std::string& name) { return "\"" + escaped(name, true) + "\""; }

std::string system_error(int err) {
    switch (err) {
    case ENOENT: return "nicht vorhanden";
    case EACCES:
    case EPERM: return "keine Berechtigung";
    case ENOTDIR: return "ein Teil des Pfades ist kein Ordner";
    case EISDIR: return "ein Ordner";
    case ELOOP: return "zu viele symbolische Verknuepfungen";
    case ENAMETOOLONG: return "Name zu lang";
    case EIO: return "Lesefehler des Datentraegers";
    case ENOSPC: return "kein Platz mehr auf dem Datentraeger";
    case EROFS: return "nur lesbares Dateisystem";
    case EMFILE:
    case ENFILE: return "zu viele offene Dateien";
    case ENOMEM: return "kein Speicher mehr frei";
    default: return "Systemfehler " + std::to_string(err);
    }
}

void print(const std::string& text) { fileio::write_all(1, text); }
void eprint(const std::string& text) { fileio::write_all(2, text); }

void printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list ap2;
    // The first vsnprintf only measures and uses up ap, so the second pass needs its own copy.
    va_copy(ap2, ap);
    const int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    if (n <= 0) {
        va_end(ap2);
        return;
    }
    // One byte more than the text for vsnprintf's terminator, which is not written out.
    std::vector<char> buf((size_t)n + 1);
    vsnprintf(buf.data(), buf.size(), format, ap2);
    va_end(ap2);
    fileio::write_all(1, buf.data(), (size_t)n);
}

}  // namespace con
