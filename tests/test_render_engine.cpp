/*
 * Checks that a RenderEngine, fed raw values directly with no parameter tree, produces the same
 * samples as the processor for the same settings. setDefaults fills the engine's values with the
 * defaults the processor's tree starts from. Each case sets one band and two globals on the
 * processor, renders it, and copies the rounded values back out into the engine's values. The
 * engine's output, rendered in the same 512-frame blocks, must then match the processor's output
 * bit for bit.
 */
#include "TestSignals.h"
#include "dsp/RenderEngine.h"
#include "plugin/TorvexZunProcessor.h"

#include <gtest/gtest.h>

namespace
{
using P = params::BandParam;
using G = params::Global;

// Every parameter's default, as the processor's tree starts.
void setDefaults (RenderEngine::Values& v)
{
    // Each band takes the processor's default type and frequency and a q of 0.707. Mix is set to
    // 100 and power to on, matching the processor's starting state.
    for (int b = 0; b < params::numBands; ++b)
    {
        v.set (b, P::type, params::rawValueOf (TorvexZunProcessor::defaultTypes[(size_t) b]));
        v.set (b, P::freq, TorvexZunProcessor::defaultFreqs[(size_t) b]);
        v.set (b, P::q, 0.707f);
    }
    v.set (G::mix, 100.0f);
    v.set (G::power, 1.0f);
}

void renderInBlocks (RenderEngine& engine, juce::AudioBuffer<float>& audio, int blockSize)
{
    // Each block is a view onto the audio's own channel pointers, starting at start, so the engine
    // writes in place. 48000 frames in blocks of 512 give 93 full blocks and a last one of 384.
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, audio.getNumSamples() - start);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
        engine.process (block);
    }
}
} // namespace

// The engine runs on raw values of its own, with no parameter tree, and renders what the
// processor renders from the same settings.
TEST (RenderEngine, DrivenWithoutAParameterTreeItRendersWhatTheProcessorRenders)
{
    struct Case
    {
        int band;
        params::BandType type;
        float freq, gain, q, dyn;
        params::StereoMode mode;
    };
    const Case cases[] = {
        { 2, params::BandType::Bell, 900.0f, 6.0f, 1.4f, 0.0f, params::StereoMode::stereo },
        { 3, params::BandType::Vowel, 1200.0f, -8.0f, 2.0f, -6.0f, params::StereoMode::mid },
        { 6, params::BandType::HighShelf, 7000.0f, 4.0f, 0.7f, 3.0f, params::StereoMode::side },
        { 0, params::BandType::HighPass, 120.0f, 0.0f, 0.9f, 0.0f, params::StereoMode::stereo },
    };
    for (const auto& c : cases)
    {
        TorvexZunProcessor processor;
        // The band is switched on and given every shape, stereo mode and dynamics value of the
        // case.
        const std::pair<P, float> settings[] = { { P::on, 1.0f },
                                                 { P::type, params::rawValueOf (c.type) },
                                                 { P::freq, c.freq },
                                                 { P::gain, c.gain },
                                                 { P::q, c.q },
                                                 { P::dyn, c.dyn },
                                                 { P::ms, params::rawValueOf (c.mode) } };
        for (const auto& [which, value] : settings)
            processor.band (c.band).set (which, value);
        testsig::setParam (processor, params::globalId (G::grit), 20.0f);
        testsig::setParam (processor, params::globalId (G::out), -2.0f);
        processor.prepareToPlay (48000.0, 512);
        auto fromProcessor = testsig::noise (2, 48000, 7);
        testsig::render (processor, fromProcessor, 512);

        // The same raw values (as the tree holds them after its ranges' rounding) in the engine's own.
        RenderEngine::Values values;
        setDefaults (values);
        // The values are read back from the processor, after its ranges have rounded them. This
        // way both sides run on exactly the same numbers.
        for (const auto& [which, value] : settings)
            values.set (c.band, which, processor.band (c.band).value (which));
        // The globals are copied from the tree's raw values for the same reason.
        for (const auto global : { G::grit, G::out })
            values.set (global, processor.parameters().getRawParameterValue (params::globalId (global))->load());
        // The engine is built from these values, prepared at the processor's rate and block size,
        // and given the same seeded noise.
        RenderEngine engine (values.inputs());
        engine.prepare (48000.0, 512);
        auto fromEngine = testsig::noise (2, 48000, 7);
        renderInBlocks (engine, fromEngine, 512);

        EXPECT_TRUE (testsig::identical (fromEngine, fromProcessor)) << "band " << c.band;
    }
}
