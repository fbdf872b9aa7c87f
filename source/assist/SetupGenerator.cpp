/*
 * Turns a snapshot of summed per-bin power into an equaliser proposal. fitSpectrum gathers the
 * bins into log-spaced bands from 22 Hz to 19 kHz, smooths level and fluctuation, fits a tilt line
 * in dB per octave and keeps each band's deviation from that line. proposeSetup reads only that
 * fit and appends band parameters and move texts through a Writer in fixed slot order: high-pass
 * 0, low shelf 1, bells 2 to 5, high shelf 6. Lifts drops any boost that would raise content above
 * a detected band limit. generate checks for enough audio before chaining these steps.
 */
#include "assist/SetupGenerator.h"

#include "assist/MoveText.h"
#include "dsp/EqMath.h"
#include "plugin/Params.h"

#include <algorithm>
#include <cmath>

namespace assist
{
namespace
{
    constexpr int numBands = numAnalysisBands;
    constexpr double lowestHz = 22.0;
    constexpr double highestHz = 19000.0;

    // exp (-d * d / 18) for d = 0..9: a Gaussian of three bands' deviation.
    constexpr std::array<double, 10> smoothingWeights{ 1.0,
                                                       0.9459594689067654,
                                                       0.8007374029168081,
                                                       0.6065306597126334,
                                                       0.41111229050718745,
                                                       0.24935220877729622,
                                                       0.1353352832366127,
                                                       0.06572852861653047,
                                                       0.028565500784550377,
                                                       0.011108996538242306 };

    // A bell candidate found by selectBells.
    struct Cand
    {
        // Analysis band index of the peak.
        int band = 0;
        // Signed deviation at that band in dB: positive stands out above the tilt, negative lacks.
        double deviation = 0.0;
    };

    // Bin index for a frequency / bin-width ratio: truncated, at most 2047, never the DC bin.
    int binIndex (double ratio, bool roundUp) noexcept
    {
        // Both index 0 and index 1 map to 1.
        if (!(ratio < 2047.0)) // also catches inf and NaN from a zero or broken sample rate
            return 2047;

        const auto index = (int) (roundUp ? std::ceil (ratio) : ratio);
        return index < 2 ? 1 : index;
    }

    // Each output is a weighted mean over the neighbours that exist. Weights are divided by the
    // sum actually used, so edge bands average over fewer neighbours instead of being pulled
    // toward zero.
    SpectrumFit::Bands smooth (const SpectrumFit::Bands& in) noexcept
    {
        SpectrumFit::Bands out{};

        for (int i = 0; i < numBands; ++i)
        {
            double sum = 0.0, weightSum = 0.0;

            for (int d = -9; d <= 9; ++d)
            {
                const int j = i + d;
                if (j < 0 || j >= numBands)
                    continue;

                const double w = smoothingWeights[(size_t) std::abs (d)];
                sum += w * in[(size_t) j];
                weightSum += w;
            }

            out[(size_t) i] = sum / std::max (weightSum, 1e-9);
        }

        return out;
    }

    // Least-squares line of smoothed level against log2 of band centre, so slope is in dB per
    // octave.
    struct Line
    {
        double slope = 0.0, intercept = 0.0;
        int points = 0;
    };

    // keep filters points, which allows the second, outlier-free pass. With four or fewer kept
    // points the line keeps slope and intercept at 0 and only points tells the caller.
    template <typename Keep> Line fitLine (const SpectrumFit& fit, int first, int last, Keep keep) noexcept
    {
        double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
        Line line;

        for (int i = first; i <= last; ++i)
        {
            const double x = std::log2 (fit.centre[(size_t) i]);
            const double y = fit.smoothLevel[(size_t) i];
            if (!keep (x, y))
                continue;

            n += 1.0;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
            ++line.points;
        }

        if (line.points <= 4)
            return line;

        line.slope = (n * sxy - sx * sy) / std::max (n * sxx - sx * sx, 1e-9);
        line.intercept = (sy - line.slope * sx) / n;
        return line;
    }

    // Mean over the inclusive range first..last; the caller must pass last >= first.
    double meanOf (const SpectrumFit::Bands& values, int first, int last) noexcept
    {
        double sum = 0.0;
        for (int i = first; i <= last; ++i)
            sum += values[(size_t) i];
        return sum / (double) (last - first + 1);
    }

