/*
 * Draws the EQ graph and turns mouse gestures on it into band parameter changes. Three child
 * layers paint the background and grid, the spectra with the reference line, and the band curves,
 * and the graph paints the handles and the readout over them. refresh compares keys of what was
 * last drawn (band settings, live dynamic gains and spectrum points, in eighths of a pixel) and
 * invalidates only the rectangles whose content moved. A layer kept as an inked picture redraws an
 * offscreen image only over its stale area, with ink recording the bounds actually drawn so that
 * only those pixels are composited. Drags set frequency and gain or Q inside change gestures;
 * wheel, double-click and menu edits go through edit.
 */
#include "gui/EQGraph.h"
#include "gui/ReferenceLine.h"

#include <cmath>
#include <limits>

namespace graphscale
{
float freqToX (double hz, float width) noexcept
{
    // Logarithmic: 20 Hz maps to 0 and 20 kHz to the width, since 20000 / 20 = 1000; about 632 Hz
    // lands at half the width. Out-of-range input is clamped onto the edges.
    const double f = juce::jlimit (20.0, 20000.0, hz);
    return (float) (width * std::log (f / 20.0) / std::log (1000.0));
}

double xToFreq (float x, float width) noexcept
{
    // The inverse of freqToX; a zero width gives 20 Hz rather than dividing by zero, and x outside
    // the width is clamped.
    const double t = width > 0.0f ? juce::jlimit (0.0, 1.0, (double) x / width) : 0.0;
    return 20.0 * std::pow (1000.0, t);
}

float dbToY (double db, float height) noexcept
{
    // Linear from +27 dB at the top to -27 dB at the bottom, with 0 dB in the middle; at height
    // 300, +6 dB gives 300 - 300 × 33 / 54 ≈ 116.7.
    return (float) (height - height * (db + 27.0) / 54.0);
}

double yToDb (float y, float height) noexcept
{
    // Not clamped: a drag above the top gives more than +27 dB, and callers clamp to the
    // parameter's range.
    return 27.0 - 54.0 * y / height;
}

float analyserDbToY (float db, float height) noexcept
{
    // The analyser's own scale: +12 dB at the top (-78 + 90) and -78 dB at the bottom.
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
    const auto clip = g.getClipBounds();
    const float y1 = gradient.point1.y, y2 = gradient.point2.y;
    const auto colourOfRow = [&] (int y)
    {
        // Each row takes the colour at its centre (y + 0.5) as a fraction between the gradient's
        // two y points, clamped to 0..1; only the vertical position counts, and equal y points
        // give the start colour.
        const double t = y2 != y1 ? ((double) y + 0.5 - y1) / (y2 - y1) : 0.0;
        return gradient.getColourAtPosition (juce::jlimit (0.0, 1.0, t));
    };

    // Rows of equal colour are filled together.
    int start = juce::jmax (top, clip.getY());
    auto colour = colourOfRow (start);
    for (int y = start + 1; y <= clip.getBottom(); ++y)
    {
        // At the clip's bottom row a sentinel colour forces the last run to be filled.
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
    // Evenly spaced in x, matching freqToX: for K = 160, point 80 is about 632 Hz in the middle
    // and point 160 is 20 kHz.
    return 20.0 * std::pow (1000.0, (double) k / K);
}

// Adds curve points k = 0..K (or K..0 when reversed) across the width at the heights yAt (frequency)
// gives. The first point starts a new sub-path unless the curve continues one.
template <typename YAt>
void traceCurve (juce::Path& p, int K, float w, YAt&& yAt, bool continues = false, bool reversed = false)
{
    for (int i = 0; i <= K; ++i)
    {
        // Reversed traces run right to left, so two traces can close into one shape
        // (drawDynRanges); continues joins a trace to the end of the path already there.
        const int k = reversed ? K - i : i;
        const juce::Point<float> pt ((float) k * w / K, yAt (curveFreq (k, K)));
        if (i == 0 && !continues)
            p.startNewSubPath (pt);
        else
            p.lineTo (pt);
    }
}
} // namespace

EQGraph::EQGraph (TorvexZunProcessor& p, SpectrumEngine& pre, SpectrumEngine& post)
    : processor (p)
    , preEngine (pre)
    , postEngine (post)
{
    // The background layer is opaque and covers the whole graph, so nothing behind the graph has
    // to be painted.
    setOpaque (true);
    setWantsKeyboardFocus (false);
    backgroundLayer.setOpaque (true);
    // Added in this order, so the background is lowest and the curves sit on top.
    for (auto* layer : { &backgroundLayer, &spectraLayer, &curveLayer })
        addAndMakeVisible (layer);
}

EQGraph::~EQGraph()
{
    // A window closed in the middle of a drag must not leave the host's gestures open.
    endDrag();
}

//==============================================================================
params::BandParam EQGraph::verticalParam (int b) const noexcept
{
    // A gain-bearing band's vertical drag moves its gain; any other band's moves its Q.
    return eqmath::isGainBearing (band (b).type()) ? params::BandParam::gain : params::BandParam::q;
}

void EQGraph::selectBand (int b)
{
    // Clamped, so a negative index selects band 0; bandsKey includes the selection, so refresh
    // redraws the ghost curve.
    selected = juce::jlimit (0, TorvexZunProcessor::numBands - 1, b);
    refresh();
    if (onBandSelected)
        onBandSelected (selected);
}

void EQGraph::showSpectra (bool pre, bool post)
{
    showPre = pre;
    showPost = post;
    refresh();
}

eqmath::BandCoeffs EQGraph::bandSet (int b, double gainDb) const
{
    const auto& handles = band (b);
    // Designed at the gain passed in rather than the band's own, so the same call serves the
    // static, live and dynamic-range curves.
    return eqmath::makeBand (handles.type(), processor.currentSampleRate(), handles.freq(), gainDb, handles.q());
}

bool EQGraph::bandIsDynamic (int b) const
{
    // A dynamic amount of 0.05 dB or less counts as static; a band that is not gain-bearing is
    // never dynamic.
    return eqmath::isGainBearing (band (b).type()) && std::abs (band (b).dyn()) > 0.05f;
}

juce::Point<float> EQGraph::handlePos (int b) const
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto& handles = band (b);
    const float x = graphscale::freqToX (handles.freq(), w);
    // A band that is not gain-bearing sits on the 0 dB line in the middle.
    const float y = eqmath::isGainBearing (handles.type()) ? graphscale::dbToY (handles.gain(), h) : h / 2.0f;
    return { x, y };
}

