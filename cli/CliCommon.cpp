#include "CliCommon.h"

#include <cstdio>
#include <unistd.h>

namespace cli
{
Args Args::parse (const juce::StringArray& argv, const juce::StringArray& valueOptions, const juce::StringArray& knownFlags)
{
    Args a;
    for (int i = 0; i < argv.size(); ++i)
    {
        const auto& arg = argv[i];
        if (! arg.startsWith ("-") || arg == "-")
        {
            a.positional.add (arg);
            continue;
        }
        auto name = arg.upToFirstOccurrenceOf ("=", false, false);
        if (valueOptions.contains (name))
        {
            if (arg.containsChar ('='))
                a.options.emplace_back (name, arg.fromFirstOccurrenceOf ("=", false, false));
            else if (i + 1 < argv.size())
                a.options.emplace_back (name, argv[++i]);
            else
                throw Failure ((name + " needs a value").toStdString());
        }
        else if (knownFlags.contains (arg))
            a.flags.add (arg);
        else
            throw Failure (("unknown option " + arg).toStdString());
    }
    return a;
}

std::optional<juce::String> Args::last (const juce::String& name) const
{
    std::optional<juce::String> v;
    for (const auto& [k, value] : options)
        if (k == name)
            v = value;
    return v;
}

juce::StringArray Args::all (const juce::String& name) const
{
    juce::StringArray v;
    for (const auto& [k, value] : options)
        if (k == name)
            v.add (value);
    return v;
}

juce::File fileArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

void applyState (TorvexZunProcessor& p, const juce::File& stateFile)
{
    juce::MemoryBlock data;
    if (! stateFile.existsAsFile() || ! stateFile.loadFileAsData (data))
        throw Failure (("cannot read state file " + stateFile.getFullPathName()).toStdString());

    if (! TorvexZunProcessor::isLoadableState (data.getData(), (int) data.getSize()))
        throw Failure ((stateFile.getFullPathName() + " is not a Torvex Zun state").toStdString());
    p.setStateInformation (data.getData(), (int) data.getSize());
}

void applySetting (TorvexZunProcessor& p, const juce::String& assignment)
{
    if (! assignment.containsChar ('='))
        throw Failure (("--set expects ID=VALUE, got '" + assignment + "'").toStdString());

    const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto text = assignment.fromFirstOccurrenceOf ("=", false, false).trim();
    auto* param = p.findParameter (id);
    if (param == nullptr)
        throw Failure (("unknown parameter '" + id + "'").toStdString());

    const auto& range = param->getNormalisableRange();
    float value = 0.0f;
    const bool numeric = text.isNotEmpty() && text.containsOnly ("0123456789.-+eE");

    if (numeric)
        value = text.getFloatValue();
    else if (dynamic_cast<juce::AudioParameterChoice*> (param) != nullptr || dynamic_cast<juce::AudioParameterBool*> (param) != nullptr)
    {
        // Choices and switches also take their item names: Bell, Side, true.
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param);
        const int index = choice != nullptr ? choice->choices.indexOf (text, true) : -1;
        if (index >= 0)
            value = (float) index;
        else if (choice == nullptr && (text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("on")))
            value = 1.0f;
        else if (choice == nullptr && (text.equalsIgnoreCase ("false") || text.equalsIgnoreCase ("off")))
            value = 0.0f;
        else
            throw Failure (("'" + text + "' is not a value of " + id).toStdString());
    }
    else
        throw Failure (("'" + text + "' is not a number (for " + id + ")").toStdString());

    if (! std::isfinite (value) || value < range.start || value > range.end)
        throw Failure ((id + "=" + text + " is out of range " + juce::String (range.start) + " to " + juce::String (range.end))
                           .toStdString());

    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

void saveState (TorvexZunProcessor& p, const juce::File& file)
{
    juce::MemoryBlock data;
    p.getStateInformation (data);
    if (! file.replaceWithData (data.getData(), data.getSize()))
        throw Failure (("cannot write " + file.getFullPathName()).toStdString());
}

std::unique_ptr<juce::AudioFormatReader> openAudio (juce::AudioFormatManager& formats, const juce::File& file)
{
    if (! file.existsAsFile())
        throw Failure (("no such file: " + file.getFullPathName()).toStdString());
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->numChannels < 1 || reader->sampleRate <= 0)
        throw Failure (("cannot decode " + file.getFullPathName()).toStdString());
    return reader;
}

void refuseToOverwriteInput (const juce::File& in, const juce::File& out)
{
    if (in == out || (out.exists() && in.getLinkedTarget() == out.getLinkedTarget()))
        throw Failure ("the output would overwrite the input; choose another output file");
}

static void requireMonoOrStereo (const juce::AudioFormatReader& reader)
{
    if (reader.numChannels > 2)
        throw Failure (("the input has " + juce::String (reader.numChannels) + " channels; only mono and stereo can be played")
                           .toStdString());
}

void playReader (TorvexZunProcessor& p, juce::AudioFormatReader& reader, int blockSize, const char* label,
                 const std::function<void (const juce::AudioBuffer<float>&)>& afterBlock)
{
    requireMonoOrStereo (reader);

    const int channels = (int) reader.numChannels;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! p.setBusesLayout (layout))
        throw Failure ("the processor refused the channel layout");

    p.setRateAndBufferSizeDetails (reader.sampleRate, blockSize);
    p.prepareToPlay (reader.sampleRate, blockSize);

    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    Progress progress (label, reader.lengthInSamples);

    for (juce::int64 pos = 0; pos < reader.lengthInSamples; pos += blockSize)
    {
        const int n = (int) std::min ((juce::int64) blockSize, reader.lengthInSamples - pos);
        block.setSize (channels, n, false, false, true);
        if (! reader.read (&block, 0, n, pos, true, true))
            throw Failure ("read error in the input");
        p.processBlock (block, midi);
        afterBlock (block);
        progress.update (pos + n);
    }
    p.releaseResources();
}

void renderToWav (TorvexZunProcessor& p, juce::AudioFormatReader& reader, const juce::File& out, int blockSize, int bits)
{
    requireMonoOrStereo (reader);
    out.deleteFile();
    auto stream = out.createOutputStream();
    if (stream == nullptr)
        throw Failure (("cannot write " + out.getFullPathName()).toStdString());

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), reader.sampleRate, reader.numChannels, bits, {}, 0));
    if (writer == nullptr)
        throw Failure (("cannot write " + juce::String (bits) + "-bit WAV").toStdString());
    stream.release();

    playReader (p, reader, blockSize, "render",
                [&] (const juce::AudioBuffer<float>& block)
                {
                    if (! writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples()))
                        throw Failure (("write error on " + out.getFullPathName()).toStdString());
                });
}

Progress::Progress (juce::String l, juce::int64 t)
    : label (std::move (l)), total (t), enabled (isatty (fileno (stderr)) != 0 && t > 48000 * 30)
{
}

Progress::~Progress()
{
    if (enabled && lastPercent >= 0)
        std::fputs ("\n", stderr);
}

void Progress::update (juce::int64 done)
{
    if (! enabled || total <= 0)
        return;
    const int percent = (int) (100 * done / total);
    if (percent == lastPercent)
        return;
    lastPercent = percent;
    const int width = 30, filled = width * percent / 100;
    std::fprintf (stderr, "\r%s [%s%s] %3d%%", label.toRawUTF8(), std::string ((size_t) filled, '#').c_str(),
                  std::string ((size_t) (width - filled), '-').c_str(), percent);
    std::fflush (stderr);
}
} // namespace cli
