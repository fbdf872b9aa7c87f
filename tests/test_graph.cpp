/*
 * Tests the EQ graph: its pure frequency and level mappings, note names, and, through a fixture,
 * how the graph reads band parameters, reacts to the mouse and paints. The Graph fixture routes
 * the graph's selection and edit callbacks into a vector and a counter, and it logs the
 * processor's gesture begins and ends. Each test sets band parameters through the host-normalised
 * setter, sends synthetic mouse events straight to the graph's handlers, and then checks parameter
 * values, callbacks, gesture pairs or pixels of an offscreen render. GraphTestAccess sets hover,
 * drag and pointer state directly where no real mouse path is needed.
 */
#include "GestureLog.h"
#include "GraphFixture.h"
#include "Pixels.h"
#include "ProcessorTestAccess.h"
#include "TestAccess.h"
#include "TestSignals.h"
#include "gui/EQGraph.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// The separator the readout places between frequency and note name, built from UTF-8 bytes so
// comparisons do not depend on the source file's encoding.
const juce::String dot = juce::String (juce::CharPointer_UTF8 ("\xc2\xb7"));

struct Graph : testsig::GraphFixture
{
    // Entries are pairs of a parameter index and 1 for a gesture begin or -1 for its end, in the
    // order they happen.
    GestureLog gestures;
    std::vector<int> selections;
    int edits = 0;

    void SetUp() override
    {
        // Handle positions and hit tests scale with the component size, so the size has to be set
        // before any test looks at them.
        graph->setSize (width, height);
        graph->onBandSelected = [this] (int b) { selections.push_back (b); };
        graph->onBandEdited = [this] { ++edits; };
        processor->addListener (&gestures);
    }

    void TearDown() override
    {
        // The graph is destroyed while the log is still attached, so gestures that a destroyed
        // mid-drag graph ends are still recorded.
        graph.reset();
        processor->removeListener (&gestures);
    }

    juce::RangedAudioParameter& parameter (int band, const char* name)
    {
        return *processor->parameters().getParameter (testsig::bandId (band, name));
    }

    void set (int band, const char* name, float value)
    {
        auto& p = parameter (band, name);
        // Goes through the normalised value and notifies the host, the same path host automation
        // takes, so the graph sees the change as it would in use.
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    float get (int band, const char* name) const
    {
        // Reads the raw value in real units, such as Hz or dB, not the 0 to 1 form.
        return processor->parameters().getRawParameterValue (testsig::bandId (band, name))->load();
    }

    // Used to build the gesture pairs that the log is compared with.
    int indexOf (int band, const char* name) { return parameter (band, name).getParameterIndex(); }

    // A band with its settings; the others stay as they are.
    void band (int b, bool on, params::BandType type, float freq, float gain = 0.0f, float q = 0.707f, float dyn = 0.0f)
    {
        set (b, "on", on ? 1.0f : 0.0f);
        set (b, "type", (float) type);
        set (b, "freq", freq);
        set (b, "gain", gain);
        set (b, "q", q);
        set (b, "dyn", dyn);
    }

    juce::MouseEvent mouse (juce::Point<float> pos, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                            int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        // The graph is both the event and the originating component, so positions are graph
        // coordinates; clicks is 2 for the double-click tests.
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 1.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, graph.get(), graph.get(), now, pos, now, clicks, false);
    }

    GraphTestAccess access() const { return { *graph }; }

    juce::Image render()
    {
        juce::Image image (juce::Image::RGB, width, height, true);
        juce::Graphics g (image);
        // refresh runs first so the painted curve and handles reflect the parameters set just
        // before.
        graph->refresh();
        graph->paintEntireComponent (g, true);
        return image;
    }
};
} // namespace

