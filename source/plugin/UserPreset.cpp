/*
 * Turns a processor's parameters into line-based preset text and reads such text back under strict
 * checks. limitsOf and capture walk the processor's ranged parameters in the same order, both
 * skipping comparison aids. toText writes the header, the name, one id=value line per parameter,
 * an optional reference pair and the end line. The byte overload of parse checks size, zero bytes
 * and UTF-8, then hands a string to the text overload. That overload refuses the whole file at the
 * first fault, then orders the accepted values by the limits and lists each limit the file lacks
 * as defaulted.
 */
#include "plugin/UserPreset.h"

#include "plugin/Params.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

namespace userpresets
{
namespace
{
    const char* const nameKey = "name";
    const char* const referenceKey = "reference";
    const char* const referenceLevelsKey = "referenceLevels";
    const char* const endLine = "end";

    // std::to_chars with no format argument writes the shortest text that reads back as the same
    // value, without a locale; for example 0.1f becomes "0.1", not "0.100000001". The 40-character
    // buffer leaves room for any float, double or int.
    template <typename Number> juce::String shortestText (Number v)
    {
        char text[40];
        const auto r = std::to_chars (text, text + sizeof (text), v);
        return juce::String (text, (size_t) (r.ptr - text));
    }

    // The whole text is one finite number, as written by shortestText (no locale, no blanks).
    template <typename Number> std::optional<Number> readNumber (const juce::String& text)
    {
        // Converting to UTF-8 lets std::from_chars work on plain bytes. The r.ptr != end test
        // refuses trailing text such as "2.5x", and isfinite refuses "inf" and "nan", which
        // from_chars accepts for floating types.
        const auto utf8 = text.toStdString();
        Number v{};
        const auto* end = utf8.data() + utf8.size();
        const auto r = std::from_chars (utf8.data(), end, v);
        if (utf8.empty() || r.ec != std::errc() || r.ptr != end || !std::isfinite (v))
            return std::nullopt;
        return v;
    }

    // Each character below 0x20, and DEL, becomes a space rather than being dropped, so the name
    // keeps its length and an embedded newline cannot split the reference line that toText writes.
    juce::String withoutControlCharacters (const juce::String& s)
    {
        juce::String clean;
        for (auto c : s)
            clean += (c < 0x20 || c == 0x7f) ? juce::juce_wchar (' ') : c;
        return clean;
    }

    // The preset stays empty and defaulted stays empty, so a caller tells refusal from success by
    // preset.has_value().
    Parsed refused (const juce::String& why)
    {
        Parsed p;
        p.error = why;
        return p;
    }
} // namespace

// Bounds come from each parameter's normalisable range, in the parameter's own units. Choice, bool
// and int parameters are marked whole. The order follows getParameters, and parse later uses that
// order for the preset's values.
std::vector<ParamLimits> limitsOf (const juce::AudioProcessor& processor)
{
    std::vector<ParamLimits> limits;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            ranged != nullptr && !params::isComparisonAid (ranged->getParameterID()))
        {
            const auto& range = ranged->getNormalisableRange();
            const bool whole = dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr ||
                               dynamic_cast<juce::AudioParameterBool*> (p) != nullptr ||
                               dynamic_cast<juce::AudioParameterInt*> (p) != nullptr;
            limits.push_back ({ ranged->getParameterID(), range.start, range.end, whole });
        }
    return limits;
}

// Each normalised value is mapped back through its parameter's range, so the stored numbers are in
// the same units that limitsOf bounds. A reference that fails isPlausibleReference is not copied,
// so the preset keeps a default-constructed one.
Preset capture (const juce::AudioProcessor& processor, const juce::String& name, const assist::Reference& reference)
{
    Preset preset;
    preset.name = name;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            ranged != nullptr && !params::isComparisonAid (ranged->getParameterID()))
            preset.values.emplace_back (ranged->getParameterID(), ranged->convertFrom0to1 (ranged->getValue()));
    if (assist::isPlausibleReference (reference))
    {
        preset.reference = reference;
        preset.reference.name = withoutControlCharacters (reference.name);
    }
    return preset;
}

juce::String exactText (float v)
{
    return shortestText (v);
}

