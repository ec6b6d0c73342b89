// Tessaly — a system-wide equaliser with a live spectrum.
#include "cli.h"

int main(int argc, char** argv) {
    app::Args args(argv + 1, argv + argc);
    const int code = app::early_exit(args);
    if (code >= 0) return code;
    // The start-up sequence (guard, settings, lock, log, engine, window)
    // hooks in here; until then a normal start ends after the checks above.
    return 0;
}
