/*
 * Drives the editor's band panel through an open-editor fixture and checks what the panel shows
 * against the processor's band parameters. Parameters are written as a host would write them. The
 * panel then catches up in one of two ways: the test calls the editor's timer callback by hand, or
 * it clicks a button and drains the message queue so the button's handler runs. Tests that never
 * call select expect the panel to show band 2 at the start. The other tests select a band first
 * and check that captions, colours, defaults and knob edits follow that band.
 */
#include "EditorFixture.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// What a slider's text box shows right now.
juce::String shownText (juce::Slider& slider)
{
    // The slider's text box is a Label among its children, and the first one found is used; a
    // slider with no text box yields an empty string.
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label->getText();
    return {};
}

// Reads and writes one band's parameters by band index and parameter name, and switches the editor
// to a band.
struct BandPanel : OpenEditorFixture
{
    void set (int band, const char* name, float value)
    {
        testsig::setParam (*processor, testsig::bandId (band, name), value);
    }

    // Returns the value in the units the tests compare against, e.g. 4 for a type or 100 for 100
    // Hz.
    float get (int band, const char* name) { return testsig::raw (*processor, testsig::bandId (band, name)); }

    void select (int band) { editor->selectBand (band); }

    // The panel must light exactly one type button, the band's type, so this count is expected to
    // be 1.
    int litTypeButtons() const
    {
        int lit = 0;
        for (auto& b : ui().typeButtons)
            lit += b->getToggleState() ? 1 : 0;
        return lit;
    }
};
} // namespace

TEST_F (BandPanel, CaptionsAndGreyingFollowTheType)
{
    // One row for each band type index from 0 to 6. Each row gives the captions expected on the
    // frequency, gain and Q knobs, and whether gain and Dyn apply to that type.
    struct Row
    {
        int type;
        const char *freq, *gain, *q;
        bool gainBearing;
    };
    const Row rows[] = {
        { 0, "Freq", "Gain", "Res", false }, { 1, "Freq", "Gain", "Q", true },       { 2, "Freq", "Gain", "Q", true },
        { 3, "Freq", "Gain", "Q", false },   { 4, "Vowel", "Amount", "Size", true }, { 5, "Freq", "Gain", "Q", true },
        { 6, "Freq", "Gain", "Res", false },
    };

    for (const auto& row : rows)
    {
        // As the host would automate it; the panel catches up at the next tick.
        set (2, "type", (float) row.type);
        // Called by hand so the check needs no running timer; without this call the panel would
        // still show the previous row's type.
        editor->timerCallback();

        EXPECT_EQ (ui().lastType(), row.type);
        EXPECT_EQ (ui().freqKnob.caption, row.freq) << row.type;
        EXPECT_EQ (ui().gainKnob.caption, row.gain) << row.type;
        EXPECT_EQ (ui().qKnob.caption, row.q) << row.type;
        EXPECT_EQ (ui().dynKnob.caption, "Dyn") << row.type;
        // Types 0, 3 and 6 carry no gain, so they disable gain and Dyn and dim both to 0.35 alpha;
        // every other type leaves them enabled and opaque.
        for (auto* knob : { &ui().gainKnob, &ui().dynKnob })
        {
            EXPECT_EQ (knob->isEnabled(), row.gainBearing) << row.type;
            // Components keep their alpha in 8 bits.
            EXPECT_NEAR (knob->getAlpha(), row.gainBearing ? 1.0f : 0.35f, 1.0f / 255.0f) << row.type;
        }
        for (auto* knob : { &ui().freqKnob, &ui().qKnob })
        {
            EXPECT_TRUE (knob->isEnabled()) << row.type;
            EXPECT_FLOAT_EQ (knob->getAlpha(), 1.0f) << row.type;
        }
        EXPECT_EQ (litTypeButtons(), 1);
        // The lit button is the one at the type's index, e.g. button 4 for type 4.
        EXPECT_TRUE (ui().typeButtons[(size_t) row.type]->getToggleState()) << row.type;
    }
}

