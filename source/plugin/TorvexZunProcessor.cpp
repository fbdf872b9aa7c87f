/*
 * Holds the plug-in's parameters in an AudioProcessorValueTreeState, from whose raw values the
 * band handles and the render engine are built at construction; processBlock hands each block to
 * the learn session, then to the engine. Saved state is a root tree holding the A/B flag, the
 * assistant reference, the live parameter tree and, once one exists, the other slot's tree.
 * Restoring screens the bytes before decoding, accepts either a bare parameter tree or such a
 * root, and strips non-finite values. Solo is message-thread state pushed to the engine, with a
 * held band taking precedence over a latched one.
 */
#include "plugin/TorvexZunProcessor.h"
#include "plugin/ReferenceState.h"

#include "plugin/StateScreener.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// rootType wraps the whole saved state; a bare tree of paramTreeType is accepted on restore as
// well.
const juce::Identifier rootType{ "TZRoot" };
const juce::Identifier paramTreeType{ "TorvexZun" };
const juce::Identifier isBProp{ "isB" };

// Rounds to the nearest whole percent, so 49.6 shows as "50 %".
juce::String percentText (float v, int)
{
    return juce::String ((int) std::lroundf (v)) + " %";
}

juce::String decibelText (float v, int)
{
    return eqmath::decibelText (v);
}

// Every parameter built here gets version hint 1; when fromText is null, JUCE's default text
// parsing is used.
std::unique_ptr<juce::AudioParameterFloat> floatParam (const juce::String& id, const juce::String& name, float lo,
                                                       float hi, float step, float skew, float def,
                                                       std::function<juce::String (float, int)> toText,
                                                       std::function<float (const juce::String&)> fromText = nullptr)
{
    auto attributes = juce::AudioParameterFloatAttributes().withStringFromValueFunction (std::move (toText));
    if (fromText != nullptr)
        attributes = attributes.withValueFromStringFunction (std::move (fromText));

    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID{ id, 1 }, name, juce::NormalisableRange<float> (lo, hi, step, skew), def, attributes);
}

// An on/off switch (a band's On, Power) that reports only 0 or 1. JUCE's AudioParameterBool keeps
// whatever normalised value a host sets (0.38, say) and reports it back, while the value tree holds
// the rounded switch (0). Restoring a state that holds 0 then changes nothing, as the tree already
// holds 0, and the 0.38 survives the restore: a host that compares values before and after a restore
// (pluginval's randomised state test) sees them differ. The switch reads as its position, get().
class SwitchParameter final : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

private:
    float getValue() const override { return get() ? 1.0f : 0.0f; }
};

} // namespace

// Each Display is paired with removeDisplay in its destructor, and copying is deleted so no pair
// can be duplicated.
TorvexZunProcessor::Display::Display (TorvexZunProcessor& p) noexcept
    : processor (p)
{
    processor.engine.addDisplay();
}

TorvexZunProcessor::Display::~Display()
{
    processor.engine.removeDisplay();
}

// Band identifiers are resolved through the cached handles; anything else goes to the tree's
// lookup, which returns null for an unknown identifier.
juce::RangedAudioParameter* TorvexZunProcessor::findParameter (const juce::String& id) const
{
    int index = 0;
    params::BandParam which{};
    if (params::parseBandId (id, index, which))
        return &band (index).parameter (which);
    return parameterTree.getParameter (id);
}

// Values are given in the parameter's own units: a gain of 6 dB on its -24 to 24 range, with skew
// 1, becomes (6 + 24) / 48 = 0.625.
void TorvexZunProcessor::setParameterValues (const std::vector<std::pair<juce::String, float>>& values)
{
    for (const auto& [id, value] : values)
        if (auto* p = findParameter (id))
            p->setValueNotifyingHost (p->convertTo0to1 (value));
}

