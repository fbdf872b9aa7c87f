// The assistant with the audio running on a thread of its own, as in a host: LEARN, GENERATE and
// drops happen on the message thread while blocks keep coming.
#include "MessagePump.h"
#include "TestAccess.h"
#include "TestAudioFiles.h"
#include "TestSignals.h"
#include "gui/TorvexZunEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// The separator the status label puts between its parts; tests build expected text with it, as in
// "LEARNING" + dot.
const juce::String dot = juce::String::fromUTF8 (" \xc2\xb7 ");

// Plays a repeating stretch of music-like noise through the processor on its own thread, a little
// faster than real time.
struct AudioThread
{
    // Prepares the processor for 512-sample blocks before the thread starts, so no processBlock
    // call runs unprepared.
    AudioThread (TorvexZunProcessor& p, double rate)
        : processor (p)
        , sampleRate (rate)
    {
        processor.prepareToPlay (rate, 512);
        thread = std::thread ([this] { run(); });
    }

    // Stops and joins the thread; each test declares the AudioThread after the processor, so it is
    // destroyed first and no block runs on a processor that is gone.
    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    void run()
    {
        // Sixty-four blocks of noise (seed 5), looped: pass i copies stretch i % 64, so the audio
        // repeats every 32768 samples, about 0.74 s at 44.1 kHz.
        auto source = testsig::noise (2, 512 * 64, 5, 0.3f);
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; !stop; ++i)
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, source, c, (i % 64) * 512, 512);
            processor.processBlock (block, midi);
            // Counted only after the block is processed, so playFor waits on audio that has
            // actually gone through.
            samples += 512;
            // Sleeps a quarter of a block's duration: 512 / 44100 s is about 11.6 ms, so about 2.9
            // ms per block.
            std::this_thread::sleep_for (std::chrono::microseconds ((int) (512.0 / sampleRate * 1.0e6 / 4.0)));
        }
    }

    // Blocks until this much more audio has gone through, pumping the message thread meanwhile.
    void playFor (double seconds)
    {
        // Counts from now: 3 s at 44100 Hz adds 132300 samples, about 259 blocks.
        const auto target = samples.load() + (juce::int64) (seconds * sampleRate);
        while (samples.load() < target)
            testsig::pumpMessages (5);
    }

    TorvexZunProcessor& processor;
    double sampleRate;
    std::atomic<bool> stop{ false };
    std::atomic<juce::int64> samples{ 0 };
    std::thread thread;
};

// Pumps once after the click so its handlers and anything they post run before the test reads
// state.
void click (juce::Button& b)
{
    b.triggerClick();
    testsig::pumpMessages (1);
}

juce::String status (TorvexZunEditor& e)
{
    // A fresh accessor per call is enough, as it only takes references.
    return EditorTestAccess (e).assistant.statusLabel.getText();
}
} // namespace

TEST (AssistantThreads, LearnThenGenerateWhileTheAudioThreadRuns)
{
    TorvexZunProcessor processor;
    auto editor = std::make_unique<TorvexZunEditor> (processor);
    AudioThread audio (processor, 44100.0);

    click (EditorTestAccess (*editor).assistant.learnButton);
    audio.playFor (3.0);
    // Ticks the timer directly so the status shows the learn run without waiting for a real tick.
    editor->timerCallback();
    EXPECT_TRUE (status (*editor).startsWith ("LEARNING" + dot)) << status (*editor);

    click (EditorTestAccess (*editor).assistant.generateButton);
    // GENERATE completes asynchronously; the fit is awaited before the status and parameters are
    // checked.
    ASSERT_TRUE (testsig::pumpUntil ([&] { return EditorTestAccess (*editor).assistant.fitApplied(); }));
    EXPECT_TRUE (status (*editor).endsWith ("FIT APPLIED")) << status (*editor);
    EXPECT_EQ (processor.learnSession().state(), LearnSession::State::idle);
    EXPECT_FALSE (EditorTestAccess (*editor).assistant.learnButton.getToggleState());
    EXPECT_EQ (testsig::raw (processor, "b0_on"), 1.0f);
    EXPECT_EQ (editor->selectedBand(), 0);

    // Closing and reopening the editor while learning picks the run up.
    click (EditorTestAccess (*editor).assistant.learnButton);
    audio.playFor (1.0);
    // The editor is destroyed while blocks keep arriving; the learn session lives in the
    // processor, so the run goes on without it.
    editor.reset();
    audio.playFor (1.0);
    editor = std::make_unique<TorvexZunEditor> (processor);
    // One tick lets the new editor take up the running session's state.
    editor->timerCallback();
    EXPECT_TRUE (EditorTestAccess (*editor).assistant.learnButton.getToggleState());
    EXPECT_TRUE (status (*editor).startsWith ("LEARNING" + dot)) << status (*editor);
    click (EditorTestAccess (*editor).assistant.learnButton);
    ASSERT_TRUE (testsig::pumpUntil ([&] { return EditorTestAccess (*editor).assistant.hasSnapshot(); }));
    EXPECT_TRUE (status (*editor).endsWith ("PRESS GENERATE")) << status (*editor);
}

