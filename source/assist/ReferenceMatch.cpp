#include "assist/ReferenceMatch.h"

#include "assist/LevenbergMarquardt.h"
#include "assist/MoveText.h"

#include "dsp/EqMath.h"

#include <algorithm>
#include <cmath>

namespace assist
{
namespace
{
    constexpr int numBands = numAnalysisBands;
    using Bands = SpectrumFit::Bands;

    constexpr double gainCap = 12.0;
    constexpr double deadBelowLoudestDb = 90.0; // "has nothing here": this far under the loudest band
    constexpr double aboveFloorDb = 10.0;       // or no more than this above the song's noise floor
    constexpr double loudBelowLoudestDb = 30.0; // "is loud here": within this of the loudest band
    constexpr int maxFitBands = 8;

    //==========================================================================
    // The comparison both sides are normalised for. Presence is judged on each band's energy (its
    // mean power per bin times its width, so +3 dB per octave over the level): a dark mix still has
    // something at 10 kHz, a band-limited encode has nothing above its cut-off.

    struct Normalised
    {
        double trackOffset = 0.0, referenceOffset = 0.0;
        Bands trackBelowLoudest{}, referenceBelowLoudest{}; // dB under the loudest band's energy, >= 0
    };

    Bands belowLoudest (const Bands& level)
    {
        Bands energy{}, below{};
        double loudest = -1.0e300;
        for (int i = 0; i < numBands; ++i)
        {
            energy[(size_t) i] = level[(size_t) i] + 10.0 * std::log10 (bandCentre (i));
            loudest = std::max (loudest, energy[(size_t) i]);
        }
        for (int i = 0; i < numBands; ++i)
            below[(size_t) i] = loudest - energy[(size_t) i];
        return below;
    }

    // True for the bands that lie wholly below top by 0.15 octave, clear of an encoder's roll-off
    // into its cut-off.
    bool belowTop (int i, double top) noexcept
    {
        return bandEdge (i + 1) * std::exp2 (0.15) <= top;
    }

    // Levels held flat from the last band clear of top (as belowTop) upward, so that smoothing does
    // not carry a song's cut-off down into the range it does contain.
    Bands heldAbove (Bands level, double top) noexcept
    {
        int last = -1;
        for (int i = 0; i < numBands; ++i)
            if (bandEdge (i + 1) * std::exp2 (0.15) <= top)
                last = i;
        for (int i = std::max (last, 0) + 1; last >= 0 && i < numBands; ++i)
            level[(size_t) i] = level[(size_t) last];
        return level;
    }

    Normalised normalise (const Bands& track, const Bands& reference, double top)
    {
        Normalised n;
        n.trackBelowLoudest = belowLoudest (track);
        n.referenceBelowLoudest = belowLoudest (reference);

        const int first = bandIndexFor (30.0), last = bandIndexFor (16000.0);
        for (double reach : { loudBelowLoudestDb, deadBelowLoudestDb, 1.0e300 })
        {
            double st = 0.0, sr = 0.0;
            int count = 0;
            for (int i = first; i <= last; ++i)
            {
                if (n.trackBelowLoudest[(size_t) i] < reach && n.referenceBelowLoudest[(size_t) i] < reach &&
                    belowTop (i, top))
                {
                    st += track[(size_t) i];
                    sr += reference[(size_t) i];
                    ++count;
                }
            }
            if (count >= 10 || reach > 1.0e299)
            {
                n.trackOffset = count > 0 ? st / count : 0.0;
                n.referenceOffset = count > 0 ? sr / count : 0.0;
                break;
            }
        }
        return n;
    }

    //==========================================================================
    // The model: up to eight bands of the plug-in's own shapes, evaluated at the band centres.

    // The analysis bands' centres, then points from the track's limit up to just below half its
    // rate, where the fit must lift nothing.
    constexpr int numGuards = 24;
    constexpr int numPoints = numBands + numGuards;
    using Points = std::array<double, numPoints>;

    struct Grid
    {
        double sampleRate = 44100.0;
        Points centre{};
        std::array<eqmath::UnitPoint, numPoints> point{};
    };

    Grid makeGrid (double sampleRate, double limitHz)
    {
        Grid g;
        g.sampleRate = sampleRate;
        auto guards = pointsAbove (limitHz, sampleRate);
        guards.resize ((size_t) numGuards, 0.49 * sampleRate);
        for (int i = 0; i < numPoints; ++i)
        {
            const double f = i < numBands ? bandCentre (i) : guards[(size_t) (i - numBands)];
            const double w = juce::MathConstants<double>::twoPi * f / sampleRate;
            g.centre[(size_t) i] = f;
            g.point[(size_t) i] = eqmath::unitPointAt (w);
        }
        return g;
    }

    struct FitBand
    {
        params::BandType type = params::BandType::Bell;
        double logFreq = 10.0, gain = 0.0, logQ = 0.0; // log2 Hz, dB, log2 Q
    };

    struct Limits
    {
        double loFreq, hiFreq, loQ, hiQ;
    };

    Limits limitsFor (params::BandType type) noexcept
    {
        switch (type)
        {
            case params::BandType::HighPass: return { 20.0, 300.0, 0.5, 1.0 };
            case params::BandType::LowShelf: return { 30.0, 1000.0, 0.3, 1.0 };
            case params::BandType::HighShelf: return { 1000.0, 16000.0, 0.3, 1.0 };
            case params::BandType::Bell:
            case params::BandType::Notch:
            case params::BandType::Vowel:
            case params::BandType::LowPass: break;
        }
        return { 30.0, 16000.0, 0.3, 12.0 };
    }

    void clampBand (FitBand& b) noexcept
    {
        const auto l = limitsFor (b.type);
        b.logFreq = juce::jlimit (std::log2 (l.loFreq), std::log2 (l.hiFreq), b.logFreq);
        b.logQ = juce::jlimit (std::log2 (l.loQ), std::log2 (l.hiQ), b.logQ);
        b.gain = b.type == params::BandType::HighPass ? 0.0 : juce::jlimit (-gainCap, gainCap, b.gain);
    }

    void bandResponse (const FitBand& b, const Grid& g, Points& out) noexcept
    {
        const auto coeffs = eqmath::makeBand (b.type, g.sampleRate, std::exp2 (b.logFreq), b.gain, std::exp2 (b.logQ));
        for (int i = 0; i < numPoints; ++i)
            out[(size_t) i] = eqmath::responseDb (coeffs, g.point[(size_t) i]);
    }

