// The vector kernels against the one-sample-at-a-time reference, forced one
// by one: every kernel this CPU runs must give the reference's samples within
// 1e-6, whatever the chunking, and its own samples exactly, whatever the
// chunking and channel count.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../audio/level.h"
#include "dsp/eq.h"
#include "dsp/kernel.h"

namespace {

const eq::Kernel kAll[] = {eq::Kernel::scalar, eq::Kernel::sse2, eq::Kernel::avx2};

// Puts the process-wide choice back, so other tests see the default.
class Kernels : public ::testing::Test {
protected:
    void SetUp() override { saved_ = eq::kernel(); }
    void TearDown() override { ASSERT_TRUE(eq::force_kernel(saved_)); }
    static std::vector<eq::Kernel> vector_kernels() {
        std::vector<eq::Kernel> v;
        for (eq::Kernel k : kAll)
            if (k != eq::Kernel::scalar && eq::kernel_supported(k)) v.push_back(k);
        return v;
    }

private:
    eq::Kernel saved_ = eq::Kernel::scalar;
};

// Noise, a sweep and bursts above the limiter's knee, `channels` interleaved
// and different per channel.
std::vector<float> signal(int frames, int channels, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.25f, 0.25f);
    std::vector<float> v((size_t)frames * channels);
    for (int f = 0; f < frames; ++f) {
        const double ph = 2 * M_PI * (20.0 * f + 0.4 * f * (double)f / frames) / 48000.0;
        const float burst = (f / 1500) % 4 == 3 ? 2.5f : 1.0f;
        for (int c = 0; c < channels; ++c)
            v[(size_t)f * channels + c] =
                burst * (0.3f * (float)std::sin(ph * (1 + c)) + noise(rng) * (c == 1 ? 0.5f : 1.0f));
    }
    return v;
}

struct Case {
    const char* name;
    float rate;
    eq::Curve curve;
};

std::vector<Case> cases() {
    eq::Curve steep;
    for (int i = 0; i < eq::kBands; ++i) steep.band[i] = i % 2 ? -12.0f : 12.0f;
    steep.preamp = -9;
    eq::Curve partly;  // some bands at 0 dB, which the kernels must pass exactly
    partly.band[0] = 9;
    partly.band[6] = -7.5f;
    return {
        {"rock 48k", 48000, eq::preset_curve(eq::find_preset("preset_rock"))},
        {"steep 44.1k", 44100, steep},
        {"partly 48k", 48000, partly},
        // Fewer realised bands: odd and even pipeline depths.
        {"bass 32k (9 bands)", 32000, eq::preset_curve(eq::find_preset("preset_bass"))},
        {"treble 16k (8 bands)", 16000, eq::preset_curve(eq::find_preset("preset_treble"))},
        {"loudness 8k (7 bands)", 8000, eq::preset_curve(eq::find_preset("preset_loudness"))},
        {"vocal 2k (3 bands)", 2000, eq::preset_curve(eq::find_preset("preset_vocal"))},
    };
}

// Runs `in` through a fresh processor in chunks of `chunk` frames with the
// given kernel. With `next` the curve changes to it at the middle frame (the
// chunk holding it is split there).
std::vector<float> run(eq::Kernel k, const Case& s, int channels, std::vector<float> in, int chunk,
                       const eq::Curve* next = nullptr, eq::Processor* out = nullptr) {
    EXPECT_TRUE(eq::force_kernel(k));
    eq::Processor p;
    p.set_format(s.rate, channels);
    p.set_curve(s.curve);
    const int frames = (int)(in.size() / (size_t)channels);
    const int half = next ? frames / 2 : frames;
    for (int off = 0; off < frames;) {
        int n = std::min(chunk, frames - off);
        if (off < half && off + n > half) n = half - off;
        if (off == half) p.set_curve(*next);
        p.process(in.data() + (size_t)off * channels, n);
        off += n;
    }
    if (out) *out = p;
    return in;
}

double max_diff(const std::vector<float>& a, const std::vector<float>& b) {
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs((double)a[i] - b[i]));
    return worst;
}

TEST_F(Kernels, SupportAndForcing) {
    EXPECT_TRUE(eq::kernel_supported(eq::Kernel::scalar));
#if defined(__x86_64__)
    EXPECT_TRUE(eq::kernel_supported(eq::Kernel::sse2));  // every x86-64 has it
#endif
    for (eq::Kernel k : kAll) {
        const eq::Kernel before = eq::kernel();
        EXPECT_EQ(eq::force_kernel(k), eq::kernel_supported(k)) << eq::kernel_name(k);
        EXPECT_EQ(eq::kernel(), eq::kernel_supported(k) ? k : before) << eq::kernel_name(k);
    }
    EXPECT_STREQ(eq::kernel_name(eq::Kernel::avx2), "avx2");
    std::string here;
    for (eq::Kernel k : kAll)
        if (eq::kernel_supported(k)) here += std::string(" ") + eq::kernel_name(k);
    std::printf("kernels on this CPU:%s\n", here.c_str());
}

