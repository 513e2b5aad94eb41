// The real page (src/html/tonk.html) in the real web view with the real engine: start-up, the host's
// window functions, a user's path driven by clicks and key events, names shown as text.
#include "AudioPump.h"
#include "Idea.h"
#include "IdeaCollection.h"
#include "Instrument.h"
#include "Keyboard.h"
#include "Loop.h"
#include "Project.h"
#include "ProjectBundle.h"
#include "TonkEngine.h"
#include "TonkUI.h"
#include "Transport.h"
#include "WebViewFixture.h"

#include <QKeyEvent>
#include <QWebFrame>
#include <QWebPage>
#include <QTemporaryDir>

#include <cmath>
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
                 "transport" : { "playing" : true, "sync_record" : false },
                 "freestyle_recorder" : { "suspend" : true } })");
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
    // Waits until the pump has rendered `ms` of audio: the engine's time, which a busy machine slows.
    void render(int ms)
    {
        const long long until = m_pump->framesProcessed() + ms * 441LL / 10;
        ASSERT_TRUE(waitFor([&] { return m_pump->framesProcessed() >= until; }));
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

    // After the host opens a project it tells the page, which reads the ideas anew.
    api("createLoopFromLoopRecorder");
    EXPECT_EQ(count("#idea-tabs .idea-tab"), 0);
    view()->sendToJs(R"({ "idea_collection" : { "just_loaded" : "true" } })");
    EXPECT_EQ(count("#idea-tabs .idea-tab"), 1);
    EXPECT_EQ(count("#loops .loop-row"), 1);

    view()->reload();
    ASSERT_TRUE(waitForLoads(2));
    ASSERT_TRUE(js("Tonk.App.initCount >= 1"));
    EXPECT_EQ(eval("Tonk.App.initCount").toInt(), 1);
    EXPECT_EQ(m_iGuiReady, 2);
    EXPECT_FALSE(visible("tutorial"));

    // The first run opens the tutorial, unless a project is about to open.
    ASSERT_TRUE(open(realPage(), true));
    ASSERT_TRUE(js("Tonk.App.initCount === 1"));
    EXPECT_TRUE(visible("tutorial"));
    ASSERT_TRUE(open(realPage(), true, true));
    ASSERT_TRUE(js("Tonk.App.initCount === 1"));
    EXPECT_FALSE(visible("tutorial"));
    EXPECT_EQ(m_iGuiReady, 1);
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

// Enable the keys, play and see them lit, record and commit a take with the keyboard, mute it, change
// the tempo, pick an instrument, add a beat, clone and switch ideas, render into the page.
TEST_F(Page, AUsersPathThroughThePage)
{
    openPage();
    Keyboard* keyboard = engine()->getKeyboard();

    // The first focus may have turned the keys on already; the toggle turns them off and on.
    if (!keyboard->isEnabled())
        click("#keyboard-toggle");
    ASSERT_TRUE(waitFor([&] { return keyboard->isEnabled(); }));
    click("#keyboard-toggle");
    EXPECT_FALSE(keyboard->isEnabled());
    EXPECT_EQ(eval("document.getElementById('keyboard-toggle').textContent").toString(), "Keys off");
    click("#keyboard-toggle");
    EXPECT_TRUE(keyboard->isEnabled());
    key(Qt::Key_Z, true);
    ASSERT_TRUE(js("document.querySelector('#piano [data-note=\"48\"]').className.indexOf('lit') >= 0"));
    key(Qt::Key_Z, false);
    ASSERT_TRUE(js("document.querySelector('#piano [data-note=\"48\"]').className.indexOf('lit') < 0"));
    // An octave up: the piano follows the engine's push.
    key(Qt::Key_Period, true);
    key(Qt::Key_Period, false);
    ASSERT_TRUE(js("document.getElementById('octave-label').textContent === 'C4'"));
    EXPECT_EQ(count("#piano [data-note='60']"), 1);
    click("#octave-down");
    ASSERT_TRUE(js("document.getElementById('octave-label').textContent === 'C3'"));

    // The tempo is the song's to choose while it holds no recorded loop.
    eval("var t = document.getElementById('tempo-value'); t.value = '100';"
         "var e = document.createEvent('HTMLEvents'); e.initEvent('change', true, false); "
         "t.dispatchEvent(e);");
    EXPECT_FLOAT_EQ(engine()->getTransport()->bpm(), 100.0f);
    click("#tempo-up");
    EXPECT_FLOAT_EQ(engine()->getTransport()->bpm(), 101.0f);
    EXPECT_EQ(eval("document.getElementById('tempo-value').value").toString(), "101");
    EXPECT_FALSE(visible("tempo-fixed"));

    // A two-beat take (1.2 seconds at 101 BPM), recorded from the keys, committed with return.
    click("#beats-choice [data-beats='2']");
    ASSERT_TRUE(js("document.querySelector('#beats-choice .selected').textContent === '2'"));
    click("#record-button");
    ASSERT_TRUE(js("document.getElementById('recorder-state').textContent === 'Recording'"));
    for (int code : {Qt::Key_C, Qt::Key_V, Qt::Key_B})
    {
        key(code, true);
        settle(150);
        key(code, false);
        settle(100);
    }
    key(Qt::Key_Return, true);
    key(Qt::Key_Return, false);
    ASSERT_TRUE(js("document.querySelectorAll('#loops .loop-row').length === 1"));
    ASSERT_NE(activeIdea(), nullptr);
    ASSERT_EQ(activeIdea()->numLoops(), 1);
    EXPECT_TRUE(drawn("#loops .loop-row .loop-canvas"));
    EXPECT_EQ(eval("Tonk.Ideas.activeIdea().loops[0].num_beats").toInt(), 2);

    click("#loops .loop-row .loop-mute");
    ASSERT_TRUE(js("document.querySelector('#loops .loop-row').className.indexOf('muted-loop') >= 0"));
    EXPECT_TRUE(activeIdea()->loops()[0]->isMuted());

    // Now the recorded loop keeps the tempo, and the page says so.
    ASSERT_TRUE(js("Tonk.Transport.tempoFixed()"));
    EXPECT_TRUE(visible("tempo-fixed"));
    click("#tempo-up");
    EXPECT_FLOAT_EQ(engine()->getTransport()->bpm(), 101.0f);
    EXPECT_EQ(eval("document.getElementById('tempo-value').value").toString(), "101");
    EXPECT_TRUE(eval("document.getElementById('toast').textContent").toString().contains("recorded loops"));

    // The picker opens on the current series; a tag lists instruments of every series.
    click("#change-instrument");
    ASSERT_TRUE(js("document.querySelectorAll('#instrument-grid .instrument-card').length > 0"));
    click("#tag-list .chip");
    ASSERT_TRUE(js("document.getElementById('picker-heading').textContent.indexOf('Tagged') === 0"));
    const QString pick = "#instrument-grid .instrument-card:last-child";
    const int pickedId =
        eval(QString("Number(document.querySelector(\"%1\").getAttribute('data-instrument-id'))").arg(pick))
            .toInt();
    const QString pickedName =
        eval(QString("document.querySelector(\"%1 .card-name\").textContent").arg(pick)).toString();
    click(pick);
    ASSERT_TRUE(waitFor([&] { return engine()->getInstrument()->id() == pickedId; }));
    ASSERT_TRUE(
        js(QString("document.getElementById('instrument-name').textContent === '%1'").arg(pickedName)));
    // Logos come as "../.." + an absolute folder: they must still load.
    EXPECT_TRUE(js("document.querySelector('#instrument-logo .picture').className.indexOf('loaded') >= 0"));
    eval("window.hideInstrumentPicker()");

    click("#open-beats");
    ASSERT_TRUE(js("document.querySelectorAll('#beat-list .beat-card').length > 0"));
    EXPECT_TRUE(
        js("document.querySelector('#beat-list .beat-card .picture').className.indexOf('loaded') >= 0"));
    click("#beat-list .beat-card");
    ASSERT_TRUE(js("document.querySelectorAll('#loops .loop-row').length === 2"));
    EXPECT_EQ(activeIdea()->numLoops(), 2);
    EXPECT_EQ(
        eval("document.querySelector('#loops .loop-row:nth-child(2) .loop-canvas').getAttribute('data-kind')")
            .toString(),
        "waveform");
    EXPECT_TRUE(drawn("#loops .loop-row:nth-child(2) .loop-canvas"));
    eval("window.hideBeatPickerPopup()");

    const int firstId = activeIdea()->m_iId;
    click("#idea-clone");
    ASSERT_TRUE(js("document.querySelectorAll('#idea-tabs .idea-tab').length === 2"));
    EXPECT_NE(activeIdea()->m_iId, firstId);
    EXPECT_TRUE(
        js("document.querySelector('#idea-tabs .idea-tab:nth-child(2)').className.indexOf('active') >= 0"));
    click("#idea-tabs .idea-tab:nth-child(1)");
    ASSERT_TRUE(
        js("document.querySelector('#idea-tabs .idea-tab:nth-child(1)').className.indexOf('active') >= 0"));
    EXPECT_EQ(activeIdea()->m_iId, firstId);

    // The render arrives as a header and base64 pieces; the page joins them into one WAV.
    click("#open-render");
    ASSERT_TRUE(js("!!Tonk.Dialogs.Render.last()", 30000));
    const int frames = static_cast<int>(activeIdea()->maxLoopLength());
    EXPECT_TRUE(eval("Tonk.Dialogs.Render.last().riff").toBool());
    EXPECT_EQ(eval("Tonk.Dialogs.Render.last().frames").toInt(), frames);
    EXPECT_EQ(eval("Tonk.Dialogs.Render.last().dataBytes").toInt(), frames * 4);
    EXPECT_EQ(eval("Tonk.Dialogs.Render.last().bytes").toInt(),
              eval("Tonk.Dialogs.Render.last().dataOffset").toInt() + frames * 4);
    EXPECT_TRUE(drawn("#render-canvas"));
    eval("Tonk.Screens.hide('render-dialog')");

    // A new idea starts empty; the one it came from keeps its loops.
    click("#idea-new");
    ASSERT_TRUE(js("document.querySelectorAll('#idea-tabs .idea-tab').length === 3"));
    EXPECT_EQ(engine()->getIdeaCollection()->numIdeas(), 3);
    EXPECT_NE(activeIdea()->m_iId, firstId);
    EXPECT_EQ(activeIdea()->numLoops(), 0);
    EXPECT_EQ(activeIdea()->name(), "A New Idea");
    EXPECT_TRUE(visible("loops-empty"));
    Idea* first = nullptr;
    for (Idea* idea : *engine()->getIdeaCollection())
        if (idea->m_iId == firstId)
            first = idea;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->numLoops(), 2);
}