//==============================================================================
// The layers (children) cover the whole graph; the handles and the readout go over them.
void EQGraph::paint (juce::Graphics&) {}

void EQGraph::paintOverChildren (juce::Graphics& g)
{
    // Drawn after the children, so the handles and the readout stay above all three layers.
    drawHandles (g);
    drawReadout (g);
}

void EQGraph::resized()
{
    for (auto* layer : { &backgroundLayer, &spectraLayer, &curveLayer })
        layer->setBounds (getLocalBounds());
    // The readout's box is placed from the width, so the old area is forgotten and the next
    // repaintReadout invalidates the new one.
    lastReadoutArea = {};
}

void EQGraph::paintUncached (juce::Graphics& g)
{
    // The layers' picture and the overlay, drawn into one Graphics in one pass.
    drawBackground (g);
    drawSpectra (g);
    drawCurves (g);
    drawHandles (g);
    drawReadout (g);
}

void EQGraph::drawBackground (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    fillRows (g, juce::ColourGradient (theme::panel.brighter (0.06f), w / 2.0f, 0.0f, theme::bg, w / 2.0f, h, false),
              0);
    drawGrid (g);
    drawDropMarker (g);
}

void EQGraph::drawSpectra (juce::Graphics& g)
{
    // Drawn first, under both spectra; it sits on the input analyser's level.
    referenceline::draw (g, processor.reference(), preEngine.displayDb, (float) getWidth(), (float) getHeight());
    if (showPre)
        drawSpectrum (g, preEngine, theme::textDim.withAlpha (0.14f), false);
    if (showPost)
        drawSpectrum (g, postEngine, theme::accent1, true);
}

void EQGraph::drawCurves (juce::Graphics& g)
{
    // The solo region goes below the selected band's ghost and the curves.
    if (const int s = processor.soloedBand(); s >= 0)
        drawSoloRegion (g, s);
    if (selected >= 0 && selected < TorvexZunProcessor::numBands && band (selected).on())
        drawBandGhost (g, selected);
    drawDynRanges (g);
    drawSumCurve (g);
}

EQGraph::BandsKey EQGraph::bandsKey() const
{
    // Every band parameter, the selection, the sample rate and the soloed band are flattened into
    // one array (numBands × numBandParams + 3 entries); any change redraws the whole curve layer.
    // Live dynamic gains are left out and go through liveKey.
    BandsKey key{};
    size_t k = 0;
    for (int b = 0; b < TorvexZunProcessor::numBands; ++b)
        for (int p = 0; p < params::numBandParams; ++p)
            key[k++] = band (b).value ((params::BandParam) p);
    key[k++] = selected;
    key[k++] = processor.currentSampleRate();
    key[k++] = processor.soloedBand();
    return key;
}

void EQGraph::invalidate (juce::Component& layer, juce::Rectangle<int> area)
{
    // Clipped to the graph, and an empty area is skipped. The curve layer is also told which area
    // is stale so its picture is redrawn there, and invalidated collects each area of this
    // refresh.
    area = area.getIntersection (getLocalBounds());
    if (area.isEmpty())
        return;
    if (&layer == &curveLayer)
        curveLayer.stale (area);
    layer.repaint (area);
    invalidated.add (area);
}

void EQGraph::Layer::paint (juce::Graphics& g)
{
    if (keep != Keep::inkedPicture)
    {
        // A layer not kept as a picture draws straight into the window's context at every paint;
        // draws counts drawing passes.
        ++draws;
        (graph.*draw) (g);
        return;
    }

    // The picture has the window's pixels: as many as the layer covers at the present scale.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto size = (getLocalBounds().toFloat() * scale).getSmallestIntegerContainer();
    const int w = juce::jmax (1, size.getWidth()), h = juce::jmax (1, size.getHeight());
    if (picture.isNull() || scale != pictureScale || picture.getWidth() != w || picture.getHeight() != h)
    {
        picture = juce::Image (juce::Image::ARGB, w, h, true);
        pictureScale = scale;
        staleArea = getLocalBounds();
    }

    if (!staleArea.isEmpty())
    {
        ++draws;
        // A full redraw starts the ink bounds afresh; a partial one adds to them, since the rest
        // of the picture still holds what was drawn before.
        if (staleArea.containsRectangle (getLocalBounds()))
            inked = {};
        juce::Graphics pg (picture);
        auto& context = pg.getInternalContext();
        // Drawing happens in logical coordinates scaled onto physical pixels; the stale area is
        // cleared to transparent with its contents replaced, so the old drawing does not show
        // through.
        context.addTransform (juce::AffineTransform::scale (scale));
        pg.reduceClipRegion (staleArea);
        context.setFill (juce::Colours::transparentBlack);
        context.fillRect (getLocalBounds(), true);
        context.setFill (juce::Colours::black);
        // While inking points at inked, every ink() call unions its path's bounds into it; it is
        // reset afterwards, so draws straight into the window record nothing.
        graph.inking = &inked;
        (graph.*draw) (pg);
        graph.inking = nullptr;
        staleArea.clear();
    }

    // Only the inked bounds are composited, scaled back by 1 / scale; if nothing was drawn the
    // layer paints nothing. The opaque colour makes the image draw at full opacity.
    const auto area = inked.getSmallestIntegerContainer().getIntersection (getLocalBounds());
    if (area.isEmpty())
        return;
    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (area);
    g.setColour (juce::Colours::black);
    g.drawImageTransformed (picture, juce::AffineTransform::scale (1.0f / scale), false);
}

void EQGraph::ink (const juce::Path& path, float margin)
{
    // The margin covers stroke width and anti-aliasing beyond the path's bounds; outside an inked
    // pass this does nothing.
    if (inking != nullptr)
        *inking = inking->getUnion (path.getBounds().expanded (margin));
}

