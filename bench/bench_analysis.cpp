// Speed of the assistant's file analysis: a four-minute stereo mix at 44.1 kHz as WAV, FLAC and MP3,
// decoded alone and analysed whole (decode + accumulate), in seconds and times real time.

#include "AudioEncoder.h"
#include "TestAudioFiles.h"
#include "assist/FileAnalyzer.h"
#include "audio/AudioFileFormats.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

namespace juce
{
// With true, it returns false once nothing is pending, which ends the drain loop in timeAnalysis.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double rate = 44100.0;
// Also the numerator of "times real time": 240 s of audio decoded in 0.5 s gives 480x.
constexpr double seconds = 240.0;
// Each timing is the fastest of this many runs.
constexpr int repeats = 3;

// Kick, bass, a chord and hi-hats at 120 BPM, with a little stereo movement.
juce::AudioBuffer<float> makeMix()
{
    // 240 s at 44.1 kHz is 10,584,000 samples per channel.
    const int n = (int) (seconds * rate);
    juce::AudioBuffer<float> mix (2, n);
    // A fixed seed, so every run synthesises the same hi-hat noise.
    juce::Random random (42);
    const double twoPi = juce::MathConstants<double>::twoPi;
    // 0.5 s per beat at 120 BPM, 22,050 samples.
    const double beat = 0.5 * rate;
    const double chord[] = { 261.63, 329.63, 392.0, 493.88 };

    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        // Seconds since the last beat (for the kick) and since the last half beat (for the hats).
        const double inBeat = std::fmod ((double) i, beat) / rate;
        const double inHalf = std::fmod ((double) i, 0.5 * beat) / rate;

        // A decaying sine whose pitch falls from 130 Hz towards 50 Hz after each beat.
        const double kick =
            std::exp (-inBeat * 18.0) * std::sin (twoPi * (50.0 + 80.0 * std::exp (-inBeat * 30.0)) * t);
        // The bass moves up after the first two minutes.
        const double bass = 0.3 * std::sin (twoPi * (t < 120.0 ? 55.0 : 73.42) * t);
        double pad = 0.0;
        for (double f : chord)
            pad += 0.06 * std::sin (twoPi * f * t);
        const double hat = std::exp (-inHalf * 60.0) * (random.nextDouble() - 0.5) * 0.4;
        // Pan swings between 0.2 and 0.8 with a 20 s period; pad and hats move in opposite
        // directions.
        const double pan = 0.5 + 0.3 * std::sin (twoPi * 0.05 * t);

        const double centre = 0.6 * kick + bass;
        mix.setSample (0, i, (float) (centre + pad * (1.0 - pan) + hat * pan));
        mix.setSample (1, i, (float) (centre + pad * pan + hat * (1.0 - pan)));
    }

    // Halved to leave headroom when the sum of the parts peaks.
    mix.applyGain (0.5f);
    return mix;
}

double now()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

// Reads the whole file in the analyzer's blocks without analysing it.
double timeDecoding (const juce::File& file)
{
    juce::AudioFormatManager manager;
    assist::registerAudioFormats (manager);
    // The clock starts before the reader is opened, so opening the file counts as decoding.
    const double start = now();

    std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));
    if (reader == nullptr)
        return -1.0;

    juce::AudioBuffer<float> buffer (2, assist::FileAnalyzer::blockSize);
    for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += assist::FileAnalyzer::blockSize)
    {
        const int n = (int) std::min ((juce::int64) assist::FileAnalyzer::blockSize, reader->lengthInSamples - pos);
        // A failed read ends the loop early; the time so far is still returned.
        if (!reader->read (&buffer, 0, n, pos, true, true))
            break;
    }
    return now() - start;
}

