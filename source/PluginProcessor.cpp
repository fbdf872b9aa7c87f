/*
 * Runs a multi-band EQ in which each band can have its own dynamics, followed by grit saturation,
 * dry/wet mix and output gain, and keeps an A/B pair of states. createLayout builds the
 * parameters, and the constructor caches their raw atomics for the audio thread. processBlock
 * feeds the pre and post analysis rings and serves learn requests. It splits the block into chunks
 * no longer than the dry buffer. processChunk then runs each subBlockSize sub-block through
 * processSubBlock, which smooths settings, designs filters and runs the bands in order, and
 * processChunk applies grit, mix and output last. Saved state wraps the parameter tree, the other
 * slot and the reference in one root tree; processing stays a pass-through until prepareToPlay has
 * sized the dry buffer.
 */
#include "PluginProcessor.h"
#include "referencestate.h"

#include "StateScreener.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Identifier rootType { "TZRoot" };
const juce::Identifier paramTreeType { "TorvexZun" };
const juce::Identifier isBProp { "isB" };

// Rounds to the nearest whole percent, so 49.6 reads as "50 %".
juce::String percentText (float v, int)
{
    return juce::String ((int) std::lroundf (v)) + " %";
}

juce::String decibelText (float v, int)
{
    return eqmath::decibelText (v);
}

// Builds a version-1 float parameter with a stepped, skewed range and its display text; parsing
// text back is set only when fromText is given.
std::unique_ptr<juce::AudioParameterFloat> floatParam (const juce::String& id, const juce::String& name, float lo, float hi,
                                                       float step, float skew, float def,
                                                       std::function<juce::String (float, int)> toText,
                                                       std::function<float (const juce::String&)> fromText = nullptr)
{
    auto attributes = juce::AudioParameterFloatAttributes().withStringFromValueFunction (std::move (toText));
    if (fromText != nullptr)
        attributes = attributes.withValueFromStringFunction (std::move (fromText));

    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                        juce::NormalisableRange<float> (lo, hi, step, skew), def, attributes);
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

// One transposed direct form II biquad step with a0 already divided out. y is computed before the
// memories move, and z1 must read the old z2, so the two updates cannot swap.
inline double tdf2 (BiquadSection& s, double x) noexcept
{
    const double y = s.b0 * x + s.z1;
    s.z1 = s.b1 * x - s.a1 * y + s.z2;
    s.z2 = s.b2 * x - s.a2 * y;
    return y;
}

// Runs numStages biquads in series on one channel, taking every other section from firstSection (0
// gives sections 0, 2, 4). Each stage works in double and rounds to float between stages, as
// StereoFilter::process does.
inline float runStages (BandState& st, int numStages, int firstSection, float x) noexcept
{
    for (int k = 0; k < numStages; ++k)
        x = (float) tdf2 (st.sections[(size_t) (2 * k + firstSection)], (double) x);
    return x;
}

// Checks every section's memories, the detector in section 6 included, and all three dynamics
// values.
bool memoryIsFinite (const BandState& st) noexcept
{
    for (const auto& s : st.sections)
        if (! std::isfinite (s.z1) || ! std::isfinite (s.z2))
            return false;
    return std::isfinite (st.env) && std::isfinite (st.envAverage) && std::isfinite (st.dynGainDb);
}

// Zeroes only the memories; the coefficients stay, so a band keeps its last design.
void clearMemories (BandState& st) noexcept
{
    for (auto& s : st.sections)
        s.z1 = s.z2 = 0.0;
}

// Seeds the envelope and its average with small positive values so that the log10 calls in
// finishDynamics stay finite from the first sub-block.
void resetDynamics (BandState& st) noexcept
{
    st.env = 0.0001;
    st.envAverage = 0.001;
    st.dynGainDb = 0.0;
}

// Smoothing towards a target in the log domain; the memo returns the previous result when the
// inputs are exactly the previous ones.
double smoothLog (double from, double target, double c, double& memoFrom, double& memoTarget, double& memoResult) noexcept
{
    // The comparison is exact, so a settled smoother skips the three logs and the exp. With from
    // 1000, target 2000 and c 0.1 the result is exp(ln 1000 + 0.1 ln 2), about 1071.8. Both inputs
    // must be positive; the freq and Q ranges keep them so.
    if (from != memoFrom || target != memoTarget)
    {
        memoFrom = from;
        memoTarget = target;
        memoResult = std::exp (std::log (from) + c * (std::log (target) - std::log (from)));
    }
    return memoResult;
}

// Raises a published maximum that another thread takes and resets; lock-free.
void raiseTo (std::atomic<float>& maximum, float value) noexcept
{
    // On failure compare_exchange_weak reloads current, so the loop ends once value is stored, or
    // once the maximum already holds value or more. Spurious failures simply go round again.
    float current = maximum.load (std::memory_order_relaxed);
    while (value > current && !maximum.compare_exchange_weak (current, value, std::memory_order_relaxed))
    {
    }
}
} // namespace

