/*
 * Checks user presets at three levels: the userpresets functions that capture, write, parse, load,
 * save and list preset files; the editor's preset menu with its Save, Rename and Delete dialogs;
 * and the command-line tool's presets, fit and render commands. The file-level tests capture a
 * processor's values into a preset, turn it into text or a file, and read it back against the
 * limits of a fresh processor. The helpers at the top compare settings bit for bit. The editor
 * tests share one fixture whose preset folder lies in its own temporary directory. The
 * command-line tests run the built tool through env with XDG_DATA_HOME pointed into a temporary
 * directory, so its preset folder becomes data/TorvexZun/Presets there.
 */
#include "CliRun.h"
#include "EditorFixture.h"
#include "TestAudioFiles.h"
#include "TestSignals.h"
#include "XErrors.h"
#include "plugin/Params.h"
#include "plugin/PresetLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Every setting a preset holds, normalised, in the processor's order (AUTO GAIN, a compare switch,
// is none).
std::vector<float> valuesOf (const juce::AudioProcessor& p)
{
    // getValue gives the normalised value, so vectors compare settings whatever each parameter's
    // range. Skipping the comparison aids makes the size match what a preset holds, which the
    // round-trip test checks.
    std::vector<float> v;
    for (auto* param : p.getParameters())
        if (!params::isComparisonAid (dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID()))
            v.push_back (param->getValue());
    return v;
}

// Every parameter set to a random point of its range, the way a host or a drag leaves it.
void randomise (TorvexZunProcessor& p, unsigned seed)
{
    // A fixed seed gives the same settings on every run, so a failing seed can be repeated.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    for (auto* param : p.getParameters())
        param->setValueNotifyingHost (u (rng));
}

assist::Reference someReference()
{
    assist::Reference r;
    // The round-trip test expects this name back unchanged.
    r.name = "mix-ref.wav";
    for (size_t k = 0; k < r.level.size(); ++k)
        r.level[k] = -40.0 + 0.173 * (double) k - 1.0 / 3.0;
    r.valid = true;
    return r;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    // Compares the floats' bytes, which is stricter than ==: 0.0f and -0.0f differ, and so does a
    // value one step off in the last place. The size check comes first, so memcmp never reads past
    // the shorter vector.
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

// A valid preset file's text for a fresh processor with b2_gain at +3 dB.
juce::String goodText()
{
    TorvexZunProcessor p;
    // The broken-file cases below edit this text by searching for "b2_gain=3", "b2_type=2",
    // "name=Good", "power", the header line and "end\n", so each must appear in it. Setting
    // b2_gain here is what puts "b2_gain=3" there.
    testsig::setParam (p, "b2_gain", 3.0f);
    return userpresets::toText (userpresets::capture (p, "Good", {}));
}
} // namespace

//==============================================================================
TEST (UserPresetFiles, SaveThenLoadGivesEveryValueToTheBit)
{
    // One temporary folder holds all 25 files, each under its own name.
    testsig::TempDir tmp;
    for (unsigned seed = 1; seed <= 25; ++seed)
    {
        TorvexZunProcessor source;
        randomise (source, seed);
        source.setReference (someReference());
        // fileFor maps a folder and a preset name to a file path. The false passed to save means
        // an existing file is not replaced, as the unwritable-folder test shows.
        const auto file = userpresets::fileFor (tmp.dir, "Round " + juce::String (seed));
        ASSERT_EQ (userpresets::save (
                       file, userpresets::capture (source, "Round " + juce::String (seed), source.reference()), false),
                   "");

        TorvexZunProcessor target;
        // limitsOf takes each parameter's range from a fresh processor, and load checks the file's
        // values against those ranges.
        const auto loaded = userpresets::load (file, userpresets::limitsOf (target));
        ASSERT_TRUE (loaded.preset.has_value()) << loaded.error;
        // defaulted lists parameters the file lacks, so a complete save must leave it empty.
        EXPECT_TRUE (loaded.defaulted.isEmpty());
        // Every setting the processor has, whatever their number.
        EXPECT_EQ (loaded.preset->values.size(), valuesOf (target).size());
        // A separate processor receives the values, so nothing reaches target from source except
        // through the file.
        target.setParameterValues (loaded.preset->values);
        EXPECT_TRUE (sameBits (valuesOf (target), valuesOf (source))) << "seed " << seed;
        // Besides the normalised values, compares plain values read with testsig::raw. The compare
        // switch is skipped, since randomise set it differently in each processor.
        for (auto* p : target.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            const auto id = ranged->getParameterID();
            if (!params::isComparisonAid (id))
            {
                EXPECT_EQ (testsig::raw (target, id), testsig::raw (source, id)) << id << " seed " << seed;
            }
        }
        EXPECT_EQ (loaded.preset->name, "Round " + juce::String (seed));
        EXPECT_EQ (loaded.preset->reference.name, "mix-ref.wav");
        // The whole array of doubles must match exactly.
        EXPECT_TRUE (loaded.preset->reference.level == source.reference().level);
    }
}