// Names come from projects anyone may share: they are shown as text, whatever they hold.
TEST_F(Page, IdeaNamesAreShownAsText)
{
    openPage();
    eval("window.alerted = 0; window.alert = function () { window.alerted += 1; };");
    api("createLoopFromLoopRecorder");
    eval("Tonk.Ideas.refresh()");
    ASSERT_TRUE(js("document.querySelectorAll('#idea-tabs .idea-tab').length === 1"));

    const QString markup = "<img src=x onerror=alert(1)>";
    const QString separated = QString("Verse") + QChar(0x2028) + "two";
    auto rename = [&](const QString& jsName)
    { eval("var i = document.getElementById('idea-name'); i.focus(); i.value = " + jsName + "; i.blur();"); };
    rename("'<img src=x onerror=alert(1)>'");
    click("#idea-clone");
    ASSERT_TRUE(js("document.querySelectorAll('#idea-tabs .idea-tab').length === 2"));
    rename("'Verse\\u2028two'");
    ASSERT_TRUE(js("document.querySelector('#idea-tabs .idea-tab:nth-child(2) .idea-tab-name').textContent "
                   "=== 'Verse\\u2028two'"));

    std::vector<std::string> names;
    for (Idea* idea : *engine()->getIdeaCollection())
        names.push_back(idea->name());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], markup.toStdString());
    EXPECT_EQ(names[1], separated.toStdString());
    EXPECT_EQ(eval("document.querySelector('#idea-tabs .idea-tab:nth-child(1) .idea-tab-name').textContent")
                  .toString(),
              markup);
    EXPECT_EQ(eval("document.getElementById('idea-name').value").toString(), separated);

    // The confirmation names the idea too, as text.
    click("#idea-tabs .idea-tab:nth-child(1)");
    ASSERT_TRUE(js("document.getElementById('idea-name').value === '<img src=x onerror=alert(1)>'"));
    click("#idea-delete");
    ASSERT_TRUE(visible("confirm-dialog"));
    EXPECT_TRUE(eval("document.getElementById('confirm-text').textContent").toString().contains(markup));
    EXPECT_EQ(count("img[src='x']"), 0);
    click("#confirm-yes");
    ASSERT_TRUE(js("document.querySelectorAll('#idea-tabs .idea-tab').length === 1"));
    EXPECT_EQ(engine()->getIdeaCollection()->numIdeas(), 1);
    settle(100);
    EXPECT_EQ(eval("window.alerted").toInt(), 0);
    EXPECT_EQ(count("img[src='x']"), 0);
}