// Parameters that are not RangedAudioParameter, or for which params::isComparisonAid is true, keep
// their current value.
void TorvexZunProcessor::resetParametersToDefaults()
{
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (!params::isComparisonAid (ranged->getParameterID()))
                ranged->setValueNotifyingHost (ranged->getDefaultValue());
}

// Each band adds on, type, freq, gain, q, dyn and ms in that order, followed by the globals. Hosts
// may index parameters by this order, so any new parameter goes at the end.
juce::AudioProcessorValueTreeState::ParameterLayout TorvexZunProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    juce::StringArray types, modes;
    for (int t = 0; t < params::numBandTypes; ++t)
        types.add (params::bandTypeName ((params::BandType) t));
    for (int m = 0; m < params::numStereoModes; ++m)
        modes.add (params::stereoModeName ((params::StereoMode) m));

    using params::BandParam;
    for (int i = 0; i < numBands; ++i)
    {
        const auto id = [i] (BandParam which) { return params::bandId (i, which); };
        const auto name = [i] (BandParam which) { return params::bandDisplayName (i, which); };
        layout.add (std::make_unique<SwitchParameter> (juce::ParameterID{ id (BandParam::on), 1 }, name (BandParam::on),
                                                       false));
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{ id (BandParam::type), 1 },
                                                                  name (BandParam::type), types,
                                                                  (int) defaultTypes[(size_t) i]));
        // Frequency runs from 20 Hz to 20 kHz on a skewed range, with text conversion both ways
        // through eqmath.
        layout.add (floatParam (
            id (BandParam::freq), name (BandParam::freq), 20.0f, 20000.0f, 0.01f, 0.19885139f, defaultFreqs[(size_t) i],
            [] (float v, int) { return eqmath::freqToText ((double) v); },
            [] (const juce::String& t) { return eqmath::textToFreq (t); }));
        layout.add (
            floatParam (id (BandParam::gain), name (BandParam::gain), -24.0f, 24.0f, 0.01f, 1.0f, 0.0f, decibelText));
        // Text shows two decimals although the step is 0.001, so 0.707 reads as "0.71".
        layout.add (floatParam (id (BandParam::q), name (BandParam::q), 0.05f, 40.0f, 0.001f, 0.20524272f, 0.707f,
                                [] (float v, int) { return juce::String ((double) v, 2); }));
        layout.add (
            floatParam (id (BandParam::dyn), name (BandParam::dyn), -24.0f, 24.0f, 0.01f, 1.0f, 0.0f, decibelText));
        // Default index 0 selects the first name in modes.
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{ id (BandParam::ms), 1 },
                                                                  name (BandParam::ms), modes, 0));
    }

    using params::Global, params::globalId, params::globalDisplayName;
    layout.add (floatParam (globalId (Global::grit), globalDisplayName (Global::grit), 0.0f, 100.0f, 0.1f, 1.0f, 0.0f,
                            percentText));
    // Mix defaults to 100, its top value.
    layout.add (floatParam (globalId (Global::mix), globalDisplayName (Global::mix), 0.0f, 100.0f, 0.1f, 1.0f, 100.0f,
                            percentText));
    layout.add (floatParam (globalId (Global::out), globalDisplayName (Global::out), -24.0f, 24.0f, 0.01f, 1.0f, 0.0f,
                            decibelText));
    layout.add (std::make_unique<SwitchParameter> (juce::ParameterID{ globalId (Global::power), 1 },
                                                   globalDisplayName (Global::power), true));
    // Added after the first release: appended so that no parameter moves, version hint 2.
    layout.add (std::make_unique<SwitchParameter> (juce::ParameterID{ globalId (Global::autogain), 2 },
                                                   globalDisplayName (Global::autogain), false));

    return layout;
}

