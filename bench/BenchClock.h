// The core's actual clock, measured: the nominal frequency that Google Benchmark reports can be far
// from what the core runs at under turbo or a hypervisor, and cycle counts divided by it read low.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

// Hertz, from a chain of dependent additions (one cycle each) run for about 20 ms.
inline double measuredClockHz()
{
#if defined(__x86_64__)
    double best = 0.0;
    for (int round = 0; round < 4; ++round)
    {
        int64_t n = 1000000;
        int64_t x = 0;
        const auto start = std::chrono::steady_clock::now();
        asm volatile("1:\n"
                     "add $1, %0\n add $1, %0\n add $1, %0\n add $1, %0\n"
                     "add $1, %0\n add $1, %0\n add $1, %0\n add $1, %0\n"
                     "dec %1\n jnz 1b"
                     : "+r"(x), "+r"(n));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double hz = 8.0 * 1000000.0 / seconds;
        best = hz > best ? hz : best;
    }
    return best;
#else
    return benchmark::CPUInfo::Get().cycles_per_second;
#endif
}
