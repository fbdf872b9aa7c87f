// The band kernels alone, and the whole processor, on every kernel path this CPU can run: each
// path must give exactly the bits of the plain arithmetic and of the baseline path.
#include "TestSignals.h"
#include "dsp/BandKernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
// Every path in allPaths that this CPU supports, in allPaths order; each test below runs once per
// entry.
std::vector<bandkernels::Path> availablePaths()
{
    std::vector<bandkernels::Path> paths;
    for (auto p : bandkernels::allPaths)
        if (bandkernels::isAvailable (p))
            paths.push_back (p);
    return paths;
}

// memcmp equality: a NaN matches only identical NaN bits and -0 differs from +0, so paths must
// agree exactly, not within a tolerance.
bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

// Stable random sections (poles inside the unit circle), memories already moving.
std::vector<BiquadSection> randomSections (std::mt19937& rng, int count)
{
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    std::vector<BiquadSection> s ((size_t) count);
    for (auto& sec : s)
    {
        // Poles are r·e^(±iθ) with r in [0.5, 0.95] and θ in [0, 3], from a1 = -2r cos θ and a2 =
        // r²; small nonzero z1 and z2 make the state count from the first sample.
        const double r = 0.5 + 0.45 * std::abs (u (rng)), theta = 3.0 * std::abs (u (rng));
        sec.a1 = -2.0 * r * std::cos (theta);
        sec.a2 = r * r;
        sec.b0 = 1.0 + 0.5 * u (rng);
        sec.b1 = u (rng);
        sec.b2 = 0.5 * u (rng);
        sec.z1 = 0.01 * u (rng);
        sec.z2 = 0.01 * u (rng);
    }
    return s;
}

// Selects a path for its lifetime and restores the detected one on destruction, also when an
// ASSERT returns early; ok tells whether the selection took.
struct ScopedPath
{
    explicit ScopedPath (bandkernels::Path p) { ok = bandkernels::selectPath (p); }
    ~ScopedPath() { bandkernels::selectPath (bandkernels::detectedPath()); }
    bool ok = false;
};
} // namespace

TEST (BandKernels, BaselineAlwaysAvailableAndDetectedPathRuns)
{
    EXPECT_TRUE (bandkernels::isAvailable (bandkernels::Path::baseline));
    EXPECT_TRUE (bandkernels::isAvailable (bandkernels::detectedPath()));
    // Holds only while every earlier test has restored the selection, which ScopedPath does.
    EXPECT_EQ (bandkernels::selectedPath(), bandkernels::detectedPath());
    for (auto p : availablePaths())
        EXPECT_NE (bandkernels::kernelsFor (p).name, nullptr);
}

