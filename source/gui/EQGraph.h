#pragma once

#include "gui/SpectrumEngine.h"
#include "gui/Theme.h"
#include "plugin/TorvexZunProcessor.h"

#include <array>
#include <cstdint>
#include <functional>

// The graph's coordinate mapping. The whole component is the plot: 20 Hz to 20 kHz across the
// width, +27 dB (top) to -27 dB (bottom) for the bands, +12 dB to -78 dB for the analysers.
namespace graphscale
{
float freqToX (double hz, float width) noexcept;
double xToFreq (float x, float width) noexcept;
float dbToY (double db, float height) noexcept;
double yToDb (float y, float height) noexcept;
float analyserDbToY (float db, float height) noexcept;
} // namespace graphscale

// The interactive EQ display: grid, pre and post analysers, the selected band's own curve,
// dynamic ranges, the summed response, one handle per band and a readout line.
class EQGraph : public juce::Component
{
public:
    EQGraph (TorvexZunProcessor&, SpectrumEngine& pre, SpectrumEngine& post);
    ~EQGraph() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    // Called at every editor tick: repaints only what changed visibly since it was last drawn
    // (the analysers where their outlines moved, the bands when a setting or a dynamic gain
    // moved, the readout when its text did).
    void refresh();

    // Draws every layer straight into g, without the cached pictures: the graph as painted in one
    // pass, kept as the reference that the cached drawing must match.
    void paintUncached (juce::Graphics&);

    // How many times the band layer has drawn its picture since construction.
    int curveDraws() const noexcept { return curveLayer.draws; }
    // What the last refresh (and the mouse events since) asked to be repainted.
    const juce::RectangleList<int>& invalidatedArea() const noexcept { return invalidated; }

    juce::Point<float> handlePos (int band) const;
    bool bandIsDynamic (int band) const;
    int hitTestHandle (juce::Point<float>) const;
    void showBandMenu (int band);
    void beginDrag (int band);
    void endDrag();
    // The band's context menu: the seven types (IDs 1..7, the present one ticked) and 100 on/off.
    juce::PopupMenu bandMenu (int band) const;
    // Where the band menu opens: at the band's handle.
    juce::PopupMenu::Options bandMenuOptions (int band);
    // What a choice in the band menu does: 0 dismissed, 1..7 a type, 100 switch the band.
    void bandMenuChosen (int band, int result);

    // The readout line for the present interaction state; empty when nothing is shown.
    juce::String readoutText() const;

    // Makes a band the selected one, repaints, and tells onBandSelected.
    void selectBand (int band);
    int selectedBand() const noexcept { return selected; }
    int hoveredBand() const noexcept { return hoverBand; }
    int draggedBand() const noexcept { return dragBand; }
    bool isMouseInside() const noexcept { return mouseInside; }

    // Which analysers are drawn behind the bands.
    void showSpectra (bool pre, bool post);
    bool showsPre() const noexcept { return showPre; }
    bool showsPost() const noexcept { return showPost; }

    std::function<void (int)> onBandSelected;
    std::function<void()> onBandEdited;
    // Wraps the graph's clicks and wheel turns that set parameters, so that each becomes one
    // undo step; drags are gestures and are seen by the history themselves.
    std::function<void (const std::function<void()>&)> onEdit;

private:
    friend struct GraphTestAccess;

    // One layer of the graph, drawn by one of the graph's draw functions: straight into the
    // window, from JUCE's cached picture (an opaque layer), or from a picture of its own that is
    // laid over the window only where something was drawn on it (a mostly transparent layer, so
    // that a repaint of the analysers under it does not blend a whole transparent picture).
    enum class Keep
    {
        nothing,
        picture,
        inkedPicture
    };
    struct Layer : juce::Component
    {
        Layer (EQGraph& g, void (EQGraph::*fn) (juce::Graphics&), Keep k)
            : graph (g)
            , draw (fn)
            , keep (k)
        {
            setInterceptsMouseClicks (false, false);
            setBufferedToImage (keep == Keep::picture);
        }
        void paint (juce::Graphics&) override;
        // Marks an area of the inked picture to be drawn again at the next paint.
        void stale (juce::Rectangle<int> area) { staleArea.add (area); }

        EQGraph& graph;
        void (EQGraph::*draw) (juce::Graphics&);
        const Keep keep;
        int draws = 0;
        juce::Image picture;
        float pictureScale = 0.0f;
        juce::RectangleList<int> staleArea;
        juce::Rectangle<float> inked;
    };

