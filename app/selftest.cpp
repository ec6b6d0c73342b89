// The self-test recomputes filters, limiter, spectrum and seal and prints a
// verdict per check. Nothing else is started: no settings, no log, no engine.
#include <cmath>
#include <vector>

#include "dsp/analyzer.h"
#include "app/cli.h"
#include "app/con.h"
#include "dsp/eq.h"
#include "store/settings.h"

namespace app {
namespace {

// Level of a 0.1-amplitude sine of `f` after one second through a fresh
// processor, measured over the second half so the filters have settled.
double rms_after(const eq::Curve& curve, float f) {
    // A new processor for each measurement, so no filter state from the previous curve leaks into
    // the result.
    eq::Processor p;
    p.set_format(eq::kRate, 2);
    p.set_curve(curve);
    const int n = int(eq::kRate);  // one second
    std::vector<float> buf((size_t)n * 2);
    for (int i = 0; i < n; ++i) {
        // The small amplitude leaves headroom: even +12 dB lifts 0.1 only to about 0.4, below the
        // 0.5 that the limiter check expects unchanged.
        const float s = 0.1f * std::sin(2.0f * (float)M_PI * f * (float)i / eq::kRate);
        buf[(size_t)i * 2] = s;
        buf[(size_t)i * 2 + 1] = s;
    }
    p.process(buf.data(), n);
    double sum = 0;
    // Only the left channel is summed, as both carry the same sine. The start and the divisor
    // 24000 are half a second at 48000 frames per second and have to follow if kRate changes. A
    // flat curve gives about 0.0707, which is 0.1 / sqrt(2).
    for (int i = 24000; i < n; ++i) sum += (double)buf[(size_t)i * 2] * buf[(size_t)i * 2];
    return std::sqrt(sum / 24000.0);
}

const char* verdict(bool ok) { return ok ? "OK" : "FEHLER"; }

}  // namespace

int selftest() {
    int errors = 0;
    // The flat curve's level at 1 kHz is the 0 dB reference for every frequency. Twice that level
    // reads as 20 * log10(2), about +6.02 dB.
    const double ref = rms_after(eq::Curve{}, 1000.0f);
    auto gain_db = [&](const eq::Curve& c, float f) { return 20.0 * std::log10(rms_after(c, f) / ref); };

    struct Case { int band; float gain; float freq; };
    // Four cases sit at a band's centre, including both ends of the range; 1414 Hz lies half an
    // octave above 1 kHz, so it tests the filter's slope rather than its peak.
    const Case cases[] = {{5, 6, 1000}, {0, 12, 31}, {9, -9, 16000}, {3, -12, 250}, {5, 6, 1414}};
    for (const Case& k : cases) {
        eq::Curve c;
        c.band[k.band] = k.gain;
        const double measured = gain_db(c, k.freq);
        // The expected value comes from the curve's formula, so this checks that the processed
        // sound agrees with the computed response.
        const double expected = eq::response_db(c, eq::kRate, k.freq);
        const bool ok = std::fabs(measured - expected) < 0.3;
        if (!ok) ++errors;
        con::printf("Filter  Band %-4s %+5.1f dB bei %6.0f Hz: gemessen %+6.2f dB, Kurve %+6.2f dB  %s\n",
                    eq::band_label(k.band), (double)k.gain, (double)k.freq, measured, expected, verdict(ok));
    }

    {
        eq::Curve c;
        c.preamp = -6;
        const double measured = gain_db(c, 1000.0f);
        // Adding 6 turns the reading into its distance from -6 dB: -5.95 gives 0.05 and passes.
        const bool ok = std::fabs(measured + 6.0) < 0.1;
        if (!ok) ++errors;
        con::printf("Vorverstaerker -6 dB: gemessen %+6.2f dB  %s\n", measured, verdict(ok));
    }

    {
        const float hi = eq::soft_limit(3.0f);
        // Loud input must stay within -1 to 1 on both sides, while 0.5 must come back exactly,
        // hence the plain equality.
        const bool ok = hi <= 1.0f && eq::soft_limit(-3.0f) >= -1.0f && eq::soft_limit(0.5f) == 0.5f;
        if (!ok) ++errors;
        con::printf("Begrenzer: 3.0 -> %.3f, 0.5 unveraendert  %s\n", (double)hi, verdict(ok));
    }

    {
        std::vector<float> block(analyzer::kBlock);
        float bars[analyzer::kBars];
        for (float f : {1000.0f, 100.0f, 8000.0f}) {
            for (int n = 0; n < analyzer::kBlock; ++n)
                block[(size_t)n] = (float)std::sin(2.0 * M_PI * f * n / eq::kRate);
            analyzer::compute(block.data(), eq::kRate, bars);
            int best = 0;
            for (int b = 1; b < analyzer::kBars; ++b)
                if (bars[b] > bars[best]) best = b;
            const double fc = analyzer::kBarFreq[best];
            // The expected level tilts by 1.5 dB per octave around 1 kHz: 0 dB at 1000 Hz, about
            // -5.0 at 100 Hz and +4.5 at 8000 Hz.
            const double expected = 1.5 * std::log2(f / 1000.0);
            // Both must hold: the strongest bar lies within 15 % of the tone (850 to 1150 Hz for
            // 1000 Hz), and its level is less than 1.5 dB off.
            const bool ok = std::fabs(fc - f) < 0.15 * f && std::fabs(bars[best] - expected) < 1.5;
            if (!ok) ++errors;
            con::printf("Spektrum %5.0f Hz Vollaussteuerung: staerkstes Band %5.0f Hz bei %+5.1f dB (erwartet %+5.1f)  %s\n",
                        (double)f, fc, (double)bars[best], expected, verdict(ok));
        }
    }

    {
        // Both start as failed, so a result that is never set counts as an error; the two are
        // counted separately.
        bool round_trip = false, tamper = false;
        settings::seal_selftest(&round_trip, &tamper);
        if (!round_trip) ++errors;
        if (!tamper) ++errors;
        con::printf("Versiegeln: hin und zurueck %s, geaendertes Byte erkannt %s\n", verdict(round_trip),
                    verdict(tamper));
    }

    if (errors == 0) {
        con::print("\nAlles in Ordnung.\n");
        return 0;
    }
    con::printf("\n%d FEHLER\n", errors);
    return 1;
}

}  // namespace app
