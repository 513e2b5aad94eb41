/*
 * Exports the ideas as MIDI files and offers them as draggable tiles for one DAW, with a button
 * that starts its program. instantExport runs the whole path: writeMidiFiles makes a folder and
 * has the engine fill it, then a dialog is built on that folder and run modally. The tiles take
 * their file names from the collection, not from the export's result. Program paths come from the
 * table of DawDetection, which has to be filled before the dialog is built for the launch button
 * to appear.
 */
#include "DlgMidiExport.h"

#include "DawDetection.h"
#include "Idea.h"
#include "IdeaCollection.h"
#include "MidiExportListWidget.h"
#include "TonkEngine.h"
#include "TonkEngineFacade.h"
#include "TonkEngineRender.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QtDebug>

#include <map>
#include <mutex>
#include <string>

namespace
{
// Holds the launcher that launch calls and setProgramLauncher swaps. The default starts the
// program detached, so it outlives this process.
DlgMidiExport::ProgramLauncher& programLauncher()
{
    static DlgMidiExport::ProgramLauncher launcher = [](const QString& program)
    { return QProcess::startDetached(program, {}); };
    return launcher;
}

// For each idea of the collection, in order: its name and the name of its exported file, empty for an
// idea that the export does not write.
std::vector<std::pair<std::string, std::string>> ideaTiles(IdeaCollection* collection)
{
    // Held over both the name lookup and the walk, so that a thread taking the same mutex cannot
    // change the collection between them.
    std::lock_guard<std::recursive_mutex> lock(collection->m_mutex);
    std::map<Idea*, std::string> fileNames;
    for (const auto& [idea, fileName] : exportedIdeas(collection))
        fileNames[idea] = fileName;
    std::vector<std::pair<std::string, std::string>> tiles;
    for (Idea* idea : *collection)
        tiles.emplace_back(idea->name(), fileNames.count(idea) ? fileNames[idea] : std::string());
    return tiles;
}
} // namespace

// An empty dropTarget means that the name serves as the target, which the constructor fills in;
// GarageBand is the one entry with its own wording. An index outside the list gets the same name
// as DAW_INDEX_OTHER but drag mode 1 instead of 0.
DlgMidiExport::Daw DlgMidiExport::daw(int dawIndex)
{
    switch (dawIndex)
    {
    case 0:
        return {"Ableton Live", QString(), 1};
    case 1:
        return {"FL Studio", QString(), 1};
    case 2:
        return {"Pro Tools", QString(), 1};
    case 3:
        return {"GarageBand", "a GarageBand project (where it says, \"Drag Apple Loops here\")", 1};
    case 4:
        return {"Logic Pro", QString(), 1};
    case 5:
        return {"Cubase", QString(), 0};
    case 6:
        return {"Studio One", QString(), 1};
    case 7:
        return {"Reason", QString(), 1};
    case 8:
        return {"REAPER", QString(), 1};
    case DAW_INDEX_OTHER:
        return {tr("your DAW"), QString(), 0};
    default:
        return {tr("your DAW"), QString(), 1};
    }
}

