#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace assist
{
#if JUCE_LINUX
// MP3 and M4A (AAC, ALAC) decoded by FFmpeg to float, with the encoder delay and padding that the
// container declares removed, so that samples line up with the encoder's source. Reads are exact at any
// position; jumping backwards restarts decoding from the top, so sequential reading is the fast way.
class FFmpegAudioFormat final : public juce::AudioFormat
{
public:
    FFmpegAudioFormat();

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
};
#endif
} // namespace assist
