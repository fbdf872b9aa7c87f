/*
 * Opens and checks audio files for the command-line tool, then plays or renders them through the
 * processor. openAudio and openSong share one check: the path must exist and be a regular file,
 * then the data must decode with at least one channel and a positive rate. screenAudio then
 * refuses rates under minSampleRate and can warn when the data stops short of the stated length.
 * playReader matches the processor's buses and rate to the reader and feeds it the file block by
 * block, passing each processed block to a callback. renderToFile supplies a callback that writes
 * those blocks to a WAV or FLAC writer. Every refusal is thrown as a Failure.
 */
#include "CliAudio.h"

#include "CliCommon.h"
#include "Progress.h"
#include "audio/AudioFileFormats.h"

#include <cerrno>
#include <sys/stat.h>

namespace cli
{
namespace
{
    std::unique_ptr<juce::AudioFormatReader> openChecked (juce::AudioFormatManager& formats, const juce::File& file,
                                                          bool warnIfShort, const juce::String& cannotDecode)
    {
        // stat comes before any decoding, so a missing path or a folder gets its own message
        // instead of the generic "cannot decode" one.
        const auto st = statOf (file);
        if (!st.has_value())
            throw Failure (("no such file: " + file.getFullPathName()).toStdString());
        if (!S_ISREG (st->st_mode))
            throw Failure ((file.getFullPathName() + " is not a regular file").toStdString());
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        // Written as !(rate > 0) so that a NaN rate is refused along with zero and negative rates.
        if (reader == nullptr || reader->numChannels < 1 || !(reader->sampleRate > 0))
            throw Failure (cannotDecode.toStdString());
        screenAudio (*reader, file, warnIfShort);
        return reader;
    }
} // namespace

std::unique_ptr<juce::AudioFormatReader> openAudio (juce::AudioFormatManager& formats, const juce::File& file,
                                                    bool warnIfShort)
{
    return openChecked (formats, file, warnIfShort, "cannot decode " + file.getFullPathName());
}

std::unique_ptr<juce::AudioFormatReader> openSong (juce::AudioFormatManager& formats, const juce::File& file,
                                                   bool warnIfShort)
{
    // Only the message differs from openAudio: the path is followed by the assistant's own text
    // for an unreadable file.
    return openChecked (formats, file, warnIfShort,
                        file.getFullPathName() + ": " + juce::String (assist::cantReadFileText));
}

void screenAudio (const juce::AudioFormatReader& reader, const juce::File& file, bool warnIfShort)
{
    // A file stating 4000 Hz is refused here with the 8000 Hz floor named, before any block is
    // processed.
    if (reader.sampleRate < minSampleRate)
        throw Failure ((file.getFullPathName() + " states a sample rate of " + juce::String (reader.sampleRate) +
                        " Hz; the tool takes " + juce::String ((int) minSampleRate) + " Hz and more")
                           .toStdString());
    if (warnIfShort)
        if (const auto text = shortAudioWarning (reader, file); text.isNotEmpty())
            warn (text);
}

juce::String shortAudioWarning (const juce::AudioFormatReader& reader, const juce::File& file)
{
    const auto stated = assist::statedLengthOf (reader);
    // A file whose stated length is equal to or shorter than what was read gets no warning,
    // signalled by an empty string.
    if (stated <= reader.lengthInSamples)
        return {};
    // Formats a sample count as seconds to two decimals: 96000 samples at 48 kHz gives "2.00 s".
    const auto seconds = [&] (juce::int64 n) { return juce::String ((double) n / reader.sampleRate, 2) + " s"; };
    return file.getFullPathName() + " ends before its header says: read " + seconds (reader.lengthInSamples) + " (" +
           juce::String (reader.lengthInSamples) + " samples) of the " + seconds (stated) + " (" +
           juce::String (stated) + " samples) it states";
}

juce::String readErrorMessage (const juce::File& file)
{
    return "read error in " + file.getFullPathName() + ": its audio breaks off inside the length it states";
}

static void requireMonoOrStereo (const juce::AudioFormatReader& reader)
{
    // Checked before any bus layout is built, so files of three or more channels never reach the
    // processor.
    if (reader.numChannels > 2)
        throw Failure (
            ("the input has " + juce::String (reader.numChannels) + " channels; only mono and stereo can be played")
                .toStdString());
}

void playReader (TorvexZunProcessor& p, juce::AudioFormatReader& reader, const juce::File& source, int blockSize,
                 const char* label, const std::function<void (const juce::AudioBuffer<float>&)>& afterBlock)
{
    requireMonoOrStereo (reader);

    const int channels = (int) reader.numChannels;
    // Input and output get the same set, so the processor must accept mono-in/mono-out or
    // stereo-in/stereo-out for the file's channel count.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (!p.setBusesLayout (layout))
        throw Failure ("the processor refused the channel layout");

    // The rate and block size are set on the processor before prepareToPlay, in the order a host
    // uses.
    p.setRateAndBufferSizeDetails (reader.sampleRate, blockSize);
    p.prepareToPlay (reader.sampleRate, blockSize);

    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    // With a null label, both the label and the total are passed empty, which per the header means
    // no bar is shown.
    Progress progress (label != nullptr ? label : "", label != nullptr ? reader.lengthInSamples : 0);

    for (juce::int64 pos = 0; pos < reader.lengthInSamples; pos += blockSize)
    {
        // The last block may be short: 1000 samples at 512 gives blocks of 512 and 488.
        const int n = (int) std::min ((juce::int64) blockSize, reader.lengthInSamples - pos);
        // Resizes without keeping old contents and asks JUCE to avoid reallocating, so the short
        // last block reuses the same memory.
        block.setSize (channels, n, false, false, true);
        // A failed read means the data ended inside its stated length. It is reported with the
        // message that every command shares.
        if (!reader.read (&block, 0, n, pos, true, true))
            throw Failure (readErrorMessage (source).toStdString());
        p.processBlock (block, midi);
        // The callback sees the block after processing, since processBlock works in place.
        afterBlock (block);
        progress.update (pos + n);
    }
    p.releaseResources();
}

// Defaults are 24 bits for FLAC and 32 for WAV. integerOption first limits --bits to 16..32, then
// each format narrows it: 20 passes the first check but is refused by both.
AudioOutputFormat audioOutputFormat (const juce::File& out, std::optional<juce::String> bitsOption)
{
    AudioOutputFormat format;
    if (out.hasFileExtension ("flac"))
    {
        format.flac = true;
        format.bits = integerOption (bitsOption.value_or ("24"), "--bits", 16, 32);
        if (format.bits != 16 && format.bits != 24)
            throw Failure ("--bits must be 16 or 24 for a FLAC file");
    }
    else if (out.hasFileExtension ("wav"))
    {
        format.bits = integerOption (bitsOption.value_or ("32"), "--bits", 16, 32);
        if (format.bits != 16 && format.bits != 24 && format.bits != 32)
            throw Failure ("--bits must be 16, 24 or 32");
    }
    else
        throw Failure (("cannot write " + out.getFileName() + ": the tool writes .wav and .flac files").toStdString());
    return format;
}

void renderToFile (TorvexZunProcessor& p, juce::AudioFormatReader& reader, const juce::File& source, OutputFile& out,
                   const AudioOutputFormat& format, int blockSize, const std::function<void (juce::int64)>& onSamples)
{
    requireMonoOrStereo (reader);
    // The stream stays owned here until a writer exists. If createWriterFor fails, the unique_ptr
    // still frees it.
    auto stream = out.createStream();

    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    // One reference chooses between the two formats on the stack, so the writer call is written
    // only once.
    auto& audioFormat = format.flac ? static_cast<juce::AudioFormat&> (flac) : static_cast<juce::AudioFormat&> (wav);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        audioFormat.createWriterFor (stream.get(), reader.sampleRate, reader.numChannels, format.bits, {}, 0));
    if (writer == nullptr)
        throw Failure (("cannot write " + juce::String (format.bits) + "-bit " + (format.flac ? "FLAC" : "WAV") +
                        " at " + juce::String (reader.sampleRate) + " Hz")
                           .toStdString());
    // The writer now owns the stream, so ownership is dropped here to avoid deleting it a second
    // time.
    stream.release();

    juce::int64 rendered = 0;
    // When onSamples is given, the label is null, so the caller's progress report replaces the
    // bar.
    playReader (p, reader, source, blockSize, onSamples ? nullptr : "render",
                [&] (const juce::AudioBuffer<float>& block)
                {
                    // A write failure reports the errno recorded by the output file, or EIO when
                    // none was recorded.
                    if (!writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples()))
                        throw Failure (("cannot write " + out.name() + ": " +
                                        errorText (out.writeError != 0 ? out.writeError : EIO))
                                           .toStdString());
                    rendered += block.getNumSamples();
                    if (onSamples)
                        onSamples (rendered);
                });
    writer.reset(); // writes the final header
    // Errors while the writer flushed its final header show up only in out.writeError, so it is
    // checked once more.
    if (out.writeError != 0)
        throw Failure (("cannot write " + out.name() + ": " + errorText (out.writeError)).toStdString());
}
} // namespace cli