// The reference is the whole signal in one call through the scalar kernel.
// Each vector kernel, in every chunking and channel layout, stays within
// 1e-6 of it, samples and final state alike.
TEST_F(Kernels, VectorKernelsMatchTheReference) {
    const int frames = 9000;
    const eq::Curve later = eq::preset_curve(eq::find_preset("preset_electronic"));
    for (const Case& s : cases()) {
        for (int ch : {1, 2, 3, 8}) {
            const std::vector<float> in = signal(frames, ch, 11u + (unsigned)ch);
            eq::Processor ref_state;
            const std::vector<float> ref = run(eq::Kernel::scalar, s, ch, in, frames, &later, &ref_state);
            for (eq::Kernel k : vector_kernels()) {
                for (int chunk : {1, 7, 480, 4096}) {
                    eq::Processor got_state;
                    const std::vector<float> got = run(k, s, ch, in, chunk, &later, &got_state);
                    EXPECT_LT(max_diff(got, ref), 1e-6)
                        << s.name << " ch " << ch << " " << eq::kernel_name(k) << " chunk " << chunk;
                    for (int c = 0; c < ch; ++c)
                        for (int i = 0; i < eq::kBands; ++i) {
                            ASSERT_NEAR(got_state.z1[c][i], ref_state.z1[c][i], 1e-9) << s.name << c << i;
                            ASSERT_NEAR(got_state.z2[c][i], ref_state.z2[c][i], 1e-9) << s.name << c << i;
                        }
                }
            }
        }
    }
}

// Within one kernel the chunking changes nothing at all (the wavefront fills
// and drains inside each call), and a channel comes out the same whether it
// runs alone, paired or as the odd one of three.
TEST_F(Kernels, EachKernelIsExactAcrossChunksAndLayouts) {
    const int frames = 5000;
    for (eq::Kernel k : kAll) {
        if (!eq::kernel_supported(k)) continue;
        for (const Case& s : cases()) {
            for (int ch : {1, 2, 3}) {
                const std::vector<float> in = signal(frames, ch, 5);
                const std::vector<float> whole = run(k, s, ch, in, frames);
                for (int chunk : {1, 7, 480, 4096})
                    ASSERT_EQ(run(k, s, ch, in, chunk), whole)
                        << eq::kernel_name(k) << " " << s.name << " ch " << ch << " chunk " << chunk;
            }
            // Channel 2 of three against the same samples alone.
            const std::vector<float> three = signal(frames, 3, 9);
            std::vector<float> alone(frames);
            for (int f = 0; f < frames; ++f) alone[(size_t)f] = three[(size_t)f * 3 + 2];
            const std::vector<float> got3 = run(k, s, 3, three, 480);
            const std::vector<float> got1 = run(k, s, 1, alone, 480);
            for (int f = 0; f < frames; ++f)
                ASSERT_EQ(got3[(size_t)f * 3 + 2], got1[(size_t)f]) << eq::kernel_name(k) << " " << s.name << f;
        }
    }
}

// A flat curve is an exact identity up to the limiter in every kernel, and a
// silent channel stays exactly silent beside a loud one.
TEST_F(Kernels, FlatCurveAndSilenceAreExact) {
    const std::vector<float> in = signal(3000, 2, 3);
    for (eq::Kernel k : kAll) {
        if (!eq::kernel_supported(k)) continue;
        const Case flat{"flat", 48000, eq::Curve{}};
        const std::vector<float> out = run(k, flat, 2, in, 480);
        for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], eq::soft_limit(in[i])) << eq::kernel_name(k) << i;

        std::vector<float> half = in;
        for (size_t i = 1; i < half.size(); i += 2) half[i] = 0;
        const Case rock{"rock", 48000, eq::preset_curve(eq::find_preset("preset_rock"))};
        const std::vector<float> got = run(k, rock, 2, half, 7);
        for (size_t i = 1; i < got.size(); i += 2) ASSERT_EQ(got[i], 0.0f) << eq::kernel_name(k) << i;
    }
}