// A whole run of the file analyzer, from its start until its report is posted.
double timeAnalysis (const juce::File& file, juce::int64& frames)
{
    assist::FileAnalyzer analyzer;
    std::shared_ptr<AssistSnapshot> result;
    analyzer.file = file;
    // The callback only records the snapshot; the error text is ignored.
    analyzer.onDone = [&result] (std::shared_ptr<AssistSnapshot> snapshot, juce::String) { result = snapshot; };

    const double start = now();
    analyzer.startThread();
    // -1 waits with no timeout. The time is taken before the messages are drained, so posting the
    // report is counted but delivering it is not.
    analyzer.waitForThreadToExit (-1);
    const double elapsed = now() - start;

    // Delivers the posted report so onDone runs and result is set; frames is -1 when no snapshot
    // came.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
    frames = result != nullptr ? result->frames : -1;
    return elapsed;
}

// The accumulator alone, fed from memory: what the analysis costs on top of decoding.
double timeAccumulating (const juce::AudioBuffer<float>& mix)
{
    // Allocated before the clock starts, so only reset and accumulation are timed.
    auto accumulator = std::make_unique<AssistAccumulator>();
    const double start = now();
    accumulator->reset (rate);
    for (int pos = 0; pos < mix.getNumSamples(); pos += assist::FileAnalyzer::blockSize)
    {
        const int n = std::min (assist::FileAnalyzer::blockSize, mix.getNumSamples() - pos);
        accumulator->pushStereo (mix.getReadPointer (0, pos), mix.getReadPointer (1, pos), n);
    }
    return now() - start;
}

double best (const std::function<double()>& measure)
{
    // Starts above any real timing, so the first measurement always replaces it.
    double result = 1e300;
    for (int i = 0; i < repeats; ++i)
        result = std::min (result, measure());
    return result;
}
} // namespace

int main()
{
    // Starts the message system that timeAnalysis drains.
    juce::ScopedJuceInitialiser_GUI juce;
    // Only the unique path is used; it is turned into a directory and removed at the end.
    juce::TemporaryFile dir;
    dir.getFile().createDirectory();

    std::printf ("Synthesising %.0f s of stereo audio at %.0f Hz...\n", seconds, rate);
    const auto mix = makeMix();

    const auto wav = dir.getFile().getChildFile ("mix.wav");
    const auto flac = dir.getFile().getChildFile ("mix.flac");
    const auto mp3 = dir.getFile().getChildFile ("mix.mp3");
    if (!testsig::writeWav (wav, mix, rate, 24) || !testsig::writeFlac (flac, mix, rate, 24))
        return 1;
#if JUCE_LINUX
    // MP3 is encoded only on Linux; elsewhere the file never exists and the loop skips it.
    if (!testsig::encodeAudioFile (mp3, mix, rate, 192000))
        return 1;
#endif

    std::printf ("\n%-26s %10s %10s %10s %12s\n", "file", "size (MB)", "step", "seconds", "x real time");

    for (const auto& file : { wav, flac, mp3 })
    {
        if (!file.existsAsFile())
            continue;

        juce::int64 frames = 0;
        const double decode = best ([&] { return timeDecoding (file); });
        // frames is overwritten on each run; it reports the last run.
        const double whole = best ([&] { return timeAnalysis (file, frames); });
        const double mb = (double) file.getSize() / (1024.0 * 1024.0);

        std::printf ("%-26s %10.1f %10s %10.3f %12.0f\n", file.getFileName().toRawUTF8(), mb, "decode", decode,
                     seconds / decode);
        std::printf ("%-26s %10s %10s %10.3f %12.0f   (%lld frames)\n", "", "", "analysis", whole, seconds / whole,
                     (long long) frames);
    }

    const double accumulate = best ([&] { return timeAccumulating (mix); });
    std::printf ("%-26s %10s %10s %10.3f %12.0f\n", "(from memory)", "", "accumulate", accumulate,
                 seconds / accumulate);

    std::printf ("\nBest of %d runs each; the analysis includes decoding. Target: WAV analysis >= 400x real time.\n",
                 repeats);
    dir.getFile().deleteRecursively();
    return 0;
}