TEST (GraphScale, Mappings)
{
    // At width 900 the three decades from 20 Hz to 20 kHz take 300 px each, so 200 Hz lands at 300
    // and 2 kHz at 600. Values beyond either end clamp to the edges.
    EXPECT_NEAR (graphscale::freqToX (200.0, 900.0f), 300.0f, 1.0e-3f);
    EXPECT_NEAR (graphscale::freqToX (2000.0, 900.0f), 600.0f, 1.0e-3f);
    EXPECT_NEAR (graphscale::freqToX (20.0, 900.0f), 0.0f, 1.0e-4f);
    EXPECT_NEAR (graphscale::freqToX (5.0, 900.0f), 0.0f, 1.0e-4f);
    EXPECT_NEAR (graphscale::freqToX (40000.0, 900.0f), 900.0f, 1.0e-3f);
    // The middle of the width is the geometric centre, 20 * sqrt(1000) ≈ 632.5 Hz.
    EXPECT_NEAR (graphscale::xToFreq (450.0f, 900.0f), 20.0 * std::sqrt (1000.0), 1.0e-6);
    EXPECT_NEAR (graphscale::xToFreq (-5.0f, 900.0f), 20.0, 1.0e-9);
    EXPECT_NEAR (graphscale::xToFreq (905.0f, 900.0f), 20000.0, 1.0e-6);

    // The level axis runs from +27 dB at the top to -27 dB at the bottom, with 0 dB at half the
    // height; the analyser axis runs from +12 to -78.
    EXPECT_NEAR (graphscale::dbToY (27.0, 540.0f), 0.0f, 1.0e-4f);
    EXPECT_NEAR (graphscale::dbToY (0.0, 540.0f), 270.0f, 1.0e-4f);
    EXPECT_NEAR (graphscale::dbToY (-27.0, 540.0f), 540.0f, 1.0e-4f);
    EXPECT_NEAR (graphscale::yToDb (0.0f, 540.0f), 27.0, 1.0e-9);
    EXPECT_NEAR (graphscale::yToDb (graphscale::dbToY (-9.5, 540.0f), 540.0f), -9.5, 1.0e-4);
    EXPECT_NEAR (graphscale::analyserDbToY (12.0f, 450.0f), 0.0f, 1.0e-4f);
    EXPECT_NEAR (graphscale::analyserDbToY (-78.0f, 450.0f), 450.0f, 1.0e-4f);
}

TEST (GraphText, NoteNames)
{
    const struct
    {
        double hz;
        const char* name;
    } cases[] = { { 261.6255653, "C3" }, { 440.0, "A3" }, { 20.0, "D#-1" }, { 20000.0, "D#9" }, { 632.5, "D#4" },
                  { 8.0, "C-2" },        { 7.9, "" },     { 20600.0, "" },  { 0.0, "" } };
    // With 440 Hz named A3, 261.6 Hz is C3. Names run from 8 Hz up to somewhere between 20 kHz and
    // 20.6 kHz, and outside that range the name is empty, as it is for 0.
    for (const auto& c : cases)
        EXPECT_EQ (eqmath::noteNameForFreq (c.hz), juce::String (c.name)) << c.hz;
}

TEST_F (Graph, StartsWithItsInitialState)
{
    EXPECT_EQ (graph->selectedBand(), 2);
    EXPECT_EQ (graph->hoveredBand(), -1);
    EXPECT_EQ (graph->draggedBand(), -1);
    EXPECT_EQ (access().dragStartQ(), 0.707);
    EXPECT_TRUE (graph->showsPre());
    EXPECT_TRUE (graph->showsPost());
    EXPECT_FALSE (graph->isMouseInside());
    EXPECT_TRUE (graph->isOpaque());
    EXPECT_FALSE (graph->getWantsKeyboardFocus());
    EXPECT_TRUE (graph->readoutText().isEmpty());
}

