// The music applications that the MIDI export dialog knows, by DAW index (also the index of the Instant
// Export menu), and the programs of theirs found on this computer.
#pragma once

#include "DawInstallFolders.h"

#include <QMap>
#include <QString>

// Index of the generic entry "your DAW", whose drags offer the file as a URL alone.
constexpr int DAW_INDEX_OTHER = 9;

// Looks for the programs once (the main window calls it when it is built) and keeps them for the dialog.
void detectDawExecutables();
// The program table: DAW index -> absolute path of its program. A missing or empty entry: not found.
const QMap<int, QString>& dawExecutables();
// Replaces the table (detection, and tests that need a found or a missing program).
void setDawExecutables(const QMap<int, QString>& programs);

// The search through the install folders of roots; a later find for the same index replaces an earlier one.
QMap<int, QString> findDawExecutables(const DawInstallRoots& roots);
