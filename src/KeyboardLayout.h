// Translates a key of a national keyboard to the key at the same place on an English keyboard.
#pragma once

#include <string>

class KeyboardLayout
{
public:
    // Keys are Qt key codes: upper-case character codes for letters, Latin-1 codes for other characters.
    virtual int mapKey(int key) { return key; }
    virtual std::string name() { return "QWERTY (EN)"; }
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