// Designs the band's detector, a constant-peak band-pass around the region the band works on.
void TorvexZunProcessor::designDetector (BandState& st, BandMemo& memo, int type, double fs) noexcept
{
    // Skips the redesign when the type, the rate and the smoothed freq and Q are all as last time.
    if (type == memo.detectorType && fs == memo.detectorRate && st.smoothFreq == memo.detectorFreq
        && st.smoothQ == memo.detectorQ)
        return;

    // The default branch covers every type not listed and centres the detector a quarter above the
    // band's frequency.
    double fd = 0.0, qd = 0.8;
    switch (static_cast<eqmath::BandType> (type))
    {
        case eqmath::BandType::LowShelf: fd = 0.75 * st.smoothFreq; qd = 0.8; break;
        // A bell's detector Q follows the band's Q, held between 0.5 and 6.
        case eqmath::BandType::Bell: fd = st.smoothFreq; qd = st.smoothQ < 0.5 ? 0.5 : std::min (st.smoothQ, 6.0); break;
        case eqmath::BandType::Vowel: fd = 600.0 * eqmath::vowelSizeForQ (st.smoothQ); qd = 1.2; break;
        default: fd = 1.25 * st.smoothFreq; qd = 0.8; break;
    }
    // At 44.1 kHz the Nyquist term is 19845 Hz, so the 18 kHz cap wins; a low shelf at 20 Hz gives
    // 15 Hz, which is lifted to 25 Hz.
    fd = std::min ({ fd < 25.0 ? 25.0 : fd, 0.45 * fs, 18000.0 }); // floor, then the Nyquist limit

    // Section 6 holds the detector, apart from the filter's left/right section pairs below it.
    auto& det = st.sections[6];
    // A cookbook band-pass with a constant 0 dB peak: b0 = alpha/a0 and b2 = -alpha/a0, so a sine
    // at fd passes at unit gain.
    const double w = 2.0 * juce::MathConstants<double>::pi * fd / fs;
    const double alpha = std::sin (w) / (2.0 * qd);
    const double a0 = 1.0 + alpha;
    det.b0 = alpha / a0;
    det.b1 = 0.0;
    det.b2 = -alpha / a0;
    det.a1 = -2.0 * std::cos (w) / a0;
    det.a2 = (1.0 - alpha) / a0;

    memo.detectorType = type;
    memo.detectorRate = fs;
    memo.detectorFreq = st.smoothFreq;
    memo.detectorQ = st.smoothQ;
    memo.detectorFd = fd;
    // The attack and release steps depend on fd, so -1 forces finishDynamics to recompute them on
    // its next call.
    memo.detectorLen = -1;
}

// Envelope, auto-threshold and dynamic gain from the detector's peak over one sub-block.
void TorvexZunProcessor::finishDynamics (BandState& st, BandMemo& memo, float dyn, float peak, int len, double fs) noexcept
{
    // The steps depend on len, fs and fd. A change in fs or fd passes through designDetector,
    // which resets detectorLen, so checking len alone is enough. With fd 1000 Hz the attack is 2.4
    // ms and the release 44 ms; with fd 100 Hz they are 10.5 ms and 125 ms.
    if (len != memo.detectorLen)
    {
        const double dt = (double) len / fs;
        const double fd = memo.detectorFd;
        const double attack = std::clamp (900.0 / fd + 1.5, 2.0, 35.0) / 1000.0;
        const double release = std::clamp (9000.0 / fd + 35.0, 40.0, 300.0) / 1000.0;
        // Per-sub-block one-pole steps: 32 samples at 48 kHz is dt 0.67 ms, so a 2.4 ms attack
        // gives a step of 1 - exp(-0.278), about 0.243.
        memo.attackStep = 1.0 - std::exp (-dt / attack);
        memo.releaseStep = 1.0 - std::exp (-dt / release);
        memo.averageStep = 1.0 - std::exp (-dt / 1.2);
        memo.gainStep = 1.0 - std::exp (-dt / 0.015);
        memo.detectorLen = len;
    }

    const double p = (double) peak;
    // Uses the attack step when the peak rises above the envelope and the release step when it
    // falls.
    st.env += (p - st.env) * (p > st.env ? memo.attackStep : memo.releaseStep);
    st.envAverage += (st.env - st.envAverage) * memo.averageStep;
    // The 0.002 floor keeps the average's log finite and the threshold no lower than about -51 dB.
    st.envAverage = std::max (st.envAverage, 0.002);

    double target = 0.0;
    if (st.env > 0.0)
    {
        const double envDb = 20.0 * std::log10 (st.env);
        // Below -55 dB the target stays 0, so quiet material gets no dynamic gain.
        if (envDb > -55.0)
        {
            const double thresholdDb = std::max (20.0 * std::log10 (st.envAverage), -90.0) + 3.0;
            // The dynamic gain fades in over the 9 dB above the threshold. Envelope 0.5 (-6 dB)
            // over an average of 0.25 (-12 dB) gives a -9 dB threshold and an amount of 1/3, so
            // dyn -12 dB aims at -4 dB.
            const double amount = std::clamp ((envDb - thresholdDb) / 9.0, 0.0, 1.0);
            target = (double) dyn * amount;
        }
    }
    // The gain glides towards the target with a 15 ms time constant.
    st.dynGainDb += (target - st.dynGainDb) * memo.gainStep;
}

//==============================================================================
namespace
{
// Counts how many band ids bandId has built as strings; idsBuilt reads the count.
std::atomic<int> bandIdsBuilt { 0 };
} // namespace

juce::String TorvexZunProcessor::bandId (int index, const char* name)
{
    bandIdsBuilt.fetch_add (1, std::memory_order_relaxed);
    // Index 3 with name "freq" gives "b3_freq".
    return "b" + juce::String (index) + "_" + name;
}

juce::String TorvexZunProcessor::bandId (int index, BandParam which)
{
    return bandId (index, bandParamName (which));
}

int TorvexZunProcessor::idsBuilt() noexcept
{
    return bandIdsBuilt.load (std::memory_order_relaxed);
}

bool TorvexZunProcessor::parseBandId (const juce::String& id, int& index, BandParam& which)
{
    // Accepts only a single digit after 'b' that is below numBands, then an underscore. The suffix
    // must equal one of the band parameter names exactly.
    if (id.length() < 4 || id[0] != 'b' || id[2] != '_' || id[1] < '0' || id[1] >= '0' + numBands)
        return false;
    const auto suffix = id.substring (3);
    for (int k = 0; k < numBandParams; ++k)
        if (suffix == bandParamName ((BandParam) k))
        {
            index = id[1] - '0';
            which = (BandParam) k;
            return true;
        }
    return false;
}