eqmath::BandCoeffs EQGraph::liveBandSet (int b, const eqmath::BandCoeffs& staticSet) const
{
    // A dynamic band draws at the gain the audio thread published; a move under 0.01 dB keeps
    // the static design.
    if (!bandIsDynamic (b))
        return staticSet;
    const float gain = band (b).gain();
    const float effective = processor.published().bandGainDb[(size_t) b].load (std::memory_order_relaxed);
    // For example, a static gain of -3 dB with a published -5.2 dB redesigns at -5.2; a published
    // -3.005 dB reuses the static set.
    return std::abs (effective - gain) > 0.01f ? bandSet (b, effective) : staticSet;
}

float EQGraph::sumCurveY (const std::array<eqmath::BandCoeffs, TorvexZunProcessor::numBands>& sets, int k) const
{
    const auto h = (float) getHeight();
    const double f = curveFreq (k, sumCurveSteps);
    double db = 0.0;
    for (const auto& set : sets)
        db += eqmath::responseDb (set, f, processor.currentSampleRate());
    // The bands' responses add up in dB; the total is clamped to ±30 dB before mapping, and the y
    // to 30 px beyond either edge.
    return juce::jlimit (-30.0f, h + 30.0f, graphscale::dbToY (juce::jlimit (-30.0, 30.0, db), h));
}

void EQGraph::liveKey (LiveKey& key) const
{
    // Only dynamic bands move by themselves: the live sum curve and each dynamic band's dot, in
    // eighths of a pixel; without a dynamic band nothing is computed.
    key.fill (std::numeric_limits<int16_t>::min());
    std::array<eqmath::BandCoeffs, TorvexZunProcessor::numBands> sets{};
    bool anyDynamic = false;
    for (int b = 0; b < TorvexZunProcessor::numBands; ++b)
    {
        if (!band (b).on())
            continue;
        // Bands that are off are skipped and keep default coefficients.
        sets[(size_t) b] = liveBandSet (b, bandSet (b, band (b).gain()));
        if (bandIsDynamic (b))
        {
            anyDynamic = true;
            const float y = graphscale::dbToY (
                processor.published().bandGainDb[(size_t) b].load (std::memory_order_relaxed), (float) getHeight());
            // Clamped to ±2000 px before the ×8, so the value fits in int16 (16000 < 32767).
            key[(size_t) (sumCurveSteps + 1 + b)] = (int16_t) std::lround (juce::jlimit (-2000.0f, 2000.0f, y) * 8.0f);
        }
    }
    // Without a dynamic band the sum curve cannot move by itself, so its points keep the marker
    // and no response is computed.
    if (!anyDynamic)
        return;
    for (int k = 0; k <= sumCurveSteps; ++k)
        key[(size_t) k] = (int16_t) std::lround (sumCurveY (sets, k) * 8.0f);
}

void EQGraph::repaintMovedLiveGains()
{
    LiveKey key;
    liveKey (key);
    // An unchanged key means no live gain moved since the last frame.
    if (key == lastLiveKey)
        return;

    const auto yOf = [] (int16_t v) { return (float) v / 8.0f; };
    constexpr int16_t none = std::numeric_limits<int16_t>::min();

    // The sum curve between its old and new course, widened by its widest pass.
    const bool curveKnown = key[0] != none && lastLiveKey[0] != none;
    // With both courses known, only the span that moved is invalidated, widened by 8 px for the
    // widest pass; when one side is the marker, the whole curve layer is.
    if (curveKnown)
        invalidate (
            curveLayer,
            movedArea (key.data(), lastLiveKey.data(), sumCurveSteps + 1, true, 8.0f).getSmallestIntegerContainer());
    else if (key[0] != lastLiveKey[0])
        invalidate (curveLayer, getLocalBounds());

    // Each dynamic band's line and dot, from the handle to the old and the new gain.
    for (int b = 0; b < TorvexZunProcessor::numBands; ++b)
    {
        const auto v = key[(size_t) (sumCurveSteps + 1 + b)], old = lastLiveKey[(size_t) (sumCurveSteps + 1 + b)];
        if (v == old)
            continue;
        // A 12 px column around the handle's x, from the handle to the old and the new dot and 6
        // px beyond, covers the line and the 5 px dot. It is invalidated on the graph itself
        // because handles are painted over the layers.
        const auto handle = handlePos (b);
        float top = handle.y, bottom = handle.y;
        for (const auto y : { v, old })
            if (y != none)
            {
                top = juce::jmin (top, yOf (y));
                bottom = juce::jmax (bottom, yOf (y));
            }
        invalidate (*this, juce::Rectangle<float>::leftTopRightBottom (handle.x - 6.0f, top - 6.0f, handle.x + 6.0f,
                                                                       bottom + 6.0f)
                               .getSmallestIntegerContainer());
    }
    // Stored only after invalidating, so the next comparison starts from what was just drawn.
    lastLiveKey = key;
}

juce::Rectangle<float> EQGraph::movedArea (const int16_t* now, const int16_t* before, int numPoints, bool shown,
                                           float margin) const
{
    // Points spread evenly over the width, heights in eighths of a pixel.
    if (!shown)
        return {};
    // Points are spread evenly: 161 points over 800 px are 5 px apart. At least two points are
    // needed.
    const float step = (float) getWidth() / (float) (numPoints - 1);
    int first = -1, last = -1;
    float top = std::numeric_limits<float>::max(), bottom = std::numeric_limits<float>::lowest();
    for (int i = 0; i < numPoints; ++i)
    {
        if (now[i] == before[i])
            continue;
        if (first < 0)
            first = i;
        last = i;
        // The neighbours count as well, because the segments from the point before and to the
        // point after change with this point.
        for (int j = juce::jmax (0, i - 1); j <= juce::jmin (numPoints - 1, i + 1); ++j)
            for (const int v : { (int) now[j], (int) before[j] })
            {
                top = juce::jmin (top, (float) v / 8.0f);
                bottom = juce::jmax (bottom, (float) v / 8.0f);
            }
    }
    if (first < 0)
        return {};
    // From the column before the first moved point to the one after the last, clamped to the ends
    // of the curve.
    const float x0 = (float) juce::jmax (0, first - 1) * step, x1 = (float) juce::jmin (numPoints - 1, last + 1) * step;
    return juce::Rectangle<float>::leftTopRightBottom (x0 - margin, top - margin, x1 + margin, bottom + margin);
}