// AUTO GAIN is how presets are compared: a preset neither keeps it nor changes it, and a file that
// names it anyway loads with the line read past.
TEST (UserPresetFiles, TheCompareSwitchIsNoPartOfAPreset)
{
    TorvexZunProcessor source;
    testsig::setParam (source, "autogain", 1.0f);
    testsig::setParam (source, "b2_gain", 3.0f);
    // An empty reference is captured, since this test is only about the switch.
    auto text = userpresets::toText (userpresets::capture (source, "Loud", {}));
    // The switch was on in source, yet its id never appears in the text.
    EXPECT_FALSE (text.contains ("autogain"));

    // Adds an autogain line just before the closing end line, as a hand-edited file might. parse
    // must read past it rather than refuse the file.
    text = text.replace ("\nend\n", "\nautogain=1\nend\n");
    TorvexZunProcessor target;
    testsig::setParam (target, "autogain", 1.0f);
    const auto parsed = userpresets::parse (text, userpresets::limitsOf (target));
    ASSERT_TRUE (parsed.preset.has_value()) << parsed.error;
    EXPECT_TRUE (parsed.defaulted.isEmpty());
    // Reset first, then the values, the same order the editor tests use; the switch must come
    // through both unchanged.
    target.resetParametersToDefaults();
    target.setParameterValues (parsed.preset->values);
    EXPECT_EQ (testsig::raw (target, "b2_gain"), 3.0f);
    EXPECT_TRUE (target.autoGainOn());

    // With the switch off, the same values, parsed from a file that says autogain=1, must still
    // leave it off.
    testsig::setParam (target, "autogain", 0.0f);
    target.resetParametersToDefaults();
    target.setParameterValues (parsed.preset->values);
    EXPECT_FALSE (target.autoGainOn());
}

// Each kind of broken file is refused whole, with a message saying why; nothing is half-loaded.
TEST (UserPresetFiles, BrokenFilesAreRefusedWithTheReason)
{
    const auto good = goodText();
    // 3000 bytes from a seeded generator, so the junk is the same on every run.
    juce::MemoryBlock junk (3000);
    std::mt19937 rng (5);
    for (size_t i = 0; i < junk.getSize(); ++i)
        junk[i] = (char) rng();
    // Makes the UTF-8 bytes of a string without a terminating zero, as a file's contents would be.
    const auto bytes = [] (const juce::String& s) { return juce::MemoryBlock (s.toRawUTF8(), s.getNumBytesAsUTF8()); };

    // Each case pairs bytes with text the error must contain. The "truncated mid-line" case gives
    // an empty piece, which every message contains, so it checks only that the file is refused
    // with some message.
    const struct
    {
        const char* label;
        juce::MemoryBlock data;
        const char* reason;
    } cases[] = {
        { "empty", {}, "empty" },
        { "binary junk", junk, "not text" },
        { "truncated mid-line", bytes (good.substring (0, good.length() / 2)), "" },
        { "truncated at a line end", bytes (good.upToLastOccurrenceOf ("power", false, false)), "cut short" },
        { "unknown version", bytes (good.replace ("torvex-zun-preset 1", "torvex-zun-preset 2")),
          "version 2 is not known" },
        { "other format", bytes ("[preset]\nname=x\n"), "not a Torvex Zun preset" },
        { "unknown identifier", bytes (good.replace ("b2_gain=", "b9_gain=")), "unknown parameter \"b9_gain\"" },
        { "NaN", bytes (good.replace ("b2_gain=3", "b2_gain=nan")), "not a finite number" },
        { "huge", bytes (good.replace ("b2_gain=3", "b2_gain=1e30")), "outside -24 to 24" },
        { "half a choice", bytes (good.replace ("b2_type=2", "b2_type=2.5")), "not a whole number" },
        { "twice", bytes (good.replace ("end\n", "") + "b2_gain=1\nend\n"), "appears twice" },
        { "name with ../", bytes (good.replace ("name=Good", "name=../../etc/x")), "name is not valid" },
        { "no name", bytes (good.replace ("name=Good\n", "")), "no name" },
    };

    TorvexZunProcessor p;
    const auto limits = userpresets::limitsOf (p);
    for (const auto& c : cases)
    {
        // This parse overload takes raw bytes, so the empty and binary cases reach it before any
        // text conversion.
        const auto parsed = userpresets::parse (c.data.getData(), c.data.getSize(), limits);
        EXPECT_FALSE (parsed.preset.has_value()) << c.label;
        EXPECT_TRUE (parsed.error.isNotEmpty()) << c.label;
        EXPECT_TRUE (parsed.error.contains (c.reason)) << c.label << ": " << parsed.error;
    }

    // A file far too large for a preset is not even read.
    testsig::TempDir tmp;
    // One byte over maxFileBytes, all zeros. The expected message is about size, not about the
    // zeros not being a preset.
    juce::MemoryBlock big (userpresets::maxFileBytes + 1, true);
    tmp.file ("big.tzpreset").replaceWithData (big.getData(), big.getSize());
    EXPECT_TRUE (userpresets::load (tmp.file ("big.tzpreset"), limits).error.contains ("larger than"));
}

