#pragma once

#include "assist/ReferenceMatch.h"
#include "gui/SpectrumEngine.h"

#include <juce_graphics/juce_graphics.h>

// The reference song's long-term spectrum as the graph draws it: on the analysers' display points,
// with their tilt, moved to sit on the input analyser's level.
namespace referenceline
{
using Points = std::array<float, SpectrumEngine::numPoints>;

// Display levels (dB, the analysers' scale) of a reference, level-matched to a display spectrum over
// 100 Hz to 10 kHz; when that spectrum is silent the line is centred at -36 dB.
Points displayPoints (const assist::Reference& reference, const Points& input);

// A thin line across width x height; nothing without a valid reference.
void draw (juce::Graphics& g, const assist::Reference& reference, const Points& input, float width, float height);
} // namespace referenceline
