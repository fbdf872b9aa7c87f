#pragma once

#include "plugin/Params.h"

#include <array>

// AUTO GAIN: the output correction that keeps the band curve's loudness change out of a comparison.
//
// The curve's loudness change is estimated on a fixed grid of frequencies: the power that the bands
// pass (their static gains, dynamics left out), weighted by a fixed long-term spectrum of typical
// music and by the K-weighting of loudness meters (ITU-R BS.1770), against the same sum with no
// bands. The correction is the opposite of that change in dB. It depends on the settings only, never
// on the audio, so it cannot pump; it changes when a setting changes.
//
// Plain maths without allocation or locks: the render path calls it on the audio thread when a
// setting has changed, the editor to show the correction.
namespace autogain
{
// The fixed frequency grid: 60 points, log-spaced from 20 Hz to 20 kHz (a sixth of an octave apart).
constexpr int gridPoints = 60;

// What the estimate reads of one band.
struct BandSetting
{
    bool on = false;
    params::BandType type = params::BandType::Bell;
    params::StereoMode mode = params::StereoMode::stereo;
    float freq = 1000.0f, gain = 0.0f, q = 0.707f;

    bool operator== (const BandSetting& o) const noexcept
    {
        return on == o.on && type == o.type && mode == o.mode && freq == o.freq && gain == o.gain && q == o.q;
    }
    bool operator!= (const BandSetting& o) const noexcept { return !(*this == o); }
};

struct Settings
{
    std::array<BandSetting, params::numBands> bands{};
    float mix = 100.0f; // percent

    bool operator== (const Settings& o) const noexcept { return bands == o.bands && mix == o.mix; }
    bool operator!= (const Settings& o) const noexcept { return !(*this == o); }
};

// The grid and its weights for one sample rate. Built off the audio thread (or in prepare); the
// estimate then needs no trigonometry beyond the bands' designs.
struct Grid
{
    double sampleRate = 0.0;
    std::array<double, gridPoints> freq{}, weight{};
    std::array<double, gridPoints> cos1{}, sin1{}, cos2{}, sin2{};
    double totalWeight = 0.0;

    void prepare (double sampleRate) noexcept;
};

// The share of the signal's power that its side carries in typical stereo music, for bands that
// work on the mid or the side alone.
constexpr double sidePowerShare = 0.15;

// The loudness change of the curve in dB (positive: the curve makes it louder).
double curveLoudnessDb (const Settings&, const Grid&) noexcept;

// The correction AUTO GAIN applies, in dB: minus the curve's loudness change, within -24..+24 dB.
double correctionDb (const Settings&, const Grid&) noexcept;

// The fixed weighting at a frequency, as a power ratio: the music spectrum per sixth of an octave
// times the K-weighting's power gain.
double musicSpectrumPower (double hz) noexcept;
double kWeightingPower (double hz) noexcept;
} // namespace autogain
