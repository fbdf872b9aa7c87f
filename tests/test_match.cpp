/*
 * Tests the assistant's reference matching and band-limit detection on rendered audio and on
 * made-up spectra. Helpers build a stereo test song, render it through a fresh processor with
 * given parameters, analyse it with an AssistAccumulator into a snapshot, and score spectra by a
 * mean-removed third-octave error or a K-weighted level. The match tests damage the song with one
 * band, or shape a reference, and check that assist::match's parameters, rendered back, move the
 * spectrum toward the reference while capping gains, keeping loudness and never lifting above a
 * detected band limit. Other tests require results without a reference or limit to equal the plain
 * tilt fit bit for bit.
 */
#include "TestSignals.h"
#include "assist/BandLimit.h"
#include "assist/ReferenceMatch.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Rendering, the third-octave bins and the K-weighting coefficients below all assume this rate.
constexpr double fs = 48000.0;

// Pink-ish noise with a steady tone: a track with a real spectrum and no silent region. Mostly the
// same in both channels, as mixes are: the assistant hears the mid signal.
juce::AudioBuffer<float> music (int seconds, unsigned seed)
{
    // The left noise is copied into the right, then the side noise is added to the left and
    // subtracted from the right, so the mid keeps the first noise and the side carries only the
    // second.
    auto b = testsig::noise (2, seconds * (int) fs, seed, 0.4f);
    const auto side = testsig::noise (1, b.getNumSamples(), seed + 100, 0.1f);
    b.copyFrom (1, 0, b, 0, 0, b.getNumSamples());
    b.addFrom (0, 0, side, 0, 0, b.getNumSamples());
    b.addFrom (1, 0, side, 0, 0, b.getNumSamples(), -1.0f);
    for (int c = 0; c < 2; ++c)
    {
        float pink = 0.0f;
        auto* d = b.getWritePointer (c);
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            // A one-pole low-pass with a DC gain of 0.1 / (1 − 0.97) ≈ 3.3, against 0.15 for the
            // direct path, tilts the noise toward the lows; the 110 Hz sine is the steady tone.
            pink = 0.97f * pink + 0.1f * d[i];
            d[i] = pink + 0.15f * d[i] + 0.1f * (float) std::sin (juce::MathConstants<double>::twoPi * 110.0 * i / fs);
        }
    }
    return b;
}

using Params = std::vector<std::pair<juce::String, float>>;

// Takes the audio by value and returns it processed, leaving the caller's buffer as it was; each
// call builds a new processor, so only the listed parameters differ from their defaults.
juce::AudioBuffer<float> rendered (juce::AudioBuffer<float> audio, const Params& params)
{
    TorvexZunProcessor p;
    for (const auto& [id, value] : params)
        testsig::setParam (p, id, value);
    // Rate and block size are set before prepareToPlay so the processor sees 48 kHz and 512-sample
    // blocks, matching the render below.
    p.setRateAndBufferSizeDetails (fs, 512);
    p.prepareToPlay (fs, 512);
    testsig::render (p, audio, 512);
    return audio;
}

AssistSnapshot analysed (const juce::AudioBuffer<float>& audio)
{
    auto acc = std::make_unique<AssistAccumulator>();
    acc->reset (fs);
    // The whole buffer goes in one call; the snapshot holds the per-bin power sums and the frame
    // count.
    acc->pushStereo (audio.getReadPointer (0), audio.getReadPointer (1), audio.getNumSamples());
    return acc->snapshot();
}

