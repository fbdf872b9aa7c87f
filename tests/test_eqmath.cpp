/*
 * Tests the equaliser's band designs: each shape's gain at chosen frequencies, identity at zero
 * gain, the clamping of frequency, Q and type, the vowel formant table and its morph, the vowel
 * letters, and finite, stable coefficients at very low sample rates. Most response checks go
 * through both eqmath::responseDb and an independent complex evaluation of the biquad cascade, so
 * the two must agree. The last test also runs the whole processor at 30 Hz with dynamics set on
 * two bands.
 */
#include "TestSignals.h"
#include "dsp/EqMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using params::BandType;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Evaluates H(e^jw) of the cascade directly as a complex rational function, independently of
// the response formula the graph uses.
double complexResponseDb (const eqmath::BandCoeffs& c, double f, double fs)
{
    // z1 is e^(-jw) with w = 2π f / fs, the unit delay on the unit circle; at f = fs / 4 it is -j.
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * f / fs);
    std::complex<double> h = 1.0;
    for (int k = 0; k < c.numStages; ++k)
    {
        const auto& s = c.stages[(size_t) k];
        // Stages are taken as normalised with a0 = 1, and only the first numStages are multiplied,
        // so a band with no stages gives h = 1, that is 0 dB.
        h *= (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
    }
    return 20.0 * std::log10 (std::abs (h));
}

// Centre frequency of a normalised peaking section: cos w = -a1 / (1 + a2).
double bellCentre (const eqmath::Biquad& s, double fs)
{
    // In a normalised peaking section 1 + a2 equals 2 / a0 and a1 equals -2 cos w0 / a0, so the
    // ratio cancels a0 and the bandwidth term and leaves cos w0.
    return std::acos (-s.a1 / (1.0 + s.a2)) * fs / (2.0 * pi);
}

bool sameCoeffs (const eqmath::BandCoeffs& a, const eqmath::BandCoeffs& b)
{
    if (a.numStages != b.numStages)
        return false;
    // All three stage slots are compared, including those past numStages, with exact equality:
    // clamped inputs must give bit-identical coefficients, not just close ones.
    for (size_t k = 0; k < 3; ++k)
    {
        const auto &x = a.stages[k], &y = b.stages[k];
        if (x.b0 != y.b0 || x.b1 != y.b1 || x.b2 != y.b2 || x.a1 != y.a1 || x.a2 != y.a2)
            return false;
    }
    return true;
}
} // namespace

