#include "dsp/RenderEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
using bandkernels::tdf2;

inline void stepLevel (bandkernels::BandRun& run, float step) noexcept
{
    if (run.level != run.target)
        run.level += std::clamp (run.target - run.level, -step, step);
}

bool memoryIsFinite (const BandState& st) noexcept
{
    for (const auto& s : st.sections)
        if (!std::isfinite (s.z1) || !std::isfinite (s.z2))
            return false;
    return std::isfinite (st.env) && std::isfinite (st.envAverage) && std::isfinite (st.dynGainDb);
}

void clearMemories (BandState& st) noexcept
{
    for (auto& s : st.sections)
        s.z1 = s.z2 = 0.0;
}

void resetDynamics (BandState& st) noexcept
{
    st.env = 0.0001;
    st.envAverage = 0.001;
    st.dynGainDb = 0.0;
}

// Smoothing towards a target in the log domain; the memo returns the previous result when the
// inputs are exactly the previous ones.
double smoothLog (double from, double target, double c, double& memoFrom, double& memoTarget,
                  double& memoResult) noexcept
{
    if (from != memoFrom || target != memoTarget)
    {
        memoFrom = from;
        memoTarget = target;
        memoResult = std::exp (std::log (from) + c * (std::log (target) - std::log (from)));
    }
    return memoResult;
}

// Four floats in one SSE register (any x86-64), lane by lane the same arithmetic as scalars.
typedef float Float4 __attribute__ ((vector_size (16)));
typedef int Int4 __attribute__ ((vector_size (16)));
typedef double Double2 __attribute__ ((vector_size (16)));

inline Float4 loadFloat4 (const float* p) noexcept
{
    Float4 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

inline Float4 absOf (Float4 v) noexcept
{
    return (Float4) ((Int4) v & 0x7fffffff);
}

inline Float4 maxOf (Float4 a, Float4 b) noexcept // std::max (a, b) in each lane
{
    return a < b ? b : a;
}

// Raises a published maximum that another thread takes and resets; lock-free.
void raiseTo (std::atomic<float>& maximum, float value) noexcept
{
    float current = maximum.load (std::memory_order_relaxed);
    while (value > current && !maximum.compare_exchange_weak (current, value, std::memory_order_relaxed))
    {
    }
}

// Four frames of left and right into lr[0..7] as l0 r0 l1 r1 ...
inline void storeFrames4 (Float4 l, Float4 r, float* lr) noexcept
{
    const Float4 lo = __builtin_shufflevector (l, r, 0, 4, 1, 5);
    const Float4 hi = __builtin_shufflevector (l, r, 2, 6, 3, 7);
    std::memcpy (lr, &lo, sizeof (lo));
    std::memcpy (lr + 4, &hi, sizeof (hi));
}

// Left and right into frames: lr[2i] = l[i], lr[2i + 1] = r[i].
void interleave (const float* l, const float* r, float* lr, int n) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
        storeFrames4 (loadFloat4 (l + i), loadFloat4 (r + i), lr + 2 * i);
    for (; i < n; ++i)
    {
        lr[2 * i] = l[i];
        lr[2 * i + 1] = r[i];
    }
}

// True when none of the n samples is an infinity or a NaN (an exponent field of all ones, which
// the added unit carries into the top bit). One pass of integer operations the compiler vectorises.
bool allFinite (const float* x, int n) noexcept
{
    std::uint32_t seen = 0;
    for (int i = 0; i < n; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, x + i, sizeof (bits));
        seen |= (bits & 0x7f800000u) + 0x00800000u;
    }
    return (seen & 0x80000000u) == 0;
}

void clearFilterMemories (BandState& st) noexcept
{
    for (int k = 0; k < 6; ++k)
        st.sections[(size_t) k].z1 = st.sections[(size_t) k].z2 = 0.0;
}
} // namespace

RenderEngine::Inputs RenderEngine::Values::inputs() const noexcept
{
    Inputs in;
    for (size_t b = 0; b < band.size(); ++b)
        for (size_t k = 0; k < band[b].size(); ++k)
            in.band[b][k] = &band[b][k];
    for (size_t k = 0; k < global.size(); ++k)
        in.global[k] = &global[k];
    return in;
}

RenderEngine::RenderEngine (const Inputs& in) noexcept
    : inputs (in)
{
}

void RenderEngine::addDisplay() noexcept
{
    if (displays.load (std::memory_order_acquire) == 0)
    {
        for (auto* ring : { &published.preRing, &published.postRing })
            for (auto& v : ring->data)
                v.store (0.0f, std::memory_order_relaxed);
        for (auto* level : { &published.outRms, &published.outPeakL, &published.outPeakR, &published.meterPeakL,
                             &published.meterPeakR })
            level->store (0.0f, std::memory_order_relaxed);
    }
    displays.fetch_add (1, std::memory_order_acq_rel);
}

void RenderEngine::removeDisplay() noexcept
{
    displays.fetch_sub (1, std::memory_order_acq_rel);
}