juce::RangedAudioParameter* TorvexZunProcessor::findParameter (const juce::String& id) const
{
    int index = 0;
    BandParam which {};
    // Band ids resolve through the cached handles without a string lookup in apvts; every other id
    // goes to apvts.
    if (parseBandId (id, index, which))
        return &band (index).parameter (which);
    return apvts.getParameter (id);
}

// Values are in plain units and are converted to 0..1 by each parameter's range; ids that resolve
// to nothing are skipped.
void TorvexZunProcessor::setParameterValues (const std::vector<std::pair<juce::String, float>>& values)
{
    for (const auto& [id, value] : values)
        if (auto* p = findParameter (id))
            p->setValueNotifyingHost (p->convertTo0to1 (value));
}

// Every parameter in this layout is a ranged one, so each is reset and reported to the host.
void TorvexZunProcessor::resetParametersToDefaults()
{
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            ranged->setValueNotifyingHost (ranged->getDefaultValue());
}

juce::AudioProcessorValueTreeState::ParameterLayout TorvexZunProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The index chosen here is what processSubBlock casts to eqmath::BandType, so this order has
    // to match that enum's.
    const juce::StringArray types { "High Pass", "Low Shelf", "Bell", "Notch", "Vowel", "High Shelf", "Low Pass" };
    // The chosen index is run.mode: midSideBand filters the mid signal for 1 and the side signal
    // otherwise.
    const juce::StringArray modes { "Stereo", "Mid", "Side" };

    for (int i = 0; i < numBands; ++i)
    {
        const auto prefix = "Band " + juce::String (i + 1);
        // Each band adds its parameters in this order, and bands start switched off.
        layout.add (std::make_unique<SwitchParameter> (juce::ParameterID { bandId (i, BandParam::on), 1 }, prefix + " On", false));
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { bandId (i, BandParam::type), 1 }, prefix + " Type",
                                                                  types, (int) defaultTypes[(size_t) i]));
        layout.add (floatParam (
            bandId (i, BandParam::freq), prefix + " Freq", 20.0f, 20000.0f, 0.01f, 0.19885139f, defaultFreqs[(size_t) i],
            [] (float v, int) { return eqmath::freqToText ((double) v); },
            [] (const juce::String& t) { return eqmath::textToFreq (t); }));
        // Gain and dynamics span ±24 dB each; designBand clamps their sum to ±30 dB.
        layout.add (floatParam (bandId (i, BandParam::gain), prefix + " Gain", -24.0f, 24.0f, 0.01f, 1.0f, 0.0f, decibelText));
        layout.add (floatParam (bandId (i, BandParam::q), prefix + " Q", 0.05f, 40.0f, 0.001f, 0.20524272f, 0.707f,
                                [] (float v, int) { return juce::String ((double) v, 2); }));
        layout.add (floatParam (bandId (i, BandParam::dyn), prefix + " Dynamics", -24.0f, 24.0f, 0.01f, 1.0f, 0.0f, decibelText));
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { bandId (i, BandParam::ms), 1 }, prefix + " Mode",
                                                                  modes, 0));
    }

    // Grit and mix are stored as 0..100 percent and divided by 100 where they are used.
    layout.add (floatParam ("grit", "Grit", 0.0f, 100.0f, 0.1f, 1.0f, 0.0f, percentText));
    layout.add (floatParam ("mix", "Mix", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f, percentText));
    layout.add (floatParam ("out", "Output", -24.0f, 24.0f, 0.01f, 1.0f, 0.0f, decibelText));
    layout.add (std::make_unique<SwitchParameter> (juce::ParameterID { "power", 1 }, "Power", true));

    return layout;
}

// apvts has no undo manager. The body caches parameter pointers and raw atomics so that the audio
// thread never looks anything up by string.
TorvexZunProcessor::TorvexZunProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, paramTreeType, createLayout())
{
    for (int i = 0; i < numBands; ++i)
    {
        const auto idx = (size_t) i;
        auto& handles = bandHandles[idx];
        for (int k = 0; k < numBandParams; ++k)
        {
            const auto id = bandId (i, (BandParam) k);
            handles.parameters[(size_t) k] = apvts.getParameter (id);
            handles.values[(size_t) k] = apvts.getRawParameterValue (id);
            // Each band id built by bandId must exist in the layout built by createLayout.
            jassert (handles.parameters[(size_t) k] != nullptr && handles.values[(size_t) k] != nullptr);
        }

        // The render path's own view of the same raw values.
        onParam[idx] = handles.values[(size_t) BandParam::on];
        typeParam[idx] = handles.values[(size_t) BandParam::type];
        freqParam[idx] = handles.values[(size_t) BandParam::freq];
        gainParam[idx] = handles.values[(size_t) BandParam::gain];
        qParam[idx] = handles.values[(size_t) BandParam::q];
        dynParam[idx] = handles.values[(size_t) BandParam::dyn];
        msParam[idx] = handles.values[(size_t) BandParam::ms];
        // The graph's band gain reads 0 dB until a band is first processed.
        bandGainDb[idx].store (0.0f);
    }
    gritParam = apvts.getRawParameterValue ("grit");
    mixParam = apvts.getRawParameterValue ("mix");
    outParam = apvts.getRawParameterValue ("out");
    powerParam = apvts.getRawParameterValue ("power");
}

TorvexZunProcessor::~TorvexZunProcessor() = default;

bool TorvexZunProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

