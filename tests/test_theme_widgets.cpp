/*
 * Tests the theme and widget code by drawing into images and reading pixels back. blankImage gives
 * an RGB canvas filled with the background colour. onArc turns an angle, measured clockwise from
 * straight up, into the pixel at a given radius. testsig::channelDistance compares a pixel with an
 * expected colour, often a translucent colour overlaid on the background the way painting blends
 * it. The tests cover the colour table, font choice with embedded fallbacks, look-and-feel colours
 * and the button font, knob setup and value arcs, icon buttons and paths, the meter scale and
 * painting, and the CoreViz centre dot.
 */
#include "Pixels.h"
#include "gui/Theme.h"
#include "gui/Widgets.h"

#include <gtest/gtest.h>

namespace
{
juce::Image blankImage (int w, int h, juce::Colour background = theme::bg)
{
    // The image has no alpha, so every drawn colour ends up flattened onto the background fill.
    juce::Image image (juce::Image::RGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (background);
    return image;
}

juce::Point<int> onArc (juce::Point<float> centre, float radius, float angle)
{
    // x = sin and y = -cos put angle 0 at twelve o'clock and increase clockwise, as JUCE rotary
    // angles do; floor picks the pixel that contains the point.
    return { (int) std::floor (centre.x + radius * std::sin (angle)),
             (int) std::floor (centre.y - radius * std::cos (angle)) };
}
} // namespace

TEST (Theme, ColoursHaveTheirValues)
{
    const struct
    {
        juce::Colour colour;
        juce::uint32 argb;
    } cases[] = { { theme::bg, 0xff0a0708 },      { theme::panel, 0xff0e0a0b },    { theme::panelUp, 0xff181012 },
                  { theme::grid, 0x0dffffff },    { theme::gridBold, 0x1affffff }, { theme::text, 0xfff2eaea },
                  { theme::textDim, 0xff8a7a7c }, { theme::accent1, 0xffff3b30 },  { theme::accent2, 0xffd6152e },
                  { theme::accent3, 0xff8c0f26 }, { theme::amber, 0xffff6a45 } };
    for (const auto& c : cases)
        EXPECT_EQ (c.colour.getARGB(), c.argb);

    // The eight band colours, in index order.
    const juce::uint32 bands[] = { 0xffffa892, 0xffff816d, 0xffff5c4c, 0xffff372f,
                                   0xfff62040, 0xffdd1838, 0xffc11532, 0xffa4142e };
    const auto& colours = theme::bandColours();
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ (colours[i].getARGB(), bands[i]) << "band " << i;
    // bandColours returns a reference to one shared table, so repeated calls give the same
    // address.
    EXPECT_EQ (&theme::bandColours(), &colours);
}

TEST (Theme, FontsAskForTheNamedFacesOrUseTheEmbeddedOnes)
{
    const auto bold = theme::font (11.0f, true);
    EXPECT_FLOAT_EQ (bold.getHeight(), 11.0f);
    // Which branch runs depends on the fonts installed on the machine: a platform face is
    // requested by name and style, and otherwise the embedded face is used directly.
    if (theme::platformHasTypeface ("Avenir Next"))
    {
        EXPECT_EQ (bold.getTypefaceName(), "Avenir Next");
        EXPECT_EQ (bold.getTypefaceStyle(), "Demi Bold");
    }
    else
    {
        ASSERT_NE (theme::embeddedSans (true), nullptr);
        EXPECT_EQ (bold.getTypefacePtr(), theme::embeddedSans (true));
        EXPECT_EQ (theme::font (10.0f, false).getTypefacePtr(), theme::embeddedSans (false));
    }

    const auto mono = theme::mono (9.5f);
    EXPECT_FLOAT_EQ (mono.getHeight(), 9.5f);
    if (theme::platformHasTypeface ("Menlo"))
        EXPECT_EQ (mono.getTypefaceName(), "Menlo");
    else
        EXPECT_EQ (mono.getTypefacePtr(), theme::embeddedMono());

    // The embedded faces are made once and really carry glyphs.
    EXPECT_EQ (theme::embeddedSans (true), theme::embeddedSans (true));
    // A width well above zero shows that the chosen face really measured glyphs.
    EXPECT_GT (bold.getStringWidthFloat ("ANALYZE FILE"), 40.0f);
    // The mono face is monospaced: ten zeros measure ten times one zero.
    EXPECT_NEAR (mono.getStringWidthFloat ("0000000000"), 10.0f * mono.getStringWidthFloat ("0"), 0.01f);
}

TEST (Theme, RequestFontPrefersThePlatformFace)
{
    const auto installed = juce::Font::findAllTypefaceNames();
    ASSERT_FALSE (installed.isEmpty());
    const auto fallback = theme::embeddedSans (false);

    // The first installed face name is known to exist, so requestFont must use it; an unknown name
    // falls back to the given typeface but keeps the requested height.
    const auto present = theme::requestFont (installed[0], {}, 12.0f, fallback);
    EXPECT_EQ (present.getTypefaceName(), installed[0]);
    EXPECT_FLOAT_EQ (present.getHeight(), 12.0f);

    const auto absent = theme::requestFont ("No Such Face 7f3a", "Demi Bold", 12.0f, fallback);
    EXPECT_EQ (absent.getTypefacePtr(), fallback);
    EXPECT_FLOAT_EQ (absent.getHeight(), 12.0f);
}

TEST (Theme, EmbeddedSansDrawsText)
{
    auto image = blankImage (120, 30);
    {
        juce::Graphics g (image);
        g.setFont (theme::font (19.0f, true));
        g.setColour (theme::text);
        g.drawText ("TORVEX", 0, 0, 120, 30, juce::Justification::centred, false);
    }
    // Counts pixels brighter than half. More than 60 lit pixels in the 120 × 30 box means glyphs
    // were drawn, not just an empty box.
    int lit = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 120; ++x)
            lit += image.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;
    EXPECT_GT (lit, 60);
}

