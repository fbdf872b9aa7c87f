#pragma once

// The parameter vocabulary: every identifier and display name, the band shapes and stereo modes.
// Identifiers, display names and their order are what hosts and saved states know the plug-in
// by: they never change. Nothing else builds or parses an identifier.
// Plain C++ apart from the identifiers' strings, so the band kernels can use it without JUCE.
#include <utility>
#include <vector>

namespace juce
{
class String;
}

namespace params
{
constexpr int numBands = 8;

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

// "on", "type", "freq", "gain", "q", "dyn", "ms": the suffix of the band's identifiers.
constexpr const char* bandParamName (BandParam which) noexcept
{
    constexpr const char* names[numBandParams] = { "on", "type", "freq", "gain", "q", "dyn", "ms" };
    return names[(int) which];
}

// The band's identifier, "b<index>_<name>". Every call is counted (bandIdsBuilt), so tests can
// show that painting, timer ticks and the audio thread build none.
juce::String bandId (int band, BandParam which);
int bandIdsBuilt() noexcept;
// The band and parameter an identifier names; false for anything but "b0_on" ... "b7_ms".
bool parseBandId (const juce::String& id, int& band, BandParam& which) noexcept;
// The band whose "on" comes first in a list of identifier and value pairs, or -1.
int firstBandSwitchedIn (const std::vector<std::pair<juce::String, float>>& values);
// "Band 3 Freq": the name a host shows.
juce::String bandDisplayName (int band, BandParam which);

// The parameters after the bands, in their order.
enum class Global
{
    grit = 0,
    mix,
    out,
    power,
    // Appended later (version hint 2): equal-loudness compare. States saved before it load with it off.
    autogain
};
constexpr int numGlobals = 5;

constexpr const char* globalId (Global which) noexcept
{
    constexpr const char* ids[numGlobals] = { "grit", "mix", "out", "power", "autogain" };
    return ids[(int) which];
}

constexpr const char* globalDisplayName (Global which) noexcept
{
    constexpr const char* names[numGlobals] = { "Grit", "Mix", "Output", "Power", "Auto Gain" };
    return names[(int) which];
}

// The global an identifier names; false for anything else.
bool parseGlobalId (const juce::String& id, Global& which) noexcept;

// AUTO GAIN is how settings are compared, not one of them: presets, A/B swaps and fits leave it
// as it is, and a preset neither keeps it nor counts it as changed.
bool isComparisonAid (const juce::String& id) noexcept;

// The shape of a band: the index of its "type" parameter.
enum class BandType
{
    HighPass = 0,
    LowShelf,
    Bell,
    Notch,
    Vowel,
    HighShelf,
    LowPass
};
constexpr int numBandTypes = 7;

constexpr const char* bandTypeName (BandType type) noexcept
{
    constexpr const char* names[numBandTypes] = { "High Pass", "Low Shelf",  "Bell",    "Notch",
                                                  "Vowel",     "High Shelf", "Low Pass" };
    return names[(int) type];
}

// The type a band's raw "type" value stands for.
constexpr BandType bandTypeOf (float rawValue) noexcept
{
    return (BandType) (int) rawValue;
}

// What a band works on: the index of its "ms" parameter.
enum class StereoMode
{
    stereo = 0,
    mid,
    side
};
constexpr int numStereoModes = 3;

constexpr const char* stereoModeName (StereoMode mode) noexcept
{
    constexpr const char* names[numStereoModes] = { "Stereo", "Mid", "Side" };
    return names[(int) mode];
}

constexpr StereoMode stereoModeOf (float rawValue) noexcept
{
    return (StereoMode) (int) rawValue;
}

// A choice's raw value: what a band type or mode is stored as.
constexpr float rawValueOf (BandType type) noexcept
{
    return (float) (int) type;
}
constexpr float rawValueOf (StereoMode mode) noexcept
{
    return (float) (int) mode;
}
} // namespace params
