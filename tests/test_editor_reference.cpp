/*
 * Tests how the editor's assistant handles reference songs: a Shift-drop or the reference call
 * analyses a file as a reference, a plain drop analyses it as the song, and each path is checked
 * through the status text and the parameters the fit sets. The fixture writes filtered-noise WAV
 * files into a temporary directory. It runs the analyser thread by pumping messages until the
 * thread has ended. ShiftHeld presses a real Shift key through XTest on Linux when a display
 * allows it. Otherwise held stays false, and each test either calls the assistant directly or
 * skips.
 */
#include "MessagePump.h"
#include "TestAccess.h"
#include "TestAudioFiles.h"
#include "TestSignals.h"
#include "audio/AudioFileFormats.h"
#include "gui/TorvexZunEditor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// The separator the status text puts between its parts; the expected strings below are built with
// it.
const juce::String dot = juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 "));

// Holds a real Shift key on the X display for its lifetime, as a user does while dropping.
// (Defined at the end of the file, away from the X headers' macros.)
class ShiftHeld
{
public:
    // Presses Shift only when a display with XTest is reachable, and sets held to say whether it
    // did.
    ShiftHeld();
    ~ShiftHeld();
    bool held = false;

private:
    // Kept as void* so this declaration needs no X types; the destructor casts it back to
    // Display*.
    void* display = nullptr;
    unsigned int key = 0;
};

struct EditorReference : ::testing::Test
{
    static constexpr double rate = 44100.0;
    std::unique_ptr<TorvexZunProcessor> processor = std::make_unique<TorvexZunProcessor>();
    std::unique_ptr<TorvexZunEditor> editor;
    juce::TemporaryFile tempDir;
    // Initialised after tempDir because members initialise in declaration order; the temporary
    // file's unique path is made into a directory.
    juce::File dir = [this]
    {
        tempDir.getFile().createDirectory();
        return tempDir.getFile();
    }();

    void SetUp() override
    {
        // The processor is prepared before the editor is built on it.
        processor->prepareToPlay (rate, 512);
        editor = std::make_unique<TorvexZunEditor> (*processor);
    }

    void TearDown() override
    {
        // Menus are dismissed and the editor destroyed, then pending messages are delivered before
        // the written files are deleted.
        juce::PopupMenu::dismissAllActiveMenus();
        editor.reset();
        testsig::drainMessages();
        dir.deleteRecursively();
    }

    // Noise, tilted by a one-pole filter so that two files have different spectra.
    juce::File writeSong (const juce::String& name, float smoothing, unsigned seed)
    {
        auto file = dir.getChildFile (name);
        // 3 s at 44100 Hz gives 132300 samples per channel.
        auto audio = testsig::noise (2, (int) (3.0 * rate), seed, 0.3f);
        for (int c = 0; c < 2; ++c)
        {
            float z = 0.0f;
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                // A one-pole low-pass plus a fifth of the raw noise. With smoothing 0, z equals
                // the input, so the output is a flat 1.2 times the noise. With 0.9, z keeps mostly
                // the lows, so the spectrum falls toward the highs.
                z = smoothing * z + (1.0f - smoothing) * audio.getSample (c, i);
                audio.setSample (c, i, z + 0.2f * audio.getSample (c, i));
            }
        }
        // Written as a 16-bit WAV.
        EXPECT_TRUE (testsig::writeWav (file, audio, rate, 16));
        return file;
    }

    juce::String status() const { return EditorTestAccess (*editor).assistant.statusLabel.getText(); }

    // Normalised values in parameter order, so two calls can be compared element by element.
    std::vector<float> allValues() const
    {
        std::vector<float> v;
        for (auto* p : processor->getParameters())
            v.push_back (p->getValue());
        return v;
    }

    // Until the reference being analysed is set and its thread has ended, then its messages delivered.
    void waitForReference()
    {
        // An ASSERT inside a void helper only returns from the helper; callers wrap it in
        // ASSERT_NO_FATAL_FAILURE so the test stops too.
        ASSERT_TRUE (testsig::pumpUntil (
            [&] {
                return processor->reference().valid &&
                       !EditorTestAccess (*editor).assistant.fileAnalyzer.isThreadRunning();
            }));
        testsig::drainMessages();
    }

    void dropAndWait (const juce::File& file)
    {
        editor->filesDropped ({ file.getFullPathName() }, 10, 10);
        ASSERT_TRUE (testsig::pumpUntil (
            [&]
            {
                // Both conditions are needed: the thread must have ended and the status must have
                // left its ANALYZING text.
                return !EditorTestAccess (*editor).assistant.fileAnalyzer.isThreadRunning() &&
                       !status().startsWith ("ANALYZING");
            }));
    }
};
} // namespace

