// Platform layer: where the music applications that the MIDI export can launch are installed.
#pragma once

#include <QMap>
#include <QString>

// The Windows folders the program table is searched in; each is empty where the platform has none.
struct DawInstallRoots
{
    QString programData;
    QString programFiles;
    QString programFilesX86;
};

DawInstallRoots dawInstallRoots();

// Programs found at fixed absolute places, by DAW index: the first existing executable file of each
// application's candidates. root prefixes the system-wide places, home the user's own. Empty on Windows,
// where the table above does the search.
QMap<int, QString> installedDawPrograms(const QString& root, const QString& home);
// The same for this computer.
QMap<int, QString> installedDawPrograms();
