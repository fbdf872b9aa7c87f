// The editor at rest and in the hand: cached drawing that matches the direct drawing, repaints only
// when something visible changed, the meter's peaks between ticks, the band menu's place, drags
// that do not jump, Shift for fine moves, undo and redo, and the interface size.
#include "GraphFixture.h"
#include "MessagePump.h"
#include "Pixels.h"
#include "ProcessorTestAccess.h"
#include "TestAccess.h"
#include "TestSignals.h"
#include "gui/TorvexZunEditor.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
juce::MouseEvent mouseOn (juce::Component& c, juce::Point<float> pos,
                          juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, pos, now, 1, false);
}

const auto shiftDrag = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);

struct PixelDifference
{
    int largest = 0; // the largest channel difference of any pixel
    // Pixels that differ by more than the rounding of blending a layer's anti-aliased edges once
    // more (a picture composed over the analysers rather than drawn onto them) can explain.
    int beyondAA = 0;
    juce::Point<int> where; // the first of them
};

PixelDifference compare (const juce::Image& a, const juce::Image& b)
{
    PixelDifference d;
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const int diff = testsig::channelDistance (pa.getPixelColour (x, y), pb.getPixelColour (x, y));
            d.largest = juce::jmax (d.largest, diff);
            if (diff > 8 && d.beyondAA++ == 0)
                d.where = { x, y };
        }
    return d;
}

struct GraphAtRest : testsig::GraphFixture
{

    void SetUp() override
    {
        processor->prepareToPlay (48000.0, 512);
        graph->setSize (width, height);
    }

    void set (const juce::String& id, float value) { testsig::setParam (*processor, id, value); }

    // What the window shows: the layers from their cached pictures where they have one.
    juce::Image cached()
    {
        juce::Image image (juce::Image::RGB, width, height, true);
        juce::Graphics g (image);
        graph->paintEntireComponent (g, true);
        return image;
    }

    // Every layer drawn straight, as the graph painted before it kept pictures.
    juce::Image direct()
    {
        juce::Image image (juce::Image::RGB, width, height, true);
        juce::Graphics g (image);
        graph->paintUncached (g);
        return image;
    }

    void feedMusic (int blocks, float level = 0.3f)
    {
        juce::MidiBuffer midi;
        for (int i = 0; i < blocks; ++i)
        {
            auto block = testsig::noise (2, 512, (unsigned) (i + 1), level);
            processor->processBlock (block, midi);
            pre->update (processor->published().preRing, 48000.0);
            post->update (processor->published().postRing, 48000.0);
        }
    }
};

struct EditorFeel : ::testing::Test
{
    std::unique_ptr<TorvexZunProcessor> processor = std::make_unique<TorvexZunProcessor>();
    std::unique_ptr<TorvexZunEditor> editor;

    void SetUp() override { editor = std::make_unique<TorvexZunEditor> (*processor); }
    void TearDown() override
    {
        editor.reset();
        testsig::drainMessages();
    }
    float raw (const char* id) const { return testsig::raw (*processor, id); }
    void set (const char* id, float value) { testsig::setParam (*processor, id, value); }
    bool key (int code, juce::ModifierKeys mods) { return editor->keyPressed (juce::KeyPress (code, mods, 0)); }
};
} // namespace

//==============================================================================
TEST_F (GraphAtRest, CachedLayersDrawTheSamePixelsAsDirectDrawing)
{
    // Each state is reached from the previous one, so a stale picture would show.
    const std::function<void()> states[] = {
        [] {},
        [this]
        {
            set ("b2_on", 1.0f);
            set ("b2_gain", 6.0f);
            set ("b5_on", 1.0f);
            set ("b5_type", 4.0f);
            set ("b5_gain", -9.0f);
        },
        [this] { feedMusic (12); },
        [this]
        {
            set ("b3_on", 1.0f);
            set ("b3_dyn", -6.0f);
            set ("b3_ms", 2.0f);
            ProcessorTestAccess::published (*processor).bandGainDb[3] = -4.0f;
            graph->selectBand (3);
        },
        [this] { ProcessorTestAccess::published (*processor).bandGainDb[3] = -1.5f; },
        [this] { feedMusic (2, 0.05f); }, // the spectra sink, with the band settings unchanged
        [this] { ProcessorTestAccess::published (*processor).bandGainDb[3] = -5.0f; },
        [this]
        {
            graph->mouseMove (mouseOn (*graph, { 300.0f, 200.0f }));
            graph->showSpectra (false, true);
        },
        [this]
        {
            graph->mouseMove (mouseOn (*graph, graph->handlePos (5)));
            feedMusic (3);
        },
        [this]
        {
            graph->mouseExit (mouseOn (*graph, { -5.0f, -5.0f }));
            set ("b7_on", 1.0f);
            set ("b0_on", 1.0f);
            set ("b0_freq", 120.0f);
        },
    };

    // The window's picture is painted whole once, then only where the graph asked for repaints,
    // as a window does: an area that should have been repainted and was not shows as a difference.
    juce::Image window (juce::Image::RGB, width, height, true);
    graph->refresh();
    {
        juce::Graphics g (window);
        graph->paintEntireComponent (g, true);
    }

    int state = 0;
    for (const auto& change : states)
    {
        juce::RectangleList<int> dirty (graph->invalidatedArea()); // from mouse events
        change();
        dirty.add (graph->invalidatedArea());
        graph->refresh();
        dirty.add (graph->invalidatedArea());
        {
            juce::Graphics g (window);
            g.reduceClipRegion (dirty);
            graph->paintEntireComponent (g, true);
        }
        const auto diff = compare (window, direct());
        EXPECT_LE (diff.largest, 8) << "state " << state;
        EXPECT_EQ (diff.beyondAA, 0) << "state " << state << " at " << diff.where.toString();
        ++state;
    }
}

