// The command-line tool's outputs on a fixed set of inputs, compared against hashes taken from a
// known-good build. A refactoring must not change one bit of what `render` and `fit` produce; a
// deliberate change of the sound updates the hashes here in the same commit.
//
// Run with TZ_GOLDEN_PRINT=1 in the environment to print the present hashes.

#include "CliRun.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>

namespace
{
// TZ_GOLDEN_CLI and TZ_GOLDEN_DEMO_MAKER point the test at other builds' programs, as when the
// hashes are taken from the build before a change.
juce::String program (const char* variable, const char* builtIn)
{
    // Only an unset variable falls back to the path built into the test; a variable that is set
    // replaces it whatever its value.
    const auto* fromEnvironment = std::getenv (variable);
    return fromEnvironment != nullptr ? juce::String (fromEnvironment) : juce::String (builtIn);
}

// The program path comes first and the caller's arguments follow unchanged. The fit --json checks
// pass withStderr as false, so the text they hash is whatever runCommand returns under that flag.
testsig::CliRun runCli (const juce::StringArray& args, bool withStderr = true)
{
    juce::StringArray command{ program ("TZ_GOLDEN_CLI", TZ_CLI_PATH) };
    command.addArray (args);
    return testsig::runCommand (command, withStderr);
}

// Fixes the folder prefix for the shared testsig::TempDir. Each Inputs and the demo test make
// their own instance, so their files stay in separate folders.
struct TempDir : testsig::TempDir
{
    TempDir()
        : testsig::TempDir ("tz-golden")
    {
    }
};

// FNV-1a, 64 bits.
struct Hash
{
    // Start value of the hash. add folds bytes into it one at a time, so several add calls on one
    // Hash give the hash of all their bytes joined in order.
    std::uint64_t h = 1469598103934665603ull;

    void add (const void* data, size_t n)
    {
        const auto* p = static_cast<const unsigned char*> (data);
        for (size_t i = 0; i < n; ++i)
        {
            // Each byte is first xored in and then multiplied. Unsigned 64-bit multiplication
            // wraps modulo 2^64, which the language defines.
            h ^= p[i];
            h *= 1099511628211ull;
        }
    }

    // The padding keeps leading zero digits. For example, a value whose top nibble is zero still
    // gives 16 digits, like the expected "021e8d408b2577ff".
    juce::String text() const { return juce::String::toHexString ((juce::int64) h).paddedLeft ('0', 16); }
};

// Writes one input file at 32 bits per sample; the hashes taken from the rendered outputs depend
// on these files.
void writeWav (const juce::String& path, const juce::AudioBuffer<float>& audio, double rate)
{
    juce::File file (path);
    // JUCE's file output stream writes after any existing content, so an old file is removed first
    // to keep a rerun from appending.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), rate, (unsigned) audio.getNumChannels(), 32, {}, 0));
    // A fatal assertion here leaves only this helper. The calling test keeps running and reports
    // the failure afterwards.
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// The decoded samples, the channel count and the rate: what a reader of the file sees.
juce::String hashOfWav (const juce::String& path)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (juce::File (path).createInputStream().release(), true));
    // A missing or undecodable file hashes as the word "unreadable". That never matches a 16-digit
    // expected value, so the check fails under the case's name.
    if (reader == nullptr)
        return "unreadable";
    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    // Reads every sample from the start; the two flags ask for both the left and the right
    // channel.
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);

    Hash hash;
    // The shape of the file is hashed before the samples. A file with the same samples but another
    // rate or bit depth, such as the "--bits 24" case, then gets a different hash.
    const int header[] = { b.getNumChannels(), b.getNumSamples(), (int) reader->sampleRate,
                           (int) reader->bitsPerSample };
    hash.add (header, sizeof (header));
    // Channels go in one after another as raw float bytes, so a change of a single bit in any
    // sample changes the hash.
    for (int c = 0; c < b.getNumChannels(); ++c)
        hash.add (b.getReadPointer (c), sizeof (float) * (size_t) b.getNumSamples());
    return hash.text();
}