    // Appends (parameter id, float value) pairs and moves to one Result, counting each dynamic
    // move in dynamicCount.
    struct Writer
    {
        Result& result;

        void param (int band, params::BandParam which, double value)
        {
            result.params.emplace_back (params::bandId (band, which), (float) value);
        }

        void type (int band, params::BandType type)
        {
            param (band, params::BandParam::type, params::rawValueOf (type));
        }

        void move (juce::String text, bool dynamic)
        {
            result.moves.push_back ({ std::move (text), dynamic });
            if (dynamic)
                ++result.dynamicCount;
        }
    };

    // Corner is the centre of the lowest band whose smoothed level is within 35 dB of the loudest
    // band between 30 Hz and 16 kHz. The search starts at band 0, so the corner can lie below 30
    // Hz.
    void addHighPass (const SpectrumFit& fit, Writer& out)
    {
        double loudest = -300.0;
        for (int i = bandIndexFor (30.0); i <= bandIndexFor (16000.0); ++i)
            loudest = std::max (loudest, fit.smoothLevel[(size_t) i]);
        const double threshold = loudest - 35.0;

        double corner = 30.0;
        for (int i = 0; i < numBands; ++i)
        {
            if (fit.smoothLevel[(size_t) i] > threshold)
            {
                corner = fit.centre[(size_t) i];
                break;
            }
        }

        // For example, a corner of 50 Hz gives 36 Hz, and any corner of 58.4 Hz or more gives 42
        // Hz.
        double cutoff = juce::jlimit (20.0, 42.0, 0.72 * corner);

        // Excess level below 45 Hz lets the high-pass rise up to 48 Hz.
        if (meanOf (fit.deviation, 0, bandIndexFor (45.0)) > 2.5)
        {
            // With a 50 Hz corner the raised cutoff is 47.5 Hz. It only replaces the cutoff when
            // it is not lower, so the raise never moves the filter down.
            const double raised = std::min (0.95 * corner, 48.0);
            if (raised >= cutoff)
                cutoff = raised;
        }

        out.param (0, params::BandParam::on, 1.0);
        out.type (0, params::BandType::HighPass);
        out.param (0, params::BandParam::freq, cutoff);
        out.param (0, params::BandParam::q, 0.8);
        out.move (movetext::highPass (cutoff), false);
    }

    // A shelf over one region of the deviation: a cut where the region stands out, a boost where it
    // lacks, nothing in between. The low and the high shelf differ only in these numbers.
    struct ShelfRule
    {
        int slot;
        params::BandType type;
        double fromHz, toHz, q;
        double cutAbove, cutFactor, cutLimit, cutFreq;
        double boostBelow, boostFactor, boostLimit, boostFreq;
    };

    // Fields in order: fromHz, toHz, q, cutAbove, cutFactor, cutLimit, cutFreq, boostBelow,
    // boostFactor, boostLimit, boostFreq. For a mean deviation of 3 dB over 55 to 180 Hz at
    // strength factor 1, the low shelf cuts 1.8 dB at 120 Hz.
    constexpr ShelfRule lowShelf{
        1, params::BandType::LowShelf, 55.0, 180.0, 0.8, 1.8, 0.6, 4.0, 120.0, -2.5, 0.45, 2.5, 110.0
    };
    constexpr ShelfRule highShelf{
        6, params::BandType::HighShelf, 7000.0, 15000.0, 0.75, 1.6, 0.6, 4.0, 10000.0, -2.2, 0.5, 3.0, 11000.0
    };

    // Above a limit inside the analysed range a song has nothing to lift.
    struct Lifts
    {
        const BandLimit& limit;
        double sampleRate;

        // Cuts, zero gain and any gain without an audible limit always pass. Otherwise the real
        // band is built and its lift above limit.hz must stay within the tolerance.
        bool allowed (params::BandType type, double freq, double gain, double q) const
        {
            if (!limit.audible() || gain <= 0.0)
                return true;
            const auto band = eqmath::makeBand (type, sampleRate, freq, gain, q);
            return liftAboveDb (band, limit.hz, sampleRate) <= liftAboveLimitToleranceDb;
        }
    };