void TorvexZunProcessor::prepareToPlay (double sampleRate, int maxBlockSize)
{
    currentSampleRate = sampleRate;

    // The dry buffer always has two channels, for mono and stereo alike. It is resized only when
    // the block size differs; a negative size becomes 0, which keeps processBlock in pass-through.
    if (dryBuffer.getNumChannels() != 2 || dryBuffer.getNumSamples() != maxBlockSize)
        dryBuffer.setSize (2, std::max (maxBlockSize, 0));

    // One smoothing step per 32-sample sub-block with a 30 ms time constant. At 48 kHz that is 45
    // steps and c is about 0.022; at 192 kHz c would be about 0.0055 and is raised to the 0.01
    // floor.
    paramSmoothCoeff = std::clamp (1.0 - std::exp (-1.0 / (0.03 * sampleRate / 32.0)), 0.01, 1.0);

    // Clears every memo so that designs and smoothing results from an earlier run are recomputed.
    memos = {};
    for (auto& st : bands)
    {
        clearMemories (st);
        st.level = 0.0f;
        resetDynamics (st);
        // Inactive bands are re-seeded from their parameters by processSubBlock once they are
        // switched on.
        st.active = false;
    }

    // The grit, mix and output ramps last 30 ms: 1440 samples at 48 kHz.
    const int rampSamples = (int) std::floor (0.03 * sampleRate);
    const float out = outParam->load();
    firstBlockAfterPrepare = true;
    gritSmooth.reset (rampSamples);
    mixSmooth.reset (rampSamples);
    outSmooth.reset (rampSamples);
    gritSmooth.setCurrentAndTargetValue (gritParam->load() / 100.0f);
    mixSmooth.setCurrentAndTargetValue (mixParam->load() / 100.0f);
    // Outputs of -100 dB or below are treated as silence rather than converted.
    outSmooth.setCurrentAndTargetValue (out > -100.0f ? juce::Decibels::decibelsToGain (out) : 0.0f);
}

void TorvexZunProcessor::serveLearn (const float* left, const float* right, int numSamples) noexcept
{
    // Moves learn from start requested to running, where each block is pushed, and from stop
    // requested to idle.
    switch (learnState.load())
    {
        case learnStartRequested:
        {
            // Compare-exchange so that a stop written in this very instant is not overwritten.
            accumulator.reset (currentSampleRate);
            // The generation is raised before the state moves, so anything that sees the running
            // state also sees the new generation.
            learnGeneration.fetch_add (1);
            int expected = learnStartRequested;
            if (learnState.compare_exchange_strong (expected, learnRunning))
                accumulator.pushStereo (left, right, numSamples);
            else if (expected == learnStopRequested)
                learnState.store (learnIdle);
            break;
        }
        case learnRunning:
            accumulator.pushStereo (left, right, numSamples);
            break;
        case learnStopRequested:
            learnState.store (learnIdle);
            break;
        default:
            break;
    }
}

void TorvexZunProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    // Empty blocks change nothing, the meters included.
    if (n <= 0 || numChannels <= 0)
        return;

    // Only the first two channels are processed; any further channels pass untouched.
    const int nCh = std::min (numChannels, 2);
    const float* inL = buffer.getReadPointer (0);
    const float* inR = nCh > 1 ? buffer.getReadPointer (1) : nullptr;

    // The pre analyser gets the average of left and right before any processing.
    if (inR != nullptr)
        preRing.write (n, [inL, inR] (int i) { return (inL[i] + inR[i]) * 0.5f; });
    else
        preRing.write (n, [inL] (int i) { return inL[i]; });

    serveLearn (inL, inR, n);

    // Without a prepared dry buffer there is nowhere to keep the dry signal: pass through.
    const bool power = powerParam->load() > 0.5f && dryBuffer.getNumSamples() > 0;

    if (power)
    {
        // Values that arrive between prepareToPlay and the first block (a state restored after
        // preparing, as LV2 hosts do) are where playback starts, not a move to ramp towards.
        const float out = outParam->load();
        const float grit = gritParam->load() / 100.0f, mix = mixParam->load() / 100.0f;
        const float outGain = out > -100.0f ? juce::Decibels::decibelsToGain (out) : 0.0f;
        // The first block after prepare jumps the smoothers to the current values; every later
        // block ramps towards them.
        if (firstBlockAfterPrepare)
        {
            gritSmooth.setCurrentAndTargetValue (grit);
            mixSmooth.setCurrentAndTargetValue (mix);
            outSmooth.setCurrentAndTargetValue (outGain);
            firstBlockAfterPrepare = false;
        }
        else
        {
            gritSmooth.setTargetValue (grit);
            mixSmooth.setTargetValue (mix);
            outSmooth.setTargetValue (outGain);
        }

        // Blocks longer than the prepared size run in pieces that keep the 32-sample grid.
        const int capacity = dryBuffer.getNumSamples();
        // The chunk is the capacity rounded down to a multiple of subBlockSize. With a capacity of
        // 500 and sub-blocks of 32, a 1000-sample block runs as 480, 480 and 40. A capacity below
        // one sub-block is used whole.
        const int chunk = capacity >= subBlockSize ? capacity - capacity % subBlockSize : capacity;
        for (int start = 0; start < n; start += chunk)
            processChunk (buffer, start, std::min (chunk, n - start), nCh);
    }

    const float* outL = buffer.getReadPointer (0);
    const float* outR = nCh > 1 ? buffer.getReadPointer (1) : nullptr;
    if (outR != nullptr)
        postRing.write (n, [outL, outR] (int i) { return (outL[i] + outR[i]) * 0.5f; });
    else
        postRing.write (n, [outL] (int i) { return outL[i]; });

    // A buffer flagged as cleared zeroes the meters and leaves the held peaks alone.
    if (buffer.hasBeenCleared())
    {
        outRms.store (0.0f, std::memory_order_relaxed);
        outPeakL.store (0.0f, std::memory_order_relaxed);
        outPeakR.store (0.0f, std::memory_order_relaxed);
        return;
    }

    double sumSquares = 0.0;
    float peakL = 0.0f, peakR = 0.0f;
    // The RMS is taken from the left channel alone; peaks are kept per channel.
    for (int i = 0; i < n; ++i)
    {
        sumSquares += (double) outL[i] * (double) outL[i];
        peakL = std::max (peakL, std::abs (outL[i]));
    }
    if (outR != nullptr)
        for (int i = 0; i < n; ++i)
            peakR = std::max (peakR, std::abs (outR[i]));

    outRms.store ((float) std::sqrt (sumSquares / (double) n), std::memory_order_relaxed);
    outPeakL.store (peakL, std::memory_order_relaxed);
    outPeakR.store (peakR, std::memory_order_relaxed);
    // The held maxima only rise here; the reader takes and resets them.
    raiseTo (meterPeakL, peakL);
    raiseTo (meterPeakR, peakR);
}

