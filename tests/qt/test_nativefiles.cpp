/*
 * Runs the file helpers on real folders inside a QTemporaryDir, which removes them afterwards.
 * Both ways of exchanging two paths are held to one contract by the same loop: whole trees change
 * places, nothing extra stays behind, and a failed exchange leaves things as they were. The other
 * tests cover where temporary folders are made and with which permissions, and how syncing reports
 * a path that is missing.
 */
#include "NativeFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace
{
// Returns nothing because ASSERT_TRUE needs a void function; a failure here is recorded but does
// not stop the caller. The text reaches the file when QFile closes it on leaving.
void writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

QByteArray readText(const QString& path)
{
    // The marker tells a file that cannot be opened from one that is empty.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Hidden entries are listed too, so a leftover whose name starts with a dot is noticed. Sorting by
// name gives a fixed order to compare with.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}
} // namespace

TEST(NativeFiles, ExchangeSwapsFoldersAndFilesWholeEitherWay)
{
    const std::pair<const char*, std::function<bool(const QString&, const QString&)>> ways[] = {
        {"exchange", exchangePaths}, {"renames", exchangePathsByRenames}};
    for (const auto& [name, exchange] : ways)
    {
        QTemporaryDir dir;
        const QString a = dir.path() + "/new", b = dir.path() + "/Song.tonkbundle";
        ASSERT_TRUE(QDir().mkpath(a + "/inner"));
        ASSERT_TRUE(QDir().mkpath(b));
        writeText(a + "/inner/x", "new");
        writeText(b + "/y", "old");
        ASSERT_TRUE(exchange(a, b)) << name;
        EXPECT_EQ(readText(b + "/inner/x"), "new") << name;
        EXPECT_EQ(readText(a + "/y"), "old") << name;
        // Nothing else is left behind.
        EXPECT_EQ(entries(dir.path()), QStringList({"Song.tonkbundle", "new"})) << name;

        // A missing side changes nothing.
        EXPECT_FALSE(exchange(dir.path() + "/missing", b)) << name;
        // An exchange made of several renames must not leave this side moved away when the other
        // turns out to be missing.
        EXPECT_EQ(readText(b + "/inner/x"), "new") << name;
        EXPECT_EQ(entries(dir.path()), QStringList({"Song.tonkbundle", "new"})) << name;
    }
}

TEST(NativeFiles, TemporaryFoldersAreHiddenBesideTheTargetWithNormalPermissions)
{
    QTemporaryDir dir;
    // Asking twice for the same name must give two folders, so two saves of one song cannot share
    // one.
    const QString first = makeTemporaryFolder(dir.path(), "Song.tonkbundle.saving");
    const QString second = makeTemporaryFolder(dir.path(), "Song.tonkbundle.saving");
    ASSERT_FALSE(first.isEmpty());
    EXPECT_NE(first, second);
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith(".Song.tonkbundle.saving-"));
    // A folder beside the target is normally on the same file system, which a rename needs.
    EXPECT_EQ(QFileInfo(first).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    EXPECT_TRUE(entries(first).isEmpty());
    // A saved bundle ends up as this folder: it must not stay private to its owner.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(first).constData(), &info), 0);
    // Masking with 0777 drops the file type bits. With a umask of 022 the expected mode is 0755.
    EXPECT_EQ(info.st_mode & 0777, 0777 & ~mask);
    EXPECT_TRUE(makeTemporaryFolder(dir.path() + "/missing", "x").isEmpty());
}

TEST(NativeFiles, SyncReportsWhatItCannotReach)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/a/b"));
    writeText(dir.path() + "/a/b/c", "x");
    // Starts at the top, so the call has to go down through a/b to reach the file.
    EXPECT_TRUE(syncTree(dir.path()));
    EXPECT_TRUE(syncPath(dir.path() + "/a/b/c"));
    EXPECT_FALSE(syncPath(dir.path() + "/none"));
}