// A preset saved before a parameter existed loads; that parameter takes its default and is named.
TEST (UserPresetFiles, AParameterTheFileLacksTakesItsDefault)
{
    TorvexZunProcessor source;
    testsig::setParam (source, "b2_gain", 3.0f);
    testsig::setParam (source, "power", 0.0f);
    auto preset = userpresets::capture (source, "Old", {});
    // Removes two entries, as if the file were written before those parameters existed. Each entry
    // is a pair whose first member is the parameter id.
    const auto dropped = [] (const auto& v) { return v.first == "power" || v.first == "b2_gain"; };
    preset.values.erase (std::remove_if (preset.values.begin(), preset.values.end(), dropped), preset.values.end());

    TorvexZunProcessor target;
    // Target's b2_gain differs from both the file and the default, so the check below cannot pass
    // by leftover state.
    testsig::setParam (target, "b2_gain", -7.0f);
    const auto parsed = userpresets::parse (userpresets::toText (preset), userpresets::limitsOf (target));
    ASSERT_TRUE (parsed.preset.has_value()) << parsed.error;
    // defaulted must name exactly the two dropped ids, in this order.
    EXPECT_EQ (parsed.defaulted, juce::StringArray ({ "b2_gain", "power" }));
    target.resetParametersToDefaults();
    target.setParameterValues (parsed.preset->values);
    // Each missing parameter ends at its default: 0 for b2_gain and 1 for power, as these checks
    // expect.
    EXPECT_EQ (testsig::raw (target, "b2_gain"), 0.0f);
    EXPECT_EQ (testsig::raw (target, "power"), 1.0f);
}

TEST (UserPresetFiles, NamesThatCannotNameAFileAreRefused)
{
    // Each case is a name and whether nameProblem must find nothing wrong with it.
    const struct
    {
        juce::String name;
        bool ok;
    } cases[] = {
        { "Warm Vocal", true },
        { juce::String (juce::CharPointer_UTF8 ("B\xc3\xa4sse \xe2\x9c\x93")), true },
        { juce::String::repeatedString ("x", 64), true },
        { juce::String::repeatedString ("x", 65), false },
        { "", false },
        { "../escape", false },
        { "a/b", false },
        { "a\\b", false },
        { "tab\there", false },
        { "line\nbreak", false },
        { ".hidden", false },
        { "..", false },
        { " padded", false },
    };
    // 64 characters pass and 65 fail, so the limit sits at 64. Non-ASCII letters pass. Separators
    // of either kind, control characters, a leading dot or space, and the empty name fail.
    for (const auto& c : cases)
        EXPECT_EQ (userpresets::nameProblem (c.name).isEmpty(), c.ok) << c.name;
}

// Sorted naturally, sub-folders by path, hidden and foreign files left out; broken files are
// listed (they are refused only when loaded), and a missing folder lists nothing.
TEST (UserPresetFolder, ListsPresetFilesSortedWithSubFolders)
{
    testsig::TempDir tmp;
    const auto folder = tmp.file ("Presets");
    // The folder has not been made yet: listing gives no entries and no error.
    EXPECT_TRUE (userpresets::list (folder).entries.empty());
    EXPECT_TRUE (userpresets::list (folder).error.isEmpty());

    for (const auto* name : { "b10.tzpreset", "b9.tzpreset", "A.tzpreset", "Vocals/Warm.tzpreset",
                              "Vocals/Deep/Low.tzpreset", ".hidden.tzpreset", "notes.txt", ".git/x.tzpreset" })
    {
        // Parent folders are made first so the nested names can be written.
        folder.getChildFile (name).getParentDirectory().createDirectory();
        // None of these is a valid preset, yet the preset-named ones must still be listed.
        folder.getChildFile (name).replaceWithText ("junk \x01");
    }
    juce::StringArray names;
    for (const auto& e : userpresets::list (folder).entries)
        names.add (e.name);
    // Natural order puts b9 before b10 and ignores case for A. Sub-folder entries carry their
    // relative path with "/". The hidden file, the file inside .git and notes.txt are missing.
    EXPECT_EQ (names, juce::StringArray ({ "A", "b9", "b10", "Vocals/Deep/Low", "Vocals/Warm" }));
}

