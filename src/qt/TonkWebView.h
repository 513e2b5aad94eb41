// The web view that shows the page and is its bridge to the engine: the page calls the view through
// `nativeTonk` (TonkPageBridge), the engine calls the page's handleMsgFromQt4.
#pragma once

#include "JsMessageRing.h"
#include "NativeInterfaces.h"

#include <QPointer>
#include <QUrl>
#include <QWebView>

#include <atomic>
#include <string>

class Keyboard;
class QSocketNotifier;
class TonkEngineFacade;
class TonkPageBridge;

// The body of a single-quoted JavaScript string that holds text unchanged.
QString escapeForJs(const QString& text);

class TonkWebView : public QWebView, public NativeJsBridge
{
    Q_OBJECT

public:
    // Loads the page from the page folder, or `page` when one is given (tests load their own).
    TonkWebView(QWidget* parent, TonkEngineFacade* facade, bool firstRun, bool loadProjectOnStartup,
                const QUrl& page = QUrl());
    ~TonkWebView() override;

    // Evaluates a script in the page and discards its value.
    void callJavaScript(const QString& script);

    // GUI thread only.
    void sendToJs(std::string message) override;
    // Any thread.
    void postToJs(std::string message) override;
    // Any thread: copies into the ring and wakes the GUI thread, neither allocating nor waiting.
    void postToJs(const char* text, size_t length) override;

    // The folder of tonk.html for a program in applicationDir: the bundle's Resources/html on macOS,
    // else src/html beside the executable (the build tree), else ../share/moodloom/html when that
    // exists (installed).
    static QString findPageFolder(const QString& applicationDir);

    Q_INVOKABLE QString nativeBackendId();

signals:
    void renderRequested();
    void saveRequested();
    void shareRequested();
    void tonkGuiReady();

public slots:
    QString handleMessage(QString message);
    void installJavaScriptObjects();
    void onLoadFinished(bool ok);
    bool render();
    bool save();
    bool share();
    void openBrowser(QUrl url);
    // The page passes addresses as text, which the bridge does not turn into a QUrl.
    void openBrowser(const QString& url);
    bool firstRun();
    bool setGuiReady();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    // Hands the posted messages to the page in order. GUI thread.
    void deliverPosted();
    // Any thread: makes the GUI thread deliver, once for any number of posts before it does.
    void wake();

    bool m_bFirstRun;
    bool m_bLoadProjectOnStartup;
    TonkEngineFacade* m_pFacade;
    Keyboard* m_pKeyboard;
    JsMessageRing m_posted;
    // An eventfd that a post writes and the GUI thread watches: nothing runs while nothing is posted.
    int m_iWakeFd = -1;
    QSocketNotifier* m_pWakeNotifier = nullptr;
    std::atomic<bool> m_bWakePending{false};
    bool m_bDelivering = false;
    // Whether the loaded page has its bridge: until then messages wait in m_posted.
    bool m_bPageReady = false;
    // What the page finds as `nativeTonk`; a child of the view.
    QPointer<TonkPageBridge> m_pPageBridge;
};
