// Tessaly — a system-wide equaliser with a live spectrum.
#include "app/cli.h"
#include "crash/crash_handler.h"

int main(int argc, char** argv) {
    crash_handler::install();
    app::Args args(argv + 1, argv + argc);
    const int code = app::early_exit(args);
    if (code >= 0) return code;
    return app::run(args);
}