    // What the fit compares: the target per band and how each band's error counts.
    struct Problem
    {
        Grid grid;
        Bands target{};         // wanted change of the smoothed level, dB (free offset)
        Bands weight{};         // weight of the smoothed error
        Points noBoostWeight{}; // weight of any boost of the raw response (the song has nothing here)
        Points keepWeight{};    // weight of any change of the raw response (above what is compared)
        double weightSum = 0.0;
        int firstWeighted = 0, lastWeighted = -1;
    };

    struct Model
    {
        std::vector<FitBand> bands;
        double offset = 0.0;
    };

    constexpr int residualSize = numBands + 2 * numPoints;
    using Residual = std::array<double, residualSize>;

    struct Evaluation
    {
        std::vector<Points> perBand;
        Points total{};
    };

    Evaluation evaluate (const Model& m, const Problem& p)
    {
        Evaluation e;
        e.perBand.resize (m.bands.size());
        for (size_t b = 0; b < m.bands.size(); ++b)
        {
            bandResponse (m.bands[b], p.grid, e.perBand[b]);
            for (int i = 0; i < numPoints; ++i)
                e.total[(size_t) i] += e.perBand[b][(size_t) i];
        }
        return e;
    }

    // The match's own smoothing: a Gaussian over neighbouring bands of 1.5 bands' deviation, half the
    // generator's, so that a sparse tonal song's third octaves keep their ups and downs for the
    // bands to follow.
    Bands matchSmoothed (const Bands& in) noexcept
    {
        constexpr double sigma = 1.5;
        constexpr int reach = 5;
        Bands out{};
        for (int i = 0; i < numBands; ++i)
        {
            double s = 0.0, w = 0.0;
            for (int j = std::max (0, i - reach); j <= std::min (numBands - 1, i + reach); ++j)
            {
                const double g = std::exp (-0.5 * (double) ((i - j) * (i - j)) / (sigma * sigma));
                s += g * in[(size_t) j];
                w += g;
            }
            out[(size_t) i] = s / w;
        }
        return out;
    }

    Bands smoothedBands (const Points& total) noexcept
    {
        Bands bands{};
        std::copy (total.begin(), total.begin() + numBands, bands.begin());
        return matchSmoothed (bands);
    }

    void residualOf (const Points& total, double offset, const Problem& p, Residual& r)
    {
        const auto smoothed = smoothedBands (total);

        for (int i = 0; i < numBands; ++i)
            r[(size_t) i] = std::sqrt (p.weight[(size_t) i]) * (smoothed[(size_t) i] + offset - p.target[(size_t) i]);
        for (int i = 0; i < numPoints; ++i)
        {
            r[(size_t) (numBands + i)] = std::sqrt (p.noBoostWeight[(size_t) i]) * std::max (total[(size_t) i], 0.0);
            r[(size_t) (numBands + numPoints + i)] = std::sqrt (p.keepWeight[(size_t) i]) * total[(size_t) i];
        }
    }

    double costOf (const Residual& r) noexcept
    {
        double c = 0.0;
        for (double v : r)
            c += v * v;
        return c;
    }

    double costOf (const Model& m, const Problem& p)
    {
        Residual r{};
        residualOf (evaluate (m, p).total, m.offset, p, r);
        return costOf (r);
    }

    // Parameter j of band b: 0 log frequency, 1 gain, 2 log Q.
    double& paramOf (FitBand& b, int j) noexcept
    {
        return j == 0 ? b.logFreq : (j == 1 ? b.gain : b.logQ);
    }

    // Levenberg-Marquardt over the bands from firstFree on (earlier ones held) and the offset,
    // with numerical derivatives; each step is projected back into the bands' limits.
    void refine (Model& m, const Problem& p, size_t firstFree, int iterations)
    {
        constexpr double steps[3] = { 0.01, 0.05, 0.02 };
        double lambda = 1.0e-2;

        auto ev = evaluate (m, p);
        Residual r{};
        residualOf (ev.total, m.offset, p, r);
        double cost = costOf (r);

        for (int it = 0; it < iterations; ++it)
        {
            // Columns: three per free band, then the offset.
            std::vector<std::pair<int, int>> columns;
            for (size_t b = firstFree; b < m.bands.size(); ++b)
                for (int j = 0; j < 3; ++j)
                    if (!(j == 1 && m.bands[b].type == params::BandType::HighPass))
                        columns.emplace_back ((int) b, j);
            const int n = (int) columns.size() + 1;

            std::vector<Residual> jac ((size_t) n);
            for (int c = 0; c + 1 < n; ++c)
            {
                const auto [b, j] = columns[(size_t) c];
                auto moved = m.bands[(size_t) b];
                paramOf (moved, j) += steps[j];
                Points resp{};
                bandResponse (moved, p.grid, resp);
                Points total = ev.total;
                for (int i = 0; i < numPoints; ++i)
                    total[(size_t) i] += resp[(size_t) i] - ev.perBand[(size_t) b][(size_t) i];
                Residual r2{};
                residualOf (total, m.offset, p, r2);
                for (int i = 0; i < residualSize; ++i)
                    jac[(size_t) c][(size_t) i] = (r2[(size_t) i] - r[(size_t) i]) / steps[j];
            }
            for (int i = 0; i < numBands; ++i)
                jac[(size_t) (n - 1)][(size_t) i] = std::sqrt (p.weight[(size_t) i]);

            std::vector<double> jtj, jtr;
            lm::normalEquations (jac, r, (size_t) residualSize, jtj, jtr);

            bool converged = false;
            const bool improved =
                lm::dampedStep (jtj, jtr, lambda,
                                [&] (const std::vector<double>& delta)
                                {
                                    Model trial = m;
                                    for (int c = 0; c + 1 < n; ++c)
                                    {
                                        const auto [b, j] = columns[(size_t) c];
                                        // A frequency step of more than half an octave at
                                        // once is a jump, not a refinement.
                                        const double step =
                                            j == 0 ? juce::jlimit (-0.5, 0.5, delta[(size_t) c]) : delta[(size_t) c];
                                        paramOf (trial.bands[(size_t) b], j) += step;
                                        clampBand (trial.bands[(size_t) b]);
                                    }
                                    trial.offset += delta[(size_t) (n - 1)];

                                    auto trialEv = evaluate (trial, p);
                                    Residual tr{};
                                    residualOf (trialEv.total, trial.offset, p, tr);
                                    const double trialCost = costOf (tr);
                                    if (!(trialCost < cost))
                                        return false;
                                    converged = cost - trialCost < 1.0e-6 * cost;
                                    m = std::move (trial);
                                    ev = std::move (trialEv);
                                    r = tr;
                                    cost = trialCost;
                                    return true;
                                });
            if (!improved || converged)
                return;
        }
    }

