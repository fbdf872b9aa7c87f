#pragma once

#include "gui/Theme.h"

#include <array>
#include <functional>

// A slider whose drags move ten times slower while Shift is held: the pointer's movements are
// added up at a tenth of their size into the position the slider follows.
class FineSlider : public juce::Slider
{
public:
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

private:
    juce::Point<float> followed, lastPointer;
};

// A rotary knob with a caption above it.
class LabeledKnob : public juce::Component
{
public:
    LabeledKnob (const juce::String& caption, juce::Colour colour);

    void paint (juce::Graphics&) override;
    void resized() override;

    FineSlider slider;
    juce::String caption;
    // Shown in the caption's place while not empty (the output knob's AUTO GAIN correction).
    juce::String note;
};

// A button drawing one of nine vector icons: 0 power, 1..7 the band types in their order, 8 headphones
// (band solo).
class IconButton : public juce::Button
{
public:
    IconButton (const juce::String& buttonName, juce::Colour colour, int icon);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Colour colour;
    int icon = 0;
};

// The icon of a kind inside a box; kinds outside 0..7 give an empty path.
juce::Path iconPath (int kind, juce::Rectangle<float> box);

// Two output bars (left, right) with hold marks; levels are linear amplitudes.
class OutMeter : public juce::Component
{
public:
    OutMeter() = default;

    void paint (juce::Graphics&) override;

    // Takes new levels; repaints only when a bar or a hold mark moves by a visible amount.
    void setLevels (float left, float right, float holdLeft, float holdRight);

    float levelL = 0.0f, levelR = 0.0f, holdL = 0.0f, holdR = 0.0f;
};

// Share of a meter bar for an amplitude: empty at -60 dBFS and below, full at 0 dBFS and above.
float meterFraction (float amplitude) noexcept;

// The round centre visual: three glows for the lows, mids and highs and a circling arc.
class CoreViz : public juce::Component
{
public:
    CoreViz() = default;

    void paint (juce::Graphics&) override;

    float low = 0.0f, mid = 0.0f, high = 0.0f;
    float phase = 0.0f;
};

// Sets a button's toggle state, without notifying, when it differs.
void setIfDifferent (juce::Button&, bool state);

// Adds a row of three text buttons to `parent`, of which the clicked one's index goes to onClick.
void addSegments (juce::Component& parent, const std::array<juce::TextButton*, 3>& buttons,
                  const std::array<const char*, 3>& texts, const std::array<const char*, 3>& tooltips,
                  const std::function<void (int)>& onClick);
