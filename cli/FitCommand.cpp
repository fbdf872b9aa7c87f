#include "CliAudio.h"
#include "CliCommand.h"
#include "OutputFile.h"
#include "Progress.h"
#include "audio/AudioFileFormats.h"

#include <cstdio>
#include <iostream>

namespace cli
{
namespace
{
    // The shortest decimal text that reads back as the same float.
    juce::String exactFloat (float v)
    {
        char text[32];
        for (int digits = 6; digits <= 9; ++digits)
        {
            std::snprintf (text, sizeof (text), "%.*g", digits, (double) v);
            if (std::strtof (text, nullptr) == v)
                break;
        }
        return text;
    }

    juce::String jsonString (const juce::String& s)
    {
        return juce::JSON::toString (juce::var (s));
    }

    juce::String toJson (const assist::Result& r)
    {
        juce::String json;
        json << "{\"summary\": " << jsonString (assist::appliedSummary (r).toUpperCase()) << ", \"moves\": [";
        for (size_t i = 0; i < r.moves.size(); ++i)
            json << (i > 0 ? ", " : "") << "{\"text\": " << jsonString (r.moves[i].text)
                 << ", \"dynamic\": " << (r.moves[i].dynamic ? "true" : "false") << "}";
        json << "], \"params\": [";
        for (size_t i = 0; i < r.params.size(); ++i)
            json << (i > 0 ? ", " : "") << "[" << jsonString (r.params[i].first) << ", "
                 << exactFloat (r.params[i].second) << "]";
        json << "], \"dynamicCount\": " << r.dynamicCount;
        if (r.note.isNotEmpty())
            json << ", \"note\": " << jsonString (r.note);
        json << "}";
        return json;
    }
} // namespace

juce::String fitResultJson (const assist::Result& r)
{
    return toJson (r);
}

// Analyses a song as the editor's file analyzer does and prints (or applies) the fitted setup.
// A read error fails the fit exactly as it fails render, and leaves no output behind.
int runFit (const juce::StringArray& argv)
{
    const auto args =
        Args::parse (argv, { "--strength", "-o", "--save-state", "--save-preset", "--block", "--reference" },
                     { "--json", "--overwrite", "--album" });
    const auto presetName = args.last ("--save-preset");
    if (args.last ("--reference").has_value() || args.has ("--album"))
        return runFitToReference (args);
    if (args.positional.size() != 1)
        throw Failure ("expects one SONG");

    const auto song = fileArgument (args.positional[0]);
    const int strength = strengthOption (args);
    const int blockSize = blockSizeOption (args);

    // Every output is checked, against the song and each other, before anything is read; none is
    // opened until it is written.
    // The folder goes last, once the files in it are gone: it is removed if it is left empty.
    std::unique_ptr<OutputFolder> folder;
    std::unique_ptr<OutputFile> out, stateOut;
    std::optional<AudioOutputFormat> format;
    if (auto o = args.last ("-o"))
    {
        const auto plan = planAudioOutputs (*o, { song });
        format = audioOutputFormat (plan.files.front(), std::nullopt);
        out = std::make_unique<OutputFile> ("-o", plan.files.front(), plan.folder.has_value());
        if (plan.folder.has_value())
        {
            folder = std::make_unique<OutputFolder> (*plan.folder);
            refuseUnnamedReplacements ({ out.get() }, args.has ("--overwrite"));
        }
    }
    if (auto save = args.last ("--save-state"))
        stateOut = std::make_unique<OutputFile> ("--save-state", fileArgument (*save));
    refuseClashes ({ song }, { out.get(), stateOut.get() });
    const auto presetFile =
        presetName.has_value() ? presetSaveTarget (*presetName, args.has ("--overwrite")) : juce::File();

    juce::AudioFormatManager formats;
    assist::registerAudioFormats (formats);
    // One reader serves the analysis and the render: the file is opened (and checked) once.
    const auto reader = openSong (formats, song);
    const auto total = reader->lengthInSamples;

    // The analyzer reads in blocks and reports after each one; a block it could not read ends the
    // analysis early, which the editor accepts (what was read is analysed) and the tool does not.
    AssistAccumulator accumulator;
    juce::String error;
    juce::int64 blocksRead = 0;
    {
        Progress progress ("analyse", total);
        error = assist::analyseReader (
            *reader, accumulator, [] { return false; },
            [&] (float fraction)
            {
                ++blocksRead;
                progress.update ((juce::int64) (fraction * (float) total));
            });
    }
    const auto blocks = (total + assist::FileAnalyzer::blockSize - 1) / assist::FileAnalyzer::blockSize;
    if (blocksRead < blocks)
        throw Failure (readErrorMessage (song).toStdString());
    if (error.isNotEmpty())
        throw Failure (error.toStdString());

    const auto result = assist::generate (accumulator.snapshot(), strength);
    if (!result.ok)
        throw Failure (result.message.toStdString());

    if (out != nullptr || stateOut != nullptr || presetName.has_value())
    {
        // A fresh processor holds every parameter at its default, as the editor's apply resets them.
        TorvexZunProcessor processor;
        processor.setParameterValues (result.params);

        if (stateOut != nullptr)
        {
            stateOut->open();
            writeState (processor, *stateOut);
        }

        if (out != nullptr)
        {
            if (folder != nullptr)
                folder->ensure();
            out->open();
            renderToFile (processor, *reader, song, *out, *format, blockSize);
            out->commit();
        }
        if (stateOut != nullptr)
            stateOut->commit();
        if (presetName.has_value())
            savePreset (processor, presetFile, *presetName);
    }

    if (args.has ("--json"))
        std::cout << toJson (result) << "\n";
    else
    {
        std::cout << assist::appliedSummary (result).toUpperCase() << "\n";
        for (const auto& m : result.moves)
            std::cout << "  " << m.text << "\n";
        if (result.note.isNotEmpty())
            std::cout << "  " << result.note << "\n";
    }
    return 0;
}

static Registration fit ("fit", runFit);
} // namespace cli
