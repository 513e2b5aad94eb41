/*
 * Drives a real TonkUI window over a shared fake facade and checks what the user sees, what the
 * engine holds and what lands on disk after menu actions, opens, saves, renders and closes. The
 * fixture empties the song, presets the settings and owns both the window and a temporary folder.
 * The engine and the settings are reached globally and outlive a window, so state set in one step
 * is still there in the next. A test that expects a dialog queues its answers in a ModalAnswers
 * object first, then triggers the action, then calls waitFor, because a modal dialog holds up its
 * caller until it is answered. Tests of work done during a save start a zero-delay timer before
 * the save, so that the timer fires inside it.
 */
#include "BridgeRelay.h"
#include "DlgFeedback.h"
#include "HostTestSupport.h"
#include "ModalAnswers.h"
#include "ProductFolders.h"
#include "Project.h"
#include "ProjectBundle.h"
#include "ProjectFixtures.h"
#include "Settings.h"
#include "TonkJsonApi.h"
#include "TonkUI.h"
#include "TonkWebView.h"
#include "Transport.h"
#include "UrlCatcher.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMenuBar>
#include <QSignalMapper>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebFrame>
#include <QWebPage>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using namespace projects;
using hosttest::writeFile;

namespace
{
// Flattens a menu into texts with "-" for a separator, so that one list comparison covers the
// items, their order and their grouping.
QStringList itemsOf(QMenu* menu)
{
    QStringList items;
    for (QAction* action : menu->actions())
        items << (action->isSeparator() ? "-" : action->text());
    return items;
}

// Waits without a time bound that load could break: the dialogs answer as soon as they show.
bool waitFor(const ModalAnswers& answers)
{
    // The bound counts rounds of event processing, not elapsed time. If the queued answers are not
    // used up after 2000 rounds, the result is false and the calling test fails instead of
    // hanging.
    for (int i = 0; i < 2000 && !answers.done(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return answers.done();
}

// Answers a dialog that has the named button by clicking it.
std::function<bool(QWidget*)> clicking(const char* button)
{
    // The pointer is captured, not the text, so the name must outlive the returned function; the
    // string literals passed here do.
    return [button](QWidget* dialog)
    {
        QPushButton* found = dialog->findChild<QPushButton*>(button);
        if (found)
            found->click();
        // False tells the caller that this dialog has no such button and was left untouched.
        return found != nullptr;
    };
}

// Gives a test an empty song, settings that keep the start and exit dialogs away, and a folder of
// its own. The window is made on demand, because some tests must prepare projects, settings or
// answers before it exists.
class TonkUITest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useProductFolders();
        // Without this value the window shows the agreement dialog while it is being built, and
        // with "feedback" at "0" it shows another when it is deleted.
        // AgreementFirstAndFeedbackAtExit undoes both presets to see those dialogs.
        Settings::setValue("eula", "agreed");
        Settings::setValue("feedback", "1");
        engine()->clearProject();
        ASSERT_TRUE(m_dir.isValid());
    }
    void TearDown() override
    {
        // The flag is cleared before the window is deleted, so that a test which ends with unsaved
        // work leaves no open question behind.
        engine()->getProject()->setModified(false);
        m_window.reset();
    }
    TonkUI* window(const QString& startPath = QString())
    {
        // The fixture keeps ownership and the caller gets a plain pointer, which dangles after
        // m_window.reset() or a second call to window(). A startPath is only remembered at this
        // point; the project is loaded once the page is ready.
        m_window = std::make_unique<TonkUI>(fakes::sharedFacade().facade, nullptr, false, startPath);
        return m_window.get();
    }
    QString path(const QString& name) const { return m_dir.path() + "/" + name; }
    // A saved project with one idea of the given name.
    QString savedProject(const QString& name, const std::string& idea, float bpm)
    {
        // Clears the engine before and after, so the file holds just this one idea and the test
        // goes on with an empty song. Anything already in the engine is lost, so call this before
        // adding the ideas a test wants to keep.
        engine()->clearProject();
        engine()->setTempo(bpm);
        addIdea(idea, {{2000, false, {}}}, 5);
        // The save goes straight to ProjectBundle and not through a window, so no window takes
        // this path as its current project.
        EXPECT_EQ(ProjectBundle::save(engine(), path(name), nullptr), 0);
        engine()->clearProject();
        return path(name);
    }
    void makeUnsavedWork()
    {
        addIdea("Unsaved", {{1000, false, {}}}, 2);
        // A failed ASSERT in a helper leaves the helper, not the test that called it; the test is
        // still marked as failed.
        ASSERT_TRUE(engine()->getProject()->isModified());
    }

    // Declared before m_window, so it is destroyed after it and the folder outlasts the window.
    QTemporaryDir m_dir;
    std::unique_ptr<TonkUI> m_window;
};
} // namespace

