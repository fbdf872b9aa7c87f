/*
 * Tests the processor apart from its filters: name and program stubs, the accepted bus layouts,
 * the analyzer feed and meters it publishes for display, pass-through at defaults, and blocks
 * longer than the prepared size. The feed consists of a pre ring and a post ring holding the mean
 * of the channels, a write position, and output RMS and peak meters. It advances only while at
 * least one TorvexZunProcessor::Display object exists for the processor, and the first Display to
 * open clears it. Most tests therefore hold a Display for their whole length, and they compare
 * results with the plain loops written here.
 */
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using testsig::identical;

namespace
{
bool sameBits (float a, float b)
{
    // Compares bit patterns, so NaN matches NaN and -0.0 is told apart from +0.0, which == cannot
    // do.
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

juce::AudioProcessor::BusesLayout layoutOf (juce::AudioChannelSet in, juce::AudioChannelSet out)
{
    // One input bus and one output bus, the shape isBusesLayoutSupported is asked about.
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}
} // namespace

TEST (ProcessorShell, IdentityAndPrograms)
{
    TorvexZunProcessor p;
    EXPECT_EQ (p.getName(), "Torvex Zun");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    // There is only one program, so switching to program 3 and renaming are expected to have no
    // effect.
    p.setCurrentProgram (3);
    p.changeProgramName (0, "x");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");

    // Before prepareToPlay the processor reports 44100 Hz and all its meters read zero.
    EXPECT_EQ (p.currentSampleRate(), 44100.0);
    EXPECT_EQ (p.published().outRms.load(), 0.0f);
    EXPECT_EQ (p.published().outPeakL.load(), 0.0f);
    EXPECT_EQ (p.published().outPeakR.load(), 0.0f);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
}

TEST (ProcessorShell, BusLayouts)
{
    TorvexZunProcessor p;
    using S = juce::AudioChannelSet;
    struct Row
    {
        S in, out;
        bool ok;
    };
    // Only matching mono/mono or stereo/stereo layouts are accepted; mixed, disabled and surround
    // layouts are rejected.
    const Row rows[] = {
        { S::mono(), S::mono(), true },          { S::stereo(), S::stereo(), true },
        { S::mono(), S::stereo(), false },       { S::stereo(), S::mono(), false },
        { S::disabled(), S::disabled(), false }, { S::create5point1(), S::create5point1(), false },
        { S::stereo(), S::disabled(), false },
    };
    for (const auto& row : rows)
        EXPECT_EQ (p.isBusesLayoutSupported (layoutOf (row.in, row.out)), row.ok)
            << row.in.getDescription() << " / " << row.out.getDescription();
}

TEST (AnalyzerFeed, RingsReceiveMonoValuesAndPublishOnce)
{
    TorvexZunProcessor p;
    // The Display held here is what turns the feed on for this test.
    const TorvexZunProcessor::Display display (p);
    p.prepareToPlay (48000, 512);
    juce::MidiBuffer midi;

    auto block = testsig::noise (2, 10, 7);
    const auto input = block;
    p.processBlock (block, midi);
    // The write position counts samples written, 10 after a 10-sample block, and both rings
    // advance together.
    EXPECT_EQ (p.published().preRing.writePos.load(), 10);
    EXPECT_EQ (p.published().postRing.writePos.load(), 10);
    for (int i = 0; i < 10; ++i)
    {
        // Each ring slot holds (L + R) * 0.5; at defaults the post ring matches the pre ring
        // because the audio passes unchanged.
        const float mono = (input.getSample (0, i) + input.getSample (1, i)) * 0.5f;
        EXPECT_EQ (p.published().preRing.data[(size_t) i], mono);
        EXPECT_EQ (p.published().postRing.data[(size_t) i], mono); // defaults pass audio through
    }

    // 10 + 8187 = 8197 samples in total; the expected position of 5 means the ring wraps after
    // 8192, and the newest sample sits at slot 4.
    auto longer = testsig::noise (2, 8192 + 5 - 10, 8);
    testsig::render (p, longer, 512);
    EXPECT_EQ (p.published().preRing.writePos.load(), 5);
    const int last = longer.getNumSamples() - 1;
    EXPECT_EQ (p.published().preRing.data[4], (longer.getSample (0, last) + longer.getSample (1, last)) * 0.5f);
}

TEST (AnalyzerFeed, MonoAndIdenticalChannels)
{
    TorvexZunProcessor p;
    const TorvexZunProcessor::Display display (p);
    p.prepareToPlay (44100, 64);
    juce::MidiBuffer midi;

    // A mono block is written to the ring as it is, with no averaging, and the right peak stays at
    // zero.
    auto mono = testsig::noise (1, 16, 3);
    const auto monoIn = mono;
    p.processBlock (mono, midi);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (p.published().preRing.data[(size_t) i], monoIn.getSample (0, i));
    EXPECT_EQ (p.published().outPeakR.load(), 0.0f);

    // Identical channels average to the channel itself; these land at slots 16 onward, straight
    // after the mono block.
    auto same = testsig::sine (2, 16, 1000, 44100, 0.8f);
    p.processBlock (same, midi);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (p.published().preRing.data[(size_t) (16 + i)], same.getSample (0, i));
}

TEST (AnalyzerFeed, MetersFromKnownSamples)
{
    TorvexZunProcessor p;
    const TorvexZunProcessor::Display display (p);
    p.prepareToPlay (48000, 64);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> b (2, 4);
    const float left[] = { 0.5f, -0.5f, 0.5f, -0.5f };
    const float right[] = { 0.1f, -0.9f, 0.2f, 0.0f };
    b.copyFrom (0, 0, left, 4);
    b.copyFrom (1, 0, right, 4);
    p.processBlock (b, midi);
    // RMS follows the left channel: four squares of 0.25 average to 0.25, whose root is 0.5. The
    // peaks are the largest magnitudes, 0.5 on the left and 0.9 on the right.
    EXPECT_FLOAT_EQ (p.published().outRms.load(), 0.5f);
    EXPECT_FLOAT_EQ (p.published().outPeakL.load(), 0.5f);
    EXPECT_FLOAT_EQ (p.published().outPeakR.load(), 0.9f);

    juce::AudioBuffer<float> cleared (2, 4);
    cleared.clear();
    // Meters describe only the latest block, so a silent block brings all three back to zero.
    p.processBlock (cleared, midi);
    EXPECT_EQ (p.published().outRms.load(), 0.0f);
    EXPECT_EQ (p.published().outPeakL.load(), 0.0f);
    EXPECT_EQ (p.published().outPeakR.load(), 0.0f);

    // An empty block touches nothing.
    juce::AudioBuffer<float> empty (2, 0);
    // A zero-length block must leave the write position where it was.
    const int pos = p.published().preRing.writePos.load();
    p.processBlock (empty, midi);
    EXPECT_EQ (p.published().preRing.writePos.load(), pos);
}

// The rings and meters equal the plain per-sample loops (sum of squares in order, in double) for
// blocks of every length, across the ring's wrap, with large, NaN, infinite and negative-zero samples.
TEST (AnalyzerFeed, RingsAndMetersMatchPlainLoops)
{
    TorvexZunProcessor p;
    const TorvexZunProcessor::Display display (p);
    // Band 3 at +6 dB makes the post ring differ from the pre ring.
    testsig::setParam (p, "b3_on", 1);
    testsig::setParam (p, "b3_gain", 6);
    p.prepareToPlay (48000, 512);
    juce::MidiBuffer midi;

    int pos = 0, seed = 20;
    // Lengths from 1 sample up to 8191, several beyond the prepared 512; together they pass the
    // ring's end more than once.
    for (int n : { 1, 2, 3, 4, 5, 7, 31, 509, 512, 600, 1000, 4099, 8191, 511, 6, 512 })
    {
        auto block = testsig::noise (2, n, (unsigned) ++seed, 0.9f);
        // Unusual values go only into the first 12 samples of a block, where a write that wraps
        // the ring may begin.
        const int m = std::min (n, 12);
        for (int i = 0; i < m; ++i) // the odd ones at the start of the block, where a run may wrap
        {
            const float odd[] = { 40.0f,
                                  -0.0f,
                                  std::numeric_limits<float>::quiet_NaN(),
                                  -3.0e38f,
                                  std::numeric_limits<float>::infinity(),
                                  1.0e-40f };
            // seed + i selects whether a sample is replaced, on which channel, and with which of
            // the six values.
            if ((seed + i) % 3 == 0)
                block.setSample ((seed + i) % 2, i, odd[(size_t) ((seed + i) % 6)]);
        }
        const auto input = block;
        p.processBlock (block, midi);

        double sumSquares = 0.0;
        float peakL = 0.0f, peakR = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const float inL = input.getSample (0, i), inR = input.getSample (1, i);
            const float l = block.getSample (0, i), r = block.getSample (1, i);
            // The RMS sum uses the left channel only, squared in double and in sample order.
            sumSquares += (double) l * (double) l;
            peakL = std::max (peakL, std::abs (l));
            peakR = std::max (peakR, std::abs (r));
            // The expected slot wraps with the ring mask, starting from the position the previous
            // block left.
            const auto at = (size_t) ((pos + i) & AnalyzerRing::mask);
            ASSERT_TRUE (sameBits ((inL + inR) * 0.5f, p.published().preRing.data[at].load())) << n << " " << i;
            ASSERT_TRUE (sameBits ((l + r) * 0.5f, p.published().postRing.data[at].load())) << n << " " << i;
        }
        pos = (pos + n) & AnalyzerRing::mask;
        EXPECT_EQ (p.published().preRing.writePos.load(), pos);
        EXPECT_EQ (p.published().postRing.writePos.load(), pos);
        // The sum is divided by n and rooted in double, then cast to float; bit equality requires
        // the processor to accumulate in the same order and precision.
        EXPECT_TRUE (sameBits ((float) std::sqrt (sumSquares / (double) n), p.published().outRms.load())) << n;
        EXPECT_TRUE (sameBits (peakL, p.published().outPeakL.load())) << n;
        EXPECT_TRUE (sameBits (peakR, p.published().outPeakR.load())) << n;
    }
}

