/*
 * The plug-in's editor window: it builds the header, the spectrum graph, the band panel and the
 * footer, binds knobs and buttons to processor parameters, and keeps the window's size and
 * interface scale in the parameter state tree. The four band knobs are re-bound every time the
 * graph selects another band, while grit, mix, out, auto gain and power stay bound for the
 * editor's lifetime. Edits from buttons, the graph and A/B go through `history`, so they can be
 * undone with the keyboard. A 30 Hz timer pulls the processor's published spectra, levels and
 * meter peaks, and brings controls into line with parameter changes made elsewhere. fitWindow
 * decides the scale and the size limits for the screen's free room, and fitToScreen applies them.
 */
#include "gui/TorvexZunEditor.h"
#include "gui/StateProperty.h"
#include "plugin/FactoryPresets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace
{
// Used twice: as the link's target, and, with its scheme and "://" removed, as the link's visible
// text.
const char* const downloadsUrl = "https://torvex-zun.example.org/downloads";

// Keys of editor preferences kept in the parameter state tree, so they travel with that tree and
// are read back when an editor opens.
const juce::Identifier uiWProp{ "uiW" };
const juce::Identifier uiHProp{ "uiH" };
const juce::Identifier uiScaleProp{ "uiScale" };
const juce::Identifier showPreProp{ "showPre" };
const juce::Identifier showPostProp{ "showPost" };

// An interface size from saved state: one of the listed sizes, or 100 %.
int listedScaleOr100 (int percent)
{
    // A stored value that is not in the list, such as 137 or a value from a damaged state, becomes
    // 100.
    const auto& scales = TorvexZunEditor::interfaceScales;
    return std::find (std::begin (scales), std::end (scales), percent) != std::end (scales) ? percent : 100;
}
} // namespace

// Defined here rather than next to the processor so that only this file needs the editor's full
// type. The host takes ownership of the returned editor.
juce::AudioProcessorEditor* TorvexZunProcessor::createEditor()
{
    return new TorvexZunEditor (*this);
}

