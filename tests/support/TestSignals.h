#pragma once

#include "plugin/TorvexZunProcessor.h"

#include <cmath>
#include <random>

namespace testsig
{
// A band parameter's identifier by the suffix tests name it with ("gain").
inline juce::String bandId (int band, const char* name)
{
    for (int k = 0; k < params::numBandParams; ++k)
        if (juce::String (params::bandParamName ((params::BandParam) k)) == name)
            return params::bandId (band, (params::BandParam) k);
    jassertfalse;
    return {};
}

inline juce::AudioBuffer<float> noise (int channels, int samples, unsigned seed = 1, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> b (channels, samples);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, dist (rng));
    return b;
}

inline juce::AudioBuffer<float> sine (int channels, int samples, double freq, double fs, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int i = 0; i < samples; ++i)
    {
        const float v = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * freq * i / fs);
        for (int c = 0; c < channels; ++c)
            b.setSample (c, i, v);
    }
    return b;
}

// Runs a whole buffer through the processor in host blocks of the given size, calling
// afterBlock once after each block.
template <typename AfterBlock>
void render (TorvexZunProcessor& p, juce::AudioBuffer<float>& audio, int blockSize, AfterBlock&& afterBlock)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, audio.getNumSamples() - start);
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
        p.processBlock (view, midi);
        afterBlock();
    }
}

inline void render (TorvexZunProcessor& p, juce::AudioBuffer<float>& audio, int blockSize)
{
    render (p, audio, blockSize, [] {});
}

inline void setParam (TorvexZunProcessor& p, const juce::String& id, float value)
{
    auto* r = p.parameters().getParameter (id);
    if (r == nullptr)
        throw std::runtime_error (("no parameter " + id).toStdString());
    r->setValueNotifyingHost (r->convertTo0to1 (value));
}

inline float raw (TorvexZunProcessor& p, const juce::String& id)
{
    return p.parameters().getRawParameterValue (id)->load();
}

inline bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}
} // namespace testsig

namespace testsig
{
// A processor's saved state, as a host would store it.
inline juce::MemoryBlock savedState (TorvexZunProcessor& p)
{
    juce::MemoryBlock mb;
    p.getStateInformation (mb);
    return mb;
}

// A value tree in JUCE's binary encoding, as a saved state holds it.
inline juce::MemoryBlock encodeTree (const juce::ValueTree& t)
{
    juce::MemoryBlock mb;
    juce::MemoryOutputStream out (mb, false);
    t.writeToStream (out);
    out.flush();
    return mb;
}

inline void loadState (TorvexZunProcessor& p, const juce::MemoryBlock& mb)
{
    p.setStateInformation (mb.getData(), (int) mb.getSize());
}
} // namespace testsig
