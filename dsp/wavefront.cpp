// The vector kernels. Ten biquads in series form one long dependency chain
// per sample; run as a wavefront, band k works on frame n - k, so the steps
// of one pass over the bands are independent and overlap in the pipeline.
// The wavefront fills and drains inside every call: the state between calls
// is exactly Processor::z1/z2, so block size never changes a sample.
//
// Per band, with b1 = a1 (true of every peaking section) and d2 = b2 - a2:
//   y = b0·x + z1;  d = x - y;  z1 = a1·d + z2;  z2 = d2·x + a2·d
// This is the transposed direct form II with one multiply fewer, and a 0 dB
// section (b0 = 1, d2 = 0) stays an exact identity even with fused
// multiply-adds. The file is built with contraction off, so fill, drain and
// the steady loop round alike.
#include "dsp/kernel.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(TSLY_HAVE_AVX2_KERNEL)
#include <immintrin.h>
#endif

// Every band loop runs over a compile-time count; unrolled, the chain's
// registers are named at compile time and stay out of memory.
#define TSLY_UNROLL _Pragma("GCC unroll 10")

namespace eq {
namespace {

#if defined(__SSE2__)

// One register per band: [left, right] (the right lane is 0 for a lone
// channel, which keeps it 0).
struct Sse2Chain {
    __m128d b0[kBands], a1[kBands], d2[kBands], a2[kBands];
    __m128d z1[kBands], z2[kBands];
    __m128d x[kBands], y[kBands];  // x[k]: input of band k in this step
};

inline __m128d sse2_load(const float* q, bool two) {
    const __m128 v = two ? _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)))
                         : _mm_load_ss(q);
    return _mm_cvtps_pd(v);
}

// Narrowed output through the limiter: the knee's test for both lanes at
// once, the curve itself only for the rare samples above it.
inline __m128 sse2_limit(__m128 o) {
    const __m128 a = _mm_andnot_ps(_mm_set1_ps(-0.0f), o);
    if (_mm_movemask_ps(_mm_cmpnle_ps(a, _mm_set1_ps(kKnee))) & 3) {
        alignas(16) float v[4];
        _mm_store_ps(v, o);
        v[0] = soft_limit(v[0]);
        v[1] = soft_limit(v[1]);
        o = _mm_load_ps(v);
    }
    return o;
}

inline void sse2_store(float* q, __m128d v, bool two) {
    const __m128 o = sse2_limit(_mm_cvtpd_ps(v));
    if (two)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(q), _mm_castps_si128(o));
    else
        _mm_store_ss(q, o);
}

inline void sse2_band(Sse2Chain& w, int k) {
    const __m128d x = w.x[k];
    const __m128d y = _mm_add_pd(_mm_mul_pd(w.b0[k], x), w.z1[k]);
    const __m128d d = _mm_sub_pd(x, y);
    w.z1[k] = _mm_add_pd(_mm_mul_pd(w.a1[k], d), w.z2[k]);
    w.z2[k] = _mm_add_pd(_mm_mul_pd(w.d2[k], x), _mm_mul_pd(w.a2[k], d));
    w.y[k] = y;
}

