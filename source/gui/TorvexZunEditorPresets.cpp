// The editor's user presets: the PRESETS menu's part after the factory presets, the dialogs of its
// actions and the name shown beside the button. The files themselves are PresetLibrary's.
#include "gui/TorvexZunEditor.h"
#include "plugin/Params.h"

#include <optional>

namespace
{
// The suffix is given as UTF-8 bytes and read through CharPointer_UTF8, so the text does not
// depend on how the compiler reads non-ASCII characters in the source.
juce::String withEllipsis (const char* text)
{
    return juce::String (text) + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
}

// Wraps a preset name between two characters given as UTF-8 bytes. The dialogs' messages use it
// when they name a preset.
juce::String quoted (const juce::String& s)
{
    return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9c")) + s +
           juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9d"));
}

// The presets under `prefix` as menu items: its sub-folders first, as sub-menus, then its presets.
void addFolderLevel (juce::PopupMenu& menu, const std::vector<userpresets::Entry>& entries, const juce::String& prefix,
                     const juce::File& current, juce::LookAndFeel& lookAndFeel)
{
    // Collects the next path segment below prefix for each entry that lies deeper, once each, in
    // the order first met. Example: prefix "Drums/" with "Drums/Kick/A" and "Drums/Kick/B" gives
    // the single folder "Kick".
    juce::StringArray folders;
    for (const auto& e : entries)
        if (e.name.startsWith (prefix) && e.name.substring (prefix.length()).containsChar ('/'))
            folders.addIfNotAlreadyThere (e.name.substring (prefix.length()).upToFirstOccurrenceOf ("/", false, false));

    for (const auto& folder : folders)
    {
        juce::PopupMenu sub;
        // A sub-menu is its own PopupMenu, so it needs the editor's look and feel set to be drawn
        // like the top menu.
        sub.setLookAndFeel (&lookAndFeel);
        // The recursion lists what lies under prefix + folder + "/", so the menu's depth follows
        // the folders' nesting.
        addFolderLevel (sub, entries, prefix + folder + "/", current, lookAndFeel);
        menu.addSubMenu (folder, sub);
    }

    // Item IDs come from the index in the whole entries vector, not the position at this level.
    // That lets presetMenuChosen map an ID back through listedPresets at any depth. An item is
    // ticked when its file is the marked one.
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto rest = entries[i].name.substring (prefix.length());
        if (entries[i].name.startsWith (prefix) && !rest.containsChar ('/'))
            menu.addItem (TorvexZunEditor::userPresetItem + (int) i, rest, true, entries[i].file == current);
    }
}

// The band a loaded preset shows: its first band switched in, or the third band.
int firstBandOn (const std::vector<std::pair<juce::String, float>>& values)
{
    // Values are scanned in their stored order, and ids that do not parse as band parameters are
    // skipped. A band counts as on when its normalised on-value is above 0.5.
    for (const auto& [id, value] : values)
    {
        int band = 0;
        params::BandParam which{};
        if (params::parseBandId (id, band, which) && which == params::BandParam::on && value > 0.5f)
            return band;
    }
    return 2;
}

// Snapshot of every ranged parameter's normalised value, in getParameters() order, leaving out
// those isComparisonAid accepts. markPreset stores it and presetNameText compares a fresh one
// against it, so both go through this one function.
std::vector<float> parameterValues (const juce::AudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            ranged != nullptr && !params::isComparisonAid (ranged->getParameterID()))
            values.push_back (p->getValue());
    return values;
}
} // namespace