TEST_F (BandPanel, KnobTextsDependOnTheBandType)
{
    struct Row
    {
        int type;
        char knob; // f: freq, q: Q, g: gain
        double value;
        const char* text;
    };
    // Type 4 prints frequencies as vowel names and prints Q as a multiplier: 1.414 as x1.00, 0.05
    // as x0.25 and 40 as x4.00. Type 2 prints Q with two decimals. A gain near zero of either
    // sign, such as 0.04 or -0.04, prints as 0.0 dB with no sign.
    const Row rows[] = {
        { 4, 'f', 632.0, "VOWEL I" },   { 4, 'f', 20.0, "VOWEL A" }, { 4, 'f', 3556.0, "VOWEL O" },
        { 4, 'f', 20000.0, "VOWEL U" }, { 4, 'q', 1.414, "x1.00" },  { 4, 'q', 0.05, "x0.25" },
        { 4, 'q', 40.0, "x4.00" },      { 2, 'q', 0.707, "0.71" },   { 2, 'q', 12.5, "12.50" },
        { 2, 'g', 12.0, "+12.0 dB" },   { 4, 'g', 0.04, "0.0 dB" },  { 2, 'g', -0.04, "0.0 dB" },
        { 2, 'g', -12.0, "-12.0 dB" },  { 0, 'g', 0.0, "0.0 dB" },
    };
    for (const auto& row : rows)
    {
        // No timer tick comes between this write and the text check, so the slider's text must
        // follow the written type directly.
        set (2, "type", (float) row.type);
        auto ui = this->ui();
        // Picks the slider of the knob the row names: 'f' for frequency, 'q' for Q, and anything
        // else for gain.
        auto& slider = (row.knob == 'f' ? ui.freqKnob : row.knob == 'q' ? ui.qKnob : ui.gainKnob).slider;
        EXPECT_EQ (slider.getTextFromValue (row.value), row.text) << row.type << " " << row.value;
    }

    // Frequencies outside a Vowel band use the parameter's frequency text; Dyn keeps the parameter's text.
    set (2, "type", 2.0f);
    EXPECT_EQ (ui().freqKnob.slider.getTextFromValue (1000.0), eqmath::freqToText (1000.0));
    EXPECT_EQ (ui().dynKnob.slider.getTextFromValue (-8.0), eqmath::decibelText (-8.0f));
}

TEST_F (BandPanel, TypeButtonSwitchesTheBandAndItsTextsAtOnce)
{
    // Frequency and Q are written and the queue drained first, so the clicks below start from 632
    // Hz and 1.414 with no earlier update still pending.
    set (2, "freq", 632.0f);
    set (2, "q", 1.414f);
    testsig::drainMessages();

    // No timer tick follows the click, so the type parameter, the caption and both text boxes must
    // all change as the handler runs.
    testsig::clickAndDrain (*ui().typeButtons[4]);
    EXPECT_EQ ((int) get (2, "type"), 4);
    EXPECT_EQ (ui().freqKnob.caption, "Vowel");
    EXPECT_EQ (shownText (ui().freqKnob.slider), "VOWEL I");
    EXPECT_EQ (shownText (ui().qKnob.slider), "x1.00");

    testsig::clickAndDrain (*ui().typeButtons[2]);
    EXPECT_EQ ((int) get (2, "type"), 2);
    EXPECT_EQ (ui().qKnob.caption, "Q");
    // Back on type 2, the same 632 Hz reads as the parameter's frequency text, and Q 1.414 reads
    // 1.41.
    EXPECT_EQ (shownText (ui().freqKnob.slider), eqmath::freqToText (632.0));
    EXPECT_EQ (shownText (ui().qKnob.slider), "1.41");
}

TEST_F (BandPanel, TimerSyncAfterHostAutomationRunsNoClickHandler)
{
    // The on button and the three mode buttons each get their handler wrapped: every call adds one
    // to clicks and then runs the original handler.
    int clicks = 0;
    for (auto* b : { (juce::Button*) &ui().onButton, (juce::Button*) &ui().stButton, (juce::Button*) &ui().midButton,
                     (juce::Button*) &ui().sideButton })
    {
        auto original = b->onClick;
        b->onClick = [&clicks, original]
        {
            ++clicks;
            original();
        };
    }

    struct Row
    {
        float on, ms;
    };
    // Each row is an on value (0 or 1) and a mode (0 for ST, 1 for M, 2 for S). Each tick must
    // light the buttons to match without running a handler and without writing the values back.
    const Row rows[] = { { 1, 1 }, { 1, 2 }, { 0, 0 }, { 1, 0 }, { 0, 2 } };
    for (const auto& row : rows)
    {
        set (2, "on", row.on);
        set (2, "ms", row.ms);
        editor->timerCallback();
        EXPECT_EQ (ui().onButton.getToggleState(), row.on > 0.5f);
        EXPECT_EQ (ui().stButton.getToggleState(), row.ms == 0.0f);
        EXPECT_EQ (ui().midButton.getToggleState(), row.ms == 1.0f);
        EXPECT_EQ (ui().sideButton.getToggleState(), row.ms == 2.0f);
        EXPECT_EQ (get (2, "on"), row.on);
        EXPECT_EQ (get (2, "ms"), row.ms);
    }
    testsig::drainMessages();
    EXPECT_EQ (clicks, 0);

    // A click on M writes the mode; M lights at the next tick, ST goes dark, no handler runs again.
    testsig::clickAndDrain (ui().midButton);
    EXPECT_EQ (clicks, 1);
    EXPECT_EQ (get (2, "ms"), 1.0f);
    // Right after the click, M is still dark: the handler only writes the parameter, and the lit
    // state arrives with the next timer tick.
    EXPECT_FALSE (ui().midButton.getToggleState());
    editor->timerCallback();
    EXPECT_TRUE (ui().midButton.getToggleState());
    EXPECT_FALSE (ui().stButton.getToggleState());
    EXPECT_FALSE (ui().sideButton.getToggleState());
    testsig::drainMessages();
    EXPECT_EQ (clicks, 1);
}

