#pragma once

#include "eqmath.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// The seven parameters every band has, in the order of their identifiers' suffixes.
enum class BandParam
{
    on = 0,
    type,
    freq,
    gain,
    q,
    dyn,
    ms
};

constexpr int numBandParams = 7;

// "on", "type", "freq", "gain", "q", "dyn", "ms": the suffix of the band's parameter identifiers.
constexpr const char* bandParamName (BandParam which) noexcept
{
    constexpr const char* names[numBandParams] = { "on", "type", "freq", "gain", "q", "dyn", "ms" };
    return names[(int) which];
}

// One band's parameters, looked up once when the processor is built: each parameter's object
// (for gestures, host notification and ranges) and its raw value (for reading on any thread).
// Editor, graph, presets, the assistant's results and the command-line tool reach band
// parameters through these, so no identifier is built or looked up while painting, on a timer
// tick or on the audio thread.
struct BandHandles
{
    std::array<juce::RangedAudioParameter*, numBandParams> parameters{};
    std::array<std::atomic<float>*, numBandParams> values{};

    juce::RangedAudioParameter& parameter (BandParam which) const noexcept { return *parameters[(size_t) which]; }
    float value (BandParam which) const noexcept { return values[(size_t) which]->load(); }
    const juce::NormalisableRange<float>& range (BandParam which) const noexcept
    {
        return parameter (which).getNormalisableRange();
    }

    // Writes a value in the parameter's own units, notifying the host.
    void set (BandParam which, float plainValue) const
    {
        auto& p = parameter (which);
        p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
    }

    bool on() const noexcept { return value (BandParam::on) > 0.5f; }
    eqmath::BandType type() const noexcept { return eqmath::bandTypeOf (value (BandParam::type)); }
    float freq() const noexcept { return value (BandParam::freq); }
    float gain() const noexcept { return value (BandParam::gain); }
    float q() const noexcept { return value (BandParam::q); }
    float dyn() const noexcept { return value (BandParam::dyn); }
    // 0 stereo, 1 mid, 2 side.
    int mode() const noexcept { return (int) value (BandParam::ms); }
};
