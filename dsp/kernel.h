// Internal to the eq module: the peaking-filter coefficients that the
// response and the processor share, and the filter kernels behind
// Processor::process with their run-time choice.
#pragma once

#include "dsp/eq.h"

namespace eq {

constexpr float kKnee = 0.891f;  // where soft_limit starts to bend

constexpr double kBandQ = 1.41;        // every band's Q
constexpr double kMaxCentre = 0.45;    // highest realised centre, as a share of fs

// The cookbook peaking biquad, normalised by a0. `on` is false when the
// centre is too close to Nyquist to be realised (f0 >= kMaxCentre·fs); the
// coefficients are computed all the same, for a caller that only wants the
// filter's response.
Processor::Section peaking(double gain_db, double f0, double fs, double q = kBandQ);

// The filter kernels. Each works on one channel pair (or a single channel)
// of an interleaved block, runs it through the realised sections in band
// order and writes soft_limit(x·gain narrowed to float). All keep
// Processor::z1/z2 as their only state between calls.
enum class Kernel {
    scalar,  // the reference: one sample at a time, the textbook arithmetic
    sse2,    // two channels per register, wavefront over the bands
    avx2,    // two bands' channel pairs per register, FMA
};

// What this build and this CPU can run.
bool kernel_supported(Kernel k);
// The kernel process() uses; the fastest supported one unless forced.
Kernel kernel();
// Forces a kernel for the whole process (tests, benchmarks); false and no
// change when it is not supported here.
bool force_kernel(Kernel k);
const char* kernel_name(Kernel k);  // "scalar", "sse2", "avx2"

// One pass through the realised sections. `on` lists their band indices in
// ascending order; `c` is the first channel of the pair; with `two` false
// only channel c is touched. `samples` points at frame 0 of the block.
struct Pass {
    Processor* p;
    const int* on;
    int n_on;
    float* samples;
    int frames;
    int c;
    bool two;
};

void filter_scalar(const Pass& pass);
#if defined(__SSE2__)
void filter_sse2(const Pass& pass);
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TSLY_HAVE_AVX2_KERNEL 1
void filter_avx2(const Pass& pass);
#endif

}  // namespace eq
