// Shows the editor on a display with a few presets of a user's, opens the PRESETS menu and then the
// save dialog, and grabs the screen each time with ffmpeg's x11grab (for the README's pictures):
//     DISPLAY=:94 preset_screens OUT_FOLDER
// The presets live in a temporary data folder, removed at the end.
#include "MessagePump.h"
#include "TestAccess.h"
#include "TestSignals.h"
#include "XErrors.h"
#include "plugin/FactoryPresets.h"

#include <cstdlib>
#include <iostream>

namespace
{
// Captures one frame of the given screen rectangle on the X display named by DISPLAY and writes it
// as a PNG. The size becomes WxH and the input becomes DISPLAY+X,Y. For example, a 760x720 area at
// (10,10) on :94 gives "-video_size 760x720 -i :94+10,10". It returns true only when ffmpeg
// started, exited with code 0 and the file exists.
bool grab (const juce::Rectangle<int>& area, const juce::File& png)
{
    const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", ":0");
    juce::ChildProcess ffmpeg;
    const juce::StringArray command{ "ffmpeg",
                                     "-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-y",
                                     "-f",
                                     "x11grab",
                                     "-video_size",
                                     juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()),
                                     "-i",
                                     display + "+" + juce::String (area.getX()) + "," + juce::String (area.getY()),
                                     "-frames:v",
                                     "1",
                                     png.getFullPathName() };
    if (!ffmpeg.start (command))
        return false;
    // Reading all output blocks until ffmpeg closes its streams, so its error text reaches stderr
    // before the exit code is checked. The wait after that is capped at 20 s.
    std::cerr << ffmpeg.readAllProcessOutput();
    ffmpeg.waitForProcessToFinish (20000);
    return ffmpeg.getExitCode() == 0 && png.existsAsFile();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: preset_screens OUT_FOLDER\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juceInit;
    testsig::ignoreXErrorsLikeAHost();
    const juce::File out (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    out.createDirectory();

    // A fresh temporary folder becomes XDG_DATA_HOME before the preset folder is asked for, so the
    // presets saved below land in it and go away with it at the end.
    const auto data =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tz-screens", "", false);
    ::setenv ("XDG_DATA_HOME", data.getFullPathName().toRawUTF8(), 1);
    const auto folder = userpresets::defaultFolder();

    // The inner block destroys the editor and processor before the data folder is deleted.
    int status = 0;
    {
        TorvexZunProcessor processor;
        // Each number indexes factorypresets::all(). The file name keeps the folder part, such as
        // "Drums/Kick Punch", while the captured preset is named only after the last slash, "Kick
        // Punch".
        const std::pair<const char*, int> presets[] = { { "Warm Vocal", 10 },       { "Bright Guitar", 4 },
                                                        { "Bass DI", 7 },           { "Drums/Kick Punch", 3 },
                                                        { "Drums/Snare Crack", 5 }, { "Mastering/Gentle Glue", 9 } };
        for (const auto& [name, factory] : presets)
        {
            // The processor is reset before each factory preset, so every captured preset starts
            // from defaults rather than from the previous one's values.
            processor.resetParametersToDefaults();
            processor.setParameterValues (factorypresets::valuesOf (factorypresets::all()[(size_t) factory]));
            const juce::String n (name);
            userpresets::save (userpresets::fileFor (folder, n),
                               userpresets::capture (processor, n.fromLastOccurrenceOf ("/", false, false), {}), true);
        }

        auto editor = std::make_unique<TorvexZunEditor> (processor);
        auto ui = EditorTestAccess (*editor);
        editor->setTopLeftPosition (40, 40);
        editor->addToDesktop (0);
        editor->setVisible (true);
        editor->loadUserPreset (userpresets::fileFor (folder, "Warm Vocal"), "Warm Vocal");
        // A parameter is moved after the load, so the pictures show a loaded user preset with a
        // value changed.
        testsig::setParam (processor, "b3_gain", -4.0f);
        testsig::pumpMessages (500);
        // A menu closes when its application is not the active one: the window takes the focus.
        editor->toFront (true);
        if (auto* peer = editor->getPeer())
            peer->grabFocus();
        testsig::pumpMessages (500);

        // The menu opens asynchronously, and the 1.5 s pump gives it time to appear. The window
        // count printed next lets a run confirm that the menu is on the desktop.
        editor->presetMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&ui.presetsButton));
        testsig::pumpMessages (1500);
        std::cerr << "windows on the desktop: " << juce::Desktop::getInstance().getNumComponents() << "\n";
        // The editor sits at (40,40), so growing it by 30 px on each side already puts its corner
        // at (10,10). The fixed 720 px height leaves room for the menu below the button.
        const auto area = editor->getScreenBounds().expanded (30).withPosition (10, 10).withHeight (720);
        if (!grab (area.withWidth (area.getWidth()), out.getChildFile ("presets-menu.png")))
            status = 1;
        // Menus are dismissed first, so they are not in the save-dialog picture.
        juce::PopupMenu::dismissAllActiveMenus();
        testsig::pumpMessages (400);

        editor->savePresetClicked();
        if (auto* field = ui.presetNameField())
            field->setText ("Chorus Vocal");
        testsig::pumpMessages (1200);
        if (!grab (area, out.getChildFile ("presets-save-dialog.png")))
            status = 1;
        // The dialog is answered and the editor destroyed while the processor still exists.
        // Draining messages then lets pending callbacks run before the processor goes.
        ui.answerPresetDialog (0);
        editor.reset();
        testsig::drainMessages();
    }
    data.deleteRecursively();
    return status;
}
