/*
 * Draws the plug-in's small controls and helpers: a slider that slows drags to a tenth while Shift
 * is held, a captioned rotary knob, icon toggle buttons, a two-bar output meter and a round visual
 * of three band levels. FineSlider keeps its own pointer position, which mouseDown resets and
 * mouseDrag advances, so the base Slider sees a slowed pointer. OutMeter's setLevels and paint
 * both map amplitudes through meterFraction, so setLevels can tell whether a change would show
 * before it asks for a repaint. IconButton draws the power and headphone icons itself and takes
 * the others from iconPath.
 */
#include "gui/Widgets.h"

void FineSlider::mouseDown (const juce::MouseEvent& e)
{
    // Both points start at the press position, so the first drag step is measured from here and
    // the slider sees no jump.
    followed = lastPointer = e.position;
    juce::Slider::mouseDown (e);
}

void FineSlider::mouseDrag (const juce::MouseEvent& e)
{
    // Only the step since the last event is scaled. With Shift held, a 20-pixel move adds 2 pixels
    // to followed. Releasing Shift mid-drag carries on from that slowed position instead of
    // snapping back to the pointer.
    followed += (e.position - lastPointer) * (e.mods.isShiftDown() ? 0.1f : 1.0f);
    lastPointer = e.position;
    // The base slider gets the accumulated position in place of the real pointer, so its own drag
    // mapping does the rest.
    juce::Slider::mouseDrag (e.withNewPosition (followed));
}

LabeledKnob::LabeledKnob (const juce::String& captionText, juce::Colour colour)
    : caption (captionText)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // The value box sits below the knob, 74 by 15 pixels, and is editable (not read-only). Its
    // outline and background are made transparent below.
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 74, 15);
    slider.setColour (juce::Slider::thumbColourId, colour);
    slider.setColour (juce::Slider::textBoxTextColourId, theme::textDim);
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (slider);
}

void LabeledKnob::paint (juce::Graphics& g)
{
    // A non-empty note takes the caption's 13-pixel strip, in the accent colour and a monospace
    // font, and the caption is not drawn.
    if (note.isNotEmpty())
    {
        g.setFont (theme::mono (8.5f));
        g.setColour (theme::accent1);
        g.drawText (note, 0, 0, getWidth(), 13, juce::Justification::centred, true);
        return;
    }
    g.setFont (theme::font (9.5f, true).withExtraKerningFactor (0.16f));
    g.setColour (theme::textDim);
    g.drawText (caption.toUpperCase(), 0, 0, getWidth(), 13, juce::Justification::centred, true);
}

void LabeledKnob::resized()
{
    // The top 12 pixels are left for the caption, which paint draws 13 pixels high, so the two
    // overlap by one pixel.
    slider.setBounds (getLocalBounds().withTrimmedTop (12));
}

IconButton::IconButton (const juce::String& buttonName, juce::Colour c, int iconKind)
    : juce::Button (buttonName)
    , colour (c)
    , icon (iconKind)
{
}

juce::Path iconPath (int kind, juce::Rectangle<float> box)
{
    // Each kind is placed in fractions of the box, so an icon scales with the button. In a 20 by
    // 10 box at the origin, kind 1 bends up to the point (10, 3.5) and then runs flat to the right
    // edge.
    const float L = box.getX(), T = box.getY(), W = box.getWidth(), H = box.getHeight();
    const float R = L + W, B = T + H;
    juce::Path p;
    switch (kind)
    {
        case 1:
            p.startNewSubPath (L, B);
            p.quadraticTo (L + 0.35f * W, B, L + 0.5f * W, T + 0.35f * H);
            p.lineTo (R, T + 0.35f * H);
            break;
        case 2:
            p.startNewSubPath (L, B - 0.1f * H);
            p.lineTo (L + 0.4f * W, B - 0.1f * H);
            p.quadraticTo (L + 0.6f * W, B - 0.1f * H, L + 0.7f * W, T + 0.4f * H);
            p.lineTo (R, T + 0.4f * H);
            break;
        case 3:
            p.startNewSubPath (L, B - 0.2f * H);
            p.quadraticTo (L + 0.35f * W, B - 0.2f * H, L + 0.5f * W, T);
            p.quadraticTo (L + 0.65f * W, B - 0.2f * H, R, B - 0.2f * H);
            break;
        case 4:
            p.startNewSubPath (L, T + 0.3f * H);
            p.lineTo (L + 0.35f * W, T + 0.3f * H);
            p.lineTo (L + 0.5f * W, B);
            p.lineTo (L + 0.65f * W, T + 0.3f * H);
            p.lineTo (R, T + 0.3f * H);
            break;
        case 5:
            p.startNewSubPath (L, B);
            p.quadraticTo (L + 0.12f * W, T, L + 0.24f * W, B);
            p.quadraticTo (L + 0.42f * W, T + 0.3f * H, L + 0.6f * W, B);
            p.quadraticTo (L + 0.86f * W, T + 0.55f * H, R, B);
            break;
        case 6:
            p.startNewSubPath (L, T + 0.4f * H);
            p.lineTo (L + 0.3f * W, T + 0.4f * H);
            p.quadraticTo (L + 0.5f * W, T + 0.4f * H, L + 0.6f * W, B - 0.1f * H);
            p.lineTo (R, B - 0.1f * H);
            break;
        case 7:
            p.startNewSubPath (L, T + 0.35f * H);
            p.lineTo (L + 0.5f * W, T + 0.35f * H);
            p.quadraticTo (L + 0.65f * W, B, R, B);
            break;
        // Kinds 0 and 8, which paintButton draws itself, and any unknown kind leave p empty.
        default: break;
    }
    return p;
}

void IconButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    // The fills use the bounds inset by 2 pixels, and the toggled tint and the hover wash stack
    // when both apply.
    const auto b = getLocalBounds().toFloat().reduced (2.0f);
    const bool on = getToggleState();

    if (on)
    {
        g.setColour (colour.withAlpha (0.16f));
        g.fillRoundedRectangle (b, 5.0f);
    }
    if (highlighted)
    {
        g.setColour (theme::text.withAlpha (0.06f));
        g.fillRoundedRectangle (b, 5.0f);
    }

    // A toggled icon takes the button's colour. Otherwise it uses dim text, with alpha 0.95 while
    // hovered and 0.7 when not.
    g.setColour (on ? colour : theme::textDim.withAlpha (highlighted ? 0.95f : 0.7f));

    // The icon box starts 22% in from the left and 28% down from the top and spans 56% of the
    // width and 44% of the height. jmax keeps both sizes non-negative.
    const juce::Rectangle<float> box (b.getX() + 0.22f * b.getWidth(), b.getY() + 0.28f * b.getHeight(),
                                      juce::jmax (0.0f, 0.56f * b.getWidth()),
                                      juce::jmax (0.0f, 0.44f * b.getHeight()));
    const float L = box.getX(), T = box.getY(), W = box.getWidth(), H = box.getHeight();

    if (icon == 8)
    {
        // Headphones: the band over the head and two ear cups.
        juce::Path band;
        band.addCentredArc (L + 0.5f * W, T + 0.62f * H, 0.5f * W, 0.62f * H, 0.0f,
                            -0.5f * juce::MathConstants<float>::pi, 0.5f * juce::MathConstants<float>::pi, true);
        g.strokePath (band, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        // The ear cups are 3.4-pixel-wide rounded bars. The left one starts a pixel left of the
        // box, and the right one mirrors it, ending one pixel past the box's right edge.
        g.fillRoundedRectangle (L - 1.0f, T + 0.55f * H, 3.4f, 0.6f * H, 1.2f);
        g.fillRoundedRectangle (L + W - 2.4f, T + 0.55f * H, 3.4f, 0.6f * H, 1.2f);
        return;
    }
    if (icon == 0)
    {
        // Power: a circle inset by one pixel, crossed by a vertical stroke from 2 pixels above the
        // box down to its middle.
        g.drawEllipse (L + 1.0f, T + 1.0f, W - 2.0f, H - 2.0f, 1.6f);
        g.drawLine (L + 0.5f * W, T - 2.0f, L + 0.5f * W, T + 0.5f * H, 1.6f);
        return;
    }

    // Every other kind goes through iconPath. A kind it does not know gives an empty path, and
    // nothing is drawn.
    const auto path = iconPath (icon, box);
    if (!path.isEmpty())
        g.strokePath (path, juce::PathStrokeType (1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

float meterFraction (float a) noexcept
{
    // The negated comparison sends zero, negative values and NaN to an empty bar before log10 sees
    // them.
    if (!(a > 0.0f))
        return 0.0f;
    // Decibels are floored at -60 and mapped linearly onto 0..1. An amplitude of 0.1 is -20 dBFS
    // and gives (-20 + 60) / 60 ≈ 0.67. Amplitudes above 1 exceed 1 and are limited on the next
    // line.
    const float n = (juce::jmax (20.0f * std::log10 (a), -60.0f) + 60.0f) / 60.0f;
    return juce::jlimit (0.0f, 1.0f, n);
}

void OutMeter::setLevels (float left, float right, float holdLeft, float holdRight)
{
    // In quarter pixels of the bar, as paint() draws it: a level under the first visible step
    // (or sinking below -60 dBFS) draws nothing at all.
    const float barHeight = juce::jmax (0.0f, (float) getHeight() - 4.0f);
    const auto drawn = [barHeight] (float amplitude)
    {
        const float n = meterFraction (amplitude);
        // A 100-pixel component gives a 96-pixel bar, so a fraction of 0.5 counts as 192 quarter
        // pixels. Fractions of 0.004 or less, which paint skips, map to -1 and so compare equal to
        // an empty bar.
        return n > 0.004f ? (int) std::lround (n * barHeight * 4.0f) : -1;
    };
    // All four comparisons run before the fields are overwritten, because the old values are
    // needed on their right-hand sides.
    const bool visible = drawn (left) != drawn (levelL) || drawn (right) != drawn (levelR) ||
                         drawn (holdLeft) != drawn (holdL) || drawn (holdRight) != drawn (holdR);
    // New levels are stored even when no repaint follows, so the next comparison starts from the
    // latest values.
    levelL = left;
    levelR = right;
    holdL = holdLeft;
    holdR = holdRight;
    if (visible)
        repaint();
}

void OutMeter::paint (juce::Graphics& g)
{
    auto r = getLocalBounds().toFloat();
    r = r.withTrimmedTop (2.0f).withHeight (juce::jmax (0.0f, r.getHeight() - 4.0f));
    // The two bars share the width, with a 3-pixel gap between them.
    const float bw = (r.getWidth() - 3.0f) / 2.0f;

    const auto drawBar = [&] (float x0, float level, float hold)
    {
        g.setColour (theme::panelUp);
        g.fillRoundedRectangle (x0, r.getY(), bw, r.getHeight(), 2.0f);

        const float nl = meterFraction (level);
        if (nl > 0.004f)
        {
            g.setGradientFill (
                juce::ColourGradient (theme::accent3, x0, r.getBottom(), theme::accent1, x0, r.getY(), false));
            // The bar rises from the bottom, with a gradient running from accent3 at the bottom to
            // accent1 at the top.
            g.fillRoundedRectangle (x0, r.getBottom() - nl * r.getHeight(), bw, nl * r.getHeight(), 2.0f);
        }

        const float nh = meterFraction (hold);
        if (nh > 0.004f)
        {
            g.setColour (theme::text.withAlpha (0.65f));
            // The hold mark is a 1.2-pixel line sitting one pixel above the hold height.
            g.fillRect (x0, r.getBottom() - nh * r.getHeight() - 1.0f, bw, 1.2f);
        }
    };

    drawBar (r.getX(), levelL, holdL);
    drawBar (r.getX() + bw + 3.0f, levelR, holdR);
}

void CoreViz::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    // The radius leaves a 3-pixel margin inside the shorter side.
    const float R = juce::jmin (bounds.getWidth(), bounds.getHeight()) / 2.0f - 3.0f;
    const auto c = bounds.getCentre();

    g.setColour (theme::panelUp);
    g.fillEllipse (c.x - R, c.y - R, 2.0f * R, 2.0f * R);

    const struct
    {
        float level;
        juce::Colour colour;
        float f;
    } glows[] = { { low, theme::accent1, 0.30f }, { mid, theme::accent2, 0.52f }, { high, theme::accent3, 0.74f } };

    for (const auto& glow : glows)
    {
        // Levels are multiplied by 2.2 and clamped, so about 0.45 already gives a full glow. Each
        // glow grows from 85% to 110% of its base radius (30%, 52% or 74% of R) as v goes from 0
        // to 1.
        const float v = juce::jlimit (0.0f, 1.0f, glow.level * 2.2f);
        const float rk = glow.f * R * (0.85f + 0.25f * v);
        g.setGradientFill (juce::ColourGradient (glow.colour.withAlpha (0.10f + 0.5f * v), c.x, c.y,
                                                 glow.colour.withAlpha (0.0f), c.x + rk, c.y, true));
        g.fillEllipse (c.x - rk, c.y - rk, 2.0f * rk, 2.0f * rk);
    }

    juce::Path arc;
    // The arc starts at phase and covers 1.9 radians, so changing phase turns it around the disc.
    arc.addCentredArc (c.x, c.y, R - 1.5f, R - 1.5f, 0.0f, phase, phase + 1.9f, true);
    g.setColour (theme::accent1.withAlpha (0.55f));
    g.strokePath (arc, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setColour (theme::text.withAlpha (0.16f));
    g.drawEllipse (c.x - R, c.y - R, 2.0f * R, 2.0f * R, 1.0f);

    // The centre dot's radius runs from 2 to 5 pixels as the summed levels, times 0.8, go from 0
    // to 1.
    const float s = juce::jlimit (0.0f, 1.0f, (low + mid + high) * 0.8f);
    const float dot = 2.0f + 3.0f * s;
    g.setColour (juce::Colours::white.withAlpha (0.35f + 0.6f * s));
    g.fillEllipse (c.x - dot, c.y - dot, 2.0f * dot, 2.0f * dot);
}

void setIfDifferent (juce::Button& b, bool state)
{
    // A state that is already set is left alone, and a change notifies no listener and triggers no
    // onClick.
    if (b.getToggleState() != state)
        b.setToggleState (state, juce::dontSendNotification);
}

void addSegments (juce::Component& parent, const std::array<juce::TextButton*, 3>& buttons,
                  const std::array<const char*, 3>& texts, const std::array<const char*, 3>& tooltips,
                  const std::function<void (int)>& onClick)
{
    for (int i = 0; i < 3; ++i)
    {
        auto& button = *buttons[(size_t) i];
        button.setButtonText (texts[(size_t) i]);
        button.setTooltip (tooltips[(size_t) i]);
        // Each lambda captures its own copy of onClick and its index, so clicking reports 0, 1 or
        // 2 even after the caller's function object is gone.
        button.onClick = [onClick, i] { onClick (i); };
        parent.addAndMakeVisible (button);
    }
}