//==============================================================================
TorvexZunEditor::TorvexZunEditor (TorvexZunProcessor& p)
    : juce::AudioProcessorEditor (p)
    , processor (p)
{
    // Cleared again in the destructor, before the `lookAndFeel` member is destroyed, so that no
    // child still points at it.
    setLookAndFeel (&lookAndFeel);
    // Every pixel is painted: the window need not draw its own background under the editor.
    setOpaque (true);
    tooltipWindow.setColour (juce::TooltipWindow::textColourId, theme::text);

    addAndMakeVisible (graph);
    // The graph reports selection, edits to the selected band, and undoable changes. onEdit sends
    // the graph's changes through `history`, which makes drags on the graph undo steps.
    graph.onBandSelected = [this] (int band) { bandSelected (band); };
    graph.onBandEdited = [this] { refreshBandControls(); };
    graph.onEdit = [this] (const std::function<void()>& change) { history.perform (change); };
    // keyPressed handles undo and redo only while the editor holds keyboard focus.
    setWantsKeyboardFocus (true);

    bandLabel.setFont (theme::font (12.5f, true));
    bandLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (bandLabel);

    // Index i is cast to params::BandType, so these tips must be in that enum's order and there
    // must be at least params::numBandTypes of them.
    static const char* const typeTips[] = { "High pass",  "Low shelf", "Bell", "Notch", "Vowel (formant morph)",
                                            "High shelf", "Low pass" };
    for (int i = 0; i < params::numBandTypes; ++i)
    {
        auto& button = typeButtons[(size_t) i];
        button = std::make_unique<IconButton> (juce::String(), theme::accent1, i + 1);
        button->setTooltip (typeTips[i]);
        // Each button captures its own index, which becomes the band type it selects.
        button->onClick = [this, i] { typeClicked ((params::BandType) i); };
        addAndMakeVisible (*button);
    }

    // The button flips its own state before onClick runs, so onClicked reads the new on/off value.
    onButton.setClickingTogglesState (true);
    onButton.setTooltip ("Band on/off");
    onButton.onClick = [this] { onClicked(); };
    addAndMakeVisible (onButton);

    soloButton.setClickingTogglesState (true);
    soloButton.setTooltip ("Solo: hear only what this band acts on (or hold its handle with Alt or the middle button)");
    soloButton.onClick = [this] { soloClicked(); };
    addAndMakeVisible (soloButton);

    // The int passed back is cast straight to params::StereoMode, so the order ST, M, S must
    // follow that enum.
    addSegments (*this, { &stButton, &midButton, &sideButton }, { "ST", "M", "S" },
                 { "Process in stereo", "Process mid (center) only", "Process side (width) only" },
                 [this] (int mode) { modeClicked ((params::StereoMode) mode); });

    for (auto* knob : { &freqKnob, &gainKnob, &qKnob, &dynKnob, &gritKnob, &mixKnob, &outKnob })
        addAndMakeVisible (*knob);
    dynKnob.slider.setTooltip (
        "Dynamic range: negative ducks the band when energy hits, positive expands it. Auto-threshold.");

    // The global knobs are attached once. Band knobs are attached in bandSelected, because they
    // follow the selected band.
    gritAttachment = std::make_unique<SliderAttachment> (processor.parameters(),
                                                         params::globalId (params::Global::grit), gritKnob.slider);
    mixAttachment = std::make_unique<SliderAttachment> (processor.parameters(), params::globalId (params::Global::mix),
                                                        mixKnob.slider);
    outAttachment = std::make_unique<SliderAttachment> (processor.parameters(), params::globalId (params::Global::out),
                                                        outKnob.slider);

    preButton.setClickingTogglesState (true);
    postButton.setClickingTogglesState (true);
    // Both toggles share a handler, which rewrites both preferences from the graph's state.
    preButton.onClick = [this] { prePostClicked(); };
    postButton.onClick = [this] { prePostClicked(); };
    addAndMakeVisible (preButton);
    addAndMakeVisible (postButton);

    // Sets the pre/post toggles from the stored state without notification, so prePostClicked does
    // not run and write the values straight back.
    syncEditorPrefs();

    presetsButton.setTooltip ("Factory presets");
    presetsButton.onClick = [this]
    {
        // The menu returns asynchronously and may finish after the editor has closed. The
        // SafePointer is then null, and the chosen item is dropped.
        juce::Component::SafePointer<TorvexZunEditor> safe (this);
        presetMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&presetsButton),
                                    [safe] (int result)
                                    {
                                        if (safe != nullptr)
                                            safe->presetMenuChosen (result);
                                    });
    };
    addAndMakeVisible (presetsButton);

    presetNameLabel.setFont (theme::font (11.0f, true));
    presetNameLabel.setJustificationType (juce::Justification::centredRight);
    presetNameLabel.setColour (juce::Label::textColourId, theme::textDim);
    presetNameLabel.setTooltip ("The current preset; * when the settings have changed since it was loaded or saved");
    // Clicks pass through to the editor, so a right click on the name still opens the interface
    // menu in mouseDown.
    presetNameLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (presetNameLabel);
    // Sets the name before the first timer tick, which would otherwise leave it blank for up to
    // one frame.
    refreshPresetName();

    abButton.setTooltip ("Toggle A/B snapshot");
    abButton.setButtonText (processor.isB() ? "B" : "A");
    abButton.onClick = [this] { abClicked(); };
    addAndMakeVisible (abButton);

    copyButton.setTooltip ("Copy current settings to the other slot");
    copyButton.onClick = [this] { copyClicked(); };
    addAndMakeVisible (copyButton);

    autoGainButton.setClickingTogglesState (true);
    autoGainButton.setTooltip ("Auto gain: hold the output at the input's loudness, to compare settings fairly");
    autoGainAttachment = std::make_unique<ButtonAttachment> (
        processor.parameters(), params::globalId (params::Global::autogain), autoGainButton);
    addAndMakeVisible (autoGainButton);

    powerButton.setClickingTogglesState (true);
    powerButton.setTooltip ("Bypass");
    powerAttachment = std::make_unique<ButtonAttachment> (processor.parameters(),
                                                          params::globalId (params::Global::power), powerButton);
    addAndMakeVisible (powerButton);

    // Shows the address with its scheme and "://" removed.
    linkButton.setButtonText (juce::String (downloadsUrl).fromFirstOccurrenceOf ("://", false, false));
    linkButton.setURL (juce::URL (downloadsUrl));
    linkButton.setFont (theme::font (10.0f, false), false, juce::Justification::centredRight);
    linkButton.setColour (juce::HyperlinkButton::textColourId, theme::accent1.withAlpha (0.78f));
    linkButton.setTooltip ("Free downloads by Quorlen Studios x VANTELO LABS");
    addAndMakeVisible (linkButton);

    addAndMakeVisible (outMeter);
    addAndMakeVisible (coreViz);

    addAndMakeVisible (assistantPanel);

    // Binds the band knobs to the band the graph starts with.
    bandSelected (graph.selectedBand());

    // The stored size is read before setResizeLimits, which already lays the empty window out at the
    // minimum size and so writes that size over the stored one. It comes from saved state and may be
    // anything, hence the clamping.
    // Then the window takes as much of them as fits the screen, whatever the saved state says.
    const auto& state = processor.parameters().state;
    // A missing property falls back to the default size. A stored value outside the limits is
    // clamped: for example, a width above maxWidth becomes maxWidth.
    const int w = juce::jlimit (minWidth, maxWidth, intProperty (state, uiWProp, defaultWidth));
    const int h = juce::jlimit (minHeight, maxHeight, intProperty (state, uiHProp, defaultHeight));

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    // A saved scale that is not listed is replaced by 100, and the state is rewritten at once, so
    // an invalid value does not survive the next save.
    interfaceScalePercent = listedScaleOr100 (intProperty (state, uiScaleProp, 100));
    processor.parameters().state.setProperty (uiScaleProp, interfaceScalePercent, nullptr);
    // The stored size is passed here. fitToScreen may still shrink it, or shrink the scale, to
    // suit the screen.
    fitToScreen (w, h);

    // The meter decay and the logo's turning step once per tick, so their speeds depend on this
    // rate.
    startTimerHz (30);
}

TorvexZunEditor::~TorvexZunEditor()
{
    // Solo is a monitoring aid of the open window: a closed plug-in never stays soloed.
    processor.clearSolo();
    // Members are destroyed after this body, so the look-and-feel has to be detached here while it
    // still exists.
    setLookAndFeel (nullptr);
}

//==============================================================================
void TorvexZunEditor::selectBand (int band)
{
    // Forwards to the graph, which owns the selection. The panel updates through the graph's
    // onBandSelected callback.
    graph.selectBand (band);
}

void TorvexZunEditor::bandSelected (int band)
{
    // The old attachments go first. A new attachment sets its slider to the new band's value; if
    // the old one were still listening, that move could be written into the previously selected
    // band.
    freqAttachment.reset();
    gainAttachment.reset();
    qAttachment.reset();
    dynAttachment.reset();

    const auto& handles = processor.band (band);
    const auto attach = [&handles] (params::BandParam which, juce::Slider& slider)
    { return std::make_unique<juce::SliderParameterAttachment> (handles.parameter (which), slider, nullptr); };
    freqAttachment = attach (params::BandParam::freq, freqKnob.slider);
    gainAttachment = attach (params::BandParam::gain, gainKnob.slider);
    qAttachment = attach (params::BandParam::q, qKnob.slider);
    dynAttachment = attach (params::BandParam::dyn, dynKnob.slider);

    // Recolours and relabels the panel and sets double-click defaults for the newly bound band.
    refreshBandControls();
}