// Designs the band's detector, a constant-peak band-pass around the region the band works on.
void RenderEngine::designDetector (BandState& st, BandMemo& memo, int type, double fs) noexcept
{
    if (type == memo.detectorType && fs == memo.detectorRate && st.smoothFreq == memo.detectorFreq &&
        st.smoothQ == memo.detectorQ)
        return;

    double fd = 1.25 * st.smoothFreq, qd = 0.8;
    switch (static_cast<params::BandType> (type))
    {
        case params::BandType::LowShelf:
            fd = 0.75 * st.smoothFreq;
            qd = 0.8;
            break;
        case params::BandType::Bell:
            fd = st.smoothFreq;
            qd = st.smoothQ < 0.5 ? 0.5 : std::min (st.smoothQ, 6.0);
            break;
        case params::BandType::Vowel:
            fd = 600.0 * eqmath::vowelSizeForQ (st.smoothQ);
            qd = 1.2;
            break;
        case params::BandType::HighPass:
        case params::BandType::Notch:
        case params::BandType::HighShelf:
        case params::BandType::LowPass: break;
    }
    fd = std::min ({ fd < 25.0 ? 25.0 : fd, 0.45 * fs, 18000.0 }); // floor, then the Nyquist limit

    auto& det = st.sections[6];
    const double w = 2.0 * juce::MathConstants<double>::pi * fd / fs;
    const double alpha = std::sin (w) / (2.0 * qd);
    const double a0 = 1.0 + alpha;
    det.b0 = alpha / a0;
    det.b1 = 0.0;
    det.b2 = -alpha / a0;
    det.a1 = -2.0 * std::cos (w) / a0;
    det.a2 = (1.0 - alpha) / a0;

    memo.detectorType = type;
    memo.detectorRate = fs;
    memo.detectorFreq = st.smoothFreq;
    memo.detectorQ = st.smoothQ;
    memo.detectorFd = fd;
    memo.detectorLen = -1;
}

// Envelope, auto-threshold and dynamic gain from the detector's peak over one sub-block.
void RenderEngine::finishDynamics (BandState& st, BandMemo& memo, float dyn, float peak, int len, double fs) noexcept
{
    if (len != memo.detectorLen)
    {
        const double dt = (double) len / fs;
        const double fd = memo.detectorFd;
        const double attack = std::clamp (900.0 / fd + 1.5, 2.0, 35.0) / 1000.0;
        const double release = std::clamp (9000.0 / fd + 35.0, 40.0, 300.0) / 1000.0;
        memo.attackStep = 1.0 - std::exp (-dt / attack);
        memo.releaseStep = 1.0 - std::exp (-dt / release);
        memo.averageStep = 1.0 - std::exp (-dt / 1.2);
        memo.gainStep = 1.0 - std::exp (-dt / 0.015);
        memo.detectorLen = len;
    }

    const double p = (double) peak;
    st.env += (p - st.env) * (p > st.env ? memo.attackStep : memo.releaseStep);
    st.envAverage += (st.env - st.envAverage) * memo.averageStep;
    st.envAverage = std::max (st.envAverage, 0.002);

    // Where the envelope is clearly below -55 dB, clearly under the threshold (3 dB over the
    // average) or clearly 9 dB over it, the outcome is known without the logarithms; the margins
    // (a billionth, relative) are far wider than the rounding of the decibel arithmetic.
    constexpr double floorRatioLow = 0.0017782794100389228 * (1.0 - 1e-9); // 10^(-55/20)
    constexpr double floorRatioHigh = 0.0017782794100389228 * (1.0 + 1e-9);
    constexpr double thresholdRatio = 1.4125375446227544 * (1.0 - 1e-9); // 10^(3/20)
    constexpr double fullRatio = 3.9810717055349722 * (1.0 + 1e-9);      // 10^(12/20)

    double target = 0.0;
    if (st.env > 0.0 && !(st.env < floorRatioLow))
    {
        if (st.env > floorRatioHigh && st.env < st.envAverage * thresholdRatio)
            target = (double) dyn * 0.0;
        else if (st.env > floorRatioHigh && st.env > st.envAverage * fullRatio && st.envAverage < 1.0e300)
            target = (double) dyn * 1.0;
        else
        {
            const double envDb = 20.0 * std::log10 (st.env);
            if (envDb > -55.0)
            {
                const double thresholdDb = std::max (20.0 * std::log10 (st.envAverage), -90.0) + 3.0;
                const double amount = std::clamp ((envDb - thresholdDb) / 9.0, 0.0, 1.0);
                target = (double) dyn * amount;
            }
        }
    }
    st.dynGainDb += (target - st.dynGainDb) * memo.gainStep;
}

void RenderEngine::prepare (double sampleRate, int maxBlockSize)
{
    currentSampleRate = sampleRate;

    if (dryBuffer.getNumChannels() != 2 || dryBuffer.getNumSamples() != maxBlockSize)
        dryBuffer.setSize (2, std::max (maxBlockSize, 0));
    if (waveFrames.size() != (size_t) (2 * std::max (maxBlockSize, 0)))
        waveFrames.assign ((size_t) (2 * std::max (maxBlockSize, 0)), 0.0f);

    paramSmoothCoeff = std::clamp (1.0 - std::exp (-1.0 / (0.03 * sampleRate / 32.0)), 0.01, 1.0);
    soloMonitor.prepare (sampleRate, std::max (maxBlockSize, 0), paramSmoothCoeff);
    autoGainGrid.prepare (sampleRate);
    autoGainKnown = false;

    memos = {};
    for (auto& st : bands)
    {
        clearMemories (st);
        st.level = 0.0f;
        resetDynamics (st);
        st.active = false;
    }

    const int rampSamples = (int) std::floor (0.03 * sampleRate);
    const float out = globalValue (params::Global::out);
    firstBlockAfterPrepare = true;
    gritSmooth.reset (rampSamples);
    mixSmooth.reset (rampSamples);
    outSmooth.reset (rampSamples);
    gritSmooth.setCurrentAndTargetValue (globalValue (params::Global::grit) / 100.0f);
    mixSmooth.setCurrentAndTargetValue (globalValue (params::Global::mix) / 100.0f);
    outSmooth.setCurrentAndTargetValue (out > -100.0f ? juce::Decibels::decibelsToGain (out) : 0.0f);
}

