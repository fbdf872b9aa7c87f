// The assistant's side of the reference song: choosing, analysing and clearing it.
#include "gui/AssistantPanel.h"

namespace
{
const juce::String separator = juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 "));
} // namespace

juce::String AssistantPanel::referencePrefix() const
{
    if (!processor.reference().valid)
        return {};
    return "REF" + separator + juce::File::createLegalFileName (processor.reference().name) + separator;
}

juce::PopupMenu AssistantPanel::referenceMenu() const
{
    juce::PopupMenu menu;
    menu.addItem (1, juce::String::fromUTF8 ("Set reference\xe2\x80\xa6"), !fileAnalyzer.isThreadRunning());
    menu.addItem (2, "Clear reference", processor.reference().valid);
    return menu;
}

void AssistantPanel::showReferenceMenu()
{
    juce::Component::SafePointer<AssistantPanel> safe (this);
    referenceMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&analyzeButton),
                                   [safe] (int result)
                                   {
                                       if (safe != nullptr)
                                           safe->referenceMenuChosen (result);
                                   });
}

void AssistantPanel::referenceMenuChosen (int result)
{
    if (result == 2)
    {
        clearReference();
        return;
    }
    if (result != 1 || fileAnalyzer.isThreadRunning())
        return;

    chooseSong ("Choose a reference song", &AssistantPanel::analyzeReference);
}

// Analysed like a dropped song, on the same worker. The song's own snapshot is kept, so a fit
// already applied is redone toward the new reference at once.
void AssistantPanel::analyzeReference (const juce::File& file)
{
    if (fileAnalyzer.isThreadRunning())
        return;

    const int id = ++analysisId;
    const auto name = file.getFileName();
    setStatus ("Analyzing reference " + name + " 0%", true);

    juce::Component::SafePointer<AssistantPanel> safe (this);
    fileAnalyzer.file = file;
    fileAnalyzer.onDone = [safe, id, name] (std::shared_ptr<AssistSnapshot> result, juce::String error)
    {
        if (safe == nullptr || safe->analysisId != id)
            return;
        if (result == nullptr)
        {
            safe->setStatus (error, false);
            return;
        }

        safe->processor.setReference (assist::makeReference (*result, name));
        safe->graph.repaint();
        if (safe->fit.applied && safe->hasSnapshot)
            safe->generateFromSnapshot();
        else
            safe->setStatus (
                safe->referencePrefix() + (safe->hasSnapshot ? "press GENERATE" : "drop a song or use LEARN"), true);
    };
    fileAnalyzer.progress = 0.0f;
    fileAnalyzer.startThread();
}

void AssistantPanel::clearReference()
{
    if (!processor.reference().valid)
        return;

    processor.setReference ({});
    graph.repaint();
    if (fit.applied && hasSnapshot && !fileAnalyzer.isThreadRunning())
        generateFromSnapshot();
    else
        setStatus ("Reference cleared", false);
}
