// Inputs that the fuzzers (fuzz/) found to crash, hang, overrun or lose state, kept as tests.
// Small ones are built here byte by byte; the rest are the fuzzers' own files in tests/fixtures/fuzz.
#include "TestAudioFiles.h"
#include "TestSignals.h"
#include "assist/FileAnalyzer.h"
#include "audio/AudioFileFormats.h"
#include "plugin/TorvexZunProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
juce::File fixture (const char* name)
{
    return juce::File (TZ_SOURCE_DIR).getChildFile ("tests/fixtures/fuzz").getChildFile (name);
}

const auto saved = testsig::savedState;

juce::MemoryBlock bytes (const std::function<void (juce::MemoryOutputStream&)>& write)
{
    juce::MemoryBlock mb;
    {
        juce::MemoryOutputStream out (mb, false);
        write (out);
    }
    return mb;
}

// Loads a block into a fresh processor and checks what must hold for any block: refused blocks
// change nothing, and whatever was taken saves as a state that loads back to the very same bytes.
void expectLoadsCleanly (const juce::MemoryBlock& block, bool shouldLoad)
{
    TorvexZunProcessor p;
    const auto before = saved (p);
    EXPECT_EQ (TorvexZunProcessor::isLoadableState (block.getData(), (int) block.getSize()), shouldLoad);

    p.setStateInformation (block.getData(), (int) block.getSize());
    const auto after = saved (p);
    if (!shouldLoad)
    {
        EXPECT_EQ (after, before);
    }

    ASSERT_TRUE (TorvexZunProcessor::isLoadableState (after.getData(), (int) after.getSize()));
    TorvexZunProcessor q;
    q.setStateInformation (after.getData(), (int) after.getSize());
    EXPECT_EQ (saved (q), after);
}

// A "TZRoot" with one "TorvexZun" child that has one int property of the given name.
juce::MemoryBlock stateWithPropertyName (const std::string& name)
{
    return bytes (
        [&] (juce::MemoryOutputStream& out)
        {
            out.writeString ("TZRoot");
            out.writeCompressedInt (0);
            out.writeCompressedInt (1);
            out.writeString ("TorvexZun");
            out.writeCompressedInt (1);
            out.write (name.data(), name.size() + 1);
            juce::var (5).writeToStream (out);
            out.writeCompressedInt (0);
        });
}

class FuzzRegressions : public ::testing::Test
{
protected:
    void SetUp() override { assist::registerAudioFormats (formats); }
    void TearDown() override { dir.deleteRecursively(); }

    juce::File write (const char* name, const juce::MemoryBlock& content)
    {
        dir.createDirectory();
        auto f = dir.getChildFile (name);
        EXPECT_TRUE (f.replaceWithData (content.getData(), content.getSize()));
        return f;
    }

    juce::String analyse (const juce::File& f)
    {
        AssistAccumulator accumulator;
        return assist::analyseFile (
            formats, f, accumulator, [] { return false; }, [] (float) {});
    }

    std::unique_ptr<juce::AudioFormatReader> open (const juce::File& f)
    {
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (f));
    }

    juce::AudioFormatManager formats;
    juce::File dir =
        juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile ("tz-fuzz-regressions-" + juce::String::toHexString (juce::Random().nextInt64()));
};
} // namespace

// --- Saved states --------------------------------------------------------------------------------