void RenderEngine::process (juce::AudioBuffer<float>& buffer)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    if (n <= 0 || numChannels <= 0)
        return;

    const int nCh = std::min (numChannels, 2);
    const float* inL = buffer.getReadPointer (0);
    const float* inR = nCh > 1 ? buffer.getReadPointer (1) : nullptr;

    const bool shown = isShown();
    if (inR != nullptr)
    {
        // A block that fits the wave path's frames gets interleaved there in the same pass.
        waveFramesReady = (size_t) n * 2 <= waveFrames.size();
        if (waveFramesReady && !shown)
            interleave (inL, inR, waveFrames.data(), n);
        else if (waveFramesReady)
            published.preRing.writeRuns (
                n,
                [inL, inR, lr = waveFrames.data()] (int first, std::atomic<float>* ring, int count)
                {
                    int k = 0;
                    for (; k + 4 <= count; k += 4)
                    {
                        const int i = first + k;
                        const Float4 l = loadFloat4 (inL + i), r = loadFloat4 (inR + i);
                        storeFrames4 (l, r, lr + 2 * i);
                        const Float4 mono = (l + r) * 0.5f;
                        ring[k].store (mono[0], std::memory_order_relaxed);
                        ring[k + 1].store (mono[1], std::memory_order_relaxed);
                        ring[k + 2].store (mono[2], std::memory_order_relaxed);
                        ring[k + 3].store (mono[3], std::memory_order_relaxed);
                    }
                    for (; k < count; ++k)
                    {
                        const int i = first + k;
                        const float l = inL[i], r = inR[i];
                        lr[2 * i] = l;
                        lr[2 * i + 1] = r;
                        ring[k].store ((l + r) * 0.5f, std::memory_order_relaxed);
                    }
                });
        else if (shown)
            published.preRing.write (n, [inL, inR] (int i) { return (inL[i] + inR[i]) * 0.5f; });
    }
    else
    {
        waveFramesReady = false;
        if (shown)
            published.preRing.write (n, [inL] (int i) { return inL[i]; });
    }

    // Without a prepared dry buffer there is nowhere to keep the dry signal: pass through.
    const bool power = globalValue (params::Global::power) > 0.5f && dryBuffer.getNumSamples() > 0;

    if (power)
    {
        // Values that arrive between prepareToPlay and the first block (a state restored after
        // preparing, as LV2 hosts do) are where playback starts, not a move to ramp towards.
        const float out = globalValue (params::Global::out);
        const float grit = globalValue (params::Global::grit) / 100.0f,
                    mix = globalValue (params::Global::mix) / 100.0f;
        float outGain = out > -100.0f ? juce::Decibels::decibelsToGain (out) : 0.0f;
        // AUTO GAIN scales the output by a correction that follows the settings, never the audio;
        // the output's 30 ms ramp carries its changes. Off, the gain is exactly as before.
        if (globalValue (params::Global::autogain) > 0.5f)
            outGain *= autoGainFactor();
        else
            published.autoGainDb.store (0.0f, std::memory_order_relaxed);
        if (firstBlockAfterPrepare)
        {
            gritSmooth.setCurrentAndTargetValue (grit);
            mixSmooth.setCurrentAndTargetValue (mix);
            outSmooth.setCurrentAndTargetValue (outGain);
            firstBlockAfterPrepare = false;
        }
        else
        {
            gritSmooth.setTargetValue (grit);
            mixSmooth.setTargetValue (mix);
            outSmooth.setTargetValue (outGain);
        }

        // Blocks longer than the prepared size run in pieces that keep the 32-sample grid.
        const int capacity = dryBuffer.getNumSamples();
        const int chunk = capacity >= subBlockSize ? capacity - capacity % subBlockSize : capacity;
        for (int start = 0; start < n; start += chunk)
            processChunk (buffer, start, std::min (chunk, n - start), nCh);
    }
    else if (soloMonitor.isActive())
    {
        // Bypassed, the solo still lets the band's region be heard, from the input.
        float* l = buffer.getWritePointer (0);
        soloMonitor.processInPlace (l, nCh > 1 ? buffer.getWritePointer (1) : nullptr, n);
    }

    if (shown)
        feedDisplay (buffer, nCh);
}

void RenderEngine::feedDisplay (const juce::AudioBuffer<float>& buffer, int nCh) noexcept
{
    // The analyser ring and the meters in one pass over the output (the same sums in the same order).
    const int n = buffer.getNumSamples();
    const float* outL = buffer.getReadPointer (0);
    const float* outR = nCh > 1 ? buffer.getReadPointer (1) : nullptr;
    double sumSquares = 0.0;
    float peakL = 0.0f, peakR = 0.0f;
    if (outR != nullptr)
    {
        // Four frames at a time. The peaks run in four lanes each and meet at the end: the largest
        // magnitude is the same whatever the order (a NaN is never taken). The sum stays one
        // sequential chain; the rest of the work goes alongside it.
        Float4 lanePeakL{}, lanePeakR{};
        published.postRing.writeRuns (
            n,
            [outL, outR, &sumSquares, &peakL, &peakR, &lanePeakL, &lanePeakR] (int first, std::atomic<float>* ring,
                                                                               int count)
            {
                int k = 0;
                for (; k + 4 <= count; k += 4)
                {
                    const Float4 l = loadFloat4 (outL + first + k);
                    const Float4 r = loadFloat4 (outR + first + k);
                    lanePeakL = maxOf (lanePeakL, absOf (l));
                    lanePeakR = maxOf (lanePeakR, absOf (r));
                    const Float4 mono = (l + r) * 0.5f;
                    const Double2 l01 = __builtin_convertvector(__builtin_shufflevector (l, l, 0, 1), Double2);
                    const Double2 l23 = __builtin_convertvector(__builtin_shufflevector (l, l, 2, 3), Double2);
                    const Double2 sq01 = l01 * l01, sq23 = l23 * l23;
                    sumSquares += sq01[0];
                    sumSquares += sq01[1];
                    sumSquares += sq23[0];
                    sumSquares += sq23[1];
                    ring[k].store (mono[0], std::memory_order_relaxed);
                    ring[k + 1].store (mono[1], std::memory_order_relaxed);
                    ring[k + 2].store (mono[2], std::memory_order_relaxed);
                    ring[k + 3].store (mono[3], std::memory_order_relaxed);
                }
                for (; k < count; ++k)
                {
                    const float l = outL[first + k], r = outR[first + k];
                    sumSquares += (double) l * (double) l;
                    peakL = std::max (peakL, std::abs (l));
                    peakR = std::max (peakR, std::abs (r));
                    ring[k].store ((l + r) * 0.5f, std::memory_order_relaxed);
                }
            });
        for (int j = 0; j < 4; ++j)
        {
            peakL = std::max (peakL, lanePeakL[j]);
            peakR = std::max (peakR, lanePeakR[j]);
        }
    }
    else
        published.postRing.write (n,
                                  [outL, &sumSquares, &peakL] (int i)
                                  {
                                      const float l = outL[i];
                                      sumSquares += (double) l * (double) l;
                                      peakL = std::max (peakL, std::abs (l));
                                      return l;
                                  });

    if (buffer.hasBeenCleared())
    {
        published.outRms.store (0.0f, std::memory_order_relaxed);
        published.outPeakL.store (0.0f, std::memory_order_relaxed);
        published.outPeakR.store (0.0f, std::memory_order_relaxed);
        return;
    }

    published.outRms.store ((float) std::sqrt (sumSquares / (double) n), std::memory_order_relaxed);
    published.outPeakL.store (peakL, std::memory_order_relaxed);
    published.outPeakR.store (peakR, std::memory_order_relaxed);
    raiseTo (published.meterPeakL, peakL);
    raiseTo (published.meterPeakR, peakR);
}

