// Writes the fuzzers' seed corpus: real saved states and small audio files of every format the
// analyzer reads, made with the same writers and encoders the tests use. Each file is a few KB.
//   tz_fuzz_seeds <corpus dir>     (the committed corpus is fuzz/corpus)
#include "AudioEncoder.h"
#include "TestAudioFiles.h"
#include "audio/AudioFileFormats.h"
#include "plugin/TorvexZunProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>

namespace
{
// Root of the corpus. main sets it before anything is written, and seedFile builds every path
// beneath it.
juce::File corpus;
// Counts seed files that could not be written; main returns 1 when it is not zero.
int failures = 0;

// A file counts as written only if the writer reported success and the file now exists. Each
// success prints its size in bytes and its path.
void check (bool ok, const juce::File& f)
{
    if (!ok || !f.existsAsFile())
    {
        std::fprintf (stderr, "could not write %s\n", f.getFullPathName().toRawUTF8());
        ++failures;
    }
    else
        std::printf ("%6d  %s\n", (int) f.getSize(), f.getFullPathName().toRawUTF8());
}

// Creates the kind's subdirectory ("state", "wav", "flac" and so on) on every call; a directory
// that already exists is left as it is.
juce::File seedFile (const char* dir, const juce::String& name)
{
    auto d = corpus.getChildFile (dir);
    d.createDirectory();
    return d.getChildFile (name);
}

// Takes the value in the parameter's own units and converts it to the normalised 0 to 1 value that
// setValueNotifyingHost expects.
void setParam (TorvexZunProcessor& p, const char* id, float value)
{
    auto* r = p.parameters().getParameter (id);
    r->setValueNotifyingHost (r->convertTo0to1 (value));
}

// Writes the processor's own serialised state, exactly as a host would receive it.
void writeState (TorvexZunProcessor& p, const juce::String& name)
{
    juce::MemoryBlock mb;
    p.getStateInformation (mb);
    const auto f = seedFile ("state", name);
    check (f.replaceWithData (mb.getData(), mb.getSize()), f);
}

// Writes a ValueTree in JUCE's binary tree encoding, for seeds built directly rather than through
// the processor.
void writeTree (const juce::ValueTree& tree, const juce::String& name)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    const auto f = seedFile ("state", name);
    check (f.replaceWithData (out.getData(), out.getDataSize()), f);
}

void makeStates()
{
    {
        TorvexZunProcessor p;
        writeState (p, "default.tzstate");
        // The parameter tree alone, encoded directly, next to the full state written just above.
        writeTree (p.parameters().copyState(), "bare-tree.tzstate");
    }
    {
        TorvexZunProcessor p;
        setParam (p, "b2_type", 4);
        setParam (p, "b2_gain", 7.5f);
        setParam (p, "b2_dyn", -4.0f);
        setParam (p, "b3_on", 1);
        setParam (p, "b3_ms", 2);
        setParam (p, "b5_freq", 4321.0f);
        setParam (p, "b5_q", 3.3f);
        setParam (p, params::globalId (params::Global::grit), 40);
        setParam (p, params::globalId (params::Global::mix), 80);
        setParam (p, params::globalId (params::Global::out), -6);
        p.parameters().state.setProperty ("uiW", 1400, nullptr);
        p.parameters().state.setProperty ("uiH", 800, nullptr);
        p.parameters().state.setProperty ("showPre", false, nullptr);
        p.parameters().state.setProperty ("fitStrength", 2, nullptr);
        writeState (p, "changed.tzstate");

        // A and B filled, B live.
        p.toggleAB();
        setParam (p, "b0_on", 1);
        setParam (p, "b0_freq", 60);
        setParam (p, "b7_type", 3);
        setParam (p, params::globalId (params::Global::power), 0);
        writeState (p, "ab-slots.tzstate");

        // Saved after the copy, so this seed holds the slots as they stand once copyToOtherSlot
        // has run.
        p.copyToOtherSlot();
        writeState (p, "ab-copied.tzstate");
    }
    {
        // A root of the expected type with no properties and no children.
        juce::ValueTree root ("TZRoot");
        writeTree (root, "root-empty.tzstate");
    }
}

// Each channel gets a sine at 440 + 110·ch Hz (440 Hz, 550 Hz, 660 Hz) at 0.4 amplitude, plus
// uniform noise in [-0.1, 0.1). Peaks therefore stay under 0.5. The fixed Random seed of 3 makes
// every run write the same samples.
juce::AudioBuffer<float> makeAudio (int channels, int numSamples, double rate)
{
    juce::AudioBuffer<float> audio (channels, numSamples);
    juce::Random random (3);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            audio.setSample (
                ch, i,
                0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (440.0 + 110 * ch) * i / rate) +
                    0.2f * (random.nextFloat() - 0.5f));
    return audio;
}