// JUCE saves a name by the length it decodes from it, so a name that is not well-formed UTF-8 came
// back from getStateInformation without its terminator, and the host's saved project did not load.
TEST_F (FuzzRegressions, StateWithANameThatIsNotUtf8IsRefused)
{
    for (const std::string name : { "valu\x80", "\xc0\x80", "a\xff", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80" })
    {
        SCOPED_TRACE (juce::String::toHexString (name.data(), (int) name.size()));
        expectLoadsCleanly (stateWithPropertyName (name), false);
    }

    // Well-formed names of any script still load, and keep their bytes.
    TorvexZunProcessor p;
    const auto block = stateWithPropertyName ("gr\xc3\xb6\xc3\x9f"
                                              "e\xe2\x82\xac\xf0\x9f\x8e\x9a");
    expectLoadsCleanly (block, true);
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ ((int) p.parameters().state.getProperty (juce::String::fromUTF8 ("gr\xc3\xb6\xc3\x9f"
                                                                               "e\xe2\x82\xac\xf0\x9f\x8e\x9a")),
               5);
}

// The screening took var marker 7 for an 8-byte int64, where JUCE reads an array by its element
// count: two billion elements for JUCE to allocate from a block of 25 bytes.
TEST_F (FuzzRegressions, StateWithAnArrayClaimingBillionsOfElementsIsRefused)
{
    const auto block = bytes (
        [] (juce::MemoryOutputStream& out)
        {
            out.writeString ("TZRoot");
            out.writeCompressedInt (1);
            out.writeString ("isB");
            out.writeCompressedInt (9);
            out.writeByte (7); // array
            out.writeCompressedInt (std::numeric_limits<int>::max());
            out.writeByte (0);
            out.writeByte (0);
            out.writeByte (0);
            out.writeCompressedInt (0); // children
        });
    expectLoadsCleanly (block, false);
}

// A count of -2^31 made the screening negate the most negative int.
TEST_F (FuzzRegressions, StateWithACountOfMinusTwoToThe31IsRefused)
{
    const auto block = bytes (
        [] (juce::MemoryOutputStream& out)
        {
            out.writeString ("TZRoot");
            const char count[] = { '\x84', 0, 0, 0, '\x80' };
            out.write (count, sizeof (count));
            out.writeCompressedInt (0);
        });
    expectLoadsCleanly (block, false);
}

// A saved state with one parameter's id stored as an array, found with the screening's markers wrong.
TEST_F (FuzzRegressions, StateWithMixedUpValueMarkersSavesAStateThatLoads)
{
    juce::MemoryBlock block;
    ASSERT_TRUE (fixture ("state-int64-array-mixup.tzstate").loadFileAsData (block));
    expectLoadsCleanly (block, TorvexZunProcessor::isLoadableState (block.getData(), (int) block.getSize()));

    // Values of every kind, in well-formed blocks, still load.
    juce::ValueTree root ("TZRoot");
    root.setProperty ("isB", true, nullptr);
    juce::ValueTree live ("TorvexZun");
    live.setProperty ("anInt", 3, nullptr)
        .setProperty ("anInt64", (juce::int64) 1 << 40, nullptr)
        .setProperty ("aDouble", 2.5, nullptr)
        .setProperty ("aString", "text", nullptr)
        .setProperty ("anArray", juce::Array<juce::var>{ 1, "two", juce::Array<juce::var>{ 3.0 } }, nullptr)
        .setProperty ("someBytes", juce::MemoryBlock ("\x01\x02\x03", 3), nullptr);
    root.appendChild (live, nullptr);
    const auto good = bytes ([&] (juce::MemoryOutputStream& out) { root.writeToStream (out); });
    expectLoadsCleanly (good, true);
}

// A parameter entry whose "id" is a NaN double: JUCE's parameter tree converts every id to text to
// match it, and turning NaN into text casts it to an int first, which is undefined.
TEST_F (FuzzRegressions, StateWithANaNIdLoadsWithoutIt)
{
    TorvexZunProcessor source;
    auto tree = source.parameters().copyState();
    tree.getChild (0).setProperty ("id", std::numeric_limits<double>::quiet_NaN(), nullptr);
    tree.appendChild (juce::ValueTree ("PARAM")
                          .setProperty ("id", std::numeric_limits<double>::quiet_NaN(), nullptr)
                          .setProperty ("value", 1.0, nullptr),
                      nullptr);
    const auto block = bytes ([&] (juce::MemoryOutputStream& out) { tree.writeToStream (out); });
    expectLoadsCleanly (block, true);

    TorvexZunProcessor p;
    p.setStateInformation (block.getData(), (int) block.getSize());
    for (const auto& child : p.parameters().state)
        for (int i = 0; i < child.getNumProperties(); ++i)
        {
            const auto& v = child.getProperty (child.getPropertyName (i));
            EXPECT_FALSE (v.isDouble() && std::isnan ((double) v));
        }
}

// --- Audio files ---------------------------------------------------------------------------------

// JUCE's WAV and AIFF readers allocated a metadata chunk at its stated size before reading it, and
// ran iXML chunks through an XML parser that read past the end of damaged text. The analyzer needs
// no metadata: JUCE's readers now see those chunks as JUNK and skip them.
TEST_F (FuzzRegressions, MetadataChunksAreNotRead)
{
    for (const char* name : { "wav-bext-claims-4gb.wav", "wav-ixml-overread.wav" })
    {
        SCOPED_TRACE (name);
        if (auto reader = open (fixture (name)))
        {
            EXPECT_EQ (reader->metadataValues.size(), 0);
        }
        EXPECT_NE (analyse (fixture (name)), "");
    }

    auto riff = [] (const char* chunk)
    {
        return bytes (
            [chunk] (juce::MemoryOutputStream& out)
            {
                out.write ("RIFF", 4);
                out.writeInt (100);
                out.write ("WAVEfmt ", 8);
                out.writeInt (16);
                out.writeShort (1);
                out.writeShort (1);
                out.writeInt (8000);
                out.writeInt (16000);
                out.writeShort (2);
                out.writeShort (16);
                out.write (chunk, 4);
                out.writeInt ((int) 0xfffffff0);
                out.writeRepeatedByte (0, 16);
                out.write ("data", 4);
                out.writeInt (8);
                out.writeRepeatedByte (1, 8);
            });
    };
    for (const char* chunk : { "bext", "smpl", "inst", "INST", "cue ", "iXML", "axml", "LIST", "junk" })
    {
        SCOPED_TRACE (chunk);
        auto reader = open (write ("chunk.wav", riff (chunk)));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->metadataValues.size(), 0);
    }

    const auto aiff = bytes (
        [] (juce::MemoryOutputStream& out)
        {
            out.write ("FORM", 4);
            out.writeIntBigEndian (100);
            out.write ("AIFFCOMM", 8);
            out.writeIntBigEndian (18);
            out.writeShortBigEndian (1);
            out.writeIntBigEndian (4);
            out.writeShortBigEndian (16);
            const char rate8000[] = { 0x40, 0x0b, (char) 0xfa, 0, 0, 0, 0, 0, 0, 0 };
            out.write (rate8000, sizeof (rate8000));
            out.write ("INST", 4);
            out.writeIntBigEndian ((int) 0xfffffff0);
            out.writeRepeatedByte (0, 20);
            out.write ("SSND", 4);
            out.writeIntBigEndian (16);
            out.writeRepeatedByte (0, 16);
        });
    auto reader = open (write ("inst.aiff", aiff));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->metadataValues.size(), 0);

    // Metadata that is not damaged is not read either, and the audio around it reads as before.
    auto bwav = juce::WavAudioFormat::createBWAVMetadata ("description", "me", "ref", juce::Time (0), 0, "");
    bwav.set (juce::WavAudioFormat::riffInfoArtist, "someone");
    juce::AudioBuffer<float> audio (2, 1000);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, (float) ((i * (ch + 3)) % 200 - 100) / 128.0f);
    const auto tagged = dir.getChildFile ("tagged.wav");
    dir.createDirectory();
    ASSERT_TRUE (testsig::writeWav (tagged, audio, 44100, 16, bwav));
    auto taggedReader = open (tagged);
    ASSERT_NE (taggedReader, nullptr);
    EXPECT_EQ (taggedReader->metadataValues.size(), 0);
    ASSERT_EQ (taggedReader->lengthInSamples, audio.getNumSamples());
    juce::AudioBuffer<float> back (2, audio.getNumSamples());
    ASSERT_TRUE (taggedReader->read (&back, 0, back.getNumSamples(), 0, true, true));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            ASSERT_NEAR (back.getSample (ch, i), audio.getSample (ch, i), 1.0e-4);
}