TEST (Widgets, LookAndFeelColoursAndButtonFont)
{
    TorvexLookAndFeel lf;
    const struct
    {
        int id;
        juce::Colour colour;
    } cases[] = { { juce::Slider::textBoxTextColourId, theme::textDim },
                  { juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack },
                  { juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack },
                  { juce::TextButton::buttonColourId, theme::panelUp },
                  { juce::TextButton::buttonOnColourId, theme::accent1.withAlpha (0.22f) },
                  { juce::TextButton::textColourOffId, theme::textDim },
                  { juce::TextButton::textColourOnId, theme::accent1 },
                  { juce::PopupMenu::backgroundColourId, theme::panelUp },
                  { juce::PopupMenu::textColourId, theme::text },
                  { juce::PopupMenu::highlightedBackgroundColourId, theme::accent2.withAlpha (0.35f) },
                  { juce::PopupMenu::highlightedTextColourId, theme::text },
                  { juce::Label::textColourId, theme::text },
                  { juce::TooltipWindow::backgroundColourId, theme::panelUp } };
    for (const auto& c : cases)
        EXPECT_EQ (lf.findColour (c.id).getARGB(), c.colour.getARGB()) << std::hex << c.id;

    juce::TextButton button ("X");
    // The button font ignores the requested height: 10, 24 and 80 all give the 11-point bold theme
    // face.
    for (const int height : { 10, 24, 80 })
    {
        const auto f = lf.getTextButtonFont (button, height);
        EXPECT_FLOAT_EQ (f.getHeight(), 11.0f);
        EXPECT_EQ (f.getTypefacePtr(), theme::font (11.0f, true).getTypefacePtr());
    }
}