TEST_F (EditorReference, ReferenceRefitsTheSongAndClearingRestoresTheTiltFitToTheBit)
{
    // Smoothing 0 gives a flat song; 0.9 gives a darker reference.
    const auto song = writeSong ("song.wav", 0.0f, 1);
    const auto ref = writeSong ("Dark Ref.wav", 0.9f, 2);

    dropAndWait (song);
    ASSERT_TRUE (EditorTestAccess (*editor).assistant.fitApplied());
    EXPECT_FALSE (processor->reference().valid);
    // The values of the plain tilt fit, before any reference, for the bitwise check at the end.
    const auto tiltValues = allValues();

    {
        // Without a display to hold Shift on, the reference goes in as the menu's file chooser sends it.
        ShiftHeld shift;
        if (shift.held)
            editor->filesDropped ({ ref.getFullPathName() }, 10, 10);
        else
            editor->assistant().analyzeReference (ref);
        // The status shows the upper-cased file name at 0 % right after the call, before any
        // message is pumped.
        EXPECT_EQ (status(), "ANALYZING REFERENCE DARK REF.WAV 0%");
    }
    ASSERT_NO_FATAL_FAILURE (waitForReference());

    EXPECT_EQ (processor->reference().name, "Dark Ref.wav");
    // Expected result computed with the same snapshot, reference and strength the assistant uses,
    // so the move count and every parameter can be compared.
    const auto expected = assist::match (EditorTestAccess (*editor).assistant.snapshot(), processor->reference(),
                                         editor->assistant().currentStrength());
    EXPECT_EQ (status(), "REF" + dot + "DARK REF.WAV" + dot + juce::String (expected.moves.size()) + " MOVES" + dot +
                             "FIT APPLIED");
    for (const auto& [id, value] : expected.params)
        EXPECT_NEAR (testsig::raw (*processor, id), value, 0.01f) << id;

    // A drop without Shift is the song again, fitted toward the reference.
    dropAndWait (song);
    EXPECT_TRUE (status().startsWith ("REF" + dot + "DARK REF.WAV" + dot)) << status();

    // Clearing goes back to the tilt fit, to the bit.
    editor->assistant().referenceMenuChosen (2);
    EXPECT_FALSE (processor->reference().valid);
    EXPECT_TRUE (status().endsWith ("FIT APPLIED"));
    EXPECT_FALSE (status().startsWith ("REF"));
    const auto cleared = allValues();
    ASSERT_EQ (cleared.size(), tiltValues.size());
    // memcmp rather than EXPECT_NEAR, so even a one-bit difference in any float fails.
    EXPECT_EQ (std::memcmp (cleared.data(), tiltValues.data(), sizeof (float) * cleared.size()), 0);
}

TEST_F (EditorReference, ShiftDropIsAReferenceAndAPlainDropASong)
{
    const auto ref = writeSong ("ref.wav", 0.9f, 2);
    {
        ShiftHeld shift;
        if (!shift.held)
            GTEST_SKIP() << "needs an X display with XTest to hold Shift";
        // The text file is passed over; only the WAV becomes the reference.
        editor->filesDropped ({ "notes.txt", ref.getFullPathName() }, 10, 10);
        EXPECT_EQ (status(), "ANALYZING REFERENCE REF.WAV 0%");
    }
    ASSERT_TRUE (
        testsig::pumpUntil ([&] { return !EditorTestAccess (*editor).assistant.fileAnalyzer.isThreadRunning(); }));
    testsig::drainMessages();
    EXPECT_TRUE (processor->reference().valid);
    // A reference drop leaves the song snapshot unset.
    EXPECT_FALSE (EditorTestAccess (*editor).assistant.hasSnapshot());

    editor->filesDropped ({ ref.getFullPathName() }, 10, 10);
    // Without Shift the same file is taken as the song, so REFERENCE is absent from the status.
    EXPECT_EQ (status(), "ANALYZING REF.WAV 0%");
}

