/*
 * Looks up switches among the arguments, holds the list of accepted ones and settles the runs that
 * end before a normal start. main passes its arguments to early_exit, which tries the
 * informational switches first and only then has first_unknown compare the arguments with kKnown.
 * A result of 0 or more becomes the exit code, and -1 lets main go on to run. The file keeps no
 * state besides its constants.
 */
#include "app/cli.h"

#include "app/con.h"
#include "build_info.h"

namespace app {

const char* const kVersion = TESSALY_VERSION;
const char* const kBuild = TESSALY_BUILD;

// A switch missing here makes early_exit end the program with code 2, so a new one has to be
// entered here as well as in the help text.
const char* const kKnown[] = {
    "--compact", "--devices",  "--device",   "--no-takeover",   "--off",
    "--size",    "--theme",    "--preset",   "--collapsed",     "--settings",
    "--apo-install", "--apo-uninstall", "--apo-status", "--headless",
    "--import", "--on", "--toggle", "--output", "--status",
};
// Counted here because the header declares the array without a size, which leaves sizeof unusable
// in other files.
const int kKnownCount = sizeof kKnown / sizeof kKnown[0];

bool has(const Args& args, const char* sw) {
    for (const auto& a : args)
        if (a == sw) return true;
    return false;
}

std::string arg_value(const Args& args, const char* sw) {
    // The next argument is returned whatever it looks like: "--preset --off" gives "--off" as the
    // value of "--preset".
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i] == sw) return i + 1 < args.size() ? args[i + 1] : std::string();
    return std::string();
}

std::string first_unknown(const Args& args) {
    for (const auto& a : args) {
        // Passes over values such as "rock" and single-dash arguments. An argument shorter than
        // two characters simply compares unequal.
        if (a.compare(0, 2, "--") != 0) continue;
        if (a == "--version" || a == "--help" || a == "--selftest") continue;
        bool known = false;
        for (int i = 0; i < kKnownCount && !known; ++i) known = a == kKnown[i];
        if (!known) return a;
    }
    return std::string();
}

void print_help() {
    con::printf(
        "Tessaly %s (Build %s)\n"
        "\n"
        "  Tessaly                 Fenster oeffnen\n"
        "  Tessaly --compact       in der Kompaktansicht oeffnen\n"
        "  Tessaly --devices       Ausgabegeraete auflisten\n"
        "  Tessaly --selftest      Filter und Spektrum nachrechnen\n"
        "  Tessaly --version       Fassung ausgeben\n"
        "  Tessaly --status        Zustand des laufenden Tessaly ausgeben\n"
        "\n"
        "  --device <kennung>          fuer diesen Lauf auf dieses Geraet spielen\n"
        "  --no-takeover               Standardgeraet und fremde Tonstroeme NICHT\n"
        "                              anfassen (Testlaeufe)\n"
        "  --off                       mit ausgeschaltetem Equalizer starten\n"
        "  --headless                  ohne Fenster laufen, bis SIGTERM oder SIGINT\n"
        "  --import <datei>            Korrekturdatei (Preamp/Filter oder GraphicEQ) als\n"
        "                              eigene Voreinstellung speichern und waehlen\n"
        "\n"
        "  Laeuft Tessaly schon, steuern diese Schalter es (etwa per Tastenkuerzel);\n"
        "  sonst startet es damit:\n"
        "  --on | --off | --toggle     Equalizer ein, aus, umschalten\n"
        "  --preset <name>             Voreinstellung waehlen (eingebaute oder eigene)\n"
        "  --output <kennung>|follow   Ausgabegeraet waehlen (follow: Standardgeraet)\n"
        "  --import <datei>            wie oben, im laufenden Tessaly\n"
        "\n"
        "  Startzustand fuer Aufnahmen (Store-Bilder; wird wie eine Einstellung gemerkt):\n"
        "  --size <B>x<H>              Fenstergroesse\n"
        "  --theme dark|light          Design\n"
        "  --preset <name>             Voreinstellung, z. B. rock, bass, standard\n"
        "  --collapsed                 Regler eingeklappt\n"
        "  --settings                  mit geoeffneten Einstellungen (samt \"Ueber\")\n",
        kVersion, kBuild);
}

// The order decides mixed calls: "--version --bogus" prints the version and returns 0, while
// "--bogus" alone prints the help and returns 2.
int early_exit(const Args& args) {
    if (has(args, "--version")) {
        con::printf("Tessaly %s (Build %s)\n", kVersion, kBuild);
        return 0;
    }
    if (has(args, "--help") || has(args, "-h")) {
        print_help();
        return 0;
    }
    if (has(args, "--selftest")) return selftest();
    const std::string bad = first_unknown(args);
    if (!bad.empty()) {
        con::printf("Unbekannter Schalter: %s\n\n", bad.c_str());
        print_help();
        return 2;
    }
    return -1;
}

}  // namespace app
