/*
 * Renders audio through a prepared processor in blocks and checks both the output samples and the
 * values it publishes: block-size independence, band fades, bypass, mix, the grit curve, mid/side
 * modes, dynamics, recovery from non-finite input, and parameter ramps. makeProcessor applies the
 * settings before prepareToPlay, so they are in place from the first block. The dynamics tests
 * watch the published band gain through the callback that testsig::render takes.
 */
#include "TestSignals.h"
#include "dsp/BandKernels.h"

#include <gtest/gtest.h>

using testsig::identical;
using testsig::setParam;

namespace
{
struct Setting
{
    const char* id;
    float value;
};

// Settings are applied before prepareToPlay and become the starting values. The defaults are 48
// kHz and a maximum block of 4096.
std::unique_ptr<TorvexZunProcessor> makeProcessor (std::initializer_list<Setting> settings, double fs = 48000,
                                                   int maxBlock = 4096)
{
    auto p = std::make_unique<TorvexZunProcessor>();
    for (const auto& s : settings)
        setParam (*p, s.id, s.value);
    p->prepareToPlay (fs, maxBlock);
    return p;
}

// Returns the largest magnitude on one channel over [from, to). An empty range gives 0.
float peakAbs (const juce::AudioBuffer<float>& b, int channel, int from, int to)
{
    float m = 0;
    for (int i = from; i < to; ++i)
        m = std::max (m, std::abs (b.getSample (channel, i)));
    return m;
}
} // namespace

TEST (Render, BlockSizeDoesNotChangeStaticSettings)
{
    const std::initializer_list<Setting> settings = {
        { "b0_on", 1 },   { "b0_freq", 45 }, { "b2_on", 1 },    { "b2_gain", 7 },  { "b2_q", 2.5f },
        { "b3_on", 1 },   { "b3_type", 4 },  { "b3_gain", -6 }, { "b4_on", 1 },    { "b4_ms", 1 },
        { "b4_gain", 4 }, { "b5_on", 1 },    { "b5_ms", 2 },    { "b5_gain", -5 }, { "b6_on", 1 },
        { "b6_gain", 3 }, { "grit", 30 },    { "mix", 80 },     { "out", -2 },
    };
    auto source = testsig::noise (2, 20000, 4);

    // Blocks of 32 give the reference, and every other block size must match it bit for bit. The
    // last check proves that these settings change the signal, so the match does not come from a
    // pass-through.
    auto reference = source;
    testsig::render (*makeProcessor (settings), reference, 32);
    for (int block : { 1, 100, 512, 4096 })
    {
        auto audio = source;
        testsig::render (*makeProcessor (settings), audio, block);
        EXPECT_TRUE (identical (audio, reference)) << "block " << block;
    }
    EXPECT_FALSE (identical (reference, source));
}

TEST (Render, BandsFadeOverEightMilliseconds)
{
    // The number of samples a band's fade takes at each rate. At 48 kHz, 384 is exactly 8 ms.
    const std::pair<double, int> rates[] = { { 48000, 384 }, { 44100, 353 }, { 96000, 769 } };
    for (auto [fs, fadeLength] : rates)
    {
        SCOPED_TRACE (fs);
        auto p = makeProcessor ({ { "b2_on", 1 }, { "b2_gain", 12 } }, fs);
        // One sample short of the fade, the level is still below 1. The single frame rendered next
        // brings it to exactly 1.
        auto audio = testsig::noise (2, fadeLength - 1, 3);
        testsig::render (*p, audio, 512);
        EXPECT_LT (p->bandState (2).level, 1.0f);
        auto one = testsig::noise (2, 1, 4);
        testsig::render (*p, one, 1);
        EXPECT_EQ (p->bandState (2).level, 1.0f);

        // Off: it fades out, then shows the raw gain again.
        setParam (*p, "b2_on", 0);
        // fadeLength + 64 frames in blocks of 64 cover the whole fade-out. After that the band is
        // inactive and the published gain is the raw 12 dB again.
        auto tail = testsig::noise (2, fadeLength + 64, 5);
        testsig::render (*p, tail, 64);
        EXPECT_FALSE (p->bandState (2).active);
        EXPECT_EQ (p->published().bandGainDb[2].load(), 12.0f);
    }
}

