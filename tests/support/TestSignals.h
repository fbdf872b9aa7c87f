#pragma once

#include "plugin/TorvexZunProcessor.h"

#include <cmath>
#include <random>
#include <vector>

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

// Audio through a steep linear-phase low-pass (windowed sinc, Blackman window, about 74 dB down past
// a transition of 5.5 / taps of the rate): what an encoder's cut-off leaves of a song.
inline juce::AudioBuffer<float> lowPassed (const juce::AudioBuffer<float>& in, double fs, double cutoff, int taps = 255)
{
    const int half = taps / 2;
    const double pi = juce::MathConstants<double>::pi, fc = cutoff / fs;
    std::vector<double> h ((size_t) taps);
    double sum = 0.0;
    for (int i = 0; i < taps; ++i)
    {
        const int m = i - half;
        const double sinc = m == 0 ? 2.0 * fc : std::sin (2.0 * pi * fc * m) / (pi * m);
        h[(size_t) i] =
            sinc * (0.42 - 0.5 * std::cos (2.0 * pi * i / (taps - 1)) + 0.08 * std::cos (4.0 * pi * i / (taps - 1)));
        sum += h[(size_t) i];
    }
    juce::AudioBuffer<float> out (in.getNumChannels(), in.getNumSamples());
    for (int c = 0; c < in.getNumChannels(); ++c)
    {
        const float* x = in.getReadPointer (c);
        float* y = out.getWritePointer (c);
        const int n = in.getNumSamples();
        for (int i = 0; i < n; ++i)
        {
            double acc = 0.0;
            for (int j = std::max (0, i - half); j <= std::min (n - 1, i + half); ++j)
                acc += h[(size_t) (j - i + half)] * x[j];
            y[i] = (float) (acc / sum);
        }
    }
    return out;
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
