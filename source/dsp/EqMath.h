#pragma once

#include "plugin/Params.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>

// Band design for the render path and the graph, plus the small text helpers both use.
namespace eqmath
{
using params::BandType;

// Low Shelf, Bell, Vowel and High Shelf use "gain" and "dyn"; the others ignore them.
constexpr bool isGainBearing (BandType type) noexcept
{
    return type == BandType::LowShelf || type == BandType::Bell || type == BandType::Vowel ||
           type == BandType::HighShelf;
}

// High and low pass have a resonance where the others have a width.
constexpr bool isPassFilter (BandType type) noexcept
{
    return type == BandType::HighPass || type == BandType::LowPass;
}

struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

struct BandCoeffs
{
    int numStages = 0;
    std::array<Biquad, 3> stages{};
};

BandCoeffs makeBand (BandType type, double sampleRate, double freq, double gainDb, double q) noexcept;

// The part of a design that does not depend on the gain: limited frequency and Q, and the
// trigonometry of the corner. makeBand is bandShape followed by shapeWithGain.
struct BandShape
{
    BandType type = BandType::Bell;
    double freq = 0.0, q = 0.0, cosW = 1.0, alpha = 0.0;
};
BandShape bandShape (BandType type, double sampleRate, double freq, double q) noexcept;
BandCoeffs shapeWithGain (const BandShape& shape, double sampleRate, double gainDb) noexcept;
BandCoeffs makeVowel (double sampleRate, double freq, double gainDb, double q) noexcept;

// 5 rows (A, E, I, O, U) of F1 F2 F3, L1 L2 L3, B1 B2 B3.
const std::array<std::array<double, 9>, 5>& vowelTable() noexcept;

// Index 0..4 of the vowel nearest to the position a frequency selects.
int vowelIndexFor (double freq) noexcept;
const char* vowelLetterFor (double freq) noexcept;

// A point of the unit circle as a stage's response needs it: the cosines and sines of w and 2w
// (w = 2 pi f / fs), worked out once where many bands are evaluated at the same frequencies.
struct UnitPoint
{
    double c1 = 1.0, s1 = 0.0, c2 = 1.0, s2 = 0.0;
};

inline UnitPoint unitPointAt (double w) noexcept
{
    return { std::cos (w), std::sin (w), std::cos (2.0 * w), std::sin (2.0 * w) };
}

// |numerator|^2 / |denominator|^2 of one stage at a point, the denominator kept at or above floor.
inline double stagePowerGain (const Biquad& s, const UnitPoint& p, double floor) noexcept
{
    const double nr = s.b0 + s.b1 * p.c1 + s.b2 * p.c2, ni = s.b1 * p.s1 + s.b2 * p.s2;
    const double dr = 1.0 + s.a1 * p.c1 + s.a2 * p.c2, di = s.a1 * p.s1 + s.a2 * p.s2;
    return (nr * nr + ni * ni) / std::max (dr * dr + di * di, floor);
}

// Magnitude response in dB of a coefficient set at a point of the unit circle, or at frequency f.
double responseDb (const BandCoeffs& coeffs, const UnitPoint& point) noexcept;
double responseDb (const BandCoeffs& coeffs, double f, double sampleRate) noexcept;

juce::String freqToText (double hz);
float textToFreq (const juce::String& text);
// "+3.5 dB", "-0.2 dB", and "0.0 dB" for anything that rounds to zero.
juce::String decibelText (double value);
juce::String noteNameForFreq (double f);

// Vowel size factor shown on the Q knob: 0.25 at Q 0.05, 1 at Q 1.414, 4 at Q 40.
double vowelSizeForQ (double q) noexcept;
} // namespace eqmath