// JUCE's WAV reader numbers the channels past its named speakers from 128 in an enum that ends
// at 255, so a file of 200 channels made it store values its channel type cannot hold.
TEST_F (FuzzRegressions, WavOfMoreThan128ChannelsIsRefused)
{
    auto extensible = [] (int channels)
    {
        return bytes (
            [channels] (juce::MemoryOutputStream& out)
            {
                out.write ("RIFF", 4);
                out.writeInt (4 + 48 + 8 + 2 * channels * 4);
                out.write ("WAVEfmt ", 8);
                out.writeInt (40);
                out.writeShort ((short) 0xfffe);
                out.writeShort ((short) channels);
                out.writeInt (8000);
                out.writeInt (8000 * 2 * channels);
                out.writeShort ((short) (2 * channels));
                out.writeShort (16);
                out.writeShort (22);
                out.writeShort (16);
                out.writeInt (0); // no speaker positions
                const char pcm[] = {
                    1, 0, 0, 0, 0, 0, 16, 0, (char) 0x80, 0, 0, (char) 0xaa, 0, 0x38, (char) 0x9b, 0x71
                };
                out.write (pcm, sizeof (pcm));
                out.write ("data", 4);
                out.writeInt (2 * channels * 4);
                out.writeRepeatedByte (1, (size_t) (2 * channels * 4));
            });
    };
    EXPECT_EQ (open (write ("many.wav", extensible (200))), nullptr);
    EXPECT_EQ (analyse (write ("many.wav", extensible (200))), "Can't read this file");

    auto reader = open (write ("some.wav", extensible (128)));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 128u);
}