// A cascade of bands, each two frames behind the one before, plus detectors listening to some of
// them, against the plain sections run band after band.
TEST (BandKernels, WaveMatchesPlainSectionsOnEveryPath)
{
    std::mt19937 rng (11);
    for (int trial = 0; trial < 40; ++trial)
    {
        // Band counts cycle 1 to 8; frames are 1 to 300 and each band runs 1 to 3 stages.
        const int numBands = 1 + trial % 8;
        const int frames = 1 + (int) (rng() % 300);
        std::vector<int> stages;
        for (int b = 0; b < numBands; ++b)
            stages.push_back (1 + (int) (rng() % 3));
        // Seven sections per band: the stages use the first one to three, and the seventh feeds
        // the band's detector.
        const auto sections0 = randomSections (rng, 7 * numBands);
        std::vector<float> input ((size_t) (2 * frames));
        std::uniform_real_distribution<float> u (-1.0f, 1.0f);
        for (auto& x : input)
            x = u (rng);
        // Even trials chain all bands through one buffer; odd trials give each band its own copy
        // of the input.
        const bool chained = trial % 2 == 0;
        std::vector<float> levels;
        // Every third band (b = 2, 5) blends at 0.75, the rest at full level.
        for (int b = 0; b < numBands; ++b)
            levels.push_back (b % 3 == 2 ? 0.75f : 1.0f);

        // Plain: band after band (chained), or each band on its own copy (independent).
        std::vector<float> expected = input;
        std::vector<std::vector<float>> expectedOwn ((size_t) numBands, input);
        auto plainSections = sections0;
        std::vector<float> expectedPeaks ((size_t) numBands, 0.0f);
        for (int b = 0; b < numBands; ++b)
        {
            auto& buf = chained ? expected : expectedOwn[(size_t) b];
            BiquadSection* sec = &plainSections[(size_t) (7 * b)];
            for (int i = 0; i < frames; ++i)
            {
                for (int ch = 0; ch < 2; ++ch)
                {
                    const float x = buf[(size_t) (2 * i + ch)];
                    // x + (filtered - x) × level: level 1 gives the filtered sample, 0.75 three
                    // quarters of the change.
                    buf[(size_t) (2 * i + ch)] =
                        x + (bandkernels::runStages (sec, stages[(size_t) b], ch, x) - x) * levels[(size_t) b];
                }
                // The detector hears (L + R) / 2 of the band's output through section 6 and keeps
                // the largest magnitude.
                const float mono = (buf[(size_t) (2 * i)] + buf[(size_t) (2 * i + 1)]) * 0.5f;
                expectedPeaks[(size_t) b] =
                    std::max (expectedPeaks[(size_t) b], std::abs ((float) bandkernels::tdf2 (sec[6], (double) mono)));
            }
        }

        for (auto path : availablePaths())
        {
            SCOPED_TRACE (bandkernels::pathName (path));
            auto sections = sections0;
            std::vector<float> out = input;
            std::vector<std::vector<float>> own ((size_t) numBands, input);
            std::vector<float> peaks ((size_t) numBands, -1.0f);
            std::vector<bandkernels::WaveTask> tasks;
            std::vector<bandkernels::WaveDetector> detectors;
            for (int b = 0; b < numBands; ++b)
            {
                float* lr = chained ? out.data() : own[(size_t) b].data();
                // Chained bands start two frames apart, so band b treats frame i at iteration i +
                // 2b, after band b - 1 has finished it. Independent bands get a random start of 0
                // to 4, which their expected results do not depend on; those draws use the shared
                // rng, so later trials' inputs depend on how many paths run.
                const int offset = chained ? 2 * b : (int) (rng() % 5);
                tasks.push_back (
                    { lr, offset, frames, &sections[(size_t) (7 * b)], stages[(size_t) b], levels[(size_t) b] });
                detectors.push_back ({ lr, offset, frames, &sections[(size_t) (7 * b + 6)], &peaks[(size_t) b] });
            }
            // Enough iterations for the latest-starting band to finish, e.g. 2 × 7 + 300 = 314 for
            // eight chained bands of 300 frames.
            int iterations = 0;
            for (const auto& t : tasks)
                iterations = std::max (iterations, t.offset + t.length);
            bandkernels::kernelsFor (path).wave (tasks.data(), numBands, detectors.data(), numBands, iterations);

            if (chained)
                ASSERT_TRUE (sameBits (out, expected)) << "trial " << trial;
            else
                for (int b = 0; b < numBands; ++b)
                    ASSERT_TRUE (sameBits (own[(size_t) b], expectedOwn[(size_t) b]))
                        << "trial " << trial << " band " << b;
            ASSERT_TRUE (sameBits (peaks, expectedPeaks)) << "trial " << trial;
            // Filter memories must end bit-identical too, for every section, including ones no
            // stage runs.
            for (size_t k = 0; k < sections.size(); ++k)
            {
                ASSERT_EQ (std::memcmp (&sections[k].z1, &plainSections[k].z1, sizeof (double)), 0)
                    << "trial " << trial;
                ASSERT_EQ (std::memcmp (&sections[k].z2, &plainSections[k].z2, sizeof (double)), 0)
                    << "trial " << trial;
            }
        }
    }
}

