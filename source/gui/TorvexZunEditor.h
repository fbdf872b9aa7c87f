#pragma once

#include "gui/AssistantPanel.h"
#include "gui/EQGraph.h"
#include "gui/ParameterHistory.h"
#include "gui/SpectrumEngine.h"
#include "gui/Theme.h"
#include "gui/Widgets.h"
#include "plugin/PresetLibrary.h"
#include "plugin/TorvexZunProcessor.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>

// The plug-in window: EQ graph, band panel, global knobs, presets, A/B, meter, centre visual and
// the assistant's strip. Everything that must outlive a window lives in the processor.
class TorvexZunEditor : public juce::AudioProcessorEditor, public juce::FileDragAndDropTarget, public juce::Timer
{
public:
    explicit TorvexZunEditor (TorvexZunProcessor&);
    ~TorvexZunEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void timerCallback() override;
    bool keyPressed (const juce::KeyPress&) override;
    void mouseDown (const juce::MouseEvent&) override;

    // Interface size in percent, one of interfaceScales; scales the whole window, text and knobs
    // included, and is saved in the state with the window size. The window shows the largest size
    // up to the chosen one that fits the screen (shownInterfaceScale); the choice itself is kept.
    static constexpr int interfaceScales[] = { 75, 100, 125, 150, 200 };
    void setInterfaceScale (int percent);
    int interfaceScale() const noexcept { return interfaceScalePercent; }
    int shownInterfaceScale() const noexcept { return shownScalePercent; }
    juce::PopupMenu interfaceMenu() const;
    void setScaleFactor (float newScale) override;
    void parentHierarchyChanged() override;

    // What is left of a screen's user area at least, for what a window puts around the editor: the
    // frame and title bar a host or the system adds, or the Standalone's title bar, notice and
    // borders with the system's title bar.
    static constexpr int screenMarginX = 16, screenMarginY = 96;
    // The interface size and window size shown for the chosen ones in a room of the given size
    // (desktop pixels), with the host's own scale: the largest listed size up to the chosen one
    // whose smallest window fits (a smaller one when none does), and the window size limited to
    // what fits at that size.
    struct WindowFit
    {
        int scalePercent = 100;
        int width = defaultWidth, height = defaultHeight;
        int widthLimit = maxWidth, heightLimit = maxHeight;
    };
    static WindowFit fitWindow (int chosenPercent, int width, int height, float hostScale, juce::Point<int> room);

    // Selects a band in the graph and shows it in the band panel.
    void selectBand (int band);
    int selectedBand() const noexcept { return graph.selectedBand(); }
    void syncEditorPrefs();
    // The assistant's strip, which the command-line tool's snapshot also fits songs with.
    AssistantPanel& assistant() noexcept { return assistantPanel; }

    void refreshBandControls();
    void applyKnobTextFunctions();

    // The PRESETS menu and what a choice in it does (0: dismissed): the factory presets (item ID =
    // preset index + 1), then the user's presets (userPresetItem + their index in the listing,
    // sub-folders as sub-menus) and the actions on them.
    juce::PopupMenu presetMenu();
    void presetMenuChosen (int result);
    void applyPreset (int index);
    static constexpr int savePresetItem = 901, renamePresetItem = 902, deletePresetItem = 903,
                         showPresetFolderItem = 904, userPresetItem = 1000;

    // User presets, in userpresets::defaultFolder() unless told otherwise. Loading one is one undo
    // step, like a factory preset, and touches only the sound: parameters and, when the preset
    // keeps one, the reference song. Failures are shown in a message box; nothing is changed.
    void setPresetFolder (const juce::File& folder) { presetFolder = folder; }
    bool loadUserPreset (const juce::File& file, const juce::String& name);
    // The three dialogs of the menu's actions; each opens a window and returns at once.
    void savePresetClicked();
    void renamePresetClicked();
    void deletePresetClicked();
    // The name shown beside PRESETS: the current preset's, with " *" once the settings differ.
    juce::String presetNameText() const;

    // Window size limits; stored sizes are clamped to them.
    static constexpr int minWidth = 940, minHeight = 590, maxWidth = 2200, maxHeight = 1400;
    static constexpr int defaultWidth = 1180, defaultHeight = 690;

private:
    friend struct EditorTestAccess;