template <int N>
void sse2_run(const Pass& ps, Sse2Chain& chain) {
    const Processor& p = *ps.p;
    // A local copy: the sample stores cannot alias it, so it can live in registers.
    Sse2Chain w = chain;
    const __m128d g = _mm_set1_pd((double)p.gain);
    const long stride = p.channels;
    float* const s = ps.samples + ps.c;
    const int frames = ps.frames;
    const bool two = ps.two;
    const int total = frames + N - 1;  // steps until the last frame leaves band N-1

    int t = 0;
    // Filling and draining: only bands holding a frame of this block move.
    auto partial = [&](int step) {
        const int lo = step - frames + 1 > 0 ? step - frames + 1 : 0;
        const int hi = step < N - 1 ? step : N - 1;
        if (step < frames) w.x[0] = sse2_load(s + step * stride, two);
        TSLY_UNROLL
        for (int k = 0; k < N; ++k)
            if (k >= lo && k <= hi) sse2_band(w, k);
        if (step >= N - 1) sse2_store(s + (step - N + 1) * stride, _mm_mul_pd(w.y[N - 1], g), two);
        TSLY_UNROLL
        for (int k = N - 1; k > 0; --k) w.x[k] = w.y[k - 1];
    };
    for (; t < N - 1 && t < total; ++t) partial(t);
    for (; t < frames; ++t) {
        w.x[0] = sse2_load(s + t * stride, two);
        TSLY_UNROLL
        for (int k = 0; k < N; ++k) sse2_band(w, k);
        sse2_store(s + (t - N + 1) * stride, _mm_mul_pd(w.y[N - 1], g), two);
        TSLY_UNROLL
        for (int k = N - 1; k > 0; --k) w.x[k] = w.y[k - 1];
    }
    for (; t < total; ++t) partial(t);
    chain = w;
}

#endif  // __SSE2__

#if defined(TSLY_HAVE_AVX2_KERNEL)
#define TSLY_AVX2 __attribute__((target("avx2,fma")))

// M registers of two bands each: register j holds pipeline positions j (low
// half) and j + M (high half), each as [left, right]. Moving every position
// on by one is then a plain register move, except position M - 1 into the
// high half of register 0, beside the new frame. With an odd number of
// bands the last position is an identity section.
struct Avx2Chain {
    __m256d b0[kBands / 2], a1[kBands / 2], d2[kBands / 2], a2[kBands / 2];
    __m256d z1[kBands / 2], z2[kBands / 2];
    __m256d x[kBands / 2], y[kBands / 2];
};

TSLY_AVX2 inline __m128d avx2_load(const float* q, bool two) {
    const __m128 v = two ? _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)))
                         : _mm_load_ss(q);
    return _mm_cvtps_pd(v);
}

// The pair helpers again, compiled for AVX2 (inlining the SSE2 ones here
// measured a fifth slower).
TSLY_AVX2 inline __m128 avx2_limit(__m128 o) {
    const __m128 a = _mm_andnot_ps(_mm_set1_ps(-0.0f), o);
    if (_mm_movemask_ps(_mm_cmpnle_ps(a, _mm_set1_ps(kKnee))) & 3) {
        alignas(16) float v[4];
        _mm_store_ps(v, o);
        v[0] = soft_limit(v[0]);
        v[1] = soft_limit(v[1]);
        o = _mm_load_ps(v);
    }
    return o;
}

TSLY_AVX2 inline void avx2_store(float* q, __m256d y, __m128d g, bool two) {
    const __m128 o = avx2_limit(_mm_cvtpd_ps(_mm_mul_pd(_mm256_extractf128_pd(y, 1), g)));
    if (two)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(q), _mm_castps_si128(o));
    else
        _mm_store_ss(q, o);
}

// The new state of register j, also computed for lanes that hold no frame.
TSLY_AVX2 inline void avx2_band(const Avx2Chain& w, int j, __m256d& y, __m256d& z1, __m256d& z2) {
    const __m256d x = w.x[j];
    y = _mm256_fmadd_pd(w.b0[j], x, w.z1[j]);
    const __m256d d = _mm256_sub_pd(x, y);
    z1 = _mm256_fmadd_pd(w.a1[j], d, w.z2[j]);
    z2 = _mm256_fmadd_pd(w.d2[j], x, _mm256_mul_pd(w.a2[j], d));
}

TSLY_AVX2 inline void avx2_advance(Avx2Chain& w, __m128d in, int m) {
    TSLY_UNROLL
    for (int j = m - 1; j > 0; --j) w.x[j] = w.y[j - 1];
    w.x[0] = _mm256_permute2f128_pd(_mm256_castpd128_pd256(in), w.y[m - 1], 0x20);
}

