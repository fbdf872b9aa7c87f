/*
 * Checks, on Linux builds only, that audio files open and decode correctly. Files are written in
 * seven formats or built byte by byte as FLAC streams, then opened with openReader. Each is
 * decoded in full or at chosen positions to check the format name, rate, channels, length, exact
 * seeking and alignment with the source. makeMusic makes the source audio, decodeAll reads a whole
 * file in 65536-sample blocks, and bestAlignment measures the lag and residual level against the
 * source. Every test writes into a fresh directory from the AudioFormats fixture. The FLAC helpers
 * encode with libFLAC, renumber frames, rewrite the stated length and count what libFLAC decodes.
 */
#include "AudioEncoder.h"
#include "TestAudioFiles.h"
#include "audio/AudioFileFormats.h"
#include "audio/FFmpegAudioFormat.h"

#include <gtest/gtest.h>

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <cmath>
#include <memory>
#include <vector>

#if JUCE_LINUX
namespace
{
// Sample rate of every file the tests write, and the time base makeMusic uses for its sines even
// when a case encodes at 48000.
constexpr double rate = 44100.0;

// Broadband, different in each channel, so that a misalignment of one sample shows.
juce::AudioBuffer<float> makeMusic (int channels, int numSamples, int seed = 7)
{
    juce::AudioBuffer<float> audio (channels, numSamples);
    // Seeded, so the same seed and sizes always give the same audio; the generator runs on across
    // channels, so each channel gets different noise.
    juce::Random random (seed);

    for (int ch = 0; ch < channels; ++ch)
    {
        float smooth = 0.0f;
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / rate;
            // A one-pole low-pass of noise in [-0.5, 0.5], so smooth never exceeds 0.5 in size and
            // each sample stays within 0.25 + 0.15 + 0.6 × 0.5 = 0.7, below full scale when scaled
            // to integers.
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

// What decodeAll returns: the whole file as floats, the reader's format name and whether every
// block read succeeded.
struct Decoded
{
    juce::AudioBuffer<float> audio;
    juce::String formatName;
    // Starts true and is only ever ANDed, so one failed block leaves it false.
    bool readOk = true;
};

using testsig::openReader;

// Reads the whole file front to back in the analyzer's block size.
Decoded decodeAll (juce::AudioFormatReader& reader)
{
    Decoded d;
    d.formatName = reader.getFormatName();
    // Sized to the reader's stated length; each block is copied in at its own position.
    d.audio.setSize ((int) reader.numChannels, (int) reader.lengthInSamples);

    for (juce::int64 pos = 0; pos < reader.lengthInSamples; pos += 65536)
    {
        // The last block is shorter: for 132300 samples the blocks are 65536, 65536 and 1228.
        const int n = (int) std::min ((juce::int64) 65536, reader.lengthInSamples - pos);
        juce::AudioBuffer<float> block ((int) reader.numChannels, n);
        // The read comes first in the &&, so every block is still read and copied after an earlier
        // failure.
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
    // The window starts 3000 samples in and ends at least 3000 before the shorter buffer's end, so
    // i + lag stays inside both buffers for every lag from -2000 to 2000.
    const int first = 3000,
              last = std::min (first + 20000, std::min (source.getNumSamples(), decoded.getNumSamples()) - 3000);
    int bestLag = 0;
    // bestError starts huge so the first lag tried always becomes the best.
    double bestError = 1e300, power = 0.0;

    for (int i = first; i < last; ++i)
        power += (double) source.getSample (channel, i) * source.getSample (channel, i);

    // Brute force: 4001 lags of up to 20000 samples each; only a strictly smaller error replaces
    // the best, so ties keep the most negative lag.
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
    // The residual as a fraction of source power in dB: an error of 1% of the power gives -20 dB,
    // the limit the tests use.
    return { bestLag, 10.0 * std::log10 (bestError / power) };
}

// Each test gets an empty directory at a temporary file's unique path: SetUp creates it and a
// failure there ends the test, TearDown removes it with everything in it.
class AudioFormats : public ::testing::Test
{
protected:
    juce::TemporaryFile dir;

    void SetUp() override { ASSERT_TRUE (dir.getFile().createDirectory()); }
    void TearDown() override { dir.getFile().deleteRecursively(); }

    // Paths inside the test's directory; nothing is created until a test writes there.
    juce::File file (const juce::String& name) const { return dir.getFile().getChildFile (name); }
};
} // namespace

// Writes the same three seconds of stereo audio in every format and extension, then checks that
// each opens with the expected reader and keeps rate, channel count and length.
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

    // Each reader must report its format's name; MP3 and M4A share one.
    for (const auto& [name, formatName] : cases)
    {
        auto reader = openReader (file (name));
        ASSERT_NE (reader, nullptr) << name;
        EXPECT_EQ (reader->getFormatName(), formatName) << name;
        EXPECT_EQ (reader->sampleRate, rate) << name;
        EXPECT_EQ (reader->numChannels, 2u) << name;
        // Lossy encoders may pad or trim, so a length within 2048 of the 132300 samples written is
        // accepted.
        EXPECT_NEAR ((double) reader->lengthInSamples, audio.getNumSamples(), 2048.0) << name;
    }
}

// For MP3 and M4A in mono, stereo and at 48000 Hz, the decoded length must equal the source's
// exactly, and each channel must line up at lag 0 with a residual below -20 dB.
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
        // Exact: encoder delay and end padding must be removed, e.g. 2 × 44100 + 321 = 88521
        // samples for the 44100 Hz cases.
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

// Decodes each file once in full as the reference, then reads scattered blocks on the same reader
// and requires identical floats, so each seek must land on exactly the sample asked for.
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
        // The read of 70000 from 1000 is longer than decodeAll's 65536 block, and the last read
        // ends exactly at the stated length.
        for (const auto& [start, n] : reads)
        {
            juce::AudioBuffer<float> block (2, n);
            ASSERT_TRUE (reader->read (&block, 0, n, start, true, true)) << start;
            // ASSERT_EQ on floats is plain equality with no tolerance, and the first mismatch
            // stops the test.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (block.getSample (ch, i), whole.audio.getSample (ch, (int) start + i))
                        << start << " + " << i;
        }

        // Past the stated length there is silence, as with JUCE's own readers.
        juce::AudioBuffer<float> tail (2, 500);
        // applyGain (0) zeroes the buffer; only the 250 samples from the stated end onward are
        // checked, after a read that starts 250 before it.
        tail.applyGain (0.0f);
        tail.setSample (0, 0, 1.0f);
        EXPECT_TRUE (reader->read (&tail, 0, 500, reader->lengthInSamples - 250, true, true));
        EXPECT_EQ (tail.getMagnitude (250, 250), 0.0f);
    }
}