void TorvexZunProcessor::processChunk (juce::AudioBuffer<float>& buffer, int start, int numSamples, int nCh)
{
    // The chunk's dry copy starts at offset 0; since a chunk never exceeds the capacity, it fits.
    for (int c = 0; c < nCh; ++c)
        dryBuffer.copyFrom (c, 0, buffer, c, start, numSamples);

    for (int s = 0; s < numSamples; s += subBlockSize)
        processSubBlock (buffer, start + s, std::min (subBlockSize, numSamples - s), nCh);

    // The dry buffer always has two channels, but for mono only index 0 is read.
    float* chans[2] = { buffer.getWritePointer (0, start), nCh > 1 ? buffer.getWritePointer (1, start) : nullptr };
    const float* dry[2] = { dryBuffer.getReadPointer (0), dryBuffer.getReadPointer (1) };

    // Settled smoothers and no grit: the same arithmetic as below in a loop the compiler vectorises.
    if (! gritSmooth.isSmoothing() && ! mixSmooth.isSmoothing() && ! outSmooth.isSmoothing()
        && ! (gritSmooth.getTargetValue() > 0.0001f))
    {
        const float m = mixSmooth.getTargetValue();
        const float o = outSmooth.getTargetValue();
        for (int c = 0; c < nCh; ++c)
        {
            float* x = chans[c];
            const float* d = dry[c];
            for (int i = 0; i < numSamples; ++i)
                x[i] = (d[i] + m * (x[i] - d[i])) * o;
        }
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const float g = gritSmooth.getNextValue();
        const float m = mixSmooth.getNextValue();
        const float o = outSmooth.getNextValue();

        // Below 0.0001 the saturation is skipped and only mix and output apply.
        if (g > 0.0001f)
        {
            // The drive runs from 1 to 16, and dividing by tanh(d) maps a full-scale input of 1
            // back to 1. With g 0.5, d is 8.5 and x 0.1 saturates to about 0.691, so the wet
            // signal is about 0.396.
            const float d = 1.0f + 15.0f * g;
            const float tanhD = std::tanh (d);
            for (int c = 0; c < nCh; ++c)
            {
                const float x = chans[c][i];
                const float wet = x + g * (std::tanh (d * x) / tanhD - x);
                const float dryS = dry[c][i];
                chans[c][i] = (dryS + m * (wet - dryS)) * o;
            }
        }
        else
        {
            for (int c = 0; c < nCh; ++c)
            {
                const float dryS = dry[c][i];
                chans[c][i] = (dryS + m * (chans[c][i] - dryS)) * o;
            }
        }
    }
}

// Designs the band's filter from its smoothed settings and effective gain; an identical design
// is skipped, since the sections still hold its coefficients.
void TorvexZunProcessor::designBand (int b, int type, double fs)
{
    auto& st = bands[(size_t) b];
    auto& memo = memos[(size_t) b];
    // The effective gain is the smoothed gain plus the dynamic gain, clamped to ±30 dB and
    // published for the graph.
    const double geff = std::clamp (st.smoothGain + st.dynGainDb, -30.0, 30.0);
    bandGainDb[(size_t) b].store ((float) geff, std::memory_order_relaxed);

    const bool sameShape = type == memo.designType && fs == memo.designRate && st.smoothFreq == memo.designFreq
                           && st.smoothQ == memo.designQ;
    // Nothing changed since the last design, so the sections still hold the right coefficients.
    if (sameShape && geff == memo.designGain)
        return;

    // A moving gain with a still shape (the usual case for a dynamic band) reuses the trigonometry.
    if (! sameShape)
        memo.shape = eqmath::bandShape ((eqmath::BandType) type, fs, st.smoothFreq, st.smoothQ);
    const auto coeffs = eqmath::shapeWithGain (memo.shape, fs, geff);
    // Left and right sections get identical coefficients; only their memories differ.
    for (int s = 0; s < coeffs.numStages; ++s)
    {
        const auto& src = coeffs.stages[(size_t) s];
        for (int side = 0; side < 2; ++side)
        {
            auto& dst = st.sections[(size_t) (2 * s + side)];
            dst.b0 = src.b0;
            dst.b1 = src.b1;
            dst.b2 = src.b2;
            dst.a1 = src.a1;
            dst.a2 = src.a2;
        }
    }
    memo.designType = type;
    memo.designRate = fs;
    memo.designFreq = st.smoothFreq;
    memo.designGain = geff;
    memo.designQ = st.smoothQ;
    // The run takes its stage count from here, so it must be stored with every new design.
    memo.numStages = coeffs.numStages;
}

namespace
{
// Compiler vector types: two double lanes or two float lanes, left and right.
typedef double Double2 __attribute__ ((vector_size (16)));
typedef float Float2 __attribute__ ((vector_size (8)));

// 1/√2, so the mid/side encode and decode are exact inverses: ((l+r)/√2 + (l−r)/√2)/√2 gives back
// l.
constexpr float msK = 0.70710677f;

// A band's run for one sub-block: level ramps towards target (1 on, 0 off) and is written back to
// BandState after the last band.
struct BandRun
{
    BandState* st;
    int numStages, mode;
    float target, level;
};

// Moves level at most step per sample, a linear fade. processSubBlock sets step to 1/(0.008 fs),
// so a full fade takes 8 ms, or 384 samples at 48 kHz.
inline void stepLevel (BandRun& run, float step) noexcept
{
    if (run.level != run.target)
        run.level += std::clamp (run.target - run.level, -step, step);
}

// A stereo band's stages with left and right side by side: each lane computes exactly what the
// scalar section would, and the memories stay in registers for the whole sub-block.
template <int S>
struct StereoFilter
{
    // Lane 0 is loaded from section 2k (left) and lane 1 from section 2k+1 (right).
    Double2 b0[S], b1[S], b2[S], a1[S], a2[S], z1[S], z2[S];

