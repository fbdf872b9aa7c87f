#pragma once

// Counts what a thread does while it is watched: allocations and frees through malloc and its
// family, and mutex locks. It replaces those functions for the whole program, so include it in
// exactly one file of a program. AddressSanitizer and ThreadSanitizer replace them themselves;
// under those, TZ_SANITIZER_OWNS_MALLOC is defined and nothing is replaced.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TZ_SANITIZER_OWNS_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TZ_SANITIZER_OWNS_MALLOC 1
#endif
#endif

#ifndef TZ_SANITIZER_OWNS_MALLOC
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);

namespace probe
{
inline thread_local bool watching = false;
inline std::atomic<long> allocations{ 0 }, frees{ 0 }, locks{ 0 };

inline void noteAllocation()
{
    if (watching)
        allocations.fetch_add (1);
}

inline void reset()
{
    allocations = 0;
    frees = 0;
    locks = 0;
}
} // namespace probe

// The C library declares these as not throwing; the replacements say the same.
extern "C"
{
    void* malloc (size_t n) noexcept
    {
        probe::noteAllocation();
        return __libc_malloc (n);
    }
    void* calloc (size_t a, size_t b) noexcept
    {
        probe::noteAllocation();
        return __libc_calloc (a, b);
    }
    void* realloc (void* p, size_t n) noexcept
    {
        probe::noteAllocation();
        return __libc_realloc (p, n);
    }
    int posix_memalign (void** out, size_t alignment, size_t n) noexcept
    {
        probe::noteAllocation();
        *out = __libc_memalign (alignment, n);
        return *out != nullptr ? 0 : 12;
    }
    void* memalign (size_t alignment, size_t n) noexcept
    {
        probe::noteAllocation();
        return __libc_memalign (alignment, n);
    }
    void* aligned_alloc (size_t alignment, size_t n) noexcept
    {
        probe::noteAllocation();
        return __libc_memalign (alignment, n);
    }
    void free (void* p) noexcept
    {
        if (probe::watching && p != nullptr)
            probe::frees.fetch_add (1);
        __libc_free (p);
    }
    int pthread_mutex_lock (pthread_mutex_t* m) noexcept
    {
        static auto real = reinterpret_cast<int (*) (pthread_mutex_t*)> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
        if (probe::watching)
            probe::locks.fetch_add (1);
        return real (m);
    }
    int pthread_mutex_trylock (pthread_mutex_t* m) noexcept
    {
        static auto real = reinterpret_cast<int (*) (pthread_mutex_t*)> (dlsym (RTLD_NEXT, "pthread_mutex_trylock"));
        if (probe::watching)
            probe::locks.fetch_add (1);
        return real (m);
    }
}
#endif
