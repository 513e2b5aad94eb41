#include "TonkUI.h"

#include "BridgeRelay.h"
#include "DawDetection.h"
#include "DlgFeedback.h"
#include "DlgLicenseAgreement.h"
#include "DlgMidiExport.h"
#include "DlgPreferences.h"
#include "NativeInterfaces.h"
#include "Project.h"
#include "ProjectBundle.h"
#include "ResourcePath.h"
#include "Settings.h"
#include "TonkApp.h"
#include "TonkEngine.h"
#include "TonkEngineFacade.h"
#include "TonkWebView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QSignalMapper>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>

#include <json/json.h>

const char* const TonkUI::HELP_URL = "https://moodloom.brindle.example/help";
const char* const TonkUI::SUPPORT_URL = "https://brindle.example/support";
const char* const TonkUI::FORUM_URL = "https://moodloom.brindle.example/forum";
const char* const TonkUI::FEEDBACK_URL = "https://brindle.example/moodloom/feedback";

namespace
{
// A bundle is a folder here, so the open dialog may hand over the project file inside it, and a shell
// may add a slash to its name.
QString chosenProject(QString path)
{
    // The size check keeps a lone "/" from being cut down to an empty path.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    // A path from the command line may be relative to where the program was started.
    QFileInfo info(QFileInfo(path).absoluteFilePath());
    path = info.filePath();
    // Choosing /a/Song.tonkbundle/project.tonk gives /a/Song.tonkbundle, provided isBundle accepts
    // that folder. A project.tonk in an ordinary folder is returned as the file itself.
    if (info.fileName() == "project.tonk" && ProjectBundle::isBundle(info.absolutePath()))
        return info.absolutePath();
    return path;
}

// The song dialogs: a bundle is a folder, but the user chooses it as a song. Choosing one, by its name
// or by double-clicking it, picks it instead of stepping inside. Qt's own dialog, so that this holds on
// every desktop.
class SongFileDialog : public QFileDialog
{
public:
    SongFileDialog(QWidget* parent, const QString& title, const QString& folder, AcceptMode mode)
        : QFileDialog(parent, title, folder, "*.tonk *.tonkbundle")
    {
        setOption(QFileDialog::DontUseNativeDialog);
        setAcceptMode(mode);
        setFileMode(mode == AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        // Save As asks about the real target itself, once it has its suffix.
        setOption(QFileDialog::DontConfirmOverwrite);
        connect(this, &QFileDialog::directoryEntered, this,
                [this](const QString& folder)
                {
                    if (ProjectBundle::isBundle(QDir::cleanPath(folder)))
                        choose(QDir::cleanPath(folder));
                });
    }

    QString chosen() const { return m_chosen.isEmpty() ? selectedFiles().value(0) : m_chosen; }

    void accept() override
    {
        const QString first = QDir::cleanPath(selectedFiles().value(0));
        if (ProjectBundle::isBundle(first) && QFileInfo(first).isDir())
            choose(first);
        else
            QFileDialog::accept();
    }

private:
    void choose(const QString& bundle)
    {
        m_chosen = bundle;
        QDialog::accept();
    }

    QString m_chosen;
};

// The chosen song, or empty when the dialog was cancelled. name, when given, is proposed in folder.
QString askForSong(QWidget* parent, const QString& title, const QString& folder, QFileDialog::AcceptMode mode,
                   const QString& name = QString())
{
    SongFileDialog dialog(parent, title, folder, mode);
    if (!name.isEmpty())
        dialog.selectFile(name);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.chosen();
}

// The application's name, with the place where the title shows unsaved changes.
QString appTitle()
{
    return QCoreApplication::applicationName() + "[*]";
}

// The icon drawn at build time in every size the desktop asks for.
QIcon programIcon()
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QString(":/moodloom-%1.png").arg(size), QSize(size, size));
    return icon;
}

// "<song> — Moodloom": the song is the project's name without its extension.
QString songTitle(const QString& path)
{
    return QFileInfo(path).completeBaseName() + "[*] \u2014 " + QCoreApplication::applicationName();
}
} // namespace