// One-stage bands at full level in series, against the plain sections band after band.
TEST (BandKernels, CascadeMatchesPlainSectionsOnEveryPath)
{
    std::mt19937 rng (12);
    for (int trial = 0; trial < 48; ++trial)
    {
        const int numBands = 1 + trial % 8;
        // The first eight trials use 1 to 8 frames; the rest up to 600.
        const int frames = trial < 8 ? 1 + trial : 1 + (int) (rng() % 600);
        // Two sections per band, of which only the first reaches the kernel; the second must come
        // out untouched, which the memory check covers.
        const auto sections0 = randomSections (rng, 2 * numBands);
        std::vector<float> input ((size_t) (2 * frames));
        std::uniform_real_distribution<float> u (-1.0f, 1.0f);
        for (auto& x : input)
            x = u (rng);

        std::vector<float> expected = input;
        auto plainSections = sections0;
        for (int b = 0; b < numBands; ++b)
            for (int i = 0; i < frames; ++i)
                for (int ch = 0; ch < 2; ++ch)
                {
                    const float x = expected[(size_t) (2 * i + ch)];
                    expected[(size_t) (2 * i + ch)] =
                        x + (bandkernels::runStages (&plainSections[(size_t) (2 * b)], 1, ch, x) - x) * 1.0f;
                }

        for (auto path : availablePaths())
        {
            SCOPED_TRACE (bandkernels::pathName (path));
            auto sections = sections0;
            std::vector<BiquadSection*> bands;
            for (int b = 0; b < numBands; ++b)
                bands.push_back (&sections[(size_t) (2 * b)]);
            std::vector<float> out = input;
            bandkernels::kernelsFor (path).cascade (bands.data(), numBands, out.data(), frames);
            ASSERT_TRUE (sameBits (out, expected)) << "trial " << trial;
            for (size_t k = 0; k < sections.size(); ++k)
            {
                ASSERT_EQ (std::memcmp (&sections[k].z1, &plainSections[k].z1, sizeof (double)), 0)
                    << "trial " << trial;
                ASSERT_EQ (std::memcmp (&sections[k].z2, &plainSections[k].z2, sizeof (double)), 0)
                    << "trial " << trial;
            }
        }
    }
}

// Independent one-stage bands, each carrying a detector, plus one detector of its own.
TEST (BandKernels, ParallelMatchesPlainSectionsOnEveryPath)
{
    std::mt19937 rng (13);
    for (int trial = 0; trial < 36; ++trial)
    {
        // Band counts run 0 to 8, so the kernel is also called with no bands.
        const int numBands = trial % 9;
        const int len = 1 + (int) (rng() % 64);
        // Three sections per band (stage at 3b, detector at 3b + 2, 3b + 1 unused) plus a last one
        // for the separate detector.
        const auto sections0 = randomSections (rng, 3 * numBands + 1);
        std::uniform_real_distribution<float> u (-1.0f, 1.0f);
        // One stereo buffer per band and one more for the separate detector, which is only
        // measured, never filtered.
        std::vector<std::vector<float>> input ((size_t) numBands + 1, std::vector<float> ((size_t) (2 * len)));
        for (auto& v : input)
            for (auto& x : v)
                x = u (rng);
        std::vector<bool> carries;
        for (int b = 0; b < numBands; ++b)
            carries.push_back (rng() % 3 != 0);
        // Odd trials pass no separate detector, so its peak must stay 0 and its section untouched.
        const bool withPre = trial % 2 == 0;

        auto plainSections = sections0;
        auto expected = input;
        std::vector<float> expectedPeaks ((size_t) numBands + 1, 0.0f);
        for (int b = 0; b < numBands; ++b)
            for (int i = 0; i < len; ++i)
            {
                auto& v = expected[(size_t) b];
                for (int ch = 0; ch < 2; ++ch)
                {
                    const float x = v[(size_t) (2 * i + ch)];
                    v[(size_t) (2 * i + ch)] =
                        x + (bandkernels::runStages (&plainSections[(size_t) (3 * b)], 1, ch, x) - x) * 1.0f;
                }
                if (carries[(size_t) b])
                {
                    const float mono = (v[(size_t) (2 * i)] + v[(size_t) (2 * i + 1)]) * 0.5f;
                    expectedPeaks[(size_t) b] = std::max (
                        expectedPeaks[(size_t) b],
                        std::abs ((float) bandkernels::tdf2 (plainSections[(size_t) (3 * b + 2)], (double) mono)));
                }
            }
        if (withPre)
            for (int i = 0; i < len; ++i)
            {
                const auto& v = input[(size_t) numBands];
                const float mono = (v[(size_t) (2 * i)] + v[(size_t) (2 * i + 1)]) * 0.5f;
                expectedPeaks[(size_t) numBands] =
                    std::max (expectedPeaks[(size_t) numBands],
                              std::abs ((float) bandkernels::tdf2 (plainSections.back(), (double) mono)));
            }

        for (auto path : availablePaths())
        {
            SCOPED_TRACE (bandkernels::pathName (path));
            auto sections = sections0;
            auto out = input;
            std::vector<float> peaks ((size_t) numBands + 1, 0.0f);
            std::vector<bandkernels::StepBand> bands;
            for (int b = 0; b < numBands; ++b)
                bands.push_back ({ out[(size_t) b].data(), &sections[(size_t) (3 * b)],
                                   carries[(size_t) b] ? &sections[(size_t) (3 * b + 2)] : nullptr,
                                   carries[(size_t) b] ? &peaks[(size_t) b] : nullptr });
            // Built every trial, but passed only when withPre is set.
            const bandkernels::StepDetector pre{ out[(size_t) numBands].data(), &sections.back(),
                                                 &peaks[(size_t) numBands] };
            bandkernels::kernelsFor (path).parallel (bands.data(), numBands, withPre ? &pre : nullptr, len);
            for (int b = 0; b < numBands; ++b)
                ASSERT_TRUE (sameBits (out[(size_t) b], expected[(size_t) b])) << "trial " << trial << " band " << b;
            ASSERT_TRUE (sameBits (peaks, expectedPeaks)) << "trial " << trial;
            for (size_t k = 0; k < sections.size(); ++k)
            {
                ASSERT_EQ (std::memcmp (&sections[k].z1, &plainSections[k].z1, sizeof (double)), 0)
                    << "trial " << trial << " k " << k;
                ASSERT_EQ (std::memcmp (&sections[k].z2, &plainSections[k].z2, sizeof (double)), 0)
                    << "trial " << trial << " k " << k;
            }
        }
    }
}

