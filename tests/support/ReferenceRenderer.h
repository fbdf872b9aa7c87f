/*
 * Renderer holds eight Band states and smoothed grit, mix and output gain. Each block call copies
 * the dry input, runs every band over 32-sample sub-blocks, then applies grit, mix and gain sample
 * by sample. Settings come from a map of plain-unit values on every call, with per-band defaults
 * for absent identifiers. After each sub-block, published holds each band's effective gain.
 */
#pragma once

// A plain, slow rendering of the equaliser written straight from its description: sample by
// sample, band by band, no caching and no vector code. The processor must match it to the bit.
#include "dsp/EqMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>
#include <map>

namespace reference
{
// A transposed direct form II biquad with a0 already divided out; z1 and z2 carry the state
// between samples.
struct Section
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

    double run (double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// Sections 0 to 5 are filter stages laid out side by side per channel (index 2·stage + channel),
// and section 6 is the dynamics detector. level is the fade between unfiltered and filtered.
struct Band
{
    std::array<Section, 7> s{};
    float level = 0;
    double freq = 1000, gain = 0, q = 0.707, env = 0.0001, envAverage = 0.001, dynGainDb = 0;
    bool active = false;
};

// Parameter values by identifier, plain units, as the host set them.
using Settings = std::map<std::string, float>;

inline float value (const Settings& s, const std::string& id, float fallback)
{
    auto it = s.find (id);
    return it != s.end() ? it->second : fallback;
}

class Renderer
{
public:
    // A 30 ms glide counted in 32-sample steps: at 48 kHz that is 45 steps, so 1 − e^(−1/45) ≈
    // 0.022 per step. rampSamples is the same 30 ms in samples (1440).
    explicit Renderer (double sampleRate)
        : fs (sampleRate)
    {
        smoothCoeff = std::clamp (1.0 - std::exp (-1.0 / (0.03 * fs / 32.0)), 0.01, 1.0);
        rampSamples = (int) std::floor (0.03 * fs);
    }

    // An output of −100 dB or lower counts as silence, gain 0.
    void prepare (const Settings& s)
    {
        grit.reset (rampSamples);
        mix.reset (rampSamples);
        out.reset (rampSamples);
        grit.setCurrentAndTargetValue (value (s, "grit", 0) / 100.0f);
        mix.setCurrentAndTargetValue (value (s, "mix", 100) / 100.0f);
        const float o = value (s, "out", 0);
        out.setCurrentAndTargetValue (o > -100.0f ? std::pow (10.0f, o * 0.05f) : 0.0f);
    }

    void block (juce::AudioBuffer<float>& buffer, const Settings& s)
    {
        const int n = buffer.getNumSamples(), nCh = std::min (buffer.getNumChannels(), 2);
        if (n == 0 || value (s, "power", 1) <= 0.5f)
            return;

        // Mix blends against this copy of the input as it came in.
        juce::AudioBuffer<float> dry (nCh, n);
        for (int c = 0; c < nCh; ++c)
            dry.copyFrom (c, 0, buffer, c, 0, n);

        // Coefficients and dynamics change once per sub-block: 100 samples go as 32, 32, 32 and 4.
        for (int start = 0; start < n; start += 32)
            subBlock (buffer, start, std::min (32, n - start), nCh, s);

        // The first block after preparing starts from the settings as they are, without a ramp.
        const float o = value (s, "out", 0);
        const float g = value (s, "grit", 0) / 100.0f, m = value (s, "mix", 100) / 100.0f;
        const float og = o > -100.0f ? std::pow (10.0f, o * 0.05f) : 0.0f;
        if (firstBlock)
        {
            grit.setCurrentAndTargetValue (g);
            mix.setCurrentAndTargetValue (m);
            out.setCurrentAndTargetValue (og);
            firstBlock = false;
        }
        else
        {
            grit.setTargetValue (g);
            mix.setTargetValue (m);
            out.setTargetValue (og);
        }

        for (int i = 0; i < n; ++i)
        {
            const float g = grit.getNextValue(), m = mix.getNextValue(), gain = out.getNextValue();
            const float d = 1.0f + 15.0f * g;
            for (int c = 0; c < nCh; ++c)
            {
                const float x = buffer.getSample (c, i);
                // tanh(d·x)/tanh(d) keeps ±1 at ±1 and lifts quiet samples: at grit 1 (d = 16) a
                // sample of 0.1 becomes about 0.92.
                const float wet = g > 0.0001f ? x + g * (std::tanh (d * x) / std::tanh (d) - x) : x;
                const float dr = dry.getSample (c, i);
                buffer.setSample (c, i, (dr + m * (wet - dr)) * gain);
            }
        }
    }

    std::array<Band, 8> bands{};
    std::array<float, 8> published{};

private:
    static std::string id (int b, const char* name) { return "b" + std::to_string (b) + "_" + name; }

    // Bands run in series and in place, each working on what the one before it left.
    void subBlock (juce::AudioBuffer<float>& buffer, int start, int len, int nCh, const Settings& s)
    {
        constexpr double pi = 3.14159265358979323846;
        // Frames with an infinity or a NaN: no detector hears them, and after each one every
        // running band's filters start again from zero memories.
        std::array<bool, 32> bad{};
        for (int i = 0; i < len; ++i)
            for (int ch = 0; ch < nCh; ++ch)
                bad[(size_t) i] = bad[(size_t) i] || !std::isfinite (buffer.getSample (ch, start + i));

        for (int b = 0; b < 8; ++b)
        {
            auto& st = bands[(size_t) b];
            const bool on = value (s, id (b, "on"), 0) > 0.5f;
            const float freqP = value (s, id (b, "freq"), defaultFreq (b)), gainP = value (s, id (b, "gain"), 0),
                        qP = value (s, id (b, "q"), 0.707f);

            // A band switched on from rest starts from zero memories and jumps to its settings.
            if (on && !st.active)
            {
                for (auto& sec : st.s)
                    sec.z1 = sec.z2 = 0;
                st.freq = freqP;
                st.gain = gainP;
                st.q = qP;
                st.env = 0.0001;
                st.envAverage = 0.001;
                st.dynGainDb = 0;
                st.active = true;
            }
            else if (!on && st.level < 0.001f)
            {
                st.active = false;
                published[(size_t) b] = gainP;
                continue;
            }

            // Non-finite state is cleared, so one NaN does not keep the band producing NaN.
            bool finite = std::isfinite (st.env) && std::isfinite (st.envAverage) && std::isfinite (st.dynGainDb);
            for (auto& sec : st.s)
                finite = finite && std::isfinite (sec.z1) && std::isfinite (sec.z2);
            if (!finite)
            {
                for (auto& sec : st.s)
                    sec.z1 = sec.z2 = 0;
                st.env = 0.0001;
                st.envAverage = 0.001;
                st.dynGainDb = 0;
            }

            const double c = smoothCoeff;
            // Frequency and Q glide in the log domain (100 Hz moving toward 10 kHz passes 1 kHz
            // halfway); gain glides in dB.
            st.freq = std::exp (std::log (st.freq) + c * (std::log ((double) freqP) - std::log (st.freq)));
            st.gain += c * ((double) gainP - st.gain);
            st.q = std::exp (std::log (st.q) + c * (std::log ((double) qP) - std::log (st.q)));

            const int type = (int) value (s, id (b, "type"), defaultType (b));
            const bool gainType = type == 1 || type == 2 || type == 4 || type == 5;
            const float dyn = gainType ? value (s, id (b, "dyn"), 0) : 0.0f;

            // With |dyn| at most 0.05 the dynamic gain decays by 15% per sub-block, e.g. 6 dB to
            // 5.1 dB to 4.3 dB.
            if (std::abs (dyn) <= 0.05f)
                st.dynGainDb *= 0.85;
            else
            {
                double fd = 0, qd = 0.8;
                if (type == 1)
                    fd = 0.75 * st.freq;
                else if (type == 2)
                {
                    fd = st.freq;
                    qd = st.q < 0.5 ? 0.5 : std::min (st.q, 6.0);
                }
                else if (type == 4)
                {
                    // The detector centre follows Q here: a Q of 0.05 gives 150 Hz and a Q of 40
                    // gives 2400 Hz.
                    fd = 600.0 * std::pow (2.0, 4.0 * std::log (st.q / 0.05) / std::log (800.0) - 2.0);
                    qd = 1.2;
                }
                else
                    fd = 1.25 * st.freq;
                // At 48 kHz the upper limit is 18 kHz, which is below 0.45·fs = 21.6 kHz.
                fd = fd < 25.0 ? 25.0 : std::min ({ fd, 0.45 * fs, 18000.0 });

                // A band-pass with unity gain at fd, normalised by a0.
                const double w = 2.0 * pi * fd / fs, alpha = std::sin (w) / (2.0 * qd), a0 = 1.0 + alpha;
                auto& det = st.s[6];
                det.b0 = alpha / a0;
                det.b1 = 0;
                det.b2 = -alpha / a0;
                det.a1 = -2.0 * std::cos (w) / a0;
                det.a2 = (1.0 - alpha) / a0;

                float peak = 0;
                for (int i = 0; i < len; ++i)
                {
                    if (bad[(size_t) i])
                    {
                        det.z1 = det.z2 = 0;
                        continue;
                    }
                    const float x = nCh == 2
                                        ? (buffer.getSample (0, start + i) + buffer.getSample (1, start + i)) * 0.5f
                                        : buffer.getSample (0, start + i);
                    peak = std::max (peak, std::abs ((float) det.run ((double) x)));
                }
                // At 1 kHz, attack is 2.4 ms and release 44 ms; at 100 Hz they are 10.5 ms and 125
                // ms.
                const double attack = std::clamp (900.0 / fd + 1.5, 2.0, 35.0) / 1000.0;
                const double release = std::clamp (9000.0 / fd + 35.0, 40.0, 300.0) / 1000.0;
                const double dt = (double) len / fs;
                // Scaling by the sub-block's duration keeps these times the same at any rate or
                // sub-block length.
                st.env +=
                    ((double) peak - st.env) * (1.0 - std::exp (-dt / ((double) peak > st.env ? attack : release)));
                // The slow average has a 1.2 s time constant and stays at or above 0.002 (about
                // −54 dB).
                st.envAverage += (st.env - st.envAverage) * (1.0 - std::exp (-dt / 1.2));
                st.envAverage = std::max (st.envAverage, 0.002);
                double target = 0;
                // Above −55 dB, the full dyn applies once the envelope is 9 dB past a threshold
                // set 3 dB over the average: an average of −20 dB and an envelope of −12.5 dB give
                // 4.5/9 = 0.5 of dyn.
                if (st.env > 0 && 20.0 * std::log10 (st.env) > -55.0)
                {
                    const double threshold = std::max (20.0 * std::log10 (st.envAverage), -90.0) + 3.0;
                    target = (double) dyn * std::clamp ((20.0 * std::log10 (st.env) - threshold) / 9.0, 0.0, 1.0);
                }
                st.dynGainDb += (target - st.dynGainDb) * (1.0 - std::exp (-dt / 0.015));
            }

            // Static plus dynamic gain, limited to ±30 dB, is what published reports.
            const double geff = std::clamp (st.gain + st.dynGainDb, -30.0, 30.0);
            published[(size_t) b] = (float) geff;
            const auto coeffs = eqmath::makeBand ((params::BandType) type, fs, st.freq, geff, st.q);
            for (int k = 0; k < coeffs.numStages; ++k)
                for (int side = 0; side < 2; ++side)
                {
                    auto& sec = st.s[(size_t) (2 * k + side)];
                    const auto& src = coeffs.stages[(size_t) k];
                    sec.b0 = src.b0;
                    sec.b1 = src.b1;
                    sec.b2 = src.b2;
                    sec.a1 = src.a1;
                    sec.a2 = src.a2;
                }

            // Mode 1 filters only mid and mode 2 only side; any other mode, and any mono buffer,
            // filters each channel on its own.
            const int mode = nCh == 2 ? (int) value (s, id (b, "ms"), 0) : 0;
            // k is 1/√2, so splitting into mid and side and rebuilding returns l and r up to
            // rounding; step fades the band fully in 8 ms, which is 384 samples at 48 kHz.
            const float target = on ? 1.0f : 0.0f, step = 1.0f / (0.008f * (float) fs), k = 0.70710677f;
            auto filter = [&] (float x, int first)
            {
                for (int stage = 0; stage < coeffs.numStages; ++stage)
                    x = (float) st.s[(size_t) (2 * stage + first)].run ((double) x);
                return x;
            };

            for (int i = start; i < start + len; ++i)
            {
                // The fade level moves at most one step per sample.
                st.level += std::clamp (target - st.level, -step, step);
                if (mode == 1 || mode == 2)
                {
                    const float l = buffer.getSample (0, i), r = buffer.getSample (1, i);
                    float mid = (l + r) * k, side = (l - r) * k;
                    (mode == 1 ? mid : side) = filter (mode == 1 ? mid : side, 0);
                    buffer.setSample (0, i, l + ((mid + side) * k - l) * st.level);
                    buffer.setSample (1, i, r + ((mid - side) * k - r) * st.level);
                }
                else
                    for (int ch = 0; ch < nCh; ++ch)
                    {
                        const float x = buffer.getSample (ch, i);
                        buffer.setSample (ch, i, x + (filter (x, ch) - x) * st.level);
                    }
                // After a non-finite frame the six filter sections are cleared, so the value does
                // not linger in their memories.
                if (bad[(size_t) (i - start)])
                    for (int sec = 0; sec < 6; ++sec)
                        st.s[(size_t) sec].z1 = st.s[(size_t) sec].z2 = 0;
            }
        }
    }

    // Used when the map has no frequency or type for a band.
    static float defaultFreq (int b)
    {
        const float f[] = { 30, 80, 200, 500, 1200, 3000, 8000, 16000 };
        return f[b];
    }
    static float defaultType (int b)
    {
        const float t[] = { 0, 1, 2, 2, 2, 2, 5, 6 };
        return t[b];
    }

    double fs, smoothCoeff;
    int rampSamples;
    bool firstBlock = true;
    juce::SmoothedValue<float> grit, mix, out;
};
} // namespace reference
