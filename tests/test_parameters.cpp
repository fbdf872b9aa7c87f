/*
 * Checks the processor's parameter set against what a host sees: identifiers, host order and
 * names, ranges with their steps and skews, fresh defaults, value-to-text and text-to-value
 * conversion, and that switch parameters keep only 0 or 1 through state save and restore. The
 * helpers in the anonymous namespace look a parameter up by identifier and convert between real
 * units and the normalised 0..1 value, the same round trip a host display or text box takes. Each
 * test builds its own processor, so no state is shared between tests.
 */
#include "TestSignals.h"
#include "plugin/TorvexZunProcessor.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Throws std::runtime_error when the identifier is unknown, so a mistyped id fails the test with
// its name instead of dereferencing null.
juce::RangedAudioParameter& param (TorvexZunProcessor& p, const juce::String& id)
{
    auto* r = p.parameters().getParameter (id);
    if (r == nullptr)
        throw std::runtime_error (("no parameter " + id).toStdString());
    return *r;
}

// Converts the real-unit value to normalised first and then asks the parameter for its text (at
// most 1024 characters), so the text reflects the range's conversion as well as the formatter.
juce::String textFor (TorvexZunProcessor& p, const juce::String& id, float value)
{
    auto& r = param (p, id);
    return r.getText (r.convertTo0to1 (value), 1024);
}

// getValueForText yields a normalised value; convertFrom0to1 maps it back to real units, and in
// JUCE's RangedAudioParameter that also clamps to the range and snaps to its interval.
float valueFor (TorvexZunProcessor& p, const juce::String& id, const juce::String& text)
{
    auto& r = param (p, id);
    return r.convertFrom0to1 (r.getValueForText (text));
}
} // namespace

TEST (Parameters, IdentifiersFollowTheBandPattern)
{
    // Bands are numbered from 0 in identifiers, so the eighth band is "b7_…".
    EXPECT_EQ (params::bandId (0, params::BandParam::on), "b0_on");
    EXPECT_EQ (params::bandId (3, params::BandParam::freq), "b3_freq");
    EXPECT_EQ (params::bandId (7, params::BandParam::dyn), "b7_dyn");
}

TEST (Parameters, SixtyOneInHostOrderWithTheirNames)
{
    TorvexZunProcessor p;
    const auto& params = p.getParameters();
    // 8 bands of 7 parameters give 56, the four globals bring it to 60, and Auto Gain makes 61.
    ASSERT_EQ (params.size(), 61); // the first 60, then Auto Gain appended

    // The two arrays are paired by index and follow the order in which each band's parameters are
    // registered.
    const char* names[] = { "on", "type", "freq", "gain", "q", "dyn", "ms" };
    const char* display[] = { " On", " Type", " Freq", " Gain", " Q", " Dynamics", " Mode" };
    int index = 0;
    // index runs on across bands, so band b, parameter k sits at 7*b + k; for example b3_freq is
    // at 23.
    for (int b = 0; b < 8; ++b)
        for (int k = 0; k < 7; ++k, ++index)
        {
            auto* r = dynamic_cast<juce::RangedAudioParameter*> (params[index]);
            ASSERT_NE (r, nullptr);
            EXPECT_EQ (r->getParameterID(), "b" + juce::String (b) + "_" + names[k]);
            // Display names count bands from 1 ("Band 1 Freq" for b0_freq), unlike the
            // identifiers.
            EXPECT_EQ (r->getName (100), "Band " + juce::String (b + 1) + display[k]);
            EXPECT_EQ (r->getLabel(), "");
            EXPECT_EQ (r->getVersionHint(), 1);
        }

    // The globals take indices 56 to 60 in this order, after every band parameter.
    const char* globals[][2] = {
        { "grit", "Grit" }, { "mix", "Mix" }, { "out", "Output" }, { "power", "Power" }, { "autogain", "Auto Gain" }
    };
    for (auto& g : globals)
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*> (params[index++]);
        ASSERT_NE (r, nullptr);
        EXPECT_EQ (r->getParameterID(), g[0]);
        EXPECT_EQ (r->getName (100), g[1]);
    }
}

