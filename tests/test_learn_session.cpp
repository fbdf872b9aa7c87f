/*
 * Tests drive a LearnSession through its start and stop handshake by calling serve as the audio
 * thread would, then check its state, generation count and what harvest returns. A run begins only
 * when a serve call sees the start request. A stop of a running session takes effect only when a
 * later serve acknowledges it or abandonStop is called, and requestStop's outcome says which case
 * applies. The processor tests repeat this through processBlock. The AssistAccumulator test pins
 * down frame counting: a first frame after 4096 samples, then one every 2048, with silent or NaN
 * frames advancing the stream but not counted.
 */
#include "TestSignals.h"
#include "assist/LearnSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

// Feeds the session blocks of a steady tone, as the audio thread would.
void serveSeconds (LearnSession& session, double seconds, int blockSize = 512)
{
    // One block of tone is built and sent again and again, so its phase restarts at every block;
    // the same pointer goes in as both channels.
    std::vector<float> tone ((size_t) blockSize);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.25f * (float) std::sin (0.05 * (double) i);
    // Whole blocks are sent until the duration is reached, rounding up: 2 s is 96000 samples,
    // which takes 188 blocks of 512.
    for (int done = 0; done < (int) (seconds * rate); done += blockSize)
        session.serve (tone.data(), tone.data(), blockSize, rate);
}
} // namespace

TEST (LearnSession, ARunLearnsBetweenStartAndTheAcknowledgedStop)
{
    LearnSession session;
    EXPECT_EQ (session.requestStop(), LearnSession::StopOutcome::notRunning);

    session.requestStart();
    // The request alone does not start the run; the state moves on only when serve is next called.
    EXPECT_EQ (session.state(), LearnSession::State::startRequested);
    serveSeconds (session, 2.0);
    EXPECT_TRUE (session.isRunning());
    EXPECT_EQ (session.generation(), 1);
    const auto frames = session.learned().frames.load();
    EXPECT_GT (frames, 0);

    EXPECT_EQ (session.requestStop(), LearnSession::StopOutcome::awaitAcknowledgement);
    EXPECT_TRUE (session.stopPending());
    serveSeconds (session, 1.0);
    EXPECT_EQ (session.state(), LearnSession::State::idle);
    EXPECT_EQ (session.learned().frames.load(), frames); // nothing learned after the stop

    AssistSnapshot snapshot;
    // About two seconds were learned, so harvest refuses when asked for 3.0 and succeeds when
    // asked for 1.0; the snapshot then carries the run's frames and rate.
    EXPECT_FALSE (session.harvest (snapshot, 3.0));
    ASSERT_TRUE (session.harvest (snapshot, 1.0));
    EXPECT_EQ (snapshot.frames, frames);
    EXPECT_EQ (snapshot.sampleRate, rate);
}

TEST (LearnSession, NothingIsHarvestedFromARunThatNeverStarted)
{
    LearnSession session;
    session.requestStart();
    serveSeconds (session, 2.0);
    session.requestStop();
    serveSeconds (session, 0.1);

    // A second start that the audio thread never sees: the first run's spectrum is not this run's.
    session.requestStart();
    // No serve call saw the second start, so the stop cancels it at once, generation stays 1, and
    // nothing from the first run can be harvested, even with a zero second argument.
    EXPECT_EQ (session.requestStop(), LearnSession::StopOutcome::cancelledBeforeStart);
    EXPECT_EQ (session.state(), LearnSession::State::idle);
    serveSeconds (session, 0.5);
    EXPECT_EQ (session.generation(), 1);
    AssistSnapshot snapshot;
    EXPECT_FALSE (session.harvest (snapshot, 0.0));
}

TEST (LearnSession, AStopTheAudioThreadNeverAcknowledgesCanBeAbandoned)
{
    LearnSession session;
    session.requestStart();
    serveSeconds (session, 1.5);
    ASSERT_EQ (session.requestStop(), LearnSession::StopOutcome::awaitAcknowledgement);

    session.abandonStop(); // the host stopped calling the audio thread
    // abandonStop idles the session without a serve call; later blocks add no frames, yet the 1.5
    // s already learned can still be harvested.
    EXPECT_EQ (session.state(), LearnSession::State::idle);
    const auto frames = session.learned().frames.load();
    serveSeconds (session, 1.0);
    EXPECT_EQ (session.learned().frames.load(), frames);
    AssistSnapshot snapshot;
    EXPECT_TRUE (session.harvest (snapshot, 1.0));
}

TEST (LearnSession, ANewRunStartsFromNothing)
{
    LearnSession session;
    session.requestStart();
    serveSeconds (session, 2.0);
    session.requestStop();
    serveSeconds (session, 0.1);

    session.requestStart();
    // 512 / rate seconds is exactly one block, too few samples for a frame, so the restarted run
    // shows zero frames.
    serveSeconds (session, 512 / rate);
    EXPECT_EQ (session.generation(), 2);
    EXPECT_EQ (session.learned().frames.load(), 0);
    EXPECT_LT (session.secondsLearned(), 0.1);
}