    double rmsError (const Model& m, const Problem& p)
    {
        return std::sqrt (costOf (m, p) / std::max (p.weightSum, 1.0e-9));
    }

    // The error left per band: what the target still wants, zero where nothing is compared.
    Bands remainingError (const Model& m, const Problem& p)
    {
        const auto smoothed = smoothedBands (evaluate (m, p).total);
        Bands err{};
        for (int i = 0; i < numBands; ++i)
            if (p.weight[(size_t) i] > 0.0)
                err[(size_t) i] = p.target[(size_t) i] - smoothed[(size_t) i] - m.offset;
        return err;
    }

    // Gaussian smoothing over neighbouring bands with the given deviation (in bands), weighted, so
    // that bands outside the compared range neither count nor drag the edges toward zero.
    Bands broadened (const Bands& err, const Problem& p, double sigma)
    {
        Bands out{};
        const int reach = (int) std::ceil (3.0 * sigma);
        for (int i = p.firstWeighted; i <= p.lastWeighted; ++i)
        {
            double s = 0.0, w = 0.0;
            for (int j = std::max (p.firstWeighted, i - reach); j <= std::min (p.lastWeighted, i + reach); ++j)
            {
                const double g =
                    p.weight[(size_t) j] * std::exp (-0.5 * (double) ((i - j) * (i - j)) / (sigma * sigma));
                s += g * err[(size_t) j];
                w += g;
            }
            out[(size_t) i] = w > 0.0 ? s / w : 0.0;
        }
        return out;
    }

    // Shapes for the largest difference left: the region around the band where the (broadened)
    // error is largest, out to where it falls to half, as a bell of that width; as a shelf too when
    // the region reaches an end of the compared range; as a high pass when it is a lack of deep bass.
    std::vector<FitBand> placements (const Model& m, const Problem& p, double sigma)
    {
        std::vector<FitBand> out;
        if (p.lastWeighted < p.firstWeighted)
            return out;

        const auto err = broadened (remainingError (m, p), p, sigma);
        using T = params::BandType;
        const auto& centre = p.grid.centre;
        const bool hasHighPass =
            std::any_of (m.bands.begin(), m.bands.end(), [] (const FitBand& b) { return b.type == T::HighPass; });

        // The three largest regions, largest first: a region already answered (a band at its cap)
        // must not hide the next one.
        std::vector<std::pair<int, int>> taken;
        for (int region = 0; region < 3; ++region)
        {
            int worst = -1;
            for (int i = p.firstWeighted; i <= p.lastWeighted; ++i)
            {
                const bool inTaken =
                    std::any_of (taken.begin(), taken.end(),
                                 [i] (const std::pair<int, int>& t) { return i >= t.first && i <= t.second; });
                if (!inTaken && (worst < 0 || std::abs (err[(size_t) i]) > std::abs (err[(size_t) worst])))
                    worst = i;
            }
            if (worst < 0 || std::abs (err[(size_t) worst]) < 0.1)
                break;

            const double peak = err[(size_t) worst];
            auto inRegion = [&] (int i)
            { return err[(size_t) i] * peak > 0.0 && std::abs (err[(size_t) i]) > 0.5 * std::abs (peak); };
            int lo = worst, hi = worst;
            while (lo > p.firstWeighted && inRegion (lo - 1))
                --lo;
            while (hi < p.lastWeighted && inRegion (hi + 1))
                ++hi;
            taken.emplace_back (lo, hi);

            const double octaves = std::max (std::log2 (centre[(size_t) hi] / centre[(size_t) lo]), 0.15);
            const double gain = juce::jlimit (-gainCap, gainCap, peak);
            out.push_back ({ T::Bell, std::log2 (centre[(size_t) worst]), gain, std::log2 (1.41 / octaves) });
            if (lo <= p.firstWeighted + 2)
            {
                out.push_back (
                    { T::LowShelf, std::log2 (centre[(size_t) hi]), err[(size_t) p.firstWeighted], std::log2 (0.7) });
                if (!hasHighPass && peak < -3.0)
                    out.push_back ({ T::HighPass, std::log2 (centre[(size_t) hi]), 0.0, std::log2 (0.7) });
            }
            if (hi >= p.lastWeighted - 2)
                out.push_back (
                    { T::HighShelf, std::log2 (centre[(size_t) lo]), err[(size_t) p.lastWeighted], std::log2 (0.7) });
        }

        for (auto& b : out)
            clampBand (b);
        return out;
    }

    // True when the newest band repeats one already there: a second high pass or shelf of the same
    // kind, or a bell within a third of an octave of another (what a capped gain tempts the fit to).
    bool duplicates (const Model& m)
    {
        const auto& added = m.bands.back();
        for (size_t b = 0; b + 1 < m.bands.size(); ++b)
        {
            const auto& other = m.bands[b];
            if (other.type != added.type)
                continue;
            if (added.type != params::BandType::Bell || std::abs (other.logFreq - added.logFreq) < 1.0 / 3.0)
                return true;
        }
        return false;
    }

    // A new band earns its place only by a clear improvement: 0.05 dB and 3 % of the error left.
    bool clearImprovement (double before, double after) noexcept
    {
        return before - after >= std::max (0.05, 0.03 * before);
    }

    // From a seed: bands placed one by one where the remaining error is largest, each placement
    // tried in every shape that suits it and refined alone, the best kept and then every band
    // refined jointly; growth stops at eight bands or when a band no longer clearly improves the fit.
    Model grow (Model m, const Problem& p, double sigma)
    {
        refine (m, p, 0, 20);
        double error = rmsError (m, p);

        while ((int) m.bands.size() < maxFitBands && error > 0.05)
        {
            Model best;
            double bestError = 1.0e300;
            for (const auto& c : placements (m, p, sigma))
            {
                Model trial = m;
                trial.bands.push_back (c);
                refine (trial, p, trial.bands.size() - 1, 10);
                if (duplicates (trial))
                    continue;
                const double e = rmsError (trial, p);
                if (e < bestError)
                {
                    bestError = e;
                    best = std::move (trial);
                }
            }
            if (best.bands.empty())
                break;

            refine (best, p, 0, 12);
            bestError = rmsError (best, p);
            if (!clearImprovement (error, bestError))
                break;

            m = std::move (best);
            error = bestError;
        }
        refine (m, p, 0, 40);
        return m;
    }

