#pragma once

#include "assist/AssistAccumulator.h"
#include "assist/BandLimit.h"

#include <juce_core/juce_core.h>

#include <array>
#include <utility>
#include <vector>

namespace assist
{
constexpr int numAnalysisBands = 168;

// One proposed band, as shown to the user.
struct Move
{
    juce::String text;
    bool dynamic = false;
};

struct Result
{
    bool ok = false;
    juce::String message;
    std::vector<std::pair<juce::String, float>> params;
    std::vector<Move> moves;
    int dynamicCount = 0;
    // What the user is told beside the moves (a band limit the fit left alone); empty for most songs.
    juce::String note;
};

// The per-band view of a snapshot that the setup is decided from: levels and fluctuations in dB over
// 168 log-spaced bands (22 Hz to 19 kHz), smoothed, and the smoothed level's distance from its tilt line.
struct SpectrumFit
{
    using Bands = std::array<double, numAnalysisBands>;

    Bands centre{};            // C, Hz
    Bands level{};             // L, dB
    Bands fluctuation{};       // V, dB
    Bands smoothLevel{};       // S, dB
    Bands smoothFluctuation{}; // W, dB
    Bands deviation{};         // D = S minus the tilt line, dB
    double slope = 0.0;        // tilt line, dB per octave over log2 (Hz)
    double intercept = 0.0;
};

// Lower edge of analysis band i (i = 168 gives the top edge).
double bandEdge (int i) noexcept;
double bandCentre (int i) noexcept;
// Nearest analysis band to a frequency (halves away from zero), limited to 0..167.
int bandIndexFor (double hz) noexcept;
// The FFT bins (first, last, both included) whose powers make analysis band i's level at a rate.
std::pair<int, int> bandBins (int i, double sampleRate) noexcept;
double strengthFactor (int strength) noexcept;
// The generator's Gaussian smoothing over neighbouring analysis bands (three bands' deviation).
SpectrumFit::Bands smoothBands (const SpectrumFit::Bands& in) noexcept;

SpectrumFit fitSpectrum (const AssistSnapshot& snapshot);
// Steps after the fit: high-pass, shelves and bells for a fitted spectrum. Above a limit inside the
// analysed range nothing is lifted: no air shelf, and no bell boost whose skirt reaches above it.
Result proposeSetup (const SpectrumFit& fit, int strength);
Result proposeSetup (const SpectrumFit& fit, int strength, const BandLimit& limit, double sampleRate);
Result generate (const AssistSnapshot& snapshot, int strength);

// What the user reads once a result is applied, before upper-casing: "6 moves · 2 dynamic · fit applied".
juce::String appliedSummary (const Result& result);
// The summary with the result's note after it, as the status line and the command line show it.
juce::String summaryWithNote (const Result& result);
} // namespace assist
