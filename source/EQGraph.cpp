/*
 * Draws the equaliser's graph and turns mouse gestures on it into band parameter changes. Layers
 * are painted back to front: background, grid, marker, reference line, pre and post spectra, the
 * selected band's curve, dynamic ranges, the summed curve, handles and a readout. Band settings
 * are read from the processor's parameter tree by identifier on every call, so the component
 * itself keeps only interaction state: selected, hover and drag band, last mouse position, and the
 * drag's starting y and Q. The graphscale functions map 20 Hz to 20 kHz logarithmically across the
 * width and ±27 dB linearly down the height. Drawing, hit testing and dragging all use them, so
 * handles respond where they are drawn. A drag opens host change gestures in beginDrag and closes
 * them in endDrag, and dragBand of 0 or more marks a drag in progress.
 */
#include "EQGraph.h"
#include "ReferenceLine.h"

#include <cmath>

namespace graphscale
{
// Clamps to 20 Hz to 20 kHz, then divides the log ratio to 20 Hz by log(1000), the three decades.
// For example, 632 Hz gives log(31.6)/log(1000) ≈ 0.5, so about half the width.
float freqToX (double hz, float width) noexcept
{
    const double f = juce::jlimit (20.0, 20000.0, hz);
    return (float)(width * std::log (f / 20.0) / std::log (1000.0));
}

// Inverse of freqToX, with x clamped to the width. A zero width yields t = 0, that is 20 Hz,
// instead of dividing by zero.
double xToFreq (float x, float width) noexcept
{
    const double t = width > 0.0f ? juce::jlimit (0.0, 1.0, (double)x / width) : 0.0;
    return 20.0 * std::pow (1000.0, t);
}

// +27 dB maps to the top, -27 dB to the bottom, and 0 dB to h/2.
float dbToY (double db, float height) noexcept
{
    return (float)(height - height * (db + 27.0) / 54.0);
}

double yToDb (float y, float height) noexcept
{
    return 27.0 - 54.0 * y / height;
}

// The analyser's own scale: +12 dB at the top, -78 dB at the bottom, 90 dB in all.
float analyserDbToY (float db, float height) noexcept
{
    return height - height * (db + 78.0f) / 90.0f;
}
} // namespace graphscale

namespace
{
const juce::String middleDot = juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 "));

// Fills the clip region from row `top` down with a vertical gradient, one solid colour per row:
// the same picture as a gradient fill at a fraction of the software renderer's cost.
void fillRows (juce::Graphics& g, const juce::ColourGradient& gradient, int top)
{
    // Rows are sampled at their centre (y + 0.5). When the gradient's two points share a y, every
    // row takes the colour at position 0.
    const auto clip = g.getClipBounds();
    const float y1 = gradient.point1.y, y2 = gradient.point2.y;
    const auto colourOfRow = [&] (int y)
    {
        const double t = y2 != y1 ? ((double)y + 0.5 - y1) / (y2 - y1) : 0.0;
        return gradient.getColourAtPosition (juce::jlimit (0.0, 1.0, t));
    };

    // Rows of equal colour are filled together.
    int start = juce::jmax (top, clip.getY());
    auto colour = colourOfRow (start);
    // The pass at y == clip.getBottom() takes no colour of its own; it only flushes the last run.
    // When top lies below the clip, the loop does not run and nothing is filled.
    for (int y = start + 1; y <= clip.getBottom(); ++y)
    {
        const auto next = y < clip.getBottom() ? colourOfRow (y) : juce::Colour();
        if (y < clip.getBottom() && next == colour)
            continue;
        g.setColour (colour);
        g.fillRect (clip.getX(), start, clip.getWidth(), y - start);
        start = y;
        colour = next;
    }
}

// Frequency of curve point k of K, spread evenly across the width.
double curveFreq (int k, int K)
{
    // Uses the same spacing as freqToX, so point k lands at x = k·w/K: k = 0 is 20 Hz and k = K is
    // 20 kHz.
    return 20.0 * std::pow (1000.0, (double)k / K);
}
} // namespace

