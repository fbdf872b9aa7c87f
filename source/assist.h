#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The frozen long-term spectrum of a track: per-bin power sums over analysed frames.
struct AssistSnapshot
{
    std::array<double, 2048> powerSum {};
    std::array<double, 2048> powerSqSum {};
    juce::int64 frames = 0;
    double sampleRate = 44100.0;

    double secondsAnalysed() const noexcept { return (double) frames * 2048.0 / std::max (sampleRate, 1.0); }
};

// Cuts mono audio into half-overlapping 4096-sample frames and sums each bin's power and squared
// power over the frames that are not silent. Allocates nothing after construction.
class AssistAccumulator
{
public:
    static constexpr int frameSize = 4096;
    static constexpr int hopSize = 2048;
    static constexpr int numBins = 2048;

    AssistAccumulator();
    ~AssistAccumulator();

    void reset (double rate) noexcept;
    void pushStereo (const float* left, const float* right, int numSamples) noexcept;
    AssistSnapshot snapshot() const;
    void copyTo (AssistSnapshot& dest) const noexcept;

    double sampleRate = 44100.0;
    std::array<double, numBins> powerSum {};
    std::array<double, numBins> powerSqSum {};
    std::atomic<juce::int64> frames { 0 };

private:
    void analyseFrame() noexcept;

    juce::dsp::FFT fft { 12 };
    juce::dsp::WindowingFunction<float> window { (size_t) frameSize, juce::dsp::WindowingFunction<float>::hann, true, 0.0f };
    std::array<float, frameSize> fifo {};
    std::array<float, frameSize * 2> fftData {};
    int fifoPos = 0;
};
