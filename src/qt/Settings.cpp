#include "Settings.h"

#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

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
    QDir(dataLocation()).mkpath(".");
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
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
    {
        createDefaultSettings();
        return;
    }
    QDomDocument doc;
    const bool parsed = doc.setContent(&file);
    file.close();
    if (!parsed)
    {
        createDefaultSettings();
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