// A step while filling or draining: only positions holding a frame of this
// block keep their new state. At the start of step t, x[0]'s low half holds
// frame t.
template <int M>
TSLY_AVX2 inline void avx2_partial(Avx2Chain& w, int t, int frames, float* s, long stride, __m128d g,
                                   bool two) {
    constexpr int D = 2 * M;
    TSLY_UNROLL
    for (int j = 0; j < M; ++j) {
        // Position q holds frame t - q.
        const long long lo = (t - j >= 0 && t - j < frames) ? -1 : 0;
        const long long hi = (t - j - M >= 0 && t - j - M < frames) ? -1 : 0;
        const __m256d mask = _mm256_castsi256_pd(_mm256_set_epi64x(hi, hi, lo, lo));
        __m256d y, z1, z2;
        avx2_band(w, j, y, z1, z2);
        w.y[j] = y;
        w.z1[j] = _mm256_blendv_pd(w.z1[j], z1, mask);
        w.z2[j] = _mm256_blendv_pd(w.z2[j], z2, mask);
    }
    if (t >= D - 1) avx2_store(s + (t - D + 1) * stride, w.y[M - 1], g, two);
    avx2_advance(w, t + 1 < frames ? avx2_load(s + (t + 1) * stride, two) : _mm_setzero_pd(), M);
}

template <int M>
TSLY_AVX2 void avx2_run(const Pass& ps, Avx2Chain& chain) {
    constexpr int D = 2 * M;
    const Processor& p = *ps.p;
    const __m128d g = _mm_set1_pd((double)p.gain);
    const long stride = p.channels;
    float* const s = ps.samples + ps.c;
    const int frames = ps.frames;
    const bool two = ps.two;
    const int total = frames + D - 1;  // steps until the last frame leaves the last position
    // A local copy: the sample stores cannot alias it, so it can live in registers.
    Avx2Chain w = chain;
    w.x[0] = _mm256_insertf128_pd(_mm256_setzero_pd(), avx2_load(s, two), 0);
    int t = 0;
    for (; t < D - 1 && t < total; ++t) avx2_partial<M>(w, t, frames, s, stride, g, two);
    for (; t < frames; ++t) {
        TSLY_UNROLL
        for (int j = 0; j < M; ++j) avx2_band(w, j, w.y[j], w.z1[j], w.z2[j]);
        avx2_store(s + (t - D + 1) * stride, w.y[M - 1], g, two);
        avx2_advance(w, t + 1 < frames ? avx2_load(s + (t + 1) * stride, two) : _mm_setzero_pd(), M);
    }
    for (; t < total; ++t) avx2_partial<M>(w, t, frames, s, stride, g, two);
    chain = w;
}

#endif  // TSLY_HAVE_AVX2_KERNEL

}  // namespace

#if defined(__SSE2__)
void filter_sse2(const Pass& ps) {
    Processor& p = *ps.p;
    const int n = ps.n_on;
    if (n <= 0 || n > kBands) return filter_scalar(ps);
    Sse2Chain w{};
    const int c = ps.c;
    for (int k = 0; k < n; ++k) {
        const int i = ps.on[k];
        const Processor::Section& sec = p.sections[i];
        w.b0[k] = _mm_set1_pd(sec.b0);
        w.a1[k] = _mm_set1_pd(sec.a1);
        w.d2[k] = _mm_set1_pd(sec.b2 - sec.a2);
        w.a2[k] = _mm_set1_pd(sec.a2);
        w.z1[k] = _mm_set_pd(ps.two ? p.z1[c + 1][i] : 0.0, p.z1[c][i]);
        w.z2[k] = _mm_set_pd(ps.two ? p.z2[c + 1][i] : 0.0, p.z2[c][i]);
        w.x[k] = w.y[k] = _mm_setzero_pd();
    }
    switch (n) {
    case 1: sse2_run<1>(ps, w); break;
    case 2: sse2_run<2>(ps, w); break;
    case 3: sse2_run<3>(ps, w); break;
    case 4: sse2_run<4>(ps, w); break;
    case 5: sse2_run<5>(ps, w); break;
    case 6: sse2_run<6>(ps, w); break;
    case 7: sse2_run<7>(ps, w); break;
    case 8: sse2_run<8>(ps, w); break;
    case 9: sse2_run<9>(ps, w); break;
    default: sse2_run<10>(ps, w); break;
    }
    for (int k = 0; k < n; ++k) {
        const int i = ps.on[k];
        _mm_storel_pd(&p.z1[c][i], w.z1[k]);
        _mm_storel_pd(&p.z2[c][i], w.z2[k]);
        if (ps.two) {
            _mm_storeh_pd(&p.z1[c + 1][i], w.z1[k]);
            _mm_storeh_pd(&p.z2[c + 1][i], w.z2[k]);
        }
    }
}
#endif

