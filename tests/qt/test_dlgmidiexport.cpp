// The MIDI export dialog over real exported files: its texts per DAW, one tile per idea, launching
// through the seam, the data that a drag of a tile carries, and the Instant Export folder.
#include "DawDetection.h"
#include "DlgMidiExport.h"
#include "Idea.h"
#include "IdeaCollection.h"
#include "Loop.h"
#include "LoopPool.h"
#include "MidiExportListWidget.h"
#include "MidiReader.h"
#include "TestFakes.h"
#include "TonkEngine.h"
#include "TonkWinMimeData.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// The fixture and the tests reach the engine through this reference, and it outlives a single
// test. Ideas left in the engine would therefore show up as tiles in the next one, which is why
// the fixture clears the project before and after.
fakes::SharedFacade& shared()
{
    return fakes::sharedFacade();
}

// GoogleTest builds a new fixture object for each test, so the temporary folder is fresh each
// time, while the engine behind the facade and the table of DAW programs carry over and have to be
// reset by hand.
class MidiExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine = shared().facade->m_pEngine;
        engine->clearProject();
        // A fixed tempo makes the exports repeatable: at 120 beats a minute a beat lasts half a
        // second, so the one-second loops of addIdea span two beats.
        engine->setTempo(120.0f);
        // With an empty table no DAW counts as found, whatever is installed on the machine. A test
        // that wants a launch button registers a path before it builds the dialog.
        setDawExecutables({});
        // A fatal failure in SetUp keeps the test body from running, so no export is tried without
        // a folder to write to.
        ASSERT_TRUE(dir.isValid());
    }
    // Runs after a failed assertion too, so ideas and program paths set by one test don't reach
    // the next.
    void TearDown() override
    {
        engine->clearProject();
        setDawExecutables({});
    }

    // An idea with one loop of a second holding the pitches, one every 100 ms; no loop when pitches is
    // empty.
    Idea* addIdea(const std::string& name, const std::vector<int>& pitches)
    {
        // The idea goes to the engine's collection and isn't deleted here. Callers may use the
        // returned pointer only while the project still holds the idea.
        Idea* idea = new Idea(engine->getLoopPool());
        idea->setName(name);
        engine->getIdeaCollection()->addIdea(idea);
        // Leaves before a loop is made, which gives an idea that has a tile but nothing to drag.
        if (pitches.empty())
            return idea;
        // Two floats for each of the 44100 frames passed to setAudio, 88200 in all, at a constant
        // level.
        std::vector<float> audio(44100 * 2, 0.1f);
        std::shared_ptr<Loop> loop = engine->getLoopPool()->createLoop();
        loop->setAudio(audio.data(), 44100, 0);
        TimedMidiEventList notes;
        int64_t t = 0;
        for (int pitch : pitches)
        {
            // Event times are in microseconds. For {60, 64, 67} the notes start at 0, 100000 and
            // 200000 and end at 50000, 150000 and 250000, so each ends before the next starts and
            // the list stays sorted by time. Ten pitches fit into the second, the last one ending
            // at 950000.
            notes.push_back({t, MidiMessage::createNoteOn(100, pitch, 0)});
            notes.push_back({t + 50000, MidiMessage::createNoteOff(0, pitch, 0)});
            t += 100000;
        }
        loop->setNotes(notes);
        idea->addLoop(loop);
        return idea;
    }

    // The dialog has no parent, so the returned pointer is its only owner. Nothing is exported
    // here: a test that needs files on its tiles passes the result of exportFolder as the folder.
    std::unique_ptr<DlgMidiExport> dialog(int dawIndex, const QString& folder)
    {
        return std::make_unique<DlgMidiExport>(nullptr, shared().facade, dawIndex, folder);
    }

    // Exports the ideas the engine holds at this moment, so it has to be called after addIdea. The
    // new folder lies below dir and goes away with it.
    QString exportFolder()
    {
        return DlgMidiExport::writeMidiFiles(engine, dir.path(), QDateTime::currentDateTime());
    }

    // Hidden items are left out, so indexes into the result count visible tiles and may differ
    // from rows of the widget. The items belong to the list and die with the dialog.
    static std::vector<QListWidgetItem*> tiles(DlgMidiExport& d)
    {
        std::vector<QListWidgetItem*> out;
        for (int i = 0; i < d.listWidget->count(); ++i)
            if (!d.listWidget->item(i)->isHidden())
                out.push_back(d.listWidget->item(i));
        return out;
    }

    // Not owned; SetUp takes it from the shared facade.
    TonkEngine* engine = nullptr;
    // Removes itself and the exports in it when the fixture object is destroyed.
    QTemporaryDir dir;
};

