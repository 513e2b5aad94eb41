// Counts the allocations made on the calling thread while t_counting is set: every operator new and,
// outside sanitizer builds (which bring their own allocator), every call of the C library's allocator.
// Include it in one file of a test executable only: it replaces the program's allocator.
#pragma once

#include "Sanitized.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace
{
thread_local bool t_counting = false;
thread_local long t_allocations = 0;
thread_local long t_mallocs = 0;
} // namespace

#if !defined(MOODLOOM_SANITIZED)
// A formatter that goes to malloc directly would pass operator new by.
extern "C"
{
    void* __libc_malloc(size_t size);
    void* __libc_calloc(size_t count, size_t size);
    void* __libc_realloc(void* p, size_t size);
    void* __libc_memalign(size_t alignment, size_t size);

    void* malloc(size_t size)
    {
        if (t_counting)
            ++t_mallocs;
        return __libc_malloc(size);
    }
    void* calloc(size_t count, size_t size)
    {
        if (t_counting)
            ++t_mallocs;
        return __libc_calloc(count, size);
    }
    void* realloc(void* p, size_t size)
    {
        if (t_counting)
            ++t_mallocs;
        return __libc_realloc(p, size);
    }
    int posix_memalign(void** out, size_t alignment, size_t size)
    {
        if (t_counting)
            ++t_mallocs;
        void* p = __libc_memalign(alignment, size);
        if (p == nullptr)
            return 12; // ENOMEM
        *out = p;
        return 0;
    }
    void* aligned_alloc(size_t alignment, size_t size)
    {
        if (t_counting)
            ++t_mallocs;
        return __libc_memalign(alignment, size);
    }
}
#endif

void* operator new(std::size_t size)
{
    if (t_counting)
        ++t_allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
