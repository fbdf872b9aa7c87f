#include "HostedPlugin.h"
#include "TestSignals.h"
#include "XErrors.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace
{
// Bytes the process holds from malloc right now; the plug-in's binary allocates from the same heap.
size_t heapInUse()
{
    return mallinfo2().uordblks;
}

// Opens the plug-in's window as a host does (on the desktop, so that the plug-in's view is attached),
// lets it run for a few ticks, and closes it again.
void openAndClose (juce::AudioPluginInstance& plugin, int& wrongSizes)
{
    std::unique_ptr<juce::AudioProcessorEditor> window (plugin.createEditorIfNeeded());
    ASSERT_NE (window, nullptr);
    if (window->getWidth() != 1180 || window->getHeight() != 690)
        ++wrongSizes;
    window->addToDesktop (0);
    window->setVisible (true);
    testsig::pumpMessages (40);
    window.reset();
    testsig::pumpMessages (5);
    EXPECT_EQ (plugin.getActiveEditor(), nullptr);
}
} // namespace

TEST (HostedEditor, OpensAndClosesFiftyTimesWhileAudioRunsWithoutLeaking)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";
    testsig::ignoreXErrorsLikeAHost();

    auto plugin = hosted::load (hosted::Format::vst3);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());
    plugin->prepareToPlay (48000.0, 512);

    std::atomic<bool> stop{ false };
    std::atomic<int> blocks{ 0 };
    std::thread audio (
        [&]
        {
            auto noise = testsig::noise (2, 512, 3, 0.3f);
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            while (!stop.load())
            {
                buffer.makeCopyOf (noise, true);
                plugin->processBlock (buffer, midi);
                ++blocks;
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });

    int wrongSizes = 0;
    for (int i = 0; i < 5; ++i) // fonts, caches and the display connection settle first
        openAndClose (*plugin, wrongSizes);

    const auto before = heapInUse();
    const int blocksBefore = blocks.load();
    for (int i = 0; i < 50; ++i)
        openAndClose (*plugin, wrongSizes);
    testsig::pumpMessages (50);
    const auto after = heapInUse();

    stop = true;
    audio.join();
    plugin->releaseResources();

    EXPECT_EQ (wrongSizes, 0);
    EXPECT_GT (blocks.load(), blocksBefore);
    // One editor holds well over 300 kB (spectrum engines, analyser, snapshot); fifty kept alive
    // would add more than 15 MB.
    const auto grown = after > before ? after - before : 0;
    EXPECT_LT (grown, (size_t) 2 * 1024 * 1024) << "heap grew by " << grown << " bytes";
}
