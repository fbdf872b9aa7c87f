/*
 * Keeps a small state machine on one atomic int shared by the message thread and the audio thread.
 * The message thread posts requests through requestStart, requestStop and abandonStop, and reads
 * results through harvest. The audio thread acknowledges them in serve, moving startRequested to
 * running or stopRequested to idle. Compare-exchange guards each move, so a concurrent write by
 * the other side is never overwritten. The runs counter lets harvest tell whether the requested
 * run has begun.
 */
#include "assist/LearnSession.h"

void LearnSession::requestStart() noexcept
{
    // harvest stays false until serve bumps runs past this value.
    runsAtStartRequest = runs.load();
    stateValue.store ((int) State::startRequested);
}

LearnSession::StopOutcome LearnSession::requestStop() noexcept
{
    int expected = (int) State::running;
    // The audio thread's next serve acknowledges by setting idle.
    if (stateValue.compare_exchange_strong (expected, (int) State::stopRequested))
        return StopOutcome::awaitAcknowledgement;
    // No block has come yet, so the run is cancelled directly. A failed exchange leaves the
    // current state in expected.
    if (expected == (int) State::startRequested && stateValue.compare_exchange_strong (expected, (int) State::idle))
        return StopOutcome::cancelledBeforeStart;
    // The audio thread started the run in this very instant: stop it as a running one.
    if (expected == (int) State::running)
        return requestStop();
    return expected == (int) State::stopRequested ? StopOutcome::awaitAcknowledgement : StopOutcome::notRunning;
}

void LearnSession::abandonStop() noexcept
{
    int expected = (int) State::stopRequested;
    // Only a pending stop is ended; any other state is left alone.
    stateValue.compare_exchange_strong (expected, (int) State::idle);
}

bool LearnSession::harvest (AssistSnapshot& dest, double minSeconds) const noexcept
{
    // With minSeconds 5 at 44.1 kHz, this needs 108 frames (5 × 44100 / 2048 ≈ 107.7).
    if (runs.load() == runsAtStartRequest || accumulator.secondsAnalysed() < minSeconds)
        return false;
    accumulator.copyTo (dest);
    return true;
}

void LearnSession::serve (const float* left, const float* right, int numSamples, double sampleRate) noexcept
{
    switch (state())
    {
        case State::startRequested:
        {
            // Reset before runs rises, so harvest never pairs the new count with the previous
            // run's frame count.
            accumulator.reset (sampleRate);
            runs.fetch_add (1);
            // Compare-exchange so that a stop written in this very instant is not overwritten.
            int expected = (int) State::startRequested;
            if (stateValue.compare_exchange_strong (expected, (int) State::running))
                accumulator.pushStereo (left, right, numSamples);
            else if (expected == (int) State::stopRequested)
                stateValue.store ((int) State::idle);
            break;
        }
        case State::running: accumulator.pushStereo (left, right, numSamples); break;
        case State::stopRequested: stateValue.store ((int) State::idle); break;
        case State::idle: break;
    }
}
