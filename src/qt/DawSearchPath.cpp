/*
 * Stores and reads zero-terminated registry strings and uses them to claim one search path slot
 * for the project folder. registerDawSearchPath looks through the slots first and writes only once
 * that scan has met no value containing Moodloom.
 */
#include "DawSearchPath.h"

#include "NativeRegistry.h"

#include <QDebug>

const char* const DAW_SEARCH_PATH_KEY = "Software\\Image-Line\\FL Studio 10\\Search paths";

RegistryString readRegistryString(NativeRegistry& registry, const std::string& subkey,
                                  const std::string& name)
{
    RegistryString result;
    std::string bytes;
    if (!registry.queryValue(subkey, name, &bytes))
        return result;
    // The terminator counts towards the limit: 1024 bytes are still accepted, while 1025 give
    // tooLong and an empty text.
    if (bytes.size() > REGISTRY_READ_BUFFER)
    {
        result.tooLong = true;
        return result;
    }
    if (!bytes.empty())
        bytes.pop_back();
    while (!bytes.empty() && bytes.back() == '\0')
        bytes.pop_back();
    result.text = bytes;
    return result;
}

long writeRegistryString(NativeRegistry& registry, const std::string& subkey, const std::string& name,
                         const std::string& text)
{
    return registry.setValue(subkey, name, text + std::string(1, '\0'));
}

int registerDawSearchPath(NativeRegistry& registry, const QString& documentsLocation)
{
    int freeSlot = -1;
    // Counting down makes the last free slot seen the lowest: with 3 and 7 free, freeSlot is 7 and
    // then 3.
    for (int slot = DAW_SEARCH_PATH_SLOTS - 1; slot >= 0; --slot)
    {
        RegistryString value = readRegistryString(registry, DAW_SEARCH_PATH_KEY, std::to_string(slot));
        // A value too long to read belongs to someone else and is never overwritten.
        if (value.text.empty() && !value.tooLong)
            freeSlot = slot;
        else if (value.text.find("Moodloom") != std::string::npos)
            return -1;
    }
    QString folder = documentsLocation + "/Moodloom";
    // Qt paths use forward slashes, while the stored value is a Windows path with backslashes.
    folder.replace('/', '\\');
    qDebug() << "Registering custom FL Studio search path for: " << folder;
    if (freeSlot < 0)
        return -1;
    const std::string text = (folder + ",Moodloom").toUtf8().toStdString();
    if (writeRegistryString(registry, DAW_SEARCH_PATH_KEY, std::to_string(freeSlot), text) != 0)
        return -1;
    return freeSlot;
}
