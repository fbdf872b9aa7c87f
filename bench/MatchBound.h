// An upper bound for the reference match on one pair: the smallest third-octave distance any setup
// of eight bands of the plug-in's shapes reaches, searched far more expensively than the product's
// fit may (many random and greedy starts, every band free, joint Levenberg-Marquardt refinement) on
// the very objective the benchmark reports: the track's bins through the bands, summed into third
// octaves, compared with the reference's, levels normalised.
#pragma once

#include "MatchBench.h"
#include "assist/LevenbergMarquardt.h"

#include <array>
#include <cmath>
#include <vector>

namespace matchbench
{
struct BoundBand
{
    params::BandType type = params::BandType::Bell;
    double logFreq = 10.0, gain = 0.0, logQ = 0.0; // log2 Hz, dB, log2 Q
};

// The shapes the fit uses, over the plug-in's whole frequency and Q ranges, gains within the fit's cap.
inline void clampBoundBand (BoundBand& b) noexcept
{
    using T = params::BandType;
    b.logFreq = juce::jlimit (std::log2 (20.0), std::log2 (20000.0), b.logFreq);
    const double hiQ = b.type == T::Bell ? 40.0 : 2.0;
    b.logQ = juce::jlimit (std::log2 (0.05), std::log2 (hiQ), b.logQ);
    b.gain = b.type == T::HighPass ? 0.0 : juce::jlimit (-12.0, 12.0, b.gain);
}

struct BoundProblem
{
    double rate = synthRate;
    std::vector<double> power;            // the track's bin powers, bins of the compared third octaves
    std::vector<int> third;               // the third octave each of those bins belongs to
    std::vector<eqmath::UnitPoint> point; // the bins' points of the unit circle
    std::vector<double> reference;        // the reference's third-octave levels
    std::vector<double> binsPerThird;     // bins in each third octave
    std::vector<double> fixedPower;       // a third octave's power when it holds no bin (as thirdOctaves)
};

// The same third octaves as thirdOctaves (those wholly below top).
inline BoundProblem makeBoundProblem (const AssistSnapshot& track, const AssistSnapshot& reference, double top)
{
    BoundProblem p;
    p.rate = track.sampleRate;
    p.reference = thirdOctaves (reference, top);
    const double binWidth = track.sampleRate / 4096.0;
    const int count = (int) p.reference.size();
    p.binsPerThird.assign ((size_t) count, 0.0);
    p.fixedPower.assign ((size_t) count, -1.0);
    for (int j = 0; j < count; ++j)
    {
        const double centre = 1000.0 * std::pow (2.0, (j - 14) / 3.0);
        const double lo = centre * std::pow (2.0, -1.0 / 6.0), hi = centre * std::pow (2.0, 1.0 / 6.0);
        for (int k = 1; k < 2048; ++k)
            if (k * binWidth >= lo && k * binWidth < hi)
            {
                const double w = juce::MathConstants<double>::twoPi * k * binWidth / track.sampleRate;
                p.power.push_back (track.powerSum[(size_t) k]);
                p.third.push_back (j);
                p.point.push_back (eqmath::unitPointAt (w));
                p.binsPerThird[(size_t) j] += 1.0;
            }
        if (p.binsPerThird[(size_t) j] == 0.0)
            p.fixedPower[(size_t) j] =
                track.powerSum[(size_t) juce::jlimit (1, 2047, (int) std::lround (centre / binWidth))];
    }
    return p;
}

// Power gain of one band at each bin of the problem.
inline void boundBandGain (const BoundBand& b, const BoundProblem& p, std::vector<double>& out)
{
    const auto c = eqmath::makeBand (b.type, p.rate, std::exp2 (b.logFreq), b.gain, std::exp2 (b.logQ));
    out.assign (p.power.size(), 1.0);
    for (size_t i = 0; i < p.power.size(); ++i)
        for (int k = 0; k < c.numStages; ++k)
            out[i] *= eqmath::stagePowerGain (c.stages[(size_t) k], p.point[i], 1.0e-30);
}

// Level differences from the reference, their mean taken out (the benchmark's errorDb, term by term).
inline std::vector<double> boundResidual (const std::vector<double>& gain, const BoundProblem& p)
{
    std::vector<double> sum (p.reference.size(), 0.0);
    for (size_t i = 0; i < p.power.size(); ++i)
        sum[(size_t) p.third[i]] += p.power[i] * gain[i];
    std::vector<double> r (p.reference.size());
    double mean = 0.0;
    for (size_t j = 0; j < r.size(); ++j)
    {
        const double power = p.fixedPower[j] >= 0.0 ? p.fixedPower[j] : sum[j] / p.binsPerThird[j];
        r[j] = 10.0 * std::log10 (power + 1.0e-20) - p.reference[j];
        mean += r[j] / (double) r.size();
    }
    for (auto& v : r)
        v -= mean;
    return r;
}

inline double boundRms (const std::vector<double>& r)
{
    double s = 0.0;
    for (double v : r)
        s += v * v;
    return std::sqrt (s / (double) std::max<size_t> (r.size(), 1));
}

// Levenberg-Marquardt over every band's frequency, gain and Q; returns the distance reached.
inline double refineBound (std::vector<BoundBand>& bands, const BoundProblem& p, int iterations)
{
    const size_t nb = bands.size(), bins = p.power.size();
    std::vector<std::vector<double>> perBand (nb);
    std::vector<double> total (bins, 1.0);
    auto rebuildTotal = [&]
    {
        std::fill (total.begin(), total.end(), 1.0);
        for (size_t b = 0; b < nb; ++b)
            for (size_t i = 0; i < bins; ++i)
                total[i] *= perBand[b][i];
    };
    for (size_t b = 0; b < nb; ++b)
        boundBandGain (bands[b], p, perBand[b]);
    rebuildTotal();
    auto r = boundResidual (total, p);
    double cost = boundRms (r);
    double lambda = 1.0e-2;
    constexpr double steps[3] = { 0.005, 0.02, 0.01 };

    std::vector<double> moved, trialTotal (bins);
    for (int it = 0; it < iterations; ++it)
    {
        const int n = (int) nb * 3, m = (int) r.size();
        std::vector<std::vector<double>> jac ((size_t) n);
        for (int c = 0; c < n; ++c)
        {
            const size_t b = (size_t) c / 3;
            const int j = c % 3;
            auto band = bands[b];
            (j == 0 ? band.logFreq : j == 1 ? band.gain : band.logQ) += steps[j];
            boundBandGain (band, p, moved);
            for (size_t i = 0; i < bins; ++i)
                trialTotal[i] = perBand[b][i] > 1.0e-30 ? total[i] / perBand[b][i] * moved[i] : 0.0;
            const auto r2 = boundResidual (trialTotal, p);
            jac[(size_t) c].resize ((size_t) m);
            for (int i = 0; i < m; ++i)
                jac[(size_t) c][(size_t) i] = (r2[(size_t) i] - r[(size_t) i]) / steps[j];
        }
        std::vector<double> jtj, jtr;
        assist::lm::normalEquations (jac, r, (size_t) m, jtj, jtr);

        bool converged = false;
        const bool improved =
            assist::lm::dampedStep (jtj, jtr, lambda,
                                    [&] (const std::vector<double>& d)
                                    {
                                        auto trial = bands;
                                        for (int c = 0; c < n; ++c)
                                        {
                                            auto& band = trial[(size_t) c / 3];
                                            const int j = c % 3;
                                            (j == 0   ? band.logFreq
                                             : j == 1 ? band.gain
                                                      : band.logQ) +=
                                                j == 0 ? juce::jlimit (-0.5, 0.5, d[(size_t) c]) : d[(size_t) c];
                                            clampBoundBand (band);
                                        }
                                        std::vector<std::vector<double>> trialPerBand (nb);
                                        std::fill (trialTotal.begin(), trialTotal.end(), 1.0);
                                        for (size_t b = 0; b < nb; ++b)
                                        {
                                            boundBandGain (trial[b], p, trialPerBand[b]);
                                            for (size_t i = 0; i < bins; ++i)
                                                trialTotal[i] *= trialPerBand[b][i];
                                        }
                                        const auto tr = boundResidual (trialTotal, p);
                                        const double trialCost = boundRms (tr);
                                        if (!(trialCost < cost))
                                            return false;
                                        converged = cost - trialCost < 1.0e-5 * cost;
                                        bands = std::move (trial);
                                        perBand = std::move (trialPerBand);
                                        total = trialTotal;
                                        r = tr;
                                        cost = trialCost;
                                        return true;
                                    });
        if (!improved || converged)
            break;
    }
    return cost;
}

// The bands a result of the fit switches on, as a start for the search.
inline std::vector<BoundBand> boundBandsOf (const assist::Result& fit)
{
    std::array<BoundBand, params::numBands> slots{};
    std::array<bool, params::numBands> on{};
    for (const auto& [id, value] : fit.params)
    {
        int band = 0;
        params::BandParam which{};
        if (!params::parseBandId (id, band, which))
            continue;
        auto& b = slots[(size_t) band];
        switch (which)
        {
            case params::BandParam::on: on[(size_t) band] = value > 0.5f; break;
            case params::BandParam::type: b.type = params::bandTypeOf (value); break;
            case params::BandParam::freq: b.logFreq = std::log2 ((double) value); break;
            case params::BandParam::gain: b.gain = value; break;
            case params::BandParam::q: b.logQ = std::log2 ((double) value); break;
            case params::BandParam::dyn:
            case params::BandParam::ms: break;
        }
    }
    std::vector<BoundBand> bands;
    for (size_t b = 0; b < slots.size(); ++b)
        if (on[b])
            bands.push_back (slots[b]);
    return bands;
}

// The plug-in's settings for the bands from first on, as many as one instance holds.
inline std::vector<std::pair<juce::String, float>> boundParams (const std::vector<BoundBand>& bands, size_t first = 0)
{
    std::vector<std::pair<juce::String, float>> params;
    for (size_t b = first; b < std::min (bands.size(), first + (size_t) params::numBands); ++b)
    {
        const auto id = [slot = (int) (b - first)] (params::BandParam which) { return params::bandId (slot, which); };
        params.emplace_back (id (params::BandParam::on), 1.0f);
        params.emplace_back (id (params::BandParam::type), params::rawValueOf (bands[b].type));
        params.emplace_back (id (params::BandParam::freq), (float) std::exp2 (bands[b].logFreq));
        if (bands[b].type != params::BandType::HighPass)
            params.emplace_back (id (params::BandParam::gain), (float) bands[b].gain);
        params.emplace_back (id (params::BandParam::q), (float) std::exp2 (bands[b].logQ));
    }
    return params;
}

// The best setup of bandCount bands found from the product's fit, from greedy placements (each new
// band a bell on the third octave furthest off, refined jointly with the others) and from random
// setups. More than the plug-in's eight bands stand for a second instance after the first.
inline std::vector<BoundBand> searchBound (const BoundProblem& p, const assist::Result& productFit, int randomStarts,
                                           int bandCount = 8)
{
    using T = params::BandType;
    juce::Random random (1234);
    std::vector<BoundBand> best;
    double bestCost = boundRms (boundResidual (std::vector<double> (p.power.size(), 1.0), p));
    auto consider = [&] (std::vector<BoundBand> bands)
    {
        for (auto& b : bands)
            clampBoundBand (b);
        const double cost = refineBound (bands, p, 200);
        if (cost < bestCost)
        {
            bestCost = cost;
            best = std::move (bands);
        }
    };
    auto thirdCentre = [] (size_t j) { return std::log2 (1000.0) + ((double) j - 14.0) / 3.0; };

    auto fromProduct = boundBandsOf (productFit);
    consider (fromProduct);

    for (int start = 0; start < 8; ++start)
    {
        std::vector<BoundBand> bands;
        for (int n = 0; n < bandCount; ++n)
        {
            std::vector<double> gain (p.power.size(), 1.0), g;
            for (const auto& b : bands)
            {
                boundBandGain (b, p, g);
                for (size_t i = 0; i < gain.size(); ++i)
                    gain[i] *= g[i];
            }
            const auto r = boundResidual (gain, p);
            // The worst third octave, or (after the first start) a randomly chosen one of the worst three.
            std::vector<size_t> order (r.size());
            for (size_t j = 0; j < order.size(); ++j)
                order[j] = j;
            std::sort (order.begin(), order.end(),
                       [&] (size_t a, size_t b) { return std::abs (r[a]) > std::abs (r[b]); });
            const size_t j = order[start == 0 ? 0 : (size_t) random.nextInt ((int) std::min<size_t> (3, order.size()))];
            const double q = start == 0 ? 4.3 : std::exp2 (random.nextDouble() * 4.0);
            bands.push_back ({ T::Bell, thirdCentre (j), -r[j], std::log2 (q) });
            clampBoundBand (bands.back());
            refineBound (bands, p, 30);
        }
        consider (bands);
    }

    for (int start = 0; start < randomStarts; ++start)
    {
        std::vector<BoundBand> bands;
        for (int n = 0; n < bandCount; ++n)
        {
            const double pick = random.nextDouble();
            const T type = pick < 0.1 ? T::LowShelf : pick < 0.2 ? T::HighShelf : T::Bell;
            bands.push_back ({ type, std::log2 (40.0) + random.nextDouble() * std::log2 (400.0),
                               (random.nextDouble() * 2.0 - 1.0) * 8.0,
                               type == T::Bell ? random.nextDouble() * 5.0 - 1.0 : std::log2 (0.707) });
        }
        consider (bands);
    }
    return best;
}
} // namespace matchbench
