// Band parameters are reached through the handles the processor builds once; no identifier is built
// (and so none looked up) while the graph paints, the editor's timer ticks or the audio runs.
// params::bandId is the only place that builds a band parameter's identifier, and it
// counts its calls.
#include "EditorFixture.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

namespace
{
// Every band on, of every type, half of them dynamic, some on mid or side.
void busySettings (TorvexZunProcessor& p)
{
    for (int b = 0; b < TorvexZunProcessor::numBands; ++b)
    {
        const auto& band = p.band (b);
        band.set (params::BandParam::on, 1.0f);
        band.set (params::BandParam::type, (float) (b % params::numBandTypes));
        band.set (params::BandParam::freq, 40.0f * (float) (b + 1) * (float) (b + 1));
        band.set (params::BandParam::gain, b % 2 == 0 ? 4.0f : -5.0f);
        band.set (params::BandParam::q, 1.3f);
        band.set (params::BandParam::dyn, b % 2 == 0 ? -6.0f : 0.0f);
        band.set (params::BandParam::ms, (float) (b % 3));
    }
}
} // namespace

TEST (BandIds, BuiltOnlyByBandIdAndCounted)
{
    const int before = params::bandIdsBuilt();
    EXPECT_EQ (params::bandId (3, params::BandParam::dyn), "b3_dyn");
    EXPECT_EQ (params::bandId (7, params::BandParam::ms), "b7_ms");
    EXPECT_EQ (params::bandIdsBuilt() - before, 2);

    int band = -1;
    params::BandParam which{};
    ASSERT_TRUE (params::parseBandId ("b5_freq", band, which));
    EXPECT_EQ (band, 5);
    EXPECT_EQ (which, params::BandParam::freq);
    for (const char* id : { "b8_on", "b1_", "b1_onn", "c1_on", "b_on", "grit", "", "b12_q", "B1_on" })
        EXPECT_FALSE (params::parseBandId (id, band, which)) << id;
}

TEST (BandIds, HandlesHoldEachBandsParameters)
{
    TorvexZunProcessor p;
    for (int b = 0; b < TorvexZunProcessor::numBands; ++b)
        for (int k = 0; k < params::numBandParams; ++k)
        {
            const auto which = (params::BandParam) k;
            const auto id = params::bandId (b, which);
            EXPECT_EQ (&p.band (b).parameter (which), p.parameters().getParameter (id)) << id;
            EXPECT_EQ (p.band (b).values[(size_t) k], p.parameters().getRawParameterValue (id)) << id;
            EXPECT_EQ (p.findParameter (id), p.parameters().getParameter (id)) << id;
        }
    EXPECT_EQ (p.findParameter ("grit"), p.parameters().getParameter ("grit"));
    EXPECT_EQ (p.findParameter ("b9_on"), nullptr);

    // Ranges come from the parameters themselves.
    EXPECT_EQ (p.band (0).range (params::BandParam::gain).start, -24.0f);
    EXPECT_EQ (p.band (0).range (params::BandParam::q).end, 40.0f);
}

TEST (BandIds, ListsOfValuesAreWrittenInOrderThroughTheHandles)
{
    TorvexZunProcessor p;
    p.setParameterValues (
        { { "b2_gain", 3.0f }, { "grit", 12.0f }, { "b2_gain", -6.5f }, { "nothing", 1.0f }, { "b4_type", 4.0f } });
    EXPECT_EQ (p.band (2).gain(), -6.5f);
    EXPECT_EQ (p.band (4).type(), params::BandType::Vowel);
    EXPECT_EQ (testsig::raw (p, "grit"), 12.0f);
    p.resetParametersToDefaults();
    EXPECT_EQ (p.band (2).gain(), 0.0f);
    EXPECT_EQ (p.band (4).type(), params::BandType::Bell);
    EXPECT_EQ (testsig::raw (p, "grit"), 0.0f);
}

TEST (BandIds, NoneDuringAudio)
{
    TorvexZunProcessor p;
    busySettings (p);
    p.prepareToPlay (48000.0, 256);
    auto audio = testsig::noise (2, 48000, 3);
    const int before = params::bandIdsBuilt();
    testsig::render (p, audio, 256);
    EXPECT_EQ (params::bandIdsBuilt() - before, 0);
}

using BandIdsInTheEditor = OpenEditorFixture;

TEST_F (BandIdsInTheEditor, NoneDuringGraphPaintsAndTimerTicks)
{
    busySettings (*processor);
    processor->prepareToPlay (48000.0, 256);
    auto audio = testsig::noise (2, 4800, 5);
    testsig::render (*processor, audio, 256);
    editor->setSize (1180, 690);

    auto ui = this->ui();
    juce::Image image (juce::Image::ARGB, 1180, 690, true);
    const int before = params::bandIdsBuilt();
    for (int selected = 0; selected < TorvexZunProcessor::numBands; ++selected)
    {
        GraphTestAccess{ ui.graph }.hover (selected);
        {
            juce::Graphics g (image);
            ui.graph.paint (g);
            editor->paint (g);
        }
        editor->timerCallback();
    }
    // Changing the selection re-attaches the knobs, which is not a paint or a tick.
    const int afterPaints = params::bandIdsBuilt();
    EXPECT_EQ (afterPaints - before, 0);

    editor->selectBand (5);
    for (int tick = 0; tick < 10; ++tick)
    {
        editor->timerCallback();
        juce::Graphics g (image);
        ui.graph.paint (g);
    }
    EXPECT_EQ (params::bandIdsBuilt() - afterPaints, 0);
}