    explicit StereoFilter (const BandState& st) noexcept
    {
        for (int k = 0; k < S; ++k)
        {
            const auto& l = st.sections[(size_t) (2 * k)];
            const auto& r = st.sections[(size_t) (2 * k + 1)];
            b0[k] = Double2 { l.b0, r.b0 };
            b1[k] = Double2 { l.b1, r.b1 };
            b2[k] = Double2 { l.b2, r.b2 };
            a1[k] = Double2 { l.a1, r.a1 };
            a2[k] = Double2 { l.a2, r.a2 };
            z1[k] = Double2 { l.z1, r.z1 };
            z2[k] = Double2 { l.z2, r.z2 };
        }
    }

    // Only the memories go back; the coefficients were not changed here.
    void storeTo (BandState& st) const noexcept
    {
        for (int k = 0; k < S; ++k)
        {
            auto& l = st.sections[(size_t) (2 * k)];
            auto& r = st.sections[(size_t) (2 * k + 1)];
            l.z1 = z1[k][0];
            r.z1 = z1[k][1];
            l.z2 = z2[k][0];
            r.z2 = z2[k][1];
        }
    }

    // Each stage converts to double, runs the same step as tdf2 and rounds back to float, matching
    // the scalar path lane by lane.
    Float2 process (Float2 in, float level) noexcept
    {
        Float2 y = in;
        for (int k = 0; k < S; ++k)
        {
            const Double2 x = __builtin_convertvector (y, Double2);
            const Double2 yd = b0[k] * x + z1[k];
            z1[k] = b1[k] * x - a1[k] * yd + z2[k];
            z2[k] = b2[k] * x - a2[k] * yd;
            y = __builtin_convertvector (yd, Float2);
        }
        // A level of 0 returns the input, so a band fading out blends smoothly to bypass.
        return in + (y - in) * level;
    }
};

// Two consecutive stereo bands in one pass, the second one sample behind the first, so that
// their recursions run side by side instead of one after the other.
template <int SA, int SB>
void stereoPair (BandRun& a, BandRun& b, Float2* lr, int len, float step) noexcept
{
    StereoFilter<SA> fa (*a.st);
    StereoFilter<SB> fb (*b.st);
    for (int i = 0; i < len; ++i)
    {
        // When band b processes sample i-1, lr[i-1] already holds band a's output, so b still
        // follows a.
        stepLevel (a, step);
        const Float2 ya = fa.process (lr[i], a.level);
        if (i > 0)
        {
            stepLevel (b, step);
            lr[i - 1] = fb.process (lr[i - 1], b.level);
        }
        lr[i] = ya;
    }
    stepLevel (b, step);
    // The last sample is left over by the loop's one-sample lag; this needs len of at least 1.
    lr[len - 1] = fb.process (lr[len - 1], b.level);
    fa.storeTo (*a.st);
    fb.storeTo (*b.st);
}

// One stereo band; when the band after it has dynamics, its detector listens to this band's
// output in the same pass.
template <int S>
void stereoSingle (BandRun& a, Float2* lr, int len, float step, BiquadSection* nextDetector, float& nextPeak) noexcept
{
    StereoFilter<S> f (*a.st);
    if (nextDetector == nullptr)
    {
        for (int i = 0; i < len; ++i)
        {
            stepLevel (a, step);
            lr[i] = f.process (lr[i], a.level);
        }
    }
    else
    {
        float peak = 0.0f;
        // The detector works on a local copy and is written back afterwards. It measures the mid
        // average of this band's output, which is what the next band receives.
        BiquadSection det = *nextDetector;
        for (int i = 0; i < len; ++i)
        {
            stepLevel (a, step);
            const Float2 y = f.process (lr[i], a.level);
            lr[i] = y;
            peak = std::max (peak, std::abs ((float) tdf2 (det, (double) ((y[0] + y[1]) * 0.5f))));
        }
        *nextDetector = det;
        nextPeak = peak;
    }
    f.storeTo (*a.st);
}

// Any stage count other than 1 or 2 uses the three-stage instance.
template <int SA>
void stereoPairWith (BandRun& a, BandRun& b, Float2* lr, int len, float step) noexcept
{
    switch (b.numStages)
    {
        case 1: stereoPair<SA, 1> (a, b, lr, len, step); break;
        case 2: stereoPair<SA, 2> (a, b, lr, len, step); break;
        default: stereoPair<SA, 3> (a, b, lr, len, step); break;
    }
}

void stereoBands (BandRun& a, BandRun* b, Float2* lr, int len, float step, BiquadSection* nextDetector,
                  float& nextPeak) noexcept
{
    if (b != nullptr)
    {
        switch (a.numStages)
        {
            case 1: stereoPairWith<1> (a, *b, lr, len, step); break;
            case 2: stereoPairWith<2> (a, *b, lr, len, step); break;
            default: stereoPairWith<3> (a, *b, lr, len, step); break;
        }
        return;
    }
    switch (a.numStages)
    {
        case 1: stereoSingle<1> (a, lr, len, step, nextDetector, nextPeak); break;
        case 2: stereoSingle<2> (a, lr, len, step, nextDetector, nextPeak); break;
        default: stereoSingle<3> (a, lr, len, step, nextDetector, nextPeak); break;
    }
}

// A band on the mid or the side signal alone.
void midSideBand (BandRun& run, Float2* lr, int len, float step) noexcept
{
    // Only the chosen component is filtered, with the left sections; the other passes through
    // before the decode.
    for (int i = 0; i < len; ++i)
    {
        stepLevel (run, step);
        const float l = lr[i][0], r = lr[i][1];
        float mid = (l + r) * msK;
        float side = (l - r) * msK;
        if (run.mode == 1)
            mid = runStages (*run.st, run.numStages, 0, mid);
        else
            side = runStages (*run.st, run.numStages, 0, side);
        const float lw = (mid + side) * msK;
        const float rw = (mid - side) * msK;
        // The decoded result is blended with the untouched input by the band's level.
        lr[i] = Float2 { l + (lw - l) * run.level, r + (rw - r) * run.level };
    }
}

// A mono band uses the left sections only.
void monoBand (BandRun& run, float* x, int len, float step) noexcept
{
    for (int i = 0; i < len; ++i)
    {
        stepLevel (run, step);
        x[i] = x[i] + (runStages (*run.st, run.numStages, 0, x[i]) - x[i]) * run.level;
    }
}

// Returns the largest absolute detector output over the sub-block, taken from the mid average in
// stereo or from the single channel in mono.
float detectorPeak (BiquadSection& detector, const Float2* lr, const float* mono, int len) noexcept
{
    BiquadSection det = detector;
    float peak = 0.0f;
    if (lr != nullptr)
        for (int i = 0; i < len; ++i)
            peak = std::max (peak, std::abs ((float) tdf2 (det, (double) ((lr[i][0] + lr[i][1]) * 0.5f))));
    else
        for (int i = 0; i < len; ++i)
            peak = std::max (peak, std::abs ((float) tdf2 (det, (double) mono[i])));
    detector = det;
    return peak;
}
} // namespace

