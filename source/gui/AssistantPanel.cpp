/*
 * Runs the assistant strip and the work behind its controls. ANALYZE FILE and dropped files run
 * the file analyser's worker thread, and LEARN starts, stops and harvests the processor's learn
 * session; either path leaves a snapshot that generateFromSnapshot fits with assist::fitTrack at
 * the stored strength. Each fit becomes one step of the parameter history, and that step's undo
 * and redo callback restores the fit record, the strength and the status line through restoreFit.
 * Asynchronous callbacks hold a SafePointer and compare analysisId, so a result that arrives after
 * the panel is gone, or after a newer analysis began, is dropped. timerTick keeps the busy status
 * current and forgets both slots' fit records when the host restores a state.
 */
#include "gui/AssistantPanel.h"
#include "gui/ShiftKey.h"
#include "gui/StateProperty.h"
#include "gui/Theme.h"
#include "gui/Widgets.h"

#include <utility>

namespace
{
const juce::String separator = juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 "));

// The strength lives on the processor's state tree, not in the panel: 0, 1 and 2 for SOFT, NORMAL
// and DEEP, read back clamped by currentStrength with 1 when missing.
const juce::Identifier fitStrengthProp{ "fitStrength" };

// Text for one line: control characters (C0, DEL, C1, and the Unicode line and paragraph
// separators) become '?', as a terminal's file listing shows them.
juce::String oneLine (const juce::String& text)
{
    juce::String line;
    // Each replaced character becomes the one-byte '?', so the result is never longer in UTF-8
    // than the input and this one allocation is enough.
    line.preallocateBytes (text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // C0 is everything below 0x20; DEL (0x7f) and C1 (0x80 to 0x9f) form one range; 0x2028 and
        // 0x2029 are the line and paragraph separators. For example, a file name "a\nb" shows as
        // "A?B" once setStatus upper-cases it.
        const bool control = c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
        line += control ? (juce::juce_wchar) '?' : c;
    }
    return line;
}
} // namespace

AssistantPanel::AssistantPanel (TorvexZunProcessor& p, ParameterHistory& h, EQGraph& g)
    : processor (p)
    , history (h)
    , graph (g)
{
    // A click between the controls is the window's: it takes the keyboard focus for undo and redo.
    setInterceptsMouseClicks (false, true);

    analyzeButton.setTooltip (
        "Analyze an audio file and build the preset for it. You can also drop the file anywhere on this window.");
    analyzeButton.onClick = [this] { analyzeClicked(); };
    // The button also passes its mouse events to analyzeMenuOpener, which opens the reference menu
    // on a popup-menu click alongside the button's own handling.
    analyzeMenuOpener.open = [this] { showReferenceMenu(); };
    analyzeButton.addMouseListener (&analyzeMenuOpener, false);
    addAndMakeVisible (analyzeButton);

    // LEARN is a toggle, and learnClicked reads its toggle state to decide whether to start or to
    // stop the session.
    learnButton.setClickingTogglesState (true);
    learnButton.setTooltip ("Learn the track while it plays in your DAW, then press GENERATE.");
    learnButton.onClick = [this] { learnClicked(); };
    addAndMakeVisible (learnButton);

    // The three segments hand their index (0, 1 or 2) to setStrength.
    addSegments (*this, { &softButton, &normalButton, &deepButton }, { "SOFT", "NORMAL", "DEEP" },
                 { "Gentle correction (~65 %)", "Full correction", "Deeper correction (~135 %)" },
                 [this] (int strength) { setStrength (strength); });
    // At construction no fit is applied, so this only stores the strength and lights its button;
    // it does not re-fit.
    setStrength (currentStrength());

    generateButton.setTooltip ("Build the band setup from the learned spectrum");
    generateButton.onClick = [this] { generateClicked(); };
    addAndMakeVisible (generateButton);

    statusLabel.setFont (theme::mono (9.5f));
    statusLabel.setColour (juce::Label::textColourId, theme::textDim);
    statusLabel.setJustificationType (juce::Justification::centredRight);
    showIdleStatus();
    addAndMakeVisible (statusLabel);
    // Taking the count now keeps the first timerTick from treating a state restored before the
    // panel existed as a new restore.
    statesSeen = processor.statesRestored();
}

void AssistantPanel::paint (juce::Graphics& g)
{
    g.setColour (theme::panelUp.withAlpha (0.55f));
    g.fillRect (getLocalBounds());
    g.setColour (theme::grid);
    g.drawHorizontalLine (getHeight() - 1, 0.0f, (float) getWidth());
}

