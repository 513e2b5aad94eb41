/*
 * Exercises the Settings store against real files: what a save writes, what a load accepts, and
 * what happens to the map and the file when either fails. Settings is one process-wide map reached
 * through static calls, so the fixture empties it, deletes the folder on disk and diverts Qt's log
 * before a test body runs. Tests then set values, save or load, and compare the file's bytes, the
 * map and the captured log lines. The fixture needs XDG_DATA_HOME to be set, because the expected
 * paths are built from it.
 */
#include "HostTestSupport.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace
{
using hosttest::writeFile;

// Filled by captureLog while a fixture is active; SetUp empties it, so a test sees only its own
// messages.
QStringList g_log;

void captureLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_log << message;
}

// Matches by prefix, so a test can leave out the variable tail of a message, such as a path or an
// error text.
bool logged(const QString& start)
{
    for (const QString& line : g_log)
        if (line.startsWith(start))
            return true;
    return false;
}

// A file that cannot be opened gives the same empty array as an empty file, so comparing with
// expected text fails in both cases.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The identity the application sets before its first access.
        QCoreApplication::setOrganizationName("Brindle");
        QCoreApplication::setApplicationName("Moodloom");
        m_dataHome = qEnvironmentVariable("XDG_DATA_HOME");
        ASSERT_FALSE(m_dataHome.isEmpty());
        // The folder's name may be held by a plain file, as one test below arranges;
        // removeRecursively handles only directories, so both removals are needed.
        QFile::remove(m_dataHome + "/Brindle");
        QDir(m_dataHome + "/Brindle").removeRecursively();
        // The map outlives a test within the process; without this, leftover keys would appear in
        // the next test's file and size checks.
        Settings::instance().clear();
        g_log.clear();
        m_previousHandler = qInstallMessageHandler(captureLog);
    }
    void TearDown() override
    {
        qInstallMessageHandler(m_previousHandler);
        QFile::remove(m_dataHome + "/Brindle");
        QDir(m_dataHome + "/Brindle").removeRecursively();
    }

    QString m_dataHome;
    // Null until SetUp has installed the capture; passing null to qInstallMessageHandler restores
    // Qt's default handler.
    QtMessageHandler m_previousHandler = nullptr;
};

TEST_F(SettingsTest, FileLivesInTheApplicationsDataFolder)
{
    EXPECT_EQ(Settings::filePath(), m_dataHome + "/Brindle/Moodloom/settings.xml");
}

TEST_F(SettingsTest, SaveWritesSortedKeysIndentedByOneSpace)
{
    // Set in the reverse of the expected order, so the output cannot match by insertion order.
    // Uppercase sorts before lowercase, which puts AudioDevice ahead of eula.
    Settings::setValue("version", "1.1.8");
    Settings::setValue("eula", "agreed");
    Settings::setValue("AudioDevice", "System Default");
    ASSERT_TRUE(Settings::save());
    EXPECT_EQ(readAll(Settings::filePath()).toStdString(), "<!DOCTYPE settings>\n"
                                                           "<settings>\n"
                                                           " <AudioDevice>System Default</AudioDevice>\n"
                                                           " <eula>agreed</eula>\n"
                                                           " <version>1.1.8</version>\n"
                                                           "</settings>\n");
}

TEST_F(SettingsTest, ValueOfAnAbsentKeyIsEmptyAndInsertsNothing)
{
    Settings::setValue("eula", "agreed");
    EXPECT_EQ(Settings::value("feedback"), QString());
    // A lookup through QMap's non-const operator[] would have added "feedback" and made the size
    // 2.
    EXPECT_EQ(Settings::instance().size(), 1);
    Settings::setValue("eula", "no");
    EXPECT_EQ(Settings::value("eula"), "no");
    EXPECT_EQ(Settings::instance().size(), 1);
}

TEST_F(SettingsTest, MarkupAndNonAsciiTextSurviveSaveAndLoad)
{
    const QMap<QString, QString> values = {
        {"AudioDevice", "3. Speakers <Front> & Rear (ALSA)"},
        {"MidiDevice", QString::fromUtf8("1. Müller – Klänge 音 \xF0\x9F\x8E\xB9")},
        {"last_tonk_load_path", "/home/a&b/<x>/\"q\"/'s'"},
    };
    for (auto it = values.begin(); it != values.end(); ++it)
        Settings::setValue(it.key(), it.value());
    ASSERT_TRUE(Settings::save());
    Settings::instance().clear();
    Settings::load();
    // Compares whole maps, so an extra key fails the test as well as a lost or altered value.
    EXPECT_EQ(Settings::instance(), values);
    EXPECT_FALSE(logged("Creating default settings"));
}

TEST_F(SettingsTest, MissingFileIsCreatedWithTheMapAsItIs)
{
    // SetUp removed the folder, so load finds no file; it must write out this value rather than
    // drop it.
    Settings::setValue("version", "1.1.8");
    Settings::load();
    EXPECT_TRUE(logged("Creating default settings"));
    EXPECT_EQ(readAll(Settings::filePath()).toStdString(),
              "<!DOCTYPE settings>\n<settings>\n <version>1.1.8</version>\n</settings>\n");
    EXPECT_EQ(Settings::value("version"), "1.1.8");
}

