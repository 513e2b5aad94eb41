// The real page (src/html/tonk.html) in the real web view with the real engine: start-up, the host's
// window functions, a user's path driven by clicks and key events, names shown as text.
#include "AudioPump.h"
#include "Idea.h"
#include "IdeaCollection.h"
#include "Instrument.h"
#include "Keyboard.h"
#include "Loop.h"
#include "Project.h"
#include "Transport.h"
#include "WebViewFixture.h"

#include <QKeyEvent>

#include <memory>

using webtest::waitFor;

namespace
{
class Page : public webtest::WebViewFixture
{
protected:
    void SetUp() override
    {
        // One engine per executable: every test starts from an empty song.
        api("clearProject");
        api("setTempo->120");
        api(R"({ "loop_recorder" : { "record" : false, "beats" : 16, "initialize" : true },
                 "keyboard" : { "enabled" : false, "drum_pad_mode" : false },
                 "transport" : { "playing" : true, "sync_record" : false } })");
        engine()->getProject()->setDiscardConfirmationCallback(nullptr);
        m_pump.reset(new AudioPump(engine()));
    }
    void TearDown() override
    {
        EXPECT_TRUE(consoleErrors().isEmpty()) << consoleErrors().join("\n").toStdString();
        m_pump.reset();
        WebViewFixture::TearDown();
    }

    std::string api(const std::string& message)
    {
        facade()->m_pJsonApi->handleMessage(message);
        return facade()->m_pJsonApi->returnValue();
    }

    // The page logs nothing when all is well: any console line is a fault.
    QStringList consoleErrors() const { return m_log.console(); }

    void openPage(bool firstRun = false)
    {
        ASSERT_TRUE(open(realPage(), firstRun));
        ASSERT_TRUE(waitFor([&] { return eval("Tonk.App.initCount").toInt() >= 1; }));
        ASSERT_TRUE(waitFor([&] { return !eval("Tonk.Instruments.isLoading()").toBool(); }));
    }

    bool js(const QString& condition, int timeoutMs = 20000)
    {
        return waitFor([&] { return eval(condition).toBool(); }, timeoutMs);
    }
    void click(const QString& selector)
    {
        ASSERT_TRUE(eval(QString("!!document.querySelector(\"%1\")").arg(selector)).toBool())
            << selector.toStdString();
        eval(QString("document.querySelector(\"%1\").click()").arg(selector));
    }
    bool visible(const QString& id)
    {
        return eval(QString("(function(){var n=document.getElementById('%1');"
                            "return !!n && window.getComputedStyle(n).display !== 'none';})()")
                        .arg(id))
            .toBool();
    }
    int count(const QString& selector)
    {
        return eval(QString("document.querySelectorAll(\"%1\").length").arg(selector)).toInt();
    }
    // Whether a canvas holds any drawn pixel.
    bool drawn(const QString& selector)
    {
        return eval(QString("(function(){var c=document.querySelector(\"%1\"); if(!c||!c.width) return false;"
                            "var d=c.getContext('2d').getImageData(0,0,c.width,c.height).data;"
                            "for(var i=3;i<d.length;i+=4) if(d[i]) return true; return false;})()")
                        .arg(selector))
            .toBool();
    }
    void key(int code, bool press)
    {
        QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, code, Qt::NoModifier,
                        code < 128 ? QString(QChar(code)).toLower() : QString());
        QCoreApplication::sendEvent(view(), &event);
    }
    void settle(int ms)
    {
        QElapsedTimer t;
        t.start();
        waitFor([&] { return t.elapsed() >= ms; }, ms + 1000);
    }
    Idea* activeIdea() { return engine()->getIdeaCollection()->activeIdea(); }

    std::unique_ptr<AudioPump> m_pump;
};

TEST_F(Page, StartsOncePerLoadAfterTheBridgeAndTellsTheHostItIsReady)
{
    openPage();
    EXPECT_EQ(eval("Tonk.App.initCount").toInt(), 1);
    EXPECT_EQ(m_iGuiReady, 1);
    // checkInit read the engine: the current instrument is shown by name.
    ASSERT_TRUE(js("document.getElementById('instrument-name').textContent !== '\u2013'"));
    EXPECT_EQ(eval("document.getElementById('instrument-name').textContent").toString().toStdString(),
              engine()->getInstrument()->name());
    EXPECT_TRUE(visible("idea-tonk"));

    view()->reload();
    ASSERT_TRUE(waitForLoads(2));
    ASSERT_TRUE(js("Tonk.App.initCount >= 1"));
    EXPECT_EQ(eval("Tonk.App.initCount").toInt(), 1);
    EXPECT_EQ(m_iGuiReady, 2);
}

TEST_F(Page, EveryWindowFunctionChangesWhatIsShown)
{
    openPage();
    struct Case
    {
        const char* call;
        const char* element;
        bool shown;
        const char* before; // how the page itself opens what the call hides
    };
    const Case cases[] = {
        {"showCredits", "credits", true, nullptr},
        {"hideCredits", "credits", false, nullptr},
        {"showInstrumentPicker", "instrument-picker", true, nullptr},
        {"hideInstrumentPicker", "instrument-picker", false, nullptr},
        {"startTutorial", "tutorial", true, nullptr},
        {"hideMainMenu", "main-menu", false,
         "Tonk.Screens.hide('tutorial'); document.getElementById('menu-button').click()"},
        {"hideHelp", "help", false, "document.getElementById('open-help').click()"},
        {"hideBeatPickerPopup", "beat-picker", false, "document.getElementById('open-beats').click()"},
        {"showIdeaSetup", "idea-setup", true, nullptr},
        {"hideIdeaSetup", "idea-setup", false, nullptr},
        {"showFreestyleRecorder", "freestyle-recorder", true, nullptr},
        {"hideFreestyleRecorder", "freestyle-recorder", false, nullptr},
        {"hideIdeaTonk", "idea-tonk", false, "Tonk.Screens.show('idea-tonk')"},
        {"hideFreestyleTempoScreen", "freestyle-tempo", false, "Tonk.Screens.show('freestyle-tempo')"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        ASSERT_EQ(eval(QString("typeof window.%1").arg(c.call)).toString(), "function");
        if (c.before)
            eval(c.before);
        ASSERT_TRUE(waitFor([&] { return visible(c.element) == !c.shown; }));
        // The host evaluates the calls as the main window does.
        view()->callJavaScript(QString("window.%1()").arg(c.call));
        EXPECT_EQ(visible(c.element), c.shown);
    }
    // A full screen replaces the one before it.
    view()->callJavaScript("window.showIdeaSetup()");
    EXPECT_TRUE(visible("idea-setup"));
    EXPECT_FALSE(visible("idea-tonk"));
    EXPECT_FALSE(visible("freestyle-tempo"));
}
} // namespace
