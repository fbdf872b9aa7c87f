/*
 * Tests assist::FileAnalyzer, a thread that reads an audio file and reports either an
 * AssistSnapshot or an error string through onDone. A run sets file and onDone, starts the thread,
 * then pumps the message loop until the callback arrives. Results are compared with the snapshot
 * an AssistAccumulator gives when the same samples are pushed into it directly. A fake format
 * registered in the analyzer's formatManager yields readers that state wrong lengths, fail past a
 * chosen sample or would run a very long time; with it the tests check that a run reports once,
 * that a stopped or destroyed analyzer reports nothing, and where progress ends.
 */
#include "AudioEncoder.h"
#include "MessagePump.h"
#include "TestAudioFiles.h"
#include "assist/FileAnalyzer.h"
#include "assist/SetupGenerator.h"
#include "audio/AudioFileFormats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
struct Outcome
{
    // Counting calls, rather than only storing the result, makes a duplicate report show up as 2.
    int calls = 0;
    std::shared_ptr<AssistSnapshot> snapshot;
    juce::String error;
};

// Starts a run the way the editor does and pumps the message loop until its report arrives.
Outcome analyse (assist::FileAnalyzer& analyzer, const juce::File& file)
{
    // The outcome is held by a shared pointer captured by value, so a callback that arrives after
    // analyse has returned still writes into live memory.
    auto outcome = std::make_shared<Outcome>();
    analyzer.file = file;
    analyzer.onDone = [outcome] (std::shared_ptr<AssistSnapshot> snapshot, juce::String error)
    {
        ++outcome->calls;
        outcome->snapshot = std::move (snapshot);
        outcome->error = error;
    };
    // Progress is set back to 0 because one analyzer is reused for several runs within a test.
    analyzer.progress = 0.0f;
    analyzer.startThread();

    // At most 6000 pumps of 10 ms, about a minute, before giving up.
    for (int i = 0; i < 6000 && outcome->calls == 0; ++i)
        testsig::pumpMessages (10);

    // Anything posted twice would arrive by now.
    EXPECT_TRUE (analyzer.waitForThreadToExit (10000));
    testsig::pumpMessages (20);
    return *outcome;
}

