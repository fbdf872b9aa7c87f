#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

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
double strengthFactor (int strength) noexcept;
// The generator's Gaussian smoothing over neighbouring analysis bands (three bands' deviation).
SpectrumFit::Bands smoothBands (const SpectrumFit::Bands& in) noexcept;

SpectrumFit fitSpectrum (const AssistSnapshot& snapshot);
// Steps after the fit: high-pass, shelves and bells for a fitted spectrum.
Result proposeSetup (const SpectrumFit& fit, int strength);
Result generate (const AssistSnapshot& snapshot, int strength);

// What the user reads once a result is applied, before upper-casing: "6 moves · 2 dynamic · fit applied".
juce::String appliedSummary (const Result& result);

// The analyzer's error texts, as the user reads them.
inline constexpr const char* cantReadFileText = "Can't read this file";
inline constexpr const char* tooShortOrSilentText = "File is too short or silent";

// Decodes a whole file into the accumulator in blocks, as the analyzer does; returns the analyzer's
// error text, or an empty string when the file gave enough audio. shouldStop is asked before each block.
juce::String analyseFile (juce::AudioFormatManager& formats, const juce::File& file, AssistAccumulator& accumulator,
                          const std::function<bool()>& shouldStop, const std::function<void (float)>& onProgress);

// The same on a reader already open, read from its first sample to its last.
juce::String analyseReader (juce::AudioFormatReader& reader, AssistAccumulator& accumulator,
                            const std::function<bool()>& shouldStop, const std::function<void (float)>& onProgress);

// Decodes a whole audio file on its own thread into an AssistSnapshot and reports the snapshot, or an
// error text, to onDone on the message thread. A run that is asked to stop reports nothing.
class FileAnalyzer : public juce::Thread
{
public:
    static constexpr int blockSize = 65536;

    FileAnalyzer();
    ~FileAnalyzer() override;

    static bool looksLikeAudio (const juce::String& path);

    void run() override;

    juce::AudioFormatManager formatManager;
    juce::File file;
    std::function<void (std::shared_ptr<AssistSnapshot>, juce::String)> onDone;
    std::atomic<float> progress{ 0.0f };

private:
    AssistAccumulator accumulator;

    JUCE_DECLARE_NON_COPYABLE (FileAnalyzer)
};
} // namespace assist
