// What tests may write inside the processor: the values the render path publishes, to show the
// editor a meter or a band's live gain without playing audio for it, and the A/B slot flag.
#pragma once

#include "plugin/TorvexZunProcessor.h"

struct ProcessorTestAccess
{
    static PublishedValues& published (TorvexZunProcessor& p) noexcept { return p.engine.publishedValues(); }
    // The slot flag as a host's restore leaves it, without a state to restore.
    static void setSlotFlag (TorvexZunProcessor& p, bool bIsLive) noexcept { p.slotBIsLive = bIsLive; }
};
