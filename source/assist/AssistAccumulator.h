#pragma once

#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <atomic>

// Analysis frames advance by this many samples.
constexpr int assistHopSize = 2048;

// The seconds of audio that a number of analysed frames stands for.
inline double secondsForFrames (juce::int64 frames, double sampleRate) noexcept
{
    return (double) frames * (double) assistHopSize / std::max (sampleRate, 1.0);
}

// The frozen long-term spectrum of a track: per-bin power sums over analysed frames.
struct AssistSnapshot
{
    std::array<double, 2048> powerSum{};
    std::array<double, 2048> powerSqSum{};
    juce::int64 frames = 0;
    double sampleRate = 44100.0;

    double secondsAnalysed() const noexcept { return secondsForFrames (frames, sampleRate); }
};

// A fit needs more than 19 analysed frames (a little under a second at 44.1 kHz).
constexpr juce::int64 minFramesForFit = 20;
inline bool hasEnoughAudio (const AssistSnapshot& snapshot) noexcept
{
    return snapshot.frames >= minFramesForFit;
}
inline constexpr const char* notEnoughAudioText = "Not enough audio yet";

// Cuts mono audio into half-overlapping 4096-sample frames and sums each bin's power and squared
// power over the frames that are not silent. Allocates nothing after construction.
class AssistAccumulator
{
public:
    static constexpr int frameSize = 4096;
    static constexpr int hopSize = assistHopSize;
    static constexpr int numBins = 2048;

    AssistAccumulator();
    ~AssistAccumulator();

    void reset (double rate) noexcept;
    void pushStereo (const float* left, const float* right, int numSamples) noexcept;
    AssistSnapshot snapshot() const;
    void copyTo (AssistSnapshot& dest) const noexcept;
    // Seconds of audio analysed so far; safe to call while another thread pushes audio.
    double secondsAnalysed() const noexcept { return secondsForFrames (frames.load(), sampleRate); }

    double sampleRate = 44100.0;
    std::array<double, numBins> powerSum{};
    std::array<double, numBins> powerSqSum{};
    std::atomic<juce::int64> frames{ 0 };

private:
    void analyseFrame() noexcept;

    juce::dsp::FFT fft{ 12 };
    juce::dsp::WindowingFunction<float> window{ (size_t) frameSize, juce::dsp::WindowingFunction<float>::hann, true,
                                                0.0f };
    std::array<float, frameSize> fifo{};
    std::array<float, frameSize * 2> fftData{};
    int fifoPos = 0;
};
