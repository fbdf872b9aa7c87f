#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

// JUCE's message manager and singletons live for the whole test run.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInit;
    // No test reads or writes the user's own presets: the run has an empty data folder of its own.
    const auto dataHome =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tz-test-data", "", false);
    dataHome.createDirectory();
    ::setenv ("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);
    const int result = RUN_ALL_TESTS();
    dataHome.deleteRecursively();
    return result;
}