void AssistantPanel::resized()
{
    // Fixed widths from the left: 108 px ANALYZE, a 6 px gap, 72 px LEARN, a 14 px gap, three 64
    // px segments 2 px apart, 14 px, then 96 px GENERATE and a 10 px gap. The status label takes
    // whatever is left, so a narrow window squeezes only the status.
    auto a = getLocalBounds().reduced (12, 5);
    analyzeButton.setBounds (a.removeFromLeft (108));
    a.removeFromLeft (6);
    learnButton.setBounds (a.removeFromLeft (72));
    a.removeFromLeft (14);
    softButton.setBounds (a.removeFromLeft (64));
    a.removeFromLeft (2);
    normalButton.setBounds (a.removeFromLeft (64));
    a.removeFromLeft (2);
    deepButton.setBounds (a.removeFromLeft (64));
    a.removeFromLeft (2);
    a.removeFromLeft (12);
    generateButton.setBounds (a.removeFromLeft (96));
    a.removeFromLeft (10);
    statusLabel.setBounds (a);
}

void AssistantPanel::setStatus (const juce::String& text, bool highlight)
{
    statusLabel.setText (oneLine (text).toUpperCase(), juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, highlight ? theme::accent1.withAlpha (0.85f) : theme::textDim);
}

//==============================================================================
// The A/B slots and presets

void AssistantPanel::slotsSwapped (bool firstToggle)
{
    // Read before the records change, so "no fit applied" is shown only when the slot being left
    // had been showing a fit.
    const bool fitWasShown = fit.applied;
    // After the first toggle both slots hold the same bands, so the other slot gets a copy of this
    // fit instead of swapping with an empty record.
    if (firstToggle)
        otherFit = fit;
    else
        std::swap (fit, otherFit);
    if (fit.applied)
        setStatus (fit.status, true);
    else if (fitWasShown)
        setStatus (juce::String (processor.isB() ? "B" : "A") + separator + "no fit applied", false);
}

void AssistantPanel::performPreset (const std::function<void()>& change, const juce::String& presetName)
{
    // A preset replaces a fit: the status no longer claims one, and a strength click does not
    // re-fit; undone, the fit is back.
    if (fit.applied)
    {
        // Captured by value because the undo callback runs later. The after record has applied
        // false, so setStrength stops re-fitting once the preset is in.
        const FitRecord before = fit;
        const FitRecord after{ false, juce::String ("Preset") + separator + presetName };
        history.perform (change, [this, before, after, strength = currentStrength()] (bool redone)
                         { restoreFit (redone ? after : before, strength); });
    }
    else
        history.perform (change);
}

//==============================================================================
// Songs, LEARN and fits

bool AssistantPanel::isInterestedInFileDrag (const juce::StringArray& files)
{
    // One audio-looking file is enough to accept the drag; filesDropped filters out the rest.
    for (const auto& f : files)
        if (assist::FileAnalyzer::looksLikeAudio (f))
            return true;
    return false;
}

void AssistantPanel::filesDropped (const juce::StringArray& files)
{
    juce::Array<juce::File> songs;
    for (const auto& f : files)
        if (assist::FileAnalyzer::looksLikeAudio (f))
            songs.add (juce::File (f));
    if (songs.isEmpty())
        return;
    // Shift held at the moment of the drop sends every audio file to the reference; otherwise only
    // the first audio file is analysed and the others are ignored.
    if (isShiftHeldNow())
        analyzeReferences (songs);
    else
        analyzeFile (songs.getFirst());
}

void AssistantPanel::analyzeClicked()
{
    if (fileAnalyzer.isThreadRunning())
        return;

    chooseSong ("Analyze a song", &AssistantPanel::analyzeFile);
}

void AssistantPanel::chooseSong (const juce::String& title, void (AssistantPanel::*then) (const juce::File&))
{
    // Kept in a member because launchAsync returns at once and the chooser must outlive its
    // dialog.
    fileChooser = std::make_unique<juce::FileChooser> (title, juce::File(),
                                                       "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.m4a;*.ogg", true, false);
    juce::Component::SafePointer<AssistantPanel> safe (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [safe, then] (const juce::FileChooser& chooser)
                              {
                                  const auto result = chooser.getResult();
                                  // A cancelled dialog gives no existing file, so nothing is
                                  // called. `then` is a member-function pointer, so one chooser
                                  // serves both the song and the reference.
                                  if (safe != nullptr && result.existsAsFile())
                                      ((*safe).*then) (result);
                              });
}

