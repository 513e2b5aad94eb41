/*
 * Builds a table from DAW index to program path and keeps it in one static map that dawExecutables
 * hands out by reference. findDawExecutables goes through the install roots in a fixed order, and
 * every find writes straight into the table, so a later one overwrites an earlier one. This search
 * tests folders only; whether the program file itself exists is not checked. detectDawExecutables
 * then lays the programs found at fixed places over the result and stores it.
 */
#include "DawDetection.h"

#include <QDir>
#include <QStringList>

#include <QtDebug>
#include <initializer_list>

namespace
{
QMap<int, QString>& programTable()
{
    static QMap<int, QString> table;
    return table;
}

// Sorted names of the folders directly inside path; none when it is not given or does not exist.
QStringList folderNames(const QString& path)
{
    if (path.isEmpty())
        return {};
    QDir dir(path);
    if (!dir.exists())
        return {};
    return dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

QString absoluteFolder(const QString& path)
{
    return QDir(path).absolutePath();
}

// One entry of a version list: folder is both the name looked for and a part of the resulting
// path, program is the file inside it, and found is the log line.
struct Version
{
    const char* folder;
    const char* program;
    const char* found;
};

// Each version folder present in vendorFolder sets the program of index, in the order given.
void findVersions(QMap<int, QString>& table, int index, const QString& vendorFolder,
                  std::initializer_list<Version> versions)
{
    const QStringList present = folderNames(vendorFolder);
    for (const Version& version : versions)
    {
        // The match is exact and case-sensitive, so a folder with any addition to its name is
        // passed over.
        if (!present.contains(QLatin1String(version.folder)))
            continue;
        qDebug() << version.found;
        table[index] = vendorFolder + "/" + version.folder + "/" + version.program;
    }
}

void findFlStudio(QMap<int, QString>& table, const QString& root, bool x86)
{
    const QString folder = absoluteFolder(root) + "/Image-Line";
    if (x86)
        findVersions(table, 1, folder,
                     {{"FL Studio 10", "FL.exe", "Found FL Studio 10 (x86)"},
                      {"FL Studio 9", "FL.exe", "Found FL Studio 9 (x86)"},
                      {"FL Studio 8", "FL.exe", "Found FL Studio 8 (x86)"}});
    else
        findVersions(table, 1, folder,
                     {{"FL Studio 10", "FL.exe", "Found FL Studio 10"},
                      {"FL Studio 9", "FL.exe", "Found FL Studio 9"},
                      {"FL Studio 8", "FL.exe", "Found FL Studio 8"}});
}

void findCubase(QMap<int, QString>& table, const QString& root)
{
    // With both folders present, index 5 is written twice and ends as "Cubase 6/Cubase6.exe".
    findVersions(table, 5, absoluteFolder(root) + "/Steinberg",
                 {{"Cubase 5", "Cubase5.exe", "Found 32-bit Cubase 5"},
                  {"Cubase 6", "Cubase6.exe", "Found 32-bit Cubase 6"}});
}
} // namespace

QMap<int, QString> findDawExecutables(const DawInstallRoots& roots)
{
    QMap<int, QString> table;
    // An empty root gives an empty list, so each contains test below fails and that root adds
    // nothing.
    const QStringList x86 = folderNames(roots.programFilesX86);
    const QStringList programFiles = folderNames(roots.programFiles);

    if (!roots.programData.isEmpty())
    {
        // Both versions share index 0: if both Program folders exist, the entry ends as ".../Live
        // 9/Program/Ableton Live 9.exe".
        for (const char* live : {"Live 8", "Live 9"})
        {
            const QString folder = roots.programData + "/Ableton/" + live + "/Program";
            if (!QDir(folder).exists())
                continue;
            qDebug().noquote() << "Found Ableton Live: " + folder;
            table[0] = absoluteFolder(folder) + "/Ableton " + live + ".exe";
        }
    }
    if (x86.contains("Image-Line"))
    {
        qDebug() << "Found Image-Line (x86)";
        findFlStudio(table, roots.programFilesX86, true);
    }
    // Runs after the x86 folder, so a version found here replaces that entry; an Image-Line folder
    // without a listed version leaves it as it was.
    if (programFiles.contains("Image-Line"))
    {
        qDebug() << "Found Image-Line";
        findFlStudio(table, roots.programFiles, false);
    }
    if (x86.contains("Steinberg"))
        findCubase(table, roots.programFilesX86);
    if (programFiles.contains("Steinberg"))
        findCubase(table, roots.programFiles);
    if (x86.contains("REAPER"))
    {
        qDebug() << "Found REAPER (x86)";
        table[8] = absoluteFolder(roots.programFilesX86) + "/REAPER/reaper.exe";
    }
    if (programFiles.contains("REAPER"))
    {
        qDebug() << "Found REAPER (64-bit)";
        table[8] = absoluteFolder(roots.programFiles) + "/REAPER/reaper.exe";
    }
    return table;
}

void detectDawExecutables()
{
    QMap<int, QString> table = findDawExecutables(dawInstallRoots());
    const QMap<int, QString> installed = installedDawPrograms();
    // An installed program replaces the searched entry of the same index; entries for other
    // indexes stay.
    for (auto it = installed.begin(); it != installed.end(); ++it)
        table[it.key()] = it.value();
    setDawExecutables(table);
}

const QMap<int, QString>& dawExecutables()
{
    return programTable();
}

void setDawExecutables(const QMap<int, QString>& programs)
{
    programTable() = programs;
}