    // Several starts: bands placed at the largest error as it is, at the largest broad error (half an
    // octave's smoothing), and from a tilt of two shelves.
    Model fitModel (const Problem& p)
    {
        using T = params::BandType;
        std::vector<Model> fits;
        fits.push_back (grow ({}, p, 1.0));
        fits.push_back (grow ({}, p, 8.0));

        if (p.lastWeighted > p.firstWeighted)
        {
            const auto err = remainingError ({}, p);
            auto meanBetween = [&] (double lo, double hi)
            {
                double s = 0.0, w = 0.0;
                for (int i = p.firstWeighted; i <= p.lastWeighted; ++i)
                    if (p.grid.centre[(size_t) i] >= lo && p.grid.centre[(size_t) i] < hi)
                    {
                        s += p.weight[(size_t) i] * err[(size_t) i];
                        w += p.weight[(size_t) i];
                    }
                return w > 0.0 ? s / w : 0.0;
            };
            // Only a real tilt: ends that differ from the middle by a decibel or more.
            Model tilt;
            if (const double low = meanBetween (20.0, 250.0); std::abs (low) >= 1.0)
                tilt.bands.push_back ({ T::LowShelf, std::log2 (250.0), low, std::log2 (0.7) });
            if (const double high = meanBetween (4000.0, 20000.0); std::abs (high) >= 1.0)
                tilt.bands.push_back ({ T::HighShelf, std::log2 (4000.0), high, std::log2 (0.7) });
            for (auto& b : tilt.bands)
                clampBand (b);
            if (!tilt.bands.empty())
                fits.push_back (grow (tilt, p, 1.0));
        }

        // The best fit, each band counting against it a little (a band must pay for itself).
        size_t best = 0;
        double bestScore = 1.0e300;
        for (size_t i = 0; i < fits.size(); ++i)
        {
            const double score = rmsError (fits[i], p) + 0.02 * (double) fits[i].bands.size();
            if (score < bestScore)
            {
                bestScore = score;
                best = i;
            }
        }
        return fits[best];
    }

    //==========================================================================
    // A last joint refinement on the distance the match is judged by: third octaves from 40 Hz to
    // 16 kHz, unsmoothed. The track's bins are taken through the bands and summed into each third
    // octave; what the reference wants there comes from the two songs' band levels, each turned
    // back into powers per bin the same way (the reference keeps only its band levels), so that the
    // two estimates' errors cancel where the songs agree.

    struct Thirds
    {
        double rate = 44100.0;
        std::vector<double> power;            // the track's bin powers, bins of the compared third octaves
        std::vector<int> third;               // the third octave each of those bins belongs to
        std::vector<eqmath::UnitPoint> point; // the bins' points of the unit circle
        std::vector<double> binPower;         // the track's power in each third octave
        std::vector<double> wanted;           // change wanted in each third octave, dB (free offset)
        std::vector<double> centre;           // each third octave's centre, Hz
        double scale = 1.0;                   // weight of a third octave against the penalties
    };

    // Power per bin recovered from band levels (each the mean power of the bins it spans, as
    // fitSpectrum measures it) by Richardson-Lucy iterations: powers stay positive and the bands'
    // means come back to their levels. Bins in no band stay zero.
    std::vector<double> binPowersOf (const Bands& level, double sampleRate)
    {
        std::vector<double> power ((size_t) AssistAccumulator::numBins, 0.0), count (power.size(), 0.0);
        std::array<std::pair<int, int>, numBands> spans{};
        Bands wanted{};
        for (int i = 0; i < numBands; ++i)
        {
            spans[(size_t) i] = bandBins (i, sampleRate);
            wanted[(size_t) i] = std::pow (10.0, level[(size_t) i] / 10.0);
            for (int k = spans[(size_t) i].first; k <= spans[(size_t) i].second; ++k)
            {
                power[(size_t) k] += wanted[(size_t) i];
                count[(size_t) k] += 1.0;
            }
        }
        for (size_t k = 0; k < power.size(); ++k)
            power[k] = count[k] > 0.0 ? power[k] / count[k] : 0.0;

        std::vector<double> ratio (power.size());
        for (int iteration = 0; iteration < 50; ++iteration)
        {
            std::fill (ratio.begin(), ratio.end(), 0.0);
            for (int i = 0; i < numBands; ++i)
            {
                const auto [lo, hi] = spans[(size_t) i];
                double mean = 0.0;
                for (int k = lo; k <= hi; ++k)
                    mean += power[(size_t) k];
                mean /= (double) (hi - lo + 1);
                const double r = mean > 0.0 ? wanted[(size_t) i] / mean : 1.0;
                for (int k = lo; k <= hi; ++k)
                    ratio[(size_t) k] += r;
            }
            for (size_t k = 0; k < power.size(); ++k)
                if (count[k] > 0.0)
                    power[k] *= ratio[k] / count[k];
        }
        return power;
    }

    // Level of bins first..last of recovered powers, dB.
    double thirdLevel (const std::vector<double>& power, int first, int last)
    {
        double sum = 0.0;
        for (int k = first; k <= last; ++k)
            sum += power[(size_t) k];
        return 10.0 * std::log10 (sum / (double) (last - first + 1) + 1.0e-30);
    }

    Thirds makeThirds (const AssistSnapshot& track, const Bands& trackLevel, const Bands& referenceLevel,
                       const Problem& p, double top, double k)
    {
        Thirds t;
        t.rate = track.sampleRate;
        const double binWidth = track.sampleRate / 4096.0;
        // A reference keeps no rate of its own: its bands are taken to span bins as the track's do.
        const auto trackBins = binPowersOf (trackLevel, track.sampleRate);
        const auto referenceBins = binPowersOf (referenceLevel, track.sampleRate);
        for (int n = -14; n <= 12; ++n)
        {
            const double centre = 1000.0 * std::pow (2.0, n / 3.0);
            const double lo = centre * std::pow (2.0, -1.0 / 6.0), hi = centre * std::pow (2.0, 1.0 / 6.0);
            if (hi > top)
                break;
            // Every third octave below the top counts, up to the song's roll-off, unless the song has
            // nothing there.
            if (p.noBoostWeight[(size_t) bandIndexFor (centre)] > 0.0)
                continue;
            const int index = (int) t.wanted.size();
            double sum = 0.0;
            int firstBin = 0, lastBin = -1;
            for (int bin = 1; bin < AssistAccumulator::numBins; ++bin)
                if (bin * binWidth >= lo && bin * binWidth < hi)
                {
                    firstBin = lastBin < 0 ? bin : firstBin;
                    lastBin = bin;
                    const double w = juce::MathConstants<double>::twoPi * bin * binWidth / track.sampleRate;
                    t.power.push_back (track.powerSum[(size_t) bin]);
                    t.third.push_back (index);
                    t.point.push_back (eqmath::unitPointAt (w));
                    sum += track.powerSum[(size_t) bin];
                }
            if (sum <= 0.0)
            {
                // No bin (or no power) in it: it is left out.
                while (!t.third.empty() && t.third.back() == index)
                {
                    t.power.pop_back();
                    t.third.pop_back();
                    t.point.pop_back();
                }
                continue;
            }
            t.binPower.push_back (sum);
            t.centre.push_back (centre);
            t.wanted.push_back (
                k * (thirdLevel (referenceBins, firstBin, lastBin) - thirdLevel (trackBins, firstBin, lastBin)));
        }
        if (!t.wanted.empty())
            t.scale = std::sqrt (std::max (p.weightSum, 1.0) / (double) t.wanted.size());
        return t;
    }

