/*
 * Draws a one-line percentage bar on stderr, redrawn in place with a carriage return, and ends the
 * line when destroyed, if anything was drawn.
 */
#include "Progress.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace cli
{
Progress::Progress (juce::String l, juce::int64 t)
    : label (std::move (l))
    , total (t)
    , enabled (isatty (fileno (stderr)) != 0 && t > 48000 * 30)
{
}

Progress::~Progress()
{
    if (enabled && lastPercent >= 0)
        std::fputs ("\n", stderr);
}

void Progress::update (juce::int64 done)
{
    if (!enabled || total <= 0)
        return;
    // Redraws only when the integer percent changes. E.g. 720000 of 1440001 gives 49, which is 14
    // '#' and 16 '-'.
    const int percent = (int) (100 * done / total);
    if (percent == lastPercent)
        return;
    lastPercent = percent;
    const int width = 30, filled = width * percent / 100;
    std::fprintf (stderr, "\r%s [%s%s] %3d%%", label.toRawUTF8(), std::string ((size_t) filled, '#').c_str(),
                  std::string ((size_t) (width - filled), '-').c_str(), percent);
    std::fflush (stderr);
}
} // namespace cli
