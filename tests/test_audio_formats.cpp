#include "AudioEncoder.h"
#include "TestAudioFiles.h"
#include "audio/AudioFileFormats.h"
#include "audio/FFmpegAudioFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#if JUCE_LINUX
namespace
{
constexpr double rate = 44100.0;

// Broadband, different in each channel, so that a misalignment of one sample shows.
juce::AudioBuffer<float> makeMusic (int channels, int numSamples, int seed = 7)
{
    juce::AudioBuffer<float> audio (channels, numSamples);
    juce::Random random (seed);

    for (int ch = 0; ch < channels; ++ch)
    {
        float smooth = 0.0f;
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / rate;
            smooth = 0.8f * smooth + 0.2f * (random.nextFloat() - 0.5f);
            audio.setSample (
                ch, i,
                (float) (0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 97.0 * ch) * t) +
                         0.15 * std::sin (2.0 * juce::MathConstants<double>::pi * 1733.0 * t + ch)) +
                    0.6f * smooth);
        }
    }
    return audio;
}

struct Decoded
{
    juce::AudioBuffer<float> audio;
    juce::String formatName;
    bool readOk = true;
};

using testsig::openReader;

// Reads the whole file front to back in the analyzer's block size.
Decoded decodeAll (juce::AudioFormatReader& reader)
{
    Decoded d;
    d.formatName = reader.getFormatName();
    d.audio.setSize ((int) reader.numChannels, (int) reader.lengthInSamples);

    for (juce::int64 pos = 0; pos < reader.lengthInSamples; pos += 65536)
    {
        const int n = (int) std::min ((juce::int64) 65536, reader.lengthInSamples - pos);
        juce::AudioBuffer<float> block ((int) reader.numChannels, n);
        d.readOk = reader.read (&block, 0, n, pos, true, true) && d.readOk;
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            d.audio.copyFrom (ch, (int) pos, block, ch, 0, n);
    }
    return d;
}

// The lag (decoded index minus source index) with the least squared difference over 20000 samples,
// and that error's level in dB relative to the source's power.
std::pair<int, double> bestAlignment (const juce::AudioBuffer<float>& source, const juce::AudioBuffer<float>& decoded,
                                      int channel)
{
    const int first = 3000,
              last = std::min (first + 20000, std::min (source.getNumSamples(), decoded.getNumSamples()) - 3000);
    int bestLag = 0;
    double bestError = 1e300, power = 0.0;

    for (int i = first; i < last; ++i)
        power += (double) source.getSample (channel, i) * source.getSample (channel, i);

    for (int lag = -2000; lag <= 2000; ++lag)
    {
        double error = 0.0;
        for (int i = first; i < last; ++i)
        {
            const double d = (double) decoded.getSample (channel, i + lag) - source.getSample (channel, i);
            error += d * d;
        }
        if (error < bestError)
        {
            bestError = error;
            bestLag = lag;
        }
    }
    return { bestLag, 10.0 * std::log10 (bestError / power) };
}

class AudioFormats : public ::testing::Test
{
protected:
    juce::TemporaryFile dir;

    void SetUp() override { ASSERT_TRUE (dir.getFile().createDirectory()); }
    void TearDown() override { dir.getFile().deleteRecursively(); }

    juce::File file (const juce::String& name) const { return dir.getFile().getChildFile (name); }
};
} // namespace

TEST_F (AudioFormats, ManagerOpensAllSevenExtensions)
{
    const auto audio = makeMusic (2, 3 * (int) rate);
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    ASSERT_TRUE (testsig::writeAudio (wav, file ("a.wav"), audio, rate, 24));
    ASSERT_TRUE (testsig::writeAudio (aiff, file ("a.aif"), audio, rate, 16));
    ASSERT_TRUE (testsig::writeAudio (aiff, file ("a.aiff"), audio, rate, 24));
    ASSERT_TRUE (testsig::writeAudio (flac, file ("a.flac"), audio, rate, 24));
    ASSERT_TRUE (testsig::writeAudio (ogg, file ("a.ogg"), audio, rate, 16, 5));
    ASSERT_TRUE (testsig::encodeAudioFile (file ("a.mp3"), audio, rate, 192000));
    ASSERT_TRUE (testsig::encodeAudioFile (file ("a.m4a"), audio, rate, 192000));

    const std::pair<const char*, const char*> cases[] = {
        { "a.wav", "WAV file" },     { "a.aif", "AIFF file" },       { "a.aiff", "AIFF file" },
        { "a.flac", "FLAC file" },   { "a.ogg", "Ogg-Vorbis file" }, { "a.mp3", "MP3/M4A file" },
        { "a.m4a", "MP3/M4A file" },
    };

    for (const auto& [name, formatName] : cases)
    {
        auto reader = openReader (file (name));
        ASSERT_NE (reader, nullptr) << name;
        EXPECT_EQ (reader->getFormatName(), formatName) << name;
        EXPECT_EQ (reader->sampleRate, rate) << name;
        EXPECT_EQ (reader->numChannels, 2u) << name;
        EXPECT_NEAR ((double) reader->lengthInSamples, audio.getNumSamples(), 2048.0) << name;
    }
}

