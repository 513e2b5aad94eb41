#include "SafeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
const char kTempPrefix[] = ".moodloom-tmp-";

std::string folderOf(const std::string& path)
{
    std::string parent = fs::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

// A writable template for mkostemp and mkdtemp: a temporary name in path's folder.
std::vector<char> tempTemplate(const std::string& path)
{
    std::string name = folderOf(path) + "/" + kTempPrefix + "XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    return buffer;
}

void logNotRegular(const std::string& path)
{
    std::cout << "Skipped " << path << ": not a regular file" << std::endl;
}

// Flushes a folder's entries (a rename in it) to the disk; best effort.
void syncFolder(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// A fresh name for a hidden folder beside path, free at the time of asking.
std::string freeTempName(const std::string& path)
{
    std::vector<char> buffer = tempTemplate(path);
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

namespace
{
void logNotPlain(const std::string& path, const char* what)
{
    std::cout << "Skipped " << path << ": " << what << std::endl;
}

std::FILE* openForReading(const std::string& path, bool followLinks)
{
    // Non-blocking, so opening a FIFO returns at once instead of waiting for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0)
    {
        const int error = errno;
        if (!followLinks && error == ELOOP)
            logNotPlain(path, "a symbolic link");
        errno = error;
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        logNotRegular(path);
        errno = EINVAL;
        return nullptr;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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

bool isReplacementTempName(const std::string& fileName)
{
    return fileName.rfind(kTempPrefix, 0) == 0;
}

void removeLeftoverReplacements(const std::string& folder)
{
    std::error_code ec;
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (isReplacementTempName(it->path().filename().string()))
            leftovers.push_back(it->path());
    for (const fs::path& p : leftovers)
        fs::remove_all(p, ec);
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
    const std::string aside = freeTempName(b);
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
            const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
            ok = ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, buffer.data(), AT_SYMLINK_FOLLOW) == 0;
            if (ok)
                m_tempPath = buffer.data();
        }
    }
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

ReplacingFolder::ReplacingFolder(const std::string& path) : m_path(path)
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
}

bool ReplacingFolder::commit()
{
    if (m_buildPath.empty() || !syncTree(m_buildPath))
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