// One row of the text test: a DAW index, whether its program is found, and what the dialog must
// then show.
struct TextCase
{
    int dawIndex;
    // When true, the test registers a made-up program path under dawIndex, and the dialog must
    // offer step 1 and the launch button.
    bool found;
    const char* title;
    const char* step1; // "" when there is no step 1
    const char* step2;
    const char* launch;
    // Compared with the list's dragMode. In the drag cases further down, the indexes that have 1
    // here offer FILE_NAME_FORMAT as well as the URL, and those that have 0 offer only the URL.
    int dragMode;
};

// Rows with a found program number their steps; the others have a single unnumbered sentence.
// Index 0 appears both ways to show that the program alone makes the difference. Index 3 has
// wording of its own, while 9, 12 and -1 share the general text, with 9 differing in its drag
// mode.
const TextCase kTextCases[] = {
    {0, true, "MIDI Export to Ableton Live", "Step 1: Click the following button to launch Ableton Live.",
     "Step 2: Drag the MIDI files below and drop them into Ableton Live.", "Launch Ableton Live", 1},
    {0, false, "MIDI Export to Ableton Live", "", "Drag and drop the MIDI files below into Ableton Live.", "",
     1},
    {3, false, "MIDI Export to GarageBand", "",
     "Drag and drop the MIDI files below into a GarageBand project (where it says, \"Drag Apple Loops "
     "here\").",
     "", 1},
    {5, true, "MIDI Export to Cubase", "Step 1: Click the following button to launch Cubase.",
     "Step 2: Drag the MIDI files below and drop them into Cubase.", "Launch Cubase", 0},
    {8, true, "MIDI Export to REAPER", "Step 1: Click the following button to launch REAPER.",
     "Step 2: Drag the MIDI files below and drop them into REAPER.", "Launch REAPER", 1},
    {9, false, "MIDI Export to your DAW", "", "Drag and drop the MIDI files below into your DAW.", "", 0},
    {12, false, "MIDI Export to your DAW", "", "Drag and drop the MIDI files below into your DAW.", "", 1},
    {-1, false, "MIDI Export to your DAW", "", "Drag and drop the MIDI files below into your DAW.", "", 1},
};

// Adds a TextCase parameter to the fixture, so each row runs as its own test with its own SetUp
// and TearDown.
class MidiExportTextTest : public MidiExportTest, public ::testing::WithParamInterface<TextCase>
{
};

