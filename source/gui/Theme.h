#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The editor's colours and typefaces.
namespace theme
{
inline const juce::Colour bg{ 0xff0a0708 };
inline const juce::Colour panel{ 0xff0e0a0b };
inline const juce::Colour panelUp{ 0xff181012 };
inline const juce::Colour grid{ 0x0dffffff };
inline const juce::Colour gridBold{ 0x1affffff };
inline const juce::Colour text{ 0xfff2eaea };
inline const juce::Colour textDim{ 0xff8a7a7c };
inline const juce::Colour accent1{ 0xffff3b30 };
inline const juce::Colour accent2{ 0xffd6152e };
inline const juce::Colour accent3{ 0xff8c0f26 };
inline const juce::Colour amber{ 0xffff6a45 };

// One colour per band, light coral (band 0) to dark red (band 7).
const std::array<juce::Colour, 8>& bandColours();

// "Avenir Next" ("Demi Bold" when bold) where the platform has it, else the embedded sans.
juce::Font font (float size, bool bold = false);
// "Menlo" where the platform has it, else the embedded monospaced face.
juce::Font mono (float size);

// Whether the platform's font list holds a family (the list is read once).
bool platformHasTypeface (const juce::String& family);

// A face asked for by family and style, or `fallback` at the same height when the platform
// lacks the family. An empty style means the family's default style.
juce::Font requestFont (const juce::String& family, const juce::String& style, float height,
                        const juce::Typeface::Ptr& fallback);

// The typefaces compiled into the binary (nullptr in a build without them).
juce::Typeface::Ptr embeddedSans (bool bold);
juce::Typeface::Ptr embeddedMono();
} // namespace theme

class TorvexLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TorvexLookAndFeel();

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float startAngle,
                           float endAngle, juce::Slider&) override;
};
