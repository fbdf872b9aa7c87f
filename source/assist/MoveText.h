#pragma once

#include <juce_core/juce_core.h>

// The texts of the moves the assistant shows ("HP 30 Hz", "cut 320 Hz -2.5 dB (dyn)"), the same for
// the tilt fit and the reference match.
namespace movetext
{
// "-2.5 dB", "3.0 dB": one decimal, no plus sign.
juce::String decibels (double db);
juce::String highPass (double freq);
// "low shelf -2.0 dB", "low shelf +1.5 dB".
juce::String lowShelf (double gainDb);
// "high shelf -2.0 dB" for a cut, "air +1.5 dB" for a lift.
juce::String highShelf (double gainDb);
// "cut 320 Hz -2.5 dB", "boost 3.2 kHz 1.5 dB (dyn)".
juce::String bell (bool cut, double freq, double gainDb, bool dynamic);
} // namespace movetext