void TorvexZunEditor::addUserPresetItems (juce::PopupMenu& menu)
{
    // The folder is listed again each time the menu is built. listedPresets keeps these entries,
    // because the item IDs index into them. A listing error or an empty folder shows as one
    // disabled item with ID -1.
    const auto listing = userpresets::list (presetFolder);
    listedPresets = listing.entries;
    const auto& current = processor.presetMark().file;

    menu.addSeparator();
    if (listing.error.isNotEmpty())
        menu.addItem (-1, listing.error, false, false);
    else if (listedPresets.empty())
        menu.addItem (-1, "No presets of your own yet", false, false);
    else
        addFolderLevel (menu, listedPresets, {}, current, lookAndFeel);

    // Rename and Delete act on the marked file, so they are enabled only when the mark has a file
    // that still exists. A default File or a removed file leaves them disabled.
    const bool hasCurrent = current != juce::File() && current.existsAsFile();
    menu.addSeparator();
    menu.addItem (savePresetItem, withEllipsis ("Save preset"));
    menu.addItem (renamePresetItem, withEllipsis ("Rename"), hasCurrent);
    menu.addItem (deletePresetItem, withEllipsis ("Delete"), hasCurrent);
    menu.addItem (showPresetFolderItem, "Show preset folder");
}

bool TorvexZunEditor::loadUserPreset (const juce::File& file, const juce::String& name)
{
    const auto loaded = userpresets::load (file, userpresets::limitsOf (processor));
    // On a failed load nothing is changed, and the loader's error text is shown in a message
    // dialog.
    if (!loaded.preset.has_value())
    {
        showPresetMessage ("Preset not loaded", loaded.error);
        return false;
    }

    const auto& preset = *loaded.preset;
    assistantPanel.performPreset (
        [&]
        {
            // Resetting to defaults before applying the preset's values makes parameters the
            // preset lacks end at their defaults rather than keep the current settings. Both steps
            // run inside performPreset under the preset's name.
            processor.resetParametersToDefaults();
            processor.setParameterValues (preset.values);
        },
        name);
    // The reference is replaced only when the preset carries a valid one; otherwise the current
    // reference stays.
    if (preset.reference.valid)
        processor.setReference (preset.reference);
    graph.selectBand (firstBandOn (preset.values));
    // Marking comes after every change, so the stored snapshot equals the loaded settings and the
    // name shows without " *".
    markPreset (name, file);

    // defaulted holds the settings the file lacked; only their count is reported. Example: three
    // missing settings give "Preset X: 3 settings it does not hold are at their defaults".
    if (!loaded.defaulted.isEmpty())
        assistantPanel.setStatus ("Preset " + name + ": " + juce::String (loaded.defaulted.size()) +
                                      " settings it does not hold are at their defaults",
                                  false);
    return true;
}

void TorvexZunEditor::savePresetClicked()
{
    const auto& mark = processor.presetMark();
    // Suggests the marked file's name when there is a file, else leaves the field empty.
    const auto suggestion = mark.file != juce::File() ? mark.file.getFileNameWithoutExtension() : juce::String();
    openPresetDialog ("Save preset",
                      "Name of the preset, at most " + juce::String (userpresets::maxNameLength) + " characters",
                      suggestion, "Save", [this] (const juce::String& name) { saveUserPreset (name, false); });
}

void TorvexZunEditor::saveUserPreset (const juce::String& typed, bool replace)
{
    // The name is trimmed before the check. On a problem the dialog reopens with the untrimmed
    // text the user typed, and replace goes back to false.
    const auto name = typed.trim();
    const auto problem = userpresets::nameProblem (name);
    if (problem.isNotEmpty())
    {
        openPresetDialog ("Save preset", "Not saved: " + problem + ". Another name?", typed, "Save",
                          [this] (const juce::String& n) { saveUserPreset (n, false); });
        return;
    }

    // Saved beside the current preset when it is one of the user's in a sub-folder, else at the top.
    const auto& current = processor.presetMark().file;
    // Example: with presetFolder/Drums/Kick marked, "Snare" is saved in presetFolder/Drums and
    // shown as "Drums/Snare". With no mark or a file outside presetFolder, it is saved at the top
    // under the bare name.
    const auto folder = current.isAChildOf (presetFolder) ? current.getParentDirectory() : presetFolder;
    const auto fullName = folder == presetFolder ? name : folder.getRelativePathFrom (presetFolder) + "/" + name;
    const auto file = userpresets::fileFor (folder, name);
    // An existing file needs confirmation. Confirming re-enters with the trimmed name and replace
    // true, and the name is checked again then.
    if (file.exists() && !replace)
    {
        openPresetDialog ("Replace preset?", "A preset named " + quoted (name) + " exists already. Replace it?",
                          std::nullopt, "Replace", [this, name] (const juce::String&) { saveUserPreset (name, true); });
        return;
    }

    // capture takes the current parameters and the processor's reference under the typed name;
    // save is told whether it may overwrite.
    const auto error = userpresets::save (file, userpresets::capture (processor, name, processor.reference()), replace);
    if (error.isNotEmpty())
    {
        showPresetMessage ("Preset not saved", error);
        return;
    }
    markPreset (fullName, file);
    assistantPanel.setStatus ("Saved preset " + fullName, false);
}

