#include "SafeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
const char kTempPrefix[] = ".moodloom-tmp-";
const char kBuildKind[] = "saving";
const char kAsideKind[] = "aside";
// Enough of the target's name to tell whose a leftover is, short enough for any target's name to fit.
constexpr size_t kLabelBytes = 100;

// "out/song.wav" gives "out"; a bare "song.wav" gives ".", which can be opened as a folder.
std::string folderOf(const std::string& path)
{
    std::string parent = fs::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

std::string labelOf(const std::string& path)
{
    std::string name = fs::path(path).filename().string();
    if (name.size() > kLabelBytes)
    {
        size_t cut = kLabelBytes;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut; // not inside a UTF-8 character
        name.resize(cut);
    }
    return name;
}

// A writable template for mkostemp and mkdtemp: a temporary name in path's folder that says whose it
// is (the target's name), what it is, and which process made it, so a later cleanup can tell a killed
// save's leftovers from the work of a save still running.
std::vector<char> tempTemplate(const std::string& path, const char* kind = kBuildKind)
{
    std::string name = folderOf(path) + "/" + kTempPrefix + labelOf(path) + "." + kind + "-" +
                       std::to_string(::getpid()) + "-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    return buffer;
}

struct Leftover
{
    std::string label;
    std::string kind;
    pid_t pid = 0;
};

// Reads a name that tempTemplate made; false for any other name.
bool parseLeftover(const std::string& name, Leftover* out)
{
    const size_t prefix = sizeof(kTempPrefix) - 1;
    if (name.rfind(kTempPrefix, 0) != 0 || name.size() < prefix + 7 + 3)
        return false;
    size_t end = name.size() - 7; // "-XXXXXX"
    if (name[end] != '-')
        return false;
    size_t dash = name.rfind('-', end - 1);
    if (dash == std::string::npos || dash + 1 >= end || dash < prefix)
        return false;
    const std::string digits = name.substr(dash + 1, end - dash - 1);
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    size_t dot = name.rfind('.', dash);
    if (dot == std::string::npos || dot < prefix)
        return false;
    out->kind = name.substr(dot + 1, dash - dot - 1);
    if (out->kind != kBuildKind && out->kind != kAsideKind)
        return false;
    out->label = name.substr(prefix, dot - prefix);
    out->pid = static_cast<pid_t>(std::stol(digits));
    return true;
}

// The process that made a leftover has ended. This process's own are never taken for ended, nor is a
// process that exists but is not ours to signal.
bool ownerHasEnded(pid_t pid)
{
    return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes a leftover unless someone holds it locked (a save in another process that cannot be seen
// by its process id, as from another machine on a shared folder).
void removeUnlocked(const fs::path& path)
{
    if (isHeldLocked(path.string()))
        return;
    std::error_code ec;
    fs::remove_all(path, ec);
    if (!ec)
        std::cout << "Removed " << path.string() << ", left by an interrupted save" << std::endl;
}

// Before this naming, leftovers carried no owner; a hidden name of exactly this shape is one of them.
bool isUnlabelledLeftover(const std::string& name)
{
    return name.rfind(kTempPrefix, 0) == 0 && name.size() == sizeof(kTempPrefix) - 1 + 6;
}

// Earlier saves built a bundle in ".<name>.saving-XXXXXX" beside it (and moved the old one aside to
// ".<name>.old-XXXXXX"), with nothing to tell whose save is still running: such a folder counts as left
// over once it has not changed for an hour.
bool isOldBuildOf(const fs::path& entry, const std::string& targetName)
{
    const std::string name = entry.filename().string();
    struct stat st;
    for (const char* kind : {".saving-", ".old-"})
    {
        const std::string prefix = "." + targetName + kind;
        if (name.size() == prefix.size() + 6 && name.rfind(prefix, 0) == 0)
            return ::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                   st.st_mtime + 3600 < ::time(nullptr);
    }
    return false;
}

void logNotRegular(const std::string& path)
{
    std::cout << "Skipped " << path << ": not a regular file" << std::endl;
}

// A fresh name for a hidden folder beside path, free at the time of asking.
std::string freeTempName(const std::string& path, const char* kind = kBuildKind)
{
    std::vector<char> buffer = tempTemplate(path, kind);
    if (!::mkdtemp(buffer.data()))
        return std::string();
    ::rmdir(buffer.data());
    return buffer.data();
}

bool syncPath(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ELOOP; // a symbolic link has nothing of its own to flush
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}
} // namespace

// Flushes a folder's entries (a rename in it) to the disk; best effort.
void syncFolder(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

namespace
{
void logNotPlain(const std::string& path, const char* what)
{
    std::cout << "Skipped " << path << ": " << what << std::endl;
}

int openForReadingDescriptor(const std::string& path, bool followLinks)
{
    // Non-blocking, so opening a FIFO returns at once instead of waiting for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::FILE* openForReading(const std::string& path, bool followLinks)
{
    int fd = openForReadingDescriptor(path, followLinks);
    if (fd < 0)
    {
        const int error = errno;
        if (error == EINVAL)
            logNotRegular(path);
        else if (!followLinks && error == ELOOP)
            logNotPlain(path, "a symbolic link");
        errno = error;
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f)
        ::close(fd);
    return f;
}

bool isPlain(const std::string& path, bool folder)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))
        return true;
    logNotPlain(path, S_ISLNK(st.st_mode) ? "a symbolic link" : folder ? "not a folder" : "not a regular file");
    return false;
}
} // namespace

std::FILE* openRegularFile(const std::string& path)
{
    return openForReading(path, true);
}

std::FILE* openPlainFile(const std::string& path)
{
    return openForReading(path, false);
}

int openPlainDescriptor(const std::string& path)
{
    return openForReadingDescriptor(path, false);
}

bool isPlainFile(const std::string& path)
{
    return isPlain(path, false);
}

bool isPlainFolder(const std::string& path)
{
    return isPlain(path, true);
}

bool isRegularFile(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    if (S_ISREG(st.st_mode))
        return true;
    logNotRegular(path);
    return false;
}

bool isHeldLocked(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

bool isReplacementTempName(const std::string& fileName)
{
    return fileName.rfind(kTempPrefix, 0) == 0;
}

void removeLeftoverReplacements(const std::string& folder)
{
    std::error_code ec;
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    {
        const std::string name = it->path().filename().string();
        Leftover leftover;
        // A previous version waiting aside may be all that is left of its target: only the target's own
        // cleanup (removeLeftoversOf) can tell, and puts it back.
        if ((parseLeftover(name, &leftover) && leftover.kind != kAsideKind && ownerHasEnded(leftover.pid)) ||
            isUnlabelledLeftover(name))
            leftovers.push_back(it->path());
    }
    for (const fs::path& p : leftovers)
        removeUnlocked(p);
}

void removeLeftoversOf(const std::string& target)
{
    const std::string folder = folderOf(target);
    const std::string label = labelOf(target);
    std::error_code ec;
    std::vector<fs::path> builds, asides;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    {
        Leftover leftover;
        if (isOldBuildOf(it->path(), fs::path(target).filename().string()))
            builds.push_back(it->path());
        if (!parseLeftover(it->path().filename().string(), &leftover) || leftover.label != label ||
            !ownerHasEnded(leftover.pid))
            continue;
        (leftover.kind == kAsideKind ? asides : builds).push_back(it->path());
    }
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0)
    {
        // Killed half way through a swap by renames: the previous version waits aside. It goes back;
        // nothing is removed while the target is missing.
        // Only when the whole name is in the aside's, so it cannot be another target's.
        if (errno == ENOENT && asides.size() == 1 && label == fs::path(target).filename().string() &&
            std::rename(asides[0].c_str(), target.c_str()) == 0)
        {
            std::cout << "Put back " << target << " from " << asides[0].string()
                      << ", left by an interrupted save" << std::endl;
            syncFolder(folder);
        }
        return;
    }
    for (const std::vector<fs::path>* list : {&builds, &asides})
        for (const fs::path& p : *list)
            removeUnlocked(p);
}

bool syncTree(const std::string& folder)
{
    std::error_code ec;
    bool ok = true;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_symlink(ec) && (it->is_regular_file(ec) || it->is_directory(ec)))
            ok = syncPath(it->path().string()) && ok;
    return !ec && syncPath(folder) && ok;
}