TEST (Parameters, RangesStepsAndSkews)
{
    TorvexZunProcessor p;
    struct Row
    {
        const char* id;
        float lo, hi, step, skew;
    };
    // Skews are compared with EXPECT_EQ, so they must match the processor's float values bit for
    // bit; band 2 stands for every band here, while the midpoint checks below use band 0.
    const Row rows[] = {
        { "b2_freq", 20.0f, 20000.0f, 0.01f, 0.19885139f },
        { "b2_gain", -24.0f, 24.0f, 0.01f, 1.0f },
        { "b2_q", 0.05f, 40.0f, 0.001f, 0.20524272f },
        { "b2_dyn", -24.0f, 24.0f, 0.01f, 1.0f },
        { "grit", 0.0f, 100.0f, 0.1f, 1.0f },
        { "mix", 0.0f, 100.0f, 0.1f, 1.0f },
        { "out", -24.0f, 24.0f, 0.01f, 1.0f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        const auto& range = param (p, row.id).getNormalisableRange();
        EXPECT_EQ (range.start, row.lo);
        EXPECT_EQ (range.end, row.hi);
        EXPECT_EQ (range.interval, row.step);
        EXPECT_EQ (range.skew, row.skew);
    }

    // The skews put 632 Hz and Q 1.414 at mid-travel.
    EXPECT_NEAR (param (p, "b0_freq").convertFrom0to1 (0.5f), 632.0f, 0.05f);
    EXPECT_NEAR (param (p, "b0_q").convertFrom0to1 (0.5f), 1.414f, 0.001f);

    // ASSERT stops the test before the cast result is dereferenced if the type is not a choice
    // parameter.
    auto* type = dynamic_cast<juce::AudioParameterChoice*> (&param (p, "b5_type"));
    ASSERT_NE (type, nullptr);
    // The position of each entry is the stored index: Vowel is 4, which the value-text and preset
    // tests rely on.
    EXPECT_EQ (type->choices,
               (juce::StringArray{ "High Pass", "Low Shelf", "Bell", "Notch", "Vowel", "High Shelf", "Low Pass" }));
    auto* mode = dynamic_cast<juce::AudioParameterChoice*> (&param (p, "b5_ms"));
    ASSERT_NE (mode, nullptr);
    EXPECT_EQ (mode->choices, (juce::StringArray{ "Stereo", "Mid", "Side" }));
}

TEST (Parameters, FreshInstanceDefaults)
{
    TorvexZunProcessor p;
    // Indices into the type list: band 0 High Pass, band 1 Low Shelf, bands 2 to 5 Bell, band 6
    // High Shelf, band 7 Low Pass.
    const int types[] = { 0, 1, 2, 2, 2, 2, 5, 6 };
    const float freqs[] = { 30, 80, 200, 500, 1200, 3000, 8000, 16000 };
    // getRawParameterValue returns the real-unit value, not the normalised one, so defaults
    // compare in Hz, dB and percent.
    auto raw = [&] (const juce::String& id) { return p.parameters().getRawParameterValue (id)->load(); };

    for (int b = 0; b < 8; ++b)
    {
        SCOPED_TRACE (b);
        EXPECT_EQ (raw (params::bandId (b, params::BandParam::on)), 0.0f);
        EXPECT_EQ (raw (params::bandId (b, params::BandParam::type)), (float) types[b]);
        EXPECT_FLOAT_EQ (raw (params::bandId (b, params::BandParam::freq)), freqs[b]);
        EXPECT_EQ (raw (params::bandId (b, params::BandParam::gain)), 0.0f);
        EXPECT_FLOAT_EQ (raw (params::bandId (b, params::BandParam::q)), 0.707f);
        EXPECT_EQ (raw (params::bandId (b, params::BandParam::dyn)), 0.0f);
        EXPECT_EQ (raw (params::bandId (b, params::BandParam::ms)), 0.0f);
    }
    EXPECT_EQ (raw ("grit"), 0.0f);
    EXPECT_EQ (raw ("mix"), 100.0f);
    EXPECT_EQ (raw ("out"), 0.0f);
    EXPECT_EQ (raw ("power"), 1.0f);
}

TEST (Parameters, ValueTexts)
{
    TorvexZunProcessor p;
    struct Row
    {
        const char* id;
        float value;
        const char* text;
    };
    // Decibels take one decimal and a sign only when the rounded value is not zero: 0.04 and -0.04
    // give "0.0 dB", 0.07 gives "+0.1 dB". Q takes two decimals, percentages round to whole
    // numbers (12.5 gives "13 %"), and frequencies use one decimal below 100 Hz, none up to 1 kHz,
    // two below 10 kHz and one above.
    const Row rows[] = {
        { "b1_gain", 0.04f, "0.0 dB" },    { "b1_gain", -0.04f, "0.0 dB" },     { "b1_gain", 3.5f, "+3.5 dB" },
        { "b1_gain", -12.0f, "-12.0 dB" }, { "b1_gain", 0.07f, "+0.1 dB" },     { "b1_dyn", 0.06f, "+0.1 dB" },
        { "out", -24.0f, "-24.0 dB" },     { "out", 0.0f, "0.0 dB" },           { "b1_q", 0.707f, "0.71" },
        { "b1_q", 40.0f, "40.00" },        { "grit", 100.0f, "100 %" },         { "mix", 50.0f, "50 %" },
        { "grit", 12.5f, "13 %" },         { "b1_freq", 12500.0f, "12.5 kHz" }, { "b1_freq", 2500.0f, "2.50 kHz" },
        { "b1_freq", 249.6f, "250 Hz" },   { "b1_freq", 47.5f, "47.5 Hz" },     { "b1_freq", 20.0f, "20.0 Hz" },
        { "b1_type", 4.0f, "Vowel" },      { "b1_ms", 2.0f, "Side" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (textFor (p, row.id, row.value), row.text) << row.id << " " << row.value;
}

TEST (Parameters, DecibelTextSignEdge)
{
    // 0.05 is where the rounded value becomes 0.1 and the sign appears; 0.0499 still rounds to
    // zero and is shown unsigned.
    EXPECT_EQ (eqmath::decibelText (0.05f), "+0.1 dB");
    EXPECT_EQ (eqmath::decibelText (0.0499f), "0.0 dB");
    EXPECT_EQ (eqmath::decibelText (-0.05f), "-0.1 dB");
}

TEST (Parameters, FrequencyTextEdges)
{
    // The format is chosen from the value before rounding: 99.96 is below 100, so it keeps one
    // decimal and shows "100.0 Hz"; 9999 is below 10 kHz, so it keeps two and shows "10.00 kHz".
    // 100.5 rounds half up to "101 Hz".
    const std::pair<double, const char*> rows[] = {
        { 99.96, "100.0 Hz" },   { 1000.0, "1.00 kHz" }, { 9999.0, "10.00 kHz" },
        { 10000.0, "10.0 kHz" }, { 100.0, "100 Hz" },    { 100.5, "101 Hz" },
    };
    for (const auto& [hz, text] : rows)
        EXPECT_EQ (eqmath::freqToText (hz), text) << hz;
}

TEST (Parameters, TextEntry)
{
    TorvexZunProcessor p;
    struct Row
    {
        const char* id;
        const char* text;
        float value;
    };
    // A k or K multiplies by 1000 and surrounding spaces are ignored; "1k2" reads as 12000, not
    // 1200. Text that does not parse ("abc") lands on the range start of 20 Hz, and "99" dB is
    // clamped to the 24 dB top.
    const Row rows[] = {
        { "b2_freq", "2.5k", 2500.0f }, { "b2_freq", "2.5 kHz", 2500.0f }, { "b2_freq", "2500 Hz", 2500.0f },
        { "b2_freq", "1k2", 12000.0f }, { "b2_freq", "3k", 3000.0f },      { "b2_freq", "  3K ", 3000.0f },
        { "b2_freq", "abc", 20.0f },    { "b2_gain", "-6 dB", -6.0f },     { "b2_gain", "99", 24.0f },
        { "b2_q", "2.5", 2.5f },        { "mix", "40 %", 40.0f },          { "out", "-3.25dB", -3.25f },
    };
    // The 0.006 tolerance leaves room for snapping to the 0.01 step.
    for (const auto& row : rows)
        EXPECT_NEAR (valueFor (p, row.id, row.text), row.value, 0.006f) << row.id << " '" << row.text << "'";
}

// The switches (each band's On, and Power) store and report only 0 or 1, so a state restored equals
// the one saved, as a host's randomised state test checks it.
TEST (Parameters, SwitchesAreSwitches)
{
    TorvexZunProcessor p;
    for (const auto* id : { "b0_on", "b3_on", "b7_on", "power" })
    {
        SCOPED_TRACE (id);
        auto* param = p.parameters().getParameter (id);
        ASSERT_NE (param, nullptr);
        // Values on both sides of 0.5; exactly 0.5 must read as on.
        for (const float v : { 0.38f, 0.0f, 0.49f, 0.5f, 0.62f, 1.0f, 0.01f })
        {
            param->setValueNotifyingHost (v);
            EXPECT_EQ (param->getValue(), v >= 0.5f ? 1.0f : 0.0f) << v;
            // For a switch the real-unit value equals the normalised one, so both reads expect the
            // same 0 or 1.
            EXPECT_EQ (testsig::raw (p, id), v >= 0.5f ? 1.0f : 0.0f) << v;
        }
    }

    // A host's randomised state test, one parameter at a time: the value before, an in-between value
    // set, the state restored, the value before again.
    for (auto* param : p.getParameters())
        param->setValueNotifyingHost (0.0f);
    // Every parameter is at normalised 0 when this state is saved, so restoring it must bring each
    // one back there.
    juce::MemoryBlock zeros;
    p.getStateInformation (zeros);
    // 0.38 lies between the switch positions, the value a host's state test would set; after the
    // restore each parameter must read exactly what it read before.
    for (auto* param : p.getParameters())
    {
        const auto before = param->getValue();
        param->setValueNotifyingHost (0.38f);
        p.setStateInformation (zeros.getData(), (int) zeros.getSize());
        EXPECT_EQ (param->getValue(), before) << param->getName (64);
    }

    // Randomised values for every parameter, saved, scrambled, restored: every value as it was.
    juce::Random random (4242);
    // The fixed seed makes the 20 random rounds repeat from run to run, so a failing round can be
    // reproduced.
    for (int round = 0; round < 20; ++round)
    {
        for (auto* param : p.getParameters())
            param->setValueNotifyingHost (random.nextFloat());
        std::vector<float> saved;
        for (auto* param : p.getParameters())
            saved.push_back (param->getValue());
        juce::MemoryBlock state;
        p.getStateInformation (state);

        // Scrambling before the restore makes sure the restored values come from the state and not
        // from what was already set.
        for (auto* param : p.getParameters())
            param->setValueNotifyingHost (random.nextFloat());
        p.setStateInformation (state.getData(), (int) state.getSize());

        // A fresh instance checks that restoring also works from defaults; index i matches across
        // both processors because they list parameters in the same order.
        TorvexZunProcessor fresh;
        fresh.setStateInformation (state.getData(), (int) state.getSize());
        for (int i = 0; i < p.getParameters().size(); ++i)
        {
            auto* param = dynamic_cast<juce::RangedAudioParameter*> (p.getParameters()[i]);
            if (dynamic_cast<juce::AudioParameterFloat*> (param) != nullptr)
                continue; // continuous values are snapped to their steps on the way into a state
            // Choice and switch values must come back exactly equal to the normalised values read
            // before saving.
            EXPECT_EQ (param->getValue(), saved[(size_t) i]) << param->paramID << " round " << round;
            EXPECT_EQ (fresh.getParameters()[i]->getValue(), saved[(size_t) i]) << param->paramID;
        }
    }
}
