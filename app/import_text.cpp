// The console texts of "--import", the same whether the file is stored
// here or handed to a running copy.
#include <cstdio>
#include <vector>

#include "app/cli.h"
#include "app/con.h"
#include "store/preset_import.h"

namespace app {

bool print_import_problems(const settings::Import& imp, const std::string& file) {
    const eq::ParseResult& p = imp.parse;
    // The name as the user typed it, but never raw: it may hold escape
    // sequences. Escaped, a name can grow to four times its length.
    const std::string name = con::quoted(file);
    const char* f = name.c_str();
    std::vector<char> buf(name.size() + 512);
    char* msg = buf.data();
    const size_t cap = buf.size();
    msg[0] = '\0';
    // Before any verdict: it may be why nothing usable was found.
    if (imp.truncated) con::eprint("Nur das erste MiB der Datei gelesen.\n");
    if (imp.status == settings::ImportStatus::unreadable) {
        const int e = imp.error;
        snprintf(msg, cap, "Datei nicht lesbar: %s (%s)\n", f,
                 e == 0 ? "keine gewoehnliche Datei" : con::system_error(e).c_str());
    } else if (imp.status == settings::ImportStatus::no_line) {
        snprintf(msg, cap, "%s: keine vollstaendige Zeile im ersten MiB\n", f);
    } else if (imp.status == settings::ImportStatus::parse) {
        const char* d = p.detail.c_str();
        switch (p.status) {
        case eq::ParseStatus::empty:
            snprintf(msg, cap, "%s: leer — keine Preamp-, Filter- oder GraphicEQ-Zeile\n", f);
            break;
        case eq::ParseStatus::binary: snprintf(msg, cap, "%s: keine Textdatei\n", f); break;
        case eq::ParseStatus::unsupported:
            snprintf(msg, cap, "%s, Zeile %d: Filtertyp \"%s\" wird nicht unterstuetzt "
                     "(nur PK, PEQ, LSC, LS, HSC, HS)\n", f, p.line, d);
            break;
        case eq::ParseStatus::out_of_band:
            snprintf(msg, cap, "%s, Zeile %d: Frequenz %s Hz ausserhalb des Hoerbereichs "
                     "(%.0f Hz bis %.0f Hz)\n", f, p.line, d, eq::kMinPointFreq, eq::kMaxPointFreq);
            break;
        case eq::ParseStatus::too_many:
            snprintf(msg, cap, "%s, Zeile %d: zu viele Filter oder Punkte\n", f, p.line);
            break;
        case eq::ParseStatus::nothing_usable:
            snprintf(msg, cap, "%s: keine verwendbare Zeile (Zeile %d: \"%s\")\n", f, p.line, d);
            break;
        default:
            snprintf(msg, cap, "%s, Zeile %d: nicht verwendbar (\"%s\")\n", f, p.line, d);
            break;
        }
    }
    if (msg[0]) {
        con::eprint(msg);
        return false;
    }
    if (!p.file.skipped.empty()) {
        std::string lines;
        for (size_t i = 0; i < p.file.skipped.size() && i < 20; ++i)
            lines += (i ? ", " : "") + std::to_string(p.file.skipped[i]);
        if (p.file.skipped.size() > 20) lines += ", ...";
        con::eprint("Nicht verstandene Zeilen uebersprungen: " + lines + "\n");
    }
    return true;
}

void print_imported(const std::string& name, const eq::Fit& fit, bool overwritten) {
    std::string values;
    for (int i = 0; i < eq::kBands; ++i) {
        char v[32];
        snprintf(v, sizeof v, "%s%s %+.2f", i ? ", " : "", eq::band_label(i), fit.curve.band[i]);
        values += v;
    }
    con::printf("Voreinstellung \"%s\" %s und gewaehlt: %s, Vorverstaerker %+.2f dB; "
                "Abweichung %.2f dB (RMS 20 Hz bis 16 kHz)\n",
                name.c_str(), overwritten ? "ueberschrieben" : "gespeichert", values.c_str(), fit.curve.preamp,
                fit.rms_db);
}

}  // namespace app