namespace
{
// What renderWith records: output channel after channel, then per block every band's gain, then
// three meter values per block.
struct Rendered
{
    std::vector<float> samples;
    std::vector<float> gains;
    std::vector<float> meters;
};

// Renders 3 s of noise through a processor set up by `setup`, with per-block moves, and keeps
// every sample, every band's published gain after each block and the meters.
Rendered renderWith (int channels, int blockSize, const std::function<void (TorvexZunProcessor&)>& setup,
                     const std::function<void (TorvexZunProcessor&, int)>& moves, bool withNaN)
{
    // setup runs before prepareToPlay, so parameters are in place when the processor is prepared
    // at 48000 Hz.
    TorvexZunProcessor p;
    setup (p);
    p.prepareToPlay (48000.0, 512);
    auto audio = testsig::noise (channels, 48000 * 3, 5, 0.5f);
    // A six-fold louder stretch of channel 0 from sample 20000 to 25999.
    for (int i = 20000; i < 26000; ++i)
        audio.setSample (0, i, audio.getSample (0, i) * 6.0f);
    // One NaN at frame 70001 on the last channel, which is channel 0 in mono.
    if (withNaN)
        audio.setSample (channels - 1, 70001, std::numeric_limits<float>::quiet_NaN());

    Rendered r;
    int block = 0;
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize, ++block)
    {
        // moves gets the block index before each block, so parameter changes land between blocks.
        if (moves)
            moves (p, block);
        const int n = std::min (blockSize, audio.getNumSamples() - start);
        // A view onto audio's own memory at this block's offset: processing is in place, so audio
        // ends holding the output.
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), channels, start, n);
        p.processBlock (view, midi);
        for (int b = 0; b < TorvexZunProcessor::numBands; ++b)
            r.gains.push_back (p.published().bandGainDb[(size_t) b].load());
        r.meters.push_back (p.published().outRms.load());
        r.meters.push_back (p.published().outPeakL.load());
        r.meters.push_back (p.published().outPeakR.load());
    }
    for (int c = 0; c < channels; ++c)
        r.samples.insert (r.samples.end(), audio.getReadPointer (c), audio.getReadPointer (c) + audio.getNumSamples());
    return r;
}

// Turns on all eight bands at the listed frequencies with the given type and dyn, gains
// alternating 3 and -4, Q 1.2.
void eightBands (TorvexZunProcessor& p, int type, float dyn)
{
    const float freqs[] = { 60, 150, 400, 900, 2000, 4500, 9000, 14000 };
    for (int b = 0; b < 8; ++b)
    {
        testsig::setParam (p, params::bandId (b, params::BandParam::on), 1);
        testsig::setParam (p, params::bandId (b, params::BandParam::type), (float) type);
        testsig::setParam (p, params::bandId (b, params::BandParam::freq), freqs[b]);
        testsig::setParam (p, params::bandId (b, params::BandParam::gain), b % 2 == 0 ? 3.0f : -4.0f);
        testsig::setParam (p, params::bandId (b, params::BandParam::q), 1.2f);
        testsig::setParam (p, params::bandId (b, params::BandParam::dyn), dyn);
    }
}
} // namespace