// Checks that openReader returns null for empty files, plain text, a missing file and an MP3 cut
// to its first 300 bytes.
TEST_F (AudioFormats, FilesThatAreNotAudioHaveNoReader)
{
    const auto audio = makeMusic (2, (int) rate);
    ASSERT_TRUE (testsig::encodeAudioFile (file ("real.mp3"), audio, rate, 128000));
    juce::MemoryBlock mp3;
    ASSERT_TRUE (file ("real.mp3").loadFileAsData (mp3));
    // Shows this encoder's complete output does open, so the nulls below come from the damaged
    // files and not from the encoder.
    ASSERT_NE (openReader (file ("real.mp3")), nullptr);

    ASSERT_TRUE (file ("empty.mp3").replaceWithData (nullptr, 0));
    ASSERT_TRUE (file ("empty.m4a").replaceWithData (nullptr, 0));
    ASSERT_TRUE (file ("text.mp3").replaceWithText ("This is not an MP3 file.\nJust some words.\n"));
    ASSERT_TRUE (file ("text.m4a").replaceWithText ("Neither is this an M4A file."));
    // Only the first 300 bytes: the header frame and nothing to decode.
    ASSERT_TRUE (file ("header.mp3").replaceWithData (mp3.getData(), 300));

    // missing.mp3 is never written, so this also covers a path with no file.
    for (const char* name : { "empty.mp3", "empty.m4a", "text.mp3", "text.m4a", "missing.mp3" })
        EXPECT_EQ (openReader (file (name)), nullptr) << name;

    // The header alone has nothing to decode.
    assist::FFmpegAudioFormat ffmpeg;
    // The stream is released to createReaderFor, which is told to delete it if opening fails; the
    // unique_ptr frees any reader that comes back, so nothing is left owned either way.
    EXPECT_EQ (std::unique_ptr<juce::AudioFormatReader> (
                   ffmpeg.createReaderFor (file ("header.mp3").createInputStream().release(), true)),
               nullptr);
}

