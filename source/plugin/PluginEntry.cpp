#include "plugin/TorvexZunProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TorvexZunProcessor();
}