TEST (Render, PowerOffIsBitExactWhileFeedsKeepRunning)
{
    auto p = makeProcessor ({ { "b2_on", 1 }, { "b2_gain", 12 }, { "grit", 60 }, { "power", 0 } });
    const TorvexZunProcessor::Display display (*p);
    p->learnSession().requestStart();
    auto audio = testsig::noise (2, 10000, 8);
    const auto input = audio;
    testsig::render (*p, audio, 512);

    EXPECT_TRUE (identical (audio, input));
    // Although bypassed, the meters are still fed. The ring write position wraps at 8192, so 10000
    // frames leave it at 1808. Because nothing was processed, the pre and post rings hold the same
    // samples.
    EXPECT_EQ (p->published().preRing.writePos.load(), 10000 % 8192);
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ (p->published().preRing.data[(size_t) i], p->published().postRing.data[(size_t) i]);
    EXPECT_GT (p->published().outPeakL.load(), 0.0f);
    EXPECT_EQ (p->learnSession().state(), LearnSession::State::running);
    // 10000 frames reach the 4096, 6144 and 8192 marks but not 10240, hence 3.
    EXPECT_EQ (p->learnSession().learned().frames.load(), 3); // 4096, then every 2048
    EXPECT_FALSE (p->bandState (2).active);                   // no band state advances in bypass
}

