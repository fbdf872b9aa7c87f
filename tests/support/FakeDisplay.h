#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// For its lifetime the desktop reports a single display with the given user area (the screen
// less its panels), as a smaller or larger screen than the test display would; the displays the
// desktop knew come back afterwards. Windows still open on the real display: this changes only
// what the code asks the desktop about.
class FakeDisplay
{
public:
    explicit FakeDisplay (juce::Rectangle<int> userArea)
        : FakeDisplay (userArea, userArea)
    {
    }

    FakeDisplay (juce::Rectangle<int> totalArea, juce::Rectangle<int> userArea)
        : displays (const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays()))
        , saved (displays.displays)
    {
        juce::Displays::Display display{};
        display.isMain = true;
        display.totalArea = totalArea;
        display.userArea = userArea;
        display.scale = 1.0;
        display.dpi = 96.0;
        displays.displays.clearQuick();
        displays.displays.add (display);
    }

    ~FakeDisplay() { displays.displays = saved; }

    FakeDisplay (const FakeDisplay&) = delete;
    FakeDisplay& operator= (const FakeDisplay&) = delete;

private:
    juce::Displays& displays;
    juce::Array<juce::Displays::Display> saved;
};