// Cuts six seconds of MP3 and M4A to half their bytes, then checks the reported length, how far
// block reads get, and that what decodes still lines up with the source.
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
        // Reads block by block until the stated length is reached or a read fails; pos advances
        // only after a successful read.
        while (pos < reader->lengthInSamples &&
               reader->read (&block, 0, (int) std::min ((juce::int64) 65536, reader->lengthInSamples - pos), pos, true,
                             true))
            pos += 65536;

        // About half of the audio is readable, and the source lines up with it. Where the M4A index
        // promises more, the read that reaches past the data is a read error: it is not padded out.
        const bool m4a = juce::String (name).endsWith ("m4a");
        // The lower bound is half the samples less one block for MP3 and less two for M4A: 66764
        // and 1228.
        EXPECT_GT (pos, audio.getNumSamples() / 2 - (m4a ? 2 : 1) * 65536);
        if (m4a)
        {
            EXPECT_FALSE (decodeAll (*reader).readOk);
        }
        // Upper bound of half plus two blocks, 263372; for MP3 the loop stops at the first block
        // start at or past the length, e.g. 196608 for 132300 samples.
        EXPECT_LT (pos, audio.getNumSamples() / 2 + 2 * 65536);
        // Only channel 0 is aligned; its window, samples 3000 to 23000, lies well inside the
        // readable half.
        const auto [lag, errorDb] = bestAlignment (audio, decodeAll (*reader).audio, 0);
        EXPECT_EQ (lag, 0);
    }
}