void EQGraph::repaintMovedSpectra()
{
    // Compared in eighths of a pixel, as drawn: a spectrum that has sunk below the floor, or that
    // only creeps by less than that, needs no new picture.
    const int height = getHeight();
    const float h = (float) height;
    constexpr int last = SpectrumEngine::numPoints - 1;
    SpectraKey key{};
    // The reference line is shown whenever a valid reference is set, independent of the two
    // analyser switches.
    const std::array<bool, 3> shown{ showPre, showPost, processor.reference().valid };
    // The reference line sits on the input analyser's level, so it moves with it.
    const auto reference =
        shown[2] ? referenceline::displayPoints (processor.reference(), preEngine.displayDb) : referenceline::Points{};
    const referenceline::Points* lines[] = { &preEngine.displayDb, &postEngine.displayDb, &reference };
    for (size_t s = 0; s < 3; ++s)
        if (shown[s])
            for (int i = 0; i <= last; ++i)
            {
                // Clamped exactly as drawSpectrum clamps, so the key matches the outline that was
                // drawn.
                const float y = juce::jlimit (-10.0f, h + 2.0f, graphscale::analyserDbToY ((*lines[s])[(size_t) i], h));
                key[s][(size_t) i] = (int16_t) std::lround (y * 8.0f);
            }

    // A change in which lines are shown, or in height, makes the old key meaningless, so the whole
    // spectra layer is redrawn.
    if (shown != lastShown || height != lastSpectraHeight)
    {
        invalidate (spectraLayer, getLocalBounds());
    }
    else if (key != lastSpectraKey)
    {
        // One rectangle around every point that moved, in every line: from the column of the
        // point before to that of the point after (the outline's segments reach them), widened
        // by the stroke and its anti-aliasing. A window pays for each rectangle it repaints, so
        // one that holds them all is cheaper than many small ones.
        constexpr int n = SpectrumEngine::numPoints;
        auto area = movedArea (key[0].data(), lastSpectraKey[0].data(), n, shown[0], 3.0f);
        area = area.getUnion (movedArea (key[1].data(), lastSpectraKey[1].data(), n, shown[1], 3.0f));
        area = area.getUnion (movedArea (key[2].data(), lastSpectraKey[2].data(), n, shown[2], 3.0f));
        invalidate (spectraLayer, area.getSmallestIntegerContainer());
    }
    // Stored even when nothing was invalidated, so slow creep is measured from the last drawn key.
    lastSpectraKey = key;
    lastShown = shown;
    lastSpectraHeight = height;
}

void EQGraph::refresh()
{
    // Cleared first, so afterwards it holds exactly this refresh's areas.
    invalidated.clear();
    repaintMovedSpectra();

    const auto key = bandsKey();
    // A band change redraws the whole curve layer, and the live key is recomputed as the new
    // baseline so that the next frame's comparison does not invalidate the same change again.
    if (key != lastBandsKey)
    {
        lastBandsKey = key;
        liveKey (lastLiveKey);
        invalidate (curveLayer, getLocalBounds());
    }
    else
    {
        repaintMovedLiveGains();
    }
    repaintReadout();
}

void EQGraph::drawGrid (juce::Graphics& g)
{
    static const double freqLines[] = { 30,  40,   50,   60,   80,   100,  200,  300,  400,   500,  600,
                                        800, 1000, 2000, 3000, 4000, 5000, 6000, 8000, 10000, 15000 };
    static const struct
    {
        double hz;
        const char* text;
    } freqLabels[] = { { 30, "30" },   { 50, "50" },   { 100, "100" }, { 200, "200" },   { 500, "500" },
                       { 1000, "1k" }, { 2000, "2k" }, { 5000, "5k" }, { 10000, "10k" }, { 15000, "15k" } };

    const int wi = getWidth(), hi = getHeight();
    const auto w = (float) wi, h = (float) hi;

    g.setColour (theme::grid);
    for (const double f : freqLines)
        g.drawVerticalLine ((int) graphscale::freqToX (f, w), 0.0f, h);

    g.setColour (theme::gridBold);
    for (const double share : { 0.2329900014453396, 0.5663233347786729, 0.8996566681120063 })
        g.drawVerticalLine ((int) (w * share), 0.0f, h);

    // Lines every 6 dB from -24 to +24, with 0 dB in the bold colour.
    for (int db = -24; db <= 24; db += 6)
    {
        g.setColour (db == 0 ? theme::gridBold : theme::grid);
        g.drawHorizontalLine ((int) graphscale::dbToY (db, h), 0.0f, w);
    }

    g.setFont (theme::font (10.0f, false));
    g.setColour (theme::textDim.withAlpha (0.7f));
    for (const auto& label : freqLabels)
    {
        const int x = (int) graphscale::freqToX (label.hz, w);
        // Each label is 32 px wide, centred on its line, 15 px above the bottom edge.
        g.drawText (label.text, x - 16, hi - 15, 32, 12, juce::Justification::centred, true);
    }
    for (const int db : { -24, -12, 0, 12, 24 })
    {
        const int y = (int) graphscale::dbToY (db, h);
        // Positive values get a '+'; 0 and negative values show as they are.
        g.drawText ((db > 0 ? "+" : "") + juce::String (db), 4, y - 12, 28, 11, juce::Justification::left, true);
    }
}

void EQGraph::drawDropMarker (juce::Graphics& g)
{
    const auto h = (float) getHeight();
    // The marker sits at a third of the width, dashed 3 px on and 5 px off, from 14 px down to the
    // bottom.
    const float x = (float) getWidth() / 3.0f;
    const float dashes[] = { 3.0f, 5.0f };

    g.setColour (theme::amber.withAlpha (0.3f));
    g.drawDashedLine ({ x, 14.0f, x, h }, dashes, 2, 1.0f);

    g.setFont (theme::font (9.5f, true));
    g.setColour (theme::amber.withAlpha (0.85f));
    g.drawText ("DROP", (int) x - 18, 2, 36, 11, juce::Justification::centred, true);
}

