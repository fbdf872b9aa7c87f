/*
 * Lets one band be heard alone by filtering the audio through a region filter and fading the
 * output from the normal mix to the filtered signal. processInPlace cuts the audio into pieces no
 * longer than the heard buffers. For each piece, listen filters it into heardL/heardR through a
 * two-stage design chosen from the band's type, with frequency and Q gliding per 32 samples; mix
 * then fades the output toward that heard signal. prepare must run first: it sizes the buffers,
 * sets the fade step and clears any solo. A newly requested band takes over only once the fade
 * level has reached zero.
 */
#include "dsp/SoloMonitor.h"

#include <algorithm>
#include <cmath>

namespace solo
{
namespace
{
    constexpr double pi = 3.1415926535897932384626433832795;

    // Audio EQ Cookbook band-pass with constant 0 dB peak gain.
    eqmath::Biquad bandPass (double fs, double f, double q) noexcept
    {
        const double w = 2.0 * pi * f / fs, alpha = std::sin (w) / (2.0 * q), a0 = 1.0 + alpha;
        return { alpha / a0, 0.0, -alpha / a0, -2.0 * std::cos (w) / a0, (1.0 - alpha) / a0 };
    }

    // Audio EQ Cookbook second-order low- and high-pass.
    eqmath::Biquad pass (bool low, double fs, double f, double q) noexcept
    {
        const double w = 2.0 * pi * f / fs, cw = std::cos (w), alpha = std::sin (w) / (2.0 * q), a0 = 1.0 + alpha;
        const double b1 = low ? 1.0 - cw : -(1.0 + cw);
        // b0 and b2 are both half of b1, with the sign flipped for the high-pass: low gives b0 =
        // (1 - cos w)/2, high gives b0 = (1 + cos w)/2 against b1 = -(1 + cos w).
        return { 0.5 * b1 * (low ? 1.0 : -1.0) / a0, b1 / a0, 0.5 * b1 * (low ? 1.0 : -1.0) / a0, -2.0 * cw / a0,
                 (1.0 - alpha) / a0 };
    }
} // namespace

Region regionOf (params::BandType type) noexcept
{
    // A low shelf or high-pass band is heard through a low-pass, a high shelf or low-pass band
    // through a high-pass, and Bell, Notch and Vowel through a band-pass.
    switch (type)
    {
        case params::BandType::LowShelf:
        case params::BandType::HighPass: return Region::lowPass;
        case params::BandType::HighShelf:
        case params::BandType::LowPass: return Region::highPass;
        case params::BandType::Bell:
        case params::BandType::Notch:
        case params::BandType::Vowel: break;
    }
    return Region::bandPass;
}

double regionFrequency (params::BandType type, double freq, double q) noexcept
{
    // A Vowel band's frequency picks the vowel; its formants sit around the detector's centre.
    return type == params::BandType::Vowel ? 600.0 * eqmath::vowelSizeForQ (q) : freq;
}

double regionQ (params::BandType type, double q) noexcept
{
    // A Vowel band always uses 0.7; every other type has its Q kept within 0.1 to 40.
    return type == params::BandType::Vowel ? 0.7 : std::clamp (q, 0.1, 40.0);
}

eqmath::BandCoeffs design (params::BandType type, double fs, double freq, double q) noexcept
{
    // The frequency is kept between 10 Hz and 0.45 of the rate, so at 48 kHz the ceiling is 21600
    // Hz.
    const double f = std::clamp (regionFrequency (type, freq, q), 10.0, 0.45 * fs);
    eqmath::BandCoeffs c;
    c.numStages = 2;
    switch (regionOf (type))
    {
        case Region::bandPass:
        {
            // Two stages of Q' = Q·sqrt(sqrt 2 - 1) are -1.5 dB each where one of Q is -3 dB.
            const double stageQ = regionQ (type, q) * std::sqrt (std::sqrt (2.0) - 1.0);
            // Both stages are identical. For Q = 1 each stage uses about 0.644.
            c.stages[0] = c.stages[1] = bandPass (fs, f, stageQ);
            break;
        }
        case Region::lowPass:
        case Region::highPass:
            // Linkwitz-Riley: two Butterworth stages.
            c.stages[0] = c.stages[1] = pass (regionOf (type) == Region::lowPass, fs, f, std::sqrt (0.5));
            break;
    }
    return c;
}
} // namespace solo

SoloMonitor::SoloMonitor (const BandInputs& bandInputs) noexcept
    : inputs (bandInputs)
{
}

void SoloMonitor::prepare (double fs, int maxBlockSize, double coeff)
{
    sampleRate = fs;
    smoothCoeff = coeff;
    // The per-sample change of the fade level, so that a full fade from 0 to 1 takes fadeSeconds.
    step = (float) (1.0 / (solo::fadeSeconds * fs));
    const auto size = (size_t) std::max (maxBlockSize, 0);
    // The buffers are only reassigned when the size changes, so repeated prepares at one size
    // allocate nothing.
    if (heardL.size() != size)
    {
        heardL.assign (size, 0.0f);
        heardR.assign (size, 0.0f);
    }
    // A new start: whatever is requested fades in again from silence of the solo.
    current = -1;
    level = target = 0.0f;
    heardCount = 0;
    memories = {};
}

void SoloMonitor::start (int band) noexcept
{
    current = band;
    // The memories are cleared and the glide is seeded from the new band's present values, so no
    // state or settings carry over from the previous band. designType -1 forces a fresh design.
    memories = {};
    const auto& in = inputs[(size_t) band];
    smoothFreq = (double) in[(size_t) params::BandParam::freq]->load (std::memory_order_relaxed);
    smoothQ = (double) in[(size_t) params::BandParam::q]->load (std::memory_order_relaxed);
    designType = -1;
}

