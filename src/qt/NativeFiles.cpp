/*
 * Wraps the POSIX calls that make a save durable and let it take effect by renames. Swapping two
 * paths first tries the kernel's exchange and falls back to three renames through a spare name,
 * which the temporary folder maker supplies.
 */
#include "NativeFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// mkstemp and mkdtemp make private files; what is saved should get the permissions of any new file.
mode_t creationMask()
{
    // umask can only be read by setting it, so the second call puts the old mask back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}
} // namespace

bool syncPath(const QString& path)
{
    int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool syncTree(const QString& folder)
{
    bool ok = true;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    // syncPath stands before && so that one failure does not stop the remaining flushes.
    while (it.hasNext())
        ok = syncPath(it.next()) && ok;
    return syncPath(folder) && ok;
}

bool exchangePaths(const QString& a, const QString& b)
{
    if (::renameat2(AT_FDCWD, native(a).constData(), AT_FDCWD, native(b).constData(), RENAME_EXCHANGE) == 0)
        return true;
    // These errors mean the exchange itself is unsupported; any other, such as a missing path, is
    // final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    return exchangePathsByRenames(a, b);
}

bool exchangePathsByRenames(const QString& a, const QString& b)
{
    // b moves aside, a takes its place, the old b takes a's name.
    const QString aside = makeTemporaryFolder(QFileInfo(b).absolutePath(), QFileInfo(b).fileName() + ".old");
    // Only the unique name is wanted: the folder is removed so that b, whether file or folder, can
    // take it.
    if (aside.isEmpty() || !QDir().rmdir(aside))
        return false;
    if (std::rename(native(b).constData(), native(aside).constData()) != 0)
        return false;
    if (std::rename(native(a).constData(), native(b).constData()) != 0)
    {
        std::rename(native(aside).constData(), native(b).constData());
        return false;
    }
    return std::rename(native(aside).constData(), native(a).constData()) == 0;
}

bool renameReplacing(const QString& from, const QString& to)
{
    return std::rename(native(from).constData(), native(to).constData()) == 0;
}

QString makeTemporaryFolder(const QString& parent, const QString& stem)
{
    QByteArray pattern = native(parent + "/." + stem + "-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr)
        return QString();
    ::chmod(pattern.constData(), 0777 & ~creationMask());
    return QFile::decodeName(pattern);
}
