#pragma once

#include "dsp/AnalyzerRing.h"
#include "dsp/AutoGain.h"
#include "dsp/BandKernels.h"
#include "dsp/EqMath.h"
#include "dsp/SoloMonitor.h"
#include "plugin/Params.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <vector>

// What the audio thread publishes for the editor: written by the render path alone, read
// lock-free by anyone.
struct PublishedValues
{
    AnalyzerRing preRing;
    AnalyzerRing postRing;
    std::atomic<float> outRms{ 0.0f };
    std::atomic<float> outPeakL{ 0.0f };
    std::atomic<float> outPeakR{ 0.0f };
    // The largest block peak since the editor last took it (and reset it to 0), so that no
    // block's peak is missed between two editor ticks.
    std::atomic<float> meterPeakL{ 0.0f };
    std::atomic<float> meterPeakR{ 0.0f };
    std::array<std::atomic<float>, params::numBands> bandGainDb{};
    // The correction AUTO GAIN applies while it is on, dB (0 while it is off).
    std::atomic<float> autoGainDb{ 0.0f };
};

// The render path: the eight bands, grit, mix, output and power over blocks of audio, and the
// values it publishes for a display. It reads the parameters' raw values through Inputs (the
// processor's parameter tree, or a test's own Values) and allocates nothing after prepare().
class RenderEngine
{
public:
    static constexpr int numBands = params::numBands;
    static constexpr int subBlockSize = 32;

    // One raw value per parameter, owned elsewhere.
    struct Inputs
    {
        std::array<std::array<const std::atomic<float>*, params::numBandParams>, numBands> band{};
        std::array<const std::atomic<float>*, params::numGlobals> global{};
    };

    // Raw values of one's own, for driving the engine without a parameter tree. They start at
    // zero (every band off, power off): set what the render needs.
    struct Values
    {
        std::array<std::array<std::atomic<float>, params::numBandParams>, numBands> band{};
        std::array<std::atomic<float>, params::numGlobals> global{};

        Inputs inputs() const noexcept;
        void set (int b, params::BandParam which, float value) noexcept { band[(size_t) b][(size_t) which] = value; }
        void set (params::Global which, float value) noexcept { global[(size_t) which] = value; }
    };

    explicit RenderEngine (const Inputs& in) noexcept;

    void prepare (double sampleRate, int maxBlockSize);
    void process (juce::AudioBuffer<float>& buffer);
    double sampleRate() const noexcept { return currentSampleRate; }

    // The rings and meters are fed only while at least one display is counted; the first display
    // finds them at zero.
    void addDisplay() noexcept;
    void removeDisplay() noexcept;
    bool isShown() const noexcept { return displays.load (std::memory_order_acquire) > 0; }

    const PublishedValues& publishedValues() const noexcept { return published; }
    PublishedValues& publishedValues() noexcept { return published; }
    const BandState& bandState (int band) const noexcept { return bands[(size_t) band]; }

    // Band solo: the band to hear alone (-1: none). Any thread; the audio fades over to it.
    void setSolo (int band) noexcept { soloMonitor.request (band); }
    int soloRequested() const noexcept { return soloMonitor.requestedBand(); }
    const SoloMonitor& solo() const noexcept { return soloMonitor; }

private:
    PublishedValues published;
    std::atomic<int> displays{ 0 };
    double currentSampleRate = 44100.0;
    // The parameters of one band as a chunk of audio sees them (read once per chunk).
    struct BandParams
    {
        bool on = false;
        int type = 0;
        params::StereoMode mode = params::StereoMode::stereo;
        float freq = 1000.0f, gain = 0.0f, q = 0.707f, dyn = 0.0f;
        bool dynamic = false;
    };

    void processChunk (juce::AudioBuffer<float>& buffer, int start, int numSamples, int numChannels);
    void processChunkBands (juce::AudioBuffer<float>& buffer, int start, int numSamples, int numChannels);
    // The AUTO GAIN factor for the present settings, recomputed only when one has changed.
    float autoGainFactor() noexcept;
    void feedDisplay (const juce::AudioBuffer<float>& buffer, int numChannels) noexcept;
    // checkInput: the chunk holds an infinity or a NaN somewhere, so each sub-block looks for it.
    void processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int numChannels,
                          bool checkInput);
    using BandRuns = std::array<bandkernels::BandRun, numBands>;
    using BandOrder = std::array<int, numBands>;
    using BadFrames = std::array<bool, subBlockSize>;
    void renderSubBlock (float* left, float* right, int len, BandRuns& runs, const BandOrder& order, int numRunning,
                         float step);
    void renderAroundNonFinite (float* left, float* right, int len, BandRuns& runs, const BandOrder& order,
                                int numRunning, const BadFrames& bad, float step);
    bool processChunkWave (const float* left, const float* right, int numSamples, bool framesReady);
    bool startBandSubBlock (int band, bool checkMemories);
    void finishBandSubBlock (int band, float peak, int len);
    bool bandIsSettled (int band) const noexcept;
    struct BandMemo;
    void designBand (int band, int type, double fs);
    static void designDetector (BandState& st, BandMemo& memo, int type, double fs) noexcept;
    static void finishDynamics (BandState& st, BandMemo& memo, float dyn, float peak, int len, double fs) noexcept;

    std::array<BandState, numBands> bands{};

    // The last smoothing and design results of a band, reused while their inputs repeat exactly
    // (as they do once settings settle), so a band at rest costs no transcendental maths.
    struct BandMemo
    {
        double freqFrom = -1.0, freqTarget = -1.0, freqResult = 0.0;
        double qFrom = -1.0, qTarget = -1.0, qResult = 0.0;
        int designType = -1, numStages = 0;
        double designRate = 0.0, designFreq = 0.0, designGain = 0.0, designQ = 0.0;
        eqmath::BandShape shape;
        int detectorType = -1;
        double detectorRate = 0.0, detectorFreq = 0.0, detectorQ = 0.0, detectorFd = 0.0;
        int detectorLen = -1;
        double attackStep = 0.0, releaseStep = 0.0, averageStep = 0.0, gainStep = 0.0;
    };
    std::array<BandMemo, numBands> memos{};
    std::array<BandParams, numBands> bandSettings{};

    // The wave path's interleaved frames, and the band state it restores when it has to hand a
    // chunk to the sub-block path after all (a memory that stopped being finite).
    std::vector<float> waveFrames;
    bool waveFramesReady = false; // processBlock interleaved the whole block into waveFrames
    std::array<BandState, numBands> savedBands{};
    std::array<BandMemo, numBands> savedMemos{};
    std::array<std::array<std::array<double, 2>, 7>, numBands> savedMemories{}; // z1, z2 per section

    Inputs inputs;
    float globalValue (params::Global which) const noexcept { return inputs.global[(size_t) which]->load(); }
    float bandValue (size_t band, params::BandParam which) const noexcept
    {
        return inputs.band[band][(size_t) which]->load();
    }

    SoloMonitor soloMonitor{ inputs.band };
    autogain::Grid autoGainGrid;
    autogain::Settings autoGainSettings;
    bool autoGainKnown = false;
    float autoGainLinear = 1.0f;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gritSmooth, mixSmooth, outSmooth;
    juce::AudioBuffer<float> dryBuffer;
    double paramSmoothCoeff = 0.2;
    bool firstBlockAfterPrepare = true;

    JUCE_DECLARE_NON_COPYABLE (RenderEngine)
};
