#include "plugin/TorvexZunProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TorvexZunProcessor();
}

#if defined(__SANITIZE_ADDRESS__)
// GCC 12's leak checker takes a block of dynamic thread-local storage that starts 16 bytes into a
// page for the glibc 2.19 layout, reads a start and a size from the 16 bytes before it (the
// allocator's own header here) and scans that range at exit: "Tracer caught signal 11", whenever
// the heap happens to put a plug-in's block there. The VST3 wrapper keeps a thread-local flag, so
// the plug-in has such a block in every thread that sets a parameter. A module whose thread-local
// storage is aligned to 64 bytes gets its blocks on 64-byte boundaries from glibc, never there.
[[gnu::used]] alignas (64) static thread_local char alignsThreadLocalStorage = 0;
#endif
