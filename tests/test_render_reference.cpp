#include "ReferenceRenderer.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
// Every parameter's value as the processor holds it (after the steps and ranges applied).
reference::Settings settingsOf (TorvexZunProcessor& p)
{
    reference::Settings s;
    for (auto* param : p.getParameters())
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (param))
            s[r->getParameterID().toStdString()] = p.apvts.getRawParameterValue (r->getParameterID())->load();
    return s;
}

struct Move
{
    const char* id;
    float value;
};

// Renders the same audio through the processor and the reference, applying each block's moves
// to both first, and requires identical samples and published gains throughout.
void expectSameAsReference (double fs, int channels, std::vector<Move> initial,
                            std::function<std::vector<Move> (int block, std::mt19937&)> movesFor, int blocks,
                            std::function<int (std::mt19937&)> blockSizeFor)
{
    TorvexZunProcessor p;
    for (const auto& m : initial)
        testsig::setParam (p, m.id, m.value);
    p.prepareToPlay (fs, 4096);

    reference::Renderer ref (fs);
    ref.prepare (settingsOf (p));

    std::mt19937 rng (7);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        for (const auto& m : movesFor (b, rng))
            testsig::setParam (p, m.id, m.value);
        const auto settings = settingsOf (p);

        const int n = blockSizeFor (rng);
        auto audio = testsig::noise (channels, n, (unsigned) b + 100, 0.4f);
        if (b % 50 > 40) // quiet stretches let the dynamics release
            audio.applyGain (0.01f);
        auto expected = audio;

        p.processBlock (audio, midi);
        ref.block (expected, settings);

        ASSERT_TRUE (testsig::identical (audio, expected)) << "block " << b << " of " << n << " samples";
        for (int band = 0; band < 8; ++band)
            ASSERT_EQ (p.bandGainDb[(size_t) band].load(), ref.published[(size_t) band]) << "block " << b << " band " << band;
    }
}

int fixed512 (std::mt19937&)
{
    return 512;
}
} // namespace

TEST (RenderReference, StaticMixOfEveryShapeAndMode)
{
    const std::vector<Move> setup = {
        { "b0_on", 1 },   { "b0_freq", 38 },   { "b0_q", 1.1f },   { "b1_on", 1 },    { "b1_gain", 4 },    { "b1_dyn", -5 },
        { "b2_on", 1 },   { "b2_gain", -6 },   { "b2_q", 3 },      { "b2_dyn", 6 },   { "b3_on", 1 },      { "b3_type", 3 },
        { "b3_freq", 700 }, { "b4_on", 1 },    { "b4_type", 4 },   { "b4_gain", 9 },  { "b4_dyn", -4 },    { "b4_freq", 900 },
        { "b5_on", 1 },   { "b5_ms", 1 },      { "b5_gain", 5 },   { "b6_on", 1 },    { "b6_ms", 2 },      { "b6_gain", -4 },
        { "b6_dyn", 3 },  { "b7_on", 1 },      { "b7_freq", 12000 }, { "grit", 35 },  { "mix", 85 },       { "out", -1.5f },
    };
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (fs);
        expectSameAsReference (fs, 2, setup, [] (int, std::mt19937&) { return std::vector<Move> {}; }, 300, fixed512);
    }
    expectSameAsReference (48000, 1, setup, [] (int, std::mt19937&) { return std::vector<Move> {}; }, 200, fixed512);
}

TEST (RenderReference, AutomationSwitchingAndOddBlockSizes)
{
    auto moves = [] (int block, std::mt19937& rng)
    {
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        std::vector<Move> m;
        static const char* ids[] = { "b1_freq", "b2_gain", "b3_q", "b4_dyn", "b5_freq", "b2_dyn" };
        static const float lo[] = { 20, -24, 0.05f, -24, 20, -24 }, hi[] = { 20000, 24, 40, 24, 20000, 24 };
        for (int i = 0; i < 6; ++i)
            if (unit (rng) < 0.3f)
                m.push_back ({ ids[i], lo[i] + (hi[i] - lo[i]) * unit (rng) });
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
        if (block == 150)
            m.push_back ({ "power", 0 });
        if (block == 160)
            m.push_back ({ "power", 1 });
        return m;
    };
    const std::vector<Move> setup = { { "b1_on", 1 }, { "b2_on", 1 }, { "b2_dyn", -8 }, { "b4_on", 1 }, { "b4_type", 4 }, { "b5_on", 1 } };
    auto sizes = [] (std::mt19937& rng) { return std::uniform_int_distribution<int> (1, 700) (rng); };
    expectSameAsReference (48000, 2, setup, moves, 400, sizes);
    expectSameAsReference (44100, 1, setup, moves, 200, sizes);
}