TEST_F (EditorReference, SeveralSongsDroppedWithShiftAreOneReference)
{
    const juce::File refs[] = { writeSong ("a.wav", 0.9f, 4), writeSong ("b.wav", 0.5f, 5),
                                writeSong ("c.wav", 0.0f, 6) };
    {
        ShiftHeld shift;
        // The text file among the drop is not counted, so the status names three songs.
        if (shift.held)
            editor->filesDropped (
                { refs[0].getFullPathName(), "notes.txt", refs[1].getFullPathName(), refs[2].getFullPathName() }, 10,
                10);
        else
            editor->assistant().analyzeReferences ({ refs[0], refs[1], refs[2] });
        EXPECT_EQ (status(), "ANALYZING 3 REFERENCE SONGS 0%");
    }
    ASSERT_NO_FATAL_FAILURE (waitForReference());

    EXPECT_EQ (processor->reference().name, "3 songs");
    // No song has been analysed yet, so the status asks for one instead of reporting a fit.
    EXPECT_EQ (status(), "REF" + dot + "3 SONGS" + dot + "DROP A SONG OR USE LEARN");

    // The mean of the three, as the command line makes it.
    juce::AudioFormatManager formats;
    assist::registerAudioFormats (formats);
    std::vector<assist::Reference> each;
    for (const auto& f : refs)
    {
        // A fresh accumulator per file. The analysis is never cancelled and its progress is
        // ignored; an empty returned string means success.
        auto acc = std::make_unique<AssistAccumulator>();
        ASSERT_TRUE (assist::analyseFile (
                         formats, f, *acc, [] { return false; }, [] (float) {})
                         .isEmpty());
        each.push_back (assist::makeReference (acc->snapshot(), f.getFileName()));
    }
    // Each band's level is compared with EXPECT_DOUBLE_EQ, so the editor's combined reference must
    // match the mean within a few ulps.
    const auto mean = assist::combineReferences (each);
    for (int i = 0; i < assist::numAnalysisBands; ++i)
        EXPECT_DOUBLE_EQ (processor->reference().level[(size_t) i], mean.level[(size_t) i]) << i;
}

