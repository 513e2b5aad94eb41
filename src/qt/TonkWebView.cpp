#include "TonkWebView.h"

#include "JsMessageEvent.h"
#include "Keyboard.h"
#include "PageNetworkAccess.h"
#include "ResourcePath.h"
#include "TonkEngine.h"
#include "TonkEngineFacade.h"
#include "TonkJsonApi.h"
#include "TonkPageBridge.h"
#include "TonkWebPage.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebFrame>
#include <QWebSettings>

#include <cstdint>
#include <exception>
#include <sys/eventfd.h>
#include <unistd.h>

QString escapeForJs(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size() + text.size() / 8 + 8);
    for (const QChar c : text)
    {
        switch (c.unicode())
        {
        case '\r':
            escaped += QLatin1String("\\r");
            break;
        case '\n':
            escaped += QLatin1String("\\n");
            break;
        case '\\':
            escaped += QLatin1String("\\\\");
            break;
        case '"':
            escaped += QLatin1String("\\\"");
            break;
        case '\'':
            escaped += QLatin1String("\\'");
            break;
        // Line and paragraph separators end a line inside a string literal here, so a name holding
        // one would lose the whole message.
        case 0x2028:
            escaped += QLatin1String("\\u2028");
            break;
        case 0x2029:
            escaped += QLatin1String("\\u2029");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

TonkWebView::TonkWebView(QWidget* parent, TonkEngineFacade* facade, bool firstRun, bool loadProjectOnStartup,
                         const QUrl& page)
    : QWebView(parent), m_bFirstRun(firstRun), m_bLoadProjectOnStartup(loadProjectOnStartup),
      m_pFacade(facade), m_pKeyboard(nullptr)
{
    TonkEngine* engine = m_pFacade ? m_pFacade->m_pEngine : nullptr;
    if (engine)
    {
        engine->setJsBridge(this);
        m_pKeyboard = engine->getKeyboard();
    }
    setContextMenuPolicy(Qt::PreventContextMenu);
    setAcceptDrops(false);
    connect(this, &QWebView::loadStarted, this, [this] { m_bPageReady = false; });
    connect(this, &QWebView::loadFinished, this, &TonkWebView::onLoadFinished);

    QWebSettings* settings = QWebSettings::globalSettings();
    settings->setAttribute(QWebSettings::JavascriptCanOpenWindows, true);
    settings->setAttribute(QWebSettings::JavaEnabled, false);

    m_iWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_iWakeFd < 0)
    {
        // Without a wake-up the ring is looked at every 10 ms, as it was before there was one.
        qDebug() << "No wake-up for posted page messages: they are looked for every 10 ms";
        QTimer* drain = new QTimer(this);
        connect(drain, &QTimer::timeout, this, &TonkWebView::deliverPosted);
        drain->start(10);
    }
    else
    {
        m_pWakeNotifier = new QSocketNotifier(m_iWakeFd, QSocketNotifier::Read, this);
        connect(m_pWakeNotifier, &QSocketNotifier::activated, this,
                [this]
                {
                    // Reading resets the counter: however many posts woke it, one delivery follows.
                    uint64_t count = 0;
                    const ssize_t got = read(m_iWakeFd, &count, sizeof(count));
                    static_cast<void>(got);
                    // Acquires what the posts before the last wake-up wrote.
                    m_bWakePending.exchange(false, std::memory_order_acq_rel);
                    deliverPosted();
                });
    }

    QUrl url = page;
    if (url.isEmpty())
    {
        const QString file = findPageFolder(QCoreApplication::applicationDirPath()) + "/tonk.html";
        qDebug().noquote() << "Loading" << file;
        url = QUrl::fromLocalFile(file);
    }
    else
        qDebug().noquote() << "Loading" << url.toString();

    TonkWebPage* webPage = new TonkWebPage();
    webPage->setLinkDelegationPolicy(QWebPage::DelegateExternalLinks);
    connect(webPage, &QWebPage::linkClicked, this, qOverload<QUrl>(&TonkWebView::openBrowser));
    // Local files: the page's own folder and the content folder, nothing else.
    QStringList readable{QString::fromUtf8(resourcePath())};
    if (url.isLocalFile())
        readable << QFileInfo(url.toLocalFile()).absolutePath();
    webPage->setNetworkAccessManager(new PageNetworkAccess(readable, webPage));
    // The view takes the page over only when it has a parent.
    webPage->setParent(this);
    setPage(webPage);
    load(url);
}

TonkWebView::~TonkWebView()
{
    // The engine outlives the view: nothing may reach a destroyed bridge.
    TonkEngine* engine = m_pFacade ? m_pFacade->m_pEngine : nullptr;
    if (engine && engine->getJsBridge() == static_cast<NativeJsBridge*>(this))
        engine->setJsBridge(nullptr);
    // The page still reports a load it abandons while the base class deletes it; by then this part of
    // the view is gone.
    disconnect(this, &QWebView::loadStarted, this, nullptr);
    disconnect(this, &QWebView::loadFinished, this, &TonkWebView::onLoadFinished);
    if (QWebPage* webPage = page())
        webPage->disconnect(this);
    delete m_pWakeNotifier;
    if (m_iWakeFd >= 0)
        ::close(m_iWakeFd);
}

QString TonkWebView::findPageFolder(const QString& applicationDir)
{
    // Contents/MacOS inside Name.app: two levels up is the bundle.
    const QString tested = QDir::cleanPath(QDir(applicationDir).absoluteFilePath("../.."));
    if (tested.endsWith(".app") || tested.endsWith(".app/"))
    {
        qDebug().noquote() << "Is bundle" << tested;
        return QDir::cleanPath(applicationDir + "/../Resources/html");
    }
    qDebug().noquote() << "Is NOT a bundle" << tested;
    // An installed program: bin/<program> and share/moodloom/html/, under whatever prefix.
    const QString beside = applicationDir + "/src/html";
    const QString installed = QDir::cleanPath(applicationDir + "/../share/moodloom/html");
    if (!QFileInfo(beside).isDir() && QFileInfo(installed).isDir())
        return installed;
    return beside;
}

void TonkWebView::onLoadFinished(bool ok)
{
    if (!ok)
    {
        qDebug().noquote() << "Error loading page.";
        return;
    }
    installJavaScriptObjects();
}

void TonkWebView::installJavaScriptObjects()
{
    QWebFrame* frame = page()->mainFrame();
    // The page sees only its own calls, never the view.
    if (!m_pPageBridge)
        m_pPageBridge = new TonkPageBridge(this);
    frame->addToJavaScriptWindowObject("nativeTonk", m_pPageBridge);
    frame->evaluateJavaScript(TonkPageBridge::wrapScript());
    frame->evaluateJavaScript("window.loaded_native = true;");
    // What came while the page loaded goes first, so that checkInit's fresh reads come after it.
    m_bPageReady = true;
    deliverPosted();
    if (m_bLoadProjectOnStartup)
    {
        frame->evaluateJavaScript("window.will_load_project_on_startup = true;");
        // A reload must not open the project again.
        m_bLoadProjectOnStartup = false;
    }
    frame->evaluateJavaScript("checkInit(); null");
}

QString TonkWebView::handleMessage(QString message)
{
    std::string reply;
    try
    {
        TonkJsonApi* api = m_pFacade->m_pJsonApi;
        api->handleMessage(message.toStdString());
        reply = api->returnValue();
    }
    catch (const std::exception& e)
    {
        qDebug().noquote() << "JSON API call failed:" << e.what();
    }
    catch (...)
    {
        qDebug().noquote() << "JSON API call failed";
    }
    // One copy of the reply: a page that calls back from handleMsgFromQt4 changes the API's reply.
    sendToJs(reply);
    return QString::fromStdString(reply);
}

void TonkWebView::callJavaScript(const QString& script)
{
    page()->mainFrame()->evaluateJavaScript(script + "; null");
}

void TonkWebView::sendToJs(std::string message)
{
    // A page still loading has no handleMsgFromQt4 yet.
    if (!m_bPageReady)
    {
        m_posted.push(message.data(), message.size());
        return;
    }
    const QString text = QString::fromStdString(message);
    page()->mainFrame()->evaluateJavaScript("handleMsgFromQt4('" + escapeForJs(text) + "'); null");
}

void TonkWebView::postToJs(std::string message)
{
    postToJs(message.data(), message.size());
}

void TonkWebView::postToJs(const char* text, size_t length)
{
    m_posted.push(text, length);
    // Also after a drop, so the count is logged.
    wake();
}

void TonkWebView::wake()
{
    if (m_iWakeFd < 0 || m_bWakePending.exchange(true, std::memory_order_acq_rel))
        return;
    const uint64_t one = 1;
    // Never blocks: the counter only overflows after 2^64 - 1 wake-ups that nobody read.
    if (write(m_iWakeFd, &one, sizeof(one)) < 0)
        m_bWakePending.store(false, std::memory_order_release);
}

void TonkWebView::deliverPosted()
{
    // The page may open a modal dialog, whose event loop would come back here.
    if (m_bDelivering || !m_bPageReady)
        return;
    m_bDelivering = true;
    std::string message;
    // Bounded, so a page that posts again for every message cannot hold the event loop; the rest
    // comes with the next wake-up.
    int delivered = 0;
    while (delivered < static_cast<int>(JsMessageRing::DEFAULT_SLOTS) && m_posted.pop(message))
    {
        sendToJs(message);
        ++delivered;
    }
    if (delivered == static_cast<int>(JsMessageRing::DEFAULT_SLOTS))
        wake();
    m_bDelivering = false;
    if (const uint64_t oversized = m_posted.takeOversized())
        qDebug().noquote() << "Dropped" << oversized << "posted page message(s) longer than"
                           << m_posted.maxMessageBytes() << "bytes";
    if (const uint64_t overflowed = m_posted.takeOverflowed())
        qDebug().noquote() << "Dropped" << overflowed << "posted page message(s): the queue was full";
}

bool TonkWebView::event(QEvent* event)
{
    if (event->type() == JsMessageEvent::TYPE)
        if (JsMessageEvent* message = dynamic_cast<JsMessageEvent*>(event))
        {
            message->accept();
            sendToJs(message->message());
            return true;
        }
    return QWebView::event(event);
}

void TonkWebView::keyPressEvent(QKeyEvent* event)
{
    if (m_pKeyboard)
        m_pKeyboard->keyPress(event);
    QWebView::keyPressEvent(event);
}

void TonkWebView::keyReleaseEvent(QKeyEvent* event)
{
    if (m_pKeyboard)
        m_pKeyboard->keyRelease(event);
    QWebView::keyReleaseEvent(event);
}

bool TonkWebView::render()
{
    qDebug().noquote() << "TonkWebView::render()";
    emit renderRequested();
    return true;
}

bool TonkWebView::save()
{
    qDebug().noquote() << "TonkWebView::save()";
    emit saveRequested();
    return true;
}

bool TonkWebView::share()
{
    qDebug().noquote() << "TonkWebView::share()";
    emit shareRequested();
    return true;
}

void TonkWebView::openBrowser(QUrl url)
{
    // Only web and mail addresses: a page link must not start local files or other programs.
    const QString scheme = url.scheme().toLower();
    if (scheme != "http" && scheme != "https" && scheme != "mailto")
    {
        qDebug().noquote() << "Not opening" << url.toString()
                           << "- only http, https and mailto addresses are";
        return;
    }
    QDesktopServices::openUrl(url);
}

void TonkWebView::openBrowser(const QString& url)
{
    openBrowser(QUrl(url));
}

bool TonkWebView::firstRun()
{
    return m_bFirstRun;
}

bool TonkWebView::setGuiReady()
{
    emit tonkGuiReady();
    return true;
}

QString TonkWebView::nativeBackendId()
{
    return "Qt4";
}
