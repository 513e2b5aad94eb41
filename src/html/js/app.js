// Start-up: the page wires itself up when it loads; checkInit (called by the host once nativeTonk is
// there) reads the engine's state and tells the host the page is ready.
Tonk.App = (function () {
    var B = Tonk.Bridge;
    var wired = false;
    var modified = false;

    function wire() {
        if (wired)
            return;
        wired = true;
        Tonk.Transport.setup();
        Tonk.Ideas.setup();
        Tonk.Instruments.setup();
        Tonk.Keyboard.setup();
        Tonk.Freestyle.setup();
        Tonk.DrumLoops.setup();
        Tonk.Dialogs.setup();
        // The host tells the page whenever the song's modified flag changes (saved, opened, changed).
        B.on('project', function (p) {
            if (p && typeof p.modified_since_last_save === 'boolean') {
                modified = p.modified_since_last_save;
                Tonk.toggleClass(Tonk.byId('save-button'), 'unsaved', modified);
                Tonk.byId('save-button').title = modified ? 'Save the song (unsaved changes)' : 'Save the song';
            }
        });
        Tonk.bus.on('project-loaded', refreshAll);
    }

    function refreshAll() {
        Tonk.Transport.refresh();
        Tonk.Instruments.refresh();
        Tonk.Keyboard.refresh();
        Tonk.Ideas.refresh();
        B.send('getProject');
        B.send('getDrumLoopCollection');
    }

    return {
        initCount: 0,
        wire: wire,
        refreshAll: refreshAll,
        modified: function () { return modified; }
    };
})();

window.checkInit = function () {
    Tonk.App.initCount += 1;
    Tonk.App.wire();
    if (!window.loaded_native || !window.nativeTonk)
        return;
    Tonk.App.refreshAll();
    var loadingProject = window.will_load_project_on_startup === true;
    if (!loadingProject && Tonk.Bridge.nativeCall('firstRun') === true)
        window.startTutorial();
    Tonk.Bridge.nativeCall('setGuiReady');
};

document.addEventListener('DOMContentLoaded', Tonk.App.wire, false);