double SoloMonitor::filter (int channel, double x) noexcept
{
    // Transposed direct form II, one pair of memories per stage and channel. Only channel 0 is
    // used in mid and side modes.
    auto& mem = memories[(size_t) channel];
    for (int s = 0; s < coeffs.numStages; ++s)
    {
        const auto& c = coeffs.stages[(size_t) s];
        auto& m = mem[(size_t) s];
        const double y = c.b0 * x + m.z1;
        m.z1 = c.b1 * x - c.a1 * y + m.z2;
        m.z2 = c.b2 * x - c.a2 * y;
        x = y;
    }
    return x;
}

void SoloMonitor::listen (const float* left, const float* right, int n) noexcept
{
    // heardCount records how many heard samples mix may use, never more than the buffers hold.
    n = std::min (n, capacity());
    heardCount = n;

    // The band changes only once the previous one has faded out.
    const int wanted = requestedBand();
    if (level <= 0.0f && wanted != current)
    {
        if (wanted >= 0)
            start (wanted);
        else
            current = -1;
    }
    // While a different band is wanted, the target is 0, so the current band fades out before the
    // switch above can happen.
    target = current >= 0 && current == wanted ? 1.0f : 0.0f;
    if (current < 0)
        return;

    const auto& in = inputs[(size_t) current];
    const auto type = params::bandTypeOf (in[(size_t) params::BandParam::type]->load (std::memory_order_relaxed));
    const double freq = (double) in[(size_t) params::BandParam::freq]->load (std::memory_order_relaxed);
    const double q = (double) in[(size_t) params::BandParam::q]->load (std::memory_order_relaxed);
    // With no right channel, the mode is ignored and the left channel is filtered as in stereo.
    const auto mode = right != nullptr
                          ? params::stereoModeOf (in[(size_t) params::BandParam::ms]->load (std::memory_order_relaxed))
                          : params::StereoMode::stereo;
    constexpr float k = 0.70710678f;

    for (int start0 = 0; start0 < n; start0 += 32)
    {
        // The settings glide as the band's own do: a one-pole step per 32 samples, in the log domain.
        smoothFreq =
            std::exp (std::log (smoothFreq) + smoothCoeff * (std::log (std::max (freq, 1.0)) - std::log (smoothFreq)));
        smoothQ = std::exp (std::log (smoothQ) + smoothCoeff * (std::log (std::max (q, 0.01)) - std::log (smoothQ)));
        // The design is recomputed only when the type or a glided value differs exactly from the
        // last one used.
        if ((int) type != designType || smoothFreq != designFreq || smoothQ != designQ)
        {
            coeffs = solo::design (type, sampleRate, smoothFreq, smoothQ);
            designType = (int) type;
            designFreq = smoothFreq;
            designQ = smoothQ;
        }

        const int end = std::min (n, start0 + 32);
        for (int i = start0; i < end; ++i)
        {
            const float l = left[i];
            if (right == nullptr)
            {
                heardL[(size_t) i] = (float) filter (0, (double) l);
                continue;
            }
            const float r = right[i];
            switch (mode)
            {
                case params::StereoMode::stereo:
                    heardL[(size_t) i] = (float) filter (0, (double) l);
                    heardR[(size_t) i] = (float) filter (1, (double) r);
                    break;
                case params::StereoMode::mid:
                {
                    // Mid is (l + r)·k filtered and scaled by k again. For l = r = 1 and a filter
                    // at unity, each channel gets 1.
                    const float m = (float) filter (0, (double) ((l + r) * k)) * k;
                    heardL[(size_t) i] = heardR[(size_t) i] = m;
                    break;
                }
                case params::StereoMode::side:
                {
                    const float s = (float) filter (0, (double) ((l - r) * k)) * k;
                    heardL[(size_t) i] = s;
                    // The right channel gets the negated side signal, so the pair decodes as side
                    // only.
                    heardR[(size_t) i] = -s;
                    break;
                }
            }
        }

        // An infinity or a NaN in the input would stay in the memories for good: after the piece
        // that held it, the filter starts again from silence, as a band's filters do.
        bool finite = true;
        for (const auto& channel : memories)
            for (const auto& m : channel)
                finite = finite && std::isfinite (m.z1) && std::isfinite (m.z2);
        if (!finite)
            memories = {};
    }
}

void SoloMonitor::mix (float* left, float* right, int n) noexcept
{
    n = std::min (n, heardCount);
    // Nothing soloed, or silent and staying silent: the output is left untouched and the level is
    // pinned at zero.
    if (current < 0 || (level <= 0.0f && target <= 0.0f))
    {
        level = 0.0f;
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        // The level moves toward the target by at most one step per sample, giving a linear fade,
        // and the output is blended as (1 - level)·dry + level·heard.
        level += std::clamp (target - level, -step, step);
        left[i] += level * (heardL[(size_t) i] - left[i]);
        if (right != nullptr)
            right[i] += level * (heardR[(size_t) i] - right[i]);
    }
}

void SoloMonitor::processInPlace (float* left, float* right, int n) noexcept
{
    // cap is at least 1, so the loop always advances. The loop runs only when the buffers have
    // room. For example, 1000 samples with a capacity of 512 are done as 512 and then 488.
    const int cap = std::max (capacity(), 1);
    for (int s = 0; s < n && capacity() > 0; s += cap)
    {
        const int len = std::min (cap, n - s);
        listen (left + s, right != nullptr ? right + s : nullptr, len);
        mix (left + s, right != nullptr ? right + s : nullptr, len);
    }
}
