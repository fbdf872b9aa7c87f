/*
 * Renders noise through the processor and through a reference renderer and requires identical
 * samples and identical published band gains after every block. Both start from the same parameter
 * values. Before each block the block's moves go to the processor, and the values read back from
 * it go to the reference as that block's settings. expectSameAsReference repeats the whole render
 * on each kernel path the CPU can run, then selects the detected path again. The tests vary sample
 * rate, channel count, block sizes, automation, switching and non-finite input.
 */
#include "ReferenceRenderer.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <random>

#include "dsp/BandKernels.h"

namespace
{
// Every parameter's value as the processor holds it (after the steps and ranges applied).
reference::Settings settingsOf (TorvexZunProcessor& p)
{
    // Keyed by parameter ID, and holding only ranged parameters. Each value comes from
    // getRawParameterValue, so the reference sees the same stepped, in-range value the processor
    // reads, not the value that was requested.
    reference::Settings s;
    for (auto* param : p.getParameters())
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (param))
            s[r->getParameterID().toStdString()] = p.parameters().getRawParameterValue (r->getParameterID())->load();
    return s;
}

// One parameter change: the ID and the value handed to testsig::setParam.
struct Move
{
    const char* id;
    float value;
};

// Renders the same audio through the processor and the reference, applying each block's moves
// to both first, and requires identical samples and published gains throughout.
void expectSameAsReferenceOnPath (double fs, int channels, std::vector<Move> initial,
                                  std::function<std::vector<Move> (int block, std::mt19937&)> movesFor, int blocks,
                                  std::function<int (std::mt19937&)> blockSizeFor, float quietGain, int badBlock)
{
    TorvexZunProcessor p;
    for (const auto& m : initial)
        testsig::setParam (p, m.id, m.value);
    p.prepareToPlay (fs, 4096);

    reference::Renderer ref (fs);
    // The initial moves went to the processor before prepareToPlay, and the reference is prepared
    // from the values read back afterwards, so both start settled on the same settings.
    ref.prepare (settingsOf (p));

    // Fixed seed: each call on each kernel path builds a fresh generator, so every path sees the
    // same moves and block sizes.
    std::mt19937 rng (7);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        for (const auto& m : movesFor (b, rng))
            testsig::setParam (p, m.id, m.value);
        // Read after the moves, so the reference gets exactly the values the processor uses for
        // this block.
        const auto settings = settingsOf (p);

        const int n = blockSizeFor (rng);
        // The seed depends only on the block index, so a given block's noise is the same on every
        // path and in every test.
        auto audio = testsig::noise (channels, n, (unsigned) b + 100, 0.4f);
        // Blocks 41 to 49 of every 50 are scaled by quietGain. With 4.0 instead of the default
        // 0.01 this becomes a loud stretch.
        if (b % 50 > 40) // quiet stretches let the dynamics release
            audio.applyGain (quietGain);
        // The default badBlock of -1 never matches a block index. The tests that pass a real block
        // are stereo, which the writes to channel 1 need.
        if (b == badBlock)
        {
            // A NaN on the left beside an infinity on the right, a burst of NaNs across a
            // sub-block border, and an infinity on the right alone.
            const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
            audio.setSample (0, n / 2, nan);
            audio.setSample (1, n / 2, inf);
            // With n = 512 the burst covers samples 108 to 147 on every channel, and the single
            // values land at 256 and 384.
            for (int i = n / 4 - 20; i < n / 4 + 20; ++i)
                for (int c = 0; c < channels; ++c)
                    audio.setSample (c, i, nan);
            audio.setSample (1, 3 * n / 4, inf);
        }
        // The copy is taken before processing because both sides render in place.
        auto expected = audio;

        p.processBlock (audio, midi);
        ref.block (expected, settings);

        // The first differing block stops the run, and its number and size go into the message.
        ASSERT_TRUE (testsig::identical (audio, expected)) << "block " << b << " of " << n << " samples";
        // All eight bands' published gains must match exactly, not within a tolerance.
        for (int band = 0; band < 8; ++band)
            ASSERT_EQ (p.published().bandGainDb[(size_t) band].load(), ref.published[(size_t) band])
                << "block " << b << " band " << band;
    }
}