void EQGraph::drawSpectrum (juce::Graphics& g, SpectrumEngine& engine, juce::Colour colour, bool isPost)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    constexpr int last = SpectrumEngine::numPoints - 1;

    auto& p = spectrumPath;
    p.clear();
    // A closed outline from the bottom-left corner along the analyser points to the bottom-right,
    // so it can be filled. Each y is clamped to between 10 px above the top and 2 px below the
    // bottom, so a silent spectrum sits just off the edge.
    p.startNewSubPath (0.0f, h);
    for (int i = 0; i <= last; ++i)
    {
        const float y = juce::jlimit (-10.0f, h + 2.0f, graphscale::analyserDbToY (engine.displayDb[(size_t) i], h));
        p.lineTo ((float) i * w / (float) last, y);
    }
    p.lineTo (w, h);
    p.closeSubPath();

    // The input spectrum gets only a flat translucent fill.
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
        // Clipped to the outline and filled from its top row down, so rows above the highest peak
        // are never visited.
        g.reduceClipRegion (p);
        fillRows (g, fill, (int) std::floor (p.getBounds().getY()));
    }
    g.setColour (theme::accent1.withAlpha (0.35f));
    // Stroked through the member stroke, so the outline's bounds are inked.
    stroke (g, p, juce::PathStrokeType (1.0f));
}

void EQGraph::drawBandGhost (juce::Graphics& g, int b)
{
    constexpr int K = 160;
    const auto w = (float) getWidth(), h = (float) getHeight();
    // The ghost uses the band's own gain, not the live dynamic gain.
    const auto set = bandSet (b, band (b).gain());
    const double fs = processor.currentSampleRate();

    auto& curve = curvePath;
    curve.clear();
    traceCurve (curve, K, w, [&] (double f) { return graphscale::dbToY (eqmath::responseDb (set, f, fs), h); });

    const auto c = theme::bandColours()[(size_t) b];
    g.setColour (c.withAlpha (0.16f));
    stroke (g, curve, juce::PathStrokeType (1.4f));

    // The filled area runs between the curve and the 0 dB line: the curve, then back along 0 dB
    // from right to left.
    const float zeroY = graphscale::dbToY (0.0, h);
    auto& area = areaPath;
    area.clear();
    area.addPath (curve);
    area.lineTo (w, zeroY);
    area.lineTo (0.0f, zeroY);
    area.closeSubPath();
    g.setColour (c.withAlpha (0.05f));
    ink (area, 1.0f);
    g.fillPath (area);
}

void EQGraph::drawSoloRegion (juce::Graphics& g, int b)
{
    constexpr int K = 160;
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto& handles = band (b);
    const auto set = bandSet (b, handles.gain());
    const double fs = processor.currentSampleRate();
    // The same solo::design call with the band's type, frequency and Q, so the lit region follows
    // the filter the monitor uses.
    const auto soloSet = solo::design (handles.type(), fs, (double) handles.freq(), (double) handles.q());

    // The band's curve (or the 0 dB line where the band is off) down to the floor, lit where the
    // solo filter passes: the brighter, the more of it is heard.
    auto& area = areaPath;
    area.clear();
    // A band that is off draws the flat 0 dB line, since soloing it does not switch it on.
    const bool on = handles.on();
    traceCurve (area, K, w,
                [&] (double f) { return graphscale::dbToY (on ? eqmath::responseDb (set, f, fs) : 0.0, h); });
    area.lineTo (w, h);
    area.lineTo (0.0f, h);
    area.closeSubPath();

    const auto c = theme::bandColours()[(size_t) b];
    // A horizontal gradient with 97 stops, each with alpha 0.34 × the solo filter's linear gain at
    // that x, clamped to 0..1; a gain of 1 gives 0.34, and the -6 dB corner of a Linkwitz-Riley
    // pass gives about 0.17.
    juce::ColourGradient fill (c.withAlpha (0.0f), 0.0f, 0.0f, c.withAlpha (0.0f), w, 0.0f, false);
    constexpr int stops = 96;
    for (int k = 0; k <= stops; ++k)
    {
        const float x = w * (float) k / (float) stops;
        const double f = graphscale::xToFreq (x, w);
        const double gain = std::pow (10.0, eqmath::responseDb (soloSet, f, fs) / 20.0);
        fill.addColour ((double) k / stops, c.withAlpha ((float) (0.34 * juce::jlimit (0.0, 1.0, gain))));
    }
    g.setGradientFill (fill);
    ink (area, 1.0f);
    g.fillPath (area);
}

void EQGraph::drawDynRanges (juce::Graphics& g)
{
    constexpr int K = 120;
    const auto w = (float) getWidth(), h = (float) getHeight();
    const double fs = processor.currentSampleRate();

    for (int b = 0; b < TorvexZunProcessor::numBands; ++b)
    {
        if (!band (b).on() || !bandIsDynamic (b))
            continue;

        const float gain = band (b).gain();
        const auto setA = bandSet (b, gain);
        // The other edge is the gain plus the dynamic amount, clamped to ±30 dB.
        const auto setB = bandSet (b, juce::jlimit (-30.0f, 30.0f, gain + band (b).dyn()));

        auto& p = areaPath;
        p.clear();
        // The first trace runs left to right at the static gain; the second continues it right to
        // left at the dynamic extreme, so the closed path is the band between them.
        traceCurve (p, K, w, [&] (double f) { return graphscale::dbToY (eqmath::responseDb (setA, f, fs), h); });
        traceCurve (
            p, K, w, [&] (double f) { return graphscale::dbToY (eqmath::responseDb (setB, f, fs), h); }, true, true);
        p.closeSubPath();

        g.setColour (theme::bandColours()[(size_t) b].withAlpha (0.07f));
        ink (p, 1.0f);
        g.fillPath (p);
    }
}

