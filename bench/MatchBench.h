// What the match benchmarks share: the damage cases, loading, rendering through the plug-in,
// analysis and the third-octave distance they report.
#pragma once

#include "assist/ReferenceMatch.h"
#include "audio/AudioFileFormats.h"
#include "plugin/TorvexZunProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace matchbench
{
// Rate a Song keeps until load replaces it with the file's own rate.
constexpr double synthRate = 44100.0;

// One band setting; type is the raw value paramsFor writes into the band's type parameter, with
// freq in Hz, gain in dB and q as the plug-in takes it.
struct Filter
{
    int type;
    float freq, gain, q;
};

// A named set of filters applied together; filter i goes to band i.
struct Damage
{
    const char* name;
    std::vector<Filter> filters;
};

inline const std::vector<Damage>& damages()
{
    // Built once on the first call and shared by reference by every caller.
    static const std::vector<Damage> list{
        { "bell +6 dB 250 Hz Q1", { { 2, 250.0f, 6.0f, 1.0f } } },
        { "bell -6 dB 1.5 kHz Q1", { { 2, 1500.0f, -6.0f, 1.0f } } },
        { "bell +8 dB 4 kHz Q4", { { 2, 4000.0f, 8.0f, 4.0f } } },
        { "low shelf +8 dB 120 Hz", { { 1, 120.0f, 8.0f, 0.707f } } },
        { "low shelf -8 dB 200 Hz", { { 1, 200.0f, -8.0f, 0.707f } } },
        { "high shelf -8 dB 6 kHz", { { 5, 6000.0f, -8.0f, 0.707f } } },
        { "high shelf +8 dB 5 kHz", { { 5, 5000.0f, 8.0f, 0.707f } } },
        { "bell +6 250 + shelf -8 6k", { { 2, 250.0f, 6.0f, 1.0f }, { 5, 6000.0f, -8.0f, 0.707f } } },
        { "shelf -8 200 + Q4 +8 2.5k + bell -6 800",
          { { 1, 200.0f, -8.0f, 0.707f }, { 2, 2500.0f, 8.0f, 4.0f }, { 2, 800.0f, -6.0f, 1.0f } } },
    };
    return list;
}

struct Song
{
    juce::String name;
    juce::AudioBuffer<float> audio;
    double rate = synthRate;
};

// Fills song from file; false when no reader can open it, it has no channels, or it is longer than
// 2^28 samples.
inline bool load (const juce::File& file, Song& song)
{
    juce::AudioFormatManager formats;
    assist::registerAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    // The 2^28 limit (268,435,456 samples, about 101 minutes at 44.1 kHz) keeps the length within
    // int for the casts below.
    if (reader == nullptr || reader->numChannels < 1 || reader->lengthInSamples > (juce::int64) 1 << 28)
        return false;
    song.name = file.getFileNameWithoutExtension();
    song.rate = reader->sampleRate;
    // Always two channels, so render and analyse can read channels 0 and 1 whatever the file
    // holds.
    song.audio.setSize (2, (int) reader->lengthInSamples);
    reader->read (&song.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    // A mono file's channel 0 is copied to channel 1, so both sides carry the same signal.
    if (reader->numChannels == 1)
        song.audio.copyFrom (1, 0, song.audio, 0, 0, song.audio.getNumSamples());
    return true;
}

// Plays audio through a processor holding the given parameter values (all others at default).
inline juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& in, double rate,
                                        const std::vector<std::pair<juce::String, float>>& params)
{
    // A fresh processor for each call, so nothing carries over from an earlier render.
    TorvexZunProcessor p;
    // Ids the processor does not know are skipped; each value is given in real units and mapped to
    // 0..1 before it is set.
    for (const auto& [id, value] : params)
        if (auto* param = p.parameters().getParameter (id))
            param->setValueNotifyingHost (param->convertTo0to1 (value));

    constexpr int block = 512;
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
    // The output starts as a copy of the input and is processed in place.
    juce::AudioBuffer<float> out (in);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < out.getNumSamples(); pos += block)
    {
        // The last block is shorter: 1000 samples run as 512, then 488.
        const int n = std::min (block, out.getNumSamples() - pos);
        // A view of two of out's channels starting at pos, so the processor writes straight into
        // out.
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, pos, n);
        p.processBlock (view, midi);
    }
    return out;
}

