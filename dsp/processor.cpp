#include <atomic>
#include <cmath>

#include "dsp/eq.h"
#include "dsp/kernel.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace eq {

namespace {

// -1 until the first use picks the fastest kernel of this CPU.
std::atomic<int> g_kernel{-1};

Kernel best_kernel() {
    if (kernel_supported(Kernel::avx2)) return Kernel::avx2;
    if (kernel_supported(Kernel::sse2)) return Kernel::sse2;
    return Kernel::scalar;
}

// Results too small to be normal numbers are flushed to zero for the length
// of a block. Once the sound stops, the filters' state decays into subnormal
// doubles and, by rounding, stays there for good (a limit cycle); on many
// CPUs every operation on a subnormal costs a hundred cycles or more, so
// silence would cost more than music. Flushed, the state reaches exact zero.
// The output cannot tell: any double that small narrows to a float 0, and a
// float result that small is below the smallest normal float.
class FlushSubnormals {
public:
#if defined(__SSE__)
    FlushSubnormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | _MM_FLUSH_ZERO_ON); }
    ~FlushSubnormals() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#else
    FlushSubnormals() {}  // the CPU's own handling
#endif
};

}  // namespace

float soft_limit(float x) {
    const float K = kKnee;
    const float R = 1.0f - K;  // 0.10900003f, so K + R is exactly 1
    const float a = std::fabs(x);
    if (a <= K) return x;
    const float y = K + R * std::tanh((a - K) / R);
    return x < 0 ? -y : y;
}

bool kernel_supported(Kernel k) {
    switch (k) {
    case Kernel::scalar:
        return true;
    case Kernel::sse2:
#if defined(__SSE2__)
        return true;
#else
        return false;
#endif
    case Kernel::avx2:
#if defined(TSLY_HAVE_AVX2_KERNEL)
        // Also checks that the OS saves the YMM state.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
        return false;
#endif
    }
    return false;
}

Kernel kernel() {
    int k = g_kernel.load(std::memory_order_relaxed);
    if (k < 0) {
        k = (int)best_kernel();
        g_kernel.store(k, std::memory_order_relaxed);
    }
    return (Kernel)k;
}

bool force_kernel(Kernel k) {
    if (!kernel_supported(k)) return false;
    g_kernel.store((int)k, std::memory_order_relaxed);
    return true;
}

const char* kernel_name(Kernel k) {
    switch (k) {
    case Kernel::scalar: return "scalar";
    case Kernel::sse2: return "sse2";
    case Kernel::avx2: return "avx2";
    }
    return "?";
}

void Processor::set_format(float r, int ch) {
    rate = (std::isnan(r) || r <= 1000.0f) ? kRate : r;
    channels = ch < 1 ? 1 : (ch > 8 ? 8 : ch);
    reset();
    recompute();
}

void Processor::set_curve(const Curve& c) {
    for (int i = 0; i < kBands; ++i) curve.band[i] = clamp_gain(c.band[i]);
    curve.preamp = clamp_gain(c.preamp);
    recompute();
}

void Processor::recompute() {
    for (int i = 0; i < kBands; ++i) {
        const Section s = peaking((double)curve.band[i], (double)kFreq[i], (double)rate);
        if (s.on)
            sections[i] = s;
        else
            sections[i].on = false;  // the old coefficients stay; they are not used
    }
    gain = std::pow(10.0f, curve.preamp / 20.0f);
}

// The textbook form, one sample at a time: the reference the vector kernels
// are tested against, and the path of CPUs without SSE2. A pair's two
// channels go through each band together so their chains overlap; the
// arithmetic per channel is the same as alone.
void filter_scalar(const Pass& ps) {
    Processor& p = *ps.p;
    const double g = p.gain;
    const long stride = p.channels;
    const int c = ps.c;
    const int lanes = ps.two ? 2 : 1;
    double x[2] = {0, 0};
    for (int f = 0; f < ps.frames; ++f) {
        float* frame = ps.samples + f * stride + c;
        for (int l = 0; l < lanes; ++l) x[l] = frame[l];
        for (int k = 0; k < ps.n_on; ++k) {
            const int i = ps.on[k];
            const Processor::Section& s = p.sections[i];
            for (int l = 0; l < lanes; ++l) {
                double& z1 = p.z1[c + l][i];
                double& z2 = p.z2[c + l][i];
                const double y = s.b0 * x[l] + z1;
                z1 = s.b1 * x[l] - s.a1 * y + z2;
                z2 = s.b2 * x[l] - s.a2 * y;
                x[l] = y;
            }
        }
        for (int l = 0; l < lanes; ++l) frame[l] = soft_limit((float)(x[l] * g));
    }
}

void Processor::process(float* samples, int frames) {
    if (frames <= 0 || channels <= 0 || !samples) return;
    const FlushSubnormals flush;
    const int ch = channels > 8 ? 8 : channels;
    int on[kBands];
    int n_on = 0;
    for (int i = 0; i < kBands; ++i)
        if (sections[i].on) on[n_on++] = i;

    if (n_on == 0 && gain == 1.0f) {
        // Nothing to filter: the limiter alone.
        const long n = (long)frames * ch;
        for (long i = 0; i < n; ++i) samples[i] = soft_limit(samples[i]);
        return;
    }
    void (*run)(const Pass&) = filter_scalar;
    switch (kernel()) {
#if defined(TSLY_HAVE_AVX2_KERNEL)
    case Kernel::avx2: run = filter_avx2; break;
#endif
#if defined(__SSE2__)
    case Kernel::sse2: run = filter_sse2; break;
#endif
    default: break;
    }
    // Channels go through in pairs; an odd last one runs alone through the
    // same kernel, so mono and stereo give the same samples per channel.
    for (int c = 0; c < ch; c += 2) run(Pass{this, on, n_on, samples, frames, c, c + 1 < ch});
}

void Processor::reset() {
    for (int c = 0; c < 8; ++c)
        for (int i = 0; i < kBands; ++i) z1[c][i] = z2[c][i] = 0;
}

}  // namespace eq
