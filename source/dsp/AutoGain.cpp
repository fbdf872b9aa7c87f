#include "dsp/AutoGain.h"

#include "dsp/EqMath.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace autogain
{
namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;

    // |H|^2 of a biquad at 48 kHz (the rate BS.1770 gives the K-weighting's coefficients for).
    double biquadPower48k (double b0, double b1, double b2, double a1, double a2, double hz) noexcept
    {
        const double w = twoPi * hz / 48000.0;
        const std::complex<double> z1 (std::cos (w), -std::sin (w)), z2 (std::cos (2.0 * w), -std::sin (2.0 * w));
        return std::norm ((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
    }
} // namespace

double kWeightingPower (double hz) noexcept
{
    // ITU-R BS.1770-4, the pre-filter (a high shelf of about +4 dB) and the RLB high pass, at 48 kHz.
    const double shelf =
        biquadPower48k (1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585, hz);
    const double rlb = biquadPower48k (1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621, hz);
    return shelf * rlb;
}

double musicSpectrumPower (double hz) noexcept
{
    // A fixed long-term spectrum of mixed and mastered music, as power per equal slice of octave:
    // falling 1.65 dB per octave through the range (steeper than pink noise, which is flat here),
    // with first-order roll-offs below 60 Hz and above 4 kHz. Its shape was fitted to how the
    // loudness of two Debian-packaged game soundtracks (colobot-constructive, hyperrogue-palace)
    // moves under the bench's settings (bench/autogain-loudness.sh), and checked on two others.
    const double tilt = std::pow (hz / 1000.0, -0.55);
    const double lo = (hz / 60.0) * (hz / 60.0), hi = (hz / 4000.0) * (hz / 4000.0);
    return tilt * lo / (1.0 + lo) / (1.0 + hi);
}

void Grid::prepare (double fs) noexcept
{
    sampleRate = fs;
    totalWeight = 0.0;
    for (int k = 0; k < gridPoints; ++k)
    {
        const double hz = 20.0 * std::pow (1000.0, (double) k / (double) (gridPoints - 1));
        const auto i = (size_t) k;
        freq[i] = hz;
        // Points too near the Nyquist frequency of a low rate are left out.
        weight[i] = hz < 0.49 * fs ? musicSpectrumPower (hz) * kWeightingPower (hz) : 0.0;
        totalWeight += weight[i];
        const double w = twoPi * hz / fs;
        cos1[i] = std::cos (w);
        sin1[i] = std::sin (w);
        cos2[i] = std::cos (2.0 * w);
        sin2[i] = std::sin (2.0 * w);
    }
}

double curveLoudnessDb (const Settings& settings, const Grid& grid) noexcept
{
    if (grid.totalWeight <= 0.0)
        return 0.0;

    // The designs, as the render path makes them at rest (static gain, no dynamics).
    std::array<eqmath::BandCoeffs, params::numBands> designs;
    std::array<params::StereoMode, params::numBands> modes{};
    int numOn = 0;
    for (const auto& b : settings.bands)
        if (b.on)
        {
            designs[(size_t) numOn] =
                eqmath::makeBand (b.type, grid.sampleRate, (double) b.freq, (double) b.gain, (double) b.q);
            modes[(size_t) numOn] = b.mode;
            ++numOn;
        }

    const double m = std::clamp ((double) settings.mix / 100.0, 0.0, 1.0);
    if (numOn == 0 || m <= 0.0)
        return 0.0;

    double out = 0.0;
    for (int k = 0; k < gridPoints; ++k)
    {
        const auto i = (size_t) k;
        if (grid.weight[i] <= 0.0)
            continue;
        const std::complex<double> z1 (grid.cos1[i], -grid.sin1[i]), z2 (grid.cos2[i], -grid.sin2[i]);
        std::complex<double> mid (1.0, 0.0), side (1.0, 0.0);
        for (int j = 0; j < numOn; ++j)
        {
            const auto& d = designs[(size_t) j];
            std::complex<double> h (1.0, 0.0);
            for (int s = 0; s < d.numStages; ++s)
            {
                const auto& q = d.stages[(size_t) s];
                h *= (q.b0 + q.b1 * z1 + q.b2 * z2) / (1.0 + q.a1 * z1 + q.a2 * z2);
            }
            const auto mode = modes[(size_t) j];
            if (mode != params::StereoMode::side)
                mid *= h;
            if (mode != params::StereoMode::mid)
                side *= h;
        }
        // The dry/wet mix adds the dry signal back in phase.
        mid = (1.0 - m) + m * mid;
        side = (1.0 - m) + m * side;
        out += grid.weight[i] * ((1.0 - sidePowerShare) * std::norm (mid) + sidePowerShare * std::norm (side));
    }
    return 10.0 * std::log10 (std::max (out / grid.totalWeight, 1.0e-12));
}

double correctionDb (const Settings& settings, const Grid& grid) noexcept
{
    return std::clamp (-curveLoudnessDb (settings, grid), -24.0, 24.0);
}
} // namespace autogain
