#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

// The editor's undo history: one step per gesture (a drag of a knob or a handle), per click that
// sets parameters, per preset, fit, A/B swap or COPY. It belongs to one editor and is forgotten
// with it; nothing here runs on the audio thread.
class ParameterHistory : private juce::AudioProcessorParameter::Listener
{
public:
    explicit ParameterHistory (juce::AudioProcessor&);
    ~ParameterHistory() override;

    // Runs `change` and records what it did to the parameters as one step.
    void perform (const std::function<void()>& change);

    // The same for a change that the editor also keeps state beside the parameters for:
    // `restore (true)` runs when the step is done and redone, `restore (false)` when it is undone.
    // A change that sets no parameter records no step, and `restore (true)` runs once.
    void perform (const std::function<void()>& change, std::function<void (bool redone)> restore);

    // Runs `redo` now and records it as one step that `undo` takes back.
    void performAction (std::function<void()> redo, std::function<void()> undo);

    bool undo();
    bool redo();
    bool canUndo() const { return undoManager.canUndo(); }
    bool canRedo() const { return undoManager.canRedo(); }

private:
    using Values = std::vector<float>;

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int index, bool gestureIsStarting) override;

    Values capture() const;
    void apply (const Values&);
    void record (Values before, Values after, std::function<void (bool redone)> restore = nullptr);

    juce::AudioProcessor& processor;
    juce::UndoManager undoManager;
    int openGestures = 0;
    int nestedPerforms = 0;
    Values gestureStart;

    JUCE_DECLARE_NON_COPYABLE (ParameterHistory)
};