TEST (BandDesign, ShapesHaveTheirTextbookGains)
{
    const double fs = 48000.0;
    struct Row
    {
        BandType type;
        double freq, gain, q, probe, expectedDb, tolerance;
    };
    // Shelves are probed far past their corner, near DC or at 23990 Hz next to the 24 kHz Nyquist,
    // where they approach full gain, hence the looser tolerance. High- and low-pass at Q 1/√2 lose
    // 20·log10(1/√2) = -3.0103 dB at the corner. In the last row the gain of 0 plays no part and Q
    // 4 gives 20·log10(4) = 12.0412 dB at the corner.
    const Row rows[] = {
        { BandType::Bell, 1000, 6, 1, 1000, 6, 1e-9 },
        { BandType::Bell, 250, -9.5, 4, 250, -9.5, 1e-9 },
        { BandType::LowShelf, 200, 5, 0.707, 5, 5, 0.01 },
        { BandType::LowShelf, 200, 5, 0.707, 20000, 0, 0.01 },
        { BandType::HighShelf, 3000, -4, 0.707, 23990, -4, 0.01 },
        { BandType::HighShelf, 3000, -4, 0.707, 20, 0, 0.01 },
        { BandType::HighPass, 1000, 12, 0.70710678, 1000, -3.0103, 1e-3 },
        { BandType::HighPass, 1000, 12, 0.70710678, 20000, 0, 0.01 },
        { BandType::LowPass, 1000, 12, 0.70710678, 1000, -3.0103, 1e-3 },
        { BandType::LowPass, 1000, 12, 0.70710678, 20, 0, 0.01 },
        { BandType::HighPass, 1000, 0, 4, 1000, 12.0412, 1e-3 }, // Q sets the resonance at the corner
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE ((int) row.type);
        const auto c = eqmath::makeBand (row.type, fs, row.freq, row.gain, row.q);
        // Every shape in the table must be a single biquad.
        ASSERT_EQ (c.numStages, 1);
        EXPECT_NEAR (complexResponseDb (c, row.probe, fs), row.expectedDb, row.tolerance);
        EXPECT_NEAR (eqmath::responseDb (c, row.probe, fs), complexResponseDb (c, row.probe, fs), 1e-9);
    }

    const auto notch = eqmath::makeBand (BandType::Notch, fs, 1000, 12, 2);
    // The notch's zero sits on the unit circle at its centre, so the level there is only bounded,
    // not compared with an exact value.
    EXPECT_LT (eqmath::responseDb (notch, 1000, fs), -100.0);
    EXPECT_NEAR (eqmath::responseDb (notch, 100, fs), 0.0, 0.1);

    // The shelves' gain still reaches its far side when it is large.
    const auto shelf = eqmath::makeBand (BandType::LowShelf, 44100, 100, 24, 0.8);
    // 1 Hz is two decades below the 100 Hz corner, so the full 24 dB must be reached there.
    EXPECT_NEAR (complexResponseDb (shelf, 1.0, 44100), 24.0, 0.01);
}

TEST (BandDesign, GainTypesAtZeroAreIdentities)
{
    for (auto type : { BandType::Bell, BandType::Vowel, BandType::LowShelf, BandType::HighShelf })
    {
        // The vowel band counts as a gain type: at 0 dB all of its stages must be identities.
        const auto c = eqmath::makeBand (type, 44100, 632, 0.0, 1.414);
        for (double f : { 30.0, 600.0, 2250.0, 15000.0 })
            EXPECT_NEAR (eqmath::responseDb (c, f, 44100), 0.0, 1e-9) << (int) type << " at " << f;
    }
}

TEST (BandDesign, LimitsOnFrequencyQAndType)
{
    // A frequency above the limit must give the same band as the limit itself: 30000 Hz acts as
    // 20000 Hz at 44.1 kHz, and at 32 kHz 20000 Hz acts as 15680 Hz, which is 0.49 of that rate.
    // Below, 5 Hz acts as 20 Hz, and the notch's Q is held between 0.05 and 40.
    EXPECT_TRUE (sameCoeffs (eqmath::makeBand (BandType::Bell, 44100, 30000, 3, 1),
                             eqmath::makeBand (BandType::Bell, 44100, 20000, 3, 1)));
    EXPECT_TRUE (sameCoeffs (eqmath::makeBand (BandType::Bell, 32000, 20000, 3, 1),
                             eqmath::makeBand (BandType::Bell, 32000, 15680, 3, 1)));
    EXPECT_TRUE (sameCoeffs (eqmath::makeBand (BandType::Bell, 48000, 5, 3, 1),
                             eqmath::makeBand (BandType::Bell, 48000, 20, 3, 1)));
    EXPECT_TRUE (sameCoeffs (eqmath::makeBand (BandType::Notch, 48000, 900, 0, 0.01),
                             eqmath::makeBand (BandType::Notch, 48000, 900, 0, 0.05)));
    EXPECT_TRUE (sameCoeffs (eqmath::makeBand (BandType::Notch, 48000, 900, 0, 100),
                             eqmath::makeBand (BandType::Notch, 48000, 900, 0, 40)));

    // A value outside the enumerators gives no stages, stage 0 left with b0 = 1, and exactly 0 dB.
    const auto none = eqmath::makeBand ((BandType) 7, 48000, 1000, 6, 1);
    EXPECT_EQ (none.numStages, 0);
    EXPECT_EQ (none.stages[0].b0, 1.0);
    EXPECT_EQ (eqmath::responseDb (none, 1000, 48000), 0.0);
}

