// The page's `nativeTonk`: the calls the page makes on the native side and nothing else, each passed to
// the web view. The view itself, with every slot of a widget, is never shown to the page.
#pragma once

#include <QObject>
#include <QString>

class TonkWebView;

class TonkPageBridge : public QObject
{
    Q_OBJECT

public:
    explicit TonkPageBridge(TonkWebView* view);

    // The names the page finds on `nativeTonk`, in the order the bridge script defines them.
    static QStringList callNames();
    // Run right after the bridge is added to the window as `nativeTonk`: puts a plain object with only
    // the page's calls in its place, so QObject's own members (deleteLater, destroyed, objectName) stay
    // out of reach.
    static QString wrapScript();

    Q_INVOKABLE QString handleMessage(const QString& message);
    Q_INVOKABLE bool render();
    Q_INVOKABLE bool save();
    Q_INVOKABLE bool share();
    Q_INVOKABLE void openBrowser(const QString& url);
    Q_INVOKABLE bool firstRun();
    Q_INVOKABLE bool setGuiReady();
    Q_INVOKABLE QString nativeBackendId();

private:
    TonkWebView* m_pView;
};
