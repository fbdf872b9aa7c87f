#pragma once

#include "CliCommon.h"

#include <functional>

namespace cli
{
struct Command
{
    const char* name;
    std::function<int (const juce::StringArray&)> run;
};

// Every subcommand registers itself here.
std::vector<Command>& commands();

struct Registration
{
    Registration (const char* name, std::function<int (const juce::StringArray&)> run)
    {
        commands().push_back ({ name, std::move (run) });
    }
};

int runRender (const juce::StringArray& args);

// fit SONG... --reference REF: the songs matched to a reference, in one batch.
int runFitToReference (const Args& args);
juce::String fitResultJson (const assist::Result& r);
} // namespace cli
