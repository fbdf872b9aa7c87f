#pragma once

#include "PluginProcessor.h"
#include "SpectrumEngine.h"
#include "theme.h"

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

    juce::Point<float> handlePos (int band) const;
    bool bandIsDynamic (int band) const;
    int hitTestHandle (juce::Point<float>) const;
    void showBandMenu (int band);
    void beginDrag (int band);
    void endDrag();
    // The band's context menu: the seven types (IDs 1..7, the present one ticked) and 100 on/off.
    juce::PopupMenu bandMenu (int band) const;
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

private:
    friend struct GraphTestAccess;

    void drawGrid (juce::Graphics&);
    void drawDropMarker (juce::Graphics&);
    void drawSpectrum (juce::Graphics&, SpectrumEngine&, juce::Colour, bool isPost);
    void drawBandGhost (juce::Graphics&, int band);
    void drawDynRanges (juce::Graphics&);
    void drawSumCurve (juce::Graphics&);
    void drawHandles (juce::Graphics&);
    void drawReadout (juce::Graphics&);

    const BandHandles& band (int index) const noexcept { return processor.band (index); }
    eqmath::BandCoeffs bandSet (int band, double gainDb) const;
    juce::String bandText (int band) const;
    // The parameter a vertical drag moves: gain for gain-bearing types, Q for the others.
    BandParam verticalParam (int band) const noexcept;

    TorvexZunProcessor& processor;
    SpectrumEngine& preEngine;
    SpectrumEngine& postEngine;
    bool showPre = true;
    bool showPost = true;
    int selected = 2;
    int hoverBand = -1;
    int dragBand = -1;
    float dragStartY = 0.0f;
    double dragStartQ = 0.707;
    juce::Point<float> lastMouse;
    bool mouseInside = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQGraph)
};
