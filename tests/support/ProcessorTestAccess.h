// What tests may write inside the processor: the values the render path publishes, to show the
// editor a meter or a band's live gain without playing audio for it.
#pragma once

#include "plugin/TorvexZunProcessor.h"

struct ProcessorTestAccess
{
    static PublishedValues& published (TorvexZunProcessor& p) noexcept { return p.engine.publishedValues(); }
};
