// Host tests that read or write the settings: the product's identity chooses the settings folder, which
// CTest points into the test's own home.
#pragma once

#include "Settings.h"

#include <QCoreApplication>
#include <QFile>

inline void useProductFolders()
{
    QCoreApplication::setOrganizationName("Brindle");
    QCoreApplication::setApplicationName("Moodloom");
}

// What is on disk now, as opposed to the map in memory.
inline QByteArray settingsFile()
{
    QFile file(Settings::filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
