#pragma once

#include "assist/AssistAccumulator.h"
#include "dsp/EqMath.h"

#include <juce_core/juce_core.h>

#include <vector>

// Where a song's long-term spectrum really ends: an encoder's low-pass, a low sample rate, or
// content that stops short of the file's top. Above its limit a song holds only its noise floor,
// so a fit neither boosts nor compares anything there.
namespace assist
{
struct BandLimit
{
    double hz = 0.0;      // highest frequency with content; 0 when none was found below the top
    double floorDb = 0.0; // mean bin power above the limit, dB (the accumulator's units)
    double levelDb = 0.0; // mean bin power just below the limit, dB

    bool found() const noexcept { return hz > 0.0; }
    // A limit inside the range the assistant analyses (below 19 kHz): one the user is told about.
    bool audible() const noexcept { return found() && hz < 19000.0; }
    // The highest frequency worth comparing or boosting: the limit, or just below half the rate.
    double top (double sampleRate) const noexcept;
};

// A limit is a fall within a quarter of an octave, the spectrum staying down from there to the top:
// by this much at least,
constexpr double bandLimitDropDb = 30.0;
// or by this much onto a floor whose level varies by no more than the spread.
constexpr double bandLimitNoiseFloorDropDb = 12.0;
constexpr double bandLimitFloorSpreadDb = 10.0;
// Limits are searched from this frequency up (lower ones are a song's content, not its format).
constexpr double bandLimitLowestHz = 2000.0;

BandLimit detectBandLimit (const AssistSnapshot& snapshot);

// A band may lift the region above a limit by at most this much (what "no boost" allows).
constexpr double liftAboveLimitToleranceDb = 0.1;
// Frequencies from a limit up to just below half the rate, where a lift above it is looked for.
std::vector<double> pointsAbove (double limitHz, double sampleRate);
// Largest gain, dB, that a band gives anywhere from fromHz up to just below half the rate.
double liftAboveDb (const eqmath::BandCoeffs& band, double fromHz, double sampleRate);

// "band-limited above 16 kHz: top left as is"
juce::String bandLimitText (double hz);
// "reference band-limited above 8.0 kHz: compared below it"
juce::String referenceBandLimitText (double hz);
} // namespace assist