    void drawBackground (juce::Graphics&);
    void drawSpectra (juce::Graphics&);
    void drawCurves (juce::Graphics&);
    void repaintReadout();
    void stroke (juce::Graphics&, const juce::Path&, const juce::PathStrokeType&);
    // Notes a path a layer draws (widened by a margin for strokes and anti-aliasing) in the area
    // that the layer being drawn has inked.
    void ink (const juce::Path&, float margin);
    juce::Rectangle<float>* inking = nullptr;
    void edit (const std::function<void()>& change);

    // The settings that the band layer and the handles show, in one comparable record: the seven
    // parameters of each band, the selection and the sample rate.
    using BandsKey = std::array<double, TorvexZunProcessor::numBands * params::numBandParams + 3>;
    BandsKey bandsKey() const;

    // What moves by itself while the settings stay: the live sum curve at its points and the
    // dynamic bands' dots, in eighths of a pixel.
    static constexpr int sumCurveSteps = 220;
    using LiveKey = std::array<int16_t, sumCurveSteps + 1 + TorvexZunProcessor::numBands>;
    void liveKey (LiveKey&) const;
    void repaintMovedLiveGains();
    eqmath::BandCoeffs liveBandSet (int band, const eqmath::BandCoeffs& staticSet) const;
    float sumCurveY (const std::array<eqmath::BandCoeffs, TorvexZunProcessor::numBands>& sets, int k) const;
    // Repaints an area of a layer (or of the graph itself, for what goes over the layers).
    void invalidate (juce::Component& layer, juce::Rectangle<int> area);
    // Repaints where the analysers' outlines moved since they were last drawn.
    void repaintMovedSpectra();
    // The area between two courses of a line of points (heights in eighths of a pixel) where
    // they differ, widened by a margin; empty where they are equal.
    juce::Rectangle<float> movedArea (const int16_t* now, const int16_t* before, int numPoints, bool shown,
                                      float margin) const;

    void drawGrid (juce::Graphics&);
    void drawDropMarker (juce::Graphics&);
    void drawSpectrum (juce::Graphics&, SpectrumEngine&, juce::Colour, bool isPost);
    void drawBandGhost (juce::Graphics&, int band);
    // The region a soloed band lets through, shaded under its curve.
    void drawSoloRegion (juce::Graphics&, int band);
    void drawDynRanges (juce::Graphics&);
    void drawSumCurve (juce::Graphics&);
    void drawHandles (juce::Graphics&);
    void drawReadout (juce::Graphics&);

    const BandHandles& band (int index) const noexcept { return processor.band (index); }
    eqmath::BandCoeffs bandSet (int band, double gainDb) const;
    juce::String bandText (int band) const;
    // The parameter a vertical drag moves: gain for gain-bearing types, Q for the others.
    params::BandParam verticalParam (int band) const noexcept;

    TorvexZunProcessor& processor;
    SpectrumEngine& preEngine;
    SpectrumEngine& postEngine;
    bool showPre = true;
    bool showPost = true;
    int selected = 2;
    int hoverBand = -1;
    int dragBand = -1;
    // A handle pressed with the middle button or with Alt solos its band while it is held.
    bool holdingSolo = false;
    float dragStartY = 0.0f;
    double dragStartQ = 0.707;
    // Where the dragged handle would be: it starts at the handle's centre (so a press off the
    // centre moves nothing) and follows the pointer's movements, ten times slower with Shift.
    juce::Point<float> dragPoint;
    juce::Point<float> lastMouse;
    bool mouseInside = false;

    // The analysers change at almost every tick while music plays, and only where their outlines
    // moved, so they are drawn straight into the area that changed rather than kept as a picture.
    Layer backgroundLayer{ *this, &EQGraph::drawBackground, Keep::picture };
    Layer spectraLayer{ *this, &EQGraph::drawSpectra, Keep::nothing };
    Layer curveLayer{ *this, &EQGraph::drawCurves, Keep::inkedPicture };
    BandsKey lastBandsKey{};
    LiveKey lastLiveKey{};
    juce::RectangleList<int> invalidated;
    // The analysers' outlines and the reference line as last drawn, in eighths of a pixel; a
    // hidden one is all zeros.
    using SpectraKey = std::array<std::array<int16_t, SpectrumEngine::numPoints>, 3>;
    SpectraKey lastSpectraKey{};
    std::array<bool, 3> lastShown{ false, false, false };
    int lastSpectraHeight = -1;
    juce::Rectangle<int> lastReadoutArea;
    juce::String lastReadoutText;
    // Scratch paths, reused so that drawing allocates nothing once they have grown.
    juce::Path spectrumPath, curvePath, areaPath, strokePath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQGraph)
};