// Uniform noise in [-level, level), the same for the same seed.
juce::AudioBuffer<float> noise (int channels, int numSamples, float level = 0.3f, int seed = 1)
{
    juce::AudioBuffer<float> audio (channels, numSamples);
    juce::Random random (seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            audio.setSample (ch, i, level * (random.nextFloat() * 2.0f - 1.0f));
    return audio;
}

// The snapshot that pushing these channels straight into an accumulator gives.
AssistSnapshot expectedSnapshot (const float* left, const float* right, int numSamples, double rate)
{
    auto accumulator = std::make_unique<AssistAccumulator>();
    // The rate is set before pushing, since the snapshot carries it.
    accumulator->reset (rate);
    accumulator->pushStereo (left, right, numSamples);
    return accumulator->snapshot();
}

void expectSameSnapshot (const AssistSnapshot& a, const AssistSnapshot& b)
{
    EXPECT_EQ (a.frames, b.frames);
    EXPECT_EQ (a.sampleRate, b.sampleRate);
    // The power sums are compared for exact equality, so the analyzer must produce the
    // accumulator's result bit for bit, not merely close to it.
    EXPECT_TRUE (a.powerSum == b.powerSum);
    EXPECT_TRUE (a.powerSqSum == b.powerSqSum);
}

// A format for made-up files (*.fake) whose reader misbehaves in chosen ways.
struct FakeBehaviour
{
    unsigned int channels = 2;
    juce::int64 statedLength = 44100 * 3; // lengthInSamples
    juce::int64 readable = 44100 * 3;     // reads that reach past this fail
    double sampleRate = 44100.0;
    // Signalled on every read; tests wait on it to know the analyzer's thread has started reading.
    juce::WaitableEvent firstRead;
};

class FakeReader : public juce::AudioFormatReader
{
public:
    FakeReader (juce::InputStream* in, FakeBehaviour& s)
        : juce::AudioFormatReader (in, "Fake")
        , behaviour (s)
    {
        // The reader takes its rate, channels and stated length from the shared behaviour and
        // always claims 32-bit float data.
        sampleRate = behaviour.sampleRate;
        numChannels = behaviour.channels;
        lengthInSamples = behaviour.statedLength;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    // Every non-null destination is filled with noise in [-0.125, 0.125), even when the read then
    // reports failure; it succeeds only while start + n stays within readable, so readable 0 fails
    // the first read.
    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int n) override
    {
        behaviour.firstRead.signal();
        for (int ch = 0; ch < numDest; ++ch)
            if (dest[ch] != nullptr)
                for (int i = 0; i < n; ++i)
                    reinterpret_cast<float*> (dest[ch])[offset + i] = 0.25f * (random.nextFloat() - 0.5f);
        return start + n <= behaviour.readable;
    }

private:
    FakeBehaviour& behaviour;
    // A fixed seed, so each new reader makes the same samples.
    juce::Random random{ 3 };
};

class FakeFormat : public juce::AudioFormat
{
public:
    explicit FakeFormat (FakeBehaviour& s)
        : juce::AudioFormat ("Fake", ".fake")
        , behaviour (s)
    {
    }

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    // Each reader gets the test's FakeBehaviour by reference, so that object must outlive every
    // reader the format makes.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool) override
    {
        return new FakeReader (in, behaviour);
    }
    // Reading only: no writer is ever made.
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

private:
    FakeBehaviour& behaviour;
};

class FileAnalyzer : public ::testing::Test
{
protected:
    // Used only for its unique path: SetUp creates a directory there and TearDown removes it with
    // its contents.
    juce::TemporaryFile dir;
    assist::FileAnalyzer analyzer;

    void SetUp() override { ASSERT_TRUE (dir.getFile().createDirectory()); }
    void TearDown() override { dir.getFile().deleteRecursively(); }

    juce::File file (const juce::String& name) const { return dir.getFile().getChildFile (name); }

    // Any content will do: the fake format makes up the audio.
    juce::File fakeFile() const
    {
        auto f = file ("made-up.fake");
        f.replaceWithText ("x");
        return f;
    }
};
} // namespace

