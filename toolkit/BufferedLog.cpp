/*
 * room() gates each line by the text gathered so far; flush() prints it all at once.
 */
#include "BufferedLog.h"

#include <iostream>

bool BufferedLog::room()
{
    // The size is tested beforehand, so the last line kept may run past MAX_BYTES.
    if (m_text.tellp() < static_cast<std::streamoff>(MAX_BYTES))
        return true;
    ++m_iLinesLeftOut;
    return false;
}

void BufferedLog::flush()
{
    if (m_iLinesLeftOut > 0)
        m_text << "... " << m_iLinesLeftOut << " more lines of this " << m_pWhat << " log left out\n";
    const std::string text = m_text.str();
    if (!text.empty())
    {
        std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
        std::cout.flush();
    }
    clear();
}

void BufferedLog::clear()
{
    m_text.str(std::string());
    m_text.clear();
    m_iLinesLeftOut = 0;
}