void TorvexZunEditor::renamePresetClicked()
{
    const auto& file = processor.presetMark().file;
    // Without an existing marked file nothing opens, as with the disabled menu item.
    if (!file.existsAsFile())
        return;
    openPresetDialog ("Rename preset", "New name for " + quoted (file.getFileNameWithoutExtension()),
                      file.getFileNameWithoutExtension(), "Rename",
                      [this] (const juce::String& name) { renameUserPreset (name, false); });
}

void TorvexZunEditor::renameUserPreset (const juce::String& typed, bool replace)
{
    const auto mark = processor.presetMark();
    const auto name = typed.trim();
    const auto problem = userpresets::nameProblem (name);
    if (problem.isNotEmpty())
    {
        openPresetDialog ("Rename preset", "Not renamed: " + problem + ". Another name?", typed, "Rename",
                          [this] (const juce::String& n) { renameUserPreset (n, false); });
        return;
    }

    // The target lies in the marked file's own folder, so a rename never moves a preset between
    // folders. The marked file itself does not count as taken, so keeping the same name asks
    // nothing.
    const auto target = mark.file.getSiblingFile (name + userpresets::fileExtension);
    if (target.exists() && target != mark.file && !replace)
    {
        openPresetDialog ("Replace preset?", "A preset named " + quoted (name) + " exists already. Replace it?",
                          std::nullopt, "Replace",
                          [this, name] (const juce::String&) { renameUserPreset (name, true); });
        return;
    }

    juce::File renamed;
    // On success, renamed receives the new file; limitsOf is passed as when loading.
    const auto error = userpresets::rename (mark.file, name, userpresets::limitsOf (processor), replace, renamed);
    if (error.isNotEmpty())
    {
        showPresetMessage ("Preset not renamed", error);
        return;
    }
    // The sub-folder part of the shown name stays; the settings it is compared with too.
    const auto folderPart = mark.name.containsChar ('/') ? mark.name.upToLastOccurrenceOf ("/", true, false) : "";
    processor.setPresetMark ({ folderPart + name, renamed, mark.values });
    refreshPresetName();
}

void TorvexZunEditor::deletePresetClicked()
{
    const auto& file = processor.presetMark().file;
    if (!file.existsAsFile())
        return;
    openPresetDialog ("Delete preset",
                      "Delete " + quoted (processor.presetMark().name) + "? Its file is removed for good.",
                      std::nullopt, "Delete", [this] (const juce::String&) { deleteUserPreset(); });
}

void TorvexZunEditor::deleteUserPreset()
{
    const auto mark = processor.presetMark();
    const auto error = userpresets::remove (mark.file);
    if (error.isNotEmpty())
    {
        showPresetMessage ("Preset not deleted", error);
        return;
    }
    // An empty mark clears the name beside PRESETS and disables Rename and Delete until another
    // preset is marked.
    processor.setPresetMark ({});
    refreshPresetName();
    assistantPanel.setStatus ("Deleted preset " + mark.name, false);
}

void TorvexZunEditor::showPresetFolder()
{
    // A missing folder is created first so there is something to open; if that fails, the error is
    // shown and nothing is opened.
    if (!presetFolder.isDirectory())
    {
        const auto made = presetFolder.createDirectory();
        if (made.failed())
        {
            showPresetMessage ("No preset folder", "Cannot make the preset folder \"" + presetFolder.getFullPathName() +
                                                       "\": " + made.getErrorMessage());
            return;
        }
    }
    revealFolder (presetFolder);
}