EQGraph::EQGraph (TorvexZunProcessor& p, SpectrumEngine& pre, SpectrumEngine& post)
    : processor (p)
    , preEngine (pre)
    , postEngine (post)
{
    // paint covers the whole area with the background, so nothing behind the component needs
    // drawing.
    setOpaque (true);
    setWantsKeyboardFocus (false);
}

// endDrag returns at once when no drag is open, so this costs nothing in the usual case.
EQGraph::~EQGraph()
{
    // A window closed in the middle of a drag must not leave the host's gestures open.
    endDrag();
}

//==============================================================================
juce::RangedAudioParameter* EQGraph::parameter (int band, const char* name) const
{
    return processor.apvts.getParameter (TorvexZunProcessor::bandId (band, name));
}

// An unknown identifier reads as 0 instead of failing.
float EQGraph::param (int band, const char* name) const
{
    if (auto* value = processor.apvts.getRawParameterValue (TorvexZunProcessor::bandId (band, name)))
        return value->load();
    return 0.0f;
}

// Takes a value in the parameter's own units. An unknown identifier is silently ignored.
void EQGraph::setParam (int band, const char* name, float value)
{
    if (auto* p = parameter (band, name))
        p->setValueNotifyingHost (p->convertTo0to1 (value));
}

// The gain is passed in rather than read, so callers can build the same band at its set gain, at a
// dynamic target, or at the processor's live gain.
eqmath::BandCoeffs EQGraph::bandSet (int band, double gainDb) const
{
    return eqmath::makeBand ((eqmath::BandType)bandType (band), processor.currentSampleRate, param (band, "freq"),
                             gainDb, param (band, "q"));
}

// Counts as dynamic only for gain-bearing types with |dyn| above 0.05 dB. A dyn of 0.03, for
// example, is drawn and treated as a static band.
bool EQGraph::bandIsDynamic (int band) const
{
    return eqmath::isGainBearing (bandType (band)) && std::abs (param (band, "dyn")) > 0.05f;
}

// Types without gain have their handle on the vertical centre line, which is 0 dB.
juce::Point<float> EQGraph::handlePos (int band) const
{
    const auto w = (float)getWidth(), h = (float)getHeight();
    const float x = graphscale::freqToX (param (band, "freq"), w);
    const float y = eqmath::isGainBearing (bandType (band)) ? graphscale::dbToY (param (band, "gain"), h) : h / 2.0f;
    return {x, y};
}

//==============================================================================
void EQGraph::paint (juce::Graphics& g)
{
    const auto w = (float)getWidth(), h = (float)getHeight();
    fillRows (g, juce::ColourGradient (theme::panel.brighter (0.06f), w / 2.0f, 0.0f, theme::bg, w / 2.0f, h, false),
              0);

    drawGrid (g);
    drawDropMarker (g);
    referenceline::draw (g, processor.reference, preEngine.displayDb, w, h);
    if (showPre)
        drawSpectrum (g, preEngine, theme::textDim.withAlpha (0.14f), false);
    if (showPost)
        drawSpectrum (g, postEngine, theme::accent1, true);
    // The selected band's own curve is drawn only when the index is in range and the band is on.
    if (selectedBand >= 0 && selectedBand < TorvexZunProcessor::numBands && bandOn (selectedBand))
        drawBandGhost (g, selectedBand);
    drawDynRanges (g);
    drawSumCurve (g);
    drawHandles (g);
    drawReadout (g);
}

