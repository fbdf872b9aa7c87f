/*
 * Resolves a --preset argument to a factory preset, a user preset found by name in the default
 * preset folder, or a preset file given by path, and applies it to a processor. It also checks
 * --save-preset targets, writes presets, and lists them for the presets command.
 * presetFileArgument is the shared resolver: an empty juce::File stands for a factory preset,
 * which applyPresetOption then looks up again by name. presetSaveTarget runs before any work, so a
 * bad name or an unwritable folder fails early; savePreset writes afterwards. Errors are thrown as
 * Failure.
 */
#include "CliCommand.h"
#include "plugin/FactoryPresets.h"
#include "plugin/PresetLibrary.h"

#include <cerrno>
#include <iostream>
#include <unistd.h>

namespace cli
{
namespace
{
    // Appended to the not-found message so the user learns where valid names are listed.
    const char* const presetHint = " (torvex-zun presets lists them)";

    // A factory preset by its exact name.
    const factorypresets::Preset* factoryPreset (const juce::String& name)
    {
        // Linear scan in factorypresets::all() order: the first exact, case-sensitive name match
        // wins, and the result is null when there is none.
        for (const auto& p : factorypresets::all())
            if (name == p.name)
                return &p;
        return nullptr;
    }
} // namespace

juce::File presetFileArgument (const juce::String& nameOrFile)
{
    // The extension test comes first, so an argument ending in the preset extension is always
    // taken as a path, even if a factory preset has that name.
    if (nameOrFile.endsWithIgnoreCase (userpresets::fileExtension))
        return fileArgument (nameOrFile);
    // An empty File marks a factory preset; callers compare against juce::File() and look the name
    // up again.
    if (factoryPreset (nameOrFile) != nullptr)
        return {};
    // A name stays inside the preset folder.
    const auto file = userpresets::fileFor (userpresets::defaultFolder(), nameOrFile);
    // Empty names and names containing '..' are refused along with missing files, so '../x' fails
    // here even if such a file exists.
    if (nameOrFile.isEmpty() || nameOrFile.contains ("..") || !file.existsAsFile())
        throw Failure (("no preset named '" + nameOrFile + "'" + presetHint).toStdString());
    return file;
}

void applyPresetOption (TorvexZunProcessor& p, const juce::String& nameOrFile)
{
    const auto file = presetFileArgument (nameOrFile);
    // Factory case: defaults are restored first, so parameters the preset does not list do not
    // keep values from --state or earlier settings.
    if (file == juce::File())
    {
        p.resetParametersToDefaults();
        p.setParameterValues (factorypresets::valuesOf (*factoryPreset (nameOrFile)));
        return;
    }

    // The preset is loaded against the processor's parameter limits. A load with no preset carries
    // an error text, which is thrown.
    const auto loaded = userpresets::load (file, userpresets::limitsOf (p));
    if (!loaded.preset.has_value())
        throw Failure (loaded.error.toStdString());
    p.resetParametersToDefaults();
    p.setParameterValues (loaded.preset->values);
    // The reference is replaced only when the preset carries a valid one; otherwise the processor
    // keeps its current reference.
    if (loaded.preset->reference.valid)
        p.setReference (loaded.preset->reference);
    const auto& missing = loaded.defaulted;
    // Up to four unset names are listed; from five on, only the count is given, e.g. "does not set
    // 6 parameters".
    if (!missing.isEmpty())
        warn ("preset " + nameOrFile + " does not set " +
              (missing.size() <= 4 ? missing.joinIntoString (", ") : juce::String (missing.size()) + " parameters") +
              ": they take their defaults");
}

juce::File presetSaveTarget (const juce::String& name, bool overwrite)
{
    const auto problem = userpresets::nameProblem (name);
    if (problem.isNotEmpty())
        throw Failure (("--save-preset '" + name + "': " + problem).toStdString());
    const auto file = userpresets::fileFor (userpresets::defaultFolder(), name);
    // An existing preset is refused before any work unless overwrite is given.
    if (file.exists() && !overwrite)
        throw Failure (("a preset named '" + name + "' exists already in " +
                        file.getParentDirectory().getFullPathName() + " (--overwrite replaces it)")
                           .toStdString());

    // The folder, or the nearest one above it that exists, must be writable before any work.
    auto dir = file.getParentDirectory();
    // Walk up to the nearest existing ancestor; the loop stops at the root, whose parent is
    // itself.
    while (!dir.exists() && dir != dir.getParentDirectory())
        dir = dir.getParentDirectory();
    // Write and search permission on that folder is needed to create the missing folders and the
    // file.
    if (!dir.isDirectory() || ::access (dir.getFullPathName().toRawUTF8(), W_OK | X_OK) != 0)
        throw Failure (("cannot write in " + dir.getFullPathName() + ": " +
                        (dir.isDirectory() ? errorText (errno) : juce::String ("not a folder")))
                           .toStdString());
    return file;
}

void savePreset (const TorvexZunProcessor& p, const juce::File& file, const juce::String& name)
{
    const auto error = userpresets::save (file, userpresets::capture (p, name, p.reference()), true);
    if (error.isNotEmpty())
        throw Failure (error.toStdString());
}

// Lists the factory presets, then the user's, with the folder they are in.
static int runPresets (const juce::StringArray& argv)
{
    // No options are accepted, and any positional argument is refused.
    const auto args = Args::parse (argv, {}, {});
    if (!args.positional.isEmpty())
        throw Failure ("takes no arguments");

    std::cout << "factory presets:\n";
    for (const auto& p : factorypresets::all())
        std::cout << "  " << p.name << "\n";

    const auto folder = userpresets::defaultFolder();
    const auto listing = userpresets::list (folder);
    std::cout << "user presets in " << folder.getFullPathName() << ":\n";
    // A listing error is only a warning: the factory presets are already printed, and the exit
    // status stays 0.
    if (listing.error.isNotEmpty())
        warn (listing.error);
    else if (listing.entries.empty())
        std::cout << "  (none)\n";
    for (const auto& e : listing.entries)
        std::cout << "  " << e.name << "\n";
    return 0;
}

static Registration presets ("presets", runPresets);
} // namespace cli