TEST (Render, MixZeroIsTheDrySignalTimesTheOutputGain)
{
    auto p = makeProcessor ({ { "b1_on", 1 }, { "b1_gain", 9 }, { "grit", 100 }, { "mix", 0 }, { "out", -6 } });
    auto audio = testsig::noise (2, 4096, 9);
    const auto input = audio;
    testsig::render (*p, audio, 256);
    // With mix 0 the expression reduces to each input sample times the −6 dB gain. It is written
    // as a crossfade of input and wet at mix 0, and the comparison is exact.
    const float o = juce::Decibels::decibelsToGain (-6.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (audio.getSample (c, i), (input.getSample (c, i) + 0.0f * (0.0f - input.getSample (c, i))) * o);
}

TEST (Render, GritCurve)
{
    struct Row
    {
        float in, grit, out, tol;
    };
    // At grit 100, full scale stays at 1 and ±0.1 is lifted to about ±0.9217, symmetrically. At
    // grit 0 and 0.01, 0.5 must pass exactly, with a tolerance of 0.
    const Row rows[] = { { 1.0f, 100, 1.0f, 1e-6f },
                         { 0.1f, 100, 0.9217f, 1e-3f },
                         { -0.1f, 100, -0.9217f, 1e-3f },
                         { 0.5f, 0, 0.5f, 0.0f },
                         { 0.5f, 0.01f, 0.5f, 0.0f } };
    for (const auto& row : rows)
    {
        auto p = makeProcessor ({ { "grit", row.grit } });
        // A single stereo frame rendered as one block of 1, starting from the processor's initial
        // state.
        juce::AudioBuffer<float> b (2, 1);
        b.setSample (0, 0, row.in);
        b.setSample (1, 0, row.in);
        testsig::render (*p, b, 1);
        EXPECT_NEAR (b.getSample (0, 0), row.out, row.tol) << row.in << " at " << row.grit;
    }
}

TEST (Render, MidAndSideModes)
{
    // Identical channels have no side: a mid band filters everything, a side band nothing.
    auto source = testsig::sine (2, 8192, 1000, 48000, 0.3f);
    auto mid = source, side = source;
    testsig::render (*makeProcessor ({ { "b3_on", 1 }, { "b3_freq", 1000 }, { "b3_gain", 12 }, { "b3_ms", 1 } }), mid,
                     512);
    testsig::render (*makeProcessor ({ { "b3_on", 1 }, { "b3_freq", 1000 }, { "b3_gain", 12 }, { "b3_ms", 2 } }), side,
                     512);
    // +12 dB is an amplitude ratio of about 3.98. Only the second half is measured, after the
    // filter has settled. The side band must leave the 0.3 peak untouched.
    EXPECT_NEAR (peakAbs (mid, 0, 4096, 8192) / 0.3f, 3.98f, 0.05f);
    EXPECT_NEAR (peakAbs (side, 0, 4096, 8192), 0.3f, 1e-5f);
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ (mid.getSample (0, i), mid.getSample (1, i));

    // A mono buffer is processed in stereo mode whatever the mode says.
    auto mono = testsig::sine (1, 8192, 1000, 48000, 0.3f);
    auto p = makeProcessor ({ { "b3_on", 1 }, { "b3_freq", 1000 }, { "b3_gain", 12 }, { "b3_ms", 2 } });
    testsig::render (*p, mono, 512);
    EXPECT_NEAR (peakAbs (mono, 0, 4096, 8192) / 0.3f, 3.98f, 0.05f);
    // With no right channel, the right output peak stays 0.
    EXPECT_EQ (p->published().outPeakR.load(), 0.0f);
}

TEST (Dynamics, SteadySineDipsThenReturns)
{
    auto p = makeProcessor ({ { "b2_on", 1 }, { "b2_freq", 1000 }, { "b2_gain", 0 }, { "b2_dyn", -6 } });
    auto audio = testsig::sine (2, 48000 * 6, 1000, 48000, 0.5f);
    float lowest = 0;
    // The callback keeps the lowest published gain of band 2 that it sees. It must dip past −3 dB
    // but never below the −6 dB dyn setting.
    testsig::render (*p, audio, 512, [&] { lowest = std::min (lowest, p->published().bandGainDb[2].load()); });
    EXPECT_LT (lowest, -3.0f);
    EXPECT_GE (lowest, -6.0f);
    EXPECT_NEAR (p->published().bandGainDb[2].load(), 0.0f, 0.05f); // the 1.2 s average caught up
}

TEST (Dynamics, SilenceAndQuietRegionsNeverMove)
{
    for (float amplitude : { 0.0f, 0.0005f })
    {
        // At silence and at a 0.0005 amplitude, a dyn of +12 must leave the published gain at the
        // static 2 dB.
        auto p = makeProcessor ({ { "b2_on", 1 }, { "b2_freq", 1000 }, { "b2_gain", 2 }, { "b2_dyn", 12 } });
        auto audio = testsig::sine (2, 48000, 1000, 48000, amplitude);
        testsig::render (*p, audio, 512);
        EXPECT_NEAR (p->published().bandGainDb[2].load(), 2.0f, 1e-4f) << amplitude;
    }
}

TEST (Dynamics, ThresholdOfTheDynValueAndTypes)
{
    struct Row
    {
        int type;
        float dyn;
        bool moves;
    };
    // Type 2 moves at dyn 0.06 but not at 0.05, which places the threshold between the two. Types
    // 1, 4 and 5 move at 6, while types 0, 3 and 6 stay put even at 12.
    const Row rows[] = { { 2, 0.05f, false }, { 2, 0.06f, true }, { 1, 6, true },   { 5, 6, true },
                         { 4, 6, true },      { 0, 12, false },   { 3, 12, false }, { 6, 12, false } };
    for (const auto& row : rows)
    {
        auto p = makeProcessor ({ { "b2_on", 1 },
                                  { "b2_type", (float) row.type },
                                  { "b2_freq", 1000 },
                                  { "b2_gain", 3 },
                                  { "b2_q", 1.4f },
                                  { "b2_dyn", row.dyn } });
        // A burst after quiet makes the detector rise above its average.
        auto audio = testsig::sine (2, 48000, 1000, 48000, 0.01f);
        // Frames 24000 to 25999 (about 42 ms at 48 kHz) are raised 80-fold, from 0.01 to 0.8.
        for (int i = 24000; i < 26000; ++i)
            for (int c = 0; c < 2; ++c)
                audio.setSample (c, i, audio.getSample (c, i) * 80.0f);
        float furthest = 0;
        testsig::render (*p, audio, 256,
                         [&]
                         { furthest = std::max (furthest, std::abs (p->published().bandGainDb[2].load() - 3.0f)); });
        EXPECT_EQ (furthest > 1e-3f, row.moves) << row.type << " dyn " << row.dyn << " moved " << furthest;
    }
}

TEST (Dynamics, PublishedGainStaysWithinThirtyDb)
{
    auto p = makeProcessor ({ { "b2_on", 1 }, { "b2_gain", 24 }, { "b2_dyn", 24 } });
    auto audio = testsig::sine (2, 48000, 200, 48000, 0.001f);
    // From frame 20000 on, the sine jumps 500-fold, from 0.001 to 0.5. A static gain of 24 plus a
    // dyn of 24 could ask for 48 dB, but the published gain must stay at or below 30.
    for (int i = 20000; i < 48000; ++i)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, audio.getSample (c, i) * 500.0f);
    float highest = -100;
    testsig::render (*p, audio, 128, [&] { highest = std::max (highest, p->published().bandGainDb[2].load()); });
    EXPECT_GT (highest, 24.5f);
    EXPECT_LE (highest, 30.0f);
}