// A folder that cannot be made or written gives a message and leaves nothing behind.
TEST (UserPresetFolder, AnUnwritableFolderGivesAMessage)
{
    testsig::TempDir tmp;
    TorvexZunProcessor p;
    const auto preset = userpresets::capture (p, "X", {});

    // A file where the folder should be.
    tmp.file ("Presets").replaceWithText ("not a folder");
    // With a file where the folder should be, list reports it and save cannot make the folder.
    EXPECT_TRUE (userpresets::list (tmp.file ("Presets")).error.contains ("is not a folder"));
    EXPECT_TRUE (userpresets::save (userpresets::fileFor (tmp.file ("Presets"), "X"), preset, false)
                     .contains ("Cannot make the preset folder"));

    // A folder nobody can make, root included.
    const auto nowhere = juce::File ("/proc/self/TorvexZun/Presets");
    EXPECT_TRUE (userpresets::list (nowhere).entries.empty());
    EXPECT_TRUE (userpresets::save (userpresets::fileFor (nowhere, "X"), preset, false).startsWith ("Cannot"));

    // An existing preset is not replaced unless asked, and a replaced one is whole.
    const auto file = userpresets::fileFor (tmp.file ("Other"), "X");
    ASSERT_EQ (userpresets::save (file, preset, false), "");
    // With false, a second save of the same file is refused.
    EXPECT_TRUE (userpresets::save (file, preset, false).contains ("exists already"));
    // With true, the same save replaces the file.
    EXPECT_EQ (userpresets::save (file, preset, true), "");
    // Exactly one entry remains after the replace, so no temporary or backup file is left beside
    // the preset.
    EXPECT_EQ (tmp.file ("Other").getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

//==============================================================================
namespace
{
// An open editor whose presets live in a folder of the test's own.
struct UserPresetsInEditor : OpenEditorFixture
{
    // tmp is declared before folder, so it is built first and folder can refer to it. The Presets
    // folder itself appears only when something is saved, as the dialog test checks.
    testsig::TempDir tmp{ "tz-presets" };
    juce::File folder = tmp.file ("Presets");

    UserPresetsInEditor()
    {
        // The dialogs are windows of their own.
        testsig::ignoreXErrorsLikeAHost();
        // Points the editor at the test's folder before any test body runs.
        editor->setPresetFolder (folder);
    }

    // Saves the present settings through the dialog, as a user typing `name` and pressing Save.
    void saveAs (const juce::String& name)
    {
        // savePresetClicked opens the name dialog. In these tests answerPresetDialog(1) confirms
        // and 0 cancels or keeps.
        editor->savePresetClicked();
        // An ASSERT failing here returns only from saveAs, not from the test that called it.
        ASSERT_NE (ui().presetNameField(), nullptr);
        ui().presetNameField()->setText (name);
        ui().answerPresetDialog (1);
    }

    // The menu's items at its top level, after the factory presets.
    std::vector<juce::PopupMenu::Item> itemsAfterFactory()
    {
        std::vector<juce::PopupMenu::Item> items;
        const auto menu = editor->presetMenu();
        // MenuItemIterator is built without recursion, so it walks only the top level and each
        // sub-menu counts as one item. The first twelve items are skipped as the factory part.
        juce::PopupMenu::MenuItemIterator it (menu);
        for (int n = 0; it.next(); ++n)
            if (n >= 12)
                items.push_back (it.getItem());
        return items;
    }

    // Sends command-modifier Z to the editor as a key press.
    void undo() { editor->keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)); }
};
} // namespace

