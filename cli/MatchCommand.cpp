#include "CliCommand.h"
#include "audio/AudioFileFormats.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

// `fit SONG... --reference REF`: several songs matched to one reference in one call.
namespace cli
{
namespace
{
    struct Analysis
    {
        AssistSnapshot snapshot;
        juce::String error;
    };

    juce::int64 lengthOf (juce::AudioFormatManager& formats, const juce::File& file)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        return reader != nullptr ? reader->lengthInSamples : 0;
    }

    Analysis analyse (juce::AudioFormatManager& formats, const juce::File& file,
                      const std::function<void (juce::int64)>& onSamples)
    {
        Analysis a;
        const auto total = lengthOf (formats, file);
        auto accumulator = std::make_unique<AssistAccumulator>();
        a.error = assist::analyseFile (
            formats, file, *accumulator, [] { return false; },
            [&] (float fraction) { onSamples ((juce::int64) (fraction * (double) total)); });
        if (a.error.isEmpty())
            accumulator->copyTo (a.snapshot);
        return a;
    }

    // A bar for the whole batch on stderr, when stderr is a terminal.
    class BatchProgress
    {
    public:
        BatchProgress (int songs, juce::int64 samples)
            : numSongs (songs)
            , total (std::max<juce::int64> (samples, 1))
            , enabled (isatty (fileno (stderr)) != 0)
        {
        }
        ~BatchProgress() { finish(); }

        void finish()
        {
            if (enabled && shown)
                std::fputs ("\n", stderr);
            shown = false;
        }

        void show (int song, const juce::String& name, juce::int64 samplesDone)
        {
            if (!enabled)
                return;
            const int percent = (int) juce::jlimit<juce::int64> (0, 100, 100 * samplesDone / total);
            const int width = 30, filled = width * percent / 100;
            std::fprintf (stderr, "\r[%s%s] %3d%%  %d/%d %-40.40s", std::string ((size_t) filled, '#').c_str(),
                          std::string ((size_t) (width - filled), '-').c_str(), percent, song, numSongs,
                          name.toRawUTF8());
            std::fflush (stderr);
            shown = true;
        }

    private:
        int numSongs;
        juce::int64 total;
        bool enabled, shown = false;
    };

    struct Row
    {
        juce::File song;
        assist::Result result;
        double before = 0.0, after = 0.0;
        juce::File output;
        std::unique_ptr<OutputFile> out;
        juce::String error;
    };

    float outputGain (const assist::Result& r)
    {
        for (const auto& [id, value] : r.params)
            if (id == params::globalId (params::Global::out))
                return value;
        return 0.0f;
    }

    juce::String padded (juce::String s, int width)
    {
        if (s.length() > width)
            s = s.substring (0, width - 1) + juce::String::fromUTF8 ("\xe2\x80\xa6");
        return s + juce::String::repeatedString (" ", width - s.length());
    }
} // namespace