TEST_F (Graph, HandlePositionByType)
{
    using T = params::BandType;
    const float w = width, h = height;
    const struct
    {
        T type;
        float gain;
        float expectedY;
    } cases[] = { { T::HighPass, 12.0f, h / 2.0f },
                  { T::LowShelf, -12.0f, graphscale::dbToY (-12.0, h) },
                  { T::Bell, 6.0f, h * 21.0f / 54.0f },
                  { T::Notch, 12.0f, h / 2.0f },
                  { T::Vowel, 9.0f, graphscale::dbToY (9.0, h) },
                  { T::HighShelf, 24.0f, graphscale::dbToY (24.0, h) },
                  { T::LowPass, -6.0f, h / 2.0f } };
    for (const auto& c : cases)
    {
        band (4, false, c.type, 1000.0f, c.gain);
        const auto pos = graph->handlePos (4);
        // For 1 kHz, log10(1000 / 20) / 3 = 1.699 / 3 ≈ 0.5663 of the width, whatever the type.
        EXPECT_NEAR (pos.x, w * 0.5663233347786729f, 0.05f) << (int) c.type;
        // Types that carry gain sit at their gain's height, for example Bell +6 dB at (27 - 6) /
        // 54 of the height. High Pass, Notch and Low Pass stay on the 0 dB line whatever their
        // gain.
        EXPECT_NEAR (pos.y, c.expectedY, 0.01f) << (int) c.type;
    }
    band (0, false, T::HighPass, 200.0f);
    EXPECT_NEAR (graph->handlePos (0).x, w / 3.0f, 0.01f);
}

TEST_F (Graph, DynamicOnlyForGainBearingTypesAboveTheThreshold)
{
    using T = params::BandType;
    const struct
    {
        T type;
        float dyn;
        bool dynamic;
    } cases[] = { { T::Bell, 0.0f, false },      { T::Bell, 0.05f, false },  { T::Bell, 0.06f, true },
                  { T::Bell, -6.0f, true },      { T::Vowel, 3.0f, true },   { T::LowShelf, -0.06f, true },
                  { T::HighPass, -6.0f, false }, { T::Notch, 12.0f, false }, { T::LowPass, 3.0f, false } };
    for (const auto& c : cases)
    {
        band (5, false, c.type, 1000.0f, 0.0f, 1.0f, c.dyn);
        // A band counts as dynamic only when the magnitude of dyn exceeds 0.05, on either side of
        // zero, and only for Bell, Vowel and shelf types.
        EXPECT_EQ (graph->bandIsDynamic (5), c.dynamic) << (int) c.type << " " << c.dyn;
    }
}

TEST_F (Graph, ReadoutTexts)
{
    using T = params::BandType;
    band (1, true, T::Bell, 440.0f, 3.0f, 0.707f);
    band (2, true, T::Vowel, 2000.0f, 6.0f);
    band (3, true, T::HighPass, 1000.0f, 10.0f);
    band (4, true, T::Bell, 1000.0f, -3.0f, 1.0f, -6.0f);
    band (5, true, T::LowShelf, 12500.0f, -4.26f, 2.5f);

    const struct
    {
        int band;
        juce::String text;
    } cases[] = { { 1, "440 Hz " + dot + " A3   +3.0 dB   Q 0.71" },
                  { 2, "VOWEL O   AMOUNT 6.0 dB" },
                  { 3, "1.00 kHz " + dot + " B4   Q 0.71" },
                  { 4, "1.00 kHz " + dot + " B4   -3.0 dB   Q 1.00   DYN -6.0" },
                  { 5, "12.5 kHz " + dot + " G8   -4.3 dB   Q 2.50" } };
    for (const auto& c : cases)
    {
        // Frequency shows in whole Hz below 1 kHz and in kHz from 1 kHz. Gain shows with sign and
        // one decimal (-4.26 gives -4.3) and Q with two (0.707 gives 0.71). Vowel shows the vowel
        // and amount instead, High Pass leaves out its gain, and DYN appears only on a dynamic
        // band.
        access().hover (c.band);
        EXPECT_EQ (graph->readoutText(), c.text) << c.band;
    }

    // A drag wins over the hover.
    access().drag (2);
    access().hover (1);
    EXPECT_EQ (graph->readoutText(), "VOWEL O   AMOUNT 6.0 dB");
    access().drag (-1);

    // Over empty space: the frequency under the pointer.
    access().hover (-1);
    access().inside (true);
    access().pointerAt ({ width / 2.0f, 100.0f });
    // Half the width is the 632.5 Hz centre, shown as 632 Hz.
    EXPECT_EQ (graph->readoutText(), "632 Hz " + dot + " D#4");
    access().pointerAt ({ (float) width, 100.0f });
    EXPECT_EQ (graph->readoutText(), "20.0 kHz " + dot + " D#9");

    // Once the pointer is outside, the readout is empty even though a position is still stored.
    access().inside (false);
    EXPECT_TRUE (graph->readoutText().isEmpty());
}

