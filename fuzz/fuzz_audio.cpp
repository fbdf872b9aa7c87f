// The audio file readers on damaged files. Built once per extension: the input is written to a file
// with that extension and analysed exactly as the editor's file analyzer does it (the format manager
// picks the readers by extension, the whole file is read in 65536-sample blocks into the learn
// accumulator); when the analysis succeeds the setup generator runs on its snapshot as well.
// Without an extension, every registered format is tried on the bytes in memory, in turn, and the
// reader that takes them is read to the end in the same blocks.
#include "assist/FileAnalyzer.h"
#include "assist/SetupGenerator.h"
#include "audio/AudioFileFormats.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{
struct Setup
{
    juce::AudioFormatManager formats;
    AssistAccumulator accumulator;
    juce::File file;

    Setup()
    {
        assist::registerAudioFormats (formats);
#ifdef TZ_FUZZ_EXTENSION
        const juce::File shm ("/dev/shm");
        const auto dir = shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory);
        file = dir.getChildFile ("tz-fuzz-" + juce::String (getpid()) + TZ_FUZZ_EXTENSION);
#endif
    }

    ~Setup()
    {
        file.deleteFile();
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

#ifdef TZ_FUZZ_EXTENSION
[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "\n*** %s\n", what);
    std::abort();
}

void analyse (const uint8_t* data, size_t size)
{
    auto& s = setup();
    if (!s.file.replaceWithData (data, size))
        fail ("cannot write the input file");

    // For looking into a failing input: what the reader says about the file.
    if (std::getenv ("TZ_FUZZ_VERBOSE") != nullptr)
        if (std::unique_ptr<juce::AudioFormatReader> r (s.formats.createReaderFor (s.file)); r != nullptr)
            std::fprintf (stderr, "%s: %g Hz, %u channels, %u bits%s, %lld samples\n", r->getFormatName().toRawUTF8(),
                          r->sampleRate, r->numChannels, r->bitsPerSample, r->usesFloatingPointData ? " float" : "",
                          (long long) r->lengthInSamples);

    float lastProgress = 0.0f;
    const auto error = assist::analyseFile (
        s.formats, s.file, s.accumulator, [] { return false; },
        [&] (float p)
        {
            if (!(p >= lastProgress && p <= 1.0f))
                fail ("progress must not fall, nor pass 1");
            lastProgress = p;
        });

    if (error.isNotEmpty())
        return;

    AssistSnapshot snapshot;
    s.accumulator.copyTo (snapshot);
    if (!(snapshot.sampleRate > 0.0) || !std::isfinite (snapshot.sampleRate))
        fail ("a snapshot without a usable sample rate");

    const auto result = assist::generate (snapshot, 1);
    for (const auto& [id, value] : result.params)
        if (!std::isfinite (value))
            fail ("the generator proposed a value that is not finite");
}
#else
void readAll (const uint8_t* data, size_t size)
{
    auto& s = setup();
    std::unique_ptr<juce::AudioFormatReader> reader (
        s.formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (data, size, false)));
    if (reader == nullptr)
        return;

    const int channels = (int) std::min (reader->numChannels, 2u);
    if (channels <= 0)
        return;

    juce::AudioBuffer<float> buffer (channels, assist::FileAnalyzer::blockSize);
    for (juce::int64 pos = 0; pos < reader->lengthInSamples;)
    {
        const int n = (int) std::min (reader->lengthInSamples - pos, (juce::int64) assist::FileAnalyzer::blockSize);
        if (!reader->read (&buffer, 0, n, pos, true, channels >= 2))
            break;
        pos += n;
    }
}
#endif
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
#ifdef TZ_FUZZ_EXTENSION
    analyse (data, size);
#else
    readAll (data, size);
#endif
    return 0;
}
