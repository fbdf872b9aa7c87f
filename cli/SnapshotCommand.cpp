#include "AudioFileFormats.h"
#include "CliCommand.h"
#include "EQGraph.h"
#include "SpectrumEngine.h"

namespace cli
{
namespace
{
    // Feeds a file through the processor and updates the display spectra 30 times a second of
    // audio, as the editor's timer would while the host plays it.
    void playThrough (TorvexZunProcessor& p, juce::AudioFormatReader& reader, SpectrumEngine& pre, SpectrumEngine& post)
    {
        const int channels = (int) std::min (reader.numChannels, 2u);
        const int blockSize = std::max (1, (int) (reader.sampleRate / 30.0));
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        p.setBusesLayout (layout);
        p.prepareToPlay (reader.sampleRate, blockSize);

        juce::AudioBuffer<float> block (channels, blockSize);
        juce::MidiBuffer midi;
        Progress progress ("play", reader.lengthInSamples);
        for (juce::int64 pos = 0; pos < reader.lengthInSamples; pos += blockSize)
        {
            const int n = (int) std::min ((juce::int64) blockSize, reader.lengthInSamples - pos);
            block.setSize (channels, n, false, false, true);
            if (! reader.read (&block, 0, n, pos, true, true))
                break;
            p.processBlock (block, midi);
            pre.update (p.preRing, p.currentSampleRate);
            post.update (p.postRing, p.currentSampleRate);
            progress.update (pos + n);
        }
    }

    juce::Rectangle<int> parseSize (const juce::String& text)
    {
        const int w = text.upToFirstOccurrenceOf ("x", false, true).getIntValue();
        const int h = text.fromFirstOccurrenceOf ("x", false, true).getIntValue();
        if (w < 16 || h < 16 || w > 8000 || h > 8000)
            throw Failure ("--size must look like 1180x690");
        return { w, h };
    }
} // namespace

// Renders the EQ graph offscreen for a given state, optionally over the spectra of a song.
int runSnapshot (const juce::StringArray& argv)
{
    const auto args = Args::parse (argv, { "--png", "--state", "--set", "--size", "--audio", "--band" }, {});
    const auto png = args.last ("--png");
    if (! png.has_value() || ! args.positional.isEmpty())
        throw Failure ("expects --png OUT.png");

    TorvexZunProcessor processor;
    if (auto state = args.last ("--state"))
        applyState (processor, fileArgument (*state));
    for (const auto& s : args.all ("--set"))
        applySetting (processor, s);

    SpectrumEngine pre, post;
    if (auto audio = args.last ("--audio"))
    {
        juce::AudioFormatManager formats;
        assist::registerAudioFormats (formats);
        auto reader = openAudio (formats, fileArgument (*audio));
        playThrough (processor, *reader, pre, post);
    }

    const auto size = parseSize (args.last ("--size").value_or ("1160x468"));
    EQGraph graph (processor, pre, post);
    if (auto band = args.last ("--band"))
        graph.selectedBand = juce::jlimit (0, 7, band->getIntValue() - 1);
    graph.setSize (size.getWidth(), size.getHeight());
    const auto image = graph.createComponentSnapshot (graph.getLocalBounds(), true, 1.0f);

    const auto file = fileArgument (*png);
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat format;
    if (! stream.openedOk() || ! format.writeImageToStream (image, stream))
        throw Failure (("cannot write " + file.getFullPathName()).toStdString());
    return 0;
}

static Registration snapshot ("snapshot", runSnapshot);
} // namespace cli
