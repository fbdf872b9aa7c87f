/*
 * Checks SpectrumEngine against synthetic ring contents. The helpers write a sine or silence into
 * an AnalyzerRing and set its write position. Each test then calls update repeatedly with a sample
 * rate and reads displayDb and the three region levels. Together the tests pin down the log-spaced
 * point grid and the FFT bins each point reads, the region split, the 4.5 dB-per-octave tilt
 * around 1 kHz, the fast-rise and slow-fall smoothing, and the handling of bad sample rates, ring
 * wrap and non-finite samples.
 */
#include "gui/SpectrumEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
// Fills the whole ring with a sine of the given frequency and amplitude, as if written in one go.
void fillSine (AnalyzerRing& ring, double hz, double sampleRate, float amplitude = 1.0f, int writePos = 1234)
{
    // Sample n lands at writePos + n, so the slot at writePos holds phase zero and the slot just
    // before it holds the newest sample; because every slot is written, the newest 4096 samples
    // form one unbroken sine wherever writePos sits.
    for (int n = 0; n < AnalyzerRing::size; ++n)
        ring.data[(size_t) ((writePos + n) & AnalyzerRing::mask)] =
            amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * n / sampleRate);
    ring.writePos.store (writePos);
}

// Zeroes every sample but leaves writePos as it was, so the engine reads silence from the same
// window as before.
void fillSilence (AnalyzerRing& ring)
{
    for (auto& sample : ring.data)
        sample.store (0.0f);
}

// Picks the grid point whose centre is nearest to hz on a log scale, so closeness is a frequency
// ratio rather than a difference in Hz; a tie keeps the lower index because the comparison is
// strict.
int pointNearest (double hz)
{
    int best = 0;
    for (int i = 1; i < SpectrumEngine::numPoints; ++i)
        if (std::abs (std::log (SpectrumEngine::pointCentre (i) / hz)) <
            std::abs (std::log (SpectrumEngine::pointCentre (best) / hz)))
            best = i;
    return best;
}

// Returns the loudest displayDb value among the 2·span+1 points around point, so a tone between
// two centres still reads its peak; indices are not checked, so point ± span must stay inside the
// grid, and the start of -1000 lies far below the -140 dB floor these tests expect.
float maxAround (const SpectrumEngine& engine, int point, int span)
{
    float m = -1000.0f;
    for (int i = point - span; i <= point + span; ++i)
        m = juce::jmax (m, engine.displayDb[(size_t) i]);
    return m;
}
} // namespace

// A fresh engine shows -120 dB everywhere and zero levels; this is the baseline that
// RisesSixtyPercentOnTheFirstCall measures from.
TEST (SpectrumEngine, StartsAtMinus120AndZeroLevels)
{
    auto engine = std::make_unique<SpectrumEngine>();
    for (const float d : engine->displayDb)
        EXPECT_EQ (d, -120.0f);
    EXPECT_EQ (engine->levelLow, 0.0f);
    EXPECT_EQ (engine->levelMid, 0.0f);
    EXPECT_EQ (engine->levelHigh, 0.0f);
}

TEST (SpectrumEngine, DisplayPointsSpanThreeDecades)
{
    EXPECT_NEAR (SpectrumEngine::pointLow (0), 20.0, 1.0e-9);
    EXPECT_NEAR (SpectrumEngine::pointHigh (239), 20000.0, 1.0e-6);
    // 80 points per decade: point 80 starts at 200 Hz, one decade above point 0, so each point
    // spans a ratio of 10^(1/80), about 1.029.
    EXPECT_NEAR (SpectrumEngine::pointLow (80), 200.0, 1.0e-9);
    for (const int i : { 0, 100, 239 })
    {
        // Neighbouring points share an edge, and each centre is the geometric mean of its edges;
        // for example, point 0 centres on sqrt(20 × 20.58) ≈ 20.29 Hz.
        EXPECT_NEAR (SpectrumEngine::pointHigh (i), SpectrumEngine::pointLow (i + 1), 1.0e-9);
        EXPECT_NEAR (SpectrumEngine::pointCentre (i),
                     std::sqrt (SpectrumEngine::pointLow (i) * SpectrumEngine::pointHigh (i)), 1.0e-9);
    }
}