namespace
{
// A FLAC stream made by libFLAC, with the offset of each of its frames.
struct FlacBytes
{
    std::vector<uint8_t> bytes;
    // Byte offset of each audio frame in bytes, in order; frameStarts.front() is where the
    // metadata ends.
    std::vector<size_t> frameStarts;
};

// Encodes audio with libFLAC into memory at a fixed block size, scaling floats to bits-bit
// integers, with a tag block and 1000 bytes of padding ahead of the frames when withTags is set;
// if init fails the result is empty.
FlacBytes encodeFlac (const juce::AudioBuffer<float>& audio, unsigned sampleRate, unsigned bits, unsigned blockSize,
                      bool withTags)
{
    FlacBytes out;
    auto* encoder = FLAC__stream_encoder_new();
    const auto channels = (unsigned) audio.getNumChannels();
    FLAC__stream_encoder_set_channels (encoder, channels);
    FLAC__stream_encoder_set_bits_per_sample (encoder, bits);
    FLAC__stream_encoder_set_sample_rate (encoder, sampleRate);
    FLAC__stream_encoder_set_blocksize (encoder, blockSize);
    // Stated from the start: with no way back to the header, it could not be filled in at the end.
    FLAC__stream_encoder_set_total_samples_estimate (encoder, (FLAC__uint64) audio.getNumSamples());

    // Both blocks are made on every call and freed at the end even when the encoder never sees
    // them; they are freed only after the encoder, which is given pointers to them.
    FLAC__StreamMetadata* blocks[] = { FLAC__metadata_object_new (FLAC__METADATA_TYPE_VORBIS_COMMENT),
                                       FLAC__metadata_object_new (FLAC__METADATA_TYPE_PADDING) };
    blocks[1]->length = 1000;
    if (withTags)
        FLAC__stream_encoder_set_metadata (encoder, blocks, 2);

    const auto write = [] (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t samples,
                           uint32_t frame, void* data)
    {
        auto& o = *static_cast<FlacBytes*> (data);
        // libFLAC passes zero samples for the stream marker and metadata; a frame's first write
        // has frame equal to the count of starts so far, so each frame's offset is stored once
        // even if its bytes come in several calls.
        if (samples > 0 && o.frameStarts.size() == frame)
            o.frameStarts.push_back (o.bytes.size());
        o.bytes.insert (o.bytes.end(), buffer, buffer + bytes);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };

    if (FLAC__stream_encoder_init_stream (encoder, write, nullptr, nullptr, nullptr, &out) ==
        FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    {
        std::vector<FLAC__int32> interleaved ((size_t) audio.getNumSamples() * channels);
        // Full-scale integer for the depth: 32767 at 16 bits, 8388607 at 24; makeMusic's peaks
        // below 0.7 stay inside it.
        const double scale = (double) ((1 << (bits - 1)) - 1);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (unsigned ch = 0; ch < channels; ++ch)
                interleaved[(size_t) i * channels + ch] =
                    (FLAC__int32) std::lround (audio.getSample ((int) ch, i) * scale);
        // The whole buffer goes in one call, interleaved per sample; finish then flushes the last,
        // shorter frame.
        FLAC__stream_encoder_process_interleaved (encoder, interleaved.data(), (uint32_t) audio.getNumSamples());
        FLAC__stream_encoder_finish (encoder);
    }
    FLAC__stream_encoder_delete (encoder);
    for (auto* b : blocks)
        FLAC__metadata_object_delete (b);
    return out;
}

// Bit-serial CRC over n bytes, most significant bit first, starting from zero with no final
// inversion; used for the checksum that ends each frame header.
unsigned crc8Of (const uint8_t* p, size_t n)
{
    unsigned crc = 0;
    for (size_t i = 0; i < n; ++i)
        for (int bit = 7; bit >= 0; --bit)
        {
            const bool top = ((crc >> 7) ^ (p[i] >> bit)) & 1;
            crc = ((crc << 1) & 0xff) ^ (top ? 0x07 : 0);
        }
    return crc;
}

// The same bit-serial scheme at 16 bits, for the checksum over a whole frame.
unsigned crc16Of (const uint8_t* p, size_t n)
{
    unsigned crc = 0;
    for (size_t i = 0; i < n; ++i)
        for (int bit = 7; bit >= 0; --bit)
        {
            const bool top = ((crc >> 15) ^ (p[i] >> bit)) & 1;
            crc = ((crc << 1) & 0xffff) ^ (top ? 0x8005 : 0);
        }
    return crc;
}

// The same frames, each numbered by its first sample as in a stream of variable block size, with
// their CRCs made again. Every frame but the last holds blockSize samples.
FlacBytes numberedBySample (const FlacBytes& flac, unsigned blockSize)
{
    FlacBytes out;
    // Everything before the first frame is copied unchanged, so statedSamples reads the same
    // header from the result.
    out.bytes.assign (flac.bytes.begin(), flac.bytes.begin() + (std::ptrdiff_t) flac.frameStarts.front());

    for (size_t k = 0; k < flac.frameStarts.size(); ++k)
    {
        const auto* frame = flac.bytes.data() + flac.frameStarts[k];
        const auto end = k + 1 < flac.frameStarts.size() ? flac.frameStarts[k + 1] : flac.bytes.size();
        const auto length = end - flac.frameStarts[k];

        // The old number's bytes: its first byte's leading ones count them.
        size_t numberBytes = 1;
        // The leading ones of the first number byte give its length: 0xC3 is 110xxxxx, so the loop
        // stops at 2.
        while (numberBytes < 7 && (frame[4] & (0x80 >> numberBytes)) != 0)
            ++numberBytes;
        // A first byte below 0x80 is a one-byte number whatever its next bits, which the loop
        // alone would miscount.
        numberBytes = (frame[4] & 0x80) != 0 ? numberBytes : 1;
        // What follows the number in the header: an explicit block size and rate, if the codes ask for them.
        const unsigned sizeCode = frame[2] >> 4, rateCode = frame[2] & 15;
        // Size codes 6 and 7 add one or two bytes; rate code 12 adds one and 13 or higher adds
        // two.
        const size_t tail = (sizeCode == 6 ? 1 : sizeCode == 7 ? 2 : 0) + (rateCode == 12 ? 1 : rateCode >= 13 ? 2 : 0);

        std::vector<uint8_t> header (frame, frame + 4);
        // Bytes 0 to 3 are kept; setting the low bit of the second byte marks the frame as
        // numbered by sample.
        header[1] |= 1;
        // Frame index times blockSize is each frame's first sample only because every frame but
        // the last is full.
        const auto sample = (juce::uint64) k * blockSize;
        if (sample < 0x80)
            header.push_back ((uint8_t) sample);
        else
        {
            int extra = 1;
            // extra counts the continuation bytes of 6 bits each. For k = 1 and blockSize 4096,
            // sample 4096 reaches 1 << 11 but not 1 << 16, so extra is 2 and the bytes are 0xE1,
            // 0x80, 0x80.
            while (sample >= ((juce::uint64) 1 << (5 * (extra + 1) + 1)))
                ++extra;
            header.push_back ((uint8_t) ((0xff00 >> (extra + 1)) | (sample >> (6 * extra))));
            for (int e = extra - 1; e >= 0; --e)
                header.push_back ((uint8_t) (0x80 | ((sample >> (6 * e)) & 0x3f)));
        }
        // The explicit size and rate bytes counted in tail follow the old number and are carried
        // over unchanged.
        header.insert (header.end(), frame + 4 + numberBytes, frame + 4 + numberBytes + tail);
        // A new header CRC, since the number has changed.
        header.push_back ((uint8_t) crc8Of (header.data(), header.size()));

        const auto bodyStart = out.bytes.size();
        // Recorded before the header goes in, so each offset points at the frame's first byte.
        out.frameStarts.push_back (bodyStart);
        out.bytes.insert (out.bytes.end(), header.begin(), header.end());
        // The body without the old header CRC byte and without the old two-byte frame CRC at the
        // end.
        out.bytes.insert (out.bytes.end(), frame + 4 + numberBytes + tail + 1, frame + length - 2);
        // Frame CRC over the new header and body, appended high byte first.
        const auto crc = crc16Of (out.bytes.data() + bodyStart, out.bytes.size() - bodyStart);
        out.bytes.push_back ((uint8_t) (crc >> 8));
        out.bytes.push_back ((uint8_t) crc);
    }
    return out;
}

// The sample frames libFLAC decodes from the bytes, from the start until they end: how much audio a
// FLAC file holds.
juce::int64 decodedSamples (const std::vector<uint8_t>& bytes)
{
    struct Context
    {
        const std::vector<uint8_t>& bytes;
        size_t position = 0;
        juce::int64 samples = 0;
    } context{ bytes };

    // Hands out bytes from position until none are left; a zero-length answer reports the end of
    // the stream.
    const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* n, void* data)
    {
        auto& c = *static_cast<Context*> (data);
        *n = std::min (*n, c.bytes.size() - c.position);
        std::copy_n (c.bytes.data() + c.position, *n, buffer);
        c.position += *n;
        return *n > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    };
    const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* data)
    {
        // Adds each decoded frame's block size; the samples themselves are ignored.
        static_cast<Context*> (data)->samples += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    // Errors are ignored, so decoding carries on past a lost or damaged frame and only frames
    // delivered to write are counted.
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};