TEST_F (EditorReference, ContextMenuOfAnalyzeFile)
{
    // Each menu item's text and whether it is enabled, in menu order.
    auto menuItems = [this]
    {
        std::vector<std::pair<juce::String, bool>> items;
        const auto menu = editor->assistant().referenceMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            items.emplace_back (it.getItem().text, it.getItem().isEnabled);
        return items;
    };

    auto items = menuItems();
    ASSERT_EQ (items.size(), 2u);
    EXPECT_EQ (items[0].first, juce::String::fromUTF8 ("Set reference\xe2\x80\xa6"));
    EXPECT_TRUE (items[0].second);
    EXPECT_EQ (items[1].first, "Clear reference");
    // Clear is disabled while no reference is set.
    EXPECT_FALSE (items[1].second);

    // A right-click on the button opens it; a left click is the file chooser, not the menu.
    int opened = 0;
    // The opener's callback is replaced by a counter, so no real menu appears.
    EditorTestAccess (*editor).assistant.analyzeMenuOpener.open = [&opened] { ++opened; };
    const auto& source = juce::Desktop::getInstance().getMainMouseSource();
    const auto at = EditorTestAccess (*editor).assistant.analyzeButton.getLocalBounds().getCentre().toFloat();
    auto press = [&] (juce::ModifierKeys mods)
    {
        return juce::MouseEvent (source, at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &EditorTestAccess (*editor).assistant.analyzeButton,
                                 &EditorTestAccess (*editor).assistant.analyzeButton, juce::Time::getCurrentTime(), at,
                                 juce::Time::getCurrentTime(), 1, false);
    };
    EditorTestAccess (*editor).assistant.analyzeMenuOpener.mouseDown (press (juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (opened, 0);
    EditorTestAccess (*editor).assistant.analyzeMenuOpener.mouseDown (press (juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (opened, 1);

    // Once a reference is set, Clear is offered and clears it.
    auto reference = assist::makeReference (
        []
        {
            // A made-up snapshot of 40 frames whose power falls as 1/k over bins 1 to 2047, enough
            // for makeReference without any audio.
            AssistSnapshot s;
            s.frames = 40;
            for (int k = 1; k < 2048; ++k)
                s.powerSum[(size_t) k] = 40.0 / k;
            return s;
        }(),
        "ref.flac");
    processor->setReference (reference);
    items = menuItems();
    EXPECT_TRUE (items[1].second);
    editor->assistant().referenceMenuChosen (0); // dismissed
    EXPECT_TRUE (processor->reference().valid);
    editor->assistant().referenceMenuChosen (2);
    EXPECT_FALSE (processor->reference().valid);
    EXPECT_EQ (status(), "REFERENCE CLEARED");
}

TEST_F (EditorReference, ReferenceFromTheSavedStateShowsInTheGraphAndTheStatus)
{
    // Both snapshots are taken at the same size so their pixels can be compared one for one.
    EditorTestAccess (*editor).graph.setSize (1160, 468);
    const auto without =
        EditorTestAccess (*editor).graph.createComponentSnapshot (EditorTestAccess (*editor).graph.getLocalBounds());

    const auto song = writeSong ("song.wav", 0.0f, 1);
    const auto ref = writeSong ("bright.wav", 0.0f, 5);
    editor->assistant().analyzeReference (ref);
    ASSERT_TRUE (testsig::pumpUntil ([&] { return processor->reference().valid; }));
    testsig::drainMessages();
    EXPECT_EQ (status(), "REF" + dot + "BRIGHT.WAV" + dot + "DROP A SONG OR USE LEARN");

    // The project reopens with its reference.
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    editor.reset();
    // A fresh processor loads the saved state before the editor is built, so the editor's first
    // status already reads the restored reference.
    processor = std::make_unique<TorvexZunProcessor>();
    processor->setStateInformation (state.getData(), (int) state.getSize());
    editor = std::make_unique<TorvexZunEditor> (*processor);
    ASSERT_TRUE (processor->reference().valid);
    EXPECT_EQ (processor->reference().name, "bright.wav");
    EXPECT_EQ (status(), "REF" + dot + "BRIGHT.WAV" + dot + "DROP A SONG OR USE LEARN");

    EditorTestAccess (*editor).graph.setSize (1160, 468);
    const auto with =
        EditorTestAccess (*editor).graph.createComponentSnapshot (EditorTestAccess (*editor).graph.getLocalBounds());
    int changed = 0;
    for (int y = 0; y < with.getHeight(); ++y)
        for (int x = 0; x < with.getWidth(); ++x)
            changed += with.getPixelAt (x, y) != without.getPixelAt (x, y) ? 1 : 0;
    // More than 500 changed pixels is taken as the reference line being drawn.
    EXPECT_GT (changed, 500) << "the reference line is drawn";

    dropAndWait (song);
    EXPECT_TRUE (status().startsWith ("REF" + dot + "BRIGHT.WAV" + dot)) << status();
    EXPECT_TRUE (status().endsWith ("FIT APPLIED")) << status();
}

#if JUCE_LINUX
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

ShiftHeld::ShiftHeld()
{
    // No DISPLAY means no X server to send the key to; held stays false.
    if (std::getenv ("DISPLAY") == nullptr)
        return;
    // Stored before the XTest check, so the destructor closes a display that was opened even when
    // XTest is missing.
    auto* d = XOpenDisplay (nullptr);
    display = d;
    int event, error, major, minor;
    if (d == nullptr || !XTestQueryExtension (d, &event, &error, &major, &minor))
        return;
    key = XKeysymToKeycode (d, XK_Shift_L);
    XTestFakeKeyEvent (d, key, True, CurrentTime);
    // XSync makes the server handle the press before the drop that follows reads the modifiers.
    XSync (d, False);
    held = true;
}

ShiftHeld::~ShiftHeld()
{
    auto* d = static_cast<Display*> (display);
    // The key is released only if it was pressed.
    if (held)
    {
        XTestFakeKeyEvent (d, key, False, CurrentTime);
        XSync (d, False);
    }
    if (d != nullptr)
        XCloseDisplay (d);
}
#else
// Elsewhere held stays false, so tests take their fallback or skip.
ShiftHeld::ShiftHeld() = default;
ShiftHeld::~ShiftHeld() = default;
#endif