TEST_F (Graph, SelectedOnBandHandleIsDrawnInItsColour)
{
    band (2, true, params::BandType::Bell, 1000.0f, 6.0f, 1.0f);
    band (5, false, params::BandType::Bell, 100.0f, -12.0f);
    graph->selectBand (2);
    const auto image = render();

    // Bell at 1 kHz, +6 dB: on the 1 kHz bold line at y = h * 21 / 54.
    const auto pos = graph->handlePos (2);
    EXPECT_NEAR (pos.x, width * 0.5663233347786729f, 0.05f);
    EXPECT_NEAR (pos.y, height * 21.0f / 54.0f, 0.01f);
    const auto c = theme::bandColours()[2];
    // Pixels 7 px left and right of the centre must lie within the band colour's tolerance; the
    // one on the left is checked 2 px lower.
    EXPECT_LE (testsig::channelDistance (image.getPixelAt ((int) pos.x + 7, (int) pos.y), c), 12);
    EXPECT_LE (testsig::channelDistance (image.getPixelAt ((int) pos.x - 7, (int) pos.y + 2), c), 12);
    // The halo reaches 15 px out, fainter.
    const auto halo = image.getPixelAt ((int) pos.x + 13, (int) pos.y);
    // At 13 px the halo is visible but clearly darker than the band colour.
    EXPECT_GT (halo.getRed(), 60);
    EXPECT_LT (halo.getRed(), c.getRed() - 60);

    // An off band: a panelUp disc with an outline in its colour.
    const auto off = graph->handlePos (5);
    // The off band's centre matches panelUp, and its rim at 8 px is bright.
    EXPECT_LE (testsig::channelDistance (image.getPixelAt ((int) off.x + 5, (int) off.y), theme::panelUp), 3);
    EXPECT_GT (image.getPixelAt ((int) off.x + 8, (int) off.y).getRed(), 120);
}

TEST_F (Graph, DynamicDotFollowsThePublishedGain)
{
    band (4, true, params::BandType::Bell, 1000.0f, -3.0f, 1.0f, -6.0f);
    graph->selectBand (0);
    // The live gain published by the processor, not the -3 dB parameter, sets where the dot is
    // drawn.
    ProcessorTestAccess::published (*processor).bandGainDb[4].store (-7.5f);
    const auto image = render();

    const auto pos = graph->handlePos (4);
    const float yLive = graphscale::dbToY (-7.5, (float) height);
    EXPECT_GT (image.getPixelAt ((int) pos.x, (int) yLive).getBrightness(), 0.8f);
    EXPECT_LT (testsig::channelDistance (image.getPixelAt ((int) pos.x, (int) yLive), theme::text), 30);
}

TEST_F (Graph, ModeMarkOnlyForMidOrSide)
{
    band (3, true, params::BandType::Bell, 500.0f, 0.0f);
    graph->selectBand (0);
    const auto pos = graph->handlePos (3);
    // A 12 by 10 px area starting 8 px right of the handle and ending 8 px above it, where a mid
    // or side mark would go.
    const juce::Rectangle<int> box ((int) pos.x + 8, (int) pos.y - 8 - 10, 12, 10);

    const auto countDifferent = [&] (const juce::Image& a, const juce::Image& b)
    {
        int n = 0;
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
                n += testsig::channelDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)) > 30 ? 1 : 0;
        return n;
    };

    set (3, "ms", 0.0f);
    const auto stereo = render();
    const auto stereoAgain = render();
    set (3, "ms", 2.0f);
    const auto side = render();
    // Two renders of the same state must match exactly, so any difference in the side render comes
    // from the mode alone.
    EXPECT_EQ (countDifferent (stereo, stereoAgain), 0);
    EXPECT_GT (countDifferent (stereo, side), 4);
}

