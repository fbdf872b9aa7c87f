#pragma once

#include "audio/AudioFileFormats.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace testsig
{
// Writes audio into a file in the given format, replacing any file there. False when the file cannot be
// made, the format refuses the settings or a write fails.
inline bool writeAudio (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio,
                        double rate, int bits, int quality = 0, const juce::StringPairArray& metadata = {})
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, metadata, quality));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// A WAV file: 16 or 24-bit integers, or 32-bit floats.
inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits,
                      const juce::StringPairArray& metadata = {})
{
    juce::WavAudioFormat wav;
    return writeAudio (wav, file, audio, rate, bits, 0, metadata);
}

// A FLAC file of 16 or 24 bits.
inline bool writeFlac (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    juce::FlacAudioFormat flac;
    return writeAudio (flac, file, audio, rate, bits);
}

// A reader of the file from the formats the plug-in and the tool read with (assist::registerAudioFormats);
// null when none of them reads it.
inline std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    juce::AudioFormatManager manager;
    assist::registerAudioFormats (manager);
    return std::unique_ptr<juce::AudioFormatReader> (manager.createReaderFor (file));
}

// Every sample a reader holds, as one buffer of its channels.
inline juce::AudioBuffer<float> readSamples (juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> b ((int) reader.numChannels, (int) reader.lengthInSamples);
    reader.read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

// The whole of a file, read by the given format alone; an empty buffer when that format cannot read it.
inline juce::AudioBuffer<float> readAudio (juce::AudioFormat& format, const juce::File& file)
{
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return {};
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        return {};
    return readSamples (*reader);
}

// The whole of a WAV file, read by JUCE's own WAV reader.
inline juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return readAudio (wav, file);
}
} // namespace testsig
