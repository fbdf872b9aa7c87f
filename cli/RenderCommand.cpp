/*
 * Holds the command registry and the render command, which runs an input audio file through a
 * freshly configured processor into an output file. Outputs are named and checked for clashes
 * before the input is opened. Settings are applied in the order state, preset, --set. Outputs are
 * committed only after rendering completes, so a failure leaves any old files in place.
 */
#include "CliAudio.h"
#include "CliCommand.h"
#include "OutputFile.h"
#include "audio/AudioFileFormats.h"

namespace cli
{
std::vector<Command>& commands()
{
    // A function-local static, so Registration objects defined in other files can add to it
    // whatever their initialisation order.
    static std::vector<Command> list;
    return list;
}

// Sets a processor up as a host restoring a project does: state, then parameters, then prepare.
// Every output is checked before anything is read, and replaces its file only once complete.
int runRender (const juce::StringArray& argv)
{
    const auto args = Args::parse (argv, { "--block", "--state", "--preset", "--set", "--bits", "--save-state" }, {});
    if (args.positional.size() != 2)
        throw Failure ("expects IN and OUT");

    const auto in = fileArgument (args.positional[0]);
    const int blockSize = blockSizeOption (args);
    // The format comes from OUT's name and --bits, so a bad extension or bit depth fails before
    // any file is touched.
    const auto format = audioOutputFormat (fileArgument (args.positional[1]), args.last ("--bits"));

    OutputFile out ("OUT", fileArgument (args.positional[1]));
    std::unique_ptr<OutputFile> stateOut;
    if (auto save = args.last ("--save-state"))
        stateOut = std::make_unique<OutputFile> ("--save-state", fileArgument (*save));

    std::vector<juce::File> inputs{ in };
    const auto state = args.last ("--state");
    if (state.has_value())
        inputs.push_back (fileArgument (*state));
    const auto preset = args.last ("--preset");
    // presetFileArgument returns an empty File for a factory preset, so only preset files join the
    // inputs to be checked. An unknown name throws here, before anything is read.
    if (preset.has_value() && presetFileArgument (*preset) != juce::File())
        inputs.push_back (presetFileArgument (*preset));
    refuseClashes (inputs, { &out, stateOut.get() });
    if (state.has_value())
        checkStateFile (inputs.back());

    juce::AudioFormatManager formats;
    assist::registerAudioFormats (formats);
    auto reader = openAudio (formats, in);

    TorvexZunProcessor processor;
    if (state.has_value())
        applyState (processor, fileArgument (*state));
    if (preset.has_value())
        applyPresetOption (processor, *preset);
    for (const auto& s : args.all ("--set"))
        applySetting (processor, s);

    // Opened only once every setting has been applied; the state is written from the fully
    // configured processor before rendering.
    out.open();
    if (stateOut != nullptr)
    {
        stateOut->open();
        writeState (processor, *stateOut);
    }

    renderToFile (processor, *reader, in, out, format, blockSize);
    out.commit();
    if (stateOut != nullptr)
        stateOut->commit();
    return 0;
}

static Registration render ("render", runRender);
} // namespace cli
