// Platform layer: the per-user registry where another music application keeps its search paths.
// Windows has one; Linux has none, so its implementation reads nothing and writes nothing. The tests
// use the in-memory registry.
#pragma once

#include <map>
#include <string>

class NativeRegistry
{
public:
    virtual ~NativeRegistry() = default;

    // The stored bytes of a string value of an existing key of the current user, terminator
    // included, whatever their length. False when the key or the value does not exist.
    virtual bool queryValue(const std::string& subkey, const std::string& name, std::string* bytes) = 0;
    // Sets a string value of an existing key; the key is never created. 0 on success, else an error code.
    virtual long setValue(const std::string& subkey, const std::string& name, const std::string& bytes) = 0;

    // The registry of the system the program runs on.
    static NativeRegistry* system();
};

// No registry: every key is missing.
class NoRegistry : public NativeRegistry
{
public:
    bool queryValue(const std::string& subkey, const std::string& name, std::string* bytes) override;
    long setValue(const std::string& subkey, const std::string& name, const std::string& bytes) override;
};

// Keys and values held in memory; a key exists once createKey made it.
class MemoryRegistry : public NativeRegistry
{
public:
    static constexpr long ERROR_KEY_NOT_FOUND = 2;

    void createKey(const std::string& subkey);
    bool queryValue(const std::string& subkey, const std::string& name, std::string* bytes) override;
    long setValue(const std::string& subkey, const std::string& name, const std::string& bytes) override;

    // subkey -> value name -> stored bytes
    std::map<std::string, std::map<std::string, std::string>> m_keys;
};
