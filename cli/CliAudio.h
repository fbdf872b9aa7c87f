#pragma once

#include "OutputFile.h"
#include "plugin/TorvexZunProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <optional>

namespace cli
{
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
} // namespace cli
