/*
 * Builds the page's script from one list of names and hands each call on to the web view,
 * returning the view's answer unchanged.
 */
#include "TonkPageBridge.h"

#include "TonkWebView.h"

#include <QStringList>

// The view is also the QObject parent, so it deletes the bridge along with itself.
TonkPageBridge::TonkPageBridge(TonkWebView* view) : QObject(view), m_pView(view) {}

// Each name must match an invokable method, because the script calls it on the bridge by name.
QStringList TonkPageBridge::callNames()
{
    return {"handleMessage", "render",   "save",        "share",
            "openBrowser",   "firstRun", "setGuiReady", "nativeBackendId"};
}

QString TonkPageBridge::wrapScript()
{
    QString calls;
    // For "save", arg() fills all three %1, giving o.save(a) or o.save(); a second argument would
    // be dropped.
    for (const QString& name : callNames())
        calls += QString("%1: function (a) { return arguments.length ? o.%1(a) : o.%1(); },\n").arg(name);
    calls.chop(2);
    // The parameter o still holds the bridge after window.nativeTonk is overwritten.
    return "(function (o) {\n"
           "  var calls = {\n" +
           calls +
           "\n  };\n"
           "  window.nativeTonk = Object.freeze ? Object.freeze(calls) : calls;\n"
           "})(window.nativeTonk); null";
}

QString TonkPageBridge::handleMessage(const QString& message)
{
    return m_pView->handleMessage(message);
}

bool TonkPageBridge::render()
{
    return m_pView->render();
}

bool TonkPageBridge::save()
{
    return m_pView->save();
}

bool TonkPageBridge::share()
{
    return m_pView->share();
}

void TonkPageBridge::openBrowser(const QString& url)
{
    m_pView->openBrowser(url);
}

bool TonkPageBridge::firstRun()
{
    return m_pView->firstRun();
}

bool TonkPageBridge::setGuiReady()
{
    return m_pView->setGuiReady();
}

QString TonkPageBridge::nativeBackendId()
{
    return m_pView->nativeBackendId();
}
