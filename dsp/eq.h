// eq — the equaliser curve, the built-in presets, the analytic response and
// the sample-by-sample processor.
//
// A curve is ten peaking bands (31 Hz … 16 kHz) and a preamp, all in dB.
// Everything outside Processor is pure and callable from any thread.
#pragma once

namespace eq {

constexpr int kBands = 10;
extern const float kFreq[kBands];  // 31, 62, 125, … 16000 Hz

struct Curve {
    float band[kBands] = {};  // gain of band i in dB
    float preamp = 0;         // gain after the filters, dB
};

// dB; band gains and the preamp stay within ±kMaxGain: the sliders, the
// glide, the settings file, the import and the processor all keep to it.
constexpr float kMaxGain = 12;

// Hz: the one rate the sound path runs at; the response curve is drawn and a
// correction file fitted at it too.
constexpr float kRate = 48000;

// The gate for a number from outside (a file, a switch, a message): `v`
// limited to lo … hi, and `otherwise` for NaN and the infinities. A plain
// min/max lets a NaN through or turns it into whichever limit it met last
// (a NaN preamp would become +12 dB).
double clamp_finite(double v, double lo, double hi, double otherwise);
// A band gain or preamp from outside: within ±kMaxGain, 0 dB when not finite.
float clamp_gain(double db);

struct Preset {
    const char* id;  // "preset_rock"; also the text key of its display name
    Curve curve;
};

const char* band_label(int index);     // "31" … "16k"; "" outside 0..9
Curve standard_curve();                // the curve of "preset_standard"
const Preset* presets(int* count);     // the eleven built-in presets; *count = 11
Curve preset_curve(int index);         // all zero outside 0..10
int find_preset(const char* id);       // exact, case-sensitive; -1 if none
bool same(const Curve& a, const Curve& b);  // all eleven values within < 0.05 dB

// The slider glide from `from` to `to`, `elapsed_ms` after it began: band i
// sets off (i + 1) × 28 ms late, the preamp at once, and each takes 520 ms
// with a slight overshoot (values stay within ±kMaxGain). Writes the curve of
// that moment to *out; returns false once all have arrived, *out then being
// exactly `to`. The whole glide lasts 800 ms.
bool glide_at(const Curve& from, const Curve& to, float elapsed_ms, Curve* out);

// Magnitude response in dB of `c` as Processor realises it at rate `fs`.
// Bands with |gain| < 0.01 dB or a centre at or above 0.45·fs are skipped.
float response_db(const Curve& c, float fs, float f);

// The limiter: unchanged up to |x| = 0.891, then a tanh knee that never
// exceeds 1.0 (inputs well above the knee give exactly ±1).
float soft_limit(float x);

// Ten peaking biquads in series (transposed direct form II, double precision),
// then the preamp, then soft_limit. Samples are interleaved floats, processed
// in place. One thread owns a processor; nothing here locks or allocates.
// While a block is processed, subnormal results are flushed to zero (x86), so
// the state after the sound stops decays to exact zero instead of staying
// subnormal, which is slow on many CPUs; the calling thread's floating-point
// mode is as before afterwards.
class Processor {
public:
    struct Section {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        bool on = false;  // realised at this rate (centre < 0.45·rate)
    };

    // Rate <= 1000 Hz or NaN becomes kRate; channels are clamped to 1..8.
    // Clears the filter state and recomputes the sections.
    void set_format(float rate, int channels);
    // Takes a new curve, each value through clamp_gain: whatever a caller
    // hands over, the sound never gets a NaN or more than ±kMaxGain. The
    // filter state is kept (no cross-fade).
    void set_curve(const Curve& c);
    void recompute();
    // Filters `frames` interleaved frames in place; frames <= 0 does nothing.
    void process(float* samples, int frames);
    void reset();  // clears the filter state

    Section sections[kBands];
    double z1[8][kBands] = {};
    double z2[8][kBands] = {};
    float rate = kRate;
    int channels = 2;
    float gain = 1;
    Curve curve;
};

}  // namespace eq
