#pragma once

#include "plugin/UserPreset.h"

#include <juce_core/juce_core.h>

#include <vector>

// The user's preset folder: one file per preset, sub-folders allowed. Every operation reports a
// failure as a message and changes nothing; files are written beside their target and renamed
// into place only once complete.
namespace userpresets
{
// $XDG_DATA_HOME/TorvexZun/Presets when XDG_DATA_HOME is an absolute path, otherwise
// ~/.local/share/TorvexZun/Presets. The folder may not exist yet.
juce::File defaultFolder();

struct Entry
{
    juce::String name; // relative to the folder, sub-folders separated by '/', without the extension
    juce::File file;
};

struct Listing
{
    std::vector<Entry> entries; // sorted, case-insensitively and with numbers in natural order
    juce::String error;         // set when the folder exists but cannot be read
};

// The preset files in the folder and its sub-folders (up to maxFolderDepth deep, at most
// maxEntries; hidden files and folders skipped). The files are not opened: a broken one is
// listed and refused when loaded. A folder that does not exist lists nothing, without an error.
constexpr int maxFolderDepth = 4;
constexpr int maxEntries = 2000;
Listing list (const juce::File& folder);

// The file of a preset named `name` (which may hold sub-folders) in the folder.
juce::File fileFor (const juce::File& folder, const juce::String& name);

struct Loaded
{
    std::optional<Preset> preset;
    juce::String error;
    juce::StringArray defaulted;
};
Loaded load (const juce::File& file, const std::vector<ParamLimits>& limits);

// Writes the preset as `file`, making its folder when missing. Refuses to replace an existing
// file unless `replace`. Returns an empty string on success, else the message.
juce::String save (const juce::File& file, const Preset& preset, bool replace);

// Gives the preset in `file` a new name in the same folder: writes it under the new name (its
// name line too), then removes the old file. Returns an empty string on success, else the message.
juce::String rename (const juce::File& file, const juce::String& newName, const std::vector<ParamLimits>& limits,
                     bool replace, juce::File& renamed);

// Deletes the preset's file. Returns an empty string on success, else the message.
juce::String remove (const juce::File& file);
} // namespace userpresets
