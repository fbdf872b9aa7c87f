#pragma once

#include <dlfcn.h>

namespace testsig
{
// Hosts that are applications install an X error handler (JUCE does so for its own applications);
// without one, Xlib exits the process on the first harmless error, such as asking a bare server
// without a window manager for the window manager's state.
inline void ignoreXErrorsLikeAHost()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY))
        if (auto set = (SetHandler) dlsym (x11, "XSetErrorHandler"))
            set ([] (void*, void*) { return 0; });
}
} // namespace testsig
