#pragma once

#include "MessagePump.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <memory>

namespace hosted
{
enum class Format
{
    vst3,
    lv2
};

inline const char* formatName (Format f)
{
    return f == Format::vst3 ? "VST3" : "LV2";
}

// Finds and instantiates the built bundle of one format, the way a DAW's plug-in scanner does.
inline std::unique_ptr<juce::AudioPluginInstance> load (Format format, double sampleRate = 48000.0, int blockSize = 512)
{
    static juce::VST3PluginFormat vst3;
    static juce::LV2PluginFormat lv2;

    juce::OwnedArray<juce::PluginDescription> found;
    juce::AudioPluginFormat* fmt = nullptr;

    if (format == Format::vst3)
    {
        fmt = &vst3;
        vst3.findAllTypesForFile (found, TZ_VST3_BUNDLE);
    }
    else
    {
        fmt = &lv2;
        lv2.searchPathsForPlugins (juce::FileSearchPath (TZ_LV2_DIR), true, false);
        lv2.findAllTypesForFile (found, TZ_LV2_URI);
    }

    if (found.isEmpty())
        return nullptr;

    juce::String error;
    auto instance = fmt->createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
    if (instance == nullptr)
        ADD_FAILURE() << "cannot instantiate: " << error;
    return instance;
}

// The hosted parameter standing for one of our identifiers: VST3 numbers parameters by the hash
// of the identifier, LV2 names them by a URI ending in it.
inline juce::HostedAudioProcessorParameter* findParameter (juce::AudioPluginInstance& p, Format format,
                                                           const juce::String& id)
{
    const auto vst3Id = juce::String ((juce::int64) ((juce::uint32) id.hashCode() & 0x7fffffffu));
    for (auto* param : p.getParameters())
        if (auto* hostedParam = dynamic_cast<juce::HostedAudioProcessorParameter*> (param))
        {
            const auto theirs = hostedParam->getParameterID();
            if (format == Format::vst3 ? theirs == vst3Id : theirs.endsWith (":" + id))
                return hostedParam;
        }
    return nullptr;
}

// LV2 plug-ins report parameter changes back to the host from their audio callback, so a host
// sees a restored state once a block has run.
inline void settle (juce::AudioPluginInstance& p)
{
    p.prepareToPlay (48000, 256);
    juce::AudioBuffer<float> silence (2, 256);
    juce::MidiBuffer midi;
    for (int i = 0; i < 2; ++i)
    {
        silence.clear();
        p.processBlock (silence, midi);
        testsig::pumpMessages (20);
    }
    p.releaseResources();
}

inline std::vector<float> parameterValues (juce::AudioPluginInstance& p)
{
    std::vector<float> v;
    for (auto* param : p.getParameters())
        v.push_back (param->getValue());
    return v;
}
} // namespace hosted
