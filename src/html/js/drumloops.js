// Drum loops: the beat picker popup and the beat list of the new-idea screen.
Tonk.DrumLoops = (function () {
    var B = Tonk.Bridge;
    var beats = [];
    var loaded = null;
    var setupChoice = null;

    function beatCard(beat, selected, onPick) {
        var card = Tonk.el('div', 'beat-card' + (selected ? ' selected' : ''));
        card.setAttribute('data-file', beat.file_name);
        card.appendChild(Tonk.picture(beat.art, beat.display_name, 'beat-art'));
        var text = Tonk.el('div', 'card-text');
        text.appendChild(Tonk.el('div', 'card-name', beat.display_name));
        text.appendChild(Tonk.el('div', 'muted', beat.bpm + ' BPM \u00b7 ' + beat.beats + ' beats'));
        card.appendChild(text);
        card.addEventListener('click', function () { onPick(beat); }, false);
        return card;
    }

    function draw() {
        var grid = Tonk.byId('beat-list');
        Tonk.clear(grid);
        for (var i = 0; i < beats.length; ++i)
            grid.appendChild(beatCard(beats[i], loaded && loaded.file_name === beats[i].file_name, pick));
        if (beats.length === 0)
            grid.appendChild(Tonk.el('div', 'muted empty-grid', 'No beats in the library.'));
        Tonk.setText('beat-loaded', loaded ? 'Loaded: ' + loaded.display_name : 'No beat loaded');
        Tonk.byId('beat-play').disabled = !loaded;
        drawSetup();
    }

    function drawSetup() {
        var grid = Tonk.byId('setup-beat-list');
        Tonk.clear(grid);
        var none = Tonk.el('div', 'beat-card none' + (setupChoice ? '' : ' selected'));
        none.appendChild(Tonk.el('div', 'picture beat-art', '\u2205'));
        var text = Tonk.el('div', 'card-text');
        text.appendChild(Tonk.el('div', 'card-name', 'No beat'));
        text.appendChild(Tonk.el('div', 'muted', 'Start from silence'));
        none.appendChild(text);
        none.addEventListener('click', function () {
            setupChoice = null;
            drawSetup();
        }, false);
        grid.appendChild(none);
        for (var i = 0; i < beats.length; ++i)
            grid.appendChild(beatCard(beats[i], setupChoice === beats[i], function (beat) {
                setupChoice = beat;
                Tonk.bus.emit('setup-beat', beat);
                drawSetup();
            }));
    }

    // The engine places a beat re-timed to the song's tempo, as its own beats and under its own name.
    // Whether it is in the active idea now is read back, so a failure is never shown as a success.
    function isPlaced(beat) {
        Tonk.Ideas.refresh();
        var idea = Tonk.Ideas.activeIdea();
        var loops = idea && idea.loops ? idea.loops : [];
        for (var i = 0; i < loops.length; ++i)
            if (loops[i].name === beat.display_name && loops[i].num_beats === beat.beats)
                return true;
        return false;
    }

    function play(beat) {
        B.send('playDrumLoop');
        var placed = isPlaced(beat);
        B.send('getTransport');
        B.send('getLoopRecorder');
        B.send('getMetronome');
        if (!placed)
            Tonk.toast('The beat ' + beat.display_name + ' could not be played');
        return placed;
    }

    function place(beat) {
        B.send('loadDrumLoopByName:' + beat.file_name);
        var placed = play(beat);
        // The engine keeps nothing loaded when the load failed.
        loaded = placed ? beat : null;
        draw();
        return placed;
    }

    function pick(beat) {
        if (place(beat))
            Tonk.toast('Beat: ' + beat.display_name);
    }

    function destructive(word, title, text) {
        Tonk.Dialogs.confirm(title, text, 'Remove', function () {
            Tonk.Dialogs.confirmDiscard(function () {
                B.send(word);
                if (word === 'clearDrumLoop')
                    loaded = null;
                Tonk.bus.emit('ideas-changed');
                B.send('getLoopRecorder');
                draw();
            });
        });
    }

    B.on('drum_loop_collection', function (c) {
        if (c && c.drum_loops instanceof Array) {
            beats = c.drum_loops;
            if (setupChoice) {
                var still = null;
                for (var i = 0; i < beats.length; ++i)
                    if (beats[i].file_name === setupChoice.file_name)
                        still = beats[i];
                setupChoice = still;
            }
            draw();
        }
    });

    function setup() {
        Tonk.bus.on('shown:beat-picker', function () { B.send('getDrumLoopCollection'); });
        Tonk.bus.on('shown:idea-setup', function () { B.send('getDrumLoopCollection'); });
        Tonk.bus.on('project-cleared', function () {
            loaded = null;
            draw();
        });
        // Loaded again: a clear by the host (New, the freestyle recorder) may have unloaded it.
        Tonk.onClick('beat-play', function () {
            if (loaded)
                pick(loaded);
        });
        Tonk.onClick('beat-stop', function () {
            destructive('stopDrumLoop', 'Stop the beat?', 'Stopping the beat removes every idea of the song, with their loops.');
        });
        Tonk.onClick('beat-clear', function () {
            destructive('clearDrumLoop', 'Clear the beat?', 'Clearing the beat unloads it and removes every idea of the song, with their loops.');
        });
        draw();
    }

    return {
        setup: setup,
        place: place,
        setupChoice: function () { return setupChoice; },
        loaded: function () { return loaded; }
    };
})();
