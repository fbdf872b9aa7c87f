#pragma once

#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace cli
{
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
    static Args parse (const juce::StringArray& argv, const juce::StringArray& valueOptions, const juce::StringArray& knownFlags);

    std::optional<juce::String> last (const juce::String& name) const;
    juce::StringArray all (const juce::String& name) const;
    bool has (const juce::String& flag) const { return flags.contains (flag); }
};

juce::File fileArgument (const juce::String& path);

// The host side of setting up a processor: a saved state first, then ID=VALUE pairs written
// through the parameter objects, checked against each parameter's range.
void applyState (TorvexZunProcessor& p, const juce::File& stateFile);
void applySetting (TorvexZunProcessor& p, const juce::String& assignment);
void saveState (TorvexZunProcessor& p, const juce::File& file);

std::unique_ptr<juce::AudioFormatReader> openAudio (juce::AudioFormatManager& formats, const juce::File& file);

// Prepares the processor for a reader's rate and channels, as a host does, and plays the whole
// file through it in blocks, calling afterBlock with each processed block.
void playReader (TorvexZunProcessor& p, juce::AudioFormatReader& reader, int blockSize, const char* label,
                 const std::function<void (const juce::AudioBuffer<float>&)>& afterBlock);

// Renders a reader through the processor into a WAV file.
void renderToWav (TorvexZunProcessor& p, juce::AudioFormatReader& reader, const juce::File& out, int blockSize, int bits);

void refuseToOverwriteInput (const juce::File& in, const juce::File& out);

// A progress bar on stderr, shown only when stderr is a terminal and the job is long.
class Progress
{
public:
    Progress (juce::String label, juce::int64 total);
    ~Progress();
    void update (juce::int64 done);

private:
    juce::String label;
    juce::int64 total;
    bool enabled;
    int lastPercent = -1;
};
} // namespace cli
