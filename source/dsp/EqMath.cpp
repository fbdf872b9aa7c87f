/*
 * Designs biquad coefficients for equaliser bands, measures their magnitude response, and formats
 * frequencies, gains and note names as text. bandShape limits frequency and Q and works out the
 * gain-independent trigonometry. shapeWithGain turns that shape and a gain into a single RBJ-style
 * stage. For the Vowel type it instead builds three bell stages through makeVowel, which blends
 * neighbouring rows of vowelTable. responseDb adds up the stages' power gains in dB, so a stored
 * shape can be re-gained and evaluated without recomputing its trigonometry.
 */
#include "dsp/EqMath.h"

#include <algorithm>
#include <cmath>

namespace eqmath
{
namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;

    // Divides every coefficient by a0, so the stored set assumes a leading denominator term of 1,
    // as stagePowerGain does.
    Biquad normalised (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
    {
        return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
    }

    // Peaking stage, boosting by A at the numerator and cutting by A at the denominator; A = 1
    // gives a flat unity stage.
    Biquad bellFrom (double c, double alpha, double A) noexcept
    {
        return normalised (1.0 + alpha * A, -2.0 * c, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * c, 1.0 - alpha / A);
    }
} // namespace

const std::array<std::array<double, 9>, 5>& vowelTable() noexcept
{
    static const std::array<std::array<double, 9>, 5> table{ {
        { 600, 1040, 2250, 0, -7, -9, 60, 70, 110 },
        { 400, 1620, 2400, 0, -12, -9, 40, 80, 100 },
        { 250, 1750, 2600, 0, -14, -10, 60, 90, 100 },
        { 400, 750, 2400, 0, -11, -13, 40, 80, 100 },
        { 350, 600, 2400, 0, -14, -17, 40, 80, 100 },
    } };
    return table;
}

BandCoeffs makeVowel (double fs, double freq, double gainDb, double q) noexcept
{
    // Maps 20 Hz to 20 kHz logarithmically onto 0..4, one unit per vowel row; for example, 632 Hz
    // gives a ratio of 31.6, which is half of log(1000), so p = 2 (row I).
    const double p = freq < 20.0 ? 0.0 : 4.0 * std::log (std::min (freq, 20000.0) / 20.0) / std::log (1000.0);
    // Maps Q 0.05..40 onto 0..1 (a ratio of 800), so the size below runs from 0.25 to 4, and Q
    // 1.414 gives t = 0.5 and size 1.
    const double t = q < 0.05 ? 0.0 : std::log (std::min (q, 40.0) / 0.05) / std::log (800.0);
    const double size = std::pow (2.0, 4.0 * t - 2.0);

    // Clamping i to 0..3 keeps i + 1 a valid row; at p = 4, i = 3 and u = 1, which selects row U
    // exactly.
    const int i = std::clamp ((int) p, 0, 3);
    const double u = std::clamp (p - (double) i, 0.0, 1.0);
    const double fMax = std::min (0.45 * fs, 18000.0);

    const auto& lo = vowelTable()[(size_t) i];
    const auto& hi = vowelTable()[(size_t) i + 1];

    BandCoeffs c;
    c.numStages = 3;

    for (size_t k = 0; k < 3; ++k)
    {
        // Interpolates geometrically between the two rows, then scales by size; halfway from A to
        // E, F1 is 600 * (400/600)^0.5, about 490 Hz.
        double fk = lo[k] * std::pow (hi[k] / lo[k], u) * size;
        // The floor first, then the Nyquist limit: at any rate the formant stays below Nyquist.
        fk = std::min (fk < 40.0 ? 40.0 : fk, fMax);

        const double lk = lo[3 + k] + (hi[3 + k] - lo[3 + k]) * u;
        // Formant levels scale the user gain, not offset it: a level of -9 gives 10^(-0.3), about
        // half the gain in dB, and a first-formant level of 0 passes the gain unchanged.
        const double peakDb = gainDb * std::pow (10.0, lk / 30.0);
        const double A = std::pow (10.0, peakDb / 40.0);

        const double bk = lo[6 + k] + (hi[6 + k] - lo[6 + k]) * u;
        // Q is the formant frequency over its widened, size-scaled bandwidth, with the bandwidth
        // floored at 20 Hz and the result kept within 0.8..18.
        double qk = fk / std::max (20.0, 1.8 * bk * size);
        qk = qk < 0.8 ? 0.8 : std::min (qk, 18.0);

        const double w = twoPi * fk / fs;
        c.stages[k] = bellFrom (std::cos (w), std::sin (w) / (2.0 * qk), A);
    }

    return c;
}

BandShape bandShape (BandType type, double fs, double freq, double q) noexcept
{
    BandShape shape;
    shape.type = type;
    // The floor first, then the Nyquist limit, so that no shape is designed at or past Nyquist.
    shape.freq = std::min ({ freq < 20.0 ? 20.0 : freq, 0.49 * fs, 20000.0 });
    shape.q = q < 0.05 ? 0.05 : std::min (q, 40.0);
    // Vowel leaves cosW and alpha at their defaults because makeVowel derives its own trigonometry
    // from freq and q.
    if (type != BandType::Vowel)
    {
        const double w = twoPi * shape.freq / fs;
        shape.cosW = std::cos (w);
        shape.alpha = std::sin (w) / (2.0 * shape.q);
    }
    return shape;
}

BandCoeffs shapeWithGain (const BandShape& shape, double fs, double gainDb) noexcept
{
    BandCoeffs c;
    const int t = (int) shape.type;
    // An out-of-range type yields zero stages, which responseDb reads as 0 dB.
    if (t < 0 || t >= params::numBandTypes)
        return c;

    if (shape.type == BandType::Vowel)
        return makeVowel (fs, shape.freq, gainDb, shape.q);

    const double cw = shape.cosW;
    const double alpha = shape.alpha;
    const double A = std::pow (10.0, gainDb / 40.0);
    // The shelf slope term 2 * sqrt(A) * alpha, shared by both shelves.
    const double sA = 2.0 * std::sqrt (A) * alpha;

    c.numStages = 1;
    auto& s = c.stages[0];

    switch (shape.type)
    {
        case BandType::HighPass:
            s = normalised ((1.0 + cw) / 2.0, -(1.0 + cw), (1.0 + cw) / 2.0, 1.0 + alpha, -2.0 * cw, 1.0 - alpha);
            break;
        case BandType::LowShelf:
            s = normalised (A * ((A + 1.0) - (A - 1.0) * cw + sA), 2.0 * A * ((A - 1.0) - (A + 1.0) * cw),
                            A * ((A + 1.0) - (A - 1.0) * cw - sA), (A + 1.0) + (A - 1.0) * cw + sA,
                            -2.0 * ((A - 1.0) + (A + 1.0) * cw), (A + 1.0) + (A - 1.0) * cw - sA);
            break;
        case BandType::Bell: s = bellFrom (cw, alpha, A); break;
        case BandType::Notch: s = normalised (1.0, -2.0 * cw, 1.0, 1.0 + alpha, -2.0 * cw, 1.0 - alpha); break;
        case BandType::HighShelf:
            s = normalised (A * ((A + 1.0) + (A - 1.0) * cw + sA), -2.0 * A * ((A - 1.0) + (A + 1.0) * cw),
                            A * ((A + 1.0) + (A - 1.0) * cw - sA), (A + 1.0) - (A - 1.0) * cw + sA,
                            2.0 * ((A - 1.0) - (A + 1.0) * cw), (A + 1.0) - (A - 1.0) * cw - sA);
            break;
        case BandType::LowPass:
            s = normalised ((1.0 - cw) / 2.0, 1.0 - cw, (1.0 - cw) / 2.0, 1.0 + alpha, -2.0 * cw, 1.0 - alpha);
            break;
        // Unreachable, since Vowel returned earlier.
        case BandType::Vowel: break;
    }

    return c;
}

BandCoeffs makeBand (BandType type, double fs, double freq, double gainDb, double q) noexcept
{
    return shapeWithGain (bandShape (type, fs, freq, q), fs, gainDb);
}

int vowelIndexFor (double freq) noexcept
{
    // The negated test also sends NaN to index 0.
    if (!(freq > 0.0))
        return 0;
    // Uses the same mapping as p in makeVowel, rounded to the nearest row, so 632 Hz gives 2.
    const long n = std::lround (4.0 * std::log (freq / 20.0) / std::log (1000.0));
    return (int) std::clamp (n, 0L, 4L);
}

const char* vowelLetterFor (double freq) noexcept
{
    static const char* const letters[] = { "A", "E", "I", "O", "U" };
    return letters[vowelIndexFor (freq)];
}

double responseDb (const BandCoeffs& coeffs, const UnitPoint& point) noexcept
{
    double db = 0.0;
    for (int k = 0; k < coeffs.numStages; ++k)
        db += 10.0 * std::log10 (std::max (stagePowerGain (coeffs.stages[(size_t) k], point, 1.0e-12), 1.0e-12));
    return db;
}

double responseDb (const BandCoeffs& coeffs, double f, double fs) noexcept
{
    return responseDb (coeffs, unitPointAt (twoPi * f / fs));
}

juce::String freqToText (double hz)
{
    // 12345 gives "12.3 kHz", 1500 gives "1.50 kHz", 250.4 gives "250 Hz" and 42 gives "42.0 Hz".
    if (hz >= 10000.0)
        return juce::String (hz / 1000.0, 1) + " kHz";
    if (hz >= 1000.0)
        return juce::String (hz / 1000.0, 2) + " kHz";
    if (hz >= 100.0)
        return juce::String ((juce::int64) std::llround (hz)) + " Hz";
    return juce::String (hz, 1) + " Hz";
}

float textToFreq (const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    // Any 'k' anywhere multiplies by 1000, so "1.5 kHz" gives 1500; a minus sign is dropped along
    // with the other non-digits.
    const bool kilo = t.containsChar ('k');
    const float v = t.retainCharacters ("0123456789.").getFloatValue();
    return kilo ? v * 1000.0f : v;
}

juce::String decibelText (double value)
{
    // Values that round to zero would otherwise print with a sign, such as "-0.0 dB".
    if (std::abs (value) < 0.05)
        return "0.0 dB";
    return (value >= 0.0 ? "+" : "") + juce::String (value, 1) + " dB";
}

juce::String noteNameForFreq (double f)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    if (!(f >= 8.0))
        return {};
    // MIDI numbering with A440 = 69; 440 Hz gives 69, which is names[9] = "A" and octave 69/12 - 2
    // = 3, so "A3".
    const long n = std::lround (12.0 * std::log2 (f / 440.0) + 69.0);
    if (n < 0 || n > 135)
        return {};
    return juce::String (names[n % 12]) + juce::String (n / 12 - 2);
}

double vowelSizeForQ (double q) noexcept
{
    // Same size curve as makeVowel, but without clamping Q.
    return std::pow (2.0, 4.0 * std::log (q / 0.05) / std::log (800.0) - 2.0);
}
} // namespace eqmath