TEST_F (Graph, AllBandsOffGivesAFaintFlatSumCurve)
{
    for (int b = 0; b < 8; ++b)
        set (b, "on", 0.0f);
    const auto image = render();

    // The flat line sits on the 0 dB row; a column between grid lines shows it.
    const int x = (int) graphscale::freqToX (700.0, (float) width);
    const auto onLine = image.getPixelAt (x, height / 2);
    const auto below = image.getPixelAt (x, height / 2 + 20);
    EXPECT_GT (onLine.getRed() - below.getRed(), 30);
    // Brighter than the background but under 200: the flat sum is drawn faint.
    EXPECT_LT (onLine.getRed(), 200);
}

TEST_F (Graph, ReadoutBoxAndDropMarker)
{
    access().inside (true);
    access().pointerAt ({ 300.0f, 300.0f });
    const auto withReadout = render();
    access().inside (false);
    const auto without = render();

    // The box darkens the corner; the marker's label sits above the 200 Hz line.
    EXPECT_LT (withReadout.getPixelAt (width - 248, 10).getBrightness(),
               without.getPixelAt (width - 248, 10).getBrightness());
    int amberPixels = 0;
    for (int y = 2; y < 13; ++y)
        for (int x = width / 3 - 18; x < width / 3 + 18; ++x)
        {
            const auto c = without.getPixelAt (x, y);
            // Amber here means strong red, some green and less blue than green. This is checked on
            // the render without a readout, so the marker is shown whether or not the pointer is
            // inside.
            amberPixels += (c.getRed() > 120 && c.getGreen() > 40 && c.getBlue() < c.getGreen()) ? 1 : 0;
        }
    EXPECT_GT (amberPixels, 10);
}

//==============================================================================
TEST_F (Graph, HitTestPicksTheNearestHandleAndTheLowerBandOnTies)
{
    using T = params::BandType;
    for (int b = 0; b < 8; ++b)
        band (b, false, T::Bell, 20.0f * std::pow (1000.0f, (b + 0.5f) / 8.0f), 0.0f);
    band (6, true, T::Bell, 1000.0f, 6.0f);
    band (7, true, T::Bell, 1000.0f, 6.0f);
    const auto pos = graph->handlePos (6);

    EXPECT_EQ (graph->hitTestHandle (pos), 6);
    // The reach of a handle ends somewhere between 17.5 px and 18.5 px from its centre.
    EXPECT_EQ (graph->hitTestHandle (pos + juce::Point<float> (17.5f, 0.0f)), 6);
    EXPECT_EQ (graph->hitTestHandle (pos + juce::Point<float> (18.5f, 0.0f)), -1);
    EXPECT_EQ (graph->hitTestHandle (graph->handlePos (0)), 0);
}

TEST_F (Graph, PressOnAnOffHandleSwitchesItOnSelectsAndDrags)
{
    band (5, false, params::BandType::Bell, 3000.0f, 0.0f);
    const auto pos = graph->handlePos (5);

    graph->mouseDown (mouse (pos));
    EXPECT_GT (get (5, "on"), 0.5f);
    EXPECT_EQ (graph->selectedBand(), 5);
    EXPECT_EQ (graph->draggedBand(), 5);
    EXPECT_EQ (selections, std::vector<int>{ 5 });
    // A press starts gestures on freq and then gain, and the release ends them in the same order.
    const std::vector<std::pair<int, int>> begun{ { indexOf (5, "freq"), 1 }, { indexOf (5, "gain"), 1 } };
    EXPECT_EQ (gestures.events, begun);

    graph->mouseUp (mouse (pos));
    EXPECT_EQ (graph->draggedBand(), -1);
    const std::vector<std::pair<int, int>> pairs{
        { indexOf (5, "freq"), 1 }, { indexOf (5, "gain"), 1 }, { indexOf (5, "freq"), -1 }, { indexOf (5, "gain"), -1 }
    };
    EXPECT_EQ (gestures.events, pairs);
}

