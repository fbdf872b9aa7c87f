/*
 * Exercises the plugin editor with gtest: its layout at several sizes, the pixels it paints, how
 * it sizes itself to stored preferences and to the screen, the texts and bindings of its controls,
 * and the assistant's learn, analyse, generate and strength workflow. Each test opens an editor
 * through the fixture's open() and reaches the child components through ui(). Preferences such as
 * uiW, uiH, uiScale, showPre, showPost and fitStrength live as properties of the processor's
 * parameter state tree. Most actions are followed by draining or pumping the message loop, so the
 * checks run only after queued updates and background analysis have been delivered.
 */
#include "EditorFixture.h"
#include "FakeDisplay.h"
#include "GestureLog.h"
#include "Pixels.h"
#include "ProcessorTestAccess.h"
#include "TestAudioFiles.h"
#include "TestSignals.h"
#include "XErrors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// Separator that the expected status strings place between their parts, as in "LEARNING" + dot +
// "PLAY THE SONG"; it is built from UTF-8 bytes, so the comparison uses the same characters the
// label holds.
const juce::String dot = juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 "));

struct EditorTest : EditorFixture
{
    // Reads a preference straight from the processor's state tree. A property that is not set
    // comes back as a void var, which casts to 0 or false.
    juce::var pref (const char* key) const { return processor->parameters().state.getProperty (key); }
    juce::String status() const { return ui().assistant.statusLabel.getText(); }
    bool statusHighlighted() const
    {
        // The status counts as highlighted only when its text colour is exactly accent1 at alpha
        // 0.85. Any other colour, including accent1 at another alpha, reads as not highlighted.
        return ui().assistant.statusLabel.findColour (juce::Label::textColourId) == theme::accent1.withAlpha (0.85f);
    }
};

using Editor = EditorTest;

// A window on the screen holding the editor as the Standalone's does: as large as the editor is
// drawn, its interface size included.
struct WindowOnScreen : juce::Component, juce::ComponentListener
{
    // Not owned: the test keeps the editor alive longer than the window and destroys the window
    // first by leaving its scope.
    juce::Component& content;

    explicit WindowOnScreen (juce::Component& c)
        : content (c)
    {
        testsig::ignoreXErrorsLikeAHost();
        addAndMakeVisible (content);
        // Listening means a later resize of the editor, such as a change of interface scale,
        // refits the window. The call on the next line sizes it once now, because no resize event
        // has come yet.
        content.addComponentListener (this);
        fitContent();
        addToDesktop (0);
        setVisible (true);
    }
    ~WindowOnScreen() override
    {
        // Stops listening and detaches the editor before the window goes away, so the editor can
        // be reset afterwards without a dangling listener or parent.
        content.removeComponentListener (this);
        removeChildComponent (&content);
    }
    void componentMovedOrResized (juce::Component&, bool, bool) override { fitContent(); }
    // Uses getBoundsInParent rather than getWidth and getHeight, because the bounds in the parent
    // include the content's transform. The window therefore matches the editor as drawn at its
    // interface size.
    void fitContent() { setSize (content.getBoundsInParent().getWidth(), content.getBoundsInParent().getHeight()); }
};
using Layout = EditorTest;

// One row of the layout table: a name for failure messages, the control, and its expected bounds
// in the editor's coordinates.
struct Expected
{
    const char* name;
    juce::Component* component;
    juce::Rectangle<int> bounds;
};
} // namespace

//==============================================================================
TEST_F (Layout, DefaultSizePlacesEveryControl)
{
    open();
    // The default editor size, which every other figure in the table assumes.
    ASSERT_EQ (editor->getWidth(), 1180);
    ASSERT_EQ (editor->getHeight(), 690);
    auto e = ui();

    std::vector<Expected> table{
        { "graph", &e.graph, { 10, 86, 1160, 468 } },
        { "analyze", &e.assistant.analyzeButton, { 12, 53, 108, 22 } },
        { "learn", &e.assistant.learnButton, { 126, 53, 72, 22 } },
        { "soft", &e.assistant.softButton, { 212, 53, 64, 22 } },
        { "normal", &e.assistant.normalButton, { 278, 53, 64, 22 } },
        { "deep", &e.assistant.deepButton, { 344, 53, 64, 22 } },
        { "generate", &e.assistant.generateButton, { 422, 53, 96, 22 } },
        { "status", &e.assistant.statusLabel, { 528, 53, 640, 22 } },
        { "presets", &e.presetsButton, { 846, 11, 74, 26 } },
        { "ab", &e.abButton, { 926, 11, 30, 26 } },
        { "copy", &e.copyButton, { 962, 11, 48, 26 } },
        { "pre", &e.preButton, { 1026, 11, 50, 26 } },
        { "post", &e.postButton, { 1082, 11, 50, 26 } },
        { "power", &e.powerButton, { 1142, 11, 26, 26 } },
        { "link", &e.linkButton, { 968, 672, 200, 18 } },
        { "on", &e.onButton, { 14, 568, 24, 24 } },
        { "solo", &e.soloButton, { 40, 568, 24, 24 } },
        { "band title", &e.bandLabel, { 68, 568, 40, 24 } },
        { "auto gain", &e.autoGainButton, { 578, 11, 84, 26 } },
        { "ST", &e.stButton, { 110, 568, 26, 24 } },
        { "M", &e.midButton, { 138, 568, 26, 24 } },
        { "S", &e.sideButton, { 166, 568, 26, 24 } },
        { "freq", &e.freqKnob, { 198, 568, 80, 96 } },
        { "gain", &e.gainKnob, { 280, 568, 80, 96 } },
        { "q", &e.qKnob, { 362, 568, 80, 96 } },
        { "dyn", &e.dynKnob, { 444, 568, 80, 96 } },
        { "grit", &e.gritKnob, { 794, 568, 80, 96 } },
        { "mix", &e.mixKnob, { 876, 568, 80, 96 } },
        { "output", &e.outKnob, { 958, 568, 80, 96 } },
        { "meter", &e.outMeter, { 1048, 572, 16, 88 } },
        { "centre visual", &e.coreViz, { 1070, 568, 96, 96 } },
    };
    // The seven filter type buttons share one row: x = 14 + 25 * i. So i = 0 sits at 14 and i = 6
    // at 164, and each 24-pixel button leaves a 1-pixel gap before the next.
    for (int i = 0; i < 7; ++i)
        table.push_back ({ "type button", e.typeButtons[(size_t) i].get(), { 14 + 25 * i, 598, 24, 26 } });

    // In the window's coordinates, wherever the control's parent is.
    for (const auto& row : table)
        EXPECT_EQ (editor->getLocalArea (row.component->getParentComponent(), row.component->getBounds()), row.bounds)
            << row.name;

    // The strips stack without overlap. The header covers y 0 to 48 and the assistant panel 48 to
    // 80, the graph runs from 86 to 554, the control panel covers 560 to 672, and the footer
    // covers 672 to 690, which is the full height.
    EXPECT_EQ (e.headerArea, juce::Rectangle<int> (0, 0, 1180, 48));
    EXPECT_EQ (e.assistant.panel.getBounds(), juce::Rectangle<int> (0, 48, 1180, 32));
    EXPECT_EQ (e.panelArea, juce::Rectangle<int> (0, 560, 1180, 112));
    EXPECT_EQ (e.footerArea, juce::Rectangle<int> (0, 672, 1180, 18));
    EXPECT_EQ (e.bandArea, juce::Rectangle<int> (14, 568, 178, 96));

    // A click between the assistant's controls is the window's, which takes the keyboard focus;
    // one on a control is the control's.
    editor->setVisible (true);
    // Worked points: x 5 lies left of analyze, which starts at 12. x 520 falls in the gap between
    // generate, which ends at 518, and status, which starts at 528. x 130 lies inside learn, which
    // spans 126 to 198.
    EXPECT_EQ (editor->getComponentAt (5, 60), editor.get());
    EXPECT_EQ (editor->getComponentAt (520, 60), editor.get());
    EXPECT_EQ (editor->getComponentAt (130, 60), &e.assistant.learnButton);

    // Every child that the layout places lies inside the window.
    for (auto* child : editor->getChildren())
    {
        // Only children that are shown and have area are checked; hidden or zero-sized children
        // are not placed, so they are skipped.
        if (child->isVisible() && !child->getBounds().isEmpty())
        {
            EXPECT_TRUE (editor->getLocalBounds().contains (child->getBounds())) << child->getBounds().toString();
        }
    }
}