bool exchangePaths(const std::string& a, const std::string& b)
{
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    return exchangePathsByRenames(a, b);
}

bool exchangePathsByRenames(const std::string& a, const std::string& b)
{
    struct stat st;
    if (::lstat(a.c_str(), &st) != 0 || ::lstat(b.c_str(), &st) != 0)
        return false;
    // b moves aside, a takes its place, the old b takes a's name.
    const std::string aside = freeTempName(b, kAsideKind);
    if (aside.empty() || std::rename(b.c_str(), aside.c_str()) != 0)
        return false;
    if (std::rename(a.c_str(), b.c_str()) != 0)
    {
        std::rename(aside.c_str(), b.c_str());
        return false;
    }
    return std::rename(aside.c_str(), a.c_str()) == 0;
}

// ---------------------------------------------------------------------------------------------

ReplacingFile::ReplacingFile(const std::string& path) : m_path(path)
{
    // An unnamed file vanishes by itself when the process dies before the commit.
    int fd = ::open(folderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // commit names the unnamed file through /proc/self/fd; without that folder it could not be
    // linked, so the hidden file is used instead.
    if (fd >= 0 && ::access("/proc/self/fd", X_OK) != 0)
    {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0)
    {
        // File systems without unnamed files get a hidden one, which the next export clears away.
        std::vector<char> buffer = tempTemplate(path);
        fd = ::mkostemp(buffer.data(), O_CLOEXEC);
        if (fd < 0)
            return;
        ::fchmod(fd, 0644);
        m_tempPath = buffer.data();
    }
    m_pFile = ::fdopen(fd, "wb");
    if (!m_pFile)
    {
        ::close(fd);
        discard();
    }
}

ReplacingFile::~ReplacingFile()
{
    discard();
}

// Leaves both members empty, so a further call, such as the destructor's after a commit, does
// nothing.
void ReplacingFile::discard()
{
    if (m_pFile)
        std::fclose(m_pFile);
    m_pFile = nullptr;
    if (!m_tempPath.empty())
        ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
}

bool ReplacingFile::commit()
{
    if (!m_pFile)
        return false;
    const int fd = ::fileno(m_pFile);
    // fflush hands stdio's buffer to the kernel, ferror recalls earlier failed writes and fsync
    // waits for the disk. All of this precedes the rename, so the target's name is not moved onto
    // data still unwritten.
    bool ok = std::fflush(m_pFile) == 0 && !std::ferror(m_pFile) && ::fsync(fd) == 0;
    if (ok && m_tempPath.empty())
    {
        // A unique name to link the unnamed file under: make one, then let the link take its place.
        std::vector<char> buffer = tempTemplate(m_path);
        int placeholder = ::mkostemp(buffer.data(), O_CLOEXEC);
        ok = placeholder >= 0;
        if (ok)
        {
            ::close(placeholder);
            ::unlink(buffer.data());
            // The link needs the descriptor open, so it comes before fclose; linkat refuses an
            // existing name, so the placeholder is removed first. AT_SYMLINK_FOLLOW links the open
            // file itself, not the /proc entry.
            const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
            ok = ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, buffer.data(), AT_SYMLINK_FOLLOW) == 0;
            if (ok)
                m_tempPath = buffer.data();
        }
    }
    // fclose stands first in the condition so that it runs even after a failure.
    ok = std::fclose(m_pFile) == 0 && ok;
    m_pFile = nullptr;
    if (ok)
        ok = std::rename(m_tempPath.c_str(), m_path.c_str()) == 0;
    if (!ok)
    {
        discard();
        return false;
    }
    m_tempPath.clear();
    syncFolder(folderOf(m_path));
    return true;
}

