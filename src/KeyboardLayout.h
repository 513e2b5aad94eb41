// Translates a key of a national keyboard to the key at the same place on an English keyboard.
#pragma once

#include <string>

class KeyboardLayout
{
public:
    // Keys are Qt key codes: upper-case character codes for letters, Latin-1 codes for other characters.
    virtual int mapKey(int key) { return key; }
    virtual std::string name() { return "QWERTY (EN)"; }

    // The key of this layout that sits where englishKey is on an English keyboard: a letter before a
    // symbol (the French digit row is typed as é, è, ç, à), the key itself when the layout leaves it, -1
    // when another key took its place and nothing sits there.
    int keyAt(int englishKey);
};

class AZERTYKeyboardLayout : public KeyboardLayout
{
public:
    int mapKey(int key) override;
    std::string name() override { return "AZERTY (FR)"; }
};

class QWERTZKeyboardLayout : public KeyboardLayout
{
public:
    int mapKey(int key) override;
    std::string name() override { return "QWERTZ (DE)"; }
};