// Actions that throw the song away go ahead only when the host says the changes may go.
TEST_F(Page, DestructiveActionsAskTheHostFirst)
{
    openPage();
    bool answer = false;
    int asked = 0;
    engine()->getProject()->setDiscardConfirmationCallback(
        [&]
        {
            ++asked;
            return answer;
        });
    api("createLoopFromLoopRecorder");
    ASSERT_TRUE(engine()->getProject()->isModified());
    eval("Tonk.Ideas.refresh()");

    click("#menu-button");
    click("#main-menu [data-menu='new']");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(engine()->getIdeaCollection()->numIdeas(), 1);
    EXPECT_FALSE(visible("idea-setup"));

    // Stopping the beat removes every idea: the page asks, then the host.
    click("#open-beats");
    click("#beat-stop");
    ASSERT_TRUE(visible("confirm-dialog"));
    click("#confirm-no");
    EXPECT_EQ(asked, 1);
    click("#beat-stop");
    click("#confirm-yes");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(engine()->getIdeaCollection()->numIdeas(), 1);
    eval("window.hideBeatPickerPopup()");

    answer = true;
    click("#menu-button");
    click("#main-menu [data-menu='new']");
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(engine()->getIdeaCollection()->numIdeas(), 0);
    EXPECT_TRUE(visible("idea-setup"));
    ASSERT_TRUE(js("document.querySelectorAll('#idea-tabs .idea-tab').length === 0"));
    engine()->getProject()->setDiscardConfirmationCallback(nullptr);

    // The new song starts from a beat at its own tempo.
    ASSERT_TRUE(js("document.querySelectorAll('#setup-beat-list .beat-card').length > 1"));
    click("#setup-beat-list .beat-card:nth-child(2)");
    const int beatBpm = eval("Tonk.DrumLoops.setupChoice().bpm").toInt();
    EXPECT_EQ(eval("document.getElementById('setup-bpm').textContent").toString(), QString::number(beatBpm));
    click("#setup-start");
    EXPECT_TRUE(visible("idea-tonk"));
    EXPECT_FLOAT_EQ(engine()->getTransport()->bpm(), static_cast<float>(beatBpm));
    ASSERT_TRUE(js("document.querySelectorAll('#loops .loop-row').length === 1"));
    EXPECT_EQ(activeIdea()->numLoops(), 1);
    EXPECT_EQ(eval("document.querySelector('#loops .loop-canvas').getAttribute('data-kind')").toString(),
              "waveform");
}