    void addShelf (const SpectrumFit& fit, double k, const ShelfRule& rule, const Lifts& lifts, Writer& out)
    {
        const double mean = meanOf (fit.deviation, bandIndexFor (rule.fromHz), bandIndexFor (rule.toHz));
        double gain = 0.0, freq = 0.0;

        // The cut is limited to cutLimit dB and the boost to boostLimit dB after scaling by k. A
        // mean between boostBelow and cutAbove writes nothing and adds no move.
        if (mean > rule.cutAbove)
        {
            gain = -std::min (rule.cutFactor * mean * k, rule.cutLimit);
            freq = rule.cutFreq;
        }
        else if (mean < rule.boostBelow)
        {
            gain = std::min (-rule.boostFactor * mean * k, rule.boostLimit);
            freq = rule.boostFreq;
        }
        else
        {
            return;
        }
        if (!lifts.allowed (rule.type, freq, gain, rule.q))
            return;

        out.param (rule.slot, params::BandParam::on, 1.0);
        out.type (rule.slot, rule.type);
        out.param (rule.slot, params::BandParam::freq, freq);
        out.param (rule.slot, params::BandParam::gain, gain);
        out.param (rule.slot, params::BandParam::q, rule.q);
        out.move (rule.type == params::BandType::LowShelf ? movetext::lowShelf (gain) : movetext::highShelf (gain),
                  false);
    }

    std::vector<Cand> selectBells (const SpectrumFit& fit)
    {
        const auto& dev = fit.deviation;
        // Keeping four bands inside on each side means the ±4 window below never leaves the
        // arrays, because bandIndexFor clamps to valid indices.
        const int lowest = bandIndexFor (40.0) + 4, highest = bandIndexFor (14000.0) - 4;
        std::vector<Cand> candidates;

        for (int c = lowest; c <= highest; ++c)
        {
            const double size = std::abs (dev[(size_t) c]);
            if (size < 1.7)
                continue;

            bool isPeak = true;
            // A neighbour of equal size does not disqualify a band, so a flat plateau can yield
            // several candidates. The 0.55-octave spacing below thins them out.
            for (int j = c - 4; j <= c + 4 && isPeak; ++j)
                isPeak = !(std::abs (dev[(size_t) j]) > size);

            if (isPeak)
                candidates.push_back ({ c, dev[(size_t) c] });
        }

        // Stable, so equal sizes keep ascending band order on every platform.
        std::stable_sort (candidates.begin(), candidates.end(),
                          [] (const Cand& a, const Cand& b)
                          { return std::abs (a.deviation) > std::abs (b.deviation); });

        // Greedy pick, largest first: at most four bells, each at least 0.55 octave from any
        // already taken.
        std::vector<Cand> taken;
        for (const auto& cand : candidates)
        {
            if (taken.size() >= 4)
                break;

            const bool tooClose = std::any_of (taken.begin(), taken.end(),
                                               [&] (const Cand& t)
                                               {
                                                   const double octaves = std::log2 (fit.centre[(size_t) cand.band] /
                                                                                     fit.centre[(size_t) t.band]);
                                                   return std::abs (octaves) < 0.55;
                                               });
            if (!tooClose)
                taken.push_back (cand);
        }

        // Reordered by frequency, so bell slots run from low to high.
        std::sort (taken.begin(), taken.end(), [] (const Cand& a, const Cand& b) { return a.band < b.band; });
        return taken;
    }

    // Width in octaves between the bands where |D| first falls to half the peak's size.
    double bellWidth (const SpectrumFit& fit, int c, double d) noexcept
    {
        const double half = 0.5 * std::abs (d);
        const auto& dev = fit.deviation;

        int lo = c;
        // Stops at the first band at or below half the size, or at the array end.
        while (lo > 0 && std::abs (dev[(size_t) lo]) > half)
            --lo;

        int hi = c;
        while (hi < numBands - 1 && std::abs (dev[(size_t) hi]) > half)
            ++hi;

        // The 1 Hz floor guards the division, and the 0.15-octave floor caps Q at 1.41 / 0.15
        // before the jlimit to 6 applies.
        return std::max (std::log2 (fit.centre[(size_t) hi] / std::max (fit.centre[(size_t) lo], 1.0)), 0.15);
    }