TonkUI::TonkUI(TonkEngineFacade* facade, TonkApp* app, bool firstRun, QString startPath)
    : QMainWindow(nullptr), m_pFacade(facade), m_pApp(app), m_currentProjectPath(startPath),
      m_startPath(startPath)
{
    setupUi(this);
    // Qt 5 converts 8-bit text as UTF-8 wherever the host converts explicitly, so no codec is set.
    resize(width() + 4, height());
    setWindowTitle(appTitle());
    setWindowIcon(programIcon());
    if (Settings::value("eula") != "agreed")
        askForAgreement();
    connectActions();
    detectDawExecutables();
    setUpInstantExport();
    registerProjectCallbacks();
    loadFonts();

    m_documentsFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Moodloom/";
    if (firstRun)
    {
        QDir().mkpath(m_documentsFolder);
        Settings::setValue("last_tonk_load_path", m_documentsFolder);
    }

    m_pWebView = new TonkWebView(this, facade, firstRun, !m_currentProjectPath.isEmpty());
    setCentralWidget(m_pWebView);
    // The engine talks to the page through the relay, which outlives this window.
    pageRelay().attach(m_pWebView);
    engine()->setJsBridge(&pageRelay());

    connect(m_pWebView, &TonkWebView::renderRequested, this, &TonkUI::saveRender);
    connect(m_pWebView, &TonkWebView::saveRequested, this, &TonkUI::slotSaveTonk);
    connect(m_pWebView, &TonkWebView::shareRequested, this, &TonkUI::slotShareTonk);
    // The command-line project opens first, then one that a file-open request left waiting.
    connect(m_pWebView, &TonkWebView::tonkGuiReady, this, &TonkUI::slotLoadTonkFromArguments);
    connect(m_pWebView, &TonkWebView::tonkGuiReady, this, &TonkUI::setGuiReady);
    m_pWebView->setMinimumSize(PAGE_MIN_WIDTH, PAGE_MIN_HEIGHT);
    show();
}

TonkUI::~TonkUI()
{
    DlgFeedback feedback(nullptr, getFeedbackUrl());
    if (DlgFeedback::shouldShow())
        feedback.exec();
    // Nothing reaches the page once the view is going.
    if (pageRelay().target() == static_cast<NativeJsBridge*>(m_pWebView))
        pageRelay().detach();
    // The three callbacks capture this window, so the project must let go of them before the
    // window is gone. The feedback dialog above runs its own event loop, and they still work
    // during it.
    Project* project = engine()->getProject();
    project->setModifiedCallback(nullptr);
    project->setClearedCallback(nullptr);
    project->setDiscardConfirmationCallback(nullptr);
}

TonkEngine* TonkUI::engine() const
{
    return m_pFacade->m_pEngine;
}

void TonkUI::askForAgreement()
{
    DlgLicenseAgreement agreement(this);
    // The main window is not shown yet, so the dialog is centred on the screen. Without a primary
    // screen it keeps its default place.
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen)
        agreement.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, agreement.size(),
                                                  screen->availableGeometry()));
    if (agreement.licenseLoaded())
        agreement.exec();
}

void TonkUI::connectActions()
{
    connect(actionNewTonk, &QAction::triggered, this, &TonkUI::newTonk);
    // The lambda drops the checked flag of triggered and lets openTonk use its empty default path,
    // which brings up the file dialog.
    connect(actionOpenTonk, &QAction::triggered, this, [this]() { openTonk(); });
    connect(actionSaveTonk, &QAction::triggered, this, &TonkUI::slotSaveTonk);
    connect(actionSaveAs, &QAction::triggered, this, &TonkUI::slotSaveTonkAs);
    connect(actionPreferences, &QAction::triggered, this, &TonkUI::showPreferences);
    // Quitting goes through close() and therefore closeEvent, so it asks about unsaved changes
    // just as the window's close button does.
    connect(actionQuit, &QAction::triggered, this, &TonkUI::close);
    connect(actionAbout, &QAction::triggered, this, &TonkUI::slotAboutTonk);
    connect(actionShareOnSoundCloud, &QAction::triggered, this, &TonkUI::slotShareTonk);
    connect(actionViewInstruments, &QAction::triggered, this, &TonkUI::slotShowInstruments);
    connect(actionTutorial, &QAction::triggered, this, &TonkUI::slotShowTutorial);
    connect(actionOnline_Help, &QAction::triggered, this, &TonkUI::slotOnlineHelp);
    connect(actionSupport, &QAction::triggered, this, &TonkUI::slotSupport);
    connect(actionForum, &QAction::triggered, this, &TonkUI::slotForum);
    connect(actionSendUsIdeas, &QAction::triggered, this, &TonkUI::slotSendUsIdeas);
    connect(actionFreestyle_Recorder, &QAction::triggered, this, &TonkUI::slotShowFreestyleRecorder);
}

