// eq-stream [--preset NAME] [--kernel scalar|sse2|avx2]
// Reads raw 32-bit float stereo at 48 kHz from standard input, equalises it
// with the curve of a built-in preset (default "rock") in chunks of 480
// frames, as the audio path does, and writes the result to standard output.
//
// eq-stream --diff FILE_A FILE_B
// Compares two raw float files sample by sample and prints the largest
// absolute difference and the sample count; exit 1 when their lengths differ.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/eq.h"
#include "dsp/kernel.h"

namespace {

// Whole reads and writes on raw descriptors: stdio's small buffers would
// cost more than the filters being measured.
size_t read_full(int fd, void* buf, size_t len) {
    size_t got = 0;
    while (got < len) {
        const ssize_t n = read(fd, (char*)buf + got, len - got);
        if (n == 0) break;
        if (n < 0) return got;
        got += (size_t)n;
    }
    return got;
}

bool write_full(int fd, const void* buf, size_t len) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = write(fd, (const char*)buf + done, len - done);
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

int diff(const char* a, const char* b) {
    FILE* fa = std::fopen(a, "rb");
    FILE* fb = std::fopen(b, "rb");
    if (!fa || !fb) {
        std::fprintf(stderr, "eq-stream: cannot open %s\n", fa ? b : a);
        return 2;
    }
    std::vector<float> x(65536), y(65536);
    double worst = 0;
    long count = 0;
    bool same_length = true;
    for (;;) {
        const size_t na = std::fread(x.data(), sizeof(float), x.size(), fa);
        const size_t nb = std::fread(y.data(), sizeof(float), y.size(), fb);
        const size_t n = na < nb ? na : nb;
        for (size_t i = 0; i < n; ++i) {
            const double d = std::fabs((double)x[i] - (double)y[i]);
            if (!(d <= worst)) worst = d;  // a NaN sticks
        }
        count += (long)n;
        if (na != nb) same_length = false;
        if (na == 0 || nb == 0) break;
    }
    std::fclose(fa);
    std::fclose(fb);
    std::printf("samples %ld  max_abs_diff %.3g%s\n", count, worst, same_length ? "" : "  (lengths differ)");
    return same_length ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = "rock";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--diff") == 0 && i + 2 < argc) return diff(argv[i + 1], argv[i + 2]);
        if (std::strcmp(argv[i], "--preset") == 0 && i + 1 < argc) {
            name = argv[++i];
        } else if (std::strcmp(argv[i], "--kernel") == 0 && i + 1 < argc) {
            const std::string k = argv[++i];
            bool ok = false;
            for (eq::Kernel c : {eq::Kernel::scalar, eq::Kernel::sse2, eq::Kernel::avx2})
                if (k == eq::kernel_name(c)) ok = eq::force_kernel(c);
            if (!ok) {
                std::fprintf(stderr, "eq-stream: kernel '%s' not available here\n", k.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr,
                         "usage: eq-stream [--preset NAME] [--kernel scalar|sse2|avx2]\n"
                         "       eq-stream --diff FILE_A FILE_B\n");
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

    // Read a second at a time, filter it in audio-path chunks.
    constexpr int kChunk = 480;
    constexpr size_t kFloats = 48000 * 2;
    std::vector<float> buf(kFloats);
    for (;;) {
        const size_t have = read_full(0, buf.data(), kFloats * sizeof(float)) / sizeof(float);
        if (have == 0) break;
        const int frames = (int)(have / 2);
        for (int off = 0; off < frames; off += kChunk)
            p.process(buf.data() + (size_t)off * 2, frames - off < kChunk ? frames - off : kChunk);
        // A trailing odd sample (half a frame) is passed through as is.
        if (!write_full(1, buf.data(), have * sizeof(float))) return 1;
        if (have < kFloats) break;
    }
    return 0;
}