float RenderEngine::autoGainFactor() noexcept
{
    autogain::Settings now;
    for (size_t b = 0; b < (size_t) numBands; ++b)
    {
        auto& s = now.bands[b];
        s.on = bandValue (b, params::BandParam::on) > 0.5f;
        s.type = params::bandTypeOf (bandValue (b, params::BandParam::type));
        s.mode = params::stereoModeOf (bandValue (b, params::BandParam::ms));
        s.freq = bandValue (b, params::BandParam::freq);
        s.gain = bandValue (b, params::BandParam::gain);
        s.q = bandValue (b, params::BandParam::q);
    }
    now.mix = globalValue (params::Global::mix);
    if (!autoGainKnown || now != autoGainSettings)
    {
        const double db = autogain::correctionDb (now, autoGainGrid);
        autoGainLinear = (float) std::pow (10.0, db / 20.0);
        autoGainSettings = now;
        autoGainKnown = true;
        published.autoGainDb.store ((float) db, std::memory_order_relaxed);
    }
    return autoGainLinear;
}

void RenderEngine::processChunk (juce::AudioBuffer<float>& buffer, int start, int numSamples, int nCh)
{
    // Band solo hears the input before the bands change it, and fades the output over to it.
    const bool soloing = soloMonitor.isActive() && numSamples <= soloMonitor.capacity();
    float* l = buffer.getWritePointer (0, start);
    float* r = nCh > 1 ? buffer.getWritePointer (1, start) : nullptr;
    if (soloing)
        soloMonitor.listen (l, r, numSamples);
    processChunkBands (buffer, start, numSamples, nCh);
    if (soloing)
        soloMonitor.mix (l, r, numSamples);
}

void RenderEngine::processChunkBands (juce::AudioBuffer<float>& buffer, int start, int numSamples, int nCh)
{
    // The band parameters, read once for the chunk.
    for (int b = 0; b < numBands; ++b)
    {
        const auto idx = (size_t) b;
        auto& p = bandSettings[idx];
        p.on = bandValue (idx, params::BandParam::on) > 0.5f;
        p.type = (int) bandValue (idx, params::BandParam::type);
        p.freq = bandValue (idx, params::BandParam::freq);
        p.gain = bandValue (idx, params::BandParam::gain);
        p.q = bandValue (idx, params::BandParam::q);
        p.dyn = eqmath::isGainBearing (static_cast<params::BandType> (p.type)) ? bandValue (idx, params::BandParam::dyn)
                                                                               : 0.0f;
        p.dynamic = std::abs (p.dyn) > 0.05f;
        p.mode = nCh == 2 ? params::stereoModeOf (bandValue (idx, params::BandParam::ms)) : params::StereoMode::stereo;
    }

    float* chans[2] = { buffer.getWritePointer (0, start), nCh > 1 ? buffer.getWritePointer (1, start) : nullptr };

    // The wave path leaves the input (the dry signal) where it is and puts the bands' output,
    // interleaved, in waveFrames; the sub-block path works in place on a copy of the dry signal.
    const float* dry[2] = { chans[0], chans[1] };
    const float* wet[2] = { waveFrames.data(), waveFrames.data() + 1 };
    int wetStep = 2;
    const bool framesReady = waveFramesReady && start == 0 && numSamples == buffer.getNumSamples();
    // Input with an infinity or a NaN goes the sub-block way, which looks at it frame by frame.
    const bool finiteInput = allFinite (chans[0], numSamples) && (nCh < 2 || allFinite (chans[1], numSamples));
    if (!(nCh == 2 && finiteInput && processChunkWave (chans[0], chans[1], numSamples, framesReady)))
    {
        for (int c = 0; c < nCh; ++c)
            dryBuffer.copyFrom (c, 0, buffer, c, start, numSamples);
        for (int s = 0; s < numSamples; s += subBlockSize)
            processSubBlock (buffer, start + s, std::min (subBlockSize, numSamples - s), nCh, !finiteInput);
        dry[0] = dryBuffer.getReadPointer (0);
        dry[1] = dryBuffer.getReadPointer (1);
        wet[0] = chans[0];
        wet[1] = chans[1];
        wetStep = 1;
    }

    // Settled smoothers and no grit: the same arithmetic as below in a loop the compiler vectorises.
    if (!gritSmooth.isSmoothing() && !mixSmooth.isSmoothing() && !outSmooth.isSmoothing() &&
        !(gritSmooth.getTargetValue() > 0.0001f))
    {
        const float m = mixSmooth.getTargetValue();
        const float o = outSmooth.getTargetValue();
        for (int c = 0; c < nCh; ++c)
        {
            float* x = chans[c];
            const float* d = dry[c];
            const float* w = wet[c];
            if (wetStep == 1)
                for (int i = 0; i < numSamples; ++i)
                    x[i] = (d[i] + m * (w[i] - d[i])) * o;
            else
                for (int i = 0; i < numSamples; ++i)
                    x[i] = (d[i] + m * (w[2 * i] - d[i])) * o;
        }
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const float g = gritSmooth.getNextValue();
        const float m = mixSmooth.getNextValue();
        const float o = outSmooth.getNextValue();

        if (g > 0.0001f)
        {
            const float d = 1.0f + 15.0f * g;
            const float tanhD = std::tanh (d);
            for (int c = 0; c < nCh; ++c)
            {
                const float x = wet[c][wetStep * i];
                const float gritty = x + g * (std::tanh (d * x) / tanhD - x);
                const float dryS = dry[c][i];
                chans[c][i] = (dryS + m * (gritty - dryS)) * o;
            }
        }
        else
        {
            for (int c = 0; c < nCh; ++c)
            {
                const float dryS = dry[c][i];
                chans[c][i] = (dryS + m * (wet[c][wetStep * i] - dryS)) * o;
            }
        }
    }
}

