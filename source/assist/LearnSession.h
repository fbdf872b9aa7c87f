#pragma once

#include "assist/AssistAccumulator.h"

#include <atomic>

// A learn run: the audio thread feeds the accumulator while the run lasts, the message thread starts
// and stops it and takes what was learned. The two sides meet only in one state that each side
// moves by a request and an acknowledgement; neither waits for the other. The session belongs to
// the processor, so a run goes on while no editor is open.
class LearnSession
{
public:
    enum class State
    {
        idle = 0,
        running,
        startRequested,
        stopRequested
    };

    // --- Message thread ----------------------------------------------------------------------
    // Asks the audio thread to start a new run at its next block.
    void requestStart() noexcept;

    enum class StopOutcome
    {
        awaitAcknowledgement, // the run was going: wait until stopPending() is false, then harvest()
        cancelledBeforeStart, // no block came since the start request: nothing was learned
        notRunning
    };
    StopOutcome requestStop() noexcept;
    bool stopPending() const noexcept { return state() == State::stopRequested; }
    // Gives up waiting for the audio thread (a host that stopped calling it) and ends the run.
    void abandonStop() noexcept;

    // Copies what the last run learned into dest: false when no block was learned since the last
    // start request, or less than minSeconds.
    bool harvest (AssistSnapshot& dest, double minSeconds) const noexcept;

    State state() const noexcept { return (State) stateValue.load(); }
    bool isRunning() const noexcept { return state() == State::running; }
    double secondsLearned() const noexcept { return accumulator.secondsAnalysed(); }
    // Counts the runs the audio thread has started.
    juce::int64 generation() const noexcept { return runs.load(); }
    const AssistAccumulator& learned() const noexcept { return accumulator; }

    // --- Audio thread ------------------------------------------------------------------------
    void serve (const float* left, const float* right, int numSamples, double sampleRate) noexcept;

private:
    std::atomic<int> stateValue{ (int) State::idle };
    std::atomic<juce::int64> runs{ 0 };
    juce::int64 runsAtStartRequest = 0; // message thread only
    AssistAccumulator accumulator;
};