void TorvexZunProcessor::processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int len, int nCh)
{
    float* left = buffer.getWritePointer (0, startSample);
    float* right = nCh > 1 ? buffer.getWritePointer (1, startSample) : nullptr;
    const bool stereo = right != nullptr;
    const double fs = currentSampleRate;
    const double c = paramSmoothCoeff;
    // The level step for the 8 ms on/off fade that stepLevel applies.
    const float step = 1.0f / (0.008f * (float) fs);

    // First everything that does not depend on the audio: switching, smoothing, and the designs
    // of bands without dynamics.
    std::array<BandRun, numBands> runs {};
    std::array<int, numBands> order {}, types {};
    std::array<float, numBands> dyns {};
    std::array<bool, numBands> dynamic {};
    int numRunning = 0;

    for (int b = 0; b < numBands; ++b)
    {
        auto& st = bands[(size_t) b];
        const auto idx = (size_t) b;
        const bool on = onParam[idx]->load() > 0.5f;

        if (on)
        {
            // A band that is switched on again starts with clear memories and with smoothers set
            // to its parameters, so nothing glides from stale values.
            if (! st.active)
            {
                clearMemories (st);
                st.smoothFreq = (double) freqParam[idx]->load();
                st.smoothGain = (double) gainParam[idx]->load();
                st.smoothQ = (double) qParam[idx]->load();
                resetDynamics (st);
                st.active = true;
            }
        }
        else if (st.level < 0.001f)
        {
            st.active = false;
            bandGainDb[idx].store (gainParam[idx]->load(), std::memory_order_relaxed);
            continue;
        }

        // One NaN or infinity would otherwise stay in the recursion for ever.
        if (! memoryIsFinite (st))
        {
            clearMemories (st);
            resetDynamics (st);
        }

        auto& memo = memos[idx];
        st.smoothFreq = smoothLog (st.smoothFreq, (double) freqParam[idx]->load(), c, memo.freqFrom, memo.freqTarget,
                                   memo.freqResult);
        // Gain is smoothed linearly in dB, while freq and Q are smoothed in the log domain.
        st.smoothGain += c * ((double) gainParam[idx]->load() - st.smoothGain);
        st.smoothQ = smoothLog (st.smoothQ, (double) qParam[idx]->load(), c, memo.qFrom, memo.qTarget, memo.qResult);

        const int type = (int) typeParam[idx]->load();
        // Only gain-bearing types get dynamics; for the others dyn is 0.
        const float dyn = eqmath::isGainBearing (static_cast<eqmath::BandType> (type)) ? dynParam[idx]->load() : 0.0f;
        types[idx] = type;
        dyns[idx] = dyn;
        dynamic[idx] = std::abs (dyn) > 0.05f;

        // A dynamic band has only its detector designed here, since its filter needs this
        // sub-block's measurement. A static band decays any leftover dynamic gain (6 dB falls to
        // about 1.2 dB after ten sub-blocks) and is designed at once.
        if (dynamic[idx])
            designDetector (st, memo, type, fs);
        else
        {
            st.dynGainDb *= 0.85;
            designBand (b, type, fs);
        }

        // Mid/side modes apply only to exactly two channels, otherwise the mode is 0. The level
        // continues from where the last sub-block left it.
        runs[idx] = { &st, memo.numStages, nCh == 2 ? (int) msParam[idx]->load() : 0, on ? 1.0f : 0.0f, st.level };
        order[(size_t) numRunning++] = b;
    }

    // With no band running, the buffer is left as it came.
    if (numRunning == 0)
        return;

    // Then the audio, band after band over the whole sub-block. A band with dynamics first
    // measures what enters it, then gets its design.
    float fusedPeak = 0.0f;
    int fusedFor = -1; // the band whose detector already ran inside an earlier pass

    std::array<Float2, subBlockSize> lr;
    if (stereo)
    {
        // When the first band is dynamic, its detector runs over the input while left and right
        // are interleaved, saving a separate pass.
        if (dynamic[(size_t) order[0]])
        {
            fusedFor = order[0];
            BiquadSection det = bands[(size_t) fusedFor].sections[6];
            for (int i = 0; i < len; ++i)
            {
                lr[(size_t) i] = Float2 { left[i], right[i] };
                fusedPeak = std::max (fusedPeak, std::abs ((float) tdf2 (det, (double) ((left[i] + right[i]) * 0.5f))));
            }
            bands[(size_t) fusedFor].sections[6] = det;
        }
        else
            for (int i = 0; i < len; ++i)
                lr[(size_t) i] = Float2 { left[i], right[i] };
    }

    for (int j = 0; j < numRunning; ++j)
    {
        const int b = order[(size_t) j];
        auto& run = runs[(size_t) b];

        if (dynamic[(size_t) b])
        {
            // The peak comes either from a detector that already ran in an earlier pass or from a
            // pass over the signal as it now stands.
            const float peak = fusedFor == b ? fusedPeak
                                             : detectorPeak (run.st->sections[6], stereo ? lr.data() : nullptr, left, len);
            finishDynamics (*run.st, memos[(size_t) b], dyns[(size_t) b], peak, len, fs);
            designBand (b, types[(size_t) b], fs);
            // The stage count can change with this design, which happens only now for a dynamic
            // band.
            run.numStages = memos[(size_t) b].numStages;
        }

        if (! stereo)
            monoBand (run, left, len, step);
        else if (run.mode == 1 || run.mode == 2)
            midSideBand (run, lr.data(), len, step);
        else
        {
            // Pair it with the next band when that one needs no measurement first.
            BandRun* next = nullptr;
            // Only a stereo-mode band with no dynamics can be paired, because a dynamic band must
            // measure what enters it before its design.
            if (j + 1 < numRunning)
            {
                const int nb = order[(size_t) j + 1];
                auto& nr = runs[(size_t) nb];
                if (! dynamic[(size_t) nb] && nr.mode != 1 && nr.mode != 2)
                    next = &nr;
            }
            if (next != nullptr && next->numStages == 0)
                next = nullptr;
            BiquadSection* nextDetector = nullptr;
            // When there is no pair and the next band is dynamic, this band's pass also runs that
            // band's detector on its output.
            if (next == nullptr && j + 1 < numRunning && dynamic[(size_t) order[(size_t) j + 1]])
            {
                fusedFor = order[(size_t) j + 1];
                nextDetector = &bands[(size_t) fusedFor].sections[6];
            }
            if (run.numStages > 0)
            {
                stereoBands (run, next, lr.data(), len, step, nextDetector, fusedPeak);
                // The paired band has already run, so the loop skips it.
                if (next != nullptr)
                    ++j;
            }
            else
                for (int i = 0; i < len; ++i)
                {
                    stepLevel (run, step);
                    lr[(size_t) i] = lr[(size_t) i] + (lr[(size_t) i] - lr[(size_t) i]) * run.level;
                }
        }
    }

    // The interleaved result is written back to the two channels.
    if (stereo)
        for (int i = 0; i < len; ++i)
        {
            left[i] = lr[(size_t) i][0];
            right[i] = lr[(size_t) i][1];
        }

    // Levels go back to the bands so that fades continue in the next sub-block.
    for (int j = 0; j < numRunning; ++j)
        bands[(size_t) order[(size_t) j]].level = runs[(size_t) order[(size_t) j]].level;
}