juce::String hashOfText (const juce::String& text)
{
    Hash hash;
    // The hash covers the UTF-8 bytes exactly, so a change in spacing, number formatting or field
    // order in the printed JSON counts as a change.
    const auto utf8 = text.toStdString();
    hash.add (utf8.data(), utf8.size());
    return hash.text();
}

// Music-like input: a tilted noise floor, a bass line that pumps, a resonant bump that comes and
// goes, too much air, and the two channels different so that mid and side both carry signal.
juce::AudioBuffer<float> song (int channels, int samples, double fs, unsigned seed)
{
    juce::AudioBuffer<float> b (channels, samples);
    // The fixed seed gives the same noise on every run; each input file is written with its own
    // seed.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    const double twoPi = juce::MathConstants<double>::twoPi;
    // There is one filter state per channel in arrays of two, so channels must be 1 or 2.
    float lowState[2] = {}, lastNoise[2] = {};
    for (int i = 0; i < samples; ++i)
    {
        const double t = (double) i / fs;
        // pump swings between 0 and 1 twice a second; squared, it swells the 55 Hz bass.
        const double pump = 0.5 + 0.5 * std::sin (twoPi * 2.0 * t);
        const double bass = 0.35 * pump * pump * std::sin (twoPi * 55.0 * t);
        // t * 1.5 wraps every 2/3 s and the first 0.35 of each cycle is open. For example, t = 0.2
        // gives 0.3 and the bump is at full level; t = 0.4 gives 0.6 and it drops to 0.02.
        const double gate = std::fmod (t * 1.5, 1.0) < 0.35 ? 1.0 : 0.02;
        const double bump = 0.3 * gate * std::sin (twoPi * 1200.0 * t) + 0.05 * std::sin (twoPi * 2500.0 * t);
        for (int c = 0; c < channels; ++c)
        {
            const float n = dist (rng);
            // A one-pole low-pass with coefficient 0.08 on the noise: the tilted floor.
            lowState[c] += 0.08f * (n - lowState[c]);
            // The difference of successive noise values is high-passed noise, the excess air.
            const float air = 0.12f * (n - lastNoise[c]);
            lastNoise[c] = n;
            // Each channel gets a tone at its own frequency and sign, so left minus right is never
            // silent.
            const double side = c == 0 ? 0.02 * std::sin (twoPi * 7000.0 * t) : -0.02 * std::sin (twoPi * 6500.0 * t);
            b.setSample (c, i, (float) (0.5 * lowState[c] + 0.03 * n + air + bass + bump + side));
        }
    }
    return b;
}

// One render run: the input file to use, the extra arguments and the hash its output must have.
struct Case
{
    const char* name;
    juce::StringArray args; // after "render IN OUT"
    const char* input;      // "stereo", "mono" or "rate48"
    const char* expected;
};