void TonkUI::setUpInstantExport()
{
    actionGarageBand->setEnabled(false);
    actionLogic->setEnabled(false);
    QSignalMapper* mapper = new QSignalMapper(this);
    // The numbers are what instantExport receives, not positions in this list: 1 and 7 are absent,
    // so a new entry needs its number written out.
    const std::pair<QAction*, int> items[] = {
        {actionAbleton_Live, 0}, {actionPro_Tools, 2},  {actionGarageBand, 3}, {actionLogic, 4},
        {actionCubase, 5},       {actionStudio_One, 6}, {actionReaper, 8},     {actionOtherDAW, 9}};
    for (const auto& [action, index] : items)
    {
        mapper->setMapping(action, index);
        // The empty qOverload picks the map() without arguments, which finds the number by the
        // action that sent the signal. Triggering actionReaper thus ends in
        // showMidiExportDialog(8).
        connect(action, &QAction::triggered, mapper, qOverload<>(&QSignalMapper::map));
    }
    connect(mapper, &QSignalMapper::mappedInt, this, &TonkUI::showMidiExportDialog);
}

void TonkUI::registerProjectCallbacks()
{
    Project* project = engine()->getProject();
    project->setModifiedCallback([this](bool modified) { projectModified(modified); });
    project->setClearedCallback([this]() { projectCleared(); });
    project->setDiscardConfirmationCallback([this]() { return discardChangesConfirmation(); });
}

void TonkUI::loadFonts()
{
    const QString folder = QString::fromUtf8(resourcePath());
    for (const char* font : {"/fonts/Muli-Regular.ttf", "/fonts/Muli-Italic.ttf", "/fonts/Muli-Light.ttf",
                             "/fonts/Muli-LightItalic.ttf"})
        QFontDatabase::addApplicationFont(folder + font);
}

void TonkUI::callJavaScript(const QString& script)
{
    // Evaluated at once and not queued as the view's sendToJs does while a page loads, so the
    // window functions named in a script must already exist in the page.
    m_pWebView->callJavaScript(script);
}

void TonkUI::callJavaScripts(const QStringList& scripts)
{
    for (const QString& script : scripts)
        callJavaScript(script);
}

void TonkUI::saveRender()
{
    QDir().mkpath(m_documentsFolder);
    QFileDialog dialog(this, tr("Save Render As..."), m_documentsFolder, "*.wav");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Added before the dialog's own question about replacing a file, so it asks about the real one.
    dialog.setDefaultSuffix("wav");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString name = dialog.selectedFiles().first();
    // The engine renders beside the target and replaces it only with a complete file.
    if (!engine()->renderToWavFile(QFile::encodeName(name).toStdString()))
    {
        qDebug() << "The render could not be written to" << name;
        QMessageBox::warning(this, QCoreApplication::applicationName(),
                             tr("The render could not be written to %1. Is there an idea with a loop?")
                                 .arg(QDir::toNativeSeparators(name)));
        return;
    }
    QMessageBox::information(this, QCoreApplication::applicationName(),
                             tr("The render was saved to %1.").arg(QDir::toNativeSeparators(name)));
}

void TonkUI::openTonk(QString path)
{
    if (path.isEmpty())
    {
        path = askForSong(this, tr("Open Song…"), songDialogStart(),
                          QFileDialog::AcceptOpen);
        if (path.isEmpty())
            return;
    }
    path = chosenProject(path);
    // A file that is no project changes nothing: not the song, its path or the title.
    Json::Value root;
    QString why;
    if (!ProjectBundle::read(path, &root, &why))
    {
        refuseToOpen(path, why);
        return;
    }
    // Asked only now that there is something to open, and before anything is cleared.
    if (!engine()->getProject()->confirmDiscard())
        return;
    // The question's Save may have written this very file: read what is there now.
    if (!ProjectBundle::read(path, &root, &why))
    {
        refuseToOpen(path, why);
        return;
    }
    ProjectBundle::load(engine(), path, root);
    showProjectAt(path);
}

QString TonkUI::songDialogStart() const
{
    // Where the last song was, unless it has gone since (the dialog would start anywhere).
    const QString last = Settings::value("last_tonk_load_path");
    return !last.isEmpty() && QFileInfo::exists(last) ? last : m_documentsFolder;
}

void TonkUI::refuseToOpen(const QString& path, const QString& why)
{
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                    tr("%1 could not be opened as a song.").arg(QDir::toNativeSeparators(path)),
                    QMessageBox::Ok, this);
    box.setInformativeText(why);
    box.exec();
}

void TonkUI::showProjectAt(const QString& path)
{
    m_currentProjectPath = path;
    setWindowTitle(songTitle(path));
    setWindowFilePath(path);
    engine()->getProject()->setModified(false);
    setWindowModified(false);
    Settings::setValue("last_tonk_load_path", ProjectBundle::isBundle(path) ? path + "/../" : path);
}