TEST_F(SettingsTest, EmptyMapWritesAnEmptyRoot)
{
    Settings::load();
    EXPECT_EQ(readAll(Settings::filePath()).toStdString(), "<!DOCTYPE settings>\n<settings/>\n");
}

// With feedback given as 2 and then 1, the map ends up with "1"; the comment node must not become
// a key.
TEST_F(SettingsTest, LoadSkipsCommentsAndKeepsTheLaterOfTwoTags)
{
    writeFile(Settings::filePath(),
              "<!DOCTYPE settings>\n<settings>\n <!-- a note -->\n <eula>agreed</eula>\n"
              " <feedback>2</feedback>\n <feedback>1</feedback>\n</settings>\n");
    Settings::load();
    const QMap<QString, QString> expected = {{"eula", "agreed"}, {"feedback", "1"}};
    EXPECT_EQ(Settings::instance(), expected);
    EXPECT_FALSE(logged("Creating default settings"));
}

// A damaged file is kept for the user to recover: the program goes on with the settings known so far
// and does not write over it.
TEST_F(SettingsTest, MalformedFileIsKeptAndNotWrittenOver)
{
    const QByteArray damaged = "<settings><eula>agreed</settings>";
    writeFile(Settings::filePath(), damaged);
    Settings::setValue("version", "1.1.8");
    Settings::load();
    EXPECT_TRUE(logged("Settings file " + Settings::filePath() + " set aside: it is not well-formed XML"));
    EXPECT_FALSE(logged("Creating default settings"));
    // The eula element precedes the mismatched end tag's error, yet nothing read from a malformed
    // file may reach the map.
    EXPECT_EQ(Settings::value("eula"), QString());
    EXPECT_EQ(Settings::value("version"), "1.1.8");
    // The refusal lasts beyond the failed load: save reports false and leaves the damaged bytes
    // alone until a later load succeeds.
    EXPECT_FALSE(Settings::save());
    EXPECT_EQ(readAll(Settings::filePath()), damaged);
    // Once the user has mended it, it loads and saves again.
    writeFile(Settings::filePath(), "<settings><eula>agreed</eula></settings>");
    Settings::load();
    EXPECT_EQ(Settings::value("eula"), "agreed");
    EXPECT_TRUE(Settings::save());
}

TEST_F(SettingsTest, CharactersXmlCannotHoldAreDroppedSoTheNextLoadKeepsEverything)
{
    // U+D800 is half of a surrogate pair and no character by itself; dropping it joins "Mic" and "
    // 1" into "Mic 1".
    QString withLoneSurrogate = "Mic";
    withLoneSurrogate.append(QChar(0xD800));
    withLoneSurrogate.append(" 1");
    Settings::setValue("AudioDevice", QString("2. Speakers") + QChar(0x01) + QChar(0x1B) + " (ALSA)");
    Settings::setValue("MidiDevice", withLoneSurrogate);
    Settings::setValue("KeyboardLayout", "Tab\there\r\nand\xFF\xFE" + QString(QChar(0xFFFE)));
    Settings::setValue("eula", "agreed");
    ASSERT_TRUE(Settings::save());
    Settings::instance().clear();
    Settings::load();
    EXPECT_FALSE(logged("Creating default settings"));
    EXPECT_EQ(Settings::value("AudioDevice"), "2. Speakers (ALSA)");
    EXPECT_EQ(Settings::value("MidiDevice"), "Mic 1");
    EXPECT_EQ(Settings::value("eula"), "agreed");
    // Only the start is compared: a tab is legal in XML and must survive, while the rest of this
    // value is left unchecked.
    EXPECT_TRUE(Settings::value("KeyboardLayout").startsWith("Tab\there"));
}

TEST_F(SettingsTest, UnwritableFolderIsLoggedAndTheMapKept)
{
    // A plain file where the organisation folder should be: the folder cannot be made, even by root.
    writeFile(m_dataHome + "/Brindle", "not a folder");
    Settings::setValue("eula", "agreed");
    EXPECT_FALSE(Settings::save());
    EXPECT_TRUE(logged("Failed to write to " + Settings::filePath()));
    EXPECT_EQ(Settings::value("eula"), "agreed");
}

TEST_F(SettingsTest, SaveThatFailsMidwayLeavesThePreviousFile)
{
    Settings::setValue("eula", "agreed");
    Settings::setValue("version", "1.1.8");
    ASSERT_TRUE(Settings::save());
    // This text is 90 bytes, well under the limit set below, whereas the 4096-character value is
    // far over it.
    const QByteArray before = readAll(Settings::filePath());

    // Writes beyond 200 bytes fail, so the new text cannot be written whole.
    Settings::setValue("last_tonk_load_path", QString(4096, 'x'));
    // Exceeding the file size limit raises SIGXFSZ, which ends the process by default; once
    // ignored, the write fails with an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit drops. With the hard limit untouched, an unprivileged process may raise
    // the soft one again.
    small.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and the limit lifted before any expectation runs, so the limit covers the
    // save alone and not the test's own output.
    const bool ok = Settings::save();
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_FALSE(ok);
    EXPECT_TRUE(logged("Failed to write to"));
    EXPECT_EQ(readAll(Settings::filePath()), before);
    // No partly written temporary file may stay beside the settings.
    EXPECT_EQ(QDir(QFileInfo(Settings::filePath()).absolutePath()).entryList(QDir::Files),
              QStringList{"settings.xml"});
}
} // namespace
