#pragma once

#include "PluginProcessor.h"
#include "SpectrumEngine.h"
#include "theme.h"

#include <array>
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

    // Called at every editor tick: repaints only the layers whose picture has changed since they
    // were last drawn (the analysers when they moved visibly, the bands when a setting or a
    // dynamic gain moved).
    void refresh();

    // Draws every layer straight into g, without the cached pictures: what paint() used to do,
    // kept as the reference that the cached drawing must match.
    void paintUncached (juce::Graphics&);

    // How many times each cached layer has been drawn since construction.
    int spectraDraws() const noexcept { return spectraLayer.draws; }
    int curveDraws() const noexcept { return curveLayer.draws; }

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

    std::function<void (int)> onBandSelected;
    std::function<void()> onBandEdited;
    // Wraps the graph's clicks and wheel turns that set parameters, so that each becomes one
    // undo step; drags are gestures and are seen by the history themselves.
    std::function<void (const std::function<void()>&)> onEdit;
    bool showPre = true;
    bool showPost = true;
    TorvexZunProcessor& processor;
    SpectrumEngine& preEngine;
    SpectrumEngine& postEngine;
    int selectedBand = 2;
    int hoverBand = -1;
    int dragBand = -1;
    float dragStartY = 0.0f;
    double dragStartQ = 0.707;
    // Where the dragged handle would be: it starts at the handle's centre (so a press off the
    // centre moves nothing) and follows the pointer's movements, ten times slower with Shift.
    juce::Point<float> dragPoint;
    juce::Point<float> lastMouse;
    bool mouseInside = false;

private:
    // One cached picture of the graph, drawn by one of the graph's draw functions.
    struct Layer : juce::Component
    {
        Layer (EQGraph& g, void (EQGraph::*fn) (juce::Graphics&)) : graph (g), draw (fn)
        {
            setInterceptsMouseClicks (false, false);
            setBufferedToImage (true);
        }
        void paint (juce::Graphics& g) override
        {
            ++draws;
            (graph.*draw) (g);
        }
        EQGraph& graph;
        void (EQGraph::*draw) (juce::Graphics&);
        int draws = 0;
    };

    void drawBackground (juce::Graphics&);
    void drawSpectra (juce::Graphics&);
    void drawCurves (juce::Graphics&);
    void repaintReadout();
    void stroke (juce::Graphics&, const juce::Path&, const juce::PathStrokeType&);
    // The settings that the band layer and the handles show, in one comparable record: seven
    // parameters and the live dynamic gain of each band, the selection and the sample rate.
    using BandsKey = std::array<double, TorvexZunProcessor::numBands * 8 + 2>;
    BandsKey bandsKey() const;
    bool spectraMovedVisibly();

    void drawGrid (juce::Graphics&);
    void drawDropMarker (juce::Graphics&);
    void drawSpectrum (juce::Graphics&, SpectrumEngine&, juce::Colour, bool isPost);
    void drawBandGhost (juce::Graphics&, int band);
    void drawDynRanges (juce::Graphics&);
    void drawSumCurve (juce::Graphics&);
    void drawHandles (juce::Graphics&);
    void drawReadout (juce::Graphics&);

    float param (int band, const char* name) const;
    void setParam (int band, const char* name, float value);
    void edit (const std::function<void()>& change);
    juce::RangedAudioParameter* parameter (int band, const char* name) const;
    bool bandOn (int band) const { return param (band, "on") > 0.5f; }
    int bandType (int band) const { return (int)param (band, "type"); }
    eqmath::BandCoeffs bandSet (int band, double gainDb) const;
    juce::String bandText (int band) const;

    Layer backgroundLayer { *this, &EQGraph::drawBackground };
    Layer spectraLayer { *this, &EQGraph::drawSpectra };
    Layer curveLayer { *this, &EQGraph::drawCurves };
    BandsKey lastBandsKey {};
    std::array<int16_t, 2 * SpectrumEngine::numPoints + 3> lastSpectraKey {};
    juce::Rectangle<int> lastReadoutArea;
    juce::String lastReadoutText;
    // Scratch paths, reused so that drawing allocates nothing once they have grown.
    juce::Path spectrumPath, curvePath, areaPath, strokePath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQGraph)
};
