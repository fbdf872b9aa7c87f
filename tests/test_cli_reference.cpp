/*
 * Exercises the fit command with references, batches and albums, run as a child process, and
 * checks its exit codes, messages, and the files and folders it leaves behind. Songs are synthetic
 * noise passed through a one-pole low-pass, so their brightness differs by a known setting.
 * copiesOf makes numbered batches, and contentsOf lists a folder with its hidden temporary files
 * kept apart. Two helpers start the tool without runCli: startCli spawns it directly so a test can
 * stop and signal it mid-batch, and runCliWithFileLimit starts it under a shell that first lowers
 * the open-file limit. Saved states are loaded into a processor to check the reference they carry.
 */
#include "CliRun.h"
#include "TestAudioFiles.h"
#include "TestSignals.h"
#include "assist/FileAnalyzer.h"
#include "assist/ReferenceMatch.h"
#include "audio/AudioFileFormats.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The current environment, passed unchanged to the spawned tool.
extern char** environ;

namespace
{
using testsig::runCli;

// A temporary folder with the tz-ref prefix.
struct Folder : testsig::TempDir
{
    Folder()
        : testsig::TempDir ("tz-ref")
    {
    }
};

// Noise through a one-pole low-pass of the given smoothing: 0 is white, 0.9 is dark.
void writeSong (const juce::String& path, float smoothing, unsigned seed)
{
    // Three seconds of stereo noise at 0.3 amplitude, with a different seed for each song.
    auto audio = testsig::noise (2, 44100 * 3, seed, 0.3f);
    for (int c = 0; c < 2; ++c)
    {
        float z = 0.0f;
        // Each channel is filtered in place starting from z = 0: each output is smoothing ×
        // previous output + (1 − smoothing) × input. With 0.85, an input of 1 after silence gives
        // 0.15, then 0.1275 if the input returns to 0.
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, z = smoothing * z + (1.0f - smoothing) * audio.getSample (c, i));
    }
    ASSERT_TRUE (testsig::writeWav (juce::File (path), audio, 44100, 24));
}

// Copies of one song under the names NAME1.wav ... NAMEn.wav, in order.
juce::StringArray copiesOf (const juce::File& song, const juce::File& dir, const juce::String& name, int count)
{
    dir.createDirectory();
    juce::StringArray paths;
    for (int i = 1; i <= count; ++i)
    {
        // Names are padded to two digits (song01 to song12), so sorting them as text keeps the
        // batch order for counts up to 99.
        const auto copy = dir.getChildFile (name + juce::String (i).paddedLeft ('0', 2) + ".wav");
        song.copyFileTo (copy);
        paths.add (copy.getFullPathName());
    }
    return paths;
}

// What a folder holds: its files by name, hidden (temporary) ones apart, and its subfolders.
struct Contents
{
    // files holds visible names, sorted; hidden holds names that start with a dot, unsorted;
    // folders holds subfolder names.
    juce::StringArray files, hidden, folders;
};

Contents contentsOf (const juce::File& dir)
{
    Contents c;
    // Reads raw directory entries so dot-files are listed too; a folder that does not exist yet,
    // or cannot be opened, gives empty lists.
    if (auto* d = ::opendir (dir.getFullPathName().toRawUTF8()))
    {
        while (const auto* e = ::readdir (d))
        {
            const juce::String name (e->d_name);
            if (name == "." || name == "..")
                continue;
            // Any directory goes to folders, whether or not its name starts with a dot.
            if (dir.getChildFile (name).isDirectory())
                c.folders.add (name);
            else
                (name.startsWithChar ('.') ? c.hidden : c.files).add (name);
        }
        ::closedir (d);
    }
    // Sorted case-sensitively, so with copiesOf's padded names, files[i] is the i-th song of the
    // batch.
    c.files.sort (false);
    return c;
}

// The tool started as a user starts it, its output thrown away, with the three signals at their
// default disposition and none blocked; the process id, or -1.
pid_t startCli (const juce::StringArray& args)
{
    // argv starts with the tool's path, then each argument, and ends with nullptr. Its pointers
    // point into strings, which outlives the spawn call.
    std::vector<std::string> strings{ TZ_CLI_PATH };
    for (const auto& a : args)
        strings.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& text : strings)
        argv.push_back (text.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // In the child, standard output and error are opened on /dev/null; the test reads nothing from
    // the tool.
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    // A spawned process inherits the parent's signal mask and keeps any signal the parent ignores.
    // Emptying the mask and resetting SIGINT, SIGTERM and SIGHUP to their default action lets the
    // tool receive them as a shell-started tool would, whatever the test runner has set.
    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    for (int sig : { SIGINT, SIGTERM, SIGHUP })
        sigaddset (&defaults, sig);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // If the spawn fails, pid is set to -1, which the caller's ASSERT_GT rejects.
    if (posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    return pid;
}

// The tool run by a shell that lowers its limit of open files first.
testsig::CliRun runCliWithFileLimit (int files, const juce::StringArray& args)
{
    // exec replaces the shell with the tool, so the lowered limit applies to the tool and the exit
    // code and output are the tool's own. Each argument is wrapped in single quotes so a path with
    // spaces stays one word.
    juce::String line = "ulimit -n " + juce::String (files) + " && exec '" + juce::String (TZ_CLI_PATH) + "'";
    for (const auto& a : args)
        line << " '" << a << "'";
    return testsig::runCommand ({ "/bin/sh", "-c", line });
}
} // namespace

