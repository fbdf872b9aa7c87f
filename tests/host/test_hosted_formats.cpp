#include "HostedPlugin.h"
#include "PluginProcessor.h"
#include "TestSignals.h"

using hosted::Format;

class HostedFormat : public testing::TestWithParam<Format>
{
};

INSTANTIATE_TEST_SUITE_P (Bundles, HostedFormat, testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (hosted::formatName (info.param)); });

TEST_P (HostedFormat, ShowsItsNameAndSixtyParameters)
{
    auto plugin = hosted::load (GetParam());
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Torvex Zun");

    // The reference names and identifiers come from the processor itself.
    TorvexZunProcessor reference;
    const auto& expected = reference.getParameters();
    ASSERT_GE (plugin->getParameters().size(), 60); // a wrapper may add its own bypass parameter

    int matched = 0;
    for (int i = 0; i < 60; ++i)
    {
        auto* ours = dynamic_cast<juce::RangedAudioParameter*> (expected[i]);
        auto* theirs = hosted::findParameter (*plugin, GetParam(), ours->getParameterID());
        ASSERT_NE (theirs, nullptr) << ours->getParameterID();
        ++matched;
        EXPECT_EQ (theirs->getName (100), ours->getName (100));

        // VST3 keeps our host order and shows our texts; LV2 lists parameters by URI and has no
        // value texts of its own.
        if (GetParam() == Format::vst3)
        {
            EXPECT_EQ (plugin->getParameters()[i], theirs);
            EXPECT_EQ (theirs->getText (ours->getDefaultValue(), 100), ours->getText (ours->getDefaultValue(), 100)) << i;
        }
    }
    EXPECT_EQ (matched, 60);
}

TEST_P (HostedFormat, AcceptsMatchingMonoOrStereoOnly)
{
    auto plugin = hosted::load (GetParam());
    ASSERT_NE (plugin, nullptr);
    using S = juce::AudioChannelSet;
    auto layout = [] (S in, S out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (S::stereo(), S::stereo())));
    // LV2 fixes its port counts in the bundle's manifest, so it offers the stereo layout only.
    if (GetParam() == Format::vst3)
        EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (S::mono(), S::mono())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (S::mono(), S::stereo())));
}

TEST_P (HostedFormat, PassesNoiseThroughAtDefaults)
{
    auto plugin = hosted::load (GetParam());
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000, 512);

    auto audio = testsig::noise (2, 48000, 21);
    const auto input = audio;
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += 512)
    {
        const int n = std::min (512, audio.getNumSamples() - start);
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, start, n);
        plugin->processBlock (view, midi);
    }
    plugin->releaseResources();
    EXPECT_TRUE (testsig::identical (audio, input));
}

TEST_P (HostedFormat, RestoresASavedStateAfterChanges)
{
    juce::MemoryBlock state;
    std::vector<float> expected;
    {
        auto plugin = hosted::load (GetParam());
        ASSERT_NE (plugin, nullptr);
        const std::pair<const char*, float> changes[] = { { "b0_on", 1.0f }, { "b0_freq", 0.3f }, { "b0_gain", 0.8f },
                                                         { "b4_type", 4.0f / 6.0f }, { "grit", 0.25f }, { "out", 0.1f } };
        for (auto [id, value] : changes)
            hosted::findParameter (*plugin, GetParam(), id)->setValueNotifyingHost (value);
        hosted::settle (*plugin);
        expected = hosted::parameterValues (*plugin);
        plugin->getStateInformation (state);
    }
    ASSERT_GT (state.getSize(), 0u);

    auto restored = hosted::load (GetParam());
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    hosted::settle (*restored);
    const auto actual = hosted::parameterValues (*restored);
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], 1.0e-4f) << i;
    EXPECT_NEAR (hosted::findParameter (*restored, GetParam(), "grit")->getValue(), 0.25f, 1.0e-4f);
}