void TonkUI::openTonkWhenReady(QString path)
{
    // Only one request can wait: a second call before the page is ready replaces the first.
    // setGuiReady opens the one that is left.
    m_pendingPath = path;
    qDebug() << "openTonkWhenReady...";
    if (m_bGuiReady)
    {
        qDebug() << "openTonkWhenReady GUI ready, opening tonk...";
        openTonk(m_pendingPath);
    }
}

void TonkUI::newTonk()
{
    // Must come before clearProject, since a refusal has to leave the project and the page as they
    // are.
    if (!engine()->getProject()->confirmDiscard())
        return;
    engine()->clearProject();
    callJavaScripts({"window.showIdeaSetup()", "window.hideFreestyleRecorder()", "window.hideCredits()",
                     "window.hideHelp()", "window.hideFreestyleTempoScreen()", "window.hideBeatPickerPopup()",
                     "window.hideInstrumentPicker()", "window.hideMainMenu()"});
}

QString TonkUI::askWhereToSave()
{
    QString start = songDialogStart();
    QString proposed;
    for (;;)
    {
        QString path = askForSong(this, tr("Save Song As…"), start, QFileDialog::AcceptSave, proposed);
        if (path.isEmpty())
            return QString();
        path = chosenProject(path);
        if (!path.endsWith(".tonk") && !ProjectBundle::isBundle(path))
            path += ".tonkbundle";
        const QString existing = ProjectBundle::existingTarget(path);
        if (existing.isEmpty() || confirmReplacing(path, existing))
            return path;
        // No: nothing is written, and the user may choose another name beside it.
        start = QFileInfo(path).absolutePath();
        proposed = QFileInfo(path).fileName();
    }
}

bool TonkUI::confirmReplacing(const QString& path, const QString& existing)
{
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                    tr("%1 already exists. Do you want to replace it?").arg(QFileInfo(existing).fileName()),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setInformativeText(
        existing == path ? tr("Replacing it overwrites what is saved there.")
                         : tr("It holds the audio and MIDI of the song %1; replacing it overwrites them.")
                               .arg(QFileInfo(path).fileName()));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

int TonkUI::saveTonk(QString path)
{
    // The window answers while a save runs, so Save can be chosen again meanwhile.
    if (ProjectBundle::isSaving())
    {
        qDebug() << "A save is still running; saving" << path << "is not started.";
        return 1;
    }
    if (path.isEmpty())
    {
        path = askWhereToSave();
        if (path.isEmpty())
            return 1;
    }
    path = chosenProject(path);
    // The window answers during the save, so the song may change or be replaced meanwhile.
    Project* project = engine()->getProject();
    const int64_t song = project->sandboxGuid();
    const int64_t changes = project->changeCount();
    QString error;
    int result;
    {
        // While it runs: no second save, and a busy pointer over the window.
        actionSaveTonk->setEnabled(false);
        actionSaveAs->setEnabled(false);
        QApplication::setOverrideCursor(Qt::BusyCursor);
        result = ProjectBundle::save(engine(), path, &error);
        QApplication::restoreOverrideCursor();
        actionSaveTonk->setEnabled(true);
        actionSaveAs->setEnabled(true);
    }
    // Closed while saving: the close goes on once this returns, after any message about the save, and
    // asks again if the save failed.
    struct CloseAfterSave
    {
        TonkUI* ui;
        ~CloseAfterSave()
        {
            if (!ui->m_bCloseAfterSave)
                return;
            ui->m_bCloseAfterSave = false;
            QTimer::singleShot(0, ui, &QWidget::close);
        }
    } closeAfterSave{this};
    if (result != 0)
    {
        QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                        tr("The song could not be saved to %1.").arg(QDir::toNativeSeparators(path)),
                        QMessageBox::Ok, this);
        box.setInformativeText(error);
        box.exec();
        return result;
    }
    if (project->sandboxGuid() != song)
    {
        // Another song came while this one was saved: the file holds the old one, and the new one is
        // not given its path.
        qDebug() << "Saved" << path << "; the song was replaced meanwhile, so it keeps its own path.";
        return 0;
    }
    showProjectAt(path);
    // What changed while the save ran is not in the file.
    if (project->changeCount() != changes)
        project->setModified(true);
    return 0;
}

void TonkUI::showPreferences()
{
    DlgPreferences dialog(this, m_pApp);
    dialog.exec();
}

void TonkUI::showMidiExportDialog(int dawIndex)
{
    DlgMidiExport::instantExport(this, m_pFacade, dawIndex);
}

void TonkUI::projectModified(bool modified)
{
    tellPageModified(modified);
    if (!modified)
        return;
    qDebug() << "project modified in Qt land!";
    setWindowModified(true);
    actionSaveTonk->setEnabled(true);
}