TEST (Widgets, LabeledKnobSetsUpItsSlider)
{
    LabeledKnob knob ("Freq", theme::amber);
    knob.setSize (80, 100);
    EXPECT_EQ (knob.caption, "Freq");
    EXPECT_EQ (knob.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (knob.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE (knob.slider.isTextBoxEditable());
    EXPECT_EQ (knob.slider.getTextBoxWidth(), 74);
    EXPECT_EQ (knob.slider.getTextBoxHeight(), 15);
    EXPECT_EQ (knob.slider.findColour (juce::Slider::thumbColourId), theme::amber);
    // The slider sits 12 px below the top and fills the remaining 80 × 88 of the knob.
    EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, 12, 80, 88));
    EXPECT_TRUE (knob.slider.isVisible());
    EXPECT_EQ (knob.slider.getParentComponent(), &knob);
    const auto angles = knob.slider.getRotaryParameters();
    // The travel runs from 1.2π to 2.8π, 288° in all, centred on 2π, which is straight up.
    EXPECT_NEAR (angles.startAngleRadians, 1.2f * juce::MathConstants<float>::pi, 1.0e-5f);
    EXPECT_NEAR (angles.endAngleRadians, 2.8f * juce::MathConstants<float>::pi, 1.0e-5f);
}

TEST (Widgets, KnobValueArcStartsAtItsOrigin)
{
    // A 100 x 100 knob: centre (50, 50), radius 44, arc radius 42.
    TorvexLookAndFeel lf;
    const float pi = juce::MathConstants<float>::pi;
    const float start = 1.2f * pi, end = 2.8f * pi;
    const juce::Point<float> centre (50.0f, 50.0f);

    // Draws one knob at the value's proportion of its range, using the fixed start and end angles,
    // into a fresh 100 × 100 image.
    const auto render = [&] (double min, double max, double value)
    {
        juce::Slider slider;
        slider.setRange (min, max);
        slider.setValue (value, juce::dontSendNotification);
        slider.setColour (juce::Slider::thumbColourId, theme::accent1);
        auto image = blankImage (100, 100);
        juce::Graphics g (image);
        lf.drawRotarySlider (g, 0, 0, 100, 100, (float) slider.valueToProportionOfLength (value), start, end, slider);
        return image;
    };

    // The track colour as it lands on the background: panelUp brightened by 0.15.
    const auto track = theme::bg.overlaidWith (theme::panelUp.brighter (0.15f));
    // The sample angles lie 0.4π either side of the top: rightSide between the top and the end,
    // leftSide between the start and the top.
    const float rightSide = 2.4f * pi, leftSide = 1.6f * pi;

    // Gain at 0 dB: no value arc, only the track, and the pointer straight up.
    const auto zero = render (-24.0, 24.0, 0.0);
    // 0 dB is the middle of -24 to 24, so its proportion is 0.5 and its angle 2π. Both sample
    // points show bare track, so an arc drawn from the start angle would be caught on the left.
    EXPECT_LE (testsig::channelDistance (
                   zero.getPixelAt (onArc (centre, 42.0f, rightSide).x, onArc (centre, 42.0f, rightSide).y), track),
               3);
    EXPECT_LE (testsig::channelDistance (
                   zero.getPixelAt (onArc (centre, 42.0f, leftSide).x, onArc (centre, 42.0f, leftSide).y), track),
               3);
    // 25 px above the centre lies on the pointer at the top, while 10 px to its right is plain
    // background.
    EXPECT_LE (
        testsig::channelDistance (zero.getPixelAt (50, 25), theme::bg.overlaidWith (theme::text.withAlpha (0.92f))),
        20);
    EXPECT_LE (testsig::channelDistance (zero.getPixelAt (60, 25), theme::bg), 2);

    // Gain at +24 dB: the arc runs from the top to the end of the travel.
    const auto full = render (-24.0, 24.0, 24.0);
    const auto onRight = onArc (centre, 42.0f, rightSide);
    const auto onLeft = onArc (centre, 42.0f, leftSide);
    // At +24 dB the right side carries the arc but the left side stays track, so the arc begins at
    // 0 dB rather than at the start angle.
    EXPECT_LE (testsig::channelDistance (full.getPixelAt (onRight.x, onRight.y), theme::accent1), 12);
    EXPECT_LE (testsig::channelDistance (full.getPixelAt (onLeft.x, onLeft.y), track), 3);

    // A frequency knob at its minimum starts at the start angle: no arc either.
    const auto lowest = render (20.0, 20000.0, 20.0);
    // Here the minimum itself sits at the start angle, so with no travel neither side is lit.
    EXPECT_LE (testsig::channelDistance (lowest.getPixelAt (onLeft.x, onLeft.y), track), 3);
    EXPECT_LE (testsig::channelDistance (lowest.getPixelAt (onRight.x, onRight.y), track), 3);
}