// The same on every kernel path this CPU can run.
void expectSameAsReference (double fs, int channels, std::vector<Move> initial,
                            std::function<std::vector<Move> (int block, std::mt19937&)> movesFor, int blocks,
                            std::function<int (std::mt19937&)> blockSizeFor, float quietGain = 0.01f, int badBlock = -1)
{
    for (auto path : bandkernels::allPaths)
    {
        // Paths the CPU cannot run are skipped, so on a machine with only one path the loop runs
        // once.
        if (!bandkernels::isAvailable (path))
            continue;
        SCOPED_TRACE (bandkernels::pathName (path));
        ASSERT_TRUE (bandkernels::selectPath (path));
        expectSameAsReferenceOnPath (fs, channels, initial, movesFor, blocks, blockSizeFor, quietGain, badBlock);
        // An ASSERT failure inside the helper returns only from the helper, so the detected path
        // is still restored here before the loop checks for the failure and stops.
        bandkernels::selectPath (bandkernels::detectedPath());
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// Block size for tests that need no variation. It and the random sizes up to 700 stay below the
// 4096 given to prepareToPlay.
int fixed512 (std::mt19937&)
{
    return 512;
}
} // namespace

TEST (RenderReference, StaticMixOfEveryShapeAndMode)
{
    // Every band is on, covering several types, each stereo mode, dynamic amounts of both signs,
    // grit, mix and output gain. Nothing moves afterwards.
    const std::vector<Move> setup = {
        { "b0_on", 1 },   { "b0_freq", 38 },    { "b0_q", 1.1f },   { "b1_on", 1 },    { "b1_gain", 4 },
        { "b1_dyn", -5 }, { "b2_on", 1 },       { "b2_gain", -6 },  { "b2_q", 3 },     { "b2_dyn", 6 },
        { "b3_on", 1 },   { "b3_type", 3 },     { "b3_freq", 700 }, { "b4_on", 1 },    { "b4_type", 4 },
        { "b4_gain", 9 }, { "b4_dyn", -4 },     { "b4_freq", 900 }, { "b5_on", 1 },    { "b5_ms", 1 },
        { "b5_gain", 5 }, { "b6_on", 1 },       { "b6_ms", 2 },     { "b6_gain", -4 }, { "b6_dyn", 3 },
        { "b7_on", 1 },   { "b7_freq", 12000 }, { "grit", 35 },     { "mix", 85 },     { "out", -1.5f },
    };
    // Stereo at three rates, then the same settings in mono at 48 kHz.
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (fs);
        expectSameAsReference (
            fs, 2, setup, [] (int, std::mt19937&) { return std::vector<Move>{}; }, 300, fixed512);
    }
    expectSameAsReference (
        48000, 1, setup, [] (int, std::mt19937&) { return std::vector<Move>{}; }, 200, fixed512);
}

