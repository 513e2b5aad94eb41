/*
 * Supplies one process-wide registry that has no keys, and an in-memory one that keeps each key's
 * values in a nested map.
 */
#include "NativeRegistry.h"

NativeRegistry* NativeRegistry::system()
{
    static NoRegistry registry;
    return &registry;
}

bool NoRegistry::queryValue(const std::string&, const std::string&, std::string*)
{
    return false;
}

long NoRegistry::setValue(const std::string&, const std::string&, const std::string&)
{
    return MemoryRegistry::ERROR_KEY_NOT_FOUND;
}

void MemoryRegistry::createKey(const std::string& subkey)
{
    // Indexing inserts an empty key when it is absent and leaves the values of an existing one
    // alone.
    m_keys[subkey];
}

bool MemoryRegistry::queryValue(const std::string& subkey, const std::string& name, std::string* bytes)
{
    auto key = m_keys.find(subkey);
    if (key == m_keys.end())
        return false;
    auto value = key->second.find(name);
    if (value == key->second.end())
        return false;
    *bytes = value->second;
    return true;
}

long MemoryRegistry::setValue(const std::string& subkey, const std::string& name, const std::string& bytes)
{
    // find, unlike indexing, does not create a missing key.
    auto key = m_keys.find(subkey);
    if (key == m_keys.end())
        return ERROR_KEY_NOT_FOUND;
    key->second[name] = bytes;
    return 0;
}
