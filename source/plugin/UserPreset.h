#pragma once

#include "assist/ReferenceMatch.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <utility>
#include <vector>

// A user preset as text: its name, every parameter's value by identifier and, when one is kept,
// the reference song's band levels. Plain code with no host and no window, shared by the editor,
// the command-line tool and the tests.
//
//     torvex-zun-preset 1
//     name=Warm Vocal
//     b0_on=1
//     b0_freq=82.5
//     ...
//     reference=mix-ref.wav
//     referenceLevels=-31.25 -30.5 ... (168 numbers, dB)
//
// The first line names the format and its version. Lines starting with '#' and blank lines are
// ignored. Values are in the parameters' own units (Hz, dB, percent, choice index, 0 or 1 for
// switches), written with the fewest digits that read back as the same float.
//
// A file is taken whole or not at all: anything that is not text, an unknown format or version,
// a line that is not KEY=VALUE, an identifier no parameter has, a repeated identifier, a value
// that is not a number, not finite, outside its parameter's range or not a whole number where
// the parameter takes an item, a name that is not a valid preset name, or a malformed reference
// refuses the file with a message naming the line. A parameter the file does not mention (a
// preset saved before that parameter existed) takes its default.
namespace userpresets
{
constexpr int formatVersion = 1;
constexpr const char* formatTag = "torvex-zun-preset";
constexpr const char* fileExtension = ".tzpreset";
constexpr int maxNameLength = 64;
// Larger files are not presets; they are refused before being read.
constexpr juce::int64 maxFileBytes = 64 * 1024;

// What a parameter may hold.
struct ParamLimits
{
    juce::String id;
    float minimum = 0.0f, maximum = 1.0f;
    bool whole = false; // a choice or a switch: item numbers only
};

// The parameters of a processor, in its order: the vocabulary a preset is checked against.
std::vector<ParamLimits> limitsOf (const juce::AudioProcessor& processor);

struct Preset
{
    juce::String name;
    // Identifier and value in the parameter's units, in the processor's order.
    std::vector<std::pair<juce::String, float>> values;
    assist::Reference reference; // valid when one is kept
};

// Every parameter's present value, and the reference when one is set.
Preset capture (const juce::AudioProcessor& processor, const juce::String& name, const assist::Reference& reference);

// The preset's text, as described above.
juce::String toText (const Preset& preset);

struct Parsed
{
    std::optional<Preset> preset; // empty when refused
    juce::String error;           // why it was refused
    juce::StringArray defaulted;  // parameters the file does not mention: they take their defaults
};

Parsed parse (const void* data, size_t size, const std::vector<ParamLimits>& limits);
Parsed parse (const juce::String& text, const std::vector<ParamLimits>& limits);

// Why a name cannot name a preset, or an empty string when it can: at most maxNameLength
// characters, not empty, no path separator or control character, no leading dot and no
// leading or trailing blank.
juce::String nameProblem (const juce::String& name);

// The shortest decimal text that reads back as the same float.
juce::String exactText (float v);
} // namespace userpresets