// Also called after an A/B swap, because the other slot's tree carries its own pre/post
// preferences. An absent property means the spectrum is shown.
void TorvexZunEditor::syncEditorPrefs()
{
    const auto& state = processor.parameters().state;
    preButton.setToggleState ((bool) state.getProperty (showPreProp, true), juce::dontSendNotification);
    postButton.setToggleState ((bool) state.getProperty (showPostProp, true), juce::dontSendNotification);
    // The graph takes the button states directly, because dontSendNotification skipped
    // prePostClicked.
    graph.showSpectra (preButton.getToggleState(), postButton.getToggleState());
    assistantPanel.showStrength();
}

// The chosen size is stored even when the screen cannot fit it. fitToScreen may show a smaller
// one, and the chosen one returns when a larger screen allows it.
void TorvexZunEditor::setInterfaceScale (int percent)
{
    interfaceScalePercent = listedScaleOr100 (percent);
    processor.parameters().state.setProperty (uiScaleProp, interfaceScalePercent, nullptr);
    fitToScreen (getWidth(), getHeight());
}

// Searches only when the chosen size fails. Example with a minimum of 800 x 500, host scale 2,
// room 1400 x 900 and chosen 100: 1600 > 1400 fails. If no listed size below 100 fits, the result
// is floor(100 * min(0.875, 0.9)) = 87. That gives a scale of 1.74 and limits floor(1400 / 1.74) =
// 804 and floor(900 / 1.74) = 517, each clamped to the editor's min and max.
TorvexZunEditor::WindowFit TorvexZunEditor::fitWindow (int chosenPercent, int width, int height, float hostScale,
                                                       juce::Point<int> room)
{
    WindowFit sized;
    sized.scalePercent = chosenPercent;
    // A NaN, infinite, zero or negative host scale counts as 1, so none of the later divisions can
    // produce a NaN or divide by zero.
    const double host = std::isfinite (hostScale) && hostScale > 0.0f ? (double) hostScale : 1.0;
    // A room of zero means no screen is known: the chosen scale is kept, and the size limits keep
    // WindowFit's defaults.
    if (room.x > 0 && room.y > 0)
    {
        const auto fits = [&] (double percent)
        {
            const double scale = host * percent / 100.0;
            return minWidth * scale <= room.x && minHeight * scale <= room.y;
        };
        if (!fits (chosenPercent))
        {
            int best = 0;
            // The last listed size below the chosen one whose minimum window fits. Sizes above the
            // chosen one are never picked.
            for (const int percent : interfaceScales)
                if (percent < chosenPercent && fits (percent))
                    best = percent;
            if (best == 0) // not even the smallest listed size: as much as the room takes
                best = juce::jmax (
                    1, (int) std::floor (100.0 * std::min (room.x / (minWidth * host), room.y / (minHeight * host))));
            sized.scalePercent = best;
        }
        const double scale = host * sized.scalePercent / 100.0;
        // The limits are in editor units: the room divided by the total scale. At scale 2, 1400 px
        // of room allows 700 editor pixels, clamped up to minWidth.
        sized.widthLimit = juce::jlimit (minWidth, maxWidth, (int) std::floor (room.x / scale));
        sized.heightLimit = juce::jlimit (minHeight, maxHeight, (int) std::floor (room.y / scale));
    }
    // The requested size is clamped into [minimum, limit], so a stored size too large for the
    // screen shrinks to fit.
    sized.width = juce::jlimit (minWidth, sized.widthLimit, width);
    sized.height = juce::jlimit (minHeight, sized.heightLimit, height);
    return sized;
}

// Prefers the display under the window once it is on the desktop, then the primary display. An
// empty rectangle comes back if neither exists.
juce::Rectangle<int> TorvexZunEditor::screenArea() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Displays::Display* screen = nullptr;
    if (auto* window = getTopLevelComponent(); window->isOnDesktop())
        screen = displays.getDisplayForRect (window->getScreenBounds());
    if (screen == nullptr)
        screen = displays.getPrimaryDisplay();
    return screen != nullptr ? screen->userArea : juce::Rectangle<int>();
}

// Returns (0, 0) when no display area is known. fitWindow reads that as "no limit".
juce::Point<int> TorvexZunEditor::screenRoom() const
{
    const auto area = screenArea();
    if (area.isEmpty())
        return {};

    // Around the editor: a host's window frame and title bar, or in the Standalone its own title
    // bar, notice and borders, measured once the window is on the screen, and the system's frame.
    int aroundX = screenMarginX, aroundY = screenMarginY;
    auto* window = getTopLevelComponent();
    // Only the Standalone's own window is measured. The measured frame can only enlarge the fixed
    // margins, and is used only when the outer bounds really contain the editor.
    if (processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone && window != this &&
        window->isOnDesktop())
    {
        auto outer = window->getScreenBounds();
        if (auto* peer = window->getPeer())
            if (const auto frame = peer->getFrameSizeIfPresent())
                outer = frame->addedTo (outer);
        const auto drawn = getScreenBounds();
        if (outer.contains (drawn))
        {
            aroundX = juce::jmax (aroundX, outer.getWidth() - drawn.getWidth());
            aroundY = juce::jmax (aroundY, outer.getHeight() - drawn.getHeight());
        }
    }
    // Clamped at zero, so a margin larger than the screen gives no room rather than a negative
    // one.
    return { juce::jmax (0, area.getWidth() - aroundX), juce::jmax (0, area.getHeight() - aroundY) };
}

void TorvexZunEditor::fitToScreen (int width, int height)
{
    // shownScalePercent is the scale actually applied. interfaceScalePercent stays the one the
    // user chose.
    const auto sized = fitWindow (interfaceScalePercent, width, height, hostScaleFactor, screenRoom());
    shownScalePercent = sized.scalePercent;
    // The base class is called directly. This class's own override calls setInterfaceScale, which
    // would call back into this method.
    juce::AudioProcessorEditor::setScaleFactor (hostScaleFactor * (float) sized.scalePercent / 100.0f);
    // The resize limits stay as they are: the Standalone's window applies them to its size on the
    // screen, which is the editor's size times the interface size.
    setSize (sized.width, sized.height);
    // Resizing can push the Standalone window past the screen's edge, so it is moved back inside.
    keepWindowOnScreen();
}