    void addBells (const SpectrumFit& fit, double k, const Lifts& lifts, Writer& out)
    {
        // Slots 2 to 5 hold bells. A candidate that writes no band does not use up a slot.
        int slot = 2;

        for (const auto& cand : selectBells (fit))
        {
            const double d = cand.deviation;
            const double freq = fit.centre[(size_t) cand.band];
            double gain = 0.0;
            float range = 0.0f;
            bool dynamic = false;

            if (d > 0.0)
            {
                // For d = 5 at k = 1: total is -4. With a smoothed fluctuation of 7 dB, share is
                // 0.5, giving a static gain of -2 dB and a dynamic range of -3.2 dB, which is
                // dynamic because share exceeds 0.33.
                const double total = -std::min (0.8 * d * k, 8.0);
                const double share = juce::jlimit (0.0, 0.7, (fit.smoothFluctuation[(size_t) cand.band] - 4.0) / 6.0);
                gain = (1.0 - share) * total;
                range = (float) std::max (1.6 * share * total, -12.0);
                dynamic = share > 0.33;
            }
            else if (d < -2.2)
            {
                // Boosts are half the dip, capped at 2.5 dB, and always static since range stays
                // 0.
                gain = std::min (-0.5 * d * k, 2.5);
                // A boost that would lift what lies above the song's limit makes no band either.
                if (!lifts.allowed (params::BandType::Bell, freq, gain,
                                    juce::jlimit (0.9, 6.0, 1.41 / bellWidth (fit, cand.band, d))))
                    continue;
            }
            else
            {
                continue; // a shallow dip keeps its selection place but gets no band
            }

            out.param (slot, params::BandParam::on, 1.0);
            out.type (slot, params::BandType::Bell);
            out.param (slot, params::BandParam::freq, freq);
            out.param (slot, params::BandParam::gain, gain);
            out.param (slot, params::BandParam::q, juce::jlimit (0.9, 6.0, 1.41 / bellWidth (fit, cand.band, d)));
            // Ranges of 0.3 dB or less write no dyn parameter.
            if (std::abs (range) > 0.3f)
                out.param (slot, params::BandParam::dyn, (double) range);

            // The move text shows the static gain plus half the dynamic range, -3.6 dB in the
            // example above.
            const float shown = 0.5f * range + (float) gain;
            out.move (movetext::bell (d > 0.0, freq, (double) shown, dynamic), dynamic);

            if (slot >= 5)
                break;
            ++slot;
        }
    }
} // namespace

// Edges are geometric between lowestHz at i = 0 and highestHz at i = numBands.
double bandEdge (int i) noexcept
{
    return lowestHz * std::pow (highestHz / lowestHz, (double) i / (double) numBands);
}

double bandCentre (int i) noexcept
{
    // Geometric mean of the band's two edges.
    return std::sqrt (bandEdge (i) * bandEdge (i + 1));
}

int bandIndexFor (double hz) noexcept
{
    // Inverse of bandEdge. The log position is rounded to the nearest edge index and clamped to a
    // valid band.
    const double position = (double) numBands * std::log (hz / lowestHz) / std::log (highestHz / lowestHz);
    return (int) juce::jlimit (0L, (long) numBands - 1, std::lround (position));
}

SpectrumFit::Bands smoothBands (const SpectrumFit::Bands& in) noexcept
{
    return smooth (in);
}

// Strength 0 scales every gain by 0.65 and 2 by 1.35; any other value leaves gains unscaled.
double strengthFactor (int strength) noexcept
{
    switch (strength)
    {
        case 0: return 0.65;
        case 2: return 1.35;
        default: return 1.0;
    }
}

std::pair<int, int> bandBins (int i, double sampleRate) noexcept
{
    // Bin width is sampleRate / 4096, and bins are capped at 2047. hi is raised to lo when needed,
    // so each band covers at least one bin, even where a narrow low band falls inside a single
    // bin.
    const double binWidth = sampleRate / 4096.0;
    const int lo = binIndex (bandEdge (i) / binWidth, false);
    return { lo, std::max (binIndex (bandEdge (i + 1) / binWidth, true), lo) };
}

SpectrumFit fitSpectrum (const AssistSnapshot& snapshot)
{
    SpectrumFit fit;
    const double frames = (double) snapshot.frames;

    for (int i = 0; i < numBands; ++i)
    {
        const double f0 = bandEdge (i), f1 = bandEdge (i + 1);
        fit.centre[(size_t) i] = std::sqrt (f0 * f1);

        const auto [lo, hi] = bandBins (i, snapshot.sampleRate);

        double power = 0.0, powerSq = 0.0;
        for (int b = lo; b <= hi; ++b)
        {
            power += snapshot.powerSum[(size_t) b];
            powerSq += snapshot.powerSqSum[(size_t) b];
        }

        // Level is the mean power per bin per frame. Fluctuation compares the mean squared power
        // with the squared mean, floored at ratio 1: steady power gives 0 dB, and varying power
        // gives more.
        const double n = (double) (hi - lo + 1) * frames;
        const double p = power / n, q = powerSq / n;

        // The 1e-20 offset keeps an empty band at -200 dB instead of minus infinity.
        fit.level[(size_t) i] = 10.0 * std::log10 (p + 1e-20);
        fit.fluctuation[(size_t) i] = 10.0 * std::log10 (std::max (q / std::max (p * p, 1e-40), 1.0));
    }

    fit.smoothLevel = smooth (fit.level);
    fit.smoothFluctuation = smooth (fit.fluctuation);

    // Tilt line over 35 Hz..16 kHz, refitted without the points more than 4 dB away from the first line.
    const int first = bandIndexFor (35.0), last = bandIndexFor (16000.0);
    const auto line = fitLine (fit, first, last, [] (double, double) { return true; });
    const auto refit =
        fitLine (fit, first, last,
                 [&line] (double x, double y) { return std::abs (y - (line.slope * x + line.intercept)) <= 4.0; });
    // If the refit keeps four or fewer points, the first line is used.
    const auto& tilt = refit.points > 4 ? refit : line;

    fit.slope = tilt.slope;
    fit.intercept = tilt.intercept;

    // Positive deviation means the band stands above the tilt line; the shelves and bells all read
    // this array.
    for (int i = 0; i < numBands; ++i)
        fit.deviation[(size_t) i] =
            fit.smoothLevel[(size_t) i] - (fit.slope * std::log2 (fit.centre[(size_t) i]) + fit.intercept);

    return fit;
}

Result proposeSetup (const SpectrumFit& fit, int strength)
{
    // Uses a default-constructed BandLimit and a 48 kHz rate.
    return proposeSetup (fit, strength, BandLimit{}, 48000.0);
}

Result proposeSetup (const SpectrumFit& fit, int strength, const BandLimit& limit, double sampleRate)
{
    Result result;
    Writer out{ result };
    const double k = strengthFactor (strength);
    const Lifts lifts{ limit, sampleRate };

    // Parameters and moves are appended in this order, so moves read from low to high apart from
    // the bells' internal order.
    addHighPass (fit, out);
    addShelf (fit, k, lowShelf, lifts, out);
    addBells (fit, k, lifts, out);
    addShelf (fit, k, highShelf, lifts, out);

    // The note names the limit only when it is audible, which is also when Lifts can block a
    // boost.
    if (limit.audible())
        result.note = bandLimitText (limit.hz);
    result.ok = true;
    return result;
}

Result generate (const AssistSnapshot& snapshot, int strength)
{
    // Too few frames give a Result that carries only the message; no fit is attempted.
    if (!hasEnoughAudio (snapshot))
    {
        Result result;
        result.message = notEnoughAudioText;
        return result;
    }

    return proposeSetup (fitSpectrum (snapshot), strength, detectBandLimit (snapshot), snapshot.sampleRate);
}

juce::String appliedSummary (const Result& result)
{
    const juce::String dot = juce::String::fromUTF8 (" \xc2\xb7 ");
    // For example, five moves with two dynamic read as five moves, two dynamic and fit applied,
    // joined by the separator; the dynamic part is left out when the count is zero.
    auto text = juce::String ((int) result.moves.size()) + " moves";
    if (result.dynamicCount > 0)
        text << dot << result.dynamicCount << " dynamic";
    return text + dot + "fit applied";
}

juce::String summaryWithNote (const Result& result)
{
    const auto summary = appliedSummary (result);
    // An empty note leaves the summary unchanged.
    return result.note.isEmpty() ? summary : summary + juce::String::fromUTF8 (" \xc2\xb7 ") + result.note;
}
} // namespace assist