void EQGraph::drawGrid (juce::Graphics& g)
{
    static const double freqLines[] = {30,  40,   50,   60,   80,   100,  200,  300,  400,   500,  600,
                                       800, 1000, 2000, 3000, 4000, 5000, 6000, 8000, 10000, 15000};
    static const struct
    {
        double hz;
        const char* text;
    } freqLabels[] = {{30, "30"},   {50, "50"},   {100, "100"}, {200, "200"},   {500, "500"},
                      {1000, "1k"}, {2000, "2k"}, {5000, "5k"}, {10000, "10k"}, {15000, "15k"}};

    const int wi = getWidth(), hi = getHeight();
    const auto w = (float)wi, h = (float)hi;

    g.setColour (theme::grid);
    for (const double f : freqLines)
        g.drawVerticalLine ((int)graphscale::freqToX (f, w), 0.0f, h);

    g.setColour (theme::gridBold);
    // These three bold lines are placed by a share of the width, not through freqToX as the lines
    // above are.
    for (const double share : {0.2329900014453396, 0.5663233347786729, 0.8996566681120063})
        g.drawVerticalLine ((int)(w * share), 0.0f, h);

    // Lines every 6 dB from -24 to +24, with 0 dB drawn bold.
    for (int db = -24; db <= 24; db += 6)
    {
        g.setColour (db == 0 ? theme::gridBold : theme::grid);
        g.drawHorizontalLine ((int)graphscale::dbToY (db, h), 0.0f, w);
    }

    g.setFont (theme::font (10.0f, false));
    g.setColour (theme::textDim.withAlpha (0.7f));
    for (const auto& label : freqLabels)
    {
        const int x = (int)graphscale::freqToX (label.hz, w);
        // Each label sits in a 32 px box centred on its line, 15 px up from the bottom edge.
        g.drawText (label.text, x - 16, hi - 15, 32, 12, juce::Justification::centred, true);
    }
    for (const int db : {-24, -12, 0, 12, 24})
    {
        const int y = (int)graphscale::dbToY (db, h);
        g.drawText ((db > 0 ? "+" : "") + juce::String (db), 4, y - 12, 28, 11, juce::Justification::left, true);
    }
}

void EQGraph::drawDropMarker (juce::Graphics& g)
{
    const auto h = (float)getHeight();
    // The marker is drawn at one third of the width whatever the size of the component.
    const float x = (float)getWidth() / 3.0f;
    const float dashes[] = {3.0f, 5.0f};

    g.setColour (theme::amber.withAlpha (0.3f));
    g.drawDashedLine ({x, 14.0f, x, h}, dashes, 2, 1.0f);

    g.setFont (theme::font (9.5f, true));
    g.setColour (theme::amber.withAlpha (0.85f));
    g.drawText ("DROP", (int)x - 18, 2, 36, 11, juce::Justification::centred, true);
}

void EQGraph::drawSpectrum (juce::Graphics& g, SpectrumEngine& engine, juce::Colour colour, bool isPost)
{
    const auto w = (float)getWidth(), h = (float)getHeight();
    constexpr int last = SpectrumEngine::numPoints - 1;

    juce::Path p;
    p.startNewSubPath (0.0f, h);
    for (int i = 0; i <= last; ++i)
    {
        // Values are clamped to between 10 px above the top and 2 px below the bottom, so extreme
        // or non-finite-looking readings stay near the edges instead of far outside them.
        const float y = juce::jlimit (-10.0f, h + 2.0f, graphscale::analyserDbToY (engine.displayDb[(size_t)i], h));
        p.lineTo ((float)i * w / (float)last, y);
    }
    p.lineTo (w, h);
    p.closeSubPath();

    // The pre spectrum is a flat translucent fill. The post spectrum gets a gradient clipped to
    // its shape plus an outline.
    if (!isPost)
    {
        g.setColour (colour);
        g.fillPath (p);
        return;
    }

    juce::ColourGradient fill (theme::accent1.withAlpha (0.2f), 0.0f, 0.15f * h, theme::accent2.withAlpha (0.02f), 0.0f,
                               h, false);
    fill.addColour (0.55, theme::accent2.withAlpha (0.1f));
    {
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (p);
        // Starting at the path's top row skips the rows above the spectrum, which the clip would
        // hide anyway.
        fillRows (g, fill, (int)std::floor (p.getBounds().getY()));
    }
    g.setColour (theme::accent1.withAlpha (0.35f));
    g.strokePath (p, juce::PathStrokeType (1.0f));
}