// Factory presets first and unchanged, a separator, the user's presets (sub-folders as
// sub-menus), then the actions; Rename and Delete act on the current user preset.
TEST_F (UserPresetsInEditor, MenuListsUserPresetsAfterTheFactoryOnes)
{
    auto items = itemsAfterFactory();
    // With an empty folder there are seven items: a separator, a disabled placeholder, another
    // separator and the four actions.
    ASSERT_EQ (items.size(), 7u);
    EXPECT_TRUE (items[0].isSeparator);
    EXPECT_FALSE (items[1].isEnabled); // nothing of the user's yet
    EXPECT_TRUE (items[2].isSeparator);

    testsig::setParam (*processor, "b3_gain", 4.0f);
    saveAs ("Zeta");
    saveAs ("alpha");
    // A sub-folder holding a broken file, which the menu must still list.
    folder.getChildFile ("Drums").createDirectory();
    folder.getChildFile ("Drums/Kick.tzpreset").replaceWithText ("junk");

    items = itemsAfterFactory();
    // Nine items: a separator, the Drums sub-menu, alpha, Zeta, a separator and four actions.
    // Sub-folders come before presets, and names sort ignoring case.
    ASSERT_EQ (items.size(), 9u);
    EXPECT_EQ (items[1].text, "Drums");
    ASSERT_NE (items[1].subMenu, nullptr);
    juce::PopupMenu::MenuItemIterator sub (*items[1].subMenu);
    ASSERT_TRUE (sub.next());
    EXPECT_EQ (sub.getItem().text, "Kick");
    EXPECT_EQ (items[2].text, "alpha");
    // alpha was saved last, so it is the current preset.
    EXPECT_TRUE (items[2].isTicked); // the current one
    EXPECT_EQ (items[3].text, "Zeta");
    EXPECT_TRUE (items[4].isSeparator);
    const std::pair<int, const char*> actions[] = { { TorvexZunEditor::savePresetItem, "Save preset" },
                                                    { TorvexZunEditor::renamePresetItem, "Rename" },
                                                    { TorvexZunEditor::deletePresetItem, "Delete" } };
    for (size_t i = 0; i < 3; ++i)
    {
        // Items 5 to 7 must carry the action ids, start with the action text and be enabled while
        // a user preset is current.
        EXPECT_EQ (items[5 + i].itemID, actions[i].first);
        EXPECT_TRUE (items[5 + i].text.startsWith (actions[i].second));
        EXPECT_TRUE (items[5 + i].isEnabled);
    }
    EXPECT_EQ (items[8].itemID, TorvexZunEditor::showPresetFolderItem);
    EXPECT_EQ (items[8].text, "Show preset folder");

    juce::File shown;
    // Records the folder the editor asks to reveal.
    ui().onRevealFolder ([&] (const juce::File& f) { shown = f; });
    editor->presetMenuChosen (TorvexZunEditor::showPresetFolderItem);
    EXPECT_EQ (shown, folder);

    // After a factory preset there is no user preset to rename or delete.
    editor->applyPreset (1);
    items = itemsAfterFactory();
    // Items 6 and 7 are Rename and Delete.
    EXPECT_FALSE (items[6].isEnabled);
    EXPECT_FALSE (items[7].isEnabled);
}

// Loading is one undo step that sets only the sound: the window's size, interface size and
// analyser switches stay; the name is shown, marked once the settings change.
TEST_F (UserPresetsInEditor, LoadingIsOneUndoStepAndKeepsTheWindow)
{
    // Random settings and a reference are saved as "Mine" and kept for comparison.
    randomise (*processor, 3);
    processor->setReference (someReference());
    saveAs ("Mine");
    const auto saved = valuesOf (*processor);
    EXPECT_EQ (ui().presetNameLabel().getText(), "Mine");

    // Switches to the first factory preset, then changes the sound, the reference and the window
    // state, so loading "Mine" has things to restore and things to leave alone.
    editor->applyPreset (0);
    processor->setReference ({});
    testsig::setParam (*processor, "b1_q", 2.0f);
    editor->setInterfaceScale (125);
    ui().preButton.triggerClick();
    auto& state = processor->parameters().state;
    // props reads the window size, interface scale, analyser switches and fitStrength from the
    // state tree; loading must leave every one of them.
    const auto props = [&state]
    {
        juce::StringArray v;
        for (const auto* key : { "uiW", "uiH", "uiScale", "showPre", "showPost", "fitStrength" })
            v.add (state.getProperty (key).toString());
        return v;
    };
    const auto propsBefore = props();
    const auto sizeBefore = editor->getBounds();
    const auto before = valuesOf (*processor);
    // timerCallback is what refreshes the label, so it is called by hand after each change.
    editor->timerCallback();
    EXPECT_EQ (ui().presetNameLabel().getText(), "Init (Flat) *");

    // The menu is built first; per the existing note, this is when the folder is listed.
    editor->presetMenu(); // lists the folder
    ASSERT_TRUE (editor->loadUserPreset (folder.getChildFile ("Mine.tzpreset"), "Mine"));
    // The sound and the reference come back exactly from the file.
    EXPECT_TRUE (sameBits (valuesOf (*processor), saved));
    EXPECT_EQ (processor->reference().name, "mix-ref.wav");
    EXPECT_EQ (props(), propsBefore);
    EXPECT_EQ (editor->getBounds(), sizeBefore);
    EXPECT_EQ (editor->interfaceScale(), 125);
    EXPECT_EQ (ui().presetNameLabel().getText(), "Mine");

    // Flips the compare switch whichever way it stood.
    testsig::setParam (*processor, "autogain", testsig::raw (*processor, "autogain") > 0.5f ? 0.0f : 1.0f);
    editor->timerCallback();
    EXPECT_EQ (ui().presetNameLabel().getText(), "Mine"); // comparing is not changing

    // A real change of sound adds the mark.
    testsig::setParam (*processor, "mix", 50.0f);
    editor->timerCallback();
    EXPECT_EQ (ui().presetNameLabel().getText(), "Mine *");

    testsig::setParam (*processor, "mix", 100.0f);
    testsig::setParam (*processor, "mix", testsig::raw (*processor, "mix")); // no change
    // One undo must return every setting to the values captured just before the load.
    undo();
    EXPECT_TRUE (sameBits (valuesOf (*processor), before));
}