#if defined(TSLY_HAVE_AVX2_KERNEL)
TSLY_AVX2 void filter_avx2(const Pass& ps) {
    Processor& p = *ps.p;
    const int n = ps.n_on;
    if (n <= 0 || n > kBands) return filter_scalar(ps);
    const int m = (n + 1) / 2;
    const int c = ps.c;
    // Coefficients and state of pipeline position q: a band, or the identity
    // that pads an odd count.
    double b0[kBands], a1[kBands], d2[kBands], a2[kBands], z1[2][kBands], z2[2][kBands];
    for (int q = 0; q < 2 * m; ++q) {
        if (q < n) {
            const int i = ps.on[q];
            const Processor::Section& sec = p.sections[i];
            b0[q] = sec.b0;
            a1[q] = sec.a1;
            d2[q] = sec.b2 - sec.a2;
            a2[q] = sec.a2;
            z1[0][q] = p.z1[c][i];
            z2[0][q] = p.z2[c][i];
            z1[1][q] = ps.two ? p.z1[c + 1][i] : 0.0;
            z2[1][q] = ps.two ? p.z2[c + 1][i] : 0.0;
        } else {
            b0[q] = 1;
            a1[q] = d2[q] = a2[q] = 0;
            z1[0][q] = z2[0][q] = z1[1][q] = z2[1][q] = 0;
        }
    }
    Avx2Chain w{};
    for (int j = 0; j < m; ++j) {
        const int h = j + m;
        w.b0[j] = _mm256_set_pd(b0[h], b0[h], b0[j], b0[j]);
        w.a1[j] = _mm256_set_pd(a1[h], a1[h], a1[j], a1[j]);
        w.d2[j] = _mm256_set_pd(d2[h], d2[h], d2[j], d2[j]);
        w.a2[j] = _mm256_set_pd(a2[h], a2[h], a2[j], a2[j]);
        w.z1[j] = _mm256_set_pd(z1[1][h], z1[0][h], z1[1][j], z1[0][j]);
        w.z2[j] = _mm256_set_pd(z2[1][h], z2[0][h], z2[1][j], z2[0][j]);
        w.x[j] = w.y[j] = _mm256_setzero_pd();
    }
    switch (m) {
    case 1: avx2_run<1>(ps, w); break;
    case 2: avx2_run<2>(ps, w); break;
    case 3: avx2_run<3>(ps, w); break;
    case 4: avx2_run<4>(ps, w); break;
    default: avx2_run<5>(ps, w); break;
    }
    for (int j = 0; j < m; ++j) {
        alignas(32) double v1[4], v2[4];
        _mm256_store_pd(v1, w.z1[j]);
        _mm256_store_pd(v2, w.z2[j]);
        for (int half = 0; half < 2; ++half) {
            const int q = j + half * m;
            if (q >= n) continue;  // the padding identity
            const int i = ps.on[q];
            p.z1[c][i] = v1[half * 2];
            p.z2[c][i] = v2[half * 2];
            if (ps.two) {
                p.z1[c + 1][i] = v1[half * 2 + 1];
                p.z2[c + 1][i] = v2[half * 2 + 1];
            }
        }
    }
}
#endif

}  // namespace eq
