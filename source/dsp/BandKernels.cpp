// The baseline build of the band kernels (any x86-64), and the choice of path.
#define TZ_KERNEL_NS isa_baseline
#define TZ_KERNEL_NAME "baseline (SSE2)"
#include "dsp/BandKernelsImpl.h"

#include <atomic>

namespace bandkernels
{
#if defined(__x86_64__) || defined(__i386__)
namespace isa_avx2
{
    extern const KernelTable table; // BandKernelsAvx2.cpp, built with -mavx2
}
// Left undefined on other targets, where `#if TZ_HAVE_AVX2_BUILD` reads it as 0, so only the
// baseline table is ever referenced there.
#define TZ_HAVE_AVX2_BUILD 1
#endif

namespace
{
    bool cpuHasAvx2() noexcept
    {
#if TZ_HAVE_AVX2_BUILD
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2");
#else
        return false;
#endif
    }

    bool avx2Supported() noexcept
    {
        // The CPU is probed once, on first use; the function-local static makes that first
        // initialization thread-safe.
        static const bool supported = cpuHasAvx2();
        return supported;
    }

    std::atomic<Path>& currentPath() noexcept
    {
        // Starts at the detected path on first use; selectPath overwrites it, and every later
        // kernels() call returns the new table.
        static std::atomic<Path> path{ detectedPath() };
        return path;
    }
} // namespace

const char* pathName (Path p) noexcept
{
    return p == Path::avx2 ? "avx2" : "baseline";
}

bool isAvailable (Path p) noexcept
{
    return p == Path::baseline || (p == Path::avx2 && avx2Supported());
}

Path detectedPath() noexcept
{
    return isAvailable (Path::avx2) ? Path::avx2 : Path::baseline;
}

bool selectPath (Path p) noexcept
{
    if (!isAvailable (p))
        return false;
    currentPath().store (p);
    return true;
}

Path selectedPath() noexcept
{
    return currentPath().load (std::memory_order_relaxed);
}

const KernelTable& kernelsFor (Path p) noexcept
{
#if TZ_HAVE_AVX2_BUILD
    // Checks the CPU again, so even an AVX2 request yields the baseline table where AVX2 is
    // missing.
    if (p == Path::avx2 && avx2Supported())
        return isa_avx2::table;
#endif
    (void) p;
    return isa_baseline::table;
}

const KernelTable& kernels() noexcept
{
    return kernelsFor (selectedPath());
}
} // namespace bandkernels