void TorvexZunEditor::keepWindowOnScreen()
{
    // In a plug-in host the window belongs to the host and is not moved.
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return;
    auto* window = getTopLevelComponent();
    if (window == this || !window->isOnDesktop())
        return;
    const auto* screen = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds());
    if (screen == nullptr)
        return;

    // The window with the frame the system draws around it, if any, inside the user area; the
    // top left corner wins when it does not fit.
    auto outer = window->getScreenBounds();
    if (auto* peer = window->getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            outer = frame->addedTo (outer);
    const auto area = screen->userArea;
    // Example: user area x 0 to 1920, outer width 1000 at x 1200. The upper bound is 920, so x
    // becomes 920. When the window is wider than the area, jmax makes both bounds area.getX(),
    // which pins the left edge.
    const int x =
        juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - outer.getWidth()), outer.getX());
    const int y =
        juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - outer.getHeight()), outer.getY());
    if (x != outer.getX() || y != outer.getY())
        window->setTopLeftPosition (window->getX() + x - outer.getX(), window->getY() + y - outer.getY());
}

// Before the editor is on a window, the screen is unknown. Refitting here uses the real display
// once it is known.
void TorvexZunEditor::parentHierarchyChanged()
{
    // Placed in a window on a screen: the window fits that screen.
    if (getTopLevelComponent()->isOnDesktop())
        fitToScreen (getWidth(), getHeight());
}

void TorvexZunEditor::setScaleFactor (float newScale)
{
    // The host's own scale (a high-density screen) and the chosen interface size multiply.
    hostScaleFactor = newScale;
    // Reapplies the chosen interface size, multiplied by the new host scale.
    setInterfaceScale (interfaceScalePercent);
}

juce::PopupMenu TorvexZunEditor::interfaceMenu() const
{
    // Sizes whose smallest window does not fit the screen are shown but cannot be chosen.
    const auto room = screenRoom();
    juce::PopupMenu sizes;
    for (const int percent : interfaceScales)
    {
        // A size can be chosen only if fitWindow keeps it unchanged at the minimum window size,
        // that is, if its smallest window fits the room.
        const bool fits = fitWindow (percent, minWidth, minHeight, hostScaleFactor, room).scalePercent == percent;
        // Item IDs are the percentages themselves, so a chosen result can be passed straight to
        // setInterfaceScale. The tick marks the size shown, which may be smaller than the size
        // chosen.
        sizes.addItem (percent, juce::String (percent) + " %", fits, percent == shownScalePercent);
    }
    juce::PopupMenu menu;
    menu.addSubMenu ("Interface size", sizes);
    return menu;
}

// Child components take their own clicks, so only popup-menu clicks on the empty parts of the
// header, or on the footer, reach the menu.
void TorvexZunEditor::mouseDown (const juce::MouseEvent& e)
{
    // The header's empty area and the footer take the interface menu.
    if (!e.mods.isPopupMenu() || !(headerArea.contains (e.getPosition()) || footerArea.contains (e.getPosition())))
        return;
    auto menu = interfaceMenu();
    menu.setLookAndFeel (&lookAndFeel);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (
                            juce::Rectangle<int> (e.getScreenX(), e.getScreenY(), 1, 1)),
                        [safe = juce::Component::SafePointer<TorvexZunEditor> (this)] (int result)
                        {
                            // A result of 0 means the menu was dismissed, and nothing changes.
                            if (safe != nullptr && result > 0)
                                safe->setInterfaceScale (result);
                        });
}

void TorvexZunEditor::prePostClicked()
{
    graph.showSpectra (preButton.getToggleState(), postButton.getToggleState());
    // Stores what the graph reports back, rather than the buttons' states.
    processor.parameters().state.setProperty (showPreProp, graph.showsPre(), nullptr);
    processor.parameters().state.setProperty (showPostProp, graph.showsPost(), nullptr);
}

void TorvexZunEditor::abClicked()
{
    // The same lambda serves as both do and undo, because toggling twice returns to the starting
    // slot.
    const auto swap = [this]
    {
        // The first toggle keeps the sound and stores it as the other slot: both hold the same.
        const bool firstToggle = !processor.otherSlot().isValid();
        processor.toggleAB();
        // The interface size follows the window, like its width and height, not the A/B slot.
        processor.parameters().state.setProperty (uiScaleProp, interfaceScalePercent, nullptr);
        // After toggleAB the state tree holds the other slot's values, so every control that reads
        // the tree is refreshed here.
        abButton.setButtonText (processor.isB() ? "B" : "A");
        // The slot's strength is lit, as the tree it brought holds it.
        syncEditorPrefs();
        refreshBandControls();
        // Passes whether this was the first toggle, when both slots now hold the same sound.
        assistantPanel.slotsSwapped (firstToggle);
    };
    history.performAction (swap, swap);
}

void TorvexZunEditor::copyClicked()
{
    // The other slot is copied before it is overwritten, so undo can restore it. The init-capture
    // also stores the fit that existed before the copy, because it is evaluated when the lambda is
    // built.
    auto previous = std::make_shared<juce::ValueTree> (processor.otherSlot());
    history.performAction (
        [this]
        {
            processor.copyToOtherSlot();
            assistantPanel.fitCopiedToOtherSlot();
        },
        [this, previous, previousFit = assistantPanel.otherSlotFit()]
        {
            processor.restoreOtherSlot (*previous);
            assistantPanel.setOtherSlotFit (previousFit);
        });
}

bool TorvexZunEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Command is Ctrl outside macOS. Keys without it return false and pass on to the parent or
    // host.
    if (!mods.isCommandDown())
        return false;
    const int code = key.getKeyCode();
    // Cmd+Z undoes. Cmd+Shift+Z or Cmd+Y redoes. Any other key is refused.
    const bool isZ = code == 'Z' || code == 'z';
    const bool isY = code == 'Y' || code == 'y';
    if (isZ && !mods.isShiftDown())
        history.undo();
    else if ((isZ && mods.isShiftDown()) || isY)
        history.redo();
    else
        return false;
    // Undo changes parameters without running click handlers, so the panel and the graph are
    // refreshed here.
    refreshBandControls();
    graph.refresh();
    return true;
}

