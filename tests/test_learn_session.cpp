#include "assist/LearnSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

// Feeds the session blocks of a steady tone, as the audio thread would.
void serveSeconds (LearnSession& session, double seconds, int blockSize = 512)
{
    std::vector<float> tone ((size_t) blockSize);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.25f * (float) std::sin (0.05 * (double) i);
    for (int done = 0; done < (int) (seconds * rate); done += blockSize)
        session.serve (tone.data(), tone.data(), blockSize, rate);
}
} // namespace

TEST (LearnSession, ARunLearnsBetweenStartAndTheAcknowledgedStop)
{
    LearnSession session;
    EXPECT_EQ (session.requestStop(), LearnSession::StopOutcome::notRunning);

    session.requestStart();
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
    serveSeconds (session, 512 / rate);
    EXPECT_EQ (session.generation(), 2);
    EXPECT_EQ (session.learned().frames.load(), 0);
    EXPECT_LT (session.secondsLearned(), 0.1);
}
