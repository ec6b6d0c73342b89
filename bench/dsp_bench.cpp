// Cost of the per-chunk equaliser and of one spectrum block.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/analyzer.h"
#include "dsp/eq.h"
#include "dsp/kernel.h"

namespace {

std::vector<float> noise(size_t n) {
    std::vector<float> v(n);
    uint32_t s = 1;
    for (float& x : v) {
        s = s * 1664525u + 1013904223u;
        x = ((float)(s >> 8) / 16777216.0f - 0.5f) * 0.5f;
    }
    return v;
}

// Before any benchmark forces one: what process() picks on this CPU.
const eq::Kernel g_default = eq::kernel();

// Per stereo frame through the rock preset, for each kernel this CPU runs
// (the fastest supported one is what the audio path uses). Frames per call:
// 480 (one 10 ms chunk of the audio path) and 48000 (1 s). The copy of the
// fresh input is timed too; it costs a few hundredths of a nanosecond a frame.
void BM_Process(benchmark::State& state) {
    const int frames = (int)state.range(0);
    const eq::Kernel k = (eq::Kernel)state.range(1);
    state.SetLabel(std::string(eq::kernel_name(k)) + (k == g_default ? " (the default here)" : ""));
    if (!eq::force_kernel(k)) {
        state.SkipWithError("kernel not supported on this CPU");
        return;
    }
    eq::Processor p;
    p.set_format(48000, 2);
    p.set_curve(eq::preset_curve(eq::find_preset("preset_rock")));
    std::vector<float> src = noise((size_t)frames * 2), buf = src;
    for (auto _ : state) {
        std::memcpy(buf.data(), src.data(), src.size() * sizeof(float));
        p.process(buf.data(), frames);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["ns_per_frame"] = benchmark::Counter(
        (double)state.iterations() * frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_Process)
    ->ArgNames({"frames", "kernel"})
    ->ArgsProduct({{480, 48000},
                   {(int)eq::Kernel::scalar, (int)eq::Kernel::sse2, (int)eq::Kernel::avx2}})
    ->Unit(benchmark::kMicrosecond);

void BM_Analyzer(benchmark::State& state) {
    std::vector<float> block = noise(analyzer::kBlock);
    float bars[analyzer::kBars];
    analyzer::compute(block.data(), 48000, bars);  // window and buffers
    for (auto _ : state) {
        analyzer::compute(block.data(), 48000, bars);
        benchmark::DoNotOptimize(bars);
    }
}
BENCHMARK(BM_Analyzer)->Unit(benchmark::kMicrosecond);

}  // namespace