//==============================================================================
// Band panel

void TorvexZunEditor::typeClicked (params::BandType type)
{
    // The panel refreshes at once instead of waiting for the timer to notice that lastType
    // changed.
    history.perform ([this, type] { selectedHandles().set (params::BandParam::type, params::rawValueOf (type)); });
    refreshBandControls();
}

void TorvexZunEditor::onClicked()
{
    history.perform (
        [this]
        {
            // Writes a normalised 1 or 0, taken from the toggle state the click already flipped.
            selectedHandles()
                .parameter (params::BandParam::on)
                .setValueNotifyingHost (onButton.getToggleState() ? 1.0f : 0.0f);
        });
}

void TorvexZunEditor::soloClicked()
{
    // Not a parameter: no undo step, no host notification.
    processor.setLatchedSolo (soloButton.getToggleState() ? graph.selectedBand() : -1);
    graph.refresh();
}

// Returns early when nothing has changed: the note is rebuilt only when auto gain turns on or off,
// or, while it is on, when its settings or the sample rate change. When it is off the note becomes
// empty, which clears the text on the out knob.
void TorvexZunEditor::showAutoGain()
{
    const bool on = processor.autoGainOn();
    const double sr = processor.currentSampleRate();
    const auto settings = processor.autoGainSettings();
    if (on == autoGainShownOn && (!on || (settings == autoGainShown && sr == autoGainGrid.sampleRate)))
        return;
    autoGainShownOn = on;
    autoGainShown = settings;
    juce::String note;
    if (on)
    {
        // The grid is rebuilt only when the sample rate changes.
        if (sr != autoGainGrid.sampleRate)
            autoGainGrid.prepare (sr);
        note = "AUTO " + eqmath::decibelText (autogain::correctionDb (settings, autoGainGrid));
    }
    // Repaints only when the note's text changes.
    if (outKnob.note != note)
    {
        outKnob.note = note;
        outKnob.repaint();
    }
}

void TorvexZunEditor::modeClicked (params::StereoMode mode)
{
    // Not refreshed here: timerCallback updates the three segment buttons from the band's mode.
    history.perform ([this, mode] { selectedHandles().set (params::BandParam::ms, params::rawValueOf (mode)); });
}

// Brings the whole band panel into line with the selected band: colour, label, captions, toggles,
// enabled knobs, double-click defaults and value text. lastType is recorded at the end, so the
// timer can notice a type change made elsewhere.
void TorvexZunEditor::refreshBandControls()
{
    const int b = graph.selectedBand();
    // Only eight band colours exist, so the index is clamped to 0..7.
    const auto c = theme::bandColours()[(size_t) juce::jlimit (0, 7, b)];
    const auto& handles = selectedHandles();
    const auto t = handles.type();

    bandLabel.setText ("BAND " + juce::String (b + 1), juce::dontSendNotification);
    bandLabel.setColour (juce::Label::textColourId, c);

    const bool vowel = t == params::BandType::Vowel;
    // Pass filters call their Q knob "Res". The vowel type renames all three knobs.
    const bool resonance = eqmath::isPassFilter (t);
    const std::pair<LabeledKnob*, const char*> captions[] = {
        { &freqKnob, vowel ? "Vowel" : "Freq" },
        { &gainKnob, vowel ? "Amount" : "Gain" },
        { &qKnob, vowel ? "Size" : (resonance ? "Res" : "Q") },
    };
    for (auto& [knob, caption] : captions)
        if (knob->caption != caption)
        {
            knob->caption = caption;
            knob->repaint();
        }

    for (auto* knob : { &freqKnob, &gainKnob, &qKnob, &dynKnob })
    {
        knob->slider.setColour (juce::Slider::thumbColourId, c);
        knob->slider.repaint();
    }
    onButton.colour = c;
    onButton.repaint();
    soloButton.colour = c;
    soloButton.setToggleState (processor.latchedSolo() == b, juce::dontSendNotification);
    soloButton.repaint();

    // Gain and dyn have no effect on types that carry no gain. Those knobs are disabled and dimmed
    // to 35 %.
    const bool gainBearing = eqmath::isGainBearing (t);
    for (auto* knob : { &gainKnob, &dynKnob })
    {
        knob->setEnabled (gainBearing);
        knob->setAlpha (gainBearing ? 1.0f : 0.35f);
    }

    for (int i = 0; i < params::numBandTypes; ++i)
    {
        auto& button = *typeButtons[(size_t) i];
        button.colour = c;
        button.setToggleState (t == (params::BandType) i, juce::dontSendNotification);
        button.repaint();
    }

    const std::pair<params::BandParam, LabeledKnob*> knobs[] = { { params::BandParam::freq, &freqKnob },
                                                                 { params::BandParam::gain, &gainKnob },
                                                                 { params::BandParam::q, &qKnob },
                                                                 { params::BandParam::dyn, &dynKnob } };
    for (auto& [which, knob] : knobs)
    {
        const auto& p = handles.parameter (which);
        // The parameter's default is normalised, so it is converted to the slider's range before
        // being used as the double-click value.
        knob->slider.setDoubleClickReturnValue (true, p.convertFrom0to1 (p.getDefaultValue()));
    }

    // The text functions are assigned before updateText, so the shown value uses the new type's
    // wording at once.
    applyKnobTextFunctions();
    for (auto* knob : { &freqKnob, &gainKnob, &qKnob, &dynKnob })
        knob->slider.updateText();

    lastType = (int) t;
}

