#pragma once

#include "assist/AssistAccumulator.h"
#include "assist/LearnSession.h"
#include "assist/ReferenceMatch.h"
#include "dsp/EqMath.h"
#include "dsp/RenderEngine.h"
#include "plugin/BandHandles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

class TorvexZunProcessor : public juce::AudioProcessor
{
public:
    static constexpr int numBands = params::numBands;
    static constexpr int subBlockSize = RenderEngine::subBlockSize;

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

    // The parameter tree: for attachments, saved state and lookups that are not on a hot path.
    juce::AudioProcessorValueTreeState& parameters() noexcept { return parameterTree; }
    const juce::AudioProcessorValueTreeState& parameters() const noexcept { return parameterTree; }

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
    bool isShown() const noexcept { return engine.isShown(); }

    // What the render path publishes: the analysers' rings, the meters, the bands' live gains.
    const PublishedValues& published() const noexcept { return engine.publishedValues(); }
    // The largest output peak of each channel since the last call; the meter takes it.
    float takeMeterPeakL() noexcept { return engine.publishedValues().meterPeakL.exchange (0.0f); }
    float takeMeterPeakR() noexcept { return engine.publishedValues().meterPeakR.exchange (0.0f); }
    double currentSampleRate() const noexcept { return engine.sampleRate(); }

    // The A/B slots: whether B is the live one, and the other slot's parameters (invalid until the
    // first swap or COPY). restoreOtherSlot puts back what COPY replaced, for undo.
    bool isB() const noexcept { return slotBIsLive; }
    const juce::ValueTree& otherSlot() const noexcept { return otherSlotTree; }
    void restoreOtherSlot (const juce::ValueTree& slot) { otherSlotTree = slot; }
    // How many states setStateInformation has taken: an open editor sees the host replace what
    // it shows.
    int statesRestored() const noexcept { return restoreCount.load(); }
    // The song the assistant matches to, saved with the state; message thread only.
    const assist::Reference& reference() const noexcept { return matchReference; }
    void setReference (const assist::Reference& r) { matchReference = r; }

    // The preset last loaded or saved in an editor (file empty for a factory preset) and every
    // parameter's normalised value as it left them, so a window shows its name and marks it once
    // the settings differ. Message thread only; not part of the saved state.
    struct PresetMark
    {
        juce::String name;
        juce::File file;
        std::vector<float> values;
    };
    const PresetMark& presetMark() const noexcept { return loadedPreset; }
    void setPresetMark (PresetMark mark) { loadedPreset = std::move (mark); }

    // The learn run, fed by processBlock.
    LearnSession& learnSession() noexcept { return learn; }

    const BandState& bandState (int band) const noexcept { return engine.bandState (band); }

    // Band solo, a monitoring state of the message thread: never a parameter, never saved or
    // swapped with A/B. The panel's button latches a band; a handle held on the graph solos its
    // band for as long as it is held, over the latched one. -1: none.
    void setLatchedSolo (int band);
    void setHeldSolo (int band);
    void clearSolo();
    int latchedSolo() const noexcept { return soloLatched; }
    int heldSolo() const noexcept { return soloHeld; }
    // The band heard alone now, or -1.
    int soloedBand() const noexcept { return soloHeld >= 0 ? soloHeld : soloLatched; }

    // AUTO GAIN: whether it is on, and the correction it applies for the present settings (dB),
    // computed from the parameters as the render path does.
    bool autoGainOn() const noexcept;
    autogain::Settings autoGainSettings() const noexcept;

private:
    friend struct ProcessorTestAccess;
    // Declared before the band handles and the engine, which read its raw values.
    juce::AudioProcessorValueTreeState parameterTree;
    juce::ValueTree otherSlotTree;
    bool slotBIsLive = false;
    std::atomic<int> restoreCount{ 0 };
    assist::Reference matchReference;
    PresetMark loadedPreset;
    LearnSession learn;
    std::array<BandHandles, numBands> bandHandles{};
    RenderEngine engine;
    int soloLatched = -1, soloHeld = -1;
    const std::atomic<float>* autoGainRaw = nullptr;
    const std::atomic<float>* mixRaw = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TorvexZunProcessor)
};