// Values are written in preset.values order. When the reference is not plausible, neither
// reference line is written, so parse sees neither line and its both-or-neither check passes.
juce::String toText (const Preset& preset)
{
    juce::String text;
    text << formatTag << " " << formatVersion << "\n";
    text << nameKey << "=" << preset.name << "\n";
    for (const auto& [id, value] : preset.values)
        text << id << "=" << exactText (value) << "\n";
    if (assist::isPlausibleReference (preset.reference))
    {
        text << referenceKey << "=" << withoutControlCharacters (preset.reference.name) << "\n";
        text << referenceLevelsKey << "=";
        // Levels are separated by single spaces with no trailing blank; parse splits on spaces and
        // drops empty tokens.
        for (size_t i = 0; i < preset.reference.level.size(); ++i)
            text << (i > 0 ? " " : "") << shortestText (preset.reference.level[i]);
        text << "\n";
    }
    text << endLine << "\n";
    return text;
}

// The size is checked against maxFileBytes before the casts to int, so (int) size cannot overflow.
// A zero byte is refused on its own, because a NUL can still be valid UTF-8.
Parsed parse (const void* data, size_t size, const std::vector<ParamLimits>& limits)
{
    if (size == 0)
        return refused ("the file is empty");
    if ((juce::int64) size > maxFileBytes)
        return refused ("the file is larger than " + juce::String (maxFileBytes / 1024) + " KB");
    const auto* bytes = static_cast<const char*> (data);
    if (std::memchr (bytes, 0, size) != nullptr || !juce::CharPointer_UTF8::isValidString (bytes, (int) size))
        return refused ("the file is not text");
    return parse (juce::String::fromUTF8 (bytes, (int) size), limits);
}

