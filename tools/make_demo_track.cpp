// Writes the bundled demo song: 30 s of a synthesised stereo mix at 44.1 kHz (kick, bass, chords
// through a muddy resonance near 250 Hz, hats with a ringing edge), rough enough that the
// assistant has something to correct. Deterministic: the same bytes on every machine.
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <random>

namespace
{
constexpr double fs = 44100.0;
constexpr double twoPi = 6.283185307179586;

struct Resonator
{
    double b0 = 0, a1 = 0, a2 = 0, y1 = 0, y2 = 0;
    Resonator (double freq, double q)
    {
        const double w = twoPi * freq / fs, alpha = std::sin (w) / (2 * q);
        b0 = alpha / (1 + alpha);
        a1 = -2 * std::cos (w) / (1 + alpha);
        a2 = (1 - alpha) / (1 + alpha);
    }
    double process (double x)
    {
        const double y = b0 * x - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

double saw (double phase)
{
    return 2.0 * (phase - std::floor (phase + 0.5));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: make_demo_track OUT.wav\n";
        return 2;
    }

    const int length = (int) (30 * fs);
    juce::AudioBuffer<float> mix (2, length);
    mix.clear();

    std::mt19937 rng (2026);
    std::uniform_real_distribution<double> white (-1.0, 1.0);
    Resonator mud (250, 2.5), harsh (3100, 8), hatTone (8000, 1.5);

    const double bpm = 120, beat = 60.0 / bpm;
    const double bassNotes[] = { 55.0, 55.0, 65.41, 49.0 };
    const double chordRoots[] = { 220.0, 220.0, 261.63, 196.0 };

    for (int i = 0; i < length; ++i)
    {
        const double t = i / fs;
        const double inBeat = std::fmod (t, beat);
        const int bar = (int) (t / (4 * beat)) % 4;

        // Kick: a falling sine burst on every beat.
        const double kickFreq = 45.0 + 90.0 * std::exp (-inBeat * 30.0);
        const double kick = std::sin (twoPi * kickFreq * inBeat) * std::exp (-inBeat * 7.0);

        // Bass and chords, the chords leaning on a muddy resonance.
        const double bass = 0.5 * std::sin (twoPi * bassNotes[bar] * t) + 0.15 * saw (bassNotes[bar] * t);
        double chord = 0;
        for (double ratio : { 1.0, 1.26, 1.5 })
            chord += saw (chordRoots[bar] * ratio * t);
        chord = 0.08 * chord + 0.5 * mud.process (chord);

        // Hats on the off-beats with a ringing 3 kHz edge.
        const double offBeat = std::fmod (t + beat / 2, beat);
        const double hatEnv = std::exp (-offBeat * 60.0);
        const double noise = white (rng);
        const double hat = hatEnv * (0.25 * hatTone.process (noise) + 0.1 * noise);
        const double ring = 2.5 * harsh.process (hat + 0.02 * chord);

        const double left = 0.55 * kick + 0.35 * bass + 0.45 * chord + 0.7 * hat + ring;
        const double right = 0.55 * kick + 0.35 * bass + 0.40 * chord + 0.6 * hat + ring * 0.9;
        mix.setSample (0, i, (float) (0.45 * left));
        mix.setSample (1, i, (float) (0.45 * right));
    }

    juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    out.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (out.createOutputStream().release(), fs, 2, 24, {}, 0));
    if (writer == nullptr || !writer->writeFromAudioSampleBuffer (mix, 0, length))
    {
        std::cerr << "cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