// ---------------------------------------------------------------------------------------------

ReplacingFolder::ReplacingFolder(const std::string& path, OwnedEntries owned)
    : m_path(path), m_owned(std::move(owned))
{
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return;
    // Made by mkdir, not mkdtemp, so the folder gets the umask's permissions (mkdtemp's are private)
    // without changing the process's umask, which other threads share.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const std::string name = freeTempName(path);
        if (name.empty())
            return;
        if (::mkdir(name.c_str(), 0777) == 0)
        {
            m_buildPath = name;
            m_iLockFd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (m_iLockFd >= 0)
                ::flock(m_iLockFd, LOCK_EX | LOCK_NB);
            return;
        }
        if (errno != EEXIST)
            return;
    }
}

ReplacingFolder::~ReplacingFolder()
{
    std::error_code ec;
    if (!m_buildPath.empty())
        fs::remove_all(m_buildPath, ec);
    if (!m_previousPath.empty())
        fs::remove_all(m_previousPath, ec);
    if (m_iLockFd >= 0)
        ::close(m_iLockFd);
}

namespace
{
EntryKind kindOf(const struct stat& st)
{
    return S_ISREG(st.st_mode) ? EntryKind::File : S_ISDIR(st.st_mode) ? EntryKind::Folder : EntryKind::Other;
}

// A copy of from at to, which is not there yet: files by a second link where the file system has them
// (nothing is copied, and the file keeps its identity), folders entry by entry, links as links.
bool copyEntry(const std::string& from, const std::string& to)
{
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0)
        return false;
    std::error_code ec;
    if (S_ISREG(st.st_mode))
        return ::link(from.c_str(), to.c_str()) == 0 || fs::copy_file(from, to, fs::copy_options::none, ec);
    if (S_ISLNK(st.st_mode))
    {
        fs::path target = fs::read_symlink(from, ec);
        return !ec && ::symlink(target.c_str(), to.c_str()) == 0;
    }
    if (S_ISFIFO(st.st_mode))
        return ::mkfifo(to.c_str(), st.st_mode & 07777) == 0;
    if (!S_ISDIR(st.st_mode) || ::mkdir(to.c_str(), st.st_mode & 07777) != 0)
        return false;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
        if (!copyEntry(it->path().string(), to + "/" + it->path().filename().string()))
            return false;
    return !ec;
}
} // namespace