// The rings and meters cost nothing while no window shows them, and a window that opens later
// starts from zeros rather than from what was playing when the last one closed. The audio is the
// same either way, on every render path (eight settled bells take the wave path).
TEST (AnalyzerFeed, FedOnlyWhileShown)
{
    // All bands on, alternating +6 and -6 dB, so that this set-up takes the wave path.
    auto setup = [] (TorvexZunProcessor& p)
    {
        for (int b = 0; b < TorvexZunProcessor::numBands; ++b)
        {
            testsig::setParam (p, params::bandId (b, params::BandParam::on), 1);
            testsig::setParam (p, params::bandId (b, params::BandParam::gain), b % 2 == 0 ? 6.0f : -6.0f);
        }
        p.prepareToPlay (48000, 512);
    };
    TorvexZunProcessor shown, hidden;
    setup (shown);
    setup (hidden);
    const auto input = testsig::noise (2, 48000, 11);

    // Both processors get the same input; only shown has a Display, and only while the inner scope
    // lasts.
    auto a = input, b = input;
    {
        const TorvexZunProcessor::Display display (shown);
        testsig::render (shown, a, 512);
        EXPECT_GT (shown.published().outPeakL.load(), 0.0f);
        EXPECT_GT (shown.published().meterPeakR.load(), 0.0f);
    }
    testsig::render (hidden, b, 512);
    // Output must be bit-identical whether or not the feed runs.
    EXPECT_TRUE (identical (a, b));
    // Without a Display the rings never move and the meters stay at zero.
    EXPECT_EQ (hidden.published().preRing.writePos.load(), 0);
    EXPECT_EQ (hidden.published().postRing.writePos.load(), 0);
    EXPECT_EQ (hidden.published().outRms.load(), 0.0f);
    EXPECT_EQ (hidden.published().meterPeakL.load(), 0.0f);

    // Closed: nothing moves. Opened again: zeros until the next block.
    const int pos = shown.published().preRing.writePos.load();
    auto more = testsig::noise (2, 1000, 12);
    testsig::render (shown, more, 500);
    EXPECT_EQ (shown.published().preRing.writePos.load(), pos);
    // Closing clears nothing: the last meter value stays until a window opens again.
    EXPECT_GT (shown.published().outRms.load(), 0.0f);
    // Opening the first Display zeroes the meters and every slot of both rings.
    const TorvexZunProcessor::Display again (shown);
    EXPECT_EQ (shown.published().outRms.load(), 0.0f);
    EXPECT_EQ (shown.published().outPeakL.load(), 0.0f);
    EXPECT_EQ (shown.published().meterPeakL.load(), 0.0f);
    for (int i = 0; i < AnalyzerRing::size; ++i)
    {
        ASSERT_EQ (shown.published().preRing.data[(size_t) i].load(), 0.0f);
        ASSERT_EQ (shown.published().postRing.data[(size_t) i].load(), 0.0f);
    }
    testsig::render (shown, more, 500);
    // Once shown again, 1000 samples advance the position by 1000, wrapped to the ring size.
    EXPECT_EQ (shown.published().preRing.writePos.load(), (pos + 1000) % AnalyzerRing::size);
    const TorvexZunProcessor::Display second (shown); // a second window clears nothing
    // The second Display leaves the value from the last render in place.
    EXPECT_GT (shown.published().outRms.load(), 0.0f);
}