// The name typed is checked; a name in use asks before replacing; Rename and Delete work on the
// current preset.
TEST_F (UserPresetsInEditor, SaveRenameAndDeleteThroughTheirDialogs)
{
    // For each invalid name, confirming leaves the Save dialog open, and answer 0 then closes it.
    for (const auto* bad : { "../outside", "a/b", "" })
    {
        editor->savePresetClicked();
        ui().presetNameField()->setText (bad);
        ui().answerPresetDialog (1);
        ASSERT_NE (ui().presetDialog(), nullptr) << bad;
        EXPECT_TRUE (ui().presetDialog()->getName() == "Save preset") << bad;
        ui().answerPresetDialog (0);
    }
    // No folder is made and nothing is written outside it.
    EXPECT_FALSE (folder.exists());
    EXPECT_FALSE (tmp.file ("outside.tzpreset").exists());

    testsig::setParam (*processor, "grit", 10.0f);
    saveAs ("Song");
    const auto file = folder.getChildFile ("Song.tzpreset");
    ASSERT_TRUE (file.existsAsFile());
    const auto first = file.loadFileAsString();

    testsig::setParam (*processor, "grit", 20.0f);
    // The same name again: the editor asks before replacing, and the dialog shown has no name
    // field.
    saveAs ("Song");
    ASSERT_NE (ui().presetDialog(), nullptr);
    EXPECT_EQ (ui().presetNameField(), nullptr); // the question, no name field
    // Answer 0 keeps the old file unchanged.
    ui().answerPresetDialog (0);
    EXPECT_EQ (file.loadFileAsString(), first);
    saveAs ("Song");
    // Answer 1 replaces it, and the file now holds grit=20.
    ui().answerPresetDialog (1);
    EXPECT_NE (file.loadFileAsString(), first);
    EXPECT_TRUE (file.loadFileAsString().contains ("grit=20"));

    // The rename dialog starts with the current preset's name.
    editor->renamePresetClicked();
    ASSERT_EQ (ui().presetNameField()->getText(), "Song");
    ui().presetNameField()->setText ("Chorus");
    ui().answerPresetDialog (1);
    // The old file is gone, and the new file's text carries the new name too, not only its file
    // name.
    EXPECT_FALSE (file.exists());
    EXPECT_TRUE (folder.getChildFile ("Chorus.tzpreset").loadFileAsString().contains ("name=Chorus"));
    EXPECT_EQ (ui().presetNameLabel().getText(), "Chorus");

    // Delete asks first: 0 keeps the file; 1 removes it and clears the shown name.
    editor->deletePresetClicked();
    ui().answerPresetDialog (0);
    EXPECT_TRUE (folder.getChildFile ("Chorus.tzpreset").exists());
    editor->deletePresetClicked();
    ui().answerPresetDialog (1);
    EXPECT_FALSE (folder.getChildFile ("Chorus.tzpreset").exists());
    EXPECT_EQ (ui().presetNameLabel().getText(), "");

    // Saved beside the current preset when it is in a sub-folder.
    const auto kick = userpresets::fileFor (folder, "Drums/Kick");
    ASSERT_EQ (userpresets::save (kick, userpresets::capture (*processor, "Kick", {}), false), "");
    // Loaded under its relative name, so the editor knows the current preset's folder.
    ASSERT_TRUE (editor->loadUserPreset (kick, "Drums/Kick"));
    saveAs ("Kick 2");
    EXPECT_TRUE (folder.getChildFile ("Drums/Kick 2.tzpreset").existsAsFile());
    // A new save lands beside the current preset, and the label shows its relative name.
    EXPECT_EQ (ui().presetNameLabel().getText(), "Drums/Kick 2");
}