void EQGraph::drawBandGhost (juce::Graphics& g, int band)
{
    constexpr int K = 160;
    const auto w = (float)getWidth(), h = (float)getHeight();
    // The curve is evaluated at the band's set gain, at K + 1 = 161 points.
    const auto set = bandSet (band, param (band, "gain"));
    const double fs = processor.currentSampleRate;

    juce::Path curve;
    for (int k = 0; k <= K; ++k)
    {
        const juce::Point<float> pt ((float)k * w / K,
                                     graphscale::dbToY (eqmath::responseDb (set, curveFreq (k, K), fs), h));
        if (k == 0)
            curve.startNewSubPath (pt);
        else
            curve.lineTo (pt);
    }

    const auto c = theme::bandColours()[(size_t)band];
    g.setColour (c.withAlpha (0.16f));
    g.strokePath (curve, juce::PathStrokeType (1.4f));

    // The fill is closed along the 0 dB line, so it shades exactly the region the band boosts or
    // cuts.
    const float zeroY = graphscale::dbToY (0.0, h);
    auto area = curve;
    area.lineTo (w, zeroY);
    area.lineTo (0.0f, zeroY);
    area.closeSubPath();
    g.setColour (c.withAlpha (0.05f));
    g.fillPath (area);
}

void EQGraph::drawDynRanges (juce::Graphics& g)
{
    constexpr int K = 120;
    const auto w = (float)getWidth(), h = (float)getHeight();
    const double fs = processor.currentSampleRate;

    for (int b = 0; b < TorvexZunProcessor::numBands; ++b)
    {
        // Only bands that are on and dynamic get a range.
        if (!bandOn (b) || !bandIsDynamic (b))
            continue;

        const float gain = param (b, "gain");
        const auto setA = bandSet (b, gain);
        // The other edge is the set gain plus dyn, clamped to ±30 dB. For example, gain 20 with
        // dyn 15 is drawn up to 30.
        const auto setB = bandSet (b, juce::jlimit (-30.0f, 30.0f, gain + param (b, "dyn")));

        juce::Path p;
        for (int k = 0; k <= K; ++k)
        {
            const juce::Point<float> pt ((float)k * w / K,
                                         graphscale::dbToY (eqmath::responseDb (setA, curveFreq (k, K), fs), h));
            if (k == 0)
                p.startNewSubPath (pt);
            else
                p.lineTo (pt);
        }
        // The second edge is walked right to left, so the two curves join into one closed outline
        // between the set gain and the dynamic gain.
        for (int k = K; k >= 0; --k)
            p.lineTo ((float)k * w / K, graphscale::dbToY (eqmath::responseDb (setB, curveFreq (k, K), fs), h));
        p.closeSubPath();

        g.setColour (theme::bandColours()[(size_t)b].withAlpha (0.07f));
        g.fillPath (p);
    }
}