TEST (ProcessorShell, DefaultsPassAudioThroughUnchanged)
{
    // At default settings both mono and stereo must come out bit-identical to the input.
    for (int channels : { 1, 2 })
    {
        TorvexZunProcessor p;
        p.prepareToPlay (44100, 512);
        auto audio = testsig::noise (channels, 44100, 11);
        const auto input = audio;
        testsig::render (p, audio, 512);
        EXPECT_TRUE (identical (audio, input)) << channels;
    }
}

TEST (ProcessorShell, BlocksLongerThanPreparedAreProcessedInPieces)
{
    auto setup = [] (TorvexZunProcessor& p)
    {
        testsig::setParam (p, "b2_on", 1);
        testsig::setParam (p, "b2_gain", 9);
        testsig::setParam (p, "b2_dyn", -6);
        testsig::setParam (p, "b5_on", 1);
        testsig::setParam (p, "grit", 40);
        testsig::setParam (p, "mix", 70);
    };

    TorvexZunProcessor reference, small;
    setup (reference);
    setup (small);
    // The reference is prepared for 4096 samples, so its 4000-sample block is processed in one
    // pass.
    reference.prepareToPlay (48000, 4096);
    small.prepareToPlay (48000, 100); // pieces of 96 keep the 32-sample grid

    auto a = testsig::noise (2, 4000, 5);
    auto b = a;
    juce::MidiBuffer midi;
    reference.processBlock (a, midi);
    small.processBlock (b, midi);
    // Splitting into prepared-size pieces must not change a single sample.
    EXPECT_TRUE (identical (a, b));

    // Never prepared: nothing to keep the dry signal in, so the block passes unchanged.
    TorvexZunProcessor unprepared;
    // The Display lets the final check show that the feed still runs, 300 samples, even though the
    // audio itself is left unprocessed.
    const TorvexZunProcessor::Display display (unprepared);
    setup (unprepared);
    auto c = testsig::noise (2, 300, 6);
    const auto cIn = c;
    unprepared.processBlock (c, midi);
    EXPECT_TRUE (identical (c, cIn));
    EXPECT_EQ (unprepared.published().preRing.writePos.load(), 300);
}