// Designs the band's filter from its smoothed settings and effective gain; an identical design
// is skipped, since the sections still hold its coefficients.
void RenderEngine::designBand (int b, int type, double fs)
{
    auto& st = bands[(size_t) b];
    auto& memo = memos[(size_t) b];
    const double geff = std::clamp (st.smoothGain + st.dynGainDb, -30.0, 30.0);
    published.bandGainDb[(size_t) b].store ((float) geff, std::memory_order_relaxed);

    const bool sameShape = type == memo.designType && fs == memo.designRate && st.smoothFreq == memo.designFreq &&
                           st.smoothQ == memo.designQ;
    if (sameShape && geff == memo.designGain)
        return;

    // A moving gain with a still shape (the usual case for a dynamic band) reuses the trigonometry.
    if (!sameShape)
        memo.shape = eqmath::bandShape ((params::BandType) type, fs, st.smoothFreq, st.smoothQ);
    const auto coeffs = eqmath::shapeWithGain (memo.shape, fs, geff);
    for (int s = 0; s < coeffs.numStages; ++s)
    {
        const auto& src = coeffs.stages[(size_t) s];
        for (int side = 0; side < 2; ++side)
        {
            auto& dst = st.sections[(size_t) (2 * s + side)];
            dst.b0 = src.b0;
            dst.b1 = src.b1;
            dst.b2 = src.b2;
            dst.a1 = src.a1;
            dst.a2 = src.a2;
        }
    }
    memo.designType = type;
    memo.designRate = fs;
    memo.designFreq = st.smoothFreq;
    memo.designGain = geff;
    memo.designQ = st.smoothQ;
    memo.numStages = coeffs.numStages;
}

// --- The render path -------------------------------------------------------------------------
// Each band, in each 32-sample sub-block, first gets its control (switching, smoothing, design),
// then its audio; a band with dynamics measures what enters it before its design. Two ways run
// that same arithmetic: processSubBlock takes one sub-block at a time, all bands in turn, and
// processChunkWave keeps every band busy at once, each on its own stretch of the chunk.

// The control that comes before a band's audio in a sub-block: switching, the memory check,
// smoothing, and the detector's design (dynamic band) or the filter's (static band). False when
// the band does not run.
bool RenderEngine::startBandSubBlock (int b, bool checkMemories)
{
    const auto idx = (size_t) b;
    auto& st = bands[idx];
    const auto& p = bandSettings[idx];

    if (p.on)
    {
        if (!st.active)
        {
            clearMemories (st);
            st.smoothFreq = (double) p.freq;
            st.smoothGain = (double) p.gain;
            st.smoothQ = (double) p.q;
            resetDynamics (st);
            st.active = true;
        }
    }
    else if (st.level < 0.001f)
    {
        st.active = false;
        published.bandGainDb[idx].store (p.gain, std::memory_order_relaxed);
        return false;
    }

    // One NaN or infinity would otherwise stay in the recursion for ever.
    if (checkMemories && !memoryIsFinite (st))
    {
        clearMemories (st);
        resetDynamics (st);
    }

    auto& memo = memos[idx];
    const double c = paramSmoothCoeff;
    st.smoothFreq = smoothLog (st.smoothFreq, (double) p.freq, c, memo.freqFrom, memo.freqTarget, memo.freqResult);
    st.smoothGain += c * ((double) p.gain - st.smoothGain);
    st.smoothQ = smoothLog (st.smoothQ, (double) p.q, c, memo.qFrom, memo.qTarget, memo.qResult);

    if (p.dynamic)
        designDetector (st, memo, p.type, currentSampleRate);
    else
    {
        st.dynGainDb *= 0.85;
        designBand (b, p.type, currentSampleRate);
    }
    return true;
}

// A dynamic band's control after its detector has heard the sub-block: the gain, then the design.
void RenderEngine::finishBandSubBlock (int b, float peak, int len)
{
    const auto idx = (size_t) b;
    finishDynamics (bands[idx], memos[idx], bandSettings[idx].dyn, peak, len, currentSampleRate);
    designBand (b, bandSettings[idx].type, currentSampleRate);
}

// True when another startBandSubBlock would change nothing but republish the same gain: the
// smoothing has reached its fixed point and (without dynamics) the design would be reused.
bool RenderEngine::bandIsSettled (int b) const noexcept
{
    const auto idx = (size_t) b;
    const auto& st = bands[idx];
    const auto& memo = memos[idx];
    const auto& p = bandSettings[idx];
    return st.active && memo.freqFrom == st.smoothFreq && memo.freqResult == st.smoothFreq &&
           memo.freqTarget == (double) p.freq && memo.qFrom == st.smoothQ && memo.qResult == st.smoothQ &&
           memo.qTarget == (double) p.q &&
           st.smoothGain + paramSmoothCoeff * ((double) p.gain - st.smoothGain) == st.smoothGain &&
           (p.dynamic || st.dynGainDb == 0.0);
}

