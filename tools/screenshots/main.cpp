// moodloom-screenshots: opens the real page in the real web view with the real engine, plays a short
// session through the page and writes a PNG of each main screen into the folder given (default
// "screenshots"). Runs under Xvfb or the offscreen platform; no sound card needed.
#include "AudioPump.h"
#include "NativeInterfaces.h"
#include "Project.h"
#include "TonkEngine.h"
#include "TonkEngineFacade.h"
#include "TonkUI.h"
#include "TonkWebView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QWebFrame>
#include <QWebPage>

#include <json/json.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Offers one made-up input, so the page has a device name to show on a machine without a sound
// card.
class ScreenshotInputs : public NativeAudioManagerInterface
{
public:
    std::vector<std::string> getInputDeviceNames() override { return {"Microphone - Ch. 1/2"}; }
    void setInputDevice(int index) override { m_iInputDevice = index; }
};

// Waits while the event loop keeps running. A plain sleep would stop the page's timers, its
// painting and the events queued for this thread.
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

// Tests the condition first, so one that already holds costs no time. Between tests it runs events
// for 20 ms, without which the page could not change; the timeout may be overrun by about one such
// step.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done())
    {
        if (timer.elapsed() > timeoutMs)
            return false;
        settle(20);
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(folder);

    static ScreenshotInputs inputs;
    // The engine lives until the process ends, as in the program.
    TonkEngineFacade* facade = new TonkEngineFacade(&inputs);
    TonkWebView view(nullptr, facade, false, false);
    view.resize(1024, 674);
    view.show();
    AudioPump pump(facade->m_pEngine);
    // As the main window does: the page's unsaved mark follows the song's modified flag.
    facade->m_pEngine->getProject()->setModifiedCallback(
        [&view](bool modified)
        {
            Json::Value message;
            message["project"]["modified_since_last_save"] = modified;
            view.postToJs(Json::StyledWriter().write(message));
        });

    auto js = [&view](const QString& script) { return view.page()->mainFrame()->evaluateJavaScript(script); };
    if (!waitFor([&] { return js("window.Tonk && Tonk.App && Tonk.App.initCount > 0").toBool(); }, 30000))
    {
        std::fprintf(stderr, "The page did not start.\n");
        return 1;
    }
    int shots = 0;
    bool failed = false;
    auto shot = [&](const char* name)
    {
        settle(400);
        const QString path =
            QDir(folder).filePath(QString("%1-%2.png").arg(++shots, 2, 10, QChar('0')).arg(name));
        if (!view.grab().save(path))
        {
            std::fprintf(stderr, "Could not write %s\n", qPrintable(path));
            failed = true;
        }
        else
            std::printf("%s\n", qPrintable(path));
    };
    auto click = [&](const char* id) { js(QString("document.getElementById('%1').click()").arg(id)); };
    auto play = [&](int note, int ms)
    {
        view.page()->mainFrame()->evaluateJavaScript(QString("Tonk.Bridge.send('noteOn->%1')").arg(note));
        settle(ms);
        view.page()->mainFrame()->evaluateJavaScript(QString("Tonk.Bridge.send('noteOff->%1')").arg(note));
    };
    // The default instrument loads on a worker thread.
    waitFor([&] { return !js("Tonk.Instruments.isLoading()").toBool(); }, 20000);

    click("keyboard-toggle");
    shot("start");

    // Two loops in a first idea, then a beat.
    js("Tonk.Bridge.json({loop_recorder:{beats:4}})");
    click("record-button");
    for (int note : {60, 64, 67, 72, 67, 64})
        play(note, 180);
    js("Tonk.Keyboard.setWanted(true)");
    js("handleMsgFromQt4('{ \"keyboard\" : { \"note_on\" : \"64\" } }');"
       "handleMsgFromQt4('{ \"keyboard\" : { \"note_on\" : \"67\" } }')");
    shot("recording");
    js("handleMsgFromQt4('{ \"keyboard\" : { \"note_off\" : \"64\" } }');"
       "handleMsgFromQt4('{ \"keyboard\" : { \"note_off\" : \"67\" } }')");
    click("commit-button");
    // The recorder goes on recording into the emptied take.
    for (int note : {48, 55, 52, 55})
        play(note, 300);
    click("commit-button");
    click("record-button");
    click("open-beats");
    shot("beat-picker");
    js("document.querySelector('#beat-list .beat-card').click()");
    click("beat-picker");
    js("Tonk.Screens.hide('beat-picker')");
    js("Tonk.Ideas.rename(Tonk.Ideas.collection().active_idea_id, 'Verse')");
    js("document.querySelector('#loops .loop-row:nth-child(2) .loop-mute').click()");
    shot("idea-with-loops");
    click("idea-clone");
    shot("cloned-idea");
    for (int i = 0; i < 5; ++i)
        click("idea-clone");
    shot("many-ideas");
    js("document.querySelector('#idea-tabs .idea-tab').click()");

    js("window.showInstrumentPicker()");
    shot("instrument-picker");
    js("document.querySelector('#tag-list .chip').click()");
    shot("instrument-picker-tag");
    js("window.hideInstrumentPicker()");

    js("window.showFreestyleRecorder()");
    play(62, 250);
    play(65, 250);
    shot("freestyle-recording");
    waitFor([&] { return js("Tonk.Freestyle.state().recorder.loops.length > 0").toBool(); }, 8000);
    shot("freestyle-takes");
    click("freestyle-fit");
    for (int i = 0; i < 4; ++i)
    {
        click("tap-pad");
        settle(500);
    }
    shot("tempo-screen");
    click("tempo-cancel");
    js("window.hideFreestyleRecorder()");

    click("open-render");
    waitFor([&] { return js("!!Tonk.Dialogs.Render.last()").toBool(); }, 20000);
    shot("render");
    js("Tonk.Screens.hide('render-dialog')");

    js("window.showIdeaSetup()");
    shot("idea-setup");
    js("window.hideIdeaSetup(); Tonk.Screens.show('idea-tonk')");
    click("menu-button");
    shot("main-menu");
    js("window.hideMainMenu()");
    js("Tonk.Screens.show('help')");
    shot("help");
    js("window.hideHelp()");
    js("window.showCredits()");
    shot("credits");
    js("window.hideCredits()");
    js("window.startTutorial()");
    click("tutorial-next");
    shot("tutorial");
    js("Tonk.Screens.hide('tutorial')");
    click("drum-pad-toggle");
    shot("drum-pads");
    click("drum-pad-toggle");

    // The main window's web view: 1020 x 674 less the menu and status bars.
    view.resize(1020, 630);
    shot("main-window-size");

    // The window at its smallest: every control whole, also with an audio input, an odd tempo and a very
    // long name.
    view.resize(TonkUI::PAGE_MIN_WIDTH, TonkUI::PAGE_MIN_HEIGHT);
    shot("minimum-size");
    js("Tonk.Bridge.send('loadInstrument:500')");
    waitFor([&] { return !js("Tonk.Instruments.isLoading()").toBool(); }, 20000);
    shot("minimum-size-audio-input");
    // Beside recorded loops only an opened song sets the tempo, so it is set as opening does.
    facade->m_pEngine->setTempo(105.4f);
    js("Tonk.Bridge.send('getTransport'); Tonk.Bridge.send('getProject'); Tonk.Ideas.refresh()");
    shot("minimum-size-tempo");
    const QString longName = QString("A very long name for a verse that goes on ").repeated(5).left(200);
    js(QString("Tonk.Ideas.rename(Tonk.Ideas.collection().active_idea_id, '%1')").arg(longName));
    shot("minimum-size-long-name");
    js("window.showFreestyleRecorder()");
    shot("minimum-size-freestyle");
    js("window.hideFreestyleRecorder()");
    js("window.showInstrumentPicker()");
    shot("minimum-size-instrument-picker");
    js("window.hideInstrumentPicker()");

    std::fflush(stdout);
    // Skip static destructors, as the program does: the engine's threads may still run.
    std::_Exit(failed ? 1 : 0);
}
