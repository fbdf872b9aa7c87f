#pragma once

#include <juce_core/juce_core.h>

namespace cli
{
// A progress bar on stderr, shown only when stderr is a terminal and the job is long.
class Progress
{
public:
    Progress (juce::String label, juce::int64 total);
    ~Progress();
    void update (juce::int64 done);

private:
    juce::String label;
    juce::int64 total;
    bool enabled;
    int lastPercent = -1;
};
} // namespace cli
