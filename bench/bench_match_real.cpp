// The reference match on real records. Every song of a folder (WAV, FLAC, Ogg, MP3) is
//   1. analysed for its band limit (where its long-term spectrum falls to its floor);
//   2. given known damage from the plug-in's own filters and matched back to its undamaged self;
//   3. matched to every other song of the folder, each ordered pair, as a producer matches a mix to
//      a record;
//   4. matched to band-limited copies of itself (low-passed at 11 and 16 kHz by a 511-tap
//      linear-phase filter, and a 128 kbit/s MP3 made in a temporary folder), which should change
//      it by less than 1 dB in any third octave.
// Distances are third-octave RMS differences from 40 Hz to 16 kHz, levels normalised, over the
// third octaves below both songs' limits. Also printed: how many fits lift anything above their
// song's limit by more than 0.1 dB (a match: any limit found; the default fit: a limit below
// 19 kHz, above which a song counts as full band), and the slowest fit. For every pair under the
// goal (every pair with --bound-all; none with --no-bound), the "bound" column is the share reached
// by the best setup an expensive search finds (MatchBound.h): where it stays under the goal too,
// no eight bands of these shapes reach it on that pair. --bound-bands N searches N bands instead
// (up to 16, rendered as two instances of the plug-in one after the other): what more bands than
// the plug-in has would reach.
//
//   bench_match_real [--strength soft|normal|deep] [--no-copies] [--no-bound | --bound-all] [--bound-bands N]
//                    FOLDER
//
// Goals at NORMAL: damage repaired median >= 95 %; pairs brought closer median >= 70 %, each >= 50 %.

#include "AudioEncoder.h"
#include "MatchBench.h"
#include "MatchBound.h"
#include "TestSignals.h"
#include "assist/BandLimit.h"

#include <cstdio>

namespace
{
using namespace matchbench;

constexpr double pairGoal = 50.0; // each pair brought at least this much closer, %

struct Analysed
{
    Song song;
    AssistSnapshot snapshot;
    assist::BandLimit limit;
    double top = 0.0;
};

// Largest response of a fit's bands above the song's limit, dB (-inf when it has none).
double liftAboveLimit (const assist::Result& fit, const Analysed& a)
{
    double lift = -1.0e300;
    if (a.limit.found())
        for (double hz : assist::pointsAbove (a.limit.hz, a.song.rate))
            lift = std::max (lift, assist::setupResponseDb (fit, hz, a.song.rate));
    return lift;
}

// Largest change, dB, of any third octave from 40 Hz to just below half the rate (levels as they are).
double largestChange (const AssistSnapshot& before, const AssistSnapshot& after)
{
    const auto a = thirdOctaves (before, 0.45 * before.sampleRate, 15);
    const auto b = thirdOctaves (after, 0.45 * before.sampleRate, 15);
    double worst = 0.0;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}

juce::String limitText (const Analysed& a)
{
    if (!a.limit.found())
        return "full band";
    return juce::String (a.limit.hz / 1000.0, 1) + " kHz";
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    int strength = 1;
    bool copies = true, boundSearch = true, boundAll = false;
    int boundBands = 8;
    juce::File folder;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--strength" && i + 1 < argc)
        {
            if (!readStrength (argv[++i], strength))
                return 2;
        }
        else if (arg == "--no-copies")
            copies = false;
        else if (arg == "--no-bound")
            boundSearch = false;
        else if (arg == "--bound-all")
            boundAll = true;
        else if (arg == "--bound-bands" && i + 1 < argc)
        {
            boundBands = juce::String (argv[++i]).getIntValue();
            if (boundBands < 1 || boundBands > 2 * params::numBands)
            {
                std::fprintf (stderr, "--bound-bands must be 1 to %d\n", 2 * params::numBands);
                return 2;
            }
        }
        else
            folder = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
    }
    if (!folder.isDirectory())
    {
        std::fprintf (stderr,
                      "usage: bench_match_real [--strength soft|normal|deep] [--no-copies] [--no-bound | --bound-all] "
                      "[--bound-bands N] FOLDER\n");
        return 2;
    }