TEST (CommandLineReference, MatchesSeveralSongsIntoAFolder)
{
    Folder tmp;
    writeSong (tmp.path ("ref.wav"), 0.85f, 1);
    writeSong (tmp.path ("one.wav"), 0.0f, 2);
    writeSong (tmp.path ("two.wav"), 0.3f, 3);

    // Two songs are given, so -o names a folder even without a trailing slash.
    const auto run = runCli ({ "fit", tmp.path ("one.wav"), tmp.path ("two.wav"), "--reference", tmp.path ("ref.wav"),
                               "-o", tmp.path ("matched") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("reference: ref.wav")) << run.output;
    EXPECT_TRUE (run.output.contains ("distance to reference")) << run.output;
    for (const char* name : { "one.wav", "two.wav" })
    {
        EXPECT_TRUE (juce::File (tmp.path ("matched")).getChildFile (name).existsAsFile()) << name;
        // Each output must hold at least 3 s × 2 channels × 4 bytes = 1,058,400 bytes.
        EXPECT_GE (juce::File (tmp.path ("matched")).getChildFile (name).getSize(), 44100 * 3 * 2 * 4);
    }
    // Nothing half-written is left behind, and the inputs are untouched.
    EXPECT_EQ (juce::File (tmp.path ("matched"))
                   .getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles),
               2);
    // The wildcard .* matches names starting with a dot, and no such file may remain.
    EXPECT_EQ (juce::File (tmp.path ("matched")).getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
}

TEST (CommandLineReference, JsonCarriesEachSongsFitAndTheStateCarriesTheReference)
{
    Folder tmp;
    writeSong (tmp.path ("ref.wav"), 0.85f, 1);
    writeSong (tmp.path ("song.wav"), 0.0f, 2);

    const auto run = runCli ({ "fit", tmp.path ("song.wav"), "--reference", tmp.path ("ref.wav"), "--json",
                               "--strength", "deep", "--save-state", tmp.path ("song.state") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // With --json the whole output is one JSON object, and with a reference the per-song results
    // sit under songs, one entry per song.
    const auto json = juce::JSON::parse (run.output);
    ASSERT_TRUE (json.isObject()) << run.output;
    EXPECT_EQ (json["strength"].toString(), "deep");
    ASSERT_EQ (json["songs"].size(), 1);
    const auto song = json["songs"][0];
    // The fit must bring the song closer to the reference than it was before.
    EXPECT_LT ((double) song["distanceAfter"], (double) song["distanceBefore"]);
    EXPECT_GE (song["fit"]["moves"].size(), 1);
    EXPECT_TRUE (song["fit"]["summary"].toString().endsWith ("FIT APPLIED"));

    juce::MemoryBlock state;
    ASSERT_TRUE (juce::File (tmp.path ("song.state")).loadFileAsData (state));
    TorvexZunProcessor p;
    // Loading the saved state into a fresh processor shows that the reference went into it, under
    // the reference file's name.
    p.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (p.reference().valid);
    EXPECT_EQ (p.reference().name, "ref.wav");
}

TEST (CommandLineReference, RefusesWhatWouldGoWrong)
{
    Folder tmp;
    writeSong (tmp.path ("ref.wav"), 0.85f, 1);
    writeSong (tmp.path ("a.wav"), 0.0f, 2);
    juce::File (tmp.path ("b.wav")).replaceWithText ("not audio");
    juce::File (tmp.path ("file.txt")).replaceWithText ("x");

    struct Case
    {
        const char* name;
        juce::StringArray args;
        int exitCode;
        const char* says;
    };
    // Every case expects exit code 1, including a batch in which only one of two songs is
    // unreadable.
    const Case cases[] = {
        { "missing reference", { "fit", tmp.path ("a.wav"), "--reference", tmp.path ("none.wav") }, 1, "no such file" },
        { "several songs into a file",
          { "fit", tmp.path ("a.wav"), tmp.path ("a.wav"), "--reference", tmp.path ("ref.wav"), "-o",
            tmp.path ("file.txt") },
          1,
          "must name a folder" },
        { "output over an input",
          { "fit", tmp.path ("a.wav"), "--reference", tmp.path ("ref.wav"), "-o", tmp.path ("a.wav") },
          1,
          "overwrite" },
        { "state of a batch",
          { "fit", tmp.path ("a.wav"), tmp.path ("ref.wav"), "--reference", tmp.path ("ref.wav"), "--save-state",
            tmp.path ("s") },
          1,
          "one SONG" },
        { "bad strength",
          { "fit", tmp.path ("a.wav"), "--reference", tmp.path ("ref.wav"), "--strength", "max" },
          1,
          "soft, normal or deep" },
        // One unreadable song fails in the table; the others are still fitted.
        { "one bad song",
          { "fit", tmp.path ("a.wav"), tmp.path ("b.wav"), "--reference", tmp.path ("ref.wav") },
          1,
          "failed: Can't read this file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runCli (c.args);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
    }
    // a.wav was an input in every case, and it must still hold more than 1000 bytes after all the
    // runs, including the one that named it as the output.
    EXPECT_EQ (juce::File (tmp.path ("a.wav")).getSize() > 1000, true);
}

TEST (CommandLineReference, WithoutAReferenceTheFitIsTheTiltFit)
{
    Folder tmp;
    writeSong (tmp.path ("song.wav"), 0.3f, 2);
    const auto run = runCli ({ "fit", tmp.path ("song.wav"), "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto json = juce::JSON::parse (run.output);
    // Without --reference the JSON is the single-song fit: moves sit at the top level, there is no
    // songs list, and the first move's text starts with HP.
    EXPECT_FALSE (json.hasProperty ("songs"));
    EXPECT_TRUE (json["moves"][0]["text"].toString().startsWith ("HP "));
}

// A batch interrupted by Ctrl+C, SIGTERM or SIGHUP while it writes its tenth song (of twelve, more
// than a fixed table of eight temporary files could hold) leaves the songs it finished whole, and no
// temporary file and no partial output. The tool is stopped (SIGSTOP) when a temporary file is seen,
// so the signal is sent while one is known to be there.
TEST (CommandLineReference, AnInterruptedBatchLeavesNoTemporaryFile)
{
    Folder tmp;
    writeSong (tmp.path ("ref.wav"), 0.85f, 1);
    // Each song is eight seconds of 16-bit mono, so every finished output can be checked for
    // exactly 352,800 samples.
    const int samples = 44100 * 8;
    ASSERT_TRUE (testsig::writeWav (tmp.file ("song.wav"), testsig::noise (1, samples, 5, 0.3f), 44100, 16));
    // Twelve copies, song01.wav to song12.wav, kept in a folder of their own.
    const auto songs = copiesOf (tmp.file ("song.wav"), tmp.file ("in"), "song", 12);

    for (const int sig : { SIGINT, SIGTERM, SIGHUP })
    {
        SCOPED_TRACE (strsignal (sig));
        // Each signal gets its own output folder, named by the signal's number, so each run starts
        // from an empty folder.
        const auto out = tmp.file ("out-" + juce::String (sig));
        juce::StringArray args{ "fit" };
        args.addArray (songs);
        args.addArray ({ "--reference", tmp.path ("ref.wav"), "-o", out.getFullPathName() + "/", "--block", "16" });
        const pid_t pid = startCli (args);
        ASSERT_GT (pid, 0);

        bool sent = false, ended = false;
        int status = 0;
        // The polling loop gives up five minutes from now even if nothing has been seen.
        const auto giveUp = juce::Time::getMillisecondCounter() + 300000; // a guard, not a measure
        while (!sent && !ended && juce::Time::getMillisecondCounter() < giveUp)
        {
            // A tool that ends on its own stops the polling, and the assertion on sent below then
            // fails the test.
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                ended = true;
                break;
            }
            const auto now = contentsOf (out);
            // Nine finished outputs plus a dot-file means the tenth song is being written.
            if (now.files.size() >= 9 && !now.hidden.isEmpty())
            {
                ::kill (pid, SIGSTOP);
                ::waitpid (pid, &status, WUNTRACED);
                // SIGSTOP followed by the WUNTRACED wait ensures the tool is stopped before the
                // folder is read again. The temporary file may have been renamed between the first
                // look and the stop, so the signal is sent only if it is still there.
                if (!contentsOf (out).hidden.isEmpty())
                {
                    ::kill (pid, sig);
                    // The signal stays pending while the tool is stopped, and SIGCONT resumes the
                    // tool so the signal is delivered. If the temporary file was already gone, the
                    // tool simply resumes and the loop looks again.
                    sent = true;
                }
                ::kill (pid, SIGCONT);
            }
            ::usleep (100);
        }
        // If the loop gave up without sending the signal, the tool is killed so it does not keep
        // running. In either case the test waits to reap it and collect its status.
        if (!ended)
        {
            if (!sent)
                ::kill (pid, SIGKILL);
            ASSERT_EQ (::waitpid (pid, &status, 0), pid);
        }
        ASSERT_TRUE (sent) << "the batch ended before a temporary file was seen";
        // The tool must end by the very signal that was sent, not by exiting with a code.
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == sig) << status;

        const auto left = contentsOf (out);
        // No temporary file may remain, and there must be at least nine and fewer than twelve
        // outputs. They must be the first songs in order, each whole: the file at sorted place i
        // carries song i's name and all 352,800 samples.
        EXPECT_TRUE (left.hidden.isEmpty()) << left.hidden.joinIntoString (" ");
        EXPECT_GE (left.files.size(), 9);
        EXPECT_LT (left.files.size(), 12);
        for (int i = 0; i < left.files.size(); ++i)
        {
            EXPECT_EQ (left.files[i], juce::File (songs[i]).getFileName());
            EXPECT_EQ (testsig::readWav (out.getChildFile (left.files[i])).getNumSamples(), samples) << left.files[i];
        }
    }
}

// Songs are opened, and their outputs written, one at a time: a batch larger than the limit of open
// files completes.
TEST (CommandLineReference, ABatchLargerThanTheOpenFileLimitCompletes)
{
    Folder tmp;
    writeSong (tmp.path ("ref.wav"), 0.85f, 1);
    // Each song is 52,000 samples of 16-bit mono.
    const int samples = 52000;
    ASSERT_TRUE (testsig::writeWav (tmp.file ("song.wav"), testsig::noise (1, samples, 6, 0.3f), 44100, 16));
    juce::StringArray args{ "fit" };
    args.addArray (copiesOf (tmp.file ("song.wav"), tmp.file ("in"), "song", 40));
    args.addArray ({ "--reference", tmp.path ("ref.wav"), "-o", tmp.path ("out") });

    // Only 24 open files are allowed for 40 songs, so a run that kept every song or output open at
    // once would run out of descriptors. Instead the run must succeed, print no such error and
    // write all 40 full-length outputs, none of them hidden.
    const auto run = runCliWithFileLimit (24, args);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_FALSE (run.output.contains ("Too many open files")) << run.output;
    const auto out = contentsOf (tmp.file ("out"));
    EXPECT_EQ (out.files.size(), 40);
    EXPECT_TRUE (out.hidden.isEmpty());
    for (const auto& name : out.files)
        EXPECT_EQ (testsig::readWav (tmp.file ("out").getChildFile (name)).getNumSamples(), samples) << name;
}

// -o is a folder when it ends in '/', when it is an existing folder or when several songs are given;
// a folder is made only when a song is written, however deep; otherwise -o names the file.
TEST (CommandLineReference, DashOIsAFolderOrAFile)
{
    Folder tmp;
    writeSong (tmp.path ("ref.wav"), 0.85f, 1);
    writeSong (tmp.path ("one.wav"), 0.0f, 2);
    writeSong (tmp.path ("two.wav"), 0.3f, 3);
    tmp.file ("there").createDirectory();
    const auto one = tmp.path ("one.wav"), two = tmp.path ("two.wav");

    struct Case
    {
        const char* what;
        juce::String out;
        juce::StringArray songs;
        juce::StringArray written; // relative to the folder
    };
    // Each case lists where outputs must appear, relative to tmp. A trailing slash makes a folder,
    // even with a .wav name or several levels deep. An existing folder takes the song's own name,
    // and two songs make a folder without a slash. A plain name with one song is the output file
    // itself, FLAC included.
    const Case cases[] = {
        { "one song, a folder to be made", tmp.path ("matched") + "/", { one }, { "matched/one.wav" } },
        { "a folder named like a file", tmp.path ("matched.wav") + "/", { one }, { "matched.wav/one.wav" } },
        { "an existing folder", tmp.path ("there"), { one }, { "there/one.wav" } },
        { "several songs, a folder to be made",
          tmp.path ("batch"),
          { one, two },
          { "batch/one.wav", "batch/two.wav" } },
        { "folders to be made inside folders", tmp.path ("a/b/c") + "/", { two }, { "a/b/c/two.wav" } },
        { "one song, a file", tmp.path ("single.wav"), { one }, { "single.wav" } },
        { "one song, a FLAC file", tmp.path ("single.flac"), { one }, { "single.flac" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::StringArray args{ "fit" };
        args.addArray (c.songs);
        args.addArray ({ "--reference", tmp.path ("ref.wav"), "-o", c.out });
        const auto run = runCli (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        for (const auto& w : c.written)
        {
            EXPECT_TRUE (tmp.file (w).existsAsFile()) << w;
            // A folder must never be created where a file was meant.
            EXPECT_FALSE (tmp.file (w).isDirectory()) << w;
        }
    }
    // Nothing but the outputs: no hidden file anywhere, and no file where a folder was meant.
    for (const auto& entry :
         juce::RangedDirectoryIterator (tmp.dir, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
        EXPECT_FALSE (entry.getFile().getFileName().startsWithChar ('.')) << entry.getFile().getFullPathName();

    // fit alone takes the same rule.
    const auto run = runCli ({ "fit", one, "-o", tmp.path ("alone") + "/" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // The trailing-slash rule also holds without --reference: one.wav ends up inside alone.
    EXPECT_TRUE (tmp.file ("alone/one.wav").existsAsFile());
}

// A run refused for any reason, or one that writes nothing, leaves no folder behind; a clash of
// names names both songs.
TEST (CommandLineReference, ARefusedRunMakesNoFolder)
{
    Folder tmp;
    writeSong (tmp.path ("ref.wav"), 0.85f, 1);
    writeSong (tmp.path ("one.wav"), 0.0f, 2);
    tmp.file ("b").createDirectory();
    writeSong (tmp.path ("b/one.wav"), 0.3f, 3);
    // Mono noise with a stated rate of 7999 Hz, one below the 8000 Hz the tool accepts.
    ASSERT_TRUE (testsig::writeWav (tmp.file ("slow.wav"), testsig::noise (1, 80000, 4), 7999.0, 16));
    tmp.file ("text.wav").replaceWithText ("not audio");
    tmp.file ("file").replaceWithText ("a file");
    // out lies two levels deep under new, which does not exist yet; every case names it, so any
    // refusal that made a folder would leave new behind.
    const auto ref = tmp.path ("ref.wav"), one = tmp.path ("one.wav"), out = tmp.path ("new/deeper") + "/";

    struct Case
    {
        const char* what;
        juce::StringArray args;
        juce::String says;
    };
    // The cases cover: two songs with the same file name, whose message names both and their
    // shared target; one song given twice; a slow reference; an unreadable reference; -o naming an
    // existing file as a folder; a folder under a file; a run in which no song can be read; and a
    // bad option after the paths.
    const Case cases[] = {
        { "two songs, one name",
          { "fit", one, tmp.path ("b/one.wav"), "--reference", ref, "-o", out },
          one + " and " + tmp.path ("b/one.wav") + " would both be written to " + out + "one.wav" },
        { "one song twice", { "fit", one, one, "--reference", ref, "-o", out }, one + " is given twice" },
        { "a reference under 8 kHz", { "fit", one, "--reference", tmp.path ("slow.wav"), "-o", out }, "7999 Hz" },
        { "an unreadable reference",
          { "fit", one, "--reference", tmp.path ("text.wav"), "-o", out },
          "reference text.wav: Can't read this file" },
        { "a folder that is a file", { "fit", one, "--reference", ref, "-o", tmp.path ("file") + "/" }, "is not one" },
        { "a folder below a file",
          { "fit", one, "--reference", ref, "-o", tmp.path ("file/sub") + "/" },
          tmp.path ("file") + " is not a directory" },
        { "no song could be read", { "fit", tmp.path ("text.wav"), "--reference", ref, "-o", out }, "failed: " },
        { "a bad option after the paths",
          { "fit", one, "--reference", ref, "-o", out, "--strength", "max" },
          "--strength" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = runCli (c.args);
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
        // After every refusal new must not exist, and the plain file called file must still be a
        // file.
        EXPECT_FALSE (tmp.file ("new").exists());
        EXPECT_TRUE (tmp.file ("file").existsAsFile());
    }
}

// In a folder, an output that would replace a file the user did not name is refused before anything
// is read, every one listed, unless --overwrite is given; a file the user names is replaced.
TEST (CommandLineReference, OutputsReplaceOnlyFilesTheUserNamedOrAllowed)
{
    Folder tmp;
    writeSong (tmp.path ("ref.wav"), 0.85f, 1);
    tmp.file ("a").createDirectory();
    writeSong (tmp.path ("a/y.wav"), 0.0f, 2); // a different song, which y.flac's output would replace
    writeSong (tmp.path ("a/z.wav"), 0.2f, 3);
    writeSong (tmp.path ("y.wav"), 0.5f, 4);
    writeSong (tmp.path ("z.wav"), 0.6f, 5);
    const auto audio = testsig::noise (2, 44100 * 3, 6, 0.3f);
    ASSERT_TRUE (testsig::writeFlac (tmp.file ("a/y.flac"), audio, 44100, 24));
    // A file the user will name with -o, holding text rather than audio.
    tmp.file ("named.wav").replaceWithText ("the user's old file");
    const auto ref = tmp.path ("ref.wav");
    // Returns a file's bytes under tmp, so files can be compared before and after a run.
    const auto bytes = [&] (const char* name)
    {
        juce::MemoryBlock b;
        tmp.file (name).loadFileAsData (b);
        return b;
    };
    const auto oldY = bytes ("a/y.wav"), oldZ = bytes ("a/z.wav");

    struct Case
    {
        const char* what;
        juce::StringArray args;
        juce::StringArray listed;
    };
    // Each run would replace files in a that the user did not name. y.flac's output in its own
    // folder a is y.wav, while y.wav and z.wav from tmp go to the same names inside a.
    const Case refused[] = {
        { "one song into its own folder",
          { "fit", tmp.path ("a/y.flac"), "--reference", ref, "-o", tmp.path ("a") },
          { "a/y.wav" } },
        { "two songs",
          { "fit", tmp.path ("y.wav"), tmp.path ("z.wav"), "--reference", ref, "-o", tmp.path ("a") },
          { "a/y.wav", "a/z.wav" } },
        { "fit alone", { "fit", tmp.path ("a/y.flac"), "-o", tmp.path ("a") + "/" }, { "a/y.wav" } },
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.what);
        const auto run = runCli (c.args);
        EXPECT_EQ (run.exitCode, 1) << run.output;
        // The refusal must mention --overwrite, list every clashing file by full path and report
        // no fit. Both files must stay byte for byte the same, with no temporary file left in a.
        EXPECT_TRUE (run.output.contains ("--overwrite")) << run.output;
        EXPECT_FALSE (run.output.containsIgnoreCase ("fit applied")) << run.output;
        for (const auto& name : c.listed)
            EXPECT_TRUE (run.output.contains (tmp.path (name))) << run.output;
        EXPECT_EQ (bytes ("a/y.wav"), oldY);
        EXPECT_EQ (bytes ("a/z.wav"), oldZ);
        EXPECT_TRUE (contentsOf (tmp.file ("a")).hidden.isEmpty());
    }

    // With --overwrite, and again into the same folder: the outputs replace the files there.
    for (int round = 0; round < 2; ++round)
    {
        // Round 0 replaces the old songs; round 1 replaces round 0's outputs, so running again
        // into the same folder also works. y.wav's output holds 132,300 samples.
        SCOPED_TRACE (round);
        const auto run = runCli (
            { "fit", tmp.path ("y.wav"), tmp.path ("z.wav"), "--reference", ref, "-o", tmp.path ("a"), "--overwrite" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_NE (bytes ("a/y.wav"), oldY);
        EXPECT_NE (bytes ("a/z.wav"), oldZ);
        EXPECT_EQ (testsig::readWav (tmp.file ("a/y.wav")).getNumSamples(), 44100 * 3);
    }

    // A file named with -o is the user's choice.
    const auto run = runCli ({ "fit", tmp.path ("y.wav"), "--reference", ref, "-o", tmp.path ("named.wav") });
    // named.wav holds text, yet it is replaced by a three-second output without --overwrite,
    // because -o names it.
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (testsig::readWav (tmp.file ("named.wav")).getNumSamples(), 44100 * 3);
}

// The reference and every song of a batch get fit's checks: the warning for a file that ends before
// its header says (with the length read), the rate floor, and the analyser's words for a file that
// cannot be read.
TEST (CommandLineReference, EveryInputGetsTheChecksOfFit)
{
    Folder tmp;
    writeSong (tmp.path ("ref.wav"), 0.85f, 1);
    writeSong (tmp.path ("song.wav"), 0.0f, 2);
    ASSERT_TRUE (testsig::writeWav (tmp.file ("slow.wav"), testsig::noise (1, 80000, 4), 7999.0, 16));
    tmp.file ("text.wav").replaceWithText ("not audio");
    // Cut short: the header states three seconds, the data holds two and a few bytes.
    for (const char* name : { "ref", "song" })
    {
        juce::MemoryBlock whole;
        tmp.file (juce::String (name) + ".wav").loadFileAsData (whole);
        const auto* bytes = static_cast<const char*> (whole.getData());
        // A WAV starts with a 12-byte RIFF header, so the search for the data chunk's tag starts
        // at byte 12 and moves one byte at a time.
        size_t data = 12;
        while (data + 8 < whole.getSize() && std::memcmp (bytes + data, "data", 4) != 0)
            ++data;
        ASSERT_LT (data + 8, whole.getSize());
        // Keeps the tag and its 4-byte size (8 bytes), then 44100 × 2 × 6 bytes, which is two
        // seconds of 24-bit stereo at 6 bytes a frame. It adds 5 bytes, less than one frame, while
        // the header still states three seconds.
        tmp.file (juce::String (name) + "-cut.wav").replaceWithData (bytes, data + 8 + 44100 * 2 * 6 + 5);
    }
    const auto warning = [&] (const char* name)
    {
        // 88,200 samples read is 2.00 s; 132,300 samples is the 3.00 s the header states.
        return tmp.path (name) + " ends before its header says: read 2.00 s (88200 samples) of the 3.00 s (132300 "
                                 "samples) it states";
    };

    struct Case
    {
        const char* what;
        juce::StringArray args;
        int exitCode;
        juce::String says;
    };
    // Short files only warn and exit 0. A slow song fails in the batch table and a slow reference
    // stops the run, and both exit 1. An unreadable file, whether a song, a lone song or the
    // reference, gives the analyser's own words.
    const Case cases[] = {
        { "a short song",
          { "fit", tmp.path ("song-cut.wav"), "--reference", tmp.path ("ref.wav") },
          0,
          warning ("song-cut.wav") },
        { "a short reference",
          { "fit", tmp.path ("song.wav"), "--reference", tmp.path ("ref-cut.wav") },
          0,
          warning ("ref-cut.wav") },
        { "a song under 8 kHz",
          { "fit", tmp.path ("song.wav"), tmp.path ("slow.wav"), "--reference", tmp.path ("ref.wav") },
          1,
          "failed: " + tmp.path ("slow.wav") + " states a sample rate of 7999 Hz; the tool takes 8000 Hz and more" },
        { "a reference under 8 kHz",
          { "fit", tmp.path ("song.wav"), "--reference", tmp.path ("slow.wav") },
          1,
          tmp.path ("slow.wav") + " states a sample rate of 7999 Hz" },
        { "an unreadable song",
          { "fit", tmp.path ("text.wav"), "--reference", tmp.path ("ref.wav") },
          1,
          juce::String ("failed: ") + assist::cantReadFileText },
        { "an unreadable song alone",
          { "fit", tmp.path ("text.wav") },
          1,
          tmp.path ("text.wav") + ": " + assist::cantReadFileText },
        { "an unreadable reference",
          { "fit", tmp.path ("song.wav"), "--reference", tmp.path ("text.wav") },
          1,
          juce::String ("reference text.wav: ") + assist::cantReadFileText },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = runCli (c.args);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
    }

    // The fit alone warns alike.
    const auto alone = runCli ({ "fit", tmp.path ("song-cut.wav") });
    EXPECT_TRUE (alone.output.contains (warning ("song-cut.wav"))) << alone.output;
}

// A reference whose levels a saved state cannot hold (a float file scaled by 1e16) is refused with a
// message, before any song is read and any file written: the fit and the saved state always agree. A
// loud reference within reach (scaled by 1e3) is used and saved, and the state holds the fit printed.
TEST (CommandLineReference, AReferenceTheStateCannotHoldIsRefused)
{
    Folder tmp;
    writeSong (tmp.path ("song.wav"), 0.0f, 2);
    auto reference = testsig::noise (2, 44100 * 3, 1, 0.3f);
    // The same noise is written twice as 32-bit WAV, once scaled by 1e16 and once by 1e3.
    for (const auto& [name, gain] : { std::pair{ "huge.wav", 1.0e16f }, { "loud.wav", 1.0e3f } })
    {
        auto scaled = reference;
        scaled.applyGain (gain);
        ASSERT_TRUE (testsig::writeWav (tmp.file (name), scaled, 44100.0, 32));
    }
    {
        const auto head = testsig::readWav (tmp.file ("huge.wav"));
        ASSERT_GE (head.getNumSamples(), 100);
        // The first 100 samples must still peak above 1e14 when read back, so the refusal below
        // really faces the huge levels.
        ASSERT_GT (head.getMagnitude (0, 100), 1.0e14f) << "the float file keeps its scale";
    }

    const auto refused = runCli ({ "fit", tmp.path ("song.wav"), "--reference", tmp.path ("huge.wav"), "--save-state",
                                   tmp.path ("huge.state"), "-o", tmp.path ("out") + "/" });
    EXPECT_EQ (refused.exitCode, 1) << refused.output;
    EXPECT_TRUE (refused.output.contains ("reference huge.wav is far louder than audio at full scale"))
        << refused.output;
    EXPECT_FALSE (refused.output.containsIgnoreCase ("fit applied")) << refused.output;
    // After the refusal, neither the state file nor the out folder may exist.
    EXPECT_FALSE (tmp.file ("huge.state").exists());
    EXPECT_FALSE (tmp.file ("out").exists());

    const auto used = runCli ({ "fit", tmp.path ("song.wav"), "--reference", tmp.path ("loud.wav"), "--save-state",
                                tmp.path ("loud.state") });
    ASSERT_EQ (used.exitCode, 0) << used.output;
    juce::MemoryBlock state;
    ASSERT_TRUE (tmp.file ("loud.state").loadFileAsData (state));
    TorvexZunProcessor p;
    p.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (p.reference().valid);
    EXPECT_EQ (p.reference().name, "loud.wav");

    // The saved reference is the one the fit followed: the reference's own analysis, to the bit.
    juce::AudioFormatManager formats;
    // The test analyses the reference the same way itself. analyseFile must return an empty
    // string, and then makeReference builds the reference from the accumulator's snapshot under
    // the file's name.
    assist::registerAudioFormats (formats);
    AssistAccumulator accumulator;
    ASSERT_EQ (assist::analyseFile (
                   formats, tmp.file ("loud.wav"), accumulator, [] { return false; }, [] (float) {}),
               "");
    const auto expected = assist::makeReference (accumulator.snapshot(), "loud.wav");
    ASSERT_TRUE (expected.valid);
    // The level arrays of the saved reference and the freshly made one must match byte for byte,
    // not just approximately.
    EXPECT_EQ (std::memcmp (p.reference().level.data(), expected.level.data(), sizeof (expected.level)), 0);
}

TEST (CommandLineReference, SeveralReferencesAreOneAndAnAlbumIsMatchedToItself)
{
    Folder tmp;
    writeSong (tmp.path ("dark.wav"), 0.9f, 1);
    writeSong (tmp.path ("bright.wav"), 0.0f, 2);
    writeSong (tmp.path ("mid.wav"), 0.5f, 3);
    writeSong (tmp.path ("song.wav"), 0.2f, 4);

    // Two references: the song is matched to their mean, which the state keeps as "2 songs".
    auto run = runCli ({ "fit", tmp.path ("song.wav"), "--reference", tmp.path ("dark.wav"), "--reference",
                         tmp.path ("mid.wav"), "--json", "--save-state", tmp.path ("song.state") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    auto json = juce::JSON::parse (run.output);
    // The JSON lists both references under reference.
    ASSERT_EQ (json["reference"].size(), 2) << run.output;
    EXPECT_LT ((double) json["songs"][0]["distanceAfter"], (double) json["songs"][0]["distanceBefore"]);
    juce::MemoryBlock state;
    ASSERT_TRUE (juce::File (tmp.path ("song.state")).loadFileAsData (state));
    TorvexZunProcessor p;
    p.setStateInformation (state.getData(), (int) state.getSize());
    // A mean of two references is named 2 songs in the state, not by a file name.
    EXPECT_EQ (p.reference().name, "2 songs");

    run = runCli (
        { "fit", tmp.path ("song.wav"), "--reference", tmp.path ("dark.wav"), "--reference", tmp.path ("mid.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("reference: 2 songs (dark.wav, mid.wav)")) << run.output;

    // An album of three: each song toward the mean of the other two, written into a folder.
    run = runCli ({ "fit", "--album", tmp.path ("dark.wav"), tmp.path ("bright.wav"), tmp.path ("mid.wav"), "--json",
                    "-o", tmp.path ("album") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    json = juce::JSON::parse (run.output);
    EXPECT_TRUE ((bool) json["album"]);
    ASSERT_EQ (json["songs"].size(), 3) << run.output;
    for (int i = 0; i < 3; ++i)
    {
        const auto song = json["songs"][i];
        // Album mode must more than halve each song's distance, e.g. from 4 to below 2, and each
        // output file must exist.
        EXPECT_LT ((double) song["distanceAfter"], 0.5 * (double) song["distanceBefore"]) << i;
        EXPECT_TRUE (juce::File (song["output"].toString()).existsAsFile()) << i;
    }
    // The darkest song is brightened, the brightest darkened.
    auto tilt = [] (const juce::var& fit)
    {
        assist::Result r;
        for (int i = 0; i < fit["params"].size(); ++i)
            r.params.emplace_back (fit["params"][i][0].toString(), (float) (double) fit["params"][i][1]);
        return assist::setupResponseDb (r, 8000.0, 44100.0) - assist::setupResponseDb (r, 500.0, 44100.0);
    };
    // Songs come back in the order given: dark.wav, first, must be tilted up by more than 3 dB,
    // and bright.wav, second, down by more than 3 dB.
    EXPECT_GT (tilt (json["songs"][0]["fit"]), 3.0);
    EXPECT_LT (tilt (json["songs"][1]["fit"]), -3.0);

    run = runCli ({ "fit", "--album", tmp.path ("dark.wav"), tmp.path ("bright.wav"), tmp.path ("mid.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // Without --json, the output says how many songs each one is matched to: two, for an album of
    // three.
    EXPECT_TRUE (run.output.contains ("album: each song matched to the other 2")) << run.output;

    // What an album cannot be.
    run = runCli ({ "fit", "--album", tmp.path ("dark.wav") });
    // An album needs at least two songs and cannot take --reference; both refusals exit 1.
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains ("--album expects at least two SONGs")) << run.output;
    run = runCli (
        { "fit", "--album", tmp.path ("dark.wav"), tmp.path ("mid.wav"), "--reference", tmp.path ("bright.wav") });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains ("--album takes no --reference")) << run.output;
}
