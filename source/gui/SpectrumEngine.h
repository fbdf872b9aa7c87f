#pragma once

#include "plugin/TorvexZunProcessor.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

// Turns the newest 4096 samples of an analyser ring into a smoothed, tilted display spectrum of
// 240 log-spaced points (20 Hz to 20 kHz) and three broad band levels. Message thread only;
// allocates nothing after construction.
class SpectrumEngine
{
public:
    static constexpr int numPoints = 240;
    static constexpr int fftOrder = 12;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int maxBin = fftSize / 2 - 1;

    SpectrumEngine();

    void update (const AnalyzerRing& ring, double sampleRate);

    // Band edges and geometric centre of display point i, in Hz.
    static double pointLow (int i) noexcept;
    static double pointHigh (int i) noexcept;
    static double pointCentre (int i) noexcept;

    // The transform bins a display point reads, inclusive.
    struct BinRange
    {
        int lo = 1, hi = 1;
    };
    static BinRange binRange (int i, double sampleRate) noexcept;

    // Which level a centre frequency feeds: 0 lows (< 120 Hz), 1 mids (< 2 kHz), 2 highs.
    static int regionFor (double centreHz) noexcept;

    std::array<float, numPoints> displayDb;
    float levelLow = 0.0f;
    float levelMid = 0.0f;
    float levelHigh = 0.0f;

private:
    juce::dsp::FFT fft{ fftOrder };
    juce::dsp::WindowingFunction<float> window{ (size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, true,
                                                0.0f };
    std::array<float, fftSize> frame{};
    std::array<float, 2 * fftSize> fftData{};

    JUCE_DECLARE_NON_COPYABLE (SpectrumEngine)
};
