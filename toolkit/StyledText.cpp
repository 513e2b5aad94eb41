#include "StyledText.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Zero-filled, so that every page is in memory before a text is written on the audio thread.
StyledText::StyledText(size_t capacity) : m_pBuffer(new char[capacity + 1]()), m_iCapacity(capacity)
{
    m_pBuffer[0] = '\0';
}

StyledText::~StyledText()
{
    delete[] m_pBuffer;
}

void StyledText::clear()
{
    m_iSize = 0;
    m_pBuffer[0] = '\0';
    m_bOverflowed = false;
    m_iIndent = 0;
    m_iDepth = 0;
}

void StyledText::put(char c)
{
    if (m_iSize >= m_iCapacity)
    {
        m_bOverflowed = true;
        return;
    }
    m_pBuffer[m_iSize++] = c;
    m_pBuffer[m_iSize] = '\0';
}

void StyledText::put(const char* text)
{
    while (*text)
        put(*text++);
}

// As the styled writer: a new line at the current indent, unless the text already ends in a blank.
void StyledText::writeIndent()
{
    if (m_iSize == 0)
        return;
    const char last = m_pBuffer[m_iSize - 1];
    // The blank comes from " : " or from an indent just written, so a bracket stays on that line.
    if (last == ' ')
        return;
    if (last != '\n')
        put('\n');
    for (int i = 0; i < m_iIndent; ++i)
        put(' ');
}

void StyledText::writeWithIndent(const char* text)
{
    writeIndent();
    put(text);
}

void StyledText::beforeValue()
{
    if (m_iDepth == 0 || m_iDepth > MAX_DEPTH || !m_isArray[m_iDepth - 1])
        return;
    separate("[");
}

// Before a member or element: the container's opening bracket, or the comma after the one before.
void StyledText::separate(const char* bracket)
{
    // Callers have checked that the depth is 1 to MAX_DEPTH, so the index is valid.
    int& count = m_count[m_iDepth - 1];
    if (count == 0)
    {
        writeWithIndent(bracket);
        m_iIndent += 3;
    }
    else
        put(',');
    writeIndent();
    ++count;
}

// The opening bracket waits for the first member or element, since an empty container is written "{}"
// or "[]" in place.
void StyledText::open(bool array)
{
    beforeValue();
    if (m_iDepth < MAX_DEPTH)
    {
        m_isArray[m_iDepth] = array;
        m_count[m_iDepth] = 0;
    }
    else
        m_bOverflowed = true;
    // Counted beyond MAX_DEPTH too, so each end still pairs with its begin.
    ++m_iDepth;
}

void StyledText::close(const char* empty, const char* bracket)
{
    if (m_iDepth == 0)
        return;
    --m_iDepth;
    if (m_iDepth >= MAX_DEPTH)
        return;
    if (m_count[m_iDepth] == 0)
        put(empty);
    else
    {
        m_iIndent -= 3;
        writeWithIndent(bracket);
    }
}

void StyledText::beginObject()
{
    open(false);
}

void StyledText::beginArray()
{
    open(true);
}

void StyledText::endObject()
{
    close("{}", "}");
}

void StyledText::endArray()
{
    close("[]", "]");
}

void StyledText::key(const char* name)
{
    if (m_iDepth == 0 || m_iDepth > MAX_DEPTH || m_isArray[m_iDepth - 1])
    {
        m_bOverflowed = true;
        return;
    }
    separate("{");
    // The innermost container is an object here, so value adds no separator and just quotes and
    // escapes the name.
    value(name);
    put(" : ");
}

void StyledText::value(int64_t number)
{
    beforeValue();
    char digits[24];
    int n = 0;
    // Built from the negative side, so the most negative number has no positive counterpart to overflow.
    int64_t rest = number < 0 ? number : -number;
    do
    {
        // The remainder is zero or negative: -42 yields '2' from -2, then '4' from -4, and the
        // digits are put out in reverse.
        digits[n++] = static_cast<char>('0' - rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (number < 0)
        put('-');
    while (n > 0)
        put(digits[--n]);
}

void StyledText::value(double number)
{
    beforeValue();
    if (!std::isfinite(number))
    {
        // JSON has no infinity, so literals beyond a double's range stand for it.
        put(std::isnan(number) ? "null" : number < 0 ? "-1e+9999" : "1e+9999");
        return;
    }
    char text[40];
    // Seventeen significant digits read back as the same double; the longest result, 24
    // characters, fits.
    std::snprintf(text, sizeof(text), "%.17g", number);
    bool point = false;
    for (char* c = text; *c; ++c)
    {
        // A locale with a decimal comma must not reach JSON.
        if (*c == ',')
            *c = '.';
        if (*c == '.' || *c == 'e')
            point = true;
    }
    put(text);
    // 3.0 prints as "3" and becomes "3.0"; "1e+20" stays as it is.
    if (!point)
        put(".0");
}

void StyledText::value(bool flag)
{
    beforeValue();
    put(flag ? "true" : "false");
}

void StyledText::value(const char* text)
{
    beforeValue();
    static const char hex[] = "0123456789abcdef";
    put('"');
    for (const char* c = text; *c; ++c)
    {
        switch (*c)
        {
        case '"':
            put("\\\"");
            break;
        case '\\':
            put("\\\\");
            break;
        case '\b':
            put("\\b");
            break;
        case '\f':
            put("\\f");
            break;
        case '\n':
            put("\\n");
            break;
        case '\r':
            put("\\r");
            break;
        case '\t':
            put("\\t");
            break;
        default:
            if (static_cast<unsigned char>(*c) < 0x20)
            {
                put("\\u00");
                put(hex[(*c >> 4) & 0xf]);
                put(hex[*c & 0xf]);
            }
            else
                put(*c);
        }
    }
    put('"');
}

void StyledText::finish()
{
    put('\n');
}
