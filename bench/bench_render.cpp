// Render-path speed: ns per stereo frame and times real time at 48 kHz in 512-sample blocks.
//   bench_render                 the path this CPU gets at start-up
//   bench_render --path all      every path this CPU can run, one table each
//   bench_render --path baseline (or avx2)
// Each case runs with the window closed (what a plug-in costs in a session) and open (the analysers
// and meters fed as well), the two alternating.
#include "plugin/TorvexZunProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <vector>

namespace
{
// The rate passed to prepareToPlay, and the base of the input length: every case is timed on the
// same number of frames at this rate.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int seconds = 10;
constexpr int repetitions = 7;

// Takes v in the parameter's own units, such as Hz or dB, maps it through the parameter's range to
// 0..1, and writes it with setValueNotifyingHost, as host automation would.
void set (TorvexZunProcessor& p, const juce::String& id, float v)
{
    auto* r = p.parameters().getParameter (id);
    r->setValueNotifyingHost (r->convertTo0to1 (v));
}

// Turns all eight bands on at spread frequencies, with gains alternating +3 and -4 dB and Q 1.2.
// Only the type number and the dyn value differ between the cases that call it.
void eightBands (TorvexZunProcessor& p, int type, float dyn)
{
    const float freqs[] = { 60, 150, 400, 900, 2000, 4500, 9000, 14000 };
    for (int b = 0; b < 8; ++b)
    {
        set (p, params::bandId (b, params::BandParam::on), 1);
        set (p, params::bandId (b, params::BandParam::type), (float) type);
        set (p, params::bandId (b, params::BandParam::freq), freqs[b]);
        set (p, params::bandId (b, params::BandParam::gain), b % 2 == 0 ? 3.0f : -4.0f);
        set (p, params::bandId (b, params::BandParam::q), 1.2f);
        set (p, params::bandId (b, params::BandParam::dyn), dyn);
    }
}

// setup runs on a fresh processor before prepareToPlay. perBlock may be null; when set, it is
// called before each block with that block's index.
struct Case
{
    const char* name;
    std::function<void (TorvexZunProcessor&)> setup;
    std::function<void (TorvexZunProcessor&, int)> perBlock;
};

// Builds a new processor on every call, so no filter or meter state carries over from an earlier
// run. Only the block loop is timed, not construction, setup or prepareToPlay. Returns wall-clock
// seconds.
double runOnce (const Case& c, const juce::AudioBuffer<float>& source, bool windowOpen)
{
    TorvexZunProcessor p;
    // The Display is built on the processor before setup, so the open-window runs feed the
    // analysers and meters from the first block.
    std::optional<TorvexZunProcessor::Display> window;
    if (windowOpen)
        window.emplace (p);
    c.setup (p);
    p.prepareToPlay (sampleRate, blockSize);
    // Processing happens in place, so each run works on its own copy and every run sees the same
    // noise.
    juce::AudioBuffer<float> audio (source);
    juce::MidiBuffer midi;

    const auto start = std::chrono::steady_clock::now();
    for (int pos = 0, block = 0; pos < audio.getNumSamples(); pos += blockSize, ++block)
    {
        if (c.perBlock)
            c.perBlock (p, block);
        // Wraps the copy's two channel pointers at offset pos without copying. This relies on
        // frames being a whole number of blocks, so the last view ends exactly at the buffer's
        // end.
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, pos, blockSize);
        p.processBlock (view, midi);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}
} // namespace