    // Power gain of one band at each bin.
    void binGains (const FitBand& b, const Thirds& t, std::vector<double>& out)
    {
        const auto c = eqmath::makeBand (b.type, t.rate, std::exp2 (b.logFreq), b.gain, std::exp2 (b.logQ));
        out.assign (t.power.size(), 1.0);
        for (size_t i = 0; i < t.power.size(); ++i)
            for (int s = 0; s < c.numStages; ++s)
                out[i] *= eqmath::stagePowerGain (c.stages[(size_t) s], t.point[i], 1.0e-30);
    }

    struct ThirdsState
    {
        std::vector<std::vector<double>> gains; // per band, per bin
        std::vector<Points> response;           // per band, at the grid's points
    };

    ThirdsState thirdsState (const Model& m, const Thirds& t, const Problem& p)
    {
        ThirdsState s;
        s.gains.resize (m.bands.size());
        s.response.resize (m.bands.size());
        for (size_t b = 0; b < m.bands.size(); ++b)
        {
            binGains (m.bands[b], t, s.gains[b]);
            bandResponse (m.bands[b], p.grid, s.response[b]);
        }
        return s;
    }

    // The third octaves' differences from what is wanted (their mean taken out), then the penalties
    // of the fit's own residual: no lift where the song has nothing, no change above what is compared.
    std::vector<double> thirdsResidual (const ThirdsState& s, const Thirds& t, const Problem& p)
    {
        std::vector<double> through (t.wanted.size(), 0.0);
        for (size_t i = 0; i < t.power.size(); ++i)
        {
            double g = t.power[i];
            for (const auto& band : s.gains)
                g *= band[i];
            through[(size_t) t.third[i]] += g;
        }
        std::vector<double> r (t.wanted.size() + 2 * numPoints);
        double mean = 0.0;
        for (size_t j = 0; j < t.wanted.size(); ++j)
        {
            r[j] = 10.0 * std::log10 (through[j] / t.binPower[j] + 1.0e-30) - t.wanted[j];
            mean += r[j] / (double) t.wanted.size();
        }
        for (size_t j = 0; j < t.wanted.size(); ++j)
            r[j] = t.scale * (r[j] - mean);

        for (int i = 0; i < numPoints; ++i)
        {
            double total = 0.0;
            for (const auto& band : s.response)
                total += band[(size_t) i];
            r[t.wanted.size() + (size_t) i] = std::sqrt (p.noBoostWeight[(size_t) i]) * std::max (total, 0.0);
            r[t.wanted.size() + (size_t) (numPoints + i)] = std::sqrt (p.keepWeight[(size_t) i]) * total;
        }
        return r;
    }

    // RMS of the third octaves' part of a residual, dB.
    double thirdsRms (const std::vector<double>& r, const Thirds& t)
    {
        double s = 0.0;
        for (size_t j = 0; j < t.wanted.size(); ++j)
            s += r[j] * r[j];
        return std::sqrt (s / std::max ((double) t.wanted.size(), 1.0)) / t.scale;
    }

    double sumOfSquares (const std::vector<double>& r) noexcept
    {
        double c = 0.0;
        for (double v : r)
            c += v * v;
        return c;
    }

    double thirdsDistance (const Model& m, const Thirds& t, const Problem& p)
    {
        return thirdsRms (thirdsResidual (thirdsState (m, t, p), t, p), t);
    }

    // Levenberg-Marquardt over every band's frequency, gain and Q on the third octaves (numeric
    // derivatives); the result is kept only when it brings the third octaves closer.
    Model refinedOnThirds (const Model& start, const Thirds& t, const Problem& p, int iterations)
    {
        if (start.bands.empty() || t.wanted.size() < 2)
            return start;

        Model m = start;
        auto state = thirdsState (m, t, p);
        auto r = thirdsResidual (state, t, p);
        double cost = sumOfSquares (r);
        const double startRms = thirdsRms (r, t);
        double lambda = 1.0e-2;
        constexpr double steps[3] = { 0.005, 0.02, 0.01 };
        const int n = (int) m.bands.size() * 3;
        const size_t rows = r.size();

        for (int it = 0; it < iterations; ++it)
        {
            std::vector<std::vector<double>> jac ((size_t) n);
            for (int c = 0; c < n; ++c)
            {
                const size_t b = (size_t) c / 3;
                const int j = c % 3;
                FitBand band = m.bands[b];
                const double before = paramOf (band, j);
                paramOf (band, j) += steps[j];
                clampBand (band);
                const double h = paramOf (band, j) - before;
                jac[(size_t) c].assign (rows, 0.0);
                if (std::abs (h) < 1.0e-12)
                    continue;
                auto moved = state;
                binGains (band, t, moved.gains[b]);
                bandResponse (band, p.grid, moved.response[b]);
                const auto rm = thirdsResidual (moved, t, p);
                for (size_t i = 0; i < rows; ++i)
                    jac[(size_t) c][i] = (rm[i] - r[i]) / h;
            }

            std::vector<double> jtj, jtr;
            lm::normalEquations (jac, r, rows, jtj, jtr);

            bool converged = false;
            const bool improved =
                lm::dampedStep (jtj, jtr, lambda,
                                [&] (const std::vector<double>& delta)
                                {
                                    Model trial = m;
                                    for (int c = 0; c < n; ++c)
                                    {
                                        const int j = c % 3;
                                        paramOf (trial.bands[(size_t) c / 3], j) +=
                                            j == 0 ? juce::jlimit (-0.5, 0.5, delta[(size_t) c]) : delta[(size_t) c];
                                    }
                                    for (auto& b : trial.bands)
                                        clampBand (b);
                                    auto trialState = thirdsState (trial, t, p);
                                    auto tr = thirdsResidual (trialState, t, p);
                                    const double trialCost = sumOfSquares (tr);
                                    if (!(trialCost < cost))
                                        return false;
                                    converged = cost - trialCost < 1.0e-6 * cost;
                                    m = std::move (trial);
                                    state = std::move (trialState);
                                    r = std::move (tr);
                                    cost = trialCost;
                                    return true;
                                });
            if (!improved || converged)
                break;
        }
        return thirdsRms (r, t) < startRms ? m : start;
    }

