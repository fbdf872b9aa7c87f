/*
 * Entry point: prints usage for an empty command line or a help request; otherwise it treats the
 * first argument as a command name and runs the matching registered command with the remaining
 * arguments. A Failure thrown by a command is printed with the command's name and gives exit
 * status 1. An unknown command or an empty command line gives 2, and help gives 0. JUCE stays
 * initialised for the whole run.
 */
#include "CliCommand.h"

#include <csignal>
#include <iostream>

namespace
{
const char* usage = R"(usage: torvex-zun <command> [options]

commands:
  render IN OUT      render an audio file through the equaliser
      --block N          host block size (default 512)
      --state FILE       load a saved plug-in state first
      --preset NAME|FILE apply a preset (factory or user, by name, or a .tzpreset file) after the
                         state and before any --set
      --set ID=VALUE     set a parameter in plain units (repeatable), e.g. --set b2_gain=-3
      --bits N           output bit depth: 16, 24 or 32 (floating point, the default) for .wav,
                         16 or 24 (the default) for .flac; OUT must end in .wav or .flac
      --save-state FILE  write the resulting plug-in state
  fit SONG           analyse a song and print the assistant's corrective setup
      --strength soft|normal|deep   (default normal)
      --json             print the result as JSON
      -o OUT.wav|OUT.flac  render the song through the fitted setup (32-bit float WAV, 24-bit FLAC)
      -o FOLDER/         or into FOLDER/SONG.wav (made if missing)
      --save-state FILE  write the fitted setup as a plug-in state
      --save-preset NAME save the fitted setup as a user preset (--overwrite replaces one); with
                         --reference and one SONG, the matched setup with its reference
      --block N          host block size for -o (default 512)
      --overwrite        let outputs in a folder replace files already there
  fit SONG... --reference REF   match the songs to a reference song; with several songs, -o names
                         a folder and each song is written to FOLDER/SONG.wav; --reference may be
                         repeated: the songs are matched to the references' loudness-normalised mean
  fit --album SONG...  match each song to the mean of the others (an album brought to one balance)
  presets            list the factory presets and the user presets (in
                     $XDG_DATA_HOME/TorvexZun/Presets, else ~/.local/share/TorvexZun/Presets)
  snapshot --png OUT render the editor offscreen, no display needed
      --state FILE, --set ID=VALUE   the settings to show
      --fit SONG         analyse a song and apply the assistant's fit, as dropping it does
      --strength soft|normal|deep    the strength of that fit
      --audio FILE       play a song through first, so the analysers show its spectra
      --size WxH         picture size (default 1180x690; 1160x468 with --graph)
      --band N           the selected band, 1 to 8
      --graph            draw the EQ graph alone

Every output is written beside its file and renamed into place only once complete; an output that
is an input, or exists and is not a regular file, is refused before anything is read. -o names a
folder when it ends in /, when it is an existing folder, or when several songs are given; an output
in a folder that would replace a file there is refused unless --overwrite is given (a file named
with -o or --save-state is replaced). Audio needs a sample rate of 8 kHz or more; a file that ends
before its header says is read as far as it goes, with a warning.
)";
}

int main (int argc, char** argv)
{
    // A file-size limit reached (ulimit -f) is a write error to report, not a signal to die of with
    // a half-written file left behind.
    std::signal (SIGXFSZ, SIG_IGN);
    // Kept alive for all of main, so every command runs with JUCE's message manager and singletons
    // in place.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help")
    {
        std::cout << usage;
        // An empty command line is a usage error (2); an explicit help request succeeds (0).
        return args.isEmpty() ? 2 : 0;
    }

    const auto command = args[0];
    // The command name is removed, so each command sees only its own arguments.
    args.remove (0);

    try
    {
        // The first registered command whose name matches exactly runs, and its return value
        // becomes the exit status.
        for (const auto& c : cli::commands())
            if (command == c.name)
                return c.run (args);
        std::cerr << "torvex-zun: unknown command '" << command << "'\n" << usage;
        return 2;
    }
    catch (const cli::Failure& e)
    {
        // E.g. "torvex-zun render: expects IN and OUT".
        std::cerr << "torvex-zun " << command << ": " << e.what() << "\n";
        return 1;
    }
}
