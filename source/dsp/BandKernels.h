#pragma once

// The render path's band kernels: plain C++ with no JUCE, so each one can be built and tested on
// its own. Every kernel computes exactly what the plain per-sample description does (a chain of
// transposed direct form II sections in double precision, the signal in float between sections,
// `x + (filtered - x) * level` for the band's level), with the same operations in the same order,
// so its output is identical to the bit whichever kernel and whichever instruction set runs it.
//
// The kernels exist twice, from one source (BandKernelsImpl.h): a baseline build for any x86-64
// (SSE2) and a build with AVX2 (no FMA: -ffp-contract=off stays, so nothing is fused). The path
// is chosen once at start-up from the CPU's features; tests and benchmarks can choose another.

#include "plugin/Params.h"

#include <array>

struct BiquadSection
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;
};

struct BandState
{
    // Stage k of the left (or mid/side) path in section 2k, of the right path in 2k + 1;
    // section 6 is the dynamics detector.
    std::array<BiquadSection, 7> sections{};
    float level = 0.0f;
    double smoothFreq = 1000.0;
    double smoothGain = 0.0;
    double smoothQ = 0.707;
    double env = 0.0001;
    double envAverage = 0.001;
    double dynGainDb = 0.0;
    bool active = false;
};

namespace bandkernels
{
// One transposed direct form II step: the reference arithmetic every kernel reproduces.
inline double tdf2 (BiquadSection& s, double x) noexcept
{
    const double y = s.b0 * x + s.z1;
    s.z1 = s.b1 * x - s.a1 * y + s.z2;
    s.z2 = s.b2 * x - s.a2 * y;
    return y;
}

// A band's stages over one float sample: sections firstSection, firstSection + 2, ...
inline float runStages (BiquadSection* sections, int numStages, int firstSection, float x) noexcept
{
    for (int k = 0; k < numStages; ++k)
        x = (float) tdf2 (sections[2 * k + firstSection], (double) x);
    return x;
}

// A band as the per-sub-block kernels see it: its sections, its stage count, what it works on and
// its level, which steps towards the target by at most `step` per sample.
struct BandRun
{
    BiquadSection* sections = nullptr;
    int numStages = 0;
    params::StereoMode mode = params::StereoMode::stereo;
    float target = 0.0f, level = 0.0f;
};

// One band over a stretch of interleaved stereo frames (lr[2i] left, lr[2i + 1] right), at a
// constant level. The wave kernel runs many of these side by side: in iteration i, a task works
// on frame i - offset when that lies in [0, length).
struct WaveTask
{
    float* lr = nullptr;
    int offset = 0, length = 0;
    BiquadSection* sections = nullptr; // left stage k in 2k, right in 2k + 1
    int numStages = 1;                 // 1 to 3
    float level = 1.0f;
};

// A dynamics detector listening to (left + right) / 2 of interleaved frames (after the tasks of
// the same iteration have written them); it writes the largest magnitude it produced.
struct WaveDetector
{
    const float* lr = nullptr;
    int offset = 0, length = 0;
    BiquadSection* section = nullptr;
    float* peak = nullptr;
};

// One band of the parallel kernel: one stage at full level on its own frames; `detector` (may be
// null) belongs to the next band and hears this band's output, its peak going to `peak`.
struct StepBand
{
    float* lr = nullptr;
    BiquadSection* sections = nullptr;
    BiquadSection* detector = nullptr;
    float* peak = nullptr;
};

// A detector hearing frames that no band of the same call touches.
struct StepDetector
{
    const float* lr = nullptr;
    BiquadSection* section = nullptr;
    float* peak = nullptr;
};

constexpr int maxWaveTasks = 16;
constexpr int maxWaveDetectors = 16;

struct KernelTable
{
    const char* name;

    // Stereo band a (and band b one sample behind it, when given) over len frames. Without b, a
    // detector can listen to a's output: its peak goes to nextPeak.
    void (*stereoBands) (BandRun& a, BandRun* b, float* lr, int len, float step, BiquadSection* nextDetector,
                         float& nextPeak) noexcept;
    // A band on the mid or the side of interleaved stereo frames.
    void (*midSideBand) (BandRun& run, float* lr, int len, float step) noexcept;
    void (*monoBand) (BandRun& run, float* x, int len, float step) noexcept;
    // The detector's peak over interleaved stereo frames (lr) or mono samples.
    float (*detectorPeak) (BiquadSection& detector, const float* lr, const float* mono, int len) noexcept;
    // Runs the tasks and detectors side by side for the given number of iterations. Tasks that
    // read what another writes must be offset so that the writer's frame comes in an earlier
    // iteration; the caller arranges that.
    void (*wave) (const WaveTask* tasks, int numTasks, const WaveDetector* detectors, int numDetectors,
                  int iterations) noexcept;
    // One to eight one-stage bands at full level in series over n interleaved stereo frames, in
    // place: bands[k] points at band k's two sections (left, right). The same samples as the
    // bands one after the other.
    void (*cascade) (BiquadSection* const* bands, int numBands, float* lr, int n) noexcept;
    // Zero to eight independent one-stage bands at full level over len frames each, with the
    // detectors they carry, and one more detector (pre, may be null).
    void (*parallel) (const StepBand* bands, int numBands, const StepDetector* pre, int len) noexcept;
};

enum class Path
{
    baseline,
    avx2
};

constexpr std::array<Path, 2> allPaths{ Path::baseline, Path::avx2 };

const char* pathName (Path) noexcept;
bool isAvailable (Path) noexcept;

// The path chosen at start-up: AVX2 when the CPU has it, the baseline otherwise.
Path detectedPath() noexcept;

// For tests and benchmarks: selects a path for every processor in the process; false (and no
// change) when this CPU cannot run it.
bool selectPath (Path) noexcept;
Path selectedPath() noexcept;

const KernelTable& kernels() noexcept;
const KernelTable& kernelsFor (Path) noexcept;
} // namespace bandkernels
