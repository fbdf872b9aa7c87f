/*
 * Mixes incoming audio to mono and collects it in a 4096-sample window. Each full window is
 * measured, and if it is loud enough its Hann-windowed FFT power is added, bin by bin, to running
 * sums. Half the window is then kept, so frames overlap by half. Call reset with the real rate
 * before pushing; snapshot and copyTo copy the sums out. Only frames is atomic.
 */
#include "assist/AssistAccumulator.h"

#include <cmath>
#include <cstring>

AssistAccumulator::AssistAccumulator()
{
    // Uses 44.1 kHz until the caller resets with the real rate.
    reset (44100.0);
}

AssistAccumulator::~AssistAccumulator() = default;

void AssistAccumulator::reset (double rate) noexcept
{
    sampleRate = rate;
    fifoPos = 0;
    powerSum.fill (0.0);
    powerSqSum.fill (0.0);
    frames.store (0);
}

void AssistAccumulator::pushStereo (const float* left, const float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        // A null right channel takes left alone; otherwise the two are averaged, so identical
        // channels keep their level.
        fifo[(size_t) fifoPos++] = right != nullptr ? (left[i] + right[i]) * 0.5f : left[i];

        if (fifoPos < frameSize)
            continue;

        analyseFrame();

        // Moves the newer 2048 samples to the front, so after the first 4096 samples each further
        // 2048 completes a frame.
        std::memmove (fifo.data(), fifo.data() + hopSize, sizeof (float) * (size_t) hopSize);
        fifoPos = hopSize;
    }
}

void AssistAccumulator::analyseFrame() noexcept
{
    double sum = 0.0;
    for (float s : fifo)
        sum += (double) s * (double) s;
    const double meanSquare = sum * (1.0 / (double) frameSize);

    // Silent frames, and frames holding NaN or infinity, advance the stream but add nothing.
    if (!(meanSquare >= 1.0e-7) || !std::isfinite (meanSquare))
        return;

    std::copy (fifo.begin(), fifo.end(), fftData.begin());
    // The FFT of order 12 works on 2 × 4096 floats, so the second half is zeroed.
    std::fill (fftData.begin() + frameSize, fftData.end(), 0.0f);
    window.multiplyWithWindowingTable (fftData.data(), (size_t) frameSize);
    fft.performFrequencyOnlyForwardTransform (fftData.data(), false);

    for (size_t k = 0; k < (size_t) numBins; ++k)
    {
        const double m = (double) fftData[k];
        const double p = m * m;
        powerSum[k] += p;
        powerSqSum[k] += p * p;
    }
    // Counts analysed frames only, so silence adds no seconds.
    frames.fetch_add (1);
}

void AssistAccumulator::copyTo (AssistSnapshot& dest) const noexcept
{
    dest.sampleRate = sampleRate;
    dest.powerSum = powerSum;
    dest.powerSqSum = powerSqSum;
    dest.frames = frames.load();
}

AssistSnapshot AssistAccumulator::snapshot() const
{
    AssistSnapshot s;
    copyTo (s);
    return s;
}
