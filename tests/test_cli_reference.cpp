#include "CliRun.h"
#include "TestSignals.h"
#include "assist/ReferenceMatch.h"

#include <gtest/gtest.h>

namespace
{
using testsig::runCli;

struct Folder : testsig::TempDir
{
    Folder()
        : testsig::TempDir ("tz-ref")
    {
    }
};

// Noise through a one-pole low-pass of the given smoothing: 0 is white, 0.9 is dark.
void writeSong (const juce::String& path, float smoothing, unsigned seed)
{
    auto audio = testsig::noise (2, 44100 * 3, seed, 0.3f);
    for (int c = 0; c < 2; ++c)
    {
        float z = 0.0f;
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, z = smoothing * z + (1.0f - smoothing) * audio.getSample (c, i));
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (juce::File (path).createOutputStream().release(), 44100, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}
} // namespace

TEST (CommandLineReference, MatchesSeveralSongsIntoAFolder)
{
    Folder tmp;
    writeSong (tmp.path ("ref.wav"), 0.85f, 1);
    writeSong (tmp.path ("one.wav"), 0.0f, 2);
    writeSong (tmp.path ("two.wav"), 0.3f, 3);

    const auto run = runCli ({ "fit", tmp.path ("one.wav"), tmp.path ("two.wav"), "--reference", tmp.path ("ref.wav"),
                               "-o", tmp.path ("matched") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("reference: ref.wav")) << run.output;
    EXPECT_TRUE (run.output.contains ("distance to reference")) << run.output;
    for (const char* name : { "one.wav", "two.wav" })
    {
        EXPECT_TRUE (juce::File (tmp.path ("matched")).getChildFile (name).existsAsFile()) << name;
        EXPECT_GE (juce::File (tmp.path ("matched")).getChildFile (name).getSize(), 44100 * 3 * 2 * 4);
    }
    // Nothing half-written is left behind, and the inputs are untouched.
    EXPECT_EQ (juce::File (tmp.path ("matched"))
                   .getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles),
               2);
    EXPECT_EQ (juce::File (tmp.path ("matched")).getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
}

TEST (CommandLineReference, JsonCarriesEachSongsFitAndTheStateCarriesTheReference)
{
    Folder tmp;
    writeSong (tmp.path ("ref.wav"), 0.85f, 1);
    writeSong (tmp.path ("song.wav"), 0.0f, 2);

    const auto run = runCli ({ "fit", tmp.path ("song.wav"), "--reference", tmp.path ("ref.wav"), "--json",
                               "--strength", "deep", "--save-state", tmp.path ("song.state") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto json = juce::JSON::parse (run.output);
    ASSERT_TRUE (json.isObject()) << run.output;
    EXPECT_EQ (json["strength"].toString(), "deep");
    ASSERT_EQ (json["songs"].size(), 1);
    const auto song = json["songs"][0];
    EXPECT_LT ((double) song["distanceAfter"], (double) song["distanceBefore"]);
    EXPECT_GE (song["fit"]["moves"].size(), 1);
    EXPECT_TRUE (song["fit"]["summary"].toString().endsWith ("FIT APPLIED"));

    juce::MemoryBlock state;
    ASSERT_TRUE (juce::File (tmp.path ("song.state")).loadFileAsData (state));
    TorvexZunProcessor p;
    p.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (p.reference.valid);
    EXPECT_EQ (p.reference.name, "ref.wav");
}

TEST (CommandLineReference, RefusesWhatWouldGoWrong)
{
    Folder tmp;
    writeSong (tmp.path ("ref.wav"), 0.85f, 1);
    writeSong (tmp.path ("a.wav"), 0.0f, 2);
    juce::File (tmp.path ("b.wav")).replaceWithText ("not audio");
    juce::File (tmp.path ("file.txt")).replaceWithText ("x");

    struct Case
    {
        const char* name;
        juce::StringArray args;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        { "missing reference", { "fit", tmp.path ("a.wav"), "--reference", tmp.path ("none.wav") }, 1, "no such file" },
        { "several songs into a file",
          { "fit", tmp.path ("a.wav"), tmp.path ("a.wav"), "--reference", tmp.path ("ref.wav"), "-o",
            tmp.path ("file.txt") },
          1,
          "must name a folder" },
        { "output over an input",
          { "fit", tmp.path ("a.wav"), "--reference", tmp.path ("ref.wav"), "-o", tmp.path ("a.wav") },
          1,
          "overwrite" },
        { "state of a batch",
          { "fit", tmp.path ("a.wav"), tmp.path ("ref.wav"), "--reference", tmp.path ("ref.wav"), "--save-state",
            tmp.path ("s") },
          1,
          "one SONG" },
        { "bad strength",
          { "fit", tmp.path ("a.wav"), "--reference", tmp.path ("ref.wav"), "--strength", "max" },
          1,
          "soft, normal or deep" },
        // One unreadable song fails in the table; the others are still fitted.
        { "one bad song",
          { "fit", tmp.path ("a.wav"), tmp.path ("b.wav"), "--reference", tmp.path ("ref.wav") },
          1,
          "failed: Can't read this file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runCli (c.args);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
    }
    EXPECT_EQ (juce::File (tmp.path ("a.wav")).getSize() > 1000, true);
}

TEST (CommandLineReference, WithoutAReferenceTheFitIsTheTiltFit)
{
    Folder tmp;
    writeSong (tmp.path ("song.wav"), 0.3f, 2);
    const auto run = runCli ({ "fit", tmp.path ("song.wav"), "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto json = juce::JSON::parse (run.output);
    EXPECT_FALSE (json.hasProperty ("songs"));
    EXPECT_TRUE (json["moves"][0]["text"].toString().startsWith ("HP "));
}