// Third-octave RMS level difference from 40 Hz to 16 kHz, mean removed.
double thirdOctaveError (const AssistSnapshot& a, const AssistSnapshot& b)
{
    std::vector<double> diff;
    // Bins are fs / 4096 ≈ 11.7 Hz wide, and the 27 bands run from 1000 × 2^(−14/3) ≈ 39 Hz up to
    // 16 kHz.
    const double bin = fs / 4096.0;
    for (int n = -14; n <= 12; ++n)
    {
        const double centre = 1000.0 * std::pow (2.0, n / 3.0);
        // Each band takes the bins inside centre × 2^(±1/6), starting at bin 1 or above and never
        // empty: for the 39 Hz band the edges 35.1 and 44.2 Hz give bin 3 alone.
        const int lo = std::max (1, (int) std::ceil (centre * std::pow (2.0, -1.0 / 6.0) / bin));
        const int hi = std::max (lo, (int) std::floor (centre * std::pow (2.0, 1.0 / 6.0) / bin));
        double pa = 0.0, pb = 0.0;
        for (int k = lo; k <= hi; ++k)
        {
            pa += a.powerSum[(size_t) k];
            pb += b.powerSum[(size_t) k];
        }
        diff.push_back (10.0 * std::log10 (pa / pb));
    }
    // Subtracting the mean removes any overall level difference, so only spectral shape counts;
    // the result is the RMS of what remains, in dB.
    double mean = 0.0, sum = 0.0;
    for (double d : diff)
        mean += d / (double) diff.size();
    for (double d : diff)
        sum += (d - mean) * (d - mean);
    return std::sqrt (sum / (double) diff.size());
}

// Only band 0 is switched on, so rendering with these parameters applies a single filter to the
// song.
Params damage (int type, float freq, float gain, float q)
{
    return { { "b0_on", 1.0f }, { "b0_type", (float) type }, { "b0_freq", freq }, { "b0_gain", gain }, { "b0_q", q } };
}

// A made-up snapshot from a level per bin (dB), steady over 100 frames.
AssistSnapshot snapshotOf (const std::function<double (double hz)>& levelDb, double rate = fs)
{
    AssistSnapshot s;
    s.sampleRate = rate;
    s.frames = 100;
    for (int k = 0; k < 2048; ++k)
    {
        // Bin k stands for k × rate / 4096 Hz; bin 0 borrows bin 1's frequency so the level
        // function is never asked about 0 Hz, where pinkDb would take the log of zero.
        const double p = std::pow (10.0, levelDb (std::max (k, 1) * rate / 4096.0) / 10.0);
        // Every frame has the same power p, so the sum is 100p and the squared sum 100p², a
        // spectrum with no variance over time.
        s.powerSum[(size_t) k] = p * 100.0;
        s.powerSqSum[(size_t) k] = p * p * 100.0;
    }
    return s;
}

double pinkDb (double hz)
{
    // Falls 3 dB per octave through 0 dB at 1 kHz: +3 dB at 500 Hz, −3 dB at 2 kHz, about +10 dB
    // at 100 Hz.
    return -3.0 * std::log2 (hz / 1000.0);
}

float paramOf (const assist::Result& r, const juce::String& id, float fallback = 0.0f)
{
    // Returns the first value whose id matches, or the fallback when the id is absent.
    for (const auto& [k, v] : r.params)
        if (k == id)
            return v;
    return fallback;
}

// K-weighted mean square of rendered audio, dB (the two sections of loudness meters at 48 kHz).
double kWeightedLevel (const juce::AudioBuffer<float>& audio)
{
    // Each row is one biquad as b0, b1, b2, a1, a2 with a0 of 1; the second row's 1, −2, 1
    // numerator puts a double zero at DC, a high-pass.
    const double sections[2][5] = { { 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                                      0.73248077421585 },
                                    { 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621 } };
    double sum = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        double z[2][2] = {};
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            double x = audio.getSample (c, i);
            for (int s = 0; s < 2; ++s)
            {
                const auto* k = sections[s];
                // Transposed direct form II: z holds each section's two state values and starts at
                // zero for every channel.
                const double y = k[0] * x + z[s][0];
                z[s][0] = k[1] * x - k[3] * y + z[s][1];
                z[s][1] = k[2] * x - k[4] * y;
                x = y;
            }
            if (i > (int) fs) // past the filters' settling
                sum += x * x;
        }
    }
    // The sum is not divided by the sample count, so only buffers of equal length and channel
    // count compare, as a rendered song does against the same song.
    return 10.0 * std::log10 (sum);
}
} // namespace

// One damage to repair: the band type, centre frequency, gain in dB and Q handed to damage().
struct DamageCase
{
    const char* name;
    int type;
    float freq, gain, q;
};