// quality and meta go straight to testsig::writeAudio; most seeds keep the defaults of 0 and no
// metadata.
void writeSeed (juce::AudioFormat& format, const char* dir, const juce::String& name, int channels, int numSamples,
                double rate, int bits, int quality = 0, const juce::StringPairArray& meta = {})
{
    const auto f = seedFile (dir, name);
    check (testsig::writeAudio (format, f, makeAudio (channels, numSamples, rate), rate, bits, quality, meta), f);
}

void makeAudioFiles()
{
    juce::WavAudioFormat wav;
    // The broadcast-wave metadata is extended with an artist, one sample loop and one cue point,
    // so this seed carries loop and cue metadata as well as samples.
    auto bwav = juce::WavAudioFormat::createBWAVMetadata ("seed", "torvex", "ref", juce::Time (0), 0, "");
    bwav.set (juce::WavAudioFormat::riffInfoArtist, "someone");
    bwav.set ("NumSampleLoops", "1");
    bwav.set ("Loop0Start", "10");
    bwav.set ("Loop0End", "300");
    bwav.set ("Loop0Type", "0");
    bwav.set ("NumCuePoints", "1");
    bwav.set ("Cue0Identifier", "1");
    bwav.set ("Cue0Offset", "100");
    writeSeed (wav, "wav", "mono-16.wav", 1, 600, 8000, 16);
    writeSeed (wav, "wav", "stereo-24.wav", 2, 300, 44100, 24);
    writeSeed (wav, "wav", "stereo-float.wav", 2, 200, 48000, 32);
    writeSeed (wav, "wav", "mono-8.wav", 1, 800, 11025, 8);
    writeSeed (wav, "wav", "three-channels.wav", 3, 150, 22050, 16);
    writeSeed (wav, "wav", "bwav-loops.wav", 1, 400, 8000, 16, 0, bwav);

    juce::AiffAudioFormat aiff;
    juce::StringPairArray aiffMeta;
    aiffMeta.set ("NumSampleLoops", "1");
    aiffMeta.set ("Loop0Start", "10");
    aiffMeta.set ("Loop0End", "300");
    aiffMeta.set ("Loop0Type", "0");
    writeSeed (aiff, "aiff", "mono-16.aiff", 1, 600, 8000, 16);
    writeSeed (aiff, "aiff", "stereo-24.aiff", 2, 300, 44100, 24);
    writeSeed (aiff, "aiff", "mono-8-loops.aiff", 1, 500, 11025, 8, 0, aiffMeta);

    juce::FlacAudioFormat flac;
    writeSeed (flac, "flac", "mono-16.flac", 1, 2000, 8000, 16);
    writeSeed (flac, "flac", "stereo-24.flac", 2, 1000, 44100, 24, 5);

    // Six seconds of a square wave: long enough for the analyzer to get past "too short" and run the
    // setup generator, and nearly free to store.
    {
        const auto f = seedFile ("flac", "square-6s.flac");
        juce::AudioBuffer<float> square (1, 48000);
        // (i / 40) % 2 flips every 40 samples, giving an 80-sample period. At the 8000 Hz rate
        // passed below that is a 100 Hz square wave, and 48000 samples make six seconds.
        for (int i = 0; i < square.getNumSamples(); ++i)
            square.setSample (0, i, (i / 40) % 2 == 0 ? 0.25f : -0.25f);
        check (testsig::writeAudio (flac, f, square, 8000, 16, 8), f);
    }

    juce::OggVorbisAudioFormat ogg;
    writeSeed (ogg, "ogg", "mono.ogg", 1, 2000, 8000, 32, 0);
    writeSeed (ogg, "ogg", "stereo.ogg", 2, 2000, 22050, 32, 0);

#if JUCE_LINUX
    // Each tuple holds file name, channels, sample rate and the bit rate passed to the encoder.
    // The file's extension picks its subdirectory.
    for (auto [name, channels, rate, bitRate] :
         { std::tuple<const char*, int, double, int>{ "mono.mp3", 1, 8000.0, 8000 },
           std::tuple<const char*, int, double, int>{ "stereo.mp3", 2, 22050.0, 32000 },
           std::tuple<const char*, int, double, int>{ "mono.m4a", 1, 8000.0, 8000 },
           std::tuple<const char*, int, double, int>{ "stereo.m4a", 2, 22050.0, 24000 } })
    {
        const juce::String fileName (name);
        const auto f = seedFile (fileName.endsWith ("mp3") ? "mp3" : "m4a", fileName);
        // Removes any file left from an earlier run before encoding.
        f.deleteFile();
        check (testsig::encodeAudioFile (f, makeAudio (channels, 3000, rate), rate, bitRate), f);
    }
#endif
}
} // namespace

// Returns 2 on wrong usage, 1 if any seed could not be written, and 0 otherwise.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <corpus dir>\n", argv[0]);
        return 2;
    }

    // Keeps JUCE initialised for the processors and format writers used below.
    juce::ScopedJuceInitialiser_GUI juce;
    // A relative argument is resolved against the current working directory.
    corpus = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    makeStates();
    makeAudioFiles();
    return failures == 0 ? 0 : 1;
}
