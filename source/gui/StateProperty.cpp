/*
 * Reads any numeric, boolean or string property as a number, clamped to ±1e9 and truncated to int;
 * other types and non-finite values give the default.
 */
#include "gui/StateProperty.h"

#include <cmath>

int intProperty (const juce::ValueTree& tree, const juce::Identifier& key, int defaultValue)
{
    const auto& v = tree.getProperty (key, defaultValue);
    if (!(v.isInt() || v.isInt64() || v.isDouble() || v.isBool() || v.isString()))
        return defaultValue;
    const double d = (double) v;
    if (!std::isfinite (d))
        return defaultValue;
    return (int) juce::jlimit (-1.0e9, 1.0e9, d);
}
