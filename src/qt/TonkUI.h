// The program's one window: the page in its web view, the menus, the engine's project callbacks,
// opening and saving projects, rendering the active idea to a file, and the feedback prompt at exit.
#pragma once

#include "ui_TonkUI.h"

#include <QMainWindow>
#include <QString>
#include <QUrl>

class TonkApp;
class TonkEngine;
class TonkEngineFacade;
class TonkWebView;

class TonkUI : public QMainWindow, public Ui_TonkMainWindow
{
    Q_OBJECT

public:
    // Asks for the agreement first when it was never given (Cancel ends the program), then builds the
    // window with the page and shows it. startPath: the project to open once the page is ready.
    TonkUI(TonkEngineFacade* facade, TonkApp* app, bool firstRun, QString startPath);
    // Asks for feedback when the user has not answered yet.
    ~TonkUI() override;

    TonkWebView* webView() const { return m_pWebView; }
    QString currentProjectPath() const { return m_currentProjectPath; }
    QString documentsFolder() const { return m_documentsFolder; }
    QString pendingPath() const { return m_pendingPath; }
    bool isGuiReady() const { return m_bGuiReady; }

    // The smallest page that shows every control whole; the window cannot be made smaller.
    static constexpr int PAGE_MIN_WIDTH = 1024;
    static constexpr int PAGE_MIN_HEIGHT = 620;

    static const char* const HELP_URL;
    static const char* const SUPPORT_URL;
    static const char* const FORUM_URL;
    static const char* const FEEDBACK_URL;

public slots:
    void saveRender();
    void openTonk(QString path = QString());
    void openTonkWhenReady(QString path);
    void newTonk();
    // 0 when saved. An empty path asks where to save.
    int saveTonk(QString path = QString());
    void showPreferences();
    void showMidiExportDialog(int dawIndex);
    void projectModified(bool modified);
    void projectCleared();
    bool discardChangesConfirmation();
    QUrl getFeedbackUrl();

private slots:
    void slotSaveTonk();
    void slotSaveTonkAs();
    void slotShareTonk();
    void slotAboutTonk();
    void slotShowFreestyleRecorder();
    void slotShowInstruments();
    void slotShowTutorial();
    void slotOnlineHelp();
    void slotSupport();
    void slotForum();
    void slotSendUsIdeas();
    void slotLoadTonkFromArguments();
    void setGuiReady();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TonkEngine* engine() const;
    void askForAgreement();
    void connectActions();
    void setUpInstantExport();
    void registerProjectCallbacks();
    void loadFonts();
    void callJavaScript(const QString& script);
    void callJavaScripts(const QStringList& scripts);
    // Title, modified marker, current path and the open dialog's next start, after opening or saving.
    void showProjectAt(const QString& path);
    QString songDialogStart() const;
    // Says which file did not open and why.
    void refuseToOpen(const QString& path, const QString& why);
    // Save As: the song's real path (with its suffix), confirmed when something is there; empty when
    // the user gave up.
    QString askWhereToSave();
    bool confirmReplacing(const QString& path, const QString& existing);
    // The page shows the unsaved mark from what it is told here.
    void tellPageModified(bool modified);

    TonkWebView* m_pWebView = nullptr;
    TonkEngineFacade* m_pFacade;
    TonkApp* m_pApp;
    QString m_currentProjectPath;
    QString m_startPath; // the command line's project until the page's first readiness
    QString m_documentsFolder;
    bool m_bGuiReady = false;
    // The window was closed while a save ran.
    bool m_bCloseAfterSave = false;
    QString m_pendingPath;
    int m_iPageModified = -1; // what the page was last told: -1 nothing yet
};
