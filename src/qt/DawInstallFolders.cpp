// Platform layer: where the music applications that the MIDI export can launch are installed.
#include "DawInstallFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QtDebug>

#ifdef Q_OS_WIN

DawInstallRoots dawInstallRoots()
{
    return {QStringLiteral("C:/ProgramData"), QStringLiteral("C:/Program Files"),
            QStringLiteral("C:/Program Files (x86)")};
}

QMap<int, QString> installedDawPrograms(const QString&, const QString&)
{
    return {};
}

QMap<int, QString> installedDawPrograms()
{
    return {};
}

#else

namespace
{
// DAW index of the one listed application with a Linux build.
constexpr int kReaper = 8;
} // namespace

// "C:/Program Files" would be a folder relative to the working folder here: no table search.
DawInstallRoots dawInstallRoots()
{
    return {};
}

QMap<int, QString> installedDawPrograms(const QString& root, const QString& home)
{
    // The user's own install first: it is the one they set up last.
    const QMap<int, QStringList> candidates = {
        {kReaper, {home + "/opt/REAPER/reaper", root + "/opt/REAPER/reaper"}},
    };
    QMap<int, QString> found;
    for (auto it = candidates.begin(); it != candidates.end(); ++it)
    {
        for (const QString& path : it.value())
        {
            QFileInfo info(path);
            if (info.isFile() && info.isExecutable())
            {
                qDebug().noquote() << "Found" << path;
                found.insert(it.key(), info.absoluteFilePath());
                break;
            }
        }
    }
    return found;
}

QMap<int, QString> installedDawPrograms()
{
    return installedDawPrograms(QString(), QDir::homePath());
}

#endif
