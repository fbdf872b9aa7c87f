// Ten minutes of 48 kHz audio through the processor in blocks of random size, with every
// parameter automated randomly and LEARN, A/B and copy driven from a second thread, as a host's
// message thread would. It checks that finite input gives finite output below what the settings
// allow, that the audio thread never allocates or locks, and that memory stays flat.
#include "AudioThreadProbe.h"
#include "plugin/TorvexZunProcessor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <thread>

namespace
{
long residentKiB()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

// The largest gain the current settings can give, in linear terms: every band's steepest point
// (with its gain moved as far as its dynamics allow), grit's lift of quiet samples, and the
// output gain, with a margin for transients while settings glide or jump.
// Filters whose type or corner jumps while their memories hold another shape's state ring for a
// moment; 36 dB above the steady-state maximum is the room left for that.
constexpr double margin = 64.0;

double allowedGain (TorvexZunProcessor& p)
{
    auto raw = [&p] (const juce::String& id) { return (double) p.parameters().getRawParameterValue (id)->load(); };
    double totalDb = 0.0;
    for (int b = 0; b < 8; ++b)
    {
        if (raw (params::bandId (b, params::BandParam::on)) <= 0.5)
            continue;
        const int type = (int) raw (params::bandId (b, params::BandParam::type));
        const double gain = raw (params::bandId (b, params::BandParam::gain));
        const double dyn = raw (params::bandId (b, params::BandParam::dyn));
        double worst = 0.0;
        for (double g : { gain, std::clamp (gain + dyn, -30.0, 30.0) })
        {
            const auto c =
                eqmath::makeBand ((params::BandType) type, 48000.0, raw (params::bandId (b, params::BandParam::freq)),
                                  g, raw (params::bandId (b, params::BandParam::q)));
            for (int i = 0; i <= 400; ++i)
                worst = std::max (worst, eqmath::responseDb (c, 20.0 * std::pow (1000.0, i / 400.0), 48000.0));
        }
        totalDb += worst;
    }
    const double grit = raw ("grit") / 100.0;
    const double drive = 1.0 + 15.0 * grit;
    const double gritLift = 1.0 + grit * drive / std::tanh (drive);
    // Mix blends the dry input in, and bypass passes it through untouched.
    const double wet = std::max (1.0, std::pow (10.0, totalDb / 20.0) * gritLift);
    return std::max (1.0, wet * std::pow (10.0, raw ("out") / 20.0) * margin);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    const double seconds = argc > 1 ? std::atof (argv[1]) : 600.0;
    const double fs = 48000.0;
    const int maxBlock = 2048;

    TorvexZunProcessor p;
    p.prepareToPlay (fs, maxBlock);
    auto& params = p.getParameters();

    std::atomic<bool> done{ false };
    std::atomic<double> bound{ 1.0 };
    std::atomic<long> failures{ 0 };
    std::atomic<int> hostSteps{ 0 };
    std::atomic<int> hostGeneration{ 0 }; // odd while the host is changing settings
    std::atomic<long> uncheckedBlocks{ 0 };
    juce::int64 samplesDone = 0;
    long memoryAtStart = 0, memoryAtEnd = 0;

    std::thread audio (
        [&]
        {
            std::mt19937 rng (1);
            std::uniform_int_distribution<int> size (1, maxBlock);
            std::uniform_real_distribution<float> noise (-0.25f, 0.25f);
            juce::AudioBuffer<float> block (2, maxBlock);
            juce::MidiBuffer midi;
            double phase = 0.0;
            const auto total = (juce::int64) (seconds * fs);

            int blocks = 0, stepsSeen = 0;
            while (samplesDone < total)
            {
                // Every eight blocks the host gets a turn, so settings move all along.
                if (++blocks % 8 == 0)
                {
                    while (hostSteps.load() == stepsSeen)
                        std::this_thread::yield();
                    stepsSeen = hostSteps.load();
                }
                const int n = (int) std::min ((juce::int64) size (rng), total - samplesDone);
                block.setSize (2, n, false, false, true);
                for (int i = 0; i < n; ++i)
                {
                    phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / fs;
                    const float tone = 0.25f * (float) std::sin (phase);
                    block.setSample (0, i, tone + noise (rng));
                    block.setSample (1, i, tone + noise (rng));
                }

                const int generationBefore = hostGeneration.load();
#ifndef TZ_SANITIZER_OWNS_MALLOC
                probe::watching = true;
#endif
                p.processBlock (block, midi);
#ifndef TZ_SANITIZER_OWNS_MALLOC
                probe::watching = false;
#endif

                // A block that overlapped a change of settings is checked against
                // nothing; the blocks after it still are, against the bound of the
                // settings before and after the change.
                const bool settled = generationBefore % 2 == 0 && hostGeneration.load() == generationBefore;
                if (!settled)
                    ++uncheckedBlocks;
                const double allowed = settled ? 0.5 * bound.load() : std::numeric_limits<double>::infinity();
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                    {
                        const float v = block.getSample (c, i);
                        if (!std::isfinite (v) || std::abs (v) > allowed)
                        {
                            if (failures.fetch_add (1) < 5)
                                std::printf ("sample %lld: %g above %g\n", (long long) (samplesDone + i), (double) v,
                                             allowed);
                        }
                    }
                samplesDone += n;
                if (memoryAtStart == 0 && samplesDone > (juce::int64) (30 * fs))
                    memoryAtStart = residentKiB();
            }
            done = true;
        });

    // The host's side: automation, LEARN, A/B and copy, while the audio runs. Settings move in
    // steps, and the bound that the audio is checked against covers the settings before and
    // after each step until they have settled.
    std::mt19937 rng (2);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    int step = 0;
    // Settings glide for about 150 ms, over several host steps: the bound covers the last eight.
    std::array<double, 8> recent;
    recent.fill (allowedGain (p));
    while (!done)
    {
        const double before = allowedGain (p);
        ++hostGeneration;
        for (int k = 0; k < 6; ++k)
        {
            auto* param = params[(int) (unit (rng) * (float) (params.size() - 1))];
            param->setValueNotifyingHost (unit (rng));
        }
        if (step % 50 == 7)
            p.learnSession().requestStart();
        if (step % 50 == 40 && p.learnSession().isRunning())
            p.learnSession().requestStop();
        if (step % 37 == 11)
            p.toggleAB();
        if (step % 53 == 19)
            p.copyToOtherSlot();
        const double after = allowedGain (p);
        recent[(size_t) step % recent.size()] = std::max (before, after);
        bound = *std::max_element (recent.begin(), recent.end());
        ++hostGeneration;
        ++step;
        hostSteps = step;
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
    audio.join();
    memoryAtEnd = residentKiB();

    const long grown = memoryAtEnd - memoryAtStart;
#ifndef TZ_SANITIZER_OWNS_MALLOC
    const long allocations = probe::allocations + probe::frees, locks = probe::locks;
    const bool memoryFlat = grown < 4096;
#else
    const long allocations = 0, locks = 0; // the sanitizers own malloc: not watched in such builds
    const bool memoryFlat = true;          // and hold freed memory back (quarantine), so it grows
#endif
    std::printf (
        "soak: %.0f s of audio at 48 kHz, %d host steps (%ld blocks overlapped one), %ld bad samples, %ld "
        "allocations and %ld locks on the audio thread, resident memory %ld KiB after 30 s and %ld KiB at the end\n",
        (double) samplesDone / fs, step, uncheckedBlocks.load(), failures.load(), allocations, locks, memoryAtStart,
        memoryAtEnd);

    const bool ok = failures == 0 && allocations == 0 && locks == 0 && memoryFlat;
    std::printf ("%s\n", ok ? "1 passed, 0 failed" : "0 passed, 1 failed");
    return ok ? 0 : 1;
}
