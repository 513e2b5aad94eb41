// The bridge between the page and the engine, in the real web view on a small page of the test's own.
#include "Instrument.h"
#include "JsMessageEvent.h"
#include "RecordingBuffer.h"
#include "ResourcePath.h"
#include "TonkWebPage.h"
#include "UrlCatcher.h"
#include "WebViewFixture.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using webtest::LogCapture;
using webtest::waitFor;

namespace
{
// Records what the bridge hands it; checkInit notes what the window held when it ran.
const char* const kTestPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
window.received = [];
window.initCalls = [];
window.keys = [];
function handleMsgFromQt4(text) {
  window.received.push(text);
  if (window.onMessage) window.onMessage(text);
}
function checkInit() {
  window.initCalls.push({ bridge: typeof nativeTonk, loadedNative: window.loaded_native === true,
                          willLoad: window.will_load_project_on_startup === true });
}
function logMarker() {
  console.log("marker text");
}
document.addEventListener("keydown", function (e) { window.keys.push("down " + e.keyCode); });
document.addEventListener("keyup", function (e) { window.keys.push("up " + e.keyCode); });
</script></head>
<body><a id="external" href="http://example.invalid/help">help</a></body></html>
)";

// Tests drive the C++ side through view() and read the outcome back with eval() from the arrays
// the page keeps, so a check passes only when the text really crossed into the page.
class Bridge : public webtest::WebViewFixture
{
protected:
    void openTestPage(bool loadProjectOnStartup = false)
    {
        m_page = writePage(kTestPage);
        ASSERT_TRUE(open(m_page, false, loadProjectOnStartup));
        // Empties what the page received while loading, so that tests count their own messages
        // from zero.
        eval("received = []");
    }
    int receivedCount() { return eval("received.length").toInt(); }
    QString received(int i) { return eval(QString("received[%1]").arg(i)).toString(); }
    QStringList receivedAll()
    {
        QStringList out;
        // The count is read once, before the loop, so a message that arrives during the loop is
        // left for the next call.
        for (int i = 0, n = receivedCount(); i < n; ++i)
            out << received(i);
        return out;
    }
    bool waitForReceived(int n)
    {
        // At least n, not exactly n: a test that must rule out extra messages compares the whole
        // list or the count afterwards.
        return waitFor([&] { return receivedCount() >= n; });
    }

    QUrl m_page;
};

// A type-1000 event that is not a message.
class OtherEvent : public QEvent
{
public:
    // 1000 is QEvent::User, the first number Qt leaves to applications, so unrelated code may well
    // post an event of the same type. The type number alone therefore does not prove that an event
    // is a JsMessageEvent.
    OtherEvent() : QEvent(static_cast<QEvent::Type>(1000)) {}
    std::string notAMessage = "handleMsgFromQt4 must not see this";
};

} // namespace

