#include "AudioFileFormats.h"
#include "CliCommand.h"
#include "EQGraph.h"
#include "PluginEditor.h"
#include "SpectrumEngine.h"

namespace cli
{
namespace
{
    // Plays a file through the processor and calls tick 30 times a second of audio, as the
    // editor's timer fires while the host plays it.
    void playThrough (TorvexZunProcessor& p, juce::AudioFormatReader& reader, const std::function<void()>& tick)
    {
        playReader (p, reader, std::max (1, (int) (reader.sampleRate / 30.0)), "play",
                    [&] (const juce::AudioBuffer<float>&) { tick(); });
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

void writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat format;
    if (! stream.openedOk() || ! format.writeImageToStream (image, stream))
        throw Failure (("cannot write " + file.getFullPathName()).toStdString());
}

// Renders the editor (or only its EQ graph) offscreen for a given state, optionally after fitting
// a song and playing audio through, so the analysers show real spectra.
int runSnapshot (const juce::StringArray& argv)
{
    const auto args = Args::parse (argv, { "--png", "--state", "--set", "--size", "--audio", "--band", "--fit", "--strength" },
                                   { "--graph" });
    const auto png = args.last ("--png");
    if (! png.has_value() || ! args.positional.isEmpty())
        throw Failure ("expects --png OUT.png");

    TorvexZunProcessor processor;
    if (auto state = args.last ("--state"))
        applyState (processor, fileArgument (*state));
    for (const auto& s : args.all ("--set"))
        applySetting (processor, s);

    juce::AudioFormatManager formats;
    assist::registerAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> audio;
    if (auto a = args.last ("--audio"))
        audio = openAudio (formats, fileArgument (*a));

    const int band = juce::jlimit (0, 7, args.last ("--band").value_or ("0").getIntValue() - 1);
    const bool bandGiven = args.last ("--band").has_value();

    if (args.has ("--graph"))
    {
        const auto size = parseSize (args.last ("--size").value_or ("1160x468"));
        SpectrumEngine pre, post;
        if (audio != nullptr)
            playThrough (processor, *audio, [&]
                         {
                             pre.update (processor.preRing, processor.currentSampleRate);
                             post.update (processor.postRing, processor.currentSampleRate);
                         });
        EQGraph graph (processor, pre, post);
        if (bandGiven)
            graph.selectedBand = band;
        graph.setSize (size.getWidth(), size.getHeight());
        writePng (graph.createComponentSnapshot (graph.getLocalBounds(), true, 1.0f), fileArgument (*png));
        return 0;
    }

    const auto size = parseSize (args.last ("--size").value_or ("1180x690"));
    std::unique_ptr<TorvexZunEditor> editor (dynamic_cast<TorvexZunEditor*> (processor.createEditor()));
    if (editor == nullptr)
        throw Failure ("the processor made no editor");
    editor->setSize (size.getWidth(), size.getHeight());

    // A fit goes through the editor's own apply step, as a dropped file does.
    if (auto song = args.last ("--fit"))
    {
        if (auto strength = args.last ("--strength"))
            editor->setStrength (juce::StringArray { "soft", "normal", "deep" }.indexOf (strength->toLowerCase()));
        AssistAccumulator accumulator;
        const auto error = assist::analyseFile (formats, fileArgument (*song), accumulator, [] { return false; }, [] (float) {});
        if (error.isNotEmpty())
            editor->setStatus (error, false);
        else
        {
            const auto result = assist::fitTrack (accumulator.snapshot(), processor.reference, editor->currentStrength());
            if (result.ok)
                editor->applyAssist (result);
            else
                editor->setStatus (result.message, false);
        }
    }
    if (bandGiven)
    {
        editor->graph.selectedBand = band;
        editor->bandSelected (band);
    }

    if (audio != nullptr)
        playThrough (processor, *audio, [&] { editor->timerCallback(); });
    else
        editor->timerCallback();

    writePng (editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f), fileArgument (*png));
    editor.reset();
    return 0;
}

static Registration snapshot ("snapshot", runSnapshot);
} // namespace cli
