/*
 * Turns the text of an equaliser correction file into filters, point curves and a preamp, then
 * finds the ten band gains that imitate their combined response. Parsing goes line by line: a
 * keyword before the colon picks a line parser, and the first line that fails empties the result
 * and ends the run. Fitting samples the parsed file's response in dB on a fixed frequency grid and
 * compares it with the program's own response_db, so the two sides share only numbers in dB. The
 * gains are settled first and the preamp last, because the preamp depends on the peak of the
 * finished curve. Nothing is kept between calls.
 */
#include "dsp/import.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstring>

#include <glib.h>

#include "dsp/kernel.h"

namespace eq {

namespace {

constexpr double kMaxFreq = kMaxCentre * kRate;  // the bands' own limit
// Bounds what is read from a file, while kBandLimitDb bounds what the fit may put out. The two are
// separate so that a file can describe more than one band can deliver.
constexpr double kFileLimitDb = 30;
constexpr double kBandLimitDb = kMaxGain;
constexpr double kPeakTolerance = 1e-3;  // dB

// ---- text helpers ----------------------------------------------------------------

// The file's words are ASCII (a NUL byte was refused first): GLib's ASCII
// blanks, stripping and case-blind comparison.
std::string trim(std::string s) { return g_strstrip(&s[0]); }

bool is(const std::string& word, const char* lower_case) { return g_ascii_strcasecmp(word.c_str(), lower_case) == 0; }

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && g_ascii_isspace(s[i])) ++i;
        size_t j = i;
        while (j < s.size() && !g_ascii_isspace(s[j])) ++j;
        // Trailing blanks bring j to the end with nothing between i and j; without the test they
        // would add an empty word.
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// A short, printable excerpt for messages: control and non-ASCII bytes
// become "?", so a binary scrap never reaches a terminal raw.
std::string excerpt(const std::string& s) {
    std::string out;
    for (char c : s.substr(0, 40)) {
        const unsigned char u = (unsigned char)c;
        out += (u < 0x20 || u >= 0x7f) ? '?' : c;
    }
    return out;
}

// A number with "." or "," as decimal mark and an optional leading "+",
// optionally followed directly by `unit` ("210Hz"). Locale-independent.
// NaN and infinities count as no number.
bool number(const std::string& word, const char* unit, double* out, bool* had_unit) {
    std::string w = word;
    // A comma is taken as a decimal mark wherever it stands: "4,8" becomes 4.8, and "1,000" reads
    // as 1, not as a thousand.
    for (char& c : w)
        if (c == ',') c = '.';
    const char* b = w.data();
    const char* e = b + w.size();
    // std::from_chars takes a leading minus but no plus, so one plus is stepped over by hand.
    if (b < e && *b == '+') ++b;
    if (b < e && *b == '+') return false;  // "++1"
    double v = 0;
    const auto r = std::from_chars(b, e, v);
    // from_chars does accept "inf" and "nan", which is why the finite test is needed beside the
    // error code. A number too large for a double already comes back as an error.
    if (r.ec != std::errc() || !std::isfinite(v)) return false;
    // Whatever follows the digits must be exactly the unit: "210Hz" leaves "Hz", while "210x"
    // leaves "x" and is refused. The caller's value is written only after this has passed.
    const std::string rest(r.ptr, e);
    *had_unit = false;
    if (!rest.empty()) {
        if (!unit || !is(rest, unit)) return false;
        *had_unit = true;
    }
    *out = v;
    return true;
}

// Every value reaching here is finite; should one not be, the lower limit
// (for a gain the quietest) stands in for it.
double clampd(double v, double lo, double hi) { return clamp_finite(v, lo, hi, lo); }

// ---- line parsers ----------------------------------------------------------------

struct LineError {
    // Starts as ok, so a line parser reports success with an empty {}.
    ParseStatus status = ParseStatus::ok;
    std::string detail;
};

LineError fail(ParseStatus st, const std::string& detail) { return {st, excerpt(detail)}; }

// "-4.7 dB", "-4,7dB", "-4.7"
LineError parse_preamp(const std::string& rest, double* db) {
    const std::vector<std::string> w = words(rest);
    bool unit = false;
    if (w.empty() || !number(w[0], "db", db, &unit)) return fail(ParseStatus::bad_line, rest);
    // A separate unit word is accepted only if none was attached to the number: "-4.7 dB" and
    // "-4.7dB" both pass, while "-4.7dB dB" has one word too many. The list is never shorter than
    // this count, so when the sizes differ w[end] exists and is the word to report.
    const size_t end = (!unit && w.size() > 1 && is(w[1], "db")) ? 2 : 1;
    if (w.size() != end) return fail(ParseStatus::bad_line, w[end]);
    return {};
}

// "ON PK Fc 210 Hz Gain 4.8 dB Q 3.03"; an OFF filter gives *on = false.
LineError parse_filter(const std::string& rest, FileFilter* f, bool* on) {
    const std::vector<std::string> w = words(rest);
    if (w.empty()) return fail(ParseStatus::bad_line, rest);
    // The rest of an OFF line is not looked at, so a type or value that would be refused on an ON
    // line does no harm here.
    if (is(w[0], "off")) {
        *on = false;
        return {};
    }
    if (!is(w[0], "on")) return fail(ParseStatus::bad_line, w[0]);
    *on = true;
    if (w.size() < 2) return fail(ParseStatus::bad_line, rest);
    const std::string& type = w[1];
    if (is(type, "pk") || is(type, "peq")) f->kind = FilterKind::peaking;
    else if (is(type, "lsc") || is(type, "ls")) f->kind = FilterKind::low_shelf;
    else if (is(type, "hsc") || is(type, "hs")) f->kind = FilterKind::high_shelf;
    else return fail(ParseStatus::unsupported, w[1]);

    bool have_fc = false, have_gain = false, have_q = false;
    double fc = 0, gain = 0, q = 0;
    // Reads keyword and value pairs in whatever order they come. Each pass either fails or moves
    // on by at least two words, so the loop ends.
    for (size_t i = 2; i < w.size();) {
        const bool is_fc = is(w[i], "fc"), is_gain = is(w[i], "gain"), is_q = is(w[i], "q");
        const char* unit = is_fc ? "hz" : is_gain ? "db" : nullptr;
        double* dst = is_fc ? &fc : is_gain ? &gain : is_q ? &q : nullptr;
        bool* seen = is_fc ? &have_fc : is_gain ? &have_gain : is_q ? &have_q : nullptr;
        // An unknown keyword and a repeated one are both refused, so "Fc 100 Fc 200" is an error
        // and the last value does not silently win.
        if (!dst || *seen) return fail(ParseStatus::bad_line, w[i]);
        if (i + 1 >= w.size()) return fail(ParseStatus::bad_line, w[i]);
        bool had_unit = false;
        if (!number(w[i + 1], unit, dst, &had_unit)) return fail(ParseStatus::bad_line, w[i + 1]);
        *seen = true;
        i += 2;
        // Skips a unit written as its own word, as in "Fc 210 Hz". After "210Hz" a further "Hz" is
        // left in place and then fails as an unknown keyword.
        if (unit && !had_unit && i < w.size() && is(w[i], unit)) ++i;
    }
    // Shelves without a Q are common in older files: the cookbook's
    // maximally steep shelf without overshoot.
    if (!have_q && f->kind != FilterKind::peaking) {
        q = 0.707;
        have_q = true;
    }
    if (!have_fc || !have_gain || !have_q) return fail(ParseStatus::bad_line, rest);
    // Has to come before the limits below, which would otherwise turn a frequency of -5 into a
    // plausible 10 Hz.
    if (fc <= 0 || q <= 0) return fail(ParseStatus::bad_line, rest);
    f->freq = clampd(fc, 10, kMaxFreq);
    f->gain = clampd(gain, -kFileLimitDb, kFileLimitDb);
    f->q = clampd(q, 0.1, 20);
    return {};
}

// "20 -0.2; 21 -0.2; ..." — a trailing ";" is allowed.
LineError parse_graphic(const std::string& rest, std::vector<GraphicPoint>* pts, size_t total) {
    size_t i = 0;
    // The bound is inclusive so that an empty text still gets one pass. After a trailing ";" the
    // last piece is empty and is skipped, and i then moves past the end.
    while (i <= rest.size()) {
        size_t j = rest.find(';', i);
        if (j == std::string::npos) j = rest.size();
        const std::string piece = trim(rest.substr(i, j - i));
        i = j + 1;
        if (piece.empty()) continue;
        const std::vector<std::string> w = words(piece);
        GraphicPoint p;
        bool u = false;
        // A unit may only be attached to its number here: "20Hz -0.2dB" is fine, but "20 Hz -0.2
        // dB" splits into four words and is refused.
        if (w.size() < 2 || !number(w[0], "hz", &p.freq, &u) || !number(w[1], "db", &p.gain, &u) ||
            w.size() > 2 || p.freq <= 0)
            return fail(ParseStatus::bad_line, piece);
        // A point at a frequency nobody hears (5e-324 Hz, 1e300 Hz) stretches
        // the log-frequency interpolation into inf/inf.
        if (p.freq < kMinPointFreq || p.freq > kMaxPointFreq) return fail(ParseStatus::out_of_band, w[0]);
        p.gain = clampd(p.gain, -kFileLimitDb, kFileLimitDb);
        // `total` holds the points of earlier GraphicEQ lines, so the limit covers the whole file.
        // Testing before the push lets exactly kMaxGraphicPoints in.
        if (pts->size() + total >= size_t(kMaxGraphicPoints)) return fail(ParseStatus::too_many, "GraphicEQ");
        pts->push_back(p);
    }
    if (pts->empty()) return fail(ParseStatus::bad_line, rest);
    // graphic_db searches by frequency and needs this order. The sort is stable, so points at the
    // same frequency keep their order in the file and form a step there.
    std::stable_sort(pts->begin(), pts->end(),
                     [](const GraphicPoint& a, const GraphicPoint& b) { return a.freq < b.freq; });
    return {};
}

// ---- responses -------------------------------------------------------------------

using cd = std::complex<double>;

// Evaluates the filter's transfer function on the unit circle. A is the square root of the linear
// gain: a low shelf of 6 dB has A = 1.41, and at 0 Hz its terms reduce to A² = 2.0, which is 6 dB
// again.
double biquad_db(const FileFilter& f, double freq) {
    const double A = std::pow(10.0, f.gain / 40.0);
    const double w0 = 2 * M_PI * f.freq / kRate;
    const double cs = std::cos(w0);
    const double alpha = std::sin(w0) / (2 * f.q);
    double b0, b1, b2, a0, a1, a2;
    if (f.kind == FilterKind::peaking) {
        // Uses the same coefficients as the bands, already divided by a0, hence a0 = 1 below. The
        // `on` flag is ignored: a filter limited to kMaxFreq sits right where it turns false, yet
        // its response still counts.
        const Processor::Section p = peaking(f.gain, f.freq, kRate, f.q);
        b0 = p.b0;
        b1 = p.b1;
        b2 = p.b2;
        a0 = 1;
        a1 = p.a1;
        a2 = p.a2;
    } else {
        const double s = 2 * std::sqrt(A) * alpha;
        // Low and high shelf differ only in the sign of the terms with the cosine and of the whole
        // middle coefficients, so one set of formulas serves both.
        const double sign = f.kind == FilterKind::low_shelf ? 1 : -1;
        b0 = A * ((A + 1) - sign * (A - 1) * cs + s);
        b1 = sign * 2 * A * ((A - 1) - sign * (A + 1) * cs);
        b2 = A * ((A + 1) - sign * (A - 1) * cs - s);
        a0 = (A + 1) + sign * (A - 1) * cs + s;
        a1 = -sign * 2 * ((A - 1) + sign * (A + 1) * cs);
        a2 = (A + 1) + sign * (A - 1) * cs - s;
    }
    const double w = 2 * M_PI * freq / kRate;
    const cd z1(std::cos(w), -std::sin(w));
    const cd z2(std::cos(2 * w), -std::sin(2 * w));
    const cd h = (b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2);
    // The floor of 1e-9 puts the lowest result at -180 dB and keeps a perfect null from becoming
    // minus infinity.
    return 20 * std::log10(std::max(std::abs(h), 1e-9));
}

double graphic_db(const std::vector<GraphicPoint>& p, double f) {
    if (p.empty()) return 0;
    if (f <= p.front().freq) return p.front().gain;
    if (f >= p.back().freq) return p.back().gain;
    // Finds the first point strictly above f. The two returns before it guarantee that this point
    // exists and has one below it, so hi - 1 is valid.
    const auto hi = std::upper_bound(p.begin(), p.end(), f,
                                     [](double v, const GraphicPoint& q) { return v < q.freq; });
    const auto lo = hi - 1;
    const double span = std::log(hi->freq / lo->freq);
    // Two points can lie so close that their ratio rounds to 1; the division by the span would
    // then have no meaning.
    if (!(span > 0)) return hi->gain;
    // Interpolates over the logarithm of the frequency: between 100 Hz at 0 dB and 400 Hz at 6 dB,
    // 200 Hz is halfway and gives 3 dB.
    const double t = std::log(f / lo->freq) / span;
    return lo->gain + (hi->gain - lo->gain) * t;
}

// ---- fit -------------------------------------------------------------------------

constexpr int kGrid = 160;

std::vector<double> fit_grid() {
    std::vector<double> g(kGrid);
    // The first point is exactly 20 Hz and the last, k = 159, is 16 kHz; neighbours are about 4.3
    // % apart. Equal steps in log-frequency give every octave the same weight in the fit.
    for (int k = 0; k < kGrid; ++k) g[k] = 20.0 * std::pow(16000.0 / 20.0, double(k) / (kGrid - 1));
    return g;
}

Curve with_gains(const double g[kBands], double preamp) {
    Curve c;
    for (int i = 0; i < kBands; ++i) c.band[i] = float(g[i]);
    c.preamp = float(preamp);
    return c;
}

// One band's own response: the curves are separable in dB.
double band_db(int i, double gain, double f) {
    Curve c;
    c.band[i] = float(gain);
    return response_db(c, float(kRate), float(f));
}

// Solves the n × n system m·x = v in place (Gaussian elimination with
// partial pivoting). False when it is singular.
bool solve(std::vector<double>& m, std::vector<double>& v, int n) {
    for (int col = 0; col < n; ++col) {
        int piv = col;
        for (int r = col + 1; r < n; ++r)
            if (std::fabs(m[r * n + col]) > std::fabs(m[piv * n + col])) piv = r;
        // Written as a negated comparison so that a NaN pivot counts as singular as well.
        if (!(std::fabs(m[piv * n + col]) > 1e-12)) return false;
        if (piv != col) {
            for (int k = 0; k < n; ++k) std::swap(m[col * n + k], m[piv * n + k]);
            std::swap(v[col], v[piv]);
        }
        for (int r = col + 1; r < n; ++r) {
            const double f = m[r * n + col] / m[col * n + col];
            if (f == 0) continue;
            for (int k = col; k < n; ++k) m[r * n + k] -= f * m[col * n + k];
            v[r] -= f * v[col];
        }
    }
    // Back substitution runs from the last row up, since each row needs the unknowns to its right,
    // which v already holds by then. Afterwards v is the solution and m is used up.
    for (int r = n - 1; r >= 0; --r) {
        double s = v[r];
        for (int k = r + 1; k < n; ++k) s -= m[r * n + k] * v[k];
        v[r] = s / m[r * n + r];
    }
    return true;
}

// The curve to be matched, sampled at the frequencies of the grid. Both vectors must have the
// same, non-zero length before cost is called, because it divides by that length.
struct Model {
    std::vector<double> freq, target;

