/*
 * Each update copies the newest ring samples into a frame, then windows and transforms it. It
 * takes the loudest bin under each display point and tilts and smooths that into displayDb. It
 * also follows the peak linear level of three frequency regions. Display and levels carry state
 * between calls, so how fast they respond depends on how often update runs.
 */
#include "gui/SpectrumEngine.h"

#include <algorithm>
#include <cmath>

SpectrumEngine::SpectrumEngine()
{
    displayDb.fill (-120.0f);
}

double SpectrumEngine::pointLow (int i) noexcept
{
    // i = 0 gives 20 Hz and i = numPoints gives 20 kHz; each point spans 1/240 of the three
    // decades.
    return 20.0 * std::pow (1000.0, (double) i / numPoints);
}

double SpectrumEngine::pointHigh (int i) noexcept
{
    return 20.0 * std::pow (1000.0, (double) (i + 1) / numPoints);
}

double SpectrumEngine::pointCentre (int i) noexcept
{
    return std::sqrt (pointLow (i) * pointHigh (i));
}

SpectrumEngine::BinRange SpectrumEngine::binRange (int i, double sampleRate) noexcept
{
    const double binHz = sampleRate / fftSize;
    const auto limit = [] (double bin) { return (int) juce::jlimit (1.0, (double) maxBin, bin); };
    // At 48 kHz a bin is about 11.7 Hz, so point 0 (20 to about 20.6 Hz) reads bins 1 and 2; bins
    // stay within 1..maxBin, so bin 0 is never read.
    return { limit (std::trunc (pointLow (i) / binHz)), limit (std::ceil (pointHigh (i) / binHz)) };
}

int SpectrumEngine::regionFor (double centreHz) noexcept
{
    if (centreHz < 120.0)
        return 0;
    if (centreHz < 2000.0)
        return 1;
    return 2;
}

void SpectrumEngine::update (const AnalyzerRing& ring, double sampleRate)
{
    if (!(sampleRate > 0.0))
        return;

    const int w = ring.writePos.load (std::memory_order_acquire);
    // Reads fftSize samples in order, starting fftSize positions past the write index and wrapping
    // with the ring's mask.
    int p = (w + fftSize) & AnalyzerRing::mask;
    for (int n = 0; n < fftSize; ++n)
    {
        frame[(size_t) n] = ring.data[(size_t) p].load (std::memory_order_relaxed);
        p = (p + 1) & AnalyzerRing::mask;
    }

    // The frequency-only transform works in place over twice fftSize floats, so the upper half is
    // cleared every time.
    std::fill (fftData.begin() + fftSize, fftData.end(), 0.0f);
    std::copy (frame.begin(), frame.end(), fftData.begin());
    // Silence transforms to exact zeros: an open editor over a quiet track skips the transform.
    if (std::any_of (frame.begin(), frame.end(), [] (float v) { return v != 0.0f; }))
    {
        window.multiplyWithWindowingTable (fftData.data(), (size_t) fftSize);
        fft.performFrequencyOnlyForwardTransform (fftData.data(), false);
    }

    float peaks[3] = { 0.0f, 0.0f, 0.0f };

    for (int i = 0; i < numPoints; ++i)
    {
        const auto bins = binRange (i, sampleRate);
        float peak = 0.0f;
        for (int k = bins.lo; k <= juce::jmax (bins.lo, bins.hi); ++k)
        {
            // A non-finite sample in the ring must not stick in the smoothed display for ever.
            const float v = fftData[(size_t) k];
            if (v > peak && std::isfinite (v))
                peak = v;
        }

        // Divides by half the transform size before converting to dB, floored at -140 dB.
        const float amp = peak / 2048.0f;
        const float level = amp > 0.0f ? juce::jmax (20.0f * std::log10 (amp), -140.0f) : -140.0f;
        const double centre = pointCentre (i);
        const float target = level + 4.5f * (float) std::log2 (centre / 1000.0);

        float& d = displayDb[(size_t) i];
        // Rises fast and falls slowly: from -60 toward -40 one update gives -48, while from -40
        // toward -60 it gives -42.4.
        const float c = target > d ? 0.6f : 0.12f;
        d += c * (target - d);

        const float lin = d > -100.0f ? std::pow (10.0f, d / 20.0f) : 0.0f;
        float& regionPeak = peaks[regionFor (centre)];
        regionPeak = juce::jmax (regionPeak, lin);
    }

    const auto follow = [] (float& level, float peak)
    {
        const float c = level < peak ? 0.5f : 0.08f;
        level += c * (peak - level);
    };
    follow (levelLow, peaks[0]);
    follow (levelMid, peaks[1]);
    follow (levelHigh, peaks[2]);
}