TEST (SpectrumEngine, BinRanges)
{
    // 44.1 kHz: point 0 spans 20.0 to 20.6 Hz and reads bins 1 and 2.
    const auto first = SpectrumEngine::binRange (0, 44100.0);
    EXPECT_EQ (first.lo, 1);
    EXPECT_EQ (first.hi, 2);

    // 192 kHz: every point whose band ends below the first bin (46.875 Hz) reads bin 1 alone.
    int onlyFirstBin = 0;
    for (int i = 0; i < SpectrumEngine::numPoints; ++i)
    {
        const auto r = SpectrumEngine::binRange (i, 192000.0);
        // At 192 kHz a bin is 192000 / 4096 = 46.875 Hz wide. pointHigh(i) = 20 · 10^((i+1)/80)
        // stays at or below that up to i = 28 (about 46.08 Hz), while point 29 ends near 47.43 Hz,
        // which gives the count of 29.
        if (SpectrumEngine::pointHigh (i) <= 192000.0 / 4096.0)
        {
            EXPECT_EQ (r.lo, 1) << i;
            EXPECT_EQ (r.hi, 1) << i;
            ++onlyFirstBin;
        }
        else
        {
            EXPECT_GE (r.hi, 2) << i;
        }
    }
    EXPECT_EQ (onlyFirstBin, 29);
    // Guards the count against an off-by-one: point 28 ends just under the bin width, not far
    // below it.
    EXPECT_GT (SpectrumEngine::pointHigh (28), 46.0);

    // 32 kHz: the points above Nyquist all read the last bin; bin 0 and bins above 2047 never.
    const auto top = SpectrumEngine::binRange (239, 32000.0);
    // At 32 kHz Nyquist is 16 kHz, which is bin 2048, so the top points, whose bands run up to 20
    // kHz, clamp to the last bin below Nyquist.
    EXPECT_EQ (top.lo, 2047);
    EXPECT_EQ (top.hi, 2047);
    // From 8 kHz to 768 kHz, every point's range stays inside bins 1 to 2047, whether the point
    // lies below the first bin or above Nyquist.
    for (const double sr : { 8000.0, 44100.0, 192000.0, 768000.0 })
        for (int i = 0; i < SpectrumEngine::numPoints; ++i)
        {
            const auto r = SpectrumEngine::binRange (i, sr);
            EXPECT_GE (r.lo, 1);
            EXPECT_LE (r.hi, 2047);
        }
}

TEST (SpectrumEngine, LevelRegionBoundaries)
{
    const struct
    {
        double hz;
        int region;
    } cases[] = {
        { 20.0, 0 }, { 119.99, 0 }, { 120.0, 1 }, { 1000.0, 1 }, { 1999.99, 1 }, { 2000.0, 2 }, { 20000.0, 2 }
    };
    // The boundaries are half-open: 120 Hz already counts as region 1 and 2000 Hz as region 2,
    // while 119.99 and 1999.99 stay in the region below.
    for (const auto& c : cases)
        EXPECT_EQ (SpectrumEngine::regionFor (c.hz), c.region) << c.hz;
}

TEST (SpectrumEngine, SteadyFullScaleSineReadsAboutZeroDb)
{
    auto engine = std::make_unique<SpectrumEngine>();
    AnalyzerRing ring;
    fillSine (ring, 1000.0, 48000.0);
    // Sixty updates of an unchanging ring let the smoothing settle; the check takes the loudest of
    // three points because 1 kHz need not sit on a point centre.
    for (int n = 0; n < 60; ++n)
        engine->update (ring, 48000.0);

    const int p = pointNearest (1000.0);
    EXPECT_NEAR (maxAround (*engine, p, 1), 0.0f, 1.5f);
    // Far from the tone only the leakage floor is left.
    EXPECT_LT (engine->displayDb[(size_t) pointNearest (200.0)], -60.0f);
    // The tilt is 0 dB at 1 kHz, so a full-scale mid-region tone gives levelMid near 1.
    EXPECT_NEAR (engine->levelMid, 1.0f, 0.16f);
    EXPECT_LT (engine->levelLow, 0.01f);
    EXPECT_LT (engine->levelHigh, 0.05f);
}