void TorvexZunEditor::openPresetDialog (const juce::String& title, const juce::String& message,
                                        const std::optional<juce::String>& nameText, const juce::String& okText,
                                        std::function<void (const juce::String&)> onOk)
{
    // Assigning presetDialog destroys any dialog still open. Should that dialog's callback still
    // run, it finds another window in presetDialog and returns.
    presetDialog = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::NoIcon, this);
    presetDialog->setLookAndFeel (&lookAndFeel);
    presetDialog->setColour (juce::AlertWindow::backgroundColourId, theme::panel);
    presetDialog->setColour (juce::AlertWindow::textColourId, theme::text);
    presetDialog->setColour (juce::AlertWindow::outlineColourId, theme::accent1.withAlpha (0.5f));
    if (nameText.has_value())
    {
        presetDialog->addTextEditor ("name", *nameText);
        auto* field = presetDialog->getTextEditor ("name");
        field->setColour (juce::TextEditor::backgroundColourId, theme::panelUp);
        field->setColour (juce::TextEditor::textColourId, theme::text);
        field->setColour (juce::TextEditor::highlightColourId, theme::accent2.withAlpha (0.35f));
        field->setColour (juce::TextEditor::outlineColourId, theme::gridBold);
        field->setColour (juce::TextEditor::focusedOutlineColourId, theme::accent1);
        field->setColour (juce::CaretComponent::caretColourId, theme::accent1);
        // The field accepts up to twice maxNameLength characters; typing beyond that is refused by
        // the text editor.
        field->setInputRestrictions (userpresets::maxNameLength * 2);
    }
    if (okText.isNotEmpty())
    {
        // With two buttons, Return gives result 1 and Escape gives 0. A lone OK returns 0, so a
        // plain message never runs onOk.
        presetDialog->addButton (okText, 1, juce::KeyPress (juce::KeyPress::returnKey));
        presetDialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    }
    else
        presetDialog->addButton ("OK", 0, juce::KeyPress (juce::KeyPress::returnKey));

    // The step after a dialog runs from the message loop, not from the dialog's own callback: it
    // may open the next dialog, which replaces this one.
    juce::Component::SafePointer<TorvexZunEditor> safe (this);
    auto* dialog = presetDialog.get();
    dialog->enterModalState (true,
                             juce::ModalCallbackFunction::create (
                                 [safe, dialog, onOk = std::move (onOk)] (int result)
                                 {
                                     // Returns when the editor is gone or a newer dialog has
                                     // replaced this one.
                                     if (safe == nullptr || safe->presetDialog.get() != dialog)
                                         return;
                                     // Read before hiding. Dialogs without a name field yield an
                                     // empty string, which the confirmation callbacks ignore.
                                     const auto text = dialog->getTextEditorContents ("name");
                                     dialog->setVisible (false);
                                     if (result == 1 && onOk != nullptr)
                                         juce::MessageManager::callAsync (
                                             [safe, onOk, text]
                                             {
                                                 if (safe != nullptr)
                                                     onOk (text);
                                             });
                                 }),
                             false);
}

void TorvexZunEditor::showPresetMessage (const juce::String& title, const juce::String& message)
{
    // The text is kept in presetMessage as well as shown. An empty okText and no callback make a
    // single OK dialog.
    presetMessage = message;
    openPresetDialog (title, message, std::nullopt, {}, nullptr);
}

void TorvexZunEditor::markPreset (const juce::String& name, const juce::File& file)
{
    processor.setPresetMark ({ name, file, parameterValues (processor) });
    refreshPresetName();
}

juce::String TorvexZunEditor::presetNameText() const
{
    const auto& mark = processor.presetMark();
    if (mark.name.isEmpty())
        return {};
    // Compares value by value with a fresh snapshot, so any change to a counted parameter adds "
    // *", and setting it back removes it again.
    return mark.values == parameterValues (processor) ? mark.name : mark.name + " *";
}

void TorvexZunEditor::refreshPresetName()
{
    const auto text = presetNameText();
    // The label is set only when the text changes, so repeated calls leave it untouched.
    if (presetNameLabel.getText() != text)
        presetNameLabel.setText (text, juce::dontSendNotification);
}