// A stereo chunk with every band either running in stereo at full level or off and silent, into
// waveFrames (interleaved; the input stays where it is). Band j takes sub-block m in step m + j
// (one step later when the first band measures its input), and the bands of a step run side by
// side (parallel kernel for one-stage bands, wave kernel otherwise). With no dynamics and
// nothing left to smooth, the whole chunk is one pass with each band a little behind the one
// before (cascade kernel for one-stage bands, wave kernel otherwise).
// The memory check that each sub-block would make is made once at the end: a memory that stops
// being finite stays so. Then the band state goes back to where it was and the caller renders
// the chunk one sub-block at a time (false).
bool RenderEngine::processChunkWave (const float* left, const float* right, int numSamples, bool framesReady)
{
    if (numSamples <= 0 || (size_t) numSamples * 2 > waveFrames.size())
        return false;

    for (int b = 0; b < numBands; ++b)
    {
        const auto& p = bandSettings[(size_t) b];
        const auto& st = bands[(size_t) b];
        if (p.on ? (!st.active || st.level != 1.0f || p.mode != params::StereoMode::stereo || p.type < 0 ||
                    p.type >= params::numBandTypes)
                 : !(st.level < 0.001f))
            return false;
    }

    // Every band on, static and settled: the control below changes nothing a second call would
    // change again and the kernels write only the memories, so those are all a fallback restores.
    bool quiet = true;
    for (int b = 0; b < numBands && quiet; ++b)
        quiet = !bandSettings[(size_t) b].on || (!bandSettings[(size_t) b].dynamic && bandIsSettled (b));
    if (!quiet)
    {
        savedBands = bands;
        savedMemos = memos;
    }

    std::array<int, numBands> order{};
    std::array<bool, numBands> settled{}, dynamic{};
    int numRunning = 0;
    for (int b = 0; b < numBands; ++b)
        if (startBandSubBlock (b, true))
            order[(size_t) numRunning++] = b;

    // Interleaved already when the chunk is the whole block (processBlock did it).
    float* lr = waveFrames.data();
    if (!framesReady)
        interleave (left, right, lr, numSamples);

    // Nothing runs: the later sub-blocks would only publish the same gains again.
    if (numRunning == 0)
        return true;

    // A band settled before its control is still settled after it.
    bool allSettled = true, anyDynamic = false;
    for (int j = 0; j < numRunning && !quiet; ++j)
    {
        const int b = order[(size_t) j];
        settled[(size_t) j] = bandIsSettled (b);
        dynamic[(size_t) j] = bandSettings[(size_t) b].dynamic;
        allSettled = allSettled && settled[(size_t) j];
        anyDynamic = anyDynamic || dynamic[(size_t) j];
    }

    const auto& kernels = bandkernels::kernels();
    auto sectionsOf = [this, &order] (int j) { return bands[(size_t) order[(size_t) j]].sections.data(); };
    auto stagesOf = [this, &order] (int j) { return memos[(size_t) order[(size_t) j]].numStages; };

    bool allOneStage = true;
    for (int j = 0; j < numRunning; ++j)
        allOneStage = allOneStage && stagesOf (j) == 1;

    // Static bands still moving (automation) gain nothing from the steps, whose first and last
    // ones leave most bands idle: the sub-block path takes the chunk from the state it started in.
    if (!anyDynamic && !allSettled)
    {
        jassert (!quiet);
        bands = savedBands;
        memos = savedMemos;
        return false;
    }

    if (quiet)
        for (int j = 0; j < numRunning; ++j)
        {
            const auto* sec = sectionsOf (j);
            for (size_t k = 0; k < savedMemories[0].size(); ++k)
                savedMemories[(size_t) j][k] = { sec[k].z1, sec[k].z2 };
        }

    if (!anyDynamic && allSettled && allOneStage)
    {
        std::array<BiquadSection*, numBands> sections{};
        for (int j = 0; j < numRunning; ++j)
            sections[(size_t) j] = sectionsOf (j);
        kernels.cascade (sections.data(), numRunning, lr, numSamples);
    }
    else if (!anyDynamic && allSettled)
    {
        std::array<bandkernels::WaveTask, numBands> tasks;
        for (int j = 0; j < numRunning; ++j)
            tasks[(size_t) j] = { lr, 2 * j, numSamples, sectionsOf (j), stagesOf (j), 1.0f };
        kernels.wave (tasks.data(), numRunning, nullptr, 0, numSamples + 2 * (numRunning - 1));
    }
    else
    {
        const int numSubBlocks = (numSamples + subBlockSize - 1) / subBlockSize;
        const int pre = dynamic[0] ? 1 : 0; // the first band's detector hears the input a step ahead
        auto lengthOf = [numSamples] (int m) { return std::min (subBlockSize, numSamples - m * subBlockSize); };
        std::array<float, numBands> peaks{};

        for (int t = 0; t < numSubBlocks + numRunning - 1 + pre; ++t)
        {
            // Control, each band in its own order of events: a dynamic band finishes the sub-block
            // it runs now, then prepares the detector for its next one, which the band before it
            // takes now; a static band prepares the sub-block it runs now.
            for (int j = numRunning - 1; j >= 0; --j)
            {
                const int b = order[(size_t) j];
                const int m = t - j - pre;
                if (dynamic[(size_t) j])
                {
                    if (m >= 0 && m < numSubBlocks)
                        finishBandSubBlock (b, peaks[(size_t) j], lengthOf (m));
                    if (!settled[(size_t) j] && m + 1 >= 1 && m + 1 < numSubBlocks)
                        startBandSubBlock (b, false);
                }
                else if (!settled[(size_t) j] && m >= 1 && m < numSubBlocks)
                    startBandSubBlock (b, false);
            }

            // One-stage bands over sub-blocks of one length: the parallel kernel.
            bool uniform = allOneStage;
            for (int j = 0; j < numRunning && uniform; ++j)
            {
                const int m = t - j - pre;
                uniform = m < 0 || m >= numSubBlocks || lengthOf (m) == subBlockSize;
            }
            if (uniform && (pre == 0 || t >= numSubBlocks || lengthOf (t) == subBlockSize))
            {
                std::array<bandkernels::StepBand, numBands> stepBands;
                int numStepBands = 0;
                for (int j = 0; j < numRunning; ++j)
                {
                    const int m = t - j - pre;
                    if (m < 0 || m >= numSubBlocks)
                        continue;
                    const bool feedsDetector = j + 1 < numRunning && dynamic[(size_t) j + 1];
                    stepBands[(size_t) numStepBands++] = { lr + 2 * subBlockSize * m, sectionsOf (j),
                                                           feedsDetector ? &sectionsOf (j + 1)[6] : nullptr,
                                                           feedsDetector ? &peaks[(size_t) j + 1] : nullptr };
                }
                const bandkernels::StepDetector preDetector{ lr + 2 * subBlockSize * t, &sectionsOf (0)[6], &peaks[0] };
                kernels.parallel (stepBands.data(), numStepBands, pre != 0 && t < numSubBlocks ? &preDetector : nullptr,
                                  subBlockSize);
                continue;
            }

            std::array<bandkernels::WaveTask, numBands> tasks;
            std::array<bandkernels::WaveDetector, numBands> detectors;
            int numTasks = 0, numDetectors = 0, iterations = 0;
            if (pre != 0 && t < numSubBlocks)
            {
                detectors[(size_t) numDetectors++] = { lr + 2 * subBlockSize * t, 0, lengthOf (t), &sectionsOf (0)[6],
                                                       &peaks[0] };
                iterations = lengthOf (t);
            }
            for (int j = 0; j < numRunning; ++j)
            {
                const int m = t - j - pre;
                if (m < 0 || m >= numSubBlocks)
                    continue;
                float* frames = lr + 2 * subBlockSize * m;
                const int len = lengthOf (m);
                tasks[(size_t) numTasks++] = { frames, 0, len, sectionsOf (j), stagesOf (j), 1.0f };
                if (j + 1 < numRunning && dynamic[(size_t) j + 1])
                    detectors[(size_t) numDetectors++] = { frames, 0, len, &sectionsOf (j + 1)[6],
                                                           &peaks[(size_t) j + 1] };
                iterations = std::max (iterations, len);
            }
            kernels.wave (tasks.data(), numTasks, detectors.data(), numDetectors, iterations);
        }
    }

    for (int j = 0; j < numRunning; ++j)
        if (!memoryIsFinite (bands[(size_t) order[(size_t) j]]))
        {
            if (quiet)
                for (int r = 0; r < numRunning; ++r)
                {
                    auto* sec = sectionsOf (r);
                    for (size_t k = 0; k < savedMemories[0].size(); ++k)
                    {
                        sec[k].z1 = savedMemories[(size_t) r][k][0];
                        sec[k].z2 = savedMemories[(size_t) r][k][1];
                    }
                }
            else
            {
                bands = savedBands;
                memos = savedMemos;
            }
            return false;
        }
    return true;
}

