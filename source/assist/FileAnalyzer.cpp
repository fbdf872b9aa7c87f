/*
 * Decodes an audio file block by block into an AssistAccumulator on its own thread. It publishes
 * progress through an atomic and sends the finished snapshot, or an error text, to onDone on the
 * message thread. run goes through analyseFile, which opens a reader and hands it to
 * analyseReader. file and onDone are read by run, so they are set before the thread starts.
 */
#include "assist/FileAnalyzer.h"

#include "audio/AudioFileFormats.h"

#include <algorithm>

namespace assist
{
FileAnalyzer::FileAnalyzer()
    : juce::Thread ("TorvexZunAnalyze")
{
    registerAudioFormats (formatManager);
}

FileAnalyzer::~FileAnalyzer()
{
    // Waits up to 1500 ms for run to notice threadShouldExit before the members it uses are
    // destroyed.
    stopThread (1500);
}

bool FileAnalyzer::looksLikeAudio (const juce::String& path)
{
    // The check is case-insensitive, so "Song.WAV" passes; only the name is judged.
    for (auto* pattern : { "*.wav", "*.aif", "*.aiff", "*.flac", "*.mp3", "*.m4a", "*.ogg" })
        if (path.matchesWildcard (pattern, true))
            return true;

    return false;
}

juce::String analyseFile (juce::AudioFormatManager& formats, const juce::File& file, AssistAccumulator& accumulator,
                          const std::function<bool()>& shouldStop, const std::function<void (float)>& onProgress)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return cantReadFileText;
    return analyseReader (*reader, accumulator, shouldStop, onProgress);
}

juce::String analyseReader (juce::AudioFormatReader& reader, AssistAccumulator& accumulator,
                            const std::function<bool()>& shouldStop, const std::function<void (float)>& onProgress)
{
    // Resetting with the file's own rate makes the frame count and bin widths fit the file.
    accumulator.reset (reader.sampleRate);
    // Channels beyond the first two are ignored.
    const int channels = (int) std::min (reader.numChannels, 2u);

    // A reader without channels has nothing to decode; it ends as a file without audio.
    if (channels > 0)
    {
        juce::AudioBuffer<float> buffer (channels, FileAnalyzer::blockSize);
        const juce::int64 total = reader.lengthInSamples;

        for (juce::int64 pos = 0; pos < total;)
        {
            if (shouldStop())
                break;

            // The last block is shorter: 100000 samples read as 65536, then 34464.
            const int n = (int) std::min (total - pos, (juce::int64) FileAnalyzer::blockSize);
            // A failed read ends decoding; the result then rests on the frames gathered so far.
            if (!reader.read (&buffer, 0, n, pos, true, channels >= 2))
                break;

            accumulator.pushStereo (buffer.getReadPointer (0), channels >= 2 ? buffer.getReadPointer (1) : nullptr, n);
            pos += n;
            onProgress ((float) pos / (float) total);
        }
    }

    // A long silent file gets the same text as a short one, since silent frames are not counted.
    return accumulator.frames.load() < minFramesForFit ? tooShortOrSilentText : "";
}

void FileAnalyzer::run()
{
    const auto error = analyseFile (
        formatManager, file, accumulator, [this] { return threadShouldExit(); },
        [this] (float p) { progress.store (p, std::memory_order_relaxed); });

    // A stopped run reports nothing, not even its partial analysis.
    if (threadShouldExit())
        return;

    std::shared_ptr<AssistSnapshot> snapshot;
    if (error.isEmpty())
    {
        snapshot = std::make_shared<AssistSnapshot>();
        // Copied here on the worker thread, so the callback never touches the accumulator.
        accumulator.copyTo (*snapshot);
    }

    juce::MessageManager::callAsync (
        [done = onDone, snapshot, error]
        {
            if (done)
                done (snapshot, error);
        });
}
} // namespace assist
