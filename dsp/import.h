// eq import — equaliser correction files as published for headphones, and
// their fit onto the ten bands.
//
// The text format many equalisers read:
//     Preamp: -4.7 dB
//     Filter 1: ON PK Fc 210 Hz Gain 4.8 dB Q 3.03
//     Filter 2: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.71
//     Filter 3: OFF PK Fc 3000 Hz Gain 1 dB Q 2
//     GraphicEQ: 20 -0.2; 21 -0.2; 22 -0.3; ...
// Types PK/PEQ (peaking), LSC/LS (low shelf), HSC/HS (high shelf). Keywords
// and units are case-insensitive, a comma counts as decimal mark, "#", ";"
// and "//" start a comment line. Several Preamp lines add up, and so do
// several GraphicEQ lines (each is a stage of its own).
//
// Everything here is pure: no I/O, no state, callable from any thread.
#pragma once
#include <string>
#include <vector>

#include "dsp/eq.h"

namespace eq {

enum class FilterKind { peaking, low_shelf, high_shelf };

struct FileFilter {
    FilterKind kind = FilterKind::peaking;
    double freq = 1000;  // Hz, limited to 10 … 0.45 × 48 kHz
    double gain = 0;     // dB, limited to ±30
    double q = 0.707;    // limited to 0.1 … 20
};

constexpr double kMinPointFreq = 10;     // Hz: GraphicEQ points outside
constexpr double kMaxPointFreq = 24000;  // these limits are refused

struct GraphicPoint {
    double freq = 0;  // Hz, kMinPointFreq … kMaxPointFreq
    double gain = 0;  // dB, limited to ±30
};

struct CorrectionFile {
    double preamp = 0;  // dB, the sum of the Preamp lines, limited to ±30
    std::vector<FileFilter> filters;                  // the lines switched ON
    std::vector<std::vector<GraphicPoint>> graphic;   // sorted by frequency
    std::vector<int> skipped;  // 1-based numbers of lines that were not understood
};

enum class ParseStatus {
    ok,
    empty,         // nothing but blank and comment lines
    binary,        // a NUL byte: not a text file
    bad_line,      // a Preamp, Filter or GraphicEQ line that cannot be used
    unsupported,   // a filter type other than PK/PEQ/LSC/LS/HSC/HS (line)
    too_many,      // more than kMaxFileFilters filters or kMaxGraphicPoints points
    out_of_band,   // a GraphicEQ point below kMinPointFreq or above kMaxPointFreq
                   // (line; detail: its frequency)
    nothing_usable // only lines that were not understood (line = the first)
};

constexpr int kMaxFileFilters = 1000;
constexpr int kMaxGraphicPoints = 20000;

struct ParseResult {
    ParseStatus status = ParseStatus::ok;
    int line = 0;          // 1-based line of the problem, 0 when none
    std::string detail;    // the offending word or line, at most 40 bytes
    CorrectionFile file;   // valid when status is ok
};

// Parses the text of a correction file. Never fails on any input: problems
// come back as a status with the line they were found in. Lines that are no
// part of the format are skipped and listed (file.skipped); a file made only
// of such lines is refused. Every number in the result is finite: NaN,
// infinities and numbers beyond a double's range are refused as bad lines,
// filter values are limited as noted above.
ParseResult parse_correction(const std::string& text);

// The file's magnitude response in dB at `f`, computed at 48 kHz: the
// cookbook biquads of its filters, its graphic stages (linear in
// log-frequency between points, the end values held beyond them) and its
// preamp.
double file_response_db(const CorrectionFile& file, double f);

struct Fit {
    Curve curve;        // ten gains within ±kMaxGain and a preamp
    double rms_db = 0;  // distance of the ten bands from the file, 20 Hz – 16 kHz
    double offset_db = 0;  // the file's level relative to the bands (before lowering)
};

// Chooses the ten gains that come closest (least squares in dB over a
// log-spaced grid from 20 Hz to 16 kHz) to the file's response up to a
// constant level, by Gauss–Newton steps on response_db with the gains kept
// within ±kMaxGain. The preamp is that level, lowered as far as needed so that
// the curve's response never rises above 0 dB (within 0.001 dB). A file of peaking filters at
// exactly the ten band centres with Q 1.41 gives its own gains and preamp.
// Every value of the result is finite: a file whose response is not (never
// one from parse_correction) gives the flat curve at -kMaxGain dB preamp.
Fit fit_correction(const CorrectionFile& file);

// Highest value of response_db(c, kRate, f) on a dense grid up to 0.45·fs.
double max_response_db(const Curve& c);

}  // namespace eq
