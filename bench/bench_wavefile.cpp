// Reading a 500 MB WAV file (written here into a temporary folder and deleted afterwards), against
// plain reads of the same bytes. "bytes_per_second" counts the file's bytes; "peak_extra_mb" is how far
// the process's peak memory rose during one read, next to "floats_mb", the size of the samples as
// floats that the reader hands out.
#include "Platform.h"
#include "WaveFile.h"

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

constexpr int64_t kDataBytes = 500LL * 1000 * 1000;

class TempWave
{
public:
    TempWave()
    {
        char pattern[] = "/tmp/bench_wavefile_XXXXXX";
        const char* dir = mkdtemp(pattern);
        m_dir = dir ? dir : "";
        m_path = m_dir + "/long.wav";
        std::FILE* f = std::fopen(m_path.c_str(), "wb");
        if (!f)
            return;
        WaveHeaderWriter header(2, 44100, 16, int32_t(kDataBytes / 4));
        char bytes[WaveHeaderWriter::HEADER_SIZE];
        const int n = header.read(bytes, sizeof(bytes));
        std::fwrite(bytes, 1, size_t(n), f);
        // Noise, so that every value turns up.
        std::vector<int16_t> block(1 << 20);
        uint32_t seed = 1;
        for (int64_t written = 0; written < kDataBytes; written += int64_t(block.size()) * 2)
        {
            for (int16_t& v : block)
            {
                seed = seed * 1664525u + 1013904223u;
                v = int16_t(seed >> 16);
            }
            const size_t count = size_t(std::min<int64_t>(int64_t(block.size()) * 2, kDataBytes - written));
            std::fwrite(block.data(), 1, count, f);
        }
        std::fclose(f);
    }
    ~TempWave()
    {
        std::error_code ignored;
        if (!m_dir.empty())
            fs::remove_all(m_dir, ignored);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_dir;
    std::string m_path;
};

const TempWave& wave()
{
    static TempWave w;
    return w;
}

// VmRSS or VmHWM of this process, in bytes.
int64_t statusBytes(const char* key)
{
    const int64_t kilobytes = tonkProcessStatusKilobytes(key);
    return kilobytes < 0 ? -1 : kilobytes * 1024;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void readWave(benchmark::State& state)
{
    const std::string& path = wave().path();
    double peakExtra = 0.0;
    int count = 0;
    for (auto _ : state)
    {
        resetPeak();
        const int64_t before = statusBytes("VmRSS");
        float* samples = nullptr;
        // The reader's log lines go to standard output; keep them out of the figures.
        std::fflush(stdout);
        if (readWaveFile(path, &samples, &count) != 0)
        {
            state.SkipWithError("the temporary file could not be read");
            return;
        }
        const int64_t peak = statusBytes("VmHWM");
        if (before >= 0 && peak >= 0)
            peakExtra = std::max(peakExtra, double(peak - before));
        benchmark::DoNotOptimize(samples[count / 2]);
        tonkAlignedFree(samples);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kDataBytes);
    state.counters["peak_extra_mb"] = peakExtra / 1e6;
    state.counters["floats_mb"] = double(count) * 4.0 / 1e6;
}
} // namespace

// Each read gets fresh memory from the system, as the first read of a session does; on a virtual
// machine the system's zeroing of a gigabyte of new pages can cost more than the read itself.
static void BM_ReadWaveFile500MB(benchmark::State& state)
{
    readWave(state);
}
BENCHMARK(BM_ReadWaveFile500MB)->Unit(benchmark::kMillisecond)->Iterations(4);

// The same with memory that the process already holds (freed and reused, as in a session that has
// loaded before): the reader's own speed.
static void BM_ReadWaveFile500MBWarmMemory(benchmark::State& state)
{
    // Large blocks from the heap, which is not handed back: every read reuses the last one's pages.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    readWave(state);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    malloc_trim(0);
}
BENCHMARK(BM_ReadWaveFile500MBWarmMemory)->Unit(benchmark::kMillisecond)->Iterations(4);

// The same bytes with one read into a buffer that already exists: what the disk cache delivers.
static void BM_ReadRawBytes500MB(benchmark::State& state)
{
    const std::string& path = wave().path();
    std::vector<char> buffer(size_t(kDataBytes) + 64);
    for (auto _ : state)
    {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f)
        {
            state.SkipWithError("the temporary file could not be opened");
            return;
        }
        benchmark::DoNotOptimize(std::fread(buffer.data(), 1, buffer.size(), f));
        std::fclose(f);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kDataBytes);
}
BENCHMARK(BM_ReadRawBytes500MB)->Unit(benchmark::kMillisecond)->Iterations(4);

BENCHMARK_MAIN();
