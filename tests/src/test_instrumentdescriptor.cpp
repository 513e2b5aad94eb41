/*
 * Checks how an instrument descriptor is read from a folder, using files written byte by byte as
 * well as messages serialised by the generated class. Each test puts one file into a temporary
 * folder and reads it into a fresh message. Together they fix a lenient contract: a file that
 * exists gives true even when it is empty, holds unknown enum numbers or is cut short, and fields
 * that could not be read keep their defaults.
 */
#include "InstrumentDescriptor.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <string>
#include <vector>

namespace
{
class DescriptorTest : public ::testing::Test
{
protected:
    std::string folder() const { return m_dir.path().toStdString(); }
    // Replaces the file on each call, so one test can try several contents in the same folder.
    // Binary mode keeps the bytes from being translated.
    void writeBytes(const std::vector<unsigned char>& bytes, const std::string& name = "instrument.quill")
    {
        std::ofstream out(folder() + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    QTemporaryDir m_dir;
};
} // namespace

TEST_F(DescriptorTest, AnEmptyFileHasEveryDefault)
{
    writeBytes({});
    Brindle::TonkInstrument d;
    ASSERT_TRUE(InstrumentDescriptor::readInstrumentFile(folder(), d));
    EXPECT_EQ(d.id(), 0);
    EXPECT_EQ(d.instrument_type(), Brindle::TonkInstrument::Sampled);
    EXPECT_EQ(d.control_type(), Brindle::TonkInstrument::Keyboard);
    EXPECT_FLOAT_EQ(d.gain(), 1.0f);
    EXPECT_EQ(d.series(), "Other");
    EXPECT_EQ(d.tag_size(), 0);
    EXPECT_EQ(d.artwork().logo(), "logo.png");
    EXPECT_EQ(d.artwork().icon128(), "icon128.png");
}

// The folder itself does not exist here, so there is no file to open.
TEST_F(DescriptorTest, AMissingFileIsTheOnlyFailure)
{
    Brindle::TonkInstrument d;
    EXPECT_FALSE(InstrumentDescriptor::readInstrumentFile(folder() + "/nowhere", d));
}

TEST_F(DescriptorTest, ByteExamples)
{
    {
        writeBytes({0x20, 0x03});
        Brindle::TonkInstrument d;
        ASSERT_TRUE(InstrumentDescriptor::readInstrumentFile(folder(), d));
        EXPECT_EQ(d.instrument_type(), Brindle::TonkInstrument::SoundFont);
        EXPECT_EQ(d.series(), "Other");
    }
    {
        // The tag field occurs twice with one letter each. A repeated field collects its
        // occurrences in file order instead of keeping the last.
        writeBytes({0x52, 0x01, 0x61, 0x52, 0x01, 0x62});
        Brindle::TonkInstrument d;
        ASSERT_TRUE(InstrumentDescriptor::readInstrumentFile(folder(), d));
        ASSERT_EQ(d.tag_size(), 2);
        EXPECT_EQ(d.tag(0), "a");
        EXPECT_EQ(d.tag(1), "b");
    }
    {
        Brindle::TonkInstrument d;
        d.set_gain(0.5f);
        const std::string bytes = d.SerializeAsString();
        // The length 5 is given because the text contains zero bytes, at which a plain C string
        // would end.
        EXPECT_EQ(bytes, std::string("\x45\x00\x00\x00\x3F", 5));
    }
}

// An unknown enum number must not stop the reading: the id stands behind both and still arrives.
TEST_F(DescriptorTest, UndefinedEnumNumbersKeepTheDefault)
{
    // instrument_type 7, control_type 9, then id 5.
    writeBytes({0x20, 0x07, 0x28, 0x09, 0x18, 0x05});
    Brindle::TonkInstrument d;
    ASSERT_TRUE(InstrumentDescriptor::readInstrumentFile(folder(), d));
    EXPECT_EQ(d.instrument_type(), Brindle::TonkInstrument::Sampled);
    EXPECT_EQ(d.control_type(), Brindle::TonkInstrument::Keyboard);
    EXPECT_EQ(d.id(), 5);
}

TEST_F(DescriptorTest, ATruncatedFileKeepsWhatCameBeforeTheDamage)
{
    Brindle::TonkInstrument full;
    full.set_name("Piano");
    full.set_id(42);
    full.add_tag("keys");
    full.add_tag("a long tag that will be cut off");
    std::string bytes = full.SerializeAsString();
    // The last tag has 31 characters, so losing 10 bytes cuts inside it, and its length prefix
    // promises more than the file holds.
    bytes.resize(bytes.size() - 10);
    writeBytes(std::vector<unsigned char>(bytes.begin(), bytes.end()));
    Brindle::TonkInstrument d;
    ASSERT_TRUE(InstrumentDescriptor::readInstrumentFile(folder(), d));
    EXPECT_EQ(d.name(), "Piano");
    EXPECT_EQ(d.id(), 42);
    // Leaves open whether the damaged tag is kept; only the complete one before it is required.
    ASSERT_GE(d.tag_size(), 1);
    EXPECT_EQ(d.tag(0), "keys");
    EXPECT_EQ(d.series(), "Other");
}
