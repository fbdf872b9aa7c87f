#pragma once

#include "assist/AssistAccumulator.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace assist
{
// The analyzer's error texts, as the user reads them.
inline constexpr const char* cantReadFileText = "Can't read this file";
inline constexpr const char* tooShortOrSilentText = "File is too short or silent";

// Decodes a whole file into the accumulator in blocks, as the analyzer does; returns the analyzer's
// error text, or an empty string when the file gave enough audio. shouldStop is asked before each block.
juce::String analyseFile (juce::AudioFormatManager& formats, const juce::File& file, AssistAccumulator& accumulator,
                          const std::function<bool()>& shouldStop, const std::function<void (float)>& onProgress);

// The same on a reader already open, read from its first sample to its last.
juce::String analyseReader (juce::AudioFormatReader& reader, AssistAccumulator& accumulator,
                            const std::function<bool()>& shouldStop, const std::function<void (float)>& onProgress);

// Decodes a whole audio file on its own thread into an AssistSnapshot and reports the snapshot, or an
// error text, to onDone on the message thread. A run that is asked to stop reports nothing.
class FileAnalyzer : public juce::Thread
{
public:
    static constexpr int blockSize = 65536;

    FileAnalyzer();
    ~FileAnalyzer() override;

    static bool looksLikeAudio (const juce::String& path);

    void run() override;

    juce::AudioFormatManager formatManager;
    juce::File file;
    std::function<void (std::shared_ptr<AssistSnapshot>, juce::String)> onDone;
    std::atomic<float> progress{ 0.0f };

private:
    AssistAccumulator accumulator;

    JUCE_DECLARE_NON_COPYABLE (FileAnalyzer)
};
} // namespace assist