TEST (Learn, StateTransitionsServedByTheAudioThread)
{
    auto p = std::make_unique<TorvexZunProcessor>();
    p->prepareToPlay (48000, 4096);
    juce::MidiBuffer midi;
    auto block = testsig::noise (2, 512, 1);

    // Here processBlock plays the audio thread: one 512-sample block moves startRequested to
    // running and records the prepared rate.
    p->learnSession().requestStart();
    p->processBlock (block, midi);
    EXPECT_EQ (p->learnSession().state(), LearnSession::State::running);
    EXPECT_EQ (p->learnSession().generation(), 1);
    EXPECT_EQ (p->learnSession().learned().sampleRate, 48000.0);

    // With the first block, eight blocks of 512 make 4096 samples, which is exactly one frame.
    for (int i = 0; i < 7; ++i)
        p->processBlock (block, midi); // 4096 samples in all
    EXPECT_EQ (p->learnSession().learned().frames.load(), 1);

    p->learnSession().requestStop();
    p->processBlock (block, midi);
    EXPECT_EQ (p->learnSession().state(), LearnSession::State::idle);
    for (int i = 0; i < 8; ++i)
        p->processBlock (block, midi);
    EXPECT_EQ (p->learnSession().learned().frames.load(), 1); // nothing pushed once stopped

    // A new start resets and counts a new generation.
    p->learnSession().requestStart();
    p->processBlock (block, midi);
    EXPECT_EQ (p->learnSession().generation(), 2);
    EXPECT_EQ (p->learnSession().learned().frames.load(), 0);
}

TEST (Learn, AccumulatorFrameCounting)
{
    AssistAccumulator acc;
    acc.reset (44100);
    auto noise = testsig::noise (2, 20000, 2);
    const float* l = noise.getReadPointer (0);
    const float* r = noise.getReadPointer (1);

    // 4095 + 1 samples complete the first frame; 2047 + 1 more, 6144 in all, complete the second,
    // so after the first frame one comes every 2048 samples.
    acc.pushStereo (l, r, 4095);
    EXPECT_EQ (acc.frames.load(), 0);
    acc.pushStereo (l + 4095, r + 4095, 1);
    EXPECT_EQ (acc.frames.load(), 1);
    acc.pushStereo (l + 4096, r + 4096, 2047);
    EXPECT_EQ (acc.frames.load(), 1);
    acc.pushStereo (l + 6143, r + 6143, 1);
    EXPECT_EQ (acc.frames.load(), 2);

    // Silent frames (and the negated right channel, which mixes to silence) advance the stream
    // without counting; a NaN frame is skipped the same way.
    juce::AudioBuffer<float> quiet (2, 4096);
    quiet.clear();
    // Frame three ends at sample 8192 and still spans the noise from 4096 to 6143; the frame
    // ending at 10240 is all silence and is not counted.
    acc.pushStereo (quiet.getReadPointer (0), quiet.getReadPointer (1), 4096); // half noise, then silent
    EXPECT_EQ (acc.frames.load(), 3);
    auto neg = testsig::noise (1, 2048, 5);
    std::vector<float> negR (2048);
    for (int i = 0; i < 2048; ++i)
        negR[(size_t) i] = -neg.getSample (0, i);
    // The frame ending at 12288 holds only silence and cancelling channels, so the count stays 3.
    acc.pushStereo (neg.getReadPointer (0), negR.data(), 2048);
    EXPECT_EQ (acc.frames.load(), 3);
    std::vector<float> nanBlock (2048, 0.3f);
    nanBlock[100] = std::numeric_limits<float>::quiet_NaN();
    // A null right pointer is taken as a mono feed; the frame ending at 14336 contains the NaN and
    // is dropped, and every power sum must stay finite.
    acc.pushStereo (nanBlock.data(), nullptr, 2048);
    EXPECT_EQ (acc.frames.load(), 3);
    for (double v : acc.powerSum)
        ASSERT_TRUE (std::isfinite (v));

    // A steady tone: power sum squared over frames equals the squared-power sum.
    AssistAccumulator tone;
    tone.reset (44100);
    const int bin = 100;
    // The tone sits exactly on bin 100 (100 × 44100 / 4096 Hz), and 4096 + 9 × 2048 samples give
    // exactly 10 frames.
    auto sine = testsig::sine (1, 4096 + 2048 * 9, bin * 44100.0 / 4096.0, 44100, 0.5f);
    tone.pushStereo (sine.getReadPointer (0), nullptr, sine.getNumSamples());
    ASSERT_EQ (tone.frames.load(), 10);
    const double mean = tone.powerSum[bin] / 10.0;
    // Equal power in every frame makes the squared-power sum ten times the mean squared; at least
    // 99 % of the power must fall in bins 99 to 101.
    EXPECT_NEAR (tone.powerSqSum[bin] / 10.0, mean * mean, mean * mean * 1e-3);
    EXPECT_GT (tone.powerSum[bin - 1] + tone.powerSum[bin] + tone.powerSum[bin + 1],
               0.99 * std::accumulate (tone.powerSum.begin(), tone.powerSum.end(), 0.0));
}
