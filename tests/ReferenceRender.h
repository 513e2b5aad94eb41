// Reference renders kept in tests/data as raw 32-bit floats: writing one (only when the sound is meant
// to change), reading it back and measuring how far a render is from it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace references
{
// Writes the parts one after another to `path`; false when the file cannot be written.
template <class... Parts>
bool writeReference(const std::string& path, const Parts&... parts)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = true;
    for (const std::vector<float>* part : {&parts...})
        ok = std::fwrite(part->data(), sizeof(float), part->size(), f) == part->size() && ok;
    return std::fclose(f) == 0 && ok;
}

// Every float of the file at `path`; empty when it cannot be read. The caller checks the size.
inline std::vector<float> readReference(const std::string& path)
{
    std::vector<float> all;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return all;
    float buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, sizeof(float), 4096, f)) > 0)
        all.insert(all.end(), buffer, buffer + got);
    std::fclose(f);
    return all;
}

inline double energy(const float* x, size_t n)
{
    double e = 0.0;
    for (size_t i = 0; i < n; ++i)
        e += double(x[i]) * x[i];
    return e;
}

// The reference's energy and that of the difference from it.
struct ErrorEnergy
{
    double signal = 0.0;
    double error = 0.0;
    // Error energy over signal energy, in dB.
    double db() const { return 10.0 * std::log10(error / signal + 1e-300); }
};

inline ErrorEnergy errorEnergy(const float* x, const float* ref, size_t n)
{
    ErrorEnergy e;
    for (size_t i = 0; i < n; ++i)
    {
        e.signal += double(ref[i]) * ref[i];
        e.error += (double(x[i]) - ref[i]) * (double(x[i]) - ref[i]);
    }
    return e;
}

inline double errorDb(const float* x, const float* ref, size_t n)
{
    return errorEnergy(x, ref, n).db();
}
} // namespace references