    auto* decoder = FLAC__stream_decoder_new();
    // No seek, tell, length, eof or metadata callbacks: the bytes are read once, front to back.
    FLAC__stream_decoder_init_stream (decoder, read, nullptr, nullptr, nullptr, nullptr, write, nullptr, error,
                                      &context);
    FLAC__stream_decoder_process_until_end_of_stream (decoder);
    FLAC__stream_decoder_delete (decoder);
    return context.samples;
}

// The header's 36-bit total-sample count: the low four bits of byte 21, then bytes 22 to 25, most
// significant first.
juce::int64 statedSamples (const std::vector<uint8_t>& bytes)
{
    return (juce::int64) (bytes[21] & 15) << 32 | (juce::int64) bytes[22] << 24 | bytes[23] << 16 | bytes[24] << 8 |
           bytes[25];
}

// Returns a copy with that count rewritten in the same bits, keeping the high four bits of byte
// 21; samples must fit in 36 bits.
std::vector<uint8_t> withStatedSamples (std::vector<uint8_t> bytes, juce::int64 samples)
{
    bytes[21] = (uint8_t) ((bytes[21] & 0xf0) | (samples >> 32));
    for (int i = 0; i < 4; ++i)
        bytes[(size_t) (22 + i)] = (uint8_t) (samples >> (24 - 8 * i));
    return bytes;
}

bool framesHoldStatedLength (const std::vector<uint8_t>& bytes)
{
    // Wraps the bytes without copying them, so they must outlive the stream, which they do within
    // this call.
    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    return assist::flacFramesHoldStatedLength (in);
}
} // namespace