TEST_F(TonkUITest, MenusItemsAndWindow)
{
    // Pins the menu texts, shortcuts, roles and sizes. A change to the window's form has to be
    // matched here.
    TonkUI* ui = window();
    QStringList menus;
    for (QAction* action : ui->menuBar()->actions())
        menus << action->text();
    EXPECT_EQ(menus, QStringList({"File", "Options", "View", "Tools", "Help"}));
    EXPECT_EQ(itemsOf(ui->menuTonk),
              QStringList({"New...", "Open...", "-", "Save", "Save As...", "-", "Instant Export", "-",
                           "Share on SoundCloud...", "-", "Quit"}));
    EXPECT_EQ(itemsOf(ui->menuExport),
              QStringList({"Ableton Live...", "Pro Tools...", "GarageBand...", "Logic Pro...", "Cubase...",
                           "Studio One...", "REAPER...", "-", "Other DAW..."}));
    EXPECT_EQ(itemsOf(ui->menuOptions), QStringList({"Preferences..."}));
    EXPECT_EQ(itemsOf(ui->menuView), QStringList({"Instruments..."}));
    EXPECT_EQ(itemsOf(ui->menuTools), QStringList({"Freestyle Recorder..."}));
    EXPECT_EQ(itemsOf(ui->menuHelp),
              QStringList({"Community Forum...", "Send us Ideas...", "-", "Intro Tutorial", "-",
                           "Online Help...", "Support...", "-", "About...", "-"}));
    EXPECT_EQ(ui->actionNewTonk->shortcut(), QKeySequence("Ctrl+N"));
    EXPECT_EQ(ui->actionOpenTonk->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(ui->actionSaveTonk->shortcut(), QKeySequence("Ctrl+S"));
    EXPECT_EQ(ui->actionViewInstruments->shortcut(), QKeySequence("Ctrl+I"));
    // The menu roles let macOS move these three items into the application menu whatever their
    // text is.
    EXPECT_EQ(ui->actionQuit->menuRole(), QAction::QuitRole);
    EXPECT_EQ(ui->actionPreferences->menuRole(), QAction::PreferencesRole);
    EXPECT_EQ(ui->actionAbout->menuRole(), QAction::AboutRole);
    EXPECT_FALSE(ui->actionGarageBand->isEnabled());
    EXPECT_FALSE(ui->actionLogic->isEnabled());
    EXPECT_TRUE(ui->actionReaper->isEnabled());
    // windowTitle() returns the raw text with Qt's "[*]" placeholder, which shows as "*" while the
    // window is modified. TheTitleNamesTheSong checks the title as it is displayed.
    EXPECT_EQ(ui->windowTitle(), "Moodloom[*]");
    EXPECT_EQ(ui->size(), QSize(1024, 674));
    EXPECT_EQ(ui->centralWidget(), ui->webView());
    // The smallest page that shows every control whole (the page test checks that it does).
    EXPECT_EQ(ui->webView()->minimumSize(), QSize(1024, 620));
    EXPECT_TRUE(ui->isVisible());
    // The engine posts to the relay and the relay passes on to the window's web view. Because the
    // engine never holds the view itself, the view can be deleted while other threads post.
    EXPECT_EQ(engine()->getJsBridge(), &pageRelay());
    // The cast matters because a base class pointer can differ in address from the pointer to the
    // whole object.
    EXPECT_EQ(pageRelay().target(), static_cast<NativeJsBridge*>(ui->webView()));
}

TEST_F(TonkUITest, InstantExportItemsCarryTheirDawIndex)
{
    TonkUI* ui = window();
    QSignalMapper* mapper = ui->findChild<QSignalMapper*>();
    ASSERT_NE(mapper, nullptr);
    // The index is not the position in the menu: 1 and 7 have no item here, so Cubase, fifth in
    // the menu, has 5, while REAPER, seventh, has 8.
    const std::pair<QAction*, int> items[] = {{ui->actionAbleton_Live, 0}, {ui->actionPro_Tools, 2},
                                              {ui->actionGarageBand, 3},   {ui->actionLogic, 4},
                                              {ui->actionCubase, 5},       {ui->actionStudio_One, 6},
                                              {ui->actionReaper, 8},       {ui->actionOtherDAW, 9}};
    for (const auto& [action, index] : items)
        EXPECT_EQ(mapper->mapping(index), action) << index;
}

TEST_F(TonkUITest, DiscardConfirmationAnswers)
{
    TonkUI* ui = window();
    // An empty saveAs means that no file dialog is expected, and "-" means that one is expected
    // and gets cancelled. Any other text is the path to choose in it.
    struct Case
    {
        const char* name;
        QMessageBox::StandardButton button;
        QString saveAs;
        bool cleared;
    };
    const Case cases[] = {
        {"cancel", QMessageBox::Cancel, QString(), false},
        {"discard", QMessageBox::Discard, QString(), true},
        {"save", QMessageBox::Save, path("Kept.tonkbundle"), true},
        {"save, then no file", QMessageBox::Save, QString("-"), false},
    };
    for (const Case& c : cases)
    {
        // Each case starts again from a song with no file, which is why the Save answer leads on
        // to a file dialog.
        engine()->clearProject();
        makeUnsavedWork();
        ModalAnswers answers;
        answers.messageBox(c.button);
        // For "-" the dialog is answered with an empty path, which stands for the user cancelling
        // it.
        if (!c.saveAs.isEmpty())
            answers.fileDialog(c.saveAs == "-" ? QString() : c.saveAs);
        ui->newTonk();
        ASSERT_TRUE(waitFor(answers)) << c.name;
        EXPECT_EQ(answers.seen().first(),
                  "Do you want to save your changes to your song? | Your changes will be "
                  "lost if you don't save them.");
        EXPECT_EQ(answers.defaults().first(), QMessageBox::Save);
        // makeUnsavedWork adds one idea, so 1 means that the song was kept. Saving and then
        // choosing no file counts as a cancel, otherwise the work would be lost without having
        // been written.
        EXPECT_EQ(ideas()->numIdeas(), c.cleared ? 0 : 1) << c.name;
    }
    // What Save wrote opens again.
    ProjectBundle::open(engine(), path("Kept.tonkbundle"));
    EXPECT_EQ(ideaNames(), std::vector<std::string>{"Unsaved"});
}

// Unsaved work is asked about once the path is chosen, and before anything is cleared.
TEST_F(TonkUITest, OpeningAsksBeforeClearingUnsavedWork)
{
    // Made before the unsaved work, since savedProject empties the engine.
    const QString song = savedProject("Song.tonkbundle", "Saved", 90.0f);
    TonkUI* ui = window();

    makeUnsavedWork();
    ModalAnswers cancelled;
    // The two answers are used in this order: the file is chosen first and the question follows.
    // Cancelling it leaves both the song and the empty project path as they were.
    cancelled.fileDialog(song + "/project.tonk").messageBox(QMessageBox::Cancel);
    ui->openTonk();
    ASSERT_TRUE(waitFor(cancelled));
    EXPECT_EQ(cancelled.seen().first(), "Open Song…");
    EXPECT_EQ(ideaNames(), std::vector<std::string>{"Unsaved"});
    EXPECT_TRUE(ui->currentProjectPath().isEmpty());

    // A cancelled file dialog asks nothing at all.
    ModalAnswers noFile;
    noFile.fileDialog(QString());
    ui->openTonk();
    ASSERT_TRUE(waitFor(noFile));
    EXPECT_EQ(ideaNames(), std::vector<std::string>{"Unsaved"});

    ModalAnswers discarded;
    discarded.messageBox(QMessageBox::Discard);
    // The path is kept until the page reports that it is ready, so the question appears during
    // setGuiReady and not during this call.
    ui->openTonkWhenReady(song);
    ui->webView()->setGuiReady();
    ASSERT_TRUE(waitFor(discarded));
    EXPECT_EQ(ideaNames(), std::vector<std::string>{"Saved"});
    EXPECT_EQ(ui->currentProjectPath(), song);
    EXPECT_EQ(ui->windowFilePath(), song);
    EXPECT_FALSE(ui->isWindowModified());
    EXPECT_FALSE(engine()->getProject()->isModified());
    EXPECT_EQ(engine()->getTransport()->bpm(), 90.0f);
    // For a bundle the remembered value is the bundle's path followed by "/../", which leads to
    // the folder that holds the bundle. The text is compared as stored, without being normalised.
    EXPECT_EQ(Settings::value("last_tonk_load_path"), song + "/../");
}

TEST_F(TonkUITest, TheProjectFileInsideABundleOpensTheBundle)
{
    const QString song = savedProject("Song.tonkbundle", "Inside", 100.0f);
    TonkUI* ui = window();
    ModalAnswers answers;
    // Chooses the file within the bundle, yet the current path must become the bundle itself, or
    // the next save would go to the wrong place.
    answers.fileDialog(song + "/project.tonk");
    ui->openTonk();
    ASSERT_TRUE(waitFor(answers));
    EXPECT_EQ(ideaNames(), std::vector<std::string>{"Inside"});
    EXPECT_EQ(ui->currentProjectPath(), song);

    // As a shell completes a folder's name, and relative to where the program started.
    for (const QString& typed : {song + "/", QDir::current().relativeFilePath(song)})
    {
        // Clearing first means that the idea found afterwards was loaded by this open and is not
        // left over from the one before.
        engine()->clearProject();
        ui->openTonk(typed);
        EXPECT_EQ(ideaNames(), std::vector<std::string>{"Inside"}) << typed.toStdString();
        EXPECT_EQ(ui->currentProjectPath(), song) << typed.toStdString();
    }
}

TEST_F(TonkUITest, ReadinessOpensTheCommandLineProjectThenThePendingOne)
{
    const QString first = savedProject("First.tonk", "One", 80.0f);
    const QString second = savedProject("Second.tonkbundle", "Two", 160.0f);
    TonkUI* ui = window(first);
    ui->openTonkWhenReady(second);
    // The start path is already the current path although nothing has been loaded yet.
    EXPECT_EQ(ideas()->numIdeas(), 0);
    EXPECT_EQ(ui->currentProjectPath(), first);

    // The path in effect when the pending project starts to open shows which came first.
    static QString pathWhenPendingOpens;
    static TonkUI* watched;
    watched = ui;
    pathWhenPendingOpens.clear();
    QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text)
        {
            // The test depends on this log text. If the wording changes, the recorded path stays
            // empty and the comparison with the first project fails.
            if (text.contains("Opening tonk from setGuiReady..."))
                pathWhenPendingOpens = watched->currentProjectPath();
        });
    ui->webView()->setGuiReady();
    // The previous handler is put back before the checks, since the one above drops every message
    // it receives.
    qInstallMessageHandler(previous);
    EXPECT_EQ(pathWhenPendingOpens, first);
    EXPECT_EQ(ui->currentProjectPath(), second);
    EXPECT_EQ(ideaNames(), std::vector<std::string>{"Two"});
    EXPECT_EQ(Settings::value("last_tonk_load_path"), second + "/../");
    EXPECT_TRUE(ui->isGuiReady());
}

