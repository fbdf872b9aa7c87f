// What tests (and the benchmarks) may see inside the editor, its assistant strip and the graph:
// their parts, for clicking, reading and laying out, and the graph's pointer state, for readouts
// without a mouse.
// The classes declare these structs as friends; nothing else reaches their private members.
#pragma once

#include "MessagePump.h"
#include "gui/TorvexZunEditor.h"

struct GraphTestAccess
{
    EQGraph& graph;

    // The pointer as mouseMove and a drag would leave it.
    void hover (int band) const { graph.hoverBand = band; }
    void drag (int band) const { graph.dragBand = band; }
    void inside (bool isInside) const { graph.mouseInside = isInside; }
    void pointerAt (juce::Point<float> at) const { graph.lastMouse = at; }
    double dragStartQ() const { return graph.dragStartQ; }
};

// References to the assistant strip's parts, taken once: `AssistantTestAccess (editor->assistant())`.
struct AssistantTestAccess
{
    explicit AssistantTestAccess (AssistantPanel& p)
        : panel (p)
        , analyzeButton (p.analyzeButton)
        , learnButton (p.learnButton)
        , generateButton (p.generateButton)
        , softButton (p.softButton)
        , normalButton (p.normalButton)
        , deepButton (p.deepButton)
        , statusLabel (p.statusLabel)
        , fileAnalyzer (p.fileAnalyzer)
        , analyzeMenuOpener (p.analyzeMenuOpener)
    {
    }

    AssistantPanel& panel;
    juce::TextButton &analyzeButton, &learnButton, &generateButton, &softButton, &normalButton, &deepButton;
    juce::Label& statusLabel;
    assist::FileAnalyzer& fileAnalyzer;
    AssistantPanel::PopupOpener& analyzeMenuOpener;

    // The assistant's state, read only.
    const AssistSnapshot& snapshot() const { return panel.snapshot; }
    bool hasSnapshot() const { return panel.hasSnapshot; }
    bool fitApplied() const { return panel.fit.applied; }
    int analysisId() const { return panel.analysisId; }
};

// References to the editor's parts, taken once: `auto e = EditorTestAccess (*editor)`.
struct EditorTestAccess
{
    explicit EditorTestAccess (TorvexZunEditor& e)
        : editor (e)
        , graph (e.graph)
        , freqKnob (e.freqKnob)
        , gainKnob (e.gainKnob)
        , qKnob (e.qKnob)
        , dynKnob (e.dynKnob)
        , gritKnob (e.gritKnob)
        , mixKnob (e.mixKnob)
        , outKnob (e.outKnob)
        , bandLabel (e.bandLabel)
        , typeButtons (e.typeButtons)
        , onButton (e.onButton)
        , powerButton (e.powerButton)
        , soloButton (e.soloButton)
        , autoGainButton (e.autoGainButton)
        , preButton (e.preButton)
        , postButton (e.postButton)
        , stButton (e.stButton)
        , midButton (e.midButton)
        , sideButton (e.sideButton)
        , presetsButton (e.presetsButton)
        , abButton (e.abButton)
        , copyButton (e.copyButton)
        , linkButton (e.linkButton)
        , outMeter (e.outMeter)
        , coreViz (e.coreViz)
        , assistant (e.assistant())
        , lookAndFeel (e.lookAndFeel)
        , headerArea (e.headerArea)
        , panelArea (e.panelArea)
        , footerArea (e.footerArea)
        , bandArea (e.bandArea)
    {
    }

    TorvexZunEditor& editor;
    EQGraph& graph;
    LabeledKnob &freqKnob, &gainKnob, &qKnob, &dynKnob, &gritKnob, &mixKnob, &outKnob;
    juce::Label& bandLabel;
    std::array<std::unique_ptr<IconButton>, params::numBandTypes>& typeButtons;
    IconButton &onButton, &powerButton;
    IconButton& soloButton;
    juce::TextButton& autoGainButton;
    juce::TextButton &preButton, &postButton, &stButton, &midButton, &sideButton;
    juce::TextButton &presetsButton, &abButton, &copyButton;
    juce::HyperlinkButton& linkButton;
    OutMeter& outMeter;
    CoreViz& coreViz;
    AssistantTestAccess assistant;
    TorvexLookAndFeel& lookAndFeel;
    const juce::Rectangle<int>&headerArea, &panelArea, &footerArea, &bandArea;

    // The preset dialog that is open (nullptr when none), its name field, the last message shown,
    // the name beside PRESETS, and what "Show preset folder" opens.
    juce::AlertWindow* presetDialog() const { return editor.presetDialog.get(); }
    juce::TextEditor* presetNameField() const
    {
        return editor.presetDialog != nullptr ? editor.presetDialog->getTextEditor ("name") : nullptr;
    }
    // Presses a button of the open preset dialog (1: Save, Rename, Replace, Delete; 0: Cancel, OK)
    // and delivers what follows.
    void answerPresetDialog (int result) const
    {
        if (editor.presetDialog != nullptr)
            editor.presetDialog->exitModalState (result);
        testsig::drainMessages();
    }
    const juce::String& presetMessage() const { return editor.presetMessage; }
    juce::Label& presetNameLabel() const { return editor.presetNameLabel; }
    void onRevealFolder (std::function<void (const juce::File&)> f) const { editor.revealFolder = std::move (f); }

    // The band panel's and the logo's state, read only.
    int lastType() const { return editor.lastType; }
    float logoGlow() const { return editor.logoGlow; }
    float logoPhase() const { return editor.logoPhase; }
};
