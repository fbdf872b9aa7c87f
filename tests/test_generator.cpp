/*
 * Tests the assist setup generator in two ways. Synthetic AssistSnapshots built from level curves
 * in dB over frequency go through assist::generate or assist::fitSpectrum, while hand-built
 * SpectrumFit values go straight to assist::proposeSetup, so the decision steps can be driven
 * exactly. The helpers build curves (a pink slope, log-frequency bumps, plateaus) and bisect for
 * the curve height that gives a wanted fitted deviation. They also look up params by id and moves
 * by text prefix. The expected setups put a high-pass in band 0, shelves in bands 1 and 6, and
 * bells in consecutive slots from band 2, with band 7 untouched.
 */
#include "TestSignals.h"
#include "assist/SetupGenerator.h"
#include "dsp/EqMath.h"
#include "plugin/TorvexZunProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

namespace
{
using LevelCurve = std::function<double (double hz)>;

// A snapshot whose bins follow a level curve (dB over frequency) and whose frame-to-frame power
// fluctuation is fluctuationDb in every bin: powerSqSum / frames = (powerSum / frames)^2 * 10^(V / 10).
AssistSnapshot makeSnapshot (const LevelCurve& levelDb, double fluctuationDb = 0.0, juce::int64 frames = 100,
                             double rate = 44100.0)
{
    AssistSnapshot s;
    s.frames = frames;
    s.sampleRate = rate;
    // The power ratio for the wanted fluctuation: fluctuationDb 12 gives about 15.85, so each
    // bin's powerSqSum / frames is p² × 15.85.
    const double spread = std::pow (10.0, fluctuationDb / 10.0);

    // Bins 1 to 2047 of a 4096-point spectrum, bin k lying at k × rate / 4096 Hz, so bin 93 is
    // about 1001 Hz at 44.1 kHz. Bin 0 is skipped, so no curve is ever asked about 0 Hz, where
    // log2 would give -infinity.
    for (int k = 1; k < 2048; ++k)
    {
        // dB to power: -3.0103 dB gives 0.5, and 10 dB gives 10.
        const double p = std::pow (10.0, levelDb (k * rate / 4096.0) / 10.0);
        // Every frame is taken to carry the same mean power, so powerSum / frames is exactly p.
        s.powerSum[(size_t) k] = (double) frames * p;
        s.powerSqSum[(size_t) k] = (double) frames * p * p * spread;
    }
    return s;
}

// Pink noise: a straight line of -3 dB per octave.
double pink (double hz)
{
    // -3.0103 is 10·log10(0.5), so each octave halves the power. The line crosses 0 dB at 1 kHz
    // and lies at -3.01 dB at 2 kHz.
    return -3.0103 * std::log2 (hz / 1000.0);
}

// A Gaussian bump in log frequency, width given as its standard deviation in octaves.
double bump (double hz, double centreHz, double heightDb, double widthOctaves)
{
    // x counts widths from the centre: one width away, the bump is exp(-0.5), about 0.61 of
    // heightDb.
    const double x = std::log2 (hz / centreHz) / widthOctaves;
    return heightDb * std::exp (-0.5 * x * x);
}

// A step of heightDb between lowHz and highHz with edges a tenth of an octave wide.
double plateau (double hz, double lowHz, double highHz, double heightDb)
{
    // A logistic curve in octaves with a 0.1-octave scale. It is 0.5 exactly at the edge and about
    // 0.73 at 0.1 octave inside it.
    auto edge = [] (double octaves) { return 1.0 / (1.0 + std::exp (-octaves / 0.1)); };
    // The rising edge at lowHz times the falling edge at highHz, so the curve is at half height at
    // each edge frequency.
    return heightDb * edge (std::log2 (hz / lowHz)) * edge (std::log2 (highHz / hz));
}

// The amplitude in [lo, hi] at which an increasing measure reaches target.
double solveFor (const std::function<double (double)>& measure, double target, double lo, double hi)
{
    // Bisection. 80 halvings shrink an interval such as 0..40 far below double precision. If the
    // target lies outside the measure's range on [lo, hi], the result settles at the nearer end.
    for (int i = 0; i < 80; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        (measure (mid) < target ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

double meanDeviation (const assist::SpectrumFit& fit, double lowHz, double highHz)
{
    // Both end bands are included, so the mean is taken over last - first + 1 analysis bands.
    const int first = assist::bandIndexFor (lowHz), last = assist::bandIndexFor (highHz);
    double sum = 0.0;
    for (int i = first; i <= last; ++i)
        sum += fit.deviation[(size_t) i];
    return sum / (double) (last - first + 1);
}

double extremeDeviationNear (const assist::SpectrumFit& fit, double hz, bool highest)
{
    // Scans the 13 bands from c - 6 to c + 6 without a bounds check, so hz must map at least 6
    // bands away from either end of the table.
    const int c = assist::bandIndexFor (hz);
    double best = fit.deviation[(size_t) c];
    for (int i = c - 6; i <= c + 6; ++i)
        best = highest ? std::max (best, fit.deviation[(size_t) i]) : std::min (best, fit.deviation[(size_t) i]);
    return best;
}

// Returns the first matching entry. Tests that expect the parameter to be present dereference the
// result directly.
std::optional<float> param (const assist::Result& r, const juce::String& id)
{
    for (const auto& [name, value] : r.params)
        if (name == id)
            return value;
    return std::nullopt;
}

// Prefixes carry a trailing space where needed, e.g. "cut ", so one word is not matched as the
// start of another.
int countMoves (const assist::Result& r, const juce::String& prefix)
{
    int n = 0;
    for (const auto& m : r.moves)
        n += m.text.startsWith (prefix) ? 1 : 0;
    return n;
}

// The pointer refers into r.moves and is valid only while r lives.
const assist::Move* findMove (const assist::Result& r, const juce::String& prefix)
{
    for (const auto& m : r.moves)
        if (m.text.startsWith (prefix))
            return &m;
    return nullptr;
}

// A fitted spectrum with everything at 0 dB: the decision steps alone can be driven exactly.
assist::SpectrumFit flatFit()
{
    // Only the centres are filled. Each test then writes the deviation, smoothLevel or
    // smoothFluctuation entries it needs.
    assist::SpectrumFit fit;
    for (int i = 0; i < assist::numAnalysisBands; ++i)
        fit.centre[(size_t) i] = assist::bandCentre (i);
    return fit;
}

// A peak of deviation d at band c whose |D| stays above half of |d| for `reach` - 1 bands each side.
void addPeak (assist::SpectrumFit& fit, int c, double d, int reach)
{
    // Worked case for d 4 and reach 3: bands c±1 get 3.4, c±2 get 2.8 and c±3 get 1.0, so the
    // half-height edge falls at the reach band. The caller must keep c ± reach inside the arrays.
    fit.deviation[(size_t) c] = d;
    for (int j = 1; j < reach; ++j)
        fit.deviation[(size_t) (c - j)] = fit.deviation[(size_t) (c + j)] = d * (1.0 - 0.45 * j / reach);
    fit.deviation[(size_t) (c - reach)] = fit.deviation[(size_t) (c + reach)] = 0.25 * d;
}
} // namespace

TEST (Generator, AnalysisBandIndicesMatchTheTable)
{
    // Pins the band index for chosen frequencies. 19 kHz falls in band 167, and edge 168 closes
    // the range at 19 kHz.
    const std::pair<double, int> table[] = { { 22.0, 0 },      { 30.0, 8 },      { 35.0, 12 },     { 40.0, 15 },
                                             { 45.0, 18 },     { 55.0, 23 },     { 180.0, 52 },    { 7000.0, 143 },
                                             { 14000.0, 160 }, { 15000.0, 162 }, { 16000.0, 164 }, { 19000.0, 167 } };
    for (const auto& [hz, index] : table)
        EXPECT_EQ (assist::bandIndexFor (hz), index) << hz;

    EXPECT_DOUBLE_EQ (assist::bandEdge (0), 22.0);
    EXPECT_NEAR (assist::bandEdge (168), 19000.0, 1e-9);
}

TEST (Generator, NeedsTwentyFrames)
{
    // 19 frames is one short of the threshold. The refusal must carry no params or moves and a
    // zero dynamic count.
    auto snapshot = makeSnapshot (pink, 0.0, 19);
    const auto refused = assist::generate (snapshot, 1);
    EXPECT_FALSE (refused.ok);
    EXPECT_EQ (refused.message, "Not enough audio yet");
    EXPECT_TRUE (refused.params.empty());
    EXPECT_TRUE (refused.moves.empty());
    EXPECT_EQ (refused.dynamicCount, 0);

    snapshot = makeSnapshot (pink, 0.0, 20);
    const auto accepted = assist::generate (snapshot, 1);
    EXPECT_TRUE (accepted.ok);
    EXPECT_TRUE (accepted.message.isEmpty());
}

TEST (Generator, PinkSpectrumGetsTheHighPassAlone)
{
    // A pink curve fits its own line, so no region deviates. Strength 7 lies outside the 0–2 used
    // elsewhere and must give the same result.
    for (int strength : { 0, 1, 2, 7 })
    {
        const auto r = assist::generate (makeSnapshot (pink), strength);
        ASSERT_TRUE (r.ok);
        ASSERT_EQ (r.moves.size(), 1u);
        EXPECT_EQ (r.moves[0].text, "HP 20.0 Hz");
        EXPECT_FALSE (r.moves[0].dynamic);
        EXPECT_EQ (r.dynamicCount, 0);

        // Band 0 is the high-pass: type 0, q 0.8, cutoff at its 20 Hz floor.
        const std::vector<std::pair<juce::String, float>> expected{
            { "b0_on", 1.0f }, { "b0_type", 0.0f }, { "b0_freq", 20.0f }, { "b0_q", 0.8f }
        };
        EXPECT_EQ (r.params, expected);
    }
}

TEST (Generator, HighPassOnMeasuredSpectra)
{
    // Nothing below 150 Hz: the corner is far above 58.3 Hz and the cutoff stops at 42 Hz.
    const auto thin = assist::generate (makeSnapshot ([] (double hz) { return hz < 150.0 ? -120.0 : pink (hz); }), 1);
    EXPECT_EQ (thin.moves[0].text, "HP 42.0 Hz");
    EXPECT_EQ (*param (thin, "b0_freq"), 42.0f);

    // Rumble below 45 Hz: the cutoff rises from 20 Hz towards 0.95 of the corner, never past 48 Hz.
    const auto rumble =
        assist::generate (makeSnapshot ([] (double hz) { return pink (hz) + (hz < 45.0 ? 12.0 : 0.0); }), 1);
    // The same curve is fitted directly so the test's precondition can be asserted: the mean
    // deviation over 22–45 Hz is above 2.5 dB.
    const auto fit =
        assist::fitSpectrum (makeSnapshot ([] (double hz) { return pink (hz) + (hz < 45.0 ? 12.0 : 0.0); }));
    ASSERT_GT (meanDeviation (fit, 22.0, 45.0), 2.5);
    // The excess starts in band 0, so the corner is band 0's centre, and 0.95 × that centre (about
    // 21.3 Hz) beats the 20 Hz floor.
    EXPECT_FLOAT_EQ (*param (rumble, "b0_freq"), (float) (0.95 * assist::bandCentre (0)));
}

TEST (Generator, FitOfPinkSpectrumIsItsOwnLine)
{
    const auto fit = assist::fitSpectrum (makeSnapshot (pink));
    EXPECT_NEAR (fit.slope, -3.0103, 0.02);
    for (int i = assist::bandIndexFor (40.0); i <= assist::bandIndexFor (16000.0); ++i)
        EXPECT_LT (std::abs (fit.deviation[(size_t) i]), 0.25) << i;
}

TEST (Generator, HighPassFollowsTheFirstBandWithin35dBOfTheLoudest)
{
    // Only S and C matter here: S = 0 dB from band `first` up, far below everywhere else.
    const struct
    {
        // The cases show cutoff = 0.72 × the corner's centre, floored at 20 Hz. 0.72 × 27.8 ≈ 20
        // marks the lower limit, and 42 / 0.72 ≈ 58.3 Hz marks where the cutoff stops at 42 Hz.
        // With no corner, a 30 Hz default gives 21.6 Hz.
        int first; // -1: no band qualifies
        double cutoff;
    } cases[] = {
        { 0, 20.0 },                           // 22.4 Hz corner
        { assist::bandIndexFor (27.0), 20.0 }, // just below 27.8 Hz
        { assist::bandIndexFor (40.0), 0.72 * assist::bandCentre (15) },
        { assist::bandIndexFor (56.0), 0.72 * assist::bandCentre (assist::bandIndexFor (56.0)) },
        { assist::bandIndexFor (61.0), 42.0 }, // above 58.3 Hz
        { assist::bandIndexFor (500.0), 42.0 },
        { -1, 21.6 }, // default corner of 30 Hz
    };

    for (const auto& c : cases)
    {
        auto fit = flatFit();
        // 0 dB from band `first` upwards and -400 dB below, so `first` is exactly the first band
        // within 35 dB of the loudest one.
        for (int i = 0; i < assist::numAnalysisBands; ++i)
            fit.smoothLevel[(size_t) i] = (c.first >= 0 && i >= c.first) ? 0.0 : -400.0;

        const auto r = assist::proposeSetup (fit, 1);
        ASSERT_TRUE (param (r, "b0_freq").has_value());
        EXPECT_FLOAT_EQ (*param (r, "b0_freq"), (float) c.cutoff) << c.first;
        // The move text is built with freqToText, so it must match the parameter value as
        // formatted there.
        EXPECT_EQ (r.moves[0].text, "HP " + eqmath::freqToText (c.cutoff));
    }

    EXPECT_EQ (eqmath::freqToText (21.6), "21.6 Hz");
}

TEST (Generator, SubBassExcessRaisesTheHighPassUpTo48Hz)
{
    const struct
    {
        int first;
        double meanDeviation;
        double cutoff;
    } cases[] = {
        { assist::bandIndexFor (40.0), 3.0, 0.95 * assist::bandCentre (15) }, // 28.8 Hz raised to 0.95 F
        { assist::bandIndexFor (40.0), 2.5, 0.72 * assist::bandCentre (15) }, // not above 2.5 dB: unchanged
        { assist::bandIndexFor (80.0), 3.0, 48.0 },                           // 0.95 F capped at 48 Hz
        { 0, 3.0, 0.95 * assist::bandCentre (0) },                            // 21.3 Hz beats the 20 Hz floor
    };

    for (const auto& c : cases)
    {
        auto fit = flatFit();
        for (int i = 0; i < assist::numAnalysisBands; ++i)
            fit.smoothLevel[(size_t) i] = i >= c.first ? 0.0 : -400.0;
        // Bands 0 to 18 cover 22–45 Hz (45 Hz maps to band 18 in the table above), so their mean
        // deviation is exactly c.meanDeviation.
        for (int i = 0; i <= 18; ++i)
            fit.deviation[(size_t) i] = c.meanDeviation;

        const auto r = assist::proposeSetup (fit, 1);
        // Above 2.5 dB, the cutoff becomes 0.95 × the corner centre, capped at 48 Hz. For the 80
        // Hz corner, 0.95 × about 80 Hz is 76 Hz, which is cut back to 48.
        EXPECT_FLOAT_EQ (*param (r, "b0_freq"), (float) c.cutoff) << c.first << " " << c.meanDeviation;
    }
}

TEST (Generator, LowShelfExampleAtTheThreeStrengths)
{
    auto curveFor = [] (double height)
    { return [height] (double hz) { return pink (hz) + plateau (hz, 55.0, 180.0, height); }; };
    // Bisects for the plateau height whose fitted mean deviation over 55–180 Hz is exactly 4 dB.
    const double height = solveFor (
        [&] (double h) { return meanDeviation (assist::fitSpectrum (makeSnapshot (curveFor (h))), 55.0, 180.0); }, 4.0,
        0.0, 12.0);
    const auto snapshot = makeSnapshot (curveFor (height));
    // Confirms the bisection hit the target, so the expected gains below depend on 4 dB alone.
    ASSERT_NEAR (meanDeviation (assist::fitSpectrum (snapshot), 55.0, 180.0), 4.0, 1e-9);

    const struct
    {
        // The expected gains are 0.39, 0.6 and 0.81 of the 4 dB excess, with the sign reversed:
        // -1.56, -2.4 and -3.24.
        int strength;
        float gain;
        const char* text;
    } cases[] = { { 0, -1.56f, "low shelf -1.6 dB" },
                  { 1, -2.4f, "low shelf -2.4 dB" },
                  { 2, -3.24f, "low shelf -3.2 dB" } };

    for (const auto& c : cases)
    {
        const auto r = assist::generate (snapshot, c.strength);
        EXPECT_NEAR (*param (r, "b1_gain"), c.gain, 1e-6f);
        EXPECT_EQ (*param (r, "b1_on"), 1.0f);
        EXPECT_EQ (*param (r, "b1_type"), 1.0f);
        EXPECT_EQ (*param (r, "b1_freq"), 120.0f);
        EXPECT_EQ (*param (r, "b1_q"), 0.8f);
        ASSERT_NE (findMove (r, "low shelf"), nullptr);
        EXPECT_EQ (findMove (r, "low shelf")->text, c.text);
        EXPECT_FALSE (findMove (r, "low shelf")->dynamic);
    }

    // A 10 dB excess would give 0.6 × 10 = 6 dB or 0.81 × 10 = 8.1 dB of cut; both are expected to
    // stop at -4.
    const double tall = solveFor (
        [&] (double h) { return meanDeviation (assist::fitSpectrum (makeSnapshot (curveFor (h))), 55.0, 180.0); }, 10.0,
        0.0, 30.0);
    for (int strength : { 1, 2 })
        EXPECT_EQ (*param (assist::generate (makeSnapshot (curveFor (tall)), strength), "b1_gain"), -4.0f);
}

TEST (Generator, ShelvesThresholdsAndCaps)
{
    const struct
    {
        double lowHz, highHz, meanDeviation;
        int strength;
        int band;
        float freq, gain;
        // The cases straddle each threshold. Worked values: 1.81 × 0.6 = 1.086 for a low cut, 3 ×
        // 0.45 = 1.35 for a low boost, and 3 × 0.39 = 1.17 for a high cut. Air at strength 1 is 4
        // × 0.5 = 2.0. The caps are -4 dB for cuts, and 2.5 dB (low) or 3 dB (air) for boosts at
        // strength 2.
        const char* text; // nullptr: no shelf
    } cases[] = {
        { 55.0, 180.0, 1.79, 1, 1, 0.0f, 0.0f, nullptr },
        { 55.0, 180.0, 1.81, 1, 1, 120.0f, -1.086f, "low shelf -1.1 dB" },
        { 55.0, 180.0, -2.49, 1, 1, 0.0f, 0.0f, nullptr },
        { 55.0, 180.0, -3.0, 1, 1, 110.0f, 1.35f, "low shelf +1.4 dB" },
        { 55.0, 180.0, -8.0, 2, 1, 110.0f, 2.5f, "low shelf +2.5 dB" },
        { 7000.0, 15000.0, 1.59, 1, 6, 0.0f, 0.0f, nullptr },
        { 7000.0, 15000.0, 3.0, 0, 6, 10000.0f, -1.17f, "high shelf -1.2 dB" },
        { 7000.0, 15000.0, 9.0, 1, 6, 10000.0f, -4.0f, "high shelf -4.0 dB" },
        { 7000.0, 15000.0, -2.19, 1, 6, 0.0f, 0.0f, nullptr },
        { 7000.0, 15000.0, -4.0, 1, 6, 11000.0f, 2.0f, "air +2.0 dB" },
        { 7000.0, 15000.0, -9.0, 2, 6, 11000.0f, 3.0f, "air +3.0 dB" },
    };

    for (const auto& c : cases)
    {
        auto fit = flatFit();
        // Every band in the region gets the same value, so the region's mean deviation equals
        // c.meanDeviation.
        for (int i = assist::bandIndexFor (c.lowHz); i <= assist::bandIndexFor (c.highHz); ++i)
            fit.deviation[(size_t) i] = c.meanDeviation;

        const auto r = assist::proposeSetup (fit, c.strength);
        const auto id = [&] (const char* name) { return testsig::bandId (c.band, name); };
        SCOPED_TRACE (juce::String (c.meanDeviation).toStdString());

        // Band 6 is written as a "high shelf" move when cutting and an "air" move when boosting,
        // so both prefixes are tried.
        const auto* move =
            c.band == 1 ? findMove (r, "low shelf")
                        : (findMove (r, "high shelf") != nullptr ? findMove (r, "high shelf") : findMove (r, "air"));
        if (c.text == nullptr)
        {
            EXPECT_FALSE (param (r, id ("on")).has_value());
            EXPECT_EQ (move, nullptr);
            continue;
        }

        // Band 6 is expected to use type 5 and q 0.75 for both the cut and the air boost. The low
        // shelf uses type 1 and q 0.8.
        EXPECT_EQ (*param (r, id ("type")), c.band == 1 ? 1.0f : 5.0f);
        EXPECT_EQ (*param (r, id ("freq")), c.freq);
        EXPECT_NEAR (*param (r, id ("gain")), c.gain, 1e-6f);
        EXPECT_EQ (*param (r, id ("q")), c.band == 1 ? 0.8f : 0.75f);
        ASSERT_NE (move, nullptr);
        EXPECT_EQ (move->text, c.text);
        EXPECT_FALSE (move->dynamic);
    }
}

TEST (Generator, BumpsHalfAnOctaveApartShareOneBell)
{
    for (const auto& [octaves, bells] : { std::pair{ 0.5, 1 }, std::pair{ 0.6, 2 } })
    {
        // Two narrow 15 dB bumps: at 0.5 octave apart they share one bell, and at 0.6 octave they
        // get two, the second going to b3.
        const double low = 800.0, high = 800.0 * std::pow (2.0, octaves);
        const auto snapshot = makeSnapshot (
            [=] (double hz) { return pink (hz) + bump (hz, low, 15.0, 0.05) + bump (hz, high, 15.0, 0.05); });
        const auto r = assist::generate (snapshot, 1);
        EXPECT_EQ (countMoves (r, "cut "), bells) << octaves;
        EXPECT_EQ (param (r, "b3_on").has_value(), bells == 2);
    }
}

TEST (Generator, ShallowDipTakesAPlaceButMakesNoBand)
{
    const double dipHz = 400.0, bumpHz = 400.0 * std::pow (2.0, 0.45);
    double dip = 2.0, hill = 2.0;
    // The dip sits 0.45 octave below the bump. Each shape shifts the fit that the other one sees.
    auto curve = [&] (double d, double h)
    { return [=] (double hz) { return pink (hz) - bump (hz, dipHz, d, 0.05) + bump (hz, bumpHz, h, 0.05); }; };

    // Settle the dip at -2 dB and the bump at +1.85 dB, a little smaller, 0.45 octave away.
    for (int round = 0; round < 4; ++round)
    {
        dip = solveFor (
            [&] (double d)
            { return -extremeDeviationNear (assist::fitSpectrum (makeSnapshot (curve (d, hill))), dipHz, false); },
            2.0, 0.0, 30.0);
        hill = solveFor (
            [&] (double h)
            { return extremeDeviationNear (assist::fitSpectrum (makeSnapshot (curve (dip, h))), bumpHz, true); },
            1.85, 0.0, 30.0);
    }

    const auto fit = assist::fitSpectrum (makeSnapshot (curve (dip, hill)));
    ASSERT_NEAR (extremeDeviationNear (fit, dipHz, false), -2.0, 1e-6);
    ASSERT_NEAR (extremeDeviationNear (fit, bumpHz, true), 1.85, 1e-6);

    const auto blocked = assist::generate (makeSnapshot (curve (dip, hill)), 1);
    // The dip takes the place near the bump yet writes no band, so the high-pass is the only move
    // and b2 stays unset.
    EXPECT_EQ (blocked.moves.size(), 1u);
    EXPECT_FALSE (param (blocked, "b2_on").has_value());

    // Without the dip, the same bump becomes the cut in b2.
    const auto alone = assist::generate (makeSnapshot (curve (0.0, hill)), 1);
    EXPECT_EQ (countMoves (alone, "cut "), 1);
    EXPECT_TRUE (param (alone, "b2_on").has_value());
}

TEST (Generator, SkippedDipLeavesTheSlotToTheNextBell)
{
    auto fit = flatFit();
    // A -2 dB dip at band 40 and a 3 dB peak at band 110, far apart. The peak is still expected to
    // land in b2 and leave b3 unset.
    addPeak (fit, 40, -2.0, 3);
    addPeak (fit, 110, 3.0, 3);

    const auto r = assist::proposeSetup (fit, 1);
    ASSERT_EQ (r.moves.size(), 2u);
    EXPECT_EQ (*param (r, "b2_freq"), (float) assist::bandCentre (110));
    EXPECT_FALSE (param (r, "b3_on").has_value());
}

TEST (Generator, EqualDeviationsKeepAscendingBandOrder)
{
    // Two equal bumps 0.35 octave apart: the lower one is taken, the upper one is too close.
    auto fit = flatFit();
    // Bands 70 and 76 lie 6 bands, about 0.35 octave, apart. With equal heights, ties go to the
    // lower band.
    addPeak (fit, 70, 3.0, 2);
    addPeak (fit, 76, 3.0, 2);

    const auto r = assist::proposeSetup (fit, 1);
    EXPECT_EQ (countMoves (r, "cut "), 1);
    EXPECT_EQ (*param (r, "b2_freq"), (float) assist::bandCentre (70));
}

TEST (Generator, DynamicShareOfABumpFollowsItsFluctuation)
{
    const double centre = 1000.0;
    // A bump 0.08 octave wide whose height is solved so the fitted peak deviation at 1 kHz is 5
    // dB; strength 1 gives a -4 dB total.
    auto curveFor = [=] (double h) { return [=] (double hz) { return pink (hz) + bump (hz, centre, h, 0.08); }; };

    const struct
    {
        double fluctuation;
        // Worked case for fluctuation 12: the static gain is 0.3 × -4 = -1.2 and the range is 1.6
        // × 0.7 × -4 = -4.48. The shown figure is static plus half the range: -1.2 - 2.24 = -3.44,
        // shown as -3.4.
        float gain, range; // range 0: no "dyn" parameter
        bool dynamic;
        const char* textEnd;
    } cases[] = {
        { 12.0, -1.2f, -4.48f, true, " -3.4 dB (dyn)" }, // W >= 10: share 0.7
        { 0.0, -4.0f, 0.0f, false, " -4.0 dB" },         // W <= 4: all static
    };

    for (const auto& c : cases)
    {
        const double height = solveFor (
            [&] (double h) {
                return extremeDeviationNear (assist::fitSpectrum (makeSnapshot (curveFor (h), c.fluctuation)), centre,
                                             true);
            },
            5.0, 0.0, 40.0);
        const auto snapshot = makeSnapshot (curveFor (height), c.fluctuation);
        const auto r = assist::generate (snapshot, 1);

        ASSERT_EQ (countMoves (r, "cut "), 1);
        EXPECT_NEAR (*param (r, "b2_gain"), c.gain, 1e-5f);
        EXPECT_EQ (param (r, "b2_dyn").has_value(), c.range != 0.0f);
        if (c.range != 0.0f)
        {
            EXPECT_NEAR (*param (r, "b2_dyn"), c.range, 1e-5f);
        }

        const auto* move = findMove (r, "cut ");
        // The text starts with "cut ", then the bell frequency formatted by freqToText.
        EXPECT_TRUE (move->text.startsWith ("cut " + eqmath::freqToText (*param (r, "b2_freq")) + " "));
        EXPECT_TRUE (move->text.endsWith (c.textEnd)) << move->text;
        EXPECT_EQ (move->dynamic, c.dynamic);
        EXPECT_EQ (r.dynamicCount, c.dynamic ? 1 : 0);
    }
}

TEST (Generator, BellGainsAndCaps)
{
    const struct
    {
        // The expected values fit a dynamic share of min(0.7, (W - 4) / 6) of the total cut. The
        // range is 1.6 × share × total, and the shown figure is static + half the range. For d 4
        // and W 6: the total is -3.2, the share is 1/3, the static gain is -2.133 and the range is
        // -1.707.
        double d, fluctuation;
        int strength;
        float gain, range;
        const char* textEnd;
    } cases[] = {
        { 12.0, 0.0, 1, -8.0f, 0.0f, " -8.0 dB" },          // total capped at -8
        { 12.0, 20.0, 2, -2.4f, -8.96f, " -6.9 dB (dyn)" }, // share 0.7 of -8
        { 4.0, 6.0, 1, -2.1333333f, -1.7066667f, " -3.0 dB (dyn)" },
        { 4.0, 5.8, 1, -2.24f, -1.5359999f, " -3.0 dB" }, // share 0.3: dynamic range kept, not a dynamic move
        { 2.0, 4.5, 0, -0.95333333f, 0.0f, " -1.0 dB" },  // range -0.14 is too small to write, yet shown
        { -3.0, 0.0, 1, 1.5f, 0.0f, " 1.5 dB" },
        { -9.0, 0.0, 2, 2.5f, 0.0f, " 2.5 dB" },
    };

    for (const auto& c : cases)
    {
        auto fit = flatFit();
        addPeak (fit, 100, c.d, 4);
        // W is the same in every band, so the bell's share does not depend on which bands are
        // read.
        fit.smoothFluctuation.fill (c.fluctuation);

        const auto r = assist::proposeSetup (fit, c.strength);
        SCOPED_TRACE (juce::String (c.d).toStdString() + " " + juce::String (c.fluctuation).toStdString());
        // The high-pass and one bell; a flat fit gives no shelves.
        ASSERT_EQ (r.moves.size(), 2u);
        EXPECT_EQ (*param (r, "b2_type"), 2.0f);
        EXPECT_EQ (*param (r, "b2_freq"), (float) assist::bandCentre (100));
        EXPECT_NEAR (*param (r, "b2_gain"), c.gain, 1e-5f);
        EXPECT_EQ (param (r, "b2_dyn").has_value(), c.range != 0.0f);
        if (c.range != 0.0f)
        {
            EXPECT_NEAR (*param (r, "b2_dyn"), c.range, 1e-5f);
        }
        EXPECT_TRUE (r.moves[1].text.startsWith (c.d > 0 ? "cut " : "boost "));
        EXPECT_TRUE (r.moves[1].text.endsWith (c.textEnd)) << r.moves[1].text;
    }
}

TEST (Generator, BellQFollowsTheHalfHeightWidth)
{
    // Octaves between neighbouring band centres, about 0.058.
    const double step = std::log2 (assist::bandCentre (101) / assist::bandCentre (100));
    const struct
    {
        // addPeak puts the half-height edge `reach` bands from the peak, so the full width is 2 ×
        // reach × step. The expected Q is 1.41 / width, with the width taken as at least 0.15
        // octave and Q kept within 0.9 to 6.
        int reach; // bands from the peak to the half-height edge
        double q;
    } cases[] = {
        { 1, 6.0 },                // 0.116 octave, taken as 0.15: 9.4 limited to 6
        { 2, 6.0 },                // 0.233 octave: 6.06 limited
        { 3, 1.41 / (6 * step) },  // 0.349 octave
        { 8, 1.41 / (16 * step) }, // 0.93 octave
        { 14, 0.9 },               // 1.63 octaves: 0.87 limited to 0.9
    };

    for (const auto& c : cases)
    {
        auto fit = flatFit();
        addPeak (fit, 90, 4.0, c.reach);
        const auto r = assist::proposeSetup (fit, 1);
        ASSERT_EQ (countMoves (r, "cut "), 1) << c.reach;
        EXPECT_FLOAT_EQ (*param (r, "b2_q"), (float) c.q) << c.reach;
    }
}

TEST (Generator, FullSetupFillsBandsZeroToSixInOrder)
{
    auto fit = flatFit();
    // A +3 dB low region gives a -1.8 dB shelf (0.6 × 3). A -3 dB high region gives +1.5 dB of air
    // (0.5 × 3).
    for (int i = assist::bandIndexFor (55.0); i <= assist::bandIndexFor (180.0); ++i)
        fit.deviation[(size_t) i] = 3.0;
    for (int i = assist::bandIndexFor (7000.0); i <= assist::bandIndexFor (15000.0); ++i)
        fit.deviation[(size_t) i] = -3.0;
    // Five peaks 0.87 octave apart; the smallest and the shelf regions lose the selection.
    const int peaks[] = { 65, 80, 95, 110, 125 };
    // Peaks of 4 to 8 dB, 15 bands apart. Only b2 to b5 are left for bells, so the 4 dB peak at
    // band 65 is dropped and bell slot s holds peaks[s - 1].
    for (int i = 0; i < 5; ++i)
        addPeak (fit, peaks[i], 4.0 + i, 3);

    const auto r = assist::proposeSetup (fit, 1);
    ASSERT_EQ (r.moves.size(), 7u);
    EXPECT_EQ (r.moves[1].text, "low shelf -1.8 dB");
    EXPECT_EQ (r.moves[6].text, "air +1.5 dB");
    for (int slot = 2; slot <= 5; ++slot)
    {
        EXPECT_EQ (*param (r, params::bandId (slot, params::BandParam::freq)),
                   (float) assist::bandCentre (peaks[slot - 1]));
        EXPECT_TRUE (r.moves[(size_t) slot].text.startsWith (
            "cut " + eqmath::freqToText (assist::bandCentre (peaks[slot - 1]))));
    }

    juce::StringArray ids;
    for (const auto& [id, value] : r.params)
        ids.add (id);
    // Parameters are expected band by band in order. Shelves and bells carry gain, while the
    // high-pass has none.
    EXPECT_EQ (ids.joinIntoString (" "), "b0_on b0_type b0_freq b0_q b1_on b1_type b1_freq b1_gain b1_q "
                                         "b2_on b2_type b2_freq b2_gain b2_q b3_on b3_type b3_freq b3_gain b3_q "
                                         "b4_on b4_type b4_freq b4_gain b4_q b5_on b5_type b5_freq b5_gain b5_q "
                                         "b6_on b6_type b6_freq b6_gain b6_q");
}

TEST (Generator, EverySetupStartsWithTheHighPassAndLeavesBandSevenAlone)
{
    // A fixed seed makes the 40 random trials repeat exactly.
    juce::Random random (1234);

    for (int trial = 0; trial < 40; ++trial)
    {
        double centres[6], heights[6];
        for (int i = 0; i < 6; ++i)
        {
            // Six bumps centred from 30 Hz up to 30 × 2^9 ≈ 15.4 kHz, -12 to +18 dB high and 0.05
            // to 0.55 octave wide. The tilt is ±4 dB per octave and the fluctuation 0 to 14 dB.
            centres[i] = 30.0 * std::pow (2.0, random.nextDouble() * 9.0);
            heights[i] = (random.nextDouble() - 0.4) * 30.0;
        }
        const double tilt = (random.nextDouble() - 0.5) * 8.0;
        const double fluctuation = random.nextDouble() * 14.0;
        auto curve = [&] (double hz)
        {
            double level = tilt * std::log2 (hz / 1000.0);
            for (int i = 0; i < 6; ++i)
                level += bump (hz, centres[i], heights[i], 0.05 + 0.1 * i);
            return level;
        };

        for (int strength : { 0, 1, 2 })
        {
            const auto r = assist::generate (makeSnapshot (curve, fluctuation), strength);
            ASSERT_TRUE (r.ok);
            ASSERT_FALSE (r.params.empty());
            EXPECT_EQ (r.params.front().first, "b0_on");
            EXPECT_EQ (r.moves.front().text.substring (0, 3), "HP ");

            for (const auto& [id, value] : r.params)
            {
                EXPECT_FALSE (id.startsWith ("b7_")) << id;
                EXPECT_TRUE (std::isfinite (value)) << id;
            }

            int dynamic = 0;
            for (const auto& m : r.moves)
                dynamic += m.dynamic ? 1 : 0;
            // dynamicCount must equal the number of moves flagged dynamic.
            EXPECT_EQ (r.dynamicCount, dynamic);

            // Bells occupy consecutive slots from band 2, in ascending frequency.
            const int bells = countMoves (r, "cut ") + countMoves (r, "boost ");
            // Starting at 0 requires the first bell's frequency to be positive.
            float previous = 0.0f;
            for (int slot = 2; slot < 2 + bells; ++slot)
            {
                const auto freq = param (r, params::bandId (slot, params::BandParam::freq));
                ASSERT_TRUE (freq.has_value());
                EXPECT_GT (*freq, previous);
                previous = *freq;
            }
            // The slot just past the last bell must not hold a bell (type 2); an absent parameter
            // also passes.
            EXPECT_FALSE (param (r, params::bandId (2 + bells, params::BandParam::type)) == 2.0f);
        }
    }
}