    // Residuals of the bands plus the best constant level; returns the sum
    // of squares and the level.
    double cost(const double g[kBands], double* level, std::vector<double>* res = nullptr) const {
        const Curve c = with_gains(g, 0);
        std::vector<double> r(freq.size());
        double mean = 0;
        for (size_t k = 0; k < freq.size(); ++k) {
            r[k] = response_db(c, float(kRate), float(freq[k])) - target[k];
            mean += r[k];
        }
        mean /= double(freq.size());
        double ss = 0;
        for (double& v : r) {
            // The mean is the constant that minimises the sum of squares, so taking it out leaves
            // only the difference in shape. A curve 3 dB below the target everywhere has mean -3,
            // cost 0 and level +3, the amount to add.
            v -= mean;
            ss += v * v;
        }
        *level = -mean;
        if (res) *res = std::move(r);
        return ss;
    }
};

// Exactly the program's own bands: peaking filters at the ten centres with
// their Q, each centre at most once, no graphic stage.
bool own_bands(const CorrectionFile& file, double out[kBands]) {
    if (!file.graphic.empty()) return false;
    bool seen[kBands] = {};
    // Collected locally and copied out only on success. fit_correction starts its iteration from
    // the same array, which must still be all zeros when this gives false.
    double g[kBands] = {};
    for (const FileFilter& f : file.filters) {
        if (f.kind != FilterKind::peaking || std::fabs(f.q - kBandQ) > 1e-6) return false;
        int band = -1;
        for (int i = 0; i < kBands; ++i)
            if (std::fabs(f.freq - kFreq[i]) < 1e-6) band = i;
        // Two filters on one centre add up to something a single band may not reproduce, so such a
        // file goes to the general fit. Centres without a filter keep a gain of 0.
        if (band < 0 || seen[band]) return false;
        seen[band] = true;
        g[band] = f.gain;
    }
    std::copy(g, g + kBands, out);
    return true;
}

}  // namespace

