/*
 * Lists, loads, saves, renames and deletes user preset files in a folder tree, turning every
 * failure into a message that quotes the full path. list walks the tree through collect and sorts
 * the result. load checks existence and size before reading and hands the bytes to parse. save
 * writes a temporary file and renames it into place. rename loads the preset, saves it under the
 * new name and then deletes the old file.
 */
#include "plugin/PresetLibrary.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace userpresets
{
namespace
{
    void collect (const juce::File& dir, const juce::String& prefix, int depth, Listing& listing)
    {
        // depth is 0 at the listed folder, so files up to maxFolderDepth folders down are
        // collected. The cap is checked before each child, so the listing stops at exactly
        // maxEntries.
        if (depth > maxFolderDepth)
            return;
        for (const auto& child : dir.findChildFiles (juce::File::findFilesAndDirectories, false))
        {
            if ((int) listing.entries.size() >= maxEntries)
                return;
            const auto fileName = child.getFileName();
            // Names starting with a dot are skipped, whether files or folders.
            if (fileName.startsWithChar ('.'))
                continue;
            // Real sub-folders recurse with their name and a slash added to the prefix, giving
            // names such as "Mixing/Drums". A file counts only when it has the preset extension
            // and a non-empty stem.
            if (child.isDirectory())
            {
                // A link to a folder could lead back up the tree: only real folders are entered.
                if (!child.isSymbolicLink())
                    collect (child, prefix + fileName + "/", depth + 1, listing);
            }
            else if (child.hasFileExtension (fileExtension) && child.getFileNameWithoutExtension().isNotEmpty())
                listing.entries.push_back ({ prefix + child.getFileNameWithoutExtension(), child });
        }
    }

    juce::String describe (const juce::File& f)
    {
        return "\"" + f.getFullPathName() + "\"";
    }
} // namespace

juce::File defaultFolder()
{
    // An unset or relative XDG_DATA_HOME falls back to the home-directory location.
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto base =
        juce::File::isAbsolutePath (xdg)
            ? juce::File (xdg)
            : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    return base.getChildFile ("TorvexZun").getChildFile ("Presets");
}

Listing list (const juce::File& folder)
{
    Listing listing;
    // A missing folder is not an error: the listing comes back empty, with no message.
    if (!folder.exists())
        return listing;
    if (!folder.isDirectory())
    {
        listing.error = "The preset folder " + describe (folder) + " is not a folder";
        return listing;
    }
    // Listing needs both read and search rights on the folder, and errno from access supplies the
    // reason for a refusal.
    if (::access (folder.getFullPathName().toRawUTF8(), R_OK | X_OK) != 0)
    {
        listing.error =
            "The preset folder " + describe (folder) + " cannot be read: " + juce::String (std::strerror (errno));
        return listing;
    }
    collect (folder, {}, 0, listing);
    // A natural, case-insensitive comparison puts "Preset 2" before "Preset 10".
    std::sort (listing.entries.begin(), listing.entries.end(),
               [] (const Entry& a, const Entry& b) { return a.name.compareNatural (b.name, false) < 0; });
    return listing;
}

juce::File fileFor (const juce::File& folder, const juce::String& name)
{
    return folder.getChildFile (name + fileExtension);
}

Loaded load (const juce::File& file, const std::vector<ParamLimits>& limits)
{
    Loaded loaded;
    if (!file.existsAsFile())
    {
        loaded.error = "There is no preset file " + describe (file);
        return loaded;
    }
    // The size is checked before reading, so an oversized file is never loaded into memory.
    if (file.getSize() > maxFileBytes)
    {
        loaded.error =
            describe (file) + " is not a preset: the file is larger than " + juce::String (maxFileBytes / 1024) + " KB";
        return loaded;
    }
    juce::MemoryBlock data;
    if (!file.loadFileAsData (data))
    {
        loaded.error = "Cannot read " + describe (file);
        return loaded;
    }
    auto parsed = parse (data.getData(), data.getSize(), limits);
    if (!parsed.preset.has_value())
    {
        loaded.error = describe (file) + " was not loaded: " + parsed.error;
        return loaded;
    }
    loaded.preset = std::move (parsed.preset);
    // The names parse reports as defaulted are passed through to the caller alongside the preset.
    loaded.defaulted = parsed.defaulted;
    return loaded;
}

juce::String save (const juce::File& file, const Preset& preset, bool replace)
{
    const auto problem = nameProblem (preset.name);
    if (problem.isNotEmpty())
        return "Cannot save the preset: " + problem;
    // Without replace, any existing file or folder at the path is refused before anything is
    // written.
    if (file.exists() && !replace)
        return "A preset " + describe (file) + " exists already";
    if (file.isDirectory())
        return describe (file) + " is a folder";

    const auto dir = file.getParentDirectory();
    if (!dir.isDirectory())
    {
        const auto made = dir.createDirectory();
        if (made.failed())
            return "Cannot make the preset folder " + describe (dir) + ": " + made.getErrorMessage();
    }

    // Written beside the target and renamed over it once complete; a failure leaves no trace.
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    {
        // The stream is scoped to this block, so it is flushed and closed before the rename.
        juce::FileOutputStream out (temp.getFile());
        if (out.failedToOpen())
            return "Cannot write in " + describe (dir) + ": " + out.getStatus().getErrorMessage();
        const auto text = toText (preset);
        out.writeText (text, false, false, "\n");
        out.flush();
        if (out.getStatus().failed())
            return "Cannot write " + describe (file) + ": " + out.getStatus().getErrorMessage();
    }
    // rename() replaces the target in one step: a reader sees the old file or the new one.
    if (std::rename (temp.getFile().getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
        return "Cannot write " + describe (file) + ": " + juce::String (std::strerror (errno));
    return {};
}

juce::String rename (const juce::File& file, const juce::String& newName, const std::vector<ParamLimits>& limits,
                     bool replace, juce::File& renamed)
{
    const auto problem = nameProblem (newName);
    if (problem.isNotEmpty())
        return "Cannot rename the preset: " + problem;
    const auto loaded = load (file, limits);
    if (!loaded.preset.has_value())
        return loaded.error;

    const auto target = file.getSiblingFile (newName + fileExtension);
    auto preset = *loaded.preset;
    preset.name = newName;
    // Renaming to the same name writes over the file itself, so replacing must be allowed, and the
    // file is not deleted afterwards.
    if (target == file)
        replace = true;
    const auto error = save (target, preset, replace);
    if (error.isNotEmpty())
        return error;
    // The old file is deleted only after the new one is written, so a failure between the two
    // steps leaves both copies rather than none.
    if (target != file && !file.deleteFile())
        return "Saved as " + describe (target) + " but cannot remove " + describe (file);
    renamed = target;
    return {};
}

juce::String remove (const juce::File& file)
{
    if (!file.existsAsFile())
        return "There is no preset file " + describe (file);
    if (!file.deleteFile())
        return "Cannot delete " + describe (file) + ": " + juce::String (std::strerror (errno));
    return {};
}
} // namespace userpresets
