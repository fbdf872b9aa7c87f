// Quality of the assistant's reference match. Each song gets known damage from the plug-in's own
// filters; the damaged version is fitted with the undamaged song as its reference, rendered through
// the fitted setup and compared again. Prints per case the third-octave error (40 Hz-16 kHz, levels
// normalised) before and after, the repaired share, and the tilt fit's figures beside it.
//
//   bench_match [--strength soft|normal|deep] [SONG...]
//
// Without songs it uses three synthesised mixes. Goal at NORMAL: median repaired >= 90 %, no case
// under 70 %, no case worse than before.

#include "MatchBench.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
using namespace matchbench;
// A mix holds synthSeconds × synthRate samples per channel.
constexpr double synthSeconds = 24.0;

// Three mixes of different balance: a dense band, a dark ballad, a bright electronic track.
Song synthesise (int kind)
{
    const int n = (int) (synthSeconds * synthRate);
    Song song;
    song.name = juce::StringArray{ "synth band", "synth ballad", "synth bright" }[kind];
    song.audio.setSize (2, n);
    // The fixed seed per kind makes each synthesised mix identical from run to run.
    juce::Random random (17 + kind);
    const double twoPi = juce::MathConstants<double>::twoPi;
    // A beat is half a second, or 0.75 s for the ballad, held in samples.
    const double beat = (kind == 1 ? 0.75 : 0.5) * synthRate;
    const double roots[] = { 55.0, 43.65, 49.0, 65.41 };
    double pinkL = 0.0, pinkR = 0.0, brown = 0.0, hiss = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / synthRate;
        // A bar is four beats, so with 0.5 s beats the root changes every 2 s, cycling through the
        // four roots: 55 Hz for 0 to 2 s, 43.65 Hz for 2 to 4 s, and so on.
        const int bar = (int) (t / (4.0 * beat / synthRate)) % 4;
        const double inBeat = std::fmod ((double) i, beat) / synthRate;
        const double inHalf = std::fmod ((double) i, 0.5 * beat) / synthRate;
        const double root = roots[bar];

        // The kick's pitch falls from 135 Hz to 45 Hz at each beat start while its level decays.
        const double kick =
            std::exp (-inBeat * 14.0) * std::sin (twoPi * (45.0 + 90.0 * std::exp (-inBeat * 35.0)) * t);
        double bass = 0.0;
        for (int h = 1; h <= 6; ++h)
            bass += std::sin (twoPi * root * h * t) / (h * h);
        double chord = 0.0;
        // Each chord partial sits at a ratio of the root (ratio 4 on 55 Hz gives 220 Hz) with five
        // harmonics, each sharpened by 0.07 % per harmonic number.
        for (double ratio : { 4.0, 5.0, 6.0, 7.5, 9.0, 12.0 })
            for (int h = 1; h <= 5; ++h)
                chord += std::sin (twoPi * root * ratio * h * t * (1.0 + 0.0007 * h)) / (h * 1.6);

        // One white sample drives pinkL, brown, hiss and snare; pinkR draws a second value, so the
        // two channels' pink noise differs.
        const double white = random.nextDouble() * 2.0 - 1.0;
        pinkL = 0.985 * pinkL + 0.15 * white;
        pinkR = 0.985 * pinkR + 0.15 * (random.nextDouble() * 2.0 - 1.0);
        brown = 0.997 * brown + 0.03 * white;
        // Feeding back the previous hiss with -0.6 tilts the noise toward high frequencies.
        hiss = white - 0.6 * hiss;
        const double hat = std::exp (-inHalf * (kind == 2 ? 30.0 : 70.0)) * hiss;
        // The snare envelope restarts every two beats at 1.5, 3.5, … beats, where t plus half a
        // beat is a multiple of two beats.
        const double snare = std::exp (-std::fmod (t + 0.5 * beat / synthRate, 2.0 * beat / synthRate) * 25.0) * white;

        double l = 0.0, r = 0.0;
        switch (kind)
        {
            case 0:
                l = 0.5 * kick + 0.25 * bass + 0.03 * chord + 0.12 * hat + 0.15 * snare + 0.04 * pinkL;
                r = 0.5 * kick + 0.25 * bass + 0.03 * chord + 0.10 * hat + 0.15 * snare + 0.04 * pinkR;
                break;
            case 1:
                l = 0.2 * kick + 0.35 * bass + 0.05 * chord + 0.02 * hat + 0.2 * brown + 0.02 * pinkL;
                r = 0.2 * kick + 0.35 * bass + 0.05 * chord + 0.02 * hat + 0.2 * brown + 0.02 * pinkR;
                break;
            default:
                // The white noise is added to the left and subtracted from the right, so it sits
                // only in the side signal.
                l = 0.55 * kick + 0.15 * bass + 0.02 * chord + 0.3 * hat + 0.1 * snare + 0.1 * white;
                r = 0.55 * kick + 0.15 * bass + 0.02 * chord + 0.3 * hat + 0.1 * snare - 0.1 * white;
                break;
        }
        song.audio.setSample (0, i, (float) (0.4 * l));
        song.audio.setSample (1, i, (float) (0.4 * r));
    }
    return song;
}

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    // Index 1 is the strength printed by strengthNames()[1]; --strength replaces it, and a bad
    // name ends the run with 2.
    int strength = 1;
    std::vector<Song> songs;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--strength" && i + 1 < argc)
        {
            if (!readStrength (argv[++i], strength))
                return 2;
            continue;
        }
        // Every other argument is a song path relative to the working directory; an unreadable one
        // ends the run with 1.
        Song song;
        if (!load (juce::File::getCurrentWorkingDirectory().getChildFile (arg), song))
        {
            std::fprintf (stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        songs.push_back (std::move (song));
    }
    if (songs.empty())
        for (int kind = 0; kind < 3; ++kind)
            songs.push_back (synthesise (kind));

    std::printf ("%-14s %-40s %7s | %7s %8s %7s | %7s %8s\n", "song", "damage", "before", "match", "repaired", "ms",
                 "tilt", "repaired");
    std::vector<double> repaired;
    int worse = 0;
    double slowest = 0.0;

    for (const auto& song : songs)
    {
        const auto original = analyse (song.audio, song.rate);
        const auto reference = assist::makeReference (original, song.name);

        for (const auto& damage : damages())
        {
            // The damage is rendered through the plug-in's own filters, so an exact undo is
            // possible within its shapes.
            const auto damaged = render (song.audio, song.rate, paramsFor (damage));
            const auto damagedSnap = analyse (damaged, song.rate);
            const double before = errorDb (damagedSnap, original);

            const double start = juce::Time::getMillisecondCounterHiRes();
            // Only the match is timed; the slowest time over all cases appears in the summary.
            const auto matched = assist::match (damagedSnap, reference, strength);
            const double ms = juce::Time::getMillisecondCounterHiRes() - start;
            slowest = std::max (slowest, ms);
            // The tilt fit uses no reference, and serves as a comparison column beside the match.
            const auto tilt = assist::generate (damagedSnap, strength);

            const double after = errorDb (analyse (render (damaged, song.rate, matched.params), song.rate), original);
            const double tiltAfter = errorDb (analyse (render (damaged, song.rate, tilt.params), song.rate), original);
            // Share is the fraction of the error removed, e.g. 4 dB before and 1 dB after gives 75
            // %; a negative share means the fit made it worse.
            const double share = 100.0 * (before - after) / before;
            const double tiltShare = 100.0 * (before - tiltAfter) / before;
            repaired.push_back (share);
            worse += after > before ? 1 : 0;

            std::printf ("%-14s %-40s %7.2f | %7.2f %7.0f%% %7.1f | %7.2f %7.0f%%\n", song.name.toRawUTF8(),
                         damage.name, before, after, share, ms, tiltAfter, tiltShare);
        }
    }

    // Unrelated songs: each one matched to each other one, as a producer matches a mix to a record.
    if (songs.size() > 1)
    {
        std::printf ("\n%-14s %-14s %7s %7s %8s\n", "song", "reference", "before", "after", "closer");
        for (const auto& song : songs)
            for (const auto& other : songs)
            {
                if (&song == &other)
                    continue;
                // Here nothing is damaged: before is the distance between the two songs, and these
                // results are not added to the repaired list or the worse count.
                const auto track = analyse (song.audio, song.rate);
                const auto target = analyse (other.audio, other.rate);
                const auto fit = assist::match (track, assist::makeReference (target, other.name), strength);
                const double before = errorDb (track, target);
                const double after = errorDb (analyse (render (song.audio, song.rate, fit.params), song.rate), target);
                std::printf ("%-14s %-14s %7.2f %7.2f %7.0f%%\n", song.name.toRawUTF8(), other.name.toRawUTF8(), before,
                             after, 100.0 * (before - after) / before);
            }
    }

    // The summary covers only the damage cases; with none, lowest shows 0.
    const double lowest = repaired.empty() ? 0.0 : *std::min_element (repaired.begin(), repaired.end());
    std::printf ("\nstrength %s: median repaired %.0f %%, lowest %.0f %%, worse than before: %d of %zu; slowest fit "
                 "%.1f ms\n",
                 strengthNames()[strength].toRawUTF8(), median (repaired), lowest, worse, repaired.size(), slowest);
    return 0;
}
