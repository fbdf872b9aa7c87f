// Times one full EQ graph paint at 1180 x 690 (software renderer) with eight bands on, four of
// them dynamic, and one spectrum engine update; prints medians. Then the cost of a whole editor
// tick as a window spends it (both spectra updated, the graph refreshed, and what it asked to be
// repainted cleared and painted into the window's picture), beside painting the whole graph at
// every tick, while music plays and in silence. "--png FILE" also saves a frame.
#include "ProcessorTestAccess.h"
#include "TestAccess.h"
#include "gui/EQGraph.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

namespace
{
// Counts every call of the replaced global operator new below, program-wide; only the differences
// read around each spectrum update are printed, so relaxed ordering is enough for a plain tally.
std::atomic<long> allocations{ 0 };
}

// Each allocation bumps the counter, then goes to malloc; a zero-byte request is raised to one
// byte so every call returns its own non-null pointer, and a failed malloc throws as operator new
// must.
void* operator new (std::size_t size)
{
    allocations.fetch_add (1, std::memory_order_relaxed);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Both the plain and the sized delete are replaced so every release reaches free, matching the
// malloc in the operator new above.
void operator delete (void* p) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}

namespace
{
using Clock = std::chrono::steady_clock;

// Takes the vector by copy so the caller's order is kept; for an even count it returns the upper
// of the two middle values, e.g. index 30 of the 60 tick times, and index 20 of the 41 runs.
double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

// Pink-ish noise plus two tones, as a ring would hold it.
void fillRing (AnalyzerRing& ring, unsigned seed, float gain)
{
    // A fixed seed makes the ring contents repeat exactly; two one-pole smoothers of the same
    // white noise, plus a tenth of it, give a spectrum falling with frequency. At 48 kHz the tones
    // at 0.0142 and 0.31 rad per sample sit near 108 Hz and 2.37 kHz; a gain of 0 gives a silent
    // ring.
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 0.1f);
    float b0 = 0.0f, b1 = 0.0f;
    for (int n = 0; n < AnalyzerRing::size; ++n)
    {
        const float white = noise (rng);
        b0 = 0.99765f * b0 + white * 0.0990460f;
        b1 = 0.96300f * b1 + white * 0.2965164f;
        const float tones = 0.3f * std::sin (0.0142f * n) + 0.05f * std::sin (0.31f * n);
        ring.data[(size_t) n] = gain * (b0 + b1 + 0.1f * white + tones);
    }
    ring.writePos.store (1000);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    auto processor = std::make_unique<TorvexZunProcessor>();
    auto pre = std::make_unique<SpectrumEngine>();
    auto post = std::make_unique<SpectrumEngine>();

    // Bands 1, 2, 4 and 6 have a nonzero dyn, which makes the four dynamic bands the printed lines
    // speak of.
    const struct
    {
        int type;
        float freq, gain, q, dyn;
        int ms;
    } bands[] = { { 0, 30.0f, 0.0f, 0.707f, 0.0f, 0 },    { 1, 90.0f, 3.0f, 0.707f, -4.0f, 0 },
                  { 2, 250.0f, -4.0f, 1.2f, -6.0f, 1 },   { 2, 700.0f, 2.5f, 2.0f, 0.0f, 0 },
                  { 4, 1500.0f, 6.0f, 1.414f, 5.0f, 0 },  { 2, 3500.0f, -3.0f, 3.0f, 0.0f, 2 },
                  { 5, 9000.0f, 4.0f, 0.707f, -3.0f, 0 }, { 6, 17000.0f, 0.0f, 0.707f, 0.0f, 0 } };
    for (int b = 0; b < 8; ++b)
    {
        const auto& s = bands[b];
        const auto& band = processor->band (b);
        band.set (params::BandParam::on, 1.0f);
        band.set (params::BandParam::type, (float) s.type);
        band.set (params::BandParam::freq, s.freq);
        band.set (params::BandParam::gain, s.gain);
        band.set (params::BandParam::q, s.q);
        band.set (params::BandParam::dyn, s.dyn);
        band.set (params::BandParam::ms, (float) s.ms);
        // The published gain stands in for what the audio thread would report, static gain plus
        // 0.6 of the dynamic range: band 1 gives 3 + 0.6 × -4 = 0.6 dB, band 4 gives 6 + 3 = 9 dB.
        ProcessorTestAccess::published (*processor).bandGainDb[(size_t) b].store (s.gain + 0.6f * s.dyn);
    }

    fillRing (ProcessorTestAccess::published (*processor).preRing, 1, 1.0f);
    fillRing (ProcessorTestAccess::published (*processor).postRing, 2, 0.8f);
    // Twenty updates on the same rings run before anything is timed, so the measured updates start
    // from engines that have already seen this signal.
    for (int n = 0; n < 20; ++n)
    {
        pre->update (ProcessorTestAccess::published (*processor).preRing, 48000.0);
        post->update (ProcessorTestAccess::published (*processor).postRing, 48000.0);
    }

    EQGraph graph (*processor, *pre, *post);
    graph.setSize (1180, 690);
    // A selected band 4 and a hovered band 2 make the paint include those drawing states as well.
    graph.selectBand (4);
    GraphTestAccess{ graph }.hover (2);
    // The difference from this count after the loop shows how many band parameter identifiers the
    // paints built.
    const int idsBefore = params::bandIdsBuilt();

    juce::Image image (juce::Image::ARGB, 1180, 690, true);
    constexpr int runs = 41;
    std::vector<double> paintMs, updateMs;
    long updateAllocations = 0;