TEST (Widgets, IconButtonFillAndIconColours)
{
    // 40 x 40: b = (2, 2, 36, 36), icon box L = 9.92, T = 12.08, W = 20.16, H = 15.84; the Notch
    // icon's left segment runs along y = 16.83, covering pixel row 16.
    const juce::Colour band (0xffff372f);
    // Uses the band colour and icon kind 4, the Notch; the first argument is left empty.
    IconButton button ({}, band, 4);
    button.setSize (40, 40);

    // Sets the toggle state without notifying, then paints into a fresh image with the given hover
    // flag and the button not pressed.
    const auto render = [&] (bool on, bool highlighted)
    {
        button.setToggleState (on, juce::dontSendNotification);
        auto image = blankImage (40, 40);
        juce::Graphics g (image);
        button.paintButton (g, highlighted, false);
        return image;
    };

    const auto on = render (true, false);
    // (20, 4) lies inside the button rectangle but above the icon box, so it samples the fill,
    // while (12, 16) samples the icon stroke. When on, the fill is the band colour at 16% and the
    // icon is drawn in the band colour.
    EXPECT_LE (testsig::channelDistance (on.getPixelAt (20, 4), theme::bg.overlaidWith (band.withAlpha (0.16f))), 2);
    EXPECT_LE (testsig::channelDistance (on.getPixelAt (12, 16), band), 3);

    // Hovered and off: a faint text-coloured fill, with the icon in textDim at 95% drawn over it.
    const auto hovered = render (false, true);
    const auto hoverFill = theme::bg.overlaidWith (theme::text.withAlpha (0.06f));
    EXPECT_LE (testsig::channelDistance (hovered.getPixelAt (20, 4), hoverFill), 2);
    EXPECT_LE (testsig::channelDistance (hovered.getPixelAt (12, 16),
                                         hoverFill.overlaidWith (theme::textDim.withAlpha (0.95f))),
               3);

    const auto idle = render (false, false);
    // Idle: no fill at all, and the icon in textDim at 70%.
    EXPECT_LE (testsig::channelDistance (idle.getPixelAt (20, 4), theme::bg), 1);
    EXPECT_LE (
        testsig::channelDistance (idle.getPixelAt (12, 16), theme::bg.overlaidWith (theme::textDim.withAlpha (0.7f))),
        3);
}

TEST (Widgets, IconPathsByKind)
{
    const juce::Rectangle<float> box (10.0f, 20.0f, 40.0f, 20.0f);
    // Kinds 1 to 7 each give a path spanning the full box width, from 10 to 50.
    for (int kind = 1; kind <= 7; ++kind)
    {
        const auto p = iconPath (kind, box);
        ASSERT_FALSE (p.isEmpty()) << kind;
        const auto bounds = p.getBounds();
        EXPECT_NEAR (bounds.getX(), 10.0f, 1.0e-4f) << kind;
        EXPECT_NEAR (bounds.getRight(), 50.0f, 1.0e-4f) << kind;
    }
    // Kinds 8 and -1 give an empty path rather than a default icon.
    EXPECT_TRUE (iconPath (8, box).isEmpty());
    EXPECT_TRUE (iconPath (-1, box).isEmpty());
    // The Bell peaks at the top of the box, the Notch dips to its bottom.
    EXPECT_NEAR (iconPath (3, box).getBounds().getY(), 20.0f, 1.0e-4f);
    EXPECT_NEAR (iconPath (4, box).getBounds().getBottom(), 40.0f, 1.0e-4f);
}

TEST (Widgets, MeterScale)
{
    const struct
    {
        float amplitude, fraction;
    } cases[] = { { 1.0f, 1.0f },    { 2.0f, 1.0f }, { 0.1f, 2.0f / 3.0f }, { 0.001f, 0.0f },
                  { 0.0001f, 0.0f }, { 0.0f, 0.0f }, { -0.5f, 0.0f } };
    // Worked points: 0.1 is -20 dB and maps to 2/3, 1.0 (0 dB) maps to 1, and 0.001 (-60 dB)
    // already reads 0. Levels above full scale clamp to 1, and zero or negative amplitudes give 0.
    for (const auto& c : cases)
        EXPECT_NEAR (meterFraction (c.amplitude), c.fraction, 1.0e-5f) << c.amplitude;
}