void TonkUI::projectCleared()
{
    setWindowModified(false);
    actionSaveTonk->setEnabled(true);
    setWindowFilePath(QString());
    setWindowTitle(appTitle());
    // With no current path, the next slotSaveTonk passes an empty one and saveTonk asks where to
    // save.
    m_currentProjectPath.clear();
}

void TonkUI::tellPageModified(bool modified)
{
    if (m_iPageModified == static_cast<int>(modified))
        return;
    m_iPageModified = modified;
    NativeJsBridge* bridge = engine()->getJsBridge();
    if (!bridge)
        return;
    // The project's JSON carries the flag the callback reports.
    const Json::Value message = engine()->getProject()->toJson();
    // Posted, not sent: this may run inside a page's own call to the engine.
    bridge->postToJs(Json::StyledWriter().write(message));
}

bool TonkUI::discardChangesConfirmation()
{
    QMessageBox box(this);
    box.setWindowModality(Qt::WindowModal);
    box.setWindowTitle(QCoreApplication::applicationName());
    box.setText(tr("Do you want to save your changes to your song?"));
    box.setInformativeText(tr("Your changes will be lost if you don't save them."));
    box.setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec())
    {
    case QMessageBox::Save:
        // A song with a file is saved there, as Save does; only one without asks for a name.
        return saveTonk(m_currentProjectPath) == 0;
    case QMessageBox::Discard:
        return true;
    default:
        return false;
    }
}

QUrl TonkUI::getFeedbackUrl()
{
    return QUrl(FEEDBACK_URL);
}

void TonkUI::slotSaveTonk()
{
    qDebug() << "Save Tonk" << m_currentProjectPath;
    saveTonk(m_currentProjectPath);
}

void TonkUI::slotSaveTonkAs()
{
    saveTonk(QString());
}

void TonkUI::slotShareTonk()
{
    // There is nowhere to share to: the menu item and the page's share() only say so in the log.
    qDebug() << "Sharing is not available; nothing was shared.";
}

void TonkUI::slotAboutTonk()
{
    callJavaScript("window.showCredits()");
}

void TonkUI::slotShowFreestyleRecorder()
{
    if (!engine()->getProject()->confirmDiscard())
        return;
    engine()->clearProject();
    // The recorder is shown last, once the other screens are hidden.
    callJavaScripts({"window.hideIdeaTonk()", "window.hideIdeaSetup()", "window.hideCredits()",
                     "window.hideHelp()", "window.hideFreestyleTempoScreen()", "window.hideBeatPickerPopup()",
                     "window.hideInstrumentPicker()", "window.hideMainMenu()",
                     "window.showFreestyleRecorder()"});
}

void TonkUI::slotShowInstruments()
{
    callJavaScript("window.showInstrumentPicker()");
}

void TonkUI::slotShowTutorial()
{
    callJavaScript("window.startTutorial()");
}

void TonkUI::slotOnlineHelp()
{
    QDesktopServices::openUrl(QUrl(HELP_URL));
}

void TonkUI::slotSupport()
{
    QDesktopServices::openUrl(QUrl(SUPPORT_URL));
}

void TonkUI::slotForum()
{
    QDesktopServices::openUrl(QUrl(FORUM_URL));
}

void TonkUI::slotSendUsIdeas()
{
    QDesktopServices::openUrl(getFeedbackUrl());
}

void TonkUI::slotLoadTonkFromArguments()
{
    // Once: a later readiness report (the page loaded again) must not open the song a second time.
    const QString start = m_startPath;
    m_startPath.clear();
    if (start.isEmpty() || m_currentProjectPath != start)
        return;
    // Until it opens, the song has no file: one that is refused must not become the next save's target.
    m_currentProjectPath.clear();
    openTonk(start);
}

void TonkUI::setGuiReady()
{
    // Set before the waiting path is opened, so a request that arrives while openTonk shows a
    // dialog is opened directly and not left waiting.
    m_bGuiReady = true;
    qDebug() << "GUI Ready...";
    if (!m_pendingPath.isEmpty())
    {
        qDebug() << "Opening tonk from setGuiReady...";
        openTonk(m_pendingPath);
    }
}

void TonkUI::closeEvent(QCloseEvent* event)
{
    // Quitting mid-save would lose the song; the window closes once the save is done.
    if (ProjectBundle::isSaving())
    {
        m_bCloseAfterSave = true;
        event->ignore();
        return;
    }
    if (engine()->getProject()->confirmDiscard())
        QMainWindow::closeEvent(event);
    else
        event->ignore();
}
