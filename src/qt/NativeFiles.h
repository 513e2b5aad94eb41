// Platform layer: what saving a project needs from the file system beyond Qt — flushing files and
// folders to the disk, and swapping two paths in one step. POSIX and Linux here.
#pragma once

#include <QString>

// Flushes a file or folder to the disk.
bool syncPath(const QString& path);
// Flushes every file and folder below a folder, and the folder itself.
bool syncTree(const QString& folder);
// Swaps the two existing paths, in one step where the file system can (Linux's exchanging rename);
// elsewhere through a third name, putting everything back when the second rename fails.
bool exchangePaths(const QString& a, const QString& b);
// The same through a third name, for file systems that cannot exchange.
bool exchangePathsByRenames(const QString& a, const QString& b);
// Renames from over to, replacing to in one step (to may be missing).
bool renameReplacing(const QString& from, const QString& to);
// A fresh, empty, hidden folder in parent whose name starts with a dot and stem.
QString makeTemporaryFolder(const QString& parent, const QString& stem);
