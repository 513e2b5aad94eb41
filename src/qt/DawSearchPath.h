// Adds the user's project folder to the search paths of another music application, kept in thirty
// registry slots "0" to "29" of one key.
#pragma once

#include <QString>

#include <string>

class NativeRegistry;

extern const char* const DAW_SEARCH_PATH_KEY;
constexpr int DAW_SEARCH_PATH_SLOTS = 30;
// Longest value read, terminator included.
constexpr size_t REGISTRY_READ_BUFFER = 1024;

struct RegistryString
{
    std::string text;
    // The value exists but does not fit the read buffer: its text is unknown, the slot is taken.
    bool tooLong = false;
};

// The value without its terminator and trailing zero bytes; empty when the key or value is missing.
RegistryString readRegistryString(NativeRegistry& registry, const std::string& subkey,
                                  const std::string& name);
// 0 on success, else the registry's error code. The key must exist.
long writeRegistryString(NativeRegistry& registry, const std::string& subkey, const std::string& name,
                         const std::string& text);
// Writes "<documents>\Moodloom,Moodloom" into the lowest free slot, unless a slot already names
// Moodloom or none is free. Returns the slot written, or -1.
int registerDawSearchPath(NativeRegistry& registry, const QString& documentsLocation);
