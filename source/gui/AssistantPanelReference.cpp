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

        safe->useReference (assist::makeReference (*result, name));
    };
    fileAnalyzer.progress = 0.0f;
    fileAnalyzer.startThread();
}

// Several songs dropped as the reference: analysed one after another on the worker, then matched
// to as one, their loudness-normalised mean ("REF · 3 SONGS"). A file that fails ends the run and
// leaves the reference as it was.
void AssistantPanel::analyzeReferences (const juce::Array<juce::File>& files)
{
    if (files.size() == 1)
        analyzeReference (files.getFirst());
    if (files.size() <= 1 || fileAnalyzer.isThreadRunning())
        return;

    const int id = ++analysisId;
    setStatus ("Analyzing " + juce::String (files.size()) + " reference songs 0%", true);
    analyzeNextReference (files, 0, id, std::make_shared<std::vector<assist::Reference>>());
}

void AssistantPanel::analyzeNextReference (const juce::Array<juce::File>& files, int index, int id,
                                           std::shared_ptr<std::vector<assist::Reference>> kept)
{
    juce::Component::SafePointer<AssistantPanel> safe (this);
    fileAnalyzer.file = files[index];
    fileAnalyzer.onDone = [safe, files, index, id, kept] (std::shared_ptr<AssistSnapshot> result, juce::String error)
    {
        if (safe == nullptr || safe->analysisId != id)
            return;
        const auto name = files[index].getFileName();
        if (result == nullptr)
        {
            safe->setStatus (name + separator + error, false);
            return;
        }

        kept->push_back (assist::makeReference (*result, name));
        if (index + 1 < files.size())
        {
            // The worker has posted its result and is returning; the next file starts once it has.
            safe->fileAnalyzer.waitForThreadToExit (2000);
            if (!safe->fileAnalyzer.isThreadRunning())
                safe->analyzeNextReference (files, index + 1, id, kept);
            return;
        }
        safe->useReference (assist::combineReferences (*kept));
    };
    fileAnalyzer.progress = 0.0f;
    fileAnalyzer.startThread();
}

// The new reference is kept with the state; a fit already applied is redone toward it at once.
void AssistantPanel::useReference (const assist::Reference& reference)
{
    processor.setReference (reference);
    graph.repaint();
    if (fit.applied && hasSnapshot)
        generateFromSnapshot();
    else
        setStatus (referencePrefix() + (hasSnapshot ? "press GENERATE" : "drop a song or use LEARN"), true);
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
