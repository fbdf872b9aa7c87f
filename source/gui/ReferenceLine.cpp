/*
 * Builds the reference line from a reference's smoothed analysis bands. Each display point is
 * interpolated between bands and tilted like the analysers. One offset then moves the whole line
 * onto the input spectrum, and draw strokes the result across the graph.
 */
#include "gui/ReferenceLine.h"

#include "gui/EQGraph.h"
#include "gui/Theme.h"

#include <cmath>

namespace referenceline
{
Points displayPoints (const assist::Reference& reference, const Points& input)
{
    const auto smooth = assist::smoothBands (reference.level);
    const double span = std::log (19000.0 / 22.0);
    Points out{};

    double sum = 0.0;
    int count = 0;
    for (int i = 0; i < SpectrumEngine::numPoints; ++i)
    {
        const double hz = SpectrumEngine::pointCentre (i);
        // Fractional analysis band whose centre is at hz.
        const double x = juce::jlimit (0.0, (double) assist::numAnalysisBands - 1.0,
                                       (double) assist::numAnalysisBands * std::log (hz / 22.0) / span - 0.5);
        // lo stops one short of the last band so lo + 1 stays in range; at the top t reaches 1.
        const int lo = std::min ((int) x, assist::numAnalysisBands - 2);
        const double t = x - lo;
        const double level = smooth[(size_t) lo] + (smooth[(size_t) lo + 1] - smooth[(size_t) lo]) * t;
        // The same 4.5 dB per octave tilt around 1 kHz as the analysers: +4.5 dB at 2 kHz, -9 dB
        // at 250 Hz.
        out[(size_t) i] = (float) (level + 4.5 * std::log2 (hz / 1000.0));

        if (hz >= 100.0 && hz <= 10000.0 && input[(size_t) i] > -100.0f)
        {
            sum += input[(size_t) i] - out[(size_t) i];
            ++count;
        }
    }

    double offset = 0.0;
    // With at least 20 audible input points the offset is their mean difference; otherwise the
    // line's own mean over 100 Hz to 10 kHz is moved to -36 dB.
    if (count >= 20)
        offset = sum / count;
    else
    {
        double mean = 0.0;
        int n = 0;
        for (int i = 0; i < SpectrumEngine::numPoints; ++i)
            if (const double hz = SpectrumEngine::pointCentre (i); hz >= 100.0 && hz <= 10000.0)
            {
                mean += out[(size_t) i];
                ++n;
            }
        offset = -36.0 - mean / std::max (n, 1);
    }

    for (auto& v : out)
        v = (float) (v + offset);
    return out;
}

void draw (juce::Graphics& g, const assist::Reference& reference, const Points& input, float width, float height)
{
    if (!reference.valid)
        return;

    const auto points = displayPoints (reference, input);
    constexpr int last = SpectrumEngine::numPoints - 1;
    juce::Path line;
    for (int i = 0; i <= last; ++i)
    {
        const juce::Point<float> pt (
            (float) i * width / (float) last,
            juce::jlimit (-10.0f, height + 2.0f, graphscale::analyserDbToY (points[(size_t) i], height)));
        if (i == 0)
            line.startNewSubPath (pt);
        else
            line.lineTo (pt);
    }
    g.setColour (theme::amber.withAlpha (0.6f));
    g.strokePath (line, juce::PathStrokeType (1.0f));
}
} // namespace referenceline
