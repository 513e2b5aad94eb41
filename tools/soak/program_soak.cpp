// moodloom-soak: the desktop program (the same TonkApp as bin/moodloom) driven by random steps through
// its page for a while, logging its memory. Run by hand; tools/soak.py soaks the headless driver so.
//   moodloom-soak [--minutes M] [--interval S] [--seed N] [--step-ms MS]
// Each step is one of the page's own actions, sent as the page sends it; every interval the song is
// cleared and one line goes to standard output: resident size, heap in use and free, and the page's
// element count.
#include "LeakCheckedExit.h"
#include "Platform.h"
#include "ProgramReady.h"
#include "TonkApp.h"
#include "TonkUI.h"
#include "TonkWebView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWebFrame>
#include <QWebPage>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace
{
// Steps as the page takes them: its bridge, and its bus for the screens to redraw.
const char* const STEPS = R"JS(
window.MoodloomSoak = (function () {
    var B = Tonk.Bridge;
    var rng = 1;
    function rand(n) { rng = (rng * 1103515245 + 12345) & 0x7fffffff; return rng % n; }
    function ideas() {
        var r = B.send('getIdeaCollection');
        return (r && r.idea_collection) || { ideas: [] };
    }
    function notes(count) {
        for (var i = 0; i < count; ++i) {
            var note = 36 + rand(48);
            B.send('noteOn->' + note);
            B.send('noteOff->' + note);
        }
    }
    function anyIdea() { var c = ideas(); return c.ideas.length ? c.ideas[rand(c.ideas.length)] : null; }
    var steps = [
        function () { notes(1 + rand(6)); },
        function () { B.json({ transport: { playing: true } }); B.json({ loop_recorder: { record: true } });
                      notes(1 + rand(4)); },
        function () { B.json({ loop_recorder: { record: false } }); B.send('createLoopFromLoopRecorder');
                      Tonk.bus.emit('ideas-changed'); },
        function () { var beats = B.send('getDrumLoopCollection');
                      var n = beats && beats.drum_loop_collection && beats.drum_loop_collection.drum_loops;
                      if (n && n.length) { B.send('loadDrumLoopByIndex:' + rand(n.length)); B.send('playDrumLoop'); }
                      Tonk.bus.emit('ideas-changed'); },
        function () { B.send(rand(2) ? 'stopDrumLoop' : 'clearDrumLoop'); Tonk.bus.emit('ideas-changed'); },
        function () { B.send('setTempo->' + (60 + rand(120))); },
        function () { var c = ideas(); if (c.ideas.length < 12) B.send('cloneIdea:' + c.active_idea_id);
                      Tonk.bus.emit('ideas-changed'); },
        function () { var c = ideas(); if (c.ideas.length > 1)
                          B.json({ idea_collection: { ideas: [{ id: c.ideas[rand(c.ideas.length)].id, _destroy: true }] } });
                      Tonk.bus.emit('ideas-changed'); },
        function () { var i = anyIdea(); if (i) B.json({ idea_collection: { active_idea_id: i.id } });
                      Tonk.bus.emit('ideas-changed'); },
        function () { var i = anyIdea(); if (i && i.loops && i.loops.length)
                          B.json({ idea_collection: { ideas: [{ id: i.id, loops: [{ id: i.loops[rand(i.loops.length)].id,
                                                                                    mute: rand(2) === 1 }] }] } });
                      Tonk.bus.emit('ideas-changed'); },
        function () { var i = anyIdea(); if (i && i.loops && i.loops.length)
                          B.json({ idea_collection: { ideas: [{ id: i.id, loops: [{ id: i.loops[rand(i.loops.length)].id,
                                                                                    _destroy: true }] }] } });
                      Tonk.bus.emit('ideas-changed'); },
        function () { B.json({ metronome: { mute: rand(2) === 1 } }); },
        function () { B.json({ transport: { playing: rand(3) !== 0 } }); },
        function () { B.json({ master_bus: { preset: rand(4) } }); },
        function () { B.json({ freestyle_recorder: { initialize: true } }); notes(1 + rand(3)); },
        function () { B.json({ freestyle_recorder: { suspend: true } }); },
        function () { B.send(['getTransport', 'getLoopRecorder', 'getFreestyleRecorder', 'getProject',
                              'getInstrument', 'getMetronome', 'getMasterBus', 'getMicrosecondsUntilNextBeat'][rand(8)]); },
        function () { B.send('render'); },
        function () { var c = B.send('getInstrumentCollection');
                      var list = (c && c.instrument_collection && c.instrument_collection.instruments) || [];
                      var ids = list.filter(function (i) { return i.id < 500 || i.id >= 600; });
                      if (ids.length) B.send('loadInstrument:' + ids[rand(ids.length)].id); }
    ];
    return {
        seed: function (s) { rng = s; },
        step: function () { steps[rand(steps.length)](); },
        clear: function () {
            B.send('clearDrumLoop'); B.json({ loop_recorder: { clear: true } }); B.send('clearProject');
            Tonk.bus.emit('project-cleared'); Tonk.bus.emit('ideas-changed');
        },
        elements: function () { return document.getElementsByTagName('*').length; }
    };
})();
'ready'
)JS";

