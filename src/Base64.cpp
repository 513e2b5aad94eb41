/*
 * Packs bytes into text three at a time, as four six-bit digits, and unpacks them again. The
 * encoder looks digits up in a table, and the decoder goes the other way through valueOf, whose -1
 * for a foreign character ends decoding and also answers isBase64. No state outlives a call, so
 * the functions can be used in any order.
 */
#include "Base64.h"

namespace
{
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

bool isBase64(char c)
{
    return valueOf(c) >= 0;
}

std::string base64Encode(const unsigned char* bytes, int length)
{
    std::string out;
    if (!bytes || length <= 0)
        return out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve(((static_cast<size_t>(length) + 2) / 3) * 4);
    int i = 0;
    for (; i + 2 < length; i += 3)
    {
        unsigned int v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 0x3F];
        out += kAlphabet[(v >> 12) & 0x3F];
        out += kAlphabet[(v >> 6) & 0x3F];
        out += kAlphabet[v & 0x3F];
    }
    int rest = length - i;
    if (rest == 1)
    {
        // The missing bytes count as zero bits: the single byte 65 gives the digits 16 and 16, so
        // "QQ==".
        unsigned int v = bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 0x3F];
        out += kAlphabet[(v >> 12) & 0x3F];
        out += "==";
    }
    else if (rest == 2)
    {
        unsigned int v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 0x3F];
        out += kAlphabet[(v >> 12) & 0x3F];
        out += kAlphabet[(v >> 6) & 0x3F];
        out += '=';
    }
    return out;
}

std::string base64Decode(const std::string& text)
{
    std::string out;
    unsigned int group = 0;
    int count = 0;
    for (char c : text)
    {
        int v = valueOf(c);
        if (v < 0)
            break;
        group = (group << 6) | static_cast<unsigned int>(v);
        if (++count == 4)
        {
            out += static_cast<char>((group >> 16) & 0xFF);
            out += static_cast<char>((group >> 8) & 0xFF);
            out += static_cast<char>(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    // A final group of two or three characters carries one or two bytes.
    if (count == 2)
    {
        // Two digits hold 12 bits, the low four being filler: "QQ" gives 1040, and 1040 >> 4 is
        // 65. A single left-over digit has too few bits for a byte and adds nothing.
        out += static_cast<char>((group >> 4) & 0xFF);
    }
    else if (count == 3)
    {
        out += static_cast<char>((group >> 10) & 0xFF);
        out += static_cast<char>((group >> 2) & 0xFF);
    }
    return out;
}
