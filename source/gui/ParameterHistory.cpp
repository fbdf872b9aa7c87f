/*
 * Records parameter changes as undo steps by comparing snapshots of all normalised parameter
 * values. A wrapped change or a gesture is captured before and after, and the pair becomes one
 * step whose redo and undo each write one snapshot back. nestedPerforms marks changes the history
 * runs itself, so the gesture callbacks they cause are ignored. openGestures folds everything set
 * during a gesture into the step recorded when it closes.
 */
#include "gui/ParameterHistory.h"

namespace
{
// Wraps two functions as an undoable action; the undo manager calls perform() as soon as the
// action is handed to it.
struct FunctionAction : juce::UndoableAction
{
    FunctionAction (std::function<void()> r, std::function<void()> u)
        : redoIt (std::move (r))
        , undoIt (std::move (u))
    {
    }
    bool perform() override
    {
        redoIt();
        return true;
    }
    bool undo() override
    {
        undoIt();
        return true;
    }
    std::function<void()> redoIt, undoIt;
};
} // namespace

ParameterHistory::ParameterHistory (juce::AudioProcessor& p)
    : processor (p)
{
    for (auto* parameter : processor.getParameters())
        parameter->addListener (this);
}

ParameterHistory::~ParameterHistory()
{
    for (auto* parameter : processor.getParameters())
        parameter->removeListener (this);
}

ParameterHistory::Values ParameterHistory::capture() const
{
    Values values;
    // One normalised value per parameter, in getParameters order, which apply relies on.
    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

void ParameterHistory::apply (const Values& values)
{
    ++nestedPerforms; // changes made here are the history's own, not new steps
    const auto& parameters = processor.getParameters();
    // Only values that differ are set, so unchanged parameters send no notification; a snapshot of
    // another length is applied over the shorter of the two.
    for (int i = 0; i < parameters.size() && i < (int) values.size(); ++i)
        if (parameters[i]->getValue() != values[(size_t) i])
            parameters[i]->setValueNotifyingHost (values[(size_t) i]);
    --nestedPerforms;
}

void ParameterHistory::record (Values before, Values after, std::function<void (bool redone)> restore)
{
    if (before == after)
    {
        if (restore != nullptr)
            restore (true);
        return;
    }
    // The change has happened already; the step's first perform() sets nothing new.
    undoManager.beginNewTransaction();
    undoManager.perform (new FunctionAction (
        [this, after, restore]
        {
            apply (after);
            if (restore != nullptr)
                restore (true);
        },
        [this, before, restore]
        {
            apply (before);
            if (restore != nullptr)
                restore (false);
        }));
}

void ParameterHistory::perform (const std::function<void()>& change)
{
    perform (change, nullptr);
}

void ParameterHistory::perform (const std::function<void()>& change, std::function<void (bool redone)> restore)
{
    // Inside an undo, redo, another perform or an open gesture, the change joins that step; a
    // gesture's closing snapshot, for example, takes it in.
    if (nestedPerforms > 0 || openGestures > 0)
    {
        change();
        if (restore != nullptr)
            restore (true);
        return;
    }
    auto before = capture();
    // Raised while the change runs so that any gesture it opens and closes records no step of its
    // own.
    ++nestedPerforms;
    change();
    --nestedPerforms;
    record (std::move (before), capture(), std::move (restore));
}

void ParameterHistory::performAction (std::function<void()> redoIt, std::function<void()> undoIt)
{
    undoManager.beginNewTransaction();
    ++nestedPerforms;
    undoManager.perform (new FunctionAction (std::move (redoIt), std::move (undoIt)));
    --nestedPerforms;
}

void ParameterHistory::parameterGestureChanged (int, bool gestureIsStarting)
{
    // Gestures come from the editor's own controls on the message thread; a host that reports
    // gestures from elsewhere does not write into this history.
    if (nestedPerforms > 0 || !juce::MessageManager::existsAndIsCurrentThread())
        return;

    if (gestureIsStarting)
    {
        // Nested gestures share one step: the snapshot is taken when the first opens and the step
        // is recorded when the last closes; an end without a start is ignored.
        if (openGestures++ == 0)
            gestureStart = capture();
        return;
    }
    if (openGestures == 0)
        return;
    if (--openGestures == 0)
        record (std::move (gestureStart), capture());
}

bool ParameterHistory::undo()
{
    ++nestedPerforms;
    // Refused while a gesture is open; the raised counter keeps the values that undo writes back
    // from being taken as new gestures.
    const bool done = openGestures == 0 && undoManager.undo();
    --nestedPerforms;
    return done;
}

bool ParameterHistory::redo()
{
    ++nestedPerforms;
    const bool done = openGestures == 0 && undoManager.redo();
    --nestedPerforms;
    return done;
}
