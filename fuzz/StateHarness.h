// What the state fuzzers do with one input: load it into a fresh processor as a host would, then
// check what must hold whatever the bytes were, and play audio through the result.
#pragma once

#include "plugin/TorvexZunProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tzfuzz
{
// JUCE's message manager and singletons, made before the first input and never shut down: JUCE's
// own statics may be gone by the time a static initialiser of ours would be destroyed.
inline void initialiseJuce()
{
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
}

[[noreturn]] inline void fail (const char* what)
{
    std::fprintf (stderr, "\n*** %s\n", what);
    std::abort();
}

// A saved state as text, for the report of a failed check.
inline void printState (const char* label, const juce::MemoryBlock& mb)
{
    const auto tree = juce::ValueTree::readFromData (mb.getData(), mb.getSize());
    std::fprintf (stderr, "--- %s:\n%s\n", label, tree.toXmlString().toRawUTF8());
}

inline juce::MemoryBlock saved (TorvexZunProcessor& p)
{
    juce::MemoryBlock mb;
    p.getStateInformation (mb);
    return mb;
}

// A few blocks of noise through the processor; every output sample must be a finite number.
inline void playSomeAudio (TorvexZunProcessor& p, int channels)
{
    juce::AudioBuffer<float> buffer (channels, 300);
    juce::MidiBuffer midi;
    juce::Random random (1);

    for (int block = 0; block < 3; ++block)
    {
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, random.nextFloat() - 0.5f);

        p.processBlock (buffer, midi);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (!std::isfinite (buffer.getSample (ch, i)))
                    fail ("processBlock produced a sample that is not finite");
    }
}

inline void runStateInput (const uint8_t* data, size_t size)
{
    const int sizeInBytes = (int) std::min (size, (size_t) 1 << 30);

    TorvexZunProcessor p;
    p.prepareToPlay (48000.0, 300);
    const auto before = saved (p);

    const bool loadable = TorvexZunProcessor::isLoadableState (data, sizeInBytes);
    p.setStateInformation (data, sizeInBytes);
    const auto after = saved (p);

    if (!loadable && after != before)
        fail ("bytes that isLoadableState refuses changed the state");

    // Whatever was loaded saves as a state that loads back to the very same bytes.
    if (!TorvexZunProcessor::isLoadableState (after.getData(), (int) after.getSize()))
    {
        printState ("saved after loading the input", after);
        fail ("a saved state is not loadable");
    }
    {
        TorvexZunProcessor q;
        q.setStateInformation (after.getData(), (int) after.getSize());
        if (const auto again = saved (q); again != after)
        {
            printState ("saved after loading the input", after);
            printState ("saved after loading that", again);
            fail ("a saved state does not reload to the same bytes");
        }
    }

    playSomeAudio (p, 2);

    // The other slot comes into play, and a mono host renders it too.
    p.toggleAB();
    p.prepareToPlay (44100.0, 300);
    playSomeAudio (p, 1);
    p.toggleAB();
    p.copyToOtherSlot();
    playSomeAudio (p, 2);
}
} // namespace tzfuzz