// Growing the window moves only a few things. The graph gets the extra width and height, the
// status label gets the extra width, and grit and output shift right by the same amount. freq
// stays at x 198, and the centre visual and power button stay anchored to the right and bottom
// edges.
TEST_F (Layout, OnlyGraphStatusAndKnobGapGrow)
{
    struct Row
    {
        int w, h;
        juce::Rectangle<int> graph;
        int statusWidth, gritX, outputX;
    };
    // Each row follows fixed offsets from the size: graph width is w - 20 and height is h - 222,
    // status width is w - 540, grit x is w - 386, and output x is w - 222. For w = 940 that gives
    // 920, 400, 554 and 718.
    const Row rows[] = {
        { 940, 590, { 10, 86, 920, 368 }, 400, 554, 718 },
        { 1180, 690, { 10, 86, 1160, 468 }, 640, 794, 958 },
        { 1500, 800, { 10, 86, 1480, 578 }, 960, 1114, 1278 },
    };

    open();
    for (const auto& row : rows)
    {
        editor->setSize (row.w, row.h);
        EXPECT_EQ (ui().graph.getBounds(), row.graph) << row.w;
        EXPECT_EQ (ui().assistant.statusLabel.getWidth(), row.statusWidth) << row.w;
        EXPECT_EQ (ui().gritKnob.getX(), row.gritX) << row.w;
        EXPECT_EQ (ui().outKnob.getX(), row.outputX) << row.w;
        EXPECT_EQ (ui().freqKnob.getX(), 198) << row.w;
        // At 1180 by 690 this gives (1070, 568), the same bounds the default-size table expects
        // for the centre visual.
        EXPECT_EQ (ui().coreViz.getBounds(), juce::Rectangle<int> (row.w - 110, row.h - 122, 96, 96)) << row.w;
        EXPECT_EQ (ui().powerButton.getRight(), row.w - 12) << row.w;
        // Every resize is written back to the uiW and uiH preferences, so the next editor can
        // restore it.
        EXPECT_EQ ((int) pref ("uiW"), row.w);
        EXPECT_EQ ((int) pref ("uiH"), row.h);
    }
}

TEST_F (Layout, PaintsPanelsSeparatorAndLogoCentre)
{
    open();
    // Snapshot at scale 1.0, so that pixel coordinates match the editor's own coordinates.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), false, 1.0f);

    // Backgrounds of the five strips, probed where no child or text covers them.
    EXPECT_EQ (image.getPixelAt (700, 5).withAlpha (1.0f), theme::panel);
    // withAlpha (1.0f) drops the alpha channel, so only the colour is compared.
    EXPECT_EQ (image.getPixelAt (5, 84).withAlpha (1.0f), theme::bg);
    EXPECT_EQ (image.getPixelAt (700, 610).withAlpha (1.0f), theme::panel);
    // The assistant's strip: its colour over the background, and a grid line along its bottom.
    const auto strip = image.getPixelAt (1174, 60);
    // A tolerance of 1 per channel allows for rounding when the translucent strip colour is
    // blended over the background.
    EXPECT_LE (testsig::channelDistance (strip, theme::bg.overlaidWith (theme::panelUp.withAlpha (0.55f))), 1);
    EXPECT_LE (testsig::channelDistance (image.getPixelAt (1174, 79), strip.overlaidWith (theme::grid)), 1);

    // The separator between the band knobs and the global knobs: x = 659, y 574..657.
    const auto line = image.getPixelAt (659, 620);
    const auto beside = image.getPixelAt (656, 620);
    // The separator pixel at x 659 is brighter than the pixel three to its left.
    EXPECT_GT (line.getBrightness(), beside.getBrightness());
    // At y 566, above where the separator starts, both columns are equal: the line does not reach
    // into the panel's top edge.
    EXPECT_EQ (image.getPixelAt (659, 566), image.getPixelAt (656, 566));

    // The logo's core is white-hot at (30, 24).
    EXPECT_GT (image.getPixelAt (30, 24).getBrightness(), 0.8f);
}

//==============================================================================
TEST_F (Editor, OpensAtDefaultSizeWithBothAnalysersAndRestoresAStoredSize)
{
    open();
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1180, 690));
    EXPECT_TRUE (ui().preButton.getToggleState());
    EXPECT_TRUE (ui().postButton.getToggleState());
    EXPECT_TRUE (ui().graph.showsPre());
    EXPECT_TRUE (ui().graph.showsPost());
    // Band index 2 is selected by default; the label counts from 1, so it reads "BAND 3".
    EXPECT_EQ (editor->selectedBand(), 2);
    EXPECT_EQ (ui().bandLabel.getText(), "BAND 3");
    EXPECT_EQ (status(), "DROP A SONG HERE, OR LEARN WHILE IT PLAYS");
    EXPECT_TRUE (editor->isTimerRunning());
    // The editor ticks every 33 ms, about 30 times per second; the meters, visuals and assistant
    // status all advance on this tick.
    EXPECT_EQ (editor->getTimerInterval(), 33);

    // The new size is stored in the state tree, so the editor reopened after the reset comes back
    // at 1500 by 800.
    editor->setSize (1500, 800);
    editor.reset();
    open();
    EXPECT_EQ (editor->getWidth(), 1500);
    EXPECT_EQ (editor->getHeight(), 800);

    // The stored size survives a save and restore by the host.
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    editor.reset();
    // A fresh processor: the only way the size can reach it is inside the saved state block.
    processor = std::make_unique<TorvexZunProcessor>();
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    open();
    EXPECT_EQ (editor->getWidth(), 1500);
    EXPECT_EQ (editor->getHeight(), 800);
}

TEST_F (Editor, StoredSizesOutsideTheLimitsAreClamped)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Row
    {
        juce::var w, h;
        int expectedW, expectedH;
    };
    // Stored sizes that are too small are raised to 940 by 590, and stored sizes that are too
    // large are lowered to 2200 by 1400. NaN, infinity, arrays and void values fall back to the
    // default 1180 by 690. A non-numeric string ends at the minimum, a numeric string such as
    // "1200" is read as its number, and 1300.7 becomes 1300.
    const Row rows[] = {
        { 10, 10, 940, 590 },
        { 99999, 99999, 2200, 1400 },
        { -5000, 1000, 940, 1000 },
        { std::nan (""), inf, 1180, 690 },
        { juce::var ("junk"), juce::var ("1200"), 940, 1200 },
        { juce::var (juce::Array<juce::var>{ 1, 2 }), juce::var(), 1180, 690 },
        { 1300.7, 700, 1300, 700 },
    };

    // On a screen that takes the largest window, so that only the limits limit it.
    const FakeDisplay screen ({ 0, 0, 3840, 2160 });
    // Each row writes raw values into the tree, opens an editor and checks that the clamped width
    // is written back to the preference. The editor is reset before the next row.
    for (const auto& row : rows)
    {
        processor->parameters().state.setProperty ("uiW", row.w, nullptr);
        processor->parameters().state.setProperty ("uiH", row.h, nullptr);
        open();
        EXPECT_EQ (editor->getWidth(), row.expectedW) << row.w.toString();
        EXPECT_EQ (editor->getHeight(), row.expectedH) << row.h.toString();
        EXPECT_EQ ((int) pref ("uiW"), row.expectedW);
        editor.reset();
    }
}