// Builds two coefficient sets per band. The static set uses the set gain; the live set uses the
// processor's current gain for dynamic bands. Bands that are off keep value-initialised entries in
// both arrays.
void EQGraph::drawSumCurve (juce::Graphics& g)
{
    constexpr int K = 220;
    constexpr int numBands = TorvexZunProcessor::numBands;
    const auto w = (float)getWidth(), h = (float)getHeight();
    const double fs = processor.currentSampleRate;

    std::array<eqmath::BandCoeffs, numBands> staticSets{}, liveSets{};
    bool anyOn = false, anyDynamic = false;

    for (int b = 0; b < numBands; ++b)
    {
        if (!bandOn (b))
            continue;
        anyOn = true;

        const float gain = param (b, "gain");
        const bool dynamic = bandIsDynamic (b);
        anyDynamic = anyDynamic || dynamic;
        const float effective = dynamic ? processor.bandGainDb[(size_t)b].load (std::memory_order_relaxed) : gain;

        staticSets[(size_t)b] = bandSet (b, gain);
        // When the live gain is within 0.01 dB of the set gain, the static coefficients are reused
        // rather than built again.
        liveSets[(size_t)b] = std::abs (effective - gain) > 0.01f ? bandSet (b, effective) : staticSets[(size_t)b];
    }

    const auto curveOf = [&] (const std::array<eqmath::BandCoeffs, numBands>& sets)
    {
        juce::Path p;
        for (int k = 0; k <= K; ++k)
        {
            const double f = curveFreq (k, K);
            double db = 0.0;
            for (const auto& set : sets)
                db += eqmath::responseDb (set, f, fs);
            // The summed dB is clamped to ±30 first, then y is clamped to 30 px beyond either
            // edge, so large sums flatten just outside the graph.
            const float y = juce::jlimit (-30.0f, h + 30.0f, graphscale::dbToY (juce::jlimit (-30.0, 30.0, db), h));
            const juce::Point<float> pt ((float)k * w / K, y);
            if (k == 0)
                p.startNewSubPath (pt);
            else
                p.lineTo (pt);
        }
        return p;
    };

    // The dashed static curve is only useful next to a live curve that can differ from it, so it
    // is drawn only when some band is dynamic.
    if (anyDynamic)
    {
        const float dashes[] = {4.0f, 4.0f};
        juce::Path dashed;
        juce::PathStrokeType (1.1f).createDashedStroke (dashed, curveOf (staticSets), dashes, 2);
        g.setColour (theme::text.withAlpha (0.18f));
        g.fillPath (dashed);
    }

    const auto live = curveOf (liveSets);
    juce::ColourGradient fill (theme::accent1, 0.0f, 0.0f, theme::accent3, w, 0.0f, false);
    fill.addColour (0.55, theme::accent2);
    g.setGradientFill (fill);

    // With every band off, the flat curve is drawn at 45% of its opacity.
    const float a = anyOn ? 1.0f : 0.45f;
    const struct
    {
        float opacity, thickness;
    } passes[] = {{0.1f, 9.0f}, {0.3f, 4.0f}, {0.95f, 1.8f}};
    for (const auto& pass : passes)
    {
        g.setOpacity (pass.opacity * a);
        g.strokePath (live,
                      juce::PathStrokeType (pass.thickness, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }
    // Restores full opacity for the handles and readout drawn after this.
    g.setOpacity (1.0f);
}

void EQGraph::drawHandles (juce::Graphics& g)
{
    for (int b = 0; b < TorvexZunProcessor::numBands; ++b)
    {
        const auto pos = handlePos (b);
        const float x = pos.x, y = pos.y;
        const auto c = theme::bandColours()[(size_t)b];
        const bool selected = b == selectedBand;
        const bool on = bandOn (b);
        // The selected handle is drawn larger: a 10 px radius instead of 8.
        const float r = selected ? 10.0f : 8.0f;

        if (selected && on)
        {
            g.setColour (c.withAlpha (0.25f));
            g.fillEllipse (x - r - 5.0f, y - r - 5.0f, 2.0f * (r + 5.0f), 2.0f * (r + 5.0f));
        }

        juce::Colour labelColour;
        if (on)
        {
            g.setColour (c.withAlpha (0.95f));
            g.fillEllipse (x - r, y - r, 2.0f * r, 2.0f * r);
            labelColour = theme::bg;
        }
        else
        {
            g.setColour (theme::panelUp);
            g.fillEllipse (x - r, y - r, 2.0f * r, 2.0f * r);
            g.setColour (c.withAlpha (0.8f));
            g.drawEllipse (x - r, y - r, 2.0f * r, 2.0f * r, 1.2f);
            labelColour = c.withAlpha (0.75f);
        }

        const int type = bandType (b);
        // Vowel bands show the letter for their frequency; every other type shows its band number
        // counted from 1.
        const juce::String label = type == (int)eqmath::BandType::Vowel
                                       ? juce::String (eqmath::vowelLetterFor (param (b, "freq")))
                                       : juce::String (b + 1);
        g.setFont (theme::font (selected ? 11.0f : 10.0f, true));
        g.setColour (labelColour);
        const int side = (int)(2.0f * r);
        g.drawText (label, (int)(x - r), (int)(y - r), side, side, juce::Justification::centred, true);

        // For a dynamic band that is on, a line runs from the handle to a dot at the processor's
        // live gain.
        if (on && bandIsDynamic (b))
        {
            const float yLive = graphscale::dbToY (processor.bandGainDb[(size_t)b].load (std::memory_order_relaxed),
                                                   (float)getHeight());
            g.setColour (c.withAlpha (0.45f));
            g.drawLine (x, y, x, yLive, 1.0f);
            g.setColour (theme::text.withAlpha (0.9f));
            g.fillEllipse (x - 2.5f, yLive - 2.5f, 5.0f, 5.0f);
        }

        // A mode of 1 shows "M"; any other non-zero mode shows "S".
        const int ms = (int)param (b, "ms");
        if (on && ms != 0)
        {
            g.setFont (theme::font (8.0f, true));
            g.setColour (c.withAlpha (0.95f));
            g.drawText (ms == 1 ? "M" : "S", (int)x + (int)r, (int)y - (int)r - 10, 12, 10,
                        juce::Justification::centred, true);
        }
    }
}

// Vowel bands show their letter and gain as an amount. Other types show frequency, a note name
// when there is one, the gain only for gain-bearing types, and Q. A dynamic band's dyn is appended
// to either form.
juce::String EQGraph::bandText (int band) const
{
    const int type = bandType (band);
    const float freq = param (band, "freq");
    const float gain = param (band, "gain");
    juce::String text;

    if (type == (int)eqmath::BandType::Vowel)
    {
        text << "VOWEL " << eqmath::vowelLetterFor (freq) << "   AMOUNT " << juce::String (gain, 1) << " dB";
    }
    else
    {
        text << eqmath::freqToText (freq);
        const auto note = eqmath::noteNameForFreq (freq);
        if (note.isNotEmpty())
            text << middleDot << note;
        if (eqmath::isGainBearing (type))
            text << "   " << (gain >= 0.0f ? "+" : "") << juce::String (gain, 1) << " dB";
        text << "   Q " << juce::String (param (band, "q"), 2);
    }

    if (bandIsDynamic (band))
    {
        const float dyn = param (band, "dyn");
        text << "   DYN " << (dyn >= 0.0f ? "+" : "") << juce::String (dyn, 1);
    }
    return text;
}

// Priority goes to the band being dragged, then the band under the pointer, then the frequency
// under the pointer. With the pointer outside, the result is empty and no readout is drawn.
juce::String EQGraph::readoutText() const
{
    if (dragBand >= 0)
        return bandText (dragBand);
    if (hoverBand >= 0)
        return bandText (hoverBand);
    if (!mouseInside)
        return {};

    const double f = graphscale::xToFreq (lastMouse.x, (float)getWidth());
    auto text = eqmath::freqToText (f);
    const auto note = eqmath::noteNameForFreq (f);
    if (note.isNotEmpty())
        text << middleDot << note;
    return text;
}

void EQGraph::drawReadout (juce::Graphics& g)
{
    const auto text = readoutText();
    if (text.isEmpty())
        return;

    // The box is 232 px of text wide; a longer line (a dynamic band's) widens it to the left
    // rather than losing its end to an ellipsis.
    const auto font = theme::mono (11.0f);
    const int textWidth = juce::jmax (232, (int)std::ceil (font.getStringWidthFloat (text)));
    // The box's right edge stays 18 px from the component's right edge, whatever the text width.
    const int left = getWidth() - 18 - textWidth;

    g.setFont (font);
    g.setColour (theme::bg.withAlpha (0.55f));
    g.fillRoundedRectangle ((float)left, 8.0f, (float)textWidth + 8.0f, 20.0f, 4.0f);
    g.setColour (theme::text.withAlpha (0.9f));
    g.drawText (text, left, 8, textWidth, 20, juce::Justification::centredRight, true);
}

//==============================================================================
int EQGraph::hitTestHandle (juce::Point<float> p) const
{
    // Finds the nearest handle closer than 18 px, or -1 if there is none. The comparison is
    // strict, so on a tie the lower band wins.
    int hit = -1;
    float best = 18.0f;
    for (int b = 0; b < TorvexZunProcessor::numBands; ++b)
    {
        const float d = p.getDistanceFrom (handlePos (b));
        if (d < best)
        {
            best = d;
            hit = b;
        }
    }
    return hit;
}

void EQGraph::mouseMove (const juce::MouseEvent& e)
{
    lastMouse = e.position;
    mouseInside = true;

    const int h = hitTestHandle (lastMouse);
    // The cursor is set only when the hovered band changes, not on every move.
    if (h != hoverBand)
        setMouseCursor (h >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::CrosshairCursor);
    hoverBand = h;
    repaint();
}

void EQGraph::mouseExit (const juce::MouseEvent&)
{
    mouseInside = false;
    hoverBand = -1;
    repaint();
}

void EQGraph::mouseDown (const juce::MouseEvent& e)
{
    lastMouse = e.position;
    const int h = hitTestHandle (lastMouse);

    // A popup click opens the band menu only over a handle; elsewhere it does nothing.
    if (e.mods.isPopupMenu())
    {
        if (h >= 0)
            showBandMenu (h);
        return;
    }

    if (h >= 0)
    {
        selectedBand = h;
        // Grabbing a band that is off turns it on first, so the drag edits an audible band.
        if (!bandOn (h))
            setParam (h, "on", 1.0f);
        beginDrag (h);
        if (onBandSelected)
            onBandSelected (selectedBand);
    }
    repaint();
}

void EQGraph::beginDrag (int band)
{
    dragBand = band;
    // The starting y and Q are kept because a Q drag scales from where the drag began, not from
    // the current value.
    dragStartY = lastMouse.y;
    dragStartQ = param (band, "q");

    if (auto* p = parameter (band, "freq"))
        p->beginChangeGesture();
    // This must pick the same parameter as endDrag, so the gestures opened here are the ones
    // closed there.
    if (auto* p = parameter (band, eqmath::isGainBearing (bandType (band)) ? "gain" : "q"))
        p->beginChangeGesture();
}

void EQGraph::mouseDrag (const juce::MouseEvent& e)
{
    lastMouse = e.position;
    if (dragBand < 0)
        return;

    const auto w = (float)getWidth(), h = (float)getHeight();
    // Every move sets the frequency from x, and then either the gain or the Q from y.
    setParam (dragBand, "freq", (float)graphscale::xToFreq (lastMouse.x, w));

    if (eqmath::isGainBearing (bandType (dragBand)))
        setParam (dragBand, "gain", (float)juce::jlimit (-24.0, 24.0, graphscale::yToDb (lastMouse.y, h)));
    else
        setParam (dragBand, "q",
                  (float)juce::jlimit (0.05, 40.0, dragStartQ * std::pow (2.0, (dragStartY - lastMouse.y) / 55.0)));
    repaint();
}

void EQGraph::mouseUp (const juce::MouseEvent&)
{
    endDrag();
}

void EQGraph::endDrag()
{
    // Returns at once when no drag is open, so mouseUp and the destructor can both call it.
    if (dragBand < 0)
        return;

    if (auto* p = parameter (dragBand, "freq"))
        p->endChangeGesture();
    if (auto* p = parameter (dragBand, eqmath::isGainBearing (bandType (dragBand)) ? "gain" : "q"))
        p->endChangeGesture();
    dragBand = -1;
}

void EQGraph::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The wheel acts on the band being dragged, else the band under the pointer, else the selected
    // band.
    int band = dragBand;
    if (band < 0)
        band = hitTestHandle (e.position);
    if (band < 0)
        band = selectedBand;
    if (band < 0)
        return;

    const double q = param (band, "q");
    // One unit of deltaY multiplies Q by 2^1.5 ≈ 2.83, clamped to 0.05 to 40.
    setParam (band, "q", (float)juce::jlimit (0.05, 40.0, q * std::pow (2.0, 1.5 * wheel.deltaY)));
    repaint();
}

void EQGraph::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int h = hitTestHandle (e.position);
    if (h >= 0)
    {
        // Double-clicking a handle toggles its band on or off.
        setParam (h, "on", bandOn (h) ? 0.0f : 1.0f);
        if (onBandEdited)
            onBandEdited();
        repaint();
        return;
    }

    // Away from a handle, the band that is off and whose handle is nearest in x moves to the click
    // and is turned on. When every band is on, nothing happens.
    const auto w = (float)getWidth(), height = (float)getHeight();
    int free = -1;
    float nearest = 0.0f;
    for (int b = 0; b < TorvexZunProcessor::numBands; ++b)
    {
        if (bandOn (b))
            continue;
        const float d = std::abs (handlePos (b).x - e.position.x);
        // The first band that is off is taken unconditionally; later ones replace it only when
        // strictly nearer.
        if (free < 0 || d < nearest)
        {
            free = b;
            nearest = d;
        }
    }
    if (free < 0)
        return;

    setParam (free, "freq", (float)graphscale::xToFreq (e.position.x, w));
    // Gain is set from y only for gain-bearing types; other types keep their gain.
    if (eqmath::isGainBearing (bandType (free)))
        setParam (free, "gain", (float)juce::jlimit (-24.0, 24.0, graphscale::yToDb (e.position.y, height)));
    setParam (free, "on", 1.0f);
    selectedBand = free;
    if (onBandSelected)
        onBandSelected (free);
    repaint();
}

