#pragma once

#include "dsp/EqMath.h"
#include "plugin/Params.h"

#include <array>
#include <atomic>
#include <vector>

// Band solo (audition): what a band acts on, heard alone. A monitoring state, not a parameter: it
// is not automated, saved or swapped with A/B, and the editor clears it when it closes.
//
// The soloed band's region is taken from the plug-in's input, in the band's own stereo mode (the
// whole stereo signal, the mid alone or the side alone), through a filter chosen by its shape:
//  - Bell, Notch, Vowel: a band-pass, two identical constant-peak band-pass biquads in series
//    (4th order): unity gain at the centre, the band's Q as the width between the -3 dB points,
//    falling 12 dB per octave on each side. A Vowel band's centre and width are those of its
//    formant region (the frequency its dynamics detector listens at, Q 0.7).
//  - Low Shelf: a low-pass at its corner; High Pass: what it removes, a low-pass at its cut-off.
//  - High Shelf: a high-pass at its corner; Low Pass: what it removes, a high-pass at its cut-off.
//  The low- and high-passes are 4th-order Linkwitz-Riley (two Butterworth biquads in series):
//  unity gain in the pass band, -6 dB at the corner, falling 24 dB per octave.
// Entering and leaving solo, and moving it from one band to another, fade linearly over
// fadeSeconds, sample by sample, so nothing clicks.
namespace solo
{
enum class Region
{
    bandPass,
    lowPass,
    highPass
};

Region regionOf (params::BandType type) noexcept;

// The solo filter for a band's shape and settings: two biquad stages.
eqmath::BandCoeffs design (params::BandType type, double sampleRate, double freq, double q) noexcept;

// The centre (band-pass) or corner frequency the solo filter uses, and its band-pass Q.
double regionFrequency (params::BandType type, double freq, double q) noexcept;
double regionQ (params::BandType type, double q) noexcept;

constexpr double fadeSeconds = 0.005;
} // namespace solo

// The audio thread's side of band solo. The editor requests a band (or none) with request(); the
// render path asks listen() to filter the input before the bands run and mix() to fade its output
// over to what was heard. While no band is requested and the fade has ended, neither is called and
// the audio is untouched.
class SoloMonitor
{
public:
    using BandInputs = std::array<std::array<const std::atomic<float>*, params::numBandParams>, params::numBands>;

    explicit SoloMonitor (const BandInputs& bandInputs) noexcept;

    // Message thread: sizes the buffers for blocks up to maxBlockSize; smoothCoeff is the render
    // path's one-pole step per 32 samples for band settings.
    void prepare (double sampleRate, int maxBlockSize, double smoothCoeff);

    // Any thread: the band to solo, or -1 for none.
    void request (int band) noexcept { requested.store (band < 0 || band >= params::numBands ? -1 : band); }
    int requestedBand() const noexcept { return requested.load (std::memory_order_relaxed); }

    // Audio thread.
    bool isActive() const noexcept { return current >= 0 || level > 0.0f || requestedBand() >= 0; }
    int capacity() const noexcept { return (int) heardL.size(); }
    // Filters n ≤ capacity() samples of the input (right null for mono) into the monitor's buffer.
    void listen (const float* left, const float* right, int n) noexcept;
    // Fades the n samples of output towards what listen() heard.
    void mix (float* left, float* right, int n) noexcept;
    // listen and mix over a buffer that is both input and output, any length.
    void processInPlace (float* left, float* right, int n) noexcept;

    float fadeLevel() const noexcept { return level; }
    int soloedBand() const noexcept { return current; }

private:
    struct Memory
    {
        double z1 = 0.0, z2 = 0.0;
    };

    BandInputs inputs;
    std::atomic<int> requested{ -1 };
    int current = -1;
    float level = 0.0f, target = 0.0f, step = 1.0f;
    double sampleRate = 44100.0, smoothCoeff = 0.2;
    double smoothFreq = 1000.0, smoothQ = 0.707;
    int designType = -1;
    double designFreq = 0.0, designQ = 0.0;
    eqmath::BandCoeffs coeffs;
    std::array<std::array<Memory, 2>, 2> memories{}; // [channel][stage]
    std::vector<float> heardL, heardR;
    int heardCount = 0;

    void start (int band) noexcept;
    double filter (int channel, double x) noexcept;
};
