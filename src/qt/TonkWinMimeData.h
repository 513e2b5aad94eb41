// Drag data that offers a file both as a URL and in the Windows "FileName" clipboard format, which some
// music applications read instead of the URL list.
#pragma once

#include <QMimeData>
#include <QString>

class TonkWinMimeData : public QMimeData
{
    Q_OBJECT
public:
    // fileUrl: the file's URL text (encoded, as QUrl::toString(QUrl::FullyEncoded) gives it).
    explicit TonkWinMimeData(QString fileUrl);
    ~TonkWinMimeData() override;

    // Qt's name for the Windows clipboard format "FileName".
    static const char* const FILE_NAME_FORMAT;

protected:
    QVariant retrieveData(const QString& type, QVariant::Type preferredType) const override;

private:
    QString m_fileUrl;
};
