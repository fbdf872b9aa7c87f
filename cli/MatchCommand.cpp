#include "CliAudio.h"
#include "CliCommand.h"
#include "OutputFile.h"
#include "Progress.h"
#include "audio/AudioFileFormats.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <unistd.h>

// `fit SONG... --reference REF...`: several songs matched to one reference (or to the mean of several)
// in one call; `fit --album SONG...`: each song matched to the mean of the others.
namespace cli
{
namespace
{
    // A bar for the whole batch on stderr, when stderr is a terminal: the reference and each song
    // count one step (half for the analysis and half for the render when the songs are written).
    class BatchProgress
    {
    public:
        BatchProgress (int songs, double steps)
            : numSongs (songs)
            , total (std::max (steps, 1.0))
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

        void show (int song, const juce::String& name, double stepsDone)
        {
            if (!enabled)
                return;
            const int percent = juce::jlimit (0, 100, (int) (100.0 * stepsDone / total));
            const int width = 30, filled = width * percent / 100;
            std::fprintf (stderr, "\r[%s%s] %3d%%  %d/%d %-40.40s", std::string ((size_t) filled, '#').c_str(),
                          std::string ((size_t) (width - filled), '-').c_str(), percent, song, numSongs,
                          name.toRawUTF8());
            std::fflush (stderr);
            shown = true;
        }

        // A warning on a line of its own; the bar is drawn again at its next step.
        void warnAbove (const juce::String& text)
        {
            finish();
            warn (text);
        }

    private:
        int numSongs;
        double total;
        bool enabled, shown = false;
    };

    // A song or the reference, opened with fit's own checks (its file, its rate, the warning for a file
    // that ends early) and analysed whole from that one reader. A read error fails it as it fails fit.
    struct Analysis
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        AssistSnapshot snapshot;
        juce::String error;
    };

    Analysis analyse (juce::AudioFormatManager& formats, const juce::File& file, BatchProgress& progress,
                      const std::function<void (double)>& onFraction)
    {
        Analysis a;
        try
        {
            a.reader = openSong (formats, file, false);
        }
        catch (const Failure& e)
        {
            // The table names the song: its path is not repeated before the reason.
            a.error = juce::String (e.what());
            if (a.error.startsWith (file.getFullPathName() + ": "))
                a.error = a.error.substring (file.getFullPathName().length() + 2);
            return a;
        }
        if (const auto warning = shortAudioWarning (*a.reader, file); warning.isNotEmpty())
            progress.warnAbove (warning);

        const auto total = a.reader->lengthInSamples;
        juce::int64 blocksRead = 0;
        auto accumulator = std::make_unique<AssistAccumulator>();
        a.error = assist::analyseReader (
            *a.reader, *accumulator, [] { return false; },
            [&] (float fraction)
            {
                ++blocksRead;
                onFraction ((double) fraction);
            });
        const auto blocks = (total + assist::FileAnalyzer::blockSize - 1) / assist::FileAnalyzer::blockSize;
        if (blocksRead < blocks)
            a.error = readErrorMessage (file);
        if (a.error.isEmpty())
            accumulator->copyTo (a.snapshot);
        return a;
    }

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

    // A reference's levels must be ones a saved state can hold, or the fit would follow a reference
    // that the state then leaves out. Only audio scaled far beyond (or below) anything a file holds
    // at full scale gives such levels.
    void requireKeepableReference (const assist::Reference& reference, const juce::File& file)
    {
        if (reference.valid)
            return;
        double lo = 0.0, hi = 0.0;
        for (double v : reference.level)
            if (std::isfinite (v))
            {
                lo = std::min (lo, v);
                hi = std::max (hi, v);
            }
        const bool loud = hi > assist::referenceLevelCeiling;
        throw Failure (("reference " + file.getFileName() + " is " + (loud ? "far louder" : "far quieter") +
                        " than audio at full scale (a band at " + juce::String (std::lround (loud ? hi : lo)) +
                        " dB; a reference holds " + juce::String (std::lround (assist::referenceLevelFloor)) + " to " +
                        juce::String (std::lround (assist::referenceLevelCeiling)) + " dB); normalise it and try again")
                           .toStdString());
    }
} // namespace

