#pragma once

#include "plugin/Params.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

// The twelve factory presets, in menu order. Each sets some parameters; loading one first returns
// every parameter to its default.
namespace factorypresets
{
// One parameter a preset sets: a band's parameter, or a global.
struct Setting
{
    Setting (int b, params::BandParam w, float v) noexcept
        : band (b)
        , which (w)
        , value (v)
    {
    }
    Setting (int b, params::BandType type) noexcept
        : band (b)
        , which (params::BandParam::type)
        , value (params::rawValueOf (type))
    {
    }
    Setting (int b, params::StereoMode mode) noexcept
        : band (b)
        , which (params::BandParam::ms)
        , value (params::rawValueOf (mode))
    {
    }
    Setting (params::Global g, float v) noexcept
        : global (g)
        , value (v)
    {
    }

    int band = -1; // -1: a global
    params::BandParam which = params::BandParam::on;
    params::Global global = params::Global::grit;
    float value = 0.0f;
};

struct Preset
{
    const char* name;
    std::vector<Setting> settings;
};

const std::vector<Preset>& all();

// (identifier, value) pairs in the preset's order, for TorvexZunProcessor::setParameterValues.
std::vector<std::pair<juce::String, float>> valuesOf (const Preset& preset);
} // namespace factorypresets
