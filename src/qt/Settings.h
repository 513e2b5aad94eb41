// The host's persistent configuration: one flat map of text keys to text values, kept as settings.xml in
// the per-user data folder. GUI thread only.
#pragma once

#include <QMap>
#include <QString>

class Settings
{
public:
    // The process-wide map, created and loaded from the file on the first call. The application and
    // organisation names must be set before then: they choose the folder.
    static QMap<QString, QString>& instance();

    // The value, or the empty text when the key is absent.
    static QString value(const QString& key);
    // In memory only; the file changes at the next save.
    static void setValue(const QString& key, const QString& value);

    // Writes the whole map, atomically: a failed save leaves the previous file. Returns false (and logs
    // "Failed to write to") when the file could not be written.
    static bool save();
    // Reads the file into the map. A missing or unreadable file is replaced at once by the map as it is.
    static void load();

    // <per-user data folder>/settings.xml
    static QString filePath();
    // The text that save writes for a map.
    static QByteArray toXml(const QMap<QString, QString>& map);
};