TEST (Render, NonFiniteInputDoesNotSilenceABandForEver)
{
    // One processor takes both the NaN pass and the infinity pass, so the second pass also checks
    // recovery from the first.
    auto p = makeProcessor (
        { { "b2_on", 1 }, { "b2_gain", 6 }, { "b2_dyn", -4 }, { "b3_on", 1 }, { "b3_type", 4 }, { "b3_gain", 5 } });
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        auto audio = testsig::noise (2, 4800, 12);
        // The bad value lands on the left at frame 1000 and on the right at 1001, so the two
        // channels are spoiled one frame apart.
        audio.setSample (0, 1000, bad);
        audio.setSample (1, 1001, bad);
        testsig::render (*p, audio, 480);
        // Within one fade time after the last bad sample everything is finite again.
        for (int c = 0; c < 2; ++c)
            for (int i = 1001 + 32 + 384; i < 4800; ++i)
                ASSERT_TRUE (std::isfinite (audio.getSample (c, i))) << c << ":" << i;
        EXPECT_TRUE (std::isfinite (p->published().bandGainDb[2].load()));
    }
}

// A frame with an infinity or a NaN in its input may come out non-finite; every other frame must
// come out finite, those before the first bad one exactly as without it, and those long after it
// as without it to within the filters' decay.
TEST (Render, NonFiniteFramesSpoilNoCleanFrame)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::initializer_list<Setting> staticBells = {
        { "b1_on", 1 }, { "b1_type", 2 },  { "b2_on", 1 }, { "b2_gain", 7 }, { "b2_q", 2.5f },
        { "b3_on", 1 }, { "b3_gain", -6 }, { "b5_on", 1 }, { "b5_gain", 4 },
    };
    const std::initializer_list<Setting> everything = {
        { "b0_on", 1 },   { "b0_freq", 45 },    { "b1_on", 1 },    { "b1_gain", 4 }, { "b1_dyn", -6 },
        { "b2_on", 1 },   { "b2_gain", 7 },     { "b2_q", 2.5f },  { "b2_dyn", 5 },  { "b3_on", 1 },
        { "b3_type", 4 }, { "b3_gain", -6 },    { "b4_on", 1 },    { "b4_ms", 1 },   { "b4_gain", 4 },
        { "b5_on", 1 },   { "b5_ms", 2 },       { "b5_gain", -5 }, { "b6_on", 1 },   { "b6_gain", 3 },
        { "b7_on", 1 },   { "b7_freq", 12000 }, { "grit", 30 },    { "mix", 80 },    { "out", -2 },
    };
    // A burst writes value into length frames starting at from, on one channel or on all of them.
    struct Burst
    {
        int channel; // -1: every channel
        int from, length;
        float value;
    };
    struct Case
    {
        const char* name;
        int channels;
        std::initializer_list<Setting> settings;
        std::vector<Burst> bursts;
    };
    // The second-to-last case marks frames 4800, 4802, 4831 and 4832 as bad. The last case runs
    // 5100 to 5159 on the right only, across the block border at 5120 (10 × 512).
    const Case cases[] = {
        { "100 NaNs, settled static bells", 2, staticBells, { { -1, 4810, 100, nan } } },
        { "100 NaNs, every shape, mode and dynamics", 2, everything, { { -1, 4810, 100, nan } } },
        { "100 NaNs, mono", 1, everything, { { -1, 4810, 100, nan } } },
        { "infinities one frame apart, left then right",
          2,
          everything,
          { { 0, 4800, 1, inf }, { 1, 4802, 1, -inf }, { 0, 4831, 2, nan } } },
        { "NaNs on the right alone, across a block border", 2, everything, { { 1, 5100, 60, nan } } },
    };
    constexpr int length = 48000, block = 512;

    // Every kernel path that selectPath accepts is tested, and paths the machine cannot run are
    // skipped. The detected path is restored afterwards, so later tests use the default.
    for (auto path : bandkernels::allPaths)
    {
        if (!bandkernels::selectPath (path))
            continue;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (bandkernels::pathName (path)) + ", " + c.name);
            // The clean and the spoiled run start from the same noise, so any difference comes
            // from the bursts alone.
            const auto source = testsig::noise (c.channels, length, 21, 0.3f);
            auto clean = source;
            testsig::render (*makeProcessor (c.settings), clean, block);

            auto audio = source;
            // A frame counts as bad if any of its channels was overwritten. On a right-only burst,
            // the left samples of those frames are therefore exempt as well.
            std::vector<bool> bad ((size_t) length, false);
            for (const auto& burst : c.bursts)
                for (int i = burst.from; i < burst.from + burst.length; ++i)
                {
                    bad[(size_t) i] = true;
                    for (int ch = 0; ch < c.channels; ++ch)
                        if (burst.channel < 0 || burst.channel == ch)
                            audio.setSample (ch, i, burst.value);
                }
            testsig::render (*makeProcessor (c.settings), audio, block);

            // firstBad and lastBad span every burst. Frames before firstBad must match the clean
            // run exactly, and frames after lastBad + 9600 (200 ms at 48 kHz) must be within 1e-3
            // of it.
            int firstBad = length, lastBad = 0;
            for (int i = 0; i < length; ++i)
                if (bad[(size_t) i])
                {
                    firstBad = std::min (firstBad, i);
                    lastBad = i;
                }
            int spoiled = 0;
            float driftLongAfter = 0.0f;
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < length; ++i)
                {
                    const float y = audio.getSample (ch, i);
                    if (!bad[(size_t) i] && !std::isfinite (y))
                        ++spoiled;
                    if (i < firstBad && y != clean.getSample (ch, i))
                        ADD_FAILURE() << "frame " << i << " before the first bad one differs";
                    if (i > lastBad + 9600)
                        driftLongAfter = std::max (driftLongAfter, std::abs (y - clean.getSample (ch, i)));
                }
            EXPECT_EQ (spoiled, 0);
            EXPECT_LT (driftLongAfter, 1e-3f);
        }
    }
    bandkernels::selectPath (bandkernels::detectedPath());
}

