// eq-stream [--preset NAME]
// Reads raw 32-bit float stereo at 48 kHz from standard input, equalises it
// with the curve of a built-in preset (default "rock") in chunks of 480
// frames, as the audio path does, and writes the result to standard output.
#include <cstdio>
#include <cstring>
#include <string>

#include "dsp/eq.h"

int main(int argc, char** argv) {
    std::string name = "rock";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--preset") == 0 && i + 1 < argc) {
            name = argv[++i];
        } else {
            std::fprintf(stderr, "usage: eq-stream [--preset NAME]\n");
            return 2;
        }
    }
    const int idx = eq::find_preset(("preset_" + name).c_str());
    if (idx < 0) {
        std::fprintf(stderr, "eq-stream: unknown preset '%s'\n", name.c_str());
        return 2;
    }
    eq::Processor p;
    p.set_format(48000, 2);
    p.set_curve(eq::preset_curve(idx));

    constexpr int kChunk = 480;
    float buf[kChunk * 2];
    size_t have = 0;  // floats in buf
    for (;;) {
        const size_t n = std::fread(buf + have, sizeof(float), kChunk * 2 - have, stdin);
        have += n;
        if (have == kChunk * 2 || (n == 0 && have > 0)) {
            const int frames = (int)(have / 2);
            p.process(buf, frames);
            if (std::fwrite(buf, sizeof(float), (size_t)frames * 2, stdout) != (size_t)frames * 2) return 1;
            // A trailing odd sample (half a frame) is passed through as is.
            if (have % 2 && std::fwrite(buf + frames * 2, sizeof(float), 1, stdout) != 1) return 1;
            have = 0;
        }
        if (n == 0) break;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
