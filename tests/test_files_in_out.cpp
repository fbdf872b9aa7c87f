// Files in, files out: the command-line tool never loses a user's file and never invents audio, and
// the shared readers stop where a file's data really ends.
#include "AudioEncoder.h"
#include "CliRun.h"
#include "TestAudioFiles.h"
#include "TestSignals.h"
#include "audio/AudioFileFormats.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using testsig::runCli;
using testsig::runCommand;
using Run = testsig::CliRun;

// The tool run under a shell's file-size limit, which fails writes past it as a full disk does.
Run runCliWithFileLimit (int kilobytes, const juce::StringArray& args)
{
    juce::String line = "ulimit -f " + juce::String (kilobytes) + "; exec '" + juce::String (TZ_CLI_PATH) + "'";
    for (const auto& a : args)
        line << " '" << a << "'";
    return runCommand ({ "/bin/sh", "-c", line });
}

struct TempDir : testsig::TempDir
{
    TempDir()
        : testsig::TempDir ("tz-files")
    {
    }
    // A folder made read-only by a test must be writable again to be removed.
    ~TempDir() { ::chmod (dir.getChildFile ("ro").getFullPathName().toRawUTF8(), 0755); }

    // Every file in the directory tree, temporary ones included, with its size.
    juce::StringArray listing() const
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (dir, true, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getRelativePathFrom (dir) + " " + juce::String (entry.getFileSize()));
        names.sort (false);
        return names;
    }
};

juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    return b;
}

using testsig::openReader;

// The whole of a file as the tool's own readers decode it.
juce::AudioBuffer<float> readAll (const juce::File& file)
{
    auto reader = openReader (file);
    if (reader == nullptr)
        return {};
    return testsig::readSamples (*reader);
}

// Sets a 32-bit field of a file in place.
void patch32 (const juce::File& f, juce::int64 offset, juce::uint32 value)
{
    auto bytes = bytesOf (f);
    auto* p = static_cast<unsigned char*> (bytes.getData()) + offset;
    for (int k = 0; k < 4; ++k)
        p[k] = (unsigned char) (value >> (8 * k));
    f.replaceWithData (bytes.getData(), bytes.getSize());
}

juce::int64 dataChunkOffset (const juce::File& f)
{
    const auto bytes = bytesOf (f);
    const auto* p = static_cast<const char*> (bytes.getData());
    for (size_t i = 12; i + 4 <= bytes.getSize(); ++i)
        if (std::memcmp (p + i, "data", 4) == 0)
            return (juce::int64) i;
    return -1;
}
} // namespace

