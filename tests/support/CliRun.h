#pragma once

#include <juce_core/juce_core.h>

namespace testsig
{
// What a program printed and how it ended.
struct CliRun
{
    int exitCode;
    juce::String output;
};

// Runs a program to its end and collects its standard output (and standard error unless told not to).
inline CliRun runCommand (const juce::StringArray& command, bool withStderr = true, int timeoutMs = 120000)
{
    juce::ChildProcess child;
    const int streams = juce::ChildProcess::wantStdOut | (withStderr ? juce::ChildProcess::wantStdErr : 0);
    if (!child.start (command, streams))
        return { -1, "cannot start" };
    auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (timeoutMs);
    return { (int) child.getExitCode(), output };
}

#ifdef TZ_CLI_PATH
// The command-line tool of this build, as a user runs it.
inline CliRun runCli (const juce::StringArray& args, bool withStderr = true)
{
    juce::StringArray command{ TZ_CLI_PATH };
    command.addArray (args);
    return runCommand (command, withStderr);
}
#endif

// A folder of its own in the temporary directory, removed with everything in it.
struct TempDir
{
    explicit TempDir (const char* prefix = "tz-test")
        : dir (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (prefix, "", false))
    {
        dir.createDirectory();
    }
    ~TempDir() { dir.deleteRecursively(); }
    TempDir (const TempDir&) = delete;
    TempDir& operator= (const TempDir&) = delete;

    juce::String path (const juce::String& name) const { return dir.getChildFile (name).getFullPathName(); }
    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }

    juce::File dir;
};
} // namespace testsig
