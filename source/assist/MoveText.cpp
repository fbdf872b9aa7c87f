/*
 * Formats the assistant's moves as short texts built on decibels and eqmath::freqToText.
 */
#include "assist/MoveText.h"

#include "dsp/EqMath.h"

namespace movetext
{
juce::String decibels (double db)
{
    return juce::String (db, 1, false) + " dB";
}

juce::String highPass (double freq)
{
    return "HP " + eqmath::freqToText (freq);
}

juce::String lowShelf (double gainDb)
{
    // decibels prints no plus sign, so one is added here: 1.5 gives "low shelf +1.5 dB".
    return juce::String ("low shelf ") + (gainDb > 0.0 ? "+" : "") + decibels (gainDb);
}

juce::String highShelf (double gainDb)
{
    // A gain of exactly zero takes the cut wording: "high shelf 0.0 dB".
    return gainDb > 0.0 ? "air +" + decibels (gainDb) : "high shelf " + decibels (gainDb);
}

juce::String bell (bool cut, double freq, double gainDb, bool dynamic)
{
    return juce::String (cut ? "cut " : "boost ") + eqmath::freqToText (freq) + " " + decibels (gainDb) +
           (dynamic ? " (dyn)" : "");
}
} // namespace movetext
