// The console texts of "--import", the same whether the file is stored
// here or handed to a running copy.
#include <cstdio>

#include "app/cli.h"
#include "app/con.h"
#include "store/preset_import.h"

namespace app {

bool print_import_problems(const settings::Import& imp, const std::string& file) {
    const eq::ParseResult& p = imp.parse;
    // Before any verdict: it may be why nothing usable was found.
    if (imp.truncated) con::eprint("Nur das erste MiB der Datei gelesen.\n");
    // The name as the user typed it, but never raw: it may hold escape
    // sequences.
    const std::string problem =
        settings::import_problem(imp, con::quoted(file), true, con::system_error(imp.error));
    if (!problem.empty()) {
        con::eprint(problem + "\n");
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