// The whole processor renders the same bits on every path: static and dynamic bells, vowels,
// every shape mixed, mid/side, mono, grit, automation, odd block sizes and a NaN in the input.
TEST (BandKernels, EveryPathRendersTheSameBits)
{
    struct Case
    {
        const char* name;
        int channels, blockSize;
        std::function<void (TorvexZunProcessor&)> setup;
        std::function<void (TorvexZunProcessor&, int)> moves;
        bool nan;
    };
    auto staticBells = [] (TorvexZunProcessor& p) { eightBands (p, 2, 0.0f); };
    auto dynamicBells = [] (TorvexZunProcessor& p) { eightBands (p, 2, -6.0f); };
    auto mixed = [] (TorvexZunProcessor& p)
    {
        for (int b = 0; b < 8; ++b)
        {
            testsig::setParam (p, params::bandId (b, params::BandParam::on), 1);
            // Types b % 7 cover 0 to 6, band 7 reusing 0; dyn cycles -8, 6, 0.
            testsig::setParam (p, params::bandId (b, params::BandParam::type), (float) (b % 7));
            testsig::setParam (p, params::bandId (b, params::BandParam::gain), b % 2 == 0 ? 5.0f : -3.0f);
            testsig::setParam (p, params::bandId (b, params::BandParam::dyn),
                               b % 3 == 0 ? -8.0f : (b % 3 == 1 ? 6.0f : 0.0f));
        }
    };
    // Every 7th block sets band block % 8's gain to (block % 13) - 6; every 11th turns band (block
    // / 11) % 8 off in blocks 0 to 87 and on in 88 to 175, alternating; every 17th sets band 3's
    // ms to 0, 1 or 2. Block 0 does all three.
    auto automate = [] (TorvexZunProcessor& p, int block)
    {
        if (block % 7 == 0)
            testsig::setParam (p, params::bandId (block % 8, params::BandParam::gain), (float) (block % 13) - 6.0f);
        if (block % 11 == 0)
            testsig::setParam (p, testsig::bandId ((block / 11) % 8, "on"), (float) ((block / 88) % 2 == 0 ? 0 : 1));
        if (block % 17 == 0)
            testsig::setParam (p, params::bandId (3, params::BandParam::ms), (float) ((block / 17) % 3));
    };
    const std::vector<Case> cases = {
        { "static bells", 2, 512, staticBells, nullptr, false },
        { "dynamic bells", 2, 512, dynamicBells, nullptr, false },
        { "vowels", 2, 480, [] (TorvexZunProcessor& p) { eightBands (p, 4, -3.0f); }, nullptr, false },
        { "every shape, automated", 2, 333, mixed, automate, false },
        { "every shape, NaN in the input", 2, 512, mixed, nullptr, true },
        { "static bells, NaN in the input", 2, 512, staticBells, nullptr, true },
        { "dynamic bells, mono", 1, 256, dynamicBells, nullptr, false },
        { "grit and mix", 2, 1024,
          [] (TorvexZunProcessor& p)
          {
              eightBands (p, 2, -6.0f);
              testsig::setParam (p, "grit", 40);
              testsig::setParam (p, "mix", 70);
          },
          nullptr, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Rendered on the baseline path in its own scope, so the detected path is restored before
        // the loop selects each available one.
        Rendered baseline;
        {
            ScopedPath path (bandkernels::Path::baseline);
            ASSERT_TRUE (path.ok);
            baseline = renderWith (c.channels, c.blockSize, c.setup, c.moves, c.nan);
        }
        // The loop includes baseline itself, whose second run must match its first.
        for (auto p : availablePaths())
        {
            SCOPED_TRACE (bandkernels::pathName (p));
            ScopedPath path (p);
            ASSERT_TRUE (path.ok);
            const auto r = renderWith (c.channels, c.blockSize, c.setup, c.moves, c.nan);
            // Samples, gains and meters are compared bit for bit.
            EXPECT_TRUE (sameBits (r.samples, baseline.samples));
            EXPECT_TRUE (sameBits (r.gains, baseline.gains));
            EXPECT_TRUE (sameBits (r.meters, baseline.meters));
        }
    }
}