int runFitToReference (const Args& args)
{
    const bool album = args.has ("--album");
    const auto referencePaths = args.all ("--reference");
    if (args.positional.isEmpty())
        throw Failure ("expects at least one SONG");
    if (album && !referencePaths.isEmpty())
        throw Failure ("--album takes no --reference: each song is matched to the others");
    if (album && args.positional.size() < 2)
        throw Failure ("--album expects at least two SONGs");
    if (args.last ("--save-state").has_value() && args.positional.size() != 1)
        throw Failure ("--save-state takes one SONG");
    const auto presetName = args.last ("--save-preset");
    if (presetName.has_value() && (album || args.positional.size() != 1))
        throw Failure ("--save-preset takes one SONG, without --album");

    const juce::StringArray strengths{ "soft", "normal", "deep" };
    const int strength = strengthOption (args);
    const int blockSize = blockSizeOption (args);

    std::vector<juce::File> referenceFiles;
    for (const auto& r : referencePaths)
    {
        const auto f = fileArgument (r);
        if (!f.existsAsFile())
            throw Failure (("no such file: " + f.getFullPathName()).toStdString());
        referenceFiles.push_back (f);
    }

    std::vector<juce::File> songs;
    for (const auto& s : args.positional)
    {
        const auto f = fileArgument (s);
        if (!f.existsAsFile())
            throw Failure (("no such file: " + f.getFullPathName()).toStdString());
        songs.push_back (f);
    }

    // Every output is checked against every input, against each other and against the files it would
    // replace, before anything is read. None is opened until its song is written, and the folder is
    // made only then; it is declared first so that it goes last, once the files in it are gone, and is
    // removed if it is left empty.
    std::unique_ptr<OutputFolder> folder;
    std::vector<Row> rows (songs.size());
    for (size_t i = 0; i < songs.size(); ++i)
        rows[i].song = songs[i];

    if (auto o = args.last ("-o"))
    {
        const auto plan = planAudioOutputs (*o, songs);
        if (plan.folder.has_value())
            folder = std::make_unique<OutputFolder> (*plan.folder);
        for (size_t i = 0; i < rows.size(); ++i)
        {
            rows[i].output = plan.files[i];
            audioOutputFormat (rows[i].output, std::nullopt);
            rows[i].out = std::make_unique<OutputFile> ("-o", rows[i].output, folder != nullptr);
        }
    }
    std::unique_ptr<OutputFile> stateOut;
    if (auto save = args.last ("--save-state"))
        stateOut = std::make_unique<OutputFile> ("--save-state", fileArgument (*save));
    // A matched setup is saved with its reference, so the preset keeps the matched sound.
    const auto presetFile =
        presetName.has_value() ? presetSaveTarget (*presetName, args.has ("--overwrite")) : juce::File();

    std::vector<juce::File> inputs (songs.begin(), songs.end());
    inputs.insert (inputs.end(), referenceFiles.begin(), referenceFiles.end());
    std::vector<const OutputFile*> outputs{ stateOut.get() }, inFolder;
    for (auto& row : rows)
        if (row.out != nullptr)
            outputs.push_back (row.out.get());
    refuseClashes (inputs, outputs);
    if (folder != nullptr)
    {
        inFolder.assign (outputs.begin() + 1, outputs.end());
        refuseUnnamedReplacements (inFolder, args.has ("--overwrite"));
    }

    juce::AudioFormatManager formats;
    assist::registerAudioFormats (formats);

    const bool rendering = args.last ("-o").has_value();
    const double songSteps = rendering ? 2.0 : 1.0;
    BatchProgress progress ((int) songs.size(), (double) referenceFiles.size() + songSteps * (double) songs.size());
    double stepsDone = 0.0;

    // The references get the same checks as a song: one it cannot use ends the run before any song.
    // Several are matched to as one, their loudness-normalised mean.
    assist::Reference reference;
    {
        std::vector<assist::Reference> kept;
        for (const auto& referenceFile : referenceFiles)
        {
            const auto a = analyse (formats, referenceFile, progress,
                                    [&] (double f) { progress.show (0, referenceFile.getFileName(), stepsDone + f); });
            if (a.error.contains (referenceFile.getFullPathName()))
                throw Failure (a.error.toStdString());
            if (a.error.isNotEmpty())
                throw Failure (("reference " + referenceFile.getFileName() + ": " + a.error).toStdString());
            kept.push_back (assist::makeReference (a.snapshot, referenceFile.getFileName()));
            requireKeepableReference (kept.back(), referenceFile);
            stepsDone += 1.0;
        }
        reference = assist::combineReferences (kept);
    }

    // An album's songs are all analysed first: each is matched to the mean of the others.
    std::vector<Analysis> analyses (songs.size());
    std::vector<assist::Reference> albumReferences (songs.size());
    auto analyseSong = [&] (size_t i)
    {
        const auto name = rows[i].song.getFileName();
        const double start = stepsDone;
        analyses[i] =
            analyse (formats, rows[i].song, progress, [&] (double f) { progress.show ((int) i + 1, name, start + f); });
        stepsDone += 1.0;
        if (analyses[i].error.isEmpty())
            albumReferences[i] = assist::makeReference (analyses[i].snapshot, name);
        // An album may hold more songs than files may be open at once: each is opened again to render.
        if (album)
            analyses[i].reader.reset();
    };
    if (album)
        for (size_t i = 0; i < rows.size(); ++i)
            analyseSong (i);

    int failures = 0;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        auto& row = rows[i];
        const auto name = row.song.getFileName();
        const auto show = [&, index = (int) i + 1] (double steps) { progress.show (index, name, stepsDone + steps); };
        if (!album)
            analyseSong (i);
        const auto& a = analyses[i];

        auto target = reference;
        if (album)
        {
            std::vector<assist::Reference> others;
            for (size_t j = 0; j < rows.size(); ++j)
                if (j != i && albumReferences[j].valid)
                    others.push_back (albumReferences[j]);
            target = assist::combineReferences (others);
        }

        if (a.error.isNotEmpty())
            row.error = a.error;
        else if (!target.valid)
            row.error = "no other song of the album to match to";
        else
        {
            row.result = assist::match (a.snapshot, target, strength);
            row.error = row.result.ok ? juce::String() : row.result.message;
        }

        if (row.error.isEmpty())
        {
            row.before = assist::distanceToReferenceDb (a.snapshot, target);
            row.after = assist::distanceToReferenceDb (a.snapshot, target, &row.result);
        }

        if (row.error.isEmpty() && (row.out != nullptr || stateOut != nullptr || presetName.has_value()))
        {
            // Each output is written to a temporary file beside its name, opened only now, and renamed
            // once complete; a failure removes it and leaves whatever was there before.
            try
            {
                TorvexZunProcessor processor;
                processor.setParameterValues (row.result.params);
                processor.setReference (target);

                if (stateOut != nullptr)
                {
                    stateOut->open();
                    writeState (processor, *stateOut);
                }
                if (row.out != nullptr)
                {
                    if (folder != nullptr)
                        folder->ensure();
                    row.out->open();
                    auto& reader = analyses[i].reader;
                    if (reader == nullptr)
                        reader = openSong (formats, row.song, false);
                    const auto length = (double) std::max<juce::int64> (reader->lengthInSamples, 1);
                    renderToFile (processor, *reader, row.song, *row.out, audioOutputFormat (row.output, std::nullopt),
                                  blockSize, [&] (juce::int64 n) { show ((double) n / length); });
                    row.out->commit();
                }
                if (stateOut != nullptr)
                    stateOut->commit();
                if (presetName.has_value())
                    savePreset (processor, presetFile, *presetName);
            }
            catch (const Failure& e)
            {
                row.error = e.what();
            }
        }
        if (rendering)
            stepsDone += 1.0;

        if (row.error.isNotEmpty())
        {
            ++failures;
            row.output = juce::File();
        }
        // Done with: its temporary file (if any) is gone, and no descriptor stays open.
        row.out.reset();
        analyses[i].reader.reset();
    }
    progress.show ((int) songs.size(), {}, stepsDone);
    progress.finish();

    if (args.has ("--json"))
    {
        juce::String json;
        if (album)
            json << "{\"album\": true";
        else if (referenceFiles.size() == 1)
            json << "{\"reference\": " << juce::JSON::toString (juce::var (referenceFiles.front().getFullPathName()));
        else
        {
            json << "{\"reference\": [";
            for (size_t i = 0; i < referenceFiles.size(); ++i)
                json << (i > 0 ? ", " : "") << juce::JSON::toString (juce::var (referenceFiles[i].getFullPathName()));
            json << "]";
        }
        json << ", \"strength\": \"" << strengths[strength] << "\", \"songs\": [";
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
        if (album)
            std::cout << "album: each song matched to the other " << (songs.size() - 1) << "  (strength "
                      << strengths[strength] << ")\n";
        else
        {
            juce::StringArray names;
            for (const auto& f : referenceFiles)
                names.add (f.getFileName());
            std::cout << "reference: "
                      << (names.size() == 1 ? names[0] : reference.name + " (" + names.joinIntoString (", ") + ")")
                      << "  (strength " << strengths[strength] << ")\n";
        }
        for (const auto& row : rows)
        {
            if (row.error.isNotEmpty())
                continue;
            std::cout << "\n"
                      << row.song.getFileName() << ": " << assist::appliedSummary (row.result).toUpperCase() << "\n";
            for (const auto& m : row.result.moves)
                std::cout << "  " << m.text << "\n";
            std::cout << "  output " << eqmath::decibelText (outputGain (row.result)) << " (keeps the loudness)\n";
            if (row.result.note.isNotEmpty())
                std::cout << "  " << row.result.note << "\n";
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
