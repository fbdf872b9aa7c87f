/*
 * Gathers the gesture begin and end notices a processor sends its listeners, in the order they
 * arrive, so a test can check their pairing and parameters; value and processor changes are
 * ignored.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

// Records host change gestures as (parameter index, +1 begin / -1 end).
struct GestureLog : juce::AudioProcessorListener
{
    std::vector<std::pair<int, int>> events;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ({ index, 1 });
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ({ index, -1 });
    }
};
