// The plug-in state loader on arbitrary bytes, as a host or a damaged project file could hand them over.
#include "StateHarness.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    tzfuzz::initialiseJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tzfuzz::runStateInput (data, size);
    return 0;
}