void RenderEngine::processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int len, int nCh,
                                    bool checkInput)
{
    float* left = buffer.getWritePointer (0, startSample);
    float* right = nCh > 1 ? buffer.getWritePointer (1, startSample) : nullptr;
    const bool stereo = right != nullptr;
    const float step = 1.0f / (0.008f * (float) currentSampleRate);

    // First everything that does not depend on the audio: switching, smoothing, and the designs
    // of bands without dynamics.
    BandRuns runs{};
    BandOrder order{};
    int numRunning = 0;

    for (int b = 0; b < numBands; ++b)
    {
        if (!startBandSubBlock (b, true))
            continue;
        const auto idx = (size_t) b;
        auto& st = bands[idx];
        runs[idx] = { st.sections.data(), memos[idx].numStages, bandSettings[idx].mode,
                      bandSettings[idx].on ? 1.0f : 0.0f, st.level };
        order[(size_t) numRunning++] = b;
    }

    if (numRunning == 0)
        return;

    BadFrames bad{};
    bool anyBad = false;
    if (checkInput)
        for (int i = 0; i < len; ++i)
        {
            bad[(size_t) i] = !std::isfinite (left[i]) || (stereo && !std::isfinite (right[i]));
            anyBad = anyBad || bad[(size_t) i];
        }
    if (anyBad)
        renderAroundNonFinite (left, right, len, runs, order, numRunning, bad, step);
    else
        renderSubBlock (left, right, len, runs, order, numRunning, step);

    for (int j = 0; j < numRunning; ++j)
        bands[(size_t) order[(size_t) j]].level = runs[(size_t) order[(size_t) j]].level;
}

