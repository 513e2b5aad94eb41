/*
 * Offers one file's URL text under two drag-and-drop formats and logs each format a drop target
 * asks for, together with the data handed back.
 */
#include "TonkWinMimeData.h"

#include <QUrl>
#include <QtDebug>

const char* const TonkWinMimeData::FILE_NAME_FORMAT = "application/x-qt-windows-mime;value=\"FileName\"";

TonkWinMimeData::TonkWinMimeData(QString fileUrl) : m_fileUrl(std::move(fileUrl))
{
    // Reads the member, because the parameter was moved from in the initializer list.
    setData(FILE_NAME_FORMAT, m_fileUrl.toUtf8());
    // Drop targets that ask for a URL list find one too.
    setUrls({QUrl(m_fileUrl)});
}

TonkWinMimeData::~TonkWinMimeData() = default;

QVariant TonkWinMimeData::retrieveData(const QString& type, QVariant::Type preferredType) const
{
    QVariant value = QMimeData::retrieveData(type, preferredType);
    if (type == QLatin1String(FILE_NAME_FORMAT))
        qDebug() << "mimetype matches,  data is" << value;
    else
        qDebug() << "mimetype:" << type << "and data is" << value;
    return value;
}
