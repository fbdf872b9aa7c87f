#include "AudioFileFormats.h"
#include "CliCommand.h"

#include <cstdio>
#include <iostream>

namespace cli
{
namespace
{
    int strengthIndex (const juce::String& name)
    {
        const juce::StringArray names { "soft", "normal", "deep" };
        const int i = names.indexOf (name.toLowerCase());
        if (i < 0)
            throw Failure ("--strength must be soft, normal or deep");
        return i;
    }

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
            json << (i > 0 ? ", " : "") << "[" << jsonString (r.params[i].first) << ", " << exactFloat (r.params[i].second) << "]";
        json << "], \"dynamicCount\": " << r.dynamicCount << "}";
        return json;
    }
} // namespace

juce::String fitResultJson (const assist::Result& r)
{
    return toJson (r);
}

// Analyses a song as the editor's file analyzer does and prints (or applies) the fitted setup.
int runFit (const juce::StringArray& argv)
{
    const auto args = Args::parse (argv, { "--strength", "-o", "--save-state", "--block", "--reference" }, { "--json" });
    if (args.last ("--reference").has_value())
        return runFitToReference (args);
    if (args.positional.size() != 1)
        throw Failure ("expects one SONG");

    const auto song = fileArgument (args.positional[0]);
    const int strength = strengthIndex (args.last ("--strength").value_or ("normal"));
    const int blockSize = args.last ("--block").value_or ("512").getIntValue();
    if (blockSize < 1 || blockSize > 1 << 20)
        throw Failure ("--block must be between 1 and 1048576");
    if (! song.existsAsFile())
        throw Failure (("no such file: " + song.getFullPathName()).toStdString());

    std::optional<juce::File> out;
    if (auto o = args.last ("-o"))
    {
        out = fileArgument (*o);
        refuseToOverwriteInput (song, *out);
    }

    juce::AudioFormatManager formats;
    assist::registerAudioFormats (formats);

    AssistAccumulator accumulator;
    juce::String error;
    {
        std::unique_ptr<juce::AudioFormatReader> probe (formats.createReaderFor (song));
        Progress progress ("analyse", probe != nullptr ? probe->lengthInSamples : 0);
        const auto total = probe != nullptr ? probe->lengthInSamples : 0;
        probe.reset();
        error = assist::analyseFile (
            formats, song, accumulator, [] { return false; },
            [&] (float fraction) { progress.update ((juce::int64) (fraction * (float) total)); });
    }
    if (error.isNotEmpty())
        throw Failure (error.toStdString());

    const auto result = assist::generate (accumulator.snapshot(), strength);
    if (! result.ok)
        throw Failure (result.message.toStdString());

    if (args.has ("--json"))
        std::cout << toJson (result) << "\n";
    else
    {
        std::cout << assist::appliedSummary (result).toUpperCase() << "\n";
        for (const auto& m : result.moves)
            std::cout << "  " << m.text << "\n";
    }

    if (! out.has_value() && ! args.last ("--save-state").has_value())
        return 0;

    // A fresh processor holds every parameter at its default, as the editor's apply resets them.
    TorvexZunProcessor processor;
    for (const auto& [id, value] : result.params)
        if (auto* param = processor.apvts.getParameter (id))
            param->setValueNotifyingHost (param->convertTo0to1 (value));

    if (auto save = args.last ("--save-state"))
        saveState (processor, fileArgument (*save));

    if (out.has_value())
    {
        auto reader = openAudio (formats, song);
        renderToWav (processor, *reader, *out, blockSize, 32);
    }
    return 0;
}

static Registration fit ("fit", runFit);
} // namespace cli