// Record freely, fit the take to tapped beats, and keep it as a loop.
TEST_F(Page, AFreeTakeBecomesALoopAtTheTappedTempo)
{
    openPage();
    Keyboard* keyboard = engine()->getKeyboard();
    if (!keyboard->isEnabled())
        click("#keyboard-toggle");
    ASSERT_TRUE(keyboard->isEnabled());

    view()->callJavaScript("window.showFreestyleRecorder()");
    ASSERT_TRUE(js("document.getElementById('freestyle-status').textContent === 'Armed'"));
    key(Qt::Key_C, true);
    ASSERT_TRUE(js("document.getElementById('freestyle-status').textContent === 'Recording'"));
    // The take is as long as the engine heard it; the taps below span less.
    render(800);
    key(Qt::Key_C, false);
    key(Qt::Key_G, true);
    render(800);
    key(Qt::Key_G, false);
    // A second of quiet ends the take.
    ASSERT_TRUE(js("document.querySelectorAll('#freestyle-take-list .take-row').length === 1", 30000));
    ASSERT_TRUE(js("document.getElementById('freestyle-status').textContent === 'Armed'"));

    click("#freestyle-fit");
    ASSERT_TRUE(visible("freestyle-tempo"));
    EXPECT_FALSE(visible("freestyle-recorder"));
    ASSERT_TRUE(js("Tonk.Freestyle.state().detector.loops.length === 1"));
    EXPECT_TRUE(eval("document.getElementById('tempo-commit').disabled").toBool());
    // Taps at 150 BPM on the page's clock, however late the clicks themselves arrive.
    eval("window.realNow = Tonk.now; window.tapTime = Tonk.now(); Tonk.now = function () { return "
         "window.tapTime; };");
    for (int i = 0; i < 4; ++i)
    {
        click("#tap-pad");
        eval("window.tapTime += 400");
    }
    eval("Tonk.now = window.realNow");
    ASSERT_TRUE(js("document.getElementById('tap-fit').textContent.indexOf('Fits ') === 0"));
    const int beats = eval("Tonk.Freestyle.state().detector.loops[0].num_beats").toInt();
    EXPECT_TRUE(beats >= 1 && beats <= 64 && (beats & (beats - 1)) == 0) << beats;

    click("#tempo-commit");
    ASSERT_TRUE(js("document.querySelectorAll('#loops .loop-row').length === 1"));
    EXPECT_TRUE(visible("idea-tonk"));
    ASSERT_NE(activeIdea(), nullptr);
    EXPECT_EQ(activeIdea()->numLoops(), 1);
    EXPECT_EQ(eval("Tonk.Ideas.activeIdea().loops[0].num_beats").toInt(), beats);
    const float bpm = engine()->getTransport()->bpm();
    EXPECT_NEAR(bpm, eval("Tonk.Freestyle.state().fitted").toDouble(), 0.01);
    ASSERT_TRUE(js(QString("document.getElementById('tempo-value').value === '%1'")
                       .arg(QString::number(std::round(bpm * 10) / 10))));
    // Back in the workspace, the loop recorder plays again.
    ASSERT_TRUE(js("!Tonk.Freestyle.state().active"));
}

// An audio input is an instrument like the others, with its level shown while it plays.
TEST_F(Page, AnAudioInputPlaysWithItsLevelShown)
{
    openPage();
    EXPECT_FALSE(visible("input-meter-row"));
    view()->callJavaScript("window.showInstrumentPicker()");
    ASSERT_TRUE(js("document.querySelectorAll('#series-list .nav-item').length > 0"));
    eval("var items = document.querySelectorAll('#series-list .nav-text');"
         "for (var i = 0; i < items.length; ++i) if (items[i].textContent === 'Audio Input Devices') "
         "items[i].parentNode.click();");
    ASSERT_TRUE(js("document.querySelectorAll('#instrument-grid .instrument-card').length === 2"));
    EXPECT_EQ(
        eval("document.querySelector('#instrument-grid .instrument-card .card-name').textContent").toString(),
        "Test In - Ch. 1/2");
    click("#instrument-grid .instrument-card");
    ASSERT_TRUE(waitFor([&] { return engine()->getInstrument()->id() == 500; }));
    ASSERT_TRUE(js("document.getElementById('instrument-name').textContent === 'Test In - Ch. 1/2'"));
    EXPECT_TRUE(visible("input-meter-row"));
    const int before = eval("Tonk.Instruments.meterReadings()").toInt();
    ASSERT_TRUE(js(QString("Tonk.Instruments.meterReadings() > %1").arg(before)));

    // Back to the library's first instrument.
    api("loadInstrument:1");
    eval("Tonk.Bridge.send('getInstrument')");
    ASSERT_TRUE(js("!Tonk.Instruments.isLoading() && !Tonk.Instruments.current().instrument_type"));
    EXPECT_FALSE(visible("input-meter-row"));
}