// Whatever the saved state says, the window with room for its title bar and frame fits the user
// area of the screen: the largest interface size up to the saved one that fits is shown, the
// window size is limited to what fits at that size, and the saved choice of size is kept.
TEST_F (Editor, WindowFitsTheScreensUserArea)
{
    // savedScale and shownScale are interface sizes in percent. w and h are the editor's own size
    // before that scale is applied.
    struct Row
    {
        const char* screen;
        juce::Rectangle<int> userArea;
        int savedScale, savedW, savedH;
        int shownScale, w, h;
    };
    // A worked row: a 1024 by 740 area with a saved 75 % shows 75 % at 1344 by 858, which is drawn
    // as 1008 by 643.5. That is the same footprint the 100 % rows on this area get at 1008 by 644.
    const Row rows[] = {
        { "1024x768, panel on top", { 0, 28, 1024, 740 }, 100, 1180, 690, 100, 1008, 644 },
        { "1024x768, panel on top", { 0, 28, 1024, 740 }, 200, 2200, 1400, 100, 1008, 644 },
        { "1024x768, panel on top", { 0, 28, 1024, 740 }, 75, 2200, 1400, 75, 1344, 858 },
        { "1366x768", { 0, 0, 1366, 768 }, 125, 1180, 690, 100, 1180, 672 },
        { "1920x1200", { 0, 0, 1920, 1200 }, 200, 1180, 690, 150, 1180, 690 },
        { "1920x1080 beside another", { 1920, 0, 1920, 1040 }, 150, 1500, 800, 150, 1269, 629 },
        { "2560x1440", { 0, 0, 2560, 1440 }, 200, 1180, 690, 200, 1180, 672 },
        { "800x600", { 0, 0, 800, 600 }, 100, 1180, 690, 75, 1045, 672 },
        { "640x480", { 0, 0, 640, 480 }, 100, 1180, 690, 65, 960, 590 },
    };

    for (const auto& row : rows)
    {
        // SCOPED_TRACE labels any failure in this row with the screen and the saved percentage.
        SCOPED_TRACE (juce::String (row.screen) + " at " + juce::String (row.savedScale) + " %");
        // The state as a host saved it on a larger screen.
        auto saving = std::make_unique<TorvexZunProcessor>();
        saving->parameters().state.setProperty ("uiScale", row.savedScale, nullptr);
        saving->parameters().state.setProperty ("uiW", row.savedW, nullptr);
        saving->parameters().state.setProperty ("uiH", row.savedH, nullptr);
        juce::MemoryBlock saved;
        saving->getStateInformation (saved);
        processor = std::make_unique<TorvexZunProcessor>();
        // The state travels as a saved block, as a host would store and reload it, rather than
        // through the tree of the processor under test.
        processor->setStateInformation (saved.getData(), (int) saved.getSize());

        const FakeDisplay screen (row.userArea);
        open();
        EXPECT_EQ (editor->shownInterfaceScale(), row.shownScale);
        EXPECT_EQ (editor->getWidth(), row.w);
        EXPECT_EQ (editor->getHeight(), row.h);
        // As drawn: the size times the interface size.
        const auto scaled = editor->getBoundsInParent();
        // The margins leave room for the title bar and frame: the drawn size plus the margin must
        // fit the user area.
        EXPECT_LE (scaled.getWidth() + TorvexZunEditor::screenMarginX, row.userArea.getWidth());
        EXPECT_LE (scaled.getHeight() + TorvexZunEditor::screenMarginY, row.userArea.getHeight());

        // The choice stays for a larger screen; the menu ticks the size shown and offers only those that fit.
        EXPECT_EQ (editor->interfaceScale(), row.savedScale);
        // The preference keeps the saved choice even when a smaller size is shown, so a larger
        // screen gets the saved size back.
        EXPECT_EQ ((int) pref ("uiScale"), row.savedScale);
        const auto menu = editor->interfaceMenu();
        juce::PopupMenu::MenuItemIterator outer (menu);
        // The first item of the interface menu carries a submenu of sizes whose item IDs are
        // percentages.
        ASSERT_TRUE (outer.next());
        for (juce::PopupMenu::MenuItemIterator it (*outer.getItem().subMenu); it.next();)
        {
            const int percent = it.getItem().itemID;
            // A size is offered only if the minimum editor, 940 by 590, fits at that percentage
            // with the margins. For example, on the 640 by 480 area at 65 % the width needed is
            // 940 * 65 / 100 = 611 plus the horizontal margin.
            const bool fits = 940 * percent / 100.0 + TorvexZunEditor::screenMarginX <= row.userArea.getWidth() &&
                              590 * percent / 100.0 + TorvexZunEditor::screenMarginY <= row.userArea.getHeight();
            EXPECT_EQ (it.getItem().isTicked, percent == row.shownScale) << percent;
            EXPECT_EQ (it.getItem().isEnabled, fits) << percent;
        }
        editor.reset();
    }
}

// The Standalone's own window is moved back inside the user area when it grows past it; a host's
// window is the host's to place.
TEST_F (Editor, StandaloneWindowStaysOnScreenAndAHostsWindowIsLeftWhereItIs)
{
    const juce::Rectangle<int> area (0, 0, 1024, 740);
    const FakeDisplay screen (area);
    for (const auto wrapper : { juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3 })
    {
        const bool standalone = wrapper == juce::AudioProcessor::wrapperType_Standalone;
        SCOPED_TRACE (standalone ? "Standalone" : "VST3");
        // The wrapper type applies to the next processor created; it is reset to Undefined
        // straight after, so that later processors are not affected.
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        processor = std::make_unique<TorvexZunProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        ASSERT_EQ (processor->wrapperType, wrapper);
        // Starting at 75 % lets the window sit inside the 1024 by 740 area first; the switch to
        // 100 % below then pushes it past the edges.
        processor->parameters().state.setProperty ("uiScale", 75, nullptr);
        open();

        {
            // The window lives only in this block, so it is destroyed while the editor it refers
            // to still exists.
            WindowOnScreen window (*editor);
            window.setTopLeftPosition (100, 150);
            const auto before = window.getScreenBounds();
            ASSERT_TRUE (area.contains (before)) << before.toString();

            editor->setInterfaceScale (100); // larger: now it would reach past the right and the bottom
            const auto after = window.getScreenBounds();
            // 1008 is the width at 100 % on this area, the same as in the screen-fitting rows for
            // a 1024 by 740 user area.
            EXPECT_EQ (after.getWidth(), 1008);
            if (standalone)
            {
                EXPECT_TRUE (area.contains (after)) << after.toString();
            }
            else
            {
                // For a hosted editor only the size changes; the top-left corner stays at (100,
                // 150).
                EXPECT_EQ (after.getPosition(), before.getPosition());
            }
        }
        editor.reset();
    }
}

