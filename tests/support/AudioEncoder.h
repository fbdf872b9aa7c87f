#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace testsig
{
// Encodes audio into an .mp3 (LAME) or .m4a (AAC) file, chosen by the file's extension, with the
// delay and padding recorded in the container. For making test material; false on any failure, and
// always false where FFmpeg is not used (every platform but Linux).
bool encodeAudioFile (const juce::File& dest, const juce::AudioBuffer<float>& audio, double sampleRate, int bitRate);
} // namespace testsig