// Each lambda checks the band type when it is called, not when it is assigned, so it always
// formats for the band that is selected at that moment.
void TorvexZunEditor::applyKnobTextFunctions()
{
    freqKnob.slider.textFromValueFunction = [this] (double v)
    {
        if (selectedHandles().type() == params::BandType::Vowel)
            return juce::String ("VOWEL ") + eqmath::vowelLetterFor (v);
        return eqmath::freqToText (v);
    };

    gainKnob.slider.textFromValueFunction = [] (double v) { return eqmath::decibelText (v); };

    qKnob.slider.textFromValueFunction = [this] (double v)
    {
        if (selectedHandles().type() == params::BandType::Vowel)
            return "x" + juce::String (eqmath::vowelSizeForQ (v), 2);
        // Two decimals: 0.707 shows as "0.71".
        return juce::String (v, 2);
    };
}

//==============================================================================
// Factory presets

juce::PopupMenu TorvexZunEditor::presetMenu()
{
    // A menu opened at a target component draws with the default look-and-feel unless given one.
    juce::PopupMenu menu;
    // Without this, a menu opened at a target component would draw with the default look-and-feel.
    menu.setLookAndFeel (&lookAndFeel);
    const auto& presets = factorypresets::all();
    for (size_t i = 0; i < presets.size(); ++i)
        menu.addItem ((int) i + 1, presets[i].name, true, false);
    addUserPresetItems (menu);
    return menu;
}

void TorvexZunEditor::presetMenuChosen (int result)
{
    // User presets are numbered upward from userPresetItem. An index past the current list is
    // ignored.
    if (result >= userPresetItem)
    {
        const auto index = (size_t) (result - userPresetItem);
        if (index < listedPresets.size())
            loadUserPreset (listedPresets[index].file, listedPresets[index].name);
    }
    else if (result == savePresetItem)
        savePresetClicked();
    else if (result == renamePresetItem)
        renamePresetClicked();
    else if (result == deletePresetItem)
        deletePresetClicked();
    else if (result == showPresetFolderItem)
        showPresetFolder();
    else if (result > 0)
        applyPreset (result - 1);
}

// Indexes outside the factory list are ignored.
void TorvexZunEditor::applyPreset (int index)
{
    const auto& presets = factorypresets::all();
    if (index < 0 || index >= (int) presets.size())
        return;

    const auto values = factorypresets::valuesOf (presets[(size_t) index]);
    assistantPanel.performPreset (
        [&]
        {
            // A reset comes first, so parameters that the preset leaves out go back to their
            // defaults instead of keeping the previous values.
            processor.resetParametersToDefaults();
            processor.setParameterValues (values);
        },
        presets[(size_t) index].name);

    const int chosen = params::firstBandSwitchedIn (values);
    // Selects the first band the preset switches in. When it switches none in, band index 2 is
    // selected, shown as "BAND 3".
    graph.selectBand (chosen < 0 ? 2 : chosen);
    markPreset (presets[(size_t) index].name, {});
}

//==============================================================================
// What JUCE delivers to the window

bool TorvexZunEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Accepts exactly the drags the assistant panel accepts, and passes drops on to it.
    return AssistantPanel::isInterestedInFileDrag (files);
}

void TorvexZunEditor::filesDropped (const juce::StringArray& files, int, int)
{
    assistantPanel.filesDropped (files);
}

void TorvexZunEditor::timerCallback()
{
    // 1. The assistant: busy status, the strength lit, fits that a restored state ended.
    assistantPanel.timerTick();

    // 2. Spectra.
    const double sr = processor.currentSampleRate();
    preEngine.update (processor.published().preRing, sr);
    postEngine.update (processor.published().postRing, sr);
    // The graph redraws at every tick with the newest spectra.
    graph.refresh();

    // 3. Centre visual.
    coreViz.low = postEngine.levelLow;
    coreViz.mid = postEngine.levelMid;
    coreViz.high = postEngine.levelHigh;
    // A block with a NaN in its output has a NaN level; the visual's phase must not keep it.
    const float rms = processor.published().outRms.load();
    // The phase grows by 0.02 per tick, plus a quarter of the output RMS.
    coreViz.phase += 0.25f * (std::isfinite (rms) ? rms : 0.0f) + 0.02f;
    coreViz.repaint();

    // 4. Output meter: the largest peak of every block since the last tick; bars fall by 0.82
    // per tick, hold marks by 0.995.
    const float pL = processor.takeMeterPeakL();
    const float pR = processor.takeMeterPeakR();
    // Example: bar 0.5 and new peak 0.1 give max(0.41, 0.1) = 0.41. A hold of 0.6 then becomes
    // max(0.597, 0.41) = 0.597.
    const float levelL = std::max (outMeter.levelL * 0.82f, pL);
    const float levelR = std::max (outMeter.levelR * 0.82f, pR);
    outMeter.setLevels (levelL, levelR, std::max (outMeter.holdL * 0.995f, levelL),
                        std::max (outMeter.holdR * 0.995f, levelR));

    // 5. Logo: the mark turns at every tick; the word mark changes only with the glow.
    const float x = (postEngine.levelLow + postEngine.levelMid) * 1.2f;
    // The glow is clamped to 0..1: a low plus mid level of 0.5 gives 0.6.
    const float glow = x < 0.0f ? 0.0f : std::min (x, 1.0f);
    // The large logo area is repainted only when the glow changes. The small spin area is
    // repainted at every tick.
    if (glow != logoGlow)
        repaint (logoArea);
    logoGlow = glow;
    logoPhase += logoGlow * 0.12f + 0.025f;
    repaint (logoSpinArea);

    // 6.-8. Band panel follows the parameters without running click handlers.
    const auto& handles = selectedHandles();
    // A type changed by automation, a preset or undo is caught here, because no click handler ran.
    if ((int) handles.type() != lastType)
        refreshBandControls();

    setIfDifferent (onButton, handles.on());
    setIfDifferent (soloButton, processor.latchedSolo() == graph.selectedBand());
    // Does nothing when the auto gain state is unchanged.
    showAutoGain();

    const auto m = handles.mode();
    setIfDifferent (stButton, m == params::StereoMode::stereo);
    setIfDifferent (midButton, m == params::StereoMode::mid);
    setIfDifferent (sideButton, m == params::StereoMode::side);

    // 9. A/B.
    const juce::String ab = processor.isB() ? "B" : "A";
    if (abButton.getButtonText() != ab)
        abButton.setButtonText (ab);

    // 10. The current preset's name, marked once the settings have changed.
    refreshPresetName();
}