// A folder full of junk still opens the menu; each broken preset is refused with a message and
// changes nothing.
TEST_F (UserPresetsInEditor, BrokenPresetsChangeNothing)
{
    folder.createDirectory();
    folder.getChildFile ("empty.tzpreset").create();
    juce::MemoryBlock junk (500);
    // A fixed byte pattern that is not text.
    for (size_t i = 0; i < junk.getSize(); ++i)
        junk[i] = (char) (i * 37);
    folder.getChildFile ("junk.tzpreset").replaceWithData (junk.getData(), junk.getSize());
    // A well-formed file whose version is unknown.
    folder.getChildFile ("future.tzpreset").replaceWithText ("torvex-zun-preset 9\nname=future\nend\n");
    // A valid file except for one value that is not a number.
    folder.getChildFile ("nan.tzpreset").replaceWithText (goodText().replace ("b2_gain=3", "b2_gain=nan"));

    testsig::setParam (*processor, "out", -3.0f);
    const auto before = valuesOf (*processor);
    // The menu must still build with these files present.
    editor->presetMenu();
    for (const auto* name : { "empty", "junk", "future", "nan" })
    {
        // Each load returns false, leaves every setting as it was and shows a message; answer 0
        // closes the message before the next load.
        EXPECT_FALSE (editor->loadUserPreset (folder.getChildFile (juce::String (name) + ".tzpreset"), name));
        EXPECT_TRUE (sameBits (valuesOf (*processor), before)) << name;
        EXPECT_TRUE (ui().presetMessage().contains ("was not loaded")) << name;
        ui().answerPresetDialog (0);
    }
    // Ten items: a separator, the four broken presets, a separator and four actions. Every file is
    // listed even though none loads.
    EXPECT_EQ (itemsAfterFactory().size(), 10u);
}

//==============================================================================
// The command line: presets lists both kinds, render applies one before --set, fit saves one.
TEST (UserPresetsOnTheCommandLine, ListRenderAndFitUseTheSameFiles)
{
    testsig::TempDir tmp ("tz-cli-presets");
    const auto cli = [&] (juce::StringArray args)
    {
        // Each insert goes to the front, so the final order is env, the XDG_DATA_HOME setting, the
        // tool, then the test's arguments.
        args.insert (0, TZ_CLI_PATH);
        args.insert (0, "XDG_DATA_HOME=" + tmp.path ("data"));
        args.insert (0, "/usr/bin/env");
        return testsig::runCommand (args);
    };
    ASSERT_TRUE (testsig::writeWav (tmp.file ("song.wav"), testsig::noise (2, 44100 * 3, 4), 44100, 32));

    // With no user presets, the listing shows the factory presets and "(none)" for the user's,
    // each indented by two spaces.
    auto run = cli ({ "presets" });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("  Init (Flat)\n")) << run.output;
    EXPECT_TRUE (run.output.contains ("  (none)\n")) << run.output;

    // fit stores its result as a preset in the data folder. A second save under the same name
    // gives exit code 1, and "../Fitted" fails the name check.
    run = cli ({ "fit", tmp.path ("song.wav"), "--save-preset", "Fitted" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto presetFile = tmp.file ("data/TorvexZun/Presets/Fitted.tzpreset");
    ASSERT_TRUE (presetFile.existsAsFile());
    run = cli ({ "fit", tmp.path ("song.wav"), "--save-preset", "Fitted" });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains ("exists already")) << run.output;
    run = cli ({ "fit", tmp.path ("song.wav"), "--save-preset", "../Fitted" });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains ("cannot contain")) << run.output;

    run = cli ({ "presets" });
    EXPECT_TRUE (run.output.contains ("  Fitted\n")) << run.output;

    // A matched setup is saved with its reference; an album has no single setup to save.
    ASSERT_TRUE (testsig::writeWav (tmp.file ("ref.wav"),
                                    testsig::lowPassed (testsig::noise (2, 44100 * 3, 9), 44100, 4000), 44100, 32));
    // With --reference, the preset keeps the reference under its file name, not its full path.
    run = cli ({ "fit", tmp.path ("song.wav"), "--reference", tmp.path ("ref.wav"), "--save-preset", "Matched" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    TorvexZunProcessor matched;
    const auto matchedPreset =
        userpresets::load (tmp.file ("data/TorvexZun/Presets/Matched.tzpreset"), userpresets::limitsOf (matched));
    ASSERT_TRUE (matchedPreset.preset.has_value()) << matchedPreset.error;
    EXPECT_EQ (matchedPreset.preset->reference.name, "ref.wav");
    // --album takes several files, so a single preset is refused.
    run = cli ({ "fit", "--album", tmp.path ("song.wav"), tmp.path ("ref.wav"), "--save-preset", "Album" });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains ("--save-preset takes one SONG")) << run.output;

    // render --preset then --set: the state it saves holds the preset's values but the --set one.
    TorvexZunProcessor fitted;
    const auto loaded = userpresets::load (presetFile, userpresets::limitsOf (fitted));
    ASSERT_TRUE (loaded.preset.has_value()) << loaded.error;
    // The expected state: the preset's values first, then grit 42, which is the order render must
    // apply them in.
    fitted.setParameterValues (loaded.preset->values);
    testsig::setParam (fitted, "grit", 42.0f);
    // The preset is given once by name and once by full path; both must give the same state.
    for (const auto& preset : { juce::String ("Fitted"), presetFile.getFullPathName() })
    {
        run = cli ({ "render", tmp.path ("song.wav"), tmp.path ("out.wav"), "--preset", preset, "--set", "grit=42",
                     "--save-state", tmp.path ("out.state") });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        TorvexZunProcessor rendered;
        juce::MemoryBlock state;
        ASSERT_TRUE (tmp.file ("out.state").loadFileAsData (state));
        // The state render wrote is loaded into a fresh processor and compared bit for bit.
        testsig::loadState (rendered, state);
        EXPECT_TRUE (sameBits (valuesOf (rendered), valuesOf (fitted))) << preset;
    }

    // A factory preset's name is accepted too.
    run = cli ({ "render", tmp.path ("song.wav"), tmp.path ("out2.wav"), "--preset", "Growl O", "--save-state",
                 tmp.path ("growl.state") });
    EXPECT_EQ (run.exitCode, 0) << run.output;

    // A file whose b2_gain of 99 lies outside its range.
    tmp.file ("bad.tzpreset").replaceWithText ("torvex-zun-preset 1\nname=bad\nb2_gain=99\nend\n");
    // A bad file and an unknown name both give exit code 1 and write no output file.
    for (const auto& preset : { tmp.path ("bad.tzpreset"), juce::String ("No Such Preset") })
    {
        run = cli ({ "render", tmp.path ("song.wav"), tmp.path ("out3.wav"), "--preset", preset });
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_FALSE (tmp.file ("out3.wav").exists());
    }
    // The range message reaches the tool's output.
    EXPECT_TRUE (cli ({ "render", tmp.path ("song.wav"), tmp.path ("out3.wav"), "--preset", tmp.path ("bad.tzpreset") })
                     .output.contains ("outside -24 to 24"));
}

