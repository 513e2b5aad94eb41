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
    // "Failed to write to") when the file could not be written. Only a regular file is replaced (or a
    // missing one made): never a link, FIFO or device, and never a file that load had to set aside.
    static bool save();
    // Reads the file into the map. A missing file is written at once from the map as it is. A file that
    // is there but is no regular file of at most MAX_FILE_BYTES, is nested deeper than MAX_DEPTH or is
    // not well-formed is set aside with a log line: the map stays as it is (the defaults), and the file
    // is kept untouched for the user to recover, since saves are refused until the next load.
    static void load();
    // Whether the last load set the file aside.
    static bool fileSetAside();

    static constexpr qint64 MAX_FILE_BYTES = 1024 * 1024;
    // The file is two levels deep; a little room for comments and hand edits.
    static constexpr int MAX_DEPTH = 32;

    // <per-user data folder>/settings.xml
    static QString filePath();
    // The text that save writes for a map.
    static QByteArray toXml(const QMap<QString, QString>& map);
};