void AssistantPanel::analyzeFile (const juce::File& file)
{
    if (fileAnalyzer.isThreadRunning())
        return;

    // The old snapshot is dropped first, so until this file finishes GENERATE and strength clicks
    // have nothing stale to fit.
    hasSnapshot = false;
    // Every analysis, song or reference, takes a new id; a completion carrying an older id is
    // ignored.
    const int id = ++analysisId;
    setStatus ("Analyzing " + file.getFileName() + " 0%", true);

    juce::Component::SafePointer<AssistantPanel> safe (this);
    auto done = [safe, id] (std::shared_ptr<AssistSnapshot> result, juce::String error)
    {
        if (safe == nullptr || safe->analysisId != id)
            return;
        if (result != nullptr)
        {
            // The snapshot is copied and fitted at once, so a dropped song applies its fit without
            // GENERATE.
            safe->snapshot = *result;
            safe->hasSnapshot = true;
            safe->generateFromSnapshot();
        }
        else
        {
            safe->setStatus (error, false);
        }
    };

    if (!fileAnalyzer.isThreadRunning())
    {
        // Set before startThread because the worker reads them once it runs. progress is reset so
        // timerTick's percentage starts from 0.
        fileAnalyzer.file = file;
        fileAnalyzer.onDone = std::move (done);
        fileAnalyzer.progress = 0.0f;
        fileAnalyzer.startThread();
    }
}

void AssistantPanel::learnClicked()
{
    if (learnButton.getToggleState())
    {
        processor.learnSession().requestStart();
        // A new session discards the previous snapshot, so GENERATE cannot fit the old song
        // mid-learn.
        hasSnapshot = false;
        setStatus ("Learning" + separator + "play the song", true);
    }
    else
    {
        stopLearnAndHarvest (false);
    }
}

void AssistantPanel::generateClicked()
{
    // While the analyser runs, the snapshot is about to be replaced, so GENERATE does nothing.
    if (fileAnalyzer.isThreadRunning())
        return;

    if (learnButton.getToggleState())
    {
        // Turned off without notification so learnClicked does not run as well; this path harvests
        // and then generates.
        learnButton.setToggleState (false, juce::dontSendNotification);
        stopLearnAndHarvest (true);
        return;
    }
    generateFromSnapshot();
}

void AssistantPanel::stopLearnAndHarvest (bool generateAfter)
{
    // cancelledBeforeStart means the session never collected anything, so there is nothing to poll
    // for.
    if (processor.learnSession().requestStop() == LearnSession::StopOutcome::cancelledBeforeStart)
        setStatus ("Not enough audio learned" + separator + "was the song playing?", false);
    else
        pollHarvest (0, generateAfter);
}

void AssistantPanel::pollHarvest (int attempt, bool generateAfter)
{
    auto& learn = processor.learnSession();
    // Retries 80 ms apart while the stop is pending, at most 8 times (about 640 ms); after that it
    // abandons the stop and harvests whatever is there.
    if (learn.stopPending() && attempt < 8)
    {
        juce::Component::SafePointer<AssistantPanel> safe (this);
        juce::Timer::callAfterDelay (80,
                                     [safe, attempt, generateAfter]
                                     {
                                         if (safe != nullptr)
                                             safe->pollHarvest (attempt + 1, generateAfter);
                                     });
        return;
    }

    learn.abandonStop();
    // false means too little was learned, and hasSnapshot stays as it was.
    if (!learn.harvest (snapshot, 1.0))
    {
        setStatus ("Not enough audio learned" + separator + "was the song playing?", false);
        return;
    }
    const double seconds = learn.secondsLearned();
    hasSnapshot = true;

    if (generateAfter)
    {
        generateFromSnapshot();
        return;
    }
    // Whole seconds, truncated: 12.8 s shows as "12 s learned".
    setStatus (juce::String ((int) seconds) + " s learned" + separator + "press GENERATE", true);
}

void AssistantPanel::generateFromSnapshot()
{
    generateFromSnapshot (currentStrength());
}

