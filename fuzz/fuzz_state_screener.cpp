// The saved-state screener alone on arbitrary bytes: it must never read outside them, and what it
// accepts must decode in JUCE without a runaway allocation or loop, and encode back to bytes that
// it accepts again.
#include "plugin/StateScreener.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const int n = (int) std::min (size, (size_t) 1 << 30);
    if (!statescreen::isWellFormedTree (data, n))
        return 0;

    const auto tree = juce::ValueTree::readFromData (data, (size_t) n);
    juce::MemoryBlock again;
    {
        juce::MemoryOutputStream out (again, false);
        tree.writeToStream (out);
    }
    if (tree.isValid() && !statescreen::isWellFormedTree (again.getData(), (int) again.getSize()))
    {
        std::fprintf (stderr, "\n*** a tree the screener took does not screen again after JUCE writes it\n");
        std::abort();
    }
    statescreen::withFiniteValues (tree);
    return 0;
}