TEST_F (BandPanel, OnButtonSwitchesTheSelectedBand)
{
    // With band 4 selected, the on button toggles band 4 from off to on and back, while band 2
    // stays off.
    select (4);
    testsig::clickAndDrain (ui().onButton);
    EXPECT_EQ (get (4, "on"), 1.0f);
    testsig::clickAndDrain (ui().onButton);
    EXPECT_EQ (get (4, "on"), 0.0f);
    EXPECT_EQ (get (2, "on"), 0.0f);
}

TEST_F (BandPanel, SelectedBandColoursTitleButtonsAndArcs)
{
    const auto& colours = theme::bandColours();
    // Bands are visited out of order (7, 0, 3), so each check must come from the current
    // selection, not the previous one; band 7 is titled BAND 8.
    for (int band : { 7, 0, 3 })
    {
        select (band);
        const auto c = colours[(size_t) band];
        EXPECT_EQ (ui().bandLabel.getText(), "BAND " + juce::String (band + 1));
        EXPECT_EQ (ui().bandLabel.findColour (juce::Label::textColourId), c);
        EXPECT_EQ (ui().onButton.colour, c);
        for (auto& b : ui().typeButtons)
            EXPECT_EQ (b->colour, c);
        for (auto* knob : { &ui().freqKnob, &ui().gainKnob, &ui().qKnob, &ui().dynKnob })
            EXPECT_EQ (knob->slider.findColour (juce::Slider::thumbColourId), c);
        // Grit keeps its amber thumb whichever band is selected.
        EXPECT_EQ (ui().gritKnob.slider.findColour (juce::Slider::thumbColourId), theme::amber);
        // No type is changed in this test, so the lit type button is the band's default type.
        EXPECT_TRUE (
            ui().typeButtons[(size_t) (int) TorvexZunProcessor::defaultTypes[(size_t) band]]->getToggleState());
    }
}

TEST_F (BandPanel, KnobsFollowTheSelectedBandAndResetToItsDefaults)
{
    // Band 3's values are written before it is selected, so selecting it must load them into the
    // knobs.
    set (3, "freq", 2000.0f);
    set (3, "gain", 6.0f);
    set (3, "q", 3.0f);
    set (3, "dyn", -5.0f);
    select (3);
    EXPECT_NEAR (ui().freqKnob.slider.getValue(), 2000.0, 0.01);
    EXPECT_NEAR (ui().gainKnob.slider.getValue(), 6.0, 1.0e-4);
    EXPECT_NEAR (ui().qKnob.slider.getValue(), 3.0, 1.0e-4);
    EXPECT_NEAR (ui().dynKnob.slider.getValue(), -5.0, 1.0e-4);

    struct Row
    {
        LabeledKnob* knob;
        double defaultValue;
    };
    // A double-click returns each knob to the selected band's default: for band 3 that is 500 Hz,
    // 0 dB, 0.707 and 0. For band 0 the frequency default is 30 Hz.
    const Row rows[] = {
        { &ui().freqKnob, 500.0 }, { &ui().gainKnob, 0.0 }, { &ui().qKnob, 0.707 }, { &ui().dynKnob, 0.0 }
    };
    for (const auto& row : rows)
    {
        EXPECT_TRUE (row.knob->slider.isDoubleClickReturnEnabled());
        EXPECT_NEAR (row.knob->slider.getDoubleClickReturnValue(), row.defaultValue, 1.0e-4);
    }
    select (0);
    EXPECT_NEAR (ui().freqKnob.slider.getDoubleClickReturnValue(), 30.0, 1.0e-4);

    // Moving a knob edits only the selected band.
    ui().freqKnob.slider.setValue (100.0);
    // Drained so the slider's parameter write is delivered before band 0 and band 3 are read back.
    testsig::drainMessages();
    EXPECT_NEAR (get (0, "freq"), 100.0f, 0.01f);
    EXPECT_NEAR (get (3, "freq"), 2000.0f, 0.01f);
}