TEST_F (GraphAtRest, CachedLayersMatchAtALargerInterfaceSize)
{
    set ("b1_on", 1.0f);
    set ("b1_gain", -5.0f);
    set ("b4_on", 1.0f);
    set ("b4_dyn", 4.0f);
    ProcessorTestAccess::published (*processor).bandGainDb[4] = 2.0f;
    feedMusic (6);
    graph->refresh();

    const auto at150 = [this] (bool useCaches)
    {
        juce::Image image (juce::Image::RGB, width * 3 / 2, height * 3 / 2, true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (1.5f));
        if (useCaches)
            graph->paintEntireComponent (g, true);
        else
            graph->paintUncached (g);
        return image;
    };
    at150 (true); // the pictures are made at this scale, then used
    const auto diff = compare (at150 (true), at150 (false));
    EXPECT_LE (diff.largest, 8);
    EXPECT_EQ (diff.beyondAA, 0) << diff.where.toString();
}

TEST_F (GraphAtRest, NothingIsRepaintedWhileNothingVisibleChanges)
{
    set ("b2_on", 1.0f);
    set ("b2_dyn", -6.0f);
    set ("b2_q", 6.0f); // narrow, so that its gain moves the curve only near it
    feedMusic (8);
    graph->refresh();
    cached();
    const int curves = graph->curveDraws();
    ASSERT_GT (curves, 0);

    // The same settings and spectra: ticks repaint nothing.
    for (int i = 0; i < 5; ++i)
    {
        graph->refresh();
        EXPECT_TRUE (graph->invalidatedArea().isEmpty());
        cached();
    }
    EXPECT_EQ (graph->curveDraws(), curves);

    // Silence: the spectra sink below the floor and the dynamic gain comes to rest, then nothing
    // more is repainted.
    juce::MidiBuffer midi;
    for (int i = 0; i < 600; ++i)
    {
        juce::AudioBuffer<float> quiet (2, 512);
        quiet.clear();
        processor->processBlock (quiet, midi);
        pre->update (processor->published().preRing, 48000.0);
        post->update (processor->published().postRing, 48000.0);
        graph->refresh();
    }
    for (int i = 0; i < 30; ++i)
    {
        pre->update (processor->published().preRing, 48000.0);
        post->update (processor->published().postRing, 48000.0);
        graph->refresh();
        EXPECT_TRUE (graph->invalidatedArea().isEmpty()) << i;
    }

    // A setting that moves repaints the band layer whole; a dynamic gain that moves repaints
    // only around the curve and the band's dot.
    cached();
    const int settled = graph->curveDraws();
    set ("b2_gain", 3.0f);
    graph->refresh();
    EXPECT_EQ (graph->invalidatedArea().getBounds(), graph->getLocalBounds());
    cached();
    EXPECT_EQ (graph->curveDraws(), settled + 1);

    ProcessorTestAccess::published (*processor).bandGainDb[2] = 1.0f;
    graph->refresh();
    const auto area = graph->invalidatedArea().getBounds();
    EXPECT_FALSE (area.isEmpty());
    EXPECT_LT (area.getWidth(), width / 2);
}

TEST_F (GraphAtRest, BandMenuOpensAtItsHandle)
{
    juce::Component window;
    window.setBounds (100, 80, width + 40, height + 40);
    window.addAndMakeVisible (*graph);
    graph->setTopLeftPosition (20, 20);
    for (const int band : { 0, 4, 7 })
    {
        const auto handle = graph->localPointToGlobal (graph->handlePos (band)).roundToInt();
        const auto area = graph->bandMenuOptions (band).getTargetScreenArea();
        EXPECT_TRUE (area.contains (handle)) << band;
        EXPECT_LE (area.getWidth(), 24) << band;
        EXPECT_LE (area.getHeight(), 24) << band;
    }
    window.removeChildComponent (graph.get());
}