//==============================================================================
// Layout and painting

void TorvexZunEditor::resized()
{
    // Cut from the top: a 48 px header and a 32 px assistant strip. From the bottom: an 18 px
    // footer and a 112 px panel. The graph takes what is left.
    auto r = getLocalBounds();
    headerArea = r.removeFromTop (48);
    assistantPanel.setBounds (r.removeFromTop (32));
    footerArea = r.removeFromBottom (18);
    panelArea = r.removeFromBottom (112);
    graph.setBounds (r.reduced (10, 6));

    auto f = footerArea;
    f.removeFromRight (12);
    linkButton.setBounds (f.removeFromRight (200));

    // The turning arcs stay within 13 px of the mark's centre (30, middle of the header); the glow
    // reaches the word mark and its underline.
    logoSpinArea = juce::Rectangle<int> (16, headerArea.getCentreY() - 15, 29, 30);
    // Covers the mark, the glow and the word mark, with 60 px ahead of the words.
    logoArea = headerArea.withWidth (60 + logoWordWidth());

    // Header controls are placed right to left, starting with the power button.
    auto h = headerArea.reduced (12, 11);
    powerButton.setBounds (h.removeFromRight (26));
    h.removeFromRight (10);
    postButton.setBounds (h.removeFromRight (50));
    h.removeFromRight (6);
    preButton.setBounds (h.removeFromRight (50));
    h.removeFromRight (16);
    copyButton.setBounds (h.removeFromRight (48));
    h.removeFromRight (6);
    abButton.setBounds (h.removeFromRight (30));
    h.removeFromRight (6);
    presetsButton.setBounds (h.removeFromRight (74));
    h.removeFromRight (8);
    presetNameLabel.setBounds (h.removeFromRight (170));
    h.removeFromRight (6);
    autoGainButton.setBounds (h.removeFromRight (84));

    auto p = panelArea.reduced (14, 8);
    const auto v = p.removeFromRight (96);
    const int s = std::min (v.getWidth(), v.getHeight());
    // The core visual is the largest square that fits the 96 px column, centred in it.
    coreViz.setBounds (v.getX() + (v.getWidth() - s) / 2, v.getY() + (v.getHeight() - s) / 2, s, s);
    p.removeFromRight (6);
    outMeter.setBounds (p.removeFromRight (16).reduced (0, 4));
    p.removeFromRight (8);

    bandArea = p.removeFromLeft (178);
    auto c = bandArea;
    auto t = c.removeFromTop (24);
    // The top row holds on and solo at the left and S, M, ST at the right. The band label takes
    // the space between.
    onButton.setBounds (t.removeFromLeft (24));
    t.removeFromLeft (2);
    soloButton.setBounds (t.removeFromLeft (24));
    t.removeFromLeft (4);
    sideButton.setBounds (t.removeFromRight (26));
    t.removeFromRight (2);
    midButton.setBounds (t.removeFromRight (26));
    t.removeFromRight (2);
    stButton.setBounds (t.removeFromRight (26));
    t.removeFromRight (2);
    bandLabel.setBounds (t);
    c.removeFromTop (6);
    auto y = c.removeFromTop (26);
    typeButtons[0]->setBounds (y.removeFromLeft (24));
    for (size_t i = 1; i < typeButtons.size(); ++i)
    {
        y.removeFromLeft (1);
        typeButtons[i]->setBounds (y.removeFromLeft (24));
    }

    p.removeFromLeft (6);
    freqKnob.setBounds (p.removeFromLeft (80));
    p.removeFromLeft (2);
    gainKnob.setBounds (p.removeFromLeft (80));
    p.removeFromLeft (2);
    qKnob.setBounds (p.removeFromLeft (80));
    p.removeFromLeft (2);
    dynKnob.setBounds (p.removeFromLeft (80));
    p.removeFromLeft (2);
    // Leaves 246 px for the three 80 px global knobs and their gaps, so they sit at the right end.
    // On a narrow panel the spacer shrinks to no less than 8 px.
    p.removeFromLeft (std::max (8, p.getWidth() - 246));
    gritKnob.setBounds (p.removeFromLeft (80));
    p.removeFromLeft (2);
    mixKnob.setBounds (p.removeFromLeft (80));
    p.removeFromLeft (2);
    outKnob.setBounds (p.removeFromLeft (80));

    // Runs on every resize, including the one setResizeLimits triggers, so the saved size always
    // follows the window.
    processor.parameters().state.setProperty (uiWProp, getWidth(), nullptr);
    processor.parameters().state.setProperty (uiHProp, getHeight(), nullptr);
}

void TorvexZunEditor::paint (juce::Graphics& g)
{
    const int width = getWidth();
    // The graph is opaque and repaints often: the background under it would never be seen.
    g.excludeClipRegion (graph.getBounds());
    g.fillAll (theme::bg);

    g.setColour (theme::panel);
    g.fillRect (headerArea);
    g.setColour (theme::gridBold);
    g.drawHorizontalLine (headerArea.getBottom() - 1, 0.0f, (float) width);

    drawLogo (g);

    g.setColour (theme::panel);
    g.fillRect (panelArea);
    g.setColour (theme::gridBold);
    g.drawHorizontalLine (panelArea.getY(), 0.0f, (float) width);

    const int dynRight = dynKnob.getRight();
    // The separator lies halfway between the dyn knob and the grit knob, so it moves when the
    // spacer in resized changes width.
    const int separatorX = dynRight + (gritKnob.getX() - dynRight) / 2;
    g.setColour (theme::grid);
    g.drawVerticalLine (separatorX, (float) (panelArea.getY() + 14), (float) (panelArea.getBottom() - 14));

    g.drawHorizontalLine (footerArea.getY(), 0.0f, (float) width);

    g.setFont (theme::mono (8.5f));
    g.setColour (theme::textDim.withAlpha (0.55f));
    g.drawText (juce::String ("TORVEX ZUN v") + TZ_VERSION, footerArea.withTrimmedLeft (14),
                juce::Justification::centredLeft, true);
}