TEST (Render, SettingsBetweenPrepareAndTheFirstBlockDoNotRamp)
{
    // A host that restores a state after preparing: playback starts at the restored values.
    auto late = makeProcessor ({});
    // These values are set after prepareToPlay but before any block, and must render exactly as if
    // they had been set before preparing.
    setParam (*late, "grit", 40);
    setParam (*late, "out", -6);
    auto early = makeProcessor ({ { "grit", 40 }, { "out", -6 } });

    auto a = testsig::noise (2, 4096, 3), b = a;
    testsig::render (*late, a, 512);
    testsig::render (*early, b, 512);
    EXPECT_TRUE (identical (a, b));

    // Later moves still ramp over 30 ms: a processor that had 0 dB from the start differs.
    auto steady = makeProcessor ({ { "grit", 40 } });
    auto warmUp = testsig::noise (2, 4096, 3);
    testsig::render (*steady, warmUp, 512);
    // late now has grit 40 and moves its out from −6 to 0 dB. steady has had grit 40 and an out of
    // 0 from the start, so only late's ramp can make the two outputs differ.
    setParam (*late, "out", 0);
    auto c = testsig::sine (2, 2048, 100, 48000, 0.5f), d = c;
    testsig::render (*late, c, 512);
    testsig::render (*steady, d, 512);
    EXPECT_FALSE (identical (c, d));
    // 30 ms at 48 kHz is 1440 samples, so by frame 2000 both outputs agree again.
    EXPECT_EQ (c.getSample (0, 2000), d.getSample (0, 2000)); // the ramp is over after 1440 samples
}
