#include "Settings.h"

#include "SafeFile.h"

#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
QString dataLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// XML 1.0 has no way to write most control characters or unpaired surrogates; one of them in a value
// would make the next load fail and lose every setting, so they are left out of the file.
QString xmlSafe(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i)
    {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        {
            out.append(c);
            out.append(text.at(++i));
            continue;
        }
        if (c.isSurrogate())
            continue;
        if (u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xFFFD))
            out.append(c);
    }
    return out;
}

void createDefaultSettings()
{
    qDebug() << "Creating default settings";
    Settings::save();
}

// Set when the file was there but could not be used: it is kept for the user to recover, and never
// written over while this process runs on defaults.
bool g_bFileSetAside = false;

void setAside(const QString& path, const QString& why)
{
    g_bFileSetAside = true;
    qDebug().noquote() << "Settings file" << path << "set aside:" << why
                       << "- starting on defaults and leaving the file as it is";
}

// The file's bytes when it is a regular file of a sane size, not a link. Never waits: a FIFO is
// opened without blocking and refused once it is seen to be one. *missing is set when there is no file.
bool readSettingsFile(const QString& path, QByteArray* bytes, bool* missing, QString* why)
{
    *missing = false;
    const int fd = openPlainDescriptor(QFile::encodeName(path).toStdString());
    if (fd < 0)
    {
        const int error = errno;
        *missing = error == ENOENT;
        *why = error == ELOOP    ? QStringLiteral("it is a symbolic link")
               : error == EINVAL ? QStringLiteral("it is not a regular file")
                                 : QString::fromLocal8Bit(std::strerror(error));
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok)
        *why = QString::fromLocal8Bit(std::strerror(errno));
    else if (st.st_size > Settings::MAX_FILE_BYTES)
    {
        ok = false;
        *why = QStringLiteral("it is larger than %1 bytes").arg(Settings::MAX_FILE_BYTES);
    }
    if (ok)
    {
        char buffer[65536];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof(buffer))) > 0)
        {
            bytes->append(buffer, static_cast<int>(got));
            if (bytes->size() > Settings::MAX_FILE_BYTES)
            {
                *why = QStringLiteral("it is larger than %1 bytes").arg(Settings::MAX_FILE_BYTES);
                ok = false;
                break;
            }
        }
        if (ok && got < 0)
        {
            *why = QString::fromLocal8Bit(std::strerror(errno));
            ok = false;
        }
    }
    ::close(fd);
    return ok;
}

// The DOM parser recurses once per level and overflows the stack on a deep enough file, so the depth
// (and well-formedness) is checked first by the streaming reader, which does not recurse.
bool shallowEnough(const QByteArray& bytes, QString* why)
{
    QXmlStreamReader reader(bytes);
    // As the DOM reads it: a prefix in a tag name is part of the name.
    reader.setNamespaceProcessing(false);
    int depth = 0;
    while (!reader.atEnd())
    {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > Settings::MAX_DEPTH)
        {
            *why = QStringLiteral("its elements are nested more than %1 deep").arg(Settings::MAX_DEPTH);
            return false;
        }
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    if (reader.hasError())
    {
        *why = QStringLiteral("it is not well-formed XML (%1)").arg(reader.errorString());
        return false;
    }
    return true;
}
} // namespace

QMap<QString, QString>& Settings::instance()
{
    static QMap<QString, QString>* map = nullptr;
    if (map == nullptr)
    {
        // Remembered before loading: load reads and saves through instance().
        map = new QMap<QString, QString>();
        load();
    }
    return *map;
}

QString Settings::value(const QString& key)
{
    return instance().value(key);
}

void Settings::setValue(const QString& key, const QString& value)
{
    QMap<QString, QString>& map = instance();
    map.remove(key);
    map.insert(key, value);
}

QString Settings::filePath()
{
    return dataLocation() + "/settings.xml";
}

QByteArray Settings::toXml(const QMap<QString, QString>& map)
{
    QDomDocument doc("settings");
    QDomElement root = doc.createElement("settings");
    doc.appendChild(root);
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
    {
        QDomElement element = doc.createElement(it.key());
        root.appendChild(element);
        element.appendChild(doc.createTextNode(xmlSafe(it.value())));
    }
    return doc.toByteArray(1);
}

bool Settings::save()
{
    const QString path = filePath();
    if (g_bFileSetAside)
    {
        qDebug().noquote() << "Failed to write to" << path
                           << ": the file there could not be read and is kept as it was";
        return false;
    }
    QDir(dataLocation()).mkpath(".");
    // Only a regular file is replaced, never what a link points to, a FIFO or a device.
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
    {
        qDebug().noquote() << "Failed to write to" << path << ": it is not a regular file" << __FILE__
                           << __LINE__;
        return false;
    }
    QSaveFile file(path);
    // Unbuffered: a buffered write that fails at the final flush still lets commit replace the file.
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
    {
        const QByteArray text = toXml(instance());
        if (file.write(text) == text.size() && file.commit())
            return true;
        file.cancelWriting();
    }
    qDebug().noquote() << "Failed to write to" << path << __FILE__ << __LINE__;
    return false;
}

void Settings::load()
{
    QMap<QString, QString>& map = instance();
    const QString path = filePath();
    g_bFileSetAside = false;
    QByteArray bytes;
    bool missing = false;
    QString why;
    if (!readSettingsFile(path, &bytes, &missing, &why))
    {
        if (missing)
            createDefaultSettings();
        else
            setAside(path, why);
        return;
    }
    if (!shallowEnough(bytes, &why))
    {
        setAside(path, why);
        return;
    }
    QDomDocument doc;
    QString error;
    if (!doc.setContent(bytes, &error))
    {
        setAside(path, QStringLiteral("it is not well-formed XML (%1)").arg(error));
        return;
    }
    for (QDomNode node = doc.documentElement().firstChild(); !node.isNull(); node = node.nextSibling())
    {
        if (node.isElement())
        {
            const QDomElement element = node.toElement();
            map[element.tagName()] = element.text();
        }
    }
}

bool Settings::fileSetAside()
{
    return g_bFileSetAside;
}
