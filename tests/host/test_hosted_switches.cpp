// The switches through a real plug-in wrapper, as pluginval's randomised state-restoration test drives
// them: each parameter's value is read, an in-between value is set through the host, the saved state is
// restored, and the value read again must be the one from before. VST3, where pluginval reported it:
// JUCE's LV2 host keeps the value it set until the plug-in reports a change, and a restore that leaves
// a switch where it was reports none.
#include "HostedPlugin.h"
#include "TestSignals.h"
#include "plugin/TorvexZunProcessor.h"

using hosted::Format;

class HostedSwitches : public testing::TestWithParam<Format>
{
};

INSTANTIATE_TEST_SUITE_P (Bundles, HostedSwitches, testing::Values (Format::vst3),
                          [] (const auto& info) { return std::string (hosted::formatName (info.param)); });

TEST_P (HostedSwitches, AnInBetweenValueDoesNotSurviveARestore)
{
    auto plugin = hosted::load (GetParam());
    ASSERT_NE (plugin, nullptr);
    for (const auto* id : { "b1_on", "b5_on" })
        hosted::findParameter (*plugin, GetParam(), id)->setValueNotifyingHost (1.0f);
    hosted::settle (*plugin);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);

    for (const auto* id : { "b0_on", "b1_on", "b5_on", "b7_on", "power" })
    {
        SCOPED_TRACE (id);
        auto* param = hosted::findParameter (*plugin, GetParam(), id);
        ASSERT_NE (param, nullptr);
        for (const float inBetween : { 0.38f, 0.62f, 0.01f, 0.99f })
        {
            const auto before = param->getValue();
            param->setValue (inBetween);
            plugin->setStateInformation (state.getData(), (int) state.getSize());
            EXPECT_NEAR (param->getValue(), before, 0.1f) << inBetween;
        }
    }
}