// Save, share and the render to a file are the host's; help, credits and the tutorial are the page's.
TEST_F(Page, TheMainMenuReachesEveryAction)
{
    openPage();
    int saves = 0, shares = 0, renders = 0;
    QObject::connect(view(), &TonkWebView::saveRequested, [&] { ++saves; });
    QObject::connect(view(), &TonkWebView::shareRequested, [&] { ++shares; });
    QObject::connect(view(), &TonkWebView::renderRequested, [&] { ++renders; });
    struct Item
    {
        const char* menu;
        const char* shows;
    };
    const Item items[] = {{"save", nullptr},        {"share", nullptr},
                          {"render-file", nullptr}, {"instruments", "instrument-picker"},
                          {"beats", "beat-picker"}, {"freestyle", "freestyle-recorder"},
                          {"tutorial", "tutorial"}, {"help", "help"},
                          {"credits", "credits"}};
    for (const Item& item : items)
    {
        SCOPED_TRACE(item.menu);
        click("#menu-button");
        ASSERT_TRUE(visible("main-menu"));
        click(QString("#main-menu [data-menu='%1']").arg(item.menu));
        EXPECT_FALSE(visible("main-menu"));
        if (item.shows)
        {
            EXPECT_TRUE(visible(item.shows));
            eval(QString("Tonk.Screens.hide('%1')").arg(item.shows));
        }
    }
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(shares, 1);
    EXPECT_EQ(renders, 1);
    click("#save-button");
    EXPECT_EQ(saves, 2);
    // The credits speak of the product, not of the bridge's internal backend id.
    eval("window.showCredits()");
    EXPECT_TRUE(visible("credits"));
    const QString credits = eval("document.getElementById('credits').textContent").toString();
    EXPECT_TRUE(credits.contains("Moodloom"));
    EXPECT_FALSE(credits.contains("Qt4")) << credits.toStdString();
}

// With the song stopped, record arms: the first note starts the song and the take together.
TEST_F(Page, RecordArmsAStoppedSongUntilTheFirstNote)
{
    openPage();
    Keyboard* keyboard = engine()->getKeyboard();
    if (!keyboard->isEnabled())
        click("#keyboard-toggle");
    click("#play-button");
    ASSERT_TRUE(waitFor([&] { return !engine()->getTransport()->isPlaying(); }));
    EXPECT_EQ(eval("document.getElementById('play-button').className.indexOf('playing')").toInt(), -1);
    click("#record-button");
    ASSERT_TRUE(js("document.getElementById('recorder-state').textContent === 'Armed'"));
    EXPECT_FALSE(engine()->getTransport()->isPlaying());
    key(Qt::Key_X, true);
    key(Qt::Key_X, false);
    ASSERT_TRUE(waitFor([&] { return engine()->getTransport()->isPlaying(); }));
    ASSERT_TRUE(js("document.getElementById('recorder-state').textContent === 'Recording'"));
    EXPECT_GE(eval("document.getElementById('play-button').className.indexOf('playing')").toInt(), 0);
    click("#record-button");
    ASSERT_TRUE(js("document.getElementById('recorder-state').textContent === 'Ready'"));
}

// Space while stopped does what the record button does: it arms a synchronised take, shown as armed.
TEST_F(Page, SpaceWhileStoppedArmsATakeAsTheRecordButtonDoes)
{
    openPage();
    Keyboard* keyboard = engine()->getKeyboard();
    if (!keyboard->isEnabled())
        click("#keyboard-toggle");
    ASSERT_TRUE(waitFor([&] { return keyboard->isEnabled(); }));
    click("#play-button");
    ASSERT_TRUE(waitFor([&] { return !engine()->getTransport()->isPlaying(); }));
    key(Qt::Key_Space, true);
    key(Qt::Key_Space, false);
    ASSERT_TRUE(js("document.getElementById('recorder-state').textContent === 'Armed'"));
    EXPECT_GE(eval("document.getElementById('record-button').className.indexOf('armed')").toInt(), 0);
    EXPECT_EQ(engine()->getTransport()->syncRecord(), 1);
    EXPECT_FALSE(engine()->getTransport()->isPlaying());
    key(Qt::Key_X, true);
    key(Qt::Key_X, false);
    ASSERT_TRUE(waitFor([&] { return engine()->getTransport()->isPlaying(); }));
    ASSERT_TRUE(js("document.getElementById('recorder-state').textContent === 'Recording'"));
    key(Qt::Key_Space, true);
    key(Qt::Key_Space, false);
    ASSERT_TRUE(js("document.getElementById('recorder-state').textContent === 'Ready'"));
}

