#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cli
{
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
} // namespace cli