// strengthBefore differs from the current strength when setStrength re-fits: the new value is
// already stored, so the undo step needs the one from before the click.
void AssistantPanel::generateFromSnapshot (int strengthBefore)
{
    if (!hasSnapshot)
    {
        setStatus ("Nothing learned yet" + separator + "drop a file or use LEARN", false);
        return;
    }

    // Always fits at the current strength and against the processor's present reference.
    const auto result = assist::fitTrack (snapshot, processor.reference(), currentStrength());
    if (result.ok)
        applyAssist (result, strengthBefore);
    else
        setStatus (result.message, false);
}

void AssistantPanel::applyAssist (const assist::Result& result)
{
    applyAssist (result, currentStrength());
}

void AssistantPanel::applyAssist (const assist::Result& result, int strengthBefore)
{
    // Undone, the step brings back the bands, the strength and what the status said before;
    // redone, the fit's.
    const FitRecord before = fit.applied ? fit : FitRecord{ false, "Fit undone" };
    const FitRecord after{ true, referencePrefix() + assist::summaryWithNote (result) };
    const int strengthAfter = currentStrength();
    // One history step: every parameter is reset to its default before the fit's values are set,
    // so a band the fit does not set ends at its default rather than at its old value.
    history.perform (
        [&]
        {
            processor.resetParametersToDefaults();
            processor.setParameterValues (result.params);
        },
        [this, before, after, strengthBefore, strengthAfter] (bool redone)
        { restoreFit (redone ? after : before, redone ? strengthAfter : strengthBefore); });
    // A negative result from firstBandSwitchedIn is clamped by jmax, so band 0 is selected.
    graph.selectBand (juce::jmax (0, params::firstBandSwitchedIn (result.params)));
}

void AssistantPanel::restoreFit (const FitRecord& record, int strength)
{
    fit = record;
    // Passing no undo manager keeps this property change out of JUCE's undo; the history callback
    // restores it instead.
    processor.parameters().state.setProperty (fitStrengthProp, juce::jlimit (0, 2, strength), nullptr);
    showStrength();
    // A record with an empty status leaves the status line as it is.
    if (record.status.isNotEmpty())
        setStatus (record.status, record.applied);
}

void AssistantPanel::setStrength (int s)
{
    // Read before storing, so a re-fit's undo step can bring it back.
    const int before = currentStrength();
    processor.parameters().state.setProperty (fitStrengthProp, juce::jlimit (0, 2, s), nullptr);
    showStrength();

    // Re-fits only while a fit is applied, a snapshot exists and the analyser is idle; otherwise
    // the click only stores the strength for the next fit.
    if (fit.applied && hasSnapshot && !fileAnalyzer.isThreadRunning())
        generateFromSnapshot (before);
}

void AssistantPanel::showStrength()
{
    const int s = currentStrength();
    setIfDifferent (softButton, s == 0);
    setIfDifferent (normalButton, s == 1);
    setIfDifferent (deepButton, s == 2);
}

int AssistantPanel::currentStrength() const
{
    return juce::jlimit (0, 2, intProperty (processor.parameters().state, fitStrengthProp, 1));
}

//==============================================================================
void AssistantPanel::timerTick()
{
    // The busy status.
    if (fileAnalyzer.isThreadRunning())
    {
        // progress runs from 0 to 1 on the worker; 0.427 shows as 42%.
        const int percent = (int) (fileAnalyzer.progress.load() * 100.0f);
        setStatus ("Analyzing" + separator + juce::String (percent) + "%", true);
    }
    else if (processor.learnSession().isRunning())
    {
        const int seconds = (int) processor.learnSession().secondsLearned();
        setStatus ("Learning" + separator + juce::String (seconds) + " s", true);
        // The LEARN button follows the running session.
        setIfDifferent (learnButton, true);
    }

    // The strength a fit would use, also after the host restored a state; a restored state
    // replaced the bands a fit was applied to.
    showStrength();
    // statesRestored changes whenever the host restores a state, which replaces both slots' bands,
    // so both fit records are emptied; the status changes only if it was showing a fit.
    if (const int restored = processor.statesRestored(); restored != statesSeen)
    {
        statesSeen = restored;
        const bool fitWasShown = fit.applied;
        fit = otherFit = {};
        if (fitWasShown)
            showIdleStatus();
    }
}

void AssistantPanel::showIdleStatus()
{
    // With a valid reference, the idle prompt carries the REF prefix and is highlighted.
    if (processor.reference().valid)
        setStatus (referencePrefix() + "drop a song or use LEARN", true);
    else
        setStatus ("Drop a song here, or LEARN while it plays", false);
}