// A file name with a line break or an escape sequence shows on one line, with '?' for each
// control character; the reference keeps its name as it was.
TEST_F (Editor, StatusShowsControlCharactersAsQuestionMarks)
{
    struct Row
    {
        juce::String name, shown;
    };
    // Each control character becomes one '?' and the rest is uppercased. The rows built with
    // fromUTF8 cover characters beyond ASCII; the last row expects only the uppercased name.
    const Row rows[] = {
        { "two\nlines.wav", "TWO?LINES.WAV" },
        { "red\x1b[31mtext.wav", "RED?[31MTEXT.WAV" },
        { "tab\tcr\r.wav", "TAB?CR?.WAV" },
        { "bell\x07"
          "del\x7f.wav",
          "BELL?DEL?.WAV" },
        { juce::String::fromUTF8 ("c1\xc2\x85next\xe2\x80\xa8line.wav"), "C1?NEXT?LINE.WAV" },
        { juce::String::fromUTF8 ("caf\xc3\xa9 \xc2\xb7 mix.wav"),
          juce::String::fromUTF8 ("caf\xc3\xa9 \xc2\xb7 mix.wav").toUpperCase() },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.shown);
        // A reference that already has a name makes a new editor open with the REF status instead
        // of the default one.
        processor->setReference (assist::Reference{ row.name, {}, true });
        open();
        EXPECT_EQ (status(), "REF" + dot + row.shown + dot + "DROP A SONG OR USE LEARN");

        // The file does not exist in the temp directory, but the status shows its cleaned-up name
        // at 0 % as soon as the analysis starts. The pump below waits for the analysis thread to
        // finish.
        editor->assistant().analyzeFile (
            juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (row.name));
        EXPECT_EQ (status(), "ANALYZING " + row.shown + " 0%");
        ASSERT_TRUE (testsig::pumpUntil ([&] { return !ui().assistant.fileAnalyzer.isThreadRunning(); }));
        editor.reset();
        // Draining after the reset lets any messages queued by the analysis run before the
        // processor is checked.
        testsig::drainMessages();

        // Stored as it came, and saved so.
        EXPECT_EQ (processor->reference().name, row.name);
        juce::MemoryBlock saved;
        processor->getStateInformation (saved);
        // A separate processor checks that the raw name, control characters included, survives a
        // save and restore.
        TorvexZunProcessor restored;
        restored.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (restored.reference().name, row.name);
    }
}

TEST_F (Editor, ControlsCarryTheirTextsTooltipsAndToggleBehaviour)
{
    open();
    auto e = ui();
    struct Row
    {
        juce::Button* button;
        const char* text;
        const char* tooltip;
        bool toggles;
    };
    // Icon-only buttons carry empty text. The toggles column is getClickingTogglesState: only on,
    // power, pre, post and learn flip themselves when clicked. The strength buttons and A/B do
    // not; their lit state is set by code.
    const Row rows[] = {
        { &e.onButton, "", "Band on/off", true },
        { &e.stButton, "ST", "Process in stereo", false },
        { &e.midButton, "M", "Process mid (center) only", false },
        { &e.sideButton, "S", "Process side (width) only", false },
        { &e.powerButton, "", "Bypass", true },
        { &e.preButton, "PRE", "", true },
        { &e.postButton, "POST", "", true },
        { &e.presetsButton, "PRESETS", "Factory presets", false },
        { &e.abButton, "A", "Toggle A/B snapshot", false },
        { &e.copyButton, "COPY", "Copy current settings to the other slot", false },
        { &e.linkButton, "torvex-zun.example.org/downloads", "Free downloads by Quorlen Studios x VANTELO LABS",
          false },
        { &e.assistant.analyzeButton, "ANALYZE FILE",
          "Analyze an audio file and build the preset for it. You can also drop the file anywhere on this window.",
          false },
        { &e.assistant.learnButton, "LEARN", "Learn the track while it plays in your DAW, then press GENERATE.", true },
        { &e.assistant.softButton, "SOFT", "Gentle correction (~65 %)", false },
        { &e.assistant.normalButton, "NORMAL", "Full correction", false },
        { &e.assistant.deepButton, "DEEP", "Deeper correction (~135 %)", false },
        { &e.assistant.generateButton, "GENERATE", "Build the band setup from the learned spectrum", false },
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ (row.button->getButtonText(), row.text) << row.text;
        EXPECT_EQ (row.button->getTooltip(), row.tooltip) << row.text;
        EXPECT_EQ (row.button->getClickingTogglesState(), row.toggles) << row.text;
        EXPECT_TRUE (row.button->isVisible()) << row.text;
    }

    const char* const tips[] = { "High pass",  "Low shelf", "Bell", "Notch", "Vowel (formant morph)",
                                 "High shelf", "Low pass" };
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ (e.typeButtons[(size_t) i]->getTooltip(), tips[i]);
        // Icons are numbered 1 to 7, one more than the button's index.
        EXPECT_EQ (e.typeButtons[(size_t) i]->icon, i + 1);
    }

    EXPECT_EQ (e.linkButton.getURL().toString (false), "https://torvex-zun.example.org/downloads");
    EXPECT_EQ (e.dynKnob.slider.getTooltip(),
               "Dynamic range: negative ducks the band when energy hits, positive expands it. Auto-threshold.");
    // Only the dyn knob has a tooltip; the other six knobs must have none.
    for (auto* knob : { &e.freqKnob, &e.gainKnob, &e.qKnob, &e.gritKnob, &e.mixKnob, &e.outKnob })
        EXPECT_TRUE (knob->slider.getTooltip().isEmpty()) << knob->caption;
    EXPECT_EQ (e.gritKnob.caption, "Grit");
    EXPECT_EQ (e.mixKnob.caption, "Mix");
    EXPECT_EQ (e.outKnob.caption, "Output");
    EXPECT_EQ (&editor->getLookAndFeel(), &e.lookAndFeel);
}

TEST_F (Editor, GlobalKnobsAndPowerAreBound)
{
    open();
    // The sliders and the power button are checked only after draining, so parameter changes
    // delivered through the message loop have reached the controls.
    testsig::setParam (*processor, "grit", 40.0f);
    testsig::setParam (*processor, "out", -6.0f);
    testsig::setParam (*processor, "power", 0.0f);
    testsig::drainMessages();
    EXPECT_NEAR (ui().gritKnob.slider.getValue(), 40.0, 1.0e-4);
    EXPECT_NEAR (ui().outKnob.slider.getValue(), -6.0, 1.0e-4);
    EXPECT_FALSE (ui().powerButton.getToggleState());

    // Binding in the other direction: a slider moved from code writes the parameter.
    ui().mixKnob.slider.setValue (25.0);
    testsig::drainMessages();
    EXPECT_NEAR (testsig::raw (*processor, "mix"), 25.0f, 1.0e-4f);

    // Power was set to 0 above, so this click must switch it on, reading above 0.5.
    testsig::clickAndDrain (ui().powerButton);
    EXPECT_GT (testsig::raw (*processor, "power"), 0.5f);
}

TEST_F (Editor, PrePostClicksWriteThePreferencesAndABSwapsThem)
{
    open();
    // The other slot is saved while both analysers are on, so the later swap to B brings showPost
    // back.
    testsig::clickAndDrain (ui().copyButton); // the other slot is saved with both analysers on
    testsig::clickAndDrain (ui().postButton);
    EXPECT_FALSE (ui().postButton.getToggleState());
    EXPECT_FALSE (ui().graph.showsPost());
    EXPECT_FALSE ((bool) pref ("showPost"));
    EXPECT_TRUE ((bool) pref ("showPre"));

    // A/B loads the other slot's preferences, so post turns on again and the graph follows.
    testsig::clickAndDrain (ui().abButton);
    EXPECT_TRUE (processor->isB());
    EXPECT_EQ (ui().abButton.getButtonText(), "B");
    EXPECT_TRUE (ui().postButton.getToggleState());
    EXPECT_TRUE (ui().graph.showsPost());

    testsig::clickAndDrain (ui().abButton);
    EXPECT_EQ (ui().abButton.getButtonText(), "A");
    EXPECT_FALSE (ui().postButton.getToggleState());
    EXPECT_FALSE (ui().graph.showsPost());

    // An A/B toggle swaps the stored size with the tree, but does not resize the open window.
    processor->parameters().state.setProperty ("uiW", 1400, nullptr);
    testsig::clickAndDrain (ui().abButton);
    EXPECT_EQ (editor->getWidth(), 1180);
}