    // Narrow bells are chased only while the third octaves are this far from what is wanted, dB: closer
    // than that, what a third octave wants is known too coarsely (estimated from the band levels).
    constexpr double narrowWorthDb = 1.0;

    // While bands are free: a bell added on one of the third octaves furthest from what is wanted, a
    // third of an octave wide, refined with the rest and kept when it clearly brings the third octaves
    // closer. A sparse tonal song's ups and downs are narrow; the broad fit leaves them.
    Model grownOnThirds (Model m, const Thirds& t, const Problem& p)
    {
        if (t.wanted.size() < 2)
            return m;
        double distance = thirdsDistance (m, t, p);
        while ((int) m.bands.size() < maxFitBands && distance > narrowWorthDb)
        {
            const auto r = thirdsResidual (thirdsState (m, t, p), t, p);
            std::vector<size_t> worst (t.wanted.size());
            for (size_t j = 0; j < worst.size(); ++j)
                worst[j] = j;
            const size_t tries = std::min<size_t> (3, worst.size());
            std::partial_sort (worst.begin(), worst.begin() + (std::ptrdiff_t) tries, worst.end(),
                               [&r] (size_t a, size_t b) { return std::abs (r[a]) > std::abs (r[b]); });

            Model best;
            double bestDistance = distance;
            for (size_t w = 0; w < tries; ++w)
            {
                const size_t j = worst[w];
                Model trial = m;
                trial.bands.push_back (
                    { params::BandType::Bell, std::log2 (t.centre[j]), -r[j] / t.scale, std::log2 (4.32) });
                clampBand (trial.bands.back());
                trial = refinedOnThirds (trial, t, p, 20);
                if (const double d = thirdsDistance (trial, t, p); d < bestDistance)
                {
                    bestDistance = d;
                    best = std::move (trial);
                }
            }
            if (best.bands.empty() || !clearImprovement (distance, bestDistance))
                break;
            m = std::move (best);
            distance = bestDistance;
        }
        return m;
    }

    // With every band in use: the band that earns least is taken out and a band is grown again in its
    // place on the third octaves, kept when clearly closer there; twice at most.
    Model swappedOnThirds (Model m, const Thirds& t, const Problem& p)
    {
        if (t.wanted.size() < 2)
            return m;
        double distance = thirdsDistance (m, t, p);
        for (int round = 0; round < 2 && (int) m.bands.size() == maxFitBands && distance > narrowWorthDb; ++round)
        {
            Model without;
            double withoutDistance = 1.0e300;
            for (size_t b = 0; b < m.bands.size(); ++b)
            {
                Model trial = m;
                trial.bands.erase (trial.bands.begin() + (std::ptrdiff_t) b);
                if (const double d = thirdsDistance (trial, t, p); d < withoutDistance)
                {
                    withoutDistance = d;
                    without = std::move (trial);
                }
            }
            const auto trial = grownOnThirds (refinedOnThirds (without, t, p, 20), t, p);
            const double d = thirdsDistance (trial, t, p);
            if (!clearImprovement (distance, d))
                break;
            m = trial;
            distance = d;
        }
        return m;
    }

    //==========================================================================
    // From the model to a result.

    int typeOrder (params::BandType t) noexcept
    {
        switch (t)
        {
            case params::BandType::HighPass: return 0;
            case params::BandType::LowShelf: return 1;
            case params::BandType::HighShelf: return 3;
            case params::BandType::Bell:
            case params::BandType::Notch:
            case params::BandType::Vowel:
            case params::BandType::LowPass: break;
        }
        return 2;
    }

    juce::String moveText (const FitBand& b, float freq, float gain)
    {
        switch (b.type)
        {
            case params::BandType::HighPass: return movetext::highPass (freq);
            case params::BandType::LowShelf: return movetext::lowShelf (gain);
            case params::BandType::HighShelf: return movetext::highShelf (gain);
            case params::BandType::Bell:
            case params::BandType::Notch:
            case params::BandType::Vowel:
            case params::BandType::LowPass: break;
        }
        return movetext::bell (gain < 0.0f, freq, gain, false);
    }

    // The K-weighting of loudness meters (two sections, designed for 48 kHz), as a gain in dB.
    double kWeightDb (double hz)
    {
        static const eqmath::BandCoeffs k = []
        {
            eqmath::BandCoeffs c;
            c.numStages = 2;
            c.stages[0] = { 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                            0.73248077421585 };
            c.stages[1] = { 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621 };
            return c;
        }();
        return eqmath::responseDb (k, std::min (hz, 23900.0), 48000.0);
    }

    Result resultOf (const Model& model)
    {
        Result result;
        for (size_t slot = 0; slot < model.bands.size(); ++slot)
        {
            const auto& b = model.bands[slot];
            const auto id = [slot] (params::BandParam which) { return params::bandId ((int) slot, which); };
            const float freq = (float) std::exp2 (b.logFreq), gain = (float) b.gain, q = (float) std::exp2 (b.logQ);
            result.params.emplace_back (id (params::BandParam::on), 1.0f);
            result.params.emplace_back (id (params::BandParam::type), params::rawValueOf (b.type));
            result.params.emplace_back (id (params::BandParam::freq), freq);
            if (b.type != params::BandType::HighPass)
                result.params.emplace_back (id (params::BandParam::gain), gain);
            result.params.emplace_back (id (params::BandParam::q), q);
            result.moves.push_back ({ moveText (b, freq, gain), false });
        }
        return result;
    }