TEST (AssistantThreads, AtThirtyTwoKilohertzTheHarvestPassesButTheGeneratorRefuses)
{
    TorvexZunProcessor processor;
    processor.prepareToPlay (32000.0, 512);
    TorvexZunEditor editor (processor);

    click (EditorTestAccess (editor).assistant.learnButton);
    // 36800 samples at 32 kHz is 1.15 s of audio.
    auto music = testsig::noise (2, 36800, 3, 0.3f); // 16 frames: more than a second, fewer than 20
    testsig::render (processor, music, 512);
    click (EditorTestAccess (editor).assistant.learnButton);
    juce::AudioBuffer<float> one (2, 512);
    one.clear();
    juce::MidiBuffer midi;
    // No audio thread runs here, so one block of silence goes through after LEARN is switched off,
    // and only then is the snapshot awaited.
    processor.processBlock (one, midi);
    ASSERT_TRUE (testsig::pumpUntil ([&] { return EditorTestAccess (editor).assistant.hasSnapshot(); }));
    EXPECT_EQ (EditorTestAccess (editor).assistant.snapshot().frames, 16);
    EXPECT_EQ (status (editor), "1 S LEARNED" + dot + "PRESS GENERATE");

    click (EditorTestAccess (editor).assistant.generateButton);
    // The refusal is checked straight after the click, with no pumping beyond it.
    EXPECT_EQ (status (editor), "NOT ENOUGH AUDIO YET");
    EXPECT_FALSE (EditorTestAccess (editor).assistant.fitApplied());
}

TEST (AssistantThreads, ADroppedFlacIsAppliedAndLearnDoesNotStopTheAnalysis)
{
    const auto dir =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tz-drop", "", false);
    dir.createDirectory();
    const auto flacFile = dir.getChildFile ("Take 3.flac");
    // Twenty seconds of noise at 44.1 kHz in a 24-bit FLAC.
    ASSERT_TRUE (testsig::writeFlac (flacFile, testsig::noise (2, 44100 * 20, 9, 0.3f), 44100, 24));
    dir.getChildFile ("readme.txt").replaceWithText ("not audio");

    TorvexZunProcessor processor;
    TorvexZunEditor editor (processor);
    AudioThread audio (processor, 44100.0);

    EXPECT_FALSE (editor.isInterestedInFileDrag ({ dir.getChildFile ("readme.txt").getFullPathName() }));
    editor.filesDropped ({ dir.getChildFile ("readme.txt").getFullPathName() }, 0, 0);
    // An analysis id still at 0 shows the dropped text file started nothing.
    EXPECT_EQ (EditorTestAccess (editor).assistant.analysisId(), 0);

    editor.filesDropped ({ flacFile.getFullPathName() }, 100, 100);
    // The status shows the file name in capitals.
    EXPECT_EQ (status (editor), "ANALYZING TAKE 3.FLAC 0%");
    click (EditorTestAccess (editor).assistant.learnButton); // LEARN during the analysis does not stop it
    // Taken after the LEARN click; the same id once the fit lands shows LEARN neither restarted
    // nor replaced the analysis.
    const int id = EditorTestAccess (editor).assistant.analysisId();
    ASSERT_TRUE (testsig::pumpUntil ([&] { return EditorTestAccess (editor).assistant.fitApplied(); }));
    EXPECT_EQ (EditorTestAccess (editor).assistant.analysisId(), id);
    EXPECT_EQ (testsig::raw (processor, "b0_on"), 1.0f);
    // The snapshot carries the file's rate, 44100 Hz.
    EXPECT_DOUBLE_EQ (EditorTestAccess (editor).assistant.snapshot().sampleRate, 44100.0);
    // With LEARN running, the busy status shows it again at the next tick.
    editor.timerCallback();
    EXPECT_TRUE (status (editor).startsWith ("LEARNING" + dot)) << status (editor);

    click (EditorTestAccess (editor).assistant.learnButton);
    // Waits for the session to go idle before the audio thread and processor are destroyed; the
    // wait's result is not checked.
    testsig::pumpUntil ([&] { return processor.learnSession().state() == LearnSession::State::idle; });
    dir.deleteRecursively();
}
