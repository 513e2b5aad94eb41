/*
 * Decides for each request of the page whether it reaches the network stack. The constructor turns
 * the given folders into a list of comparable paths; createRequest asks allows, which brings a
 * local file's path into the same form and looks for a listed folder above it. A request that
 * passes goes to the base class, a refused one gets a reply that reports its error from the event
 * loop.
 */
#include "PageNetworkAccess.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QTimer>

namespace
{
// A reply that fails at once, as a missing file would.
class RefusedReply : public QNetworkReply
{
public:
    RefusedReply(QNetworkAccessManager::Operation op, const QNetworkRequest& request, QObject* parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        open(QIODevice::ReadOnly);
        setError(ContentAccessDenied, "The page may not read this file");
        setFinished(true);
        // The page listens only after it has the reply.
        QTimer::singleShot(0, this,
                           [this]
                           {
                               // The reply is the timer's context, so deleting it first cancels
                               // both signals.
                               emit errorOccurred(ContentAccessDenied);
                               emit finished();
                           });
    }
    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

QString withoutSlash(QString path)
{
    path = QDir::cleanPath(path);
    // The size check keeps the root folder as "/" rather than an empty string.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

bool inside(const QString& path, const QString& folder)
{
    // With the slash appended, "/a/b" holds "/a/b/c" but not "/a/bc"; the root already ends in
    // one.
    return path == folder || path.startsWith(folder == "/" ? folder : folder + "/");
}
} // namespace

PageNetworkAccess::PageNetworkAccess(const QStringList& folders, QObject* parent)
    : QNetworkAccessManager(parent)
{
    for (const QString& folder : folders)
    {
        if (folder.isEmpty())
            continue;
        const QString absolute = QFileInfo(folder).absoluteFilePath();
        m_folders << withoutSlash(absolute);
        const QString canonical = QFileInfo(absolute).canonicalFilePath();
        // A folder that does not exist yet has no canonical path and is listed only as given.
        if (!canonical.isEmpty())
            m_folders << withoutSlash(canonical);
    }
    m_folders.removeDuplicates();
}

bool PageNetworkAccess::allows(const QUrl& url) const
{
    if (!url.isLocalFile())
        return true;
    // Links resolved, so a link inside an allowed folder cannot point out of it.
    const QFileInfo file(url.toLocalFile());
    const QString canonical = file.canonicalFilePath();
    // A missing file has no canonical path either, so its absolute path is compared, with ".."
    // folded: "/a/b/../c" counts as "/a/c".
    const QString path = withoutSlash(canonical.isEmpty() ? file.absoluteFilePath() : canonical);
    for (const QString& folder : m_folders)
        if (inside(path, folder))
            return true;
    return false;
}

QNetworkReply* PageNetworkAccess::createRequest(Operation op, const QNetworkRequest& request,
                                                QIODevice* outgoingData)
{
    if (!allows(request.url()))
    {
        qDebug().noquote() << "The page may not read" << request.url().toLocalFile()
                           << "- only files of its own folder and the content folder";
        return new RefusedReply(op, request, this);
    }
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
}
