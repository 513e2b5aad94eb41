/*
 * Works out the resource folder on first use, or takes one set by the caller, and publishes it as
 * a plain C string. Readers normally need just one atomic load; the mutex serialises those who
 * store a new path.
 */
#include "ResourcePath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>

#include <atomic>
#include <list>
#include <mutex>

namespace
{
std::mutex s_mutex;
// Every path ever handed out stays here, so old pointers never dangle.
std::list<std::string>& storage()
{
    // A list never moves its elements when it grows, so each string's c_str() stays put; a vector
    // could relocate them.
    static std::list<std::string> paths;
    return paths;
}
std::atomic<const char*> s_path{nullptr};

std::string applicationFolder()
{
    if (QCoreApplication::instance() != nullptr)
        return QCoreApplication::applicationDirPath().toUtf8().toStdString();
    // Without an application object (fuzzers, small tools) take the executable's folder directly.
    QFileInfo exe(QStringLiteral("/proc/self/exe"));
    return QFileInfo(exe.symLinkTarget()).absolutePath().toUtf8().toStdString();
}

// Call with s_mutex held, since the list has no protection of its own.
const char* store(std::string path)
{
    storage().push_back(std::move(path));
    const char* p = storage().back().c_str();
    // Release pairs with the acquire loads: whoever sees the pointer also sees the finished text.
    s_path.store(p, std::memory_order_release);
    return p;
}
} // namespace

std::string resourceFolderFor(const std::string& applicationDir)
{
    const QString dir = QString::fromStdString(applicationDir);
    const QString beside = dir + "/res_trial/";
    // Installed as bin/<program> and share/moodloom/resources/, under whatever prefix.
    const QString installed = QDir::cleanPath(dir + "/../share/moodloom/resources") + "/";
    // The installed folder wins only if it exists and the one beside the program does not.
    if (!QFileInfo(beside).isDir() && QFileInfo(installed).isDir())
        return installed.toStdString();
    return beside.toStdString();
}

const char* resourcePath()
{
    const char* p = s_path.load(std::memory_order_acquire);
    if (p != nullptr)
        return p;
    std::lock_guard<std::mutex> guard(s_mutex);
    // Another thread may have stored a path while this one waited for the lock.
    p = s_path.load(std::memory_order_acquire);
    if (p != nullptr)
        return p;
    return store(resourceFolderFor(applicationFolder()));
}

void setResourcePath(const std::string& dir)
{
    std::string path = dir;
    // The empty test comes first because back() needs at least one character.
    if (path.empty() || path.back() != '/')
        path += '/';
    std::lock_guard<std::mutex> guard(s_mutex);
    // Setting the same folder again returns early, so repeated calls do not grow the list.
    const char* current = s_path.load(std::memory_order_acquire);
    if (current != nullptr && path == current)
        return;
    store(std::move(path));
}