// After the host clears the song the page shows the engine's ideas, and a beat goes into an idea even
// when the page had activated one that is gone; a beat that does not load is reported, not placed.
TEST_F(Page, AfterAClearThePageShowsTheEnginesIdeasAndAFailedBeatIsReported)
{
    openPage();
    api("createLoopFromLoopRecorder");
    eval("Tonk.Ideas.refresh()");
    ASSERT_TRUE(js("document.querySelectorAll('#idea-tabs .idea-tab').length === 1"));
    const int goneId = activeIdea()->m_iId;

    // Tools > Freestyle Recorder, as the main window does it.
    api("clearProject");
    view()->callJavaScript("window.hideIdeaTonk()");
    view()->callJavaScript("window.showFreestyleRecorder()");
    ASSERT_TRUE(js("document.querySelectorAll('#idea-tabs .idea-tab').length === 0"));
    click("#freestyle-close");
    ASSERT_TRUE(visible("idea-tonk"));
    api(R"({ "idea_collection" : { "active_idea_id" : )" + std::to_string(goneId) + " } }");

    // The recorder changed behind the page's back; placing a beat shows it anew.
    api(R"({ "loop_recorder" : { "beats" : 4 } })");
    click("#open-beats");
    ASSERT_TRUE(js("document.querySelectorAll('#beat-list .beat-card').length > 0"));
    const QString name = eval("document.querySelector('#beat-list .beat-card .card-name').textContent").toString();
    click("#beat-list .beat-card");
    ASSERT_TRUE(js("document.querySelectorAll('#loops .loop-row').length === 1"));
    ASSERT_NE(activeIdea(), nullptr);
    EXPECT_EQ(activeIdea()->numLoops(), 1);
    EXPECT_EQ(eval("document.getElementById('toast').textContent").toString(), "Beat: " + name);
    EXPECT_EQ(eval("document.querySelector('#loops .loop-name').textContent").toString(), name);
    EXPECT_EQ(eval("Tonk.Transport.recorder().num_beats").toInt(), 4);

    // A beat file that is not there: nothing is placed, and the page says so.
    EXPECT_FALSE(eval("Tonk.DrumLoops.place({ file_name: '120 4 Missing.wav', display_name: 'Missing', "
                      "bpm: 120, beats: 4 })")
                     .toBool());
    EXPECT_TRUE(eval("document.getElementById('toast').textContent").toString().contains("could not"));
    EXPECT_EQ(activeIdea()->numLoops(), 1);
    EXPECT_EQ(count("#loops .loop-row"), 1);
    EXPECT_EQ(engine()->getDrumLoopSample(), nullptr);
    eval("window.hideBeatPickerPopup()");
}

// A tempo change re-times the song's beats: the page shows their new lengths at once.
TEST_F(Page, ATempoChangeShowsTheRetimedBeats)
{
    openPage();
    click("#open-beats");
    ASSERT_TRUE(js("document.querySelectorAll('#beat-list .beat-card').length > 0"));
    click("#beat-list .beat-card");
    ASSERT_TRUE(js("document.querySelectorAll('#loops .loop-row').length === 1"));
    eval("window.hideBeatPickerPopup()");
    const int beats = eval("Tonk.Ideas.activeIdea().loops[0].num_beats").toInt();
    EXPECT_NEAR(eval("Tonk.Ideas.activeIdea().loops[0].length_seconds").toDouble(), beats * 0.5, 1e-4);
    EXPECT_FALSE(visible("tempo-fixed"));

    eval("var t = document.getElementById('tempo-value'); t.value = '60';"
         "var e = document.createEvent('HTMLEvents'); e.initEvent('change', true, false); "
         "t.dispatchEvent(e);");
    EXPECT_FLOAT_EQ(engine()->getTransport()->bpm(), 60.0f);
    EXPECT_NEAR(eval("Tonk.Ideas.activeIdea().loops[0].length_seconds").toDouble(), beats * 1.0, 1e-4);
    EXPECT_EQ(eval("Tonk.Ideas.activeIdea().loops[0].num_beats").toInt(), beats);
    EXPECT_NEAR(eval("Tonk.Transport.recorder().length_seconds").toDouble(), 16.0, 1e-4);
}
} // namespace

// The piano, the octave buttons and the help name the keys of the layout chosen in Preferences.
TEST_F(Page, KeyLabelsFollowTheLayout)
{
    openPage();
    Keyboard* keyboard = engine()->getKeyboard();
    const QString firstLabel = "document.querySelector('#piano [data-note=\"48\"] .key-label').textContent";
    EXPECT_EQ(eval(firstLabel).toString(), "Z");
    keyboard->setLayout("AZERTY (FR)");
    ASSERT_TRUE(js(firstLabel + " === 'W'"));
    EXPECT_EQ(eval("document.querySelector('#piano [data-note=\"61\"] .key-label').textContent").toString(),
              QString::fromUtf8("\xC3\x89"));
    EXPECT_EQ(eval("document.getElementById('help-keys-upper').textContent").toString(),
              "A Z E R T Y U I O P");
    EXPECT_EQ(eval("document.getElementById('octave-down').title").toString(), "Octave down (;)");
    // A reloaded page asks the engine and gets the same labels.
    ASSERT_TRUE(open(realPage()));
    ASSERT_TRUE(js("Tonk.App.initCount >= 1"));
    ASSERT_TRUE(js(firstLabel + " === 'W'"));
    EXPECT_EQ(eval("Tonk.Keyboard.labels().layout").toString(), "AZERTY (FR)");
    keyboard->setLayout("QWERTZ (DE)");
    ASSERT_TRUE(js(firstLabel + " === 'Y'"));
    EXPECT_EQ(eval("document.getElementById('help-octave-up').textContent").toString(), ".");
    keyboard->setLayout("QWERTY (EN)");
    ASSERT_TRUE(js(firstLabel + " === 'Z'"));
}