TEST_F (AudioFormats, CompressedFilesLineUpWithTheirSource)
{
    const struct
    {
        const char* name;
        int channels;
        double sampleRate;
    } cases[] = { { "stereo.mp3", 2, 44100.0 }, { "mono.mp3", 1, 44100.0 }, { "stereo48k.mp3", 2, 48000.0 },
                  { "stereo.m4a", 2, 44100.0 }, { "mono.m4a", 1, 44100.0 }, { "stereo48k.m4a", 2, 48000.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // An odd length, so that the last frame is partly padding.
        const auto source = makeMusic (c.channels, 2 * (int) c.sampleRate + 321);
        ASSERT_TRUE (testsig::encodeAudioFile (file (c.name), source, c.sampleRate, 256000));

        auto reader = openReader (file (c.name));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, c.sampleRate);
        EXPECT_EQ (reader->numChannels, (unsigned int) c.channels);
        EXPECT_EQ (reader->lengthInSamples, source.getNumSamples());

        const auto decoded = decodeAll (*reader);
        EXPECT_TRUE (decoded.readOk);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            const auto [lag, errorDb] = bestAlignment (source, decoded.audio, ch);
            EXPECT_EQ (lag, 0) << "channel " << ch;
            EXPECT_LT (errorDb, -20.0) << "channel " << ch;
        }
    }
}

TEST_F (AudioFormats, ReadsAreExactAtAnyPosition)
{
    const auto source = makeMusic (2, 5 * (int) rate);

    for (const char* name : { "seek.mp3", "seek.m4a" })
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (testsig::encodeAudioFile (file (name), source, rate, 128000));
        auto reader = openReader (file (name));
        ASSERT_NE (reader, nullptr);
        const auto whole = decodeAll (*reader);

        // Forward jumps, jumps back, a read across the end and single samples.
        const std::pair<juce::int64, int> reads[] = { { 150000, 4000 },
                                                      { 1000, 70000 },
                                                      { 0, 1 },
                                                      { 1, 1 },
                                                      { 200000, 20000 },
                                                      { 199999, 3 },
                                                      { reader->lengthInSamples - 100, 100 } };
        for (const auto& [start, n] : reads)
        {
            juce::AudioBuffer<float> block (2, n);
            ASSERT_TRUE (reader->read (&block, 0, n, start, true, true)) << start;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (block.getSample (ch, i), whole.audio.getSample (ch, (int) start + i))
                        << start << " + " << i;
        }

        // Past the stated length there is silence, as with JUCE's own readers.
        juce::AudioBuffer<float> tail (2, 500);
        tail.applyGain (0.0f);
        tail.setSample (0, 0, 1.0f);
        EXPECT_TRUE (reader->read (&tail, 0, 500, reader->lengthInSamples - 250, true, true));
        EXPECT_EQ (tail.getMagnitude (250, 250), 0.0f);
    }
}

TEST_F (AudioFormats, FilesThatAreNotAudioHaveNoReader)
{
    const auto audio = makeMusic (2, (int) rate);
    ASSERT_TRUE (testsig::encodeAudioFile (file ("real.mp3"), audio, rate, 128000));
    juce::MemoryBlock mp3;
    ASSERT_TRUE (file ("real.mp3").loadFileAsData (mp3));
    ASSERT_NE (openReader (file ("real.mp3")), nullptr);

    ASSERT_TRUE (file ("empty.mp3").replaceWithData (nullptr, 0));
    ASSERT_TRUE (file ("empty.m4a").replaceWithData (nullptr, 0));
    ASSERT_TRUE (file ("text.mp3").replaceWithText ("This is not an MP3 file.\nJust some words.\n"));
    ASSERT_TRUE (file ("text.m4a").replaceWithText ("Neither is this an M4A file."));
    // Only the first 300 bytes: the header frame and nothing to decode.
    ASSERT_TRUE (file ("header.mp3").replaceWithData (mp3.getData(), 300));

    for (const char* name : { "empty.mp3", "empty.m4a", "text.mp3", "text.m4a", "missing.mp3" })
        EXPECT_EQ (openReader (file (name)), nullptr) << name;

    // The header alone has nothing to decode.
    assist::FFmpegAudioFormat ffmpeg;
    EXPECT_EQ (std::unique_ptr<juce::AudioFormatReader> (
                   ffmpeg.createReaderFor (file ("header.mp3").createInputStream().release(), true)),
               nullptr);
}

TEST_F (AudioFormats, TruncatedFilesReadWhatTheyHold)
{
    const auto audio = makeMusic (2, 6 * (int) rate);

    for (const char* name : { "cut.mp3", "cut.m4a" })
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (testsig::encodeAudioFile (file (name), audio, rate, 128000));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file (name).loadFileAsData (bytes));
        ASSERT_TRUE (file (name).replaceWithData (bytes.getData(), bytes.getSize() / 2));

        auto reader = openReader (file (name));
        ASSERT_NE (reader, nullptr);
        // MP3 packets are counted, so the length is what is there; the M4A index still promises all six seconds.
        if (juce::String (name).endsWith ("mp3"))
            EXPECT_NEAR ((double) reader->lengthInSamples, audio.getNumSamples() / 2, 4096.0);
        else
            EXPECT_EQ (reader->lengthInSamples, audio.getNumSamples());

        juce::AudioBuffer<float> block (2, 65536);
        juce::int64 pos = 0;
        while (pos < reader->lengthInSamples &&
               reader->read (&block, 0, (int) std::min ((juce::int64) 65536, reader->lengthInSamples - pos), pos, true,
                             true))
            pos += 65536;

        // About half of the audio is readable, and the source lines up with it. Where the M4A index
        // promises more, the read that reaches past the data is a read error: it is not padded out.
        const bool m4a = juce::String (name).endsWith ("m4a");
        EXPECT_GT (pos, audio.getNumSamples() / 2 - (m4a ? 2 : 1) * 65536);
        if (m4a)
        {
            EXPECT_FALSE (decodeAll (*reader).readOk);
        }
        EXPECT_LT (pos, audio.getNumSamples() / 2 + 2 * 65536);
        const auto [lag, errorDb] = bestAlignment (audio, decodeAll (*reader).audio, 0);
        EXPECT_EQ (lag, 0);
    }
}
#endif