// JUCE's PCM readers convert through a buffer of 5760 bytes, as many whole frames at a time as fit:
// an AIFF header of 4294948880 bits per sample made a frame larger than that, and reading looped for
// ever. The WAV fuzzer's file of that kind stored channel types past the enum's end.
TEST_F (FuzzRegressions, PcmFramesJuceCannotConvertAreRefused)
{
    for (const char* name : { "aiff-odd-bit-depth-loops.aiff", "wav-channel-type-overflow.wav" })
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (open (fixture (name)), nullptr);
        EXPECT_EQ (analyse (fixture (name)), "Can't read this file");
    }

    auto aiff = [] (int bits)
    {
        return bytes (
            [bits] (juce::MemoryOutputStream& out)
            {
                out.write ("FORM", 4);
                out.writeIntBigEndian (4 + 26 + 8 + 8 + 64);
                out.write ("AIFFCOMM", 8);
                out.writeIntBigEndian (18);
                out.writeShortBigEndian (1);
                out.writeIntBigEndian (16);
                out.writeShortBigEndian ((short) bits);
                const char rate8000[] = { 0x40, 0x0b, (char) 0xfa, 0, 0, 0, 0, 0, 0, 0 };
                out.write (rate8000, sizeof (rate8000));
                out.write ("SSND", 4);
                out.writeIntBigEndian (8 + 64);
                out.writeIntBigEndian (0);
                out.writeIntBigEndian (0);
                out.writeRepeatedByte (0x11, 64);
            });
    };
    for (int bits : { 8, 16, 24, 32 })
        EXPECT_NE (open (write ("bits.aiff", aiff (bits))), nullptr) << bits;
    for (int bits : { 0, 12, 64, 0xb810 })
        EXPECT_EQ (open (write ("bits.aiff", aiff (bits))), nullptr) << bits;
}

// Headers that state billions of samples over a few hundred bytes had the analyzer decode silence for
// hours. Readers now end where the bytes could no longer hold samples.
TEST_F (FuzzRegressions, HeaderClaimingBillionsOfSamplesIsReadNoFurtherThanItsBytes)
{
    const auto wav = bytes (
        [] (juce::MemoryOutputStream& out)
        {
            out.write ("RIFF", 4);
            out.writeInt (-1);
            out.write ("WAVEfmt ", 8);
            out.writeInt (16);
            out.writeShort (1);
            out.writeShort (1); // mono
            out.writeInt (44100);
            out.writeInt (44100);
            out.writeShort (1);
            out.writeShort (8); // 8 bits: a frame per byte
            out.write ("data", 4);
            out.writeInt ((int) 0xfffffff0);
            out.writeRepeatedByte (200, 300);
        });
    const auto wavFile = write ("long.wav", wav);

    for (const auto& f :
         { wavFile, fixture ("aiff-length-beyond-data.aiff"), fixture ("flac-length-beyond-data.flac") })
    {
        SCOPED_TRACE (f.getFileName());
        auto reader = open (f);
        ASSERT_NE (reader, nullptr);
        EXPECT_LE (reader->lengthInSamples, f.getSize() * (f.hasFileExtension ("flac") ? 8192 : 1));
        EXPECT_EQ (analyse (f), "File is too short or silent");
    }
}

// JUCE's own MP3 decoder wrote past its buffers on this file; it is no longer registered.
TEST_F (FuzzRegressions, JuceMp3DecoderIsNotUsed)
{
    for (auto* format : formats)
        EXPECT_NE (format->getFormatName(), "MP3 file");

    const auto error = analyse (fixture ("mp3-juce-decoder-overrun.mp3"));
    EXPECT_TRUE (error == "Can't read this file" || error == "File is too short or silent") << error;
}

// libvorbisfile leaks a few bytes when it gives up on these headers (suppressed in the sanitizer
// runs as third-party); the file itself must simply be unreadable.
TEST_F (FuzzRegressions, DamagedOggHeadersAreUnreadable)
{
    EXPECT_EQ (analyse (fixture ("ogg-damaged-headers.ogg")), "Can't read this file");
}
