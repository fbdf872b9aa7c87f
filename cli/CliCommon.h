#pragma once

#include "assist/FileAnalyzer.h"
#include "assist/SetupGenerator.h"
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
// file that is not a regular file (a device, a fifo, a directory), a dangling symbolic link, a missing
// directory or one the user cannot write is refused. A symbolic link is followed, so its target is what
// is replaced. With missingFolderAllowed, the directory may not exist yet, as long as the nearest one
// that does is a directory the user can write; it is made (OutputFolder) before the file is opened.
// open() creates a temporary file beside the target; what is written goes there, and commit() renames
// it into place once complete. Until then the old file, if any, is untouched, and the temporary file is
// removed on any failure (and on SIGINT, SIGTERM and SIGHUP). Open an output only when it is written:
// a few temporary files at a time can be live, and each holds a file descriptor.
class OutputFile
{
public:
    OutputFile (const juce::String& option, const juce::File& path, bool missingFolderAllowed = false);
    ~OutputFile();
    OutputFile (const OutputFile&) = delete;
    OutputFile& operator= (const OutputFile&) = delete;

    const juce::File& file() const noexcept { return target; }
    juce::String name() const { return requested.getFullPathName(); }
    // True when a file was there when the output was named: committing replaces it.
    bool replacesAFile() const noexcept { return existed; }

    void open();
    // A stream into the temporary file, for one writer (which may own and delete it).
    std::unique_ptr<juce::OutputStream> createStream();
    void write (const void* data, size_t size);
    void commit();

    // Set by the streams: the first write error (an errno value), 0 when none.
    int writeError = 0;
    int fd = -1;

private:
    void discard() noexcept;

    juce::String option;
    juce::File requested, target;
    std::string tempPath;
    int slot = -1;
    bool existed = false;
};

// The folder that a batch's outputs go to, made only when the first output is written (with any
// missing folders above it). The folders it made are removed again if they are still empty when it
// goes, or when the tool is interrupted, so a run that wrote nothing leaves no empty folder.
class OutputFolder
{
public:
    explicit OutputFolder (const juce::File& folder);
    ~OutputFolder();
    OutputFolder (const OutputFolder&) = delete;
    OutputFolder& operator= (const OutputFolder&) = delete;

    const juce::File& folder() const noexcept { return dir; }
    void ensure();

private:
    juce::File dir;
    std::vector<std::string> made; // outermost first
    int slot = -1;
};

// Refuses, before anything is read, an output that is the same file as an input (the same device and
// inode, whatever the path) and two outputs that name the same file. Null outputs are skipped.
void refuseClashes (const std::vector<juce::File>& inputs, std::vector<const OutputFile*> outputs);

// Where fit's audio goes. -o names a folder when its text ends in '/', when it is an existing directory
// (or a link to one), or when several songs are given: each song then gives FOLDER/NAME.wav. Otherwise
// it names the one output file, whose extension chooses its format.
struct AudioOutputs
{
    std::optional<juce::File> folder;
    std::vector<juce::File> files; // one per song
};
AudioOutputs planAudioOutputs (const juce::String& outText, const std::vector<juce::File>& songs);

// Outputs in a folder were not named by the user: those that would replace an existing file are all
// refused in one message unless --overwrite is given. A file named with -o or --save-state is the
// user's choice and is not checked here.
void refuseUnnamedReplacements (const std::vector<const OutputFile*>& outputs, bool overwrite);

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

// Opens an audio file, refusing what is not a regular file, what cannot be decoded and rates under
// minSampleRate, and warns (one line) when the file's data stops before its header says, with the
// length actually read.
std::unique_ptr<juce::AudioFormatReader> openAudio (juce::AudioFormatManager& formats, const juce::File& file,
                                                    bool warnIfShort = true);

// The same checks for a song the assistant analyses (fit): a file that cannot be decoded is reported in
// the assistant's own words, after its path.
std::unique_ptr<juce::AudioFormatReader> openSong (juce::AudioFormatManager& formats, const juce::File& file,
                                                   bool warnIfShort = true);

// The checks of openAudio on a reader already open: the rate floor, and the warning.
void screenAudio (const juce::AudioFormatReader& reader, const juce::File& file, bool warnIfShort);

// The warning's text for a reader whose file stops before its header says, or an empty string.
juce::String shortAudioWarning (const juce::AudioFormatReader& reader, const juce::File& file);

// The message of every command for audio that cannot be read to the length it states.
juce::String readErrorMessage (const juce::File& file);

// Prepares the processor for a reader's rate and channels, as a host does, and plays the whole
// file through it in blocks, calling afterBlock with each processed block. A progress bar labelled
// label is shown on a terminal for long files; with a null label, none is.
void playReader (TorvexZunProcessor& p, juce::AudioFormatReader& reader, const juce::File& source, int blockSize,
                 const char* label, const std::function<void (const juce::AudioBuffer<float>&)>& afterBlock);

// What an audio output's extension asks for: .wav (16, 24 or 32-bit float) or .flac (16 or 24 bits).
struct AudioOutputFormat
{
    bool flac = false;
    int bits = 32;
};
AudioOutputFormat audioOutputFormat (const juce::File& out, std::optional<juce::String> bitsOption);

// Renders a reader through the processor into an audio output (opened, not yet committed). With
// onSamples, the samples rendered so far are reported to it after each block instead of a bar shown.
void renderToFile (TorvexZunProcessor& p, juce::AudioFormatReader& reader, const juce::File& source, OutputFile& out,
                   const AudioOutputFormat& format, int blockSize,
                   const std::function<void (juce::int64)>& onSamples = {});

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