TEST (Widgets, MeterFillsTwoThirdsAtMinus20dBFS)
{
    // 20 x 104: bars between y = 2 and y = 102 (100 px), each 8.5 px wide.
    OutMeter meter;
    meter.setSize (20, 104);
    // levelL 0.1 (-20 dBFS) fills two thirds of the 100 px bar, holdL at the same level puts the
    // hold mark at the top of that fill, and levelR 1.0 fills the right bar completely.
    meter.levelL = 0.1f;
    meter.levelR = 1.0f;
    meter.holdL = 0.1f;

    auto image = blankImage (20, 104);
    {
        juce::Graphics g (image);
        meter.paint (g);
    }
    // isTrack matches the empty bar colour; isFill accepts any strongly red, low-green pixel,
    // because the fill is a gradient.
    const auto isTrack = [&] (int x, int y)
    { return testsig::channelDistance (image.getPixelAt (x, y), theme::panelUp) <= 2; };
    const auto isFill = [&] (int x, int y)
    {
        const auto c = image.getPixelAt (x, y);
        return c.getRed() > 120 && c.getGreen() < 70;
    };

    // The left bar is filled from the bottom up to y = 102 - 66.7 = 35.3, the hold mark just above.
    EXPECT_TRUE (isFill (4, 100));
    EXPECT_TRUE (isFill (4, 40));
    EXPECT_TRUE (isTrack (4, 30));
    // The hold mark at y 34, just above the top of the fill, is clearly brighter than the empty
    // track at y 30.
    EXPECT_GT (image.getPixelAt (4, 34).getBrightness(), image.getPixelAt (4, 30).getBrightness() + 0.3f);
    // The right bar at 0 dBFS is full.
    EXPECT_TRUE (isFill (15, 4));
    // The gradient runs from accent3 at the bottom to accent1 at the top.
    EXPECT_LE (testsig::channelDistance (image.getPixelAt (15, 101), theme::accent3), 12);
    EXPECT_LE (testsig::channelDistance (image.getPixelAt (15, 3), theme::accent1), 12);

    // -60 dBFS and silence both read fraction 0, so neither bar shows any fill at its bottom.
    meter.levelL = 0.001f;
    meter.levelR = 0.0f;
    meter.holdL = 0.0f;
    auto empty = blankImage (20, 104);
    {
        juce::Graphics g (empty);
        meter.paint (g);
    }
    EXPECT_LE (testsig::channelDistance (empty.getPixelAt (4, 100), theme::panelUp), 2);
    EXPECT_LE (testsig::channelDistance (empty.getPixelAt (15, 100), theme::panelUp), 2);
}

TEST (Widgets, CoreVizCentreDotGrowsWithTheLevels)
{
    CoreViz viz;
    viz.setSize (100, 100);

    const auto render = [&]
    {
        auto image = blankImage (100, 100);
        juce::Graphics g (image);
        viz.paint (g);
        return image;
    };

    // Silent: a white dot of radius 2; 3.5 px from the centre only the disc and its red glows show.
    const auto silent = render();
    // Silent: the white dot makes the centre pixel bright in green, while 3.5 px out only red
    // shows, so green stays low.
    EXPECT_GT (silent.getPixelAt (50, 50).getGreen(), 80);
    EXPECT_LT (silent.getPixelAt (53, 50).getGreen(), 30);
    // The disc of radius 47 in panelUp, the background outside it.
    EXPECT_LE (testsig::channelDistance (silent.getPixelAt (50, 1), theme::bg), 1);

    // With all three levels at full, the dot grows past 3.5 px and turns that pixel bright.
    viz.low = viz.mid = viz.high = 1.0f;
    const auto loud = render();
    EXPECT_GT (loud.getPixelAt (53, 50).getGreen(), 200);
}