// The bands' audio over one sub-block, band after band, once the control has run.
void RenderEngine::renderSubBlock (float* left, float* right, int len, BandRuns& runs, const BandOrder& order,
                                   int numRunning, float step)
{
    const bool stereo = right != nullptr;
    const auto& kernels = bandkernels::kernels();
    auto isDynamic = [this] (int b) { return bandSettings[(size_t) b].dynamic; };

    // Band after band over the whole sub-block. A band with dynamics first measures what enters
    // it, then gets its design.
    float fusedPeak = 0.0f;
    int fusedFor = -1; // the band whose detector already ran inside an earlier pass

    std::array<float, 2 * subBlockSize> lr;
    if (stereo)
    {
        if (isDynamic (order[0]))
        {
            fusedFor = order[0];
            BiquadSection det = bands[(size_t) fusedFor].sections[6];
            for (int i = 0; i < len; ++i)
            {
                lr[(size_t) (2 * i)] = left[i];
                lr[(size_t) (2 * i + 1)] = right[i];
                fusedPeak = std::max (fusedPeak, std::abs ((float) tdf2 (det, (double) ((left[i] + right[i]) * 0.5f))));
            }
            bands[(size_t) fusedFor].sections[6] = det;
        }
        else
            for (int i = 0; i < len; ++i)
            {
                lr[(size_t) (2 * i)] = left[i];
                lr[(size_t) (2 * i + 1)] = right[i];
            }
    }

    for (int j = 0; j < numRunning; ++j)
    {
        const int b = order[(size_t) j];
        auto& run = runs[(size_t) b];

        if (isDynamic (b))
        {
            const float peak = fusedFor == b ? fusedPeak
                                             : kernels.detectorPeak (bands[(size_t) b].sections[6],
                                                                     stereo ? lr.data() : nullptr, left, len);
            finishBandSubBlock (b, peak, len);
            run.numStages = memos[(size_t) b].numStages;
        }

        if (!stereo)
            kernels.monoBand (run, left, len, step);
        else if (run.mode != params::StereoMode::stereo)
            kernels.midSideBand (run, lr.data(), len, step);
        else
        {
            // Pair it with the next band when that one needs no measurement first.
            bandkernels::BandRun* next = nullptr;
            if (j + 1 < numRunning)
            {
                const int nb = order[(size_t) j + 1];
                auto& nr = runs[(size_t) nb];
                if (!isDynamic (nb) && nr.mode == params::StereoMode::stereo)
                    next = &nr;
            }
            if (next != nullptr && next->numStages == 0)
                next = nullptr;
            BiquadSection* nextDetector = nullptr;
            if (next == nullptr && j + 1 < numRunning && isDynamic (order[(size_t) j + 1]))
            {
                fusedFor = order[(size_t) j + 1];
                nextDetector = &bands[(size_t) fusedFor].sections[6];
            }
            if (run.numStages > 0)
            {
                kernels.stereoBands (run, next, lr.data(), len, step, nextDetector, fusedPeak);
                if (next != nullptr)
                    ++j;
            }
            else
                for (int i = 0; i < 2 * len; i += 2)
                {
                    stepLevel (run, step);
                    lr[(size_t) i] = lr[(size_t) i] + (lr[(size_t) i] - lr[(size_t) i]) * run.level;
                    lr[(size_t) i + 1] = lr[(size_t) i + 1] + (lr[(size_t) i + 1] - lr[(size_t) i + 1]) * run.level;
                }
        }
    }

    if (stereo)
        for (int i = 0; i < len; ++i)
        {
            left[i] = lr[(size_t) (2 * i)];
            right[i] = lr[(size_t) (2 * i + 1)];
        }
}

// A sub-block in which some frames hold an infinity or a NaN (bad). Such a frame goes through the
// bands like any other, but no detector hears it, and after it every running band's sections
// start again from zero memories, as when the band is switched on. So only the bad frames
// themselves come out non-finite, and the clean frames around them are rendered as usual: the
// band control (switching, smoothing, design) is the sub-block's, the dynamics follow the
// clean frames.
void RenderEngine::renderAroundNonFinite (float* left, float* right, int len, BandRuns& runs, const BandOrder& order,
                                          int numRunning, const BadFrames& bad, float step)
{
    const bool stereo = right != nullptr;
    const auto& kernels = bandkernels::kernels();
    std::array<float, 2 * subBlockSize> lr;
    if (stereo)
        interleave (left, right, lr.data(), len);
    float* frames = stereo ? lr.data() : left;
    const int width = stereo ? 2 : 1;

    for (int j = 0; j < numRunning; ++j)
    {
        const int b = order[(size_t) j];
        auto& st = bands[(size_t) b];
        auto& run = runs[(size_t) b];

        if (bandSettings[(size_t) b].dynamic)
        {
            float peak = 0.0f;
            for (int a = 0; a < len;)
            {
                if (bad[(size_t) a])
                {
                    st.sections[6].z1 = st.sections[6].z2 = 0.0;
                    ++a;
                    continue;
                }
                int e = a;
                while (e < len && !bad[(size_t) e])
                    ++e;
                const float* at = frames + width * a;
                peak = std::max (peak, kernels.detectorPeak (st.sections[6], stereo ? at : nullptr, at, e - a));
                a = e;
            }
            finishBandSubBlock (b, peak, len);
            run.numStages = memos[(size_t) b].numStages;
        }

        // Stretches that end with a bad frame (or at the sub-block's end), the memories cleared
        // after each bad frame.
        for (int a = 0; a < len;)
        {
            int e = a;
            while (e < len && !bad[(size_t) e])
                ++e;
            const int count = std::min (e + 1, len) - a;
            float* at = frames + width * a;
            if (!stereo)
                kernels.monoBand (run, at, count, step);
            else if (run.mode != params::StereoMode::stereo)
                kernels.midSideBand (run, at, count, step);
            else if (run.numStages > 0)
            {
                float unused = 0.0f;
                kernels.stereoBands (run, nullptr, at, count, step, nullptr, unused);
            }
            else
                for (int i = 0; i < 2 * count; i += 2)
                {
                    stepLevel (run, step);
                    at[i] = at[i] + (at[i] - at[i]) * run.level;
                    at[i + 1] = at[i + 1] + (at[i + 1] - at[i + 1]) * run.level;
                }
            if (e < len)
                clearFilterMemories (st);
            a += count;
        }
    }

    if (stereo)
        for (int i = 0; i < len; ++i)
        {
            left[i] = lr[(size_t) (2 * i)];
            right[i] = lr[(size_t) (2 * i + 1)];
        }
}
