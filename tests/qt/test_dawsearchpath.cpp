/*
 * Checks how the product's folder is entered in a numbered list of search paths in the registry.
 * Most tests build a MemoryRegistry, call registerDawSearchPath() and compare the slot number it
 * returns, or -1, and the stored bytes. Stored strings carry their terminating zero, so expected
 * values are built with it. The last tests cover the string reader and writer, including values
 * that do not fit the read buffer.
 */
#include "DawSearchPath.h"
#include "NativeRegistry.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
const std::string kKey = DAW_SEARCH_PATH_KEY;
const QString kDocuments = "/home/ada/Documents";
// Slashes become backslashes, the product folder is appended, and the name follows after a comma.
// The zero is added separately because a std::string made from a literal stops at the first one.
const std::string kOurs = std::string("\\home\\ada\\Documents\\Moodloom,Moodloom") + '\0';

std::string stored(const std::string& text)
{
    return text + '\0';
}

// Every slot holding another program's path, but the listed ones empty.
MemoryRegistry registryWithFreeSlots(std::initializer_list<int> freeSlots)
{
    // Values go straight into the map, so the setup does not depend on the write function under
    // test.
    MemoryRegistry registry;
    registry.createKey(kKey);
    for (int slot = 0; slot < DAW_SEARCH_PATH_SLOTS; ++slot)
        registry.m_keys[kKey][std::to_string(slot)] =
            stored("C:\\Samples\\" + std::to_string(slot) + ",Other");
    // A free slot here is a present value holding only the terminator. Slots with no value at all
    // are covered by a separate test.
    for (int slot : freeSlots)
        registry.m_keys[kKey][std::to_string(slot)] = stored("");
    return registry;
}
} // namespace

TEST(DawSearchPath, WritesTheLowestFreeSlot)
{
    // The slots are listed as 5, 0 to show that the lowest number wins and not the first one
    // given.
    MemoryRegistry registry = registryWithFreeSlots({5, 0});
    EXPECT_EQ(registerDawSearchPath(registry, kDocuments), 0);
    EXPECT_EQ(registry.m_keys[kKey]["0"], kOurs);
    EXPECT_EQ(registry.m_keys[kKey]["5"], stored(""));
}

TEST(DawSearchPath, MissingValuesAreFreeSlots)
{
    MemoryRegistry registry;
    registry.createKey(kKey);
    registry.m_keys[kKey]["0"] = stored("C:\\Loops,Other");
    EXPECT_EQ(registerDawSearchPath(registry, kDocuments), 1);
    EXPECT_EQ(registry.m_keys[kKey]["1"], kOurs);
    EXPECT_EQ(registry.m_keys[kKey].size(), 2u);
}

TEST(DawSearchPath, NothingIsWrittenWhenEverySlotIsTaken)
{
    MemoryRegistry registry = registryWithFreeSlots({});
    // A copy of the whole registry is compared afterwards, so a write under another key or slot
    // would be noticed too.
    const auto before = registry.m_keys;
    EXPECT_EQ(registerDawSearchPath(registry, kDocuments), -1);
    EXPECT_EQ(registry.m_keys, before);
}

TEST(DawSearchPath, NothingIsWrittenWhenAnySlotNamesTheProduct)
{
    // Slots 3 and 4 are free, yet a product entry in slot 17 or 29 must still prevent the write.
    // The scan therefore cannot write at the first free slot it meets; it has to look at the later
    // ones first.
    for (int slot : {0, 17, 29})
    {
        MemoryRegistry registry = registryWithFreeSlots({3, 4});
        registry.m_keys[kKey][std::to_string(slot)] = stored("D:\\Music\\Moodloom,Moodloom");
        const auto before = registry.m_keys;
        EXPECT_EQ(registerDawSearchPath(registry, kDocuments), -1) << slot;
        EXPECT_EQ(registry.m_keys, before) << slot;
    }
}

TEST(DawSearchPath, AMissingKeyIsNotCreated)
{
    MemoryRegistry registry;
    registry.createKey("Software\\Someone Else");
    EXPECT_EQ(registerDawSearchPath(registry, kDocuments), -1);
    EXPECT_EQ(registry.m_keys.count(kKey), 0u);
    // The unrelated key is still the only one, so nothing was created under some other name
    // either.
    EXPECT_EQ(registry.m_keys.size(), 1u);
}

TEST(DawSearchPath, LinuxHasNoRegistryAndChangesNothing)
{
    EXPECT_EQ(registerDawSearchPath(*NativeRegistry::system(), kDocuments), -1);
    std::string bytes;
    EXPECT_FALSE(NativeRegistry::system()->queryValue(kKey, "0", &bytes));
}

TEST(DawSearchPath, ValuesUpToTheBufferAreRead)
{
    MemoryRegistry registry;
    registry.createKey(kKey);
    // This text plus its terminator fills the buffer exactly, the largest value that can be read.
    // One more character makes it too long.
    const std::string fits(REGISTRY_READ_BUFFER - 1, 'a');
    registry.m_keys[kKey]["fits"] = stored(fits);
    registry.m_keys[kKey]["long"] = stored(fits + "b");
    registry.m_keys[kKey]["zeros"] = std::string("path") + '\0' + '\0' + '\0';
    EXPECT_EQ(readRegistryString(registry, kKey, "fits").text, fits);
    EXPECT_FALSE(readRegistryString(registry, kKey, "fits").tooLong);
    // A value that is too long and one that is missing both give empty text, so tooLong is what
    // tells them apart.
    EXPECT_EQ(readRegistryString(registry, kKey, "long").text, "");
    EXPECT_TRUE(readRegistryString(registry, kKey, "long").tooLong);
    EXPECT_EQ(readRegistryString(registry, kKey, "zeros").text, "path");
    EXPECT_EQ(readRegistryString(registry, kKey, "none").text, "");
    EXPECT_FALSE(readRegistryString(registry, kKey, "none").tooLong);
}

// A value too long to read is someone's path, not a free slot.
TEST(DawSearchPath, AValueTooLongToReadIsATakenSlot)
{
    MemoryRegistry registry;
    registry.createKey(kKey);
    const std::string longPath = stored(std::string(REGISTRY_READ_BUFFER, 'x'));
    registry.m_keys[kKey]["0"] = longPath;
    EXPECT_EQ(registerDawSearchPath(registry, kDocuments), 1);
    EXPECT_EQ(registry.m_keys[kKey]["0"], longPath);
    EXPECT_EQ(registry.m_keys[kKey]["1"], kOurs);
}

TEST(DawSearchPath, WriteAddsTheTerminatorAndNeedsTheKey)
{
    MemoryRegistry registry;
    // Writing does not create the key. 0 means success, and other values are errors.
    EXPECT_NE(writeRegistryString(registry, kKey, "0", "x"), 0);
    registry.createKey(kKey);
    EXPECT_EQ(writeRegistryString(registry, kKey, "0", "x"), 0);
    EXPECT_EQ(registry.m_keys[kKey]["0"], std::string("x") + '\0');
}
