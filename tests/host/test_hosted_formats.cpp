/*
 * Loads the built VST3 and LV2 bundles through JUCE's hosting classes and checks, for each format,
 * parameter names and order, bus layouts, bit-exact pass-through at defaults and a
 * save-and-restore round trip. The parameterised fixture runs each TEST_P once per format,
 * labelled with the format's name. The last test carries the plug-in's own state bytes from one
 * format to the other. pluginBytes extracts those bytes from a host's saved state, and
 * hostStateWith places them in the other format's state. Processors built in-process read the same
 * bytes to give the expected parameter values.
 */
#include "HostedPlugin.h"
#include "TestSignals.h"
#include "plugin/TorvexZunProcessor.h"

using hosted::Format;

// Holds no state; it only carries the format parameter into each TEST_P.
class HostedFormat : public testing::TestWithParam<Format>
{
};

// The name generator yields "VST3" or "LV2", so instances are reported as, for example,
// Bundles/HostedFormat.ShowsItsNameAndSixtyParameters/LV2.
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
    // Only the first 60 of the processor's parameters are checked, and each must cast to
    // RangedAudioParameter.
    for (int i = 0; i < 60; ++i)
    {
        auto* ours = dynamic_cast<juce::RangedAudioParameter*> (expected[i]);
        // findParameter matches VST3 parameters by the hash of the identifier and LV2 ones by a
        // URI suffix.
        auto* theirs = hosted::findParameter (*plugin, GetParam(), ours->getParameterID());
        ASSERT_NE (theirs, nullptr) << ours->getParameterID();
        ++matched;
        EXPECT_EQ (theirs->getName (100), ours->getName (100));

        // VST3 keeps our host order and shows our texts; LV2 lists parameters by URI and has no
        // value texts of its own.
        if (GetParam() == Format::vst3)
        {
            // Equal pointers at the same index show that the host lists parameters in the
            // processor's order.
            EXPECT_EQ (plugin->getParameters()[i], theirs);
            // Both sides are asked for text at the processor's normalised default value.
            EXPECT_EQ (theirs->getText (ours->getDefaultValue(), 100), ours->getText (ours->getDefaultValue(), 100))
                << i;
        }
    }
    EXPECT_EQ (matched, 60);
}

TEST_P (HostedFormat, AcceptsMatchingMonoOrStereoOnly)
{
    auto plugin = hosted::load (GetParam());
    ASSERT_NE (plugin, nullptr);
    using S = juce::AudioChannelSet;
    // Builds a layout with exactly one input bus and one output bus.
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
    {
        EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (S::mono(), S::mono())));
    }
    // A mono input feeding a stereo output is refused in both formats.
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (S::mono(), S::stereo())));
}

TEST_P (HostedFormat, PassesNoiseThroughAtDefaults)
{
    auto plugin = hosted::load (GetParam());
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000, 512);

    // 48000 samples are one second of two-channel noise at the 48 kHz rate passed to
    // prepareToPlay.
    auto audio = testsig::noise (2, 48000, 21);
    const auto input = audio;
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += 512)
    {
        // 48000 is 93 blocks of 512 plus 384, so the last block holds 384 samples.
        const int n = std::min (512, audio.getNumSamples() - start);
        // The view aliases audio's channel memory, so processBlock writes its output into audio in
        // place.
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, start, n);
        plugin->processBlock (view, midi);
    }
    plugin->releaseResources();
    // identical compares exactly, so default settings must leave every sample bit-for-bit
    // unchanged.
    EXPECT_TRUE (testsig::identical (audio, input));
}