TEST_F (Graph, PopupClickOnEmptySpaceDoesNothing)
{
    // A right-button press over empty space neither selects nor starts a drag.
    graph->mouseDown (mouse ({ 50.0f, 60.0f }, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (graph->selectedBand(), 2);
    EXPECT_EQ (graph->draggedBand(), -1);
    EXPECT_TRUE (selections.empty());

    // A left press on empty space keeps the selection.
    graph->mouseDown (mouse ({ 50.0f, 60.0f }));
    EXPECT_EQ (graph->selectedBand(), 2);
    EXPECT_EQ (graph->draggedBand(), -1);
    EXPECT_TRUE (gestures.events.empty());
}

TEST_F (Graph, DraggingABellFollowsThePointerWithinLimits)
{
    band (2, true, params::BandType::Bell, 1000.0f, 0.0f);
    const auto pos = graph->handlePos (2);
    graph->mouseDown (mouse (pos));

    graph->mouseDrag (mouse ({ width / 3.0f, 0.0f }));
    // The top edge would be +27 dB, but gain stops at +24 and at -24 at the bottom; frequency
    // stops at 20 Hz and 20 kHz. Q stays as it was.
    EXPECT_NEAR (get (2, "freq"), 200.0f, 0.05f);
    EXPECT_NEAR (get (2, "gain"), 24.0f, 1.0e-4f);

    graph->mouseDrag (mouse ({ -40.0f, height * 21.0f / 54.0f }));
    EXPECT_NEAR (get (2, "freq"), 20.0f, 1.0e-3f);
    EXPECT_NEAR (get (2, "gain"), 6.0f, 0.01f);

    graph->mouseDrag (mouse ({ width + 40.0f, height + 40.0f }));
    EXPECT_NEAR (get (2, "freq"), 20000.0f, 0.5f);
    EXPECT_NEAR (get (2, "gain"), -24.0f, 1.0e-4f);
    EXPECT_NEAR (get (2, "q"), 0.707f, 1.0e-4f);

    graph->mouseUp (mouse ({ width + 40.0f, height + 40.0f }));
    EXPECT_EQ (gestures.events.size(), 4u);
}

TEST_F (Graph, DraggingANotchChangesItsQRelatively)
{
    band (3, true, params::BandType::Notch, 500.0f, 5.0f, 2.0f);
    const auto pos = graph->handlePos (3);
    graph->mouseDown (mouse (pos));
    // A Notch drag opens a gesture on q only, because vertical movement changes Q and not gain.
    EXPECT_EQ (gestures.events.back(), std::make_pair (indexOf (3, "q"), 1));

    graph->mouseDrag (mouse (pos - juce::Point<float> (0.0f, 55.0f)));
    // Measured from the press point: 55 px up doubles Q from 2 to 4, and 110 px down from the
    // press halves it twice, from 2 to 0.5.
    EXPECT_NEAR (get (3, "q"), 4.0f, 0.002f);
    graph->mouseDrag (mouse (pos + juce::Point<float> (0.0f, 110.0f)));
    EXPECT_NEAR (get (3, "q"), 0.5f, 0.002f);
    EXPECT_NEAR (get (3, "gain"), 5.0f, 1.0e-4f);
    EXPECT_NEAR (get (3, "freq"), 500.0f, 0.5f);

    graph->mouseUp (mouse (pos));
    EXPECT_EQ (gestures.events.back(), std::make_pair (indexOf (3, "q"), -1));
}

TEST_F (Graph, ClosingTheGraphMidDragEndsTheGestures)
{
    band (2, true, params::BandType::Bell, 1000.0f, 0.0f);
    graph->mouseDown (mouse (graph->handlePos (2)));
    ASSERT_EQ (gestures.events.size(), 2u);
    // Destroying the graph mid-drag ends both open gestures.
    graph.reset();
    ASSERT_EQ (gestures.events.size(), 4u);
    EXPECT_EQ (gestures.events[2].second, -1);
    EXPECT_EQ (gestures.events[3].second, -1);
}

TEST_F (Graph, DoubleClickOnAHandleSwitchesTheBand)
{
    band (2, true, params::BandType::Bell, 1000.0f, 0.0f);
    const auto pos = graph->handlePos (2);
    graph->mouseDoubleClick (mouse (pos, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_LT (get (2, "on"), 0.5f);
    // Each double click toggles the band and counts one edit, but neither selects it.
    EXPECT_EQ (edits, 1);
    graph->mouseDoubleClick (mouse (pos, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_GT (get (2, "on"), 0.5f);
    EXPECT_TRUE (selections.empty());
}

TEST_F (Graph, DoubleClickOnEmptySpaceBringsTheNearestFreeBand)
{
    using T = params::BandType;
    for (int b = 0; b < 8; ++b)
        band (b, true, T::Bell, 100.0f * (b + 1), 0.0f);
    band (1, false, T::Bell, 100.0f, 0.0f);
    band (6, false, T::HighPass, 8000.0f, 0.0f, 0.9f);

    const juce::Point<float> click (graphscale::freqToX (5000.0, (float) width), 100.0f);
    // Bands 1 and 6 are the only ones off. The click at 5 kHz brings band 6, moves it to 5 kHz and
    // keeps its High Pass type.
    graph->mouseDoubleClick (mouse (click, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_GT (get (6, "on"), 0.5f);
    EXPECT_LT (get (1, "on"), 0.5f);
    EXPECT_NEAR (get (6, "freq"), 5000.0f, 1.0f);
    EXPECT_NEAR (get (6, "gain"), 0.0f, 1.0e-4f); // High Pass takes no height
    EXPECT_EQ ((int) get (6, "type"), (int) T::HighPass);
    EXPECT_EQ (graph->selectedBand(), 6);
    EXPECT_EQ (selections, std::vector<int>{ 6 });

    // Band 1 is a Bell: it also takes the click's height.
    graph->mouseDoubleClick (mouse ({ 20.0f, 100.0f }, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_GT (get (1, "on"), 0.5f);
    EXPECT_NEAR (get (1, "gain"), graphscale::yToDb (100.0f, (float) height), 0.01);

    // Every band on: nothing happens.
    graph->mouseDoubleClick (mouse ({ 600.0f, 400.0f }, juce::ModifierKeys::leftButtonModifier, 2));
    // With no band free, neither the selection nor the callbacks change.
    EXPECT_EQ (graph->selectedBand(), 1);
    EXPECT_EQ (selections.size(), 2u);
}

TEST_F (Graph, WheelChangesTheQOfTheBandUnderItOrTheSelectedOne)
{
    band (2, true, params::BandType::Bell, 1000.0f, 0.0f, 1.0f);
    band (4, true, params::BandType::Bell, 4000.0f, 6.0f, 1.0f);
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 0.2f;

    graph->mouseWheelMove (mouse ({ 10.0f, 10.0f }), wheel);
    // A wheel delta of 0.2 over empty space raises the selected band's Q from 1 to 2^0.3 ≈ 1.23.
    EXPECT_NEAR (get (2, "q"), std::pow (2.0f, 0.3f), 0.002f);

    graph->mouseWheelMove (mouse (graph->handlePos (4)), wheel);
    EXPECT_NEAR (get (4, "q"), std::pow (2.0f, 0.3f), 0.002f);
    EXPECT_NEAR (get (2, "q"), std::pow (2.0f, 0.3f), 0.002f);

    wheel.deltaY = -20.0f;
    graph->mouseWheelMove (mouse ({ 10.0f, 10.0f }), wheel);
    // A large downward turn stops Q at 0.05, and wheel changes open no gestures.
    EXPECT_NEAR (get (2, "q"), 0.05f, 1.0e-4f);
    EXPECT_TRUE (gestures.events.empty());
}

TEST_F (Graph, MenuChoicesSetTypeOrSwitchAndSelect)
{
    band (6, true, params::BandType::HighShelf, 8000.0f, 0.0f);

    // Id 0 means nothing was chosen, and nothing changes.
    graph->bandMenuChosen (6, 0);
    EXPECT_EQ (graph->selectedBand(), 2);
    EXPECT_EQ (edits, 0);

    graph->bandMenuChosen (6, 4); // Notch
    // Menu ids are type values plus one, so id 4 stores type 3.
    EXPECT_EQ ((int) get (6, "type"), 3);
    EXPECT_EQ (graph->selectedBand(), 6);
    EXPECT_EQ (edits, 1);

    graph->bandMenuChosen (6, 4); // the ticked type again still selects and reports
    EXPECT_EQ (edits, 2);
    EXPECT_EQ (selections, (std::vector<int>{ 6, 6 }));

    // Id 100 toggles the band on or off.
    graph->bandMenuChosen (6, 100);
    EXPECT_LT (get (6, "on"), 0.5f);
    graph->bandMenuChosen (6, 100);
    EXPECT_GT (get (6, "on"), 0.5f);
    EXPECT_TRUE (gestures.events.empty());
}

TEST_F (Graph, MoveTracksTheHoveredHandle)
{
    band (2, true, params::BandType::Bell, 1000.0f, 0.0f);
    graph->mouseMove (mouse (graph->handlePos (2)));
    // Moving over a handle hovers it, and the readout then shows that band.
    EXPECT_EQ (graph->hoveredBand(), 2);
    EXPECT_TRUE (graph->isMouseInside());
    EXPECT_EQ (graph->readoutText(), "1.00 kHz " + dot + " B4   +0.0 dB   Q 0.71");

    graph->mouseMove (mouse ({ 5.0f, 5.0f }));
    EXPECT_EQ (graph->hoveredBand(), -1);
    graph->mouseExit (mouse ({ -5.0f, 5.0f }));
    EXPECT_FALSE (graph->isMouseInside());
    EXPECT_TRUE (graph->readoutText().isEmpty());
}

TEST_F (Graph, LongReadoutWidensItsBoxInsteadOfCuttingTheText)
{
    band (4, true, params::BandType::Bell, 1000.0f, -3.0f, 0.707f, -6.0f);
    const auto font = theme::mono (11.0f);
    const auto shortText = "632 Hz " + dot + " D#4";

    access().hover (4);
    const auto text = graph->readoutText();
    EXPECT_TRUE (text.endsWith ("   DYN -6.0"));
    // The long line is wider than 232 px in this font, too wide for the standard box.
    ASSERT_GT (font.getStringWidthFloat (text), 232.0f);
    const auto dynamic = render();

    access().hover (-1);
    access().inside (true);
    access().pointerAt ({ width / 2.0f, 300.0f });
    ASSERT_EQ (graph->readoutText(), shortText);
    const auto plain = render();

    // The short line keeps the 240 px box at w - 250; the long one reaches further left.
    const int x = width - 18 - (int) std::ceil (font.getStringWidthFloat (text)) + 2;
    EXPECT_LT (x, width - 250);
    EXPECT_LT (dynamic.getPixelAt (x, 12).getBrightness(), plain.getPixelAt (x, 12).getBrightness());
    // The short box keeps its edge near width - 250: just inside it is darker than just outside.
    EXPECT_LT (plain.getPixelAt (width - 248, 12).getBrightness(), plain.getPixelAt (width - 252, 12).getBrightness());
}

TEST_F (Graph, BandMenuListsTheTypesAndTheSwitch)
{
    band (6, false, params::BandType::HighShelf, 8000.0f);
    const struct
    {
        int id;
        const char* text;
        bool ticked;
    } expected[] = { { 1, "High Pass", false }, { 2, "Low Shelf", false }, { 3, "Bell", false },
                     { 4, "Notch", false },     { 5, "Vowel", false },     { 6, "High Shelf", true },
                     { 7, "Low Pass", false },  { 0, "", false },          { 100, "Enable band", false } };

    // Items are the seven types with ids 1 to 7 and the current type ticked, then a separator,
    // then id 100 whose text depends on whether the band is on.
    const auto menu = graph->bandMenu (6);
    juce::PopupMenu::MenuItemIterator it (menu);
    for (const auto& e : expected)
    {
        ASSERT_TRUE (it.next());
        const auto& item = it.getItem();
        EXPECT_EQ (item.isSeparator, e.id == 0);
        EXPECT_EQ (item.itemID, e.id);
        EXPECT_EQ (item.text, juce::String (e.text));
        EXPECT_EQ (item.isTicked, e.ticked);
        EXPECT_TRUE (item.isEnabled);
    }
    EXPECT_FALSE (it.next());

    set (6, "on", 1.0f);
    const auto menuOn = graph->bandMenu (6); // the iterator keeps a reference to the menu
    juce::PopupMenu::MenuItemIterator on (menuOn);
    juce::String last;
    while (on.next())
        last = on.getItem().text;
    EXPECT_EQ (last, "Disable band");
}
