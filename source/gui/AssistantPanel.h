#pragma once

#include "assist/FileAnalyzer.h"
#include "assist/SetupGenerator.h"
#include "gui/EQGraph.h"
#include "gui/ParameterHistory.h"
#include "plugin/TorvexZunProcessor.h"

#include <functional>
#include <memory>

// The assistant's strip of the window: ANALYZE FILE (its context menu sets or clears the reference
// song), LEARN, the strengths SOFT, NORMAL and DEEP, GENERATE and the status line, with the work
// behind them: the file analyser's thread, the snapshot of the song, and whether a fit is applied
// to each A/B slot. A fit is a step of the window's undo history and selects its first band in the
// graph. The window hands it the files dropped on it and the ticks of its timer.
class AssistantPanel : public juce::Component
{
public:
    AssistantPanel (TorvexZunProcessor&, ParameterHistory&, EQGraph&);

    void paint (juce::Graphics&) override;
    void resized() override;

    // Files dropped on the window: the first audio file is analysed; while Shift is held every audio
    // file dropped is, as the reference (several make one, their mean).
    static bool isInterestedInFileDrag (const juce::StringArray& files);
    void filesDropped (const juce::StringArray& files);
    // The window's timer: the busy status, the strength lit, and the fits a restored state ended.
    void timerTick();

    // Shows text in the status line, upper case; control characters (a line break or an escape in a
    // file name) show as '?', so the line stays one line.
    void setStatus (const juce::String& text, bool highlight);

    void analyzeFile (const juce::File& file);
    void applyAssist (const assist::Result& result);
    void setStrength (int s);
    int currentStrength() const;
    // Lights the strength button of the stored strength, the one a fit will use.
    void showStrength();

    // The reference song the assistant matches to: a Shift-drop, or the context menu of ANALYZE FILE
    // (item 1 "Set reference…", 2 "Clear reference"; 0 dismissed).
    void analyzeReference (const juce::File& file);
    // Several songs as one reference, their loudness-normalised mean (a Shift-drop of several files).
    void analyzeReferences (const juce::Array<juce::File>& files);
    juce::PopupMenu referenceMenu() const;
    void referenceMenuChosen (int result);

    // What the assistant did to a slot's bands: whether a fit is applied (a strength click then
    // re-fits the snapshot) and the status line that says so. Undo and redo of a fit, a preset and
    // an A/B swap bring it back with the bands; the other slot's travels with that slot.
    struct FitRecord
    {
        bool applied = false;
        juce::String status;
    };
    // The A/B slots were swapped (after the first toggle, both hold the same): the fits follow
    // their slots, and the status line says what the slot now shown holds.
    void slotsSwapped (bool firstToggle);
    // COPY: the other slot holds this one's fit; undone, the one it held.
    void fitCopiedToOtherSlot() { otherFit = fit; }
    const FitRecord& otherSlotFit() const noexcept { return otherFit; }
    void setOtherSlotFit (const FitRecord& record) { otherFit = record; }
    // Runs `change`, which replaces the bands with a preset, as one undo step. A fit applied is no
    // longer: the status names the preset, and a strength click does not re-fit; undone, the fit
    // is back.
    void performPreset (const std::function<void()>& change, const juce::String& presetName);

private:
    friend struct AssistantTestAccess;

    TorvexZunProcessor& processor;
    ParameterHistory& history;
    EQGraph& graph;

    // Opens the reference menu on a right-click (or Ctrl-click) of the button it listens to.
    struct PopupOpener : juce::MouseListener
    {
        std::function<void()> open;
        void mouseDown (const juce::MouseEvent& e) override
        {
            if (e.mods.isPopupMenu() && open)
                open();
        }
    };
    PopupOpener analyzeMenuOpener;
    juce::TextButton analyzeButton{ "ANALYZE FILE" };
    juce::TextButton learnButton{ "LEARN" };
    juce::TextButton generateButton{ "GENERATE" };
    juce::TextButton softButton, normalButton, deepButton;
    juce::Label statusLabel;
    assist::FileAnalyzer fileAnalyzer;

    AssistSnapshot snapshot;
    bool hasSnapshot = false;
    int analysisId = 0;
    std::unique_ptr<juce::FileChooser> fileChooser;

    FitRecord fit, otherFit;
    // The processor's statesRestored when this panel last looked: a state the host restores
    // replaces the bands of both slots, and with them any fit.
    int statesSeen = 0;

    void analyzeClicked();
    // Opens the file chooser for an audio file and hands the chosen one to `then`.
    void chooseSong (const juce::String& title, void (AssistantPanel::*then) (const juce::File&));
    void learnClicked();
    void generateClicked();
    void stopLearnAndHarvest (bool generateAfter);
    void pollHarvest (int attempt, bool generateAfter);
    void generateFromSnapshot();
    // A fit of the snapshot, its undo step bringing back strengthBefore with the bands.
    void generateFromSnapshot (int strengthBefore);
    void applyAssist (const assist::Result& result, int strengthBefore);
    void restoreFit (const FitRecord& record, int strength);
    // What the status line says when nothing is under way.
    void showIdleStatus();

    void clearReference();
    void analyzeNextReference (const juce::Array<juce::File>& files, int index, int id,
                               std::shared_ptr<std::vector<assist::Reference>> kept);
    void useReference (const assist::Reference& reference);
    void showReferenceMenu();
    juce::String referencePrefix() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AssistantPanel)
};
