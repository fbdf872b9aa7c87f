#pragma once

#include "plugin/TorvexZunProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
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

// A file the tool writes (audio, state, picture). Its path is checked when it is named: an existing
// file that is not a regular file (a device, a fifo, a directory), a dangling symbolic link or a
// missing directory is refused. A symbolic link is followed, so its target is what is replaced.
// open() creates a temporary file beside the target; what is written goes there, and commit()
// renames it into place once complete. Until then the old file, if any, is untouched, and the
// temporary file is removed on any failure (and on SIGINT, SIGTERM and SIGHUP).
class OutputFile
{
public:
    OutputFile (const juce::String& option, const juce::File& path);
    ~OutputFile();
    OutputFile (const OutputFile&) = delete;
    OutputFile& operator= (const OutputFile&) = delete;

    const juce::File& file() const noexcept { return target; }
    juce::String name() const { return requested.getFullPathName(); }

    void open();
    // A stream into the temporary file, for one writer (which may own and delete it).
    std::unique_ptr<juce::OutputStream> createStream();
    void write (const void* data, size_t size);
    void commit();

    // Set by the streams: the first write error (an errno value), 0 when none.
    int writeError = 0;
    int fd = -1;

private:
    juce::String option;
    juce::File requested, target;
    std::string tempPath;
    int slot = -1;
    bool committed = false;
};

// Refuses, before anything is read, an output that is the same file as an input (the same device and
// inode, whatever the path) and two outputs that name the same file. Null outputs are skipped.
void refuseClashes (const std::vector<juce::File>& inputs, std::vector<const OutputFile*> outputs);

// The host side of setting up a processor: a saved state first, then ID=VALUE pairs written
// through the parameter objects, checked against each parameter's range.
// A state file must be a regular file of at most maxStateBytes.
constexpr juce::int64 maxStateBytes = 4 << 20;
void checkStateFile (const juce::File& stateFile);
void applyState (TorvexZunProcessor& p, const juce::File& stateFile);
void applySetting (TorvexZunProcessor& p, const juce::String& assignment);
void writeState (TorvexZunProcessor& p, OutputFile& out);

// The lowest sample rate the tool takes: below it the filters' corners would crowd Nyquist.
constexpr double minSampleRate = 8000.0;

// Opens an audio file, refusing what cannot be decoded and rates under minSampleRate, and warns
// (one line) when the file's data stops before its header says, with the length actually read.
std::unique_ptr<juce::AudioFormatReader> openAudio (juce::AudioFormatManager& formats, const juce::File& file,
                                                    bool warnIfShort = true);

// The checks of openAudio on a reader already open: the rate floor, and the warning.
void screenAudio (const juce::AudioFormatReader& reader, const juce::File& file, bool warnIfShort);

// The message of every command for audio that cannot be read to the length it states.
juce::String readErrorMessage (const juce::File& file);

// Prepares the processor for a reader's rate and channels, as a host does, and plays the whole
// file through it in blocks, calling afterBlock with each processed block.
void playReader (TorvexZunProcessor& p, juce::AudioFormatReader& reader, const juce::File& source, int blockSize,
                 const char* label, const std::function<void (const juce::AudioBuffer<float>&)>& afterBlock);

// What an audio output's extension asks for: .wav (16, 24 or 32-bit float) or .flac (16 or 24 bits).
struct AudioOutputFormat
{
    bool flac = false;
    int bits = 32;
};
AudioOutputFormat audioOutputFormat (const juce::File& out, std::optional<juce::String> bitsOption);

// Renders a reader through the processor into an audio output (not yet committed).
void renderToFile (TorvexZunProcessor& p, juce::AudioFormatReader& reader, const juce::File& source, OutputFile& out,
                   const AudioOutputFormat& format, int blockSize);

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