TEST (FileAnalyzerNames, LooksLikeAudioByExtension)
{
    // Only the last extension counts and case does not matter; "wave" and "aifc" are not accepted,
    // and a bare "wav" has no extension at all.
    const std::pair<const char*, bool> cases[] = {
        { "SONG.WAV", true },   { "a.AiFf", true },
        { "x.m4a", true },      { "/music/take 2.aif", true },
        { "mix.flac", true },   { "mix.MP3", true },
        { "mix.ogg", true },    { "song.wave", false },
        { "clip.aifc", false }, { "/music/no extension", false },
        { "wav", false },       { "notes.wav.txt", false },
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ (assist::FileAnalyzer::looksLikeAudio (path), expected) << path;
}

TEST_F (FileAnalyzer, ThreadIsNamedForTheProduct)
{
    // A new analyzer's progress starts at exactly 0.
    EXPECT_EQ (analyzer.getThreadName(), "TorvexZunAnalyze");
    EXPECT_EQ (analyzer.progress.load(), 0.0f);
}

TEST_F (FileAnalyzer, UnreadableFilesAreReported)
{
    // A .wav name alone does not make a file readable; a missing file gives the same error.
    ASSERT_TRUE (file ("notes.wav").replaceWithText ("Just a text file with a .wav name.\n"));
    const auto text = analyse (analyzer, file ("notes.wav"));
    EXPECT_EQ (text.calls, 1);
    EXPECT_EQ (text.snapshot, nullptr);
    EXPECT_EQ (text.error, "Can't read this file");

    const auto missing = analyse (analyzer, file ("missing.flac"));
    EXPECT_EQ (missing.calls, 1);
    EXPECT_EQ (missing.error, "Can't read this file");
}

TEST_F (FileAnalyzer, ShortOrSilentFilesAreReported)
{
    // 20 frames need 4096 + 19 * 2048 = 43008 samples of sound.
    const struct
    {
        const char* name;
        juce::AudioBuffer<float> audio;
        juce::int64 frames; // 0: refused
    } cases[] = {
        { "silence.wav", juce::AudioBuffer<float> (2, 44100), 0 },
        { "quiet.wav", noise (2, 44100, 0.0003f), 0 }, // below the silence threshold
        { "short.wav", noise (2, 43007), 0 },
        { "enough.wav", noise (2, 43008), 20 },
        { "empty.wav", juce::AudioBuffer<float> (2, 0), 0 },
    };

    for (const auto& c : cases)
    {
        // A copy, since the case table is const; the silence case is cleared so it is all zeros
        // before it is written.
        auto audio = c.audio;
        if (std::string (c.name) == "silence.wav")
            audio.clear();
        ASSERT_TRUE (testsig::writeWav (file (c.name), audio, 44100.0, 32));

        const auto outcome = analyse (analyzer, file (c.name));
        EXPECT_EQ (outcome.calls, 1) << c.name;
        if (c.frames == 0)
        {
            // Silence, near-silence and audio one sample short of 20 frames all give the same
            // error.
            EXPECT_EQ (outcome.error, "File is too short or silent") << c.name;
            EXPECT_EQ (outcome.snapshot, nullptr) << c.name;
        }
        else
        {
            EXPECT_TRUE (outcome.error.isEmpty()) << c.name;
            ASSERT_NE (outcome.snapshot, nullptr) << c.name;
            EXPECT_EQ (outcome.snapshot->frames, c.frames) << c.name;
        }
    }
}

TEST_F (FileAnalyzer, UsesTheFirstTwoChannelsAtTheFilesOwnRate)
{
    const struct
    {
        int channels;
        double rate;
    } cases[] = { { 1, 44100.0 }, { 2, 44100.0 }, { 4, 44100.0 }, { 2, 48000.0 }, { 1, 96000.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " channels at " + juce::String (c.rate));
        // The seed is the channel count, so each case writes different noise.
        const auto audio = noise (c.channels, 150000, 0.3f, c.channels);
        ASSERT_TRUE (testsig::writeWav (file ("in.wav"), audio, c.rate, 32));

        const auto outcome = analyse (analyzer, file ("in.wav"));
        ASSERT_NE (outcome.snapshot, nullptr);
        EXPECT_TRUE (outcome.error.isEmpty());
        EXPECT_EQ (outcome.snapshot->sampleRate, c.rate);
        // A finished run leaves progress at exactly 1.
        EXPECT_EQ (analyzer.progress.load(), 1.0f);

        const auto expected =
            expectedSnapshot (audio.getReadPointer (0), c.channels >= 2 ? audio.getReadPointer (1) : nullptr,
                              audio.getNumSamples(), c.rate);
        expectSameSnapshot (*outcome.snapshot, expected);
    }
}

TEST_F (FileAnalyzer, FlacGivesExactlyTheWavSnapshot)
{
    const auto audio = noise (2, 200000, 0.5f, 9);
    ASSERT_TRUE (testsig::writeWav (file ("same.wav"), audio, 44100.0, 24));
    // Both are 24-bit and lossless, so they decode to the same samples and the snapshots must
    // match exactly.
    ASSERT_TRUE (testsig::writeFlac (file ("same.flac"), audio, 44100.0, 24));

    const auto fromWav = analyse (analyzer, file ("same.wav"));
    const auto fromFlac = analyse (analyzer, file ("same.flac"));
    ASSERT_NE (fromWav.snapshot, nullptr);
    ASSERT_NE (fromFlac.snapshot, nullptr);
    expectSameSnapshot (*fromFlac.snapshot, *fromWav.snapshot);
}

TEST_F (FileAnalyzer, MisbehavingReadersEndInAnErrorOrASnapshot)
{
    const struct
    {
        const char* what;
        unsigned int channels;
        juce::int64 stated, readable;
        bool snapshot;
        bool progressComplete;
    } cases[] = {
        { "no channels", 0, 44100 * 3, 44100 * 3, false, false },
        { "zero length", 2, 0, 0, false, false },
        { "negative length", 2, -5, 0, false, false },
        { "fails half way", 2, 44100 * 6, 44100 * 3, true, false },
        { "fails at once", 2, 44100 * 6, 0, false, false },
        { "claims far more than it has", 2, (juce::int64) 1 << 50, 44100 * 2, true, false },
        { "well behaved", 2, 44100 * 3, 44100 * 3, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeBehaviour behaviour;
        behaviour.channels = c.channels;
        behaviour.statedLength = c.stated;
        behaviour.readable = c.readable;

        assist::FileAnalyzer own;
        // registerFormat takes the new format, which refers to behaviour; behaviour is declared
        // before own, so it is destroyed after the analyzer and its readers.
        own.formatManager.registerFormat (new FakeFormat (behaviour), false);

        const auto outcome = analyse (own, fakeFile());
        EXPECT_EQ (outcome.calls, 1);
        // No channels, a zero or negative length and a first read that fails give the error; a
        // reader that fails later, or that states far more than it has, still yields a snapshot of
        // what was read, and only the well-behaved reader takes progress to 1.
        EXPECT_EQ (outcome.snapshot != nullptr, c.snapshot);
        EXPECT_EQ (outcome.error, c.snapshot ? juce::String() : juce::String ("File is too short or silent"));
        EXPECT_EQ (own.progress.load() == 1.0f, c.progressComplete);
        // Whatever the stated length, progress never goes past 1.
        EXPECT_LE (own.progress.load(), 1.0f);
    }
}

TEST_F (FileAnalyzer, AStoppedRunReportsNothing)
{
    FakeBehaviour behaviour;
    // 2^50 samples at 44.1 kHz would take days to read, so the run can only end by being stopped.
    behaviour.statedLength = behaviour.readable = (juce::int64) 1 << 50; // would take days
    analyzer.formatManager.registerFormat (new FakeFormat (behaviour), false);

    auto calls = std::make_shared<int> (0);
    analyzer.file = fakeFile();
    analyzer.onDone = [calls] (std::shared_ptr<AssistSnapshot>, juce::String) { ++*calls; };
    analyzer.startThread();
    // Waiting for the first read makes sure the stop request arrives mid-run, not before the
    // thread has begun.
    ASSERT_TRUE (behaviour.firstRead.wait (10000));

    analyzer.signalThreadShouldExit();
    EXPECT_TRUE (analyzer.waitForThreadToExit (10000));
    testsig::pumpMessages (50);
    EXPECT_EQ (*calls, 0);
    // Progress strictly between 0 and 1 shows the run was cut short after starting.
    EXPECT_GT (analyzer.progress.load(), 0.0f);
    EXPECT_LT (analyzer.progress.load(), 1.0f);
}

TEST_F (FileAnalyzer, DestroyingARunningAnalyzerStopsItSilently)
{
    FakeBehaviour behaviour;
    behaviour.statedLength = behaviour.readable = (juce::int64) 1 << 50;
    auto calls = std::make_shared<int> (0);

    {
        // own is destroyed at the end of this block while still reading; behaviour is declared
        // outside the block, so it outlives the thread that uses it.
        assist::FileAnalyzer own;
        own.formatManager.registerFormat (new FakeFormat (behaviour), false);
        own.file = fakeFile();
        own.onDone = [calls] (std::shared_ptr<AssistSnapshot>, juce::String) { ++*calls; };
        own.startThread();
        ASSERT_TRUE (behaviour.firstRead.wait (10000));
    }

    // Pumping after destruction delivers anything already posted, so a report sent while stopping
    // would be counted.
    testsig::pumpMessages (50);
    EXPECT_EQ (*calls, 0);
}

#if JUCE_LINUX
TEST_F (FileAnalyzer, CompressedFilesGiveSnapshotsCloseToTheirSource)
{
    const auto audio = noise (2, 5 * 44100, 0.3f, 4);
    ASSERT_TRUE (testsig::writeWav (file ("src.wav"), audio, 44100.0, 32));
    // 320 kbit/s encodings, so the codec's changes to the spectrum stay small.
    ASSERT_TRUE (testsig::encodeAudioFile (file ("src.mp3"), audio, 44100.0, 320000));
    ASSERT_TRUE (testsig::encodeAudioFile (file ("src.m4a"), audio, 44100.0, 320000));

    const auto wav = analyse (analyzer, file ("src.wav"));
    ASSERT_NE (wav.snapshot, nullptr);

    for (const char* name : { "src.mp3", "src.m4a" })
    {
        SCOPED_TRACE (name);
        const auto outcome = analyse (analyzer, file (name));
        ASSERT_NE (outcome.snapshot, nullptr);
        EXPECT_EQ (analyzer.progress.load(), 1.0f);
        // Same length and alignment, so the same frames; the codec only alters the spectrum slightly.
        EXPECT_EQ (outcome.snapshot->frames, wav.snapshot->frames);

        // Fitted band levels from 100 Hz to 12 kHz must agree within 1.0 between each compressed
        // file and the WAV.
        const auto a = assist::fitSpectrum (*wav.snapshot), b = assist::fitSpectrum (*outcome.snapshot);
        for (int i = assist::bandIndexFor (100.0); i <= assist::bandIndexFor (12000.0); ++i)
            EXPECT_NEAR (a.level[(size_t) i], b.level[(size_t) i], 1.0) << i;
    }
}

TEST_F (FileAnalyzer, DamagedCompressedFilesEndInAnErrorOrASnapshot)
{
    const auto audio = noise (2, 6 * 44100, 0.3f, 5);
    juce::MemoryBlock mp3, m4a;
    ASSERT_TRUE (testsig::encodeAudioFile (file ("whole.mp3"), audio, 44100.0, 128000));
    ASSERT_TRUE (testsig::encodeAudioFile (file ("whole.m4a"), audio, 44100.0, 128000));
    ASSERT_TRUE (file ("whole.mp3").loadFileAsData (mp3));
    ASSERT_TRUE (file ("whole.m4a").loadFileAsData (m4a));

    // Damaged inputs: an empty file, text with an M4A name, only the first 300 bytes of an MP3,
    // and the first half of each encoded file.
    ASSERT_TRUE (file ("empty.mp3").replaceWithData (nullptr, 0));
    ASSERT_TRUE (file ("text.m4a").replaceWithText ("Not an M4A file."));
    ASSERT_TRUE (file ("header.mp3").replaceWithData (mp3.getData(), 300));
    ASSERT_TRUE (file ("half.mp3").replaceWithData (mp3.getData(), mp3.getSize() / 2));
    ASSERT_TRUE (file ("half.m4a").replaceWithData (m4a.getData(), m4a.getSize() / 2));

    const std::pair<const char*, const char*> cases[] = {
        { "empty.mp3", "Can't read this file" },
        { "text.m4a", "Can't read this file" },
        { "header.mp3", "Can't read this file" }, // a header frame and nothing to decode
        { "half.mp3", "" },
        { "half.m4a", "" }, // its index promises six seconds; reading stops where the data ends
    };

    for (const auto& [name, error] : cases)
    {
        const auto outcome = analyse (analyzer, file (name));
        EXPECT_EQ (outcome.calls, 1) << name;
        EXPECT_EQ (outcome.error, error) << name;
        if (outcome.snapshot != nullptr)
        {
            // Half of the six seconds is about 3 · 44100 / 2048 = 64 frames in integer division;
            // the wide tolerance allows for where each decoder stops.
            EXPECT_NEAR ((double) outcome.snapshot->frames, 3 * 44100 / 2048, 40.0) << name;
        }
    }
}
#endif
