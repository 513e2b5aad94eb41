// Host tests in the real web view: one engine per executable (like the program's, never destroyed), a
// TonkWebView on a page, waits that run the event loop, script evaluation and the debug log.
#pragma once

#include "TestFakes.h"
#include "TonkEngine.h"
#include "TonkEngineFacade.h"
#include "TonkJsonApi.h"
#include "TonkWebView.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QVariant>
#include <QWebFrame>
#include <QWebPage>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

namespace webtest
{
// Runs the event loop until done() holds or timeoutMs have passed; true when it held.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done())
    {
        if (timer.elapsed() > timeoutMs)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// Everything written to the debug log (qDebug, qWarning, ...) while one of these lives, from any thread.
class LogCapture
{
public:
    LogCapture()
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
        previous() = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(previous()); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList all() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }
    // The page's console messages, as TonkWebPage writes them.
    QStringList console() const
    {
        QStringList out;
        for (const QString& line : all())
            if (line.contains(" on line:") && line.contains(" Source:"))
                out << line;
        return out;
    }
    bool contains(const QString& text) const
    {
        for (const QString& line : all())
            if (line.contains(text))
                return true;
        return false;
    }
    int count(const QString& line) const { return all().count(line); }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler h = nullptr;
        return h;
    }
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        {
            std::lock_guard<std::mutex> lock(mutex());
            lines() << message;
        }
        if (previous())
            previous()(type, context, message);
    }
};

// The one engine of the test executable, with two named audio inputs.
inline TonkEngineFacade* sharedFacade()
{
    static fakes::FakeAudioManager manager({"Test In - Ch. 1/2", "Test In - Ch. 3/4"});
    static TonkEngineFacade* facade = new TonkEngineFacade(&manager);
    return facade;
}

// A TonkWebView on a page, built on the shared engine; the view is destroyed after each test.
class WebViewFixture : public ::testing::Test
{
protected:
    void TearDown() override { m_view.reset(); }

    TonkEngineFacade* facade() { return sharedFacade(); }
    TonkEngine* engine() { return facade()->m_pEngine; }
    TonkWebView* view() { return m_view.get(); }

    // The program's page, copied beside the executables by the build.
    static QUrl realPage()
    {
        return QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/src/html/tonk.html");
    }

    // A page of the test's own, written into a folder that lives as long as the test.
    QUrl writePage(const QString& html, const QString& name = "page.html")
    {
        EXPECT_TRUE(m_dir.isValid());
        const QString path = QDir(m_dir.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(html.toUtf8());
        return QUrl::fromLocalFile(path);
    }

    // Builds the view on the page and waits for the first load; false when it did not succeed.
    bool open(const QUrl& page, bool firstRun = false, bool loadProjectOnStartup = false)
    {
        m_view.reset();
        m_iLoads = 0;
        m_iGuiReady = 0;
        m_bLastLoadOk = false;
        m_view.reset(new TonkWebView(nullptr, facade(), firstRun, loadProjectOnStartup, page));
        QObject::connect(m_view.get(), &QWebView::loadFinished,
                         [this](bool ok)
                         {
                             ++m_iLoads;
                             m_bLastLoadOk = ok;
                         });
        QObject::connect(m_view.get(), &TonkWebView::tonkGuiReady, [this] { ++m_iGuiReady; });
        m_view->resize(1024, 674);
        m_view->show();
        return waitForLoads(1);
    }

    // Waits until `loads` loads have finished since open(); true when the last one succeeded.
    bool waitForLoads(int loads, int timeoutMs = 20000)
    {
        return waitFor([&] { return m_iLoads >= loads; }, timeoutMs) && m_bLastLoadOk;
    }

    QVariant eval(const QString& script) { return m_view->page()->mainFrame()->evaluateJavaScript(script); }

    // A real key event on the view, as the window system would deliver it.
    void key(QEvent::Type type, int key, const QString& text = QString(), bool autoRepeat = false)
    {
        QKeyEvent event(type, key, Qt::NoModifier, text, autoRepeat);
        QCoreApplication::sendEvent(m_view.get(), &event);
    }

    LogCapture m_log;
    QTemporaryDir m_dir;
    std::unique_ptr<TonkWebView> m_view;
    int m_iLoads = 0;
    int m_iGuiReady = 0;
    bool m_bLastLoadOk = false;
};
} // namespace webtest