TEST_F (Editor, TimerMirrorsTheSlotFlagAndFeedsTheMeter)
{
    open();
    // The slot flag is set behind the editor's back; only the timer tick below brings the A/B
    // button text to "B".
    ProcessorTestAccess::setSlotFlag (*processor, true); // as after a host restore with slot B live
    ProcessorTestAccess::published (*processor).meterPeakL = 0.5f;
    ProcessorTestAccess::published (*processor).meterPeakR = 0.25f;
    editor->timerCallback();
    EXPECT_EQ (ui().abButton.getButtonText(), "B");
    // The first tick takes the published peaks as they are, for both the level and the hold.
    EXPECT_FLOAT_EQ (ui().outMeter.levelL, 0.5f);
    EXPECT_FLOAT_EQ (ui().outMeter.holdR, 0.25f);

    ProcessorTestAccess::published (*processor).meterPeakL = 0.0f;
    ProcessorTestAccess::published (*processor).meterPeakR = 0.0f;
    editor->timerCallback();
    // With zero input each tick multiplies the level by 0.82 and the hold by 0.995: 0.5 becomes
    // 0.41 and 0.4975 after one tick, and 0.25 becomes 0.205.
    EXPECT_FLOAT_EQ (ui().outMeter.levelL, 0.5f * 0.82f);
    EXPECT_FLOAT_EQ (ui().outMeter.holdL, 0.5f * 0.995f);
    EXPECT_FLOAT_EQ (ui().outMeter.levelR, 0.25f * 0.82f);

    // A new editor starts with the meters and visuals at rest.
    editor.reset();
    open();
    EXPECT_EQ (ui().outMeter.levelL, 0.0f);
    EXPECT_EQ (ui().coreViz.phase, 0.0f);
    EXPECT_EQ (ui().logoGlow(), 0.0f);
    editor->timerCallback();
    // Each tick advances the centre visual's phase by 0.02 and the logo's phase by 0.025, starting
    // from zero in a new editor.
    EXPECT_FLOAT_EQ (ui().coreViz.phase, 0.02f);
    EXPECT_FLOAT_EQ (ui().logoPhase(), 0.025f);

    // A block that came out with a NaN leaves no NaN in the visuals.
    ProcessorTestAccess::published (*processor).outRms = std::numeric_limits<float>::quiet_NaN();
    editor->timerCallback();
    // With a NaN output RMS the phase still advances by exactly 0.02, to 0.04.
    EXPECT_FLOAT_EQ (ui().coreViz.phase, 0.04f);
}

TEST_F (Editor, GraphDragSelectsTheBandAndSendsGesturesInPairs)
{
    open();
    GestureLog log;
    processor->addListener (&log);

    // The drag below targets band 5's handle, so that band is switched on first.
    testsig::setParam (*processor, params::bandId (5, params::BandParam::on), 1.0f);
    auto& graph = ui().graph;
    const auto start = graph.handlePos (5);
    const auto now = juce::Time::getCurrentTime();
    // Every event shares the same time stamps and a mouse-down position of start, so each drag is
    // measured from the handle's starting point.
    auto mouse = [&] (juce::Point<float> pos)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos,
                                 juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &graph, &graph,
                                 now, start, now, 1, false);
    };

    graph.mouseDown (mouse (start));
    // Pressing on a handle selects its band at once; index 5 shows as "BAND 6".
    EXPECT_EQ (ui().bandLabel.getText(), "BAND 6");
    // Ten steps of (+10, -5) end at (+100, -50), the same point as the release below.
    for (int i = 1; i <= 10; ++i)
        graph.mouseDrag (mouse (start + juce::Point<float> (10.0f * (float) i, -5.0f * (float) i)));
    testsig::drainMessages();
    graph.mouseUp (mouse (start + juce::Point<float> (100.0f, -50.0f)));
    testsig::drainMessages();
    processor->removeListener (&log);

    const int freq =
        processor->parameters().getParameter (params::bandId (5, params::BandParam::freq))->getParameterIndex();
    const int gain =
        processor->parameters().getParameter (params::bandId (5, params::BandParam::gain))->getParameterIndex();
    // Each log entry pairs a parameter index with 1 or -1. The expected order is 1 for freq and
    // gain, then -1 for freq and gain, so both gestures stay open through the whole drag.
    const std::vector<std::pair<int, int>> expected{ { freq, 1 }, { gain, 1 }, { freq, -1 }, { gain, -1 } };
    EXPECT_EQ (log.events, expected);

    // The band knobs now show the dragged band's values.
    EXPECT_NEAR (ui().freqKnob.slider.getValue(), testsig::raw (*processor, "b5_freq"), 0.01);
    EXPECT_NEAR (ui().gainKnob.slider.getValue(), testsig::raw (*processor, "b5_gain"), 1.0e-3);
    // The drag moves upward on screen, and it must leave band 5's gain above 0.5.
    EXPECT_GT (testsig::raw (*processor, "b5_gain"), 0.5f);
}

TEST_F (Editor, ProcessorCreatesItAndForgetsItWhenClosed)
{
    // Repeats 20 times, so that an editor whose closing left the processor pointing at it would
    // show up on a later round.
    for (int i = 0; i < 20; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> created (processor->createEditorIfNeeded());
        ASSERT_NE (dynamic_cast<TorvexZunEditor*> (created.get()), nullptr);
        EXPECT_EQ (processor->getActiveEditor(), created.get());
        EXPECT_EQ (created->getWidth(), 1180);
        // One tick on the created editor before it is destroyed, so closing also works after the
        // timer has run.
        static_cast<TorvexZunEditor*> (created.get())->timerCallback();
        created.reset();
        EXPECT_EQ (processor->getActiveEditor(), nullptr);
    }
    testsig::drainMessages();
}

//==============================================================================
// Assistant workflow

namespace
{
struct EditorAssistant : EditorTest
{
    static constexpr double rate = 44100.0;
    static constexpr int block = 512;
    unsigned seed = 1;

    // The processor is prepared at this rate and block size before each test body, so play and
    // render can feed it blocks.
    void SetUp() override { processor->prepareToPlay (rate, block); }

    // Plays seconds of noise through the processor as the host's audio thread would.
    void play (double seconds)
    {
        // The seed increments on each call, so every stretch of noise differs from the previous
        // one.
        auto audio = testsig::noise (2, (int) std::lround (seconds * rate), seed++, 0.3f);
        testsig::render (*processor, audio, block);
    }

    // block / rate seconds rounds back to exactly 512 samples, so this is one host block.
    void playOneBlock() { play (block / rate); }

    // Four seconds of a track with a heavy low end and a ringing upper mid, learned and harvested;
    // nothing generated yet. Its fits differ from strength to strength.
    void learnASnapshot()
    {
        // Quiet noise shaped twice: a one-pole low-pass (0.995 and 0.005) adds a heavy low end at
        // 12 times, and a band-pass at 2500 Hz with Q 4 adds a ringing upper mid at 2 times.
        auto audio = testsig::noise (2, (int) (4.0 * rate), seed++, 0.1f);
        for (int c = 0; c < 2; ++c)
        {
            juce::IIRFilter ring;
            ring.setCoefficients (juce::IIRCoefficients::makeBandPass (rate, 2500.0, 4.0));
            float low = 0.0f;
            auto* x = audio.getWritePointer (c);
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                low = 0.995f * low + 0.005f * x[i];
                x[i] = x[i] + 12.0f * low + 2.0f * ring.processSingleSampleRaw (x[i]);
            }
        }
        // Learn on, render the track, learn off, then one block so that the audio thread
        // acknowledges the stop and the snapshot can be harvested.
        testsig::clickAndDrain (ui().assistant.learnButton);
        testsig::render (*processor, audio, block);
        testsig::clickAndDrain (ui().assistant.learnButton);
        playOneBlock();
        ASSERT_TRUE (testsig::pumpUntil ([&] { return ui().assistant.hasSnapshot(); }));
        // Strengths 0 and 1 must give different fits, and so must 1 and 2; otherwise tests that
        // change the strength could not tell the fits apart.
        for (int strength = 1; strength < 3; ++strength)
            ASSERT_NE (assist::generate (ui().assistant.snapshot(), strength - 1).params,
                       assist::generate (ui().assistant.snapshot(), strength).params);
    }