// Each way a careless command line could lose a file: refused before anything is read, the named
// files untouched, nothing left behind.
TEST (FilesInOut, OutputsThatWouldLoseAFileAreRefused)
{
    TempDir tmp;
    tmp.file ("d").createDirectory();
    ASSERT_TRUE (testsig::writeWav (tmp.file ("d/song.wav"), testsig::noise (2, 20000, 3), 44100.0, 16));
    ASSERT_TRUE (testsig::writeWav (tmp.file ("song.png"), testsig::noise (2, 20000, 4), 44100.0, 16));
    ASSERT_EQ (::symlink ("d", tmp.path ("dlink").toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("/dev/null", tmp.path ("null.wav").toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("nowhere.wav", tmp.path ("dangling.wav").toRawUTF8()), 0);
    ASSERT_EQ (::link (tmp.path ("d/song.wav").toRawUTF8(), tmp.path ("hard.wav").toRawUTF8()), 0);
    ASSERT_EQ (::mkfifo (tmp.path ("fifo.wav").toRawUTF8(), 0644), 0);
    tmp.file ("dir.wav").createDirectory();
    const auto song = tmp.path ("d/song.wav");
    const auto before = tmp.listing();
    const auto songBytes = bytesOf (tmp.file ("d/song.wav"));

    struct Case
    {
        const char* what;
        juce::StringArray args;
        const char* says;
    };
    const Case cases[] = {
        { "output through a symlinked directory",
          { "render", song, tmp.path ("dlink/song.wav") },
          "would overwrite the input" },
        { "a hard link of the input", { "render", song, tmp.path ("hard.wav") }, "would overwrite the input" },
        { "--save-state naming the input",
          { "render", song, tmp.path ("o.wav"), "--save-state", song },
          "would overwrite the input" },
        { "--save-state through the symlink",
          { "render", song, tmp.path ("o.wav"), "--save-state", tmp.path ("dlink/song.wav") },
          "would overwrite the input" },
        { "fit -o naming the input", { "fit", song, "-o", tmp.path ("dlink/song.wav") }, "would overwrite the input" },
        { "fit --save-state naming the input", { "fit", song, "--save-state", song }, "would overwrite the input" },
        { "snapshot --png naming --audio",
          { "snapshot", "--png", tmp.path ("song.png"), "--audio", tmp.path ("song.png") },
          "would overwrite the input" },
        { "snapshot --png naming --state",
          { "snapshot", "--png", tmp.path ("song.png"), "--state", tmp.path ("song.png") },
          "would overwrite the input" },
        { "two outputs, one file",
          { "render", song, tmp.path ("o.wav"), "--save-state", tmp.path ("o.wav") },
          "same file" },
        { "a device", { "render", song, tmp.path ("null.wav") }, "not a regular file" },
        { "a fifo", { "render", song, tmp.path ("fifo.wav") }, "not a regular file" },
        { "a directory", { "render", song, tmp.path ("dir.wav") }, "not a regular file" },
        { "a device as the state", { "fit", song, "--save-state", tmp.path ("null.wav") }, "not a regular file" },
        { "a dangling symlink", { "render", song, tmp.path ("dangling.wav") }, "symbolic link to nothing" },
        { "a missing directory", { "render", song, tmp.path ("nowhere/o.wav") }, "no such directory" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = runCli (c.args);
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
        EXPECT_EQ (tmp.listing(), before);
        EXPECT_EQ (bytesOf (tmp.file ("d/song.wav")), songBytes);
    }

    struct stat st
    {
    };
    ASSERT_EQ (::stat ("/dev/null", &st), 0);
    EXPECT_TRUE (S_ISCHR (st.st_mode));
}

// A symbolic link to a regular file is followed: its target gets the new audio, and the link stays.
TEST (FilesInOut, ASymlinkedOutputReplacesItsTarget)
{
    TempDir tmp;
    ASSERT_TRUE (testsig::writeWav (tmp.file ("in.wav"), testsig::noise (2, 5000, 5), 44100.0, 16));
    tmp.file ("old.wav").replaceWithText ("old");
    ASSERT_EQ (::symlink ("old.wav", tmp.path ("link.wav").toRawUTF8()), 0);

    const auto run = runCli ({ "render", tmp.path ("in.wav"), tmp.path ("link.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (tmp.file ("link.wav").isSymbolicLink());
    EXPECT_EQ (readAll (tmp.file ("old.wav")).getNumSamples(), 5000);
}

// On any failure after the outputs were opened, the old files stay as they were and no temporary
// file is left: a write that fails (here a file-size limit, as a full disk fails it), an input that
// cannot be decoded, a setting refused.
TEST (FilesInOut, AFailedRunLeavesTheOldFilesAndNothingElse)
{
    TempDir tmp;
    ASSERT_TRUE (testsig::writeWav (tmp.file ("in.wav"), testsig::noise (2, 200000, 6), 44100.0, 16));
    tmp.file ("text.wav").replaceWithText ("not audio");
    tmp.file ("out.wav").replaceWithText ("the user's old file");
    tmp.file ("out.state").replaceWithText ("the user's old state");
    tmp.file ("out.png").replaceWithText ("the user's old picture");
    const auto before = tmp.listing();

    struct Case
    {
        const char* what;
        int limitKb; // 0: none
        juce::StringArray args;
        const char* says;
    };
    const Case cases[] = {
        { "disk full, render",
          64,
          { "render", tmp.path ("in.wav"), tmp.path ("out.wav"), "--save-state", tmp.path ("out.state") },
          "cannot write" },
        { "disk full, fit -o",
          64,
          { "fit", tmp.path ("in.wav"), "-o", tmp.path ("out.wav"), "--save-state", tmp.path ("out.state") },
          "cannot write" },
        { "disk full, snapshot", 4, { "snapshot", "--png", tmp.path ("out.png") }, "cannot write" },
        // A folder made for the output is removed again when nothing could be written into it.
        { "disk full, fit -o into a new folder",
          64,
          { "fit", tmp.path ("in.wav"), "-o", tmp.path ("new/") },
          "cannot write" },
        { "disk full, a batch into new folders",
          64,
          { "fit", tmp.path ("in.wav"), "--reference", tmp.path ("in.wav"), "-o", tmp.path ("new/er/") },
          "cannot write" },
        { "undecodable input",
          0,
          { "render", tmp.path ("text.wav"), tmp.path ("out.wav"), "--save-state", tmp.path ("out.state") },
          "cannot decode" },
        { "a refused setting",
          0,
          { "render", tmp.path ("in.wav"), tmp.path ("out.wav"), "--set", "b1_gain=99" },
          "out of range" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = c.limitKb > 0 ? runCliWithFileLimit (c.limitKb, c.args) : runCli (c.args);
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
        EXPECT_EQ (tmp.listing(), before);
        EXPECT_EQ (tmp.file ("out.wav").loadFileAsString(), "the user's old file");
    }

    // A run that succeeds replaces the old files whole.
    const auto run =
        runCli ({ "render", tmp.path ("in.wav"), tmp.path ("out.wav"), "--save-state", tmp.path ("out.state") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (readAll (tmp.file ("out.wav")).getNumSamples(), 200000);
}

// A directory the user cannot write: refused before anything is read, nothing created. Root writes
// anywhere, so as root the tool runs as nobody (through setpriv) for this test.
TEST (FilesInOut, AReadOnlyDirectoryIsRefused)
{
    TempDir tmp;
    ASSERT_TRUE (testsig::writeWav (tmp.file ("in.wav"), testsig::noise (2, 5000, 7), 44100.0, 16));
    tmp.file ("ro").createDirectory();
    tmp.file ("ro/out.wav").replaceWithText ("old");
    ::chmod (tmp.path ("ro").toRawUTF8(), 0555);
    ::chmod (tmp.dir.getFullPathName().toRawUTF8(), 0755);

    juce::StringArray prefix;
    if (::geteuid() == 0)
    {
        if (!juce::File ("/usr/bin/setpriv").existsAsFile())
            GTEST_SKIP() << "running as root without setpriv: no directory is read-only to this user";
        prefix = { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };
    }

    for (const auto& args :
         { juce::StringArray{ "render", tmp.path ("in.wav"), tmp.path ("ro/out.wav") },
           juce::StringArray{ "render", tmp.path ("in.wav"), tmp.path ("ro/new.wav") },
           juce::StringArray{ "fit", tmp.path ("in.wav"), "--save-state", tmp.path ("ro/fit.state") },
           juce::StringArray{ "snapshot", "--png", tmp.path ("ro/out.png") } })
    {
        auto command = prefix;
        command.add (TZ_CLI_PATH);
        command.addArray (args);
        const auto run = runCommand (command);
        if (run.output.contains ("setpriv:"))
            GTEST_SKIP() << run.output;
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains ("cannot write")) << run.output;
        EXPECT_TRUE (run.output.contains ("ermission denied")) << run.output;
        EXPECT_EQ (tmp.file ("ro").getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
        EXPECT_EQ (tmp.file ("ro/out.wav").loadFileAsString(), "old");
    }
}

// Audio that stops before its header says is rendered as far as it goes, with a one-line warning
// naming the length read; a stream's placeholder size reads to the end of the file.
TEST (FilesInOut, ShortFilesRenderOnlyWhatExists)
{
    TempDir tmp;
    const auto audio = testsig::noise (2, 100000, 8);
    ASSERT_TRUE (testsig::writeWav (tmp.file ("whole.wav"), audio, 44100.0, 16));
    const auto data = dataChunkOffset (tmp.file ("whole.wav"));
    ASSERT_GT (data, 0);
    const auto whole = bytesOf (tmp.file ("whole.wav"));

    // Cut mid-frame: 30000 whole frames and two bytes of the next.
    tmp.file ("cut.wav").replaceWithData (whole.getData(), (size_t) (data + 8 + 30000 * 4 + 2));
    // Written as a stream: 0xFFFFFFFF (or 0) for the sizes.
    tmp.file ("stream.wav").replaceWithData (whole.getData(), whole.getSize());
    patch32 (tmp.file ("stream.wav"), 4, 0xffffffff);
    patch32 (tmp.file ("stream.wav"), data + 4, 0xffffffff);
    tmp.file ("zero.wav").replaceWithData (whole.getData(), whole.getSize());
    patch32 (tmp.file ("zero.wav"), data + 4, 0);
    // A data size larger than the file, whole frames there.
    tmp.file ("long.wav").replaceWithData (whole.getData(), whole.getSize());
    patch32 (tmp.file ("long.wav"), data + 4, 400000 * 4);

    ASSERT_TRUE (testsig::writeFlac (tmp.file ("whole.flac"), audio, 44100, 24));
    const auto flacBytes = bytesOf (tmp.file ("whole.flac"));
    tmp.file ("half.flac").replaceWithData (flacBytes.getData(), flacBytes.getSize() / 2);

    struct Case
    {
        const char* name;
        const char* whole;
        juce::int64 frames; // -1: fewer than the whole, more than a quarter
        bool warns;
    };
    const Case cases[] = { { "cut.wav", "whole.wav", 30000, true },
                           { "stream.wav", "whole.wav", 100000, false },
                           { "zero.wav", "whole.wav", 100000, false },
                           { "long.wav", "whole.wav", 100000, true },
                           { "half.flac", "whole.flac", -1, true } };
    for (const auto& c : cases)
    {
        const auto reference = readAll (tmp.file (c.whole));
        SCOPED_TRACE (c.name);
        const auto out = tmp.path (juce::String (c.name) + ".out.wav");
        const auto run = runCli ({ "render", tmp.path (c.name), out });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (run.output.contains ("ends before its header says"), c.warns) << run.output;
        if (c.warns)
        {
            EXPECT_TRUE (run.output.contains ("of the 2.27 s (100000 samples) it states") ||
                         run.output.contains ("(400000 samples) it states"))
                << run.output;
        }

        const auto rendered = readAll (juce::File (out));
        if (c.frames >= 0)
            EXPECT_EQ (rendered.getNumSamples(), c.frames);
        else
        {
            EXPECT_LT (rendered.getNumSamples(), 100000);
            EXPECT_GT (rendered.getNumSamples(), 25000);
        }
        // What is there is the source, to the bit; nothing is added after it.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < rendered.getNumSamples(); i += 997)
                ASSERT_EQ (rendered.getSample (ch, i), reference.getSample (ch, i)) << i;

        // fit reads the same and says so too.
        const auto fit = runCli ({ "fit", tmp.path (c.name) });
        EXPECT_EQ (fit.output.contains ("ends before its header says"), c.warns) << fit.output;
    }
}

#if JUCE_LINUX
// An M4A file whose index promises more than its data holds fails with a read error in every command
// alike, and fit then leaves no output and prints no fit.
TEST (FilesInOut, AReadErrorFailsFitAsItFailsRender)
{
    TempDir tmp;
    const auto audio = testsig::sine (2, 6 * 44100, 440.0, 44100.0, 0.3f);
    ASSERT_TRUE (testsig::encodeAudioFile (tmp.file ("song.m4a"), audio, 44100.0, 128000));
    const auto bytes = bytesOf (tmp.file ("song.m4a"));
    tmp.file ("cut.m4a").replaceWithData (bytes.getData(), bytes.getSize() / 2);
    const auto before = tmp.listing();

    const auto render =
        runCli ({ "render", tmp.path ("cut.m4a"), tmp.path ("out.wav"), "--save-state", tmp.path ("out.state") });
    const auto fit =
        runCli ({ "fit", tmp.path ("cut.m4a"), "-o", tmp.path ("out.wav"), "--save-state", tmp.path ("out.state") });
    const auto fitAlone = runCli ({ "fit", tmp.path ("cut.m4a"), "--json" });
    for (const auto* run : { &render, &fit, &fitAlone })
    {
        EXPECT_EQ (run->exitCode, 1) << run->output;
        EXPECT_TRUE (run->output.contains ("read error in " + tmp.path ("cut.m4a"))) << run->output;
        EXPECT_FALSE (run->output.containsIgnoreCase ("fit applied")) << run->output;
    }
    EXPECT_EQ (render.output.fromFirstOccurrenceOf (": ", false, false),
               fit.output.fromFirstOccurrenceOf (": ", false, false));
    EXPECT_EQ (tmp.listing(), before);

    // The whole file fits.
    EXPECT_EQ (runCli ({ "fit", tmp.path ("song.m4a") }).exitCode, 0);
}
#endif

// Numbers parse whole, ids and choices are checked, every command checks its options alike, the
// output's format follows its extension, a state is a small regular file, and rates under 8 kHz are
// refused.
TEST (FilesInOut, ArgumentsAreReadStrictly)
{
    TempDir tmp;
    ASSERT_TRUE (testsig::writeWav (tmp.file ("in.wav"), testsig::noise (2, 20000, 9), 44100.0, 16));
    ASSERT_TRUE (testsig::writeWav (tmp.file ("slow.wav"), testsig::noise (1, 300, 10), 30.0, 16));
    ASSERT_TRUE (testsig::writeWav (tmp.file ("7999.wav"), testsig::noise (1, 3000, 10), 7999.0, 16));
    tmp.file ("big.state").replaceWithData (juce::MemoryBlock (5 << 20, true).getData(), 5 << 20);
    const auto in = tmp.path ("in.wav"), out = tmp.path ("o.wav");

    struct Case
    {
        juce::StringArray args;
        const char* says;
    };
    const Case cases[] = {
        { { "render", in, out, "--set", "b2_gain=--3" }, "'--3' is not a number" },
        { { "render", in, out, "--set", "b2_gain=1-2" }, "'1-2' is not a number" },
        { { "render", in, out, "--set", "b2_gain=." }, "'.' is not a number" },
        { { "render", in, out, "--set", "b2_gain=e" }, "'e' is not a number" },
        { { "render", in, out, "--set", "b2_gain=nan" }, "'nan' is not a number" },
        { { "render", in, out, "--set", "b2_gain=inf" }, "'inf' is not a number" },
        { { "render", in, out, "--set", "b2_gain=0x2" }, "'0x2' is not a number" },
        { { "render", in, out, "--set", "b2_gain=" }, "'' is not a number" },
        { { "render", in, out, "--set", "b2_on=0.5" }, "'0.5' is not a value of b2_on" },
        { { "render", in, out, "--set", "b2_type=2.5" }, "'2.5' is not a value of b2_type" },
        { { "render", in, out, "--set", "b2_type=7" }, "out of range" },
        { { "render", in, out, "--block", "12abc" }, "--block must be a whole number" },
        { { "render", in, out, "--block", "0" }, "--block must be a whole number" },
        { { "render", in, out, "--block", "1e9" }, "--block must be a whole number" },
        { { "fit", in, "--block", "12abc" }, "--block must be a whole number" },
        { { "render", in, out, "--bits", "24x" }, "--bits" },
        { { "render", in, tmp.path ("o.flac"), "--bits", "32" }, "--bits must be 16 or 24 for a FLAC file" },
        { { "render", in, tmp.path ("o.mp3") }, "the tool writes .wav and .flac files" },
        { { "render", in, tmp.path ("o") }, "the tool writes .wav and .flac files" },
        { { "fit", in, "-o", tmp.path ("o.aiff") }, "the tool writes .wav and .flac files" },
        { { "snapshot", "--png", tmp.path ("o.jpg") }, "--png must name a .png file" },
        { { "snapshot", "--png", tmp.path ("o.png"), "--strength", "bogus" },
          "--strength must be soft, normal or deep" },
        { { "fit", in, "--strength", "bogus" }, "--strength must be soft, normal or deep" },
        { { "snapshot", "--png", tmp.path ("o.png"), "--band", "99" }, "--band must be a whole number from 1 to 8" },
        { { "snapshot", "--png", tmp.path ("o.png"), "--band", "2x" }, "--band must be a whole number from 1 to 8" },
        { { "snapshot", "--png", tmp.path ("o.png"), "--size", "600x300x2" }, "--size must look like" },
        { { "snapshot", "--png", tmp.path ("o.png"), "--size", "600x300px" }, "--size must look like" },
        { { "render", in, out, "--state", "/dev/zero" }, "not a regular file" },
        { { "snapshot", "--png", tmp.path ("o.png"), "--state", "/dev/zero" }, "not a regular file" },
        { { "render", in, out, "--state", tmp.path ("big.state") }, "not a Torvex Zun state" },
        { { "render", in, out, "--state", tmp.path ("missing.state") }, "cannot read state file" },
        { { "render", tmp.path ("slow.wav"), out }, "states a sample rate of 30 Hz; the tool takes 8000 Hz and more" },
        { { "render", tmp.path ("7999.wav"), out }, "states a sample rate of 7999 Hz" },
        { { "fit", tmp.path ("slow.wav") }, "states a sample rate of 30 Hz" },
        { { "snapshot", "--png", tmp.path ("o.png"), "--audio", tmp.path ("slow.wav") },
          "states a sample rate of 30 Hz" },
        { { "snapshot", "--png", tmp.path ("o.png"), "--fit", tmp.path ("slow.wav") },
          "states a sample rate of 30 Hz" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto run = runCli (c.args);
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
    }
    EXPECT_EQ (tmp.listing().size(), 4) << tmp.listing().joinIntoString ("\n");

    // The extension chooses the format: .flac is FLAC (24 bits unless told), .WAV is WAV.
    auto run = runCli ({ "render", in, tmp.path ("o.flac") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    auto reader = openReader (tmp.file ("o.flac"));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), "FLAC file");
    EXPECT_EQ (reader->bitsPerSample, 24u);
    run = runCli ({ "render", in, tmp.path ("o2.flac"), "--bits", "16" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (openReader (tmp.file ("o2.flac"))->bitsPerSample, 16u);
    run = runCli ({ "render", in, tmp.path ("O.WAV"), "--set", "b2_gain=+1.5e0", "--block", "256" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (openReader (tmp.file ("O.WAV"))->getFormatName(), "WAV file");
}

// A WAV file over 4 GB (RF64 with its ds64 sizes, or a RIFF whose data size is the 0xFFFFFFFF
// placeholder) reads its audio to the last byte: where a walker trusting the placeholder would land
// inside the audio, the bytes that look like a chunk are read as the samples they are. The file is
// sparse: a few kilobytes on disk.
TEST (FilesInOut, WavOverFourGigabytesReadsItsAudio)
{
    TempDir tmp;
    const juce::int64 dataBytes = ((juce::int64) 1 << 32) + (1 << 18);
    const juce::int64 frames = dataBytes / 4;

    for (const bool rf64 : { true, false })
    {
        SCOPED_TRACE (rf64 ? "RF64" : "RIFF with 0xFFFFFFFF");
        juce::MemoryOutputStream head;
        head.write (rf64 ? "RF64" : "RIFF", 4);
        head.writeInt (-1);
        head.write ("WAVE", 4);
        if (rf64)
        {
            head.write ("ds64", 4);
            head.writeInt (28);
            head.writeInt64 (4 + 36 + 24 + 8 + dataBytes);
            head.writeInt64 (dataBytes);
            head.writeInt64 (frames);
            head.writeInt (0);
        }
        head.write ("fmt ", 4);
        head.writeInt (16);
        head.writeShort (1);
        head.writeShort (2);
        head.writeInt (44100);
        head.writeInt (44100 * 4);
        head.writeShort (4);
        head.writeShort (16);
        head.write ("data", 4);
        head.writeInt (-1);
        const auto start = (juce::int64) head.getDataSize();

        const auto file = tmp.file (rf64 ? "big-rf64.wav" : "big-riff.wav");
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (::pwrite (fd, head.getData(), head.getDataSize(), 0), (ssize_t) head.getDataSize());
        // Where a walker that took 0xFFFFFFFF as the size would look for the next chunk: an id and a size.
        const auto fake = start + 0xffffffffLL + 1;
        const char chunkLike[8] = { 'b', 'e', 'x', 't', 16, 0, 0, 0 };
        ASSERT_EQ (::pwrite (fd, chunkLike, 8, (off_t) fake), 8);
        // The last frames: a ramp.
        std::vector<juce::int16> ramp (2 * 1000);
        for (size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = (juce::int16) (i * 13 - 9000);
        ASSERT_EQ (::pwrite (fd, ramp.data(), ramp.size() * 2, (off_t) (start + dataBytes - 4000)), 4000);
        ::close (fd);

        struct stat st
        {
        };
        ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &st), 0);
        if ((juce::int64) st.st_blocks * 512 > (64 << 20))
        {
            file.deleteFile();
            GTEST_SKIP() << "this file system does not keep files sparse";
        }

        auto reader = openReader (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, frames);
        EXPECT_EQ (assist::statedLengthOf (*reader), -1);

        // The chunk-like bytes are samples: "be" and "xt" as 16-bit words, then the size's bytes.
        const auto fakeFrame = (fake - start) / 4;
        juce::AudioBuffer<int> words (2, 2);
        reader->read (words.getArrayOfWritePointers(), 2, fakeFrame, 2, false);
        EXPECT_EQ (words.getSample (0, 0) >> 16, (int) (juce::int16) ('b' | ('e' << 8)));
        EXPECT_EQ (words.getSample (1, 0) >> 16, (int) (juce::int16) ('x' | ('t' << 8)));
        EXPECT_EQ (words.getSample (0, 1) >> 16, 16);
        EXPECT_EQ (words.getSample (1, 1) >> 16, 0);

        juce::AudioBuffer<int> tail (2, 1000);
        reader->read (tail.getArrayOfWritePointers(), 2, frames - 1000, 1000, false);
        for (int i = 0; i < 1000; ++i)
        {
            ASSERT_EQ (tail.getSample (0, i) >> 16, (int) ramp[(size_t) (2 * i)]) << i;
            ASSERT_EQ (tail.getSample (1, i) >> 16, (int) ramp[(size_t) (2 * i + 1)]) << i;
        }
        file.deleteFile();
    }
}
