#pragma once

#include <juce_data_structures/juce_data_structures.h>

// An integer preference from saved state, which may hold anything: non-numeric types and
// non-finite values give the default.
int intProperty (const juce::ValueTree& tree, const juce::Identifier& key, int defaultValue);
