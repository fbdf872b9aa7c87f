#include "CliCommand.h"

#include <iostream>

namespace
{
const char* usage = R"(usage: torvex-zun <command> [options]

commands:
  render IN OUT      render an audio file through the equaliser
      --block N          host block size (default 512)
      --state FILE       load a saved plug-in state first
      --set ID=VALUE     set a parameter in plain units (repeatable), e.g. --set b2_gain=-3
      --bits 16|24|32    output WAV bit depth (default 32, floating point)
      --save-state FILE  write the resulting plug-in state
  fit SONG           analyse a song and print the assistant's corrective setup
      --strength soft|normal|deep   (default normal)
      --json             print the result as JSON
      -o OUT.wav         render the song through the fitted setup
      --save-state FILE  write the fitted setup as a plug-in state
  fit SONG... --reference REF   match the songs to a reference song (a batch: -o names a folder)
  snapshot --png OUT render the editor offscreen, no display needed
      --state FILE, --set ID=VALUE   the settings to show
      --fit SONG         analyse a song and apply the assistant's fit, as dropping it does
      --strength soft|normal|deep    the strength of that fit
      --audio FILE       play a song through first, so the analysers show its spectra
      --size WxH         picture size (default 1180x690; 1160x468 with --graph)
      --band N           the selected band, 1 to 8
      --graph            draw the EQ graph alone
)";
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help")
    {
        std::cout << usage;
        return args.isEmpty() ? 2 : 0;
    }

    const auto command = args[0];
    args.remove (0);

    try
    {
        for (const auto& c : cli::commands())
            if (command == c.name)
                return c.run (args);
        std::cerr << "torvex-zun: unknown command '" << command << "'\n" << usage;
        return 2;
    }
    catch (const cli::Failure& e)
    {
        std::cerr << "torvex-zun " << command << ": " << e.what() << "\n";
        return 1;
    }
}