    // The strength button that is lit, or -1 unless exactly one is.
    int litStrength() const
    {
        const bool lit[] = { ui().assistant.softButton.getToggleState(), ui().assistant.normalButton.getToggleState(),
                             ui().assistant.deepButton.getToggleState() };
        // Example: only NORMAL lit gives sums of 1 and the result 1. None lit, or two lit, gives
        // -1.
        return lit[0] + lit[1] + lit[2] != 1 ? -1 : (lit[0] ? 0 : (lit[1] ? 1 : 2));
    }

    // True when the bands hold the fit of the snapshot at this strength.
    bool holdsFit (int strength) const
    {
        const auto expected = assist::generate (ui().assistant.snapshot(), strength);
        for (const auto& [id, value] : expected.params)
            if (std::abs (testsig::raw (*processor, id) - value) > 0.01f)
                return false;
        // ok and a non-empty params list are also required, so that an empty fit does not pass
        // with nothing checked.
        return expected.ok && !expected.params.empty();
    }

    bool holdsDefaults() const
    {
        // Compares the normalised value of every ranged parameter with its default exactly; any
        // difference means the bands are not at their defaults.
        for (auto* p : processor->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                if (ranged->getValue() != ranged->getDefaultValue())
                    return false;
        return true;
    }

    // The host loads a state saved by a processor left as it came, then the editor ticks.
    void restoreFreshState()
    {
        juce::MemoryBlock saved;
        // The state of a default-constructed processor stands for a save with no strength or fit
        // in it. The tick that follows lets the editor react as it would after a real restore.
        TorvexZunProcessor().getStateInformation (saved);
        processor->setStateInformation (saved.getData(), (int) saved.getSize());
        editor->timerCallback();
    }

    // Returns whether the editor handled the key. Undo is command-Z and redo is command-Y.
    bool key (int code, juce::ModifierKeys mods) { return editor->keyPressed (juce::KeyPress (code, mods, 0)); }
    bool undo() { return key ('Z', juce::ModifierKeys::commandModifier); }
    bool redo() { return key ('Y', juce::ModifierKeys::commandModifier); }

    juce::File writeNoiseWav (const juce::String& name, double seconds)
    {
        auto file = dir.getChildFile (name);
        // Fixed seed 7 and 16-bit samples; the check fails the test if the file cannot be written.
        EXPECT_TRUE (testsig::writeWav (file, testsig::noise (2, (int) (seconds * rate), 7, 0.3f), rate, 16));
        return file;
    }

    juce::TemporaryFile tempDir;
    // Declared after tempDir, so tempDir is constructed first; the lambda then makes a directory
    // at the temporary file's path.
    juce::File dir = [this]
    {
        tempDir.getFile().createDirectory();
        return tempDir.getFile();
    }();

    // Removes the directory and every file the test wrote into it.
    ~EditorAssistant() override { dir.deleteRecursively(); }
};
} // namespace

TEST_F (EditorAssistant, LearnSwitchedOffBeforeAnyBlockIsRefused)
{
    open();
    testsig::clickAndDrain (ui().assistant.learnButton);
    // No block has run yet, so the session is still waiting to start rather than running.
    EXPECT_EQ (processor->learnSession().state(), LearnSession::State::startRequested);
    EXPECT_EQ (status(), "LEARNING" + dot + "PLAY THE SONG");
    EXPECT_TRUE (statusHighlighted());

    testsig::clickAndDrain (ui().assistant.learnButton);
    // Switching off before any block returns the session to idle with the refusal status and no
    // snapshot.
    EXPECT_EQ (processor->learnSession().state(), LearnSession::State::idle);
    EXPECT_EQ (status(), "NOT ENOUGH AUDIO LEARNED" + dot + "WAS THE SONG PLAYING?");
    EXPECT_FALSE (statusHighlighted());
    EXPECT_FALSE (ui().assistant.hasSnapshot());
}

TEST_F (EditorAssistant, TenSecondsLearnedAreHarvestedThenGenerated)
{
    open();
    testsig::clickAndDrain (ui().assistant.learnButton);
    play (10.0);
    EXPECT_EQ (processor->learnSession().state(), LearnSession::State::running);
    // After ten seconds of audio the session must have counted exactly 214 frames.
    EXPECT_EQ (processor->learnSession().learned().frames.load(), 214);

    // The status shows learning progress only after a timer tick.
    editor->timerCallback();
    EXPECT_EQ (status(), "LEARNING" + dot + "9 S");

    testsig::clickAndDrain (ui().assistant.learnButton);
    EXPECT_EQ (processor->learnSession().state(), LearnSession::State::stopRequested);
    playOneBlock(); // the audio thread acknowledges the stop
    ASSERT_TRUE (testsig::pumpUntil ([&] { return ui().assistant.hasSnapshot(); }));
    EXPECT_EQ (status(), "9 S LEARNED" + dot + "PRESS GENERATE");
    EXPECT_TRUE (statusHighlighted());
    EXPECT_EQ (ui().assistant.snapshot().frames, 214);

    // Grit and power are moved away from the values generate writes, so the checks below show that
    // generate sets grit to 0, power to on and mix to 100.
    testsig::setParam (*processor, "grit", 50.0f);
    testsig::setParam (*processor, "power", 0.0f);
    testsig::clickAndDrain (ui().assistant.generateButton);
    // Strength 1 is NORMAL, the default, so this is the fit generate just applied.
    const auto expected = assist::generate (ui().assistant.snapshot(), 1);
    ASSERT_TRUE (expected.ok);
    EXPECT_TRUE (status().endsWith ("FIT APPLIED")) << status();
    // The status begins with the number of moves and mentions DYNAMIC only when the fit has
    // dynamic bands.
    EXPECT_TRUE (status().startsWith (juce::String ((int) expected.moves.size()) + " MOVES")) << status();
    EXPECT_EQ (status().contains ("DYNAMIC"), expected.dynamicCount > 0);
    EXPECT_EQ (testsig::raw (*processor, "grit"), 0.0f);
    EXPECT_EQ (testsig::raw (*processor, "power"), 1.0f);
    EXPECT_EQ (testsig::raw (*processor, "mix"), 100.0f);
    for (const auto& [id, value] : expected.params)
        EXPECT_NEAR (testsig::raw (*processor, id), value, 0.01f) << id;
    EXPECT_TRUE (ui().assistant.fitApplied());
}

TEST_F (EditorAssistant, GenerateWhileLearningHarvestsAndAppliesInOneStep)
{
    open();
    testsig::clickAndDrain (ui().assistant.learnButton);
    play (4.0);
    testsig::clickAndDrain (ui().assistant.generateButton);
    // Generate during learning switches learn off and requests the stop itself. The single block
    // below acknowledges it, and the fit follows without a second click.
    EXPECT_FALSE (ui().assistant.learnButton.getToggleState());
    EXPECT_EQ (processor->learnSession().state(), LearnSession::State::stopRequested);
    playOneBlock();
    ASSERT_TRUE (testsig::pumpUntil ([&] { return ui().assistant.fitApplied(); }));
    EXPECT_TRUE (status().endsWith ("FIT APPLIED")) << status();

    // The first band the result switches on is shown.
    const auto result = assist::generate (ui().assistant.snapshot(), 1);
    // Finds the first band whose on parameter the result sets, or stays at 0 if none does.
    int first = 0;
    for (const auto& [id, value] : result.params)
    {
        int band = 0;
        params::BandParam which{};
        if (params::parseBandId (id, band, which) && which == params::BandParam::on)
        {
            first = band;
            break;
        }
    }
    EXPECT_EQ (editor->selectedBand(), first);
    EXPECT_EQ (ui().bandLabel.getText(), "BAND " + juce::String (first + 1));
}