    // K-weighted loudness of a level curve over the bands below top, dB (a band's energy is its
    // power per bin times its width, which grows with its centre).
    double levelLoudnessDb (const Bands& level, double top)
    {
        double sum = 0.0;
        for (int i = 0; i < numBands; ++i)
            if (belowTop (i, top) || i == 0)
                sum += std::pow (10.0, (level[(size_t) i] + kWeightDb (bandCentre (i))) / 10.0) * bandCentre (i);
        return 10.0 * std::log10 (sum + 1.0e-300);
    }

    std::vector<eqmath::BandCoeffs> setupCoeffs (const Result& result, double sampleRate);
    double responseOf (const std::vector<eqmath::BandCoeffs>& bands, double hz, double sampleRate);
} // namespace

Reference makeReference (const AssistSnapshot& snapshot, const juce::String& name)
{
    Reference r;
    if (!hasEnoughAudio (snapshot))
        return r;
    r.level = fitSpectrum (snapshot).level;
    r.name = name.substring (0, referenceNameMaxLength);
    const double top = detectBandLimit (snapshot).top (snapshot.sampleRate);
    r.limitHz = top < referenceFullBandHz ? std::max (top, referenceLowestLimitHz) : 0.0;
    r.valid = true;
    r.valid = isPlausibleReference (r);
    return r;
}

bool isPlausibleReference (const Reference& reference) noexcept
{
    if (!reference.valid || reference.name.length() > referenceNameMaxLength)
        return false;
    if (reference.limitHz != 0.0 &&
        !(reference.limitHz >= referenceLowestLimitHz && reference.limitHz < referenceFullBandHz))
        return false;
    for (double v : reference.level)
        if (!std::isfinite (v) || v < referenceLevelFloor || v > referenceLevelCeiling)
            return false;
    return true;
}

Reference combineReferences (const std::vector<Reference>& references)
{
    std::vector<const Reference*> valid;
    for (const auto& r : references)
        if (isPlausibleReference (r))
            valid.push_back (&r);
    if (valid.empty())
        return {};
    if (valid.size() == 1)
        return *valid.front();

    Reference mean;
    mean.name = juce::String ((int) valid.size()) + " songs";
    double top = 1.0e300;
    for (const auto* r : valid)
        if (r->limitHz > 0.0)
        {
            top = std::min (top, r->limitHz);
            mean.limitHz = top;
        }

    for (const auto* r : valid)
    {
        const double loudness = levelLoudnessDb (r->level, top);
        for (int i = 0; i < numBands; ++i)
            mean.level[(size_t) i] += (r->level[(size_t) i] - loudness) / (double) valid.size();
    }
    mean.valid = true;
    mean.valid = isPlausibleReference (mean);
    return mean;
}

Result match (const AssistSnapshot& track, const Reference& reference, int strength)
{
    Result result;
    if (!hasEnoughAudio (track))
    {
        result.message = notEnoughAudioText;
        return result;
    }

    const auto trackLimit = detectBandLimit (track);
    const double trackTop = trackLimit.top (track.sampleRate);
    // The range both songs contain; without a limit on either side, everything below the guard
    // against half the rate is compared, as it always was.
    const bool limited = trackLimit.found() || reference.limitHz > 0.0;
    const double top = !limited ? 1.0e300 : reference.limitHz > 0.0 ? std::min (trackTop, reference.limitHz) : trackTop;

    const auto trackLevel = fitSpectrum (track).level;
    const auto st = matchSmoothed (heldAbove (trackLevel, top));
    // Where the track has nothing is judged on its levels as they are, cut-off and all.
    const auto trackBelowLoudest = belowLoudest (smoothBands (trackLevel));
    const auto sr = matchSmoothed (heldAbove (reference.level, top));
    const auto norm = normalise (st, sr, top);
    const double k = strengthFactor (strength);

    Problem p;
    p.grid = makeGrid (track.sampleRate, trackLimit.found() ? trackLimit.hz : 0.0);
    for (int i = 0; i < numPoints; ++i)
    {
        const auto u = (size_t) i;
        // Above the range compared the song is left as it is; above its own limit it is never lifted.
        const bool guard = i >= numBands && trackLimit.found() && p.grid.centre[u] < 0.49 * track.sampleRate;
        p.keepWeight[u] =
            (limited && i < numBands && !belowTop (i, top) && p.grid.centre[u] < 0.49 * track.sampleRate) || guard
                ? 1.0
                : 0.0;
        if (i >= numBands)
        {
            p.noBoostWeight[u] = guard ? 1.0e4 : 0.0;
            continue;
        }
        const bool trackDead = trackBelowLoudest[u] > deadBelowLoudestDb || p.grid.centre[u] > trackTop ||
                               (trackLimit.found() && trackLevel[u] < trackLimit.floorDb + aboveFloorDb);
        const bool referenceDead = norm.referenceBelowLoudest[u] > deadBelowLoudestDb;
        const bool compared = !trackDead && !referenceDead && belowTop (i, top) && p.grid.centre[u] < trackTop;

        p.target[u] = k * ((sr[u] - norm.referenceOffset) - (st[u] - norm.trackOffset));
        p.weight[u] = compared ? 1.0 : 0.0;
        p.noBoostWeight[u] = trackDead || p.grid.centre[u] > trackTop ? 1.0e4 : 0.0; // all but a hard limit
        p.weightSum += p.weight[u];
        if (compared)
        {
            if (p.lastWeighted < 0)
                p.firstWeighted = i;
            p.lastWeighted = i;
        }
    }

    // The bands sorted for display, then scaled back as a whole when they leave any lift in an empty
    // region (the fit keeps boosts out of them all but exactly); scaled receives the bands as set.
    // (The output gain, a flat loudness trim, is not a boost of a region.)
    auto finish = [&] (Model model, Model& scaled) -> Result
    {
        std::stable_sort (model.bands.begin(), model.bands.end(),
                          [] (const FitBand& a, const FitBand& b) {
                              return typeOrder (a.type) != typeOrder (b.type) ? typeOrder (a.type) < typeOrder (b.type)
                                                                              : a.logFreq < b.logFreq;
                          });
        auto withScale = [&] (double scale)
        {
            scaled = model;
            for (auto& b : scaled.bands)
                b.gain *= scale;
            auto r = resultOf (scaled);
            const double out = juce::jlimit (-24.0, 24.0, -loudnessChangeDb (track, r));
            r.params.emplace_back (params::globalId (params::Global::out), (float) out);
            return r;
        };
        auto liftsEmptyRegion = [&] (const Result& r)
        {
            const auto bands = setupCoeffs (r, track.sampleRate);
            for (int i = 0; i < numPoints; ++i)
                if (p.noBoostWeight[(size_t) i] > 0.0 &&
                    responseOf (bands, p.grid.centre[(size_t) i], track.sampleRate) > liftAboveLimitToleranceDb)
                    return true;
            return false;
        };

        auto best = withScale (1.0);
        if (liftsEmptyRegion (best))
        {
            double lo = 0.0, hi = 1.0;
            best = withScale (0.0);
            double bestScale = 0.0;
            for (int step = 0; step < 12; ++step)
            {
                const double mid = 0.5 * (lo + hi);
                auto r = withScale (mid);
                if (liftsEmptyRegion (r))
                    hi = mid;
                else
                {
                    lo = mid;
                    bestScale = mid;
                    best = std::move (r);
                }
            }
            withScale (bestScale);
        }
        return best;
    };

    const auto fitted = fitModel (p);
    Model scaled;
    auto best = finish (fitted, scaled);

    // The last stage on the third octaves themselves: every band refined, then free bands grown, then
    // the weakest swapped where much is left. Each step's setup is judged as it would be applied
    // (scaled back if it lifts an empty region) and the closest kept, only when clearly closer than
    // the fit's own: what the reference wants in a third octave is estimated from band levels.
    const auto thirds = makeThirds (track, trackLevel, reference.level, p, top, k);
    const auto refined = refinedOnThirds (fitted, thirds, p, 40);
    const auto grown = grownOnThirds (refined, thirds, p);
    const auto swapped = swappedOnThirds (grown, thirds, p);
    double closest = thirdsDistance (scaled, thirds, p) - 0.1;
    for (const auto* candidate : { &refined, &grown, &swapped })
    {
        if (candidate->bands.empty())
            continue;
        Model candidateScaled;
        auto r = finish (*candidate, candidateScaled);
        if (const double d = thirdsDistance (candidateScaled, thirds, p); d < closest)
        {
            closest = d;
            best = std::move (r);
        }
    }

    juce::StringArray notes;
    if (trackLimit.audible())
        notes.add (bandLimitText (trackLimit.hz));
    if (reference.limitHz > 0.0 && reference.limitHz < trackTop)
        notes.add (referenceBandLimitText (reference.limitHz));
    best.note = notes.joinIntoString (juce::String::fromUTF8 (" \xc2\xb7 "));
    best.ok = true;
    return best;
}

Result fitTrack (const AssistSnapshot& track, const Reference& reference, int strength)
{
    return reference.valid ? match (track, reference, strength) : generate (track, strength);
}

namespace
{
    // The coefficient sets of the bands a result switches on.
    std::vector<eqmath::BandCoeffs> setupCoeffs (const Result& result, double sampleRate)
    {
        struct Settings
        {
            float on = 0.0f, type = -1.0f, freq = 1000.0f, gain = 0.0f, q = 0.707f;
        };
        std::array<Settings, params::numBands> bands{};
        for (const auto& [id, value] : result.params)
        {
            int band = 0;
            params::BandParam which{};
            if (!params::parseBandId (id, band, which))
                continue;
            auto& s = bands[(size_t) band];
            switch (which)
            {
                case params::BandParam::on: s.on = value; break;
                case params::BandParam::type: s.type = value; break;
                case params::BandParam::freq: s.freq = value; break;
                case params::BandParam::gain: s.gain = value; break;
                case params::BandParam::q: s.q = value; break;
                case params::BandParam::dyn:
                case params::BandParam::ms: break;
            }
        }

        std::vector<eqmath::BandCoeffs> out;
        for (const auto& s : bands)
            if (s.on > 0.5f && s.type >= 0.0f)
                out.push_back (eqmath::makeBand (params::bandTypeOf (s.type), sampleRate, s.freq, s.gain, s.q));
        return out;
    }