namespace
{
// Each band's parameter objects and raw values, looked up once.
std::array<BandHandles, params::numBands> makeBandHandles (juce::AudioProcessorValueTreeState& tree)
{
    // Each k from 0 to numBandParams - 1 is cast to a BandParam, so handle slot k matches the
    // identifier built from it; the jassert catches a missing parameter in debug builds only.
    std::array<BandHandles, params::numBands> handles{};
    for (int b = 0; b < params::numBands; ++b)
        for (int k = 0; k < params::numBandParams; ++k)
        {
            const auto id = params::bandId (b, (params::BandParam) k);
            handles[(size_t) b].parameters[(size_t) k] = tree.getParameter (id);
            handles[(size_t) b].values[(size_t) k] = tree.getRawParameterValue (id);
            jassert (handles[(size_t) b].parameters[(size_t) k] != nullptr);
        }
    return handles;
}

// The render path reads the same raw values as the band handles, and the globals'.
RenderEngine::Inputs engineInputs (const std::array<BandHandles, params::numBands>& bands,
                                   juce::AudioProcessorValueTreeState& tree)
{
    // Passes the same raw-value pointers the handles hold, so the engine reads current parameter
    // values without any string lookup.
    RenderEngine::Inputs in;
    for (size_t b = 0; b < bands.size(); ++b)
        for (size_t k = 0; k < (size_t) params::numBandParams; ++k)
            in.band[b][k] = bands[b].values[k];
    for (int k = 0; k < params::numGlobals; ++k)
        in.global[(size_t) k] = tree.getRawParameterValue (params::globalId ((params::Global) k));
    return in;
}
} // namespace

TorvexZunProcessor::TorvexZunProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameterTree (*this, nullptr, paramTreeType, createLayout())
    , bandHandles (makeBandHandles (parameterTree))
    , engine (engineInputs (bandHandles, parameterTree))
{
    // Cached once so that autoGainOn and autoGainSettings read an atomic instead of looking up an
    // identifier.
    autoGainRaw = parameterTree.getRawParameterValue (params::globalId (params::Global::autogain));
    mixRaw = parameterTree.getRawParameterValue (params::globalId (params::Global::mix));
}

TorvexZunProcessor::~TorvexZunProcessor() = default;

bool TorvexZunProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    // Only a matching mono or stereo pair is accepted; mono in with stereo out is refused.
    return in == out && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

void TorvexZunProcessor::prepareToPlay (double sampleRate, int maxBlockSize)
{
    engine.prepare (sampleRate, maxBlockSize);
}

void TorvexZunProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    // An empty block returns before the learn session or the engine sees it.
    if (n <= 0 || buffer.getNumChannels() <= 0)
        return;

    // Mono input passes null as the second channel. The learn session reads the block before the
    // engine renders into it.
    learn.serve (buffer.getReadPointer (0), buffer.getNumChannels() > 1 ? buffer.getReadPointer (1) : nullptr, n,
                 engine.sampleRate());
    engine.process (buffer);
}

//==============================================================================
void TorvexZunProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree root (rootType);
    root.setProperty (isBProp, slotBIsLive, nullptr);
    assist::writeReference (root, matchReference);
    // Child order is what setStateInformation relies on: the live parameters are child 0 and the
    // other slot, when present, is child 1.
    root.appendChild (parameterTree.copyState(), nullptr);
    if (otherSlotTree.isValid())
        root.appendChild (otherSlotTree.createCopy(), nullptr);

    juce::MemoryOutputStream stream (destData, true);
    root.writeToStream (stream);
}

// A tree of our own type decoded from bytes, or an invalid tree for anything else.
static juce::ValueTree readStateTree (const void* data, int sizeInBytes)
{
    // readFromData runs only on bytes the screener accepted.
    if (!statescreen::isWellFormedTree (data, sizeInBytes))
        return {};
    auto tree = juce::ValueTree::readFromData (data, (size_t) sizeInBytes);
    // A well-formed tree of any other type becomes invalid, so setStateInformation ignores it.
    return tree.hasType (paramTreeType) || tree.hasType (rootType) ? tree : juce::ValueTree();
}

