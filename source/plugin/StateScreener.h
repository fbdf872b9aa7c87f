#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Screening of saved plug-in state before JUCE decodes it. JUCE trusts the counts inside a binary
// value tree: a corrupt block can ask it for gigabytes or for billions of loop turns. The screener
// walks the same encoding first and accepts a block only when every count and size fits in the
// bytes that are really there. Free of the processor, so it is tested and fuzzed on its own.
namespace statescreen
{
// True for bytes that juce::ValueTree::readFromData can decode safely: one well-formed tree, its
// names well-formed UTF-8, nested at most 32 deep.
bool isWellFormedTree (const void* data, int sizeInBytes);

// A copy of a parameter tree without values that are not finite numbers, so each such parameter
// falls back to its default instead of carrying NaN or infinity into the audio thread. A NaN in
// any property of a child is dropped too.
juce::ValueTree withFiniteValues (const juce::ValueTree& source);
} // namespace statescreen