// Carries every entry below relative in the old folder that the owner test disowns into the build,
// at the same place. An entry whose place the new version already uses is not carried, and the
// commit fails rather than lose it.
bool ReplacingFolder::keepForeignEntries(const std::string& relative)
{
    const std::string from = relative.empty() ? m_path : m_path + "/" + relative;
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec)
    {
        m_notKept = relative;
        return false;
    }
    for (const std::string& name : names)
    {
        if (isReplacementTempName(name))
            continue; // what an interrupted save left: ours
        const std::string entry = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        if (::lstat((m_path + "/" + entry).c_str(), &st) != 0)
            continue;
        const EntryKind kind = kindOf(st);
        if (m_owned(entry, kind))
        {
            if (kind == EntryKind::Folder && !keepForeignEntries(entry))
                return false;
            continue;
        }
        const std::string to = m_buildPath + "/" + entry;
        struct stat there;
        if (::lstat(to.c_str(), &there) == 0 || errno != ENOENT)
        {
            m_notKept = entry;
            return false;
        }
        fs::create_directories(fs::path(to).parent_path(), ec);
        if (ec || !copyEntry(m_path + "/" + entry, to))
        {
            m_notKept = entry;
            return false;
        }
    }
    return true;
}

bool ReplacingFolder::commit()
{
    if (m_buildPath.empty())
        return false;
    struct stat old;
    m_notKept.clear();
    if (m_owned && ::lstat(m_path.c_str(), &old) == 0 && S_ISDIR(old.st_mode) && !keepForeignEntries(""))
    {
        std::cerr << "Cannot keep " << m_path << "/" << m_notKept << " in the new version" << std::endl;
        return false;
    }
    if (!syncTree(m_buildPath))
        return false;
    struct stat st;
    bool ok;
    if (::lstat(m_path.c_str(), &st) != 0)
        ok = errno == ENOENT && std::rename(m_buildPath.c_str(), m_path.c_str()) == 0;
    else if (!S_ISDIR(st.st_mode))
        ok = false;
    else
    {
        // The old folder now sits at the build path and waits there.
        ok = exchangePaths(m_buildPath, m_path);
        if (ok)
            m_previousPath = m_buildPath;
    }
    if (!ok)
        return false;
    m_buildPath.clear();
    m_bCommitted = true;
    syncFolder(folderOf(m_path));
    return true;
}

bool ReplacingFolder::revert()
{
    if (!m_bCommitted)
        return false;
    bool ok;
    if (!m_previousPath.empty())
        ok = exchangePaths(m_previousPath, m_path); // the new folder now waits to be removed
    else
    {
        m_previousPath = freeTempName(m_path);
        ok = !m_previousPath.empty() && std::rename(m_path.c_str(), m_previousPath.c_str()) == 0;
        if (!ok)
            m_previousPath.clear();
    }
    if (ok)
    {
        m_bCommitted = false;
        syncFolder(folderOf(m_path));
    }
    return ok;
}
