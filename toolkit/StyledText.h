// JSON text in the layout of the JSON library's styled writer, written into a buffer allocated once, so
// texts for the page can be built on the audio thread without touching the heap.
#pragma once

#include <cstddef>
#include <cstdint>

class StyledText
{
public:
    // Room for capacity characters; what does not fit is cut off and overflowed() tells.
    explicit StyledText(size_t capacity);
    StyledText(const StyledText&) = delete;
    StyledText& operator=(const StyledText&) = delete;
    ~StyledText();

    void clear();

    // Members go out in the order written: give them sorted by key, as the styled writer sorts them.
    void beginObject();
    void endObject();
    // Arrays hold objects only (the styled writer puts short arrays of numbers on one line).
    void beginArray();
    void endArray();

    void key(const char* name);
    void value(int64_t number);
    void value(double number);
    void value(bool flag);
    // ASCII text; other bytes are passed through unescaped.
    void value(const char* text);

    // Ends the text with the line break the styled writer ends with.
    void finish();

    const char* data() const { return m_pBuffer; }
    size_t size() const { return m_iSize; }
    size_t capacity() const { return m_iCapacity; }
    bool overflowed() const { return m_bOverflowed; }

    static constexpr int MAX_DEPTH = 16;

private:
    void put(char c);
    void put(const char* text);
    void writeIndent();
    void writeWithIndent(const char* text);
    // Called before every value: opens a pending array and separates its elements.
    void beforeValue();
    void separate(const char* bracket);
    void open(bool array);
    void close(const char* empty, const char* bracket);

    char* m_pBuffer;
    size_t m_iCapacity;
    size_t m_iSize = 0;
    bool m_bOverflowed = false;
    int m_iIndent = 0;
    int m_iDepth = 0;
    // Per open container: an array, and how many members or elements it has so far.
    bool m_isArray[MAX_DEPTH] = {};
    int m_count[MAX_DEPTH] = {};
};