// Each filter switches on the band of its index and sets its type, frequency, gain and Q; the
// other bands keep their defaults.
inline std::vector<std::pair<juce::String, float>> paramsFor (const Damage& d)
{
    std::vector<std::pair<juce::String, float>> params;
    for (size_t b = 0; b < d.filters.size(); ++b)
    {
        const auto id = [b] (params::BandParam which) { return params::bandId ((int) b, which); };
        params.emplace_back (id (params::BandParam::on), 1.0f);
        params.emplace_back (id (params::BandParam::type), (float) d.filters[b].type);
        params.emplace_back (id (params::BandParam::freq), d.filters[b].freq);
        params.emplace_back (id (params::BandParam::gain), d.filters[b].gain);
        params.emplace_back (id (params::BandParam::q), d.filters[b].q);
    }
    return params;
}

inline AssistSnapshot analyse (const juce::AudioBuffer<float>& audio, double rate)
{
    // The accumulator is reset to the rate before the whole buffer is pushed in one call.
    auto acc = std::make_unique<AssistAccumulator>();
    acc->reset (rate);
    acc->pushStereo (audio.getReadPointer (0), audio.getReadPointer (1), audio.getNumSamples());
    return acc->snapshot();
}

// Third-octave levels from 40 Hz to 16 kHz, dB; only the bands wholly below top when one is given.
inline std::vector<double> thirdOctaves (const AssistSnapshot& s, double top = 1.0e300, int lastBand = 12)
{
    std::vector<double> levels;
    // Width of one bin of a 4096-point spectrum; only bins 1 to 2047 are read.
    const double binWidth = s.sampleRate / 4096.0;
    for (int n = -14; n <= lastBand; ++n)
    {
        // n = -14 gives about 39.4 Hz and n = 12 gives 16 kHz, so 27 bands by default; each
        // reaches one sixth of an octave either side.
        const double centre = 1000.0 * std::pow (2.0, n / 3.0);
        const double lo = centre * std::pow (2.0, -1.0 / 6.0), hi = centre * std::pow (2.0, 1.0 / 6.0);
        // The edges rise with n, so every later band would also pass top.
        if (hi > top)
            break;
        double power = 0.0;
        int bins = 0;
        for (int k = 1; k < 2048; ++k)
            if (k * binWidth >= lo && k * binWidth < hi)
            {
                power += s.powerSum[(size_t) k];
                ++bins;
            }
        // A band too narrow to hold any bin takes the bin nearest its centre. At 44.1 kHz the bins
        // are about 10.8 Hz apart, and the 40 Hz band (35.1 to 44.2 Hz) holds only bin 4.
        if (bins == 0)
            power = s.powerSum[(size_t) juce::jlimit (1, 2047, (int) std::lround (centre / binWidth))];
        else
            power /= bins;
        // The 1e-20 floor keeps silence at -200 dB instead of minus infinity.
        levels.push_back (10.0 * std::log10 (power + 1.0e-20));
    }
    return levels;
}

// RMS of the level difference after its mean is taken out (third octaves below top).
inline double errorDb (const AssistSnapshot& a, const AssistSnapshot& b, double top = 1.0e300)
{
    const auto la = thirdOctaves (a, top), lb = thirdOctaves (b, top);
    double mean = 0.0;
    for (size_t i = 0; i < la.size(); ++i)
        mean += la[i] - lb[i];
    // Taking out the mean ignores an overall level offset: b lying 3 dB below a in every band
    // gives 0.
    mean /= (double) la.size();
    double sum = 0.0;
    for (size_t i = 0; i < la.size(); ++i)
        sum += std::pow (la[i] - lb[i] - mean, 2.0);
    return std::sqrt (sum / (double) la.size());
}

// The assistant's strengths by the names --strength takes; index 1, "normal", is the default.
inline const juce::StringArray& strengthNames()
{
    static const juce::StringArray names{ "soft", "normal", "deep" };
    return names;
}

// Reads the strength a --strength argument names; false, with a message, when it names none.
inline bool readStrength (const char* name, int& strength)
{
    // Lowercased first, so "Deep" reads as index 2.
    const int named = strengthNames().indexOf (juce::String (name).toLowerCase());
    if (named < 0)
    {
        std::fprintf (stderr, "--strength must be soft, normal or deep\n");
        return false;
    }
    strength = named;
    return true;
}

// Takes a copy, so the caller's order is kept. Empty gives 0; an even count gives the mean of the
// middle two, so {1, 4, 2, 3} gives 2.5.
inline double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : (v.size() % 2 == 1 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]));
}
} // namespace matchbench