// A FLAC file's length comes from its frames' headers and CRCs, without decoding, when they hold all
// it states; where a frame is cut off, lost or damaged, or the header states more, decoding finds
// where the audio ends. Either way the reader holds what decoding the file gives, and names the
// stated length where that is more.
TEST_F (AudioFormats, FlacLengthIsWhatItsFramesDecodeTo)
{
    // 3 × 44100 + 777 and 2 × 48000 + 5 samples, so both sources end in a partial frame.
    const auto stereo = makeMusic (2, 3 * (int) rate + 777);
    const auto mono = makeMusic (1, 2 * 48000 + 5, 3);

    // JUCE's own writer, as the tool writes its outputs.
    juce::FlacAudioFormat flac;
    ASSERT_TRUE (testsig::writeAudio (flac, file ("juce.flac"), stereo, rate, 24));
    {
        auto in = file ("juce.flac").createInputStream();
        ASSERT_NE (in, nullptr);
        EXPECT_TRUE (assist::flacFramesHoldStatedLength (*in));
    }

    // Named so the sample-numbered source can be built from the same frames.
    const auto fixed24 = encodeFlac (stereo, 44100, 24, 4096, false);
    const struct
    {
        const char* name;
        FlacBytes flac;
    } sources[] = { { "16-bit mono, 1152-sample frames, tags", encodeFlac (mono, 48000, 16, 1152, true) },
                    { "24-bit stereo, 4096-sample frames", fixed24 },
                    { "frames numbered by sample", numberedBySample (fixed24, 4096) } };

    for (const auto& source : sources)
    {
        SCOPED_TRACE (source.name);
        const auto& whole = source.flac.bytes;
        const auto& starts = source.flac.frameStarts;
        // At least 11 frames, so the middle frame and the two after it exist for the cut, lost and
        // swapped cases.
        ASSERT_GT (starts.size(), 10u);
        const auto stated = statedSamples (whole);
        // Each source must decode to exactly what its header states before any case alters it.
        ASSERT_EQ (decodedSamples (whole), stated);

        const auto upTo = [&] (size_t n)
        { return std::vector<uint8_t> (whole.begin(), whole.begin() + (std::ptrdiff_t) n); };
        // For 33 frames this is frame 16, the one removed, cut into, damaged or swapped with the
        // next.
        const auto middle = starts[starts.size() / 2];
        auto frameLost = upTo (middle);
        frameLost.insert (frameLost.end(), whole.begin() + (std::ptrdiff_t) starts[starts.size() / 2 + 1], whole.end());
        const auto next = starts[starts.size() / 2 + 1], afterNext = starts[starts.size() / 2 + 2];
        auto swapped = upTo (middle);
        swapped.insert (swapped.end(), whole.begin() + (std::ptrdiff_t) next,
                        whole.begin() + (std::ptrdiff_t) afterNext);
        swapped.insert (swapped.end(), whole.begin() + (std::ptrdiff_t) middle, whole.begin() + (std::ptrdiff_t) next);
        swapped.insert (swapped.end(), whole.begin() + (std::ptrdiff_t) afterNext, whole.end());
        auto damaged = whole;
        // Flips one bit 50 bytes into the middle frame, so its CRC no longer matches.
        damaged[middle + 50] ^= 0x10;

        const struct
        {
            const char* name;
            std::vector<uint8_t> bytes;
            bool holdsStatedLength;
        } cases[] = { { "whole", whole, true },
                      { "stating less than it holds", withStatedSamples (whole, stated - 1000), true },
                      { "cut where a frame starts", upTo (middle), false },
                      { "cut inside a frame", upTo (middle + 100), false },
                      { "cut inside the last frame", upTo (whole.size() - 3), false },
                      { "the last frame missing", upTo (starts.back()), false },
                      { "a frame missing", frameLost, false },
                      { "two frames swapped", swapped, false },
                      { "a frame damaged", damaged, false },
                      { "stating more than it holds", withStatedSamples (whole, stated + 1000), false } };

        // Each case checks the frames-only answer, the reader's length as the smaller of decoded
        // and stated, and a stated length named only when decoding gives less.
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            EXPECT_EQ (framesHoldStatedLength (c.bytes), c.holdsStatedLength);

            const auto f = file ("case.flac");
            ASSERT_TRUE (f.replaceWithData (c.bytes.data(), c.bytes.size()));
            const auto reader = openReader (f);
            ASSERT_NE (reader, nullptr);
            const auto header = statedSamples (c.bytes), decoded = decodedSamples (c.bytes);
            // Stating 1000 less than it holds gives a length of stated - 1000 and -1 below;
            // stating 1000 more gives the decoded count and names stated + 1000.
            EXPECT_EQ (reader->lengthInSamples, std::min (decoded, header));
            EXPECT_EQ (assist::statedLengthOf (*reader), decoded < header ? header : -1);
        }
    }
}
#endif