TEST (Match, RepairsKnownDamageWithTheUndamagedSongAsReference)
{
    const auto song = music (8, 3);
    const auto original = analysed (song);
    const auto reference = assist::makeReference (original, "original.wav");
    ASSERT_TRUE (reference.valid);

    const DamageCase cases[] = { { "bell +6 dB 250 Hz Q1", 2, 250.0f, 6.0f, 1.0f },
                                 { "bell -6 dB 1.5 kHz Q1", 2, 1500.0f, -6.0f, 1.0f },
                                 { "resonance +8 dB 4 kHz Q4", 2, 4000.0f, 8.0f, 4.0f },
                                 { "high shelf -8 dB 6 kHz", 5, 6000.0f, -8.0f, 0.707f },
                                 { "low shelf +8 dB 120 Hz", 1, 120.0f, 8.0f, 0.707f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The match's parameters are later rendered on top of this damaged audio, so the repair is
        // judged through the same processor that did the damage.
        const auto damaged = rendered (song, damage (c.type, c.freq, c.gain, c.q));
        const auto damagedSnap = analysed (damaged);
        const double before = thirdOctaveError (damagedSnap, original);

        // Strength 1 is used; the repaired song must end with less than a fifth of the damaged
        // song's third-octave error.
        const auto result = assist::match (damagedSnap, reference, 1);
        ASSERT_TRUE (result.ok);
        EXPECT_FALSE (result.moves.empty());
        const double after = thirdOctaveError (analysed (rendered (damaged, result.params)), original);
        EXPECT_LT (after, 0.2 * before) << "before " << before << " dB, after " << after << " dB";
    }
}

TEST (Match, NeverBoostsWhereTheSongHasNothing)
{
    // A band-limited encode: nothing above the cut-off. The reference is full band and 20 dB brighter up top.
    struct Cut
    {
        double hz;
        double rate;
    };
    // Each cut goes with a rate: the 5 kHz cut at 32 kHz, for one, leaves everything from 5 kHz to
    // the 15.68 kHz checked at the −140 dB floor.
    for (const auto cut : { Cut{ 16000.0, 44100.0 }, Cut{ 11000.0, 48000.0 }, Cut{ 5000.0, 32000.0 } })
    {
        SCOPED_TRACE (cut.hz);
        // The track is pink up to the cut and at −140 dB above it; the reference is pink with 20
        // dB more above 3 kHz, so an unguarded match would lift the empty top.
        const auto track = snapshotOf ([&] (double hz) { return hz < cut.hz ? pinkDb (hz) : -140.0; }, cut.rate);
        const auto refSnap = snapshotOf ([] (double hz) { return pinkDb (hz) + (hz > 3000.0 ? 20.0 : 0.0); });
        const auto reference = assist::makeReference (refSnap, "full band.flac");

        for (int strength = 0; strength < 3; ++strength)
        {
            const auto result = assist::match (track, reference, strength);
            ASSERT_TRUE (result.ok);
            // Nothing is lifted from the cut-off (where the song falls to its floor) up to half the rate.
            const auto limit = assist::detectBandLimit (track);
            ASSERT_TRUE (limit.found());
            EXPECT_LE (limit.hz, 1.01 * cut.hz);
            // Points 2 % apart, from the detected limit up to 0.49 of the rate, may get at most
            // 0.1 dB.
            for (double hz = limit.hz; hz < 0.49 * cut.rate; hz *= 1.02)
            {
                EXPECT_LE (assist::setupResponseDb (result, hz, cut.rate), 0.1)
                    << "at " << hz << " Hz, strength " << strength;
            }
            // Below the cut-off the song is still brightened toward the reference.
            const double tilt = assist::setupResponseDb (result, 0.8 * std::min (cut.hz, 10000.0), cut.rate) -
                                assist::setupResponseDb (result, 500.0, cut.rate);
            // The frequency compared with 500 Hz is 0.8 of the cut, capped at 8 kHz: 4 kHz for the
            // 5 kHz cut and 8 kHz for the other two.
            EXPECT_GT (tilt, 3.0) << "strength " << strength;
        }
    }
}

TEST (Match, KeepsTheTrackLoudnessWithinOneDecibel)
{
    const auto song = music (6, 9);
    const auto track = analysed (song);
    // The song's own K-weighted level is the target that every rendered match must stay within 1
    // dB of.
    const double level = kWeightedLevel (song);

    struct RefCase
    {
        const char* name;
        std::function<double (double)> tilt; // dB added to the track's own levels
    };
    const RefCase cases[] = { { "darker", [] (double hz) { return -4.0 * std::log2 (hz / 1000.0); } },
                              { "brighter", [] (double hz) { return hz > 2000.0 ? 9.0 : 0.0; } },
                              { "more bass", [] (double hz) { return hz < 150.0 ? 12.0 : 0.0; } },
                              { "mid scoop", [] (double hz)
                                { return -8.0 * std::exp (-std::pow (std::log2 (hz / 800.0), 2.0)); } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The reference is the track itself with a known change added at each analysis band's
        // centre, so the correction needed is exactly the opposite of that change.
        auto reference = assist::makeReference (track, "ref");
        for (int i = 0; i < assist::numAnalysisBands; ++i)
            reference.level[(size_t) i] += c.tilt (assist::bandCentre (i));

        for (int strength = 0; strength < 3; ++strength)
        {
            const auto result = assist::match (track, reference, strength);
            ASSERT_TRUE (result.ok);
            EXPECT_GE (result.moves.size(), 1u);
            // Every entry of result.params, including any "out" gain, is rendered; the "out" value
            // is printed when the level check fails.
            const double after = kWeightedLevel (rendered (song, result.params));
            EXPECT_NEAR (after, level, 1.0) << "strength " << strength << ", output " << paramOf (result, "out");
        }
    }
}

TEST (Match, StrengthScalesTheCorrectionAndGainsStayWithinTwelveDecibels)
{
    const auto track = snapshotOf (pinkDb);

    struct BumpCase
    {
        double gainDb;
        double maxExpected;
    };
    for (const auto bump :
         { BumpCase{ 6.0, 12.0 }, BumpCase{ -6.0, 12.0 }, BumpCase{ 30.0, 12.0 }, BumpCase{ -30.0, 12.0 } })
    {
        SCOPED_TRACE (bump.gainDb);
        // The reference adds a bump at 1 kHz to the same pink track, its gain falling to 1/e of
        // its peak 0.6 octave away.
        const auto refSnap = snapshotOf (
            [&] (double hz)
            { return pinkDb (hz) + bump.gainDb * std::exp (-std::pow (std::log2 (hz / 1000.0) / 0.6, 2.0)); });
        const auto reference = assist::makeReference (refSnap, "ref");

        double peak[3] = {};
        for (int strength = 0; strength < 3; ++strength)
        {
            const auto result = assist::match (track, reference, strength);
            ASSERT_TRUE (result.ok);
            for (const auto& [id, value] : result.params)
                if (id.endsWith ("_gain"))
                {
                    // Whatever the strength or bump, no gain parameter may go past 12 dB either
                    // way.
                    EXPECT_LE (std::abs (value), 12.0f) << id;
                }
            // The correction the bump gets: its peak over the response well away from it (the
            // output gain sets the level).
            peak[strength] =
                assist::setupResponseDb (result, 1000.0, fs) -
                0.5 * (assist::setupResponseDb (result, 100.0, fs) + assist::setupResponseDb (result, 10000.0, fs));
        }

        // For the ±6 dB bumps strength 1 must give the bump, strength 0 about 0.65 of it and
        // strength 2 about 1.35: roughly 3.9, 6 and 8.1 dB for +6.
        if (std::abs (bump.gainDb) < 10.0)
        {
            EXPECT_NEAR (peak[1], bump.gainDb, 1.0);
            EXPECT_NEAR (peak[0] / peak[1], 0.65, 0.1);
            EXPECT_NEAR (peak[2] / peak[1], 1.35, 0.1) << peak[0] << " " << peak[1] << " " << peak[2];
        }
        else
        {
            // A ±30 dB bump needs more than the 12 dB cap allows, so each strength must reach at
            // least 11 dB of it.
            for (double p : peak)
                EXPECT_GE (std::abs (p), 11.0); // as far as the cap lets it go
        }
    }
}

TEST (Match, MovesUseTheAssistantsWords)
{
    const auto track = snapshotOf (pinkDb);
    // The reference is 6 dB lower above 5 kHz and has a 6 dB dip around 400 Hz, so the moves must
    // include a high-shelf cut and a cut.
    const auto refSnap = snapshotOf (
        [] (double hz) {
            return pinkDb (hz) + (hz > 5000.0 ? -6.0 : 0.0) -
                   6.0 * std::exp (-std::pow (std::log2 (hz / 400.0) / 0.4, 2.0));
        });
    const auto result = assist::match (track, assist::makeReference (refSnap, "ref"), 1);
    ASSERT_TRUE (result.ok);

    bool cut = false, shelf = false;
    for (const auto& m : result.moves)
    {
        cut = cut || m.text.startsWith ("cut ");
        shelf = shelf || m.text.startsWith ("high shelf -");
        EXPECT_FALSE (m.dynamic);
    }
    EXPECT_TRUE (cut);
    EXPECT_TRUE (shelf);
    EXPECT_EQ (result.dynamicCount, 0);
    // The summary must be the move count followed by a fixed text.
    EXPECT_EQ (assist::appliedSummary (result),
               juce::String (result.moves.size()) + juce::String::fromUTF8 (" moves \xc2\xb7 fit applied"));
}

TEST (Match, WithoutAReferenceTheTiltFitIsUnchanged)
{
    const auto track = analysed (music (4, 5));
    // With a default Reference, fitTrack must give exactly what generate gives, strength by
    // strength.
    assist::Reference none;
    for (int strength = 0; strength < 3; ++strength)
    {
        const auto a = assist::fitTrack (track, none, strength);
        const auto b = assist::generate (track, strength);
        ASSERT_EQ (a.params.size(), b.params.size());
        for (size_t i = 0; i < a.params.size(); ++i)
        {
            EXPECT_EQ (a.params[i].first, b.params[i].first);
            // memcmp compares the floats' bit patterns, so even a zero of the other sign counts as
            // a difference, which == would let pass.
            EXPECT_EQ (std::memcmp (&a.params[i].second, &b.params[i].second, sizeof (float)), 0);
        }
    }
}

TEST (Match, RefusesTooLittleAudioAndBrokenReferences)
{
    auto track = snapshotOf (pinkDb);
    const auto reference = assist::makeReference (track, "ref");
    // 19 frames, against the 100 of snapshotOf, is too few both for a match and for a reference.
    track.frames = 19;
    EXPECT_FALSE (assist::match (track, reference, 1).ok);
    EXPECT_EQ (assist::match (track, reference, 1).message, "Not enough audio yet");
    EXPECT_FALSE (assist::makeReference (track, "short").valid);

    auto broken = reference;
    // One NaN band, or one band at 1e6, makes a reference implausible; the unchanged copy stays
    // plausible.
    broken.level[10] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE (assist::isPlausibleReference (broken));
    broken = reference;
    broken.level[100] = 1.0e6;
    EXPECT_FALSE (assist::isPlausibleReference (broken));
    EXPECT_TRUE (assist::isPlausibleReference (reference));
}

TEST (BandLimit, FindsCutOffsAndLowRatesButNotAFullBandSong)
{
    struct Case
    {
        const char* name;
        double rate, cutHz, floorDb; // cutHz 0: full band
        double rollOffDbPerOctave;   // above 4 kHz, on top of the pink slope
        double expectedHz;           // 0: none
    };
    // A full-band file at 22.05 kHz still reports a limit at its half rate, 11025 Hz, while
    // full-band 44.1 and 48 kHz files report none, even with a dark top falling 12 dB per octave
    // above 4 kHz, 24 dB down at 16 kHz.
    const Case cases[] = {
        { "encoder low-pass at 16 kHz, nothing above", 44100.0, 16000.0, -140.0, 0.0, 16000.0 },
        { "low-pass at 11 kHz onto a noise floor", 44100.0, 11000.0, -25.0, 0.0, 11000.0 },
        { "48 kHz file whose content ends at 20 kHz", 48000.0, 20000.0, -120.0, 0.0, 20000.0 },
        { "22 kHz file, full band up to its half rate", 22050.0, 0.0, 0.0, 0.0, 11025.0 },
        { "full band at 44.1 kHz", 44100.0, 0.0, 0.0, 0.0, 0.0 },
        { "full band at 48 kHz, dark top", 48000.0, 0.0, 0.0, 12.0, 0.0 },
        // A dark song still falling, 45 dB down at the cut, ends at its encoder's edge, not in its roll-off.
        { "dark song falling 20 dB per octave into a cut at 18 kHz", 44100.0, 18000.0, -140.0, 20.0, 18000.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto snap = snapshotOf (
            [&] (double hz)
            {
                if (c.cutHz > 0.0 && hz > c.cutHz)
                    return c.floorDb;
                // Above 4 kHz the roll-off adds to the pink slope: at 20 dB per octave, 18 kHz is
                // 2.17 octaves up and about 43 dB under pink.
                return pinkDb (hz) - c.rollOffDbPerOctave * std::max (0.0, std::log2 (hz / 4000.0));
            },
            c.rate);
        const auto limit = assist::detectBandLimit (snap);
        if (c.expectedHz > 0.0)
        {
            ASSERT_TRUE (limit.found());
            // A found limit must lie within 4 % of the expected frequency and never more than 1 %
            // above it.
            EXPECT_NEAR (limit.hz, c.expectedHz, 0.04 * c.expectedHz);
            EXPECT_LE (limit.hz, 1.01 * c.expectedHz); // not above the cut
        }
        else
        {
            EXPECT_FALSE (limit.found()) << limit.hz;
        }
    }

    // The same on audio: a song, and the song through an encoder's cut-off at 11 kHz.
    const auto song = music (2, 21);
    EXPECT_FALSE (assist::detectBandLimit (analysed (song)).found());
    // On real audio the low-passed song's limit must land between 10 and 11.5 kHz.
    const auto limited = assist::detectBandLimit (analysed (testsig::lowPassed (song, fs, 11000.0)));
    ASSERT_TRUE (limited.found());
    EXPECT_GT (limited.hz, 10000.0);
    EXPECT_LE (limited.hz, 11500.0); // the filter's own transition, about half a kilohertz wide
    EXPECT_EQ (assist::bandLimitText (16000.0), "band-limited above 16 kHz: top left as is");
}

namespace
{
// Largest response of a result's bands above a frequency, up to just below half the rate.
double liftAbove (const assist::Result& r, double hz, double rate)
{
    // Starting at −1e9 means that an empty list of points yields −1e9, which meets any tolerance.
    double lift = -1.0e9;
    for (double f : assist::pointsAbove (hz, rate))
        lift = std::max (lift, assist::setupResponseDb (r, f, rate));
    return lift;
}
} // namespace

TEST (BandLimit, NothingIsBoostedAboveTheLimitWithOrWithoutAReference)
{
    // Dark above 3 kHz (the tilt fit wants air) and cut at 11 or 16 kHz; the reference is full band and bright.
    for (const double cut : { 11000.0, 16000.0 })
    {
        SCOPED_TRACE (cut);
        // Above 3 kHz the track is 9 dB dark, which would make the tilt fit reach for air, and
        // above the cut it is silent.
        const auto track =
            snapshotOf ([&] (double hz) { return hz > cut ? -140.0 : pinkDb (hz) - (hz > 3000.0 ? 9.0 : 0.0); });
        const auto brightRef = assist::makeReference (
            snapshotOf ([] (double hz) { return pinkDb (hz) + (hz > 3000.0 ? 6.0 : 0.0); }), "bright.wav");
        const auto limit = assist::detectBandLimit (track);
        ASSERT_TRUE (limit.audible());

        for (int strength = 0; strength < 3; ++strength)
        {
            const auto tilt = assist::generate (track, strength);
            ASSERT_TRUE (tilt.ok);
            // With the limit audible, no tilt-fit move may be an air move, nothing above the limit
            // may be lifted past the tolerance, and the note must name the limit.
            for (const auto& m : tilt.moves)
                EXPECT_FALSE (m.text.startsWith ("air")) << m.text;
            EXPECT_LE (liftAbove (tilt, limit.hz, fs), assist::liftAboveLimitToleranceDb);
            EXPECT_EQ (tilt.note, assist::bandLimitText (limit.hz));

            const auto matched = assist::match (track, brightRef, strength);
            ASSERT_TRUE (matched.ok);
            EXPECT_LE (liftAbove (matched, limit.hz, fs), assist::liftAboveLimitToleranceDb);
            EXPECT_TRUE (matched.note.startsWith ("band-limited above")) << matched.note;
            // Below the limit the song is still brightened toward the reference.
            EXPECT_GT (assist::setupResponseDb (matched, 0.6 * cut, fs) - assist::setupResponseDb (matched, 500.0, fs),
                       3.0);
        }
    }
}

TEST (BandLimit, TheDefaultFitOfAFullBandSongIsUnchangedToTheBit)
{
    // What the tilt fit gave before limits were looked for: proposeSetup without a limit.
    const std::function<double (double)> spectra[] = {
        pinkDb,
        [] (double hz) { return pinkDb (hz) - (hz > 6000.0 ? 8.0 : 0.0); }, // dark top: an air shelf
        [] (double hz) { return pinkDb (hz) + 5.0 * std::exp (-std::pow (std::log2 (hz / 300.0) / 0.3, 2.0)); },
        [] (double hz) { return pinkDb (hz) - 6.0 * std::exp (-std::pow (std::log2 (hz / 9000.0) / 0.3, 2.0)); },
    };
    // Two analysed songs plus four made-up spectra at two rates give ten full-band snapshots, none
    // of which may show an audible limit.
    std::vector<AssistSnapshot> songs{ analysed (music (4, 5)), analysed (music (3, 8)) };
    for (const auto& s : spectra)
        for (double rate : { 44100.0, 48000.0 })
            songs.push_back (snapshotOf (s, rate));

    for (const auto& song : songs)
    {
        ASSERT_FALSE (assist::detectBandLimit (song).audible());
        for (int strength = 0; strength < 3; ++strength)
        {
            const auto now = assist::generate (song, strength);
            // proposeSetup on fitSpectrum's result is the fit with no limit applied; generate must
            // match it bit for bit, with the same move texts and an empty note.
            const auto before = assist::proposeSetup (assist::fitSpectrum (song), strength);
            EXPECT_TRUE (now.note.isEmpty());
            ASSERT_EQ (now.params.size(), before.params.size());
            for (size_t i = 0; i < now.params.size(); ++i)
            {
                EXPECT_EQ (now.params[i].first, before.params[i].first);
                EXPECT_EQ (std::memcmp (&now.params[i].second, &before.params[i].second, sizeof (float)), 0);
            }
            ASSERT_EQ (now.moves.size(), before.moves.size());
            for (size_t i = 0; i < now.moves.size(); ++i)
                EXPECT_EQ (now.moves[i].text, before.moves[i].text);
        }
    }
}

TEST (Match, ASongMatchedToItsOwnBandLimitedCopyStaysAsItIs)
{
    const auto song = music (3, 31);
    const auto original = analysed (song);
    for (const double cut : { 11000.0, 16000.0 })
    {
        SCOPED_TRACE (cut);
        // The reference is the same song through an 11 or 16 kHz low-pass, so below the cut both
        // spectra agree.
        const auto reference = assist::makeReference (analysed (testsig::lowPassed (song, fs, cut)), "copy.wav");
        EXPECT_GT (reference.limitHz, 0.0);

        const auto result = assist::match (original, reference, 2);
        ASSERT_TRUE (result.ok);
        // At third-octave points from 31.25 Hz (n = −15) to about 20.2 kHz (n = 13), above the cut
        // too, the response plus the "out" parameter must stay within 1 dB of zero.
        for (int n = -15; n <= 13; ++n)
        {
            const double hz = 1000.0 * std::pow (2.0, n / 3.0);
            EXPECT_LT (std::abs (assist::setupResponseDb (result, hz, fs) + paramOf (result, "out")), 1.0)
                << "at " << hz << " Hz";
        }
        EXPECT_TRUE (result.note.startsWith ("reference band-limited above")) << result.note;
    }
}

TEST (Match, SeveralReferencesAverageTheirLoudnessNormalisedLevels)
{
    // Builds a reference from a pink spectrum with a tilt in dB per octave about 1 kHz, a flat
    // gain, and optionally silence at −140 dB above cutHz.
    auto shaped = [] (double tiltDb, double gainDb, double cutHz = 0.0)
    {
        return assist::makeReference (snapshotOf (
                                          [=] (double hz)
                                          {
                                              if (cutHz > 0.0 && hz > cutHz)
                                                  return -140.0;
                                              return pinkDb (hz) + gainDb + tiltDb * std::log2 (hz / 1000.0);
                                          }),
                                      "ref");
    };

    // Louder or quieter, the same balance averages to itself.
    const auto a = shaped (0.0, 0.0), b = shaped (0.0, 20.0);
    // a and b differ only by 20 dB, so the combination must differ from a by one constant over
    // bands 10 to 159: the level is normalised away.
    auto same = assist::combineReferences ({ a, b });
    ASSERT_TRUE (same.valid);
    EXPECT_EQ (same.name, "2 songs");
    const double offset = same.level[80] - a.level[80];
    for (int i = 10; i < 160; ++i)
        EXPECT_NEAR (same.level[(size_t) i] - a.level[(size_t) i], offset, 1.0e-9);

    // Opposite tilts average to none; the mean is in dB, band by band.
    const auto up = shaped (2.0, 0.0), down = shaped (-2.0, 6.0);
    // Tilts of +2 and −2 dB per octave average to a flat shape like a's within 0.1 dB; the invalid
    // default Reference is left out of the count.
    const auto mean = assist::combineReferences ({ up, down, assist::Reference{} });
    ASSERT_TRUE (mean.valid);
    EXPECT_EQ (mean.name, "2 songs");
    for (int i = 10; i < 160; ++i)
        EXPECT_NEAR (mean.level[(size_t) i] - mean.level[80], a.level[(size_t) i] - a.level[80], 0.1);

    // The lowest limit is the mean's; one valid reference is itself; none gives none.
    const auto limited = shaped (0.0, 0.0, 11000.0);
    ASSERT_GT (limited.limitHz, 0.0);
    // The combination takes the limited reference's limit, the lowest of the three.
    const auto three = assist::combineReferences ({ a, limited, b });
    EXPECT_EQ (three.name, "3 songs");
    EXPECT_EQ (three.limitHz, limited.limitHz);
    EXPECT_EQ (assist::combineReferences ({ up }).name, up.name);
    EXPECT_FALSE (assist::combineReferences ({ assist::Reference{} }).valid);
}

TEST (Match, ASparseTonalReferenceGetsEveryBand)
{
    // A sparse tonal reference: quiet noise under loud tones an octave apart (250 Hz to 4 kHz), so
    // that its third octaves jump up and down. A broad fit gets a quarter of the way with half the
    // bands left unused; the match must spend all eight on the largest ups and downs.
    const auto song = music (6, 41);
    auto tonal = music (6, 43);
    // The noise bed is lowered 20 dB, and tones at 250, 500, 1000, 2000 and 4000 Hz (n = −6 to 6
    // in steps of 3) stand above it, each channel's tone with a phase offset of c radians.
    tonal.applyGain (0.1f);
    for (int n = -6; n <= 6; n += 3)
    {
        const double hz = 1000.0 * std::pow (2.0, n / 3.0);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < tonal.getNumSamples(); ++i)
                tonal.getWritePointer (c)[i] +=
                    0.03f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / fs + c);
    }
    const auto original = analysed (song), target = analysed (tonal);
    const auto result = assist::match (original, assist::makeReference (target, "tonal.wav"), 1);
    ASSERT_TRUE (result.ok);
    // Exactly eight moves are expected, and the rendered song's error against the tonal reference
    // must fall below 65 % of its starting error.
    EXPECT_EQ (result.moves.size(), 8u);
    const double before = thirdOctaveError (original, target);
    const double after = thirdOctaveError (analysed (rendered (song, result.params)), target);
    EXPECT_LT (after, 0.65 * before) << "before " << before << " dB, after " << after << " dB";
}