TEST_F (GraphAtRest, APressOffTheHandleCentreMovesNothingAndShiftMovesTenTimesSlower)
{
    set ("b4_on", 1.0f);
    set ("b4_freq", 4930.0f);
    set ("b4_gain", 2.4f);
    const auto centre = graph->handlePos (4);

    // Pressed 15 px off the centre, then moved by 1 px: the band moves as by 1 px, no more.
    const auto press = centre + juce::Point<float> (9.0f, 12.0f);
    graph->mouseDown (mouseOn (*graph, press));
    graph->mouseDrag (mouseOn (*graph, press + juce::Point<float> (1.0f, 0.0f)));
    const double oneStep = graphscale::xToFreq (centre.x + 1.0f, (float) width);
    EXPECT_NEAR (testsig::raw (*processor, "b4_freq"), oneStep, 0.5);
    EXPECT_NEAR (testsig::raw (*processor, "b4_gain"), 2.4f, 0.02f);
    graph->mouseUp (mouseOn (*graph, press));

    // With Shift, 100 px of pointer move the band by 10 px; without, the rest moves as is.
    const auto start = graph->handlePos (4);
    graph->mouseDown (mouseOn (*graph, start));
    graph->mouseDrag (mouseOn (*graph, start + juce::Point<float> (100.0f, 0.0f), shiftDrag));
    EXPECT_NEAR (testsig::raw (*processor, "b4_freq"), graphscale::xToFreq (start.x + 10.0f, (float) width), 1.0);
    graph->mouseDrag (mouseOn (*graph, start + juce::Point<float> (120.0f, 50.0f)));
    EXPECT_NEAR (testsig::raw (*processor, "b4_freq"), graphscale::xToFreq (start.x + 30.0f, (float) width), 1.0);
    EXPECT_NEAR (testsig::raw (*processor, "b4_gain"), graphscale::yToDb (start.y + 50.0f, (float) height), 0.02);
    graph->mouseUp (mouseOn (*graph, start));
}

//==============================================================================
TEST_F (EditorFeel, MeterShowsTheLargestPeakOfEveryBlockSinceTheLastTick)
{
    processor->prepareToPlay (48000.0, 256);
    juce::MidiBuffer midi;
    // One loud block, then quiet ones, all between two ticks.
    auto loud = testsig::sine (2, 256, 1000.0, 48000.0, 0.9f);
    processor->processBlock (loud, midi);
    for (int i = 0; i < 4; ++i)
    {
        auto quiet = testsig::sine (2, 256, 1000.0, 48000.0, 0.01f);
        processor->processBlock (quiet, midi);
    }
    EXPECT_LT (processor->published().outPeakL.load(), 0.02f); // the last block alone
    editor->timerCallback();
    const auto& meter = EditorTestAccess (*editor).outMeter;
    EXPECT_NEAR (meter.levelL, 0.9f, 0.01f);
    EXPECT_NEAR (meter.levelR, 0.9f, 0.01f);

    // Taken once: the next tick falls with the usual ballistics.
    editor->timerCallback();
    EXPECT_NEAR (meter.levelL, 0.9f * 0.82f, 0.01f);
    EXPECT_NEAR (meter.holdL, 0.9f * 0.995f, 0.01f);
}

TEST_F (EditorFeel, UndoAndRedoTakeOneStepPerEdit)
{
    using M = juce::ModifierKeys;
    const auto ctrl = M (M::commandModifier), ctrlShift = M (M::commandModifier | M::shiftModifier);

    // A drag on the graph: one step however many moves it made.
    auto ui = EditorTestAccess (*editor);
    auto& graph = ui.graph;
    set ("b5_on", 1.0f);
    const float freqBefore = raw ("b5_freq"), gainBefore = raw ("b5_gain");
    const auto start = graph.handlePos (5);
    graph.mouseDown (mouseOn (graph, start));
    for (int i = 1; i <= 10; ++i)
        graph.mouseDrag (mouseOn (graph, start + juce::Point<float> (8.0f * (float) i, -4.0f * (float) i)));
    graph.mouseUp (mouseOn (graph, start));
    const float freqAfter = raw ("b5_freq"), gainAfter = raw ("b5_gain");
    ASSERT_NE (freqAfter, freqBefore);

    // A type click, a preset.
    editor->selectBand (5);
    testsig::clickAndDrain (*ui.typeButtons[3]);
    EXPECT_EQ (raw ("b5_type"), 3.0f);
    editor->applyPreset (1);
    const float presetGain = raw ("b2_gain");

    EXPECT_TRUE (key ('Z', ctrl)); // the preset
    EXPECT_EQ (raw ("b5_type"), 3.0f);
    EXPECT_NE (raw ("b2_gain"), presetGain);
    EXPECT_TRUE (key ('Z', ctrl)); // the type click
    EXPECT_EQ (raw ("b5_type"), 2.0f);
    EXPECT_EQ (raw ("b5_freq"), freqAfter);
    EXPECT_TRUE (key ('Z', ctrl)); // the drag, whole
    EXPECT_EQ (raw ("b5_freq"), freqBefore);
    EXPECT_EQ (raw ("b5_gain"), gainBefore);

    EXPECT_TRUE (key ('Z', ctrlShift));
    EXPECT_EQ (raw ("b5_freq"), freqAfter);
    EXPECT_EQ (raw ("b5_gain"), gainAfter);
    EXPECT_TRUE (key ('Y', ctrl));
    EXPECT_EQ (raw ("b5_type"), 3.0f);
    EXPECT_FALSE (key ('Y', M()));
}

