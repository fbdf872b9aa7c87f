#pragma once

#include "plugin/Params.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// One band's parameters, looked up once when the processor is built: each parameter's object
// (for gestures, host notification and ranges) and its raw value (for reading on any thread).
// Editor, graph, presets, the assistant's results and the command-line tool reach band
// parameters through these, so no identifier is built or looked up while painting, on a timer
// tick or on the audio thread.
struct BandHandles
{
    std::array<juce::RangedAudioParameter*, params::numBandParams> parameters{};
    std::array<std::atomic<float>*, params::numBandParams> values{};

    juce::RangedAudioParameter& parameter (params::BandParam which) const noexcept
    {
        return *parameters[(size_t) which];
    }
    float value (params::BandParam which) const noexcept { return values[(size_t) which]->load(); }
    const juce::NormalisableRange<float>& range (params::BandParam which) const noexcept
    {
        return parameter (which).getNormalisableRange();
    }

    // Writes a value in the parameter's own units, notifying the host.
    void set (params::BandParam which, float plainValue) const
    {
        auto& p = parameter (which);
        p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
    }

    bool on() const noexcept { return value (params::BandParam::on) > 0.5f; }
    params::BandType type() const noexcept { return params::bandTypeOf (value (params::BandParam::type)); }
    float freq() const noexcept { return value (params::BandParam::freq); }
    float gain() const noexcept { return value (params::BandParam::gain); }
    float q() const noexcept { return value (params::BandParam::q); }
    float dyn() const noexcept { return value (params::BandParam::dyn); }
    params::StereoMode mode() const noexcept { return params::stereoModeOf (value (params::BandParam::ms)); }
};
