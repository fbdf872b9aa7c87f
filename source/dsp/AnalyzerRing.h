#pragma once

#include <algorithm>
#include <array>
#include <atomic>

// 8192 mono samples written by the audio thread, read lock-free by the editor. The editor reads
// the whole ring while the audio thread goes on writing into it, so each sample is an atomic
// (relaxed: a plain load or store on every target we build for); a torn window is harmless.
struct AnalyzerRing
{
    static constexpr int size = 8192;
    static constexpr int mask = size - 1;

    std::array<std::atomic<float>, size> data{};
    std::atomic<int> writePos{ 0 };

    // Writes a block of values in at most two runs that do not wrap, then publishes the new
    // position once: writeRun (first, out, count) stores the block's values first ... first +
    // count - 1, in order, to out[0] ... out[count - 1].
    template <typename WriteRun> void writeRuns (int numSamples, WriteRun&& writeRun) noexcept
    {
        int p = writePos.load (std::memory_order_relaxed);
        for (int i = 0; i < numSamples;)
        {
            const int run = std::min (numSamples - i, size - p);
            writeRun (i, data.data() + p, run);
            i += run;
            p = (p + run) & mask;
        }
        writePos.store (p, std::memory_order_release);
    }

    // Writes a block of mono values, in order.
    template <typename MonoAt> void write (int numSamples, MonoAt&& monoAt) noexcept
    {
        writeRuns (numSamples,
                   [&monoAt] (int first, std::atomic<float>* out, int count)
                   {
                       for (int k = 0; k < count; ++k)
                           out[k].store (monoAt (first + k), std::memory_order_relaxed);
                   });
    }
};