TEST_F(TonkUITest, ClosingWithCancelKeepsTheWindow)
{
    TonkUI* ui = window();
    makeUnsavedWork();
    ModalAnswers cancel;
    cancel.messageBox(QMessageBox::Cancel);
    // close() returns false when the window refuses the close event, which is how Cancel shows up
    // here.
    EXPECT_FALSE(ui->close());
    EXPECT_TRUE(waitFor(cancel));
    EXPECT_TRUE(ui->isVisible());

    ModalAnswers discard;
    discard.messageBox(QMessageBox::Discard);
    // Quit has to go through the same question as the window's close button; the song is still
    // unsaved from the step above.
    ui->actionQuit->trigger();
    EXPECT_TRUE(waitFor(discard));
    EXPECT_FALSE(ui->isVisible());
}

TEST_F(TonkUITest, SavingNamesTheWindowAndTheNextStart)
{
    TonkUI* ui = window();
    addIdea("Take", {{3000, false, {}}}, 4);
    // The window's mark follows the engine at once, with no event processing in between.
    ASSERT_TRUE(ui->isWindowModified());

    // A first save asks; a name without a suffix becomes a bundle.
    ModalAnswers first;
    first.fileDialog(path("Demo"));
    ui->actionSaveTonk->trigger();
    ASSERT_TRUE(waitFor(first));
    EXPECT_EQ(first.seen().first(), "Save Song As…");
    EXPECT_EQ(ui->currentProjectPath(), path("Demo.tonkbundle"));
    EXPECT_EQ(ui->windowFilePath(), path("Demo.tonkbundle"));
    EXPECT_FALSE(ui->isWindowModified());
    EXPECT_FALSE(engine()->getProject()->isModified());
    EXPECT_EQ(Settings::value("last_tonk_load_path"), path("Demo.tonkbundle") + "/../");
    EXPECT_TRUE(QFileInfo(path("Demo.tonkbundle/project - Audio and MIDI/Take/loop0.wav")).isFile());

    // Save again goes to the same place without asking.
    addIdea("More", {{1000, false, {}}}, 8);
    ui->actionSaveTonk->trigger();
    // No answers are queued for this save, because the song already has a file.
    EXPECT_TRUE(QFileInfo(path("Demo.tonkbundle/project - Audio and MIDI/More/loop0.wav")).isFile());

    // Save As to a plain project file keeps its media beside it.
    ModalAnswers saveAs;
    saveAs.fileDialog(path("plain.tonk"));
    ui->actionSaveAs->trigger();
    ASSERT_TRUE(waitFor(saveAs));
    EXPECT_EQ(ui->currentProjectPath(), path("plain.tonk"));
    // A plain project file is remembered by its own path, without the "/../" that a bundle gets.
    EXPECT_EQ(Settings::value("last_tonk_load_path"), path("plain.tonk"));
    EXPECT_TRUE(QFileInfo(path("plain - Audio and MIDI/More.mid")).isFile());
}

