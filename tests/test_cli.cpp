/*
 * Runs the command-line tool as a child process through runCli and checks its exit code, its
 * printed output and the files it writes. Test signals are first written into a temporary folder,
 * and then the tool renders, fits or draws a snapshot from them. Renders are compared sample for
 * sample with the processor run inside the test. Fits are compared across file formats. Snapshots
 * are checked by image size and by probing chosen pixels.
 */
#include "AudioEncoder.h"
#include "CliRun.h"
#include "TestAudioFiles.h"
#include "TestSignals.h"
#include "assist/FileAnalyzer.h"
#include "audio/AudioFileFormats.h"

#include <gtest/gtest.h>

namespace
{
using testsig::runCli;

struct TempDir : testsig::TempDir
{
    TempDir()
        : testsig::TempDir ("tz-cli")
    {
    }
};
} // namespace

TEST (CommandLine, RendersExactlyAsTheProcessorDoes)
{
    TempDir tmp;
    const auto input = testsig::noise (2, 30000, 17);
    // Written as 32-bit float so the read-back samples can be compared bit for bit with the input.
    ASSERT_TRUE (testsig::writeWav (tmp.file ("in.wav"), input, 44100, 32));

    // Defaults pass audio through untouched.
    auto run = runCli ({ "render", tmp.path ("in.wav"), tmp.path ("flat.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // With every parameter at its default, the output must equal the input exactly.
    EXPECT_TRUE (testsig::identical (testsig::readWav (tmp.file ("flat.wav")), input));

    // Settings through the parameter objects, in blocks of 100, as in the plug-in.
    run = runCli ({ "render", tmp.path ("in.wav"), tmp.path ("eq.wav"), "--block", "100", "--set", "b2_on=1", "--set",
                    "b2_gain=-7.5", "--set", "b2_dyn=-4", "--set", "b3_type=Vowel", "--set", "b3_on=true", "--set",
                    "grit=20", "--save-state", tmp.path ("eq.state") });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // The expected output comes from a processor with the same values set directly, prepared for
    // 44.1 kHz and blocks of 100, rendering a copy of the input in 100-sample blocks. Vowel enters
    // as type index 4, and true as 1.
    TorvexZunProcessor p;
    for (auto [id, v] : { std::pair{ "b2_on", 1.0f },
                          { "b2_gain", -7.5f },
                          { "b2_dyn", -4.0f },
                          { "b3_type", 4.0f },
                          { "b3_on", 1.0f },
                          { "grit", 20.0f } })
        testsig::setParam (p, id, v);
    p.prepareToPlay (44100, 100);
    auto expected = input;
    testsig::render (p, expected, 100);
    EXPECT_TRUE (testsig::identical (testsig::readWav (tmp.file ("eq.wav")), expected));

    // A saved state reproduces the same render.
    run = runCli (
        { "render", tmp.path ("in.wav"), tmp.path ("again.wav"), "--block", "100", "--state", tmp.path ("eq.state") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (testsig::identical (testsig::readWav (tmp.file ("again.wav")), expected));
}

TEST (CommandLine, ReadsFlacAndOggAndMono)
{
    TempDir tmp;
    const auto stereo = testsig::sine (2, 22050, 440, 44100, 0.5f);
    const auto mono = testsig::noise (1, 10000, 4);
    juce::OggVorbisAudioFormat ogg;
    ASSERT_TRUE (testsig::writeFlac (tmp.file ("in.flac"), stereo, 44100, 24));
    ASSERT_TRUE (testsig::writeAudio (ogg, tmp.file ("in.ogg"), stereo, 44100, 16));
    ASSERT_TRUE (testsig::writeWav (tmp.file ("mono.wav"), mono, 44100, 32));

    for (const char* name : { "in.flac", "in.ogg", "mono.wav" })
    {
        SCOPED_TRACE (name);
        const auto out = tmp.path ("out.wav");
        // Band 4 is switched on, and the output is written as a 24-bit WAV.
        auto run = runCli ({ "render", tmp.path (name), out, "--set", "b4_on=1", "--bits", "24" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto rendered = testsig::readWav (juce::File (out));
        EXPECT_EQ (rendered.getNumChannels(), juce::String (name) == "mono.wav" ? 1 : 2);
        // Channels must match: one for mono, two otherwise. Only a lower bound is checked on
        // length, so a decoded file slightly longer than what was encoded still passes.
        EXPECT_GE (rendered.getNumSamples(), juce::String (name) == "mono.wav" ? 10000 : 22050);
    }
}

TEST (CommandLine, ClearErrors)
{
    TempDir tmp;
    ASSERT_TRUE (testsig::writeWav (tmp.file ("in.wav"), testsig::noise (2, 1000, 1), 44100, 32));
    juce::File (tmp.path ("text.wav")).replaceWithText ("not audio");
    // The input's size is kept so the end of the test can show that no case wrote over it,
    // including the case that names it as the output.
    const auto before = juce::File (tmp.path ("in.wav")).getSize();

    struct Case
    {
        juce::StringArray args;
        juce::String says;
    };
    // Each case gives the arguments and a phrase the printed output must contain; the exit code
    // only has to be nonzero.
    const Case cases[] = {
        { { "render", tmp.path ("in.wav"), tmp.path ("o.wav"), "--set", "b9_gain=1" }, "unknown parameter 'b9_gain'" },
        { { "render", tmp.path ("in.wav"), tmp.path ("o.wav"), "--set", "b1_gain=30" }, "out of range" },
        { { "render", tmp.path ("in.wav"), tmp.path ("o.wav"), "--set", "b1_type=Wobble" }, "not a value of b1_type" },
        { { "render", tmp.path ("in.wav"), tmp.path ("o.wav"), "--set", "b1_gain" }, "expects ID=VALUE" },
        { { "render", tmp.path ("missing.wav"), tmp.path ("o.wav") }, "no such file" },
        { { "render", tmp.path ("text.wav"), tmp.path ("o.wav") }, "cannot decode" },
        { { "render", tmp.path ("in.wav"), tmp.path ("in.wav") }, "overwrite the input" },
        { { "render", tmp.path ("in.wav"), tmp.path ("o.wav"), "--state", tmp.path ("text.wav") },
          "not a Torvex Zun state" },
        { { "render", tmp.path ("in.wav"), tmp.path ("o.wav"), "--bits", "12" }, "--bits" },
        { { "render", tmp.path ("in.wav") }, "expects IN and OUT" },
        { { "frobnicate" }, "unknown command" },
        // The assistant's own words, after the path.
        { { "fit", tmp.path ("text.wav") }, tmp.path ("text.wav") + ": " + assist::cantReadFileText },
        { { "snapshot" }, "expects --png" },
        { { "snapshot", "--png", tmp.path ("g.png"), "--size", "3x3" }, "--size" },
        { { "fit", tmp.path ("in.wav") }, "File is too short or silent" },
        { { "fit", tmp.path ("in.wav"), "--strength", "max" }, "--strength" },
        { { "fit", tmp.path ("in.wav"), "-o", tmp.path ("in.wav") }, "overwrite the input" },
    };
    for (const auto& c : cases)
    {
        const auto run = runCli (c.args);
        EXPECT_NE (run.exitCode, 0) << c.args.joinIntoString (" ");
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
    }
    EXPECT_EQ (juce::File (tmp.path ("in.wav")).getSize(), before);
}

TEST (CommandLine, FitsTheSameMusicInEveryFormat)
{
    TempDir tmp;
    const auto demo = tmp.path ("song.wav");
    juce::ChildProcess maker;
    // The demo maker at TZ_DEMO_MAKER_PATH writes the music and gets up to 60 seconds to finish.
    ASSERT_TRUE (maker.start (juce::StringArray{ TZ_DEMO_MAKER_PATH, demo }));
    maker.waitForProcessToFinish (60000);
    ASSERT_EQ (maker.getExitCode(), 0u);

    auto music = testsig::readWav (juce::File (demo));
    ASSERT_EQ (music.getNumChannels(), 2);
    // The WAV is written as floats from the decoded FLAC, so both hold exactly the same samples.
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    ASSERT_TRUE (testsig::writeFlac (tmp.file ("song.flac"), music, 44100, 24));
    {
        const auto decoded = testsig::readAudio (flac, tmp.file ("song.flac"));
        ASSERT_EQ (decoded.getNumSamples(), music.getNumSamples());
        music = decoded;
    }
    ASSERT_TRUE (testsig::writeWav (juce::File (demo), music, 44100, 32));
    // The lossy copies come from the same samples: Ogg at 16 bits, and MP3 and M4A at 256000 bits
    // per second.
    ASSERT_TRUE (testsig::writeAudio (ogg, tmp.file ("song.ogg"), music, 44100, 16));
    ASSERT_TRUE (testsig::encodeAudioFile (juce::File (tmp.path ("song.mp3")), music, 44100, 256000));
    ASSERT_TRUE (testsig::encodeAudioFile (juce::File (tmp.path ("song.m4a")), music, 44100, 256000));

    // Runs fit with --json on one file, expects exit code 0 and parses the printed JSON.
    auto fit = [&] (const char* name)
    {
        const auto run = runCli ({ "fit", tmp.path (name), "--json" });
        EXPECT_EQ (run.exitCode, 0) << name << ": " << run.output;
        return juce::JSON::parse (run.output);
    };
    const auto reference = fit ("song.wav");
    ASSERT_TRUE (reference.isObject());
    // The FLAC decodes to the very samples of the WAV, so its JSON text must match the WAV's
    // character for character.
    EXPECT_EQ (juce::JSON::toString (fit ("song.flac")), juce::JSON::toString (reference));

    // The fitted render equals a plain render of the fitted state.
    auto run = runCli ({ "fit", demo, "-o", tmp.path ("fitted.wav"), "--save-state", tmp.path ("fit.state") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // The printed text must begin with the summary that the JSON run reported for the same song.
    EXPECT_TRUE (run.output.startsWith (reference["summary"].toString())) << run.output;
    run = runCli ({ "render", demo, tmp.path ("rendered.wav"), "--state", tmp.path ("fit.state") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (
        testsig::identical (testsig::readWav (tmp.file ("fitted.wav")), testsig::readWav (tmp.file ("rendered.wav"))));
    // The fit must change the audio, so the fitted output differs from the input.
    EXPECT_FALSE (testsig::identical (testsig::readWav (tmp.file ("fitted.wav")), music));

    const auto* refMoves = reference["moves"].getArray();
    ASSERT_NE (refMoves, nullptr);
    for (const char* name : { "song.ogg", "song.mp3", "song.m4a" })
    {
        const auto lossy = fit (name);
        const auto* moves = lossy["moves"].getArray();
        ASSERT_NE (moves, nullptr) << name;
        // Lossy decoding may shift the analysis a little, so move counts may differ by one, and
        // only positions present in both lists are compared.
        EXPECT_LE (std::abs (moves->size() - refMoves->size()), 1)
            << name << ": " << juce::JSON::toString (lossy["moves"], true);
        // Each move keeps its kind and its frequency text's first word.
        for (int i = 0; i < std::min (moves->size(), refMoves->size()); ++i)
            EXPECT_EQ ((*moves)[i]["text"].toString().upToFirstOccurrenceOf (" ", false, false),
                       (*refMoves)[i]["text"].toString().upToFirstOccurrenceOf (" ", false, false))
                << name << " move " << i;
    }
}

TEST (CommandLine, SnapshotDrawsTheGraphWithoutADisplay)
{
    TempDir tmp;
    ASSERT_TRUE (testsig::writeWav (tmp.file ("tone.wav"), testsig::sine (2, 44100, 1000, 44100, 0.5f), 44100, 32));
    const auto run = runCli ({ "snapshot", "--graph", "--png", tmp.path ("g.png"), "--size", "600x300", "--audio",
                               tmp.path ("tone.wav"), "--set", "b2_on=1", "--set", "b2_freq=1000", "--set",
                               "b2_gain=12", "--band", "3" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto image = juce::ImageFileFormat::loadFrom (juce::File (tmp.path ("g.png")));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 600);
    EXPECT_EQ (image.getHeight(), 300);
    // The selected band's handle sits at 1 kHz and +12 dB, in the third band colour (probed beside
    // its number label).
    const auto handle = image.getPixelAt ((int) (600 * std::log (1000.0 / 20.0) / std::log (1000.0)) + 7,
                                          (int) (300 - 300 * 39.0 / 54.0));
    // Red above 200 together with green below 120 is the check for that colour.
    EXPECT_GT (handle.getRed(), 200);
    EXPECT_LT (handle.getGreen(), 120);
}

TEST (CommandLine, SnapshotOfTheWholeEditorAfterAFit)
{
    TempDir tmp;
    juce::ChildProcess maker;
    ASSERT_TRUE (maker.start (juce::StringArray{ TZ_DEMO_MAKER_PATH, tmp.path ("song.wav") }));
    maker.waitForProcessToFinish (60000);

    // --fit analyses and fits the song at DEEP strength before the whole editor is drawn.
    const auto run =
        runCli ({ "snapshot", "--png", tmp.path ("e.png"), "--fit", tmp.path ("song.wav"), "--strength", "deep" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto image = juce::ImageFileFormat::loadFrom (juce::File (tmp.path ("e.png")));
    ASSERT_TRUE (image.isValid());
    // With no --size, the whole editor is drawn at 1180 × 690.
    EXPECT_EQ (image.getWidth(), 1180);
    EXPECT_EQ (image.getHeight(), 690);
    // DEEP is lit after the fit: its button's fill is the accent colour over the dark panel.
    const auto deep = image.getPixelAt (344 + 4, 53 + 11);
    const auto soft = image.getPixelAt (212 + 4, 53 + 11);
    // At the same offset inside each button, DEEP must be more than 20 red levels above SOFT.
    EXPECT_GT (deep.getRed(), soft.getRed() + 20);
}