TEST (RenderReference, AutomationSwitchingAndOddBlockSizes)
{
    auto moves = [] (int block, std::mt19937& rng)
    {
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        std::vector<Move> m;
        static const char* ids[] = { "b1_freq", "b2_gain", "b3_q", "b4_dyn", "b5_freq", "b2_dyn" };
        static const float lo[] = { 20, -24, 0.05f, -24, 20, -24 }, hi[] = { 20000, 24, 40, 24, 20000, 24 };
        // Each of the six parameters moves with probability 0.3 per block to a uniform value in
        // [lo, hi].
        for (int i = 0; i < 6; ++i)
            if (unit (rng) < 0.3f)
                m.push_back ({ ids[i], lo[i] + (hi[i] - lo[i]) * unit (rng) });
        // b3_on turns off at block 0, on at 37 and off at 74. b2_type cycles through 0 to 6 every
        // 53 blocks, and b5_ms through 0 to 2 every 29.
        if (block % 37 == 0)
            m.push_back ({ "b3_on", (float) ((block / 37) % 2) });
        if (block % 53 == 0)
            m.push_back ({ "b2_type", (float) ((block / 53) % 7) });
        if (block % 29 == 0)
            m.push_back ({ "b5_ms", (float) ((block / 29) % 3) });
        if (block % 41 == 0)
            m.push_back ({ "grit", 50.0f * unit (rng) });
        if (block % 43 == 0)
            m.push_back ({ "mix", 100.0f * unit (rng) });
        // The processor is powered off for blocks 150 to 159.
        if (block == 150)
            m.push_back ({ "power", 0 });
        if (block == 160)
            m.push_back ({ "power", 1 });
        return m;
    };
    const std::vector<Move> setup = { { "b1_on", 1 }, { "b2_on", 1 },   { "b2_dyn", -8 },
                                      { "b4_on", 1 }, { "b4_type", 4 }, { "b5_on", 1 } };
    // Any block size from 1 to 700, including single samples.
    auto sizes = [] (std::mt19937& rng) { return std::uniform_int_distribution<int> (1, 700) (rng); };
    expectSameAsReference (48000, 2, setup, moves, 400, sizes);
    expectSameAsReference (44100, 1, setup, moves, 200, sizes);
}

