// The sample loaders read from a path, so each fuzz input is written to one file in a temporary folder
// that lives as long as the fuzzer.
#pragma once

#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

class FuzzInputFile
{
public:
    explicit FuzzInputFile(const char* fileName) : m_path(m_dir.path().toStdString() + "/" + fileName) {}

    // Replaces the file with the input and returns its path.
    const std::string& write(const uint8_t* data, size_t size)
    {
        FILE* f = std::fopen(m_path.c_str(), "wb");
        if (!f)
            std::abort();
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        return m_path;
    }

private:
    QTemporaryDir m_dir;
    std::string m_path;
};