TEST_F (EditorFeel, UndoTakesBackABSwapsAndCopies)
{
    using M = juce::ModifierKeys;
    const auto ctrl = M (M::commandModifier);
    set ("b1_gain", 4.0f);
    auto ui = EditorTestAccess (*editor);
    testsig::clickAndDrain (ui.copyButton); // B = A, gain 4
    set ("b1_gain", -3.0f);                 // A moves on (not a step: no editor control)
    testsig::clickAndDrain (ui.abButton);   // B live: gain 4
    EXPECT_TRUE (processor->isB());
    EXPECT_EQ (raw ("b1_gain"), 4.0f);

    EXPECT_TRUE (key ('Z', ctrl)); // back to A
    EXPECT_FALSE (processor->isB());
    EXPECT_EQ (raw ("b1_gain"), -3.0f);
    EXPECT_EQ (ui.abButton.getButtonText(), "A");

    EXPECT_TRUE (key ('Z', ctrl)); // the copy: the other slot is empty again
    EXPECT_FALSE (processor->otherSlot().isValid());
}

TEST_F (EditorFeel, ShiftTurnsAKnobTenTimesSlower)
{
    auto& slider = EditorTestAccess (*editor).gainKnob.slider;
    slider.setValue (0.0);
    const auto centre = slider.getLocalBounds().getCentre().toFloat();

    slider.mouseDown (mouseOn (slider, centre));
    slider.mouseDrag (mouseOn (slider, centre + juce::Point<float> (0.0f, -100.0f)));
    const double normal = slider.getValue();
    slider.mouseUp (mouseOn (slider, centre));
    ASSERT_GT (normal, 0.5);

    slider.setValue (0.0);
    slider.mouseDown (mouseOn (slider, centre));
    slider.mouseDrag (mouseOn (slider, centre + juce::Point<float> (0.0f, -100.0f), shiftDrag));
    const double fine = slider.getValue();
    slider.mouseUp (mouseOn (slider, centre));
    EXPECT_NEAR (fine, normal / 10.0, std::abs (normal) * 0.02 + 0.05);
}

TEST_F (EditorFeel, InterfaceSizeScalesTheWindowAndIsSaved)
{
    const auto logical = editor->getLocalBounds();
    editor->setInterfaceScale (150);
    EXPECT_EQ (editor->interfaceScale(), 150);
    EXPECT_EQ (editor->getLocalBounds(), logical); // the layout itself is unchanged
    EXPECT_EQ (editor->getTransform(), juce::AffineTransform::scale (1.5f));
    EXPECT_EQ ((int) processor->parameters().state.getProperty ("uiScale"), 150);

    // The menu lists the sizes with the present one ticked.
    const auto menu = editor->interfaceMenu(); // the iterator walks it, so it must outlive it
    juce::PopupMenu::MenuItemIterator outer (menu);
    ASSERT_TRUE (outer.next());
    ASSERT_NE (outer.getItem().subMenu, nullptr);
    int ticked = 0, count = 0;
    for (juce::PopupMenu::MenuItemIterator it (*outer.getItem().subMenu); it.next();)
    {
        ++count;
        if (it.getItem().isTicked)
            ticked = it.getItem().itemID;
    }
    EXPECT_EQ (count, 5);
    EXPECT_EQ (ticked, 150);

    // A new window opens at the saved size; a value that is not a size falls back to 100 %.
    editor.reset();
    editor = std::make_unique<TorvexZunEditor> (*processor);
    EXPECT_EQ (editor->interfaceScale(), 150);
    editor.reset();
    processor->parameters().state.setProperty ("uiScale", 333, nullptr);
    editor = std::make_unique<TorvexZunEditor> (*processor);
    EXPECT_EQ (editor->interfaceScale(), 100);
    EXPECT_TRUE (editor->getTransform().isIdentity());
}