    double responseOf (const std::vector<eqmath::BandCoeffs>& bands, double hz, double sampleRate)
    {
        double db = 0.0;
        for (const auto& c : bands)
            db += eqmath::responseDb (c, hz, sampleRate);
        return db;
    }
} // namespace

double setupResponseDb (const Result& result, double hz, double sampleRate)
{
    return responseOf (setupCoeffs (result, sampleRate), hz, sampleRate);
}

double loudnessChangeDb (const AssistSnapshot& track, const Result& result)
{
    const auto bands = setupCoeffs (result, track.sampleRate);
    const double binWidth = track.sampleRate / 4096.0;
    double before = 0.0, after = 0.0;
    for (int bin = 1; bin < AssistAccumulator::numBins; ++bin)
    {
        const double hz = bin * binWidth;
        const double p = track.powerSum[(size_t) bin] * std::pow (10.0, kWeightDb (hz) / 10.0);
        before += p;
        after += p * std::pow (10.0, responseOf (bands, hz, track.sampleRate) / 10.0);
    }
    return before > 0.0 && after > 0.0 ? 10.0 * std::log10 (after / before) : 0.0;
}

double distanceToReferenceDb (const AssistSnapshot& track, const Reference& reference, const Result* setup)
{
    auto level = fitSpectrum (track).level;
    if (setup != nullptr)
    {
        const auto bands = setupCoeffs (*setup, track.sampleRate);
        for (int i = 0; i < numBands; ++i)
            level[(size_t) i] += responseOf (bands, bandCentre (i), track.sampleRate);
    }
    const auto trackLimit = detectBandLimit (track);
    const double trackTop = trackLimit.top (track.sampleRate);
    const bool limited = trackLimit.found() || reference.limitHz > 0.0;
    const double top = !limited ? 1.0e300 : reference.limitHz > 0.0 ? std::min (trackTop, reference.limitHz) : trackTop;
    const auto st = smoothBands (heldAbove (level, top));
    const auto sr = smoothBands (heldAbove (reference.level, top));
    const auto norm = normalise (st, sr, top);

    double sum = 0.0;
    int count = 0;
    for (int i = bandIndexFor (40.0); i <= bandIndexFor (16000.0); ++i)
    {
        const auto u = (size_t) i;
        if (norm.trackBelowLoudest[u] > deadBelowLoudestDb || norm.referenceBelowLoudest[u] > deadBelowLoudestDb ||
            !belowTop (i, top) || bandCentre (i) > trackTop)
            continue;
        const double d = (sr[u] - norm.referenceOffset) - (st[u] - norm.trackOffset);
        sum += d * d;
        ++count;
    }
    // The offsets are means over the loud bands only; what is left of the mean elsewhere counts as error.
    return count > 0 ? std::sqrt (sum / count) : 0.0;
}
} // namespace assist