TEST_F(TonkUITest, AFailedSaveSaysSoAndReportsIt)
{
    TonkUI* ui = window();
    addIdea("Take", {{3000, false, {}}}, 4);
    ModalAnswers warning;
    warning.messageBox(QMessageBox::Ok);
    // The parent folders do not exist, so the save cannot create its bundle. The warning's answer
    // is queued beforehand, as the dialog may run before saveTonk returns.
    EXPECT_NE(ui->saveTonk(path("no/such/folder/Song.tonkbundle")), 0);
    EXPECT_TRUE(waitFor(warning));
    EXPECT_TRUE(warning.seen().first().startsWith("The song could not be saved"))
        << warning.seen().first().toStdString();
    // After a failure the song must still count as unsaved and must not take the path that was
    // never written.
    EXPECT_TRUE(ui->isWindowModified());
    EXPECT_TRUE(ui->currentProjectPath().isEmpty());
}

TEST_F(TonkUITest, RenderGoesToTheChosenFile)
{
    TonkUI* ui = window();
    addIdea("Take", {{3000, false, {}}}, 4);
    // The dialog starts in the documents folder; a name without a suffix gets ".wav"; the user is told
    // where the file went.
    QString startedIn;
    ModalAnswers answers;
    answers
        .dialog(
            [&](QWidget* widget)
            {
                QFileDialog* dialog = qobject_cast<QFileDialog*>(widget);
                if (dialog)
                    startedIn = dialog->directory().absolutePath() + "/";
                return dialog != nullptr;
            })
        .fileDialog(path("mix"))
        .messageBox(QMessageBox::Ok);
    // Emits the web view's own signal, so the connection from the page's request to the window is
    // tested along with the render.
    emit ui->webView()->renderRequested();
    ASSERT_TRUE(waitFor(answers));
    EXPECT_EQ(startedIn, ui->documentsFolder());
    EXPECT_EQ(answers.seen().first(), "Save Render As...");
    // 44 bytes of WAV header and 3000 frames of 4 bytes make 12044 bytes.
    EXPECT_EQ(QFileInfo(path("mix.wav")).size(), 44 + 3000 * 4);
    EXPECT_FALSE(QFileInfo::exists(path("mix")));
    EXPECT_TRUE(answers.seen().last().contains(path("mix.wav"))) << answers.seen().last().toStdString();

    // A file that cannot be created is reported, not a crash.
    ModalAnswers missingFolder;
    missingFolder.fileDialog(path("mix.wav")).messageBox(QMessageBox::Ok);
    // Takes away the folder that the chosen path lies in, so the output file cannot be created. It
    // also removes the earlier mix.wav, so no question about replacing it comes up.
    ASSERT_TRUE(QDir(m_dir.path()).removeRecursively());
    ui->saveRender();
    ASSERT_TRUE(waitFor(missingFolder));
    EXPECT_TRUE(missingFolder.seen().last().startsWith("The render could not be written"));
}