// A preset folder the user cannot write: a clear message, no crash, nothing left behind. Root
// writes anywhere, so as root the tool runs as nobody (through setpriv).
TEST (UserPresetsOnTheCommandLine, AReadOnlyPresetFolderIsReported)
{
    testsig::TempDir tmp ("tz-cli-presets");
    ASSERT_TRUE (testsig::writeWav (tmp.file ("song.wav"), testsig::noise (2, 44100 * 3, 4), 44100, 32));
    const auto presets = tmp.file ("data/TorvexZun/Presets");
    presets.createDirectory();
    // Each folder from Presets up to and including tmp.dir gets 0755, so an unprivileged user can
    // reach Presets; Presets itself is then made read-only.
    for (auto f = presets; f != tmp.dir.getParentDirectory(); f = f.getParentDirectory())
        ::chmod (f.getFullPathName().toRawUTF8(), 0755);
    ::chmod (presets.getFullPathName().toRawUTF8(), 0555);

    juce::StringArray command;
    // Root ignores permission bits, so as root the tool runs as uid and gid 65534 with no
    // supplementary groups.
    if (::geteuid() == 0)
    {
        if (!juce::File ("/usr/bin/setpriv").existsAsFile())
            GTEST_SKIP() << "running as root without setpriv: no folder is read-only to this user";
        command = { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };
    }
    command.addArray ({ "/usr/bin/env", "XDG_DATA_HOME=" + tmp.path ("data"), TZ_CLI_PATH, "fit", tmp.path ("song.wav"),
                        "--save-preset", "Fitted" });
    // Permissions are restored straight after the run, before any check that could end the test
    // early, so the temporary directory can be removed.
    const auto run = testsig::runCommand (command);
    ::chmod (presets.getFullPathName().toRawUTF8(), 0755);
    // Output starting with "setpriv:" is setpriv's own error, so the test is skipped rather than
    // failed.
    if (run.output.contains ("setpriv:"))
        GTEST_SKIP() << run.output;
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.containsIgnoreCase ("cannot write in")) << run.output;
    // "ermission denied" matches whether the first letter is upper or lower case.
    EXPECT_TRUE (run.output.contains ("ermission denied")) << run.output;
    // The refused save leaves nothing in the folder.
    EXPECT_EQ (presets.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
}