// ---- public ------------------------------------------------------------------------

ParseResult parse_correction(const std::string& text) {
    ParseResult out;
    // Must come first: trim hands the text through a C string, which would drop everything after a
    // NUL.
    if (std::memchr(text.data(), '\0', text.size())) {
        out.status = ParseStatus::binary;
        return out;
    }
    CorrectionFile& file = out.file;
    bool usable = false;
    size_t graphic_points = 0;
    size_t pos = 0;
    int line_no = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++line_no;
        // A UTF-8 byte order mark would stick to the first keyword and make it unrecognisable, so
        // it is removed before trimming and comparing.
        if (line_no == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';' || line.compare(0, 2, "//") == 0) continue;

        const size_t colon = line.find(':');
        // A line without a colon gets an empty key, matches no keyword and ends up among the
        // skipped lines.
        const std::string key = colon == std::string::npos ? std::string() : trim(line.substr(0, colon));
        const std::string rest = colon == std::string::npos ? std::string() : line.substr(colon + 1);
        LineError err;
        if (is(key, "preamp")) {
            double db = 0;
            err = parse_preamp(rest, &db);
            // The limit is applied to the running total after each Preamp line, so the sum stays
            // in range throughout.
            if (err.status == ParseStatus::ok)
                file.preamp = clampd(file.preamp + db, -kFileLimitDb, kFileLimitDb);
        } else if (g_ascii_strncasecmp(key.c_str(), "filter", 6) == 0 &&
                   key.find_first_not_of("0123456789 \t", 6) == std::string::npos) {
            // Reached by "Filter", "Filter 1" and "filter12", whose keyword is followed by nothing
            // but digits and blanks. "Filter Settings: x" fails that test and is skipped instead
            // of being refused.
            FileFilter f;
            bool on = false;
            err = parse_filter(rest, &f, &on);
            // An OFF line is not stored and does not count towards the limit, but it still makes
            // the file usable: a file of only OFF filters parses as ok and changes nothing.
            if (err.status == ParseStatus::ok && on) {
                if (file.filters.size() >= size_t(kMaxFileFilters)) err = fail(ParseStatus::too_many, "Filter");
                else file.filters.push_back(f);
            }
        } else if (is(key, "graphiceq")) {
            std::vector<GraphicPoint> pts;
            err = parse_graphic(rest, &pts, graphic_points);
            if (err.status == ParseStatus::ok) {
                graphic_points += pts.size();
                file.graphic.push_back(std::move(pts));
            }
        } else {
            file.skipped.push_back(line_no);
            continue;
        }
        if (err.status != ParseStatus::ok) {
            out.status = err.status;
            out.line = line_no;
            out.detail = err.detail;
            // Drops what earlier lines had delivered, so a caller never sees half a file next to
            // an error.
            out.file = CorrectionFile();
            return out;
        }
        usable = true;
    }
    if (!usable) {
        out.status = file.skipped.empty() ? ParseStatus::empty : ParseStatus::nothing_usable;
        out.line = file.skipped.empty() ? 0 : file.skipped.front();
        if (out.line > 0) {
            // The first line that was not understood, for the message.
            size_t p = 0;
            // Steps over one newline per line before the wanted one. That line was counted in the
            // loop above, so each of these searches finds a newline.
            for (int n = 1; n < out.line; ++n) p = text.find('\n', p) + 1;
            out.detail = excerpt(trim(text.substr(p, text.find('\n', p) - p)));
        }
    }
    return out;
}