// The logos lie in the content folder, which the page may read.
TEST_F(Page, InstrumentLogosShow)
{
    openPage();
    eval("window.showInstrumentPicker()");
    ASSERT_TRUE(js("document.querySelectorAll('#instrument-picker .picture img').length > 0"));
    ASSERT_TRUE(js("(function(){var l=document.querySelectorAll('#instrument-picker .picture.loaded img');"
                   "return l.length > 0 && l[0].naturalWidth > 0;})()"));
    EXPECT_TRUE(js("document.querySelector('#instrument-logo .picture.loaded img') !== null"));
    EXPECT_FALSE(m_log.contains("The page may not read"));
    eval("window.hideInstrumentPicker()");
}

// At the window's smallest, every control of the workspace stays whole inside the page and inside what
// holds it (a list that scrolls still reaches it), whatever the instrument, the tempo or the names.
TEST_F(Page, NothingIsCutOffAtTheSmallestWindow)
{
    openPage();
    view()->resize(TonkUI::PAGE_MIN_WIDTH, TonkUI::PAGE_MIN_HEIGHT);
    settle(100);
    // Several ideas, so their tabs need more room than the bar has.
    api("createLoopFromLoopRecorder");
    api("createLoopFromLoopRecorder");
    eval("Tonk.Ideas.refresh()");
    ASSERT_TRUE(js("document.querySelectorAll('#loops .loop-row').length === 2"));
    for (int i = 0; i < 6; ++i)
        click("#idea-clone");
    ASSERT_TRUE(js("document.querySelectorAll('#idea-tabs .idea-tab').length === 7"));
    // Controls cut off: outside the page, outside a box that clips them, or with a label that does not fit.
    const QString cutOff = R"((function () {
        var out = [];
        var nodes = document.querySelectorAll('#topbar button, #topbar select, #topbar input, #topbar canvas,' +
            '#idea-tonk button, #idea-tonk select, #idea-tonk input, #idea-tonk canvas,' +
            '#keyboard-bar button, #piano .key, #piano .pad');
        function name(n) { return (n.id ? '#' + n.id : n.tagName + '.' + n.className) + ' "' + (n.textContent || n.value || '').substring(0, 20) + '"'; }
        for (var i = 0; i < nodes.length; ++i) {
            var n = nodes[i];
            if (n.getClientRects().length === 0 || window.getComputedStyle(n).visibility === 'hidden')
                continue;
            // Inside a list that scrolls, what must show is the list: scrolling reaches the rest.
            var box = n.getBoundingClientRect(), holder = n;
            for (var p = n.parentNode; p && p !== document.body && p.nodeType === 1; p = p.parentNode) {
                var o = window.getComputedStyle(p);
                if (o.overflowX === 'visible' && o.overflowY === 'visible')
                    continue;
                if (/auto|scroll/.test(o.overflowX + o.overflowY)) {
                    box = p.getBoundingClientRect();
                    holder = p;
                    continue;
                }
                var q = p.getBoundingClientRect();
                if (box.left < q.left - 0.5 || box.right > q.right + 0.5 || box.top < q.top - 0.5 || box.bottom > q.bottom + 0.5) {
                    out.push(name(holder) + ' clipped by ' + name(p));
                    break;
                }
            }
            if (box.left < -0.5 || box.top < -0.5 || box.right > window.innerWidth + 0.5 || box.bottom > window.innerHeight + 0.5)
                out.push(name(holder) + ' outside the page');
            // Labels and the tempo show whole; a name may end in an ellipsis.
            if ((n.tagName === 'BUTTON' || n.id === 'tempo-value') && n.className.indexOf('idea-tab') < 0 &&
                (n.scrollWidth > n.clientWidth + 1 || n.scrollHeight > n.clientHeight + 1))
                out.push(name(n) + ' label does not fit: ' + n.scrollWidth + 'x' + n.scrollHeight + ' > ' +
                         n.clientWidth + 'x' + n.clientHeight);
            // Squeezed below its own height by a column that ran out of room.
            if (n.tagName === 'BUTTON' && n.offsetHeight > 0 && n.offsetHeight < 20)
                out.push(name(n) + ' squeezed to ' + n.offsetHeight + ' px');
        }
        return out.join('\n');
    })())";
    EXPECT_EQ(eval(cutOff).toString().toStdString(), "") << "plain";

    // An audio input: the instrument shows its level meter too.
    api("loadInstrument:500");
    eval("Tonk.Bridge.send('getInstrument')");
    ASSERT_TRUE(js("!Tonk.Instruments.isLoading() && Tonk.Instruments.current().instrument_type === 2"));
    ASSERT_TRUE(visible("input-meter-row"));
    EXPECT_EQ(eval(cutOff).toString().toStdString(), "") << "audio input";

    // A tempo with a decimal, as an opened song may bring (the page may not change it beside recorded
    // loops), with the mark that says the loops fix it.
    engine()->setTempo(105.4f);
    eval("Tonk.Bridge.send('getTransport'); Tonk.Bridge.send('getProject')");
    ASSERT_TRUE(visible("tempo-fixed"));
    ASSERT_TRUE(js("document.getElementById('tempo-value').value === '105.4'"));
    EXPECT_EQ(eval(cutOff).toString().toStdString(), "") << "tempo 105.4";

    // A 200-character name.
    const QString longName = QString("A very long name for a verse that goes on ").repeated(5).left(200);
    eval(QString("Tonk.Ideas.rename(Tonk.Ideas.collection().active_idea_id, '%1')").arg(longName));
    ASSERT_TRUE(js(QString("document.getElementById('idea-name').value === '%1'").arg(longName)));
    EXPECT_EQ(eval(cutOff).toString().toStdString(), "") << "long name";

    api("loadInstrument:1");
    eval("Tonk.Bridge.send('getInstrument')");
    ASSERT_TRUE(js("!Tonk.Instruments.isLoading()"));
}

