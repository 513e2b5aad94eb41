/*
 * Finds the key at a given place by running a layout's mapKey backwards: keyAt tries the codes
 * 0x20 to 0xFF in order and looks for one that mapKey turns into the wanted English key. A
 * layout's mapKey lists just the keys that differ, and keyAt works for it unchanged.
 */
#include "KeyboardLayout.h"

namespace
{
// Latin-1 letters, as Qt codes them: upper case only.
bool isLetter(int key)
{
    return (key >= 'A' && key <= 'Z') || (key >= 0xC0 && key <= 0xDE && key != 0xD7);
}
} // namespace

int KeyboardLayout::keyAt(int englishKey)
{
    int symbol = -1;
    for (int key = 0x20; key <= 0xFF; ++key)
    {
        if (key == englishKey || mapKey(key) != englishKey)
            continue;
        if (isLetter(key))
            return key;
        // On AZERTY both '~' and 0xC9 map to '2': '~' comes first and is held as the symbol, then
        // the letter 0xC9 wins.
        if (symbol < 0)
            symbol = key;
    }
    if (symbol >= 0)
        return symbol;
    // QWERTZ maps '-' to '/' and nothing to '-', so asking for '-' gives -1.
    return mapKey(englishKey) == englishKey ? englishKey : -1;
}

int AZERTYKeyboardLayout::mapKey(int key)
{
    switch (key)
    {
    case 'A':
        return 'Q';
    case 'Q':
        return 'A';
    case 'W':
        return 'Z';
    case 'Z':
        return 'W';
    case 'M':
        return ';';
    case ',':
        return 'M';
    case ';':
        return ',';
    case ':':
        return '.';
    case '!':
        return '/';
    case '&':
        return '1';
    case '"':
        return '3';
    case '\'':
        return '4';
    case '(':
        return '5';
    case '-':
        return '6';
    case '_':
        return '8';
    case 0x60:
        return '7';
    case '~':
        return '2';
    case 0xB2:
        return 0x60;
    case 0xC0:
        return '0';
    case 0xC7:
        return '9';
    case 0xC8:
        return '7';
    case 0xC9:
        return '2';
    case 0xD9:
        return '\'';
    default:
        return key;
    }
}

int QWERTZKeyboardLayout::mapKey(int key)
{
    switch (key)
    {
    case 'Y':
        return 'Z';
    case 'Z':
        return 'Y';
    case '-':
        return '/';
    case '<':
        return 0x60;
    case 0xC4:
        return '\'';
    case 0xD6:
        return ';';
    default:
        return key;
    }
}
