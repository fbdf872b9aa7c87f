/*
 * Supplies the palette, the fonts and the look-and-feel that uses them. A font prefers an
 * installed family by name and otherwise falls back on a typeface embedded in the binary, created
 * on first use. Without embedded fonts the name is always used. TorvexLookAndFeel sets default
 * colours for sliders, buttons, menus, labels and tooltips, and draws rotary sliders as a track
 * arc with a value segment and a pointer.
 */
#include "gui/Theme.h"

#if TZ_HAS_EMBEDDED_FONTS
#include "TorvexFonts.h"
#endif

namespace theme
{
const std::array<juce::Colour, 8>& bandColours()
{
    // Built once on the first call; the returned reference stays valid for the rest of the run.
    static const std::array<juce::Colour, 8> colours{ juce::Colour (0xffffa892), juce::Colour (0xffff816d),
                                                      juce::Colour (0xffff5c4c), juce::Colour (0xffff372f),
                                                      juce::Colour (0xfff62040), juce::Colour (0xffdd1838),
                                                      juce::Colour (0xffc11532), juce::Colour (0xffa4142e) };
    return colours;
}

bool platformHasTypeface (const juce::String& family)
{
    // The list of installed faces is built once; later calls only search it, ignoring case.
    static const juce::StringArray names = juce::Font::findAllTypefaceNames();
    return names.contains (family, true);
}

juce::Font requestFont (const juce::String& family, const juce::String& style, float height,
                        const juce::Typeface::Ptr& fallback)
{
    // JUCE 7 has no FontOptions: a face by name and style, or a typeface object, at a height.
    if (platformHasTypeface (family) || fallback == nullptr)
    {
        // The named family is used when it is installed or when there is no embedded fallback; an
        // empty style asks for the plain face.
        if (style.isEmpty())
            return juce::Font (family, height, juce::Font::plain);
        return juce::Font (family, style, height);
    }
    // Otherwise the embedded typeface is used at the requested height.
    return juce::Font (fallback).withHeight (height);
}

namespace
{
    juce::Typeface::Ptr load (const char* data, int size)
    {
        // Creates the typeface from font data held in memory.
        return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    }
} // namespace

juce::Typeface::Ptr embeddedSans (bool bold)
{
#if TZ_HAS_EMBEDDED_FONTS
    // Each face is loaded on the first call that needs it and shared by every later call.
    static const juce::Typeface::Ptr regular =
        load (TorvexFonts::ManropeRegular_ttf, TorvexFonts::ManropeRegular_ttfSize);
    static const juce::Typeface::Ptr semiBold =
        load (TorvexFonts::ManropeSemiBold_ttf, TorvexFonts::ManropeSemiBold_ttfSize);
    return bold ? semiBold : regular;
#else
    // Returning null makes requestFont fall back on the family name.
    juce::ignoreUnused (bold);
    return nullptr;
#endif
}

juce::Typeface::Ptr embeddedMono()
{
#if TZ_HAS_EMBEDDED_FONTS
    static const juce::Typeface::Ptr face = load (TorvexFonts::DejaVuSansMono_ttf, TorvexFonts::DejaVuSansMono_ttfSize);
    return face;
#else
    return nullptr;
#endif
}

juce::Font font (float size, bool bold)
{
    // Bold asks for the family's demi-bold style, with the embedded semi-bold face as fallback.
    return requestFont ("Avenir Next", bold ? "Demi Bold" : juce::String(), size, embeddedSans (bold));
}

juce::Font mono (float size)
{
    return requestFont ("Menlo", {}, size, embeddedMono());
}
} // namespace theme

TorvexLookAndFeel::TorvexLookAndFeel()
{
    // Text boxes draw without outline or background, only their text.
    setColour (juce::Slider::textBoxTextColourId, theme::textDim);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::TextButton::buttonColourId, theme::panelUp);
    setColour (juce::TextButton::buttonOnColourId, theme::accent1.withAlpha (0.22f));
    setColour (juce::TextButton::textColourOffId, theme::textDim);
    setColour (juce::TextButton::textColourOnId, theme::accent1);
    setColour (juce::PopupMenu::backgroundColourId, theme::panelUp);
    setColour (juce::PopupMenu::textColourId, theme::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, theme::accent2.withAlpha (0.35f));
    setColour (juce::PopupMenu::highlightedTextColourId, theme::text);
    setColour (juce::Label::textColourId, theme::text);
    setColour (juce::TooltipWindow::backgroundColourId, theme::panelUp);
}

juce::Font TorvexLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return theme::font (11.0f, true);
}

namespace
{
juce::Point<float> pointAt (juce::Point<float> centre, float distance, float angle)
{
    // Angle 0 points up and grows clockwise.
    return { centre.x + distance * std::sin (angle), centre.y - distance * std::cos (angle) };
}
} // namespace

void TorvexLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                          float startAngle, float endAngle, juce::Slider& slider)
{
    // The knob fills the largest square inside the bounds less a 6 px margin; the arc runs 2 px
    // inside its edge.
    const auto b = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (6.0f);
    const float radius = juce::jmin (b.getWidth(), b.getHeight()) / 2.0f;
    const auto centre = b.getCentre();
    const float arcR = radius - 2.0f;
    const auto fill = slider.findColour (juce::Slider::thumbColourId);
    const juce::PathStrokeType thin (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (centre.x, centre.y, arcR, arcR, 0.0f, startAngle, endAngle, true);
    g.setColour (theme::panelUp.brighter (0.15f));
    g.strokePath (track, thin);

    // A slider whose range spans zero fills from the middle of its sweep, and any other fills from
    // the start: at sliderPos 0.25 a bipolar knob fills from the quarter point to the middle.
    const bool bipolar = slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
    const float origin = bipolar ? (startAngle + endAngle) / 2.0f : startAngle;
    const float angle = startAngle + sliderPos * (endAngle - startAngle);

    // When the angle is within 0.01 of the origin, no value arc is drawn.
    if (std::abs (angle - origin) > 0.01f)
    {
        juce::Path value;
        value.addCentredArc (centre.x, centre.y, arcR, arcR, 0.0f, juce::jmin (angle, origin),
                             juce::jmax (angle, origin), true);
        // A wide faint stroke under a narrow full-colour one gives the value arc a glow.
        g.setColour (fill.withAlpha (0.28f));
        g.strokePath (value, juce::PathStrokeType (6.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setColour (fill);
        g.strokePath (value, juce::PathStrokeType (2.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setColour (theme::text.withAlpha (0.92f));
    // The pointer runs from 35% of the radius out to 5.5 px inside the arc.
    g.drawLine (juce::Line<float> (pointAt (centre, 0.35f * radius, angle), pointAt (centre, arcR - 5.5f, angle)),
                2.0f);
}