    TorvexZunProcessor& processor;
    TorvexZunProcessor::Display display{ processor };
    // Undo and redo of this window's edits (Ctrl+Z, Ctrl+Shift+Z, Ctrl+Y).
    ParameterHistory history{ processor };
    TorvexLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow{ this, 500 };
    SpectrumEngine preEngine;
    SpectrumEngine postEngine;
    EQGraph graph{ processor, preEngine, postEngine };
    LabeledKnob freqKnob{ "Freq", theme::accent1 };
    LabeledKnob gainKnob{ "Gain", theme::accent1 };
    LabeledKnob qKnob{ "Q", theme::accent1 };
    LabeledKnob dynKnob{ "Dyn", theme::accent1 };
    LabeledKnob gritKnob{ "Grit", theme::amber };
    LabeledKnob mixKnob{ "Mix", theme::accent2 };
    LabeledKnob outKnob{ "Output", theme::text };
    juce::Label bandLabel;
    std::array<std::unique_ptr<IconButton>, params::numBandTypes> typeButtons;
    IconButton onButton{ {}, theme::accent1, 0 };
    IconButton soloButton{ {}, theme::accent1, 8 };
    IconButton powerButton{ {}, theme::accent1, 0 };
    juce::TextButton preButton{ "PRE" };
    juce::TextButton postButton{ "POST" };
    juce::TextButton stButton, midButton, sideButton;
    juce::TextButton presetsButton{ "PRESETS" };
    juce::TextButton abButton{ "A" };
    juce::TextButton copyButton{ "COPY" };
    juce::TextButton autoGainButton{ "AUTO GAIN" };
    juce::HyperlinkButton linkButton;
    OutMeter outMeter;
    CoreViz coreViz;
    AssistantPanel assistantPanel{ processor, history, graph };
    juce::Label presetNameLabel;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    std::unique_ptr<juce::SliderParameterAttachment> freqAttachment, gainAttachment, qAttachment, dynAttachment;
    std::unique_ptr<SliderAttachment> gritAttachment, mixAttachment, outAttachment;
    std::unique_ptr<ButtonAttachment> powerAttachment, autoGainAttachment;

    juce::Rectangle<int> headerArea, panelArea, footerArea, bandArea;
    // What the logo's animation repaints: the turning arcs, and the whole logo when its glow moves.
    juce::Rectangle<int> logoSpinArea, logoArea;
    int lastType = -1;
    int interfaceScalePercent = 100;
    int shownScalePercent = 100;
    float hostScaleFactor = 1.0f;
    float logoGlow = 0.0f;
    float logoPhase = 0.0f;

    juce::File presetFolder = userpresets::defaultFolder();
    // The user presets the menu last listed, by item ID - userPresetItem.
    std::vector<userpresets::Entry> listedPresets;
    // The open preset dialog (name, confirmation or message), if any; its buttons return 1 or 0.
    std::unique_ptr<juce::AlertWindow> presetDialog;
    juce::String presetMessage;
    // Opens the preset folder in the file manager; tests replace it.
    std::function<void (const juce::File&)> revealFolder = [] (const juce::File& f) { f.startAsProcess(); };

    // What the band panel does when the graph's selection changes.
    void bandSelected (int band);
    // The selected band's parameters.
    const BandHandles& selectedHandles() const noexcept { return processor.band (graph.selectedBand()); }
    void drawLogo (juce::Graphics&);
    int logoWordWidth() const;
    void prePostClicked();
    void abClicked();
    void copyClicked();
    void typeClicked (params::BandType type);
    void onClicked();
    void soloClicked();
    // The output knob's AUTO GAIN note, recomputed when a setting changes.
    void showAutoGain();
    autogain::Grid autoGainGrid;
    autogain::Settings autoGainShown;
    bool autoGainShownOn = false;
    void modeClicked (params::StereoMode mode);

    void addUserPresetItems (juce::PopupMenu& menu);
    // A dialog with a name field when nameText is given; okText empty: a message with OK alone.
    void openPresetDialog (const juce::String& title, const juce::String& message,
                           const std::optional<juce::String>& nameText, const juce::String& okText,
                           std::function<void (const juce::String&)> onOk);
    void showPresetMessage (const juce::String& title, const juce::String& message);
    void saveUserPreset (const juce::String& name, bool replace);
    void renameUserPreset (const juce::String& name, bool replace);
    void deleteUserPreset();
    void showPresetFolder();
    void markPreset (const juce::String& name, const juce::File& file);
    void refreshPresetName();

    // The user area of the display the window is on (the main display before it is on one), or an
    // empty one when there is no display.
    juce::Rectangle<int> screenArea() const;
    // The size the editor may take as drawn: the user area less what goes around the editor
    // (screenMarginX, screenMarginY, or more in a Standalone window that has more); zero when
    // there is no display.
    juce::Point<int> screenRoom() const;
    // Sizes the window for the chosen interface size and the given size on the present screen.
    void fitToScreen (int width, int height);
    // The Standalone's window is kept inside the screen's user area; a host places its own.
    void keepWindowOnScreen();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TorvexZunEditor)
};