TEST_P (HostedFormat, RestoresASavedStateAfterChanges)
{
    juce::MemoryBlock state;
    std::vector<float> expected;
    {
        auto plugin = hosted::load (GetParam());
        ASSERT_NE (plugin, nullptr);
        // Values are normalised; 4/6 on a type parameter selects item 4, as the final test checks
        // for b3_type.
        const std::pair<const char*, float> changes[] = { { "b0_on", 1.0f },   { "b0_freq", 0.3f },
                                                          { "b0_gain", 0.8f }, { "b4_type", 4.0f / 6.0f },
                                                          { "grit", 0.25f },   { "out", 0.1f } };
        for (auto [id, value] : changes)
            hosted::findParameter (*plugin, GetParam(), id)->setValueNotifyingHost (value);
        // The plug-in is settled before reading values, so the LV2 instance has reported its
        // changes to the host.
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
    // grit is checked by identifier too, so an offset in the parameter order cannot hide a lost
    // value.
    EXPECT_NEAR (hosted::findParameter (*restored, GetParam(), "grit")->getValue(), 0.25f, 1.0e-4f);
}

namespace
{
// The plug-in's own state inside what a host saves: VST3 hosts keep it as the component state in
// JUCE's XML, LV2 hosts as a base64 string in the saved preset.
juce::MemoryBlock pluginBytes (Format format, const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock raw;
    if (format == Format::vst3)
    {
        // In the VST3 branch, the plug-in's bytes are the base64 text of the IComponent element;
        // missing XML or a missing element gives an empty block.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        if (xml != nullptr)
            if (auto* component = xml->getChildByName ("IComponent"))
                raw.fromBase64Encoding (component->getAllSubText().trim());
        return raw;
    }
    const auto text = hostState.toString();
    // The LV2 state text holds the bytes as a quoted base64 string after this key, up to the next
    // double quote.
    const auto key = juce::String (TZ_LV2_URI) + ":StateString> \"";
    const auto start = text.indexOf (key);
    if (start >= 0)
        raw.fromBase64Encoding (text.substring (start + key.length()).upToFirstOccurrenceOf ("\"", false, false));
    return raw;
}

// A host state for the given instance carrying other plug-in bytes in place of its own.
juce::MemoryBlock hostStateWith (Format format, juce::AudioPluginInstance& instance, const juce::MemoryBlock& raw)
{
    // Starting from the target's own state keeps the format's wrapper data intact; only the
    // plug-in's bytes are replaced.
    juce::MemoryBlock own;
    instance.getStateInformation (own);
    juce::MemoryBlock result;
    if (format == Format::vst3)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (own.getData(), (int) own.getSize());
        if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
            return result;
        auto* component = xml->getChildByName ("IComponent");
        component->deleteAllTextElements();
        component->addTextElement (raw.toBase64Encoding());
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }
    const auto text = own.toString();
    const auto key = juce::String (TZ_LV2_URI) + ":StateString> \"";
    const auto start = text.indexOf (key) + key.length();
    const auto end = text.indexOfChar (start, '"');
    // Splices the new base64 text between the key's closing quote-opening and the next double
    // quote.
    const auto replaced = text.substring (0, start) + raw.toBase64Encoding() + text.substring (end);
    // Only the UTF-8 bytes are appended, without a terminating zero.
    result.append (replaced.toRawUTF8(), replaced.getNumBytesAsUTF8());
    return result;
}
} // namespace

// A state saved by one format restores in the other: both carry the same plug-in bytes.
TEST (HostedFormats, StateMovesBetweenVst3AndLv2)
{
    for (auto [from, to] : { std::pair{ Format::vst3, Format::lv2 }, std::pair{ Format::lv2, Format::vst3 } })
    {
        SCOPED_TRACE (std::string (hosted::formatName (from)) + " to " + hosted::formatName (to));
        auto source = hosted::load (from);
        ASSERT_NE (source, nullptr);
        const std::pair<const char*, float> changes[] = { { "b3_on", 1.0f },          { "b3_gain", 0.8f },
                                                          { "b3_type", 4.0f / 6.0f }, { "b6_ms", 1.0f },
                                                          { "grit", 0.3f },           { "out", 0.25f } };
        for (auto [id, value] : changes)
            hosted::findParameter (*source, from, id)->setValueNotifyingHost (value);
        hosted::settle (*source);
        juce::MemoryBlock saved;
        source->getStateInformation (saved);
        const auto raw = pluginBytes (from, saved);
        ASSERT_TRUE (TorvexZunProcessor::isLoadableState (raw.getData(), (int) raw.getSize()));

        // What the bytes hold, read by the processor itself.
        TorvexZunProcessor expected;
        // A processor built in-process reads the extracted bytes directly and so gives the values
        // the target should end up holding.
        expected.setStateInformation (raw.getData(), (int) raw.getSize());

        auto target = hosted::load (to);
        ASSERT_NE (target, nullptr);
        const auto state = hostStateWith (to, *target, raw);
        ASSERT_GT (state.getSize(), 0u);
        target->setStateInformation (state.getData(), (int) state.getSize());
        hosted::settle (*target);

        juce::MemoryBlock after;
        target->getStateInformation (after);
        // The bytes are read back from the target's own saved state, so the comparison covers what
        // the target actually holds after loading and settling.
        const auto restored = pluginBytes (to, after);
        TorvexZunProcessor actual;
        actual.setStateInformation (restored.getData(), (int) restored.getSize());
        for (auto* param : expected.getParameters())
        {
            auto* r = dynamic_cast<juce::RangedAudioParameter*> (param);
            EXPECT_NEAR (testsig::raw (actual, r->getParameterID()), testsig::raw (expected, r->getParameterID()),
                         1.0e-4f)
                << r->getParameterID();
        }
        // The normalised 4/6 set on the source arrives at the target as the value 4.
        EXPECT_EQ (testsig::raw (actual, "b3_type"), 4.0f);
    }
}