    // Only the post-engine update sits between the two allocation reads, so the allocation total
    // covers updates alone and not the paint.
    for (int r = 0; r < runs; ++r)
    {
        const long before = allocations.load();
        auto t0 = Clock::now();
        post->update (ProcessorTestAccess::published (*processor).postRing, 48000.0);
        auto t1 = Clock::now();
        updateAllocations += allocations.load() - before;
        updateMs.push_back (std::chrono::duration<double, std::milli> (t1 - t0).count());

        // The Graphics context is made before t0 so its construction is not part of the paint
        // time; the same image is painted over each run and is what --png later saves.
        juce::Graphics g (image);
        t0 = Clock::now();
        graph.paintUncached (g);
        t1 = Clock::now();
        paintMs.push_back (std::chrono::duration<double, std::milli> (t1 - t0).count());
    }

    const double paint = median (paintMs), update = median (updateMs);
    std::printf ("graph paint 1180x690, 8 bands on, 4 dynamic: median %.3f ms over %d runs\n", paint, runs);
    std::printf ("spectrum engine update (4096-point transform): median %.3f ms\n", update);
    // Two updates count because a tick updates both the pre and the post engine, e.g. 2 × 0.8 +
    // 2.5 = 4.1 ms against the 5 ms target.
    std::printf ("two updates + one paint: %.3f ms (target < 5 ms)\n", 2.0 * update + paint);
    std::printf ("allocations during %d updates: %ld\n", runs, updateAllocations);
    std::printf ("band parameter identifiers built during %d paints: %d\n", runs, params::bandIdsBuilt() - idsBefore);

    // A tick: new music in the rings (or silence), the dynamic gains moving with it, then either the
    // graph's own repaints or a whole repaint, into a picture kept from tick to tick as a window's is.
    const auto tickMs = [&] (bool music, bool bandsOn, bool whole)
    {
        // The on or off state set here stays after the lambda returns; each call sets it again, so
        // the order of the calls below does not change their results.
        for (int b = 0; b < 8; ++b)
            processor->band (b).set (params::BandParam::on, bandsOn ? 1.0f : 0.0f);
        // A fresh picture per call starts each mode blank; it is then kept across ticks, so pixels
        // outside the repainted area keep their earlier content, as a window's would.
        juce::Image window (juce::Image::ARGB, 1180, 690, true);
        std::vector<double> ms;
        for (int t = 0; t < 90; ++t)
        {
            // With music the level swings between 0.2 and 1.0; the seeds 100 + t and 500 + t give
            // each tick new noise.
            const float level = music ? 0.6f + 0.4f * std::sin (0.3f * (float) t) : 0.0f;
            fillRing (ProcessorTestAccess::published (*processor).preRing, (unsigned) (100 + t), level);
            fillRing (ProcessorTestAccess::published (*processor).postRing, (unsigned) (500 + t), 0.8f * level);
            // The dynamic gains move by up to half of each band's dyn, e.g. band 4 between 3.5 and
            // 8.5 dB; in silence they rest at the static gain.
            for (int b = 0; b < 8; ++b)
                ProcessorTestAccess::published (*processor)
                    .bandGainDb[(size_t) b]
                    .store (bands[b].gain + (music ? 0.5f * std::sin (0.2f * (float) (t + b)) * bands[b].dyn : 0.0f));
            const auto t0 = Clock::now(); // what the rings hold is the audio thread's work
            pre->update (ProcessorTestAccess::published (*processor).preRing, 48000.0);
            post->update (ProcessorTestAccess::published (*processor).postRing, 48000.0);
            graph.refresh();
            // The cached mode repaints only what refresh invalidated; the whole mode replaces that
            // with the full bounds on every tick.
            juce::RectangleList<int> dirty (graph.invalidatedArea());
            if (whole)
                dirty = juce::RectangleList<int> (graph.getLocalBounds());
            // When nothing was invalidated the tick still counts, costing only the two updates and
            // refresh.
            if (!dirty.isEmpty())
            {
                // The picture has alpha, so clearing the dirty rectangles first stops new drawing
                // from blending with the previous frame there.
                for (const auto& r : dirty)
                    window.clear (r);
                juce::Graphics g (window);
                g.reduceClipRegion (dirty);
                if (whole)
                    graph.paintUncached (g);
                else
                    graph.paintEntireComponent (g, true);
            }
            if (t >= 30) // the first ticks settle the pictures and the spectra
                ms.push_back (std::chrono::duration<double, std::milli> (Clock::now() - t0).count());
        }
        return median (ms);
    };
    std::printf (
        "an editor tick (two spectrum updates, the graph's repaints), median ms: cached layers | whole graph\n");
    std::printf ("  music, eight bands on, four dynamic   %.3f | %.3f\n", tickMs (true, true, false),
                 tickMs (true, true, true));
    std::printf ("  music, all bands off                  %.3f | %.3f\n", tickMs (true, false, false),
                 tickMs (true, false, true));
    std::printf ("  silence, all bands off                %.3f | %.3f\n", tickMs (false, false, false),
                 tickMs (false, false, true));

    // The flag needs a following name, so a trailing --png is ignored; the existing file is
    // deleted first because a JUCE FileOutputStream writes after any content already there.
    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--png")
        {
            juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i + 1]));
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image, out);
            std::printf ("frame written to %s\n", file.getFullPathName().toRawUTF8());
        }
    return 0;
}
