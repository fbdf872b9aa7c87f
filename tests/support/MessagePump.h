#pragma once

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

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
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounter() < end);
}

// Delivers what is queued now, and what that queues in turn, then returns.
inline void drainMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// Delivers messages until the condition holds; false if it still does not after maxMs.
template <typename Condition> bool pumpUntil (Condition&& condition, int maxMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) maxMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

// Clicks a button as the mouse would and delivers what the click queued.
inline void clickAndDrain (juce::Button& button)
{
    button.triggerClick();
    drainMessages();
}
} // namespace testsig