    std::vector<Analysed> songs;
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.wav;*.flac;*.ogg;*.mp3");
    files.sort();
    for (const auto& f : files)
    {
        Analysed a;
        if (!load (f, a.song))
        {
            std::fprintf (stderr, "cannot read %s\n", f.getFullPathName().toRawUTF8());
            return 1;
        }
        a.snapshot = analyse (a.song.audio, a.song.rate);
        a.limit = assist::detectBandLimit (a.snapshot);
        a.top = a.limit.top (a.song.rate);
        songs.push_back (std::move (a));
    }
    if (songs.size() < 2)
    {
        std::fprintf (stderr, "%s: needs two songs or more\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    double slowest = 0.0;
    juce::String slowestWhat;
    int lifted = 0, fits = 0;
    auto timedMatch =
        [&] (const Analysed& track, const AssistSnapshot& snap, const assist::Reference& ref, const juce::String& what)
    {
        const double start = juce::Time::getMillisecondCounterHiRes();
        auto fit = assist::match (snap, ref, strength);
        const double ms = juce::Time::getMillisecondCounterHiRes() - start;
        if (ms > slowest)
        {
            slowest = ms;
            slowestWhat = what;
        }
        ++fits;
        lifted += liftAboveLimit (fit, track) > assist::liftAboveLimitToleranceDb ? 1 : 0;
        return fit;
    };

    std::printf ("%-30s %6s %-10s %s\n", "song", "rate", "limit", "default fit");
    for (const auto& a : songs)
    {
        // The default fit respects the limits inside the analysed range (a song whose content ends
        // above 19 kHz counts as full band and keeps the fit it always had).
        const auto fit = assist::generate (a.snapshot, strength);
        const double lift = liftAboveLimit (fit, a);
        lifted += a.limit.audible() && lift > assist::liftAboveLimitToleranceDb ? 1 : 0;
        ++fits;
        std::printf ("%-30s %6.0f %-10s %s%s\n", a.song.name.toRawUTF8(), a.song.rate, limitText (a).toRawUTF8(),
                     assist::summaryWithNote (fit).toRawUTF8(),
                     a.limit.audible() ? (juce::String (", largest lift above the limit ") +
                                          juce::String (std::max (lift, 0.0), 2) + " dB")
                                             .toRawUTF8()
                                       : "");
    }

    // 1. Known damage, repaired toward the undamaged song.
    std::printf ("\n%-30s %-40s %7s %7s %8s %7s\n", "song", "damage", "before", "after", "repaired", "ms");
    std::vector<double> repaired;
    for (const auto& a : songs)
    {
        const auto reference = assist::makeReference (a.snapshot, a.song.name);
        for (const auto& damage : damages())
        {
            const auto damaged = render (a.song.audio, a.song.rate, paramsFor (damage));
            const auto damagedSnap = analyse (damaged, a.song.rate);
            const double before = errorDb (damagedSnap, a.snapshot, a.top);
            const double start = juce::Time::getMillisecondCounterHiRes();
            const auto fit = timedMatch (a, damagedSnap, reference, a.song.name + " / " + damage.name);
            const double ms = juce::Time::getMillisecondCounterHiRes() - start;
            const double after =
                errorDb (analyse (render (damaged, a.song.rate, fit.params), a.song.rate), a.snapshot, a.top);
            const double share = 100.0 * (before - after) / before;
            repaired.push_back (share);
            std::printf ("%-30s %-40s %7.2f %7.2f %7.0f%% %7.1f\n", a.song.name.toRawUTF8(), damage.name, before, after,
                         share, ms);
        }
    }

    // 2. Every ordered pair. For the pairs under the goal (or every pair, with --bound-all), also the
    //    upper bound: the share the expensive search of MatchBound.h reaches, rendered through the plug-in.
    struct Pair
    {
        const Analysed *a, *b;
        assist::Result fit;
        double before, after, share;
    };
    std::vector<Pair> pairs;
    std::vector<double> closer;
    for (size_t i = 0; i < songs.size(); ++i)
        for (size_t j = 0; j < songs.size(); ++j)
        {
            if (i == j)
                continue;
            const auto& a = songs[i];
            const auto& b = songs[j];
            const auto reference = assist::makeReference (b.snapshot, b.song.name);
            auto fit = timedMatch (a, a.snapshot, reference, a.song.name + " -> " + b.song.name);
            const double top = std::min (a.top, b.top);
            const double before = errorDb (a.snapshot, b.snapshot, top);
            const double after =
                errorDb (analyse (render (a.song.audio, a.song.rate, fit.params), a.song.rate), b.snapshot, top);
            const double share = 100.0 * (before - after) / before;
            closer.push_back (share);
            pairs.push_back ({ &a, &b, std::move (fit), before, after, share });
        }

    std::printf ("\n%-30s %-30s %7s %7s %7s %6s %8s  %s\n", "song", "reference", "before", "after", "closer", "moves",
                 "bound", "note");
    int underGoal = 0, boundUnderGoal = 0;
    for (const auto& pair : pairs)
    {
        juce::String bound ("-");
        if (boundSearch && (boundAll || pair.share < pairGoal))
        {
            const double top = std::min (pair.a->top, pair.b->top);
            const auto problem = makeBoundProblem (pair.a->snapshot, pair.b->snapshot, top);
            const auto bands = searchBound (problem, pair.fit, 64, boundBands);
            auto audio = render (pair.a->song.audio, pair.a->song.rate, boundParams (bands));
            if (bands.size() > (size_t) params::numBands)
                audio = render (audio, pair.a->song.rate, boundParams (bands, (size_t) params::numBands));
            const double after = errorDb (analyse (audio, pair.a->song.rate), pair.b->snapshot, top);
            const double share = 100.0 * (pair.before - after) / pair.before;
            bound = juce::String (juce::roundToInt (share)) + "%";
            if (pair.share < pairGoal)
            {
                ++underGoal;
                boundUnderGoal += share < pairGoal ? 1 : 0;
            }
        }
        std::printf ("%-30s %-30s %7.2f %7.2f %6.0f%% %6d %8s  %s\n", pair.a->song.name.toRawUTF8(),
                     pair.b->song.name.toRawUTF8(), pair.before, pair.after, pair.share, (int) pair.fit.moves.size(),
                     bound.toRawUTF8(), pair.fit.note.toRawUTF8());
        std::fflush (stdout);
    }

    // 3. Band-limited copies of each song as its reference.
    double worstChange = 0.0;
    if (copies)
    {
        std::printf ("\n%-30s %-22s %-10s %s\n", "song", "reference copy", "its limit", "largest third-octave change");
        const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("bench_match_real", "", false);
        temp.createDirectory();
        for (const auto& a : songs)
        {
            if (a.limit.audible())
                continue;
            struct Copy
            {
                juce::String name;
                juce::AudioBuffer<float> audio;
                bool ok = true;
            };
            std::vector<Copy> made;
            made.push_back ({ "low-passed at 16 kHz", testsig::lowPassed (a.song.audio, a.song.rate, 16000.0, 511) });
            made.push_back ({ "low-passed at 11 kHz", testsig::lowPassed (a.song.audio, a.song.rate, 11000.0, 511) });
            const auto mp3 = temp.getChildFile (a.song.name + ".mp3");
            Song decoded;
            if (testsig::encodeAudioFile (mp3, a.song.audio, a.song.rate, 128) && load (mp3, decoded))
                made.push_back ({ "MP3 128 kbit/s", std::move (decoded.audio) });
            mp3.deleteFile();

            for (const auto& copy : made)
            {
                const auto copySnap = analyse (copy.audio, a.song.rate);
                const auto reference = assist::makeReference (copySnap, copy.name);
                const auto fit = timedMatch (a, a.snapshot, reference, a.song.name + " -> " + copy.name);
                const double change =
                    largestChange (a.snapshot, analyse (render (a.song.audio, a.song.rate, fit.params), a.song.rate));
                worstChange = std::max (worstChange, change);
                std::printf ("%-30s %-22s %-10s %.2f dB  (%d moves)\n", a.song.name.toRawUTF8(), copy.name.toRawUTF8(),
                             reference.limitHz > 0.0
                                 ? (juce::String (reference.limitHz / 1000.0, 1) + " kHz").toRawUTF8()
                                 : "none found",
                             change, (int) fit.moves.size());
            }
        }
        temp.deleteRecursively();
    }

    const double lowestCloser = *std::min_element (closer.begin(), closer.end());
    std::printf ("\nstrength %s, %zu songs: damage repaired median %.0f %% (lowest %.0f %%); pairs brought closer "
                 "median %.0f %% (lowest %.0f %%);\n",
                 strengthNames()[strength].toRawUTF8(), songs.size(), median (repaired),
                 *std::min_element (repaired.begin(), repaired.end()), median (closer), lowestCloser);
    if (copies)
        std::printf ("matched to a band-limited copy of itself, a song changes by at most %.2f dB in a third octave;\n",
                     worstChange);
    if (boundSearch && underGoal > 0)
        std::printf (
            "pairs closer by less than %.0f %%: %d; of them, %d stay under it with the upper bound as well (the "
            "best of %d bands of the plug-in's shapes, gains within +-12 dB, found by the expensive search);\n",
            pairGoal, underGoal, boundUnderGoal, boundBands);
    std::printf ("fits lifting anything above their song's limit by more than %.1f dB: %d of %d; slowest fit %.0f ms "
                 "(%s)\n",
                 assist::liftAboveLimitToleranceDb, lifted, fits, slowest, slowestWhat.toRawUTF8());
    return 0;
}