void EQGraph::drawSumCurve (juce::Graphics& g)
{
    constexpr int K = sumCurveSteps;
    constexpr int numBands = TorvexZunProcessor::numBands;
    const auto w = (float) getWidth();

    std::array<eqmath::BandCoeffs, numBands> staticSets{}, liveSets{};
    bool anyOn = false, anyDynamic = false;

    for (int b = 0; b < numBands; ++b)
    {
        if (!band (b).on())
            continue;
        anyOn = true;

        // Only bands that are on can make the sum dynamic.
        anyDynamic = anyDynamic || bandIsDynamic (b);
        staticSets[(size_t) b] = bandSet (b, band (b).gain());
        liveSets[(size_t) b] = liveBandSet (b, staticSets[(size_t) b]);
    }

    // curveOf always refills curvePath and returns it, so each result has to be used before the
    // next call: the dashed static curve is stroked before the live one is built.
    const auto curveOf = [&] (const std::array<eqmath::BandCoeffs, numBands>& sets) -> const juce::Path&
    {
        auto& p = curvePath;
        p.clear();
        for (int k = 0; k <= K; ++k)
        {
            const juce::Point<float> pt ((float) k * w / K, sumCurveY (sets, k));
            if (k == 0)
                p.startNewSubPath (pt);
            else
                p.lineTo (pt);
        }
        return p;
    };

    // The dashed static sum appears only while a dynamic band is on, showing the course without
    // the dynamics.
    if (anyDynamic)
    {
        const float dashes[] = { 4.0f, 4.0f };
        auto& dashed = areaPath;
        dashed.clear();
        juce::PathStrokeType (1.1f).createDashedStroke (dashed, curveOf (staticSets), dashes, 2);
        g.setColour (theme::text.withAlpha (0.18f));
        ink (dashed, 1.0f);
        g.fillPath (dashed);
    }

    const auto& live = curveOf (liveSets);
    juce::ColourGradient fill (theme::accent1, 0.0f, 0.0f, theme::accent3, w, 0.0f, false);
    fill.addColour (0.55, theme::accent2);
    g.setGradientFill (fill);

    // With no band on, the flat sum is drawn at 45 % of its opacity.
    const float a = anyOn ? 1.0f : 0.45f;
    const struct
    {
        float opacity, thickness;
    } passes[] = { { 0.1f, 9.0f }, { 0.3f, 4.0f }, { 0.95f, 1.8f } };
    for (const auto& pass : passes)
    {
        g.setOpacity (pass.opacity * a);
        stroke (g, live,
                juce::PathStrokeType (pass.thickness, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }
    // Restored, since the opacity stays set on the context for later drawing.
    g.setOpacity (1.0f);
}

void EQGraph::drawHandles (juce::Graphics& g)
{
    for (int b = 0; b < TorvexZunProcessor::numBands; ++b)
    {
        const auto pos = handlePos (b);
        const float x = pos.x, y = pos.y;
        const auto c = theme::bandColours()[(size_t) b];
        const bool isSelected = b == selected;
        const auto& handles = band (b);
        const bool on = handles.on();
        // The selected handle is drawn 2 px larger in radius.
        const float r = isSelected ? 10.0f : 8.0f;

        // A handle outside the area being repainted is not laid out at all: its halo, its mode
        // mark and the line to its dynamic dot stay within these bounds.
        const bool dynamic = on && bandIsDynamic (b);
        const float yLive =
            dynamic ? graphscale::dbToY (processor.published().bandGainDb[(size_t) b].load (std::memory_order_relaxed),
                                         (float) getHeight())
                    : y;
        const bool soloed = b == processor.soloedBand();
        // The reach covers the halo (r + 5), the ring (r + 3), the mode mark up to 10 px above and
        // 14 px right, the SOLO tag up to 18 px below, and the dynamic line to the live dot ±4 px.
        const auto reach = juce::Rectangle<float>::leftTopRightBottom (
            x - r - 14.0f, juce::jmin (y - r - 12.0f, yLive - 4.0f), x + r + 14.0f,
            juce::jmax (y + r + (soloed ? 18.0f : 7.0f), yLive + 4.0f));
        if (!g.clipRegionIntersects (reach.getSmallestIntegerContainer()))
            continue;

        if (isSelected && on)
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

        // A Vowel band shows its vowel letter; any other band shows its number from 1.
        const juce::String label = handles.type() == params::BandType::Vowel
                                       ? juce::String (eqmath::vowelLetterFor (handles.freq()))
                                       : juce::String (b + 1);
        g.setFont (theme::font (isSelected ? 11.0f : 10.0f, true));
        g.setColour (labelColour);
        const int side = (int) (2.0f * r);
        g.drawText (label, (int) (x - r), (int) (y - r), side, side, juce::Justification::centred, true);

        if (dynamic)
        {
            g.setColour (c.withAlpha (0.45f));
            g.drawLine (x, y, x, yLive, 1.0f);
            g.setColour (theme::text.withAlpha (0.9f));
            g.fillEllipse (x - 2.5f, yLive - 2.5f, 5.0f, 5.0f);
        }

        if (soloed)
        {
            // A soloed band: a bright ring and a SOLO tag under the handle.
            g.setColour (theme::text.withAlpha (0.9f));
            g.drawEllipse (x - r - 3.0f, y - r - 3.0f, 2.0f * (r + 3.0f), 2.0f * (r + 3.0f), 1.6f);
            g.setFont (theme::font (8.0f, true));
            g.setColour (c);
            g.drawText ("SOLO", (int) (x - 14.0f), (int) (y + r + 4.0f), 28, 10, juce::Justification::centred, true);
        }

        const auto ms = handles.mode();
        if (on && ms != params::StereoMode::stereo)
        {
            g.setFont (theme::font (8.0f, true));
            g.setColour (c.withAlpha (0.95f));
            // Mid and side show M or S at the handle's upper right; stereo shows no mark.
            g.drawText (ms == params::StereoMode::mid ? "M" : "S", (int) x + (int) r, (int) y - (int) r - 10, 12, 10,
                        juce::Justification::centred, true);
        }
    }
}

juce::String EQGraph::bandText (int b) const
{
    const auto& handles = band (b);
    const auto type = handles.type();
    const float freq = handles.freq();
    const float gain = handles.gain();
    juce::String text;

    if (type == params::BandType::Vowel)
    {
        // A Vowel band has no frequency or Q readout; its gain shows as the amount.
        text << "VOWEL " << eqmath::vowelLetterFor (freq) << "   AMOUNT " << juce::String (gain, 1) << " dB";
    }
    else
    {
        text << eqmath::freqToText (freq);
        const auto note = eqmath::noteNameForFreq (freq);
        if (note.isNotEmpty())
            text << middleDot << note;
        // Only gain-bearing bands show a gain.
        if (eqmath::isGainBearing (type))
            text << "   " << (gain >= 0.0f ? "+" : "") << juce::String (gain, 1) << " dB";
        text << "   Q " << juce::String (handles.q(), 2);
    }

    if (bandIsDynamic (b))
    {
        const float dyn = handles.dyn();
        text << "   DYN " << (dyn >= 0.0f ? "+" : "") << juce::String (dyn, 1);
    }
    return text;
}

juce::String EQGraph::readoutText() const
{
    // Priority order: the band being dragged, then the band hovered, then the frequency under the
    // cursor; outside the graph, nothing.
    if (dragBand >= 0)
        return bandText (dragBand);
    if (hoverBand >= 0)
        return bandText (hoverBand);
    if (!mouseInside)
        return {};

    const double f = graphscale::xToFreq (lastMouse.x, (float) getWidth());
    auto text = eqmath::freqToText (f);
    const auto note = eqmath::noteNameForFreq (f);
    if (note.isNotEmpty())
        text << middleDot << note;
    return text;
}

namespace
{
// The box is 232 px of text wide; a longer line (a dynamic band's) widens it to the left rather
// than losing its end to an ellipsis.
int readoutTextWidth (const juce::Font& font, const juce::String& text)
{
    // Rounded up, so text measuring 250.3 px gets 251.
    return juce::jmax (232, (int) std::ceil (font.getStringWidthFloat (text)));
}
} // namespace

void EQGraph::repaintReadout()
{
    const auto text = readoutText();
    juce::Rectangle<int> area;
    if (text.isNotEmpty())
    {
        const int textWidth = readoutTextWidth (theme::mono (11.0f), text);
        // One pixel larger on every side than the box drawReadout paints (width + 8 at x = left,
        // height 20 at y = 8), to cover its anti-aliased edge.
        area = { getWidth() - 18 - textWidth - 1, 7, textWidth + 10, 22 };
    }
    if (text == lastReadoutText && area == lastReadoutArea)
        return;
    // The union erases the old box and draws the new; with nothing shown before, the old area is
    // empty.
    invalidate (*this, lastReadoutArea.getUnion (area));
    lastReadoutArea = area;
    lastReadoutText = text;
}

void EQGraph::drawReadout (juce::Graphics& g)
{
    const auto text = readoutText();
    if (text.isEmpty())
        return;

    const auto font = theme::mono (11.0f);
    const int textWidth = readoutTextWidth (font, text);
    const int left = getWidth() - 18 - textWidth;

    g.setFont (font);
    g.setColour (theme::bg.withAlpha (0.55f));
    g.fillRoundedRectangle ((float) left, 8.0f, (float) textWidth + 8.0f, 20.0f, 4.0f);
    g.setColour (theme::text.withAlpha (0.9f));
    g.drawText (text, left, 8, textWidth, 20, juce::Justification::centredRight, true);
}

//==============================================================================
int EQGraph::hitTestHandle (juce::Point<float> p) const
{
    // The nearest handle within 18 px wins; on an exact tie the lower band number wins, as the
    // comparison is strict.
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
    // The cursor changes only when the handle under it changes.
    if (h != hoverBand)
        setMouseCursor (h >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::CrosshairCursor);
    hoverBand = h;
    repaintReadout();
}

void EQGraph::mouseExit (const juce::MouseEvent&)
{
    mouseInside = false;
    hoverBand = -1;
    repaintReadout();
}

void EQGraph::mouseDown (const juce::MouseEvent& e)
{
    lastMouse = e.position;
    const int h = hitTestHandle (lastMouse);

    // A popup-menu click opens a handle's menu; elsewhere it does nothing, not even a selection.
    if (e.mods.isPopupMenu())
    {
        if (h >= 0)
            showBandMenu (h);
        return;
    }

    if (h >= 0 && (e.mods.isMiddleButtonDown() || e.mods.isAltDown()))
    {
        // Audition: the band is heard alone while its handle is held, and can be moved meanwhile.
        // The band is not switched on: listening changes no setting.
        selected = h;
        // holdingSolo tells mouseUp to release the solo; beginDrag lets the band move while it is
        // heard.
        holdingSolo = true;
        processor.setHeldSolo (h);
        beginDrag (h);
        if (onBandSelected)
            onBandSelected (selected);
    }
    else if (h >= 0)
    {
        selected = h;
        // Inside the drag's gesture, so that switching the band on and moving it is one step.
        beginDrag (h);
        // Switched on inside the gesture, so that switching it on and moving it count as one step.
        if (!band (h).on())
            band (h).set (params::BandParam::on, 1.0f);
        if (onBandSelected)
            onBandSelected (selected);
    }
    refresh();
}

void EQGraph::beginDrag (int b)
{
    dragBand = b;
    // The drag follows the handle's own position rather than the mouse's, so the handle never
    // jumps to the cursor; the start y and Q anchor the Q mapping.
    dragPoint = handlePos (b);
    dragStartY = dragPoint.y;
    dragStartQ = band (b).q();

    band (b).parameter (params::BandParam::freq).beginChangeGesture();
    band (b).parameter (verticalParam (b)).beginChangeGesture();
}

void EQGraph::mouseDrag (const juce::MouseEvent& e)
{
    const auto moved = e.position - lastMouse;
    lastMouse = e.position;
    if (dragBand < 0)
        return;

    // With Shift held, motion counts a tenth as much; because dragPoint accumulates, pressing
    // Shift mid-drag causes no jump.
    dragPoint += moved * (e.mods.isShiftDown() ? 0.1f : 1.0f);
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto& handles = band (dragBand);
    // xToFreq clamps, so a drag past either edge holds 20 Hz or 20 kHz.
    handles.set (params::BandParam::freq, (float) graphscale::xToFreq (dragPoint.x, w));

    const auto which = verticalParam (dragBand);
    const auto& range = handles.range (which);
    const double value = which == params::BandParam::gain
                             ? graphscale::yToDb (dragPoint.y, h)
                             : dragStartQ * std::pow (2.0, (dragStartY - dragPoint.y) / 55.0);
    handles.set (which, (float) juce::jlimit ((double) range.start, (double) range.end, value));
    refresh();
}

void EQGraph::mouseUp (const juce::MouseEvent&)
{
    endDrag();
    // The held solo is released after the drag's gestures have ended.
    if (holdingSolo)
    {
        holdingSolo = false;
        processor.setHeldSolo (-1);
        refresh();
    }
}

void EQGraph::endDrag()
{
    if (dragBand < 0)
        return;

    band (dragBand).parameter (params::BandParam::freq).endChangeGesture();
    band (dragBand).parameter (verticalParam (dragBand)).endChangeGesture();
    dragBand = -1;
}

void EQGraph::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The wheel acts on the band being dragged, else on the one under the cursor, else on the
    // selected band.
    int b = dragBand;
    if (b < 0)
        b = hitTestHandle (e.position);
    if (b < 0)
        b = selected;
    if (b < 0)
        return;

    const auto& handles = band (b);
    const auto& range = handles.range (params::BandParam::q);
    const double q = handles.q();
    edit (
        [&]
        {
            // Each wheel step multiplies Q by 2^(1.5 × deltaY): a deltaY of 0.1 gives about ×1.11,
            // clamped to the range.
            handles.set (params::BandParam::q, (float) juce::jlimit ((double) range.start, (double) range.end,
                                                                     q * std::pow (2.0, 1.5 * wheel.deltaY)));
        });
    refresh();
}

void EQGraph::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int h = hitTestHandle (e.position);
    if (h >= 0)
    {
        // Double-clicking a handle switches its band on or off.
        edit ([&] { band (h).set (params::BandParam::on, band (h).on() ? 0.0f : 1.0f); });
        if (onBandEdited)
            onBandEdited();
        refresh();
        return;
    }

    const auto w = (float) getWidth(), height = (float) getHeight();
    // Elsewhere, the band that is off with its handle nearest the click in x is brought there:
    // frequency from x, gain from y when it is gain-bearing, then switched on, all in one edit.
    // With every band on, nothing happens.
    int free = -1;
    float nearest = 0.0f;
    for (int b = 0; b < TorvexZunProcessor::numBands; ++b)
    {
        if (band (b).on())
            continue;
        const float d = std::abs (handlePos (b).x - e.position.x);
        if (free < 0 || d < nearest)
        {
            free = b;
            nearest = d;
        }
    }
    if (free < 0)
        return;

    const auto& handles = band (free);
    edit (
        [&]
        {
            handles.set (params::BandParam::freq, (float) graphscale::xToFreq (e.position.x, w));
            if (eqmath::isGainBearing (handles.type()))
            {
                const auto& range = handles.range (params::BandParam::gain);
                handles.set (params::BandParam::gain, (float) juce::jlimit ((double) range.start, (double) range.end,
                                                                            graphscale::yToDb (e.position.y, height)));
            }
            handles.set (params::BandParam::on, 1.0f);
        });
    // Selects, refreshes and notifies onBandSelected.
    selectBand (free);
}

