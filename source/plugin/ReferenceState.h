#pragma once

#include "assist/ReferenceMatch.h"

#include <juce_data_structures/juce_data_structures.h>

// The assistant's reference as two properties of the saved state's root: its file name and its
// band levels (168 little-endian doubles). Old versions ignore both.
namespace assist
{
void writeReference (juce::ValueTree& root, const Reference& reference);

// The reference a root carries, or an invalid one when it carries none or a malformed one.
Reference readReference (const juce::ValueTree& root);

// True when the root names a reference property at all, well-formed or not.
bool mentionsReference (const juce::ValueTree& root);
} // namespace assist