// Stereo bands in stereo mode only, so that chunks go through the wave path: settled static
// bells, dynamic bands of one and three stages side by side, moves that keep the smoothing busy,
// a band switched off and on, odd block sizes and a loud stretch that drives the dynamics.
TEST (RenderReference, WavePathMixesAndMoves)
{
    const std::vector<Move> setup = {
        { "b0_on", 1 },   { "b0_type", 2 }, { "b0_freq", 70 },   { "b0_gain", 5 }, { "b0_dyn", -7 },
        { "b1_on", 1 },   { "b1_type", 2 }, { "b1_gain", -4 },   { "b2_on", 1 },   { "b2_type", 4 },
        { "b2_gain", 6 }, { "b2_dyn", 5 },  { "b3_on", 1 },      { "b3_type", 1 }, { "b3_gain", 3 },
        { "b4_on", 1 },   { "b4_type", 2 }, { "b4_freq", 2500 }, { "b4_q", 4 },    { "b4_dyn", -9 },
        { "b5_on", 1 },   { "b5_type", 3 }, { "b6_on", 1 },      { "b6_type", 4 }, { "b6_gain", -5 },
        { "b7_on", 1 },   { "b7_type", 5 }, { "b7_dyn", 4 },
    };
    auto moves = [] (int block, std::mt19937& rng)
    {
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        std::vector<Move> m;
        // The moves are sparse, so the smoothing finishes between most changes. b3 is off from
        // blocks 45 to 69 of every 90.
        if (block % 40 == 10)
            m.push_back ({ "b1_gain", -12.0f + 24.0f * unit (rng) });
        if (block % 60 == 30)
            m.push_back ({ "b4_freq", 200.0f + 5000.0f * unit (rng) });
        if (block % 90 == 45)
            m.push_back ({ "b3_on", 0 });
        if (block % 90 == 70)
            m.push_back ({ "b3_on", 1 });
        // b0's dynamic amount jumps between 0 and -10 at blocks 80, 180 and so on.
        if (block % 100 == 80)
            m.push_back ({ "b0_dyn", unit (rng) < 0.5f ? 0.0f : -10.0f });
        return m;
    };
    auto sizes = [] (std::mt19937& rng)
    {
        const int pick = std::uniform_int_distribution<int> (0, 3) (rng);
        // A quarter of the blocks get a random size of 1 to 700, a quarter get 256 and half get
        // 512.
        return pick == 0 ? std::uniform_int_distribution<int> (1, 700) (rng) : (pick == 1 ? 256 : 512);
    };
    // quietGain 4 makes the stretches loud, which drives the dynamic bands.
    expectSameAsReference (48000, 2, setup, moves, 300, sizes, 4.0f);
    expectSameAsReference (
        44100, 2, setup, [] (int, std::mt19937&) { return std::vector<Move>{}; }, 200, fixed512);

    // Static bells only: once settled, whole chunks run as one wave.
    const std::vector<Move> bells = { { "b0_on", 1 },   { "b0_type", 2 },  { "b0_gain", 6 }, { "b1_on", 1 },
                                      { "b1_type", 2 }, { "b1_gain", -6 }, { "b2_on", 1 },   { "b2_type", 2 },
                                      { "b2_gain", 6 }, { "b3_on", 1 },    { "b3_type", 2 }, { "b3_gain", -6 },
                                      { "b4_on", 1 },   { "b4_type", 2 },  { "b4_gain", 6 }, { "b5_on", 1 },
                                      { "b5_type", 2 }, { "b5_gain", -6 }, { "b6_on", 1 },   { "b6_type", 4 },
                                      { "b6_gain", 6 } };
    expectSameAsReference (
        96000, 2, bells, [] (int, std::mt19937&) { return std::vector<Move>{}; }, 300, sizes);

    // One-stage static bands only (seven, then eight): once settled, the cascade kernel.
    std::vector<Move> sevenBells (bells.begin(), bells.begin() + 18);
    for (const char* id : { "b6_on", "b7_on" })
        sevenBells.push_back ({ id, 1 });
    sevenBells.push_back ({ "b6_type", 2 });
    sevenBells.push_back ({ "b6_gain", 6 });
    expectSameAsReference (
        48000, 2, sevenBells, [] (int, std::mt19937&) { return std::vector<Move>{}; }, 200, sizes);
    // Bells on b0 to b4 only.
    std::vector<Move> fiveBells (bells.begin(), bells.begin() + 15);
    expectSameAsReference (
        48000, 2, fiveBells, [] (int, std::mt19937&) { return std::vector<Move>{}; }, 200, fixed512);

    // A non-finite sample reaching settled bands (cascade, then wave kernel): the chunk goes back
    // to the sub-block path from the state it started in.
    auto still = [] (int, std::mt19937&) { return std::vector<Move>{}; };
    // Block 40 brings the non-finite samples after 40 static blocks, when the bands are settled.
    expectSameAsReference (48000, 2, sevenBells, still, 60, fixed512, 0.01f, 40);
    expectSameAsReference (96000, 2, bells, still, 60, fixed512, 0.01f, 40);

    // One-stage bands, most of them dynamic: each step of the chunk in the parallel kernel.
    const std::vector<Move> oneStage = { { "b0_on", 1 },    { "b0_type", 1 },  { "b0_gain", 4 },  { "b0_dyn", -6 },
                                         { "b1_on", 1 },    { "b1_type", 2 },  { "b1_gain", -3 }, { "b1_dyn", 8 },
                                         { "b2_on", 1 },    { "b2_type", 2 },  { "b2_gain", 5 },  { "b3_on", 1 },
                                         { "b3_type", 2 },  { "b3_dyn", -10 }, { "b4_on", 1 },    { "b4_type", 0 },
                                         { "b4_freq", 40 }, { "b5_on", 1 },    { "b5_type", 5 },  { "b5_dyn", 6 },
                                         { "b6_on", 1 },    { "b6_type", 2 },  { "b6_dyn", -5 },  { "b7_on", 1 },
                                         { "b7_type", 6 } };
    // The wave test's moves are reused here, so b1_gain, b4_freq, b3_on and b0_dyn change during
    // the run.
    expectSameAsReference (48000, 2, oneStage, moves, 300, sizes, 4.0f);
    auto fewer = [] (int block, std::mt19937&)
    {
        std::vector<Move> m;
        // b0 turns off at block 20 and on at 70. b5 turns off at 35 and on at 105.
        if (block % 50 == 20)
            m.push_back ({ "b0_on", (float) ((block / 50) % 2) });
        if (block % 70 == 35)
            m.push_back ({ "b5_on", (float) ((block / 70) % 2) });
        return m;
    };
    expectSameAsReference (44100, 2, oneStage, fewer, 300, fixed512, 4.0f);
}