TEST (BandDesign, VowelTableAndMorph)
{
    const double fs = 48000.0, gain = 12.0;
    // This equals √2 ≈ 1.414, the geometric mean of 0.05 and 40; the comments below call it size
    // 1.
    const double unitSizeQ = 0.05 * std::sqrt (800.0);
    // Rows are A, E, I, O, U; columns 0 to 2 are the formant frequencies in Hz, 3 to 5 the formant
    // levels in dB, and the last three are only compared here.
    const double table[5][9] = {
        { 600, 1040, 2250, 0, -7, -9, 60, 70, 110 },   { 400, 1620, 2400, 0, -12, -9, 40, 80, 100 },
        { 250, 1750, 2600, 0, -14, -10, 60, 90, 100 }, { 400, 750, 2400, 0, -11, -13, 40, 80, 100 },
        { 350, 600, 2400, 0, -14, -17, 40, 80, 100 },
    };
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 9; ++c)
            EXPECT_EQ (eqmath::vowelTable()[(size_t) r][(size_t) c], table[r][c]);

    // Exact vowel rows: 20 Hz is A, 20 * sqrt(1000) is I, at size 1.
    struct Row
    {
        double freq;
        int row;
    };
    // The frequency maps to a vowel position as f = 20 · 1000^(pos / 4): 20 Hz is position 0 (row
    // 0), 20·√1000 ≈ 632 Hz is position 2 (row 2).
    for (const auto& row : { Row{ 20.0, 0 }, Row{ 20.0 * std::sqrt (1000.0), 2 } })
    {
        const auto c = eqmath::makeBand (BandType::Vowel, fs, row.freq, gain, unitSizeQ);
        ASSERT_EQ (c.numStages, 3);
        for (int k = 0; k < 3; ++k)
        {
            const double fk = table[row.row][k];
            EXPECT_NEAR (bellCentre (c.stages[(size_t) k], fs), fk, 1e-6);
            eqmath::BandCoeffs single;
            single.numStages = 1;
            single.stages[0] = c.stages[(size_t) k];
            // A formant's peak is the band gain scaled by 10^(level / 30): for A's second formant,
            // 12 · 10^(-7/30) ≈ 7.01 dB.
            EXPECT_NEAR (complexResponseDb (single, fk, fs), gain * std::pow (10.0, table[row.row][3 + k] / 30.0),
                         1e-9);
        }
    }

    // Half-way between E and I the first formant sits at the geometric mean, its level linear.
    const double pos = 1.5;
    // Position 1.5 is 20 · 1000^0.375 ≈ 266.7 Hz, half-way between E (row 1) and I (row 2).
    const auto mid = eqmath::makeBand (BandType::Vowel, fs, 20.0 * std::pow (1000.0, pos / 4.0), gain, unitSizeQ);
    EXPECT_NEAR (bellCentre (mid.stages[0], fs), std::sqrt (400.0 * 250.0), 1e-6);
    EXPECT_NEAR (bellCentre (mid.stages[1], fs), std::sqrt (1620.0 * 1750.0), 1e-6);

    // Size 4 at Q 40 pushes the formants up, limited to 0.45 fs or 18 kHz.
    const auto big22 = eqmath::makeBand (BandType::Vowel, 22050, 20.0 * std::sqrt (1000.0), 6, 40);
    // I's third formant of 2600 Hz times 4 would be 10400 Hz; 0.45 · 22050 = 9922.5 Hz is the
    // lower of the two limits, so it applies.
    EXPECT_NEAR (bellCentre (big22.stages[2], 22050), 9922.5, 1e-6);
    const auto big96 = eqmath::makeBand (BandType::Vowel, 96000, 20000, 6, 40);
    // 20 kHz is U; its third formant 2400 Hz times 4 is 9600 Hz, under both limits at 96 kHz, so
    // it is left as it is.
    EXPECT_NEAR (bellCentre (big96.stages[2], 96000), 2400.0 * 4.0, 1e-6);
    const auto small = eqmath::makeBand (BandType::Vowel, 96000, 20, 6, 0.05);
    // At the smallest Q, A's first formant of 600 Hz becomes 150 Hz, a quarter.
    EXPECT_NEAR (bellCentre (small.stages[0], 96000), 150.0, 1e-6);
}

