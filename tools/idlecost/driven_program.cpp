// moodloom-driven: the desktop program (the same TonkApp as bin/moodloom) with a driver for the idle
// measurement. Once the page is ready it runs one scenario through the page and the JSON API:
//   moodloom-driven stopped   the transport stopped with the page's play button, no loops
//   moodloom-driven play8     8 loops in the active idea, playing
// It prints "driven: ready" when the scenario has run.
#include "ProgramReady.h"
#include "TonkApp.h"
#include "TonkUI.h"
#include "TonkWebView.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWebFrame>
#include <QWebPage>

#include <cstdio>
#include <cstring>

namespace
{
// Presses the page's play button, as the mouse does, when the transport is not in the state wanted.
const char* const PLAY_BUTTON = R"JS(
function drivenTransport(playing) {
    var reply = Tonk.Bridge.send('getTransport');
    if (reply && reply.transport && reply.transport.playing === playing)
        return;
    var click = document.createEvent('MouseEvents');
    click.initMouseEvent('click', true, true, window, 1, 0, 0, 0, 0, false, false, false, false, 0, null);
    Tonk.byId('play-button').dispatchEvent(click);
}
)JS";

// The transport runs from the start: the idle program is one whose user stopped it.
const char* const STOPPED = "drivenTransport(false); 'no loops'";

// Eight beats in the active idea, each placed as the page's beat picker places one (a beat already in
// the idea is not placed twice, so eight different ones).
const char* const PLAY8 = R"JS(
(function () {
    var B = Tonk.Bridge;
    for (var i = 0; i < 8; ++i) {
        B.send('loadDrumLoopByIndex:' + i);
        B.send('playDrumLoop');
    }
    Tonk.bus.emit('ideas-changed');
    drivenTransport(true);
    var reply = B.send('getIdeaCollection');
    var c = reply && reply.idea_collection;
    var loops = 0;
    for (var k = 0; c && c.ideas && k < c.ideas.length; ++k)
        if (c.ideas[k].id === c.active_idea_id)
            loops = c.ideas[k].loops.length;
    return loops + ' loops';
})()
)JS";
} // namespace

int main(int argc, char** argv)
{
    const char* scenario = argc > 1 ? argv[1] : "stopped";
    // The program sees no arguments: a scenario name is not a project to open.
    int appArgc = 1;
    TonkApp app(appArgc, argv);
    TonkWebView* view = app.mainWindow()->webView();
    auto js = [view](const QString& script) { return view->page()->mainFrame()->evaluateJavaScript(script); };

    whenProgramReady(view,
                     [js, scenario](bool ready)
                     {
                         if (!ready)
                         {
                             std::printf("driven: the page did not get ready\n");
                             std::fflush(stdout);
                             QCoreApplication::exit(1);
                             return;
                         }
                         js(PLAY_BUTTON);
                         const QString result =
                             js(std::strcmp(scenario, "play8") == 0 ? PLAY8 : STOPPED).toString();
                         // The transport's state comes back through the page a moment later.
                         QTimer::singleShot(1000,
                                            [js, result]
                                            {
                                                const bool playing = js("Tonk.Transport.state().playing").toBool();
                                                std::printf("driven: ready (%s, %s)\n", result.toUtf8().constData(),
                                                            playing ? "playing" : "stopped");
                                                std::fflush(stdout);
                                            });
                     });
    app.exec();
    return 0;
}