// Returns the word after the first match of name, read as a number. The loop stops one short of
// argc, so a name given as the last word has no value and yields the fallback, as does a missing
// one. Unknown words are passed over silently. Text that is not a number gives 0.0 from atof, not
// the fallback.
double argument(int argc, char** argv, const char* name, double fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atof(argv[i + 1]);
    return fallback;
}
} // namespace

// Sets up the callbacks first and leaves the work to the event loop: the ready callback installs
// the page script and starts the timer, and the timer takes the steps and readings until the time
// is up. The lambdas hold references to locals here, which stay alive because exec() runs inside
// this function.
int main(int argc, char** argv)
{
    const double minutes = argument(argc, argv, "--minutes", 30.0);
    const double interval = argument(argc, argv, "--interval", 60.0);
    const int seed = static_cast<int>(argument(argc, argv, "--seed", 1.0));
    const int stepMs = static_cast<int>(argument(argc, argv, "--step-ms", 60.0));
    // The program sees no arguments: they are the soak's, not a project to open.
    int appArgc = 1;
    // Qt's application classes keep a reference to the argument count, so it is a named variable
    // that outlives app.
    TonkApp app(appArgc, argv);
    TonkWebView* view = app.mainWindow()->webView();
    // Runs the script at once and hands back the value of its last expression. A script that
    // throws gives an empty value, which reads as 0 or an empty string below.
    auto js = [view](const QString& script) { return view->page()->mainFrame()->evaluateJavaScript(script); };

    QElapsedTimer clock;
    long steps = 0;
    // Zero makes the first tick log a baseline before any step is taken.
    double nextReading = 0.0;
    // Clears the song before measuring, so the lines compare what remains once the content is gone
    // rather than how large the song happened to be.
    auto reading = [&](bool trim)
    {
        js("MoodloomSoak.clear()");
        const TonkMemoryReading memory = tonkMemoryReading(trim);
        const int elements = js("MoodloomSoak.elements()").toInt();
        std::printf(
            "%6.1f min  %7ld steps  rss %7.1f MB  heap in use %7.1f MB  free %7.1f MB  page elements %d",
            clock.elapsed() / 60000.0, steps, memory.residentKilobytes / 1024.0, memory.heapInUseBytes / 1048576.0,
            memory.heapFreeBytes / 1048576.0, elements);
        if (trim)
            std::printf("  rss after trim %7.1f MB", memory.residentAfterTrimKilobytes / 1024.0);
        std::printf("\n");
        // Output to a file or pipe is buffered in blocks; flushing lets a long run be followed and
        // keeps the lines if the program dies.
        std::fflush(stdout);
    };

    QTimer stepper;
    stepper.setInterval(stepMs);
    QObject::connect(&stepper, &QTimer::timeout,
                     [&]
                     {
                         const double elapsed = clock.elapsed() / 1000.0;
                         // Tested before the periodic reading, so a reading due at the very end is
                         // replaced by the trimmed one. With 0 minutes the first tick ends the run
                         // after 0 steps.
                         if (elapsed >= minutes * 60.0)
                         {
                             // exit() only asks the event loop to return, so the timer is stopped
                             // and the lambda left explicitly.
                             stepper.stop();
                             reading(true);
                             QCoreApplication::exit(0);
                             return;
                         }
                         if (elapsed >= nextReading)
                         {
                             reading(false);
                             // Advances from the due time, not from now, so late ticks do not
                             // shift the schedule: at 60 s the readings fall due at 0, 60, 120.
                             // After a stall past several due times, successive ticks catch up one
                             // reading each.
                             nextReading += interval;
                         }
                         js("MoodloomSoak.step()");
                         // Counts ticks: a step that found nothing to act on, such as removing an
                         // idea when only one is left, counts too.
                         ++steps;
                     });

    whenProgramReady(view,
                     [&](bool ready)
                     {
                         // The script's last expression is 'ready', so any other result means it
                         // failed part way. It is not run at all when the page is not ready.
                         if (!ready || js(STEPS).toString() != "ready")
                         {
                             std::printf("soak: the page did not get ready\n");
                             std::fflush(stdout);
                             QCoreApplication::exit(1);
                             return;
                         }
                         // Must follow the script, which creates the object. The same seed repeats
                         // the same draws: seed 1 first gives 1103527590, which modulo the 19
                         // steps is 9, the step that sets a loop's mute.
                         js(QString("MoodloomSoak.seed(%1)").arg(seed));
                         // Started only now, so loading does not count towards the minutes, and
                         // before the timer, whose ticks read it.
                         clock.start();
                         stepper.start();
                     });
    // Holds the code given to exit(): 0 after a full run, 1 when the page did not get ready.
    const int result = app.exec();
    // As the desktop program would at exit, without the feedback question.
    exitCheckingLeaks(result);
}