bool TorvexZunProcessor::isLoadableState (const void* data, int sizeInBytes)
{
    return readStateTree (data, sizeInBytes).isValid();
}

void TorvexZunProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto tree = readStateTree (data, sizeInBytes);
    if (!tree.isValid())
        return;

    // Counted only for accepted trees, so an open editor sees a change in statesRestored only when
    // the state was actually replaced.
    restoreCount.fetch_add (1);
    // A bare parameter tree replaces only the parameters; the other slot, the A/B flag and the
    // reference stay as they were.
    if (tree.hasType (paramTreeType))
    {
        parameterTree.replaceState (statescreen::withFiniteValues (tree));
        return;
    }

    // A root with no children keeps the current parameters but still resets the other slot, the
    // flag and the reference below.
    if (tree.getNumChildren() >= 1)
        parameterTree.replaceState (statescreen::withFiniteValues (tree.getChild (0)));

    otherSlotTree = tree.getNumChildren() >= 2 ? statescreen::withFiniteValues (tree.getChild (1)) : juce::ValueTree();
    // A root without the flag restores slot A as live.
    slotBIsLive = (bool) tree.getProperty (isBProp, false);
    // A root without a readable reference clears the held one to an invalid reference.
    matchReference = assist::readReference (tree);
}

// On the first swap the other slot is invalid, so the parameters stay as they are, a copy of them
// becomes the other slot and the live slot flips: both slots then hold the same settings.
void TorvexZunProcessor::toggleAB()
{
    // AUTO GAIN is how A and B are compared, not part of either: it stays as it was.
    const bool autoGain = autoGainOn();
    auto current = parameterTree.copyState();
    if (otherSlotTree.isValid())
        parameterTree.replaceState (otherSlotTree);
    otherSlotTree = current;
    slotBIsLive = !slotBIsLive;

    // If the swapped-in tree changed AUTO GAIN, it is set back through the host so automation sees
    // the value it keeps.
    if (autoGainOn() != autoGain)
        if (auto* p = parameterTree.getParameter (params::globalId (params::Global::autogain)))
            p->setValueNotifyingHost (autoGain ? 1.0f : 0.0f);
}

void TorvexZunProcessor::copyToOtherSlot()
{
    // Replaces the other slot without a prior copy; the editor keeps what this replaced if it
    // wants undo through restoreOtherSlot.
    otherSlotTree = parameterTree.copyState();
}

//==============================================================================
void TorvexZunProcessor::setLatchedSolo (int band)
{
    // Any band outside 0 to numBands - 1, such as -5 or numBands, clears the latched solo. The
    // engine is given soloedBand, so a held band still overrides the latched one.
    soloLatched = band >= 0 && band < numBands ? band : -1;
    engine.setSolo (soloedBand());
}

void TorvexZunProcessor::setHeldSolo (int band)
{
    soloHeld = band >= 0 && band < numBands ? band : -1;
    engine.setSolo (soloedBand());
}

void TorvexZunProcessor::clearSolo()
{
    // Both are cleared together, so the engine's solo is always cleared here.
    soloLatched = soloHeld = -1;
    engine.setSolo (-1);
}

bool TorvexZunProcessor::autoGainOn() const noexcept
{
    // A raw value above 0.5 counts as on.
    return autoGainRaw->load() > 0.5f;
}

autogain::Settings TorvexZunProcessor::autoGainSettings() const noexcept
{
    // Band values are read through the handles at the moment of the call. mix is the raw value in
    // percent (0 to 100), not normalised.
    autogain::Settings s;
    for (int b = 0; b < numBands; ++b)
    {
        const auto& h = band (b);
        auto& d = s.bands[(size_t) b];
        d.on = h.on();
        d.type = h.type();
        d.mode = h.mode();
        d.freq = h.freq();
        d.gain = h.gain();
        d.q = h.q();
    }
    s.mix = mixRaw->load();
    return s;
}
