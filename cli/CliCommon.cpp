/*
 * Argument handling and host-side setup shared by the subcommands. Args::parse splits argv into
 * positionals, value options that keep their order and may repeat, and flags; last and all read
 * the options back. parseNumber accepts only plain decimal text, and integerOption builds on it
 * for --block, --band and --bits, while --strength is matched by name. The state helpers check a
 * file before loading it, and applySetting parses an ID=VALUE pair against the parameter's type
 * and range before writing it. Every user error is thrown as a Failure.
 */
#include "CliCommon.h"

#include "OutputFile.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cli
{
Args Args::parse (const juce::StringArray& argv, const juce::StringArray& valueOptions,
                  const juce::StringArray& knownFlags)
{
    Args a;
    for (int i = 0; i < argv.size(); ++i)
    {
        const auto& arg = argv[i];
        // A lone "-" counts as a positional, not an option.
        if (!arg.startsWith ("-") || arg == "-")
        {
            a.positional.add (arg);
            continue;
        }
        // Without '=', this returns the whole argument. Both "--block=256" and "--block 256" are
        // accepted, and a value option with nothing after it is refused.
        auto name = arg.upToFirstOccurrenceOf ("=", false, false);
        if (valueOptions.contains (name))
        {
            if (arg.containsChar ('='))
                a.options.emplace_back (name, arg.fromFirstOccurrenceOf ("=", false, false));
            else if (i + 1 < argv.size())
                a.options.emplace_back (name, argv[++i]);
            else
                throw Failure ((name + " needs a value").toStdString());
        }
        else if (knownFlags.contains (arg))
            a.flags.add (arg);
        else
            throw Failure (("unknown option " + arg).toStdString());
    }
    return a;
}

// The last occurrence wins: "--block 256 --block 1024" gives 1024.
std::optional<juce::String> Args::last (const juce::String& name) const
{
    std::optional<juce::String> v;
    for (const auto& [k, value] : options)
        if (k == name)
            v = value;
    return v;
}

juce::StringArray Args::all (const juce::String& name) const
{
    juce::StringArray v;
    for (const auto& [k, value] : options)
        if (k == name)
            v.add (value);
    return v;
}

juce::File fileArgument (const juce::String& path)
{
    if (path.isEmpty())
        throw Failure ("an empty file name was given");
    // Relative paths are resolved against the working directory, and absolute ones are kept as
    // they are.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

std::optional<double> parseNumber (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    // Leading blanks are refused here because strtod would skip them silently.
    if (utf8.empty() || std::isspace ((unsigned char) utf8.front()) != 0)
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod (utf8.c_str(), &end);
    // The parse must consume the whole text: "12abc" and "" are refused, and an overflow like
    // "1e999" is not finite. "1e5" still passes, since 'e' is not among the letters refused below.
    if (end != utf8.c_str() + utf8.size() || !std::isfinite (v))
        return std::nullopt;
    // strtod also reads hexadecimal and "infinity"/"nan"; only plain decimal numbers are numbers here.
    if (text.containsAnyOf ("xXpPnNiI"))
        return std::nullopt;
    return v;
}

int integerOption (const juce::String& text, const char* option, int lo, int hi)
{
    const auto v = parseNumber (text);
    // The bounds are inclusive, and "512.0" counts as the whole number 512 while "2.5" is refused.
    if (!v.has_value() || *v != std::floor (*v) || *v < lo || *v > hi)
        throw Failure ((juce::String (option) + " must be a whole number from " + juce::String (lo) + " to " +
                        juce::String (hi) + ", got '" + text + "'")
                           .toStdString());
    return (int) *v;
}

int blockSizeOption (const Args& args)
{
    // The default is 512, and the upper bound 1 << 20 is 1048576 samples.
    return integerOption (args.last ("--block").value_or ("512"), "--block", 1, 1 << 20);
}

int strengthOption (const Args& args)
{
    const juce::StringArray names{ "soft", "normal", "deep" };
    const auto text = args.last ("--strength").value_or ("normal");
    // Matched ignoring case, so "Deep" gives 2. The result is the name's position: soft 0, normal
    // 1, deep 2.
    const int i = names.indexOf (text, true);
    if (i < 0)
        throw Failure (("--strength must be soft, normal or deep, got '" + text + "'").toStdString());
    return i;
}

std::optional<int> bandOption (const Args& args)
{
    if (auto b = args.last ("--band"))
        return integerOption (*b, "--band", 1, 8) - 1;
    return std::nullopt;
}

void warn (const juce::String& text)
{
    std::fprintf (stderr, "torvex-zun: warning: %s\n", text.toRawUTF8());
    // Flushed at once, so the warning appears in order with any other output.
    std::fflush (stderr);
}

//==============================================================================
juce::String errorText (int error)
{
    return juce::String (std::strerror (error));
}

std::optional<struct stat> statOf (const juce::File& f)
{
    struct stat st
    {
    };
    if (::stat (f.getFullPathName().toRawUTF8(), &st) != 0)
        return std::nullopt;
    return st;
}

//==============================================================================
void checkStateFile (const juce::File& stateFile)
{
    // The checks run in order, existence, then regular file, then size, all before any bytes are
    // read.
    const auto st = statOf (stateFile);
    if (!st.has_value())
        throw Failure (("cannot read state file " + stateFile.getFullPathName()).toStdString());
    if (!S_ISREG (st->st_mode))
        throw Failure (("state file " + stateFile.getFullPathName() + " is not a regular file").toStdString());
    // maxStateBytes is 4 << 20, which is 4 MB, and shifting it right by 20 prints that 4.
    if (st->st_size > maxStateBytes)
        throw Failure ((stateFile.getFullPathName() + " is not a Torvex Zun state (larger than " +
                        juce::String (maxStateBytes >> 20) + " MB)")
                           .toStdString());
}

void applyState (TorvexZunProcessor& p, const juce::File& stateFile)
{
    checkStateFile (stateFile);
    juce::MemoryBlock data;
    if (!stateFile.loadFileAsData (data))
        throw Failure (("cannot read state file " + stateFile.getFullPathName()).toStdString());
    // The size is checked again on the loaded data, since the file may have changed between the
    // stat and the read.
    if (data.getSize() > (size_t) maxStateBytes)
        throw Failure ((stateFile.getFullPathName() + " is not a Torvex Zun state").toStdString());

    // A blob that is not a loadable state is refused before setStateInformation, so the processor
    // is never handed it.
    if (!TorvexZunProcessor::isLoadableState (data.getData(), (int) data.getSize()))
        throw Failure ((stateFile.getFullPathName() + " is not a Torvex Zun state").toStdString());
    p.setStateInformation (data.getData(), (int) data.getSize());
}

void applySetting (TorvexZunProcessor& p, const juce::String& assignment)
{
    if (!assignment.containsChar ('='))
        throw Failure (("--set expects ID=VALUE, got '" + assignment + "'").toStdString());

    // Both sides are trimmed, so " X = 3 " sets X to 3.
    const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto text = assignment.fromFirstOccurrenceOf ("=", false, false).trim();
    auto* param = p.findParameter (id);
    if (param == nullptr)
        throw Failure (("unknown parameter '" + id + "'").toStdString());

    const auto& range = param->getNormalisableRange();
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param);
    const bool isSwitch = dynamic_cast<juce::AudioParameterBool*> (param) != nullptr;
    float value = 0.0f;

    // A numeric value for a choice or switch is its item number, and the range check below refuses
    // an item past the last.
    if (const auto number = parseNumber (text))
    {
        value = text.getFloatValue(); // as JUCE reads it, to the bit, once the text is known to be a number
        // A choice or a switch takes its item numbers only: 0, 1, 2...
        if ((choice != nullptr || isSwitch) && *number != std::floor (*number))
            throw Failure (("'" + text + "' is not a value of " + id).toStdString());
    }
    else if (choice != nullptr || isSwitch)
    {
        // Choices and switches also take their item names: Bell, Side, true.
        const int index = choice != nullptr ? choice->choices.indexOf (text, true) : -1;
        if (index >= 0)
            value = (float) index;
        else if (isSwitch && (text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("on")))
            value = 1.0f;
        else if (isSwitch && (text.equalsIgnoreCase ("false") || text.equalsIgnoreCase ("off")))
            value = 0.0f;
        else
            throw Failure (("'" + text + "' is not a value of " + id).toStdString());
    }
    else
        throw Failure (("'" + text + "' is not a number (for " + id + ")").toStdString());

    // The range is in the parameter's own units, inclusive at both ends, and a value that is not
    // finite is refused.
    if (!std::isfinite (value) || value < range.start || value > range.end)
        throw Failure (
            (id + "=" + text + " is out of range " + juce::String (range.start) + " to " + juce::String (range.end))
                .toStdString());

    // Written through the parameter object as normalised 0..1, in the same way the benchmark's
    // set() does.
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

void writeState (TorvexZunProcessor& p, OutputFile& out)
{
    juce::MemoryBlock data;
    // The bytes are written exactly as getStateInformation returns them, the same form applyState
    // reads back.
    p.getStateInformation (data);
    out.write (data.getData(), data.getSize());
}
} // namespace cli