// After the sound stops, every kernel's filter state decays to exact zero
// without ever holding a subnormal value (those are slow on many CPUs, and by
// rounding the state would otherwise settle on them for good); the output of
// the silence is silence, and the caller's floating-point mode is left as it
// was. The slowest band, 31 Hz, needs about 20 s to leave the normal range.
TEST_F(Kernels, SilenceAfterSoundLeavesNoSubnormalState) {
    const Case rock{"rock", 48000, eq::preset_curve(eq::find_preset("preset_rock"))};
    const int blocks = 48000 * 30 / 1024;
    for (eq::Kernel k : kAll) {
        if (!eq::kernel_supported(k)) continue;
        ASSERT_TRUE(eq::force_kernel(k));
        eq::Processor p;
        p.set_format(rock.rate, 2);
        p.set_curve(rock.curve);
        std::vector<float> block = signal(24000, 2, 11);
        p.process(block.data(), 24000);
        int subnormal = 0, first = -1;
        float tail = 0;  // the largest output of the last second
        for (int i = 0; i < blocks; ++i) {
            block.assign(1024 * 2, 0.0f);
            p.process(block.data(), 1024);
            if (i >= blocks - 48000 / 1024)
                for (float x : block) tail = std::max(tail, std::fabs(x));
            for (int c = 0; c < 2; ++c)
                for (int b = 0; b < eq::kBands; ++b)
                    if (std::fpclassify(p.z1[c][b]) == FP_SUBNORMAL || std::fpclassify(p.z2[c][b]) == FP_SUBNORMAL) {
                        ++subnormal;
                        if (first < 0) first = i;
                    }
        }
        EXPECT_EQ(subnormal, 0) << eq::kernel_name(k) << ", first after block " << first;
        EXPECT_EQ(tail, 0.0f) << eq::kernel_name(k);
        for (int c = 0; c < 2; ++c)
            for (int b = 0; b < eq::kBands; ++b) {
                EXPECT_EQ(p.z1[c][b], 0.0) << eq::kernel_name(k) << " channel " << c << " band " << b;
                EXPECT_EQ(p.z2[c][b], 0.0) << eq::kernel_name(k) << " channel " << c << " band " << b;
            }
    }
    volatile float smallest_normal = 1.17549435e-38f;
    EXPECT_EQ(std::fpclassify(smallest_normal * 0.5f), FP_SUBNORMAL);
}

// Every kernel realises the analytic response (a sine's settled level on
// each channel of a stereo stream, in audio-path chunks).
TEST_F(Kernels, EachKernelRealisesTheResponse) {
    const Case steep = cases()[1];
    const float rate = steep.rate;
    for (eq::Kernel k : kAll) {
        if (!eq::kernel_supported(k)) continue;
        for (double f : {31.0, 62.0, 440.0, 2000.0, 11000.0}) {
            const int settle = (int)rate, len = (int)std::lround(std::max(20.0, f * 0.5) * rate / f);
            std::vector<float> in((size_t)(settle + len) * 2);
            for (int n = 0; n < settle + len; ++n) {
                const float v = (float)(0.05 * std::sin(2 * M_PI * f * n / rate));
                in[(size_t)n * 2] = v;
                in[(size_t)n * 2 + 1] = -v;
            }
            const std::vector<float> out = run(k, steep, 2, in, 480);
            for (int c = 0; c < 2; ++c) {
                // The settled stretch of channel c, before and after.
                std::vector<float> x((size_t)len), y((size_t)len);
                for (int n = settle; n < settle + len; ++n) {
                    x[(size_t)(n - settle)] = in[(size_t)n * 2 + c];
                    y[(size_t)(n - settle)] = out[(size_t)n * 2 + c];
                }
                const double db = tsly_test::level_db(y, f, rate) - tsly_test::level_db(x, f, rate);
                EXPECT_NEAR(db, eq::response_db(steep.curve, rate, (float)f), 0.05)
                    << eq::kernel_name(k) << " f " << f << " ch " << c;
            }
        }
    }
}

// The kernels rely on b1 = a1 and, at 0 dB, on b0 = 1 and b2 = a2 exactly;
// the response and the processor use the same coefficients.
TEST(Peaking, CoefficientInvariantsAndSharing) {
    for (float rate : {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f}) {
        for (int i = 0; i < eq::kBands; ++i) {
            for (float g : {-12.0f, -0.5f, 0.0f, 0.01f, 7.0f, 12.0f}) {
                const eq::Processor::Section s = eq::peaking(g, eq::kFreq[i], rate);
                EXPECT_EQ(s.on, eq::kFreq[i] < 0.45f * rate) << rate << " " << i;
                if (!s.on) continue;
                EXPECT_EQ(s.b1, s.a1) << rate << " " << i << " " << g;
                if (g == 0.0f) {
                    EXPECT_EQ(s.b0, 1.0) << rate << " " << i;
                    EXPECT_EQ(s.b2, s.a2) << rate << " " << i;
                }
            }
        }
        eq::Processor p;
        p.set_format(rate, 2);
        p.set_curve(eq::preset_curve(eq::find_preset("preset_pop")));
        for (int i = 0; i < eq::kBands; ++i) {
            const eq::Processor::Section s = eq::peaking(p.curve.band[i], eq::kFreq[i], rate);
            EXPECT_EQ(p.sections[i].on, s.on);
            if (!s.on) continue;
            EXPECT_EQ(p.sections[i].b0, s.b0);
            EXPECT_EQ(p.sections[i].a2, s.a2);
        }
    }
}

}  // namespace