double file_response_db(const CorrectionFile& file, double f) {
    // The stages run in series: their linear gains multiply, and so their values in dB simply add.
    double total = file.preamp;
    for (const FileFilter& flt : file.filters) total += biquad_db(flt, f);
    for (const auto& g : file.graphic) total += graphic_db(g, f);
    return total;
}

double max_response_db(const Curve& c) {
    double best = -1e30;
    constexpr int n = 800;
    // Reaches almost up to Nyquist, in steps of about 1 %.
    const double lo = 10, hi = 0.499 * kRate;
    for (int k = 0; k < n; ++k) {
        const double f = lo * std::pow(hi / lo, double(k) / (n - 1));
        best = std::max(best, double(response_db(c, float(kRate), float(f))));
    }
    // The centres are checked as well because a band's peak can fall between two grid points and
    // would then be read slightly too low.
    for (int i = 0; i < kBands; ++i) best = std::max(best, double(response_db(c, float(kRate), kFreq[i])));
    return best;
}

Fit fit_correction(const CorrectionFile& file) {
    Model m;
    m.freq = fit_grid();
    m.target.resize(m.freq.size());
    // A response that is not finite somewhere has no fit; a flat curve at
    // the lowest preamp is the one answer that cannot hurt.
    Fit quiet;
    quiet.curve.preamp = -kMaxGain;
    for (size_t k = 0; k < m.freq.size(); ++k) {
        m.target[k] = file_response_db(file, m.freq[k]);
        if (!std::isfinite(m.target[k])) return quiet;
    }

    double g[kBands] = {};
    double level = 0;
    Fit out;
    // With the program's own bands the gains are known already and only need limiting. The level
    // is then the file's preamp, and the rms shows what the limiting cost, apart from any constant
    // offset.
    if (own_bands(file, g)) {
        for (double& v : g) v = clampd(v, -kBandLimitDb, kBandLimitDb);
        double unused = 0;
        out.rms_db = std::sqrt(m.cost(g, &unused) / double(m.freq.size()));
        level = file.preamp;
    } else {
        // Gauss–Newton on the gains; the level is eliminated (it is the mean
        // residual), so the normal equations are taken on centred columns.
        // Gains that sit on a limit and are pushed outward stay there.
        const int n = kBands;
        const size_t N = m.freq.size();
        std::vector<double> res;
        double cost = m.cost(g, &level, &res);
        for (int iter = 0; iter < 30; ++iter) {
            // One row per grid frequency and one column per band: how many dB the response moves
            // there for 1 dB more gain.
            std::vector<double> J(N * n);
            for (int i = 0; i < n; ++i) {
                constexpr double h = 0.05;
                double mean = 0;
                for (size_t k = 0; k < N; ++k) {
                    // A central difference over ±0.05 dB. Since the bands add in dB, the other
                    // gains would cancel out, and the response of this one band is enough.
                    const double d = (band_db(i, g[i] + h, m.freq[k]) - band_db(i, g[i] - h, m.freq[k])) / (2 * h);
                    J[k * n + i] = d;
                    mean += d;
                }
                mean /= double(N);
                // Model::cost removes the mean from the residuals, so the derivatives must lose
                // theirs too; otherwise a step would try to correct the level with the bands.
                for (size_t k = 0; k < N; ++k) J[k * n + i] -= mean;
            }
            bool pinned[kBands] = {};
            for (int i = 0; i < n; ++i) {
                double grad = 0;
                for (size_t k = 0; k < N; ++k) grad += J[k * n + i] * res[k];
                // A negative gradient means that the cost falls as the gain grows. At the upper
                // limit that pushes outward and the band is held; with a positive gradient it is
                // free to come back down.
                pinned[i] = (g[i] >= kBandLimitDb && grad < 0) || (g[i] <= -kBandLimitDb && grad > 0);
            }
            std::vector<double> a(n * n, 0.0), b(n, 0.0);
            for (int i = 0; i < n; ++i) {
                if (pinned[i]) {
                    // This row now reads x = 0, as its right side is 0. Together with the columns
                    // left out below, the free bands are solved as if this one were fixed.
                    a[i * n + i] = 1;
                    continue;
                }
                for (int j = 0; j < n; ++j) {
                    if (pinned[j]) continue;
                    double s = 0;
                    for (size_t k = 0; k < N; ++k) s += J[k * n + i] * J[k * n + j];
                    a[i * n + j] = s;
                }
                a[i * n + i] += 1e-6 * double(N);  // keeps the system regular
                double s = 0;
                for (size_t k = 0; k < N; ++k) s += J[k * n + i] * res[k];
                b[i] = -s;
            }
            // On success b no longer holds the right side but the step for each gain. If the
            // system is singular, the best gains so far are kept.
            if (!solve(a, b, n)) break;
            // Step with backtracking: the peaking filters are nearly, not
            // exactly, linear in dB.
            bool improved = false;
            double step = 1;
            double trial[kBands];
            // Tries the full step, then halves it down to 1/128 until the cost falls. Each trial
            // is limited to the allowed gains before it is judged.
            for (int tries = 0; tries < 8 && !improved; ++tries, step *= 0.5) {
                for (int i = 0; i < n; ++i)
                    trial[i] = clampd(g[i] + step * b[i], -kBandLimitDb, kBandLimitDb);
                double tl = 0;
                std::vector<double> tr;
                const double tc = m.cost(trial, &tl, &tr);
                // Only a real decrease is accepted, and a NaN cost fails the comparison too.
                // Gains, cost, level and residuals must change together, since the next round
                // builds its gradient from these residuals.
                if (tc < cost) {
                    improved = true;
                    std::copy(trial, trial + n, g);
                    cost = tc;
                    level = tl;
                    res = std::move(tr);
                }
            }
            double biggest = 0;
            for (int i = 0; i < n; ++i) biggest = std::max(biggest, std::fabs(b[i]));
            // The loop has halved `step` once more after the accepted trial. A full step whose
            // largest change is 0.000015 dB is therefore tested as 0.0000075 and ends the
            // iteration.
            if (!improved || biggest * step < 1e-5) break;
        }
        out.rms_db = std::sqrt(cost / double(N));
    }

    // Recorded before the preamp is lowered below, so it still tells the file's level relative to
    // the bands.
    out.offset_db = level;
    out.curve = with_gains(g, level);
    // No clipping from the correction: the whole curve stays at or below 0 dB.
    // The tolerance only absorbs the rounding of the response itself (a file
    // whose preamp exactly offsets its peak stays as it is).
    const double peak = max_response_db(out.curve);
    if (peak > kPeakTolerance) {
        // The measured peak includes the level: with level -2 and peak 1.5 the preamp becomes -3.5
        // and the peak comes down to 0.
        out.curve.preamp = float(level - peak);
        // Rounding to float can leave the peak a trace too high, so the preamp is nudged down by
        // about 0.0001 dB, at most eight times.
        for (int i = 0; i < 8 && max_response_db(out.curve) > kPeakTolerance; ++i)
            out.curve.preamp = std::nextafter(out.curve.preamp, -1e9f) - 1e-4f;
    }
    // The settings keep every value within ±kMaxGain; a correction that would
    // need more attenuation leaves the rest to the limiter.
    out.curve.preamp = float(clampd(out.curve.preamp, -kBandLimitDb, kBandLimitDb));
    // The preamp needs no test of its own, because clampd has just replaced anything that was not
    // finite.
    bool finite = std::isfinite(out.rms_db) && std::isfinite(out.offset_db);
    for (float v : out.curve.band) finite = finite && std::isfinite(v);
    return finite ? out : quiet;
}

}  // namespace eq
