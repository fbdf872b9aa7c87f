/*
 * Renders the plug-in's editor, or its EQ graph alone, to a PNG without a display. All options are
 * validated and the PNG path is checked against the inputs before any audio is read. The processor
 * is then set from --state and --set, optional audio is played through it, and the component
 * snapshot is written through OutputFile and committed. In graph mode, two SpectrumEngines are fed
 * from the processor's published pre and post rings on each tick. In editor mode, a --fit song
 * goes through the assistant as a dropped file would, and the editor's timerCallback drives the
 * display.
 */
#include "CliAudio.h"
#include "CliCommand.h"
#include "OutputFile.h"
#include "audio/AudioFileFormats.h"
#include "gui/EQGraph.h"
#include "gui/SpectrumEngine.h"
#include "gui/TorvexZunEditor.h"

#include <cstring>

namespace cli
{
namespace
{
    // Plays a file through the processor and calls tick 30 times a second of audio, as the
    // editor's timer fires while the host plays it.
    void playThrough (TorvexZunProcessor& p, juce::AudioFormatReader& reader, const juce::File& source,
                      const std::function<void()>& tick)
    {
        // A block is a thirtieth of a second of samples, at least 1, e.g. 1470 samples at 44100
        // Hz, so tick runs once per block; the block's audio is ignored.
        playReader (p, reader, source, std::max (1, (int) (reader.sampleRate / 30.0)), "play",
                    [&] (const juce::AudioBuffer<float>&) { tick(); });
    }

    juce::Rectangle<int> parseSize (const juce::String& text)
    {
        // Split on 'x'. Anything other than two whole numbers from 16 to 8000 is refused:
        // '1180x690' gives 1180 by 690, while '100x10' and '12.5x40' fail.
        const auto parts = juce::StringArray::fromTokens (text, "x", "");
        const auto side = [&] (const juce::String& t)
        {
            const auto v = parseNumber (t);
            if (parts.size() != 2 || !v.has_value() || *v != std::floor (*v) || *v < 16 || *v > 8000)
                throw Failure (
                    ("--size must look like 1180x690 (16 to 8000 each way), got '" + text + "'").toStdString());
            return (int) *v;
        };
        return { side (parts[0]), side (parts[parts.size() - 1]) };
    }

    void writePng (const juce::Image& image, OutputFile& out)
    {
        // The stream is destroyed before the check, so any last write error it records reaches
        // out.writeError.
        auto stream = out.createStream();
        juce::PNGImageFormat format;
        const bool written = format.writeImageToStream (image, *stream);
        stream.reset();
        if (!written || out.writeError != 0)
            throw Failure (
                ("cannot write " + out.name() +
                 (out.writeError != 0 ? ": " + juce::String (std::strerror (out.writeError)) : juce::String()))
                    .toStdString());
    }
} // namespace

// Renders the editor (or only its EQ graph) offscreen for a given state, optionally after fitting
// a song and playing audio through, so the analysers show real spectra.
int runSnapshot (const juce::StringArray& argv)
{
    const auto args = Args::parse (
        argv, { "--png", "--state", "--set", "--size", "--audio", "--band", "--fit", "--strength" }, { "--graph" });
    const auto png = args.last ("--png");
    if (!png.has_value() || !args.positional.isEmpty())
        throw Failure ("expects --png OUT.png");
    // The extension is tested on the named path before the output is set up.
    if (!fileArgument (*png).hasFileExtension ("png"))
        throw Failure (("--png must name a .png file, got '" + *png + "'").toStdString());

    // Every option is checked, and the picture's path against every input, before anything is read.
    OutputFile out ("--png", fileArgument (*png));
    std::vector<juce::File> inputs;
    // All three file options count as inputs, so none of them can be the PNG itself.
    for (auto* option : { "--state", "--audio", "--fit" })
        if (auto path = args.last (option))
            inputs.push_back (fileArgument (*path));
    refuseClashes (inputs, { &out });
    if (auto state = args.last ("--state"))
        checkStateFile (fileArgument (*state));
    const int strength = strengthOption (args);
    const bool strengthGiven = args.last ("--strength").has_value();
    const auto band = bandOption (args);
    const auto size = parseSize (args.last ("--size").value_or (args.has ("--graph") ? "1160x468" : "1180x690"));
    // Opened only after every option has been parsed, so an option error leaves no temporary file.
    out.open();

    TorvexZunProcessor processor;
    if (auto state = args.last ("--state"))
        applyState (processor, fileArgument (*state));
    for (const auto& s : args.all ("--set"))
        applySetting (processor, s);

    juce::AudioFormatManager formats;
    assist::registerAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> audio;
    std::optional<juce::File> audioFile;
    if (auto a = args.last ("--audio"))
    {
        audioFile = fileArgument (*a);
        audio = openAudio (formats, *audioFile);
    }

    if (args.has ("--graph"))
    {
        SpectrumEngine pre, post;
        const TorvexZunProcessor::Display display (processor);
        if (audio != nullptr)
            playThrough (processor, *audio, *audioFile,
                         [&]
                         {
                             // Each tick feeds both analysers at the processor's current rate.
                             // Without --audio they receive no data.
                             pre.update (processor.published().preRing, processor.currentSampleRate());
                             post.update (processor.published().postRing, processor.currentSampleRate());
                         });
        EQGraph graph (processor, pre, post);
        if (band.has_value())
            graph.selectBand (*band);
        graph.setSize (size.getWidth(), size.getHeight());
        // Graph mode commits and returns here, and the editor is never created.
        writePng (graph.createComponentSnapshot (graph.getLocalBounds(), true, 1.0f), out);
        out.commit();
        return 0;
    }

    // createEditor must yield a TorvexZunEditor; a null result or any other type is a Failure.
    std::unique_ptr<TorvexZunEditor> editor (dynamic_cast<TorvexZunEditor*> (processor.createEditor()));
    if (editor == nullptr)
        throw Failure ("the processor made no editor");
    editor->setSize (size.getWidth(), size.getHeight());

    // A fit goes through the editor's own apply step, as a dropped file does.
    if (auto song = args.last ("--fit"))
    {
        if (strengthGiven)
            editor->assistant().setStrength (strength);
        // The editor shows what it makes of the song; the tool only refuses a rate it does not take.
        // The reader that was checked is the one analysed: the file is opened once.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (fileArgument (*song)));
        if (reader != nullptr)
            screenAudio (*reader, fileArgument (*song), true);
        AssistAccumulator accumulator;
        // analyseReader gets a callback that never cancels and a progress callback that does
        // nothing; a non-empty return is an error text.
        const auto error = reader == nullptr ? juce::String (assist::cantReadFileText)
                                             : assist::analyseReader (
                                                   *reader, accumulator, [] { return false; }, [] (float) {});
        if (error.isNotEmpty())
            editor->assistant().setStatus (error, false);
        else
        {
            // The fit uses the assistant's current strength, which is the --strength value only
            // when that option was given.
            const auto result =
                assist::fitTrack (accumulator.snapshot(), processor.reference(), editor->assistant().currentStrength());
            if (result.ok)
                editor->assistant().applyAssist (result);
            else
                editor->assistant().setStatus (result.message, false);
        }
    }
    if (band.has_value())
    {
        editor->selectBand (*band);
    }

    // Without audio, a single timer tick still runs, so the editor shows its current state.
    if (audio != nullptr)
        playThrough (processor, *audio, *audioFile, [&] { editor->timerCallback(); });
    else
        editor->timerCallback();

    writePng (editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f), out);
    editor.reset();
    out.commit();
    return 0;
}

static Registration snapshot ("snapshot", runSnapshot);
} // namespace cli