// A bare name in Save As is checked with the suffix it gets: an existing song is replaced only on Yes.
TEST_F(TonkUITest, SaveAsOverAnExistingSongAsksFirst)
{
    const QString song = savedProject("Song.tonkbundle", "Kept", 90.0f);
    const QString plain = savedProject("plain.tonk", "Kept too", 90.0f);
    // Removes just the project file. Its folder "plain - Audio and MIDI" stays behind, which is
    // the state the second part needs.
    ASSERT_TRUE(QFile::remove(plain));
    TonkUI* ui = window();
    addIdea("New", {{1000, false, {}}}, 3);
    // Reads the project's bytes before any save is tried, so that the answer No can be checked
    // against the exact content and not merely against the file's existence.
    const QByteArray keptProject = [&]
    {
        QFile file(song + "/project.tonk");
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();

    // No: nothing is written and the dialog asks again; cancelling it ends the save.
    ModalAnswers no;
    // Three dialogs follow one another: the file dialog, the question about replacing, and the
    // file dialog again. Without the last answer the save would keep waiting for a choice.
    no.fileDialog(path("Song")).messageBox(QMessageBox::No).fileDialog(QString());
    EXPECT_NE(ui->saveTonk(), 0);
    ASSERT_TRUE(waitFor(no));
    // Index 0 is the file dialog, so the question is at index 1. It names the file with the suffix
    // added, although just "Song" was typed.
    EXPECT_TRUE(no.seen()[1].startsWith("Song.tonkbundle already exists.")) << no.seen()[1].toStdString();
    // No is the default button, so pressing Enter by habit does not replace a song.
    EXPECT_EQ(no.defaults().first(), QMessageBox::No);
    QFile kept(song + "/project.tonk");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), keptProject);
    EXPECT_TRUE(ui->currentProjectPath().isEmpty());
    EXPECT_TRUE(ui->isWindowModified());

    // A plain project file whose media folder is still there asks about that folder.
    ModalAnswers media;
    media.fileDialog(plain).messageBox(QMessageBox::No).fileDialog(QString());
    EXPECT_NE(ui->saveTonk(), 0);
    ASSERT_TRUE(waitFor(media));
    EXPECT_TRUE(media.seen()[1].startsWith("plain - Audio and MIDI already exists."))
        << media.seen()[1].toStdString();
    EXPECT_FALSE(QFileInfo::exists(plain));
    EXPECT_TRUE(QFileInfo(path("plain - Audio and MIDI/Kept too/loop0.wav")).isFile());

    // Yes replaces it.
    ModalAnswers yes;
    yes.fileDialog(path("Song")).messageBox(QMessageBox::Yes);
    EXPECT_EQ(ui->saveTonk(), 0);
    ASSERT_TRUE(waitFor(yes));
    EXPECT_EQ(ui->currentProjectPath(), song);
    // Empties the engine and loads the bundle again, so the names come from the disk. The old idea
    // "Kept" must be gone, as the bundle is replaced and not merged.
    engine()->clearProject();
    ASSERT_TRUE(ProjectBundle::open(engine(), song));
    EXPECT_EQ(ideaNames(), std::vector<std::string>{"New"});
}

// The question before discarding work saves a song that has a file to that file, as Save does.
TEST_F(TonkUITest, TheDiscardQuestionsSaveWritesToTheSongsOwnFile)
{
    const QString song = savedProject("Song.tonkbundle", "Before", 100.0f);
    TonkUI* ui = window();
    ui->openTonk(song);
    addIdea("Added", {{1000, false, {}}}, 6);
    ModalAnswers answers;
    // Only one answer is queued and only one dialog may be seen: a file dialog here would mean
    // that the song's own path was ignored.
    answers.messageBox(QMessageBox::Save);
    ui->newTonk();
    ASSERT_TRUE(waitFor(answers));
    EXPECT_EQ(answers.seen().size(), 1) << answers.seen().join(" / ").toStdString();
    EXPECT_EQ(ideas()->numIdeas(), 0);
    ASSERT_TRUE(ProjectBundle::open(engine(), song));
    EXPECT_EQ(ideaNames(), (std::vector<std::string>{"Before", "Added"}));
}

// A file that is no song is refused with its name and the reason; the song, its path and the title stay.
TEST_F(TonkUITest, AFileThatIsNoSongIsRefused)
{
    const QString song = savedProject("Song.tonkbundle", "Open", 100.0f);
    writeFile(path("notes.txt"), "Shopping: eggs, milk.\n");
    TonkUI* ui = window();
    ui->openTonk(song);
    addIdea("Unsaved", {{1000, false, {}}}, 6);
    const QString title = ui->windowTitle();
    // Two kinds of refusal: a file whose content is no project, and a folder with a bundle's name
    // but nothing in it.
    for (const QString& name : {QString("notes.txt"), QString("Empty.tonkbundle")})
    {
        QDir().mkpath(path("Empty.tonkbundle"));
        ModalAnswers answers;
        // The song has unsaved work, but no answer is queued for the discard question: the choice
        // is refused before the current song is at stake.
        answers.fileDialog(path(name)).messageBox(QMessageBox::Ok);
        ui->openTonk();
        ASSERT_TRUE(waitFor(answers)) << name.toStdString();
        // The text before the bar names the file; the reason after it is left unchecked.
        EXPECT_TRUE(answers.seen().last().startsWith(path(name) + " could not be opened as a song. | "))
            << answers.seen().last().toStdString();
        EXPECT_EQ(ideaNames(), (std::vector<std::string>{"Open", "Unsaved"}));
        EXPECT_EQ(ui->currentProjectPath(), song);
        EXPECT_EQ(ui->windowFilePath(), song);
        EXPECT_EQ(ui->windowTitle(), title);
        EXPECT_TRUE(ui->isWindowModified());
    }
}

