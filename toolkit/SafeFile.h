// Platform layer (POSIX, Linux) for files from other people and for files that must never be left
// half-written: content is read only from regular files, and an export goes to a temporary file or
// folder beside its target that replaces the target whole once it is complete and flushed.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Opens path for reading raw bytes when it is a regular file (a symbolic link to one counts). A FIFO,
// device or folder is never waited on: null and a log line. A missing file gives null without one, so
// callers keep their own words for it.
std::FILE* openRegularFile(const std::string& path);
// The same test without opening anything; logs the same line for what is there but not a file.
bool isRegularFile(const std::string& path);

// Inside a song from someone else only what really lies in it is read: these take a regular file or a
// folder that is itself there, never a symbolic link (which could lead anywhere) nor a FIFO or device.
// Anything else that is there is logged and refused; a missing path is refused without a line.
std::FILE* openPlainFile(const std::string& path);
// The descriptor openPlainFile reads through, for callers with their own words: -1 without a log line,
// errno ELOOP for a symbolic link and EINVAL for anything there that is not a regular file.
int openPlainDescriptor(const std::string& path);
bool isPlainFile(const std::string& path);
bool isPlainFolder(const std::string& path);

// Names of the temporary files and folders below: hidden, and never a name the exports write. Each
// carries the name of its target and the id of the process that made it.
bool isReplacementTempName(const std::string& fileName);
// Removes what killed exports left behind in folder: entries named as above whose process has ended
// and that nobody holds locked. A previous version moved aside is left to removeLeftoversOf.
void removeLeftoverReplacements(const std::string& folder);
// Whether a save holds path locked: a ReplacingFolder locks its build, and the lock goes with the
// folder when it is swapped in, until that save is done with it.
bool isHeldLocked(const std::string& path);
// The same beside target, for target's own leftovers only. When target is missing because a swap was
// killed half way, its previous version is put back instead, and nothing is removed.
void removeLeftoversOf(const std::string& target);

// A new file for path. Writes go to an unnamed or hidden temporary file in the same folder; commit
// flushes it to the disk and renames it over path. Without a successful commit path keeps what it had.
class ReplacingFile
{
public:
    explicit ReplacingFile(const std::string& path);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Null when no temporary file could be made (the folder is missing or not writable).
    std::FILE* file() const { return m_pFile; }
    const std::string& path() const { return m_path; }
    // False, and the target untouched, when any write, the flush or the rename failed.
    bool commit();

private:
    void discard();

    std::string m_path;
    std::string m_tempPath; // empty while the temporary file has no name
    std::FILE* m_pFile = nullptr;
};

// What an entry of a folder being replaced is, as lstat sees it: a symbolic link is Other.
enum class EntryKind
{
    File,
    Folder,
    Other
};
// Whether an entry of the folder being replaced (its path relative to that folder) is one that the new
// version stands for. Those it is not are kept: commit carries them into the new folder.
using OwnedEntries = std::function<bool(const std::string& relative, EntryKind kind)>;

// A new folder for path, built in a hidden folder beside it and swapped in whole by commit. Only the
// entries of the old folder that the owner test claims are replaced; without one, all of them are.
// A path that is there but is not a folder is refused. The new folder gets the permissions of any new
// folder (the umask's), since it becomes the user's. The build is locked while this object lives.
class ReplacingFolder
{
public:
    explicit ReplacingFolder(const std::string& path, OwnedEntries owned = nullptr);
    // Removes what is left of the build, or the previous folder after a commit.
    ~ReplacingFolder();
    ReplacingFolder(const ReplacingFolder&) = delete;
    ReplacingFolder& operator=(const ReplacingFolder&) = delete;

    bool isOpen() const { return !m_buildPath.empty(); }
    // Where the new folder's files go until commit.
    const std::string& buildPath() const { return m_buildPath; }
    const std::string& path() const { return m_path; }
    // Flushes every file and folder of the build to the disk, then swaps it in. The previous folder
    // stays, hidden, until this object goes, so a save of several pieces can still revert.
    bool commit();
    // After a commit: puts the previous folder back (or removes the new one when there was none).
    bool revert();
    // After a failed commit: the entry of the old folder that could not be kept, relative to it, when
    // that was why (the new version has an entry of its name, or it could not be copied).
    const std::string& notKept() const { return m_notKept; }

private:
    bool keepForeignEntries(const std::string& relative);

    std::string m_path;
    std::string m_buildPath;
    std::string m_previousPath; // after a commit: where the previous folder waits, or empty
    OwnedEntries m_owned;
    std::string m_notKept;
    int m_iLockFd = -1;
    bool m_bCommitted = false;
};

// The swap a commit makes: a and b, both there, change places, in one step where the file system can
// (Linux's exchanging rename) and otherwise through a third hidden name, putting everything back when
// the second rename fails.
bool exchangePaths(const std::string& a, const std::string& b);
// The same through a third name, as on file systems that cannot exchange.
bool exchangePathsByRenames(const std::string& a, const std::string& b);
// Flushes every file and folder below folder, and folder itself, to the disk.
bool syncTree(const std::string& folder);
// Flushes a folder's entries (a rename in it) to the disk; best effort.
void syncFolder(const std::string& folder);