namespace
{
float textWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    // Includes whitespace, so the spacing from the extra kerning counts in the width.
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}
} // namespace

namespace
{
juce::Font logoWordFont()
{
    // The same font is used to measure and to draw, so the layout width matches what is drawn.
    return theme::font (19.0f, true).withExtraKerningFactor (0.12f);
}
} // namespace

int TorvexZunEditor::logoWordWidth() const
{
    const auto font = logoWordFont();
    // Rounded up, so logoArea covers the whole word mark.
    return (int) std::ceil (textWidth (font, "TORVEX") + textWidth (font, "ZUN"));
}

// The mark is a radial glow, three coloured arcs turned by logoPhase, a faint ring, and a white
// core. The halo and the core grow with logoGlow. The word mark, its underline and the credits
// follow, and are drawn only when the clip reaches them.
void TorvexZunEditor::drawLogo (juce::Graphics& g)
{
    const float top = (float) headerArea.getY();
    const float cy = (float) (headerArea.getY() + headerArea.getHeight() / 2);
    const float G = logoGlow;
    const float P = logoPhase;
    const float cx = 30.0f;

    g.setGradientFill (juce::ColourGradient (theme::accent1.withAlpha (0.2f + 0.3f * G), cx, cy,
                                             theme::accent1.withAlpha (0.0f), 47.0f + 7.0f * G, cy, true));
    g.fillEllipse (6.0f, cy - 24.0f, 48.0f, 48.0f);

    const juce::Colour arcColours[] = { theme::accent1, theme::accent2, theme::accent3 };
    for (int k = 0; k < 3; ++k)
    {
        // The arcs sit 120 degrees apart and each spans 1.45 rad. For k = 1 an arc starts at P +
        // 2.094.
        const float start = P + (float) k * juce::MathConstants<float>::twoPi / 3.0f;
        juce::Path arc;
        arc.addCentredArc (cx, cy, 11.0f, 11.0f, 0.0f, start, start + 1.45f, true);
        g.setColour (arcColours[k].withAlpha (0.9f));
        g.strokePath (arc, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setColour (theme::text.withAlpha (0.25f));
    g.drawEllipse (23.5f, cy - 6.5f, 13.0f, 13.0f, 1.0f);

    const float coreR = 4.0f + 2.0f * G;
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.95f), cx, cy,
                                             theme::accent1.withAlpha (0.0f), 35.5f + 2.0f * G, cy, true));
    g.fillEllipse (cx - coreR, cy - coreR, 2.0f * coreR, 2.0f * coreR);

    // The word mark and credits are laid out only when they are to be drawn: the turning mark
    // repaints its own small area at every tick.
    if (!g.clipRegionIntersects (headerArea.withTrimmedLeft (50)))
        return;

    const auto wordFont = logoWordFont();
    const float w1 = textWidth (wordFont, "TORVEX");
    const float w2 = textWidth (wordFont, "ZUN");
    const auto just = juce::Justification::centredLeft;
    g.setFont (wordFont);
    g.setColour (theme::text);
    g.drawText ("TORVEX", juce::Rectangle<float> (52.0f, top + 5.0f, 400.0f, 22.0f), just, true);

    // "ZUN" starts where "TORVEX" ends. Its glow is four copies offset by 1.5 px sideways and 1 px
    // up or down.
    const float x2 = 52.0f + w1;
    g.setColour (theme::accent1.withAlpha (0.10f + 0.18f * G));
    const std::pair<float, float> glow[] = {
        { x2 - 1.5f, top + 5.0f }, { x2 + 1.5f, top + 5.0f }, { x2, top + 4.0f }, { x2, top + 6.0f }
    };
    for (const auto& [gx, gy] : glow)
        g.drawText ("ZUN", juce::Rectangle<float> ((float) (int) gx, gy, 400.0f, 22.0f), just, true);

    juce::ColourGradient zunFill (theme::accent1, x2, 0.0f, theme::accent3, x2 + w2, 0.0f, false);
    zunFill.addColour (0.55, theme::accent2);
    g.setGradientFill (zunFill);
    g.drawText ("ZUN", juce::Rectangle<float> (x2, top + 5.0f, 400.0f, 22.0f), just, true);

    juce::ColourGradient underline (theme::accent1.withAlpha (0.55f), 52.0f, 0.0f, theme::accent3.withAlpha (0.10f),
                                    52.0f + w1 + w2, 0.0f, false);
    g.setGradientFill (underline);
    // The underline covers 35 % of the words at zero glow and all of them at full glow.
    g.fillRoundedRectangle (52.0f, top + 28.0f, (0.35f + 0.65f * G) * (w1 + w2), 1.6f, 0.8f);

    const auto creditFont = theme::font (10.5f, true).withExtraKerningFactor (0.22f);
    const float w3 = textWidth (creditFont, "QUORLEN STUDIOS");
    // The credits start 24 px after the word mark's right edge, which lies at 52 + w1 + w2.
    const int x3 = (int) (w1 + w2) + 76;
    const int headerH = headerArea.getHeight();
    g.setFont (creditFont);
    g.setColour (theme::textDim.brighter (0.15f));
    g.drawText ("QUORLEN STUDIOS", juce::Rectangle<int> (x3, (int) top, 320, headerH), just, true);
    g.setColour (theme::accent1.withAlpha (0.92f));
    // The second credit starts where the first one's measured width ends.
    g.drawText ("x  VANTELO LABS", juce::Rectangle<int> (x3 + (int) w3, (int) top, 320, headerH), just, true);
}
