// The correction-file parser and the fit on arbitrary text: no input may
// crash, hang or leak; whatever parses holds only finite values within their
// limits, and its fit gives ten gains and a preamp within ±12 dB, a finite
// distance and a curve that never rises above 0 dB.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dsp/import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const eq::ParseResult r = eq::parse_correction(std::string((const char*)data, size));
    if (r.detail.size() > 40) abort();
    if (r.status != eq::ParseStatus::ok) {
        if (!r.file.filters.empty() || !r.file.graphic.empty()) abort();
        return 0;
    }
    for (const eq::FileFilter& f : r.file.filters)
        if (!(f.freq >= 10 && f.freq <= 21600 && std::fabs(f.gain) <= 30 && f.q >= 0.1 && f.q <= 20)) abort();
    for (const auto& stage : r.file.graphic)
        for (const eq::GraphicPoint& p : stage)
            if (!(p.freq >= eq::kMinPointFreq && p.freq <= eq::kMaxPointFreq && std::fabs(p.gain) <= 30)) abort();
    if (!(std::fabs(r.file.preamp) <= 30)) abort();
    // The fit is the slow part; keep each run short enough for the fuzzer.
    if (r.file.filters.size() > 64) return 0;
    const eq::Fit fit = eq::fit_correction(r.file);
    for (float g : fit.curve.band)
        if (!(std::fabs(g) <= 12)) abort();
    if (!(std::fabs(fit.curve.preamp) <= 12) || !std::isfinite(fit.rms_db) || !std::isfinite(fit.offset_db)) abort();
    if (fit.curve.preamp > -12 && eq::max_response_db(fit.curve) > 1e-3) abort();
    return 0;
}