// A song bundle is a folder, but the Open dialog opens it instead of stepping inside.
TEST_F(TonkUITest, TheOpenDialogOpensABundleFolder)
{
    const QString song = savedProject("Song.tonkbundle", "Chosen", 100.0f);
    TonkUI* ui = window();
    ModalAnswers chosen;
    chosen.fileDialog(song);
    ui->openTonk();
    ASSERT_TRUE(waitFor(chosen));
    EXPECT_EQ(ideaNames(), std::vector<std::string>{"Chosen"});
    EXPECT_EQ(ui->currentProjectPath(), song);

    // Double-clicking it enters it only to open it.
    engine()->clearProject();
    ModalAnswers entered;
    entered.dialog(
        [&](QWidget* widget)
        {
            QFileDialog* dialog = qobject_cast<QFileDialog*>(widget);
            if (!dialog)
                return false;
            // Emits the dialog's signal by hand in place of a double click. The window has to
            // react to it by opening the bundle instead of showing its content.
            emit dialog->directoryEntered(song);
            return true;
        });
    ui->openTonk();
    ASSERT_TRUE(waitFor(entered));
    EXPECT_EQ(ideaNames(), std::vector<std::string>{"Chosen"});
}

// The page's unsaved mark is the song's modified flag: any change sets it, a save clears it, and an
// open leaves it clear.
TEST_F(TonkUITest, ThePagesUnsavedMarkFollowsTheSong)
{
    const QString song = savedProject("Song.tonkbundle", "Saved", 100.0f);
    TonkUI* ui = window();
    auto eval = [&](const QString& script)
    { return ui->webView()->page()->mainFrame()->evaluateJavaScript(script); };
    // Keeps events running while it polls, since the page and the messages to it make progress
    // only in the event loop. The last call to done() gives the result when the rounds run out.
    auto until = [&](const std::function<bool()>& done)
    {
        for (int i = 0; i < 4000 && !done(); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    };
    auto marked = [&] { return eval("Tonk.byId('save-button').className.indexOf('unsaved') >= 0").toBool(); };
    // Everything posted before the marker has reached the page once the page has seen it.
    int markers = 0;
    // The marker's number grows with each call, so a value from an earlier call cannot end the
    // wait: the third call posts 3 and waits until the page holds 3.
    auto settled = [&]
    {
        engine()->getJsBridge()->postToJs("{ \"test_marker\" : " + std::to_string(++markers) + " }");
        return until([&] { return eval("window.testMarker || 0").toInt() == markers; });
    };
    // The page must have started up before the handler for the marker can be registered, and that
    // handler must exist before settled() is first used.
    ASSERT_TRUE(
        until([&] { return eval("typeof Tonk !== 'undefined' && Tonk.App.initCount >= 1").toBool(); }));
    eval("Tonk.Bridge.on('test_marker', function (n) { window.testMarker = n; })");
    ASSERT_TRUE(settled());
    EXPECT_FALSE(marked());

    ui->openTonk(song);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(marked()) << "opened";

    // A change made through the page's own message, then one made by the engine.
    eval(QString("Tonk.Bridge.send('cloneIdea:%1')").arg(ideas()->activeIdea()->m_iId));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(marked()) << "copied";

    ui->actionSaveTonk->trigger();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(marked()) << "saved";

    addIdea("More", {{1000, false, {}}}, 3);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(marked()) << "added";

    ModalAnswers discard;
    discard.messageBox(QMessageBox::Discard);
    ui->openTonk(song);
    ASSERT_TRUE(waitFor(discard));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(marked()) << "opened again";
    // The copy "Saved 2" was saved and so comes back, while "More" was added after that save and
    // went with the Discard answer.
    EXPECT_EQ(ideaNames(), (std::vector<std::string>{"Saved", "Saved 2"}));
}

TEST_F(TonkUITest, HelpItemsOpenTheWebPages)
{
    TonkUI* ui = window();
    UrlCatcher browser;
    // Sends https links to the catcher's "open" slot, so no browser starts. The handler is
    // process-wide and must be removed before the local catcher goes away.
    QDesktopServices::setUrlHandler("https", &browser, "open");
    ui->actionOnline_Help->trigger();
    ui->actionSupport->trigger();
    ui->actionForum->trigger();
    ui->actionSendUsIdeas->trigger();
    QDesktopServices::unsetUrlHandler("https");
    // The list follows the order in which the actions were triggered above.
    EXPECT_EQ(browser.opened, QList<QUrl>({QUrl(TonkUI::HELP_URL), QUrl(TonkUI::SUPPORT_URL),
                                           QUrl(TonkUI::FORUM_URL), ui->getFeedbackUrl()}));
    for (const QUrl& url : browser.opened)
        EXPECT_TRUE(url.host().endsWith(".example")) << url.toString().toStdString();
}

TEST_F(TonkUITest, AgreementFirstAndFeedbackAtExit)
{
    // Undoes the preset made in SetUp, and has to happen before the window is built, because the
    // agreement is asked for during construction.
    Settings::instance().remove("eula");
    ModalAnswers agree;
    agree.dialog(clicking("pushButtonAgree"));
    TonkUI* ui = window();
    // Checked without waitFor: the agreement has to be settled by the time the constructor
    // returns.
    EXPECT_TRUE(agree.done());
    EXPECT_EQ(Settings::value("eula"), "agreed");
    EXPECT_TRUE(ui->isVisible());

    Settings::setValue("feedback", "0");
    ModalAnswers remind;
    remind.dialog(clicking("pushButtonRemindMeLater"));
    // Deleting the window is what brings up the feedback dialog, so its answer is queued just
    // before. "Remind me later" turns the stored "0" into "2".
    m_window.reset();
    EXPECT_TRUE(remind.done());
    EXPECT_EQ(Settings::value("feedback"), "2");
    EXPECT_TRUE(settingsFile().contains("<feedback>2</feedback>"));
}

// Threads that post to the page while the window goes away reach nothing that was freed.
TEST_F(TonkUITest, PostsDuringTheWindowsDeletionAreDropped)
{
    window();
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    std::thread poster(
        [&]()
        {
            while (!stop.load())
            {
                engine()->getJsBridge()->postToJs(std::string("{ \"test\" : 1 }"));
                posted.fetch_add(1);
            }
        });
    // Waits for 100 posts, so the other thread is certainly running when the window is deleted.
    while (posted.load() < 100)
        std::this_thread::yield();
    m_window.reset();
    const int atDeletion = posted.load();
    // Asks for 100 more posts after the deletion. With 250 counted at that point the loop ends at
    // 350, which proves that the thread went on posting with no window there.
    while (posted.load() < atDeletion + 100)
        std::this_thread::yield();
    stop = true;
    // The thread uses local variables by reference, so it must have ended before they go out of
    // scope. Destroying a std::thread that was not joined would also end the program.
    poster.join();
    // The relay loses its target but stays installed in the engine, so later posts still have a
    // valid object to arrive at.
    EXPECT_EQ(pageRelay().target(), nullptr);
    EXPECT_EQ(engine()->getJsBridge(), &pageRelay());
    // Delivers whatever is still queued, so that an event aimed at the deleted window would show
    // up in this test and not in a later one.
    QApplication::processEvents();
}

// The title names the song the way the desktop lists windows, and marks unsaved changes.
TEST_F(TonkUITest, TheTitleNamesTheSong)
{
    const QString song = savedProject("My Song.tonkbundle", "Saved", 100.0f);
    const QString take = savedProject("take.two.tonk", "Take", 100.0f);
    TonkUI* ui = window();
    // The native window's title is the finished text, with file name, mark and program name put
    // together; it exists only once the window has been created.
    ASSERT_NE(ui->windowHandle(), nullptr);
    EXPECT_EQ(ui->windowHandle()->title(), "Moodloom");
    struct Case
    {
        QString path;
        QString title;
    };
    // Only the last suffix is dropped: "take.two.tonk" becomes "take.two", not "take".
    const Case cases[] = {{song, "My Song \u2014 Moodloom"}, {take, "take.two \u2014 Moodloom"}};
    for (const Case& c : cases)
    {
        ui->openTonk(c.path);
        EXPECT_EQ(ui->windowHandle()->title(), c.title);
        addIdea("Changed", {{1000, false, {}}}, 2);
        EXPECT_EQ(ui->windowHandle()->title(), QString(c.title).replace(" \u2014", "* \u2014"));
        // Clears the song's flag and the window's mark, so the next round's openTonk asks no
        // question; no answer is queued for one.
        engine()->getProject()->setModified(false);
        ui->setWindowModified(false);
    }
    engine()->clearProject();
    EXPECT_EQ(ui->windowHandle()->title(), "Moodloom");
}

// The window carries the program's icon, drawn at build time, in the sizes a desktop shows.
TEST_F(TonkUITest, TheWindowHasTheProgramsIcon)
{
    TonkUI* ui = window();
    const QIcon icon = ui->windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 32, 48, 256})
    {
        // Checks the sizes the icon itself holds, because pixmap() can also shrink a larger image
        // and would hide a missing size.
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
        const QImage image = icon.pixmap(size, size).toImage();
        EXPECT_EQ(image.size(), QSize(size, size));
        // An opaque pixel in the middle shows that something was drawn and the image is not just
        // an empty one of the right size.
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255) << size;
    }
}

