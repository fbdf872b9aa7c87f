#pragma once

#include <juce_events/juce_events.h>

namespace juce
{
// JUCE's own single-step dispatcher; modal loops (runDispatchLoopUntil) are disabled in this build.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace testsig
{
// Delivers queued asynchronous calls and timer callbacks for the given time.
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    do
    {
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounter() < end);
}
} // namespace testsig
