#include "assist/BandLimit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace assist
{
double BandLimit::top (double sampleRate) const noexcept
{
    const double nyquistGuard = 0.45 * sampleRate;
    return found() ? std::min (hz, nyquistGuard) : nyquistGuard;
}

BandLimit detectBandLimit (const AssistSnapshot& snapshot)
{
    BandLimit limit;
    constexpr int numBins = AssistAccumulator::numBins;
    if (snapshot.frames <= 0 || !(snapshot.sampleRate > 0.0))
        return limit;

    const double binWidth = snapshot.sampleRate / (double) AssistAccumulator::frameSize;
    const double frames = (double) snapshot.frames;

    // Bin powers, lightly smoothed (seven bins, in power) so that single tonal bins or the variance
    // of noise do not decide.
    std::vector<double> power ((size_t) numBins), smoothDb ((size_t) numBins);
    for (int k = 0; k < numBins; ++k)
        power[(size_t) k] = std::max (snapshot.powerSum[(size_t) k] / frames, 0.0);
    for (int k = 1; k < numBins; ++k)
    {
        double sum = 0.0;
        int n = 0;
        for (int j = std::max (1, k - 3); j <= std::min (numBins - 1, k + 3); ++j, ++n)
            sum += power[(size_t) j];
        smoothDb[(size_t) k] = 10.0 * std::log10 (sum / n + 1.0e-30);
    }

    // Highest and lowest level from each bin to the top (the last bin, at half the rate, left out).
    const int lastBin = numBins - 2;
    std::vector<double> highestAbove ((size_t) numBins, -1.0e300), lowestAbove ((size_t) numBins, 1.0e300);
    for (int k = lastBin; k >= 1; --k)
    {
        highestAbove[(size_t) k] =
            std::max (k < lastBin ? highestAbove[(size_t) k + 1] : -1.0e300, smoothDb[(size_t) k]);
        lowestAbove[(size_t) k] = std::min (k < lastBin ? lowestAbove[(size_t) k + 1] : 1.0e300, smoothDb[(size_t) k]);
    }

    auto meanDb = [&] (int lo, int hi)
    {
        double sum = 0.0;
        for (int k = lo; k <= hi; ++k)
            sum += power[(size_t) k];
        return 10.0 * std::log10 (sum / (double) (hi - lo + 1) + 1.0e-30);
    };

    // An edge: the level over the sixth of an octave below it falls, a twelfth of an octave above it,
    // to a floor that stays down to the top: far down (nothing there), or clearly down and flat (a
    // noise floor, which music's own roll-off is not). Of all such edges the one with the deepest fall
    // is the song's cut-off (what lies further up, a filter's side lobes or an encoder's noise, is not).
    const double sixth = std::exp2 (1.0 / 6.0), twelfth = std::exp2 (1.0 / 12.0);
    const int highestEdge = (int) std::floor (lastBin / std::exp2 (1.0 / 8.0) / twelfth);
    const int lowestEdge = std::max (8, (int) std::ceil (bandLimitLowestHz / binWidth));
    int bestEdge = -1;
    double bestDrop = 0.0;
    for (int edge = highestEdge; edge >= lowestEdge; --edge)
    {
        const int below = std::max (1, (int) std::floor (edge / sixth));
        const int above = (int) std::ceil (edge * twelfth);
        const double drop = meanDb (below, edge) - highestAbove[(size_t) above];
        const bool flatFloor = highestAbove[(size_t) above] - lowestAbove[(size_t) above] <= bandLimitFloorSpreadDb;
        if ((drop >= bandLimitDropDb || (drop >= bandLimitNoiseFloorDropDb && flatFloor)) && drop > bestDrop)
        {
            bestDrop = drop;
            bestEdge = edge;
        }
    }

    if (bestEdge > 0)
    {
        const int below = std::max (1, (int) std::floor (bestEdge / sixth));
        const int above = (int) std::ceil (bestEdge * twelfth);
        const double level = meanDb (below, bestEdge);

        // The limit: the highest bin still above halfway down the fall (and within 20 dB of the level
        // below the edge), so that a slow encoder's roll-off counts as gone.
        const double halfway = std::max (highestAbove[(size_t) above] + 0.5 * bestDrop, level - 20.0);
        int last = below;
        for (int k = above; k >= below; --k)
            if (smoothDb[(size_t) k] >= halfway)
            {
                last = k;
                break;
            }
        limit.hz = (double) last * binWidth;
        limit.levelDb = level;
        limit.floorDb = meanDb (above, lastBin);
        return limit;
    }

    // A low sample rate ends the song at half the rate, under the range the assistant analyses.
    if (0.5 * snapshot.sampleRate < 19000.0)
    {
        limit.hz = 0.5 * snapshot.sampleRate;
        limit.levelDb = meanDb (std::max (1, (int) std::floor ((numBins - 1) / sixth)), numBins - 1);
        limit.floorDb = -300.0;
    }
    return limit;
}

std::vector<double> pointsAbove (double limitHz, double sampleRate)
{
    std::vector<double> points;
    const double top = 0.49 * sampleRate;
    if (!(limitHz > 0.0) || limitHz >= top)
        return points;
    constexpr int count = 24;
    for (int i = 0; i < count; ++i)
        points.push_back (limitHz * std::pow (top / limitHz, (double) i / (double) (count - 1)));
    return points;
}

double liftAboveDb (const eqmath::BandCoeffs& band, double fromHz, double sampleRate)
{
    double lift = -1.0e300;
    for (double hz : pointsAbove (fromHz, sampleRate))
        lift = std::max (lift, eqmath::responseDb (band, hz, sampleRate));
    return lift;
}

namespace
{
    juce::String kiloHertz (double hz)
    {
        const double khz = hz / 1000.0;
        return (khz >= 9.95 ? juce::String (std::lround (khz)) : juce::String (khz, 1)) + " kHz";
    }
} // namespace

juce::String bandLimitText (double hz)
{
    return "band-limited above " + kiloHertz (hz) + ": top left as is";
}

juce::String referenceBandLimitText (double hz)
{
    return "reference band-limited above " + kiloHertz (hz) + ": compared below it";
}
} // namespace assist