TEST (SpectrumEngine, LevelsFollowTheRegionOfTheTone)
{
    const struct
    {
        double hz;
        int region;
    } cases[] = { { 60.0, 0 }, { 500.0, 1 }, { 6000.0, 2 } };
    for (const auto& c : cases)
    {
        auto engine = std::make_unique<SpectrumEngine>();
        AnalyzerRing ring;
        fillSine (ring, c.hz, 44100.0);
        for (int n = 0; n < 40; ++n)
            engine->update (ring, 44100.0);

        // The levels carry the tilt: a full-scale 60 Hz tone reads about -18 dB.
        const float expected = std::pow (10.0f, 4.5f * (float) std::log2 (c.hz / 1000.0) / 20.0f);
        const float levels[] = { engine->levelLow, engine->levelMid, engine->levelHigh };
        for (int r = 0; r < 3; ++r)
        {
            if (r == c.region)
                EXPECT_NEAR (levels[r], expected, 0.2f * expected) << c.hz;
            else
                EXPECT_LT (levels[r], 0.01f) << c.hz << " region " << r;
        }
    }
}

TEST (SpectrumEngine, RisesSixtyPercentOnTheFirstCall)
{
    AnalyzerRing ring;
    fillSine (ring, 1000.0, 48000.0);

    // The settled engine supplies the target value each point is heading for.
    auto settled = std::make_unique<SpectrumEngine>();
    for (int n = 0; n < 200; ++n)
        settled->update (ring, 48000.0);

    auto fresh = std::make_unique<SpectrumEngine>();
    fresh->update (ring, 48000.0);

    // The points around the tone rise; the others sit below -120 dB and fall.
    const int p = pointNearest (1000.0);
    for (const int i : { p - 1, p, p + 1 })
    {
        const float target = settled->displayDb[(size_t) i];
        // A rising point covers 60% of the gap to its target in one call; for example, a 0 dB
        // target reached from -120 lands at -48 dB.
        EXPECT_NEAR (fresh->displayDb[(size_t) i], -120.0f + 0.6f * (target + 120.0f), 1.0e-3f) << i;
    }
}

TEST (SpectrumEngine, FallsPastMinus100OnTheTenthCall)
{
    auto engine = std::make_unique<SpectrumEngine>();
    AnalyzerRing ring;
    fillSine (ring, 1000.0, 48000.0);
    for (int n = 0; n < 100; ++n)
        engine->update (ring, 48000.0);

    const int p = pointNearest (1000.0);
    // Makes sure the fall starts from about 0 dB, which the count of ten below relies on.
    ASSERT_NEAR (engine->displayDb[(size_t) p], 0.0f, 1.5f);

    fillSilence (ring);
    int calls = 0;
    // Each silent update moves the point 12% of the way toward -140 dB plus its tilt, so a gap of
    // about 140 dB shrinks by 0.88 per call. After nine calls the gap is about 44 dB (near -96
    // dB); after ten it is about 39 dB (near -101 dB). The 50-call cap ends the loop if the
    // display never falls.
    while (engine->displayDb[(size_t) p] > -100.0f && calls < 50)
    {
        const float before = engine->displayDb[(size_t) p];
        // This point's silence target: the -140 dB floor shifted by the tilt at its centre.
        const float target = -140.0f + 4.5f * (float) std::log2 (SpectrumEngine::pointCentre (p) / 1000.0);
        engine->update (ring, 48000.0);
        ++calls;
        EXPECT_NEAR (engine->displayDb[(size_t) p], before + 0.12f * (target - before), 1.0e-3f);
    }
    EXPECT_EQ (calls, 10);
}