// No block is played after the stop, so the audio thread never acknowledges it. The snapshot must
// still arrive and the session must end up idle.
TEST_F (EditorAssistant, AStopThatIsNeverAcknowledgedIsTakenOverAfterEightPolls)
{
    open();
    testsig::clickAndDrain (ui().assistant.learnButton);
    play (3.0);
    testsig::clickAndDrain (ui().assistant.learnButton);
    EXPECT_EQ (processor->learnSession().state(), LearnSession::State::stopRequested);
    ASSERT_TRUE (testsig::pumpUntil ([&] { return ui().assistant.hasSnapshot(); }));
    EXPECT_EQ (processor->learnSession().state(), LearnSession::State::idle);
    EXPECT_EQ (status(), "2 S LEARNED" + dot + "PRESS GENERATE");
}

TEST_F (EditorAssistant, RefusalsReadAsTheyShould)
{
    open();
    // Generate with nothing learned leaves the status unhighlighted and applies nothing.
    testsig::clickAndDrain (ui().assistant.generateButton);
    EXPECT_EQ (status(), "NOTHING LEARNED YET" + dot + "DROP A FILE OR USE LEARN");
    EXPECT_FALSE (statusHighlighted());

    // Half a second of music is not enough to harvest.
    testsig::clickAndDrain (ui().assistant.learnButton);
    play (0.5);
    testsig::clickAndDrain (ui().assistant.learnButton);
    playOneBlock();
    // Waits for both conditions, so that the check below sees the final refusal rather than an
    // earlier status.
    ASSERT_TRUE (testsig::pumpUntil (
        [&] { return processor->learnSession().state() == LearnSession::State::idle && status().startsWith ("NOT"); }));
    EXPECT_EQ (status(), "NOT ENOUGH AUDIO LEARNED" + dot + "WAS THE SONG PLAYING?");
    EXPECT_FALSE (ui().assistant.hasSnapshot());
}

TEST_F (EditorAssistant, StrengthIsStoredAndReFitsOnlyAfterAFit)
{
    open();
    EXPECT_TRUE (ui().assistant.normalButton.getToggleState());
    testsig::clickAndDrain (ui().assistant.deepButton);
    // Strength clicks are written to the fitStrength preference: DEEP stores 2.
    EXPECT_EQ ((int) pref ("fitStrength"), 2);
    EXPECT_TRUE (ui().assistant.deepButton.getToggleState());
    EXPECT_FALSE (ui().assistant.normalButton.getToggleState());
    EXPECT_FALSE (ui().assistant.deepButton.getClickingTogglesState());
    // Before any fit, a strength click only changes the preference; band 0 stays off.
    EXPECT_EQ (testsig::raw (*processor, "b0_on"), 0.0f);

    testsig::clickAndDrain (ui().assistant.learnButton);
    play (4.0);
    testsig::clickAndDrain (ui().assistant.learnButton);
    playOneBlock();
    ASSERT_TRUE (testsig::pumpUntil ([&] { return ui().assistant.hasSnapshot(); }));
    testsig::clickAndDrain (ui().assistant.softButton);
    EXPECT_EQ (testsig::raw (*processor, "b0_on"), 0.0f);
    // A snapshot alone is not a fit, so SOFT still applies nothing.
    EXPECT_FALSE (ui().assistant.fitApplied());

    testsig::clickAndDrain (ui().assistant.generateButton);
    ASSERT_TRUE (ui().assistant.fitApplied());
    const auto deep = assist::generate (ui().assistant.snapshot(), 2);
    // Once a fit is applied, a strength click re-fits at the new strength: every parameter must
    // match the DEEP fit.
    testsig::clickAndDrain (ui().assistant.deepButton);
    for (const auto& [id, value] : deep.params)
        EXPECT_NEAR (testsig::raw (*processor, id), value, 0.01f) << id;

    // The strength travels with the state into the next editor; out-of-range values are limited.
    editor.reset();
    open();
    EXPECT_TRUE (ui().assistant.deepButton.getToggleState());
    processor->parameters().state.setProperty ("fitStrength", 7, nullptr);
    // A stored 7 is read as the highest strength, 2, and setStrength (-3) stores the lowest, 0,
    // and lights SOFT.
    EXPECT_EQ (editor->assistant().currentStrength(), 2);
    editor->assistant().setStrength (-3);
    EXPECT_EQ ((int) pref ("fitStrength"), 0);
    EXPECT_TRUE (ui().assistant.softButton.getToggleState());
}

// The lit strength button is the strength the next fit uses, whichever slot is live and however it
// got there: the strength is saved with each A/B slot, and the buttons follow the live one.
TEST_F (EditorAssistant, TheLitStrengthIsTheOneAFitUses)
{
    open();
    learnASnapshot();
    // Each step ends with the lit button and the editor's current strength in agreement, covering
    // A/B swaps, strength clicks, undo and redo, and a host restore.
    const std::pair<const char*, std::function<void()>> steps[] = {
        { "A/B into a copy of A", [&] { testsig::clickAndDrain (ui().abButton); } },
        { "SOFT on B", [&] { testsig::clickAndDrain (ui().assistant.softButton); } },
        { "A/B back to A", [&] { testsig::clickAndDrain (ui().abButton); } },
        { "DEEP on A", [&] { testsig::clickAndDrain (ui().assistant.deepButton); } },
        { "undo the A/B swap: B again", [&] { undo(); } },
        { "redo it: A again", [&] { redo(); } },
        { "a host restores a state saved without a strength", [&] { restoreFreshState(); } },
    };
    for (const auto& [what, step] : steps)
    {
        step();
        EXPECT_EQ (litStrength(), editor->assistant().currentStrength()) << what;
    }

    // A/B, SOFT, A/B: the fit then uses the strength that is lit on A, not B's SOFT.
    testsig::clickAndDrain (ui().abButton);
    // SOFT is chosen on B only. Back on A the lit strength must not be 0, and generate must use
    // A's strength.
    testsig::clickAndDrain (ui().assistant.softButton);
    testsig::clickAndDrain (ui().abButton);
    ASSERT_NE (litStrength(), 0);
    const int lit = litStrength();
    testsig::clickAndDrain (ui().assistant.generateButton);
    ASSERT_TRUE (ui().assistant.fitApplied());
    EXPECT_TRUE (holdsFit (lit));
    EXPECT_EQ (litStrength(), lit);
}