// Arguments are "--set name=value" pairs for the bands bN and for global values, plus "--block"
// and "--bits". Some values are given as words and some as numbers.
std::vector<Case> renderCases()
{
    return {
        { "flat", {}, "stereo", "7f88d2e41fd4c6a2" },
        { "every type",
          { "--set", "b0_on=1",       "--set", "b0_type=High Pass",
            "--set", "b0_freq=45",    "--set", "b0_q=0.9",
            "--set", "b1_on=1",       "--set", "b1_type=Low Shelf",
            "--set", "b1_freq=120",   "--set", "b1_gain=4.5",
            "--set", "b2_on=1",       "--set", "b2_type=Bell",
            "--set", "b2_freq=310",   "--set", "b2_gain=-6",
            "--set", "b2_q=2.5",      "--set", "b3_on=1",
            "--set", "b3_type=Notch", "--set", "b3_freq=2500",
            "--set", "b3_q=8",        "--set", "b4_on=1",
            "--set", "b4_type=Vowel", "--set", "b4_freq=700",
            "--set", "b4_gain=9",     "--set", "b4_q=2.2",
            "--set", "b5_on=1",       "--set", "b5_type=High Shelf",
            "--set", "b5_freq=9000",  "--set", "b5_gain=-3",
            "--set", "b6_on=1",       "--set", "b6_type=Low Pass",
            "--set", "b6_freq=15000", "--set", "b6_q=0.8",
            "--set", "b7_on=1",       "--set", "b7_type=Bell",
            "--set", "b7_freq=5000",  "--set", "b7_gain=2" },
          "stereo",
          "b1f0b43f40068389" },
        { "mid side",
          { "--set", "b1_on=1",       "--set", "b1_type=Low Shelf", "--set", "b1_freq=90",
            "--set", "b1_gain=5",     "--set", "b1_ms=Mid",         "--set", "b5_on=1",
            "--set", "b5_type=Bell",  "--set", "b5_freq=6800",      "--set", "b5_gain=6",
            "--set", "b5_ms=Side",    "--set", "b6_on=1",           "--set", "b6_type=High Shelf",
            "--set", "b6_freq=11000", "--set", "b6_gain=3",         "--set", "b6_ms=2",
            "--set", "b3_on=1",       "--set", "b3_type=Vowel",     "--set", "b3_ms=1",
            "--set", "b3_gain=8" },
          "stereo",
          "fd661cc72d73f62d" },
        { "dynamics",
          { "--set",   "b1_on=1",    "--set", "b1_type=Low Shelf", "--set", "b1_freq=100",   "--set", "b1_gain=2",
            "--set",   "b1_dyn=-6",  "--set", "b2_on=1",           "--set", "b2_freq=55",    "--set", "b2_gain=0",
            "--set",   "b2_q=1.5",   "--set", "b2_dyn=-9",         "--set", "b3_on=1",       "--set", "b3_freq=310",
            "--set",   "b3_dyn=5",   "--set", "b4_on=1",           "--set", "b4_type=Vowel", "--set", "b4_gain=-4",
            "--set",   "b4_dyn=-5",  "--set", "b6_on=1",           "--set", "b6_gain=1",     "--set", "b6_dyn=4",
            "--set",   "b6_ms=Side", "--set", "b7_on=1",           "--set", "b7_type=Notch", "--set", "b7_dyn=-6",
            "--block", "100" },
          "stereo",
          "4f42408aad980941" },
        { "grit mix out",
          { "--set", "b2_on=1", "--set", "b2_gain=5", "--set", "b2_dyn=-3", "--set", "grit=35", "--set", "mix=70",
            "--set", "out=-4.5", "--block", "256" },
          "stereo",
          "a09aa472819b6d69" },
        { "mono",
          { "--set", "b0_on=1",    "--set", "b3_on=1",       "--set", "b3_gain=-5", "--set", "b3_dyn=-4",
            "--set", "b4_on=1",    "--set", "b4_type=Vowel", "--set", "b4_gain=6",  "--set", "grit=20",
            "--set", "b5_ms=Side", "--set", "b5_on=1",       "--set", "b5_gain=3" },
          "mono",
          "021e8d408b2577ff" },
        { "48 kHz, odd blocks, power off",
          { "--set", "b2_on=1", "--set", "b2_gain=8", "--set", "power=0", "--block", "77" },
          "rate48",
          "ed4fb599aaea6c09" },
        { "48 kHz, odd blocks",
          { "--set", "b2_on=1", "--set", "b2_gain=8", "--set", "b2_dyn=-8", "--set", "b6_on=1", "--set",
            "b6_type=Vowel", "--set", "b6_gain=-7", "--set", "b6_q=12", "--block", "77", "--bits", "24" },
          "rate48",
          "0fa83583814e9f26" },
    };
}

// The Json hashes cover the text printed by fit --json; the Render hashes cover the WAV that fit
// writes with -o.
const char* const expectedFitJson = "c916ed2614f6b909";
const char* const expectedFitRender = "54c64c7b52aa4211";
const char* const expectedDeepFitJson = "0211008790c9d17f";
const char* const expectedDemoFitJson = "ef83b1e8e7f22560";
const char* const expectedDemoFitRender = "fc79a9649f278010";

