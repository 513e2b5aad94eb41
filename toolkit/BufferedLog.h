#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

// Log lines kept in memory and written to standard output in one piece: a line per event of a large
// file would otherwise cost a console write each. Past MAX_BYTES lines are only counted.
class BufferedLog
{
public:
    static constexpr size_t MAX_BYTES = 1u << 20;

    // what names the log in the line that counts what was left out ("MIDI file's").
    explicit BufferedLog(const char* what) : m_pWhat(what) {}

    // Whether one more line fits; one that does not is counted as left out.
    bool room();
    // One line of the given pieces, when it fits.
    template <typename... Args> void line(const Args&... args)
    {
        if (!room())
            return;
        (m_text << ... << args) << '\n';
    }
    template <typename T> BufferedLog& operator<<(const T& value)
    {
        m_text << value;
        return *this;
    }
    // Writes what was kept, with the count of lines left out, and starts empty again.
    void flush();
    void clear();

private:
    std::ostringstream m_text;
    int64_t m_iLinesLeftOut = 0;
    const char* m_pWhat;
};
