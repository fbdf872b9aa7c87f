#pragma once

#include "assist/Assist.h"
#include "assist/LearnSession.h"
#include "assist/ReferenceMatch.h"
#include "dsp/BandKernels.h"
#include "dsp/EqMath.h"
#include "plugin/BandHandles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

// 8192 mono samples written by the audio thread, read lock-free by the editor. The editor reads
// the whole ring while the audio thread goes on writing into it, so each sample is an atomic
// (relaxed: a plain load or store on every target we build for); a torn window is harmless.
struct AnalyzerRing
{
    static constexpr int size = 8192;
    static constexpr int mask = size - 1;

    std::array<std::atomic<float>, size> data{};
    std::atomic<int> writePos{ 0 };

    // Writes a block of values in at most two runs that do not wrap, then publishes the new
    // position once: writeRun (first, out, count) stores the block's values first ... first +
    // count - 1, in order, to out[0] ... out[count - 1].
    template <typename WriteRun> void writeRuns (int numSamples, WriteRun&& writeRun) noexcept
    {
        int p = writePos.load (std::memory_order_relaxed);
        for (int i = 0; i < numSamples;)
        {
            const int run = std::min (numSamples - i, size - p);
            writeRun (i, data.data() + p, run);
            i += run;
            p = (p + run) & mask;
        }
        writePos.store (p, std::memory_order_release);
    }

    // Writes a block of mono values, in order.
    template <typename MonoAt> void write (int numSamples, MonoAt&& monoAt) noexcept
    {
        writeRuns (numSamples,
                   [&monoAt] (int first, std::atomic<float>* out, int count)
                   {
                       for (int k = 0; k < count; ++k)
                           out[k].store (monoAt (first + k), std::memory_order_relaxed);
                   });
    }
};

class TorvexZunProcessor : public juce::AudioProcessor
{
public:
    static constexpr int numBands = params::numBands;
    static constexpr int subBlockSize = 32;

    TorvexZunProcessor();
    ~TorvexZunProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    // One band's parameters, looked up once at construction.
    const BandHandles& band (int index) const noexcept { return bandHandles[(size_t) index]; }

    // A parameter by identifier: band parameters through their handles, the others by lookup.
    juce::RangedAudioParameter* findParameter (const juce::String& id) const;
    // Writes (identifier, value in the parameter's units) pairs in order, notifying the host;
    // identifiers that name no parameter are skipped. Presets, the assistant's results and the
    // command-line tool's fit all go through here.
    void setParameterValues (const std::vector<std::pair<juce::String, float>>& values);
    // Every parameter back to its default, notifying the host.
    void resetParametersToDefaults();

    static constexpr std::array<params::BandType, numBands> defaultTypes{
        params::BandType::HighPass, params::BandType::LowShelf, params::BandType::Bell,      params::BandType::Bell,
        params::BandType::Bell,     params::BandType::Bell,     params::BandType::HighShelf, params::BandType::LowPass
    };
    static constexpr std::array<float, numBands> defaultFreqs{ 30.0f,   80.0f,   200.0f,  500.0f,
                                                               1200.0f, 3000.0f, 8000.0f, 16000.0f };

    const juce::String getName() const override { return "Torvex Zun"; }
    void prepareToPlay (double sampleRate, int maxBlockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // True for bytes that setStateInformation would take: a well-formed tree of our own type.
    static bool isLoadableState (const void* data, int sizeInBytes);

    void toggleAB();
    void copyToOtherSlot();

    juce::AudioProcessorValueTreeState apvts;

    // The analysers' rings and the output meters (outRms, outPeakL/R, meterPeakL/R) are fed only
    // while something shows them: a plug-in with its window closed spends nothing on them. An
    // editor, a snapshot or a test holds a Display for as long as it reads them; the first one
    // to arrive finds the rings and meters at zero, not as they were when the last one left.
    class Display
    {
    public:
        explicit Display (TorvexZunProcessor&) noexcept;
        ~Display();
        Display (const Display&) = delete;
        Display& operator= (const Display&) = delete;

    private:
        TorvexZunProcessor& processor;
    };
    bool isShown() const noexcept { return displays.load (std::memory_order_acquire) > 0; }

    AnalyzerRing preRing;
    AnalyzerRing postRing;
    std::atomic<float> outRms{ 0.0f };
    std::atomic<float> outPeakL{ 0.0f };
    std::atomic<float> outPeakR{ 0.0f };
    // The largest block peak since the editor last took it (and reset it to 0), so that no
    // block's peak is missed between two editor ticks.
    std::atomic<float> meterPeakL{ 0.0f };
    std::atomic<float> meterPeakR{ 0.0f };
    std::array<std::atomic<float>, numBands> bandGainDb{};
    juce::ValueTree otherSlot;
    bool isB = false;
    // How many states setStateInformation has taken: an open editor sees the host replace what
    // it shows.
    std::atomic<int> statesRestored{ 0 };
    // The song the assistant matches to, saved with the state; message thread only.
    assist::Reference reference;
    double currentSampleRate = 44100.0;

    // The learn run, fed by processBlock.
    LearnSession& learnSession() noexcept { return learn; }

    const BandState& bandState (int band) const noexcept { return bands[(size_t) band]; }

private:
    LearnSession learn;
    std::atomic<int> displays{ 0 };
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
    std::array<BandHandles, numBands> bandHandles{};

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

    std::array<std::atomic<float>*, params::numGlobals> globalValues{};
    float globalValue (params::Global which) const noexcept { return globalValues[(size_t) which]->load(); }

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gritSmooth, mixSmooth, outSmooth;
    juce::AudioBuffer<float> dryBuffer;
    double paramSmoothCoeff = 0.2;
    bool firstBlockAfterPrepare = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TorvexZunProcessor)
};