TEST_P(MidiExportTextTest, ShowsTheStepsForTheDaw)
{
    const TextCase& c = GetParam();
    // Has to come before the dialog is built, because the button and step 1 are checked right
    // after construction. Rows without a program rely on the empty table from SetUp.
    if (c.found)
        setDawExecutables({{c.dawIndex, "/opt/daw/program"}});
    auto d = dialog(c.dawIndex, dir.path());
    EXPECT_EQ(d->windowTitle().toStdString(), c.title);
    EXPECT_EQ(d->labelStep2->text().toStdString(), c.step2);
    EXPECT_EQ(d->listWidget->dragMode(), c.dragMode);
    if (c.found)
    {
        // Fatal checks, as the lines below dereference both pointers.
        ASSERT_NE(d->labelStep1, nullptr);
        ASSERT_NE(d->pushButtonLaunch, nullptr);
        EXPECT_EQ(d->labelStep1->text().toStdString(), c.step1);
        EXPECT_EQ(d->pushButtonLaunch->text().toStdString(), c.launch);
    }
    else
    {
        EXPECT_EQ(d->labelStep1, nullptr);
        EXPECT_EQ(d->pushButtonLaunch, nullptr);
        // The null members alone would not reveal a button that exists without being assigned, so
        // the children are searched too. Looking at direct children only leaves out buttons nested
        // deeper in the dialog.
        EXPECT_TRUE(d->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
        EXPECT_EQ(d->findChild<QPushButton*>("pushButtonLaunch"), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Daws, MidiExportTextTest, ::testing::ValuesIn(kTextCases));

TEST_F(MidiExportTest, WithoutIdeasTheListShowsNothing)
{
    // SetUp has emptied the project and nothing was exported, so no visible tile may remain.
    auto d = dialog(0, dir.path());
    EXPECT_TRUE(tiles(*d).empty());
}

TEST_F(MidiExportTest, OneTilePerIdeaInOrderAndOnlyIdeasWithLoopsCanBeDragged)
{
    // Two ideas share a name and differ in pitch, so the pitch tells which file belongs to which.
    // The idea without a loop sits between them to show that skipping it doesn't shift the files
    // of later tiles.
    addIdea("Verse #1", {60});
    addIdea("Grüße", {62});
    addIdea("Empty", {});
    addIdea("Verse #1", {64});
    auto d = dialog(0, exportFolder());
    std::vector<QListWidgetItem*> t = tiles(*d);
    // Fatal, because the checks below index up to t[3].
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0]->text(), QString("Verse #1"));
    EXPECT_EQ(t[1]->text(), QString::fromUtf8("Grüße"));
    EXPECT_EQ(t[2]->text(), QString("Empty"));
    EXPECT_EQ(t[3]->text(), QString("Verse #1"));
    EXPECT_FALSE(t[0]->icon().pixmap(256, 128).isNull());
    // An idea without loops keeps an enabled tile but can't be dragged, and asking for its drag
    // data gives null.
    EXPECT_TRUE(t[2]->flags() & Qt::ItemIsEnabled);
    EXPECT_FALSE(t[2]->flags() & Qt::ItemIsDragEnabled);
    EXPECT_EQ(d->listWidget->dragData(t[2]), nullptr);

    // Each tile's file is the one the export wrote for that idea, duplicates included.
    std::vector<QString> paths;
    // Leaves out the empty idea, so paths[2] belongs to the fourth tile, t[3].
    for (QListWidgetItem* tile : {t[0], t[1], t[3]})
    {
        paths.push_back(d->listWidget->filePathOf(tile));
        EXPECT_TRUE(QFileInfo(paths.back()).isFile()) << paths.back().toStdString();
    }
    EXPECT_TRUE(paths[1].endsWith(QString::fromUtf8("/Grüße.mid")));
    // These are the two ideas with the same name; one file must not overwrite the other.
    EXPECT_NE(paths[0], paths[2]);
    // Indexed like paths: 64 is the pitch of the second "Verse #1".
    const int firstPitches[] = {60, 62, 64};
    for (size_t i = 0; i < paths.size(); ++i)
    {
        MidiReader reader;
        ASSERT_EQ(reader.open(paths[i].toStdString()), 0);
        std::vector<TimedMidiEventList> tracks;
        ASSERT_EQ(reader.read(tracks), 0);
        // Each idea here has one loop, and its file reads back as one track whose first event is
        // the note-on.
        ASSERT_EQ(tracks.size(), 1u);
        ASSERT_FALSE(tracks[0].empty());
        EXPECT_EQ(tracks[0][0].second.m_data1, firstPitches[i]);
    }
}

TEST_F(MidiExportTest, LaunchStartsTheFoundProgramThroughTheLauncher)
{
    std::vector<QString> started;
    // Stands in for whatever starts a program: it notes the path and reports success, so clicking
    // the button runs nothing.
    DlgMidiExport::ProgramLauncher previous = DlgMidiExport::setProgramLauncher(
        [&](const QString& program)
        {
            started.push_back(program);
            return true;
        });
    // A second program under another index shows that the dialog starts the one for its own DAW
    // and not just some entry of the table.
    setDawExecutables({{8, "/opt/REAPER/reaper"}, {0, "/elsewhere/live"}});
    auto d = dialog(8, dir.path());
    ASSERT_NE(d->pushButtonLaunch, nullptr);
    d->pushButtonLaunch->click();
    DlgMidiExport::setProgramLauncher(previous);
    // Comparing the whole list also catches a second start from a single click.
    EXPECT_EQ(started, std::vector<QString>{"/opt/REAPER/reaper"});
}

// The file a URL of the drag data names, checked to lie inside folder.
void expectFileInside(const QUrl& url, const QString& folder, const QString& fileName)
{
    EXPECT_EQ(url.scheme(), QString("file"));
    // Three slashes mean a URL with an empty host, that is, a local file.
    EXPECT_TRUE(url.toString(QUrl::FullyEncoded).startsWith("file:///")) << url.toString().toStdString();
    const QFileInfo file(url.toLocalFile());
    EXPECT_TRUE(file.isFile()) << url.toString().toStdString();
    // Canonical paths have links and ".." resolved. A name such as "../x" that led out of the
    // folder would fail here, while a temporary folder reached through a link still matches.
    EXPECT_EQ(file.canonicalPath(), QFileInfo(folder).canonicalFilePath());
    EXPECT_EQ(file.fileName(), fileName);
}

struct DragCase
{
    int dawIndex;
    // Whether the drag data must offer FILE_NAME_FORMAT in addition to the URL.
    bool fileNameFormat;
};

class MidiExportDragTest : public MidiExportTest, public ::testing::WithParamInterface<DragCase>
{
};

TEST_P(MidiExportDragTest, ADragOffersTheFileInsideTheExportFolderAsAUrl)
{
    // The names hold characters with a meaning in URLs or paths. Unencoded, "#" would start a
    // fragment and "?" a query, cutting the file name short, and "%" would begin an escape.
    addIdea("Verse #1", {60});
    addIdea("../x", {62});
    addIdea("50% ?", {64});
    const QString folder = exportFolder();
    auto d = dialog(GetParam().dawIndex, folder);
    const std::vector<QListWidgetItem*> t = tiles(*d);
    ASSERT_EQ(t.size(), 3u);
    // Only the name that could leave the folder is changed, "../x" to "__x". The others stay as
    // they are on disk and are escaped in the URL, where "Verse #1.mid" ends as
    // "Verse%20%231.mid".
    const QStringList expectedNames = {"Verse #1.mid", "__x.mid", "50% ?.mid"};
    for (size_t i = 0; i < t.size(); ++i)
    {
        // The caller owns the data that dragData returns, so it is released at the end of each
        // round.
        std::unique_ptr<QMimeData> data(d->listWidget->dragData(t[i]));
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(data->hasUrls());
        EXPECT_TRUE(data->hasFormat("text/uri-list"));
        ASSERT_EQ(data->urls().size(), 1);
        expectFileInside(data->urls()[0], folder, expectedNames[int(i)]);
        EXPECT_EQ(data->hasFormat(TonkWinMimeData::FILE_NAME_FORMAT), GetParam().fileNameFormat);
        if (GetParam().fileNameFormat)
        {
            const QByteArray bytes = data->data(TonkWinMimeData::FILE_NAME_FORMAT);
            // The extra format carries the same encoded URL as text, not a plain path, so it must
            // parse back to the same file.
            EXPECT_EQ(bytes, data->urls()[0].toString(QUrl::FullyEncoded).toUtf8());
            expectFileInside(QUrl(QString::fromUtf8(bytes)), folder, expectedNames[int(i)]);
        }
    }
}

// Both drag modes are covered twice, by a named DAW and by an index with the general text.
INSTANTIATE_TEST_SUITE_P(DragModes, MidiExportDragTest,
                         ::testing::Values(DragCase{0, true}, DragCase{5, false}, DragCase{9, false},
                                           DragCase{12, true}));

// Delivers the event directly, so the widget has handled it when this returns. The argument button
// is the one that changed, which is none for a move, and buttons are those held down.
void sendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

TEST_F(MidiExportTest, DraggingATileWithTheMouseStartsADragOfItsFile)
{
    // The second of two tiles is dragged, so a drag that took the first file would be noticed.
    addIdea("Chorus", {60});
    addIdea("Verse #1", {62});
    const QString folder = exportFolder();
    auto d = dialog(0, folder);
    d->resize(800, 400);
    d->show();
    // Lets the shown dialog lay itself out; the tile's rectangle is needed below for a point that
    // really lies on it.
    QApplication::processEvents();
    MidiExportListWidget* list = d->listWidget;
    QListWidgetItem* tile = tiles(*d)[1];
    list->scrollToItem(tile);
    const QPoint at = list->visualItemRect(tile).center();
    ASSERT_TRUE(list->viewport()->rect().contains(at));

    // The press goes to the viewport, which is where an item view takes its mouse input. With a
    // drag distance of 10, the moves that follow land 30 and 60 pixels to the right of it.
    sendMouse(list->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    // The first move arms the drag, the next one past the drag distance starts it.
    for (int step = 1; step <= 2; ++step)
        sendMouse(list->viewport(), QEvent::MouseMove,
                  at + QPoint(3 * step * QApplication::startDragDistance(), 0), Qt::NoButton, Qt::LeftButton);
    // The finished drag is deleted later; until then it is the list's child.
    QDrag* drag = list->findChild<QDrag*>();
    ASSERT_NE(drag, nullptr);
    ASSERT_NE(drag->mimeData(), nullptr);
    EXPECT_TRUE(drag->mimeData()->hasFormat(TonkWinMimeData::FILE_NAME_FORMAT));
    ASSERT_EQ(drag->mimeData()->urls().size(), 1);
    expectFileInside(drag->mimeData()->urls()[0], folder, "Verse #1.mid");
    EXPECT_FALSE(drag->pixmap().isNull());
    sendMouse(list->viewport(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    d->close();
}

TEST_F(MidiExportTest, TheWrittenFilesReadBackInAnotherProgram)
{
    // Reading the files with the Python library mido checks them independently of MidiReader,
    // which could share a mistake with the writer.
    addIdea("Verse #1", {60, 64, 67});
    addIdea("../x", {48, 50});
    const QString folder = exportFolder();
    auto d = dialog(8, folder);
    QStringList files;
    for (QListWidgetItem* tile : tiles(*d))
        files << d->listWidget->filePathOf(tile);
    ASSERT_EQ(files.size(), 2);

    // Note-on times in seconds, from the file's own tempo.
    const char* script = R"(
import mido, sys
for path in sys.argv[1:]:
    f = mido.MidiFile(path)
    t = 0.0
    ons = []
    for m in f:
        t += m.time
        if m.type == 'note_on' and m.velocity > 0:
            ons.append('%d@%.2f' % (m.note, t))
    print(f.type, ' '.join(ons))
)";
    QProcess python;
    // After -c, Python puts the remaining arguments into sys.argv from index 1, so the script sees
    // the files in tile order.
    python.start("/usr/bin/python3", QStringList{"-c", script} + files);
    // Also false when Python can't be started, and waits at most a minute.
    ASSERT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(python.readAllStandardOutput());
    // The leading 1 is the MIDI file type. The 100000 microseconds between notes in addIdea come
    // back as 0.10 s, which holds only if ticks and tempo in the file agree.
    EXPECT_EQ(out.toStdString(), "1 60@0.00 64@0.10 67@0.20\n1 48@0.00 50@0.10\n");
}

TEST_F(MidiExportTest, EachExportWritesIntoAFreshFolderUnderTheDocuments)
{
    addIdea("Verse", {60});
    // A fixed time used for both exports forces the same folder name twice.
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    const QString first = DlgMidiExport::writeMidiFiles(engine, dir.path(), when);
    const QString second = DlgMidiExport::writeMidiFiles(engine, dir.path(), when);
    EXPECT_EQ(first, dir.path() + "/Moodloom/MIDI Export/2026-03-04 05-06-07");
    // The taken name gets a suffix, so the first export stays untouched.
    EXPECT_EQ(second, first + " (2)");
    EXPECT_TRUE(QFileInfo(first + "/Verse.mid").isFile());
    EXPECT_TRUE(QFileInfo(second + "/Verse.mid").isFile());

    // A file where the folder should go.
    QFile blocker(dir.path() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // No folder can be made below a plain file; the empty path is how writeMidiFiles reports that.
    EXPECT_TRUE(DlgMidiExport::writeMidiFiles(engine, dir.path() + "/blocked", when).isEmpty());
}

TEST_F(MidiExportTest, InstantExportOpensTheDialogOnTheFilesItWrote)
{
    addIdea("Verse #1", {60});
    setDawExecutables({{8, "/opt/REAPER/reaper"}});
    QString title, path;
    bool launchShown = false;
    // instantExport returns only after its dialog is closed, so the checks have to run from a
    // timer inside the dialog's own event loop.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout,
                     [&]
                     {
                         auto* d = qobject_cast<DlgMidiExport*>(QApplication::activeModalWidget());
                         // The dialog isn't up yet; the next tick looks again.
                         if (!d)
                             return;
                         poll.stop();
                         // Copied into locals because the dialog may be gone once instantExport
                         // has returned.
                         title = d->windowTitle();
                         launchShown = d->pushButtonLaunch != nullptr;
                         std::vector<QListWidgetItem*> t = tiles(*d);
                         if (!t.empty())
                             path = d->listWidget->filePathOf(t[0]);
                         // Closes the dialog, which lets instantExport return.
                         d->reject();
                     });
    poll.start(10);
    DlgMidiExport::instantExport(nullptr, shared().facade, 8);
    EXPECT_EQ(title, QString("MIDI Export to REAPER"));
    EXPECT_TRUE(launchShown);
    // instantExport takes no folder, so its files go below the user's documents and not into dir.
    // The part named after the current time isn't known here, so only the start and end of the
    // path are checked.
    const QString exports =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Moodloom/MIDI Export/";
    EXPECT_TRUE(path.startsWith(exports)) << path.toStdString();
    EXPECT_TRUE(path.endsWith("/Verse #1.mid")) << path.toStdString();
    EXPECT_TRUE(QFileInfo(path).isFile());
}
} // namespace