juce::PopupMenu EQGraph::bandMenu (int band) const
{
    // Item ids are the type index plus 1, because a result of 0 means the menu was dismissed. The
    // id 100 toggles the band.
    static const char* const names[] = {"High Pass", "Low Shelf", "Bell", "Notch", "Vowel", "High Shelf", "Low Pass"};

    const int type = bandType (band);
    juce::PopupMenu menu;
    for (int i = 0; i < eqmath::numBandTypes; ++i)
        menu.addItem (i + 1, names[i], true, i == type);
    menu.addSeparator();
    menu.addItem (100, bandOn (band) ? "Disable band" : "Enable band");
    return menu;
}

void EQGraph::showBandMenu (int band)
{
    // A menu opened at a target does not take the window's look-and-feel by itself.
    auto menu = bandMenu (band);
    menu.setLookAndFeel (&getLookAndFeel());
    // The menu may outlive the graph when the editor closes while it is open.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                                   [safe = juce::Component::SafePointer<EQGraph> (this), band] (int result)
                                   {
                                       if (safe != nullptr)
                                           safe->bandMenuChosen (band, result);
                                   });
}

// A result of 0 means dismissed and changes nothing. Any chosen item also selects the band and
// reports both the selection and the edit.
void EQGraph::bandMenuChosen (int band, int result)
{
    if (result == 0)
        return;

    if (result == 100)
        setParam (band, "on", bandOn (band) ? 0.0f : 1.0f);
    else if (result >= 1 && result <= eqmath::numBandTypes)
        setParam (band, "type", (float)(result - 1));

    selectedBand = band;
    if (onBandSelected)
        onBandSelected (band);
    if (onBandEdited)
        onBandEdited();
    repaint();
}