juce::PopupMenu EQGraph::bandMenu (int b) const
{
    // The type parameter's own choice names.
    const auto& typeParam = band (b).parameter (params::BandParam::type);
    const auto type = band (b).type();
    juce::PopupMenu menu;
    // Ids 1 to numBandTypes stand for type index id - 1, with the current type ticked; 100 toggles
    // the band on or off.
    for (int i = 0; i < params::numBandTypes; ++i)
        menu.addItem (i + 1, typeParam.getAllValueStrings()[i], true, (params::BandType) i == type);
    menu.addSeparator();
    menu.addItem (100, band (b).on() ? "Disable band" : "Enable band");
    return menu;
}

void EQGraph::showBandMenu (int band)
{
    // A menu opened at a target does not take the window's look-and-feel by itself.
    auto menu = bandMenu (band);
    menu.setLookAndFeel (&getLookAndFeel());
    // The menu may outlive the graph when the editor closes while it is open.
    menu.showMenuAsync (bandMenuOptions (band),
                        [safe = juce::Component::SafePointer<EQGraph> (this), band] (int result)
                        {
                            if (safe != nullptr)
                                safe->bandMenuChosen (band, result);
                        });
}

juce::PopupMenu::Options EQGraph::bandMenuOptions (int b)
{
    // The menu opens beside the handle it belongs to, not at the graph's edge.
    const auto handle = juce::Rectangle<float> (20.0f, 20.0f).withCentre (handlePos (b)).getSmallestIntegerContainer();
    return juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (localAreaToGlobal (handle));
}