TEST (SpectrumEngine, SilenceSettlesOnTheTilt)
{
    auto engine = std::make_unique<SpectrumEngine>();
    AnalyzerRing ring;
    // The ring is never written; the test expects it to read as silence.
    for (int n = 0; n < 300; ++n)
        engine->update (ring, 44100.0);

    for (const int i : { 0, pointNearest (60.0), pointNearest (1000.0), pointNearest (10000.0), 239 })
    {
        // With no signal each point settles on the floor plus its tilt: point 0 (centre ≈ 20.3 Hz)
        // at about -165 dB, and point 239 (≈ 19.7 kHz) at about -121 dB.
        const float tilt = 4.5f * (float) std::log2 (SpectrumEngine::pointCentre (i) / 1000.0);
        EXPECT_NEAR (engine->displayDb[(size_t) i], -140.0f + tilt, 1.0e-3f) << i;
    }
    // Pins down the tilt arithmetic itself: ten times the frequency adds 4.5 × 3.32 ≈ 14.9 dB.
    EXPECT_NEAR (4.5 * std::log2 (10000.0 / 1000.0), 14.9, 0.05);
    EXPECT_LT (engine->levelLow + engine->levelMid + engine->levelHigh, 1.0e-6f);
}

TEST (SpectrumEngine, NoSampleRateFreezesTheDisplay)
{
    auto engine = std::make_unique<SpectrumEngine>();
    AnalyzerRing ring;
    fillSine (ring, 1000.0, 44100.0);
    for (int n = 0; n < 5; ++n)
        engine->update (ring, 44100.0);

    const auto before = engine->displayDb;
    const float levels[] = { engine->levelLow, engine->levelMid, engine->levelHigh };
    fillSilence (ring);
    // Zero, negative and NaN rates each leave displayDb and the levels exactly as they were, even
    // though the ring now holds silence that would otherwise pull them down.
    for (const double sr : { 0.0, -44100.0, std::nan ("") })
        engine->update (ring, sr);

    EXPECT_EQ (engine->displayDb, before);
    EXPECT_EQ (engine->levelLow, levels[0]);
    EXPECT_EQ (engine->levelMid, levels[1]);
    EXPECT_EQ (engine->levelHigh, levels[2]);
}

TEST (SpectrumEngine, ReadsTheNewest4096SamplesAcrossTheWrap)
{
    // Only the newest 4096 samples hold the tone; the older half of the ring is silent.
    AnalyzerRing ring;
    const int writePos = 100;
    // Writes the 4096 samples just before writePos. With writePos 100, the first 3996 land at the
    // end of the ring and the last 100 at its start, so a correct 1 kHz peak shows the read
    // crosses the wrap in order.
    for (int n = 0; n < 4096; ++n)
        ring.data[(size_t) ((writePos - 4096 + n) & AnalyzerRing::mask)] =
            (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * n / 48000.0);
    ring.writePos.store (writePos);

    auto engine = std::make_unique<SpectrumEngine>();
    for (int n = 0; n < 60; ++n)
        engine->update (ring, 48000.0);
    EXPECT_NEAR (maxAround (*engine, pointNearest (1000.0), 1), 0.0f, 1.5f);
}

TEST (SpectrumEngine, NonFiniteSamplesDoNotStickInTheDisplay)
{
    auto engine = std::make_unique<SpectrumEngine>();
    AnalyzerRing ring;
    fillSine (ring, 1000.0, 48000.0);
    // Both indices lie less than 4096 samples before the default writePos of 1234, so they fall
    // inside the window the engine reads.
    ring.data[500] = std::numeric_limits<float>::quiet_NaN();
    ring.data[900] = std::numeric_limits<float>::infinity();
    for (int n = 0; n < 3; ++n)
        engine->update (ring, 48000.0);
    for (const float d : engine->displayDb)
        ASSERT_TRUE (std::isfinite (d));
    EXPECT_TRUE (std::isfinite (engine->levelMid));

    // Refilling with a clean sine must bring the peak back, which shows that no NaN or infinity
    // from the first pass stayed in the smoothed state.
    fillSine (ring, 1000.0, 48000.0);
    for (int n = 0; n < 60; ++n)
        engine->update (ring, 48000.0);
    EXPECT_NEAR (maxAround (*engine, pointNearest (1000.0), 1), 0.0f, 1.5f);
}