//==============================================================================
void TorvexZunProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Child 0 is the parameter state and child 1, when present, the other slot;
    // setStateInformation reads them by these positions.
    juce::ValueTree root (rootType);
    root.setProperty (isBProp, isB, nullptr);
    assist::writeReference (root, reference);
    root.appendChild (apvts.copyState(), nullptr);
    if (otherSlot.isValid())
        root.appendChild (otherSlot.createCopy(), nullptr);

    juce::MemoryOutputStream stream (destData, true);
    root.writeToStream (stream);
}

// A tree of our own type decoded from bytes, or an invalid tree for anything else.
static juce::ValueTree readStateTree (const void* data, int sizeInBytes)
{
    // The bytes are screened before decoding, and only the root or bare parameter types are
    // accepted.
    if (! statescreen::isWellFormedTree (data, sizeInBytes))
        return {};
    auto tree = juce::ValueTree::readFromData (data, (size_t) sizeInBytes);
    return tree.hasType (paramTreeType) || tree.hasType (rootType) ? tree : juce::ValueTree();
}

bool TorvexZunProcessor::isLoadableState (const void* data, int sizeInBytes)
{
    return readStateTree (data, sizeInBytes).isValid();
}

void TorvexZunProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto tree = readStateTree (data, sizeInBytes);
    if (! tree.isValid())
        return;

    // A bare parameter tree restores the parameters only; the other slot, isB and the reference
    // keep their values.
    if (tree.hasType (paramTreeType))
    {
        apvts.replaceState (statescreen::withFiniteValues (tree));
        return;
    }

    // Non-finite values are screened out of both slots. A root with no second child clears the
    // other slot.
    if (tree.getNumChildren() >= 1)
        apvts.replaceState (statescreen::withFiniteValues (tree.getChild (0)));

    otherSlot = tree.getNumChildren() >= 2 ? statescreen::withFiniteValues (tree.getChild (1)) : juce::ValueTree();
    isB = (bool) tree.getProperty (isBProp, false);
    reference = assist::readReference (tree);
}

// With no other slot yet, the parameters stay as they are and a copy of them becomes the other
// slot; isB flips in both cases.
void TorvexZunProcessor::toggleAB()
{
    auto current = apvts.copyState();
    if (otherSlot.isValid())
        apvts.replaceState (otherSlot);
    otherSlot = current;
    isB = ! isB;
}

void TorvexZunProcessor::copyToOtherSlot()
{
    // Overwrites the other slot with the current parameters without switching slots or changing
    // isB.
    otherSlot = apvts.copyState();
}