void EQGraph::edit (const std::function<void()>& change)
{
    // When onEdit is set it receives the change and runs it; otherwise the change runs at once.
    if (onEdit)
        onEdit (change);
    else
        change();
}

void EQGraph::stroke (juce::Graphics& g, const juce::Path& path, const juce::PathStrokeType& type)
{
    // What Graphics::strokePath does, into a path that keeps its storage from frame to frame.
    strokePath.clear();
    // Stroked at the physical pixel scale, so curves are flattened finely enough for the display;
    // the result is inked with a 1 px margin.
    type.createStrokedPath (strokePath, path, {}, g.getInternalContext().getPhysicalPixelScaleFactor());
    ink (strokePath, 1.0f);
    g.fillPath (strokePath);
}

void EQGraph::bandMenuChosen (int b, int result)
{
    // 0 means the menu was dismissed.
    if (result == 0)
        return;

    edit (
        [&]
        {
            if (result == 100)
                band (b).set (params::BandParam::on, band (b).on() ? 0.0f : 1.0f);
            else if (result >= 1 && result <= params::numBandTypes)
                band (b).set (params::BandParam::type, (float) (result - 1));
        });

    // Selected after the edit, so the refresh draws the band's new type or state.
    selectBand (b);
    if (onBandEdited)
        onBandEdited();
}
