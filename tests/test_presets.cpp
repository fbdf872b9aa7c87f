/*
 * Tests the factory presets through an open editor: the menu's twelve entries and their order, the
 * exact set of parameters each preset moves off its defaults, which band the editor shows
 * afterwards, the handling of invalid indices and a dismissed menu, vowel captions, and the A/B
 * slots with their preferences. The Presets fixture builds on OpenEditorFixture, using its
 * processor, editor and ui(), and adds helpers that read parameters in real units, list normalised
 * or changed values, and move a few parameters off their defaults. Most tests call disturb()
 * before applying a preset, so that a preset which fails to reset those values shows up.
 */
#include "EditorFixture.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace
{
// The position in this list is the index applyPreset takes, and the menu item id is that index
// plus one.
const char* const presetNames[] = { "Init (Flat)",        "Growl O",        "Talkbox I (DYN)", "Drop 200",
                                    "Clean-Up EQ",        "Anti-Mud (DYN)", "De-Harsh (DYN)",  "Sub Lock (Mid)",
                                    "Air & Width (Side)", "Master Glue",    "Vocal Punch",     "Upward Mids" };

struct Presets : OpenEditorFixture
{
    // Reads the real-unit value; band() builds the identifier from the band number and the short
    // parameter name.
    float raw (const juce::String& id) { return testsig::raw (*processor, id); }
    float band (int b, const char* name) { return raw (testsig::bandId (b, name)); }

    // Every parameter's normalised value, by identifier.
    std::map<juce::String, float> values()
    {
        // Parameters that are not ranged are skipped; the whole map is compared later, so any
        // change to any value shows up.
        std::map<juce::String, float> v;
        for (auto* p : processor->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                v[ranged->getParameterID()] = ranged->getValue();
        return v;
    }

    // Parameters that differ from their defaults, in real units.
    std::map<juce::String, float> changed()
    {
        // Exact comparison against the default, so a parameter set back to its default is left
        // out; values come out in real units so the expected rows can be plain numbers.
        std::map<juce::String, float> v;
        for (auto* p : processor->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                if (ranged->getValue() != ranged->getDefaultValue())
                    v[ranged->getParameterID()] = ranged->convertFrom0to1 (ranged->getValue());
        return v;
    }

    // Moves a few parameters away from their defaults.
    void disturb()
    {
        // These six cover the globals and two band settings; each preset test checks that they are
        // put back unless the preset itself sets them.
        testsig::setParam (*processor, "power", 0.0f);
        testsig::setParam (*processor, "mix", 40.0f);
        testsig::setParam (*processor, "out", 6.0f);
        testsig::setParam (*processor, "grit", 30.0f);
        testsig::setParam (*processor, "b7_on", 1.0f);
        testsig::setParam (*processor, "b6_ms", 1.0f);
    }
};
} // namespace

TEST_F (Presets, MenuListsTheTwelvePresetsInOrder)
{
    const auto menu = editor->presetMenu();
    juce::PopupMenu::MenuItemIterator it (menu);
    int n = 0;
    // The user's presets and their actions follow, after a separator.
    while (n < 12 && it.next())
    {
        const auto& item = it.getItem();
        // Ids start at 1, which leaves 0 to mean a dismissed menu (see presetMenuChosen (0)
        // below).
        EXPECT_EQ (item.itemID, n + 1);
        EXPECT_EQ (item.text, presetNames[n]);
        EXPECT_TRUE (item.isEnabled);
        EXPECT_FALSE (item.isTicked);
        EXPECT_FALSE (item.isSeparator);
        ++n;
    }
    // Exactly twelve presets before the separator; the user section begins after it.
    EXPECT_EQ (n, 12);
    ASSERT_TRUE (it.next());
    EXPECT_TRUE (it.getItem().isSeparator);
}

TEST_F (Presets, EachPresetSetsExactlyItsValuesAndShowsItsFirstBand)
{
    struct Row
    {
        int index;
        int shownBand;
        std::map<juce::String, float> values; // every parameter that ends up off its default
    };
    // Each row is the preset index, the zero-based band the editor should show, and the full set
    // of off-default values. Init (Flat) has an empty set, so it undoes everything disturb()
    // changed, and it shows band 2.
    const Row rows[] = {
        { 0, 2, {} },
        { 6, 5, { { "b5_on", 1 }, { "b5_freq", 3600 }, { "b5_q", 2.4f }, { "b5_dyn", -8 } } },
        { 8,
          1,
          { { "b1_on", 1 },
            { "b1_freq", 150 },
            { "b1_gain", -2 },
            { "b1_q", 0.8f },
            { "b1_ms", 2 },
            { "b5_on", 1 },
            { "b5_freq", 6000 },
            { "b5_gain", 1.5f },
            { "b5_q", 1.2f },
            { "b5_ms", 2 },
            { "b6_on", 1 },
            { "b6_freq", 11000 },
            { "b6_gain", 3 },
            { "b6_ms", 2 } } },
        { 9,
          1,
          { { "b1_on", 1 },
            { "b1_freq", 85 },
            { "b1_gain", 1.2f },
            { "b1_q", 0.8f },
            { "b4_on", 1 },
            { "b4_freq", 3200 },
            { "b4_gain", 1.8f },
            { "b4_q", 1.1f },
            { "b4_dyn", -2 },
            { "b6_on", 1 },
            { "b6_freq", 12500 },
            { "b6_gain", 1.8f },
            { "grit", 8 },
            { "out", -0.5f } } },
        { 11,
          3,
          { { "b3_on", 1 },
            { "b3_freq", 800 },
            { "b3_gain", 2 },
            { "b3_q", 0.9f },
            { "b3_dyn", 6 },
            { "b4_on", 1 },
            { "b4_freq", 2000 },
            { "b4_gain", 1.5f },
            { "b4_q", 1.1f },
            { "b4_dyn", 5 },
            { "grit", 15 } } },
    };

    for (const auto& row : rows)
    {
        disturb();
        // Band 7 is selected first so that the preset's choice of band is visible as a change.
        editor->selectBand (7);
        editor->applyPreset (row.index);

        const auto now = changed();
        // Equal sizes plus a match for every expected key mean that no other parameter is left off
        // its default.
        EXPECT_EQ (now.size(), row.values.size()) << presetNames[row.index];
        for (const auto& [id, value] : row.values)
        {
            ASSERT_TRUE (now.count (id)) << presetNames[row.index] << " " << id;
            // 0.002 allows for the values being snapped to their parameter steps.
            EXPECT_NEAR (now.at (id), value, 0.002f) << presetNames[row.index] << " " << id;
        }
        EXPECT_EQ (raw ("power"), 1.0f);
        EXPECT_EQ (editor->selectedBand(), row.shownBand);
        // The label counts bands from 1, so shownBand 3 reads "BAND 4".
        EXPECT_EQ (ui().bandLabel.getText(), "BAND " + juce::String (row.shownBand + 1));
    }
}

TEST_F (Presets, EveryPresetTurnsPowerOnAndResetsMixAndOutput)
{
    for (int i = 0; i < 12; ++i)
    {
        disturb();
        editor->applyPreset (i);
        EXPECT_EQ (raw ("power"), 1.0f) << presetNames[i];
        EXPECT_EQ (raw ("mix"), 100.0f) << presetNames[i];
        // Only the presets that set these values themselves may differ: Master Glue (9) sets
        // output to -0.5 dB, Air & Width (8) puts band 6 on Side, and Drop 200 (3) turns band 7
        // on. Every other preset must clear the disturbed values.
        EXPECT_NEAR (raw ("out"), i == 9 ? -0.5f : 0.0f, 1.0e-6f) << presetNames[i];
        EXPECT_EQ (band (6, "ms"), i == 8 ? 2.0f : 0.0f) << presetNames[i];
        EXPECT_EQ (band (7, "on"), i == 3 ? 1.0f : 0.0f) << presetNames[i];
    }
}

TEST_F (Presets, OutOfRangeIndexOrDismissedMenuChangesNothing)
{
    disturb();
    editor->selectBand (6);
    const auto before = values();
    // -1, 12 and 100 lie outside the twelve presets and must be ignored, as must a menu result of
    // 0.
    for (int index : { -1, 12, 100 })
        editor->applyPreset (index);
    editor->presetMenuChosen (0);
    EXPECT_EQ (values(), before);
    EXPECT_EQ (editor->selectedBand(), 6);

    // Menu id 7 is preset index 6, and the editor moves to the band that preset turns on.
    editor->presetMenuChosen (7); // De-Harsh (DYN)
    EXPECT_EQ (band (5, "on"), 1.0f);
    EXPECT_EQ (editor->selectedBand(), 5);
}

TEST_F (Presets, GrowlOShowsItsHighPassThenItsVowel)
{
    editor->applyPreset (1);
    // Growl O shows its first band, a high pass, whose Q knob is captioned "Res".
    EXPECT_EQ (ui().bandLabel.getText(), "BAND 1");
    EXPECT_EQ (ui().freqKnob.caption, "Freq");
    EXPECT_EQ (ui().gainKnob.caption, "Gain");
    EXPECT_EQ (ui().qKnob.caption, "Res");
    EXPECT_NEAR (ui().freqKnob.slider.getValue(), 30.0, 0.01);

    // Selecting band 3 on the graph shows the Vowel band.
    editor->selectBand (2);
    // The graph's selection callback is called the way a click on band 3 would call it, so the
    // knobs relabel for that band.
    ui().graph.onBandSelected (2);
    EXPECT_EQ (ui().freqKnob.caption, "Vowel");
    // For a Vowel band the frequency knob shows the vowel instead of a frequency, while the gain
    // knob keeps its dB text.
    EXPECT_EQ (ui().freqKnob.slider.getTextFromValue (ui().freqKnob.slider.getValue()), "VOWEL O");
    EXPECT_EQ (ui().gainKnob.slider.getTextFromValue (ui().gainKnob.slider.getValue()), "+12.0 dB");
    EXPECT_EQ (raw ("grit"), 18.0f);

    // Talkbox I puts its vowel on I.
    editor->applyPreset (2);
    editor->selectBand (2);
    ui().graph.onBandSelected (2);
    EXPECT_EQ (ui().freqKnob.slider.getTextFromValue (ui().freqKnob.slider.getValue()), "VOWEL I");
}

TEST_F (Presets, ABSlotsKeepTheirPresetsAndPreferences)
{
    // Slot A holds Growl O before the copy and the switch to B.
    editor->applyPreset (1); // Growl O in A
    testsig::clickAndDrain (ui().copyButton);
    testsig::clickAndDrain (ui().abButton);
    EXPECT_EQ (ui().abButton.getButtonText(), "B");

    editor->applyPreset (6); // De-Harsh in B, with POST off and a wider window
    testsig::clickAndDrain (ui().postButton);
    // The window width is kept in the state as the "uiW" property.
    editor->setSize (1400, 700);
    EXPECT_EQ (band (5, "on"), 1.0f);
    EXPECT_EQ (band (0, "on"), 0.0f);

    // Switching back to A restores Growl O (band 0 on, band 2 of type 4, Vowel), POST on and a
    // width of 1180, so each slot keeps its own preferences as well as its parameters.
    testsig::clickAndDrain (ui().abButton);
    EXPECT_EQ (ui().abButton.getButtonText(), "A");
    EXPECT_EQ (band (0, "on"), 1.0f);
    EXPECT_EQ ((int) band (2, "type"), 4);
    EXPECT_EQ (band (5, "on"), 0.0f);
    EXPECT_TRUE (ui().postButton.getToggleState());
    EXPECT_EQ ((int) processor->parameters().state.getProperty ("uiW"), 1180);

    // Back in B, POST off appears in both the button and the graph, and the width is 1400 again.
    testsig::clickAndDrain (ui().abButton);
    EXPECT_EQ (band (5, "on"), 1.0f);
    EXPECT_FALSE (ui().postButton.getToggleState());
    EXPECT_FALSE (ui().graph.showsPost());
    EXPECT_EQ ((int) processor->parameters().state.getProperty ("uiW"), 1400);

    // Presets never touch the preferences.
    editor->applyPreset (0);
    // POST was switched off in slot B, and applying a preset leaves that preference as it was.
    EXPECT_FALSE ((bool) processor->parameters().state.getProperty ("showPost"));
}