TEST (BandDesign, VowelLetters)
{
    // Pairs either side of a boundary pin down where the letter changes: A to E between 47 and 48
    // Hz, O to U between 8400 and 8500 Hz; 10 Hz and 0 Hz, below the range, still give A.
    const std::pair<double, const char*> rows[] = { { 20, "A" },   { 10, "A" },   { 0, "A" },    { 47.0, "A" },
                                                    { 48.0, "E" }, { 632, "I" },  { 3556, "O" }, { 8400, "O" },
                                                    { 8500, "U" }, { 20000, "U" } };
    for (const auto& [f, letter] : rows)
        EXPECT_STREQ (eqmath::vowelLetterFor (f), letter) << f;
}

// Band designs stay finite and stable at any rate a file can claim: the frequency floor comes before
// the Nyquist limit for every shape, the vowel and the detectors.
TEST (BandDesign, FiltersStayFiniteAtAnyRate)
{
    // At 8 Hz even the 20 Hz floor is above the 4 Hz Nyquist frequency, so these rates test the
    // order of the two limits.
    for (const double fs : { 8.0, 30.0, 41.0, 100.0, 8000.0 })
        for (int type = 0; type < params::numBandTypes; ++type)
            for (const double freq : { 1.0, 20.0, 1000.0, 20000.0 })
            {
                const auto c = eqmath::makeBand ((params::BandType) type, fs, freq, 12.0, 0.707);
                for (int k = 0; k < c.numStages; ++k)
                {
                    const auto& s = c.stages[(size_t) k];
                    for (const double v : { s.b0, s.b1, s.b2, s.a1, s.a2 })
                        ASSERT_TRUE (std::isfinite (v)) << fs << " Hz, type " << type << ", " << freq << " Hz";
                    // Poles inside the unit circle.
                    EXPECT_LT (std::abs (s.a2), 1.0) << fs << " " << type << " " << freq;
                    // With |a2| < 1 this is the rest of the stability triangle for 1 + a1 z^-1 +
                    // a2 z^-2: both poles lie inside the unit circle only when both hold.
                    EXPECT_LT (std::abs (s.a1), 1.0 + s.a2) << fs << " " << type << " " << freq;
                }
            }

    // The whole processor, dynamics on (so the detectors run), at a rate of 30 Hz.
    for (int type = 0; type < params::numBandTypes; ++type)
    {
        // Both bands use the same type with dynamics of opposite sign, so both directions of the
        // dynamic gain run at this rate.
        TorvexZunProcessor p;
        testsig::setParam (p, "b1_on", 1.0f);
        testsig::setParam (p, "b1_type", (float) type);
        testsig::setParam (p, "b1_freq", 20.0f);
        testsig::setParam (p, "b1_gain", 6.0f);
        testsig::setParam (p, "b1_dyn", -6.0f);
        testsig::setParam (p, "b2_on", 1.0f);
        testsig::setParam (p, "b2_type", (float) type);
        testsig::setParam (p, "b2_freq", 30.0f);
        testsig::setParam (p, "b2_dyn", 6.0f);
        // 30 Hz with 64-sample blocks, then 3000 samples of seeded noise; every output sample must
        // be finite.
        p.prepareToPlay (30.0, 64);
        auto audio = testsig::noise (2, 3000, 11);
        testsig::render (p, audio, 64);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (audio.getSample (ch, i))) << "type " << type << ", sample " << i;
    }
}