// The constructor writes the three inputs that Case::input names: stereo for 3 s at 44.1 kHz, mono
// for 1 s, and 40000 samples at 48 kHz, each from its own seed.
struct Inputs
{
    TempDir tmp;
    Inputs()
    {
        writeWav (tmp.path ("stereo.wav"), song (2, 3 * 44100, 44100.0, 11), 44100.0);
        writeWav (tmp.path ("mono.wav"), song (1, 44100, 44100.0, 12), 44100.0);
        writeWav (tmp.path ("rate48.wav"), song (2, 40000, 48000.0, 13), 48000.0);
    }
};

bool printing()
{
    // Any value turns printing on, even "0": only the variable's presence is tested.
    return std::getenv ("TZ_GOLDEN_PRINT") != nullptr;
}

void check (const juce::String& what, const juce::String& actual, const char* expected)
{
    // In print mode nothing is compared, so the tests pass and only report the hashes, ready to be
    // pasted in.
    if (printing())
        std::cout << "GOLDEN " << what << ": " << actual << "\n";
    else
        EXPECT_EQ (actual, juce::String (expected)) << what;
}
} // namespace

TEST (GoldenOutputs, RenderIsBitIdenticalToTheRecordedHashes)
{
    Inputs inputs;
    // k gives each case its own output file, out0.wav, out1.wav and so on, so no case can read an
    // earlier case's output.
    int k = 0;
    for (const auto& c : renderCases())
    {
        juce::StringArray args{ "render", inputs.tmp.path (juce::String (c.input) + ".wav"),
                                inputs.tmp.path ("out" + juce::String (k++) + ".wav") };
        args.addArray (c.args);
        const auto run = runCli (args);
        // The first run that fails stops the whole test, and later cases are left unchecked.
        ASSERT_EQ (run.exitCode, 0) << c.name << ": " << run.output;
        // args[2] is this case's output path.
        check (c.name, hashOfWav (args[2]), c.expected);
    }
}

TEST (GoldenOutputs, FitIsBitIdenticalToTheRecordedHashes)
{
    Inputs inputs;
    const auto song = inputs.tmp.path ("stereo.wav");

    auto run = runCli ({ "fit", song, "--json" }, false);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // The JSON itself is printed too, so a changed fit can be read and not only seen as a new
    // hash.
    if (printing())
        std::cout << run.output;
    check ("fit --json", hashOfText (run.output), expectedFitJson);

    run = runCli ({ "fit", song, "--json", "--strength", "deep" }, false);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    check ("fit --json --strength deep", hashOfText (run.output), expectedDeepFitJson);

    // Only the written WAV is hashed here, so whatever the program prints does not matter.
    run = runCli ({ "fit", song, "-o", inputs.tmp.path ("fitted.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    check ("fit -o", hashOfWav (inputs.tmp.path ("fitted.wav")), expectedFitRender);
}

TEST (GoldenOutputs, FitOfTheDemoSongIsBitIdenticalToTheRecordedHashes)
{
    TempDir tmp;
    const auto demo = tmp.path ("demo.wav");
    juce::ChildProcess maker;
    ASSERT_TRUE (maker.start (juce::StringArray{ program ("TZ_GOLDEN_DEMO_MAKER", TZ_DEMO_MAKER_PATH), demo }));
    // Waits up to 60 s for the demo maker; the exit code must then be 0 before fit runs on its
    // file.
    maker.waitForProcessToFinish (60000);
    ASSERT_EQ (maker.getExitCode(), 0u);

    auto run = runCli ({ "fit", demo, "--json", "--strength", "soft" }, false);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    if (printing())
        std::cout << run.output;
    check ("demo fit --json", hashOfText (run.output), expectedDemoFitJson);

    // The block size of 300 is part of what the recorded render hash covers.
    run = runCli ({ "fit", demo, "-o", tmp.path ("fitted.wav"), "--block", "300" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    check ("demo fit -o", hashOfWav (tmp.path ("fitted.wav")), expectedDemoFitRender);
}