// Undo and redo of a fit bring the status, the strength and whether a strength click re-fits
// back in step with the bands; so do a preset over a fit and A/B swaps between a fitted slot and
// another.
TEST_F (EditorAssistant, UndoRedoPresetsAndSwapsKeepTheFitStateWithTheBands)
{
    open();
    testsig::clickAndDrain (ui().abButton); // B: a copy of the defaults
    testsig::clickAndDrain (ui().abButton); // A live again
    learnASnapshot();
    testsig::clickAndDrain (ui().assistant.generateButton);
    ASSERT_TRUE (ui().assistant.fitApplied());
    // The status of the NORMAL fit, expected again whenever undo or redo returns to that fit.
    const auto normalStatus = status();
    ASSERT_TRUE (normalStatus.endsWith ("FIT APPLIED")) << normalStatus;

    struct Step
    {
        const char* what;
        std::function<void()> act;
        bool applied;
        int bands; // the fit at this strength, or -1 for the defaults, -2 for a preset
        int lit;
        juce::String shown; // empty: the summary of the fit the bands hold
        bool highlighted;
    };
    // Walks the fit through undo, redo, strength clicks, A/B swaps, a preset and a host restore.
    // After each step, whether a fit is applied, the lit strength, the bands, the status and its
    // highlight must agree.
    const Step steps[] = {
        { "undo the fit", [&] { undo(); }, false, -1, 1, "FIT UNDONE", false },
        { "DEEP does not fit the defaults", [&] { testsig::clickAndDrain (ui().assistant.deepButton); }, false, -1, 2,
          "FIT UNDONE", false },
        { "redo the fit, at its strength", [&] { redo(); }, true, 1, 1, normalStatus, true },
        { "DEEP re-fits", [&] { testsig::clickAndDrain (ui().assistant.deepButton); }, true, 2, 2, {}, true },
        { "undo DEEP: the NORMAL fit", [&] { undo(); }, true, 1, 1, normalStatus, true },
        { "redo DEEP", [&] { redo(); }, true, 2, 2, {}, true },
        { "A/B to a slot without a fit", [&] { testsig::clickAndDrain (ui().abButton); }, false, -1, 1,
          "B" + dot + "NO FIT APPLIED", false },
        { "SOFT there does not fit B", [&] { testsig::clickAndDrain (ui().assistant.softButton); }, false, -1, 0,
          "B" + dot + "NO FIT APPLIED", false },
        { "A/B back to the fit", [&] { testsig::clickAndDrain (ui().abButton); }, true, 2, 2, {}, true },
        { "a preset over the fit", [&] { editor->applyPreset (1); }, false, -2, 2, "PRESET" + dot + "GROWL O", false },
        { "NORMAL does not fit over the preset", [&] { testsig::clickAndDrain (ui().assistant.normalButton); }, false,
          -2, 1, "PRESET" + dot + "GROWL O", false },
        { "undo the preset: the fit and its strength", [&] { undo(); }, true, 2, 2, {}, true },
        { "the host restores a state", [&] { restoreFreshState(); }, false, -1, 1,
          "DROP A SONG HERE, OR LEARN WHILE IT PLAYS", false },
        { "DEEP does not fit the restored bands", [&] { testsig::clickAndDrain (ui().assistant.deepButton); }, false,
          -1, 2, "DROP A SONG HERE, OR LEARN WHILE IT PLAYS", false },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.act();
        EXPECT_EQ (ui().assistant.fitApplied(), step.applied);
        EXPECT_EQ (litStrength(), step.lit);
        EXPECT_EQ (editor->assistant().currentStrength(), step.lit);
        if (step.bands >= 0)
        {
            EXPECT_TRUE (holdsFit (step.bands));
        }
        else if (step.bands == -1)
        {
            EXPECT_TRUE (holdsDefaults());
        }
        else
        {
            // A preset is recognised by band index 2's frequency reading 3556.
            EXPECT_EQ (testsig::raw (*processor, "b2_freq"), 3556.0f);
        }
        if (step.shown.isNotEmpty())
        {
            EXPECT_EQ (status(), step.shown);
        }
        else
        {
            // The expected text is the uppercased summary of the fit at the strength the bands
            // hold.
            EXPECT_EQ (status(),
                       assist::appliedSummary (assist::generate (ui().assistant.snapshot(), step.bands)).toUpperCase());
        }
        EXPECT_EQ (statusHighlighted(), step.highlighted);
    }
}

TEST_F (EditorAssistant, DroppedAudioFileIsAnalysedAndApplied)
{
    open();
    const auto file = writeNoiseWav ("Song.wav", 20.0); // long enough to be still analysing at the second drop
    // A drag is accepted only when at least one of the files is one the editor can analyse; the
    // text file alone is refused.
    EXPECT_FALSE (editor->isInterestedInFileDrag ({ "notes.txt" }));
    EXPECT_TRUE (editor->isInterestedInFileDrag ({ "notes.txt", file.getFullPathName() }));

    // The text file is skipped and the WAV file among the dropped files is the one analysed.
    editor->filesDropped ({ dir.getChildFile ("notes.txt").getFullPathName(), file.getFullPathName() }, 10, 10);
    EXPECT_EQ (status(), "ANALYZING SONG.WAV 0%");
    EXPECT_TRUE (statusHighlighted());

    // A second drop while the first runs is ignored.
    // (Checked before the drop: a first analysis that ended just before it lets the drop through.)
    const int id = ui().assistant.analysisId();
    const bool busy = ui().assistant.fileAnalyzer.isThreadRunning();
    editor->filesDropped ({ file.getFullPathName() }, 0, 0);
    if (busy)
    {
        EXPECT_EQ (ui().assistant.analysisId(), id);
    }

    ASSERT_TRUE (testsig::pumpUntil ([&] { return ui().assistant.fitApplied(); }));
    EXPECT_TRUE (status().endsWith ("FIT APPLIED")) << status();
    EXPECT_TRUE (ui().assistant.hasSnapshot());
    // The snapshot carries the sample rate of the file it was analysed from.
    EXPECT_DOUBLE_EQ (ui().assistant.snapshot().sampleRate, rate);
}

TEST_F (EditorAssistant, UnreadableFileReportsTheAnalysersError)
{
    open();
    const auto file = dir.getChildFile ("fake.wav");
    // A file with a .wav name that holds plain text.
    file.replaceWithText ("not audio");
    editor->assistant().analyzeFile (file);
    // Waits until the analysis has ended, in whatever way, before checking the error text.
    ASSERT_TRUE (testsig::pumpUntil ([&] { return !status().startsWith ("ANALYZING"); }));
    EXPECT_EQ (status(), "CAN'T READ THIS FILE");
    EXPECT_FALSE (statusHighlighted());
    EXPECT_FALSE (ui().assistant.hasSnapshot());
}

TEST_F (EditorAssistant, ClosingDuringAnAnalysisCallsNothing)
{
    open();
    const auto file = writeNoiseWav ("long.wav", 30.0);
    editor->assistant().analyzeFile (file);
    // The editor is destroyed while the analysis thread still has a 30-second file to read.
    editor.reset();
    testsig::pumpMessages (100);
    // After 100 rounds of messages, band 0 is still off: no fit reached the processor from the
    // closed editor.
    EXPECT_EQ (testsig::raw (*processor, "b0_on"), 0.0f);
}

TEST_F (EditorAssistant, AnalysisProgressWinsOverLearningAndIgnoresGenerate)
{
    open();
    const auto file = writeNoiseWav ("long.wav", 30.0);
    editor->assistant().analyzeFile (file);
    // Learning is started on the session directly, not through the learn button.
    processor->learnSession().requestStart();
    playOneBlock();

    editor->timerCallback();
    testsig::clickAndDrain (ui().assistant.generateButton);
    if (ui().assistant.fileAnalyzer.isThreadRunning()) // still running, so it was during the tick
    {
        EXPECT_TRUE (status().startsWith ("ANALYZING" + dot)) << status();
        EXPECT_TRUE (status().endsWith ("%")) << status();
        EXPECT_TRUE (statusHighlighted());
        EXPECT_FALSE (ui().assistant.learnButton.getToggleState());
    }

    ASSERT_TRUE (testsig::pumpUntil ([&] { return ui().assistant.fitApplied(); }));
    // Learning is stopped and acknowledged by one block, so the session is not left running at the
    // end of the test.
    processor->learnSession().requestStop();
    playOneBlock();
}

TEST_F (EditorAssistant, ANewEditorShowsARunningLearn)
{
    open();
    testsig::clickAndDrain (ui().assistant.learnButton);
    play (2.5);
    editor.reset();
    // Closing the editor does not stop a learn that is running.
    EXPECT_EQ (processor->learnSession().state(), LearnSession::State::running);

    open();
    EXPECT_FALSE (ui().assistant.learnButton.getToggleState());
    // A new editor shows the learn button off until its first tick mirrors the running session.
    editor->timerCallback();
    EXPECT_TRUE (ui().assistant.learnButton.getToggleState());
    EXPECT_EQ (status(), "LEARNING" + dot + "2 S");
    EXPECT_TRUE (statusHighlighted());
}