namespace
{
// Counts every timer and animation frame callback that runs, intervals included. Installed before the
// page's own scripts run, so the timers they set at start are counted too.
const char* const COUNT_CALLBACKS = R"JS(
(function () {
    window.callbacksRun = 0;
    function counted(fn) {
        return function () { ++window.callbacksRun; return typeof fn === 'function' ? fn.apply(this, arguments) : undefined; };
    }
    var timeout = window.setTimeout, interval = window.setInterval, frame = window.requestAnimationFrame;
    window.setTimeout = function (fn, ms) { return timeout.call(window, counted(fn), ms); };
    window.setInterval = function (fn, ms) { return interval.call(window, counted(fn), ms); };
    if (frame)
        window.requestAnimationFrame = function (fn) { return frame.call(window, counted(fn)); };
})()
)JS";
} // namespace

// An idle page costs nothing: while the song plays the page draws, and once it is stopped the page asks
// for no further frame until something changes.
TEST_F(Page, NothingIsDrawnFrameByFrameWhileStopped)
{
    openPage();
    QMetaObject::Connection counting = QObject::connect(view()->page()->mainFrame(),
                                                        &QWebFrame::javaScriptWindowObjectCleared,
                                                        [this] { eval(COUNT_CALLBACKS); });
    eval("window.location.reload()");
    ASSERT_TRUE(js("typeof window.callbacksRun === 'number' && window.Tonk && Tonk.App && Tonk.App.initCount >= 1"));
    QObject::disconnect(counting);
    ASSERT_TRUE(engine()->getTransport()->isPlaying());
    ASSERT_TRUE(js("window.callbacksRun >= 3")) << "the playing song draws";
    click("#play-button");
    ASSERT_TRUE(waitFor([&] { return !engine()->getTransport()->isPlaying(); }));
    ASSERT_TRUE(js("Tonk.Transport.state().playing === false"));
    // The rest state's one frame, then nothing however long the page waits: no frame, no poll.
    waitFor([] { return false; }, 300);
    const int run = eval("window.callbacksRun").toInt();
    waitFor([] { return false; }, 1500);
    EXPECT_EQ(eval("window.callbacksRun").toInt(), run);
    // The beat indicator rests: no beat is lit.
    EXPECT_FALSE(eval("(function () { var c = document.getElementById('beat-canvas').getContext('2d');"
                      " var d = c.getImageData(0, 0, c.canvas.width, c.canvas.height).data;"
                      " for (var i = 0; i < d.length; i += 4) if (d[i] > 200 && d[i + 3] > 100) return true;"
                      " return false; })()")
                     .toBool());
    click("#play-button");
    ASSERT_TRUE(waitFor([&] { return engine()->getTransport()->isPlaying(); }));
    EXPECT_TRUE(js(QString("window.callbacksRun >= %1").arg(run + 3)));
}

// An opened song shows on the page and stays there: what the engine posted while it cleared the old
// song arrives after the new song's ideas and must not empty the page again.
TEST_F(Page, AnOpenedSongStaysOnThePage)
{
    openPage();
    api("createLoopFromLoopRecorder");
    api("createLoopFromLoopRecorder");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString song = dir.path() + "/Song.tonkbundle";
    ASSERT_EQ(ProjectBundle::save(engine(), song, nullptr), 0);
    engine()->clearProject();
    ASSERT_TRUE(js("document.querySelectorAll('#loops .loop-row').length === 0"));

    eval("Tonk.Bridge.on('test_marker', function (n) { window.testMarker = n; })");
    ASSERT_TRUE(ProjectBundle::open(engine(), song));
    ASSERT_TRUE(js("document.querySelectorAll('#loops .loop-row').length === 2"));
    // Whatever the open posted has reached the page once a marker posted after it has.
    engine()->getJsBridge()->postToJs("{ \"test_marker\" : 1 }");
    ASSERT_TRUE(js("window.testMarker === 1"));
    EXPECT_EQ(count("#loops .loop-row"), 2);
    EXPECT_EQ(count("#idea-tabs .idea-tab"), 1);
}
