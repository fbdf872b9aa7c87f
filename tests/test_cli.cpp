#include "TestSignals.h"

#include <gtest/gtest.h>

namespace
{
struct Run
{
    int exitCode;
    juce::String output;
};

Run runCli (const juce::StringArray& args)
{
    juce::StringArray command { TZ_CLI_PATH };
    command.addArray (args);
    juce::ChildProcess child;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "cannot start" };
    auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    return { (int) child.getExitCode(), output };
}

struct TempDir
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tz-cli", "", false);
    TempDir() { dir.createDirectory(); }
    ~TempDir() { dir.deleteRecursively(); }
    juce::String path (const char* name) const { return dir.getChildFile (name).getFullPathName(); }
};

void writeAudio (juce::AudioFormat& format, const juce::String& path, const juce::AudioBuffer<float>& audio, int bits)
{
    juce::File file (path);
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (file.createOutputStream().release(), 44100,
                                                                             (unsigned) audio.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> readWav (const juce::String& path)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (juce::File (path).createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}
} // namespace

TEST (CommandLine, RendersExactlyAsTheProcessorDoes)
{
    TempDir tmp;
    const auto input = testsig::noise (2, 30000, 17);
    juce::WavAudioFormat wav;
    writeAudio (wav, tmp.path ("in.wav"), input, 32);

    // Defaults pass audio through untouched.
    auto run = runCli ({ "render", tmp.path ("in.wav"), tmp.path ("flat.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (testsig::identical (readWav (tmp.path ("flat.wav")), input));

    // Settings through the parameter objects, in blocks of 100, as in the plug-in.
    run = runCli ({ "render", tmp.path ("in.wav"), tmp.path ("eq.wav"), "--block", "100", "--set", "b2_on=1", "--set",
                    "b2_gain=-7.5", "--set", "b2_dyn=-4", "--set", "b3_type=Vowel", "--set", "b3_on=true", "--set",
                    "grit=20", "--save-state", tmp.path ("eq.state") });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    TorvexZunProcessor p;
    for (auto [id, v] : { std::pair { "b2_on", 1.0f }, { "b2_gain", -7.5f }, { "b2_dyn", -4.0f }, { "b3_type", 4.0f }, { "b3_on", 1.0f },
                          { "grit", 20.0f } })
        testsig::setParam (p, id, v);
    p.prepareToPlay (44100, 100);
    auto expected = input;
    testsig::render (p, expected, 100);
    EXPECT_TRUE (testsig::identical (readWav (tmp.path ("eq.wav")), expected));

    // A saved state reproduces the same render.
    run = runCli ({ "render", tmp.path ("in.wav"), tmp.path ("again.wav"), "--block", "100", "--state", tmp.path ("eq.state") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (testsig::identical (readWav (tmp.path ("again.wav")), expected));
}

TEST (CommandLine, ReadsFlacAndOggAndMono)
{
    TempDir tmp;
    const auto stereo = testsig::sine (2, 22050, 440, 44100, 0.5f);
    const auto mono = testsig::noise (1, 10000, 4);
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    juce::WavAudioFormat wav;
    writeAudio (flac, tmp.path ("in.flac"), stereo, 24);
    writeAudio (ogg, tmp.path ("in.ogg"), stereo, 16);
    writeAudio (wav, tmp.path ("mono.wav"), mono, 32);

    for (const char* name : { "in.flac", "in.ogg", "mono.wav" })
    {
        SCOPED_TRACE (name);
        const auto out = tmp.path ("out.wav");
        auto run = runCli ({ "render", tmp.path (name), out, "--set", "b4_on=1", "--bits", "24" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto rendered = readWav (out);
        EXPECT_EQ (rendered.getNumChannels(), juce::String (name) == "mono.wav" ? 1 : 2);
        EXPECT_GE (rendered.getNumSamples(), juce::String (name) == "mono.wav" ? 10000 : 22050);
    }
}

TEST (CommandLine, ClearErrors)
{
    TempDir tmp;
    juce::WavAudioFormat wav;
    writeAudio (wav, tmp.path ("in.wav"), testsig::noise (2, 1000, 1), 32);
    juce::File (tmp.path ("text.wav")).replaceWithText ("not audio");
    const auto before = juce::File (tmp.path ("in.wav")).getSize();

    struct Case
    {
        juce::StringArray args;
        const char* says;
    };
    const Case cases[] = {
        { { "render", tmp.path ("in.wav"), tmp.path ("o.wav"), "--set", "b9_gain=1" }, "unknown parameter 'b9_gain'" },
        { { "render", tmp.path ("in.wav"), tmp.path ("o.wav"), "--set", "b1_gain=30" }, "out of range" },
        { { "render", tmp.path ("in.wav"), tmp.path ("o.wav"), "--set", "b1_type=Wobble" }, "not a value of b1_type" },
        { { "render", tmp.path ("in.wav"), tmp.path ("o.wav"), "--set", "b1_gain" }, "expects ID=VALUE" },
        { { "render", tmp.path ("missing.wav"), tmp.path ("o.wav") }, "no such file" },
        { { "render", tmp.path ("text.wav"), tmp.path ("o.wav") }, "cannot decode" },
        { { "render", tmp.path ("in.wav"), tmp.path ("in.wav") }, "overwrite the input" },
        { { "render", tmp.path ("in.wav"), tmp.path ("o.wav"), "--state", tmp.path ("text.wav") }, "not a Torvex Zun state" },
        { { "render", tmp.path ("in.wav"), tmp.path ("o.wav"), "--bits", "12" }, "--bits" },
        { { "render", tmp.path ("in.wav") }, "expects IN and OUT" },
        { { "frobnicate" }, "unknown command" },
    };
    for (const auto& c : cases)
    {
        const auto run = runCli (c.args);
        EXPECT_NE (run.exitCode, 0) << c.args.joinIntoString (" ");
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
    }
    EXPECT_EQ (juce::File (tmp.path ("in.wav")).getSize(), before);
}
