/*
 * Builds and parses the parameter identifiers. A band identifier is "b", a one-digit band index,
 * "_" and a suffix; a global identifier is matched against the fixed list. bandId adds one to a
 * relaxed atomic counter on every call, and bandIdsBuilt reads it. Relaxed ordering is enough
 * because only the total is read.
 */
#include "plugin/Params.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace params
{
namespace
{
    std::atomic<int> idsBuilt{ 0 };
}

juce::String bandId (int band, BandParam which)
{
    idsBuilt.fetch_add (1, std::memory_order_relaxed);
    return "b" + juce::String (band) + "_" + bandParamName (which);
}

int bandIdsBuilt() noexcept
{
    return idsBuilt.load (std::memory_order_relaxed);
}

bool parseBandId (const juce::String& id, int& band, BandParam& which) noexcept
{
    // The band must be one digit below numBands, so "b8_on" and "b10_on" are refused. A length of
    // at least 4 guarantees that positions 0 to 3 exist.
    if (id.length() < 4 || id[0] != 'b' || id[2] != '_' || id[1] < '0' || id[1] >= '0' + numBands)
        return false;
    const auto suffix = id.getCharPointer() + 3;
    // The rest of the string must equal a suffix exactly, so "b2_freqx" matches none.
    for (int k = 0; k < numBandParams; ++k)
        if (suffix.compare (juce::CharPointer_ASCII (bandParamName ((BandParam) k))) == 0)
        {
            band = id[1] - '0';
            which = (BandParam) k;
            return true;
        }
    return false;
}

int firstBandSwitchedIn (const std::vector<std::pair<juce::String, float>>& values)
{
    for (const auto& [id, value] : values)
    {
        int band = 0;
        BandParam which{};
        if (parseBandId (id, band, which) && which == BandParam::on)
            return band;
    }
    return -1;
}

juce::String bandDisplayName (int band, BandParam which)
{
    // Names follow BandParam order, and bands are shown counted from one, so band 2's gain reads
    // "Band 3 Gain".
    static constexpr const char* names[numBandParams] = { "On", "Type", "Freq", "Gain", "Q", "Dynamics", "Mode" };
    return "Band " + juce::String (band + 1) + " " + names[(int) which];
}

bool parseGlobalId (const juce::String& id, Global& which) noexcept
{
    for (int k = 0; k < numGlobals; ++k)
        if (id == globalId ((Global) k))
        {
            which = (Global) k;
            return true;
        }
    return false;
}

bool isComparisonAid (const juce::String& id) noexcept
{
    return id == globalId (Global::autogain);
}
} // namespace params
