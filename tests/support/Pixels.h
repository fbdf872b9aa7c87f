#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdlib>

namespace testsig
{
// The largest difference of the red, green and blue channels of two colours, 0..255.
inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()));
}
} // namespace testsig