// The window answers while a save runs: a second save started meanwhile writes nothing, and closing the
// window waits for the save, then closes it.
TEST_F(TonkUITest, DuringASaveAnotherSaveIsRefusedAndClosingWaitsForItsEnd)
{
    TonkUI* ui = window();
    // Twenty long loops keep the save busy long enough for the timer below to fire inside it.
    std::vector<LoopSpec> loops(20, LoopSpec{176400, false, {}});
    addIdea("Long", loops, 3);
    // The starting values are the opposite of what is expected below, so the checks fail if the
    // timer's function never runs during the save.
    bool ranDuringSave = false;
    bool closedDuringSave = true;
    bool saveActionsEnabled = true;
    int secondSave = 0;
    // A zero-delay timer fires as soon as events are processed, and here that first happens inside
    // saveTonk. The function uses local variables by reference, which are still alive then.
    QTimer::singleShot(0, ui,
                       [&]
                       {
                           ranDuringSave = ProjectBundle::isSaving();
                           saveActionsEnabled =
                               ui->actionSaveTonk->isEnabled() || ui->actionSaveAs->isEnabled();
                           secondSave = ui->saveTonk(path("Second.tonkbundle"));
                           closedDuringSave = ui->close();
                       });
    EXPECT_EQ(ui->saveTonk(path("Long.tonkbundle")), 0);
    ASSERT_TRUE(ranDuringSave);
    EXPECT_FALSE(saveActionsEnabled);
    EXPECT_NE(secondSave, 0);
    EXPECT_FALSE(QFileInfo::exists(path("Second.tonkbundle")));
    // close() is refused at that moment but remembered; the window goes away later without a
    // second request.
    EXPECT_FALSE(closedDuringSave);
    // Loops are numbered from 0, so loop19 is the last of the twenty and shows that the save ran
    // to its end in spite of the close.
    EXPECT_TRUE(QFileInfo(path("Long.tonkbundle/project - Audio and MIDI/Long/loop19.wav")).isFile());
    EXPECT_TRUE(ui->actionSaveTonk->isEnabled());
    // The close goes on once the save is done.
    for (int i = 0; i < 200 && ui->isVisible(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(ui->isVisible());
}

// A close asked for during a save that then fails waits for the user to read why: the failure comes
// first, then the question about the unsaved song.
TEST_F(TonkUITest, AFailedSaveSaysWhyBeforeAClosedWindowAsksAboutTheSong)
{
    TonkUI* ui = window();
    addIdea("Long", std::vector<LoopSpec>(20, LoopSpec{176400, false, {}}), 3);
    // A file of the user's where the idea's folder must go: the save fails only once the song is written.
    ASSERT_TRUE(QDir().mkpath(path("Song.tonkbundle/project - Audio and MIDI")));
    // A plain file now has the name that the idea "Long" needs for its folder, so the folder
    // cannot be made.
    writeFile(path("Song.tonkbundle/project - Audio and MIDI/Long"), "mine");
    bool ranDuringSave = false;
    QTimer::singleShot(0, ui,
                       [&]
                       {
                           ranDuringSave = ProjectBundle::isSaving();
                           ui->close();
                       });
    ModalAnswers answers;
    // The order of the answers is the point of the test: first Ok for the failure, then Discard
    // for the question that the waiting close brings up.
    answers.messageBox(QMessageBox::Ok).messageBox(QMessageBox::Discard);
    EXPECT_NE(ui->saveTonk(path("Song.tonkbundle")), 0);
    ASSERT_TRUE(ranDuringSave);
    ASSERT_TRUE(waitFor(answers)) << answers.unexpected().join(", ").toStdString();
    // Stops the test here when the number differs, since the two lines below index into the list.
    ASSERT_EQ(answers.seen().size(), 2);
    EXPECT_TRUE(answers.seen()[0].startsWith("The song could not be saved"))
        << answers.seen()[0].toStdString();
    EXPECT_TRUE(answers.seen()[1].startsWith("Do you want to save your changes"))
        << answers.seen()[1].toStdString();
    for (int i = 0; i < 200 && ui->isVisible(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(ui->isVisible());
}

// The page keeps working while a save runs. A change made meanwhile is not in the file, so the song stays
// marked unsaved; a song that replaced the saved one meanwhile is not given the saved one's file.
TEST_F(TonkUITest, WhatHappensToTheSongDuringASaveIsNotTakenAsSaved)
{
    // Each case pairs a message with its expected outcome: whether the song counts as modified
    // after the save, and whether it still belongs to the saved file. An empty message is the
    // control case, in which nothing happens meanwhile.
    const struct
    {
        const char* name;
        std::function<std::string(int idea)> message; // sent through the page's API during the save
        bool modified;
        bool sameSong;
    } cases[] = {
        {"nothing", nullptr, false, true},
        {"rename",
         [](int idea)
         { return "{\"idea_collection\":{\"ideas\":[{\"id\":" + std::to_string(idea) + ",\"name\":\"Renamed\"}]}}"; },
         true, true},
        {"clear", [](int) { return std::string("clearProject"); }, false, false},
    };
    TonkUI* ui = window();
    // Handles messages for the same engine as the window, so the test can act as the page does
    // without running a script.
    TonkJsonApi api(engine());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        engine()->clearProject();
        // Gives the song a path other than the one saved to below. A path left unchanged, a path
        // newly taken and an empty path can then be told apart.
        ASSERT_EQ(ui->saveTonk(path("Before.tonkbundle")), 0);
        addIdea("Long", std::vector<LoopSpec>(20, LoopSpec{176400, false, {}}), 3);
        engine()->getProject()->setModified(true);
        // Read before the save starts, because the rename message has to name the idea by its id.
        const int idea = ideas()->activeIdeaId();
        bool ranDuringSave = false;
        QTimer::singleShot(0, ui,
                           [&]
                           {
                               ranDuringSave = ProjectBundle::isSaving();
                               // An empty std::function is false; calling one would throw
                               // std::bad_function_call.
                               if (c.message)
                                   api.handleMessage(c.message(idea));
                           });
        const QString saved = path(QString("%1.tonkbundle").arg(c.name));
        ASSERT_EQ(ui->saveTonk(saved), 0);
        ASSERT_TRUE(ranDuringSave);
        // The rename came after the saved state was fixed, so the song stays modified. The cleared
        // song is a new, empty one and has nothing to save.
        EXPECT_EQ(engine()->getProject()->isModified(), c.modified);
        EXPECT_EQ(ui->isWindowModified(), c.modified);
        // A cleared song has no file of its own.
        EXPECT_EQ(ui->currentProjectPath().toStdString(), c.sameSong ? saved.toStdString() : std::string());
        // The file holds the song as it was when the save began.
        EXPECT_TRUE(QFileInfo(saved + "/project - Audio and MIDI/Long/loop19.wav").isFile());
        // In the rename case the folder keeps the old name "Long", so the change made during the
        // save did not leak into the file.
        EXPECT_FALSE(QFileInfo::exists(saved + "/project - Audio and MIDI/Renamed"));
    }
}