DlgMidiExport::DlgMidiExport(QWidget* parent, TonkEngineFacade* engine, int dawIndex, QString exportDir)
    : QDialog(parent), m_pEngine(engine), m_iDawIndex(dawIndex)
{
    setupUi(this);
    connect(pushButtonLaunch, &QPushButton::clicked, this, &DlgMidiExport::launch);

    Daw info = daw(dawIndex);
    if (info.dropTarget.isEmpty())
        info.dropTarget = info.name;
    listWidget->setDragMode(info.dragMode);

    setWindowTitle(tr("MIDI Export to %1").arg(info.name));
    labelStep1->setText(tr("Step 1: Click the following button to launch %1.").arg(info.name));
    labelStep2->setText(tr("Step 2: Drag the MIDI files below and drop them into %1.").arg(info.dropTarget));
    pushButtonLaunch->setText(tr("Launch %1").arg(info.name));

    // value() yields an empty string for a missing index without adding it to the table, so
    // missing and empty entries take the same path. This has to follow the texts set above, since
    // those lines use the two widgets deleted here. With step 1 gone, the remaining label loses
    // its step number.
    if (dawExecutables().value(dawIndex).isEmpty())
    {
        delete pushButtonLaunch;
        pushButtonLaunch = nullptr;
        delete labelStep1;
        labelStep1 = nullptr;
        labelStep2->setText(tr("Drag and drop the MIDI files below into %1.").arg(info.dropTarget));
    }

    // The form's first list item serves as the pattern whose look and flags each tile copies, so
    // the form must keep at least one item in the list.
    QListWidgetItem* ideaTemplate = listWidget->item(0);
    for (const auto& [name, fileName] : ideaTiles(m_pEngine->m_pEngine->getIdeaCollection()))
    {
        QListWidgetItem* tile = ideaTemplate->clone();
        tile->setText(QString::fromStdString(name));
        tile->setData(MidiExportListWidget::FILE_NAME_ROLE, QString::fromStdString(fileName));
        // An idea without loops has no file to hand over.
        if (fileName.empty())
            tile->setFlags(tile->flags() & ~Qt::ItemIsDragEnabled);
        listWidget->addItem(tile);
    }
    listWidget->setExportDir(exportDir);
    // The pattern is hidden, not removed, so it still occupies row 0 and the first idea sits in
    // row 1.
    ideaTemplate->setHidden(true);
}

DlgMidiExport::~DlgMidiExport() = default;

void DlgMidiExport::accept()
{
    QDialog::accept();
}

void DlgMidiExport::reject()
{
    QDialog::reject();
}

void DlgMidiExport::launch()
{
    const QString program = dawExecutables().value(m_iDawIndex);
    // A moved or removed program fails without a message, as a shortcut to it would.
    programLauncher()(program);
    qDebug().noquote() << "Launching" << program;
}

DlgMidiExport::ProgramLauncher DlgMidiExport::setProgramLauncher(ProgramLauncher launcher)
{
    // The previous launcher is handed back so that a caller can restore it later by passing it in
    // again.
    ProgramLauncher previous = std::move(programLauncher());
    programLauncher() = std::move(launcher);
    return previous;
}

QString DlgMidiExport::writeMidiFiles(TonkEngine* engine, const QString& documentsDir, const QDateTime& when)
{
    // The time is written with dashes because Windows does not allow colons in file names.
    const QString base = documentsDir + "/Moodloom/MIDI Export/" + when.toString("yyyy-MM-dd hh-mm-ss");
    // A fresh folder each time, so a drop target still reading the last export keeps its files.
    QString folder = base;
    // A second export within the same second gets the suffix " (2)", a third " (3)".
    for (int n = 2; QFileInfo::exists(folder); ++n)
        folder = base + QString(" (%1)").arg(n);
    // mkpath also creates the missing parent folders, so the first export needs no preparation.
    if (!QDir().mkpath(folder))
    {
        qWarning().noquote() << "Failed to create" << folder;
        return QString();
    }
    // A file that failed is reported by the engine; its tile's drag then names a missing file.
    if (!engine->writeIdeasToMidi(folder.toStdString()))
        qWarning().noquote() << "Not every MIDI file could be written into" << folder;
    return folder;
}

void DlgMidiExport::instantExport(QWidget* parent, TonkEngineFacade* engine, int dawIndex)
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString folder = writeMidiFiles(engine->m_pEngine, documents, QDateTime::currentDateTime());
    // Empty means that the folder could not be created; if only some files failed, the folder is
    // still returned and the dialog opens.
    if (folder.isEmpty())
    {
        QMessageBox::warning(parent, tr("MIDI Export"),
                             tr("The MIDI files could not be written into %1.")
                                 .arg(QDir::toNativeSeparators(documents + "/Moodloom/MIDI Export")));
        return;
    }
    // exec blocks until the dialog is closed, so a local object is enough; the exported files stay
    // on disk afterwards.
    DlgMidiExport dialog(parent, engine, dawIndex, folder);
    dialog.exec();
}
