// What the page may read from the disk: files in its own folder and in the content folder. Every other
// local file the page asks for (an XMLHttpRequest for /etc/hostname, say) is refused with an error.
#pragma once

#include <QNetworkAccessManager>
#include <QStringList>

class PageNetworkAccess : public QNetworkAccessManager
{
    Q_OBJECT

public:
    PageNetworkAccess(const QStringList& folders, QObject* parent = nullptr);

    // Addresses other than local files are left to the base class.
    bool allows(const QUrl& url) const;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

private:
    // Each folder as given and with its links resolved, without a trailing '/'.
    QStringList m_folders;
};
