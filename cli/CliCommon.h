#pragma once

#include "assist/FileAnalyzer.h"
#include "assist/SetupGenerator.h"
#include "plugin/TorvexZunProcessor.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace cli
{
class OutputFile;

// A user error: printed as one line, exit code 1.
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Arguments of one subcommand: positionals, and options that may repeat.
struct Args
{
    juce::StringArray positional;
    std::vector<std::pair<juce::String, juce::String>> options;
    juce::StringArray flags;

    // valueOptions take the next argument; everything else starting with '-' is a flag.
    static Args parse (const juce::StringArray& argv, const juce::StringArray& valueOptions,
                       const juce::StringArray& knownFlags);

    std::optional<juce::String> last (const juce::String& name) const;
    juce::StringArray all (const juce::String& name) const;
    bool has (const juce::String& flag) const { return flags.contains (flag); }
};

juce::File fileArgument (const juce::String& path);

// Strict numbers: the whole text is the number (no trailing text, no blanks), finite.
std::optional<double> parseNumber (const juce::String& text);
// An integer option between lo and hi, or a Failure naming the option.
int integerOption (const juce::String& text, const char* option, int lo, int hi);

// The options that more than one command takes, each checked the same way everywhere.
int blockSizeOption (const Args& args);           // --block, default 512
int strengthOption (const Args& args);            // --strength soft|normal|deep, default normal
std::optional<int> bandOption (const Args& args); // --band 1..8, returned as 0..7

// Prints a one-line warning on stderr.
void warn (const juce::String& text);

// What stat says about a path, following links.
std::optional<struct stat> statOf (const juce::File& f);

// The text of an errno value.
juce::String errorText (int error);

// The host side of setting up a processor: a saved state first, then ID=VALUE pairs written
// through the parameter objects, checked against each parameter's range.
// A state file must be a regular file of at most maxStateBytes.
constexpr juce::int64 maxStateBytes = 4 << 20;
void checkStateFile (const juce::File& stateFile);
void applyState (TorvexZunProcessor& p, const juce::File& stateFile);
void applySetting (TorvexZunProcessor& p, const juce::String& assignment);
void writeState (TorvexZunProcessor& p, OutputFile& out);

// Presets: --preset takes a factory preset's name, a user preset's name (sub-folders separated by
// '/') or a preset file (ending in .tzpreset). Applying one returns every parameter to its default
// first, as the editor does. presetFileArgument gives the file a name stands for (none for a
// factory preset), refusing a name that names nothing.
juce::File presetFileArgument (const juce::String& nameOrFile);
void applyPresetOption (TorvexZunProcessor& p, const juce::String& nameOrFile);
// The user preset file --save-preset NAME writes, checked before any work: a valid name, and no
// preset of that name unless overwrite.
juce::File presetSaveTarget (const juce::String& name, bool overwrite);
void savePreset (const TorvexZunProcessor& p, const juce::File& file, const juce::String& name);
} // namespace cli