int main (int argc, char** argv)
{
    // The detected path is the default. Each --path replaces the list, and a name matching no path
    // leaves it empty, which ends in the usage message and exit code 2.
    std::vector<bandkernels::Path> paths{ bandkernels::detectedPath() };
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], "--path") == 0)
        {
            paths.clear();
            for (auto p : bandkernels::allPaths)
                if (std::strcmp (argv[i + 1], "all") == 0 || std::strcmp (argv[i + 1], bandkernels::pathName (p)) == 0)
                    paths.push_back (p);
        }
    if (paths.empty())
    {
        std::fprintf (stderr, "usage: bench_render [--path all|baseline|avx2]\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;

    // Rounded down to whole blocks: (int) 48000 * 10 = 480000, / 512 = 937, * 512 = 479744 frames.
    const int frames = (int) sampleRate * seconds / blockSize * blockSize;
    juce::AudioBuffer<float> source (2, frames);
    // A fixed seed gives identical noise to every case, path and repetition, with a standard
    // deviation of 0.1.
    std::mt19937 rng (1);
    std::normal_distribution<float> dist (0.0f, 0.1f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            source.setSample (c, i, dist (rng));

    const std::vector<Case> cases = {
        { "(a) power on, all bands off", [] (TorvexZunProcessor&) {}, nullptr },
        { "(b) eight static bells", [] (TorvexZunProcessor& p) { eightBands (p, 2, 0.0f); }, nullptr },
        { "(c) eight dynamic bells", [] (TorvexZunProcessor& p) { eightBands (p, 2, -6.0f); }, nullptr },
        { "(d) eight vowel bands", [] (TorvexZunProcessor& p) { eightBands (p, 4, 0.0f); }, nullptr },
        { "(e) (c) + grit 50 %, mix 70 %",
          [] (TorvexZunProcessor& p)
          {
              eightBands (p, 2, -6.0f);
              set (p, params::globalId (params::Global::grit), 50);
              set (p, params::globalId (params::Global::mix), 70);
          },
          nullptr },
        { "(f) eight bells, automated every block", [] (TorvexZunProcessor& p) { eightBands (p, 2, 0.0f); },
          [] (TorvexZunProcessor& p, int block)
          {
              for (int b = 0; b < 8; ++b)
              {
                  // Each band's settings change every block. At block 0, band 3 moves to freq 100
                  // + 50 * 3 = 250 Hz and gain (0 + 3) % 13 - 6 = -3 dB, and out cycles from -3 to
                  // +3.
                  set (p, params::bandId (b, params::BandParam::freq), 100.0f + 50.0f * (float) ((block + b) % 40));
                  set (p, params::bandId (b, params::BandParam::gain), (float) ((block * 3 + b) % 13) - 6.0f);
              }
              set (p, params::globalId (params::Global::out), (float) (block % 7) - 3.0f);
          } },
    };

    for (auto path : paths)
    {
        // Selection can fail for a path the CPU lacks, such as avx2. That path is reported and
        // skipped while the others still run.
        if (!bandkernels::selectPath (path))
        {
            std::printf ("path %s: not available on this CPU\n", bandkernels::pathName (path));
            continue;
        }
        std::printf ("Render path, 48 kHz stereo, %d-sample blocks, %d s of noise, median of %d runs\n", blockSize,
                     seconds, repetitions);
        std::printf ("kernels: %s (detected at start-up: %s)\n", bandkernels::kernels().name,
                     bandkernels::pathName (bandkernels::detectedPath()));
        std::printf ("%-42s %22s %22s\n", "case", "window closed: ns/frame", "window open: ns/frame");
        for (const auto& c : cases)
        {
            std::vector<double> closed, open;
            // Window-closed and window-open runs alternate, so slow drift in clock speed or load
            // falls on both columns alike.
            for (int r = 0; r < repetitions; ++r)
            {
                closed.push_back (runOnce (c, source, false));
                open.push_back (runOnce (c, source, true));
            }
            // With 7 runs, index 3 of the sorted times is the median. Seconds become ns per frame:
            // 0.1 s * 1e9 / 479744 ≈ 208.4.
            const auto median = [] (std::vector<double>& t)
            {
                std::sort (t.begin(), t.end());
                return t[t.size() / 2] * 1e9 / frames;
            };
            std::printf ("%-42s %22.1f %22.1f\n", c.name, median (closed), median (open));
        }
    }
    return 0;
}
