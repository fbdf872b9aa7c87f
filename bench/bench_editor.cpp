// Message-thread CPU of an open editor, spent as a real window spends it: the editor on the X
// display (run it under Xvfb: `xvfb-run -a build/bench/bench_editor`), its 30 Hz timer running,
// the window repainting what was invalidated, and audio flowing through the processor in real time
// on a second thread. Prints the message thread's CPU in % of one core for silence (after the
// spectra settled), music, and the pointer moving over the graph while music plays.
//   bench_editor [seconds per situation, default 6]
#include "MessagePump.h"
#include "TestAccess.h"
#include "XErrors.h"
#include "gui/TorvexZunEditor.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <thread>

namespace
{
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
}

// Runs the message loop for the given time; returns the message thread's CPU in % of one core.
double runMessageLoop (double seconds)
{
    const double cpu0 = threadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double> (seconds);
    while (std::chrono::steady_clock::now() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    return 100.0 * (threadCpuSeconds() - cpu0) / wall;
}

// Plays blocks through the processor at the pace of a 48 kHz, 512-sample audio device.
class AudioThread
{
public:
    explicit AudioThread (TorvexZunProcessor& p)
        : processor (p)
        , thread ([this] { run(); })
    {
    }
    ~AudioThread()
    {
        running = false;
        thread.join();
    }
    std::atomic<bool> music{ false };

private:
    void run()
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        std::mt19937 rng (7);
        std::normal_distribution<float> noise (0.0f, 0.08f);
        double phase = 0.0;
        long n = 0;
        auto next = std::chrono::steady_clock::now();
        while (running)
        {
            for (int i = 0; i < 512; ++i, ++n)
            {
                // Noise and a bass line under a swelling chord: spectra that keep moving.
                const double t = (double) n / 48000.0;
                const float swell = (float) (0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.7 * t));
                phase +=
                    2.0 * juce::MathConstants<double>::pi * (55.0 + 20.0 * std::floor (std::fmod (t, 4.0))) / 48000.0;
                const float tone = 0.3f * (float) std::sin (phase) + 0.1f * swell * (float) std::sin (6.01 * phase);
                const float v = music ? tone + swell * noise (rng) : 0.0f;
                block.setSample (0, i, v);
                block.setSample (1, i, v * 0.9f);
            }
            processor.processBlock (block, midi);
            next += std::chrono::microseconds (10667);
            std::this_thread::sleep_until (next);
        }
    }

    TorvexZunProcessor& processor;
    std::atomic<bool> running{ true };
    std::thread thread;
};

// Moves the pointer across the graph at 60 events a second, as a hand would.
struct PointerSweep : juce::Timer
{
    explicit PointerSweep (EQGraph& g)
        : graph (g)
    {
    }
    void timerCallback() override
    {
        const float w = (float) graph.getWidth(), h = (float) graph.getHeight();
        const float x = std::fmod (12.0f * (float) step, w);
        const float y = h * (0.3f + 0.2f * std::sin (0.05f * (float) step));
        ++step;
        const auto now = juce::Time::getCurrentTime();
        graph.mouseMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y },
                                           juce::ModifierKeys(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &graph, &graph, now,
                                           { x, y }, now, 0, false));
    }
    EQGraph& graph;
    int step = 0;
};

void set (TorvexZunProcessor& p, const juce::String& id, float value)
{
    auto* param = p.parameters().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? juce::jmax (1.0, std::atof (argv[1])) : 6.0;
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        std::fprintf (stderr, "bench_editor needs an X display: run it as xvfb-run -a %s\n", argv[0]);
        return 1;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    testsig::ignoreXErrorsLikeAHost();
    TorvexZunProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    // Eight bands on, two of them dynamic, as after a fit.
    const float freqs[] = { 40, 120, 300, 800, 2000, 4500, 9000, 15000 };
    const int types[] = { 0, 1, 2, 2, 2, 2, 5, 6 };
    for (int b = 0; b < 8; ++b)
    {
        set (processor, params::bandId (b, params::BandParam::on), 1.0f);
        set (processor, params::bandId (b, params::BandParam::type), (float) types[b]);
        set (processor, params::bandId (b, params::BandParam::freq), freqs[b]);
        set (processor, params::bandId (b, params::BandParam::gain), b % 2 == 0 ? 3.0f : -4.0f);
    }
    set (processor, params::bandId (3, params::BandParam::dyn), -5.0f);
    set (processor, params::bandId (5, params::BandParam::dyn), -4.0f);

    auto editor = std::make_unique<TorvexZunEditor> (processor);
    editor->setTopLeftPosition (20, 20);
    editor->addToDesktop (0);
    editor->setVisible (true);

    AudioThread audio (processor);
    runMessageLoop (4.0); // the window opens, the spectra fall to rest
    const double silence = runMessageLoop (seconds);

    audio.music = true;
    runMessageLoop (1.0);
    const double music = runMessageLoop (seconds);

    PointerSweep sweep (EditorTestAccess (*editor).graph);
    sweep.startTimerHz (60);
    runMessageLoop (0.5);
    const double pointer = runMessageLoop (seconds);
    sweep.stopTimer();

    std::printf ("message thread of an open editor, %% of one core over %.0f s each\n", seconds);
    std::printf ("  silence, after the spectra have settled       %6.2f %%\n", silence);
    std::printf ("  music playing                                 %6.2f %%\n", music);
    std::printf ("  pointer moving over the graph, music playing  %6.2f %%\n", pointer);

    editor->removeFromDesktop();
    editor.reset();
    return 0;
}