int runFitToReference (const Args& args)
{
    if (args.positional.isEmpty())
        throw Failure ("expects at least one SONG");
    if (args.last ("--save-state").has_value() && args.positional.size() != 1)
        throw Failure ("--save-state takes one SONG");

    const juce::StringArray strengths{ "soft", "normal", "deep" };
    const int strength = strengthOption (args);
    const int blockSize = blockSizeOption (args);

    const auto referenceFile = fileArgument (*args.last ("--reference"));
    if (!referenceFile.existsAsFile())
        throw Failure (("no such file: " + referenceFile.getFullPathName()).toStdString());

    juce::Array<juce::File> songs;
    for (const auto& s : args.positional)
    {
        const auto f = fileArgument (s);
        if (!f.existsAsFile())
            throw Failure (("no such file: " + f.getFullPathName()).toStdString());
        songs.add (f);
    }

    // One song may name an output file; a batch (or an existing folder) names a folder.
    std::optional<juce::File> outDir, outFile;
    if (auto o = args.last ("-o"))
    {
        const auto out = fileArgument (*o);
        if (songs.size() > 1 || out.isDirectory())
        {
            if (out.existsAsFile())
                throw Failure ("-o must name a folder when several songs are fitted");
            outDir = out;
        }
        else
            outFile = out;
    }

    std::vector<Row> rows ((size_t) songs.size());
    for (int i = 0; i < songs.size(); ++i)
    {
        auto& row = rows[(size_t) i];
        row.song = songs[i];
        if (outFile.has_value())
            row.output = *outFile;
        else if (outDir.has_value())
            row.output = outDir->getChildFile (songs[i].getFileNameWithoutExtension() + ".wav");
        else
            continue;
    }
    if (outDir.has_value() && !outDir->isDirectory() && !outDir->createDirectory())
        throw Failure (("cannot create folder " + outDir->getFullPathName()).toStdString());

    // Every output is checked against every input, and against each other, before anything is read.
    std::unique_ptr<OutputFile> stateOut;
    if (auto save = args.last ("--save-state"))
        stateOut = std::make_unique<OutputFile> ("--save-state", fileArgument (*save));
    std::vector<juce::File> inputs (songs.begin(), songs.end());
    inputs.push_back (referenceFile);
    std::vector<const OutputFile*> outputs{ stateOut.get() };
    for (auto& row : rows)
        if (row.output != juce::File())
        {
            audioOutputFormat (row.output, std::nullopt);
            row.out = std::make_unique<OutputFile> ("-o", row.output);
            outputs.push_back (row.out.get());
        }
    refuseClashes (inputs, outputs);
    for (auto* o : outputs)
        if (o != nullptr)
            const_cast<OutputFile*> (o)->open();

    juce::AudioFormatManager formats;
    assist::registerAudioFormats (formats);

    juce::int64 totalSamples = lengthOf (formats, referenceFile), doneSamples = 0;
    for (const auto& s : songs)
        totalSamples += lengthOf (formats, s) * (outDir.has_value() || outFile.has_value() ? 2 : 1);

    BatchProgress progress (songs.size(), totalSamples);
    assist::Reference reference;
    {
        const auto a =
            analyse (formats, referenceFile,
                     [&] (juce::int64 n) { progress.show (0, referenceFile.getFileName(), doneSamples + n); });
        if (a.error.isNotEmpty())
            throw Failure (("reference " + referenceFile.getFileName() + ": " + a.error).toStdString());
        reference = assist::makeReference (a.snapshot, referenceFile.getFileName());
        doneSamples += lengthOf (formats, referenceFile);
    }

    int failures = 0;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        auto& row = rows[i];
        const auto name = row.song.getFileName();
        const auto length = lengthOf (formats, row.song);
        const auto a =
            analyse (formats, row.song, [&] (juce::int64 n) { progress.show ((int) i + 1, name, doneSamples + n); });
        doneSamples += length;

        if (a.error.isEmpty())
        {
            row.result = assist::match (a.snapshot, reference, strength);
            row.error = row.result.ok ? juce::String() : row.result.message;
        }
        else
            row.error = a.error;

        if (row.error.isNotEmpty())
        {
            ++failures;
            row.output = juce::File();
            row.out.reset();
            continue;
        }
        row.before = assist::distanceToReferenceDb (a.snapshot, reference);
        row.after = assist::distanceToReferenceDb (a.snapshot, reference, &row.result);

        if (row.out == nullptr && stateOut == nullptr)
            continue;

        TorvexZunProcessor processor;
        processor.setParameterValues (row.result.params);
        processor.reference = reference;

        if (stateOut != nullptr)
        {
            writeState (processor, *stateOut);
            stateOut->commit();
        }

        if (row.out != nullptr)
        {
            // Written to a temporary file beside its name and renamed only once complete; a
            // failure removes it and leaves whatever was there before.
            try
            {
                auto reader = openAudio (formats, row.song, false);
                renderToFile (processor, *reader, row.song, *row.out, audioOutputFormat (row.output, std::nullopt),
                              blockSize);
                row.out->commit();
            }
            catch (const Failure& e)
            {
                row.error = e.what();
                row.output = juce::File();
                row.out.reset();
                ++failures;
                continue;
            }
            doneSamples += length;
        }
    }
    progress.show (songs.size(), {}, totalSamples);
    progress.finish();

    if (args.has ("--json"))
    {
        juce::String json;
        json << "{\"reference\": " << juce::JSON::toString (juce::var (referenceFile.getFullPathName()))
             << ", \"strength\": \"" << strengths[strength] << "\", \"songs\": [";
        for (size_t i = 0; i < rows.size(); ++i)
        {
            const auto& row = rows[i];
            json << (i > 0 ? ", " : "")
                 << "{\"song\": " << juce::JSON::toString (juce::var (row.song.getFullPathName()));
            if (row.error.isNotEmpty())
                json << ", \"error\": " << juce::JSON::toString (juce::var (row.error)) << "}";
            else
                json << ", \"distanceBefore\": " << juce::String (row.before, 2)
                     << ", \"distanceAfter\": " << juce::String (row.after, 2) << ", \"output\": "
                     << (row.output == juce::File() ? juce::String ("null")
                                                    : juce::JSON::toString (juce::var (row.output.getFullPathName())))
                     << ", \"fit\": " << fitResultJson (row.result) << "}";
        }
        json << "]}";
        std::cout << json << "\n";
    }
    else
    {
        std::cout << "reference: " << referenceFile.getFileName() << "  (strength " << strengths[strength] << ")\n";
        for (const auto& row : rows)
        {
            if (row.error.isNotEmpty())
                continue;
            std::cout << "\n"
                      << row.song.getFileName() << ": " << assist::appliedSummary (row.result).toUpperCase() << "\n";
            for (const auto& m : row.result.moves)
                std::cout << "  " << m.text << "\n";
            std::cout << "  output " << eqmath::decibelText (outputGain (row.result)) << " (keeps the loudness)\n";
        }

        std::cout << "\n"
                  << padded ("song", 32) << padded ("moves", 7) << padded ("output", 10)
                  << "distance to reference (dB)   result\n";
        for (const auto& row : rows)
        {
            std::cout << padded (row.song.getFileName(), 32);
            if (row.error.isNotEmpty())
            {
                std::cout << padded ("-", 7) << padded ("-", 10) << padded ("-", 29) << "failed: " << row.error << "\n";
                continue;
            }
            std::cout << padded (juce::String ((int) row.result.moves.size()), 7)
                      << padded (eqmath::decibelText (outputGain (row.result)), 10)
                      << padded (juce::String (row.before, 2) + " -> " + juce::String (row.after, 2), 29)
                      << (row.output == juce::File() ? juce::String ("fitted") : row.output.getFileName()) << "\n";
        }
    }

    return failures > 0 ? 1 : 0;
}
} // namespace cli
