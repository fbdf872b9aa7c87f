#include "AudioFileFormats.h"
#include "CliCommand.h"

namespace cli
{
std::vector<Command>& commands()
{
    static std::vector<Command> list;
    return list;
}

// Sets a processor up as a host restoring a project does: state, then parameters, then prepare.
int runRender (const juce::StringArray& argv)
{
    const auto args = Args::parse (argv, { "--block", "--state", "--set", "--bits", "--save-state" }, {});
    if (args.positional.size() != 2)
        throw Failure ("expects IN and OUT");

    const auto in = fileArgument (args.positional[0]);
    const auto out = fileArgument (args.positional[1]);
    refuseToOverwriteInput (in, out);

    const int blockSize = args.last ("--block").value_or ("512").getIntValue();
    if (blockSize < 1 || blockSize > 1 << 20)
        throw Failure ("--block must be between 1 and 1048576");
    const int bits = args.last ("--bits").value_or ("32").getIntValue();
    if (bits != 16 && bits != 24 && bits != 32)
        throw Failure ("--bits must be 16, 24 or 32");

    juce::AudioFormatManager formats;
    assist::registerAudioFormats (formats);
    auto reader = openAudio (formats, in);

    TorvexZunProcessor processor;
    if (auto state = args.last ("--state"))
        applyState (processor, fileArgument (*state));
    for (const auto& s : args.all ("--set"))
        applySetting (processor, s);
    if (auto save = args.last ("--save-state"))
        saveState (processor, fileArgument (*save));

    renderToWav (processor, *reader, out, blockSize, bits);
    return 0;
}

static Registration render ("render", runRender);
} // namespace cli
