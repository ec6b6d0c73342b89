// analyzer — 31 third-octave spectrum bars and the motion of bars and meters.
//
// compute() measures 4096 mono samples with a Hann-windowed FFT and reduces
// them to one dB value per bar, tilted by +1.5 dB per octave around 1 kHz
// (a full-scale 1 kHz sine reads about 0 dB). Its work buffers are static, so
// only one thread (the interface, or the self-test) may call it.
#pragma once

namespace analyzer {

constexpr int kBars = 31;
constexpr int kBlock = 4096;
constexpr float kFloor = -66.0f;    // lowest displayed value
constexpr float kSilent = -140.0f;  // silence, or a bar that cannot be measured
extern const float kBarFreq[kBars];  // 20, 25, 31.5, … 20000 Hz

// Writes 31 bar values in dB from kBlock samples (oldest first) at `rate`.
void compute(const float* samples, float rate, float* out);

float to_db(float x);           // 20·log10(x) above 1e-7, else -140
const char* bar_label(int b);   // "20", "63", "200", … "16k"; "" for the others

// Smooth bars: rise 30·dt of the distance per frame, fall 36 dB/s; peak
// markers hold 0.8 s, then fall 18 dB/s.
struct Ballistics {
    float level[kBars];
    float peak[kBars];
    float hold[kBars];
    Ballistics();
    void update(const float* in, float dt);
    void decay(float dt);  // update() with every input at the floor
};

// One channel's meter: rises at once, falls 30 dB/s; peak holds 1.2 s, then
// falls 15 dB/s.
struct PeakMeter {
    float level = kFloor;
    float peak = kFloor;
    float hold = 0;
    void update(float x, float dt);
};

}  // namespace analyzer
