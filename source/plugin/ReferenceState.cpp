/*
 * Stores an assistant reference as up to three properties of a value tree root (its name, its band
 * levels packed as doubles in one binary block, and an optional band limit in Hz) and reads them
 * back. Both writeReference and readReference check isPlausibleReference, so a reference that
 * would not be written is also not accepted when read. mentionsReference separates a root with no
 * reference from one whose reference failed to read.
 */
#include "plugin/ReferenceState.h"

namespace assist
{
namespace
{
    const juce::Identifier nameProp{ "refName" };
    const juce::Identifier levelsProp{ "refLevels" };
    const juce::Identifier limitProp{ "refLimit" }; // Hz; only for a band-limited reference
    constexpr size_t levelBytes = sizeof (double) * (size_t) numAnalysisBands;
} // namespace

void writeReference (juce::ValueTree& root, const Reference& reference)
{
    // An implausible reference leaves the root untouched, including any reference properties it
    // already holds.
    if (!isPlausibleReference (reference))
        return;

    juce::MemoryOutputStream levels;
    for (double v : reference.level)
        levels.writeDouble (v); // little-endian on every platform
    root.setProperty (nameProp, reference.name, nullptr);
    root.setProperty (levelsProp, levels.getMemoryBlock(), nullptr);
    // A limit of zero or below is saved as absence, which readReference treats as full band.
    if (reference.limitHz > 0.0)
        root.setProperty (limitProp, reference.limitHz, nullptr);
    else
        root.removeProperty (limitProp, nullptr);
}

Reference readReference (const juce::ValueTree& root)
{
    Reference r;
    const auto& name = root.getProperty (nameProp);
    const auto* levels = root.getProperty (levelsProp).getBinaryData();
    // A block of any other length is rejected, so the read loop below never runs past its end.
    if (!name.isString() || levels == nullptr || levels->getSize() != levelBytes)
        return r;

    juce::MemoryInputStream in (*levels, false);
    for (auto& v : r.level)
        v = in.readDouble();
    r.name = name.toString();
    // States saved before limits were kept have none: their references count as full band.
    if (root.hasProperty (limitProp))
    {
        const auto& limit = root.getProperty (limitProp);
        if (!limit.isDouble() && !limit.isInt() && !limit.isInt64())
            return {};
        r.limitHz = (double) limit;
    }
    r.valid = true;
    if (!isPlausibleReference (r))
        return {};
    return r;
}

bool mentionsReference (const juce::ValueTree& root)
{
    return root.hasProperty (nameProp) || root.hasProperty (levelsProp) || root.hasProperty (limitProp);
}
} // namespace assist
