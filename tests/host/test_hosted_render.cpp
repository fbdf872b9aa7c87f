#include "HostedPlugin.h"
#include "TestAudioFiles.h"
#include "TestSignals.h"
#include "plugin/TorvexZunProcessor.h"

#include <random>
#include <unistd.h>

using hosted::Format;

namespace
{
struct Setting
{
    const char* id;
    float value;
};

const Setting settings[] = {
    { "b0_on", 1 }, { "b0_freq", 35 },    { "b2_on", 1 },   { "b2_gain", -6 }, { "b2_dyn", -4 }, { "b2_q", 1.5f },
    { "b4_on", 1 }, { "b4_type", 4 },     { "b4_gain", 7 }, { "b5_on", 1 },    { "b5_ms", 2 },   { "b5_gain", 3 },
    { "b6_on", 1 }, { "b6_gain", -2.5f }, { "grit", 25 },   { "mix", 90 },     { "out", -1 },
};

// Named after the process: ctest runs the VST3 and LV2 cases at the same time, each in a process of its own.
juce::File tempFile (const char* name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile ("tz-hosted-" + juce::String ((int) getpid()) + "-" + juce::String (name));
}

} // namespace

class HostedRender : public testing::TestWithParam<Format>
{
};

INSTANTIATE_TEST_SUITE_P (Bundles, HostedRender, testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (hosted::formatName (info.param)); });

// The hosted plug-in, set through the host's parameters, renders exactly what the command-line
// tool renders with the same settings.
TEST_P (HostedRender, MatchesTheCommandLineToTheBit)
{
    const auto input = testsig::noise (2, 44100 * 2, 33, 0.3f);
    const auto in = tempFile ("in.wav"), out = tempFile ("out.wav");
    ASSERT_TRUE (testsig::writeWav (in, input, 44100, 32));

    juce::StringArray command{ TZ_CLI_PATH, "render", in.getFullPathName(), out.getFullPathName(), "--block", "512" };
    for (const auto& s : settings)
        command.addArray ({ "--set", juce::String (s.id) + "=" + juce::String (s.value) });
    juce::ChildProcess cli;
    ASSERT_TRUE (cli.start (command));
    const auto cliOutput = cli.readAllProcessOutput();
    ASSERT_EQ (cli.getExitCode(), 0u) << cliOutput;
    const auto expected = testsig::readWav (out);

    auto plugin = hosted::load (GetParam(), 44100, 512);
    ASSERT_NE (plugin, nullptr);
    TorvexZunProcessor reference; // for the normalised values the host sends
    for (const auto& s : settings)
    {
        auto* ours = reference.parameters().getParameter (s.id);
        auto* theirs = hosted::findParameter (*plugin, GetParam(), s.id);
        ASSERT_NE (theirs, nullptr) << s.id;
        // VST3 carries our own normalised values; LV2 carries plain values, mapped linearly over
        // the port's range by the host.
        const bool named = dynamic_cast<juce::AudioParameterChoice*> (ours) != nullptr ||
                           dynamic_cast<juce::AudioParameterBool*> (ours) != nullptr;
        const auto text = named ? ours->getText (ours->convertTo0to1 (s.value), 100) : juce::String (s.value);
        theirs->setValueNotifyingHost (GetParam() == Format::vst3 ? ours->convertTo0to1 (s.value)
                                                                  : theirs->getValueForText (text));
    }

    // LV2 delivers parameter changes with the next audio callback, so they are settled first and
    // the plug-in is then prepared afresh, as a host does before playback.
    hosted::settle (*plugin);
    plugin->prepareToPlay (44100, 512);
    auto audio = input;
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += 512)
    {
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, start,
                                       std::min (512, audio.getNumSamples() - start));
        plugin->processBlock (view, midi);
    }
    plugin->releaseResources();

    int firstDiff = -1, lastDiff = -1;
    float biggest = 0;
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            if (audio.getSample (c, i) != expected.getSample (c, i))
            {
                if (firstDiff < 0)
                    firstDiff = i;
                lastDiff = i;
                biggest = std::max (biggest, std::abs (audio.getSample (c, i) - expected.getSample (c, i)));
            }
    EXPECT_EQ (firstDiff, -1) << "largest difference " << biggest << " last at " << lastDiff;
    in.deleteFile();
    out.deleteFile();
}

// Rates, block sizes and parameters moving all the time: the hosted plug-in's output stays
// finite and bounded.
TEST_P (HostedRender, RandomAutomationAtEveryRate)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto plugin = hosted::load (GetParam(), rate, 1024);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (rate, 1024);
        std::mt19937 rng ((unsigned) rate);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        std::uniform_int_distribution<int> size (1, 1024);
        auto& params = plugin->getParameters();
        juce::MidiBuffer midi;
        for (int block = 0; block < 300; ++block)
        {
            for (int k = 0; k < 4; ++k)
                params[(int) (unit (rng) * (float) (params.size() - 1))]->setValueNotifyingHost (unit (rng));
            auto audio = testsig::noise (2, size (rng), (unsigned) block, 0.5f);
            plugin->processBlock (audio, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (audio.getSample (c, i)) && std::abs (audio.getSample (c, i)) < 100.0f)
                        << "block " << block;
        }
        plugin->releaseResources();
    }
}