Parsed parse (const juce::String& text, const std::vector<ParamLimits>& limits)
{
    juce::StringArray lines;
    // addLines splits at each line break, so a file with CRLF endings yields the same lines.
    lines.addLines (text);

    // byId points into limits, which outlives this call; a duplicate id in limits keeps the last
    // entry.
    std::map<juce::String, const ParamLimits*> byId;
    for (const auto& s : limits)
        byId[s.id] = &s;

    Parsed result;
    Preset preset;
    std::map<juce::String, float> values;
    // Maps each key to its 1-based line number, so the duplicate message can name both lines.
    std::map<juce::String, int> seen;
    std::optional<juce::String> referenceName, referenceLevels;
    bool headerRead = false, ended = false;

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto line = lines[i];
        const auto at = " (line " + juce::String (i + 1) + ")";
        // Blank and comment lines are skipped before the ended check, so comments may follow the
        // end line, but any other line may not.
        if (line.trim().isEmpty() || line.startsWithChar ('#'))
            continue;
        if (ended)
            return refused ("text after the end line" + at);

        if (!headerRead)
        {
            // When the line has no blank, the tag is the whole line and the version text is empty,
            // so readNumber refuses it. A correct tag followed by 2 is refused as an unknown
            // version.
            const auto tag = line.upToFirstOccurrenceOf (" ", false, false);
            if (tag != formatTag)
                return refused ("not a Torvex Zun preset (the first line is not \"" + juce::String (formatTag) + " " +
                                juce::String (formatVersion) + "\")");
            const auto version = readNumber<int> (line.fromFirstOccurrenceOf (" ", false, false));
            if (!version.has_value())
                return refused ("the format version is not a number" + at);
            if (*version != formatVersion)
                return refused ("format version " + juce::String (*version) + " is not known (this version reads " +
                                juce::String (formatVersion) + ")");
            headerRead = true;
            continue;
        }

        // The comparison is exact, so "end " with a trailing blank falls through and is refused as
        // not KEY=VALUE.
        if (line == endLine)
        {
            ended = true;
            continue;
        }
        if (!line.containsChar ('='))
            return refused ("\"" + line.substring (0, 40) + "\" is not KEY=VALUE" + at);

        // The split is at the first '=', so a value may itself contain '='. Keys are not trimmed,
        // so "b0_on =1" has the key "b0_on " and is refused as unknown.
        const auto key = line.upToFirstOccurrenceOf ("=", false, false);
        const auto value = line.fromFirstOccurrenceOf ("=", false, false);
        if (seen.count (key) > 0)
            return refused (key + " appears twice (lines " + juce::String (seen[key]) + " and " + juce::String (i + 1) +
                            ")");
        // Every key is recorded, including name, reference and comparison aids, so none of them
        // may repeat.
        seen[key] = i + 1;

        if (key == nameKey)
        {
            const auto problem = nameProblem (value);
            if (problem.isNotEmpty())
                return refused ("the name is not valid: " + problem + at);
            preset.name = value;
        }
        else if (key == referenceKey)
            referenceName = value;
        else if (key == referenceLevelsKey)
            referenceLevels = value;
        else if (params::isComparisonAid (key))
            continue; // a compare switch is no part of a preset: read past it
        else
        {
            const auto found = byId.find (key);
            if (found == byId.end())
                return refused ("unknown parameter \"" + key.substring (0, 40) + "\"" + at);
            const auto& limit = *found->second;
            const auto v = readNumber<float> (value);
            if (!v.has_value())
                return refused (key + "=" + value.substring (0, 40) + " is not a finite number" + at);
            // Both bounds are inclusive: with limits 0 to 1, the value 1 passes and 1.5 is
            // refused.
            if (*v < limit.minimum || *v > limit.maximum)
                return refused (key + "=" + value + " is outside " + exactText (limit.minimum) + " to " +
                                exactText (limit.maximum) + at);
            // For a whole parameter, 2 passes and 2.5 is refused.
            if (limit.whole && *v != std::floor (*v))
                return refused (key + "=" + value + " is not a whole number" + at);
            values[key] = *v;
        }
    }

    // These checks run after the loop: a file of comments only has no header, and a file without
    // the end line counts as cut short.
    if (!headerRead)
        return refused ("not a Torvex Zun preset (no header line)");
    if (!ended)
        return refused ("the file is cut short (no end line)");
    if (seen.count (nameKey) == 0)
        return refused ("the preset has no name line");
    if (referenceName.has_value() != referenceLevels.has_value())
        return refused ("the reference needs both its name and its levels");

    if (referenceLevels.has_value())
    {
        juce::StringArray numbers;
        // Only blanks separate tokens, and removeEmptyStrings drops the gaps left by runs of
        // blanks; a tab stays inside a token and makes readNumber refuse it.
        numbers.addTokens (*referenceLevels, " ", "");
        numbers.removeEmptyStrings();
        auto& r = preset.reference;
        if (numbers.size() != (int) r.level.size())
            return refused ("the reference has " + juce::String (numbers.size()) + " levels, not " +
                            juce::String ((int) r.level.size()));
        for (size_t k = 0; k < r.level.size(); ++k)
        {
            const auto v = readNumber<double> (numbers[(int) k]);
            if (!v.has_value())
                return refused ("reference level " + juce::String ((int) k + 1) + " is not a finite number");
            r.level[k] = *v;
        }
        r.name = *referenceName;
        // valid is set first, then the whole reference, name included, faces the same
        // isPlausibleReference test that capture and toText apply.
        r.valid = true;
        if (!assist::isPlausibleReference (r))
            return refused ("the reference's levels or name are out of range");
    }

    // Values come out in limits order, whatever the file's order. A file that omits b0_freq gives
    // a preset without that id and lists "b0_freq" in defaulted.
    for (const auto& s : limits)
    {
        const auto found = values.find (s.id);
        if (found != values.end())
            preset.values.emplace_back (s.id, found->second);
        else
            result.defaulted.add (s.id);
    }
    result.preset = std::move (preset);
    return result;
}

// The checks run in order and the first failing rule is returned. For example, an empty name
// reports only its emptiness, and a 65-character name fails the length rule before its characters
// are examined.
juce::String nameProblem (const juce::String& name)
{
    if (name.isEmpty())
        return "a preset needs a name";
    if (name.length() > maxNameLength)
        return "a name has at most " + juce::String (maxNameLength) + " characters";
    if (name.containsAnyOf ("/\\"))
        return "a name cannot contain / or \\";
    for (auto c : name)
        if (c < 0x20 || c == 0x7f)
            return "a name cannot contain control characters";
    if (name.startsWithChar ('.'))
        return "a name cannot start with a dot";
    // trim strips whitespace at both ends, so any change means a leading or trailing blank, as in
    // " Warm".
    if (name.trim() != name)
        return "a name cannot start or end with a blank";
    return {};
}
} // namespace userpresets
