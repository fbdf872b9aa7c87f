/*
 * Reports Shift as held when JUCE's realtime modifiers say so or, on Linux and BSD, when an X
 * server pointer query shows the Shift bit in its mask.
 */
#include "gui/ShiftKey.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
#include <dlfcn.h>
#endif

namespace
{
#if JUCE_LINUX || JUCE_BSD
// libX11 is opened at run time, as JUCE itself does, so nothing links against it.
bool x11ShiftHeld()
{
    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    using DefaultRoot = unsigned long (*) (void*);
    using QueryPointer =
        int (*) (void*, unsigned long, unsigned long*, unsigned long*, int*, int*, int*, int*, unsigned int*);

    // Loaded once per process and kept open; without the library or a DISPLAY variable the answer
    // is no.
    static void* lib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (lib == nullptr || juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return false;

    const auto open = reinterpret_cast<OpenDisplay> (dlsym (lib, "XOpenDisplay"));
    const auto close = reinterpret_cast<CloseDisplay> (dlsym (lib, "XCloseDisplay"));
    const auto root = reinterpret_cast<DefaultRoot> (dlsym (lib, "XDefaultRootWindow"));
    const auto query = reinterpret_cast<QueryPointer> (dlsym (lib, "XQueryPointer"));
    if (open == nullptr || close == nullptr || root == nullptr || query == nullptr)
        return false;

    // A fresh connection to the default display is opened and closed for each query.
    void* display = open (nullptr);
    if (display == nullptr)
        return false;

    unsigned long rootOut = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // XQueryPointer fills mask with the current key and button state; a zero return counts as not
    // held.
    const bool ok = query (display, root (display), &rootOut, &child, &rx, &ry, &wx, &wy, &mask) != 0;
    close (display);
    constexpr unsigned int shiftMask = 1u; // ShiftMask
    return ok && (mask & shiftMask) != 0;
}
#endif
} // namespace

bool isShiftHeldNow()
{
    if (juce::ModifierKeys::getCurrentModifiersRealtime().isShiftDown())
        return true;
#if JUCE_LINUX || JUCE_BSD
    return x11ShiftHeld();
#else
    return false;
#endif
}