TEST(EscapeForJs, EscapesWhatWouldEndOrBreakTheString)
{
    // U+2028 and U+2029 ended a line inside string literals before ES2019, so they need an escape
    // just as \n does. A tab, \x01 and accented letters may stand in a literal and pass through as
    // they are. The last row mixes the cases to show one pass over the text: the backslash in c\d
    // is doubled, while the backslash put before the quote is not escaped a second time.
    const struct
    {
        QString text;
        QString escaped;
    } cases[] = {
        {"\r", "\\r"},
        {"\n", "\\n"},
        {"\\", "\\\\"},
        {"\"", "\\\""},
        {"'", "\\'"},
        {QString(QChar(0x2028)), "\\u2028"},
        {QString(QChar(0x2029)), "\\u2029"},
        {"\t\x01", "\t\x01"},
        {QString::fromUtf8("d\xc3\xa9j\xc3\xa0"), QString::fromUtf8("d\xc3\xa9j\xc3\xa0")},
        {"", ""},
        {"a'b\"c\\d\re\nf", "a\\'b\\\"c\\\\d\\re\\nf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapeForJs(c.text), c.escaped) << c.text.toStdString();
}

TEST_F(Bridge, SentTextsReachThePageUnchanged)
{
    openTestPage();
    // Each text is compared after the page's script engine has parsed it, so this covers escaping
    // and UTF-8 decoding together. The note, the accent and the piano take three, two and four
    // bytes in UTF-8, and the piano becomes a surrogate pair in QString.
    const QString texts[] = {
        "it's",
        "line\nfeed and carriage\rreturn",
        "back\\slash and \"quotes\"",
        QString("line") + QChar(0x2028) + "separator",
        QString("paragraph") + QChar(0x2029) + "separator",
        "{ \"idea_collection\" : { \"name\" : \"<img src=x onerror=alert(1)>\" } }\n",
        QString::fromUtf8("\xe2\x99\xab caf\xc3\xa9 \xf0\x9f\x8e\xb9"),
        "",
    };
    int expected = 0;
    for (const QString& text : texts)
    {
        view()->sendToJs(text.toStdString());
        ++expected;
        // There is no wait here: sendToJs has to reach the page before it returns once the page is
        // loaded. The assert stops the test at a lost text, since the index below would otherwise
        // point at the wrong entry.
        ASSERT_EQ(receivedCount(), expected) << "lost: " << text.toStdString();
        EXPECT_EQ(received(expected - 1), text);
    }
    // A text that broke the generated script would show up as an error on the page's console.
    EXPECT_TRUE(m_log.console().isEmpty()) << m_log.console().join("\n").toStdString();
}

TEST_F(Bridge, EveryRequestCallsThePageOnceWithTheReplyItReturns)
{
    openTestPage();
    // A command without a reply: the page is still called, with the empty text.
    EXPECT_EQ(eval("nativeTonk.handleMessage('getIdea')").toString(), QString());
    ASSERT_EQ(receivedCount(), 1);
    EXPECT_EQ(received(0), QString());

    const QString transport = eval("nativeTonk.handleMessage('getTransport')").toString();
    EXPECT_TRUE(transport.contains("\"transport\"")) << transport.toStdString();
    ASSERT_EQ(receivedCount(), 2);
    // The reply travels twice, as the return value of handleMessage and as an argument to
    // handleMsgFromQt4, and both must be the same text.
    EXPECT_EQ(received(1), transport);
    EXPECT_TRUE(eval("JSON.parse(received[1]).transport !== undefined").toBool());
}

TEST_F(Bridge, ARequestReturnsItsOwnReplyWhenThePageCallsBackMeanwhile)
{
    openTestPage();
    // The handler runs inside the outer request and makes a request of its own, which calls the
    // handler again. The calledBack flag ends that after one level; without it the calls would
    // nest without end.
    eval("onMessage = function (t) { if (!window.calledBack) { window.calledBack = true;"
         " window.inner = nativeTonk.handleMessage('getIdea'); } }");
    const QString outer = eval("nativeTonk.handleMessage('getMetronome')").toString();
    EXPECT_TRUE(outer.contains("\"metronome\"")) << outer.toStdString();
    EXPECT_EQ(eval("inner").toString(), QString());
    // The page stores a text before it runs onMessage, so the outer reply comes first and the
    // empty inner one second. A reply buffer shared by both requests could hand the outer caller
    // the inner, empty text.
    EXPECT_EQ(receivedAll(), (QStringList{outer, QString()}));
}

TEST_F(Bridge, InstallsTheBridgeBeforeCheckInitAndTellsOfTheProjectOnce)
{
    openTestPage(true);
    // The page defines checkInit but does not call it, so each entry in initCalls is a call made
    // from the native side.
    EXPECT_EQ(eval("initCalls.length").toInt(), 1);
    EXPECT_EQ(eval("initCalls[0].bridge").toString(), "object");
    EXPECT_TRUE(eval("initCalls[0].loadedNative").toBool());
    EXPECT_TRUE(eval("initCalls[0].willLoad").toBool());
    EXPECT_EQ(eval("nativeTonk.nativeBackendId()").toString(), "Qt4");

    // A reload gets the bridge again, but not the project.
    view()->reload();
    ASSERT_TRUE(waitForLoads(2));
    // A reload builds a new window with an empty initCalls, so the count is 1 again and not 2.
    EXPECT_EQ(eval("initCalls.length").toInt(), 1);
    EXPECT_EQ(eval("initCalls[0].bridge").toString(), "object");
    EXPECT_TRUE(eval("initCalls[0].loadedNative").toBool());
    EXPECT_FALSE(eval("initCalls[0].willLoad").toBool());
    // Looks at the window itself as well, so a flag set after checkInit has run would also be
    // noticed.
    EXPECT_FALSE(eval("window.will_load_project_on_startup === true").toBool());
}

TEST_F(Bridge, WithoutAProjectThePageIsNotToldOfOne)
{
    openTestPage(false);
    EXPECT_EQ(eval("initCalls.length").toInt(), 1);
    EXPECT_TRUE(eval("initCalls[0].loadedNative").toBool());
    EXPECT_FALSE(eval("initCalls[0].willLoad").toBool());
}

TEST_F(Bridge, PostedMessagesArriveInTheOrderPostedFromEveryThread)
{
    openTestPage();
    const int perThread = 400;
    std::vector<std::string> expected;
    view()->postToJs(std::string("gui first"));
    expected.push_back("gui first");
    // Another thread alternates the allocating form and the real-time form; both keep their place.
    std::thread poster(
        [&]
        {
            for (int i = 0; i < perThread; ++i)
            {
                const std::string text = "{ \"n\" : " + std::to_string(i) + " }";
                // Odd numbers go through the std::string form and even ones through the pointer
                // and size form, so neighbouring messages take different routes and a route that
                // overtakes the other shows at once.
                if (i % 2)
                    view()->postToJs(text);
                else
                    view()->postToJs(text.data(), text.size());
            }
        });
    // Joining before the last post fixes the order: "gui first" comes before the thread starts,
    // "gui last" after its final post. That leaves a single correct sequence of 1 + 400 + 1 = 402
    // texts.
    poster.join();
    for (int i = 0; i < perThread; ++i)
        expected.push_back("{ \"n\" : " + std::to_string(i) + " }");
    view()->postToJs(std::string("gui last"));
    expected.push_back("gui last");

    // Nothing arrives before the event loop runs.
    EXPECT_EQ(receivedCount(), 0);
    ASSERT_TRUE(waitForReceived(static_cast<int>(expected.size())));
    const QStringList got = receivedAll();
    // The wait is satisfied by more messages than expected, so the exact size is checked here,
    // which also keeps the indexes below in range.
    ASSERT_EQ(got.size(), static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(got[static_cast<int>(i)].toStdString(), expected[i]) << "at " << i;
}

// At start-up the engine may talk before the page can listen: nothing is lost or thrown at a page that
// has no handleMsgFromQt4 yet.
TEST_F(Bridge, WhatComesWhileThePageLoadsArrivesOnceItHasLoaded)
{
    m_page = writePage(kTestPage);
    // The view is built directly because openTestPage waits for the load and then empties the
    // list, and this test needs both the time before the load and what was kept from it.
    m_view.reset(new TonkWebView(nullptr, facade(), false, false, m_page));
    view()->sendToJs("sent while loading");
    view()->postToJs(std::string("posted while loading"));
    // The first half of the condition covers the time when the page's script has not run yet and
    // initCalls does not exist.
    ASSERT_TRUE(waitFor([&] { return eval("window.initCalls && initCalls.length === 1").toBool(); }));
    ASSERT_TRUE(waitForReceived(2));
    // The two calls use different routes, yet the order in which they were made must survive the
    // wait for the page.
    EXPECT_EQ(receivedAll(), QStringList({"sent while loading", "posted while loading"}));
    // ReferenceError is what JavaScript raises when a function is called before it has been
    // defined.
    EXPECT_FALSE(m_log.contains("ReferenceError")) << m_log.all().join("\n").toStdString();
}

TEST_F(Bridge, TwoThreadsPostingAtOnceEachKeepTheirOrder)
{
    openTestPage();
    const int perThread = 300;
    auto post = [&](char name)
    {
        for (int i = 0; i < perThread; ++i)
        {
            const std::string text = std::string(1, name) + std::to_string(i);
            // Both threads use the pointer and size form on the same view, so two writers compete
            // for the queue.
            view()->postToJs(text.data(), text.size());
        }
    };
    std::thread a(post, 'a');
    std::thread b(post, 'b');
    a.join();
    b.join();
    ASSERT_TRUE(waitForReceived(2 * perThread));
    int nextA = 0;
    int nextB = 0;
    for (const QString& text : receivedAll())
    {
        // How the two threads interleave is open, so each name has its own counter. The sequence
        // a0 b0 a1 passes, while a0 a2 fails because 1 was expected; a lost, doubled or swapped
        // message is caught in the same way.
        int& next = text.startsWith('a') ? nextA : nextB;
        ASSERT_EQ(text.mid(1).toInt(), next) << text.toStdString();
        ++next;
    }
    EXPECT_EQ(nextA, perThread);
    EXPECT_EQ(nextB, perThread);
}

TEST_F(Bridge, WhatDoesNotFitIsDroppedCountedAndLoggedWhileTheRestArrives)
{
    openTestPage();
    // One character above the limit, the shortest text that must be refused.
    const std::string tooLong(NativeJsBridge::MAX_POSTED_TEXT + 1, 'x');
    view()->postToJs("before", 6);
    view()->postToJs(tooLong.data(), tooLong.size());
    view()->postToJs(std::string("after"));
    ASSERT_TRUE(waitForReceived(2));
    EXPECT_TRUE(waitFor([&] { return m_log.contains("Dropped 1 posted page message(s) longer than"); }));
    // The neighbours of the refused text arrive in order, although one was posted by pointer and
    // size and the other as a string.
    EXPECT_EQ(receivedAll(), (QStringList{"before", "after"}));

    // More posts than the ring holds before the GUI thread looks: the surplus is dropped and counted.
    m_log.clear();
    eval("received = []");
    // The loop below does not run the event loop, so nothing is taken out while it posts. The ring
    // fills after DEFAULT_SLOTS texts and the last 10 find no room, which is the number the log
    // line must give.
    const int posts = static_cast<int>(JsMessageRing::DEFAULT_SLOTS) + 10;
    for (int i = 0; i < posts; ++i)
    {
        const std::string text = std::to_string(i);
        view()->postToJs(text.data(), text.size());
    }
    ASSERT_TRUE(waitForReceived(static_cast<int>(JsMessageRing::DEFAULT_SLOTS)));
    EXPECT_TRUE(
        waitFor([&] { return m_log.contains("Dropped 10 posted page message(s): the queue was full"); }))
        << m_log.all().join("\n").toStdString();
    EXPECT_EQ(receivedCount(), static_cast<int>(JsMessageRing::DEFAULT_SLOTS));
    // The earliest posts are the ones kept. A ring that overwrote its oldest entries would start
    // with "10" here.
    EXPECT_EQ(received(0), "0");
    // Room again once delivered.
    view()->postToJs(std::string("later"));
    ASSERT_TRUE(waitForReceived(static_cast<int>(JsMessageRing::DEFAULT_SLOTS) + 1));
    EXPECT_EQ(received(static_cast<int>(JsMessageRing::DEFAULT_SLOTS)), "later");
}

TEST_F(Bridge, TheInputLevelPostedOnTheAudioThreadReachesThePage)
{
    openTestPage();
    engine()->loadInstrument(500);
    // Delivers what loading the instrument has queued, so that the next line can discard it.
    QCoreApplication::processEvents();
    eval("received = []");
    // The audio thread only copies into the ring; the GUI thread's timer delivers.
    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            // 1024 floats for a count of 512, two for each frame. The constant, non-zero input
            // gives the meter something to show.
            std::vector<float> in(2 * 512, 0.25f);
            std::vector<float> out(2 * 512);
            // The pointer is fetched once and used until the loop ends, so the instrument must not
            // be replaced while this thread runs.
            RecordingBuffer* input = engine()->getInstrument()->recordingBuffer();
            while (!stop.load())
            {
                // The input is written before process is called, so every block has fresh input to
                // work on.
                input->write(in.data(), 512);
                engine()->process(out.data(), 512);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    // The result is kept in a variable and checked after the join. Leaving the test while the
    // thread is still joinable would destroy the std::thread and end the whole program.
    const bool arrived = waitFor(
        [&]
        {
            // Other messages may arrive in between, so the whole list is searched on every poll
            // and only the beginning is compared, as the value itself is not fixed.
            for (const QString& text : receivedAll())
                if (text.startsWith("{ \"input_vu_meter\" : { \"value\" : "))
                    return true;
            return false;
        });
    stop.store(true);
    audio.join();
    EXPECT_TRUE(arrived) << receivedAll().join("|").toStdString();
    EXPECT_TRUE(m_log.console().isEmpty()) << m_log.console().join("\n").toStdString();
}

TEST_F(Bridge, OnlyAMessageEventCarriesAMessage)
{
    openTestPage();
    OtherEvent other;
    // The event has the message's type number but another class. A handler that cast by type
    // number alone would read a foreign object as a message.
    QCoreApplication::sendEvent(view(), &other);
    QCoreApplication::processEvents();
    EXPECT_EQ(receivedCount(), 0);

    // sendEvent leaves ownership with the caller, so this event can live on the stack. postEvent
    // takes ownership and deletes the event after delivery, so the next one must come from new.
    JsMessageEvent sent("{ \"sent\" : 1 }");
    EXPECT_TRUE(QCoreApplication::sendEvent(view(), &sent));
    QCoreApplication::postEvent(view(), new JsMessageEvent("{ \"posted\" : 1 }"));
    ASSERT_TRUE(waitForReceived(2));
    // The sent event is delivered within the call and the posted one when the event loop runs,
    // hence this order.
    EXPECT_EQ(receivedAll(), (QStringList{"{ \"sent\" : 1 }", "{ \"posted\" : 1 }"}));
}

TEST_F(Bridge, ConsoleMessagesGoToTheDebugLogOnOneLine)
{
    openTestPage();
    // The expected line number is worked out from the page's text, so it follows when lines are
    // added above. The list entry must equal the whole source line, with its two leading spaces.
    // indexOf counts from 0 and gives -1 when nothing matches, which becomes 0 here and fails the
    // next check.
    const int line = QString(kTestPage).split('\n').indexOf("  console.log(\"marker text\");") + 1;
    ASSERT_GT(line, 0);
    // Logging from a function that the page defines makes the message carry the page's own line
    // and address instead of those of the evaluated script.
    eval("logMarker()");
    const QString expected = "marker text on line:" + QString::number(line) + " Source:" + m_page.toString();
    EXPECT_EQ(m_log.count(expected), 1) << m_log.all().join("\n").toStdString();
    EXPECT_EQ(TonkWebPage::consoleLine("m", 7, "s"), "m on line:7 Source:s");
}

TEST_F(Bridge, APageThatDoesNotLoadGetsNoBridge)
{
    EXPECT_FALSE(open(QUrl::fromLocalFile(QDir(m_dir.path()).filePath("missing/tonk.html"))));
    EXPECT_TRUE(m_log.contains("Error loading page."));
    // The frame can still run scripts after the failed load, so this asks it directly whether the
    // object was installed.
    EXPECT_EQ(eval("typeof nativeTonk").toString(), "undefined");
}

TEST_F(Bridge, PageCallsReachTheHost)
{
    openTestPage();
    int renders = 0;
    int saves = 0;
    int shares = 0;
    // The lambdas hold references to the local counters, so the counters must outlive every signal
    // the view emits in this test.
    QObject::connect(view(), &TonkWebView::renderRequested, [&] { ++renders; });
    QObject::connect(view(), &TonkWebView::saveRequested, [&] { ++saves; });
    QObject::connect(view(), &TonkWebView::shareRequested, [&] { ++shares; });
    EXPECT_TRUE(eval("nativeTonk.render()").toBool());
    EXPECT_TRUE(eval("nativeTonk.save()").toBool());
    EXPECT_TRUE(eval("nativeTonk.share()").toBool());
    EXPECT_EQ(renders, 1);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(shares, 1);
    for (const char* line : {"TonkWebView::render()", "TonkWebView::save()", "TonkWebView::share()"})
        EXPECT_EQ(m_log.count(line), 1) << line;
    EXPECT_TRUE(eval("nativeTonk.setGuiReady()").toBool());
    EXPECT_EQ(m_iGuiReady, 1);
    EXPECT_FALSE(eval("nativeTonk.firstRun()").toBool());

    // The second argument of open is what firstRun reports to the page: openTestPage passes false,
    // which gave the answer above, and true is passed here.
    ASSERT_TRUE(open(m_page, true, false));
    EXPECT_TRUE(eval("nativeTonk.firstRun()").toBool());
}

TEST_F(Bridge, OpensOnlyWebAndMailAddresses)
{
    openTestPage();
    UrlCatcher catcher;
    const QStringList schemes = {"http", "https", "mailto", "file", "ftp", "moodloom", "javascript"};
    // The refused schemes get the catcher as well. An address let through by mistake then lands in
    // its list and fails the check instead of starting a program on the machine.
    for (const QString& scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    // The upper-case row passes because a scheme is compared without regard to case; QUrl stores
    // it in lower case.
    const struct
    {
        const char* url;
        bool opens;
    } cases[] = {
        {"http://example.invalid/help", true},
        {"https://example.invalid/forum", true},
        {"HTTPS://example.invalid/upper", true},
        {"mailto:feedback@example.invalid", true},
        {"file:///etc/passwd", false},
        {"ftp://example.invalid/file", false},
        {"moodloom://run", false},
        {"javascript:alert(1)", false},
    };
    for (const auto& c : cases)
    {
        catcher.opened.clear();
        view()->openBrowser(QUrl(c.url));
        EXPECT_EQ(catcher.opened.size(), c.opens ? 1 : 0) << c.url;
    }
    // From the page, too, and a clicked external link leaves the page where it is.
    catcher.opened.clear();
    eval("nativeTonk.openBrowser('file:///bin/sh')");
    EXPECT_TRUE(catcher.opened.isEmpty());
    eval("nativeTonk.openBrowser('https://example.invalid/from-page')");
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0], QUrl("https://example.invalid/from-page"));
    catcher.opened.clear();
    eval("document.getElementById('external').click()");
    // A click starts a navigation that the view handles later, so this waits, unlike the direct
    // calls above.
    EXPECT_TRUE(waitFor([&] { return !catcher.opened.isEmpty(); }));
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0], QUrl("http://example.invalid/help"));
    // The link was handed to the desktop and not followed, so the view must still show the test
    // page.
    EXPECT_EQ(view()->url(), m_page);
    // URL handlers are registered for the whole process and point to the local catcher, so they
    // have to go before it does.
    for (const QString& scheme : schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

TEST_F(Bridge, KeysReachTheKeyboardAndThePage)
{
    openTestPage();
    eval("nativeTonk.handleMessage('{ \"keyboard\" : { \"enabled\" : true } }')");
    // Discards the message that the enabling request itself sent to the page.
    eval("received = []");
    key(QEvent::KeyPress, Qt::Key_Z, "z");
    // The last argument marks an auto-repeat, as when a key is held down. It must not start a
    // second note.
    key(QEvent::KeyPress, Qt::Key_Z, "z", true);
    key(QEvent::KeyRelease, Qt::Key_Z, "z");
    ASSERT_TRUE(waitForReceived(2));
    // Gives a late third message the chance to arrive, so that the exact count below would reveal
    // a note from the repeat.
    QCoreApplication::processEvents();
    const QStringList got = receivedAll();
    ASSERT_EQ(got.size(), 2) << got.join("|").toStdString();
    EXPECT_TRUE(got[0].contains("\"note_on\"")) << got[0].toStdString();
    EXPECT_TRUE(got[1].contains("\"note_off\"")) << got[1].toStdString();
    // The page sees every key, the repeat included.
    EXPECT_EQ(eval("keys.join(',')").toString(), "down 90,down 90,up 90");
    eval("nativeTonk.handleMessage('{ \"keyboard\" : { \"enabled\" : false } }')");
}

TEST(PageFolder, BundleOrBesideTheExecutable)
{
    LogCapture log;
    const QString tmp = QDir::tempPath();
    // None of these folders is created, so a bundle is recognised by the shape of its path alone.
    EXPECT_EQ(TonkWebView::findPageFolder(tmp + "/Moodloom.app/Contents/MacOS"),
              tmp + "/Moodloom.app/Contents/Resources/html");
    EXPECT_TRUE(log.contains("Is bundle " + tmp + "/Moodloom.app"));
    // Three near misses: a plain folder, a bundle name with its ending in capitals, and a name
    // ending in .app without Contents/MacOS below it. Each falls back to src/html under the given
    // folder, whether or not that exists.
    for (const QString& dir : {tmp + "/moodloom/bin", tmp + "/Moodloom.APP/Contents/MacOS", tmp + "/x.app"})
    {
        log.clear();
        EXPECT_EQ(TonkWebView::findPageFolder(dir), dir + "/src/html");
        EXPECT_TRUE(log.contains("Is NOT a bundle")) << dir.toStdString();
    }
}

// An installed program takes the page from share/moodloom/html; the build tree's src/html comes first.
TEST(PageFolder, BesideTheProgramOrInstalled)
{
    LogCapture log;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    QDir(root).mkpath("prefix/bin");
    QDir(root).mkpath("prefix/share/moodloom/html");
    QDir(root).mkpath("build/bin/src/html");
    // prefix/bin has no src/html yet, so the search moves on to the share folder next to bin.
    EXPECT_EQ(TonkWebView::findPageFolder(root + "/prefix/bin"), root + "/prefix/share/moodloom/html");
    EXPECT_EQ(TonkWebView::findPageFolder(root + "/build/bin"), root + "/build/bin/src/html");
    // With both folders present, the same argument now gives the other answer, which shows the
    // precedence and not just that each place can be found.
    QDir(root).mkpath("prefix/bin/src/html");
    EXPECT_EQ(TonkWebView::findPageFolder(root + "/prefix/bin"), root + "/prefix/bin/src/html");
}

// nativeTonk carries the page's calls and nothing of the view or of QObject.
TEST_F(Bridge, ThePageSeesOnlyItsOwnCalls)
{
    openTestPage();
    // for-in also lists inherited enumerable names, so members that a base class exposes would
    // appear here too.
    const QStringList names =
        eval("(function(){var k=[];for(var n in nativeTonk)k.push(n);return k.join(',');})()")
            .toString()
            .split(',');
    // The comparison is exact, order included, so a call added for the page has to be added to
    // this list as well.
    EXPECT_EQ(names, QStringList({"handleMessage", "render", "save", "share", "openBrowser", "firstRun",
                                  "setGuiReady", "nativeBackendId"}));
    // for-in leaves out properties that are not enumerable, so typical slots, signals and
    // properties of the view and of QObject are also asked for by name.
    for (const char* member : {"close", "deleteLater", "url", "destroyed", "objectName", "setHtml", "reload",
                               "installJavaScriptObjects", "onLoadFinished", "renderRequested"})
        EXPECT_EQ(eval(QString("typeof nativeTonk['%1']").arg(member)).toString(), "undefined") << member;
    // Each call still reaches the view.
    int saves = 0, ready = 0;
    QObject::connect(view(), &TonkWebView::saveRequested, [&] { ++saves; });
    QObject::connect(view(), &TonkWebView::tonkGuiReady, [&] { ++ready; });
    EXPECT_TRUE(eval("nativeTonk.save()").toBool());
    EXPECT_TRUE(eval("nativeTonk.setGuiReady()").toBool());
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(ready, 1);
    EXPECT_FALSE(eval("nativeTonk.firstRun()").toBool());
    EXPECT_TRUE(eval("nativeTonk.handleMessage('getTransport')").toString().contains("\"transport\""));
    // The page cannot put something else in its place.
    eval("nativeTonk.handleMessage = function () { return 'replaced'; }");
    // An answer of 'replaced' would lack this text, so the reply still comes from the engine after
    // the assignment.
    EXPECT_TRUE(eval("nativeTonk.handleMessage('getTransport')").toString().contains("\"transport\""));
}

// The page reads files of its own folder and of the content folder, and no other local file.
TEST_F(Bridge, ThePageReadsOnlyItsOwnAndTheContentFolders)
{
    openTestPage();
    writePage("own file", "beside.txt");
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    QFile secret(outside.filePath("secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();
    // A link from the page's folder to the outside file.
    ASSERT_TRUE(QFile::link(secret.fileName(), QDir(m_dir.path()).filePath("link.txt")));

    // The request is synchronous (the third argument of open is false), so the text can be
    // returned straight from the function. A refusal may appear as an exception, turned into
    // 'error', or as an empty text.
    auto read = [&](const QUrl& url)
    {
        return eval(QString("(function(){try{var x=new XMLHttpRequest();x.open('GET','%1',false);x.send();"
                            "return x.responseText;}catch(e){return 'error';}})()")
                        .arg(url.toString(QUrl::FullyEncoded)))
            .toString();
    };
    // File names are appended without a separator, so resourcePath must end in a slash.
    const QString content = QString::fromUtf8(resourcePath());
    QFile licence(content + "doc/LICENSE");
    ASSERT_TRUE(licence.open(QIODevice::ReadOnly));
    const QString licenceStart = QString::fromUtf8(licence.read(40));

    // The two permitted reads come first: they prove that the request works at all, without which
    // the refusals below would mean nothing.
    EXPECT_EQ(read(QUrl::fromLocalFile(QDir(m_dir.path()).filePath("beside.txt"))), "own file");
    EXPECT_TRUE(read(QUrl::fromLocalFile(content + "doc/LICENSE")).startsWith(licenceStart));
    struct Case
    {
        const char* name;
        QUrl url;
    };
    // The last two cases lie inside the page's folder by name and leave it only once ".." or the
    // link is resolved, so comparing the beginning of the path is not enough. The ".." case relies
    // on both temporary folders having the same parent.
    const Case refused[] = {
        {"system file", QUrl("file:///etc/hostname")},
        {"another folder", QUrl::fromLocalFile(secret.fileName())},
        {"up and out",
         QUrl::fromLocalFile(m_dir.path() + "/../" + QFileInfo(outside.path()).fileName() + "/secret.txt")},
        {"a link out", QUrl::fromLocalFile(QDir(m_dir.path()).filePath("link.txt"))},
    };
    for (const Case& c : refused)
    {
        const QString text = read(c.url);
        EXPECT_FALSE(text.contains("secret")) << c.name;
        // The system file does not contain the word searched for above, so any other text that
        // comes back has to count as a failed refusal too.
        EXPECT_TRUE(text.isEmpty() || text == "error") << c.name << ": " << text.toStdString();
    }
    // A file that does not exist could also read as empty; the log line shows that this one was
    // refused.
    EXPECT_TRUE(m_log.contains("The page may not read /etc/hostname"));
}
